import type { StateCreator } from 'zustand';
import type { UpdateReleaseInfo } from '../../bridge/types';
import {
  NO_RELEASE_SELECTED,
  STAGING_REFUSED,
  VERIFICATION_FAILED,
  blockingReasons,
  buildCheckRequest,
  cancelAnswered,
  cancelRefused,
  channelChanged,
  checkAnswered,
  checkAnsweredKeepingWorkflow,
  checkStarted,
  consideredMembers,
  downloadDone,
  downloadStarted,
  initialUpdateCenter,
  installBlocked,
  installDone,
  installRequested,
  installStarted,
  installTargetId,
  periodicCheckPlan,
  repairPrepared,
  rollbackPrepared,
  selectedRelease,
  stageDone,
  stepErrorText,
  stepFailed,
  verifyPassed,
  verifyStarted,
  type UpdateCenter,
  type UpdateChannel,
  type UpdateStep,
} from '../../update/updateRules';
import type { AppState } from '../appStore';
import { currentBridge } from '../bridgeSlot';
import type { Severity } from './operatorLogSlice';

export interface UpdateCenterSlice {
  updateCenter: UpdateCenter;
  checkForUpdates: () => Promise<void>;
  // The timer's check: it never resets a step under way or its held result.
  checkForUpdatesPeriodically: () => Promise<void>;
  setUpdateChannel: (channel: UpdateChannel) => void;
  downloadUpdate: () => Promise<void>;
  verifyUpdate: () => Promise<void>;
  stageUpdate: () => Promise<void>;
  requestUpdateInstall: () => void;
  confirmUpdateInstall: () => Promise<void>;
  cancelBeforeFlash: () => Promise<void>;
  rollbackUpdate: () => Promise<void>;
  repairUpdate: () => Promise<void>;
}

export const NO_ROLLBACK_TARGET = 'The selected release has no rollback target.';

