import { act, useRef } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { appStore } from '../store/appStore';
import type { CloseoutRecord } from '../store/slices/sessionSlice';
import { render, type Rendered } from '../testing/render';
import { MainStage } from './MainStage';

// jsdom lays nothing out, so a scroll position is a plain number on the element.
function scrollable(el: HTMLElement, top: number) {
  const at = { top, left: top };
  Object.defineProperty(el, 'scrollTop', { get: () => at.top, set: (v: number) => (at.top = v), configurable: true });
  Object.defineProperty(el, 'scrollLeft', { get: () => at.left, set: (v: number) => (at.left = v), configurable: true });
}

function Content() {
  const content = useRef<HTMLElement>(null);
  return (
    <main className="gcs-content" ref={content}>
      <MainStage content={content} />
    </main>
  );
}

const record: CloseoutRecord = {
  id: 'post-flight-1',
  mode: 'single-uav',
  title: '单 UAV 收尾记录',
  summary: '',
  subjectIds: ['UAV-01'],
  completedAt: '10:00:00',
  connectionRoute: 'none',
  connectionEndpoint: '-',
  closeoutReason: { kind: 'operator-ended', objectId: 'UAV-01', nextStep: 'restart' },
};

let view: Rendered;
afterEach(() => {
  view.unmount();
  for (const el of [document.documentElement, document.body]) {
    delete (el as { scrollTop?: number }).scrollTop;
    delete (el as { scrollLeft?: number }).scrollLeft;
  }
});

describe('main stage', () => {
  it('starts a new stage at the top left of the document, the content area and the page', async () => {
    appStore.setState({ sessionStage: 'post-flight', operationMode: 'single-uav', postFlightSummaries: [record], logs: [] });
    view = await render(<Content />);
    const content = view.container.querySelector<HTMLElement>('.gcs-content')!;
    const levels = [document.documentElement, document.body, content];
    levels.forEach((el) => scrollable(el, 300));

    act(() => appStore.getState().returnToModeSelect());
    expect(view.container.querySelector('.gcs-stage--mode-select')).not.toBeNull();
    expect(levels.map((el) => [el.scrollTop, el.scrollLeft])).toEqual([[0, 0], [0, 0], [0, 0]]);
  });
});
