import { Button, InlineNotification, Tag } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { useAppStore } from '../../store/appStore';
import type { MaintenanceAck, MaintenanceDeviceStatus } from '../../maintenance/maintenanceModel';
import { SampleTag } from '../../frame/SampleTag';
import { useLinkDropCheck } from '../../frame/LinkDropCheck';
import { sessionContinuesWithDevice } from '../../monitor/linkedVehicle';
import { formatFenceBounds, formatRtkOrigin } from '../../maintenance/maintenanceRules';

const base = 'settings.maintenance';
const ackText = (t: (key: string) => string, ack: MaintenanceAck) => t(`widgets.emergency.statusValues.${ack}`);
const STATUS_TONE: Record<MaintenanceDeviceStatus, 'green' | 'warm-gray' | 'cool-gray'> = {
  connected: 'green',
  connecting: 'warm-gray',
  discovered: 'cool-gray',
};

interface ToolProps {
  locked: boolean;
}

// `sample`: the tool shows the page's placeholder rows, not a vehicle's.
function ToolHeading({ tool, sample = false }: { tool: string; sample?: boolean }) {
  const { t } = useTranslation();
  return (
    <>
      <h2>
        {t(`${base}.${tool}.heading`)}
        {sample && <> <SampleTag /></>}
      </h2>
      <p className="gcs-maintenance__copy">{t(`${base}.${tool}.copy`)}</p>
    </>
  );
}

