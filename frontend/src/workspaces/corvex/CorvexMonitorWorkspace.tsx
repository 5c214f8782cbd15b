import { Button, Tag, TextInput } from '@carbon/react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { CorvexMonitorSnapshot } from '../../bridge/types';
import { knownFlightRisk } from '../../fleet/fleetModel';
import { LinkDropQuestion, useLinkDropCheck } from '../../frame/LinkDropCheck';
import { FailureCode, failureText } from '../../frame/MonitorFailure';
import { deviceEndpoint, sessionContinuesWithDevice } from '../../monitor/linkedVehicle';
import { manualConnectPlan, MAX_AGENT_ID, MAX_PORT, parseIntegerInput } from '../../monitor/monitorRules';
import { useDiscoveryStart, useRuntimeAutoStart, useSnapshotPolling } from '../../monitor/useMonitorRuntime';
import { useAppStore } from '../../store/appStore';
import { WorkspaceSection } from '../WorkspaceSection';

const base = 'shell.corvexMonitor';
type Gate = 'ready' | 'manual' | 'listening' | 'waiting';
const GATE_SOURCE: Record<Gate, string> = { ready: 'broadcast', manual: 'manualListening', listening: 'listening', waiting: 'waiting' };
const GATE_TONE: Record<Gate, 'green' | 'cool-gray' | 'warm-gray'> = { ready: 'green', manual: 'green', listening: 'cool-gray', waiting: 'warm-gray' };

function gateState(snapshot: CorvexMonitorSnapshot | null): Gate {
  const devices = snapshot?.discoveredDevices ?? [];
  if (devices.length > 0) return 'ready';
  if (snapshot?.peerReady) return 'manual';
  return snapshot?.runtimeStarted ? 'listening' : 'waiting';
}

export function authorityText(t: (key: string) => string, authority: string | undefined): string {
  if (!authority) return '-';
  const known: Record<string, string> = { CONTROLLER: 'authorityConfirmed', REQUESTING: 'authorityRequesting', WAIT: 'authorityWaiting' };
  return known[authority] ? t(`${base}.status.${known[authority]}`) : authority;
}

