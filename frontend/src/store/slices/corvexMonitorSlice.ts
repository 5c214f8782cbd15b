import i18next from 'i18next';
import type { StateCreator } from 'zustand';
import type {
  CorvexCommandOrder,
  CorvexLeftVehicle,
  CorvexMonitorCommand,
  CorvexMonitorCommandAck,
  CorvexMonitorConfig,
  CorvexMonitorSnapshot,
  CorvexMonitorStopReason,
} from '../../bridge/types';
import { HostRefusal } from '../../bridge/shared/hostRefusal';
import { defaultCorvexMonitorConfig } from '../../bridge/web/locales';
import { applySnapshotToFleet, namedEntry, relinkedEntry, type VehicleEntry } from '../../fleet/fleetModel';
import { olderThanShown, type AnswerMark } from '../../monitor/answerOrder';
import { createCommandOrder, newPageId } from '../../monitor/commandOrder';
import { agedSnapshot, gatewaySilent, type FeedClock } from '../../monitor/feedAge';
import { createGatewayClock } from '../../monitor/gatewayClock';
import { createHeldUpClock } from '../../monitor/heldUp';
import { createOwnStops, type OwnStopHandle } from '../../monitor/ownStops';
import { pageNowMs } from '../../monitor/pageClock';
import { leftLogLine, withLeftRecord } from '../../fleet/leftVehicles';
import { shownName } from '../../fleet/vehicleNames';
import {
  linkedVehicleOf,
  linkedView,
  sessionContinuesWithDevice,
  vehicleEndpoint,
  vehicleKey,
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
import { stationLossText } from '../../session/recordText';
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
  // What a connect of this page is dialling, while it runs.
  dialling: CorvexMonitorConfig | null;
  // The answer the held snapshot came in; null before the first.
  heard: HeardAnswer | null;
  // No answer asked for within the stale limit has come: the gateway is not answering.
  gatewaySilent: boolean;
}

// When an answer was asked for: this page's count of its requests, its running
// time and its held-up time then.
export interface AskedFor {
  seq: number;
  askedAtMs: number;
  heldUpAtAskMs: number;
}

// An answer taken, with when the gateway made it as far as this page can tell:
// no earlier than it was asked for, no later than it came.
export type HeardAnswer = AnswerMark & { heldUpAtAskMs: number; madeAtMs: number };

export interface SendOptions {
  // Runs as soon as the acknowledgement arrives, before the refresh that follows it.
  onAck?: (ack: CorvexMonitorCommandAck) => void;
  // The page waits this long for the answer; the gateway sends nothing it checks later.
  answerWithinMs?: number;
  // Runs as the command goes out, with the order it carries.
  onOrder?: (order: CorvexCommandOrder) => void;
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
  stopCorvexMonitor: (reason: CorvexMonitorStopReason) => Promise<void>;
  // Ends the gateway's record of that leaving of a vehicle for every page; resolves to the failure, if any.
  acknowledgeLeftVehicle: (key: string, leftAtMs: number) => Promise<string | null>;
  // Sends a flight command in this page's order.
  sendCorvexMonitorCommand: (command: CorvexMonitorCommand, options?: SendOptions) => Promise<CorvexMonitorCommandAck>;
  // `asked`: when the snapshot was asked for; without it, now. An answer that
  // tells an older state than the one shown only sets `busy`.
  applyCorvexMonitorSnapshot: (snapshot: CorvexMonitorSnapshot, busy: boolean, asked?: AskedFor) => void;
  // Ages what the page shows by its own running time since the shown answer was asked for.
  ageCorvexMonitorView: () => void;
  // The browser runs the page again after it was hidden or frozen.
  notePageResumed: () => void;
  // The gateway's clock now as this page tells it, for the ages it shows of the
  // gateway's times; this page's own clock before any answer told it.
  gatewayTimeNow: () => number;
}

// How a monitor operation ended, for callers that report it themselves: a
// failure is `refused` when the host answered it with a refusal, and not when
// its answer never came. One that a Stop cut short has nothing to report: the
// Stop's answer says it all.
export type MonitorOutcome = { ok: true } | { ok: false; error: string; refused: boolean } | { ok: false; cutShort: true };

