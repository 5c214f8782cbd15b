import type { HostInfo, UpdateCheckRequest, UpdateCheckResult, UpdateComponentState, UpdateReleaseInfo } from '../bridge/types';
import { findVehicle, type VehicleEntry, type VehicleGroup } from '../fleet/fleetModel';
import { groupMembers } from '../fleet/fleetRules';

export const UPDATE_CHANNELS = ['stable', 'beta', 'canary'] as const;
export type UpdateChannel = (typeof UPDATE_CHANNELS)[number];
export type PendingConfirmation = 'restart' | 'flash' | 'recovery-install';

export interface UpdateCenter {
  // The page's own words or the update server's, passed on verbatim.
  state: string;
  channel: UpdateChannel;
  checkedAt: string | null;
  serverId: string | null;
  reason: string | null;
  releases: UpdateReleaseInfo[];
  selectedReleaseId: string | null;
  progressPercent: number;
  stageIndex: number;
  stageLabel: string | null;
  stagingPath: string | null;
  rollbackMarkerPath: string | null;
  repairMarkerPath: string | null;
  checksumVerified: boolean;
  signatureVerified: boolean;
  blockingReasons: string[];
  pendingConfirmation: PendingConfirmation | null;
  error: string | null;
  // What a recovery confirmation installs: the rollback target after a
  // prepared rollback, the release itself after a prepared repair.
  recoveryReleaseId: string | null;
}

export function initialUpdateCenter(): UpdateCenter {
  return {
    state: 'idle',
    channel: 'stable',
    checkedAt: null,
    serverId: null,
    reason: null,
    releases: [],
    selectedReleaseId: null,
    progressPercent: 0,
    stageIndex: 0,
    stageLabel: null,
    stagingPath: null,
    rollbackMarkerPath: null,
    repairMarkerPath: null,
    checksumVerified: false,
    signatureVerified: false,
    blockingReasons: [],
    pendingConfirmation: null,
    error: null,
    recoveryReleaseId: null,
  };
}

export function primaryRelease(center: Pick<UpdateCenter, 'releases'>): UpdateReleaseInfo | undefined {
  return center.releases[0];
}

export function selectedRelease(center: Pick<UpdateCenter, 'releases' | 'selectedReleaseId'>): UpdateReleaseInfo | undefined {
  return center.releases.find((release) => release.releaseId === center.selectedReleaseId) ?? center.releases[0];
}

export const NO_RELEASE_SELECTED = 'No update release is selected.';

// ---- Fleet members and the check request ----

export interface FleetSelection {
  fleet: VehicleEntry[];
  fleetGroups: VehicleGroup[];
  selectedFleetGroupId: string;
  selectedDroneId: string;
}

// The selected group's members, or the selected drone when no group has that id.
export function consideredMembers(selection: FleetSelection): VehicleEntry[] {
  const group = selection.fleetGroups.find((g) => g.id === selection.selectedFleetGroupId);
  if (group) return groupMembers(group, selection.fleet);
  const drone = findVehicle(selection.fleet, selection.selectedDroneId);
  return drone ? [drone] : [];
}

export const CAPABILITY_FLAGS = ['manifest-signature', 'sha256', 'package-signature', 'maintenance-lock'];
const FCU_VERSION = '1.14.0';

export function buildCheckRequest(
  hostInfo: HostInfo | null,
  runtimeMode: 'desktop' | 'web',
  channel: UpdateChannel,
  selection: FleetSelection,
): UpdateCheckRequest {
  const appVersion = hostInfo?.appVersion ?? 'web';
  const devices: UpdateComponentState[] = [
    { target: 'gcs-desktop', component: 'gcs-desktop', version: appVersion },
    ...consideredMembers(selection).map((member) => ({
      target: 'px4-fcu',
      component: 'px4-fcu',
      version: FCU_VERSION,
      boardModel: member.kind,
      bootloaderVersion: FCU_VERSION,
      capabilities: ['parameter-backup', 'exclusive-lock'],
    })),
  ];
  return {
    appVersion,
    platform: hostInfo?.platform ?? 'web',
    arch: 'arm64',
    runtimeMode,
    channel,
    clientId: hostInfo?.configDir ?? 'tolvane-gcs-web',
    fleetId: selection.selectedFleetGroupId,
    selectedDevices: devices,
    capabilityFlags: [...CAPABILITY_FLAGS],
  };
}

// ---- Blocking reasons ----

export interface BlockingInputs {
  members: VehicleEntry[];
  emergencyStopOpen: boolean;
  emergencyStopState: string;
  updateState: string;
  maintenanceLock: string;
}

