import { Button, InlineNotification, NumberInput, Tag } from '@carbon/react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../../../store/appStore';
import { errorMessage } from '../../../store/errors';
import type { Target } from './confirmation';

const REFRESH_GAP_MS = 500;

// While the runtime runs: one refresh at once, then one 500 ms after each answer,
// so refreshes never overlap.
function useStatusPolling() {
  const runtimeStarted = useAppStore((s) => s.corvexMonitor.snapshot?.runtimeStarted ?? false);
  const refresh = useAppStore((s) => s.refreshCorvexMonitorSnapshot);
  useEffect(() => {
    if (!runtimeStarted) return undefined;
    let stopped = false;
    let timer = setTimeout(function tick() {
      void refresh().then(() => {
        if (!stopped) timer = setTimeout(tick, REFRESH_GAP_MS);
      });
    }, 0);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [runtimeStarted, refresh]);
}

type Review = { kind: 'closed' } | { kind: 'invalid' } | { kind: 'review'; target: Target };

function GoToForm() {
  const { t } = useTranslation();
  const snapshot = useAppStore((s) => s.corvexMonitor.snapshot);
  const busy = useAppStore((s) => s.corvexMonitor.busy);
  const sendGoTo = useAppStore((s) => s.sendGoTo);
  const [fields, setFields] = useState({ x: '0', y: '0', z: '0' });
  const [review, setReview] = useState<Review>({ kind: 'closed' });
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const usable =
    !!snapshot?.peerReady && snapshot.authorityState === 'CONTROLLER' && snapshot.telemetryFresh && !busy && !sending;

  const onReview = () => {
    const [x, y, z] = [fields.x, fields.y, fields.z].map((value) => (value.trim() === '' ? Number.NaN : Number(value)));
    setReview([x, y, z].every(Number.isFinite) ? { kind: 'review', target: { xM: x, yM: y, zM: z } } : { kind: 'invalid' });
  };
  const onConfirm = async (target: Target) => {
    setSending(true);
    setFailure(null);
    try {
      await sendGoTo(target);
      setReview({ kind: 'closed' });
    } catch (error) {
      setFailure(errorMessage(error));
    } finally {
      setSending(false);
    }
  };
  const field = (axis: 'x' | 'y' | 'z') => (
    <NumberInput
      id={`gcs-goto-${axis}`}
      label={axis.toUpperCase()}
      step={0.1}
      value={fields[axis]}
      disabled={!usable}
      allowEmpty
      hideSteppers
      onChange={(event) => setFields({ ...fields, [axis]: (event.target as HTMLInputElement).value })}
    />
  );

  return (
    <div className="gcs-goto">
      <h4>{t('shell.objectPanel.liveStatus.goto.heading')}</h4>
      <p className="gcs-goto__caption">{t('shell.objectPanel.liveStatus.goto.frame')}</p>
      <div className="gcs-goto__fields">
        {field('x')}
        {field('y')}
        {field('z')}
      </div>
      <Button size="sm" kind="secondary" disabled={!usable} onClick={onReview}>
        {t('shell.objectPanel.liveStatus.goto.review')}
      </Button>
      {review.kind === 'invalid' && <p className="gcs-goto__invalid">{t('shell.objectPanel.liveStatus.goto.invalid')}</p>}
      {review.kind === 'review' && (
        <div className="gcs-goto__review">
          <h5>{t('shell.objectPanel.liveStatus.goto.confirmHeading')}</h5>
          <p>
            X {review.target.xM.toFixed(2)} m · Y {review.target.yM.toFixed(2)} m · Z {review.target.zM.toFixed(2)} m
          </p>
          <Button size="sm" kind="primary" disabled={sending} onClick={() => void onConfirm(review.target)}>
            {t('shell.objectPanel.liveStatus.goto.confirm')}
          </Button>
          <Button size="sm" kind="ghost" disabled={sending} onClick={() => setReview({ kind: 'closed' })}>
            {t('shell.objectPanel.liveStatus.goto.cancel')}
          </Button>
        </div>
      )}
      {failure && (
        <InlineNotification kind="error" lowContrast hideCloseButton title={t('shell.objectPanel.liveStatus.goto.error')} subtitle={failure} />
      )}
    </div>
  );
}

export function LiveStatusPanel() {
  const { t } = useTranslation();
  useStatusPolling();
  const snapshot = useAppStore((s) => s.corvexMonitor.snapshot);
  const telemetry = snapshot?.vehicleTelemetry ?? null;
  const peerReady = snapshot?.peerReady ?? false;
  const authority = snapshot?.authorityState;
  const base = 'shell.objectPanel.liveStatus';
  const three = (a: number, b: number, c: number, unit: string) => `${[a, b, c].map((v) => v.toFixed(2)).join(' / ')} ${unit}`;

  return (
    <section className="gcs-live-status" aria-label={t(`${base}.heading`)}>
      <h4>{t(`${base}.heading`)}</h4>
      <div className="gcs-live-status__tags">
        <Tag type={peerReady ? 'green' : 'gray'}>{t(peerReady ? `${base}.session.connected` : `${base}.session.disconnected`)}</Tag>
        <Tag type={authority === 'CONTROLLER' ? 'green' : 'gray'}>
          {t(
            authority === 'CONTROLLER'
              ? `${base}.authority.confirmed`
              : authority === 'REQUESTING'
                ? `${base}.authority.requesting`
                : `${base}.authority.missing`,
          )}
        </Tag>
        <Tag type={snapshot?.telemetryFresh ? 'green' : telemetry ? 'red' : 'gray'}>
          {t(snapshot?.telemetryFresh ? `${base}.telemetry.live` : telemetry ? `${base}.telemetry.stale` : `${base}.telemetry.waiting`)}
        </Tag>
      </div>
      {telemetry ? (
        <dl className="gcs-facts">
          <dt>{t(`${base}.fields.flightMode`)}</dt>
          <dd>{telemetry.flightMode || '-'}</dd>
          <dt>{t(`${base}.fields.arm`)}</dt>
          <dd>{t(telemetry.armed ? `${base}.states.armed` : `${base}.states.disarmed`)}</dd>
          <dt>{t(`${base}.fields.battery`)}</dt>
          <dd>{telemetry.batteryPercent.toFixed(1)}%</dd>
          <dt>{t(`${base}.fields.position`)}</dt>
          <dd>{three(telemetry.xM, telemetry.yM, telemetry.zM, 'm')}</dd>
          <dt>{t(`${base}.fields.velocity`)}</dt>
          <dd>{three(telemetry.vxMps, telemetry.vyMps, telemetry.vzMps, 'm/s')}</dd>
        </dl>
      ) : (
        peerReady && (
          <InlineNotification
            kind="warning"
            lowContrast
            hideCloseButton
            title={t(`${base}.telemetry.waiting`)}
            subtitle={t(`${base}.telemetry.waitingDetail`)}
          />
        )
      )}
      <GoToForm />
    </section>
  );
}
