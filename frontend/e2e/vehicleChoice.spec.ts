import type { ChildProcess } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  enterLiveSession,
  openPageIn,
  screenshots,
  startFleetRig,
  vehicleArrivals,
  vehicleCommands,
  waitFor,
  type FleetRig,
} from './harness';

const shot = screenshots('vehicle-choice');

interface Snapshot {
  authorityState: string;
  sessionState: string;
  sessionId: number;
  config: { agentId: number };
  discoveredDevices: { agentId: number; tcpListenPort: number }[];
}

let rig: FleetRig;

beforeAll(async () => {
  rig = await startFleetRig([7, 8]);
}, 120_000);

afterAll(async () => {
  await rig?.stop();
});

const snapshot = async (): Promise<Snapshot> => (await fetch(`${rig.gateway.origin}/api/v1/corvex/snapshot`)).json();

function stopProcess(child: ChildProcess): Promise<void> {
  return new Promise((done) => {
    child.once('exit', () => done());
    child.kill('SIGKILL');
  });
}

describe('choosing another vehicle while one flies under control', () => {
  it('keeps the flying vehicle under control when the chosen one cannot be reached', async () => {
    const { page } = await openPageIn(rig, 'en-US');
    await enterLiveSession(page);
    const bay = page.locator('.gcs-bay');
    await bay.getByRole('button', { name: 'Get control' }).click();
    await bay.getByText('Control confirmed').waitFor({ timeout: 20_000 });
    await bay.getByRole('group', { name: 'Primary flight actions' }).getByRole('button', { name: 'Takeoff' }).click();
    await bay.getByRole('button', { name: 'Confirm Takeoff' }).click();
    await page.locator('.gcs-command-status').getByText('Executed').waitFor({ timeout: 30_000 });

    // A is the vehicle the page linked; B is the other one.
    const flying = await snapshot();
    const idA = flying.config.agentId;
    const [a, b] = idA === 7 ? rig.vehicles : [rig.vehicles[1], rig.vehicles[0]];
    const idB = idA === 7 ? 8 : 7;
    const portB = flying.discoveredDevices.find((device) => device.agentId === idB)!.tcpListenPort;

    await page.getByRole('navigation').getByRole('button', { name: 'Corvex Monitor' }).click();
    const discovery = page.getByRole('region', { name: 'Broadcast discovery' });
    const rowB = discovery.locator('tr', { has: page.locator('td', { hasText: new RegExp(`^${portB}$`) }) });
    await rowB.waitFor();
    // B's process dies; its row is still listed until its announcements are missed.
    await stopProcess(b);
    await rowB.getByRole('button', { name: 'Connect device' }).click();
    // A flies: the connect asks first, as Stop does.
    await discovery.getByRole('group', { name: 'Connect check' }).getByRole('button', { name: 'Confirm connect' }).click();

    const connection = page.getByRole('region', { name: 'Corvex connection' });
    await connection.getByRole('alert').getByText('CORVEX_RESULT_CONNECT_ERROR').waitFor({ timeout: 20_000 });
    await shot(page, '1-connect-failed');

    // A's lease goes on being renewed, each renewal addressed to A.
    const authorityAtA = () => vehicleArrivals(a).filter((r) => r.kind !== 'hello');
    const renewalsToA = () => authorityAtA().filter((r) => r.kind === 'renew' && r.targetIds[0] === idA).length;
    const renewed = renewalsToA();
    await waitFor(() => renewalsToA() >= renewed + 3, 'three more renewals at vehicle A');
    expect(authorityAtA().filter((r) => r.targetIds[0] !== idA)).toEqual([]);
    const after = await snapshot();
    expect(after.authorityState).toBe('CONTROLLER');
    expect(after.sessionState).toBe('ACTIVE');
    expect(after.sessionId).toBe(flying.sessionId);
    expect(await connection.getByText('CORVEX_RESULT_CONNECT_ERROR').count()).toBe(1);

    await page.getByRole('navigation').getByRole('button', { name: 'Live Operations & Control' }).click();
    await bay.getByText('Control confirmed').waitFor();
    const landed = vehicleCommands(a).filter((kind) => kind === 'land').length;
    await bay.getByRole('group', { name: 'Recovery actions' }).getByRole('button', { name: 'Land' }).click();
    await bay.getByRole('button', { name: 'Confirm Land' }).click();
    await waitFor(() => vehicleCommands(a).filter((kind) => kind === 'land').length === landed + 1, 'the land command at vehicle A');
    await page.locator('.gcs-command-status').getByText('Executed').waitFor({ timeout: 30_000 });
    await shot(page, '2-landed');
    await page.context().close();
  }, 180_000);
});
