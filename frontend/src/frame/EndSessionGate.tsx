import { Button, Tag } from '@carbon/react';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { lossWords, type LossWords } from '../fleet/fleetModel';
import { shownName } from '../fleet/vehicleNames';
import { useAppStore, type AppState } from '../store/appStore';
import { focusedGroup, focusedVehicle } from '../store/slices/fleetSlice';
import { vehicleStateStale } from '../monitor/monitorRules';
import { commandReceipt, connectionRecord, endSessionRisks, endSessionVehicles, type EndSessionRisk } from '../session/sessionRules';
import { RiskTag } from './RiskTag';

interface ShownRisk {
  risk: EndSessionRisk;
  title: string;
  loss?: LossWords;
}

// The risks to confirm, with the names of the vehicles they name (and their endpoints where names are shared).
function closeoutRisks(state: AppState, t: TFunction): ShownRisk[] {
  const inView =
    state.focusKind === 'fleet-group'
      ? focusedGroup(state).memberIds.flatMap((id) => state.fleet.filter((v) => v.id === id))
      : [focusedVehicle(state)];
  const vehicles = endSessionVehicles(state.fleet, inView);
  const staleId = vehicleStateStale(state.corvexMonitor.snapshot) ? state.fleet[0].id : null;
  return endSessionRisks(state.emergencyStopState !== 'idle', vehicles, staleId).map(({ risk, objectId, loss }) => {
    const vehicle = state.fleet.find((v) => v.id === objectId);
    return {
      risk,
      title: vehicle ? shownName(t, vehicle, state.fleet) : '',
      ...(loss ? { loss: lossWords(loss) } : {}),
    };
  });
}

// What the armed gate shows besides its risks, as plain values.
function closeoutConditions(state: AppState, t: TFunction) {
  const groupFocus = state.focusKind === 'fleet-group';
  const record = connectionRecord(state.corvexMonitor.snapshot, state.gatewayTimeNow(), state.corvexMonitor.linkedVehicle?.key ?? null);
  return {
    subject: groupFocus ? focusedGroup(state).title : shownName(t, focusedVehicle(state), state.fleet),
    route: record.connectionRoute,
    endpoint: record.connectionEndpoint,
    receipt: commandReceipt(state.corvexMonitor.snapshot)?.eventType ?? null,
  };
}

function ArmedGate({ onCancel }: { onCancel: () => void }) {
  const { t } = useTranslation();
  const complete = useAppStore((s) => s.completeSession);
  const shown = useAppStore(useShallow((s) => closeoutConditions(s, t)));
  // As one text, so a poll that changes none of them draws nothing.
  const risks = JSON.parse(useAppStore((s) => JSON.stringify(closeoutRisks(s, t)))) as ShownRisk[];
  const base = 'shell.header.endSessionGate';
  return (
    <div className="gcs-header__end-gate" role="group" aria-label={t(`${base}.ariaLabel`)}>
      <Tag size="sm" type="outline">{t(`${base}.heading`)}</Tag>
      {risks.map(({ risk, title, loss }, index) => (
        <RiskTag key={index} risk={risk} objectTitle={title} loss={loss} />
      ))}
      <Tag size="sm" type="outline">{t(`${base}.subject`)}: {shown.subject}</Tag>
      <Tag size="sm" type="outline">
        {t(`${base}.handoffLabel`)}: {t(`shell.postFlight.closeout.connectionRoute.${shown.route}`)} {shown.endpoint}
      </Tag>
      <Tag size="sm" type="outline">{t(`${base}.summaryCompact`)}</Tag>
      {shown.receipt && <Tag size="sm" type="outline">{t(`${base}.commandAudit`)}: {shown.receipt}</Tag>}
      <Button size="sm" kind="danger" onClick={complete}>
        {t('shell.header.endSessionConfirm')}
      </Button>
      <Button size="sm" kind="ghost" onClick={onCancel}>
        {t('shell.header.endSessionCancel')}
      </Button>
    </div>
  );
}

export function EndSessionGate({ armed, onArmedChange }: { armed: boolean; onArmedChange: (armed: boolean) => void }) {
  const { t } = useTranslation();
  const cancelSwitch = useAppStore((s) => s.cancelModeSwitch);
  if (armed) return <ArmedGate onCancel={() => onArmedChange(false)} />;
  return (
    <Button
      size="sm"
      kind="danger--tertiary"
      className="gcs-header__end"
      onClick={() => {
        cancelSwitch();
        onArmedChange(true);
      }}
    >
      {t('shell.header.endSession')}
    </Button>
  );
}
