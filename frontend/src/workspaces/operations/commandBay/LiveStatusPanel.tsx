import { Button, InlineNotification, NumberInput, Tag } from '@carbon/react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { useAppStore } from '../../../store/appStore';
import { bayGoToLock } from '../../../store/slices/commandBaySlice';
import { distanceToTarget, reviewGoToFields } from '../../../commandBay/goTo';
import { FailureCode, failureText } from '../../../frame/MonitorFailure';
import { shownName } from '../../../fleet/vehicleNames';
import { stationLossText } from '../../../session/recordText';
import { linkFailureNotice, type LinkFailureNotice } from '../../../monitor/monitorRules';
import { linkWords, type AuthorityWord, type SessionWord, type TelemetryWord } from '../../../monitor/feedAge';
import { lockText } from './labels';

const REFRESH_GAP_MS = 500;
const SESSION_TONE: Record<SessionWord, 'green' | 'red' | 'gray'> = { connected: 'green', disconnected: 'gray', silent: 'red' };
const AUTHORITY_TONE: Record<AuthorityWord, 'green' | 'gray' | 'warm-gray'> = {
  confirmed: 'green',
  requesting: 'gray',
  missing: 'gray',
  unconfirmed: 'warm-gray',
};
const TELEMETRY_TONE: Record<TelemetryWord, 'green' | 'red' | 'gray'> = { live: 'green', stale: 'red', waiting: 'gray' };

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

type FieldNotice = 'invalid' | 'below-ground' | null;

function GoToForm() {
  const { t } = useTranslation();
  const telemetry = useAppStore((s) => s.corvexMonitor.snapshot?.vehicleTelemetry ?? null);
  const lock = useAppStore(useShallow(bayGoToLock));
  const inFlight = useAppStore((s) => s.commandInFlight);
  const pending = useAppStore((s) => s.pendingGoTo);
  const reviewGoTo = useAppStore((s) => s.reviewGoTo);
  const cancelGoTo = useAppStore((s) => s.cancelGoTo);
  const confirmGoTo = useAppStore((s) => s.confirmGoTo);
  const [fields, setFields] = useState({ x: '0', y: '0', z: '0' });
  const [notice, setNotice] = useState<FieldNotice>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const usable = lock === null && !inFlight;
  const base = 'shell.objectPanel.liveStatus.goto';

  const onReview = () => {
    const review = reviewGoToFields(fields);
    setNotice(review.kind === 'target' ? null : review.kind);
    if (review.kind === 'target') reviewGoTo(review.target);
    else cancelGoTo();
  };
  const onConfirm = async () => {
    setFailure(null);
    const outcome = await confirmGoTo();
    if (outcome.kind === 'failed') setFailure(outcome.message);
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
      <h4>{t(`${base}.heading`)}</h4>
      <p className="gcs-goto__caption">{t(`${base}.frame`)}</p>
      <div className="gcs-goto__fields">
        {field('x')}
        {field('y')}
        {field('z')}
      </div>
      <Button size="sm" kind="secondary" disabled={!usable} onClick={onReview}>
        {t(`${base}.review`)}
      </Button>
      {notice && <p className="gcs-goto__invalid">{t(notice === 'invalid' ? `${base}.invalid` : `${base}.belowGround`)}</p>}
      {pending && (
        <div className="gcs-goto__review">
          <h5>{t(`${base}.confirmHeading`)}</h5>
          <p>
            X {pending.xM.toFixed(2)} m · Y {pending.yM.toFixed(2)} m · Z {pending.zM.toFixed(2)} m
          </p>
          {telemetry && (
            <p className="gcs-goto__distance">{t(`${base}.distance`, { distance: distanceToTarget(telemetry, pending).toFixed(2) })}</p>
          )}
          {lock && (
            <InlineNotification lowContrast hideCloseButton kind="warning" title={t('shell.objectPanel.commandConfirm.locked')} subtitle={lockText(t, lock)} />
          )}
          <Button size="sm" kind="primary" disabled={!usable} onClick={() => void onConfirm()}>
            {t(`${base}.confirm`)}
          </Button>
          <Button size="sm" kind="ghost" disabled={inFlight} onClick={cancelGoTo}>
            {t(`${base}.cancel`)}
          </Button>
        </div>
      )}
      {failure && <InlineNotification kind="error" lowContrast hideCloseButton title={t(`${base}.error`)} subtitle={failure} />}
    </div>
  );
}

