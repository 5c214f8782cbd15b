import { describe, expect, it } from 'vitest';
import {
  authorityLock,
  commandAvailability,
  commandButtonDisabled,
  commandLock,
  conclusion,
  decisionGroups,
  recommendedCommand,
  recoveryOnStaleState,
  type CommandId,
  type CommandLock,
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
  linked: true,
  stateStale: false,
};
const grounded: CommandSubject = { ...hovering, phase: 'preflight', armState: 'standby' };
// The linked vehicle before its first telemetry.
const unknown: CommandSubject = { ...grounded, phase: 'unknown', armState: 'unknown', linkState: 'degraded', battery: Number.NaN };
// The linked vehicle whose last state is older than the monitor calls fresh; its link reads degraded.
const stale = (subject: CommandSubject): CommandSubject => ({ ...subject, linkState: 'degraded', stateStale: true });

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
    ['no telemetry yet', unknown, 'single-uav', ['arm:off:等待遥测', 'takeoff:off:等待遥测', 'return:off:等待遥测', 'land:off:等待遥测']],
    ['no telemetry, link lost', { ...unknown, linkState: 'lost' }, 'single-uav', ['arm:off:链路失联', 'takeoff:off:链路失联', 'return:off:链路失联', 'land:off:链路失联']],
    ['another entry than the linked one', { ...grounded, linked: false }, 'multi-uav', ['arm:off:链路失联', 'takeoff:off:链路失联', 'return:off:链路失联', 'land:off:链路失联']],
    // The operator cannot see the vehicle: only recovery goes out, whatever it last reported.
    ['stale state on the ground', stale(grounded), 'single-uav', ['arm:off:遥测过期', 'takeoff:off:遥测过期', 'return:on:-', 'land:on:-']],
    ['stale state in the air', stale(hovering), 'single-uav', ['arm:off:遥测过期', 'takeoff:off:遥测过期', 'return:on:-', 'land:on:-']],
    ['stale state, last reported returning', stale({ ...hovering, failsafe: 'rtl' }), 'single-uav', ['arm:off:遥测过期', 'takeoff:off:遥测过期', 'return:on:-', 'land:on:-']],
    ['stale state, link lost', { ...stale(grounded), linkState: 'lost' }, 'single-uav', ['arm:off:链路失联', 'takeoff:off:链路失联', 'return:off:链路失联', 'land:off:链路失联']],
    ['an unlinked UGV holds nothing either', { ...grounded, kind: 'UGV', linked: false }, 'multi-uav', ['route-goal:off:链路失联', 'hold-position:off:链路失联']],
  ])('%s', (_name, subject, mode, expected) => {
    expect(summary(subject, mode)).toEqual(expected);
  });

  it('asks for confirmation of flight commands only', () => {
    expect(commandAvailability(hovering, 'live', 'single-uav').every((entry) => entry.requiresConfirm)).toBe(true);
    expect(commandAvailability(hovering, 'live', 'ugv').some((entry) => entry.requiresConfirm)).toBe(false);
  });
});

describe('recommended command and groups', () => {
  it.each<[string, CommandSubject, string | null, string | null]>([
    ['preflight UAV', grounded, 'takeoff', 'takeoff'],
    ['preflight UAV with a low battery still', { ...grounded, battery: 10 }, 'takeoff', 'takeoff'],
    ['in the air', hovering, 'return', null],
    ['battery 25 % in the air', { ...hovering, battery: 25 }, 'land', null],
    ['rtl', { ...hovering, failsafe: 'rtl' }, 'land', null],
    ['armed, vision degraded, on standby', { ...hovering, phase: 'degraded-vision', armState: 'standby' }, 'arm', 'arm'],
    ['UGV', { ...grounded, kind: 'UGV', phase: 'degraded-vision' }, 'route-goal', 'route-goal'],
    ['state unknown', unknown, null, null],
    ['state unknown, link lost', { ...unknown, linkState: 'lost' }, null, null],
    ['arm state known, phase not', { ...grounded, phase: 'unknown' }, null, null],
    ['phase known, arm state not', { ...hovering, armState: 'unknown' }, null, null],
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
    ['another entry than the linked one', { ...grounded, linked: false }, true, null, { kind: 'link-lost' }],
    ['no telemetry yet, before a pending command', unknown, true, 'takeoff' as const, { kind: 'awaiting-telemetry' }],
    ['stale state, where the rules alone would read ready', stale(grounded), true, null, { kind: 'telemetry-stale' }],
    ['stale state, a pending land', stale(hovering), true, 'land' as const, { kind: 'confirm-pending', command: 'land' }],
    ['stale state, gate closed', stale(grounded), false, null, { kind: 'authority-required' }],
    ['pending command', hovering, true, 'land' as const, { kind: 'confirm-pending', command: 'land' }],
    ['first lock reason', hovering, true, null, { kind: 'locked', reason: '任务执行中' }],
    ['ready', grounded, true, null, { kind: 'ready' }],
  ])('%s', (_name, subject, gateOpen, pending, expected) => {
    expect(conclusion(subject, commandAvailability(subject, 'live', 'single-uav'), gateOpen, pending)).toEqual(expected);
  });
});

