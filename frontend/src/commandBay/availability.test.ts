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
  type CommandGate,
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
  lastKnown: false,
};
const grounded: CommandSubject = { ...hovering, phase: 'preflight', armState: 'standby' };
// The linked vehicle before its first telemetry.
const unknown: CommandSubject = { ...grounded, phase: 'unknown', armState: 'unknown', linkState: 'degraded', battery: Number.NaN };
// The linked vehicle whose last state is older than the monitor calls fresh; its link reads degraded.
const stale = (subject: CommandSubject): CommandSubject => ({ ...subject, linkState: 'degraded', stateStale: true });

// Control held, nothing of the page's own in flight; control missing; control held while an operation of the page runs.
const open: CommandGate = { control: true, busy: false };
const closed: CommandGate = { control: false, busy: false };
const busy: CommandGate = { control: true, busy: true };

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
  const onGround = commandAvailability(grounded, 'live', 'single-uav');

  it.each([
    ['enabled, gate open', land, open, false],
    ['enabled, gate closed', land, closed, true],
    ['no confirmation needed, gate closed', hold, closed, false],
    ['not enabled', entries[0], open, true],
    // Recovery follows the link and control only, whatever the page is doing.
    ['land while an operation of the page runs', land, busy, false],
    ['return while an operation of the page runs', entries.find((entry) => entry.commandId === 'return')!, busy, false],
    ['takeoff waits for it', onGround.find((entry) => entry.commandId === 'takeoff')!, busy, true],
    ['arm waits for it', onGround.find((entry) => entry.commandId === 'arm')!, busy, true],
    ['land without control, busy or not', land, { control: false, busy: true }, true],
  ])('%s', (_name, entry, gate, disabled) => {
    expect(commandButtonDisabled(entry, gate)).toBe(disabled);
  });

  it.each([
    ['link lost wins', { ...hovering, linkState: 'lost' as const }, closed, 'land' as const, { kind: 'link-lost' }],
    ['closed gate', hovering, closed, null, { kind: 'authority-required' }],
    ['another entry than the linked one', { ...grounded, linked: false }, open, null, { kind: 'link-lost' }],
    ['no telemetry yet, before a pending command', unknown, open, 'takeoff' as const, { kind: 'awaiting-telemetry' }],
    ['stale state, where the rules alone would read ready', stale(grounded), open, null, { kind: 'telemetry-stale' }],
    ['stale state, a pending land', stale(hovering), open, 'land' as const, { kind: 'confirm-pending', command: 'land' }],
    ['stale state, gate closed', stale(grounded), closed, null, { kind: 'authority-required' }],
    ['pending command', hovering, open, 'land' as const, { kind: 'confirm-pending', command: 'land' }],
    ['first lock reason', hovering, open, null, { kind: 'locked', reason: '任务执行中' }],
    ['ready', grounded, open, null, { kind: 'ready' }],
    // Control held: an operation of the page never reads as missing authority.
    ['in the air while an operation of the page runs', hovering, busy, null, { kind: 'locked', reason: '任务执行中' }],
    ['on the ground while an operation of the page runs', grounded, busy, null, { kind: 'monitor-busy' }],
    ['armed on the ground, takeoff waiting for it', { ...grounded, armState: 'armed' as const }, busy, null, { kind: 'monitor-busy' }],
    ['a pending land while an operation of the page runs', hovering, busy, 'land' as const, { kind: 'confirm-pending', command: 'land' }],
    ['without control, busy or not', hovering, { control: false, busy: true }, null, { kind: 'authority-required' }],
  ])('%s', (_name, subject, gate, pending, expected) => {
    expect(conclusion(subject, commandAvailability(subject, 'live', 'single-uav'), gate, pending)).toEqual(expected);
  });
});

// The lock judged when a confirmation shows and again at its Confirm.
describe('lock of a command awaiting confirmation', () => {
  it.each<[string, CommandSubject | null, CommandGate, CommandId, CommandLock | null]>([
    ['open', grounded, open, 'takeoff', null],
    ['land in the air', hovering, open, 'land', null],
    ['no vehicle in focus', null, open, 'land', { kind: 'link-lost' }],
    ['link lost', { ...hovering, linkState: 'lost' }, open, 'land', { kind: 'link-lost' }],
    ['another entry than the linked one', { ...grounded, linked: false }, open, 'takeoff', { kind: 'link-lost' }],
    ['authority lost', hovering, closed, 'land', { kind: 'authority-required' }],
    ['no telemetry yet', unknown, open, 'land', { kind: 'awaiting-telemetry' }],
    ['stale state, takeoff', stale(grounded), open, 'takeoff', { kind: 'telemetry-stale' }],
    ['stale state, arm', stale(grounded), open, 'arm', { kind: 'telemetry-stale' }],
    ['stale state still lands', stale(hovering), open, 'land', null],
    ['stale state still returns', stale(hovering), open, 'return', null],
    ['stale state, control lost', stale(hovering), closed, 'land', { kind: 'authority-required' }],
    ['stale state, link lost', { ...stale(hovering), linkState: 'lost' }, open, 'land', { kind: 'link-lost' }],
    ['low battery', { ...grounded, battery: 20 }, open, 'takeoff', { kind: 'locked', reason: '低电量' }],
    ['low battery still lands', { ...hovering, battery: 20 }, open, 'land', null],
    ['return to launch', { ...hovering, failsafe: 'rtl' }, open, 'return', { kind: 'locked', reason: '已处于返航流程' }],
    ['obstacle', { ...hovering, phase: 'obstacle-warning' }, open, 'return', { kind: 'locked', reason: '障碍物告警' }],
    ['takeoff once in the air', hovering, open, 'takeoff', { kind: 'locked', reason: '任务执行中' }],
    ['land while an operation of the page runs', hovering, busy, 'land', null],
    ['return while an operation of the page runs', hovering, busy, 'return', null],
    ['stale state lands while an operation of the page runs', stale(hovering), busy, 'land', null],
    ['takeoff waits for the operation', grounded, busy, 'takeoff', { kind: 'monitor-busy' }],
    ['arm waits for the operation', grounded, busy, 'arm', { kind: 'monitor-busy' }],
    ['a lock of the state comes before the operation', hovering, busy, 'takeoff', { kind: 'locked', reason: '任务执行中' }],
  ])('%s', (_name, subject, gate, command, expected) => {
    const entries = subject ? commandAvailability(subject, 'live', 'single-uav') : [];
    expect(commandLock(subject, entries, gate, command)).toEqual(expected);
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
