import { Tag } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import type { VehicleEntry } from '../../fleet/fleetModel';
import { groupMembers, vehicleHealth } from '../../fleet/fleetRules';
import { sampleTone, shownLinkState } from '../../fleet/sampleData';
import { logMessageText } from '../../frame/logMessage';
import { SampleTag } from '../../frame/SampleTag';
import { useShallow } from 'zustand/react/shallow';
import { useAppStore } from '../../store/appStore';
import { focusedGroup, focusedVehicle } from '../../store/slices/fleetSlice';
import type { LogEntry } from '../../store/slices/operatorLogSlice';
import { WorkspaceSection } from '../WorkspaceSection';

const base = 'shell.diagnosticsWorkspace';
const TONE = { ready: 'green', attention: 'warm-gray', critical: 'red' } as const;
// Node lists, counters and alert counts are the page's placeholders for every vehicle,
// so a health state built on them is marked and never shown green.
const gateTone = (state: keyof typeof TONE) => sampleTone(TONE[state], true);
const one = (value: number) => (Number.isNaN(value) ? '-' : value.toFixed(1));

function protocolRows(vehicle: Pick<VehicleEntry, 'kind' | 'diagnosticCounters'>): [string, number, string][] {
  const c = vehicle.diagnosticCounters;
  return vehicle.kind === 'UAV'
    ? [['UAVState (#2)', c.uavState, 'UAV'], ['PX4State (#3)', c.px4State, 'PX4'], ['PX4Parameter (#4)', c.px4Parameter, 'PX4'],
      ['NodeData (#30)', c.nodeData, 'Onboard'], ['AgentComputerStatus (#31)', c.computerStatus, 'Onboard']]
    : [['UGVState', c.ugvState, 'UGV'], ['NodeData (#30)', c.nodeData, 'Onboard'], ['AgentComputerStatus (#31)', c.computerStatus, 'Onboard']];
}

