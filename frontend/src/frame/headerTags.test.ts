import i18next, { type TFunction } from 'i18next';
import { beforeAll, describe, expect, it } from 'vitest';
import { initialFleet, initialGroups, type VehicleEntry } from '../fleet/fleetModel';
import enUS from '../locales/en-US.json';
import { makeTelemetry } from '../testing/snapshot';
import { statusStripTags, type OperationsInput } from './headerTags';

let t: TFunction;
beforeAll(async () => {
  const texts = i18next.createInstance();
  await texts.init({ lng: 'en-US', resources: { 'en-US': { translation: enUS } }, interpolation: { escapeValue: false } });
  t = texts.t;
});

const fleet = initialFleet();
const [, uav2, ugv] = fleet;
const render = (input: Parameters<typeof statusStripTags>[1]) => statusStripTags(t, input).map((tag) => `${tag.text} [${tag.tone}]`);

function live(change: Partial<OperationsInput>): OperationsInput {
  return {
    mode: 'operations',
    operationMode: 'single-uav',
    workspace: 'operations',
    record: { connectionRoute: 'corvex', connectionEndpoint: '10.0.0.7:9696', connectionBroadcastStatus: 'active' },
    focusKind: 'drone',
    vehicle: { ...fleet[0], title: 'UAV-07' },
    group: initialGroups()[0],
    members: [],
    link: null,
    ...change,
  };
}

describe('status strip', () => {
  it.each([
    [
      'no link yet',
      null,
      ['UAV-07 [outline]', 'Disconnected [gray]', 'No control authority [gray]', 'Waiting for telemetry [gray]'],
    ],
    [
      'a fresh, armed, low vehicle under control',
      { peerReady: true, authorityState: 'CONTROLLER', telemetryFresh: true, vehicleTelemetry: makeTelemetry({ batteryPercent: 19.6, armed: true, flightMode: '' }) },
      ['UAV-07 [outline]', 'Session connected [green]', 'Control confirmed [green]', 'Battery 20% [red]', 'Mode - [outline]',
        'Arm Armed [blue]', 'Live telemetry [green]'],
    ],
    [
      'stale telemetry',
      { peerReady: true, authorityState: 'REQUESTING', telemetryFresh: false, vehicleTelemetry: makeTelemetry({ batteryPercent: 21, flightMode: 'POSCTL' }) },
      ['UAV-07 [outline]', 'Session connected [green]', 'No control authority [gray]', 'Battery 21% [green]', 'Mode POSCTL [outline]',
        'Arm Disarmed [outline]', 'Telemetry stale [red]'],
    ],
  ])('single UAV with %s', (_name, link, tags) => {
    expect(render(live({ link }))).toEqual(['Live Operations & Control [outline]', ...tags]);
  });

  it('a focused vehicle outside single-UAV operation shows its fleet state and the route', () => {
    expect(render(live({ operationMode: 'ugv', workspace: 'diagnostics', vehicle: ugv }))).toEqual([
      'Diagnostics [outline]',
      'Corvex broadcast 10.0.0.7:9696 [outline]',
      'Active [outline]',
      'Object: UGV-01 [outline]',
      'Link: Degraded · 76% [warm-gray]',
      'Positioning: ODOM · Invalid [warm-gray]',
      'ODOM [outline]',
      'Battery: 82% [outline]',
      'Mode: GROUND_AUTO [outline]',
      'Arm: Standby [outline]',
      'Failsafe: Clear [outline]',
      'Task: 航点执行 [outline]',
    ]);
  });

  it('a focused group takes precedence over the mode and counts its members', () => {
    const lost: VehicleEntry = { ...uav2, linkState: 'lost', armState: 'armed', failsafe: 'rtl' };
    const tags = render(live({ operationMode: 'single-uav', focusKind: 'fleet-group', members: [fleet[0], lost], record: { connectionRoute: 'none', connectionEndpoint: '-' } }));
    expect(tags).toEqual([
      'Live Operations & Control [outline]',
      'None - [outline]',
      'Alpha 机群 [outline]',
      'Group status: Executing [outline]',
      'Formation: Triangle [outline]',
      'Members: 2 [outline]',
      'Group ACK: ACK received [outline]',
      'Anomalies: 2 [warm-gray]',
      'Link: 0/2 [warm-gray]',
      'Arm: 1/2 [outline]',
      'Failsafe: 1/2 [red]',
    ]);
  });

  it.each([
    [{ mode: 'settings', sectionLabel: 'Language' } as const, ['Application Settings [outline]', 'Language [outline]']],
    [{ mode: 'compact', operationMode: null } as const, ['Mode not selected [outline]']],
    [
      { mode: 'postflight', operationMode: 'single-uav', record: { connectionRoute: 'manual', connectionEndpoint: '10.0.0.9:9696' } } as const,
      ['Single UAV Operation [outline]', 'Manual entry 10.0.0.9:9696 [outline]', 'Exit Check [outline]'],
    ],
  ])('%j', (input, tags) => {
    expect(render(input)).toEqual(tags);
  });
});
