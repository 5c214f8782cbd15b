import { Button, InlineNotification, Tag } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import { findVehicle, type VehicleEntry } from '../fleet/fleetModel';
import { useAppStore } from '../store/appStore';
import { currentBridge } from '../store/bridgeSlot';
import { errorMessage } from '../store/errors';
import { flightStateText, recordFieldText, stationLossText } from '../session/recordText';
import { exitCheck, leftAtRisk, type CloseoutReason, type LeftAtCloseout, type VehicleAtCloseout } from '../session/sessionRules';
import { reviewPending } from '../store/slices/sessionSlice';
import type { LogEntry } from '../store/slices/operatorLogSlice';

const RECORD_FIELDS = [
  'connectionRoute',
  'connectionEndpoint',
  'connectionBroadcastDevice',
  'connectionBroadcastLastSeen',
  'connectionBroadcastStatus',
  'connectionEndpointId',
  'connectionProtocolVersion',
  'commandAuditEventType',
  'commandAuditSummary',
] as const;

// Equal neighbours fold into one row with a repeat count.
function foldRepeats(entries: LogEntry[]): { entry: LogEntry; count: number }[] {
  const rows: { entry: LogEntry; count: number }[] = [];
  for (const entry of entries) {
    const last = rows.at(-1);
    const same =
      last &&
      last.entry.code === entry.code &&
      last.entry.message === entry.message &&
      last.entry.severity === entry.severity &&
      last.entry.lane === entry.lane;
    if (same) last.count += 1;
    else rows.push({ entry, count: 1 });
  }
  return rows;
}

// The record names its vehicles as the fleet does, so the linked one keeps its agent's name.
function fleetTitle(fleet: VehicleEntry[], id: string | undefined): string {
  return findVehicle(fleet, id ?? null)?.title ?? id ?? '';
}

const EXIT_KIND = { blocked: 'warning', 'open-risk': 'error', ready: 'success' } as const;

type T = (key: string, options?: Record<string, unknown>) => string;

// "UAV-07 · Armed · In the air · Altitude 2.50 m", and how it came to fly without
// this station and where to reach it, while the gateway recorded it so.
function vehicleStateText(t: T, title: string, vehicle: VehicleAtCloseout): string {
  const loss = vehicle.loss ? [stationLossText(t, vehicle.loss)] : [];
  return [title, flightStateText(t, vehicle), ...loss, ...(vehicle.endpoint ? [vehicle.endpoint] : [])].join(' · ');
}

// "UAV-01 · Released in flight · Armed · In the air · Altitude 1.50 m · 127.0.0.1:9001": where to reach it again.
function leftStateText(t: T, vehicle: LeftAtCloseout): string {
  return [vehicle.title, stationLossText(t, vehicle), flightStateText(t, vehicle), vehicle.endpoint].join(' · ');
}

// The next step, with where to reach the vehicle to secure.
function nextStepText(t: T, reason: CloseoutReason): string {
  const base = 'shell.postFlight.closeoutReason';
  return reason.nextStep === 'secure-vehicle' && reason.endpoint
    ? t(`${base}.secureVehicleAt`, { endpoint: reason.endpoint })
    : t(`${base}.nextStep.${reason.nextStep}`);
}

