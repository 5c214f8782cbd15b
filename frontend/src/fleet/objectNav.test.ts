import { describe, expect, it } from 'vitest';
import { initialFleet, initialGroups, type VehicleEntry } from './fleetModel';
import {
  actionBasis,
  batteryHealth,
  batteryHealthTone,
  formationSpread,
  groupResponse,
  groupSummary,
  navGroups,
  navVehicles,
  orderNavVehicles,
} from './objectNav';

type Change = Partial<Omit<VehicleEntry, 'telemetry'>> & { battery?: number };

// UAV-02's values as a vehicle that reports them, with the given changes and a new id.
function uav(id: string, change: Change = {}): VehicleEntry {
  const base = { ...initialFleet()[1], sample: false };
  const { battery, ...rest } = change;
  return { ...base, ...rest, id, title: id, telemetry: { ...base.telemetry, battery: battery ?? base.telemetry.battery } };
}

describe('navigation order', () => {
  it('puts the most urgent vehicle first and keeps fleet order among equals', () => {
    const vehicles = [
      uav('calm-a'),
      uav('alerts', { alertCount: 1 }),
      uav('degraded', { linkState: 'degraded' }),
      uav('focused'),
      uav('low', { battery: 25 }),
      uav('rtl-mode', { px4Mode: 'AUTO.RTL' }),
      uav('lost', { linkState: 'lost' }),
      uav('calm-b'),
      uav('hold', { failsafe: 'hold' }),
      uav('obstacle', { phase: 'obstacle-warning' }),
    ];
    expect(orderNavVehicles(vehicles, 'focused').map((v) => v.id)).toEqual([
      'lost', 'rtl-mode', 'hold', 'low', 'degraded', 'alerts', 'obstacle', 'focused', 'calm-a', 'calm-b',
    ]);
  });

  it('lists the subjects that name entries, else every vehicle of the kind, and the groups holding them all', () => {
    const fleet = initialFleet();
    const groups = initialGroups();
    const ids = (list: { id: string }[]) => list.map((x) => x.id);
    expect(ids(navVehicles(fleet, ['UAV-02', 'ostrale_uav7'], 'UAV'))).toEqual(['UAV-02']);
    expect(ids(navVehicles(fleet, ['ostrale_uav7', 'ostrale_uav8'], 'UAV'))).toEqual(['UAV-01', 'UAV-02']);
    expect(ids(navGroups(groups, navVehicles(fleet, [], 'UAV')))).toEqual(['fleet-alpha']);
    expect(ids(navGroups(groups, navVehicles(fleet, ['UAV-02', 'UGV-01'], 'UAV')))).toEqual([]);
  });
});

describe('vehicles left in flight in the navigation', () => {
  it('lists them whatever the subjects name', () => {
    const released = { ...uav('UAV-09'), id: 'left:9@k', linkState: 'lost' as const, left: { key: '9@k', endpoint: 'k', cause: 'released' as const, inAir: true, armed: true, leftAtMs: 1 } };
    const fleet = [...initialFleet(), released];
    const ids = (list: { id: string }[]) => list.map((x) => x.id);
    expect(ids(navVehicles(fleet, ['UAV-02'], 'UAV'))).toEqual(['UAV-02', 'left:9@k']);
    expect(ids(navVehicles(fleet, ['ostrale_uav7'], 'UAV'))).toEqual(['UAV-01', 'UAV-02', 'left:9@k']);
    expect(ids(orderNavVehicles(navVehicles(fleet, ['UAV-02'], 'UAV'), 'UAV-02'))).toEqual(['left:9@k', 'UAV-02']);
    // Listed beside the session's vehicles, it keeps their group in the list.
    expect(ids(navGroups(initialGroups(), navVehicles(fleet, ['ostrale_uav7'], 'UAV')))).toEqual(['fleet-alpha']);
    expect(navGroups(initialGroups(), [released])).toEqual([]);
  });

  // A battery last reported before the link went, or a placeholder's, never reads as a live "normal".
  it.each([
    ['normal, linked', 'normal', {}, 'green'],
    ['normal, link lost', 'normal', { linkState: 'lost' }, 'gray'],
    ['normal, placeholder', 'normal', { sample: true }, 'gray'],
    ['watch, link lost', 'watch', { linkState: 'lost' }, 'warm-gray'],
    ['critical, link lost', 'critical', { linkState: 'lost' }, 'red'],
  ] as const)('battery tag: %s', (_name, health, change, tone) => {
    expect(batteryHealthTone(health, uav('V', change))).toBe(tone);
  });
});

