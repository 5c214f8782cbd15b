import { once } from 'node:events';
import { createConnection, createServer, type AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Relay, RELAY_ADDRESSES } from './relay';

// The gateway keeps one record per endpoint it dialled, so the relay must
// tell which of its addresses each connection came in at.
describe("a vehicle's relay", () => {
  const vehicle = createServer((socket) => socket.pipe(socket));
  let relay: Relay;

  beforeAll(async () => {
    vehicle.listen(0, '127.0.0.1');
    await once(vehicle, 'listening');
    relay = await Relay.start(() => (vehicle.address() as AddressInfo).port);
  });
  afterAll(async () => {
    await relay.stop();
    vehicle.close();
  });

  it('records the address each connection was dialled at, and passes bytes both ways', async () => {
    for (const address of RELAY_ADDRESSES) {
      const gateway = createConnection({ host: address, port: relay.port });
      await once(gateway, 'connect');
      gateway.write('hello');
      const [echoed] = await once(gateway, 'data');
      expect(String(echoed)).toBe('hello');
      gateway.destroy();
    }
    expect(relay.connections.map((c) => c.address)).toEqual(RELAY_ADDRESSES);
  });
});