// The failure to report, if any.
export const outcomeError = (outcome: MonitorOutcome): string | null => ('error' in outcome ? outcome.error : null);

// Leavings remembered as said: beyond the gateway's own bound of records (32),
// so a late answer that still lists an older one does not say it again.
const SAID_LEAVINGS = 128;

// The leavings of vehicles a page has said: a vehicle left (or left again) is
// said once. The first snapshot a page applies only marks what it holds as
// said, since the page did not see those vehicles go.
// A Stop or an End Session cuts the link wherever it is pressed: one this page
// did not ask for was done from another page or client, and is said so.
const CUT_BY_AN_OPERATOR: readonly CorvexLeftVehicle['cause'][] = ['stopped', 'session-ended'];

function createLeavingLog() {
  let said: string[] | null = null;
  // The leavings this page saw done from another page or client, as many as it remembers as said.
  let elsewhere: string[] = [];
  const leavingOf = (record: CorvexLeftVehicle) => `${record.key}#${record.leftAtMs}`;
  return {
    // The records not yet said, now marked as said. `ownCut`: whether a Stop or
    // End Session of this page may have caused a cut seen now.
    take(records: readonly CorvexLeftVehicle[], ownCut: (record: CorvexLeftVehicle) => boolean): CorvexLeftVehicle[] {
      const before = said;
      const fresh = before === null ? [] : records.filter((record) => !before.includes(leavingOf(record)));
      said = [...(before ?? []), ...records.map(leavingOf).filter((leaving) => !before?.includes(leaving))].slice(-SAID_LEAVINGS);
      const cutElsewhere = fresh.filter((record) => CUT_BY_AN_OPERATOR.includes(record.cause) && !ownCut(record)).map(leavingOf);
      elsewhere = [...elsewhere, ...cutElsewhere].slice(-SAID_LEAVINGS);
      return fresh;
    },
    elsewhere: (record: CorvexLeftVehicle) => elsewhere.includes(leavingOf(record)),
  };
}

const TOAST_SUBTITLES: Partial<Record<CorvexLeftVehicle['cause'], string>> = {
  released: 'alerts.toasts.releasedSubtitle',
  'link-lost': 'alerts.toasts.linkLostSubtitle',
};

// Says a vehicle the station has just left armed or in the air: a toast for one
// it left by no act of this page, and an operation record for every one.
function sayLeft(state: AppState, record: CorvexLeftVehicle, fleet: VehicleEntry[]): void {
  const entry = fleet.find((v) => v.left?.key === record.key);
  if (!entry?.left) return;
  const name = shownName(i18next.t, entry, fleet);
  const subtitle = entry.left.elsewhere ? 'alerts.toasts.elsewhereSubtitle' : TOAST_SUBTITLES[record.cause];
  if (subtitle) {
    state.addToast({ droneId: name, kind: 'error', title: stationLossText(i18next.t, entry.left), subtitle: i18next.t(subtitle, { droneId: name }) });
  }
  state.addLog({ ...leftLogLine(entry.title, entry.left), lane: 'event' });
}

