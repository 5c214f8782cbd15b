import { describe, expect, it } from 'vitest';
import type { HostInfo, UpdateReleaseInfo } from '../bridge/types';
import { updateCheckFixture } from '../bridge/web/updateFixture';
import { initialFleet, initialGroups, type VehicleEntry } from '../fleet/fleetModel';
import {
  blockingReasons,
  buildCheckRequest,
  checkAnswered,
  checkAnsweredKeepingWorkflow,
  periodicCheckPlan,
  consideredMembers,
  initialUpdateCenter,
  selectedRelease,
  stepErrorText,
  updateIndicator,
  type BlockingInputs,
  type FleetSelection,
  type UpdateCenter,
  type UpdateStep,
} from './updateRules';

const selection = (fields: Partial<FleetSelection> = {}): FleetSelection => ({
  fleet: initialFleet(),
  fleetGroups: initialGroups(),
  selectedFleetGroupId: 'fleet-alpha',
  selectedDroneId: 'UAV-01',
  ...fields,
});

const fixtureRelease = (fields: Partial<UpdateReleaseInfo> = {}): UpdateReleaseInfo => ({
  ...updateCheckFixture({ appVersion: '0.1.0', platform: 'linux', arch: 'arm64', channel: 'stable', clientId: 'c', fleetId: 'f' }, new Date(0))
    .releases[0],
  ...fields,
});

const member = (fields: Partial<VehicleEntry>): VehicleEntry => ({ ...initialFleet()[1], ...fields });

describe('check request', () => {
  const desktop: HostInfo = { platform: 'linux', appVersion: '0.3.1', configDir: '/home/op/.config/tolvane', logDir: null, isNative: true };

  it('names the desktop program first, then each member of the selected group as a flight controller', () => {
    expect(buildCheckRequest(desktop, 'desktop', 'beta', selection())).toEqual({
      appVersion: '0.3.1',
      platform: 'linux',
      arch: 'arm64',
      runtimeMode: 'desktop',
      channel: 'beta',
      clientId: '/home/op/.config/tolvane',
      fleetId: 'fleet-alpha',
      selectedDevices: [
        { target: 'gcs-desktop', component: 'gcs-desktop', version: '0.3.1' },
        ...['UAV', 'UAV'].map((boardModel) => ({
          target: 'px4-fcu',
          component: 'px4-fcu',
          version: '1.14.0',
          boardModel,
          bootloaderVersion: '1.14.0',
          capabilities: ['parameter-backup', 'exclusive-lock'],
        })),
      ],
      capabilityFlags: ['manifest-signature', 'sha256', 'package-signature', 'maintenance-lock'],
    });
  });

  it.each([
    ['an unknown group: the selected drone stands in', { selectedFleetGroupId: 'gone', selectedDroneId: 'UGV-01' }, ['UGV'], 'gone'],
    ['an unknown group and drone: no members', { selectedFleetGroupId: 'gone', selectedDroneId: 'nobody' }, [], 'gone'],
    ['a group member missing from the fleet is left out', { fleet: initialFleet().slice(1) }, ['UAV'], 'fleet-alpha'],
  ])('%s', (_name, fields, boards, fleetId) => {
    const request = buildCheckRequest(desktop, 'desktop', 'stable', selection(fields));
    expect(request.selectedDevices!.slice(1).map((d) => d.boardModel)).toEqual(boards);
    expect(request.fleetId).toBe(fleetId);
  });

  it('takes the browser fallbacks for the client id without a configuration folder', () => {
    const web: HostInfo = { platform: 'web', appVersion: 'web', configDir: null, logDir: null, isNative: false };
    expect(buildCheckRequest(web, 'web', 'stable', selection())).toMatchObject({ clientId: 'tolvane-gcs-web', platform: 'web', runtimeMode: 'web' });
  });
});

