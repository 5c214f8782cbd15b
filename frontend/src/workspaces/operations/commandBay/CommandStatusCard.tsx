import { Tag } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../../../store/appStore';
import { commandLabelKey } from './labels';

const TAG_TYPES = {
  sending: 'blue',
  ack: 'blue',
  executed: 'green',
  rejected: 'red',
  'timed-out': 'red',
  sent: 'cool-gray',
} as const;

export function CommandStatusCard() {
  const { t } = useTranslation();
  const status = useAppStore((s) => s.commandStatus);
  const base = 'shell.objectPanel.commandStatus';
  // Before the first command there is nothing to report.
  if (!status) return null;
  return (
    <section className="gcs-command-status" aria-label={t(`${base}.ariaLabel`)}>
      <h4>{t(`${base}.heading`)}</h4>
      <dl className="gcs-facts">
        <dt>{t(`${base}.fields.state`)}</dt>
        <dd>
          <Tag type={TAG_TYPES[status.state]}>{t(`${base}.states.${status.state}`)}</Tag>
        </dd>
        <dt>{t(`${base}.fields.command`)}</dt>
        <dd>{t(commandLabelKey(status.commandId))}</dd>
        {status.state === 'executed' && (
          <>
            <dt>{t(`${base}.fields.result`)}</dt>
            <dd>{status.resultSummary}</dd>
          </>
        )}
        {(status.state === 'rejected' || status.state === 'timed-out') && (
          <>
            <dt>{t(`${base}.fields.message`)}</dt>
            <dd className="gcs-command-status__message">{status.message}</dd>
          </>
        )}
      </dl>
    </section>
  );
}
