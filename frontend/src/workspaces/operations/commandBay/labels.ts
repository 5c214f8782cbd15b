import type { StatusCommandId } from './confirmation';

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