export const createCorvexMonitorSlice: StateCreator<AppState, [], [], CorvexMonitorSlice> = (set, get) => {
  const monitor = (change: Partial<CorvexMonitorState>) => set({ corvexMonitor: { ...get().corvexMonitor, ...change } });
  // The gateway's clock, told by the snapshots' own time, and this page's order of its commands.
  const gatewayClock = createGatewayClock();
  const heldUp = createHeldUpClock();
  const order = createCommandOrder(newPageId());
  // A failure stays shown until the next operation begins: the periodic refresh keeps it.
  const begin = () => monitor({ busy: true, error: null });
  const fail = (reason: unknown): string => {
    const error = errorMessage(reason);
    monitor({ busy: false, error });
    return error;
  };
  const apply = (snapshot: CorvexMonitorSnapshot, busy: boolean, asked?: AskedFor) => get().applyCorvexMonitorSnapshot(snapshot, busy, asked);
  // How the held answer stands at this page's running time `nowMs`.
  const feedClock = (heard: HeardAnswer, nowMs: number): FeedClock => ({
    nowMs,
    madeAtMs: heard.madeAtMs,
    heldUpSinceAskedMs: heldUp.total(nowMs) - heard.heldUpAtAskMs,
    heldUpSinceAsked: (heldUp.resumedAtMs() ?? -Infinity) > heard.askedAtMs,
    gatewayNowMs: gatewayClock.gatewayNow(nowMs),
  });
  // The page runs at `nowMs`: after a hold-up nothing it shows stays live.
  const running = (nowMs: number) => {
    if (heldUp.ran(nowMs)) get().ageCorvexMonitorView();
  };
  // This page's count of its requests for the gateway's state, in the order asked.
  let asks = 0;
  const ask = (): AskedFor => {
    const askedAtMs = pageNowMs();
    running(askedAtMs);
    asks += 1;
    return { seq: asks, askedAtMs, heldUpAtAskMs: heldUp.total(askedAtMs) };
  };
  // Counts the Stops. A call that began before a Stop and answers after it was
  // cut short by it, or speaks of the link before it: either way it is not
  // reported, and the Stop's answer stands.
  let stops = 0;
  // This page's Stops and End Sessions whose outcome the gateway's record has not shown yet.
  const ownStops = createOwnStops();
  // The operator's last Stop, while it may be what stopped the link.
  let operatorStop: OwnStopHandle | null = null;
  // One bridge call whose snapshot is applied.
  const step = async (
    call: () => Promise<CorvexMonitorSnapshot>,
    busy: boolean | 'current',
  ): Promise<{ ok: true; snapshot: CorvexMonitorSnapshot } | Exclude<MonitorOutcome, { ok: true }>> => {
    const begunAfter = stops;
    const asked = ask();
    try {
      const snapshot = await call();
      if (snapshot.nowMs !== undefined) gatewayClock.note({ askedAtMs: asked.askedAtMs, answeredAtMs: pageNowMs(), gatewayNowMs: snapshot.nowMs });
      if (stops !== begunAfter) return { ok: false, cutShort: true };
      apply(snapshot, busy === 'current' ? get().corvexMonitor.busy : busy, asked);
      return { ok: true, snapshot };
    } catch (error) {
      if (stops !== begunAfter) return { ok: false, cutShort: true };
      return { ok: false, error: fail(error), refused: error instanceof HostRefusal };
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
    const { snapshot, config: edited } = get().corvexMonitor;
    monitor({ dialling: config ?? snapshot?.config ?? edited });
    try {
      return await currentBridge().connectCorvexMonitor(config);
    } finally {
      monitor({ dialling: null });
    }
  };
  const leavings = createLeavingLog();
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
      dialling: null,
      heard: null,
      gatewaySilent: false,
    },

    applyCorvexMonitorSnapshot: (received, busy, askedFor) => {
      const asked = askedFor ?? ask();
      const nowMs = pageNowMs();
      heldUp.ran(nowMs);
      const gatewayNowMs = received.nowMs ?? null;
      const madeAtMs = gatewayNowMs === null ? null : gatewayClock.pageTimeOf(gatewayNowMs);
      const answer: HeardAnswer = {
        ...asked,
        answeredAtMs: nowMs,
        gatewayNowMs,
        madeAtMs: Math.min(nowMs, Math.max(asked.askedAtMs, madeAtMs ?? asked.askedAtMs)),
      };
      if (olderThanShown(answer, get().corvexMonitor.heard)) {
        monitor({ busy });
        return;
      }
      const state = get();
      const session = state.connectionSession;
      // Telemetry belongs to the vehicle it came from: another vehicle's state never reaches the page.
      const view = linkedView({ ...received, vehiclesLeft: received.vehiclesLeft ?? [] }, state.corvexMonitor.linkedVehicle);
      const snapshot = view.snapshot;
      // A page that meets a link already up names entry 0 after its vehicle at once.
      const vehicle = linkedVehicleOf(snapshot);
      const first = state.fleet[0];
      const reach = vehicle ? { key: vehicleKey(vehicle), endpoint: vehicleEndpoint(vehicle) } : null;
      const named =
        !first || !vehicle || !reach || !(view.changed || view.named)
          ? state.fleet
          : [view.changed ? relinkedEntry(first, vehicle.agentId, reach) : namedEntry(first, vehicle.agentId, reach), ...state.fleet.slice(1)];
      // Its telemetry may already be older than fresh when it comes, and the
      // gateway silent since it was made, unless the page itself held it up;
      // asked for before the page was held up, it is live no more.
      const feed = feedClock(answer, nowMs);
      const shown = agedSnapshot(snapshot, feed);
      // The vehicles flying without this station are the gateway's record, the same for every page.
      const fresh = leavings.take(snapshot.vehiclesLeft, ownStops.claims);
      // The operator's Stop never reached the gateway: whatever stops the link now is another's doing.
      const neverArrived = ownStops.seen(answer.askedAtMs, received.runtimeId ?? null);
      const stopNeverArrived = operatorStop !== null && neverArrived.includes(operatorStop);
      if (stopNeverArrived) operatorStop = null;
      const fleet = withLeftRecord(applySnapshotToFleet(named, shown), snapshot.vehiclesLeft, leavings.elsewhere);
      set({
        corvexMonitor: {
          ...state.corvexMonitor,
          config: adoptConfig(state.corvexMonitor.config, snapshot, state.corvexMonitor.typedFields),
          snapshot: shown,
          busy,
          linkedVehicle: view.linked,
          heard: answer,
          gatewaySilent: gatewaySilent(feed),
          stoppedByOperator: state.corvexMonitor.stoppedByOperator && !stopNeverArrived,
        },
        fleet,
        maintenanceWorkbench: workbenchFromSnapshot(state.maintenanceWorkbench, snapshot),
        connectionSession: session ? rebuildCandidates(session, uavCandidates(snapshot), new Date().toISOString()) : null,
      });
      keepFocusInFleet(get());
      // A confirmation still open for the former vehicle closes: its command was not sent.
      if (view.changed && first) get().dropCommandView(first.title);
      // A vehicle the station has just left armed or in the air must not go unnoticed.
      for (const record of fresh) sayLeft(get(), record, fleet);
    },

    ageCorvexMonitorView: () => {
      const nowMs = pageNowMs();
      heldUp.beat(nowMs);
      const { snapshot, heard, gatewaySilent: wasSilent } = get().corvexMonitor;
      if (!snapshot || !heard) return;
      const clock = feedClock(heard, nowMs);
      const silent = gatewaySilent(clock);
      const shown = agedSnapshot(snapshot, clock);
      if (shown === snapshot && silent === wasSilent) return;
      set({ corvexMonitor: { ...get().corvexMonitor, snapshot: shown, gatewaySilent: silent }, fleet: applySnapshotToFleet(get().fleet, shown) });
    },

    notePageResumed: () => {
      heldUp.resumed(pageNowMs());
      get().ageCorvexMonitorView();
    },

    gatewayTimeNow: () => gatewayClock.gatewayNow(pageNowMs()) ?? Date.now(),

    setCorvexMonitorConfig: (change) => {
      const { config, typedFields } = get().corvexMonitor;
      const typed = Object.keys(change) as ConfigField[];
      monitor({ config: { ...config, ...change }, typedFields: [...typedFields.filter((field) => !typed.includes(field)), ...typed] });
    },
    startCorvexMonitor: async () => {
      begin();
      operatorStop = null;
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
        // The restart releases the vehicle the runtime links: the gateway records it as released by a switch.
        const stopped = await step(() => currentBridge().stopCorvexMonitor('switch'), true);
        if (!stopped.ok) return stopped;
        const started = await linkStep('start', () => currentBridge().startCorvexMonitor(config), true);
        if (!started.ok) return started;
        sent(config);
      }
      return linkStep('connect', dial(), false);
    },
    // The device's endpoint takes the place of whatever was typed once the device
    // is linked; a refused selection or connect leaves the typed fields as they were.
    connectCorvexDiscoveredDevice: async (deviceId) => {
      begin();
      // A session already up with this device goes on: a new one would drop its control.
      if (sessionContinuesWithDevice(get().corvexMonitor.snapshot, deviceId)) {
        if ((await step(() => currentBridge().getCorvexMonitorSnapshot(), false)).ok) monitor({ typedFields: [] });
        return;
      }
      const selected = await linkStep('connect', () => currentBridge().selectCorvexDiscoveredDevice(deviceId), true);
      if (!selected.ok) return;
      const { runtimeStarted, config } = selected.snapshot;
      if (!runtimeStarted && !(await linkStep('start', () => currentBridge().startCorvexMonitor(config), true)).ok) return;
      if (!(await linkStep('connect', dial(), true)).ok) return;
      monitor({ typedFields: [] });
      await step(() => currentBridge().requestCorvexFeatureList(), false);
    },
    selectCorvexDiscoveredDevice: async (deviceId) => {
      const outcome = await single(() => currentBridge().selectCorvexDiscoveredDevice(deviceId))();
      if (outcome.ok) monitor({ typedFields: [] });
      return outcome;
    },
    requestCorvexFeatureList: single(() => currentBridge().requestCorvexFeatureList()),
    requestCorvexFeatureDetail: (featureName) => single(() => currentBridge().requestCorvexFeatureDetail(featureName))(),
    requestCorvexMonitorAuthority: single(() => currentBridge().requestCorvexMonitorAuthority()),
    stopCorvexMonitor: async (reason) => {
      stops += 1;
      // A connect the stop cuts short dials nothing any more.
      monitor({ dialling: null });
      begin();
      if (reason === 'operator') monitor({ stoppedByOperator: true });
      const sentAtMs = pageNowMs();
      const own = ownStops.begin(reason, gatewayClock.gatewayNowAtLeast(sentAtMs), sentAtMs, get().corvexMonitor.snapshot?.runtimeId ?? null);
      if (reason === 'operator') operatorStop = own;
      const outcome = await step(() => currentBridge().stopCorvexMonitor(reason), false);
      if (outcome.ok) monitor({ linkFailure: null });
      // Its answer, applied, showed what came of it; a refusal did nothing. With
      // no answer it may have reached the gateway until now: the record will show it.
      if (outcome.ok || ('refused' in outcome && outcome.refused)) own.settle();
      else {
        const endedAtMs = pageNowMs();
        own.ended(endedAtMs, gatewayClock.gatewayNowAtMost(endedAtMs));
      }
    },
    // Not a link operation: it leaves the busy flag and the slice's error alone.
    acknowledgeLeftVehicle: async (key, leftAtMs) => {
      const asked = ask();
      try {
        const snapshot = await currentBridge().acknowledgeLeftVehicle(key, leftAtMs);
        apply(snapshot, get().corvexMonitor.busy, asked);
        return null;
      } catch (error) {
        return errorMessage(error);
      }
    },
    sendCorvexMonitorCommand: async (command, options = {}) => {
      const { onAck, answerWithinMs, onOrder } = options;
      // Without the gateway's clock the page names no window: the gateway then checks none.
      const gatewayNowMs = gatewayClock.gatewayNow(pageNowMs());
      const answerByMs = answerWithinMs === undefined || gatewayNowMs === null ? null : gatewayNowMs + answerWithinMs;
      // Meant for the vehicle on screen: should the session have moved to another
      // by the time it arrives, the gateway refuses it.
      const held = get().corvexMonitor.snapshot;
      const vehicle = held ? linkedVehicleOf(held) : null;
      const ordered = { ...command, order: order.next(answerByMs), ...(vehicle ? { vehicle } : {}) };
      onOrder?.(ordered.order);
      let ack: CorvexMonitorCommandAck;
      try {
        ack = await currentBridge().sendCorvexMonitorCommand(ordered);
      } catch (error) {
        // A command may go out beside a connect or a request for control: its
        // failure is its own, shown on the command's card, and leaves theirs alone.
        // A refusal stays one: the card says the host refused it.
        throw error instanceof HostRefusal ? error : new Error(errorMessage(error));
      }
      onAck?.(ack);
      await get().refreshCorvexMonitorSnapshot();
      return ack;
    },
  };
};
