import type {
  CorvexDiscoveryDevice,
  CorvexLeftVehicle,
  CorvexMonitorConfig,
  CorvexMonitorSnapshot,
  CorvexSessionVehicle,
} from '../bridge/types';

// The linked vehicle: the one the recorded session was opened to, which a
// selection or a connect under way does not change; none without a session.
export function linkedVehicleOf(snapshot: CorvexMonitorSnapshot): CorvexSessionVehicle | null {
  return snapshot.sessionVehicle;
}

// A vehicle as the page tells vehicles apart: its agent id at its endpoint.
export const vehicleKey = ({ agentId, remoteIp, remoteTcpPort }: CorvexSessionVehicle): string =>
  `${agentId}@${remoteIp}:${remoteTcpPort}`;

export const vehicleEndpoint = ({ remoteIp, remoteTcpPort }: CorvexSessionVehicle): string => `${remoteIp}:${remoteTcpPort}`;

// Commands go to the linked vehicle's agent id at its endpoint; null without a session.
export function linkedVehicleKey(snapshot: CorvexMonitorSnapshot): string | null {
  const vehicle = linkedVehicleOf(snapshot);
  return vehicle ? vehicleKey(vehicle) : null;
}

// What the page remembers of the linked vehicle between snapshots: which one
// it is (kept while no session names one, so a session that ends leaves the
// vehicle in view).
export interface LinkedVehicle {
  key: string | null;
}

export interface LinkedView {
  linked: LinkedVehicle;
  // True when the snapshot's session names another vehicle than the one held before.
  changed: boolean;
  // True when a session names a vehicle for the first time on this page.
  named: boolean;
  snapshot: CorvexMonitorSnapshot;
}

// Telemetry counts only when it came from the linked vehicle. The monitor
// drops the state of a vehicle its session leaves in the same step that names
// the next one, so state beside the session's vehicle is that vehicle's own:
// also the first the page sees of it, and also once it has gone stale.
export function telemetryBelongs(snapshot: CorvexMonitorSnapshot): boolean {
  const telemetry = snapshot.vehicleTelemetry;
  const vehicle = linkedVehicleOf(snapshot);
  return !!telemetry && !!vehicle && telemetry.sourceId === vehicle.agentId;
}

// The snapshot as the page shows it: another vehicle's state reads as no state at all.
export function linkedView(snapshot: CorvexMonitorSnapshot, held: LinkedVehicle | null): LinkedView {
  const heldKey = held?.key ?? null;
  const key = linkedVehicleKey(snapshot) ?? heldKey;
  const changed = heldKey !== null && key !== heldKey;
  const shown =
    telemetryBelongs(snapshot) || (snapshot.vehicleTelemetry === null && !snapshot.telemetryFresh)
      ? snapshot
      : { ...snapshot, vehicleTelemetry: null, telemetryFresh: false, telemetryAgeMs: null };
  return { linked: { key }, changed, named: heldKey === null && key !== null, snapshot: shown };
}

// The listed device a vehicle announces itself as, if any.
export function listedDevice(snapshot: CorvexMonitorSnapshot, vehicle: CorvexSessionVehicle): CorvexDiscoveryDevice | undefined {
  return snapshot.discoveredDevices.find(
    (d) => d.sourceIp === vehicle.remoteIp && d.tcpListenPort === vehicle.remoteTcpPort && d.agentId === vehicle.agentId,
  );
}

// The listed device the session's vehicle announces itself as, if any.
export function sessionDevice(snapshot: CorvexMonitorSnapshot | null): CorvexDiscoveryDevice | undefined {
  const vehicle = snapshot ? linkedVehicleOf(snapshot) : null;
  return vehicle ? listedDevice(snapshot!, vehicle) : undefined;
}

// The gateway's record of the listed device with this id as a vehicle it left armed or in the air, if any.
export function leftRecordOfDevice(snapshot: CorvexMonitorSnapshot | null, deviceId: string): CorvexLeftVehicle | undefined {
  const device = snapshot?.discoveredDevices.find((d) => d.id === deviceId);
  if (!device) return undefined;
  const key = vehicleKey(deviceVehicle(device));
  return snapshot!.vehiclesLeft.find((record) => record.key === key);
}

const deviceVehicle = (device: CorvexDiscoveryDevice): CorvexSessionVehicle => ({
  remoteIp: device.sourceIp,
  remoteTcpPort: device.tcpListenPort,
  agentId: device.agentId,
});

// The vehicle a connect dials, by the configuration it dials: its broadcast
// name when a listed device is that vehicle, else its endpoint.
export function dialledName(config: CorvexMonitorConfig, snapshot: CorvexMonitorSnapshot | null): string {
  const device = snapshot?.discoveredDevices.find(
    (d) => d.sourceIp === config.remoteIp.trim() && d.tcpListenPort === config.remoteTcpPort && d.agentId === config.agentId,
  );
  return device?.displayName ?? `${config.remoteIp.trim()}:${config.remoteTcpPort}`;
}

export interface Endpoint {
  ip: string;
  port: number;
  // Absent for a typed endpoint, which names no agent.
  agentId?: number;
}

export const deviceEndpoint = (device: CorvexDiscoveryDevice): Required<Endpoint> => ({
  ip: device.sourceIp,
  port: device.tcpListenPort,
  agentId: device.agentId,
});

// The gateway already holds a working session with this endpoint: connecting
// to it again would only replace that session.
export function sessionContinues(snapshot: CorvexMonitorSnapshot | null, endpoint: Endpoint): boolean {
  const vehicle = snapshot?.peerReady ? linkedVehicleOf(snapshot) : null;
  if (!vehicle) return false;
  const { remoteIp, remoteTcpPort, agentId } = vehicle;
  return (
    remoteIp === endpoint.ip.trim() &&
    remoteTcpPort === endpoint.port &&
    (endpoint.agentId === undefined || endpoint.agentId === agentId)
  );
}

// The session continues with the listed device of this id.
export function sessionContinuesWithDevice(snapshot: CorvexMonitorSnapshot | null, deviceId: string): boolean {
  const device = snapshot?.discoveredDevices.find((d) => d.id === deviceId);
  return device !== undefined && sessionContinues(snapshot, deviceEndpoint(device));
}
