import { Button, InlineNotification, Modal, Tag, TextInput } from '@carbon/react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { MANUAL_CANDIDATE_ID, MAX_PORT, parseIntegerInput, type ConnectionCandidate } from '../monitor/monitorRules';
import { useLinkDropCheck } from '../frame/LinkDropCheck';
import { flightRisk } from '../fleet/fleetModel';
import { leftRecordOfDevice, sessionContinuesWithDevice } from '../monitor/linkedVehicle';
import { stationLossText } from '../session/recordText';
import { establishOpensSession, establishRestarts } from '../session/establish';
import { appStore, useAppStore } from '../store/appStore';
import { canEstablish, candidateTag, candidateUsable, type CandidateTag } from '../session/sessionRules';

const SCAN_SECONDS = 10;

const TAG: Record<CandidateTag, { key: string; type: 'warm-gray' | 'green' | 'cool-gray' }> = {
  stale: { key: 'candidate.nextStep.stale', type: 'warm-gray' },
  selected: { key: 'selected', type: 'green' },
  discovered: { key: 'discovered', type: 'cool-gray' },
};

// One scan at a time: discovery now, then a refresh each second for ten seconds.
function useScan(autoStart: boolean) {
  const discover = useAppStore((s) => s.startCorvexDiscovery);
  const refresh = useAppStore((s) => s.refreshCorvexMonitorSnapshot);
  const [remaining, setRemaining] = useState(0);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const stop = () => {
    if (timer.current) clearInterval(timer.current);
    timer.current = null;
  };
  const start = () => {
    stop();
    let left = SCAN_SECONDS;
    setRemaining(left);
    void discover();
    timer.current = setInterval(() => {
      left -= 1;
      void refresh();
      setRemaining(left);
      if (left <= 0) stop();
    }, 1000);
  };
  useEffect(() => {
    if (autoStart) start();
    return stop;
  }, [autoStart]);
  return { remaining, start };
}

// A reloaded page finds the gateway's session as it is: which vehicle, under
// whose control, and whether it flies.
function LinkedSessionNotice() {
  const { t } = useTranslation();
  const snapshot = useAppStore((s) => s.corvexMonitor.snapshot);
  const vehicle = useAppStore((s) => s.fleet[0]);
  if (!snapshot?.peerReady) return null;
  const base = 'shell.entry.connection.linkedSession';
  const risk = flightRisk(vehicle);
  const flight = risk ?? (vehicle.hasLiveData ? 'ground' : 'unknown');
  return (
    <InlineNotification
      lowContrast
      hideCloseButton
      kind="info"
      className="gcs-stage__linked"
      title={t(`${base}.title`)}
      subtitle={t(`${base}.copy`, {
        vehicle: vehicle.title,
        endpoint: snapshot.remoteEndpoint || '-',
        authority: t(`${base}.authority.${snapshot.authorityState === 'CONTROLLER' ? 'held' : 'none'}`),
        flight: t(`${base}.flight.${flight}`),
      })}
    />
  );
}

