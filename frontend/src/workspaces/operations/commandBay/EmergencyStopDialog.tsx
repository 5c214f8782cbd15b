import { Modal, TextInput } from '@carbon/react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../../../store/appStore';
import { ConnectionRecordFacts } from '../../ConnectionRecordFacts';

const RECORD_FIELDS = [
  'connectionRoute',
  'connectionBroadcastDevice',
  'connectionBroadcastStatus',
  'connectionEndpointId',
  'connectionProtocolVersion',
  'connectionEndpoint',
] as const;

export function EmergencyStopDialog({ droneId, phase }: { droneId: string; phase: string }) {
  const { t } = useTranslation();
  const open = useAppStore((s) => s.emergencyStopOpen);
  const state = useAppStore((s) => s.emergencyStopState);
  const close = useAppStore((s) => s.closeEmergencyStop);
  const execute = useAppStore((s) => s.executeEmergencyStop);
  const [typed, setTyped] = useState('');
  const token = t('widgets.emergency.confirmToken');
  const idle = state === 'idle';
  const unlocked = idle && typed === token;
  const gate = !idle ? 'inProgress' : unlocked ? 'ready' : 'locked';
  const base = 'widgets.emergency';
  const status = t(`${base}.statusValues.${state}`);

  return (
    <Modal
      open={open}
      danger
      modalHeading={t(`${base}.heading`)}
      modalLabel={droneId}
      primaryButtonText={t(`${base}.primaryAction`)}
      secondaryButtonText={t(`${base}.secondaryAction`)}
      closeButtonLabel={t(`${base}.secondaryAction`)}
      primaryButtonDisabled={!unlocked}
      onRequestSubmit={() => execute(droneId)}
      onRequestClose={() => {
        setTyped('');
        close();
      }}
      className="gcs-emergency"
    >
      <p>{t(`${base}.copy`)}</p>
      <p className="gcs-emergency__danger">{t(`${base}.dangerDescription`)}</p>
      <dl className="gcs-facts">
        <dt>{t(`${base}.phase`)}</dt>
        <dd>{t(`shell.objectPanel.commandBay.phase.${phase}`)}</dd>
        <dt>{t(`${base}.confirmationGate.label`)}</dt>
        <dd>{t(`${base}.confirmationGate.${gate}`)}</dd>
        <dt>{t(`${base}.fields.object`)}</dt>
        <dd>{droneId}</dd>
        <dt>{t(`${base}.fields.consequence`)}</dt>
        <dd>{t(`${base}.consequence`)}</dd>
        <dt>{t(`${base}.fields.currentState`)}</dt>
        <dd className="gcs-emergency__state">
          {t(`${base}.currentStateValue`, { phase: t(`shell.objectPanel.commandBay.phase.${phase}`), status })}
        </dd>
        <dt>{t(`${base}.fields.nextStep`)}</dt>
        <dd>{t(`${base}.nextStep.${gate}`)}</dd>
        <ConnectionRecordFacts fields={RECORD_FIELDS} />
        <dt>{t(`${base}.fields.recovery`)}</dt>
        <dd>{t(`${base}.recovery`)}</dd>
      </dl>
      <TextInput
        id="gcs-emergency-confirm"
        labelText={t(`${base}.typeConfirm`, { token })}
        value={typed}
        disabled={!idle}
        autoComplete="off"
        onChange={(event) => setTyped(event.target.value)}
      />
    </Modal>
  );
}