describe('blocking reasons', () => {
  const calm = member({ phase: 'preflight', linkState: 'connected', failsafe: 'clear' });
  const inputs = (fields: Partial<BlockingInputs> = {}): BlockingInputs => ({
    members: [calm],
    emergencyStopOpen: false,
    emergencyStopState: 'idle',
    updateState: 'available',
    maintenanceLock: 'flight-lock',
    ...fields,
  });

  it.each<[string, Partial<BlockingInputs>, Partial<UpdateReleaseInfo> | null, string[]]>([
    ['nothing in the way', {}, {}, []],
    ['no release and a calm fleet', {}, null, []],
    ['a member on a mission', { members: [calm, member({ phase: 'mission-active' })] }, {}, ['mission-active']],
    ['a lost link', { members: [member({ linkState: 'lost' })] }, {}, ['link-lost']],
    ['a failsafe', { members: [member({ failsafe: 'hold' })] }, {}, ['unsafe-degraded-state']],
    ['degraded vision', { members: [member({ phase: 'degraded-vision' })] }, {}, ['unsafe-degraded-state']],
    ['the emergency-stop dialog open', { emergencyStopOpen: true }, {}, ['emergency-stop-flow']],
    ['an emergency stop recorded', { emergencyStopState: 'recorded' }, {}, ['emergency-stop-flow']],
    ['installing', { updateState: 'installing' }, {}, ['ota-critical-stage']],
    ['restarting', { updateState: 'restarting' }, {}, ['ota-critical-stage']],
    ['a blocked release with its own reason', {}, { compatibilityStatus: 'blocked', compatibilityReason: 'board rev A' }, ['board rev A']],
    ['a blocked release without one', {}, { compatibilityStatus: 'blocked', compatibilityReason: '' }, ['compatibility-blocked']],
    ['a device release under the flight lock', {}, { target: 'px4-fcu' }, ['maintenance-lock-required']],
    ['a device release under the operator lock', { maintenanceLock: 'operator-lock' }, { target: 'px4-fcu' }, []],
    [
      'everything at once, in order and each once',
      {
        members: [member({ phase: 'mission-active', linkState: 'lost', failsafe: 'rtl' }), member({ phase: 'mission-active', linkState: 'lost' })],
        emergencyStopOpen: true,
        updateState: 'installing',
      },
      { target: 'px4-fcu', compatibilityStatus: 'blocked', compatibilityReason: '' },
      ['mission-active', 'link-lost', 'unsafe-degraded-state', 'emergency-stop-flow', 'ota-critical-stage', 'compatibility-blocked', 'maintenance-lock-required'],
    ],
  ])('%s', (_name, fields, release, expected) => {
    expect(blockingReasons(inputs(fields), release ? fixtureRelease(release) : undefined)).toEqual(expected);
  });

  it("the page's own fleet at start: the unlinked first vehicle of the selected group blocks", () => {
    expect(blockingReasons(inputs({ members: consideredMembers(selection()) }), fixtureRelease())).toEqual(['link-lost']);
  });
});

describe('answered check', () => {
  const answer = (releases: UpdateReleaseInfo[], state = 'available') => ({ state, checkedAt: 'T', serverId: 'S', reason: 'server says', releases });
  const underWay: UpdateCenter = {
    ...initialUpdateCenter(),
    state: 'staged',
    stagingPath: '/staged',
    checksumVerified: true,
    signatureVerified: true,
    pendingConfirmation: 'restart',
    progressPercent: 100,
    stageIndex: 4,
  };

  it.each([
    ['releases and reasons: blocked, first reason', [fixtureRelease()], ['link-lost', 'mission-active'], 'blocked', 'link-lost'],
    ['releases, no reasons: the answer stands', [fixtureRelease()], [], 'available', 'server says'],
    ['no releases never block, the reasons still show', [], ['mission-active'], 'available', 'mission-active'],
  ])('%s', (_name, releases, reasons, state, reason) => {
    const next = checkAnswered(underWay, answer(releases), reasons);
    expect(next).toMatchObject({ state, reason, blockingReasons: reasons, checkedAt: 'T', serverId: 'S' });
    expect(next.selectedReleaseId).toBe(releases[0]?.releaseId ?? null);
  });

  it('discards the workflow under way', () => {
    expect(checkAnswered(underWay, answer([fixtureRelease()]), [])).toMatchObject({
      stagingPath: null,
      checksumVerified: false,
      signatureVerified: false,
      pendingConfirmation: null,
      progressPercent: 0,
      stageIndex: 0,
      stageLabel: null,
    });
  });
});

describe('selected release', () => {
  const a = fixtureRelease({ releaseId: 'a' });
  const b = fixtureRelease({ releaseId: 'b' });
  it.each([
    ['b', 'b'],
    ['gone', 'a'],
    [null, 'a'],
  ])('selected %s gives %s', (selectedReleaseId, expected) => {
    expect(selectedRelease({ releases: [a, b], selectedReleaseId })?.releaseId).toBe(expected);
  });
  it('is absent without releases', () => {
    expect(selectedRelease({ releases: [], selectedReleaseId: 'a' })).toBeUndefined();
  });
});

describe('error text of a failed step', () => {
  it.each<[UpdateStep, unknown, string]>([
    ['check', 'update server unreachable: connection refused', 'update server unreachable: connection refused'],
    ['download', new Error('400 Bad Request'), '400 Bad Request'],
    ['check', undefined, 'Update check failed.'],
    ['download', '', 'Update download failed.'],
    ['verify', new Error(''), 'Update verification failed.'],
    ['stage', { code: 7 }, 'Update staging failed.'],
    ['install', null, 'Update installation failed.'],
    ['rollback', '   ', 'Update rollback preparation failed.'],
    ['repair', 42, 'Update repair preparation failed.'],
    ['cancel', undefined, 'Update cancel before flash failed.'],
  ])('%s rejected with %j shows %j', (step, rejection, text) => {
    expect(stepErrorText(step, rejection)).toBe(text);
  });
});