// The lock judged when a confirmation shows and again at its Confirm.
describe('lock of a command awaiting confirmation', () => {
  it.each<[string, CommandSubject | null, boolean, CommandId, CommandLock | null]>([
    ['open', grounded, true, 'takeoff', null],
    ['land in the air', hovering, true, 'land', null],
    ['no vehicle in focus', null, true, 'land', { kind: 'link-lost' }],
    ['link lost', { ...hovering, linkState: 'lost' }, true, 'land', { kind: 'link-lost' }],
    ['another entry than the linked one', { ...grounded, linked: false }, true, 'takeoff', { kind: 'link-lost' }],
    ['authority lost', hovering, false, 'land', { kind: 'authority-required' }],
    ['no telemetry yet', unknown, true, 'land', { kind: 'awaiting-telemetry' }],
    ['stale state, takeoff', stale(grounded), true, 'takeoff', { kind: 'telemetry-stale' }],
    ['stale state, arm', stale(grounded), true, 'arm', { kind: 'telemetry-stale' }],
    ['stale state still lands', stale(hovering), true, 'land', null],
    ['stale state still returns', stale(hovering), true, 'return', null],
    ['stale state, control lost', stale(hovering), false, 'land', { kind: 'authority-required' }],
    ['stale state, link lost', { ...stale(hovering), linkState: 'lost' }, true, 'land', { kind: 'link-lost' }],
    ['low battery', { ...grounded, battery: 20 }, true, 'takeoff', { kind: 'locked', reason: '低电量' }],
    ['low battery still lands', { ...hovering, battery: 20 }, true, 'land', null],
    ['return to launch', { ...hovering, failsafe: 'rtl' }, true, 'return', { kind: 'locked', reason: '已处于返航流程' }],
    ['obstacle', { ...hovering, phase: 'obstacle-warning' }, true, 'return', { kind: 'locked', reason: '障碍物告警' }],
    ['takeoff once in the air', hovering, true, 'takeoff', { kind: 'locked', reason: '任务执行中' }],
  ])('%s', (_name, subject, gateOpen, command, expected) => {
    const entries = subject ? commandAvailability(subject, 'live', 'single-uav') : [];
    expect(commandLock(subject, entries, gateOpen, command)).toEqual(expected);
  });
});

// "Get control" asks the link for authority: only the linked vehicle's bay may.
describe('authority shortcut', () => {
  it.each<[string, CommandSubject, CommandLock | null]>([
    ['the linked vehicle', grounded, null],
    ['the linked vehicle before its telemetry', unknown, null],
    ['the linked vehicle with its link down', { ...grounded, linkState: 'lost' }, null],
    ['a placeholder entry', { ...grounded, linked: false }, { kind: 'link-lost' }],
    ['a placeholder UGV', { ...grounded, kind: 'UGV', linked: false }, { kind: 'link-lost' }],
  ])('%s', (_name, subject, expected) => {
    expect(authorityLock(subject)).toEqual(expected);
  });
});

// Return and Land on a stale state carry the word beside them.
describe('recovery on a stale state', () => {
  it.each<[string, CommandSubject, boolean]>([
    ['fresh state', hovering, false],
    ['stale state', stale(hovering), true],
    ['stale state, link lost', { ...stale(hovering), linkState: 'lost' }, false],
    ['another entry than the linked one', { ...stale(hovering), linked: false }, false],
  ])('%s', (_name, subject, expected) => {
    expect(recoveryOnStaleState(subject)).toBe(expected);
  });
});
