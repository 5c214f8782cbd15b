import { Button, InlineNotification, Tag, TextInput } from '@carbon/react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLinkDropCheck } from '../../../frame/LinkDropCheck';
import { FailureCode, failureText } from '../../../frame/MonitorFailure';
import { followConfiguredPort, manualConnectReady, portField, toolsState, typedPort, typePort } from '../../../monitor/connectionTools';
import { deviceEndpoint } from '../../../monitor/linkedVehicle';
import { manualConnectPlan, MAX_PORT } from '../../../monitor/monitorRules';
import { useDiscoveryStart, useRuntimeAutoStart, useSnapshotPolling } from '../../../monitor/useMonitorRuntime';
import { useAppStore } from '../../../store/appStore';

// Opened from "Get control" while no session is ready: start, discover, connect, then ask for authority.
export function ConnectionTools() {
  const { t } = useTranslation();
  const { snapshot, config, busy, error, stoppedByOperator } = useAppStore((s) => s.corvexMonitor);
  const setConfig = useAppStore((s) => s.setCorvexMonitorConfig);
  const connectDevice = useAppStore((s) => s.connectCorvexDiscoveredDevice);
  const connect = useAppStore((s) => s.connectCorvexMonitor);
  const authority = useAppStore((s) => s.requestCorvexMonitorAuthority);
  const start = useAppStore((s) => s.startCorvexMonitor);
  const { guard, question } = useLinkDropCheck({ ip: config.remoteIp, port: config.remoteTcpPort, agentId: config.agentId });
  const [held, setField] = useState(() => portField(config.remoteTcpPort));
  const field = followConfiguredPort(held, config.remoteTcpPort);
  if (field !== held) setField(field);
  useRuntimeAutoStart();
  useDiscoveryStart(false);
  useSnapshotPolling();
  const base = 'shell.objectPanel.connectionTools';
  const started = !!snapshot?.runtimeStarted;
  const ready = !!snapshot?.peerReady;
  const state = toolsState(snapshot, stoppedByOperator);
  const fresh = (snapshot?.discoveredDevices ?? []).filter((device) => !device.stale);
  const port = typedPort(field.text);
  const dialable = manualConnectReady(field, config.remoteTcpPort, started, busy);
  const failure = error ? failureText(t, error) : null;

  return (
    <section className="gcs-bay__tools" aria-label={t(`${base}.ariaLabel`)}>
      <h5>
        {t(`${base}.heading`)} <Tag size="sm" type={ready ? 'green' : 'cool-gray'}>{t(`${base}.state.${state}`)}</Tag>
      </h5>
      {state === 'stopped' && (
        <Button size="sm" kind="secondary" disabled={busy} onClick={() => void start()}>
          {t('shell.corvexMonitor.buttons.startRuntime')}
        </Button>
      )}
      {failure && (
        <InlineNotification lowContrast hideCloseButton kind="error" title={t(`${base}.error`)} subtitle={failure.text}>
          <FailureCode code={failure.code} />
        </InlineNotification>
      )}
      {ready ? (
        <Button size="sm" disabled={busy} onClick={() => void authority()}>
          {t('shell.corvexMonitor.buttons.authority')}
        </Button>
      ) : (
        <>
          {fresh.map((device) => (
            <Button key={device.id} size="sm" kind="tertiary" disabled={busy} onClick={() => guard(() => void connectDevice(device.id), { dials: deviceEndpoint(device) })}>
              {t(`${base}.connectDevice`, { name: device.displayName })}
            </Button>
          ))}
          <form
            className="gcs-bay__tools-form"
            onSubmit={(event) => {
              event.preventDefault();
              if (dialable) guard(() => void connect(), { restarts: manualConnectPlan(config, snapshot) === 'restart' });
            }}
          >
            <TextInput
              id="gcs-tools-ip"
              size="sm"
              labelText={t('shell.corvexMonitor.fields.remoteIp')}
              value={config.remoteIp}
              onChange={(event) => setConfig({ remoteIp: event.target.value })}
            />
            <TextInput
              id="gcs-tools-port"
              size="sm"
              inputMode="numeric"
              labelText={t('shell.corvexMonitor.fields.remoteTcpPort')}
              value={field.text}
              invalid={field.text !== '' && port === null}
              invalidText={`1–${MAX_PORT}`}
              onChange={(event) => {
                const typed = typePort(field, event.target.value);
                setField(typed);
                if (typed.shows !== field.shows) setConfig({ remoteTcpPort: typed.shows });
              }}
            />
            <Button size="sm" type="submit" kind="secondary" disabled={!dialable}>
              {t('shell.corvexMonitor.buttons.connectManual')}
            </Button>
          </form>
        </>
      )}
      {question}
    </section>
  );
}
