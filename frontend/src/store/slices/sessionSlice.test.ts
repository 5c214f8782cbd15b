import { describe, expect, it } from 'vitest';
import { createAppStore } from '../appStore';

describe('workspace selection', () => {
  it.each([
    [null, 'fleet', 'operations'],
    ['single-uav', 'fleet', 'operations'],
    ['multi-uav', 'fleet', 'fleet'],
    ['ugv', 'corvex', 'corvex'],
  ] as const)('mode %s, select %s gives %s', (mode, id, active) => {
    const store = createAppStore();
    store.setState({ operationMode: mode });
    store.getState().selectWorkspace(id);
    expect(store.getState().activeWorkspace).toBe(active);
  });

  it('lists workspaces in rail order', () => {
    const store = createAppStore();
    expect(store.getState().visibleWorkspaces()).toEqual(['operations', 'video', 'diagnostics', 'corvex', 'maintenance']);
    store.setState({ operationMode: 'multi-uav' });
    expect(store.getState().visibleWorkspaces()).toEqual(['operations', 'video', 'diagnostics', 'fleet', 'corvex', 'maintenance']);
  });
});
