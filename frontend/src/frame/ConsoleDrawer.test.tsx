import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { appStore } from '../store/appStore';
import { render, type Rendered } from '../testing/render';
import { ConsoleDrawer } from './ConsoleDrawer';

// jsdom lays nothing out, so scrolling is a plain number on the element.
function scrollable(el: HTMLElement) {
  let top = 0;
  Object.defineProperty(el, 'scrollTop', { get: () => top, set: (v: number) => (top = v), configurable: true });
}

let view: Rendered;
const add = (message: string) => act(() => appStore.getState().addLog({ code: 'T-1', message, severity: 'info' }));

beforeEach(async () => {
  appStore.setState({ logs: [], consoleExpanded: true });
  view = await render(<ConsoleDrawer />);
});
afterEach(() => view.unmount());

describe('console drawer', () => {
  it('keeps the newest row in view while the operator follows the stream', () => {
    const rows = view.container.querySelector<HTMLElement>('.gcs-console__rows')!;
    scrollable(rows);
    add('first');
    rows.scrollTop = 20;
    rows.dispatchEvent(new Event('scroll'));
    add('second');
    expect(rows.scrollTop).toBe(0);
    expect(view.container.querySelector('tbody tr td:last-child')!.textContent).toBe('second');
  });

  it('leaves the rows alone while the operator reads older ones', () => {
    const rows = view.container.querySelector<HTMLElement>('.gcs-console__rows')!;
    scrollable(rows);
    add('first');
    rows.scrollTop = 200;
    rows.dispatchEvent(new Event('scroll'));
    add('second');
    expect(rows.scrollTop).toBe(200);
  });

  it('groups repeated entries and hides the rows when collapsed', () => {
    add('same');
    add('same');
    add('same');
    expect([...view.container.querySelectorAll('tbody tr')].map((r) => r.lastElementChild!.textContent)).toEqual(['same x3']);
    act(() => appStore.getState().toggleConsole());
    expect(view.container.querySelector('.gcs-console__rows')).toBeNull();
    expect(view.container.querySelector('.gcs-console__title')!.textContent).toBe('shell.console.title');
  });
});
