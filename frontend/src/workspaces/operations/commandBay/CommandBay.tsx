import { Button, InlineNotification, Tag } from '@carbon/react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { useAppStore } from '../../../store/appStore';
import { bayGate, goesOutAtOnce } from '../../../store/slices/commandBaySlice';
import { outcomeError } from '../../../store/slices/corvexMonitorSlice';
import {
  authorityLock,
  commandAvailability,
  commandButtonDisabled,
  commandLock,
  conclusion,
  decisionGroups,
  recommendedCommand,
  recoveryOnStaleState,
  type CommandAvailability,
  type CommandGate,
  type CommandId,
  type CommandSubject,
} from '../../../commandBay/availability';
import { authorityRefusal } from '../../../commandBay/authorityRefusal';
import { dialledName, sessionDevice } from '../../../monitor/linkedVehicle';
import { percentText } from '../../../fleet/valueText';
import { shownName } from '../../../fleet/vehicleNames';
import { ConnectionTools } from './ConnectionTools';
import { EmergencyStopDialog } from './EmergencyStopDialog';
import { commandLabelKey, lockReasonText, lockText } from './labels';
import { LiveStatusPanel } from './LiveStatusPanel';

// The focused vehicle's name, with its endpoint where another known vehicle goes by it too.
function useSubjectName(subject: CommandSubject): string {
  const { t } = useTranslation();
  return useAppStore((s) => {
    const vehicle = s.fleet.find((v) => v.id === s.focusId);
    return vehicle ? shownName(t, vehicle, s.fleet) : subject.id;
  });
}

function ConclusionLine({ subject, entries, gate, pending }: {
  subject: CommandSubject;
  entries: CommandAvailability[];
  gate: CommandGate;
  pending: CommandId | null;
}) {
  const { t } = useTranslation();
  const line = conclusion(subject, entries, gate, pending);
  const text =
    line.kind === 'confirm-pending'
      ? t('shell.objectPanel.commandGate.nextSteps.confirmPending', { command: t(commandLabelKey(line.command)) })
      : line.kind === 'ready'
        ? t('shell.objectPanel.commandGate.conclusions.ready')
        : lockText(t, line);
  return <p className="gcs-bay__conclusion">{text}</p>;
}

function CommandButton({ entry, gate }: { entry: CommandAvailability; gate: CommandGate }) {
  const { t } = useTranslation();
  const press = useAppStore((s) => s.pressCommand);
  return (
    <Button
      size="md"
      kind={entry.commandId === 'land' || entry.commandId === 'return' ? 'secondary' : 'primary'}
      disabled={commandButtonDisabled(entry, gate)}
      title={entry.lockReason ? lockReasonText(t, entry.lockReason) : undefined}
      onClick={() => press(entry.commandId)}
    >
      {t(commandLabelKey(entry.commandId))}
    </Button>
  );
}

function FinalConfirmation({ subject, command, entries, gate }: {
  subject: CommandSubject;
  command: CommandId;
  entries: CommandAvailability[];
  gate: CommandGate;
}) {
  const { t } = useTranslation();
  const confirm = useAppStore((s) => s.confirmPendingCommand);
  const cancel = useAppStore((s) => s.cancelPendingCommand);
  const inFlight = useAppStore((s) => s.commandInFlight);
  const label = t(commandLabelKey(command));
  const name = useSubjectName(subject);
  const base = 'shell.objectPanel.commandConfirm';
  // Only commands that reach the link are held back by a lock; the others send nothing.
  const entry = entries.find((candidate) => candidate.commandId === command);
  const lock = entry?.requiresConfirm ? commandLock(subject, entries, gate, command) : null;
  const onStaleState = lock === null && recoveryOnStaleState(subject);
  return (
    <section className="gcs-bay__confirm" aria-label={t(`${base}.heading`)}>
      <h4>{t(`${base}.heading`)}</h4>
      <p>{t(`${base}.summary`, { droneId: name, command: label })}</p>
      <dl className="gcs-facts">
        <dt>{t(`${base}.fields.object`)}</dt>
        <dd>{name}</dd>
        <dt>{t(`${base}.fields.consequence`)}</dt>
        <dd>{t(`${base}.consequences.${command}`)}</dd>
        <dt>{t(`${base}.fields.currentState`)}</dt>
        <dd>{t(`${base}.currentStateValue`, { link: t(`shell.linkState.${subject.linkState}`), battery: percentText(subject.battery) })}</dd>
      </dl>
      {lock && (
        <InlineNotification lowContrast hideCloseButton kind="warning" title={t(`${base}.locked`)} subtitle={lockText(t, lock)} />
      )}
      {onStaleState && (
        <InlineNotification
          lowContrast
          hideCloseButton
          kind="warning"
          title={t('shell.objectPanel.liveStatus.telemetry.stale')}
          subtitle={t(`${base}.staleState`, { command: label })}
        />
      )}
      {/* Land and Return go out whatever else of this page is being sent. */}
      <Button size="sm" kind="primary" disabled={(inFlight && !goesOutAtOnce(command)) || lock !== null} onClick={() => void confirm()}>
        {t(`${base}.confirm`, { command: label })}
      </Button>
      <Button size="sm" kind="ghost" onClick={cancel}>
        {t(`${base}.cancel`)}
      </Button>
    </section>
  );
}

// A request for control that came back without it says why, where the operator pressed.
function RefusalNotice({ error }: { error: string }) {
  const { t } = useTranslation();
  const base = 'shell.objectPanel.authorityRefusal';
  return (
    <InlineNotification
      lowContrast
      hideCloseButton
      kind="warning"
      className="gcs-bay__refusal"
      title={t(`${base}.title`)}
      subtitle={t(`${base}.reasons.${authorityRefusal(error)}`)}
    >
      <span className="gcs-mono gcs-bay__refusal-text">{error}</span>
    </InlineNotification>
  );
}

