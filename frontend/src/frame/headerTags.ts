import type { TFunction } from 'i18next';
import type { CorvexMonitorSnapshot } from '../bridge/types';
import { LOW_BATTERY, type LossWords, type VehicleEntry, type VehicleGroup } from '../fleet/fleetModel';
import { groupSummary } from '../fleet/objectNav';
import { isSampleValue, sampleTone, shownLinkState, type EntryValue } from '../fleet/sampleData';
import { percentText } from '../fleet/valueText';
import { linkWords } from '../monitor/feedAge';
import { stationLossText } from '../session/recordText';
import type { ConnectionRecord, ExitCheck, OperationMode } from '../session/sessionRules';
import type { WorkspaceId } from '../store/slices/sessionSlice';

export type HeaderMode = 'settings' | 'operations' | 'postflight' | 'compact';
export type TagTone = 'outline' | 'green' | 'gray' | 'red' | 'blue' | 'warm-gray';

export interface HeaderTag {
  text: string;
  tone: TagTone;
  // A placeholder value: shown with the sample mark.
  sample?: boolean;
}

export function headerMode(settingsOpen: boolean, stage: string): HeaderMode {
  if (settingsOpen) return 'settings';
  if (stage === 'live') return 'operations';
  if (stage === 'post-flight') return 'postflight';
  return 'compact';
}

// What each header mode's tags are made of.
export interface OperationsInput {
  mode: 'operations';
  operationMode: OperationMode | null;
  // The entry the link reports; only its values come from a vehicle.
  linkedId: string;
  workspace: WorkspaceId;
  record: ConnectionRecord;
  focusKind: 'drone' | 'fleet-group';
  vehicle: VehicleEntry;
  // The focused vehicle's name as shown: with its endpoint where another goes by it.
  vehicleName: string;
  group: VehicleGroup;
  members: VehicleEntry[];
  link: Pick<CorvexMonitorSnapshot, 'peerReady' | 'authorityState' | 'vehicleTelemetry' | 'telemetryFresh'> | null;
  // The gateway has not answered for longer than the stale limit.
  gatewaySilent?: boolean;
  // Vehicles last seen armed or in the air that fly without this station.
  withoutStation?: readonly StationLossTag[];
}

export interface StationLossTag {
  // The vehicle's name as shown.
  title: string;
  loss: LossWords;
}

export type StripInput =
  | { mode: 'settings'; sectionLabel: string }
  | { mode: 'compact'; operationMode: OperationMode | null; withoutStation?: readonly StationLossTag[] }
  // The record is the newest closeout's, with its exit check.
  | {
      mode: 'postflight';
      operationMode: OperationMode | null;
      record: ConnectionRecord | null;
      exit?: ExitCheck | null;
      withoutStation?: readonly StationLossTag[];
    }
  | OperationsInput;

export const SINGLE_UAV_LOW_BATTERY = 20;

const tag = (text: string, tone: TagTone = 'outline'): HeaderTag => ({ text, tone });
const sampleTag = (text: string, tone: TagTone = 'outline'): HeaderTag => ({ text, tone: sampleTone(tone, true), sample: true });
const markedTag = (sample: boolean, text: string, tone: TagTone = 'outline'): HeaderTag =>
  sample ? sampleTag(text, tone) : tag(text, tone);
// A value of the entry, marked and never green or blue when it is a placeholder.
const valueTag = (vehicle: Pick<VehicleEntry, 'sample'>, value: EntryValue, text: string, tone: TagTone = 'outline'): HeaderTag =>
  markedTag(isSampleValue(vehicle, value), text, tone);
const LINK_TONE = { connected: 'green', degraded: 'warm-gray', lost: 'red', unknown: 'gray' } as const;
const SESSION_TONE = { connected: 'green', disconnected: 'gray', silent: 'red' } as const;
const TELEMETRY_TONE = { live: 'green', stale: 'red', waiting: 'gray' } as const;

function recordTags(t: TFunction, record: ConnectionRecord | null): HeaderTag[] {
  if (!record) return [];
  const tags = [tag(`${t(`shell.postFlight.closeout.connectionRoute.${record.connectionRoute}`)} ${record.connectionEndpoint}`)];
  if (record.connectionBroadcastStatus) {
    tags.push(tag(t(`shell.postFlight.closeout.broadcastStatus.${record.connectionBroadcastStatus}`)));
  }
  return tags;
}

// The group and its membership are the page's placeholder; only the members' links are known.
function groupTags(t: TFunction, input: OperationsInput): HeaderTag[] {
  const { group, members } = input;
  const summary = groupSummary(members);
  const n = members.length;
  const anySample = members.some((m) => m.sample);
  return [
    sampleTag(group.title),
    sampleTag(`${t('shell.header.groupStatus')}: ${t(`shell.fleetStatus.${group.status}`)}`),
    sampleTag(`${t('shell.header.formation')}: ${t(`shell.formations.${group.formation}`)}`),
    sampleTag(`${t('shell.header.members')}: ${n}`),
    sampleTag(`${t('shell.header.groupAck')}: ${t(`widgets.emergency.statusValues.${group.commandAck}`)}`),
    sampleTag(`${t('shell.header.anomalies')}: ${summary.attention.length}`, summary.attention.length > 0 ? 'warm-gray' : 'outline'),
    tag(`${t('shell.header.link')}: ${summary.linked}/${n}`, summary.linked < n ? 'warm-gray' : 'green'),
    markedTag(anySample, `${t('shell.header.arm')}: ${summary.armed}/${n}`),
    sampleTag(`${t('shell.header.failsafe')}: ${summary.failsafe}/${n}`, summary.failsafe > 0 ? 'red' : 'outline'),
  ];
}

