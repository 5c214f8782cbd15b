import {
  Accordion,
  AccordionItem,
  Button,
  InlineNotification,
  Modal,
  ProgressBar,
  ProgressIndicator,
  ProgressStep,
  Select,
  SelectItem,
  Tag,
} from '@carbon/react';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { useAppStore } from '../../../store/appStore';
import type { OtaPlan } from '../../../maintenance/maintenanceModel';
import { RAIL_STEPS, UPDATE_CHANNELS, type UpdateCenter, type UpdateChannel } from '../../../update/updateRules';
import {
  confirmationView,
  otaView,
  recordRows,
  releaseTable,
  summaryStrip,
  type OtaFlags,
  type OtaView,
  type Row,
  type Texts,
} from './otaView';

const K = 'settings.maintenance.ota';

// The rail's step states, read out to assistive technology; a step is never marked invalid here.
const STEP_STATE_KEYS: Record<string, string> = {
  'carbon.progress-step.complete': 'widgets.autonomous.states.complete',
  'carbon.progress-step.current': 'widgets.autonomous.states.current',
  'carbon.progress-step.incomplete': 'widgets.autonomous.states.upcoming',
};
const stepStateKey = (id: string) => STEP_STATE_KEYS[id] ?? STEP_STATE_KEYS['carbon.progress-step.incomplete'];

function useTexts(): Texts {
  const { t, i18n } = useTranslation();
  return useMemo(() => ({ t: (key, options) => t(key, options), exists: (key) => i18n.exists(key) }), [t, i18n]);
}

function Facts({ rows }: { rows: Row[] }) {
  return (
    <dl className="gcs-facts gcs-ota__facts">
      {rows.map((row) => (
        <div key={row.label} className="gcs-ota__fact">
          <dt>{row.label}</dt>
          <dd className={row.mono ? 'gcs-mono' : undefined}>{row.value}</dd>
        </div>
      ))}
    </dl>
  );
}

export default function OtaTool({ locked }: { locked: boolean }) {
  const plan = useAppStore((s) => s.maintenanceWorkbench.otaPlan);
  return <OtaPanel locked={locked} plan={plan} />;
}

export function OtaPanel({ locked, plan }: { locked: boolean; plan: OtaPlan }) {
  const { t } = useTranslation();
  const texts = useTexts();
  const center = useAppStore((s) => s.updateCenter);
  const actions = useAppStore(
    useShallow((s) => ({
      check: s.checkForUpdates,
      setChannel: s.setUpdateChannel,
      download: s.downloadUpdate,
      verify: s.verifyUpdate,
      stage: s.stageUpdate,
      install: s.requestUpdateInstall,
      confirm: s.confirmUpdateInstall,
      cancel: s.cancelBeforeFlash,
      rollback: s.rollbackUpdate,
      repair: s.repairUpdate,
    })),
  );
  const [recordsOpen, setRecordsOpen] = useState(false);
  const view = otaView(center, plan, locked, texts);
  const records = recordRows(center, plan, texts);
  const confirmation = view.blocked ? null : confirmationView(center, texts);
  // The buttons start their steps; the outcome arrives through the update center.
  const workflow: Array<[keyof OtaFlags, string, 'primary' | 'secondary' | 'ghost', () => void]> = [
    ['download', t(`${K}.download`), 'secondary', () => void actions.download()],
    ['verify', t(`${K}.verify`), 'secondary', () => void actions.verify()],
    ['stage', t(`${K}.stage`), 'secondary', () => void actions.stage()],
    ['install', view.installLabel, 'primary', () => actions.install()],
    ['rollback', t(`${K}.rollbackAction`), 'ghost', () => void actions.rollback()],
    ['repair', t(`${K}.repairAction`), 'ghost', () => void actions.repair()],
  ];

  return (
    <section className="gcs-ota" aria-label={t('settings.maintenance.tools.ota')}>
      <header className="gcs-ota__heading">
        <h2>{t(`${K}.heading`)}</h2>
        <p>{t(`${K}.copy`)}</p>
      </header>

      <Gate center={center} view={view} />

      <div className="gcs-ota__row">
        <Tag type={view.lockTone} size="sm">
          {t(`${K}.lockState.${plan.maintenanceLock}`)}
        </Tag>
        {!view.blocked && (
          <Tag type={view.stateTone} size="sm">
            {t(`${K}.flow.${plan.flow}`)}
          </Tag>
        )}
        <Select
          id="gcs-ota-channel"
          size="sm"
          inline
          labelText={t(`${K}.channel`)}
          value={center.channel}
          onChange={(event) => actions.setChannel(event.target.value as UpdateChannel)}
        >
          {UPDATE_CHANNELS.map((channel) => (
            <SelectItem key={channel} value={channel} text={channel} />
          ))}
        </Select>
      </div>

      {view.blocked && <p className="gcs-ota__note">{t(`${K}.actionLockNote`)}</p>}

      <div className="gcs-workspace__actions">
        <Button size="sm" kind="tertiary" onClick={() => void actions.check()}>
          {t(`${K}.checkUpdates`)}
        </Button>
        {locked ? (
          <Button size="sm" kind="ghost" onClick={() => setRecordsOpen(true)}>
            {t(`${K}.auditDetails`)}
          </Button>
        ) : (
          workflow.map(([flag, label, kind, run]) => (
            <Button key={flag} size="sm" kind={kind} disabled={!view.flags[flag]} onClick={run}>
              {label}
            </Button>
          ))
        )}
      </div>

      {!locked && (center.state === 'blocked' || center.state === 'failed') && (
        <InlineNotification
          kind={center.state === 'failed' ? 'error' : 'warning'}
          lowContrast
          hideCloseButton
          title={view.stateLabel}
          subtitle={view.reasonSummary === '-' ? t(`${K}.blockedFallback`) : view.reasonSummary}
        />
      )}

      <div className="gcs-ota__progress">
        <ProgressIndicator vertical currentIndex={center.stageIndex} aria-label={t(`${K}.progressRail`)} className="gcs-ota__rail">
          {RAIL_STEPS.map((step) => (
            <ProgressStep key={step} label={t(`${K}.stages.${step}`)} translateWithId={(id) => t(stepStateKey(id))} />
          ))}
        </ProgressIndicator>
        <div className="gcs-ota__progress-side">
          <ProgressBar
            label={t(`${K}.progressLabel`, { stage: center.stageLabel ? view.currentStage : '-' })}
            value={center.progressPercent}
            max={100}
            size="small"
          />
          <Facts rows={summaryStrip(center, plan, texts)} />
        </div>
      </div>

      <Accordion className="gcs-ota__records">
        <AccordionItem title={t(`${K}.auditDetails`)}>
          <Facts rows={records} />
        </AccordionItem>
      </Accordion>

      <ReleaseTable center={center} plan={plan} texts={texts} />

      <Modal
        open={confirmation !== null}
        danger={confirmation?.danger}
        modalHeading={confirmation?.heading ?? ''}
        primaryButtonText={t(`${K}.confirm.primary`)}
        secondaryButtonText={t(`${K}.confirm.secondary`)}
        closeButtonLabel={t(`${K}.confirm.secondary`)}
        primaryButtonDisabled={center.state !== 'staged'}
        onRequestSubmit={() => void actions.confirm()}
        onRequestClose={() => void actions.cancel()}
        className="gcs-ota__confirm"
      >
        {confirmation && <Facts rows={confirmation.rows} />}
      </Modal>

      {locked && (
        <Modal
          open={recordsOpen}
          modalHeading={t(`${K}.auditDetails`)}
          primaryButtonText={t(`${K}.auditClose`)}
          closeButtonLabel={t(`${K}.auditClose`)}
          onRequestSubmit={() => setRecordsOpen(false)}
          onRequestClose={() => setRecordsOpen(false)}
          className="gcs-ota__records-dialog"
        >
          <Facts rows={records} />
        </Modal>
      )}
    </section>
  );
}