describe('vehicle item', () => {
  it.each([
    [Number.NaN, null],
    [25, 'critical'],
    [26, 'watch'],
    [45, 'watch'],
    [46, 'normal'],
  ])('battery %s is %s', (battery, health) => {
    expect(batteryHealth(battery)).toBe(health);
  });

  it.each<[string, Change, ReturnType<typeof actionBasis>]>([
    ['a lost link before anything else', { linkState: 'lost', battery: 10, failsafe: 'rtl' }, { kind: 'linkLost', linkQuality: 93 }],
    ['a failsafe', { failsafe: 'rtl', battery: 10 }, { kind: 'returning', failsafe: 'rtl', px4Mode: 'POSCTL' }],
    ['the return mode', { px4Mode: 'AUTO.RTL' }, { kind: 'returning', failsafe: 'clear', px4Mode: 'AUTO.RTL' }],
    ['an obstacle before a low battery', { phase: 'obstacle-warning', battery: 10 }, { kind: 'obstacle', front: 2.8 }],
    ['a low battery', { battery: 20 }, { kind: 'lowBattery', battery: 20 }],
    ['nothing blocking', { linkState: 'degraded' }, { kind: 'nominal' }],
  ])('action basis names %s', (_name, change, basis) => {
    expect(actionBasis(uav('x', change))).toEqual(basis);
  });
});

describe('group item', () => {
  it.each<[string, Change[], ReturnType<typeof groupResponse>]>([
    ['a returning member first', [{ linkState: 'lost' }, { failsafe: 'rtl' }], 'reviewMemberRtl'],
    ['links before obstacles', [{ phase: 'obstacle-warning' }, { linkState: 'degraded' }], 'restoreLinks'],
    ['an obstacle before a low battery', [{ battery: 20 }, { phase: 'obstacle-warning' }], 'clearMemberObstacle'],
    ['a low battery before alerts', [{ alertCount: 2 }, { battery: 20 }], 'recoverLowBatteryMember'],
    ['alerts', [{}, { alertCount: 1 }], 'reviewAnomalies'],
    ['a calm group', [{}, {}], 'monitorFormation'],
    ['a placeholder member has no link here', [{}, { sample: true }], 'restoreLinks'],
  ])('primary response: %s', (_name, changes, response) => {
    expect(groupResponse(changes.map((c, i) => uav(`m${i}`, c)))).toBe(response);
  });

  it('sums the members and picks the weakest link, the lowest battery and those needing attention', () => {
    const members = [
      uav('a', { battery: 67 }),
      uav('b', { linkState: 'degraded', alertCount: 2, battery: Number.NaN }),
      uav('c', { armState: 'armed', failsafe: 'hold', battery: 40 }),
    ];
    const summary = groupSummary(members);
    expect(summary).toMatchObject({
      memberCount: 3,
      lowestBattery: 40,
      alerts: 2,
      response: 'reviewMemberRtl',
      basis: { kind: 'returning', failsafe: 'hold' },
      missionCompletion: 42,
      linked: 2,
      armed: 1,
      failsafe: 1,
    });
    expect(summary.weakestLink?.id).toBe('b');
    expect(summary.returningMember?.id).toBe('c');
    expect(summary.attention.map((m) => m.id)).toEqual(['b', 'c']);
  });

  it('never counts a placeholder as linked, and takes its unknown link as the weakest', () => {
    const summary = groupSummary([uav('real'), uav('sample', { sample: true })]);
    expect(summary).toMatchObject({ linked: 1, response: 'restoreLinks' });
    expect(summary.weakestLink?.id).toBe('sample');
    expect(summary.attention.map((m) => m.id)).toEqual(['sample']);
  });

  it('measures the formation spread as the widest pair', () => {
    const at = (id: string, x: number, y: number, z: number) =>
      uav(id, { spatial: { position: { x, y, z }, target: { x, y, z }, velocity: { x: 0, y: 0, z: 0 } } });
    expect(formationSpread([at('a', 0, 0, 0), at('b', 3, 4, 0), at('c', 0, 0, 12)])).toBe(13);
    expect(formationSpread([at('a', 1, 1, 1)])).toBe(0);
  });
});
