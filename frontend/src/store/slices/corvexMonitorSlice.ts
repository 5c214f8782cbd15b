import i18next from 'i18next';
import type { StateCreator } from 'zustand';
import type {
  CorvexMonitorCommand,
  CorvexMonitorCommandAck,
  CorvexMonitorConfig,
  CorvexMonitorSnapshot,
} from '../../bridge/types';
import { defaultCorvexMonitorConfig } from '../../bridge/web/locales';
import { applySnapshotToFleet, lostInFlight, namedEntry } from '../../fleet/fleetModel';
import { arrangeFleet, relinkFleet } from '../../fleet/leftVehicles';
import {
  linkedVehicleOf,
  linkedView,
  sessionContinuesWithDevice,
  vehicleKey,
  vehicleRefOf,
  type LinkedVehicle,
} from '../../monitor/linkedVehicle';
import {
  adoptConfig,
  manualConnectPlan,
  typedAfterSending,
  uavCandidates,
  type ConfigField,
  type LinkFailure,
} from '../../monitor/monitorRules';
import { rebuildCandidates } from '../../session/sessionRules';
import { workbenchFromSnapshot } from '../../maintenance/maintenanceRules';
import type { AppState } from '../appStore';
import { currentBridge } from '../bridgeSlot';
import { keepFocusInFleet } from './fleetSlice';
import { errorMessage } from '../errors';

export interface CorvexMonitorState {
  config: CorvexMonitorConfig;
  snapshot: CorvexMonitorSnapshot | null;
  busy: boolean;
  error: string | null;
  // Set by the operator's Stop; views start the runtime by themselves only while it is false.
  stoppedByOperator: boolean;
  // The vehicle the held snapshot is configured for; its change clears entry 0.
  linkedVehicle: LinkedVehicle | null;
  // The last start or connect that failed, until one succeeds or the link is stopped:
  // the reason stays where the operator looks, whatever operation runs since.
  linkFailure: LinkFailure | null;
  // Fields of `config` the operator has typed in and not yet sent.
  typedFields: readonly ConfigField[];
  // A connect of this page is dialling the edited configuration's vehicle.
  dialling: boolean;
}

export interface CorvexMonitorSlice {
  corvexMonitor: CorvexMonitorState;
  setCorvexMonitorConfig: (change: Partial<CorvexMonitorConfig>) => void;
  startCorvexMonitor: () => Promise<MonitorOutcome>;
  startCorvexDiscovery: () => Promise<void>;
  refreshCorvexMonitorSnapshot: () => Promise<MonitorOutcome>;
  connectCorvexMonitor: () => Promise<MonitorOutcome>;
  connectCorvexDiscoveredDevice: (deviceId: string) => Promise<void>;
  selectCorvexDiscoveredDevice: (deviceId: string) => Promise<MonitorOutcome>;
  requestCorvexFeatureList: () => Promise<MonitorOutcome>;
  requestCorvexFeatureDetail: (featureName: string) => Promise<MonitorOutcome>;
  requestCorvexMonitorAuthority: () => Promise<MonitorOutcome>;
  stopCorvexMonitor: (byOperator?: boolean) => Promise<void>;
  // onAck runs as soon as the acknowledgement arrives, before the refresh that follows it.
  sendCorvexMonitorCommand: (
    command: CorvexMonitorCommand,
    onAck?: (ack: CorvexMonitorCommandAck) => void,
  ) => Promise<CorvexMonitorCommandAck>;
  applyCorvexMonitorSnapshot: (snapshot: CorvexMonitorSnapshot, busy: boolean) => void;
}

// How a monitor operation ended, for callers that report it themselves. One
// that a Stop cut short has nothing to report: the Stop's answer says it all.
export type MonitorOutcome = { ok: true } | { ok: false; error: string } | { ok: false; cutShort: true };

// The failure to report, if any.
export const outcomeError = (outcome: MonitorOutcome): string | null => ('error' in outcome ? outcome.error : null);

