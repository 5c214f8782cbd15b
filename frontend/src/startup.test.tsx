import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SETTINGS_STORAGE_KEY, defaultSettings } from './bridge/web/settingsStorage';
import { startPage } from './startup';
import { appStore } from './store/appStore';
import { currentBridge } from './store/bridgeSlot';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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
    const root = createRoot(element);
    await act(() => startPage(root));

    expect(currentBridge().isNative()).toBe(false);
    expect(appStore.getState()).toMatchObject({ ...stored, runtimeMode: 'web', resolvedTheme: 'white', hostInfo: { platform: 'web' } });
    expect(document.documentElement.style.getPropertyValue('--gcs-root-rem')).toBe('19.2px');
    expect(document.documentElement.lang).toBe('uk-UA');
    expect(document.documentElement.dataset.gcsLocale).toBe('uk-UA');
    expect(element.querySelector('.gcs-header')).not.toBeNull();
    // The first update check has answered before the first picture.
    expect(appStore.getState().updateCenter).toMatchObject({ state: 'blocked', selectedReleaseId: 'rel-gcs-web-demo' });
    expect(element.querySelector('.gcs-header__update')!.textContent).toBe('Оновлення заблоковано');

    // From here on each change is saved at once.
    act(() => appStore.getState().zoomOutUi());
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY)!).uiScalePercent).toBe(115);
    act(() => root.unmount());
  });
});
