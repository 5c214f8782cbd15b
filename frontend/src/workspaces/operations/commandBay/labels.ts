import type { TFunction } from 'i18next';
import type { CommandLock } from '../../../commandBay/availability';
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

const LOCK_KEYS: Record<Exclude<CommandLock['kind'], 'locked'>, string> = {
  'link-lost': 'shell.objectPanel.commandGate.conclusions.linkLost',
  'authority-required': 'shell.objectPanel.commandGate.authorityRequired',
  'awaiting-telemetry': 'shell.objectPanel.liveStatus.telemetry.waiting',
  'telemetry-stale': 'shell.objectPanel.liveStatus.telemetry.stale',
};

// Lock reasons of the availability table are fixed texts, shown as they are.
export function lockText(t: TFunction, lock: CommandLock): string {
  return lock.kind === 'locked' ? lock.reason : t(LOCK_KEYS[lock.kind]);
}
