import type { CorvexMonitorConfig, CorvexMonitorSnapshot } from '../bridge/types';
import { sessionContinues, sessionContinuesWithDevice } from '../monitor/linkedVehicle';
import { manualConnectPlan } from '../monitor/monitorRules';
import { dialledConfig, firstSelected, type ConnectionSession } from './sessionRules';

// Whether "Establish Connection" would open a link session: only single-UAV
// operation connects, and not when the gateway already holds a working session
// with the chosen vehicle, which then simply goes on.
export function establishOpensSession(
  session: ConnectionSession,
  config: CorvexMonitorConfig,
  snapshot: CorvexMonitorSnapshot | null,
): boolean {
  const first = firstSelected(session);
  if (session.mode !== 'single-uav' || !first) return false;
  if (first.source === 'manual') {
    const { remoteIp, remoteTcpPort } = dialledConfig(session, config);
    return !sessionContinues(snapshot, { ip: remoteIp, port: remoteTcpPort });
  }
  return !sessionContinuesWithDevice(snapshot, first.id);
}

// Whether "Establish Connection" restarts the runtime before it dials: only a
// typed endpoint can bring other runtime settings.
export function establishRestarts(
  session: ConnectionSession,
  config: CorvexMonitorConfig,
  snapshot: CorvexMonitorSnapshot | null,
): boolean {
  return firstSelected(session)?.source === 'manual' && manualConnectPlan(dialledConfig(session, config), snapshot) === 'restart';
}
