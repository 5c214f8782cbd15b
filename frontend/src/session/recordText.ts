import type { LeftInFlight } from '../fleet/fleetModel';

// A connection record's value as shown: the route and the broadcast status are
// catalogue words, every other field is shown as recorded.
export function recordFieldText(t: (key: string) => string, field: string, value: string): string {
  if (field === 'connectionRoute') return t(`shell.postFlight.closeout.connectionRoute.${value}`);
  if (field === 'connectionBroadcastStatus') return t(`shell.postFlight.closeout.broadcastStatus.${value}`);
  return value;
}

// A vehicle's last reported flight state: "Armed · In the air · Altitude 2.50 m".
export function flightStateText(
  t: (key: string, options?: Record<string, unknown>) => string,
  vehicle: { armed: boolean; inAir: boolean; altitudeM: number },
): string {
  const base = 'shell.postFlight.closeout.vehicleState';
  return [
    t(`${base}.${vehicle.armed ? 'armed' : 'disarmed'}`),
    t(`${base}.${vehicle.inAir ? 'inAir' : 'onGround'}`),
    t(`${base}.altitude`, { altitude: vehicle.altitudeM.toFixed(2) }),
  ].join(' · ');
}

// How old a vehicle's last report is, by the gateway's clock: "2 min 5 s ago",
// or "age unknown" when the record or the gateway does not tell.
export function reportAgeText(
  t: (key: string, options?: Record<string, unknown>) => string,
  lastReportAtMs: number | undefined,
  gatewayNowMs: number | null | undefined,
): string {
  const base = 'shell.objectPanel.leftInFlight.age';
  if (lastReportAtMs === undefined || gatewayNowMs === null || gatewayNowMs === undefined) return t(`${base}.unknown`);
  const seconds = Math.floor(Math.max(0, gatewayNowMs - lastReportAtMs) / 1000);
  const [h, m, s] = [Math.floor(seconds / 3600), Math.floor((seconds % 3600) / 60), seconds % 60];
  const span = h > 0 ? t(`${base}.hours`, { h, m }) : m > 0 ? t(`${base}.minutes`, { m, s }) : t(`${base}.seconds`, { s });
  return t(`${base}.ago`, { span });
}

// How a vehicle came to fly without this station, in words: "Released in flight",
// "Stopped by the operator while armed", "Stopped from another page or client
// in flight". "In flight" only for one last reported in the air.
export function stationLossText(t: (key: string) => string, loss: Pick<LeftInFlight, 'cause' | 'inAir' | 'elsewhere'>): string {
  const where = loss.inAir ? 'inFlight' : 'armed';
  return t(`shell.stationLoss.${loss.cause}.${loss.elsewhere ? `${where}Elsewhere` : where}`);
}
