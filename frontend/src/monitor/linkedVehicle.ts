import type { CorvexDiscoveryDevice, CorvexMonitorSnapshot, CorvexSessionVehicle } from '../bridge/types';

// The linked vehicle: the one the recorded session was opened to, which a
// selection made since does not change; without a session, the one configured.
export function linkedVehicleOf(snapshot: CorvexMonitorSnapshot): CorvexSessionVehicle {
  return snapshot.sessionVehicle ?? snapshot.config;
}

// Commands go to the linked vehicle's agent id at its endpoint.
export function linkedVehicleKey(snapshot: CorvexMonitorSnapshot): string {
  const { agentId, remoteIp, remoteTcpPort } = linkedVehicleOf(snapshot);
  return `${agentId}@${remoteIp}:${remoteTcpPort}`;
}

// What the page remembers of the linked vehicle between snapshots: which one
// it is, and the newest telemetry time that belongs to a vehicle before it.
export interface LinkedVehicle {
  key: string;
  telemetryAfterMs: number | null;
}

export interface LinkedView {
  linked: LinkedVehicle;
  // True when the snapshot names another vehicle than the one held before.
  changed: boolean;
  snapshot: CorvexMonitorSnapshot;
}

// Telemetry counts only when it came from the linked vehicle and, unless the
// snapshot names its session's vehicle, arrived after the page last changed
// vehicles. The monitor keeps only the state of its session's own vehicle, so
// state beside a session's vehicle is that vehicle's, also the first the page
// sees of it, and also once it has gone stale.
export function telemetryBelongs(snapshot: CorvexMonitorSnapshot, afterMs: number | null): boolean {
  const telemetry = snapshot.vehicleTelemetry;
  if (!telemetry || telemetry.sourceId !== linkedVehicleOf(snapshot).agentId) return false;
  return snapshot.sessionVehicle !== null || afterMs === null || telemetry.receivedAtMs > afterMs;
}

// The snapshot as the page shows it: another vehicle's state reads as no state at all.
export function linkedView(snapshot: CorvexMonitorSnapshot, held: LinkedVehicle | null): LinkedView {
  const key = linkedVehicleKey(snapshot);
  const changed = held !== null && held.key !== key;
  const linked: LinkedVehicle = changed
    ? { key, telemetryAfterMs: snapshot.vehicleTelemetry?.receivedAtMs ?? null }
    : held ?? { key, telemetryAfterMs: null };
  const own = telemetryBelongs(snapshot, linked.telemetryAfterMs);
  const shown =
    own || (snapshot.vehicleTelemetry === null && !snapshot.telemetryFresh)
      ? snapshot
      : { ...snapshot, vehicleTelemetry: null, telemetryFresh: false, telemetryAgeMs: null };
  return { linked, changed, snapshot: shown };
}

export interface Endpoint {
  ip: string;
  port: number;
  // Absent for a typed endpoint, which names no agent.
  agentId?: number;
}

export const deviceEndpoint = (device: CorvexDiscoveryDevice): Endpoint => ({
  ip: device.sourceIp,
  port: device.tcpListenPort,
  agentId: device.agentId,
});

// The gateway already holds a working session with this endpoint: connecting
// to it again would only replace that session.
export function sessionContinues(snapshot: CorvexMonitorSnapshot | null, endpoint: Endpoint): boolean {
  if (!snapshot?.peerReady) return false;
  const { remoteIp, remoteTcpPort, agentId } = linkedVehicleOf(snapshot);
  return (
    remoteIp === endpoint.ip.trim() &&
    remoteTcpPort === endpoint.port &&
    (endpoint.agentId === undefined || endpoint.agentId === agentId)
  );
}

// The session continues with the listed device of this id.
export function sessionContinuesWithDevice(snapshot: CorvexMonitorSnapshot | null, deviceId: string): boolean {
  const device = snapshot?.discoveredDevices.find((d) => d.id === deviceId);
  return device !== undefined && sessionContinues(snapshot, deviceEndpoint(device));
}