describe('the timer\'s check', () => {
  it.each<[string, string, number, string | null, number, string]>([
    ['nothing under way', 'available', 0, null, 0, 'replace'],
    ['idle', 'idle', 0, null, 0, 'replace'],
    ['blocked', 'blocked', 0, null, 0, 'replace'],
    ['failed', 'failed', 0, null, 0, 'replace'],
    ['a restart handed over', 'restarting', 80, null, 0, 'replace'],
    ['an install whose call is gone', 'installing', 25, null, 0, 'replace'],
    ['a download whose call is gone', 'downloading', 10, null, 0, 'replace'],
    ['a finished download', 'downloading', 100, null, 0, 'keep'],
    ['a verified artifact', 'verified', 100, null, 0, 'keep'],
    ['a staged release', 'staged', 100, null, 0, 'keep'],
    ['a confirmation waiting', 'failed', 0, 'recovery-install', 0, 'keep'],
    ['a download call open', 'downloading', 10, null, 1, 'skip'],
    ['a staging call open', 'verified', 100, null, 1, 'skip'],
    ['an install call open', 'installing', 25, null, 1, 'skip'],
    ['a rollback call open', 'failed', 0, null, 1, 'skip'],
  ])('%s: %s at %i %%, confirmation %s, %i calls open: %s', (_name, state, progressPercent, pending, open, plan) => {
    const pendingConfirmation = pending as UpdateCenter['pendingConfirmation'];
    expect(periodicCheckPlan({ state, progressPercent, pendingConfirmation }, open)).toBe(plan);
  });

  const staged = (): UpdateCenter => ({
    ...initialUpdateCenter(),
    state: 'staged',
    progressPercent: 100,
    stageLabel: 'staged',
    stagingPath: '/s/rel-a',
    checksumVerified: true,
    signatureVerified: true,
    releases: [fixtureRelease({ releaseId: 'rel-other' }), fixtureRelease({ releaseId: 'rel-a' })],
    selectedReleaseId: 'rel-a',
    checkedAt: 'old',
  });
  const result = (releaseIds: string[]) => ({
    state: 'available',
    checkedAt: 'new',
    serverId: 'srv-2',
    reason: 'answer reason',
    releases: releaseIds.map((releaseId) => fixtureRelease({ releaseId, notes: `fresh ${releaseId}` })),
  });

  it.each<[string, string[], string[], string[], string | null]>([
    ['the staged release still listed: fresh list, no reasons', ['rel-a', 'rel-b'], [], ['rel-a', 'rel-b'], 'answer reason'],
    ['the staged release dropped: the held list stays', ['rel-b'], [], ['rel-other', 'rel-a'], 'answer reason'],
    ['a mission started meanwhile: reasons refreshed', ['rel-a'], ['mission-active'], ['rel-a'], 'mission-active'],
  ])('%s', (_name, listed, reasons, releaseIds, reason) => {
    const asked: (string | undefined)[] = [];
    const kept = checkAnsweredKeepingWorkflow(staged(), result(listed) as never, (release) => {
      asked.push(release?.notes);
      return reasons;
    });
    expect(kept).toMatchObject({
      state: 'staged',
      progressPercent: 100,
      stageLabel: 'staged',
      stagingPath: '/s/rel-a',
      checksumVerified: true,
      signatureVerified: true,
      selectedReleaseId: 'rel-a',
      checkedAt: 'new',
      serverId: 'srv-2',
      blockingReasons: reasons,
      reason,
    });
    expect(kept.releases.map((r) => r.releaseId)).toEqual(releaseIds);
    // Reasons are judged on the release record the view now holds.
    expect(asked).toEqual([listed.includes('rel-a') ? 'fresh rel-a' : fixtureRelease().notes]);
  });
});

describe('header update indicator', () => {
  const two = [fixtureRelease(), fixtureRelease({ releaseId: 'x' })];
  it.each([
    ['available', false, { state: 'available', count: 2 }],
    ['staged', false, { state: 'staged', count: 2 }],
    ['blocked', false, { state: 'blocked', count: 2 }],
    ['failed', false, { state: 'failed', count: 2 }],
    ['available', true, null],
    ['idle', false, null],
    ['checking', false, null],
    ['downloading', false, null],
    ['no-update', false, null],
    ['server-error', false, null],
  ])('%s, settings open %s', (state, open, expected) => {
    expect(updateIndicator({ state, releases: two }, open)).toEqual(expected);
  });
});
