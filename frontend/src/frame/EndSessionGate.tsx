import { Button, Tag } from '@carbon/react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppStore, type AppState } from '../store/appStore';
import { focusedGroup, focusedVehicle } from '../store/slices/fleetSlice';
import { LOCK_REASONS } from '../workspaces/operations/commandBay/availability';
import { commandReceipt, connectionRecord, endSessionRisk, RED_RISKS } from '../session/sessionRules';

// The vehicles the closeout is about, and the ones the link says are off the ground.
function riskInputs(state: AppState) {
  const vehicles =
    state.focusKind === 'fleet-group'
      ? focusedGroup(state).memberIds.flatMap((id) => state.fleet.filter((v) => v.id === id))
      : [focusedVehicle(state)];
  const telemetry = state.corvexMonitor.snapshot?.vehicleTelemetry;
  const airborne = telemetry && telemetry.landedState !== 1 ? [state.fleet[0].id] : [];
  return { vehicles, airborne };
}

export function EndSessionGate() {
  const { t } = useTranslation();
  const [armed, setArmed] = useState(false);
  const state = useAppStore((s) => s);
  const complete = useAppStore((s) => s.completeSession);
  const cancelSwitch = useAppStore((s) => s.cancelModeSwitch);
  const base = 'shell.header.endSessionGate';
  if (!armed) {
    return (
      <Button
        size="sm"
        kind="danger--tertiary"
        className="gcs-header__end"
        onClick={() => {
          cancelSwitch();
          setArmed(true);
        }}
      >
        {t('shell.header.endSession')}
      </Button>
    );
  }
  const { vehicles, airborne } = riskInputs(state);
  const risk = endSessionRisk(state.emergencyStopState !== 'idle', vehicles, airborne);
  const subject = state.focusKind === 'fleet-group' ? focusedGroup(state).title : focusedVehicle(state).title;
  const receipt = commandReceipt(state.corvexMonitor.snapshot);
  const record = connectionRecord(state.connectionSession, state.corvexMonitor.config, Date.now());
  // An armed or airborne vehicle has no catalogue text; the bay's fixed lock reason names it.
  const riskText = risk && (risk.risk === 'armed' ? LOCK_REASONS.armed : t(`${base}.risks.${risk.risk}`));
  return (
    <div className="gcs-header__end-gate" role="group" aria-label={t(`${base}.ariaLabel`)}>
      <Tag size="sm" type="outline">{t(`${base}.heading`)}</Tag>
      {risk && (
        <Tag size="sm" type={RED_RISKS.includes(risk.risk) ? 'red' : 'warm-gray'} className="gcs-header__risk">
          {t(`${base}.riskLabel`)}: {[state.fleet.find((v) => v.id === risk.objectId)?.title, riskText].filter(Boolean).join(' · ')}
        </Tag>
      )}
      <Tag size="sm" type="outline">{t(`${base}.subject`)}: {subject}</Tag>
      <Tag size="sm" type="outline">
        {t(`${base}.handoffLabel`)}: {t(`shell.postFlight.closeout.connectionRoute.${record.connectionRoute}`)} {record.connectionEndpoint}
      </Tag>
      <Tag size="sm" type="outline">{t(`${base}.summaryCompact`)}</Tag>
      {receipt && <Tag size="sm" type="outline">{t(`${base}.commandAudit`)}: {receipt.eventType}</Tag>}
      <Button size="sm" kind="danger" onClick={complete}>
        {t('shell.header.endSessionConfirm')}
      </Button>
      <Button size="sm" kind="ghost" onClick={() => setArmed(false)}>
        {t('shell.header.endSessionCancel')}
      </Button>
    </div>
  );
}
