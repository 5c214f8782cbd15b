import { Tag } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import type { CommandStatus, VehicleResult } from '../../../commandBay/confirmation';
import { resultWords } from '../../../commandBay/resultWords';
import { FailureCode, failureText } from '../../../frame/MonitorFailure';
import { shownName } from '../../../fleet/vehicleNames';
import { useAppStore } from '../../../store/appStore';
import { commandKindLabelKey, commandLabelKey } from './labels';

const TAG_TYPES = {
  sending: 'blue',
  ack: 'blue',
  executed: 'green',
  rejected: 'red',
  'timed-out': 'red',
  failed: 'red',
  unknown: 'red',
  expired: 'red',
  unanswered: 'red',
  overridden: 'warm-gray',
  sent: 'cool-gray',
} as const;

const base = 'shell.objectPanel.commandStatus';

// Only the host's refusal says a command was not sent; one whose request got no
// answer may have gone out, so its outcome is unknown.
const STATE_KEYS: Record<CommandStatus['state'], string> = {
  sending: 'sending',
  sent: 'sent',
  ack: 'ack',
  executed: 'executed',
  failed: 'failed',
  unknown: 'unknown',
  expired: 'expired',
  overridden: 'overridden',
  rejected: 'refused',
  unanswered: 'unknown',
  'timed-out': 'timed-out',
};

// "Failed · Not authorized", with "Code 13 · no-authority" in small type.
function VehicleAnswer({ result }: { result: VehicleResult }) {
  const { t } = useTranslation();
  const words = resultWords(result);
  const small = [result.code === null ? '' : t(`${base}.code`, { code: result.code }), result.detail].filter(Boolean).join(' · ');
  return (
    <>
      <dt>{t(`${base}.fields.vehicleResult`)}</dt>
      <dd>
        {[t(words.phaseKey), words.codeKey ? t(words.codeKey) : ''].filter(Boolean).join(' · ')}
        <FailureCode code={small || null} />
      </dd>
    </>
  );
}

export function CommandStatusCard() {
  const { t } = useTranslation();
  const status = useAppStore((s) => s.commandStatus);
  // The vehicle it went to, with its endpoint once another known vehicle goes by its name.
  const vehicle = useAppStore((s) => {
    const key = s.commandStatus && 'vehicleKey' in s.commandStatus ? s.commandStatus.vehicleKey : null;
    const entry = key === null ? undefined : s.fleet.find((v) => v.reach?.key === key);
    return entry ? shownName(t, entry, s.fleet) : (s.commandStatus?.droneId ?? '');
  });
  // Before the first command there is nothing to report.
  if (!status) return null;
  const result = 'result' in status ? status.result : null;
  // Sent, though the gateway's answer never reached this page: its record shows it.
  const onRecord = 'answered' in status && !status.answered;
  // Only the vehicle's own answer says it took the command: until one comes (one
  // that arrives after its lifetime is dropped there), the gateway only sent it.
  const ackKey = onRecord ? 'sentOnRecord' : result ? 'ack' : 'sent';
  const stateKey = status.state === 'ack' ? ackKey : STATE_KEYS[status.state];
  const failure = status.state === 'rejected' ? failureText(t, status.message, 'command') : null;
  return (
    <section className="gcs-command-status" aria-label={t(`${base}.ariaLabel`)}>
      <h4>{t(`${base}.heading`)}</h4>
      <dl className="gcs-facts">
        <dt>{t(`${base}.fields.state`)}</dt>
        <dd>
          <Tag type={TAG_TYPES[status.state]}>{t(`${base}.states.${stateKey}`)}</Tag>
        </dd>
        <dt>{t(`${base}.fields.command`)}</dt>
        <dd>{t(commandLabelKey(status.commandId))}</dd>
        <dt>{t(`${base}.fields.vehicle`)}</dt>
        <dd>{vehicle}</dd>
        {onRecord && (
          <>
            <dt>{t(`${base}.fields.gatewayAnswer`)}</dt>
            <dd>{t(`${base}.onRecord`, { droneId: status.droneId })}</dd>
          </>
        )}
        {result && <VehicleAnswer result={result} />}
        {status.state === 'executed' && (
          <>
            <dt>{t(`${base}.fields.result`)}</dt>
            <dd>{status.resultSummary}</dd>
          </>
        )}
        {status.state === 'overridden' && (
          <>
            <dt>{t(`${base}.fields.replacedBy`)}</dt>
            <dd>{t(commandKindLabelKey(status.by))}</dd>
          </>
        )}
        {status.state === 'unknown' && (
          <>
            <dt>{t(`${base}.fields.outcome`)}</dt>
            <dd className="gcs-command-status__message">{t(`${base}.unknown.${status.reason}`, { droneId: status.droneId })}</dd>
          </>
        )}
        {status.state === 'unanswered' && (
          <>
            <dt>{t(`${base}.fields.outcome`)}</dt>
            <dd className="gcs-command-status__message">
              {t(`${base}.unknown.no-answer`, { droneId: status.droneId })}
              <FailureCode code={status.message} />
            </dd>
          </>
        )}
        {failure && (
          <>
            <dt>{t(`${base}.fields.message`)}</dt>
            <dd className="gcs-command-status__message">
              {failure.text}
              <FailureCode code={failure.code} />
            </dd>
          </>
        )}
        {status.state === 'timed-out' && (
          <>
            <dt>{t(`${base}.fields.outcome`)}</dt>
            <dd className="gcs-command-status__message">{status.message}</dd>
          </>
        )}
      </dl>
    </section>
  );
}