export const createCorvexMonitorSlice: StateCreator<AppState, [], [], CorvexMonitorSlice> = (set, get) => {
  const monitor = (change: Partial<CorvexMonitorState>) => set({ corvexMonitor: { ...get().corvexMonitor, ...change } });
  // A failure stays shown until the next operation begins: the periodic refresh keeps it.
  const begin = () => monitor({ busy: true, error: null });
  const fail = (reason: unknown): string => {
    const error = errorMessage(reason);
    monitor({ busy: false, error });
    return error;
  };
  const apply = (snapshot: CorvexMonitorSnapshot, busy: boolean) => get().applyCorvexMonitorSnapshot(snapshot, busy);
  // Counts the Stops. A call that began before a Stop and answers after it was
  // cut short by it, or speaks of the link before it: either way it is not
  // reported, and the Stop's answer stands.
  let stops = 0;
  // One bridge call whose snapshot is applied.
  const step = async (
    call: () => Promise<CorvexMonitorSnapshot>,
    busy: boolean | 'current',
  ): Promise<{ ok: true; snapshot: CorvexMonitorSnapshot } | Exclude<MonitorOutcome, { ok: true }>> => {
    const begunAfter = stops;
    try {
      const snapshot = await call();
      if (stops !== begunAfter) return { ok: false, cutShort: true };
      apply(snapshot, busy === 'current' ? get().corvexMonitor.busy : busy);
      return { ok: true, snapshot };
    } catch (error) {
      if (stops !== begunAfter) return { ok: false, cutShort: true };
      return { ok: false, error: fail(error) };
    }
  };
  // A step that starts the runtime or connects: its failure is the link's until one succeeds.
  const linkStep = async (kind: LinkFailure['step'], call: () => Promise<CorvexMonitorSnapshot>, busy: boolean) => {
    const outcome = await step(call, busy);
    if (outcome.ok) monitor({ linkFailure: null });
    else if ('error' in outcome) monitor({ linkFailure: { step: kind, message: outcome.error } });
    return outcome;
  };
  // The configuration went out: what was typed into it is sent.
  const sent = (config: CorvexMonitorConfig) => {
    const { typedFields, config: edited } = get().corvexMonitor;
    monitor({ typedFields: typedAfterSending(typedFields, edited, config) });
  };
  // The bridge's connect, marked as dialling while it runs.
  const dial = (config?: CorvexMonitorConfig) => async () => {
    monitor({ dialling: true });
    try {
      return await currentBridge().connectCorvexMonitor(config);
    } finally {
      monitor({ dialling: false });
    }
  };
  const single = (call: () => Promise<CorvexMonitorSnapshot>) => async (): Promise<MonitorOutcome> => {
    begin();
    return step(call, false);
  };

  return {
    corvexMonitor: {
      config: { ...defaultCorvexMonitorConfig },
      snapshot: null,
      busy: false,
      error: null,
      stoppedByOperator: false,
      linkedVehicle: null,
      linkFailure: null,
      typedFields: [],
      dialling: false,
    },

    applyCorvexMonitorSnapshot: (received, busy) => {
      const state = get();
      const session = state.connectionSession;
      // Telemetry belongs to the vehicle it came from: another vehicle's state never reaches the page.
      const view = linkedView(received, state.corvexMonitor.linkedVehicle);
      const snapshot = view.snapshot;
      // A page that meets a link already up names entry 0 after its vehicle at once.
      const vehicle = linkedVehicleOf(snapshot);
      const first = state.fleet[0];
      const previous = vehicleRefOf(state.corvexMonitor.linkedVehicle?.key ?? null);
      const before = !first || !vehicle
        ? state.fleet
        : view.changed
          ? relinkFleet(state.fleet, previous, { key: vehicleKey(vehicle), agentId: vehicle.agentId })
          : view.named
            ? arrangeFleet([namedEntry(first, vehicle.agentId), ...state.fleet.slice(1)])
            : state.fleet;
      const fleet = arrangeFleet(applySnapshotToFleet(before, snapshot));
      set({
        corvexMonitor: {
          ...state.corvexMonitor,
          config: adoptConfig(state.corvexMonitor.config, snapshot, state.corvexMonitor.typedFields),
          snapshot,
          busy,
          linkedVehicle: view.linked,
        },
        fleet,
        maintenanceWorkbench: workbenchFromSnapshot(state.maintenanceWorkbench, snapshot),
        connectionSession: session ? rebuildCandidates(session, uavCandidates(snapshot), new Date().toISOString()) : null,
      });
      keepFocusInFleet(get());
      // A command sent to the former vehicle is not confirmed by the new one's state,
      // and one still awaiting its confirmation was not sent.
      if (view.changed && first) get().dropCommandView(first.title);
      // A vehicle left flying without its link must not go unnoticed.
      const linked = fleet[0];
      if (linked && !lostInFlight(before[0]) && lostInFlight(linked)) {
        get().addToast({
          droneId: linked.title,
          kind: 'error',
          title: i18next.t('alerts.toasts.linkLostTitle'),
          subtitle: i18next.t('alerts.toasts.linkLostSubtitle', { droneId: linked.title }),
        });
        get().addLog({
          code: 'LINK-410',
          message: `${linked.title} link lost while armed or in the air; last known position kept.`,
          severity: 'error',
          lane: 'event',
        });
      }
      // Nor one the session released for another vehicle.
      const leftBefore = new Set(state.fleet.flatMap((v) => (v.left ? [v.left.key] : [])));
      for (const released of fleet.filter((v) => v.left?.cause === 'released' && !leftBefore.has(v.left.key))) {
        get().addToast({
          droneId: released.title,
          kind: 'error',
          title: i18next.t('alerts.toasts.releasedTitle'),
          subtitle: i18next.t('alerts.toasts.releasedSubtitle', { droneId: released.title }),
        });
        get().addLog({
          code: 'LINK-411',
          message: `${released.title} released while armed or in the air; the session moved to ${linked.title}. Last known position kept.`,
          severity: 'error',
          lane: 'event',
        });
      }
    },

    setCorvexMonitorConfig: (change) => {
      const { config, typedFields } = get().corvexMonitor;
      const typed = Object.keys(change) as ConfigField[];
      monitor({ config: { ...config, ...change }, typedFields: [...typedFields.filter((field) => !typed.includes(field)), ...typed] });
    },
    startCorvexMonitor: async () => {
      begin();
      monitor({ stoppedByOperator: false });
      const config = get().corvexMonitor.config;
      const outcome = await linkStep('start', () => currentBridge().startCorvexMonitor(config), false);
      if (outcome.ok) sent(config);
      return outcome;
    },
    startCorvexDiscovery: async () => {
      await step(() => currentBridge().startCorvexDiscovery(), 'current');
    },
    refreshCorvexMonitorSnapshot: () => step(() => currentBridge().getCorvexMonitorSnapshot(), 'current'),
    connectCorvexMonitor: async () => {
      begin();
      const config = get().corvexMonitor.config;
      const plan = manualConnectPlan(config, get().corvexMonitor.snapshot);
      // The running runtime dials the edited endpoint; the session it holds goes on until the new one is up.
      if (plan === 'connect') {
        const connected = await linkStep('connect', dial(config), false);
        if (connected.ok) sent(config);
        return connected;
      }
      if (plan === 'restart') {
        const stopped = await step(() => currentBridge().stopCorvexMonitor(), true);
        if (!stopped.ok) return stopped;
        const started = await linkStep('start', () => currentBridge().startCorvexMonitor(config), true);
        if (!started.ok) return started;
        sent(config);
      }
      return linkStep('connect', dial(), false);
    },
    connectCorvexDiscoveredDevice: async (deviceId) => {
      begin();
      // The device's endpoint takes the place of whatever was typed.
      monitor({ typedFields: [] });
      // A session already up with this device goes on: a new one would drop its control.
      if (sessionContinuesWithDevice(get().corvexMonitor.snapshot, deviceId)) {
        await step(() => currentBridge().getCorvexMonitorSnapshot(), false);
        return;
      }
      const selected = await linkStep('connect', () => currentBridge().selectCorvexDiscoveredDevice(deviceId), true);
      if (!selected.ok) return;
      const { runtimeStarted, config } = selected.snapshot;
      if (!runtimeStarted && !(await linkStep('start', () => currentBridge().startCorvexMonitor(config), true)).ok) return;
      if (!(await linkStep('connect', dial(), true)).ok) return;
      await step(() => currentBridge().requestCorvexFeatureList(), false);
    },
    selectCorvexDiscoveredDevice: (deviceId) => {
      monitor({ typedFields: [] });
      return single(() => currentBridge().selectCorvexDiscoveredDevice(deviceId))();
    },
    requestCorvexFeatureList: single(() => currentBridge().requestCorvexFeatureList()),
    requestCorvexFeatureDetail: (featureName) => single(() => currentBridge().requestCorvexFeatureDetail(featureName))(),
    requestCorvexMonitorAuthority: single(() => currentBridge().requestCorvexMonitorAuthority()),
    stopCorvexMonitor: async (byOperator = false) => {
      stops += 1;
      // A connect the stop cuts short dials nothing any more.
      monitor({ dialling: false });
      begin();
      if (byOperator) monitor({ stoppedByOperator: true });
      if ((await step(() => currentBridge().stopCorvexMonitor(), false)).ok) monitor({ linkFailure: null });
    },
    sendCorvexMonitorCommand: async (command, onAck) => {
      let ack: CorvexMonitorCommandAck;
      try {
        ack = await currentBridge().sendCorvexMonitorCommand(command);
      } catch (error) {
        // A command may go out beside a connect or a request for control: its
        // failure is its own, shown on the command's card, and leaves theirs alone.
        throw new Error(errorMessage(error));
      }
      onAck?.(ack);
      await get().refreshCorvexMonitorSnapshot();
      return ack;
    },
  };
};

