import type { UpdateReleaseInfo } from '../../../bridge/types';
import type { OtaPlan } from '../../../maintenance/maintenanceModel';
import { primaryRelease, selectedRelease, type UpdateCenter } from '../../../update/updateRules';

// The catalogue as the view needs it: a text, and whether a key has one.
export interface Texts {
  t(key: string, options?: Record<string, unknown>): string;
  exists(key: string): boolean;
}

export type Tone = 'red' | 'warm-gray' | 'green' | 'blue' | 'cool-gray';

export interface OtaFlags {
  download: boolean;
  verify: boolean;
  stage: boolean;
  install: boolean;
  rollback: boolean;
  repair: boolean;
}

const K = 'settings.maintenance.ota';

export function isBlocked(center: UpdateCenter, locked: boolean): boolean {
  return locked || center.state === 'blocked' || center.blockingReasons.length > 0;
}

export function actionFlags(center: UpdateCenter, locked: boolean): OtaFlags {
  const release = selectedRelease(center);
  const open = !isBlocked(center, locked);
  const { state } = center;
  return {
    download: open && !!release?.artifact && state === 'available',
    verify: open && state === 'downloading' && center.progressPercent === 100,
    stage: open && state === 'verified' && center.checksumVerified && center.signatureVerified,
    install: open && state === 'staged',
    rollback: open && !!release?.rollbackReleaseId && (state === 'failed' || state === 'staged'),
    repair: open && !!release?.artifact?.fallbackFullArtifact && state === 'failed',
  };
}

export function installLabelKey(release: UpdateReleaseInfo | undefined): string {
  return release?.target === 'gcs-desktop' ? `${K}.installRestart` : `${K}.flash`;
}

// A value from the updater or the update server has a text only when the
// catalogue knows it; otherwise the value itself is shown, never a key path.
function valueText(group: string, value: string, texts: Texts): string {
  // A dot or colon would make the value a path or a namespace of its own.
  if (value === '' || /[.:]/.test(value)) return value;
  const key = `${K}.${group}.${value}`;
  return texts.exists(key) ? texts.t(key) : value;
}

const stageText = (label: string, texts: Texts) => valueText('stages', label, texts);
const stateText = (state: string, texts: Texts) => valueText('updateState', state, texts);
// A release's own compatibility reason has no catalogue text.
const reasonText = (reason: string, texts: Texts) => valueText('blockingReasons', reason, texts);

export interface OtaView {
  blocked: boolean;
  flags: OtaFlags;
  installLabel: string;
  currentStage: string;
  reasonSummary: string;
  nextStep: string;
  stateLabel: string;
  gateTone: Tone;
  lockTone: Tone;
  stateTone: Tone;
  releaseId: string;
}

export function otaView(center: UpdateCenter, plan: Pick<OtaPlan, 'maintenanceLock' | 'flow'>, locked: boolean, texts: Texts): OtaView {
  const blocked = isBlocked(center, locked);
  const flags = actionFlags(center, locked);
  const release = selectedRelease(center);
  const installLabel = texts.t(installLabelKey(release));

  let reasonSummary: string;
  if (locked) reasonSummary = texts.t(`${K}.liveLockedActionScope`);
  else if (center.blockingReasons.length > 0) reasonSummary = center.blockingReasons.map((r) => reasonText(r, texts)).join(' / ');
  else reasonSummary = center.reason || center.error || '-';

  let nextStep: string;
  if (locked || (blocked && center.blockingReasons.includes('mission-active'))) nextStep = texts.t(`${K}.blockedLiveNextStep`);
  else if (blocked) nextStep = texts.t(`${K}.blockedFallback`);
  else if (flags.download) nextStep = texts.t(`${K}.download`);
  else if (flags.verify) nextStep = texts.t(`${K}.verify`);
  else if (flags.stage) nextStep = texts.t(`${K}.stage`);
  else if (flags.install) nextStep = installLabel;
  else nextStep = texts.t(`${K}.checkUpdates`);

  let gateTone: Tone = 'cool-gray';
  if (center.state === 'failed') gateTone = 'red';
  else if (blocked) gateTone = 'warm-gray';
  else if (flags.install) gateTone = 'green';
  else if (flags.download) gateTone = 'blue';

  return {
    blocked,
    flags,
    installLabel,
    currentStage: center.stageLabel ? stageText(center.stageLabel, texts) : stateText(center.state, texts),
    reasonSummary,
    nextStep,
    stateLabel: locked ? texts.t(`${K}.liveLockedReason`) : stateText(center.state, texts),
    gateTone,
    lockTone: plan.maintenanceLock === 'clear' ? 'green' : 'warm-gray',
    stateTone: center.state === 'available' ? 'blue' : plan.flow === 'ready-to-switch' ? 'green' : 'cool-gray',
    releaseId: release?.releaseId ?? '-',
  };
}

// ---- Summary strip, record rows and release table ----

export interface Row {
  label: string;
  value: string;
  mono: boolean;
}

const verifiedText = (ok: boolean, texts: Texts) => texts.t(ok ? `${K}.verified` : `${K}.pending`);

function packageTypeText(type: string | undefined, texts: Texts): string {
  return valueText('packageType', type || 'full', texts);
}

