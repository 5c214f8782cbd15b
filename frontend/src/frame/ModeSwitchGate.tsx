import { Button, Tag } from '@carbon/react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { connectionRecord, type OperationMode } from '../session/sessionRules';
import { useAppStore, type AppState } from '../store/appStore';
import { focusedGroup, focusedVehicle } from '../store/slices/fleetSlice';

const MODES: OperationMode[] = ['single-uav', 'multi-uav', 'ugv'];

// The object and route the switch would leave, as plain values a poll leaves alone.
function switchContext(s: AppState) {
  const record = connectionRecord(s.corvexMonitor.snapshot, s.gatewayTimeNow(), s.corvexMonitor.linkedVehicle?.key ?? null);
  return {
    subject: s.focusKind === 'fleet-group' ? focusedGroup(s).title : focusedVehicle(s).title,
    route: record.connectionRoute,
    broadcast: record.connectionBroadcastStatus,
  };
}

function SwitchContext() {
  const { t } = useTranslation();
  const { subject, route, broadcast } = useAppStore(useShallow(switchContext));
  return (
    <>
      <Tag size="sm" type="outline">{t('shell.header.modeSwitchGate.subject')}: {subject}</Tag>
      <Tag size="sm" type="outline">
        {t('shell.postFlight.closeout.fields.connectionRoute')}: {t(`shell.postFlight.closeout.connectionRoute.${route}`)}
        {broadcast && ` · ${t(`shell.postFlight.closeout.broadcastStatus.${broadcast}`)}`}
      </Tag>
    </>
  );
}

export function ModeSwitchGate() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const mode = useAppStore((s) => s.operationMode);
  const interlock = useAppStore((s) => s.modeSwitchInterlock);
  const request = useAppStore((s) => s.requestModeSwitch);
  const cancel = useAppStore((s) => s.cancelModeSwitch);
  const confirm = useAppStore((s) => s.confirmModeSwitch);
  const base = 'shell.header';
  const dismiss = () => {
    cancel();
    setOpen(false);
  };

  if (interlock) {
    const risks = interlock.activeRisks.map((risk) => t(`${base}.modeSwitchRisks.${risk}`));
    const reasons =
      risks.length === 0
        ? t(`${base}.modeSwitchGate.noRisks`)
        : risks.slice(0, 2).join(' / ') + (risks.length > 2 ? ` +${risks.length - 2}` : '');
    return (
      <div className="gcs-header__end-gate" role="group" aria-label={t(`${base}.modeSwitchGate.ariaLabel`)}>
        <Tag size="sm" type={interlock.allowed ? 'green' : 'red'}>
          {t(interlock.allowed ? `${base}.modeSwitchAllowed` : `${base}.modeSwitchBlocked`)}
        </Tag>
        <Tag size="sm" type="outline">
          {t(`${base}.modeSwitchGate.target`)}: {t(`shell.entry.modeSelect.options.${interlock.targetMode}.title`)}
        </Tag>
        <SwitchContext />
        <Tag size="sm" type="outline">{t(`${base}.modeSwitchGate.reasons`)}: {reasons}</Tag>
        <Tag size="sm" type="outline">
          {t(`${base}.modeSwitchGate.nextStep`)}:{' '}
          {t(interlock.allowed ? `${base}.modeSwitchGate.allowedNextStep` : `${base}.modeSwitchGate.blockedNextStep`)}
        </Tag>
        {interlock.allowed && (
          <Button size="sm" onClick={confirm}>
            {t(`${base}.modeSwitchConfirm`)}
          </Button>
        )}
        <Button size="sm" kind="ghost" onClick={dismiss}>
          {t(`${base}.modeSwitchDismiss`)}
        </Button>
      </div>
    );
  }
  return (
    <>
      <Button size="sm" kind="ghost" className="gcs-header__switch" onClick={() => (open ? dismiss() : setOpen(true))}>
        {t(`${base}.modeSwitch`)}
      </Button>
      {open && (
        <div className="gcs-header__choices" role="group" aria-label={t(`${base}.modeSwitch`)}>
          {MODES.filter((m) => m !== mode).map((m) => (
            <Button key={m} size="sm" kind="tertiary" onClick={() => request(m)}>
              {t(`shell.entry.modeSelect.options.${m}.title`)}
            </Button>
          ))}
        </div>
      )}
    </>
  );
}