function Gate({ center, view }: { center: UpdateCenter; view: OtaView }) {
  const { t } = useTranslation();
  const percent = Math.min(100, Math.max(0, center.progressPercent));
  return (
    <section className="gcs-ota__gate" aria-label={t(`${K}.gate.aria`)}>
      <div className="gcs-ota__gate-head">
        <h3>{t(`${K}.gate.heading`)}</h3>
        <Tag type={view.gateTone} size="sm" className="gcs-ota__state">
          {view.stateLabel}
        </Tag>
      </div>
      <p>{t(`${K}.progressLabel`, { stage: view.currentStage })}</p>
      <meter className="gcs-ota__meter" min={0} max={100} value={percent} aria-label={t(`${K}.progressRail`)} />
      <dl className="gcs-facts gcs-ota__gate-items">
        <div className="gcs-ota__fact">
          <dt>{t(`${K}.gate.release`)}</dt>
          <dd className="gcs-mono">{view.releaseId}</dd>
        </div>
        <div className="gcs-ota__fact">
          <dt>{t(`${K}.gate.current`)}</dt>
          <dd>{view.currentStage}</dd>
        </div>
        <div className="gcs-ota__fact">
          <dt>{t(`${K}.gate.next`)}</dt>
          <dd>{view.nextStep}</dd>
        </div>
        <div className="gcs-ota__fact">
          <dt>{t(`${K}.gate.reason`)}</dt>
          <dd>{view.reasonSummary}</dd>
        </div>
      </dl>
    </section>
  );
}

function ReleaseTable({ center, plan, texts }: { center: UpdateCenter; plan: OtaPlan; texts: Texts }) {
  const { t } = useTranslation();
  const columns = ['component', 'currentVersion', 'targetVersion', 'compatibility', 'artifact', 'packageType', 'artifactSize', 'rolloutReason'];
  return (
    <div className="gcs-ota__table">
      <table className="gcs-table">
        <thead>
          <tr>
            {columns.map((column) => (
              <th key={column}>{t(`${K}.table.${column}`)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {releaseTable(center, plan, texts).map((row) => (
            <tr key={row.id}>
              <td>{row.component}</td>
              <td className="gcs-mono">{row.currentVersion}</td>
              <td className="gcs-mono">{row.targetVersion}</td>
              <td>{row.compatibility}</td>
              <td className="gcs-mono">{row.artifact}</td>
              <td>{row.packageType}</td>
              <td className="gcs-mono">{row.size}</td>
              <td className="gcs-mono">{row.policy}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