export function WaypointsTool({ locked }: ToolProps) {
  const { t } = useTranslation();
  const { rows, ack } = useAppStore(useShallow((s) => ({ rows: s.maintenanceWorkbench.waypointRows, ack: s.maintenanceWorkbench.waypointAck })));
  const upload = useAppStore((s) => s.uploadWaypoints);
  return (
    <section className="gcs-workspace__panel" aria-label={t(`${base}.waypoints.heading`)}>
      <ToolHeading tool="waypoints" sample />
      <p>
        {t(`${base}.waypoints.statusLabel`, { state: ackText(t, ack) })}
      </p>
      <div className="gcs-workspace__actions">
        <Button size="sm" disabled={locked} onClick={upload}>
          {t(`${base}.waypoints.upload`)}
        </Button>
        <Button size="sm" kind="secondary">
          {t(`${base}.waypoints.saveDraft`)}
        </Button>
      </div>
      <table className="gcs-table">
        <thead>
          <tr>
            <th>ID</th>
            <th>X</th>
            <th>Y</th>
            <th>Z</th>
            <th>{t('shell.viewport.yaw')}</th>
            <th>{t(`${base}.waypoints.table.speed`)}</th>
            <th>{t(`${base}.waypoints.table.status`)}</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => (
            <tr key={row.id}>
              <td className="gcs-mono">{row.id}</td>
              <td className="gcs-mono">{row.x.toFixed(1)}</td>
              <td className="gcs-mono">{row.y.toFixed(1)}</td>
              <td className="gcs-mono">{row.z.toFixed(1)}</td>
              <td className="gcs-mono">{row.yaw.toFixed(0)}</td>
              <td className="gcs-mono">{row.speed.toFixed(1)}</td>
              <td>{t(`${base}.waypoints.status.${row.status}`)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

// Moving the fence overlay writes nothing to a device, so the lock leaves it alone.
export function SpatialTool(_props: ToolProps) {
  const { t } = useTranslation();
  const { origin, fence, altitude } = useAppStore(
    useShallow((s) => ({ origin: s.maintenanceWorkbench.rtkOrigin, fence: s.maintenanceWorkbench.fenceBounds, altitude: s.maintenanceWorkbench.mapPointAltitude })),
  );
  const toggle = useAppStore((s) => s.toggleFenceVisibility);
  return (
    <section className="gcs-workspace__panel" aria-label={t(`${base}.spatial.heading`)}>
      <ToolHeading tool="spatial" sample />
      <div className="gcs-workspace__tags">
        <Tag size="sm" type={fence.visible ? 'green' : 'gray'}>{t(`${base}.spatial.${fence.visible ? 'fenceVisible' : 'fenceHidden'}`)}</Tag>
        <Button size="sm" kind="tertiary" onClick={toggle}>
          {t(`${base}.spatial.${fence.visible ? 'hideFence' : 'showFence'}`)}
        </Button>
      </div>
      <dl className="gcs-workspace__facts">
        <dt>{t(`${base}.spatial.rtkOrigin`)}</dt>
        <dd className="gcs-mono">{formatRtkOrigin(origin)}</dd>
        <dt>{t(`${base}.spatial.fenceBounds`)}</dt>
        <dd className="gcs-mono">{formatFenceBounds(fence)}</dd>
        <dt>{t(`${base}.spatial.mapPointAltitude`)}</dt>
        <dd className="gcs-mono">{altitude.toFixed(1)} m</dd>
      </dl>
    </section>
  );
}

export function DevicesTool({ locked }: ToolProps) {
  const { t } = useTranslation();
  const { devices, scanState } = useAppStore(
    useShallow((s) => ({ devices: s.maintenanceWorkbench.devices, scanState: s.maintenanceWorkbench.deviceDiscoveryState })),
  );
  const scan = useAppStore((s) => s.scanDevices);
  const connect = useAppStore((s) => s.connectDevice);
  const snapshot = useAppStore((s) => s.corvexMonitor.snapshot);
  const { guard, question } = useLinkDropCheck();
  return (
    <section className="gcs-workspace__panel" aria-label={t(`${base}.devices.heading`)}>
      <ToolHeading tool="devices" />
      {locked && (
        <InlineNotification lowContrast hideCloseButton kind="warning" title={t(`${base}.devices.liveLockTitle`)} subtitle={t(`${base}.devices.liveLockCopy`)} />
      )}
      <div className="gcs-workspace__tags">
        <Tag size="sm" type={scanState === 'complete' ? 'green' : scanState === 'scanning' ? 'blue' : 'gray'}>
          {t(`${base}.devices.scanState.${scanState}`)}
        </Tag>
        <Button size="sm" onClick={() => void scan()}>
          {t(`${base}.devices.scan`)}
        </Button>
        <Button size="sm" kind="secondary">
          {t(`${base}.devices.manualQuery`)}
        </Button>
      </div>
      <ul className="gcs-maintenance__devices">
        {devices.map((device) => (
          <li key={device.id} className="gcs-maintenance__device">
            <div className="gcs-workspace__tags">
              <strong className="gcs-mono">{device.title}</strong>
              <Tag size="sm" type={STATUS_TONE[device.status]}>{t(`${base}.devices.status.${device.status}`)}</Tag>
            </div>
            <p className="gcs-mono">
              {device.ip} UDP {device.udpPort} / TCP {device.tcpPort}
            </p>
            <Button size="sm" kind="tertiary" disabled={locked} onClick={() => guard(() => void connect(device.id), { opensSession: !sessionContinuesWithDevice(snapshot, device.id) })}>
              {t(`${base}.devices.connect`)}
            </Button>
          </li>
        ))}
      </ul>
      {question}
    </section>
  );
}

export function ScriptsTool({ locked }: ToolProps) {
  const { t } = useTranslation();
  const { scripts, demos, scriptAck, demoAck } = useAppStore(
    useShallow((s) => ({
      scripts: s.maintenanceWorkbench.scripts,
      demos: s.maintenanceWorkbench.demos,
      scriptAck: s.maintenanceWorkbench.scriptAck,
      demoAck: s.maintenanceWorkbench.demoAck,
    })),
  );
  const runScript = useAppStore((s) => s.runScriptProfile);
  const runDemo = useAppStore((s) => s.runDemoProfile);
  return (
    <section className="gcs-workspace__panel" aria-label={t(`${base}.scripts.heading`)}>
      <ToolHeading tool="scripts" />
      <div className="gcs-workspace__tags">
        <Tag size="sm" type="outline">
          {t(`${base}.scripts.scriptAck`, { state: ackText(t, scriptAck) })}
        </Tag>
        <Tag size="sm" type="outline">
          {t(`${base}.scripts.demoAck`, { state: ackText(t, demoAck) })}
        </Tag>
      </div>
      <div className="gcs-workspace__actions">
        <Button size="sm" disabled={locked} onClick={runScript}>
          {t(`${base}.scripts.runScript`)}
        </Button>
        <Button size="sm" kind="secondary" disabled={locked} onClick={runDemo}>
          {t(`${base}.scripts.runDemo`)}
        </Button>
      </div>
      <table className="gcs-table">
        <thead>
          <tr>
            <th>{t(`${base}.scripts.columns.name`)}</th>
            <th>{t(`${base}.scripts.columns.command`)}</th>
          </tr>
        </thead>
        <tbody>
          {[...scripts, ...demos].map((entry) => (
            <tr key={entry.id}>
              <td>{entry.label}</td>
              <td className="gcs-mono">{entry.command}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

export function ParametersTool({ locked }: ToolProps) {
  const { t } = useTranslation();
  const diffs = useAppStore((s) => s.maintenanceWorkbench.parameterDiffs);
  const fields = 'settings.workspace.liveLock.fields';
  return (
    <section className="gcs-workspace__panel" aria-label={t(`${base}.parameters.heading`)}>
      <ToolHeading tool="parameters" sample />
      <p>{t(`${base}.parameters.summary`)}</p>
      {locked && (
        <>
          <InlineNotification lowContrast hideCloseButton kind="warning" title={t(`${base}.parameters.liveLockTitle`)} subtitle={t(`${base}.parameters.liveLockCopy`)} />
          <dl className="gcs-workspace__facts">
            <dt>{t(`${fields}.reason`)}</dt>
            <dd>{t(`${base}.parameters.liveLockReason`)}</dd>
            <dt>{t(`${fields}.allowed`)}</dt>
            <dd>{t(`${base}.parameters.liveLockAllowed`)}</dd>
            <dt>{t(`${fields}.next`)}</dt>
            <dd>{t(`${base}.parameters.liveLockNext`)}</dd>
          </dl>
        </>
      )}
      <table className="gcs-table">
        <thead>
          <tr>
            {(['name', 'source', 'draftValue', 'appliedValue', 'applyState'] as const).map((column) => (
              <th key={column}>{t(`${base}.parameters.table.${column}`)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {diffs.map((diff) => (
            <tr key={diff.id}>
              <td>{diff.name}</td>
              <td>{t(`${base}.parameters.source.${diff.source}`)}</td>
              <td className="gcs-mono">{diff.draftValue}</td>
              <td className="gcs-mono">{diff.appliedValue}</td>
              <td>{t(`${base}.parameters.applyState.${diff.applyState}`)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
