import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { appStore } from '../store/appStore';
import { render, type Rendered } from '../testing/render';
import { initialUpdateCenter } from '../update/updateRules';
import { AppHeader } from './Header';

let view: Rendered;
const header = () => view.container.querySelector('header')!;
const tags = () => [...view.container.querySelectorAll('.gcs-header__tag')].map((t) => t.textContent);

beforeEach(() =>
  appStore.setState({
    settingsDialogOpen: false,
    sessionStage: 'mode-select',
    operationMode: null,
    activeWorkspace: 'operations',
    lastSettingsSection: 'Workspace',
    themeMode: 'dark',
    updateCenter: initialUpdateCenter(),
  }),
);
afterEach(() => view.unmount());

describe('header', () => {
  it.each([
    [{ settingsDialogOpen: true, sessionStage: 'live' }, 'settings', ['settings.dialog.title', 'settings.sections.workspace']],
    [{ sessionStage: 'post-flight', operationMode: 'ugv' }, 'postflight', ['shell.entry.modeSelect.options.ugv.title', 'shell.postFlight.exitGate.heading']],
    [{ sessionStage: 'connection' }, 'compact', ['shell.header.modePending']],
  ] as const)('%j is header mode %s', async (state, mode, expected) => {
    appStore.setState(state);
    view = await render(<AppHeader />);
    expect(header().dataset.shellHeaderMode).toBe(mode);
    expect(tags()).toEqual(expected);
    const settingsMode = mode === 'settings';
    expect(view.container.querySelector('.gcs-header__settings') === null).toBe(settingsMode);
    expect(view.container.querySelector('.gcs-header__back') !== null).toBe(settingsMode);
  });

  it('names the focus kind and shows the live vehicle in the operations strip', async () => {
    appStore.setState({ sessionStage: 'live', operationMode: 'single-uav', activeWorkspace: 'corvex' });
    act(() => appStore.getState().selectFocus('drone', 'UAV-01'));
    view = await render(<AppHeader />);
    expect(header().dataset.shellHeaderMode).toBe('operations');
    expect(header().dataset.shellFocusKind).toBe('drone');
    expect(tags().slice(0, 2)).toEqual(['shell.workspaceRail.items.corvex', 'UAV-01']);
    act(() => appStore.getState().selectFocus('fleet-group', 'fleet-alpha'));
    expect(header().dataset.shellFocusKind).toBe('fleet-group');
    // The group is the page's placeholder: its tags carry the sample mark.
    expect(tags()).toContain('Alpha 机群shell.sample.tag');
  });

  it('hides Switch Mode while the end-session gate is armed, and brings it back closed on cancel', async () => {
    appStore.setState({ sessionStage: 'live', operationMode: 'single-uav', modeSwitchInterlock: null });
    view = await render(<AppHeader />);
    const buttonTexts = () => [...header().querySelectorAll('button')].map((b) => b.textContent);
    const press = (text: string) => act(() => [...header().querySelectorAll('button')].find((b) => b.textContent === text)!.click());
    press('shell.header.modeSwitch');
    expect(buttonTexts()).toContain('shell.entry.modeSelect.options.multi-uav.title');

    press('shell.header.endSession');
    expect(buttonTexts()).not.toContain('shell.header.modeSwitch');
    expect(buttonTexts()).not.toContain('shell.entry.modeSelect.options.multi-uav.title');
    expect(buttonTexts()).toContain('shell.header.endSessionCancel');

    press('shell.header.endSessionCancel');
    expect(buttonTexts()).toContain('shell.header.modeSwitch');
    expect(buttonTexts()).not.toContain('shell.entry.modeSelect.options.multi-uav.title');
  });

  it('arming the end-session gate clears a shown interlock and its Switch Mode', async () => {
    appStore.setState({ sessionStage: 'live', operationMode: 'single-uav', modeSwitchInterlock: null });
    view = await render(<AppHeader />);
    act(() => appStore.getState().requestModeSwitch('multi-uav'));
    expect(appStore.getState().modeSwitchInterlock).not.toBeNull();
    act(() => [...header().querySelectorAll('button')].find((b) => b.textContent === 'shell.header.endSession')!.click());
    expect(appStore.getState().modeSwitchInterlock).toBeNull();
    expect(header().textContent).not.toContain('shell.header.modeSwitch');
  });

  it('moves the theme on, dark to light to auto to dark', async () => {
    view = await render(<AppHeader />);
    const button = () => view.container.querySelector<HTMLButtonElement>('.gcs-header__theme')!;
    const seen = [];
    for (let i = 0; i < 3; i += 1) {
      seen.push(button().getAttribute('aria-label'));
      act(() => button().click());
    }
    expect(seen).toEqual([
      'settings.appearance.themeMode: settings.appearance.dark',
      'settings.appearance.themeMode: settings.appearance.light',
      'settings.appearance.themeMode: settings.appearance.auto',
    ]);
    expect(appStore.getState().themeMode).toBe('dark');
  });

  it('opens and closes the settings dialog', async () => {
    view = await render(<AppHeader />);
    act(() => view.container.querySelector<HTMLButtonElement>('.gcs-header__settings')!.click());
    expect(appStore.getState().settingsDialogOpen).toBe(true);
    const back = view.container.querySelector<HTMLButtonElement>('.gcs-header__back')!;
    // Announced as what it reads.
    expect(back.textContent).toBe('settings.workspace.back');
    expect(back.hasAttribute('aria-label')).toBe(false);
    act(() => back.click());
    expect(appStore.getState().settingsDialogOpen).toBe(false);
  });

  it('shows the update indicator outside the settings and leads to the settings from it', async () => {
    appStore.setState({ updateCenter: { ...initialUpdateCenter(), state: 'blocked' } });
    view = await render(<AppHeader />);
    const indicator = () => view.container.querySelector<HTMLButtonElement>('.gcs-header__update');
    expect(indicator()!.textContent).toBe('shell.header.update.blocked');
    act(() => indicator()!.click());
    expect(appStore.getState()).toMatchObject({ settingsDialogOpen: true, selectedMaintenanceTool: 'ota' });
    expect(indicator()).toBeNull();
  });

  it('shows no update indicator while nothing needs the operator', async () => {
    appStore.setState({ updateCenter: { ...initialUpdateCenter(), state: 'no-update' } });
    view = await render(<AppHeader />);
    expect(view.container.querySelector('.gcs-header__update')).toBeNull();
  });
});
