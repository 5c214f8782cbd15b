import type { StateCreator } from 'zustand';
import { findVehicle } from '../../fleet/fleetModel';
import { manualConnectPlan, uavCandidates } from '../../monitor/monitorRules';
import {
  closeoutReason,
  closeoutVehicles,
  commandReceipt,
  connectionRecord,
  defaultWorkspace,
  dialledConfig,
  evaluateReadinessGate,
  firstSelected,
  leftAtCloseout,
  liveFocusId,
  modeSwitchRisks,
  newConnectionSession,
  selectionLargeEnough,
  subjectTitles,
  toggleCandidate,
  transition,
  vehicleAtCloseout,
  visibleWorkspaces,
  withManualEndpoint,
  type CloseoutReason,
  type ConnectionRecord,
  type ConnectionSession,
  type LeftAtCloseout,
  type ModeSwitchRisk,
  type OperationMode,
  type ReadinessGate,
  type Reset,
  type SessionStage,
  type StageEvent,
  type VehicleAtCloseout,
  type WorkspaceId,
} from '../../session/sessionRules';
import { withDeviceStatus } from '../../maintenance/maintenanceRules';
import { establishOpensSession } from '../../session/establish';
import type { AppState } from '../appStore';

export type { ModeSwitchRisk, OperationMode, SessionStage, WorkspaceId };
export { WORKSPACES } from '../../session/sessionRules';

export interface ModeSwitchInterlock {
  targetMode: OperationMode;
  activeRisks: ModeSwitchRisk[];
  requiresAck: boolean;
  requiresTypedConfirm: boolean;
  allowed: boolean;
}

export interface CloseoutRecord extends ConnectionRecord {
  id: string;
  mode: OperationMode;
  title: string;
  summary: string;
  subjectIds: string[];
  completedAt: string;
  commandAuditEventType?: string;
  commandAuditSummary?: string;
  closeoutReason: CloseoutReason;
  riskReviewedAt?: string;
  vehicleAtCloseout?: VehicleAtCloseout;
  // Vehicles the session left armed or in the air before it ended.
  vehiclesLeft?: LeftAtCloseout[];
}

export interface SessionSlice {
  sessionStage: SessionStage;
  operationMode: OperationMode | null;
  activeWorkspace: WorkspaceId;
  connectionSession: ConnectionSession | null;
  readinessGate: ReadinessGate | null;
  modeSwitchInterlock: ModeSwitchInterlock | null;
  postFlightSummaries: CloseoutRecord[];
  visibleWorkspaces: () => WorkspaceId[];
  selectWorkspace: (id: WorkspaceId) => void;
  selectOperationMode: (mode: OperationMode) => void;
  leaveConnection: () => void;
  toggleConnectionCandidate: (id: string) => void;
  // The endpoint typed for the manual candidate, dialled by "Establish Connection".
  setManualEndpoint: (remoteIp: string, remoteTcpPort: number) => void;
  connectSelectedDevices: () => void;
  requestModeSwitch: (mode: OperationMode) => void;
  cancelModeSwitch: () => void;
  confirmModeSwitch: () => void;
  completeSession: () => void;
  markPostFlightRiskReviewed: () => void;
  returnToModeSelect: () => void;
}

const localTime = () => new Date().toLocaleString();

export function reviewPending(record: CloseoutRecord | undefined): boolean {
  return record !== undefined && record.closeoutReason.kind !== 'operator-ended' && !record.riskReviewedAt;
}

function closeoutSubjects(state: AppState): string[] {
  const gateSubjects = state.readinessGate?.subjectIds ?? [];
  if (gateSubjects.length > 0) return gateSubjects;
  const group = state.fleetGroups.find((g) => g.id === (state.focusKind === 'fleet-group' ? state.focusId : state.selectedFleetGroupId));
  const firstOf = (kind: 'UAV' | 'UGV') => state.fleet.find((v) => v.kind === kind)?.id ?? '';
  const focusedDrone = state.focusKind === 'drone' ? state.focusId : '';
  const list =
    state.operationMode === 'multi-uav'
      ? group?.memberIds ?? []
      : state.operationMode === 'ugv'
        ? [findVehicle(state.fleet, focusedDrone)?.kind === 'UGV' ? focusedDrone : '', firstOf('UGV'), state.selectedDroneId]
        : [state.selectedDroneId, focusedDrone, firstOf('UAV'), state.selectedDroneId];
  return [...new Set(list.filter((id) => id.trim() !== ''))];
}

