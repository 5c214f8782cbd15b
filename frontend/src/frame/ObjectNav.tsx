import { Tag } from '@carbon/react';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import type { VehicleEntry, VehicleGroup } from '../fleet/fleetModel';
import { groupMembers } from '../fleet/fleetRules';
import {
  actionBasis,
  batteryHealth,
  batteryHealthTone,
  formationSpread,
  groupSummary,
  navGroups,
  navVehicles,
  orderNavVehicles,
  speed,
  type ActionBasis,
} from '../fleet/objectNav';
import { stationLoss } from '../fleet/leftVehicles';
import { shownName } from '../fleet/vehicleNames';
import { stationLossText } from '../session/recordText';
import { isSampleValue, shownLinkState } from '../fleet/sampleData';
import { percentText } from '../fleet/valueText';
import { useAppStore } from '../store/appStore';
import { recommendedCommand } from '../commandBay/availability';
import { commandLabelKey } from '../workspaces/operations/commandBay/labels';
import { subjectFromEntry } from '../commandBay/subject';
import { SampleTag } from './SampleTag';

const base = 'shell.agentNav';
const metres = (value: number) => (Number.isNaN(value) ? '-' : `${value.toFixed(1)} m`);

// A placeholder has no link to this station: no state or quality of its sample is shown.
export function linkText(t: TFunction, vehicle: VehicleEntry): string {
  const link = shownLinkState(vehicle);
  return link === 'unknown' ? t('shell.linkState.unknown') : `${t(`shell.linkState.${link}`)} · ${percentText(vehicle.telemetry.linkQuality)}`;
}

export function basisText(t: TFunction, basis: ActionBasis): string {
  switch (basis.kind) {
    case 'linkLost':
      return `${t('shell.header.endSessionGate.risks.linkLost')} · ${percentText(basis.linkQuality)}`;
    case 'returning':
      return basis.failsafe !== 'clear'
        ? `${t('shell.header.failsafe')} · ${t(`shell.failsafe.${basis.failsafe}`)}`
        : `${t('shell.header.mode')} · ${basis.px4Mode}`;
    case 'obstacle':
      return `${t('shell.header.endSessionGate.risks.obstacle')} · ${t('widgets.obstacle.directions.front')} ${metres(basis.front)}`;
    case 'lowBattery':
      return `${t(`${base}.batteryHealth.critical`)} · ${percentText(basis.battery)}`;
    default:
      return t(`${base}.actionBasis.nominal`);
  }
}

// Nothing is recommended for a vehicle whose state has not arrived yet.
function recommendedText(t: TFunction, vehicle: VehicleEntry): string {
  const command = recommendedCommand(subjectFromEntry(vehicle));
  return command ? t(commandLabelKey(command)) : t('shell.objectPanel.liveStatus.telemetry.waiting');
}

function Fact({ label, value, sample = false }: { label: string; value: string | number; sample?: boolean }) {
  return (
    <>
      <dt>{label}</dt>
      <dd>
        {value}
        {sample && <SampleTag />}
      </dd>
    </>
  );
}

function VehicleItem({ vehicle, fleet, focused, onPress }: { vehicle: VehicleEntry; fleet: VehicleEntry[]; focused: boolean; onPress: () => void }) {
  const { t } = useTranslation();
  const health = batteryHealth(vehicle.telemetry.battery);
  const step = vehicle.mission.steps[vehicle.mission.currentIndex];
  // A placeholder is marked once, on its card; the linked vehicle beside each value the link does not report.
  const marked = (value: Parameters<typeof isSampleValue>[1]) => !vehicle.sample && isSampleValue(vehicle, value);
  const loss = stationLoss(vehicle);
  return (
    <button type="button" className={`gcs-nav__item${focused ? ' gcs-nav__item--focused' : ''}`} aria-pressed={focused} onClick={onPress}>
      <span className="gcs-nav__title">
        {shownName(t, vehicle, fleet)}
        {vehicle.sample && <SampleTag />}
        {health && (
          <Tag size="sm" type={batteryHealthTone(health, vehicle)}>
            {t(`${base}.batteryHealth.${health}`)}
          </Tag>
        )}
      </span>
      {loss && (
        <Tag size="sm" type="red">
          {stationLossText(t, loss)}
        </Tag>
      )}
      <dl className="gcs-facts">
        <Fact label={t(`${base}.link`)} value={linkText(t, vehicle)} />
        <Fact label={t(`${base}.battery`)} value={percentText(vehicle.telemetry.battery)} />
        <Fact label={t(`${base}.alerts`)} value={vehicle.alertCount} sample={marked('alerts')} />
        <Fact label={t(`${base}.primaryAction`)} value={recommendedText(t, vehicle)} />
        <Fact label={t(`${base}.mission`)} value={`${vehicle.mission.completion}%`} sample={marked('mission')} />
        <Fact label={t(`${base}.actionBasis.label`)} value={basisText(t, actionBasis(vehicle))} />
        {focused && (
          <>
            <Fact label={t(`${base}.currentStep`)} value={step?.label ?? '-'} sample={marked('mission')} />
            <Fact label={t('widgets.telemetry.altitude')} value={metres(vehicle.telemetry.altitude)} />
            <Fact label={t('settings.maintenance.waypoints.table.speed')} value={`${speed(vehicle).toFixed(1)} m/s`} />
            <Fact label={t('shell.header.failsafe')} value={t(`shell.failsafe.${vehicle.failsafe}`)} sample={marked('failsafe')} />
            <Fact label={t(`${base}.armState`)} value={t(`shell.armState.${vehicle.armState}`)} />
            <Fact label={t(`${base}.missionPhase`)} value={t(`shell.flightPhase.${vehicle.phase}`)} />
          </>
        )}
      </dl>
    </button>
  );
}

