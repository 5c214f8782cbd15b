import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateCheckRequest, UpdateCheckResult } from './bridge/types';
import { SETTINGS_STORAGE_KEY, defaultSettings } from './bridge/web/settingsStorage';
import { updateCheckFixture } from './bridge/web/updateFixture';
import { startPage } from './startup';
import { appStore } from './store/appStore';
import { currentBridge } from './store/bridgeSlot';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A picture for the stored settings of the browser test and for the defaults.
vi.mock('virtual:first-pictures', () => ({
  default: {
    'uk-UA/light/white': '<div class="gcs-app">picture</div>',
    'zh-CN/dark/g100': '<div class="gcs-app">picture</div>',
  },
}));

beforeEach(() => {
  localStorage.clear();
  // No gateway answers here: the probe fails and the page runs on its fallback.
  vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')));
});
afterEach(() => vi.unstubAllGlobals());

describe('start-up in a plain browser', () => {
  it('loads the stored settings, writes them into the store and draws the frame', async () => {
    const stored = { ...defaultSettings(), locale: 'uk-UA', themeMode: 'light', uiScalePercent: 120 };
    localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(stored));
    const element = document.createElement('div');
    document.body.append(element);
    const started = startPage(element);
    // The stored settings' picture at once; the frame replaces it.
    expect(element.textContent).toBe('picture');
    expect(element.firstElementChild!.hasAttribute('inert')).toBe(true);
    const root = await act(() => started);
    expect(element.querySelector('[inert]')).toBeNull();
    expect(element.querySelectorAll('.gcs-app')).toHaveLength(1);

    expect(currentBridge().isNative()).toBe(false);
    expect(appStore.getState()).toMatchObject({ ...stored, runtimeMode: 'web', resolvedTheme: 'white', hostInfo: { platform: 'web' } });
    expect(document.documentElement.style.getPropertyValue('--gcs-root-rem')).toBe('19.2px');
    expect(document.documentElement.lang).toBe('uk-UA');
    expect(document.documentElement.dataset.gcsLocale).toBe('uk-UA');
    expect(element.querySelector('.gcs-header')).not.toBeNull();
    // The fallback answers the first update check at once.
    expect(appStore.getState().updateCenter).toMatchObject({ state: 'blocked', selectedReleaseId: 'rel-gcs-web-demo' });
    expect(element.querySelector('.gcs-header__update')!.textContent).toBe('Оновлення заблоковано');

    // From here on each change is saved, in turn.
    await act(async () => appStore.getState().zoomOutUi());
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY)!).uiScalePercent).toBe(115);
    act(() => root.unmount());
  });
});

// The desktop shell as the page sees it: one message handler whose answer is the
// command's result. The update check is held back until a test lets it go.
interface HeldCheck {
  request: UpdateCheckRequest;
  resolve: (result: UpdateCheckResult) => void;
  reject: (text: string) => void;
}

function installShell(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const sent: string[] = [];
  let check: HeldCheck | null = null;
  const postMessage = (message: { cmd: string; args: Record<string, unknown> }) => {
    sent.push(message.cmd);
    if (message.cmd === 'check_for_updates') {
      return new Promise((resolve, reject) => {
        check = { request: message.args.request as UpdateCheckRequest, resolve, reject: (text) => reject(new Error(text)) };
      });
    }
    const answer = answers[message.cmd];
    return answer ? Promise.resolve().then(() => answer(message.args)) : Promise.reject(new Error(`no command ${message.cmd}`));
  };
  (globalThis as unknown as { webkit?: unknown }).webkit = { messageHandlers: { tolvane: { postMessage } } };
  return { sent, heldCheck: () => check };
}

const desktopSettings = { ...defaultSettings(), locale: 'en-US' as const };
const desktopAnswers = {
  get_host_info: () => ({ platform: 'linux', appVersion: '0.1.0', configDir: '/home/op/.config/gcs', logDir: '/home/op/.local/gcs', isNative: true }),
  load_app_settings: () => desktopSettings,
  save_app_settings: (args: Record<string, unknown>) => args.settings,
  'plugin:event|listen': () => 1,
};

describe('start-up in the desktop window', () => {
  let element: HTMLElement;
  let root: Root | null;

  beforeEach(() => {
    appStore.setState(appStore.getInitialState(), true);
    element = document.createElement('div');
    document.body.append(element);
    root = null;
  });
  afterEach(() => {
    act(() => root?.unmount());
    element.remove();
    delete (globalThis as unknown as { webkit?: unknown }).webkit;
  });

  it('draws the frame while the update server has not answered, and no picture before it', async () => {
    const shell = installShell(desktopAnswers);
    const started = startPage(element);
    // Its settings come from the host, so a picture could be in the wrong locale.
    expect(element.childNodes).toHaveLength(0);
    root = await act(() => started);

    expect(shell.sent).toContain('check_for_updates');
    expect(shell.heldCheck()).not.toBeNull();
    expect(element.querySelector('.gcs-stage--mode-select h1')?.textContent).not.toBe('');
    expect(appStore.getState()).toMatchObject({ runtimeMode: 'desktop', locale: 'en-US', updateCenter: { state: 'checking' } });
  });

  it.each<[string, (check: HeldCheck) => void, object, string]>([
    [
      'an answer',
      (check) => check.resolve(updateCheckFixture(check.request, new Date(0))),
      { state: 'blocked', serverId: 'web-fallback-updater', selectedReleaseId: 'rel-gcs-web-demo' },
      'Update blocked',
    ],
    ['a failure', (check) => check.reject('update server timed out'), { state: 'failed', error: 'update server timed out' }, 'Update failed'],
  ])('lands %s of the first check in the store after the first picture', async (_, settle, center, indicator) => {
    const shell = installShell(desktopAnswers);
    root = await act(() => startPage(element));
    expect(element.querySelector('.gcs-header__update')).toBeNull();

    await act(async () => settle(shell.heldCheck()!));
    expect(appStore.getState().updateCenter).toMatchObject(center);
    expect(element.querySelector('.gcs-header__update')?.textContent).toBe(indicator);
  });

  it.each(['get_host_info', 'load_app_settings', 'plugin:event|listen'])('draws nothing when %s fails', async (command) => {
    const answers: Record<string, (args: Record<string, unknown>) => unknown> = { ...desktopAnswers };
    delete answers[command];
    installShell(answers);
    await act(async () => {
      await expect(startPage(element)).rejects.toBe(`no command ${command}`);
    });
    expect(element.innerHTML).toBe('');
  });
});