export function PostFlightPage() {
  const { t } = useTranslation();
  const record = useAppStore((s) => s.postFlightSummaries[0]);
  const logs = useAppStore((s) => s.logs);
  const objectTitle = useAppStore((s) => {
    const reason = s.postFlightSummaries[0]?.closeoutReason;
    return reason?.objectTitle ?? fleetTitle(s.fleet, reason?.objectId);
  });
  const vehicleTitle = useAppStore((s) => fleetTitle(s.fleet, s.postFlightSummaries[0]?.vehicleAtCloseout?.objectId));
  const markReviewed = useAppStore((s) => s.markPostFlightRiskReviewed);
  const returnToModeSelect = useAppStore((s) => s.returnToModeSelect);
  const addToast = useAppStore((s) => s.addToast);
  const base = 'shell.postFlight';
  if (!record) return null;
  const blocked = reviewPending(record);
  const reason = record.closeoutReason;
  const state = exitCheck(record);
  const stateKey = state === 'open-risk' ? 'openRisk' : state;
  const vehicle = record.vehicleAtCloseout;

  return (
    <section className="gcs-stage gcs-stage--post-flight" aria-label={t('shell.entry.stage.post-flight')}>
      <p className="gcs-stage__eyebrow">{t(`${base}.eyebrow`)}</p>
      <h1 className="gcs-stage__heading">{t(`${base}.heading`)}</h1>
      <p className="gcs-stage__copy">{t(`${base}.copy`)}</p>
      <div className="gcs-stage__grid">
        <article className="gcs-stage__tile" aria-label={t(`${base}.closeout.heading`)}>
          <h2>{t(`${base}.closeout.heading`)}</h2>
          <p>{record.title}</p>
          <dl className="gcs-stage__facts">
            <dt>{t(`${base}.closeout.fields.archiveStatus`)}</dt>
            <dd><Tag size="sm" type="green">{t(`${base}.closeout.archived`)}</Tag></dd>
            <dt>{t(`${base}.closeout.fields.mode`)}</dt>
            <dd>{t(`shell.entry.modeSelect.options.${record.mode}.title`)}</dd>
            <dt>{t(`${base}.closeout.fields.subjects`)}</dt>
            <dd>{record.subjectIds.length}</dd>
            <dt>{t(`${base}.closeout.fields.auditEvents`)}</dt>
            <dd>{logs.length}</dd>
            <dt>{t(`${base}.closeout.fields.nextStep`)}</dt>
            <dd>{nextStepText(t, reason)}</dd>
          </dl>
          <h3>{t(`${base}.closeout.archiveDetails`)}</h3>
          <dl className="gcs-stage__facts">
            {RECORD_FIELDS.filter((field) => record[field] !== undefined).map((field) => (
              <div key={field} className="gcs-stage__fact">
                <dt>{t(`${base}.closeout.fields.${field}`)}</dt>
                <dd className="gcs-mono">{recordFieldText(t, field, String(record[field]))}</dd>
              </div>
            ))}
            {vehicle && (
              <div className="gcs-stage__fact">
                <dt>{t(`${base}.closeout.fields.vehicleAtCloseout`)}</dt>
                <dd className="gcs-mono">{vehicleStateText(t, vehicleTitle, vehicle)}</dd>
              </div>
            )}
            {record.vehiclesLeft?.map((left) => (
              <div key={left.objectId} className="gcs-stage__fact">
                <dt>{t(`${base}.closeout.fields.vehiclesLeft`)}</dt>
                <dd className="gcs-mono">{leftStateText(t, left)}</dd>
              </div>
            ))}
          </dl>
        </article>
        <article className="gcs-stage__tile" aria-label={t(`${base}.auditHeading`)}>
          <h2>{t(`${base}.auditHeading`)}</h2>
          <table className="gcs-table">
            <thead>
              <tr>
                <th>{t(`${base}.table.time`)}</th>
                <th>{t(`${base}.table.code`)}</th>
                <th>{t(`${base}.table.message`)}</th>
              </tr>
            </thead>
            <tbody>
              {foldRepeats(logs.slice(0, 8)).map(({ entry, count }) => (
                <tr key={entry.id}>
                  <td className="gcs-mono">{entry.timestamp}</td>
                  <td className="gcs-mono">{entry.code}</td>
                  <td>
                    {entry.message}
                    {count > 1 && <Tag size="sm" type="cool-gray">x{count}</Tag>}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </article>
        <article className="gcs-stage__tile" aria-label={t(`${base}.exitGate.heading`)}>
          <h2>{t(`${base}.exitGate.heading`)}</h2>
          <InlineNotification
            lowContrast
            hideCloseButton
            kind={EXIT_KIND[state]}
            title={t(`${base}.exitGate.title.${stateKey}`)}
            subtitle={t(`${base}.exitGate.subtitle.${stateKey}`)}
          />
          {vehicle && leftAtRisk(vehicle) && (
            <Tag size="md" type="red" className="gcs-stage__risk">
              {vehicleStateText(t, vehicleTitle, vehicle)}
            </Tag>
          )}
          {record.vehiclesLeft?.map((left) => (
            <Tag key={left.objectId} size="md" type="red" className="gcs-stage__risk">
              {leftStateText(t, left)}
            </Tag>
          ))}
          {reason.kind !== 'operator-ended' && (
            <p>
              {objectTitle} · {t(`${base}.closeoutReason.reason.${reason.kind}`)} · {nextStepText(t, reason)}
            </p>
          )}
          <div className="gcs-stage__actions">
            {blocked && (
              <Button size="md" kind="secondary" onClick={markReviewed}>
                {t(`${base}.actions.markRiskReviewed`)}
              </Button>
            )}
            <Button size="md" kind="tertiary" onClick={() =>
                currentBridge()
                  .openLogDirectory()
                  .catch((error: unknown) => addToast({ droneId: '', kind: 'error', title: t(`${base}.actions.openLogDirectory`), subtitle: errorMessage(error) }))
              }>
              {t(`${base}.actions.openLogDirectory`)}
            </Button>
            <Button size="md" disabled={blocked} onClick={returnToModeSelect}>
              {t(`${base}.actions.returnToModeSelect`)}
            </Button>
          </div>
        </article>
      </div>
    </section>
  );
}