export function GroupFacts({ group, members }: { group: VehicleGroup; members: VehicleEntry[] }) {
  const { t } = useTranslation();
  const summary = groupSummary(members);
  const returning = summary.returningMember;
  return (
    <>
      <Fact label={t(`${base}.status`)} value={t(`shell.fleetStatus.${group.status}`)} />
      <Fact label={t(`${base}.members`)} value={summary.memberCount} />
      <Fact label={t(`${base}.ack`)} value={t(`widgets.emergency.statusValues.${group.commandAck}`)} />
      <Fact label={t(`${base}.link`)} value={summary.weakestLink ? `${summary.weakestLink.title} · ${linkText(t, summary.weakestLink)}` : '-'} />
      <Fact label={t(`${base}.battery`)} value={percentText(summary.lowestBattery)} />
      <Fact label={t(`${base}.alerts`)} value={summary.alerts} />
      {returning && (
        <Fact
          label={t('shell.header.failsafe')}
          value={`${returning.title} · ${returning.failsafe !== 'clear' ? t(`shell.failsafe.${returning.failsafe}`) : returning.px4Mode}`}
        />
      )}
      <Fact label={t('shell.header.formation')} value={t(`shell.formations.${group.formation}`)} />
      <Fact label={t(`${base}.fleetPrimaryAction`)} value={t(`shell.viewport.operatorCue.${summary.response}`)} />
      <Fact label={t(`${base}.actionBasis.label`)} value={basisText(t, summary.basis)} />
      <Fact label={t(`${base}.fleetMission`)} value={`${Math.round(summary.missionCompletion)}%`} />
    </>
  );
}

function GroupItem({ group, members, focused, onPress }: {
  group: VehicleGroup;
  members: VehicleEntry[];
  focused: boolean;
  onPress: () => void;
}) {
  const { t } = useTranslation();
  return (
    <button type="button" className={`gcs-nav__item${focused ? ' gcs-nav__item--focused' : ''}`} aria-pressed={focused} onClick={onPress}>
      <span className="gcs-nav__title">
        {group.title}
        <SampleTag />
      </span>
      <dl className="gcs-facts">
        <GroupFacts group={group} members={members} />
        {focused && <Fact label={t(`${base}.formationSpread`)} value={`${formationSpread(members).toFixed(1)} m`} />}
      </dl>
    </button>
  );
}

// The session's vehicles and groups, most urgent first; pressing one focuses it.
export function ObjectNav() {
  const { t } = useTranslation();
  const { fleet, groups, subjects, mode, focusKind, focusId, selectFocus } = useAppStore(
    useShallow((s) => ({
      fleet: s.fleet,
      groups: s.fleetGroups,
      subjects: s.readinessGate?.subjectIds,
      mode: s.operationMode,
      focusKind: s.focusKind,
      focusId: s.focusId,
      selectFocus: s.selectFocus,
    })),
  );
  const kind = mode === 'ugv' ? 'UGV' : 'UAV';
  const vehicles = navVehicles(fleet, subjects ?? [], kind);
  const droneFocus = focusKind === 'drone' ? focusId : null;
  const listedGroups = mode === 'multi-uav' ? navGroups(groups, vehicles) : [];
  return (
    <nav className="gcs-nav" aria-label={t(`${base}.ariaLabel`)}>
      <h2 className="gcs-rail__heading">{t(`${base}.heading`)}</h2>
      <section aria-label={kind}>
        <h3 className="gcs-nav__section">{kind}</h3>
        {orderNavVehicles(vehicles, droneFocus).map((vehicle) => (
          <VehicleItem key={vehicle.id} vehicle={vehicle} fleet={fleet} focused={vehicle.id === droneFocus} onPress={() => selectFocus('drone', vehicle.id)} />
        ))}
      </section>
      {listedGroups.length > 0 && (
        <section aria-label={t(`${base}.fleetHeading`)}>
          <h3 className="gcs-nav__section">{t(`${base}.fleetHeading`)}</h3>
          {listedGroups.map((group) => (
            <GroupItem
              key={group.id}
              group={group}
              members={groupMembers(group, fleet)}
              focused={focusKind === 'fleet-group' && group.id === focusId}
              onPress={() => selectFocus('fleet-group', group.id)}
            />
          ))}
        </section>
      )}
    </nav>
  );
}
