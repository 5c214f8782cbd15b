import { InlineNotification, Tag, Toggle } from '@carbon/react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { GatewayStatus } from '../bridge/types';
import { appStore, useAppStore } from '../store/appStore';
import { currentBridge } from '../store/bridgeSlot';
import { createStatusPoller } from './gatewayStatusPoll';
import { lanPanelView } from './lanPanelView';

export function LocalNetworkPanel() {
  const { t } = useTranslation();
  const allowLan = useAppStore((s) => s.gatewayAllowLan);
  const port = useAppStore((s) => s.gatewayPort);
  const saving = useAppStore((s) => s.settingsSaving);
  const leftPage = useAppStore((s) => s.gatewayLeftPage);
  const [status, setStatus] = useState<GatewayStatus | null>(null);
  const poller = useRef<ReturnType<typeof createStatusPoller> | null>(null);
  // Each time the saves are done, the gateway is asked again before its state
  // counts: `round` counts those times while the panel is open, `answered` the
  // last one whose read came back. Counted during render, so no frame shows
  // the state from before the read as settled.
  const [wasSaving, setWasSaving] = useState(saving);
  const [round, setRound] = useState(0);
  const [answered, setAnswered] = useState(0);
  if (wasSaving !== saving) {
    setWasSaving(saving);
    if (!saving) setRound(round + 1);
  }

  useEffect(() => {
    const panelPoller = createStatusPoller({ fetchStatus: () => currentBridge().getGatewayStatus(), onStatus: setStatus });
    poller.current = panelPoller;
    panelPoller.open();
    return () => panelPoller.close();
  }, []);

  useEffect(() => {
    if (round === 0 || !poller.current) return;
    let current = true;
    void poller.current.refresh().then(() => {
      if (current) setAnswered(round);
    });
    return () => {
      current = false;
    };
  }, [round]);

  const settling = saving || answered !== round;
  const view = lanPanelView({ switchOn: allowLan, status, settling, leftPage });
  const scopeText = (lan: boolean) => (lan ? t('settings.gateway.state.lan') : t('settings.gateway.state.local'));

  return (
    <section className="gcs-settings__panel gcs-lan" aria-labelledby="gcs-settings-lan" aria-busy={settling}>
      <h2 id="gcs-settings-lan">{t('settings.gateway.heading')}</h2>
      <p className="gcs-settings__copy">{t('settings.gateway.copy')}</p>
      <div className="gcs-lan__toggle">
        <Toggle
          id="gcs-lan-toggle"
          labelText={t('settings.gateway.allowLan')}
          labelA=""
          labelB=""
          toggled={allowLan}
          disabled={view.toggleDisabled}
          onToggle={(value: boolean) => {
            appStore.getState().setGatewayAllowLan(value);
            poller.current?.follow(value);
          }}
        />
        <Tag type={view.scopeLan ? 'green' : 'gray'} size="sm" className="gcs-lan__scope">
          {scopeText(view.scopeLan)}
        </Tag>
      </div>
      <dl className="gcs-lan__addresses">
        <dt>{t('settings.gateway.localAddress')}</dt>
        <dd className="gcs-mono gcs-lan__local">{status?.localUrl ?? `http://127.0.0.1:${port}`}</dd>
        {view.scopeLan && (
          <>
            <dt>{t('settings.gateway.lanAddress')}</dt>
            <dd className="gcs-lan__lan">
              {view.lanUrls.length > 0
                ? view.lanUrls.map((url) => (
                    <div key={url} className="gcs-mono">
                      {url}
                    </div>
                  ))
                : t('settings.gateway.addressPending')}
            </dd>
          </>
        )}
      </dl>
      {view.notRunning && (
        <InlineNotification
          kind="error"
          lowContrast
          hideCloseButton
          title={t('settings.gateway.unavailable')}
          subtitle={view.notRunning.error ?? t('settings.gateway.unavailableCopy')}
        />
      )}
      {view.leftPage && (
        <InlineNotification
          kind="warning"
          lowContrast
          hideCloseButton
          className="gcs-lan__left"
          title={t('settings.gateway.leftPage.title')}
          subtitle={t('settings.gateway.leftPage.copy')}
        />
      )}
      {view.mismatch && (
        <InlineNotification
          kind="warning"
          lowContrast
          hideCloseButton
          className="gcs-lan__mismatch"
          title={t('settings.gateway.mismatch.title')}
          subtitle={t('settings.gateway.mismatch.copy', { scope: scopeText(view.mismatch.gatewayLan) })}
        >
          {view.mismatch.error && <span className="gcs-mono gcs-lan__error">{view.mismatch.error}</span>}
        </InlineNotification>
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
