import { InlineNotification, Tag, Toggle } from '@carbon/react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { GatewayStatus } from '../bridge/types';
import { appStore, useAppStore } from '../store/appStore';
import { currentBridge } from '../store/bridgeSlot';
import { createStatusPoller } from './gatewayStatusPoll';

export function LocalNetworkPanel() {
  const { t } = useTranslation();
  const allowLan = useAppStore((s) => s.gatewayAllowLan);
  const port = useAppStore((s) => s.gatewayPort);
  const [status, setStatus] = useState<GatewayStatus | null>(null);
  const poller = useRef<ReturnType<typeof createStatusPoller> | null>(null);

  useEffect(() => {
    const panelPoller = createStatusPoller({ fetchStatus: () => currentBridge().getGatewayStatus(), onStatus: setStatus });
    poller.current = panelPoller;
    panelPoller.open();
    return () => panelPoller.close();
  }, []);

  const notRunning = status !== null && !status.running;
  const lanUrls = status?.lanUrls ?? [];

  return (
    <section className="gcs-settings__panel gcs-lan" aria-labelledby="gcs-settings-lan">
      <h2 id="gcs-settings-lan">{t('settings.gateway.heading')}</h2>
      <p className="gcs-settings__copy">{t('settings.gateway.copy')}</p>
      <div className="gcs-lan__toggle">
        <Toggle
          id="gcs-lan-toggle"
          labelText={t('settings.gateway.allowLan')}
          labelA=""
          labelB=""
          toggled={allowLan}
          disabled={notRunning}
          onToggle={(value: boolean) => {
            appStore.getState().setGatewayAllowLan(value);
            poller.current?.follow(value);
          }}
        />
        <Tag type={allowLan ? 'green' : 'gray'} size="sm" className="gcs-lan__scope">
          {allowLan ? t('settings.gateway.state.lan') : t('settings.gateway.state.local')}
        </Tag>
      </div>
      <dl className="gcs-lan__addresses">
        <dt>{t('settings.gateway.localAddress')}</dt>
        <dd className="gcs-mono gcs-lan__local">{status?.localUrl ?? `http://127.0.0.1:${port}`}</dd>
        {allowLan && (
          <>
            <dt>{t('settings.gateway.lanAddress')}</dt>
            <dd className="gcs-lan__lan">
              {lanUrls.length > 0
                ? lanUrls.map((url) => (
                    <div key={url} className="gcs-mono">
                      {url}
                    </div>
                  ))
                : t('settings.gateway.addressPending')}
            </dd>
          </>
        )}
      </dl>
      {notRunning && (
        <InlineNotification
          kind="error"
          lowContrast
          hideCloseButton
          title={t('settings.gateway.unavailable')}
          subtitle={status.lastError ?? t('settings.gateway.unavailableCopy')}
        />
      )}
      <InlineNotification
        kind="info"
        lowContrast
        hideCloseButton
        title={t('settings.gateway.securityTitle')}
        subtitle={t('settings.gateway.securityCopy')}
      />
    </section>
  );
}
