import { createSocket, type Socket } from 'node:dgram';

// What one device says of itself on the discovery port.
export interface Announced {
  endpointId: string;
  agentId: number;
  tcpPort: number;
  udpPort: number;
  startedAtMs: number;
}

const PERIOD_MS = 500;

// The discovery datagram's text: a magic first line, then key=value lines.
function advertisement(device: Announced, sequence: number): string {
  const lines = {
    endpoint_id: device.endpointId,
    display_name: displayName(device),
    display_name_prefix: 'ostrale_uav',
    agent_type: 'uav',
    agent_id: device.agentId,
    role: 'vehicle',
    node_name: 'sim_vehicle',
    tcp_listen_port: device.tcpPort,
    udp_bind_port: device.udpPort,
    protocol_version: '0.1.0',
    capabilities: '',
    started_at_ms: device.startedAtMs,
    sequence,
    discovery_period_ms: PERIOD_MS,
  };
  return ['CORVEX_ENDPOINT_DISCOVERY_V1', ...Object.entries(lines).map(([key, value]) => `${key}=${value}`), ''].join('\n');
}

export const displayName = (device: Announced) => `ostrale_uav${device.agentId}_${device.endpointId}`;

// The key the gateway lists a device under.
export const deviceKey = (device: Announced) => `${device.endpointId}|127.0.0.1|${device.tcpPort}`;

// Announces devices to the gateway's discovery port on their behalf: a
// vehicle behind a relay is announced at the relay's port, and devices that
// are no vehicle at all (gone, or silent) can be listed too.
export class Announcer {
  private readonly devices = new Map<string, Announced>();
  // Every device announced in the run, withdrawn or not, by its key.
  private readonly history = new Map<string, Announced>();
  private sequence = 0;
  private readonly timer: NodeJS.Timeout;

  private constructor(
    private readonly socket: Socket,
    private readonly port: number,
  ) {
    this.timer = setInterval(() => this.announceAll(), PERIOD_MS);
  }

  static async start(discoveryPort: number): Promise<Announcer> {
    const socket = createSocket('udp4');
    await new Promise<void>((done) => socket.bind(0, '127.0.0.1', () => done()));
    return new Announcer(socket, discoveryPort);
  }

  // Announced from now on, at once and then every period, until withdrawn.
  announce(device: Announced): void {
    this.devices.set(deviceKey(device), device);
    this.history.set(deviceKey(device), device);
    this.send(device);
  }

  // The endpoint a device was announced at, by its key.
  endpointOf(key: string): string | null {
    const device = this.history.get(key);
    return device ? `127.0.0.1:${device.tcpPort}` : null;
  }

  // The names devices were announced under at this endpoint.
  namesAt(endpoint: string): string[] {
    return [...this.history.values()].filter((d) => `127.0.0.1:${d.tcpPort}` === endpoint).map(displayName);
  }

  withdraw(device: Announced): void {
    this.devices.delete(deviceKey(device));
  }

  stop(): void {
    clearInterval(this.timer);
    this.socket.close();
  }

  private announceAll(): void {
    for (const device of this.devices.values()) this.send(device);
  }

  private send(device: Announced): void {
    this.sequence += 1;
    this.socket.send(advertisement(device, this.sequence), this.port, '127.0.0.1');
  }
}
