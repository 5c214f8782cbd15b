import { Button } from '@carbon/react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../../../store/appStore';
import {
  commandAvailability,
  commandButtonDisabled,
  conclusion,
  decisionGroups,
  recommendedCommand,
  type CommandAvailability,
  type CommandId,
  type CommandSubject,
} from './availability';
import { ConnectionTools } from './ConnectionTools';
import { EmergencyStopDialog } from './EmergencyStopDialog';
import { commandLabelKey } from './labels';
import { LiveStatusPanel } from './LiveStatusPanel';

function ConclusionLine({ subject, entries, gateOpen, pending }: {
  subject: CommandSubject;
  entries: CommandAvailability[];
  gateOpen: boolean;
  pending: CommandId | null;
}) {
  const { t } = useTranslation();
  const line = conclusion(subject, entries, gateOpen, pending);
  const text =
    line.kind === 'link-lost'
      ? t('shell.objectPanel.commandGate.conclusions.linkLost')
      : line.kind === 'authority-required'
        ? t('shell.objectPanel.commandGate.authorityRequired')
        : line.kind === 'confirm-pending'
          ? t('shell.objectPanel.commandGate.nextSteps.confirmPending', { command: t(commandLabelKey(line.command)) })
          : line.kind === 'locked'
            ? line.reason
            : t('shell.objectPanel.commandGate.conclusions.ready');
  return <p className="gcs-bay__conclusion">{text}</p>;
}

function CommandButton({ entry, gateOpen }: { entry: CommandAvailability; gateOpen: boolean }) {
  const { t } = useTranslation();
  const press = useAppStore((s) => s.pressCommand);
  return (
    <Button
      size="md"
      kind={entry.commandId === 'land' || entry.commandId === 'return' ? 'secondary' : 'primary'}
      disabled={commandButtonDisabled(entry, gateOpen)}
      title={entry.lockReason ?? undefined}
      onClick={() => press(entry.commandId)}
    >
      {t(commandLabelKey(entry.commandId))}
    </Button>
  );
}

function FinalConfirmation({ subject, command }: { subject: CommandSubject; command: CommandId }) {
  const { t } = useTranslation();
  const confirm = useAppStore((s) => s.confirmPendingCommand);
  const cancel = useAppStore((s) => s.cancelPendingCommand);
  const label = t(commandLabelKey(command));
  const base = 'shell.objectPanel.commandConfirm';
  return (
    <section className="gcs-bay__confirm" aria-label={t(`${base}.heading`)}>
      <h4>{t(`${base}.heading`)}</h4>
      <p>{t(`${base}.summary`, { droneId: subject.id, command: label })}</p>
      <dl className="gcs-facts">
        <dt>{t(`${base}.fields.object`)}</dt>
        <dd>{subject.id}</dd>
        <dt>{t(`${base}.fields.consequence`)}</dt>
        <dd>{t(`${base}.consequences.${command}`)}</dd>
        <dt>{t(`${base}.fields.currentState`)}</dt>
        <dd>{t(`${base}.currentStateValue`, { link: subject.linkState, battery: `${Math.round(subject.battery)}%` })}</dd>
      </dl>
      <Button size="sm" kind="primary" onClick={() => void confirm()}>
        {t(`${base}.confirm`, { command: label })}
      </Button>
      <Button size="sm" kind="ghost" onClick={cancel}>
        {t(`${base}.cancel`)}
      </Button>
    </section>
  );
}

export function CommandBay({ subject }: { subject: CommandSubject }) {
  const { t } = useTranslation();
  const stage = useAppStore((s) => s.sessionStage);
  const mode = useAppStore((s) => s.operationMode);
  const snapshot = useAppStore((s) => s.corvexMonitor.snapshot);
  const busy = useAppStore((s) => s.corvexMonitor.busy);
  const pending = useAppStore((s) => s.pendingCommand);
  const requestAuthority = useAppStore((s) => s.requestCorvexMonitorAuthority);
  const openEmergency = useAppStore((s) => s.openEmergencyStop);
  const [toolsOpen, setToolsOpen] = useState(false);

  const gateOpen = !!snapshot?.canSendCommands && !busy;
  const entries = commandAvailability(subject, stage, mode);
  const groups = decisionGroups(entries, recommendedCommand(subject));
  const showShortcut = stage === 'live' && !gateOpen;

  return (
    <section className="gcs-bay" aria-label={t('shell.objectPanel.commandBay.ariaLabel')}>
      <p className="gcs-bay__identity">
        {t('shell.objectPanel.commandBay.identity', {
          droneId: subject.id,
          phase: t(`shell.objectPanel.commandBay.phase.${subject.phase}`),
        })}
      </p>
      <LiveStatusPanel />
      <div className="gcs-bay__decision">
        <ConclusionLine subject={subject} entries={entries} gateOpen={gateOpen} pending={pending} />
        {showShortcut ? (
          <>
            <Button
              size="md"
              kind="primary"
              disabled={busy}
              onClick={() => (snapshot?.peerReady ? void requestAuthority() : setToolsOpen(true))}
            >
              {t('shell.objectPanel.actions.getControl')}
            </Button>
            {toolsOpen && <ConnectionTools />}
          </>
        ) : (
          groups.primary && (
            <div className="gcs-bay__group" role="group" aria-label={t('shell.objectPanel.commandGroups.primary')}>
              <h5>{t('shell.objectPanel.commandGroups.primary')}</h5>
              <CommandButton entry={groups.primary} gateOpen={gateOpen} />
            </div>
          )
        )}
        <div className="gcs-bay__group" role="group" aria-label={t('shell.objectPanel.commandGroups.recovery')}>
          <h5>{t('shell.objectPanel.commandGroups.recovery')}</h5>
          {groups.recovery.map((entry) => (
            <CommandButton key={entry.commandId} entry={entry} gateOpen={gateOpen} />
          ))}
        </div>
      </div>
      {pending && <FinalConfirmation subject={subject} command={pending} />}
      <Button size="md" kind="danger" className="gcs-bay__estop" onClick={openEmergency}>
        {t('widgets.emergency.primaryAction')}
      </Button>
      <EmergencyStopDialog droneId={subject.id} phase={subject.phase} />
    </section>
  );
}
