import type { TFunction } from 'i18next';
import type { CorvexMonitorSnapshot } from '../bridge/types';
import { LOW_BATTERY, type VehicleEntry, type VehicleGroup } from '../fleet/fleetModel';
import { groupSummary } from '../fleet/objectNav';
import type { ConnectionRecord, OperationMode } from '../session/sessionRules';
import type { WorkspaceId } from '../store/slices/sessionSlice';

export type HeaderMode = 'settings' | 'operations' | 'postflight' | 'compact';
export type TagTone = 'outline' | 'green' | 'gray' | 'red' | 'blue' | 'warm-gray';

export interface HeaderTag {
  text: string;
  tone: TagTone;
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
  workspace: WorkspaceId;
  record: ConnectionRecord;
  focusKind: 'drone' | 'fleet-group';
  vehicle: VehicleEntry;
  group: VehicleGroup;
  members: VehicleEntry[];
  link: Pick<CorvexMonitorSnapshot, 'peerReady' | 'authorityState' | 'vehicleTelemetry' | 'telemetryFresh'> | null;
}

export type StripInput =
  | { mode: 'settings'; sectionLabel: string }
  | { mode: 'compact'; operationMode: OperationMode | null }
  // The record is the newest closeout's.
  | { mode: 'postflight'; operationMode: OperationMode | null; record: ConnectionRecord | null }
  | OperationsInput;

export const SINGLE_UAV_LOW_BATTERY = 20;

const tag = (text: string, tone: TagTone = 'outline'): HeaderTag => ({ text, tone });
const percent = (value: number) => (Number.isNaN(value) ? '-' : `${Math.round(value)}%`);

function recordTags(t: TFunction, record: ConnectionRecord | null): HeaderTag[] {
  if (!record) return [];
  const tags = [tag(`${t(`shell.postFlight.closeout.connectionRoute.${record.connectionRoute}`)} ${record.connectionEndpoint}`)];
  if (record.connectionBroadcastStatus) {
    tags.push(tag(t(`shell.postFlight.closeout.broadcastStatus.${record.connectionBroadcastStatus}`)));
  }
  return tags;
}

function groupTags(t: TFunction, input: OperationsInput): HeaderTag[] {
  const { group, members } = input;
  const summary = groupSummary(members);
  const n = members.length;
  return [
    tag(group.title),
    tag(`${t('shell.header.groupStatus')}: ${t(`shell.fleetStatus.${group.status}`)}`),
    tag(`${t('shell.header.formation')}: ${t(`shell.formations.${group.formation}`)}`),
    tag(`${t('shell.header.members')}: ${n}`),
    tag(`${t('shell.header.groupAck')}: ${t(`widgets.emergency.statusValues.${group.commandAck}`)}`),
    tag(`${t('shell.header.anomalies')}: ${summary.attention.length}`, summary.attention.length > 0 ? 'warm-gray' : 'outline'),
    tag(`${t('shell.header.link')}: ${summary.linked}/${n}`, summary.linked < n ? 'warm-gray' : 'green'),
    tag(`${t('shell.header.arm')}: ${summary.armed}/${n}`),
    tag(`${t('shell.header.failsafe')}: ${summary.failsafe}/${n}`, summary.failsafe > 0 ? 'red' : 'outline'),
  ];
}

function linkedVehicleTags(t: TFunction, input: OperationsInput): HeaderTag[] {
  const link = input.link;
  const base = 'shell.objectPanel.liveStatus';
  const telemetry = link?.vehicleTelemetry ?? null;
  const tags = [
    tag(input.vehicle.title),
    link?.peerReady ? tag(t(`${base}.session.connected`), 'green') : tag(t(`${base}.session.disconnected`), 'gray'),
    link?.authorityState === 'CONTROLLER'
      ? tag(t(`${base}.authority.confirmed`), 'green')
      : tag(t(`${base}.authority.missing`), 'gray'),
  ];
  if (telemetry) {
    tags.push(
      tag(`${t('shell.header.battery')} ${percent(telemetry.batteryPercent)}`, telemetry.batteryPercent <= SINGLE_UAV_LOW_BATTERY ? 'red' : 'green'),
      tag(`${t('shell.header.mode')} ${telemetry.flightMode || '-'}`),
      tag(`${t('shell.header.arm')} ${t(`${base}.states.${telemetry.armed ? 'armed' : 'disarmed'}`)}`, telemetry.armed ? 'blue' : 'outline'),
    );
  }
  if (link?.telemetryFresh) tags.push(tag(t(`${base}.telemetry.live`), 'green'));
  else if (telemetry) tags.push(tag(t(`${base}.telemetry.stale`), 'red'));
  else tags.push(tag(t(`${base}.telemetry.waiting`), 'gray'));
  return tags;
}

function vehicleTags(t: TFunction, input: OperationsInput): HeaderTag[] {
  const v = input.vehicle;
  const step = v.mission.steps[v.mission.currentIndex];
  return [
    tag(`${t('shell.header.object')}: ${v.title}`),
    tag(`${t('shell.header.link')}: ${t(`shell.linkState.${v.linkState}`)} · ${percent(v.telemetry.linkQuality)}`,
      v.linkState === 'connected' ? 'green' : v.linkState === 'degraded' ? 'warm-gray' : 'red'),
    tag(`${t('shell.header.locate')}: ${v.locateSource} · ${t(`shell.locateValidity.${v.locateValidity}`)}`,
      v.locateValidity === 'valid' ? 'outline' : 'warm-gray'),
    tag(v.kind === 'UAV' ? 'RTK' : 'ODOM'),
    tag(`${t('shell.header.battery')}: ${percent(v.telemetry.battery)}`, v.telemetry.battery <= LOW_BATTERY ? 'red' : 'outline'),
    tag(`${t('shell.header.mode')}: ${v.px4Mode || '-'}`),
    tag(`${t('shell.header.arm')}: ${t(`shell.armState.${v.armState}`)}`, v.armState === 'armed' ? 'blue' : 'outline'),
    tag(`${t('shell.header.failsafe')}: ${t(`shell.failsafe.${v.failsafe}`)}`, v.failsafe === 'clear' ? 'outline' : 'red'),
    tag(`${t('shell.header.task')}: ${step?.label ?? '-'}`),
  ];
}

// The strip's tags for the header mode, in the order they show.
export function statusStripTags(t: TFunction, input: StripInput): HeaderTag[] {
  if (input.mode === 'settings') return [tag(t('settings.dialog.title')), tag(input.sectionLabel)];
  const modeTitle = tag(
    input.operationMode ? t(`shell.entry.modeSelect.options.${input.operationMode}.title`) : t('shell.header.modePending'),
  );
  if (input.mode === 'compact') return [modeTitle];
  if (input.mode === 'postflight') return [modeTitle, ...recordTags(t, input.record), tag(t('shell.postFlight.exitGate.heading'))];
  const workspace = tag(t(`shell.workspaceRail.items.${input.workspace}`));
  if (input.focusKind === 'fleet-group') return [workspace, ...recordTags(t, input.record), ...groupTags(t, input)];
  if (input.operationMode === 'single-uav') return [workspace, ...linkedVehicleTags(t, input)];
  return [workspace, ...recordTags(t, input.record), ...vehicleTags(t, input)];
}
