// Which flight commands the operator may press for the focused vehicle.

export type CommandId = 'arm' | 'takeoff' | 'return' | 'land' | 'route-goal' | 'hold-position';

export interface CommandAvailability {
  subjectId: string;
  commandId: CommandId;
  enabled: boolean;
  visible: true;
  requiresConfirm: boolean;
  lockReason: string | null;
  ackState: 'idle';
}

// The parts of a vehicle entry the rules read. Phase and arm state are
// 'unknown' for the linked vehicle until its first telemetry has arrived.
export interface CommandSubject {
  id: string;
  kind: 'UAV' | 'UGV';
  phase: string;
  armState: 'armed' | 'standby' | 'unknown';
  failsafe: 'clear' | 'hold' | 'rtl';
  linkState: 'connected' | 'degraded' | 'lost';
  battery: number;
  // Only the linked vehicle can be reached; commands for any other entry stay locked.
  linked: boolean;
  // The linked vehicle's last state is older than the monitor calls fresh: it may
  // have changed since, so nothing but recovery is offered on it.
  stateStale: boolean;
  // Phase and arm state are the vehicle's last report, no longer received: its link is gone.
  lastKnown: boolean;
}

export const UNKNOWN_PHASE = 'unknown';

export const LOW_BATTERY_PERCENT = 25;
export const RECOVERY_COMMANDS: readonly CommandId[] = ['return', 'land', 'hold-position'];

// Lock reasons are fixed texts, shown as they are in every locale.
export const LOCK_REASONS = {
  linkLost: '链路失联',
  rtl: '自主返航中',
  alreadyReturning: '已处于返航流程',
  obstacle: '障碍物告警',
  lowBattery: '低电量',
  missionActive: '任务执行中',
  armed: '已解锁',
  noVehicleState: '等待遥测',
  staleVehicleState: '遥测过期',
} as const;

export function stateKnown(subject: CommandSubject): boolean {
  return subject.phase !== UNKNOWN_PHASE && subject.armState !== 'unknown';
}

// What the monitor lets through now: control held over a live session, and
// whether one of the page's own monitor operations (a connect, a selection, a
// request for control) is in flight.
export interface CommandGate {
  control: boolean;
  busy: boolean;
}

export const commandGate = (canSendCommands: boolean, busy: boolean): CommandGate => ({ control: canSendCommands, busy });

// Return and Land follow the link and control only: an operation of the page in
// flight leaves the vehicle in this station's hands, and recovery must stay at
// hand meanwhile. Every other command waits for it.
export function gateOpenFor(commandId: CommandId, gate: CommandGate): boolean {
  return gate.control && (RECOVERY_COMMANDS.includes(commandId) || !gate.busy);
}

function inAir(subject: CommandSubject): boolean {
  return subject.kind === 'UAV' && subject.armState === 'armed' && subject.phase !== 'preflight';
}

export function commandAvailability(
  subject: CommandSubject,
  stage: string,
  mode: string | null,
): CommandAvailability[] {
  if (stage !== 'live') return [];
  const entries = availabilityByState(subject, mode);
  if (subject.linked) return entries;
  return entries.map((entry) => ({ ...entry, enabled: false, lockReason: LOCK_REASONS.linkLost }));
}

function availabilityByState(subject: CommandSubject, mode: string | null): CommandAvailability[] {
  const linkLost = subject.linkState === 'lost';
  const entry = (commandId: CommandId, enabled: boolean, requiresConfirm: boolean, lockReason: string | null) => ({
    subjectId: subject.id,
    commandId,
    enabled,
    visible: true as const,
    requiresConfirm,
    lockReason,
    ackState: 'idle' as const,
  });
  const unlessLinkLost = (commandId: CommandId) =>
    entry(commandId, !linkLost, true, linkLost ? LOCK_REASONS.linkLost : null);
  const locked = (reason: string) => (commandId: CommandId) => entry(commandId, false, true, reason);

  if (mode === 'ugv' || subject.kind === 'UGV') {
    return [
      entry('route-goal', !linkLost, false, linkLost ? LOCK_REASONS.linkLost : null),
      entry('hold-position', true, false, null),
    ];
  }
  if (!stateKnown(subject)) {
    const unknown = locked(linkLost ? LOCK_REASONS.linkLost : LOCK_REASONS.noVehicleState);
    return [unknown('arm'), unknown('takeoff'), unknown('return'), unknown('land')];
  }
  if (subject.stateStale) {
    // The operator can no longer see the vehicle, so the recovery rule holds:
    // return and land go out while the link does.
    const stale = locked(linkLost ? LOCK_REASONS.linkLost : LOCK_REASONS.staleVehicleState);
    return [stale('arm'), stale('takeoff'), unlessLinkLost('return'), unlessLinkLost('land')];
  }
  if (subject.failsafe === 'rtl') {
    return [
      locked(LOCK_REASONS.rtl)('arm'),
      locked(LOCK_REASONS.rtl)('takeoff'),
      locked(LOCK_REASONS.alreadyReturning)('return'),
      unlessLinkLost('land'),
    ];
  }
  if (subject.phase === 'obstacle-warning') {
    const obstacle = locked(LOCK_REASONS.obstacle);
    return [obstacle('arm'), obstacle('takeoff'), obstacle('return'), unlessLinkLost('land')];
  }
  if (subject.battery <= LOW_BATTERY_PERCENT) {
    const low = locked(LOCK_REASONS.lowBattery);
    return [low('arm'), low('takeoff'), unlessLinkLost('return'), unlessLinkLost('land')];
  }
  const armed = subject.armState === 'armed';
  const airborne = inAir(subject);
  const armReason = linkLost
    ? LOCK_REASONS.linkLost
    : armed && airborne
      ? LOCK_REASONS.missionActive
      : armed
        ? LOCK_REASONS.armed
        : null;
  const takeoffReason = linkLost ? LOCK_REASONS.linkLost : airborne ? LOCK_REASONS.missionActive : null;
  const linkUsable = subject.linkState === 'connected' || subject.linkState === 'degraded';
  return [
    entry('arm', subject.armState === 'standby' && !linkLost, true, armReason),
    entry('takeoff', !airborne && linkUsable, true, takeoffReason),
    unlessLinkLost('return'),
    unlessLinkLost('land'),
  ];
}