function AuditTable({ entries, lanes }: { entries: LogEntry[]; lanes: boolean }) {
  const { t } = useTranslation();
  return (
    <table className="gcs-table">
      <thead>
        <tr>
          <th>{t(`${base}.auditTable.time`)}</th>
          <th>{t(`${base}.auditTable.code`)}</th>
          <th>{t(`${base}.auditTable.message`)}</th>
        </tr>
      </thead>
      <tbody>
        {entries.map((entry) => (
          <tr key={entry.id}>
            <td className="gcs-mono">{entry.timestamp}</td>
            <td className="gcs-mono">{entry.code}</td>
            <td>
              {logMessageText(t, entry)}
              {lanes && <Tag size="sm" type="outline">{t(`shell.console.lanes.${entry.lane ?? 'event'}`)}</Tag>}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export default function DiagnosticsWorkspace() {
  const groupFocus = useAppStore((s) => s.focusKind === 'fleet-group');
  return groupFocus ? <GroupDiagnostics /> : <VehicleDiagnostics />;
}

function GroupDiagnostics() {
  const { t } = useTranslation();
  const logs = useAppStore((s) => s.logs);
  const members = useAppStore(useShallow((s) => groupMembers(focusedGroup(s), s.fleet)));
  const degraded = members.filter((m) => shownLinkState(m) !== 'connected').length;
  const alerts = members.reduce((sum, m) => sum + m.alertCount, 0);
  const tone = degraded > 0 || alerts > 0 ? 'attention' : 'ready';
  return (
    <WorkspaceSection kind="diagnostics" labelKey={`${base}.ariaLabel`} titleKey={`${base}.title`} copyKey={`${base}.fleetCopy`}>
      <section className="gcs-workspace__panel" aria-label={t(`${base}.fleetHealthHeading`)}>
        <h2>
          {t(`${base}.fleetHealthHeading`)} <Tag size="sm" type={gateTone(tone)}>{t(`${base}.healthGate.states.${tone}`)}</Tag> <SampleTag />
        </h2>
        <dl className="gcs-workspace__facts">
          <dt>{t(`${base}.fleetAggregate.members`)}</dt>
          <dd>{members.length}</dd>
          <dt>{t(`${base}.fleetAggregate.degradedLinks`)}</dt>
          <dd>{degraded}</dd>
          <dt>{t(`${base}.fleetAggregate.alerts`)}</dt>
          <dd>
            {alerts} <SampleTag />
          </dd>
          <dt>{t(`${base}.healthGate.fields.audit`)}</dt>
          <dd>{logs.length}</dd>
        </dl>
        <table className="gcs-table">
          <thead>
            <tr>
              <th>ID</th>
              <th>{t(`${base}.healthGate.fields.link`)}</th>
              <th>
                {t(`${base}.fleetTable.nodes`)} <SampleTag />
              </th>
              <th>
                {t(`${base}.fleetTable.alerts`)} <SampleTag />
              </th>
            </tr>
          </thead>
          <tbody>
            {members.map((m) => (
              <tr key={m.id}>
                <td>
                  {m.title}
                  {m.sample && <SampleTag />}
                </td>
                <td>{t(`shell.linkState.${shownLinkState(m)}`)}</td>
                <td>{m.diagnostics.onlineNodes.length}</td>
                <td>{m.alertCount}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <h2>{t(`${base}.fleetAuditHeading`)}</h2>
        <AuditTable entries={logs.slice(0, 5)} lanes />
      </section>
    </WorkspaceSection>
  );
}

// The focused vehicle's diagnostics, without the telemetry that every poll renews.
function VehicleDiagnostics() {
  const { t } = useTranslation();
  const logs = useAppStore((s) => s.logs);
  const vehicle = useAppStore(
    useShallow((s) => {
      const v = focusedVehicle(s);
      return {
        kind: v.kind,
        linkState: v.linkState,
        sample: v.sample,
        alertCount: v.alertCount,
        diagnostics: v.diagnostics,
        diagnosticCounters: v.diagnosticCounters,
      };
    }),
  );
  const health = vehicleHealth(vehicle);
  const d = vehicle.diagnostics;
  return (
    <WorkspaceSection kind="diagnostics" labelKey={`${base}.ariaLabel`} titleKey={`${base}.title`} copyKey={`${base}.copy`}>
      <div className="gcs-workspace__grid">
        <section className="gcs-workspace__panel" aria-label={t(`${base}.healthGate.heading`)}>
          <h2>
            {t(`${base}.healthGate.heading`)} <Tag size="sm" type={gateTone(health.state)}>{t(`${base}.healthGate.states.${health.state}`)}</Tag>{' '}
            <SampleTag />
          </h2>
          <dl className="gcs-workspace__facts">
            <dt>{t(`${base}.healthGate.fields.link`)}</dt>
            <dd>{t(`shell.linkState.${shownLinkState(vehicle)}`)}</dd>
            <dt>{t(`${base}.healthGate.fields.nodes`)}</dt>
            <dd>
              {d.onlineNodes.length} <SampleTag />
            </dd>
            <dt>{t(`${base}.healthGate.fields.alerts`)}</dt>
            <dd>
              {vehicle.alertCount} <SampleTag />
            </dd>
            <dt>{t(`${base}.healthGate.fields.audit`)}</dt>
            <dd>{logs.length}</dd>
            <dt>{t(`${base}.healthGate.detailFields.next`)}</dt>
            <dd>{t(`${base}.healthGate.nextStep.${health.next}`)}</dd>
          </dl>
        </section>
        <section className="gcs-workspace__panel" aria-label={t(`${base}.computerHeading`)}>
          <h2>
            {t(`${base}.computerHeading`)} <SampleTag />
          </h2>
          <dl className="gcs-workspace__facts">
            <dt>CPU</dt>
            <dd>{one(d.cpuLoad)}%</dd>
            <dt>{t(`${base}.memory`)}</dt>
            <dd>{one(d.memoryUsage)}%</dd>
            <dt>{t(`${base}.temperature`)}</dt>
            <dd>{one(d.cpuTemperature)}°C</dd>
            <dt>{t(`${base}.healthGate.fields.nodes`)}</dt>
            <dd>{d.onlineNodes.length}</dd>
          </dl>
          <h2>
            {t(`${base}.protocolHeading`)} <SampleTag />
          </h2>
          <table className="gcs-table">
            <thead>
              <tr>
                <th>{t(`${base}.table.message`)}</th>
                <th>{t(`${base}.table.scope`)}</th>
                <th>{t(`${base}.table.count`)}</th>
              </tr>
            </thead>
            <tbody>
              {protocolRows(vehicle).map(([name, count, scope]) => (
                <tr key={name}>
                  <td className="gcs-mono">{name}</td>
                  <td>{scope}</td>
                  <td className="gcs-mono">{count}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <h2>
            {t(`${base}.nodesHeading`)} <SampleTag />
          </h2>
          <div className="gcs-workspace__tags">
            {d.onlineNodes.length === 0
              ? t(`${base}.nodesEmpty.title`)
              : d.onlineNodes.map((node) => <Tag key={node} size="sm" type="outline">{node}</Tag>)}
          </div>
        </section>
        <section className="gcs-workspace__panel" aria-label={t(`${base}.auditHeading`)}>
          <h2>{t(`${base}.auditHeading`)}</h2>
          <AuditTable entries={logs.filter((entry) => entry.lane === 'audit').slice(0, 5)} lanes={false} />
        </section>
      </div>
    </WorkspaceSection>
  );
}