export function blockingReasons(inputs: BlockingInputs, release: UpdateReleaseInfo | undefined): string[] {
  const reasons: string[] = [];
  const add = (reason: string) => {
    if (!reasons.includes(reason)) reasons.push(reason);
  };
  const { members } = inputs;
  if (members.some((m) => m.phase === 'mission-active')) add('mission-active');
  if (members.some((m) => m.linkState === 'lost')) add('link-lost');
  if (members.some((m) => m.failsafe !== 'clear' || m.phase === 'degraded-vision')) add('unsafe-degraded-state');
  if (inputs.emergencyStopOpen || inputs.emergencyStopState !== 'idle') add('emergency-stop-flow');
  if (inputs.updateState === 'installing' || inputs.updateState === 'restarting') add('ota-critical-stage');
  if (release?.compatibilityStatus === 'blocked') add(release.compatibilityReason || 'compatibility-blocked');
  if (release && release.target !== 'gcs-desktop' && inputs.maintenanceLock !== 'operator-lock') add('maintenance-lock-required');
  return reasons;
}

// ---- Error texts ----

export type UpdateStep = 'check' | 'download' | 'verify' | 'stage' | 'install' | 'cancel' | 'rollback' | 'repair';

const STEP_FAILED: Record<UpdateStep, string> = {
  check: 'Update check failed.',
  download: 'Update download failed.',
  verify: 'Update verification failed.',
  stage: 'Update staging failed.',
  install: 'Update installation failed.',
  cancel: 'Update cancel before flash failed.',
  rollback: 'Update rollback preparation failed.',
  repair: 'Update repair preparation failed.',
};

// The host's own words when the rejection carries any: page commands reject
// with plain text, the HTTP bridge with an Error.
export function stepErrorText(step: UpdateStep, rejection: unknown): string {
  const text = rejection instanceof Error ? rejection.message : typeof rejection === 'string' ? rejection : '';
  return text.trim() === '' ? STEP_FAILED[step] : text;
}

export const VERIFICATION_FAILED = 'Update artifact verification failed.';
export const STAGING_REFUSED = 'Update must pass checksum and signature verification before staging.';

// ---- Transitions of the update center ----

export function checkStarted(c: UpdateCenter): UpdateCenter {
  return { ...c, state: 'checking', error: null, progressPercent: 0, stageIndex: 0, stageLabel: 'manifest' };
}

// Every answered check starts the workflow over from its answer.
export function checkAnswered(c: UpdateCenter, result: UpdateCheckResult, reasons: string[]): UpdateCenter {
  const releases = result.releases ?? [];
  return {
    ...initialUpdateCenter(),
    channel: c.channel,
    state: reasons.length > 0 && releases.length > 0 ? 'blocked' : result.state,
    checkedAt: result.checkedAt ?? null,
    serverId: result.serverId ?? null,
    releases,
    reason: reasons[0] ?? result.reason ?? null,
    selectedReleaseId: releases[0]?.releaseId ?? null,
    blockingReasons: reasons,
  };
}

export function stepFailed(c: UpdateCenter, step: Exclude<UpdateStep, 'cancel'>, text: string): UpdateCenter {
  const failed: UpdateCenter = { ...c, state: 'failed', error: text, reason: text };
  switch (step) {
    case 'check':
      return { ...failed, stageLabel: 'manifest' };
    case 'download':
      return { ...failed, progressPercent: 0 };
    case 'verify':
      return { ...failed, checksumVerified: false, signatureVerified: false };
    case 'install':
      return { ...failed, pendingConfirmation: null };
    default:
      return failed;
  }
}

// Rail steps: signature, compatibility, verify, download, stage, lock, install, reboot, health.
export const RAIL_STEPS = ['signature', 'compatibility', 'verify', 'download', 'stage', 'lock', 'install', 'reboot', 'health'] as const;
const RAIL = Object.fromEntries(RAIL_STEPS.map((step, index) => [step, index])) as Record<(typeof RAIL_STEPS)[number], number>;

export function downloadStarted(c: UpdateCenter): UpdateCenter {
  return { ...c, state: 'downloading', progressPercent: 10, stageIndex: RAIL.download, stageLabel: 'download', error: null };
}

export function downloadDone(c: UpdateCenter, stagingPath: string): UpdateCenter {
  return { ...c, progressPercent: 100, stagingPath };
}

export function verifyStarted(c: UpdateCenter): UpdateCenter {
  return { ...c, state: 'downloading', progressPercent: 35, stageIndex: RAIL.verify, stageLabel: 'verify', error: null };
}

export function verifyPassed(c: UpdateCenter): UpdateCenter {
  return {
    ...c,
    state: 'verified',
    progressPercent: 100,
    stageIndex: RAIL.verify,
    stageLabel: 'verified',
    checksumVerified: true,
    signatureVerified: true,
  };
}

export function stageDone(c: UpdateCenter, stagingPath: string): UpdateCenter {
  return { ...c, state: 'staged', progressPercent: 100, stageIndex: RAIL.stage, stageLabel: 'staged', stagingPath };
}