// The link's state belongs to the linked vehicle: under any other entry the
// panel names that vehicle instead of showing its state as this entry's own,
// or, while the gateway records it as left, how it came to fly without this station.
function UnlinkedNotice() {
  const { t } = useTranslation();
  const linkedTitle = useAppStore((s) => (s.fleet[0] ? shownName(t, s.fleet[0], s.fleet) : '-'));
  // How the vehicle last linked came to fly without this station, while its link is gone and the gateway records it so.
  const loss = useAppStore((s) => {
    const first = s.fleet[0];
    return first?.left && first.linkState === 'lost' ? stationLossText(t, first.left) : null;
  });
  const base = 'shell.objectPanel.liveStatus';
  return (
    <section className="gcs-live-status" aria-label={t(`${base}.heading`)}>
      <h4>{t(`${base}.heading`)}</h4>
      <InlineNotification
        kind="info"
        lowContrast
        hideCloseButton
        title={t(`${base}.unlinked.title`)}
        subtitle={loss ? t(`${base}.unlinked.lost`, { droneId: linkedTitle, loss }) : t(`${base}.unlinked.detail`, { droneId: linkedTitle })}
      />
    </section>
  );
}

// `linkFailure` is false while the connection tools show the failure themselves.
export function LiveStatusPanel({ linked, linkFailure = true }: { linked: boolean; linkFailure?: boolean }) {
  useStatusPolling();
  return linked ? <LinkedStatus showFailure={linkFailure} /> : <UnlinkedNotice />;
}

// Why the link is not up, or why the connect just made did not replace it, where the operator looks.
function LinkFailureLine() {
  const { t } = useTranslation();
  const failure = useAppStore((s) => s.corvexMonitor.linkFailure);
  const notice = useAppStore((s) => linkFailureNotice(s.corvexMonitor.linkFailure, s.corvexMonitor.snapshot));
  if (!failure || !notice) return null;
  const { text, code } = failureText(t, failure.message);
  return (
    <InlineNotification
      kind="error"
      lowContrast
      hideCloseButton
      className="gcs-live-status__failure"
      title={t(`shell.objectPanel.liveStatus.linkFailure.${LINK_FAILURE_KEYS[notice]}`)}
      subtitle={text}
    >
      <FailureCode code={code} />
    </InlineNotification>
  );
}

// After the operator's Stop nothing starts the link by itself: the panel says it was stopped.
function StoppedNotice() {
  const { t } = useTranslation();
  const stopped = useAppStore((s) => s.corvexMonitor.stoppedByOperator && !s.corvexMonitor.snapshot?.runtimeStarted);
  if (!stopped) return null;
  return (
    <InlineNotification
      kind="info"
      lowContrast
      hideCloseButton
      className="gcs-live-status__stopped"
      title={t('shell.objectPanel.liveStatus.stopped.title')}
      subtitle={t('shell.objectPanel.liveStatus.stopped.detail')}
    />
  );
}

const LINK_FAILURE_KEYS: Record<LinkFailureNotice, string> = {
  'not-started': 'notStarted',
  'connect-failed': 'connectFailed',
  'connect-failed-session-kept': 'sessionKept',
};

function LinkedStatus({ showFailure }: { showFailure: boolean }) {
  const { t } = useTranslation();
  const snapshot = useAppStore((s) => s.corvexMonitor.snapshot);
  const silent = useAppStore((s) => s.corvexMonitor.gatewaySilent);
  const telemetry = snapshot?.vehicleTelemetry ?? null;
  const peerReady = snapshot?.peerReady ?? false;
  const words = linkWords(snapshot, silent);
  const base = 'shell.objectPanel.liveStatus';
  const three = (a: number, b: number, c: number, unit: string) => `${[a, b, c].map((v) => v.toFixed(2)).join(' / ')} ${unit}`;

  return (
    <section className="gcs-live-status" aria-label={t(`${base}.heading`)}>
      <h4>{t(`${base}.heading`)}</h4>
      <div className="gcs-live-status__tags">
        <Tag type={SESSION_TONE[words.session]}>{t(`${base}.session.${words.session}`)}</Tag>
        <Tag type={AUTHORITY_TONE[words.authority]}>{t(`${base}.authority.${words.authority}`)}</Tag>
        <Tag type={TELEMETRY_TONE[words.telemetry]}>{t(`${base}.telemetry.${words.telemetry}`)}</Tag>
      </div>
      <StoppedNotice />
      {showFailure && <LinkFailureLine />}
      {telemetry && !peerReady && <p className="gcs-live-status__last-known">{t(`${base}.lastKnown`)}</p>}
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
