import type { TFunction } from 'i18next';
import type { CorvexCommandKind } from '../../../bridge/types';
import { LOCK_REASONS, type CommandLock } from '../../../commandBay/availability';
import type { StatusCommandId } from '../../../commandBay/confirmation';

const ACTION_KEYS: Record<StatusCommandId, string> = {
  arm: 'arm',
  takeoff: 'takeoff',
  return: 'return',
  land: 'land',
  'route-goal': 'routeGoal',
  'hold-position': 'holdPosition',
  goto: 'goto',
};

export function commandLabelKey(commandId: StatusCommandId): string {
  return `shell.objectPanel.actions.${ACTION_KEYS[commandId]}`;
}

// A flight command as the gateway names it, by any client: the page itself never sends a velocity set-point.
export function commandKindLabelKey(kind: CorvexCommandKind): string {
  return kind === 'velocity' ? 'shell.objectPanel.actions.velocity' : commandLabelKey(kind);
}

const LOCK_KEYS: Record<Exclude<CommandLock['kind'], 'locked'>, string> = {
  'link-lost': 'shell.objectPanel.commandGate.conclusions.linkLost',
  'authority-required': 'shell.objectPanel.commandGate.authorityRequired',
  'monitor-busy': 'shell.objectPanel.commandGate.monitorBusy',
  'awaiting-telemetry': 'shell.objectPanel.liveStatus.telemetry.waiting',
  'telemetry-stale': 'shell.objectPanel.liveStatus.telemetry.stale',
};

// The lock reasons of the availability table are fixed texts, shown as they are;
// a missing or stale vehicle state is the page's own and reads in the operator's locale.
export function lockReasonText(t: TFunction, reason: string): string {
  if (reason === LOCK_REASONS.noVehicleState) return t(LOCK_KEYS['awaiting-telemetry']);
  if (reason === LOCK_REASONS.staleVehicleState) return t(LOCK_KEYS['telemetry-stale']);
  return reason;
}

export function lockText(t: TFunction, lock: CommandLock): string {
  return lock.kind === 'locked' ? lockReasonText(t, lock.reason) : t(LOCK_KEYS[lock.kind]);
}
