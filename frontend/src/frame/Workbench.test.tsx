import { act, lazy, type ComponentType } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, settle, type Rendered } from '../testing/render';
import { appStore } from '../store/appStore';
import type { LazyWorkspaceId } from '../workspaces/registry';
import { Workbench } from './Workbench';

function Named({ id }: { id: string }) {
  return <p className="loaded">{id}</p>;
}

function workspaces(overrides: Partial<Record<LazyWorkspaceId, () => Promise<{ default: ComponentType }>>>) {
  const ids: LazyWorkspaceId[] = ['video', 'diagnostics', 'fleet', 'corvex', 'maintenance'];
  return Object.fromEntries(
    ids.map((id) => [id, lazy(overrides[id] ?? (async () => ({ default: () => <Named id={id} /> })))]),
  ) as Record<LazyWorkspaceId, ReturnType<typeof lazy>>;
}

let view: Rendered | null = null;
beforeEach(() => {
  appStore.setState({ sessionStage: 'live', operationMode: 'single-uav', activeWorkspace: 'operations', logs: [], consoleExpanded: false });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

describe('workbench', () => {
  it('shows a workspace that fails to load inside its own place and keeps the rest usable', async () => {
    const set = workspaces({ video: () => Promise.reject(new TypeError('Failed to fetch dynamically imported module')) });
    view = await render(<Workbench workspaces={set} />);
    act(() => appStore.getState().selectWorkspace('video'));
    await settle();
    const place = view.container.querySelector('.gcs-workbench__workspace')!;
    expect(place.querySelector('.cds--inline-notification--error')?.textContent).toContain('Failed to fetch dynamically imported module');
    expect(view.container.querySelector('.gcs-rail')).not.toBeNull();
    expect(view.container.querySelector('.gcs-console')).not.toBeNull();

    act(() => appStore.getState().selectWorkspace('diagnostics'));
    await settle();
    expect(place.querySelector('.loaded')?.textContent).toBe('diagnostics');
  });

  it('holds an empty loading status until the chunk arrives', async () => {
    let arrive!: (m: { default: ComponentType }) => void;
    const set = workspaces({ corvex: () => new Promise((r) => (arrive = r)) });
    view = await render(<Workbench workspaces={set} />);
    act(() => appStore.getState().selectWorkspace('corvex'));
    await settle();
    const status = view.container.querySelector('[role="status"]');
    expect(status?.getAttribute('aria-label')).toBe('Loading workspace');
    expect(status?.textContent).toBe('');
    arrive({ default: () => <Named id="corvex" /> });
    await settle();
    expect(view.container.querySelector('.loaded')?.textContent).toBe('corvex');
  });

  it('marks the active rail entry and ignores a workspace the mode hides', async () => {
    view = await render(<Workbench workspaces={workspaces({})} />);
    const entries = () => [...view!.container.querySelectorAll('.gcs-rail__item')];
    expect(entries()).toHaveLength(5);
    act(() => appStore.getState().selectWorkspace('fleet'));
    expect(appStore.getState().activeWorkspace).toBe('operations');
    expect(entries()[0].getAttribute('aria-current')).toBe('page');
  });
});
