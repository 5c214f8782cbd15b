import i18next from 'i18next';
import { beforeAll, describe, expect, it } from 'vitest';
import type { UpdateArtifactInfo, UpdateReleaseInfo } from '../../../bridge/types';
import { updateCheckFixture } from '../../../bridge/web/updateFixture';
import enUS from '../../../locales/en-US.json';
import { initialUpdateCenter, type UpdateCenter } from '../../../update/updateRules';
import { confirmationView, otaView, recordRows, releaseTable, summaryStrip, type Texts } from './otaView';
import { initialMaintenanceWorkbench, type OtaPlan } from '../../../maintenance/maintenanceModel';

const plan = initialMaintenanceWorkbench().otaPlan;

let texts: Texts;
beforeAll(async () => {
  const i18n = i18next.createInstance();
  await i18n.init({ lng: 'en-US', resources: { 'en-US': { translation: enUS } }, interpolation: { escapeValue: false } });
  texts = { t: (key, options) => i18n.t(key, options), exists: (key) => i18n.exists(key) };
});

const fixture = updateCheckFixture({ appVersion: '0.1.0', platform: 'linux', arch: 'arm64', channel: 'beta', clientId: 'c', fleetId: 'f' }, new Date(0)).releases[0];
const release = (fields: Partial<UpdateReleaseInfo> = {}, artifact: Partial<UpdateArtifactInfo> = {}): UpdateReleaseInfo => ({
  ...fixture,
  ...fields,
  artifact: fields.artifact === null ? null : { ...fixture.artifact!, ...artifact },
});
const center = (fields: Partial<UpdateCenter> = {}): UpdateCenter => ({
  ...initialUpdateCenter(),
  releases: [release()],
  selectedReleaseId: fixture.releaseId,
  ...fields,
});

const none = { download: false, verify: false, stage: false, install: false, rollback: false, repair: false };
const withRollback = [release({ rollbackReleaseId: 'rel-old' }, { fallbackFullArtifact: { ...fixture.artifact!, id: 'art-full' } })];

describe('action flags and next step', () => {
  it.each<[string, Partial<UpdateCenter>, boolean, Partial<typeof none>, string]>([
    ['available: download only', { state: 'available' }, false, { download: true }, 'Download'],
    ['available without an artifact', { state: 'available', releases: [release({ artifact: null })] }, false, {}, 'Check for updates'],
    ['downloading at 10 %', { state: 'downloading', progressPercent: 10 }, false, {}, 'Check for updates'],
    ['downloaded', { state: 'downloading', progressPercent: 100 }, false, { verify: true }, 'Verify'],
    ['verified', { state: 'verified', checksumVerified: true, signatureVerified: true }, false, { stage: true }, 'Stage'],
    ['verified flag missing', { state: 'verified', checksumVerified: true }, false, {}, 'Check for updates'],
    ['staged desktop release', { state: 'staged', releases: withRollback }, false, { install: true, rollback: true }, 'Install & Restart'],
    ['staged device release', { state: 'staged', releases: [release({ target: 'px4-fcu' })] }, false, { install: true }, 'Flash'],
    ['failed with rollback target and full fallback', { state: 'failed', releases: withRollback }, false, { rollback: true, repair: true }, 'Check for updates'],
    ['blocked by a mission', { state: 'blocked', blockingReasons: ['mission-active'] }, false, {}, 'Keep monitoring the mission; update after landing and flight lock release.'],
    ['blocked otherwise', { state: 'blocked', blockingReasons: ['link-lost'] }, false, {}, 'The current state blocks update actions.'],
    ['reasons without the blocked state', { state: 'available', blockingReasons: ['link-lost'] }, false, {}, 'The current state blocks update actions.'],
    ['locked', { state: 'available' }, true, {}, 'Keep monitoring the mission; update after landing and flight lock release.'],
  ])('%s', (_name, fields, locked, flags, next) => {
    const view = otaView(center(fields), plan, locked, texts);
    expect(view.flags).toEqual({ ...none, ...flags });
    expect(view.nextStep).toBe(next);
  });
});