export function CommandBay({ subject }: { subject: CommandSubject }) {
  const { t } = useTranslation();
  const stage = useAppStore((s) => s.sessionStage);
  const mode = useAppStore((s) => s.operationMode);
  const peerReady = useAppStore((s) => !!s.corvexMonitor.snapshot?.peerReady);
  const busy = useAppStore((s) => s.corvexMonitor.busy);
  const gate = useAppStore(useShallow(bayGate));
  const pending = useAppStore((s) => s.pendingCommand);
  const requestAuthority = useAppStore((s) => s.requestCorvexMonitorAuthority);
  const openEmergency = useAppStore((s) => s.openEmergencyStop);
  const [toolsOpen, setToolsOpen] = useState(false);
  // The monitor's answer to the last "Get control" that did not bring control.
  const [refusal, setRefusal] = useState<string | null>(null);
  useEffect(() => {
    if (gate.control || !peerReady) setRefusal(null);
  }, [gate.control, peerReady]);
  const name = useSubjectName(subject);
  // The broadcast name of the session's vehicle, beside the name it goes by here; a
  // device selected or dialled since is not the session's.
  const deviceName = useAppStore((s) => sessionDevice(s.corvexMonitor.snapshot)?.displayName ?? '');
  const showDevice = subject.linked && deviceName !== '' && deviceName !== subject.id;
  // A connect that a stop cut short dials nothing any more.
  const dialling = useAppStore((s) =>
    s.corvexMonitor.dialling && s.corvexMonitor.snapshot?.runtimeStarted ? dialledName(s.corvexMonitor.dialling, s.corvexMonitor.snapshot) : null,
  );
  // A confirmation opens below the fold of a short panel: scroll down to the emergency
  // stop right under it, so Confirm and the stop both show.
  const estop = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    // Newer browsers answer with a promise; the effect must not hand it back as its cleanup.
    if (pending) void estop.current?.scrollIntoView?.({ block: 'nearest' });
  }, [pending]);

  const entries = commandAvailability(subject, stage, mode);
  const groups = decisionGroups(entries, recommendedCommand(subject));
  // The shortcut brings control: it shows while control is missing, never for an operation of the page in flight.
  const showShortcut = stage === 'live' && !gate.control;
  const controlLock = authorityLock(subject);

  return (
    <section className="gcs-bay" aria-label={t('shell.objectPanel.commandBay.ariaLabel')}>
      <p className="gcs-bay__identity">
        {t('shell.objectPanel.commandBay.identity', {
          droneId: name,
          phase: subject.lastKnown
            ? t('shell.objectPanel.commandBay.lastKnown', { phase: t(`shell.objectPanel.commandBay.phase.${subject.phase}`) })
            : t(`shell.objectPanel.commandBay.phase.${subject.phase}`),
        })}
      </p>
      {showDevice && (
        <p className="gcs-bay__device">
          {t('shell.objectPanel.commandDispatch.fields.broadcastDevice')}: <span className="gcs-mono">{deviceName}</span>
        </p>
      )}
      {subject.linked && dialling && (
        <p className="gcs-bay__device gcs-bay__dialling">
          {t('shell.objectPanel.commandBay.dialling')}: <span className="gcs-mono">{dialling}</span>
        </p>
      )}
      <LiveStatusPanel linked={subject.linked} linkFailure={!(showShortcut && toolsOpen)} />
      <div className="gcs-bay__decision">
        <ConclusionLine subject={subject} entries={entries} gate={gate} pending={pending} />
        {showShortcut ? (
          // Once opened, the connection tools take the button's place: one control at a time.
          toolsOpen ? (
            <ConnectionTools />
          ) : (
            <Button
              size="md"
              kind="primary"
              disabled={busy || controlLock !== null}
              title={controlLock ? lockText(t, controlLock) : undefined}
              onClick={() => {
                if (controlLock) return;
                if (!peerReady) {
                  setToolsOpen(true);
                  return;
                }
                setRefusal(null);
                void requestAuthority().then((outcome) => setRefusal(outcomeError(outcome)));
              }}
            >
              {t('shell.objectPanel.actions.getControl')}
            </Button>
          )
        ) : (
          groups.primary && (
            <div className="gcs-bay__group" role="group" aria-label={t('shell.objectPanel.commandGroups.primary')}>
              <h5>{t('shell.objectPanel.commandGroups.primary')}</h5>
              <CommandButton entry={groups.primary} gate={gate} />
            </div>
          )
        )}
        {showShortcut && !toolsOpen && refusal && <RefusalNotice error={refusal} />}
        <div className="gcs-bay__group" role="group" aria-label={t('shell.objectPanel.commandGroups.recovery')}>
          <h5>{t('shell.objectPanel.commandGroups.recovery')}</h5>
          {groups.recovery.map((entry) => (
            <CommandButton key={entry.commandId} entry={entry} gate={gate} />
          ))}
          {recoveryOnStaleState(subject) && (
            <p className="gcs-bay__stale">
              <Tag size="sm" type="red">
                {t('shell.objectPanel.liveStatus.telemetry.stale')}
              </Tag>{' '}
              {t('shell.objectPanel.commandGroups.staleRecovery')}
            </p>
          )}
        </div>
      </div>
      {pending && <FinalConfirmation subject={subject} command={pending} entries={entries} gate={gate} />}
      <Button ref={estop} size="md" kind="danger" className="gcs-bay__estop" onClick={openEmergency}>
        {t('widgets.emergency.primaryAction')}
      </Button>
      <EmergencyStopDialog droneId={name} phase={subject.phase} />
    </section>
  );
}