export function summaryStrip(center: UpdateCenter, plan: OtaPlan, texts: Texts): Row[] {
  const primary = primaryRelease(center);
  return [
    { label: texts.t(`${K}.releaseId`), value: primary?.releaseId ?? plan.packageVersion, mono: true },
    { label: texts.t(`${K}.artifact`), value: primary?.artifact?.fileName ?? plan.packageVersion, mono: true },
    { label: texts.t(`${K}.signatureStatus`), value: verifiedText(center.signatureVerified, texts), mono: false },
    { label: texts.t(`${K}.checksumStatus`), value: verifiedText(center.checksumVerified, texts), mono: false },
    { label: texts.t(`${K}.maintenanceLock`), value: texts.t(`${K}.lockState.${plan.maintenanceLock}`), mono: false },
    { label: texts.t(`${K}.flowLabel`), value: texts.t(`${K}.flow.${plan.flow}`), mono: false },
  ];
}

export function recordRows(center: UpdateCenter, plan: OtaPlan, texts: Texts): Row[] {
  const primary = primaryRelease(center);
  const artifact = primary?.artifact;
  const row = (key: string, value: string, mono = true): Row => ({ label: texts.t(`${K}.${key}`), value, mono });
  return [
    row('lastChecked', center.checkedAt ?? '-'),
    row('packageChecksum', artifact?.sha256 ?? plan.packageChecksum),
    row('rollback', primary?.rollbackReleaseId ?? '-'),
    row('packageTypeLabel', packageTypeText(artifact?.packageType, texts), false),
    row('baseVersion', artifact?.baseVersion ?? '-'),
    row('patchAlgorithm', artifact?.patchAlgorithm ?? 'none'),
    row('fallbackArtifact', artifact?.fallbackFullArtifact?.id ?? '-'),
    row('minUpdaterVersion', artifact?.minUpdaterVersion ?? '-'),
    row('channel', primary?.channel ?? center.channel),
    row('signature', artifact?.signature ?? '-'),
    row('serverId', center.serverId ?? '-'),
    row('stagingPath', center.stagingPath ?? '-'),
    row('rollbackMarker', center.rollbackMarkerPath ?? '-'),
    row('repairMarker', center.repairMarkerPath ?? '-'),
    row('releaseNotes', primary?.notes || '-', false),
    row('rolloutReason', primary?.rolloutReason || texts.t(`${K}.localFixture`), false),
  ];
}

export interface ReleaseTableRow {
  id: string;
  component: string;
  currentVersion: string;
  targetVersion: string;
  compatibility: string;
  artifact: string;
  packageType: string;
  size: string;
  policy: string;
}

export function releaseTable(center: UpdateCenter, plan: OtaPlan, texts: Texts): ReleaseTableRow[] {
  const compatibility = (status: string) => valueText('compatibility', status, texts);
  if (center.releases.length === 0) {
    return plan.versions.map((row) => ({
      id: row.id,
      component: row.component,
      currentVersion: row.currentVersion,
      targetVersion: row.targetVersion,
      compatibility: compatibility(row.compatibility),
      artifact: plan.packageVersion,
      packageType: packageTypeText(undefined, texts),
      size: '-',
      policy: texts.t(`${K}.localFixture`),
    }));
  }
  return center.releases.map((release) => ({
    id: release.releaseId,
    component: release.component,
    currentVersion: release.currentVersion,
    targetVersion: release.targetVersion,
    compatibility: compatibility(release.compatibilityStatus),
    artifact: release.artifact?.fileName ?? texts.t(`${K}.noArtifact`),
    packageType: packageTypeText(release.artifact?.packageType, texts),
    size: release.artifact ? texts.t(`${K}.sizeBytes`, { size: release.artifact.size }) : '-',
    policy: release.rolloutReason,
  }));
}

// ---- Confirmation dialog ----

export interface ConfirmationView {
  kind: string;
  danger: boolean;
  heading: string;
  rows: Row[];
}

export function confirmationView(center: UpdateCenter, texts: Texts): ConfirmationView | null {
  const kind = center.pendingConfirmation;
  if (!kind) return null;
  const release = selectedRelease(center);
  // A recovery may install another release than the selected one; name what is installed.
  const installed = kind === 'recovery-install' && center.recoveryReleaseId ? center.recoveryReleaseId : release?.releaseId;
  const target = center.releases.find((r) => r.releaseId === installed);
  const row = (key: string, value: string, mono = false): Row => ({ label: texts.t(`${K}.confirm.${key}`), value, mono });
  return {
    kind,
    danger: kind !== 'restart',
    heading: texts.t(`${K}.confirm.${kind}.heading`),
    rows: [
      row('object', release?.component ?? '-', true),
      row('currentVersion', release?.currentVersion ?? '-', true),
      // The version column holds versions only; the release is named in its own row.
      row('targetVersion', target?.targetVersion ?? '-', true),
      row('installRelease', installed ?? '-', true),
      row('consequence', texts.t(`${K}.confirm.${kind}.consequence`)),
      row('rollbackDifficulty', texts.t(release?.rollbackReleaseId ? `${K}.confirm.rollbackAvailable` : `${K}.confirm.rollbackManual`)),
      row('safetyState', texts.t(`${K}.confirm.safetyClear`)),
    ],
  };
}