export const createUpdateCenterSlice: StateCreator<AppState, [], [], UpdateCenterSlice> = (set, get) => {
  const center = () => get().updateCenter;
  const put = (next: UpdateCenter) => set({ updateCenter: next });
  const log = (code: string, severity: Severity, message: string) => get().addLog({ code, severity, message, lane: 'audit' });

  const reasonsFor = (release: UpdateReleaseInfo | undefined, updateState = center().state) => {
    const state = get();
    return blockingReasons(
      {
        members: consideredMembers(state),
        emergencyStopOpen: state.emergencyStopOpen,
        emergencyStopState: state.emergencyStopState,
        updateState,
        maintenanceLock: state.maintenanceWorkbench.otaPlan.maintenanceLock,
      },
      release,
    );
  };

  const release = (): UpdateReleaseInfo => {
    const found = selectedRelease(center());
    if (!found) throw new Error(NO_RELEASE_SELECTED);
    return found;
  };

  // Workflow steps whose host call has not answered yet.
  let stepsInFlight = 0;
  const inFlight = async <T,>(call: () => Promise<T>): Promise<T> => {
    stepsInFlight += 1;
    try {
      return await call();
    } finally {
      stepsInFlight -= 1;
    }
  };

  const fail = (step: Exclude<UpdateStep, 'cancel'>, code: string, text: string) => {
    put(stepFailed(center(), step, text));
    log(code, 'error', text);
  };

  // Whether the release is blocked; the reasons are then recorded and shown.
  const refusedWhileBlocked = (selected: UpdateReleaseInfo, code: string, message: string): boolean => {
    const reasons = reasonsFor(selected);
    if (reasons.length === 0) return false;
    put(installBlocked(center(), reasons));
    log(code, 'warning', `${message}: ${reasons.join(', ')}.`);
    return true;
  };

  // The host's answer, or null once its failure is recorded.
  const attempt = async <T,>(step: Exclude<UpdateStep, 'cancel'>, code: string, op: () => Promise<T>): Promise<{ value: T } | null> => {
    try {
      return { value: await inFlight(op) };
    } catch (reason) {
      fail(step, code, stepErrorText(step, reason));
      return null;
    }
  };

  const runCheck = async (periodic: boolean) => {
    // The operator's own check always starts the workflow over.
    const plan = () => (periodic ? periodicCheckPlan(center(), stepsInFlight) : 'replace');
    const atStart = plan();
    if (atStart === 'skip') return;
    const state = get();
    const request = buildCheckRequest(state.hostInfo, state.runtimeMode, center().channel, state);
    if (atStart === 'replace') put(checkStarted(center()));
    try {
      const result = await currentBridge().checkForUpdates(request);
      // A step may have started or finished while the check ran.
      const atAnswer = plan();
      if (atAnswer === 'skip') return;
      if (atAnswer === 'keep') put(checkAnsweredKeepingWorkflow(center(), result, (release) => reasonsFor(release)));
      else put(checkAnswered(center(), result, reasonsFor(result.releases?.[0], result.state)));
      log('UPD-100', result.state === 'failed' ? 'error' : 'info', `Update check completed with state ${result.state}.`);
    } catch (reason) {
      // Also an answer the page cannot read: the check must never take start-up down.
      const text = stepErrorText('check', reason);
      const atFailure = plan();
      if (atFailure === 'replace') fail('check', 'UPD-500', text);
      else if (atFailure === 'keep') log('UPD-500', 'error', text);
    }
  };

  return {
    updateCenter: initialUpdateCenter(),

    checkForUpdates: () => runCheck(false),
    checkForUpdatesPeriodically: () => runCheck(true),

    setUpdateChannel: (channel) => {
      put(channelChanged(center(), channel));
      log('UPD-090', 'info', `Update channel changed to ${channel}.`);
    },

    downloadUpdate: async () => {
      const id = release().releaseId;
      put(downloadStarted(center()));
      log('UPD-210', 'info', `Downloading update artifact for ${id}.`);
      const answer = await attempt('download', 'UPD-510', () => currentBridge().downloadUpdate(id));
      if (!answer) return;
      put(downloadDone(center(), answer.value.stagingPath));
      log('UPD-211', 'success', `Downloaded update artifact for ${id}.`);
    },

    verifyUpdate: async () => {
      const id = release().releaseId;
      put(verifyStarted(center()));
      log('UPD-220', 'info', `Verifying update artifact for ${id}.`);
      const answer = await attempt('verify', 'UPD-520', async () => {
        const result = await currentBridge().verifyUpdate(id);
        if (!result.checksumVerified || !result.signatureVerified) throw new Error(VERIFICATION_FAILED);
        return result;
      });
      if (!answer) return;
      put(verifyPassed(center()));
      log('UPD-221', 'success', `Verified update artifact for ${id}.`);
    },

    stageUpdate: async () => {
      const id = release().releaseId;
      const { checksumVerified, signatureVerified } = center();
      if (!checksumVerified || !signatureVerified) {
        fail('stage', 'UPD-530', STAGING_REFUSED);
        return;
      }
      const answer = await attempt('stage', 'UPD-540', () => currentBridge().stageUpdate(id));
      if (!answer) return;
      put(stageDone(center(), answer.value.stagingPath));
      log('UPD-230', 'success', `Staged update ${id}.`);
    },

    requestUpdateInstall: () => {
      const selected = release();
      if (refusedWhileBlocked(selected, 'UPD-430', 'Update install blocked')) return;
      put(installRequested(center(), selected));
    },

    confirmUpdateInstall: async () => {
      const selected = release();
      if (refusedWhileBlocked(selected, 'UPD-431', 'Confirmed update blocked')) return;
      const id = installTargetId(center(), selected);
      put(installStarted(center()));
      log('UPD-240', 'warning', `Installing update ${id}.`);
      const answer = await attempt('install', 'UPD-550', () => currentBridge().installUpdate(id));
      if (!answer) return;
      put(installDone(center(), answer.value.restartRequired));
      log('UPD-241', 'success', `Install handoff completed for ${id}.`);
    },

    cancelBeforeFlash: async () => {
      const id = release().releaseId;
      let cancelled: boolean;
      try {
        cancelled = (await inFlight(() => currentBridge().cancelBeforeFlash(id))).cancelled;
      } catch (reason) {
        const text = stepErrorText('cancel', reason);
        put(cancelRefused(center(), text));
        log('UPD-580', 'error', text);
        return;
      }
      put(cancelAnswered(center(), cancelled));
      log('UPD-250', 'warning', `Cancel before flash ${cancelled ? 'accepted' : 'rejected'} for ${id}.`);
    },

    rollbackUpdate: async () => {
      const selected = release();
      const target = selected.rollbackReleaseId;
      if (!target) {
        fail('rollback', 'UPD-560', NO_ROLLBACK_TARGET);
        return;
      }
      const answer = await attempt('rollback', 'UPD-560', () => currentBridge().rollbackUpdate(selected.releaseId));
      if (!answer) return;
      put(rollbackPrepared(center(), answer.value.rollbackMarkerPath, target));
      log('UPD-270', 'warning', `Rollback marker written for ${selected.releaseId}.`);
    },

    repairUpdate: async () => {
      const id = release().releaseId;
      const answer = await attempt('repair', 'UPD-570', () => currentBridge().repairUpdate(id));
      if (!answer) return;
      put(repairPrepared(center(), answer.value.repairMarkerPath, id));
      log('UPD-280', 'warning', `Repair marker written for ${id}.`);
    },
  };
};