export const createSessionSlice: StateCreator<AppState, [], [], SessionSlice> = (set, get) => {
  const runResets = (resets: Reset[]) => {
    const state = get();
    for (const reset of resets) {
      if (reset === 'mode') set({ operationMode: null, activeWorkspace: 'operations' });
      else if (reset === 'connection-session') set({ connectionSession: null });
      else if (reset === 'readiness-gate') set({ readinessGate: null });
      else if (reset === 'interlock') set({ modeSwitchInterlock: null });
      else if (reset === 'camera') {
        state.setCameraFollowEnabled(false);
        state.setCameraControlsLocked(false);
      } else if (reset === 'scene-selection') state.setActiveSceneSelection({ kind: 'none' });
      else if (reset === 'point-cloud') state.clearPointCloudAsset();
      else if (reset === 'alerts') set({ toasts: [] });
      else if (reset === 'command-bay' || reset === 'emergency-stop') state.resetCommandBay();
    }
  };
  const move = (event: StageEvent): boolean => {
    const step = transition(get().sessionStage, event);
    if (!step) return false;
    runResets(step.resets);
    set({ sessionStage: step.to });
    return true;
  };
  const enterMode = (mode: OperationMode, event: StageEvent) => {
    const snapshot = get().corvexMonitor.snapshot;
    const devices = snapshot ? uavCandidates(snapshot) : [];
    if (!move(event)) return;
    set({ operationMode: mode, activeWorkspace: defaultWorkspace(mode), connectionSession: newConnectionSession(mode, devices, localTime()) });
  };
  const enterLive = (subjects: string[]) => {
    const state = get();
    const mode = state.operationMode ?? 'single-uav';
    if (mode === 'multi-uav') {
      const group =
        state.fleetGroups.find((g) => g.memberIds.length === subjects.length && subjects.every((id) => g.memberIds.includes(id))) ??
        state.fleetGroups[0];
      state.selectFocus('fleet-group', group.id);
      set({ selectedDroneId: group.memberIds[0] ?? subjects[0] ?? state.fleet[0].id });
    } else {
      state.selectFocus('drone', liveFocusId(mode, state.fleet, subjects));
    }
    const selected = findVehicle(get().fleet, get().selectedDroneId) ?? get().fleet[0];
    get().setSceneCameraState({ preset: 'iso', projection: 'perspective', target: selected.spatial.position, distance: 18 });
    set({ activeWorkspace: defaultWorkspace(mode) });
  };

  return {
    sessionStage: 'mode-select',
    operationMode: null,
    activeWorkspace: 'operations',
    connectionSession: null,
    readinessGate: null,
    modeSwitchInterlock: null,
    postFlightSummaries: [],
    visibleWorkspaces: () => {
      const state = get();
      return visibleWorkspaces(state.sessionStage, state.operationMode, state.readinessGate, state.fleet);
    },
    selectWorkspace: (id) => {
      if (get().visibleWorkspaces().includes(id)) set({ activeWorkspace: id });
    },
    selectOperationMode: (mode) => enterMode(mode, 'confirm-mode'),
    leaveConnection: () => {
      move('back');
    },
    toggleConnectionCandidate: (id) => {
      const session = get().connectionSession;
      if (session) set({ connectionSession: toggleCandidate(session, id) });
    },
    setManualEndpoint: (remoteIp, remoteTcpPort) => {
      const session = get().connectionSession;
      if (session) set({ connectionSession: withManualEndpoint(session, remoteIp, remoteTcpPort) });
      get().setCorvexMonitorConfig({ remoteIp: remoteIp.trim(), remoteTcpPort });
    },
    connectSelectedDevices: () => {
      const state = get();
      const session = state.connectionSession;
      if (!session || state.sessionStage !== 'connection') return;
      const first = firstSelected(session);
      if (session.mode === 'single-uav' && first && establishOpensSession(session, state.corvexMonitor.config, state.corvexMonitor.snapshot)) {
        if (first.source === 'manual') {
          // A runtime already running is restarted only when its own settings
          // change; a failed step ends the chain, so its reason stays shown.
          const dialled = dialledConfig(session, state.corvexMonitor.config);
          state.setCorvexMonitorConfig({ remoteIp: dialled.remoteIp, remoteTcpPort: dialled.remoteTcpPort });
          const starts = manualConnectPlan(dialled, state.corvexMonitor.snapshot) === 'start';
          void (async () => {
            if (starts && !(await get().startCorvexMonitor()).ok) return;
            if ((await get().connectCorvexMonitor()).ok) await get().requestCorvexFeatureList();
          })();
        } else {
          void get().connectCorvexDiscoveredDevice(first.id);
        }
      }
      const subjects = subjectTitles(session);
      const counted = { ...session, connectionAttempts: session.connectionAttempts + 1 };
      set({ connectionSession: counted });
      if (!selectionLargeEnough(session)) return;
      const gate = evaluateReadinessGate(session.mode, subjects, state.fleet, state.corvexMonitor.snapshot, localTime());
      // The session record stays with the live stage: the header and the closeout show its route.
      // The maintenance list shows them connecting; the next snapshot says whether they are.
      const workbench = get().maintenanceWorkbench;
      set({ readinessGate: gate, maintenanceWorkbench: { ...workbench, devices: withDeviceStatus(workbench.devices, session.selectedIds, 'connecting') } });
      move('establish');
      enterLive(subjects);
    },
    requestModeSwitch: (mode) => {
      const state = get();
      if (mode === state.operationMode) {
        set({ modeSwitchInterlock: null });
        return;
      }
      const subjects = state.readinessGate?.subjectIds ?? [];
      const named = state.fleet.filter((v) => subjects.includes(v.id));
      const vehicles = named.length > 0 ? named : state.fleet;
      const risks = modeSwitchRisks(state.sessionStage, vehicles, state.maintenanceWorkbench, state.emergencyStopOpen);
      set({
        modeSwitchInterlock: {
          targetMode: mode,
          activeRisks: risks,
          requiresAck: risks.length > 0,
          requiresTypedConfirm: risks.includes('mission-active') || risks.includes('ota-lock'),
          allowed: risks.length === 0,
        },
      });
    },
    cancelModeSwitch: () => set({ modeSwitchInterlock: null }),
    confirmModeSwitch: () => {
      const interlock = get().modeSwitchInterlock;
      if (interlock?.allowed) enterMode(interlock.targetMode, 'switch-mode');
    },
    completeSession: () => {
      const state = get();
      if (state.sessionStage !== 'live') return;
      const mode = state.operationMode ?? 'single-uav';
      const snapshot = state.corvexMonitor.snapshot;
      // The gateway records the vehicles it leaves by this as left when the session ended.
      if (state.operationMode && snapshot?.runtimeStarted) void state.stopCorvexMonitor('session-end');
      const subjects = closeoutSubjects(state);
      const group = state.fleetGroups.find((g) => subjects.every((id) => g.memberIds.includes(id)));
      const title =
        mode === 'multi-uav' ? `${group?.title ?? '机群'}收尾记录` : mode === 'ugv' ? 'UGV 作业收尾记录' : '单 UAV 收尾记录';
      const vehicles = closeoutVehicles(state.fleet, subjects, state.selectedDroneId, state.operationMode);
      const reason = closeoutReason(state.emergencyStopState !== 'idle', vehicles, subjects, state.selectedDroneId);
      const receipt = commandReceipt(snapshot);
      const vehicleState = vehicleAtCloseout(vehicles, state.fleet[0], state.fleet);
      const left = leftAtCloseout(vehicles, state.fleet[0]);
      const record: CloseoutRecord = {
        id: `post-flight-${Date.now()}`,
        mode,
        title,
        summary: `已归档 ${subjects.length} 个对象、${state.logs.length} 条事件与当前命令状态。`,
        subjectIds: subjects,
        completedAt: localTime(),
        ...connectionRecord(state.corvexMonitor.snapshot, state.gatewayTimeNow(), state.corvexMonitor.linkedVehicle?.key ?? null),
        ...(receipt ? { commandAuditEventType: receipt.eventType, commandAuditSummary: receipt.summary } : {}),
        closeoutReason: reason,
        ...(vehicleState ? { vehicleAtCloseout: vehicleState } : {}),
        ...(left.length > 0 ? { vehiclesLeft: left } : {}),
      };
      set({ postFlightSummaries: [record, ...state.postFlightSummaries] });
      move('end-session');
    },
    markPostFlightRiskReviewed: () => {
      const [newest, ...rest] = get().postFlightSummaries;
      if (newest) set({ postFlightSummaries: [{ ...newest, riskReviewedAt: localTime() }, ...rest] });
    },
    returnToModeSelect: () => {
      if (reviewPending(get().postFlightSummaries[0])) return;
      move('return');
    },
  };
};