export function installBlocked(c: UpdateCenter, reasons: string[]): UpdateCenter {
  return { ...c, state: 'blocked', blockingReasons: reasons, reason: reasons[0] ?? null, pendingConfirmation: null, recoveryReleaseId: null };
}

export function confirmationKind(release: UpdateReleaseInfo): PendingConfirmation {
  return release.target === 'gcs-desktop' ? 'restart' : 'flash';
}

export function installRequested(c: UpdateCenter, release: UpdateReleaseInfo): UpdateCenter {
  return { ...c, pendingConfirmation: confirmationKind(release), recoveryReleaseId: null };
}

// The release a confirmation installs.
export function installTargetId(c: UpdateCenter, release: UpdateReleaseInfo): string {
  return c.pendingConfirmation === 'recovery-install' && c.recoveryReleaseId ? c.recoveryReleaseId : release.releaseId;
}

export function installStarted(c: UpdateCenter): UpdateCenter {
  return {
    ...c,
    state: 'installing',
    progressPercent: 25,
    stageIndex: RAIL.install,
    stageLabel: 'install',
    pendingConfirmation: null,
    recoveryReleaseId: null,
  };
}

export function installDone(c: UpdateCenter, restartRequired: boolean): UpdateCenter {
  return restartRequired
    ? { ...c, state: 'restarting', progressPercent: 80, stageIndex: RAIL.reboot, stageLabel: 'restart' }
    : { ...c, state: 'idle', progressPercent: 100, stageIndex: RAIL.health, stageLabel: 'complete' };
}

export function cancelAnswered(c: UpdateCenter, cancelled: boolean): UpdateCenter {
  return { ...c, state: cancelled ? 'available' : c.state, pendingConfirmation: null, recoveryReleaseId: null };
}

// A refused cancel leaves the workflow and its dialog as they were.
export function cancelRefused(c: UpdateCenter, text: string): UpdateCenter {
  return { ...c, error: text };
}

export function rollbackPrepared(c: UpdateCenter, markerPath: string, targetId: string): UpdateCenter {
  return { ...recoveryPrepared(c, targetId), rollbackMarkerPath: markerPath };
}

export function repairPrepared(c: UpdateCenter, markerPath: string, releaseId: string): UpdateCenter {
  return { ...recoveryPrepared(c, releaseId), repairMarkerPath: markerPath };
}

function recoveryPrepared(c: UpdateCenter, targetId: string): UpdateCenter {
  return { ...c, state: 'staged', pendingConfirmation: 'recovery-install', recoveryReleaseId: targetId, reason: null, error: null };
}

export function channelChanged(c: UpdateCenter, channel: UpdateChannel): UpdateCenter {
  return { ...c, channel, state: 'idle', releases: [], selectedReleaseId: null, reason: null, error: null };
}

// ---- The timer's check ----

// skip: a step's host call is still open, so its answer would land on a reset
// workflow. keep: a step's result waits for the operator's next step; the
// check refreshes releases and reasons around it. replace: an ordinary check.
export type PeriodicCheckPlan = 'skip' | 'keep' | 'replace';

export function periodicCheckPlan(c: Pick<UpdateCenter, 'state' | 'progressPercent' | 'pendingConfirmation'>, stepsInFlight: number): PeriodicCheckPlan {
  if (stepsInFlight > 0) return 'skip';
  const downloaded = c.state === 'downloading' && c.progressPercent === 100;
  if (downloaded || c.state === 'verified' || c.state === 'staged' || c.pendingConfirmation !== null) return 'keep';
  return 'replace';
}

// The timer's answer around a held step: the selected release, its progress,
// paths and flags stay; the releases are replaced only while they still list
// the selected one, so a staged release never drops out of view.
export function checkAnsweredKeepingWorkflow(
  c: UpdateCenter,
  result: UpdateCheckResult,
  reasonsFor: (release: UpdateReleaseInfo | undefined) => string[],
): UpdateCenter {
  const held = selectedRelease(c);
  const releases = result.releases ?? [];
  const stillListed = held !== undefined && releases.some((r) => r.releaseId === held.releaseId);
  const kept: UpdateCenter = {
    ...c,
    checkedAt: result.checkedAt ?? null,
    serverId: result.serverId ?? null,
    releases: stillListed ? releases : c.releases,
    selectedReleaseId: held?.releaseId ?? c.selectedReleaseId,
  };
  const reasons = reasonsFor(selectedRelease(kept));
  return { ...kept, blockingReasons: reasons, reason: reasons[0] ?? result.reason ?? null };
}

// ---- Header indicator ----

const INDICATOR_STATES = ['available', 'staged', 'blocked', 'failed'];

export function updateIndicator(
  c: Pick<UpdateCenter, 'state' | 'releases'>,
  settingsDialogOpen: boolean,
): { state: string; count: number } | null {
  if (settingsDialogOpen || !INDICATOR_STATES.includes(c.state)) return null;
  return { state: c.state, count: c.releases.length };
}