export function ConnectionPage() {
  const { t } = useTranslation();
  const session = useAppStore((s) => s.connectionSession);
  const snapshot = useAppStore((s) => s.corvexMonitor.snapshot);
  const config = useAppStore((s) => s.corvexMonitor.config);
  const toggle = useAppStore((s) => s.toggleConnectionCandidate);
  const connect = useAppStore((s) => s.connectSelectedDevices);
  const back = useAppStore((s) => s.leaveConnection);
  const { guard, question } = useLinkDropCheck();
  const mode = session?.mode ?? 'single-uav';
  const { remaining, start } = useScan(mode !== 'ugv');
  const [manualOpen, setManualOpen] = useState(false);
  if (!session) return null;
  const base = 'shell.entry.connection';

  const listed = (c: ConnectionCandidate) => candidateUsable(c, snapshot);
  const order = (c: ConnectionCandidate) => (c.source === 'manual' ? 2 : listed(c) ? 0 : 1);
  const tiles = session.candidates
    .map((candidate, index) => ({ candidate, index }))
    .sort((a, b) => order(a.candidate) - order(b.candidate) || a.index - b.index)
    .map(({ candidate }) => candidate)
    .filter((candidate) => candidate.source === 'corvex');
  const hasManual = session.candidates.some((c) => c.id === MANUAL_CANDIDATE_ID);

  return (
    <section className="gcs-stage gcs-stage--connection" aria-label={t('shell.entry.stage.connection')}>
      <h1 className="gcs-stage__heading">{t(`${base}.heading`)}</h1>
      <p className="gcs-stage__copy">{t(`${base}.copy.${mode}`)}</p>
      <LinkedSessionNotice />
      <div className="gcs-stage__grid">
        <div className="gcs-stage__main">
          <div className="gcs-stage__toolbar">
            <h2>{t(`${base}.discoveryStatus.heading`)}</h2>
            <Button size="sm" kind="tertiary" disabled={remaining > 0} onClick={start}>
              {remaining > 0 ? t(`${base}.discoveryStatus.scanningCountdown`, { seconds: remaining }) : t(`${base}.discoveryStatus.rescan`)}
            </Button>
          </div>
          <div className="gcs-stage__tiles" role="list" aria-label={t(`${base}.discoveryStatus.results`)}>
            {tiles.length === 0 && <p className="gcs-stage__empty">{t(`${base}.discoveryStatus.empty`)}</p>}
            {tiles.map((candidate) => {
              const selected = session.selectedIds.includes(candidate.id);
              const usable = listed(candidate);
              const tag = TAG[candidateTag(candidate, selected)];
              const linked = sessionContinuesWithDevice(snapshot, candidate.id);
              // A vehicle this station left armed or in the air is never just "Discovered".
              const left = leftRecordOfDevice(snapshot, candidate.id);
              return (
                <article key={candidate.id} role="listitem" className={`gcs-stage__tile${selected ? ' gcs-stage__tile--selected' : ''}`}>
                  <h3>{candidate.title}</h3>
                  <p className="gcs-mono">{candidate.ip ? `${candidate.ip}:${candidate.tcpPort}` : t(`${base}.candidate.ipPending`)}</p>
                  <Tag size="sm" type={tag.type}>
                    {t(`${base}.${tag.key}`)}
                  </Tag>
                  {linked && (
                    <Tag size="sm" type="green">
                      {t(`${base}.linkedSession.tag`)}
                    </Tag>
                  )}
                  {left && (
                    <Tag size="sm" type="red" className="gcs-stage__left">
                      {stationLossText(t, left)}
                    </Tag>
                  )}
                  <p>
                    {t(`${base}.candidate.fields.protocolVersion`)}: {candidate.protocolVersion || '-'}
                  </p>
                  <Button size="sm" kind={selected ? 'secondary' : 'primary'} disabled={!usable} onClick={() => toggle(candidate.id)}>
                    {t(selected ? `${base}.actions.selected` : `${base}.actions.select`, { title: candidate.title })}
                  </Button>
                </article>
              );
            })}
            {hasManual && (
              <article role="listitem" className="gcs-stage__tile gcs-stage__tile--manual">
                <h3>{t(`${base}.manualModal.entryTitle`)}</h3>
                <p>{t(`${base}.manualModal.entryCopy`)}</p>
                <Button size="sm" kind="tertiary" onClick={() => setManualOpen(true)}>
                  {t(`${base}.manualModal.open`)}
                </Button>
              </article>
            )}
          </div>
          <div className="gcs-stage__actions">
            <Button size="md" kind="secondary" onClick={back}>
              {t(`${base}.actions.back`)}
            </Button>
            {session.selectedIds.length > 0 && (
              <Button
                size="md"
                disabled={!canEstablish(session, config, snapshot)}
                onClick={() =>
                  guard(connect, {
                    opensSession: establishOpensSession(session, config, snapshot),
                    restarts: establishRestarts(session, config, snapshot),
                  })
                }
              >
                {t(`${base}.actions.connect`)}
              </Button>
            )}
          </div>
          {question}
        </div>
        <aside className="gcs-stage__guide">
          <h2>{t(`${base}.guidance.heading`)}</h2>
          <p>{t(`${base}.guidance.intro`)}</p>
          <dl>
            <dt>{t(`${base}.guidance.portLabel`)}</dt>
            <dd>{t(`${base}.guidance.portValue`)}</dd>
            <dt>{t(`${base}.guidance.mechanismLabel`)}</dt>
            <dd>{t(`${base}.guidance.mechanismValue`)}</dd>
            <dt>{t(`${base}.guidance.protocolLabel`)}</dt>
            <dd>{t(`${base}.guidance.protocolValue`)}</dd>
          </dl>
          <p>{t(`${base}.guidance.note`)}</p>
        </aside>
      </div>
      {manualOpen && (
        <ManualDialog
          onClose={() => setManualOpen(false)}
          onEstablish={() => {
            const now = appStore.getState();
            const { config: edited, snapshot: held } = now.corvexMonitor;
            const chosen = now.connectionSession;
            guard(now.connectSelectedDevices, {
              opensSession: chosen ? establishOpensSession(chosen, edited, held) : false,
              restarts: chosen ? establishRestarts(chosen, edited, held) : false,
            });
          }}
        />
      )}
    </section>
  );
}

// The typed endpoint stays in the dialog until it is sent, and then with the
// manual candidate: while a session is up, each refresh brings the session's
// own endpoint back into the edited configuration.
function ManualDialog({ onClose, onEstablish }: { onClose: () => void; onEstablish: () => void }) {
  const { t } = useTranslation();
  const config = useAppStore((s) => s.corvexMonitor.config);
  const setEndpoint = useAppStore((s) => s.setManualEndpoint);
  const session = useAppStore((s) => s.connectionSession);
  const toggle = useAppStore((s) => s.toggleConnectionCandidate);
  const [ipText, setIpText] = useState(config.remoteIp);
  const [portText, setPortText] = useState(config.remoteTcpPort > 0 ? String(config.remoteTcpPort) : '');
  const port = parseIntegerInput(portText, 1, MAX_PORT);
  const base = 'shell.entry.connection';
  const ready = ipText.trim() !== '' && port !== null;
  return (
    <Modal
      open
      modalHeading={t(`${base}.manualModal.heading`)}
      primaryButtonText={t(`${base}.actions.connect`)}
      secondaryButtonText={t(`${base}.manualModal.cancel`)}
      closeButtonLabel={t(`${base}.manualModal.cancel`)}
      primaryButtonDisabled={!ready}
      onRequestClose={onClose}
      onRequestSubmit={() => {
        if (!ready) return;
        setEndpoint(ipText, port);
        if (!session?.selectedIds.includes(MANUAL_CANDIDATE_ID)) toggle(MANUAL_CANDIDATE_ID);
        onEstablish();
        onClose();
      }}
    >
      <p>{t(`${base}.manualModal.copy`)}</p>
      <TextInput
        id="gcs-manual-ip"
        labelText={t(`${base}.fields.remoteIp`)}
        value={ipText}
        onChange={(event) => setIpText(event.target.value)}
      />
      <TextInput
        id="gcs-manual-port"
        labelText={t(`${base}.fields.corvexPort`)}
        inputMode="numeric"
        value={portText}
        invalid={portText !== '' && port === null}
        invalidText={t(`${base}.manualModal.copy`)}
        onChange={(event) => setPortText(event.target.value)}
      />
    </Modal>
  );
}
