import { beforeEach, describe, expect, it } from 'vitest';
import type { Bridge, UpdateCheckResult, UpdateReleaseInfo } from '../../bridge/types';
import { updateCheckFixture } from '../../bridge/web/updateFixture';
import { initialUpdateCenter, NO_RELEASE_SELECTED, type UpdateCenter } from '../../update/updateRules';
import { createAppStore, type AppStore } from '../appStore';
import { setCurrentBridge } from '../bridgeSlot';
import { NO_ROLLBACK_TARGET } from './updateCenterSlice';

type Op = 'checkForUpdates' | 'downloadUpdate' | 'verifyUpdate' | 'stageUpdate' | 'installUpdate' | 'rollbackUpdate' | 'repairUpdate' | 'cancelBeforeFlash';

interface Held {
  op: Op;
  arg: unknown;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

// Every updater call waits until the test answers it.
let held: Held[];
function holdingBridge(): Bridge {
  const hold = (op: Op) => (arg: unknown) =>
    new Promise((resolve, reject) => {
      held.push({ op, arg, resolve, reject });
    });
  const ops: Op[] = ['checkForUpdates', 'downloadUpdate', 'verifyUpdate', 'stageUpdate', 'installUpdate', 'rollbackUpdate', 'repairUpdate', 'cancelBeforeFlash'];
  return Object.fromEntries(ops.map((op) => [op, hold(op)])) as unknown as Bridge;
}

// The held call of that operation, once the action has reached it.
async function call(op: Op): Promise<Held> {
  for (let i = 0; i < 20 && !held.some((h) => h.op === op); i += 1) await Promise.resolve();
  const found = held.find((h) => h.op === op);
  if (!found) throw new Error(`${op} was not called`);
  held = held.filter((h) => h !== found);
  return found;
}

const release = (fields: Partial<UpdateReleaseInfo> = {}): UpdateReleaseInfo => ({
  ...answer().releases[0],
  ...fields,
});

function answer(fields: Partial<UpdateCheckResult> = {}): UpdateCheckResult {
  const base = updateCheckFixture({ appVersion: 'web', platform: 'web', arch: 'arm64', channel: 'stable', clientId: 'c', fleetId: 'f' }, new Date(0));
  return { ...base, ...fields };
}

let store: AppStore;
const center = () => store.getState().updateCenter;
const codes = () => store.getState().logs.map((entry) => entry.code).reverse();
const lastLog = () => store.getState().logs[0];

function given(fields: Partial<UpdateCenter>) {
  store.setState({ updateCenter: { ...initialUpdateCenter(), releases: [release({ rollbackReleaseId: 'rel-old' })], selectedReleaseId: 'rel-gcs-web-demo', ...fields } });
}

beforeEach(() => {
  held = [];
  setCurrentBridge(holdingBridge());
  store = createAppStore();
  // A calm vehicle in focus and no group: nothing blocks unless a test says so.
  store.setState({ selectedFleetGroupId: 'solo', selectedDroneId: 'UAV-02' });
});

type Action = 'checkForUpdates' | 'downloadUpdate' | 'verifyUpdate' | 'stageUpdate' | 'confirmUpdateInstall' | 'cancelBeforeFlash' | 'rollbackUpdate' | 'repairUpdate';

const verifiedStage = { state: 'verified', checksumVerified: true, signatureVerified: true };

describe('workflow steps answered', () => {
  it.each<[string, Action, Op, Partial<UpdateCenter>, Partial<UpdateCenter>, unknown, Partial<UpdateCenter>, string[]]>([
    [
      'check',
      'checkForUpdates', 'checkForUpdates', { state: 'failed', error: 'old' },
      { state: 'checking', error: null, progressPercent: 0, stageIndex: 0, stageLabel: 'manifest' },
      answer(),
      { state: 'available', serverId: 'web-fallback-updater', selectedReleaseId: 'rel-gcs-web-demo', reason: null, stageLabel: null },
      ['UPD-100'],
    ],
    [
      'download',
      'downloadUpdate', 'downloadUpdate', { state: 'available' },
      { state: 'downloading', progressPercent: 10, stageIndex: 3, stageLabel: 'download' },
      { stagingPath: '/tmp/staged' },
      { state: 'downloading', progressPercent: 100, stageIndex: 3, stagingPath: '/tmp/staged' },
      ['UPD-210', 'UPD-211'],
    ],
    [
      'verify sits on the rail\'s verify step while it runs and once it passed',
      'verifyUpdate', 'verifyUpdate', { state: 'downloading', progressPercent: 100 },
      { state: 'downloading', progressPercent: 35, stageIndex: 2, stageLabel: 'verify' },
      { checksumVerified: true, signatureVerified: true },
      { state: 'verified', progressPercent: 100, stageIndex: 2, stageLabel: 'verified', checksumVerified: true, signatureVerified: true },
      ['UPD-220', 'UPD-221'],
    ],
    [
      'stage lands on the rail\'s stage step',
      'stageUpdate', 'stageUpdate', verifiedStage,
      verifiedStage,
      { stagingPath: '/tmp/staged' },
      { state: 'staged', progressPercent: 100, stageIndex: 4, stageLabel: 'staged', stagingPath: '/tmp/staged' },
      ['UPD-230'],
    ],
    [
      'install that asks for a restart',
      'confirmUpdateInstall', 'installUpdate', { state: 'staged', pendingConfirmation: 'restart' },
      { state: 'installing', progressPercent: 25, stageIndex: 6, stageLabel: 'install', pendingConfirmation: null },
      { restartRequired: true },
      { state: 'restarting', progressPercent: 80, stageIndex: 7, stageLabel: 'restart' },
      ['UPD-240', 'UPD-241'],
    ],
    [
      'install without a restart',
      'confirmUpdateInstall', 'installUpdate', { state: 'staged', pendingConfirmation: 'restart' },
      { state: 'installing' },
      { restartRequired: false },
      { state: 'idle', progressPercent: 100, stageIndex: 8, stageLabel: 'complete' },
      ['UPD-240', 'UPD-241'],
    ],
    [
      'cancel accepted',
      'cancelBeforeFlash', 'cancelBeforeFlash', { state: 'staged', pendingConfirmation: 'restart' },
      { state: 'staged', pendingConfirmation: 'restart' },
      { cancelled: true },
      { state: 'available', pendingConfirmation: null },
      ['UPD-250'],
    ],
    [
      'cancel refused by the host',
      'cancelBeforeFlash', 'cancelBeforeFlash', { state: 'staged', pendingConfirmation: 'flash' },
      { state: 'staged' },
      { cancelled: false },
      { state: 'staged', pendingConfirmation: null },
      ['UPD-250'],
    ],
    [
      'rollback',
      'rollbackUpdate', 'rollbackUpdate', { state: 'failed', error: 'x', reason: 'x' },
      { state: 'failed' },
      { rollbackMarkerPath: '/tmp/r.rollback.json' },
      { state: 'staged', rollbackMarkerPath: '/tmp/r.rollback.json', pendingConfirmation: 'recovery-install', error: null, reason: null },
      ['UPD-270'],
    ],
    [
      'repair',
      'repairUpdate', 'repairUpdate', { state: 'failed', error: 'x', reason: 'x' },
      { state: 'failed' },
      { repairMarkerPath: '/tmp/r.repair.json' },
      { state: 'staged', repairMarkerPath: '/tmp/r.repair.json', pendingConfirmation: 'recovery-install', error: null, reason: null },
      ['UPD-280'],
    ],
  ])('%s', async (_name, action, op, start, whilePending, value, after, logCodes) => {
    given(start);
    const done = store.getState()[action]();
    const pending = await call(op);
    expect(center()).toMatchObject(whilePending);
    pending.resolve(value);
    await done;
    expect(center()).toMatchObject(after);
    expect(codes()).toEqual(logCodes);
    expect(store.getState().logs.every((entry) => entry.lane === 'audit')).toBe(true);
  });
});

describe('workflow steps failed', () => {
  it.each<[Action, Op, Partial<UpdateCenter>, string, Partial<UpdateCenter>]>([
    ['checkForUpdates', 'checkForUpdates', { state: 'available' }, 'UPD-500', { stageLabel: 'manifest' }],
    ['downloadUpdate', 'downloadUpdate', { state: 'available' }, 'UPD-510', { progressPercent: 0 }],
    ['verifyUpdate', 'verifyUpdate', { state: 'downloading', progressPercent: 100 }, 'UPD-520', { checksumVerified: false, signatureVerified: false }],
    ['stageUpdate', 'stageUpdate', verifiedStage, 'UPD-540', {}],
    ['confirmUpdateInstall', 'installUpdate', { state: 'staged', pendingConfirmation: 'restart' }, 'UPD-550', { pendingConfirmation: null }],
    ['rollbackUpdate', 'rollbackUpdate', { state: 'staged' }, 'UPD-560', {}],
    ['repairUpdate', 'repairUpdate', { state: 'failed' }, 'UPD-570', {}],
  ])('%s shows the host\'s own text', async (action, op, start, code, extra) => {
    given(start);
    const done = store.getState()[action]();
    (await call(op)).reject('updater: connection refused (os error 111)');
    await done;
    const text = 'updater: connection refused (os error 111)';
    expect(center()).toMatchObject({ state: 'failed', error: text, reason: text, ...extra });
    expect(lastLog()).toMatchObject({ code, severity: 'error', message: text, lane: 'audit' });
  });

  it.each<[Action, Op, string]>([
    ['checkForUpdates', 'checkForUpdates', 'Update check failed.'],
    ['downloadUpdate', 'downloadUpdate', 'Update download failed.'],
    ['confirmUpdateInstall', 'installUpdate', 'Update installation failed.'],
  ])('%s rejected without any text shows the fixed text', async (action, op, text) => {
    given({ state: 'staged' });
    const done = store.getState()[action]();
    (await call(op)).reject(undefined);
    await done;
    expect(center()).toMatchObject({ state: 'failed', error: text });
  });

  it('a verification that does not pass both checks is a failure', async () => {
    given({ state: 'downloading', progressPercent: 100 });
    const done = store.getState().verifyUpdate();
    (await call('verifyUpdate')).resolve({ checksumVerified: true, signatureVerified: false });
    await done;
    expect(center()).toMatchObject({ state: 'failed', error: 'Update artifact verification failed.', checksumVerified: false });
    expect(codes()).toEqual(['UPD-220', 'UPD-520']);
  });

  it('a failed check keeps the releases of the answer before', async () => {
    given({ state: 'available' });
    const done = store.getState().checkForUpdates();
    (await call('checkForUpdates')).reject(new Error('503 Service Unavailable'));
    await done;
    expect(center().releases.map((r) => r.releaseId)).toEqual(['rel-gcs-web-demo']);
  });
});

describe('steps refused on the page', () => {
  it('staging without both verifications fails without asking the host', async () => {
    given({ state: 'verified', checksumVerified: true, signatureVerified: false });
    await store.getState().stageUpdate();
    const text = 'Update must pass checksum and signature verification before staging.';
    expect(center()).toMatchObject({ state: 'failed', error: text, reason: text });
    expect(lastLog()).toMatchObject({ code: 'UPD-530', severity: 'error', message: text });
    expect(held).toEqual([]);
  });

  it('a rollback of a release without a rollback target fails without asking the host', async () => {
    given({ state: 'failed', releases: [release()] });
    await store.getState().rollbackUpdate();
    expect(center()).toMatchObject({ state: 'failed', error: NO_ROLLBACK_TARGET, pendingConfirmation: null });
    expect(held).toEqual([]);
  });

  it.each<Action | 'requestUpdateInstall'>([
    'downloadUpdate', 'verifyUpdate', 'stageUpdate', 'confirmUpdateInstall', 'cancelBeforeFlash', 'rollbackUpdate', 'repairUpdate', 'requestUpdateInstall',
  ])('%s without a release fails before changing anything', async (action) => {
    given({ state: 'no-update', releases: [], selectedReleaseId: null, checksumVerified: true, signatureVerified: true });
    const before = center();
    await expect(async () => store.getState()[action]()).rejects.toThrow(NO_RELEASE_SELECTED);
    expect(center()).toBe(before);
    expect(store.getState().logs).toEqual([]);
  });
});

describe('install requests and confirmations', () => {
  it('a request without blocking reasons opens the restart confirmation for the desktop program', () => {
    given({ state: 'staged' });
    store.getState().requestUpdateInstall();
    expect(center().pendingConfirmation).toBe('restart');
    expect(store.getState().logs).toEqual([]);
  });

  it.each<[string, Partial<ReturnType<AppStore['getState']>>, string[]]>([
    ['a member on a mission and out of reach', { selectedFleetGroupId: 'fleet-alpha' }, ['link-lost']],
    ['an emergency stop recorded', { emergencyStopState: 'recorded' }, ['emergency-stop-flow']],
  ])('%s blocks the request and the confirmation', async (_name, fields, reasons) => {
    given({ state: 'staged' });
    store.setState(fields);
    store.getState().requestUpdateInstall();
    expect(center()).toMatchObject({ state: 'blocked', blockingReasons: reasons, reason: reasons[0], pendingConfirmation: null });
    expect(lastLog()).toMatchObject({ code: 'UPD-430', severity: 'warning', message: `Update install blocked: ${reasons.join(', ')}.` });

    given({ state: 'staged', pendingConfirmation: 'restart' });
    await store.getState().confirmUpdateInstall();
    expect(center()).toMatchObject({ state: 'blocked', pendingConfirmation: null });
    expect(lastLog()).toMatchObject({ code: 'UPD-431', message: `Confirmed update blocked: ${reasons.join(', ')}.` });
    expect(held).toEqual([]);
  });

  it.each([
    ['a prepared rollback installs the rollback target', 'rollbackUpdate', 'rel-old'],
    ['a prepared repair installs the release again', 'repairUpdate', 'rel-gcs-web-demo'],
  ] as const)('%s', async (_name, action, installed) => {
    given({ state: 'failed' });
    const prepared = store.getState()[action]();
    (await call(action)).resolve({ rollbackMarkerPath: '/r', repairMarkerPath: '/p' });
    await prepared;
    expect(center().pendingConfirmation).toBe('recovery-install');

    const confirmed = store.getState().confirmUpdateInstall();
    const install = await call('installUpdate');
    expect(install.arg).toBe(installed);
    install.resolve({ restartRequired: true });
    await confirmed;
    expect(store.getState().logs.slice(0, 2).map((entry) => entry.message)).toEqual([
      `Install handoff completed for ${installed}.`,
      `Installing update ${installed}.`,
    ]);
  });

  it('after a recovery cancelled by the host, a fresh install request installs the release itself', async () => {
    given({ state: 'staged', pendingConfirmation: 'recovery-install', recoveryReleaseId: 'rel-old' });
    const cancelled = store.getState().cancelBeforeFlash();
    (await call('cancelBeforeFlash')).resolve({ cancelled: false });
    await cancelled;
    store.getState().requestUpdateInstall();
    const confirmed = store.getState().confirmUpdateInstall();
    const install = await call('installUpdate');
    expect(install.arg).toBe('rel-gcs-web-demo');
    install.resolve({ restartRequired: true });
    await confirmed;
  });

  it('a rejected cancel keeps the state and the dialog, and records the text', async () => {
    given({ state: 'staged', pendingConfirmation: 'flash', stagingPath: '/s' });
    const before = center();
    const done = store.getState().cancelBeforeFlash();
    (await call('cancelBeforeFlash')).reject('cancel_before_flash: busy');
    await expect(done).resolves.toBeUndefined();
    expect(center()).toEqual({ ...before, error: 'cancel_before_flash: busy' });
    expect(lastLog()).toMatchObject({ code: 'UPD-580', severity: 'error', message: 'cancel_before_flash: busy', lane: 'audit' });
  });
});

describe('update check answers', () => {
  it.each<[string, Partial<UpdateCheckResult>, string, string | null, string]>([
    ['the page\'s own fleet at start blocks the fixture release', {}, 'blocked', 'link-lost', 'info'],
    ['an answer without releases is never blocked', { state: 'no-update', releases: [] }, 'no-update', 'link-lost', 'info'],
    ['a failed answer is logged as an error', { state: 'failed', releases: [], reason: 'manifest expired' }, 'failed', 'link-lost', 'error'],
  ])('%s', async (_name, fields, state, reason, severity) => {
    store = createAppStore();
    const done = store.getState().checkForUpdates();
    const check = await call('checkForUpdates');
    expect(check.arg).toMatchObject({ fleetId: 'fleet-alpha', channel: 'stable' });
    check.resolve(answer(fields));
    await done;
    expect(center()).toMatchObject({ state, reason });
    expect(lastLog()).toMatchObject({ code: 'UPD-100', severity, message: `Update check completed with state ${fields.state ?? 'available'}.` });
  });

  it("a device release is blocked by the maintenance plan's flight lock", async () => {
    const done = store.getState().checkForUpdates();
    (await call('checkForUpdates')).resolve(answer({ releases: [release({ target: 'px4-fcu' })] }));
    await done;
    expect(store.getState().maintenanceWorkbench.otaPlan.maintenanceLock).toBe('flight-lock');
    expect(center()).toMatchObject({ state: 'blocked', blockingReasons: ['maintenance-lock-required'] });
  });

  it('an answer in a critical stage counts that stage as a blocking reason', async () => {
    given({ state: 'idle' });
    const done = store.getState().checkForUpdates();
    (await call('checkForUpdates')).resolve(answer({ state: 'restarting' }));
    await done;
    expect(center()).toMatchObject({ state: 'blocked', blockingReasons: ['ota-critical-stage'] });
  });

  it('an answer the page cannot read fails the check instead of throwing', async () => {
    const done = store.getState().checkForUpdates();
    (await call('checkForUpdates')).resolve(null);
    await expect(done).resolves.toBeUndefined();
    expect(center().state).toBe('failed');
    expect(lastLog()).toMatchObject({ code: 'UPD-500', severity: 'error' });
  });

  it('the later of two overlapping answers wins', async () => {
    const first = store.getState().checkForUpdates();
    const second = store.getState().checkForUpdates();
    const [a, b] = [await call('checkForUpdates'), await call('checkForUpdates')];
    b.resolve(answer({ serverId: 'second' }));
    await second;
    a.resolve(answer({ serverId: 'first' }));
    await first;
    expect(center().serverId).toBe('first');
  });

  it('a channel change empties the releases and the next check asks for that channel', async () => {
    given({ state: 'restarting', error: 'e', reason: 'r' });
    store.getState().setUpdateChannel('beta');
    expect(center()).toMatchObject({ channel: 'beta', state: 'idle', releases: [], selectedReleaseId: null, reason: null, error: null });
    expect(lastLog()).toMatchObject({ code: 'UPD-090', severity: 'info', message: 'Update channel changed to beta.' });
    void store.getState().checkForUpdates();
    expect((await call('checkForUpdates')).arg).toMatchObject({ channel: 'beta' });
  });
});

describe('the timer\'s check', () => {
  const answered = () => answer({ serverId: 'periodic', checkedAt: 'later' });

  it.each<[string, Action, Op, Partial<UpdateCenter>]>([
    ['a download', 'downloadUpdate', 'downloadUpdate', { state: 'available' }],
    ['a verification', 'verifyUpdate', 'verifyUpdate', { state: 'downloading', progressPercent: 100 }],
    ['a staging', 'stageUpdate', 'stageUpdate', verifiedStage],
    ['an install', 'confirmUpdateInstall', 'installUpdate', { state: 'staged', pendingConfirmation: 'restart' }],
    ['a cancel before flash', 'cancelBeforeFlash', 'cancelBeforeFlash', { state: 'staged', pendingConfirmation: 'flash' }],
    ['a rollback', 'rollbackUpdate', 'rollbackUpdate', { state: 'failed' }],
    ['a repair', 'repairUpdate', 'repairUpdate', { state: 'failed' }],
  ])('is skipped while %s waits for the host, and runs once it answered', async (_name, action, op, start) => {
    given(start);
    const step = store.getState()[action]();
    const pending = await call(op);
    const during = center();
    await store.getState().checkForUpdatesPeriodically();
    expect(held).toEqual([]);
    expect(center()).toBe(during);

    pending.resolve({ stagingPath: '/s', checksumVerified: true, signatureVerified: true, restartRequired: true, cancelled: false, rollbackMarkerPath: '/r', repairMarkerPath: '/p' });
    await step;
    const check = store.getState().checkForUpdatesPeriodically();
    (await call('checkForUpdates')).resolve(answered());
    await check;
    expect(center()).toMatchObject({ serverId: 'periodic', checkedAt: 'later' });
  });

  it.each<[string, Partial<UpdateCenter>]>([
    ['a finished download', { state: 'downloading', progressPercent: 100, stageLabel: 'download', stagingPath: '/s' }],
    ['a verified artifact', { ...verifiedStage, progressPercent: 100, stageLabel: 'verified', stagingPath: '/s' }],
    ['a staged release', { state: 'staged', progressPercent: 100, stageLabel: 'staged', stagingPath: '/s', checksumVerified: true, signatureVerified: true }],
    ['a confirmation waiting', { state: 'staged', progressPercent: 100, stagingPath: '/s', pendingConfirmation: 'restart' }],
  ])('keeps %s and refreshes the releases, the indicator and the blocking reasons around it', async (_name, fields) => {
    given(fields);
    const before = center();
    // A mission started since the step: the reasons must follow it.
    store.setState({ fleet: store.getState().fleet.map((v) => (v.id === 'UAV-02' ? { ...v, phase: 'mission-active' } : v)) });
    const check = store.getState().checkForUpdatesPeriodically();
    expect(center()).toBe(before);
    (await call('checkForUpdates')).resolve(answered());
    await check;
    expect(center()).toEqual({
      ...before,
      serverId: 'periodic',
      checkedAt: 'later',
      releases: answered().releases,
      blockingReasons: ['mission-active'],
      reason: 'mission-active',
    });
    expect(lastLog()).toMatchObject({ code: 'UPD-100', message: 'Update check completed with state available.' });
  });

  it('keeps a held step when the check fails, and records the failure', async () => {
    given({ state: 'staged', stagingPath: '/s' });
    const before = center();
    const check = store.getState().checkForUpdatesPeriodically();
    (await call('checkForUpdates')).reject('updater: connection refused');
    await check;
    expect(center()).toBe(before);
    expect(lastLog()).toMatchObject({ code: 'UPD-500', severity: 'error', message: 'updater: connection refused' });
  });

  it.each<[string, Partial<UpdateCenter>]>([
    ['a restart handed over', { state: 'restarting', progressPercent: 80, stageIndex: 7, stageLabel: 'restart' }],
    ['nothing under way', { state: 'available' }],
    ['a failed step', { state: 'failed', error: 'x', reason: 'x', stagingPath: '/s' }],
  ])('starts over from its answer after %s', async (_name, fields) => {
    given(fields);
    const check = store.getState().checkForUpdatesPeriodically();
    expect(center().state).toBe('checking');
    (await call('checkForUpdates')).resolve(answered());
    await check;
    expect(center()).toMatchObject({ state: 'available', serverId: 'periodic', progressPercent: 0, stageLabel: null, stagingPath: null, error: null });
  });

  it('drops its answer when a step started while it ran and is still open', async () => {
    given({ state: 'staged', stagingPath: '/s', checksumVerified: true, signatureVerified: true });
    const check = store.getState().checkForUpdatesPeriodically();
    const pendingCheck = await call('checkForUpdates');
    store.getState().requestUpdateInstall();
    const install = store.getState().confirmUpdateInstall();
    const pendingInstall = await call('installUpdate');
    pendingCheck.resolve(answered());
    await check;
    expect(center()).toMatchObject({ state: 'installing', serverId: null });
    pendingInstall.resolve({ restartRequired: true });
    await install;
    expect(center().state).toBe('restarting');
  });

  it.each([
    ['answer', (h: Held) => h.resolve(answered())],
    ['failure', (h: Held) => h.reject('unreachable')],
  ])('an %s that lands after a prepared rollback keeps its confirmation', async (_name, settle) => {
    given({ state: 'failed' });
    const check = store.getState().checkForUpdatesPeriodically();
    const pendingCheck = await call('checkForUpdates');
    const rollback = store.getState().rollbackUpdate();
    (await call('rollbackUpdate')).resolve({ rollbackMarkerPath: '/r' });
    await rollback;
    settle(pendingCheck);
    await check;
    expect(center()).toMatchObject({ state: 'staged', pendingConfirmation: 'recovery-install', rollbackMarkerPath: '/r' });
  });

  it('the operator\'s own check still resets a workflow under way', async () => {
    given({ state: 'staged', stagingPath: '/s', checksumVerified: true, signatureVerified: true });
    const done = store.getState().checkForUpdates();
    (await call('checkForUpdates')).resolve(answer());
    await done;
    expect(center()).toMatchObject({ state: 'available', stagingPath: null, checksumVerified: false });
  });
});
