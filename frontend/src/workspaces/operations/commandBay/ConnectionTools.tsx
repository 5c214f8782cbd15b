import { Button, InlineNotification, Tag, TextInput } from '@carbon/react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { MAX_PORT, parseIntegerInput } from '../../../monitor/monitorRules';
import { useDiscoveryStart, useRuntimeAutoStart, useSnapshotPolling } from '../../../monitor/useMonitorRuntime';
import { useAppStore } from '../../../store/appStore';

// Opened from "Get control" while no session is ready: start, discover, connect, then ask for authority.
export function ConnectionTools() {
  const { t } = useTranslation();
  const { snapshot, config, busy, error } = useAppStore((s) => s.corvexMonitor);
  const setConfig = useAppStore((s) => s.setCorvexMonitorConfig);
  const connectDevice = useAppStore((s) => s.connectCorvexDiscoveredDevice);
  const connect = useAppStore((s) => s.connectCorvexMonitor);
  const authority = useAppStore((s) => s.requestCorvexMonitorAuthority);
  const [portText, setPortText] = useState(config.remoteTcpPort > 0 ? String(config.remoteTcpPort) : '');
  useRuntimeAutoStart();
  useDiscoveryStart(false);
  useSnapshotPolling();
  const base = 'shell.objectPanel.connectionTools';
  const started = !!snapshot?.runtimeStarted;
  const ready = !!snapshot?.peerReady;
  const state = ready ? 'connected' : started ? 'listening' : 'starting';
  const fresh = (snapshot?.discoveredDevices ?? []).filter((device) => !device.stale);
  const port = parseIntegerInput(portText, 1, MAX_PORT);

  return (
    <section className="gcs-bay__tools" aria-label={t(`${base}.ariaLabel`)}>
      <h5>
        {t(`${base}.heading`)} <Tag size="sm" type={ready ? 'green' : 'cool-gray'}>{t(`${base}.state.${state}`)}</Tag>
      </h5>
      {error && <InlineNotification lowContrast hideCloseButton kind="error" title={t(`${base}.error`)} subtitle={error} />}
      {ready ? (
        <Button size="sm" disabled={busy} onClick={() => void authority()}>
          {t('shell.corvexMonitor.buttons.authority')}
        </Button>
      ) : (
        <>
          {fresh.map((device) => (
            <Button key={device.id} size="sm" kind="tertiary" disabled={busy} onClick={() => void connectDevice(device.id)}>
              {t(`${base}.connectDevice`, { name: device.displayName })}
            </Button>
          ))}
          <form
            className="gcs-bay__tools-form"
            onSubmit={(event) => {
              event.preventDefault();
              if (port !== null) void connect();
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
              value={portText}
              invalid={portText !== '' && port === null}
              invalidText={`1–${MAX_PORT}`}
              onChange={(event) => {
                setPortText(event.target.value);
                const parsed = parseIntegerInput(event.target.value, 1, MAX_PORT);
                if (parsed !== null) setConfig({ remoteTcpPort: parsed });
              }}
            />
            <Button size="sm" type="submit" kind="secondary" disabled={busy || !started || port === null}>
              {t('shell.corvexMonitor.buttons.connectManual')}
            </Button>
          </form>
        </>
      )}
    </section>
  );
}
