import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppShellSettings } from '../bridge/types';
import { defaultSettings } from '../bridge/web/settingsStorage';
import { showFirstPicture } from './showFirstPicture';

const drawn = {
  'en-US/light/white': '<div class="gcs-app">light</div>',
  'zh-CN/auto/g100': '<div class="gcs-app">auto, dark system</div>',
  'zh-CN/auto/white': '<div class="gcs-app">auto, light system</div>',
};

const root = document.documentElement;
afterEach(() => {
  vi.unstubAllGlobals();
  root.removeAttribute('lang');
  root.removeAttribute('data-gcs-locale');
  root.style.removeProperty('--gcs-root-rem');
});

const settings = (change: Partial<AppShellSettings>): AppShellSettings => ({ ...defaultSettings(), ...change });

describe('the start screen shown before the frame runs', () => {
  it.each<[Partial<AppShellSettings>, boolean, string, string]>([
    [{ locale: 'en-US', themeMode: 'light', uiScalePercent: 120 }, true, 'light', '19.2px'],
    [{ locale: 'zh-CN', themeMode: 'auto', uiScalePercent: 100 }, true, 'auto, dark system', '16px'],
    [{ locale: 'zh-CN', themeMode: 'auto', uiScalePercent: 80 }, false, 'auto, light system', '12.8px'],
  ])('for %j with a dark system %s is "%s", inert, on a document in its locale and size', (change, systemDark, text, rem) => {
    vi.stubGlobal('matchMedia', () => ({ matches: systemDark }));
    const container = document.createElement('div');
    showFirstPicture(container, settings(change), drawn);

    expect(container.textContent).toBe(text);
    expect(container.firstElementChild!.hasAttribute('inert')).toBe(true);
    expect(root.lang).toBe(change.locale);
    expect(root.dataset.gcsLocale).toBe(change.locale);
    expect(root.style.getPropertyValue('--gcs-root-rem')).toBe(rem);
  });

  it('leaves the page as it is when the build drew none for the settings', () => {
    const container = document.createElement('div');
    showFirstPicture(container, settings({ locale: 'uk-UA' }), drawn);
    showFirstPicture(container, settings({ locale: 'en-US' }), {});

    expect(container.childNodes).toHaveLength(0);
    expect(root.hasAttribute('lang')).toBe(false);
    expect(root.style.getPropertyValue('--gcs-root-rem')).toBe('');
  });
});