describe('labels, reason summary and tones', () => {
  it.each<[string, Partial<UpdateCenter>, boolean, Partial<ReturnType<typeof otaView>>]>([
    ['locked', { state: 'blocked', blockingReasons: ['link-lost'] }, true, {
      stateLabel: 'Locked in flight',
      reasonSummary: 'OTA writes locked; update checks and operation records remain available.',
      gateTone: 'warm-gray',
      blocked: true,
    }],
    ['reasons with texts and a release\'s own', { state: 'blocked', blockingReasons: ['mission-active', 'board rev A'] }, false, {
      stateLabel: 'Blocked',
      reasonSummary: 'Mission active / board rev A',
      gateTone: 'warm-gray',
    }],
    ['failed: the error as reason, red gate', { state: 'failed', reason: 'disk full', error: 'disk full' }, false, { reasonSummary: 'disk full', gateTone: 'red', stateLabel: 'Failed' }],
    ['only an error', { state: 'idle', error: 'e1' }, false, { reasonSummary: 'e1', gateTone: 'cool-gray' }],
    ['nothing to say', { state: 'idle' }, false, { reasonSummary: '-' }],
    ['download enabled: blue gate and state', { state: 'available' }, false, { gateTone: 'blue', stateTone: 'blue', stateLabel: 'Update available' }],
    ['install enabled: green gate', { state: 'staged' }, false, { gateTone: 'green', stateTone: 'cool-gray' }],
    ['a server state has its text', { state: 'server-error' }, false, { stateLabel: 'Server error' }],
  ])('%s', (_name, fields, locked, expected) => {
    expect(otaView(center(fields), plan, locked, texts)).toMatchObject(expected);
  });

  it.each<[Partial<UpdateCenter>, string]>([
    [{ state: 'downloading', stageLabel: 'verify' }, 'Verify'],
    [{ state: 'verified', stageLabel: 'verified' }, 'Verified'],
    [{ state: 'checking', stageLabel: 'manifest' }, 'Manifest'],
    [{ state: 'restarting', stageLabel: 'restart' }, 'Restart'],
    [{ state: 'idle', stageLabel: 'unheard-of' }, 'unheard-of'],
    [{ state: 'staged', stageLabel: null }, 'Staged'],
    [{ state: 'no-update', stageLabel: null }, 'Up to date'],
  ])('current stage of %j is %s', (fields, stage) => {
    expect(otaView(center(fields), plan, false, texts).currentStage).toBe(stage);
  });

  it.each<[Pick<OtaPlan, 'maintenanceLock' | 'flow'>, string, string, string]>([
    [{ maintenanceLock: 'clear', flow: 'ready-to-switch' }, 'idle', 'green', 'green'],
    [{ maintenanceLock: 'flight-lock', flow: 'staged' }, 'idle', 'warm-gray', 'cool-gray'],
    [{ maintenanceLock: 'operator-lock', flow: 'ready-to-switch' }, 'available', 'warm-gray', 'blue'],
  ])('plan %j in state %s: lock %s, state %s', (planFields, state, lockTone, stateTone) => {
    expect(otaView(center({ state }), planFields, false, texts)).toMatchObject({ lockTone, stateTone });
  });

  it('names the selected release, else the first, else none', () => {
    const two = [release(), release({ releaseId: 'rel-2' })];
    expect(otaView(center({ releases: two, selectedReleaseId: 'rel-2' }), plan, false, texts).releaseId).toBe('rel-2');
    expect(otaView(center({ releases: two, selectedReleaseId: null }), plan, false, texts).releaseId).toBe(fixture.releaseId);
    expect(otaView(center({ releases: [] }), plan, false, texts).releaseId).toBe('-');
  });
});

describe('summary strip, records and release table', () => {
  it('without releases the plan fills the strip and the table', () => {
    const empty = center({ releases: [], selectedReleaseId: null });
    expect(summaryStrip(empty, plan, texts).map((r) => [r.label, r.value])).toEqual([
      ['Release ID', 'tolvane-bundle-2026.04.23'],
      ['Artifact', 'tolvane-bundle-2026.04.23'],
      ['Signature status', 'Pending'],
      ['Checksum status', 'Pending'],
      ['Maintenance lock', 'Flight lock'],
      ['OTA state', 'Staged'],
    ]);
    expect(releaseTable(empty, plan, texts)[0]).toEqual({
      id: 'ota-fcu',
      component: 'PX4 FCU',
      currentVersion: '1.14.3',
      targetVersion: '1.14.4-rc1',
      compatibility: 'Review required',
      artifact: 'tolvane-bundle-2026.04.23',
      packageType: 'Full package',
      size: '-',
      policy: 'Local data',
    });
    const records = Object.fromEntries(recordRows(empty, plan, texts).map((r) => [r.label, r.value]));
    expect(records).toMatchObject({ Checksum: '7fd1-a90e-42cc', Channel: 'stable', 'Package type': 'Full package', 'Rollout policy': 'Local data', 'Last checked': '-' });
  });

  it('with releases it shows the answer', () => {
    const answered = center({
      checksumVerified: true,
      signatureVerified: true,
      checkedAt: '2026-01-01T00:00:00Z',
      serverId: 'srv',
      releases: [release({}, { packageType: 'delta', baseVersion: '0.1.0', fallbackFullArtifact: { ...fixture.artifact!, id: 'art-full' } }), release({ releaseId: 'r2', artifact: null, compatibilityStatus: 'blocked' })],
    });
    expect(summaryStrip(answered, plan, texts).slice(0, 4).map((r) => r.value)).toEqual([
      'rel-gcs-web-demo', 'TolvaneGCS_0.2.0_linux_arm64.AppImage', 'Verified', 'Verified',
    ]);
    expect(releaseTable(answered, plan, texts).map((r) => [r.compatibility, r.artifact, r.packageType, r.size, r.policy])).toEqual([
      ['Validated', 'TolvaneGCS_0.2.0_linux_arm64.AppImage', 'Delta package', '42 bytes', 'beta rollout 100%'],
      ['Blocked', 'No artifact', 'Full package', '-', 'beta rollout 100%'],
    ]);
    const records = recordRows(answered, plan, texts);
    expect(Object.fromEntries(records.map((r) => [r.label, r.value]))).toMatchObject({
      'Last checked': '2026-01-01T00:00:00Z',
      Checksum: 'a'.repeat(64),
      'Delta base': '0.1.0',
      'Full fallback': 'art-full',
      Channel: 'beta',
      Server: 'srv',
      'Release notes': 'Web fallback fixture for updater UI development.',
    });
    expect(records.filter((r) => !r.mono).map((r) => r.label)).toEqual(['Package type', 'Release notes', 'Rollout policy']);
  });
});

