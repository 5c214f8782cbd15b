import { afterEach, describe, expect, it } from 'vitest';
import { initialFleet } from '../fleet/fleetModel';
import { appStore } from '../store/appStore';
import type { CloseoutRecord } from '../store/slices/sessionSlice';
import { render, type Rendered } from '../testing/render';
import { PostFlightPage } from './PostFlightPage';

const lowBattery: CloseoutRecord = {
  id: 'post-flight-1',
  mode: 'single-uav',
  title: '单 UAV 收尾记录',
  summary: '',
  subjectIds: ['ostrale_uav7'],
  completedAt: '10:00:00',
  connectionRoute: 'none',
  connectionEndpoint: '-',
  closeoutReason: { kind: 'low-battery', objectId: 'UAV-01', nextStep: 'review-battery-logs' },
};

let view: Rendered;
afterEach(() => view.unmount());

describe('post-flight page', () => {
  it('names the reviewed vehicle as the fleet names it and holds the return until the review', async () => {
    const fleet = initialFleet();
    appStore.setState({
      sessionStage: 'post-flight',
      logs: [],
      postFlightSummaries: [lowBattery],
      fleet: [{ ...fleet[0], title: 'UAV-07' }, ...fleet.slice(1)],
    });
    view = await render(<PostFlightPage />);
    const exit = view.container.querySelector('[aria-label="shell.postFlight.exitGate.heading"]')!;
    expect(exit.querySelector('p')?.textContent).toMatch(/^UAV-07 · /);
    const back = [...exit.querySelectorAll('button')].find((b) => b.textContent === 'shell.postFlight.actions.returnToModeSelect');
    expect(back?.disabled).toBe(true);
  });
});