function Discovery() {
  const { t } = useTranslation();
  const snapshot = useAppStore((s) => s.corvexMonitor.snapshot);
  const connect = useAppStore((s) => s.connectCorvexDiscoveredDevice);
  const { guard, question } = useLinkDropCheck();
  const devices = snapshot?.discoveredDevices ?? [];
  const gate = gateState(snapshot);
  const started = !!snapshot?.runtimeStarted;
  return (
    <section className="gcs-workspace__panel gcs-workspace__panel--wide" aria-label={t(`${base}.discovery.ariaLabel`)}>
      <h2>{t(`${base}.discovery.heading`)}</h2>
      <div className="gcs-workspace__tags">
        <Tag size="sm" type={devices.length ? 'green' : started ? 'cool-gray' : 'gray'}>
          {devices.length ? t(`${base}.discovery.found`, { count: devices.length }) : t(`${base}.discovery.${started ? 'scanning' : 'starting'}`)}
        </Tag>
        <Tag size="sm" type={GATE_TONE[gate]}>{t(`${base}.discoveryGate.state.${gate}`)}</Tag>
      </div>
      <dl className="gcs-workspace__facts">
        <dt>{t(`${base}.discoveryGate.fields.source`)}</dt>
        <dd>{t(`${base}.discoveryGate.source.${GATE_SOURCE[gate]}`)}</dd>
        <dt>{t(`${base}.discoveryGate.fields.listener`)}</dt>
        <dd className="gcs-mono">{snapshot?.listenEndpoint || '-'}</dd>
        <dt>{t(`${base}.discoveryGate.fields.available`)}</dt>
        <dd>{devices.length}</dd>
      </dl>
      {devices.length === 0 ? (
        <p>{t(`${base}.discovery.${started ? 'emptyListening' : 'emptyStarting'}`)}</p>
      ) : (
        <table className="gcs-table">
          <thead>
            <tr>
              <th>{t(`${base}.tables.name`)}</th>
              <th>{t(`${base}.tables.source`)}</th>
              <th>TCP</th>
              <th>{t(`${base}.tables.status`)}</th>
              <th>{t(`${base}.tables.action`)}</th>
            </tr>
          </thead>
          <tbody>
            {devices.map((device) => (
              <tr key={device.id}>
                <td>{device.displayName}</td>
                <td className="gcs-mono">{device.sourceIp}</td>
                <td className="gcs-mono">{device.tcpListenPort}</td>
                <td>{t(`${base}.discovery.status.${device.stale ? 'stale' : device.selected ? 'selected' : 'active'}`)}</td>
                <td>
                  <Button
                    size="sm"
                    kind="tertiary"
                    disabled={device.stale}
                    onClick={() =>
                      guard(() => void connect(device.id), {
                        opensSession: !sessionContinuesWithDevice(snapshot, device.id),
                        dials: deviceEndpoint(device),
                      })
                    }
                  >
                    {t(`${base}.buttons.connectDevice`)}
                  </Button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {question}
    </section>
  );
}

// A number field that takes only whole numbers in range; anything else is shown as invalid and not sent.
function IntegerField({ id, label, value, min, max, onValid, onValidity }: {
  id: string;
  label: string;
  value: number;
  min: number;
  max: number;
  onValid: (value: number) => void;
  onValidity: (valid: boolean) => void;
}) {
  const [text, setText] = useState(String(value));
  const [shown, setShown] = useState(value);
  if (shown !== value && parseIntegerInput(text, min, max) !== value) {
    setShown(value);
    setText(String(value));
  }
  const invalid = parseIntegerInput(text, min, max) === null;
  const edit = (entered: string) => {
    setText(entered);
    const parsed = parseIntegerInput(entered, min, max);
    onValidity(parsed !== null);
    if (parsed !== null) {
      setShown(parsed);
      onValid(parsed);
    }
  };
  return (
    <TextInput
      id={id}
      labelText={label}
      inputMode="numeric"
      value={text}
      invalid={invalid}
      invalidText={`${min}–${max}`}
      onChange={(event) => edit(event.target.value)}
      // Typing counts also when the text ends as it was: no poll may replace it then.
      onInput={(event) => edit((event.target as HTMLInputElement).value)}
    />
  );
}

// Stop drops the link; with the linked vehicle armed or in the air it first asks,
// as ending the session does.
function StopControl() {
  const { t } = useTranslation();
  const stop = useAppStore((s) => s.stopCorvexMonitor);
  const risk = useAppStore((s) => knownFlightRisk(s.fleet[0]));
  const [asking, setAsking] = useState(false);
  const halt = () => {
    setAsking(false);
    void stop('operator');
  };
  if (!asking || !risk) {
    return (
      <Button size="sm" kind="danger--tertiary" onClick={() => (risk ? setAsking(true) : halt())}>
        {t(`${base}.buttons.stop`)}
      </Button>
    );
  }
  return <LinkDropQuestion onConfirm={halt} onCancel={() => setAsking(false)} />;
}

function Connection() {
  const { t } = useTranslation();
  const { snapshot, config, busy, error } = useAppStore((s) => s.corvexMonitor);
  const setConfig = useAppStore((s) => s.setCorvexMonitorConfig);
  const start = useAppStore((s) => s.startCorvexMonitor);
  const connect = useAppStore((s) => s.connectCorvexMonitor);
  const { guard, question } = useLinkDropCheck({ ip: config.remoteIp, port: config.remoteTcpPort, agentId: config.agentId });
  const started = !!snapshot?.runtimeStarted;
  // Nothing is sent while a number field holds text that is not a whole number in range.
  const [badFields, setBadFields] = useState<ReadonlySet<string>>(new Set());
  const validity = (field: string) => (valid: boolean) =>
    setBadFields((bad) => {
      const next = new Set(bad);
      if (valid) next.delete(field);
      else next.add(field);
      return next;
    });
  const inputsValid = badFields.size === 0;
  const failure = error ? failureText(t, error) : null;
  return (
    <section className="gcs-workspace__panel" aria-label={t(`${base}.connection.ariaLabel`)}>
      <h2>
        {t(`${base}.connection.heading`)}{' '}
        <Tag size="sm" type={snapshot?.peerReady ? 'green' : 'gray'}>{snapshot?.sessionState ?? 'IDLE'}</Tag>
      </h2>
      {/* Typing counts also when the text ends as it was (onInput): no poll may replace it then. */}
      <TextInput id="gcs-corvex-ip" labelText={t(`${base}.fields.remoteIp`)} value={config.remoteIp} onChange={(event) => setConfig({ remoteIp: event.target.value })}
        onInput={(event) => setConfig({ remoteIp: (event.target as HTMLInputElement).value })} />
      <IntegerField id="gcs-corvex-port" label={t(`${base}.fields.remoteTcpPort`)} value={config.remoteTcpPort} min={0} max={MAX_PORT} onValid={(remoteTcpPort) => setConfig({ remoteTcpPort })} onValidity={validity('port')} />
      <IntegerField id="gcs-corvex-agent" label={t(`${base}.fields.agentId`)} value={config.agentId} min={0} max={MAX_AGENT_ID} onValid={(agentId) => setConfig({ agentId })} onValidity={validity('agent')} />
      <TextInput id="gcs-corvex-node" labelText={t(`${base}.fields.nodeName`)} value={config.nodeName} onChange={(event) => setConfig({ nodeName: event.target.value })}
        onInput={(event) => setConfig({ nodeName: (event.target as HTMLInputElement).value })} />
      <div className="gcs-workspace__actions">
        <Button size="sm" disabled={started || busy || !inputsValid} onClick={() => void start()}>
          {t(`${base}.buttons.${started ? 'runtimeRunning' : 'startRuntime'}`)}
        </Button>
        <Button size="sm" kind="secondary" disabled={!started || !!snapshot?.peerReady || busy || !inputsValid} onClick={() => guard(() => void connect(), { restarts: manualConnectPlan(config, snapshot) === 'restart' })}>
          {t(`${base}.buttons.connectManual`)}
        </Button>
        <StopControl />
      </div>
      {question}
      <dl className="gcs-workspace__facts">
        <dt>{t(`${base}.status.remote`)}</dt>
        <dd className="gcs-mono">{snapshot?.remoteEndpoint || '-'}</dd>
        <dt>{t(`${base}.status.listen`)}</dt>
        <dd className="gcs-mono">{snapshot?.listenEndpoint || '-'}</dd>
        <dt>{t(`${base}.status.authority`)}</dt>
        <dd>{authorityText(t, snapshot?.authorityState)}</dd>
        <dt>{t(`${base}.status.peer`)}</dt>
        <dd className="gcs-mono">{snapshot?.peerId || '-'}</dd>
      </dl>
      {failure && (
        <p className="gcs-workspace__error" role="alert">
          {failure.text}
          <FailureCode code={failure.code} />
        </p>
      )}
    </section>
  );
}

function Features() {
  const { t } = useTranslation();
  const { snapshot, busy } = useAppStore((s) => s.corvexMonitor);
  const list = useAppStore((s) => s.requestCorvexFeatureList);
  const detail = useAppStore((s) => s.requestCorvexFeatureDetail);
  const usable = !!snapshot?.peerReady && !busy;
  return (
    <section className="gcs-workspace__panel" aria-label={t(`${base}.features.ariaLabel`)}>
      <h2>{t(`${base}.features.heading`)}</h2>
      <Button size="sm" kind="tertiary" disabled={!usable} onClick={() => void list()}>
        {t(`${base}.buttons.refreshFeatureList`)}
      </Button>
      <p className="gcs-mono">{snapshot?.featureStatus || 'WAIT'}</p>
      <div className="gcs-workspace__actions">
        {(snapshot?.featureNames ?? []).map((name) => (
          <Button key={name} size="sm" kind="ghost" disabled={!usable} onClick={() => void detail(name)}>
            {t(`${base}.buttons.featureDetail`, { feature: name })}
          </Button>
        ))}
      </div>
      {(snapshot?.featureDetails.length ?? 0) > 0 && (
        <table className="gcs-table">
          <thead>
            <tr>
              <th>{t(`${base}.tables.name`)}</th>
              <th>{t(`${base}.tables.group`)}</th>
              <th>{t(`${base}.tables.running`)}</th>
              <th>{t(`${base}.tables.description`)}</th>
            </tr>
          </thead>
          <tbody>
            {snapshot!.featureDetails.map((feature) => (
              <tr key={feature.name}>
                <td>{feature.name}</td>
                <td>{feature.group}</td>
                <td>{feature.running ? 'yes' : 'no'}</td>
                <td>{feature.description || feature.lastMessage}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

export default function CorvexMonitorWorkspace() {
  useRuntimeAutoStart();
  useDiscoveryStart(true);
  useSnapshotPolling();
  return (
    <WorkspaceSection kind="corvex" labelKey="shell.corvexMonitor.connection.ariaLabel" titleKey="shell.corvexMonitor.title" copyKey="shell.corvexMonitor.subtitle">
      <div className="gcs-workspace__grid">
        <Discovery />
        <Connection />
        <Features />
      </div>
    </WorkspaceSection>
  );
}
