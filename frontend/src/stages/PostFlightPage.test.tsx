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

  // The record says where the linked vehicle was when the link was stopped; nothing has landed it since.
  it.each([
    ['left in the air, before the review', undefined, 'blocked', true],
    ['left in the air, after the review', '10:01:00', 'openRisk', false],
  ])('%s', async (_name, riskReviewedAt, title, returnDisabled) => {
    const record: CloseoutRecord = {
      ...lowBattery,
      closeoutReason: { kind: 'vehicle-airborne', objectId: 'UAV-01', nextStep: 'secure-vehicle' },
      vehicleAtCloseout: { objectId: 'UAV-01', armed: true, inAir: true, altitudeM: 2.5 },
      riskReviewedAt,
    };
    const fleet = initialFleet();
    appStore.setState({ sessionStage: 'post-flight', logs: [], postFlightSummaries: [record], fleet: [{ ...fleet[0], title: 'UAV-07' }, ...fleet.slice(1)] });
    view = await render(<PostFlightPage />);
    const exit = view.container.querySelector('[aria-label="shell.postFlight.exitGate.heading"]')!;
    expect(exit.textContent).toContain(`shell.postFlight.exitGate.title.${title}`);
    expect(exit.textContent).not.toContain('shell.postFlight.exitGate.title.ready');
    expect(exit.querySelector('.gcs-stage__risk')?.textContent).toMatch(/^UAV-07 · .*armed · .*inAir · .*altitude$/);
    const back = [...exit.querySelectorAll('button')].find((b) => b.textContent === 'shell.postFlight.actions.returnToModeSelect');
    expect(back?.disabled).toBe(returnDisabled);
    const archive = view.container.querySelector('[aria-label="shell.postFlight.closeout.heading"]')!;
    expect(archive.textContent).toContain('shell.postFlight.closeout.fields.vehicleAtCloseout');
  });
});