function linkedVehicleTags(t: TFunction, input: OperationsInput): HeaderTag[] {
  const link = input.link;
  const base = 'shell.objectPanel.liveStatus';
  const telemetry = link?.vehicleTelemetry ?? null;
  const words = linkWords(link, !!input.gatewaySilent);
  const tags = [
    tag(input.vehicleName),
    tag(t(`${base}.session.${words.session}`), SESSION_TONE[words.session]),
    words.authority === 'confirmed'
      ? tag(t(`${base}.authority.confirmed`), 'green')
      : words.authority === 'unconfirmed'
        ? tag(t(`${base}.authority.unconfirmed`), 'warm-gray')
        : tag(t(`${base}.authority.missing`), 'gray'),
  ];
  if (telemetry) {
    tags.push(
      tag(`${t('shell.header.battery')} ${percentText(telemetry.batteryPercent)}`, telemetry.batteryPercent <= SINGLE_UAV_LOW_BATTERY ? 'red' : 'green'),
      tag(`${t('shell.header.mode')} ${telemetry.flightMode || '-'}`),
      tag(`${t('shell.header.arm')} ${t(`${base}.states.${telemetry.armed ? 'armed' : 'disarmed'}`)}`, telemetry.armed ? 'blue' : 'outline'),
    );
  }
  tags.push(tag(t(`${base}.telemetry.${words.telemetry}`), TELEMETRY_TONE[words.telemetry]));
  return tags;
}

// The focused entry as it really is: a placeholder's link is unknown and its values are marked.
function vehicleTags(t: TFunction, input: OperationsInput): HeaderTag[] {
  const v = input.vehicle;
  const step = v.mission.steps[v.mission.currentIndex];
  const link = shownLinkState(v);
  const quality = link === 'unknown' ? '' : ` · ${percentText(v.telemetry.linkQuality)}`;
  return [
    valueTag(v, 'identity', `${t('shell.header.object')}: ${input.vehicleName}`),
    tag(`${t('shell.header.link')}: ${t(`shell.linkState.${link}`)}${quality}`, LINK_TONE[link]),
    valueTag(v, 'locate', `${t('shell.header.locate')}: ${v.locateSource} · ${t(`shell.locateValidity.${v.locateValidity}`)}`,
      v.locateValidity === 'valid' ? 'outline' : 'warm-gray'),
    tag(v.kind === 'UAV' ? 'RTK' : 'ODOM'),
    valueTag(v, 'flight', `${t('shell.header.battery')}: ${percentText(v.telemetry.battery)}`, v.telemetry.battery <= LOW_BATTERY ? 'red' : 'outline'),
    valueTag(v, 'flight', `${t('shell.header.mode')}: ${v.px4Mode || '-'}`),
    valueTag(v, 'flight', `${t('shell.header.arm')}: ${t(`shell.armState.${v.armState}`)}`, v.armState === 'armed' ? 'blue' : 'outline'),
    valueTag(v, 'failsafe', `${t('shell.header.failsafe')}: ${t(`shell.failsafe.${v.failsafe}`)}`, v.failsafe === 'clear' ? 'outline' : 'red'),
    valueTag(v, 'mission', `${t('shell.header.task')}: ${step?.label ?? '-'}`),
  ];
}

// The strip's tags for the header mode, in the order they show.
const EXIT_TONE = { blocked: 'warm-gray', 'open-risk': 'red', ready: 'outline' } as const;

export function statusStripTags(t: TFunction, input: StripInput): HeaderTag[] {
  if (input.mode === 'settings') return [tag(t('settings.dialog.title')), tag(input.sectionLabel)];
  // A vehicle flying without this station heads every strip until it is linked again or acknowledged.
  const alert = (input.withoutStation ?? []).map(({ title, loss }) =>
    tag(t('shell.header.withoutStation', { loss: stationLossText(t, loss), droneId: title }), 'red'),
  );
  const modeTitle = tag(
    input.operationMode ? t(`shell.entry.modeSelect.options.${input.operationMode}.title`) : t('shell.header.modePending'),
  );
  if (input.mode === 'compact') return [modeTitle, ...alert];
  if (input.mode === 'postflight') {
    const exit = tag(t('shell.postFlight.exitGate.heading'), input.exit ? EXIT_TONE[input.exit] : 'outline');
    return [modeTitle, ...alert, ...recordTags(t, input.record), exit];
  }
  const workspace = tag(t(`shell.workspaceRail.items.${input.workspace}`));
  if (input.focusKind === 'fleet-group') return [workspace, ...alert, ...recordTags(t, input.record), ...groupTags(t, input)];
  // The link's own state belongs to the linked vehicle only.
  if (input.operationMode === 'single-uav' && input.vehicle.id === input.linkedId) {
    return [workspace, ...alert, ...linkedVehicleTags(t, input)];
  }
  return [workspace, ...alert, ...recordTags(t, input.record), ...vehicleTags(t, input)];
}
