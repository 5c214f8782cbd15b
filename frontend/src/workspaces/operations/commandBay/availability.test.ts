import { describe, expect, it } from 'vitest';
import {
  commandAvailability,
  commandButtonDisabled,
  conclusion,
  decisionGroups,
  recommendedCommand,
  type CommandSubject,
} from './availability';

const hovering: CommandSubject = {
  id: 'UAV-01',
  kind: 'UAV',
  phase: 'mission-active',
  armState: 'armed',
  failsafe: 'clear',
  linkState: 'connected',
  battery: 80,
};
const grounded: CommandSubject = { ...hovering, phase: 'preflight', armState: 'standby' };

// Entries as "id:enabled:lockReason", confirmation flags checked separately.
function summary(subject: CommandSubject, mode: string | null = 'single-uav'): string[] {
  return commandAvailability(subject, 'live', mode).map(
    (entry) => `${entry.commandId}:${entry.enabled ? 'on' : 'off'}:${entry.lockReason ?? '-'}`,
  );
}

describe('command availability', () => {
  it('is empty outside the live stage', () => {
    expect(commandAvailability(hovering, 'connection', 'single-uav')).toEqual([]);
  });

  it.each<[string, CommandSubject, string | null, string[]]>([
    ['grounded UAV', grounded, 'single-uav', ['arm:on:-', 'takeoff:on:-', 'return:on:-', 'land:on:-']],
    ['armed on the ground', { ...grounded, armState: 'armed' }, 'single-uav', ['arm:off:已解锁', 'takeoff:on:-', 'return:on:-', 'land:on:-']],
    ['in the air', hovering, 'single-uav', ['arm:off:任务执行中', 'takeoff:off:任务执行中', 'return:on:-', 'land:on:-']],
    ['link lost', { ...hovering, linkState: 'lost' }, 'single-uav', ['arm:off:链路失联', 'takeoff:off:链路失联', 'return:off:链路失联', 'land:off:链路失联']],
    ['degraded link may take off', { ...grounded, linkState: 'degraded' }, 'single-uav', ['arm:on:-', 'takeoff:on:-', 'return:on:-', 'land:on:-']],
    ['failsafe rtl', { ...hovering, failsafe: 'rtl' }, 'single-uav', ['arm:off:自主返航中', 'takeoff:off:自主返航中', 'return:off:已处于返航流程', 'land:on:-']],
    ['failsafe rtl, link lost', { ...hovering, failsafe: 'rtl', linkState: 'lost' }, 'single-uav', ['arm:off:自主返航中', 'takeoff:off:自主返航中', 'return:off:已处于返航流程', 'land:off:链路失联']],
    ['obstacle warning', { ...hovering, phase: 'obstacle-warning' }, 'single-uav', ['arm:off:障碍物告警', 'takeoff:off:障碍物告警', 'return:off:障碍物告警', 'land:on:-']],
    ['battery 25 %', { ...hovering, battery: 25 }, 'single-uav', ['arm:off:低电量', 'takeoff:off:低电量', 'return:on:-', 'land:on:-']],
    ['battery 26 %', { ...hovering, battery: 26 }, 'single-uav', ['arm:off:任务执行中', 'takeoff:off:任务执行中', 'return:on:-', 'land:on:-']],
    ['UGV', { ...grounded, kind: 'UGV' }, 'multi-uav', ['route-goal:on:-', 'hold-position:on:-']],
    ['ugv mode, link lost', { ...grounded, linkState: 'lost' }, 'ugv', ['route-goal:off:链路失联', 'hold-position:on:-']],
  ])('%s', (_name, subject, mode, expected) => {
    expect(summary(subject, mode)).toEqual(expected);
  });

  it('asks for confirmation of flight commands only', () => {
    expect(commandAvailability(hovering, 'live', 'single-uav').every((entry) => entry.requiresConfirm)).toBe(true);
    expect(commandAvailability(hovering, 'live', 'ugv').some((entry) => entry.requiresConfirm)).toBe(false);
  });
});

describe('recommended command and groups', () => {
  it.each<[string, CommandSubject, string, string | null]>([
    ['preflight UAV', grounded, 'takeoff', 'takeoff'],
    ['preflight UAV with a low battery still', { ...grounded, battery: 10 }, 'takeoff', 'takeoff'],
    ['in the air', hovering, 'return', null],
    ['battery 25 % in the air', { ...hovering, battery: 25 }, 'land', null],
    ['rtl', { ...hovering, failsafe: 'rtl' }, 'land', null],
    ['armed, vision degraded, on standby', { ...hovering, phase: 'degraded-vision', armState: 'standby' }, 'arm', 'arm'],
    ['UGV', { ...grounded, kind: 'UGV', phase: 'degraded-vision' }, 'route-goal', 'route-goal'],
  ])('%s', (_name, subject, recommended, primary) => {
    expect(recommendedCommand(subject)).toBe(recommended);
    const groups = decisionGroups(commandAvailability(subject, 'live', 'single-uav'), recommendedCommand(subject));
    expect(groups.primary?.commandId ?? null).toBe(primary);
  });

  it('puts return, land and hold-position in the recovery group in list order', () => {
    const ugv = decisionGroups(commandAvailability({ ...grounded, kind: 'UGV' }, 'live', 'ugv'), 'route-goal');
    expect(ugv.recovery.map((entry) => entry.commandId)).toEqual(['hold-position']);
    const uav = decisionGroups(commandAvailability(hovering, 'live', 'single-uav'), 'return');
    expect(uav.recovery.map((entry) => entry.commandId)).toEqual(['return', 'land']);
  });
});

describe('buttons and conclusion', () => {
  const entries = commandAvailability(hovering, 'live', 'single-uav');
  const land = entries.find((entry) => entry.commandId === 'land')!;
  const hold = commandAvailability(grounded, 'live', 'ugv')[1];

  it.each([
    ['enabled, gate open', land, true, false],
    ['enabled, gate closed', land, false, true],
    ['no confirmation needed, gate closed', hold, false, false],
    ['not enabled', entries[0], true, true],
  ])('%s', (_name, entry, gateOpen, disabled) => {
    expect(commandButtonDisabled(entry, gateOpen)).toBe(disabled);
  });

  it.each([
    ['link lost wins', { ...hovering, linkState: 'lost' as const }, false, 'land' as const, { kind: 'link-lost' }],
    ['closed gate', hovering, false, null, { kind: 'authority-required' }],
    ['pending command', hovering, true, 'land' as const, { kind: 'confirm-pending', command: 'land' }],
    ['first lock reason', hovering, true, null, { kind: 'locked', reason: '任务执行中' }],
    ['ready', grounded, true, null, { kind: 'ready' }],
  ])('%s', (_name, subject, gateOpen, pending, expected) => {
    expect(conclusion(subject, commandAvailability(subject, 'live', 'single-uav'), gateOpen, pending)).toEqual(expected);
  });
});
