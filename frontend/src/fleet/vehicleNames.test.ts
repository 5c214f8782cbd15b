import { describe, expect, it } from 'vitest';
import { initialFleet, type VehicleEntry } from './fleetModel';
import { nameText, vehicleName, type NamedVehicle } from './vehicleNames';

const at = (title: string, agentId: number, port: number): VehicleEntry => ({
  ...initialFleet()[0],
  title,
  reach: { key: `${agentId}@127.0.0.1:${port}`, endpoint: `127.0.0.1:${port}` },
});

describe('a vehicle\'s name', () => {
  const one = at('UAV-01', 1, 46083);
  const otherOne = at('UAV-01', 1, 46084);
  const two = at('UAV-02', 2, 46085);
  const dialled: NamedVehicle = { key: '1@127.0.0.1:46090', endpoint: '127.0.0.1:46090', title: 'UAV-01' };
  it.each<[string, VehicleEntry, VehicleEntry[], NamedVehicle[], string | null]>([
    ['alone', one, [one, two], [], null],
    ['two "UAV-01" at different endpoints', one, [one, otherOne, two], [], '127.0.0.1:46083'],
    ['the other of them', otherOne, [one, otherOne], [], '127.0.0.1:46084'],
    ['itself listed twice is no clash', one, [one, { ...one, id: 'left:x' }], [], null],
    ['a placeholder of that name is no vehicle', one, [one, initialFleet()[1], { ...initialFleet()[1], title: 'UAV-01' }], [], null],
    ['beside a connect that dials another "UAV-01"', one, [one], [dialled], '127.0.0.1:46083'],
    ['a vehicle never linked has no endpoint to add', initialFleet()[0], [initialFleet()[0], otherOne], [], null],
  ])('%s', (_name, vehicle, fleet, beside, endpoint) => {
    expect(vehicleName(vehicle, fleet, beside)).toEqual({ title: vehicle.title, endpoint });
  });

  it('reads with its endpoint only where it is shared', () => {
    const t = (key: string, options?: Record<string, unknown>) => `${key}:${JSON.stringify(options)}`;
    expect(nameText(t, { title: 'UAV-01', endpoint: null })).toBe('UAV-01');
    expect(nameText(t, { title: 'UAV-01', endpoint: '127.0.0.1:1' })).toBe('shell.vehicleName.atEndpoint:{"title":"UAV-01","endpoint":"127.0.0.1:1"}');
  });
});