// Null while the vehicle's state is unknown: whether it stands or flies, no
// command can be recommended for it.
export function recommendedCommand(subject: CommandSubject): CommandId | null {
  if (!stateKnown(subject)) return null;
  if (subject.kind === 'UAV' && subject.phase === 'preflight') return 'takeoff';
  if (subject.failsafe === 'rtl' || subject.phase === 'obstacle-warning' || subject.battery <= LOW_BATTERY_PERCENT) {
    return 'land';
  }
  if (subject.kind === 'UGV') return 'route-goal';
  if (inAir(subject)) return 'return';
  return subject.armState === 'standby' ? 'arm' : 'takeoff';
}

export interface DecisionGroups {
  primary: CommandAvailability | null;
  recovery: CommandAvailability[];
}

export function decisionGroups(entries: CommandAvailability[], recommended: CommandId | null): DecisionGroups {
  const primary =
    recommended === null || RECOVERY_COMMANDS.includes(recommended)
      ? null
      : (entries.find((entry) => entry.commandId === recommended) ?? null);
  return { primary, recovery: entries.filter((entry) => RECOVERY_COMMANDS.includes(entry.commandId)) };
}

export function commandButtonDisabled(entry: CommandAvailability, gate: CommandGate): boolean {
  return !entry.enabled || (entry.requiresConfirm && !gateOpenFor(entry.commandId, gate));
}

// Why a command cannot go out now.
export type CommandLock =
  | { kind: 'link-lost' }
  | { kind: 'authority-required' }
  | { kind: 'monitor-busy' }
  | { kind: 'awaiting-telemetry' }
  | { kind: 'telemetry-stale' }
  | { kind: 'locked'; reason: string };

export type Conclusion = CommandLock | { kind: 'confirm-pending'; command: CommandId } | { kind: 'ready' };

// What locks every command of the vehicle before any single command is judged:
// the link, control, and a reported state. A stale state locks all but recovery.
function sessionLock(subject: CommandSubject | null, gate: CommandGate): CommandLock | null {
  if (!subject || subject.linkState === 'lost' || !subject.linked) return { kind: 'link-lost' };
  if (!gate.control) return { kind: 'authority-required' };
  if (!stateKnown(subject)) return { kind: 'awaiting-telemetry' };
  return null;
}

// Return and Land go out on a state the operator can no longer trust: the bay
// says so beside them.
export function recoveryOnStaleState(subject: CommandSubject): boolean {
  return subject.linked && subject.stateStale && subject.linkState !== 'lost';
}

// Control is asked for over the link, so only in the linked vehicle's bay; any
// other entry's bay reads as its flight controls do.
export function authorityLock(subject: CommandSubject): CommandLock | null {
  return subject.linked ? null : { kind: 'link-lost' };
}

export function conclusion(
  subject: CommandSubject,
  entries: CommandAvailability[],
  gate: CommandGate,
  pending: CommandId | null,
): Conclusion {
  const lock = sessionLock(subject, gate);
  if (lock) return lock;
  if (pending) return { kind: 'confirm-pending', command: pending };
  if (subject.stateStale) return { kind: 'telemetry-stale' };
  // A command the vehicle's state allows waits only for the operation in flight.
  const held = entries.some((entry) => entry.enabled && entry.requiresConfirm && !gateOpenFor(entry.commandId, gate));
  if (held) return { kind: 'monitor-busy' };
  const reason = entries.find((entry) => !entry.enabled)?.lockReason;
  return reason ? { kind: 'locked', reason } : { kind: 'ready' };
}

// The lock on a command that needs confirmation, judged on the state at hand:
// checked when the confirmation shows and again when it is confirmed.
export function commandLock(
  subject: CommandSubject | null,
  entries: CommandAvailability[],
  gate: CommandGate,
  command: CommandId,
): CommandLock | null {
  const lock = sessionLock(subject, gate);
  if (lock) return lock;
  const entry = entries.find((candidate) => candidate.commandId === command);
  if (!entry) return { kind: 'link-lost' };
  if (entry.enabled) return gateOpenFor(command, gate) ? null : { kind: 'monitor-busy' };
  return entry.lockReason === LOCK_REASONS.staleVehicleState ? { kind: 'telemetry-stale' } : { kind: 'locked', reason: entry.lockReason ?? '' };
}