describe('values the catalogue does not know', () => {
  const view = (fields: Partial<UpdateCenter>) => otaView(center(fields), plan, false, texts);
  const table = (fields: Partial<UpdateReleaseInfo>, artifact: Partial<UpdateArtifactInfo> = {}) =>
    releaseTable(center({ releases: [release(fields, artifact)] }), plan, texts)[0];
  const packageRow = (artifact: Partial<UpdateArtifactInfo>) =>
    recordRows(center({ releases: [release({}, artifact)] }), plan, texts).find((r) => r.label === 'Package type')!.value;

  it.each<[string, () => string, string]>([
    ['a server\'s own state as state label', () => view({ state: 'rate-limited' }).stateLabel, 'rate-limited'],
    ['a server\'s own state as current stage', () => view({ state: 'rate-limited', stageLabel: null }).currentStage, 'rate-limited'],
    ['a state that looks like a key path', () => view({ state: 'idle.extra' }).stateLabel, 'idle.extra'],
    ['a state that names a namespace', () => view({ state: 'translation:x' }).stateLabel, 'translation:x'],
    ['an empty state', () => view({ state: '' }).stateLabel, ''],
    ['a known state still has its text', () => view({ state: 'no-update' }).stateLabel, 'Up to date'],
    ['a compatibility status', () => table({ compatibilityStatus: 'needs-review' }).compatibility, 'needs-review'],
    ['a known compatibility status', () => table({ compatibilityStatus: 'warning' }).compatibility, 'Review required'],
    ['a package type in the table', () => table({}, { packageType: 'container' }).packageType, 'container'],
    ['a package type in the records', () => packageRow({ packageType: 'container' }), 'container'],
    ['a known package type', () => packageRow({ packageType: 'chunked' }), 'Chunked package'],
  ])('%s shows %j', (_name, shown, text) => {
    expect(shown()).toBe(text);
  });
});

describe('confirmation dialog', () => {
  // "Target version" holds a version only; the release being installed has a row of its own.
  it.each<[string, Partial<UpdateCenter>, boolean, string, string, string, string]>([
    ['restart', { pendingConfirmation: 'restart' }, false, 'Confirm GCS install and restart', '0.2.0', fixture.releaseId, 'Manual recovery guidance required'],
    ['flash', { pendingConfirmation: 'flash', releases: withRollback }, true, 'Confirm device firmware flash', '0.2.0', fixture.releaseId, 'Recorded rollback target available'],
    [
      'recovery to a listed rollback target',
      { pendingConfirmation: 'recovery-install', recoveryReleaseId: 'rel-old', releases: [...withRollback, release({ releaseId: 'rel-old', targetVersion: '0.1.9' })] },
      true, 'Confirm recovery package install', '0.1.9', 'rel-old', 'Recorded rollback target available',
    ],
    ['recovery to an unlisted rollback target', { pendingConfirmation: 'recovery-install', recoveryReleaseId: 'rel-old', releases: withRollback }, true, 'Confirm recovery package install', '-', 'rel-old', 'Recorded rollback target available'],
    ['repair installs the selected release', { pendingConfirmation: 'recovery-install', recoveryReleaseId: fixture.releaseId, releases: withRollback }, true, 'Confirm recovery package install', '0.2.0', fixture.releaseId, 'Recorded rollback target available'],
  ])('%s', (_name, fields, danger, heading, target, installed, difficulty) => {
    const view = confirmationView(center(fields), texts)!;
    expect(view).toMatchObject({ danger, heading });
    const rows = Object.fromEntries(view.rows.map((r) => [r.label, r.value]));
    expect(rows).toMatchObject({
      Object: 'gcs-desktop',
      'Target version': target,
      'Release being installed': installed,
      'Rollback difficulty': difficulty,
      'Safety state': 'Execution prechecks are clear',
    });
  });

  it('is absent without a pending confirmation', () => {
    expect(confirmationView(center(), texts)).toBeNull();
  });
});
