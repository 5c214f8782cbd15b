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
const render = (input: Parameters<typeof statusStripTags>[1]) =>
  statusStripTags(t, input).map((tag) => `${tag.text}${tag.sample ? ' (sample)' : ''} [${tag.tone}]`);

function live(change: Partial<OperationsInput>): OperationsInput {
  const vehicle = change.vehicle ?? { ...fleet[0], title: 'UAV-07' };
  return {
    mode: 'operations',
    operationMode: 'single-uav',
    linkedId: 'UAV-01',
    workspace: 'operations',
    record: { connectionRoute: 'corvex', connectionEndpoint: '10.0.0.7:9696', connectionBroadcastStatus: 'active' },
    focusKind: 'drone',
    vehicle,
    vehicleName: vehicle.title,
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
    [
      // The monitor still calls the last state fresh for a moment after the link went.
      'the link just lost, its last state still within the fresh window',
      { peerReady: false, authorityState: 'CONTROLLER', telemetryFresh: true, vehicleTelemetry: makeTelemetry({ batteryPercent: 80, armed: true, flightMode: 'OFFBOARD' }) },
      ['UAV-07 [outline]', 'Disconnected [gray]', 'Control confirmed [green]', 'Battery 80% [green]', 'Mode OFFBOARD [outline]',
        'Arm Armed [blue]', 'Telemetry stale [red]'],
    ],
  ])('single UAV with %s', (_name, link, tags) => {
    expect(render(live({ link }))).toEqual(['Live Operations & Control [outline]', ...tags]);
  });

  // Nothing the gateway last said is taken as holding while it does not answer.
  it('single UAV while the gateway is silent: no link, control or telemetry tag is green', () => {
    const link = { peerReady: true, authorityState: 'CONTROLLER', telemetryFresh: true, vehicleTelemetry: makeTelemetry({ batteryPercent: 80, armed: true, flightMode: 'OFFBOARD' }) };
    expect(render(live({ link, gatewaySilent: true }))).toEqual([
      'Live Operations & Control [outline]', 'UAV-07 [outline]', 'Gateway not answering [red]', 'Control unconfirmed [warm-gray]',
      'Battery 80% [green]', 'Mode OFFBOARD [outline]', 'Arm Armed [blue]', 'Telemetry stale [red]',
    ]);
  });

  it('a focused placeholder outside single-UAV operation shows no link and marks every value it made up', () => {
    expect(render(live({ operationMode: 'ugv', workspace: 'diagnostics', vehicle: ugv }))).toEqual([
      'Diagnostics [outline]',
      'Corvex broadcast 10.0.0.7:9696 [outline]',
      'Active [outline]',
      'Object: UGV-01 (sample) [outline]',
      'Link: Unknown [gray]',
      'Positioning: ODOM · Invalid (sample) [warm-gray]',
      'ODOM [outline]',
      'Battery: 82% (sample) [outline]',
      'Mode: GROUND_AUTO (sample) [outline]',
      'Arm: Standby (sample) [outline]',
      'Failsafe: Clear (sample) [outline]',
      'Task: 航点执行 (sample) [outline]',
    ]);
  });

  // The header follows the focused entry's real state: the link's own tags only for the linked entry.
  const linkedUp: VehicleEntry = { ...fleet[0], title: 'UAV-07', hasLiveData: true, linkState: 'connected', armState: 'armed', px4Mode: 'POSCTL', telemetry: { ...fleet[0].telemetry, battery: 80 } };
  const upLink = { peerReady: true, authorityState: 'WAIT', telemetryFresh: true, vehicleTelemetry: makeTelemetry({ batteryPercent: 80 }) };
  it.each<[string, Partial<OperationsInput>, string[]]>([
    ['single UAV, the linked entry', { vehicle: linkedUp, link: upLink }, ['UAV-07 [outline]', 'Session connected [green]']],
    ['single UAV, a placeholder in focus though the link is up', { vehicle: uav2, link: upLink }, ['None - [outline]', 'Object: UAV-02 (sample) [outline]', 'Link: Unknown [gray]']],
    ['fleet mode, the placeholder UAV-02', { operationMode: 'multi-uav', vehicle: uav2 }, ['None - [outline]', 'Object: UAV-02 (sample) [outline]', 'Link: Unknown [gray]']],
    ['fleet mode, the linked entry without a link', { operationMode: 'multi-uav', vehicle: fleet[0] }, ['None - [outline]', 'Object: UAV-01 [outline]', 'Link: Lost · - [red]']],
    ['fleet mode, the linked entry up', { operationMode: 'multi-uav', vehicle: linkedUp }, ['None - [outline]', 'Object: UAV-07 [outline]', 'Link: Connected · - [green]']],
  ])('%s', (_name, change, head) => {
    const tags = render(live({ record: { connectionRoute: 'none', connectionEndpoint: '-' }, ...change }));
    expect(tags.slice(1, 1 + head.length)).toEqual(head);
    expect(tags.filter((tag) => / \[green\]$/.test(tag) && tag.includes('(sample)'))).toEqual([]);
  });

  it('the linked entry in fleet mode marks only what the link does not report', () => {
    const tags = render(live({ operationMode: 'multi-uav', vehicle: linkedUp, record: { connectionRoute: 'none', connectionEndpoint: '-' } }));
    expect(tags.filter((tag) => tag.includes('(sample)'))).toEqual([
      'Positioning: RTK · Valid (sample) [outline]',
      'Failsafe: Clear (sample) [outline]',
      'Task: 航点执行 (sample) [outline]',
    ]);
    expect(tags).toContain('Arm: Armed [blue]');
  });

  it('the linked entry before its first telemetry shows its arm state as unknown, not as standby', () => {
    const tags = render(live({ operationMode: 'multi-uav', vehicle: fleet[0], record: { connectionRoute: 'none', connectionEndpoint: '-' } }));
    expect(tags).toContain('Arm: Unknown [outline]');
    expect(tags.filter((tag) => tag.includes('Standby'))).toEqual([]);
  });

  it('a focused group takes precedence over the mode and counts its members', () => {
    const lost: VehicleEntry = { ...uav2, linkState: 'lost', armState: 'armed', failsafe: 'rtl' };
    const tags = render(live({ operationMode: 'single-uav', focusKind: 'fleet-group', members: [fleet[0], lost], record: { connectionRoute: 'none', connectionEndpoint: '-' } }));
    expect(tags).toEqual([
      'Live Operations & Control [outline]',
      'None - [outline]',
      'Alpha 机群 (sample) [outline]',
      'Group status: Executing (sample) [outline]',
      'Formation: Triangle (sample) [outline]',
      'Members: 2 (sample) [outline]',
      'Group ACK: ACK received (sample) [outline]',
      'Anomalies: 2 (sample) [warm-gray]',
      'Link: 0/2 [warm-gray]',
      'Arm: 1/2 (sample) [outline]',
      'Failsafe: 1/2 (sample) [red]',
    ]);
  });

  it('a placeholder member is never counted as linked', () => {
    const tags = render(live({ focusKind: 'fleet-group', members: [linkedUp, uav2] }));
    expect(tags).toContain('Link: 1/2 [warm-gray]');
  });

  const manual = { connectionRoute: 'manual', connectionEndpoint: '10.0.0.9:9696' } as const;
  it.each([
    [{ mode: 'settings', sectionLabel: 'Language' } as const, ['Application Settings [outline]', 'Language [outline]']],
    [{ mode: 'compact', operationMode: null } as const, ['Mode not selected [outline]']],
    [
      { mode: 'postflight', operationMode: 'single-uav', record: manual } as const,
      ['Single UAV Operation [outline]', 'Manual entry 10.0.0.9:9696 [outline]', 'Exit Check [outline]'],
    ],
    [
      { mode: 'postflight', operationMode: 'single-uav', record: manual, exit: 'open-risk', withoutStation: [{ title: 'UAV-07', loss: { cause: 'link-lost', inAir: true } }] } as const,
      ['Single UAV Operation [outline]', 'Link lost in flight: UAV-07 [red]', 'Manual entry 10.0.0.9:9696 [outline]', 'Exit Check [red]'],
    ],
    [
      { mode: 'postflight', operationMode: 'single-uav', record: manual, exit: 'blocked' } as const,
      ['Single UAV Operation [outline]', 'Manual entry 10.0.0.9:9696 [outline]', 'Exit Check [warm-gray]'],
    ],
    [{ mode: 'compact', operationMode: 'single-uav', withoutStation: [{ title: 'UAV-07', loss: { cause: 'link-lost', inAir: true } }] } as const, ['Single UAV Operation [outline]', 'Link lost in flight: UAV-07 [red]']],
    [
      { mode: 'compact', operationMode: 'single-uav', withoutStation: [{ title: 'UAV-07', loss: { cause: 'link-lost', inAir: true } }, { title: 'UAV-01', loss: { cause: 'released', inAir: true } }] } as const,
      ['Single UAV Operation [outline]', 'Link lost in flight: UAV-07 [red]', 'Released in flight: UAV-01 [red]'],
    ],
    // Each cause in its own words; "in flight" only for a vehicle last reported in the air; the endpoint where names are shared.
    [
      {
        mode: 'compact',
        operationMode: null,
        withoutStation: [
          { title: 'UAV-01 (127.0.0.1:46083)', loss: { cause: 'released', inAir: false } },
          { title: 'UAV-01 (127.0.0.1:46084)', loss: { cause: 'stopped', inAir: true } },
          { title: 'UAV-03', loss: { cause: 'session-ended', inAir: true } },
          { title: 'UAV-04', loss: { cause: 'link-lost', inAir: false } },
        ],
      } as const,
      [
        'Mode not selected [outline]',
        'Released while armed: UAV-01 (127.0.0.1:46083) [red]',
        'Stopped by the operator in flight: UAV-01 (127.0.0.1:46084) [red]',
        'Left in flight when the session ended: UAV-03 [red]',
        'Link lost while armed: UAV-04 [red]',
      ],
    ],
  ])('%j', (input, tags) => {
    expect(render(input)).toEqual(tags);
  });

  it.each<[string, Partial<OperationsInput>]>([
    ['the linked vehicle', {}],
    ['a placeholder', { operationMode: 'multi-uav', vehicle: uav2 }],
    ['a group', { focusKind: 'fleet-group', members: [fleet[0], uav2] }],
  ])('vehicles flying without this station head the live strip, focus on %s', (_name, change) => {
    const tags = render(
      live({ withoutStation: [{ title: 'UAV-07', loss: { cause: 'link-lost', inAir: true } }, { title: 'UAV-02', loss: { cause: 'released', inAir: true } }], ...change }),
    );
    expect(tags.slice(1, 3)).toEqual(['Link lost in flight: UAV-07 [red]', 'Released in flight: UAV-02 [red]']);
  });
});
