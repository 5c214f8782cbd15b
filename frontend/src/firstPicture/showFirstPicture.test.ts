import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppShellSettings } from '../bridge/types';
import { defaultSettings } from '../bridge/web/settingsStorage';
import { showFirstPicture, withStartFamily } from './showFirstPicture';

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
  root.style.removeProperty('--gcs-font-ui');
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
    showFirstPicture(container, settings(change), undefined, drawn);

    expect(container.textContent).toBe(text);
    expect(container.firstElementChild!.hasAttribute('inert')).toBe(true);
    expect(root.lang).toBe(change.locale);
    expect(root.dataset.gcsLocale).toBe(change.locale);
    expect(root.style.getPropertyValue('--gcs-root-rem')).toBe(rem);
  });

  it('leaves the page as it is when the build drew none for the settings', () => {
    const container = document.createElement('div');
    showFirstPicture(container, settings({ locale: 'uk-UA' }), undefined, drawn);
    showFirstPicture(container, settings({ locale: 'en-US' }), undefined, {});

    expect(container.childNodes).toHaveLength(0);
    expect(root.hasAttribute('lang')).toBe(false);
    expect(root.style.getPropertyValue('--gcs-root-rem')).toBe('');
  });
});

describe('the start family', () => {
  const family = { name: 'Noto Sans SC Start', before: 'Noto Sans SC' };

  it.each([
    [`'Noto Sans CJK SC', 'Noto Sans SC', system-ui, sans-serif`, `'Noto Sans CJK SC', "Noto Sans SC Start", 'Noto Sans SC', system-ui, sans-serif`],
    ['"Noto Sans SC",sans-serif', '"Noto Sans SC Start", "Noto Sans SC", sans-serif'],
    ['Noto Sans SC, sans-serif', '"Noto Sans SC Start", Noto Sans SC, sans-serif'],
    [`'Noto Sans', system-ui`, undefined],
    ['', undefined],
  ])('goes into %j just before the family its faces come from', (list, expected) => {
    expect(withStartFamily(list, family)).toBe(expected);
  });

  it("sets the picture in it first, leaving the document's own list as it is", () => {
    vi.stubGlobal('matchMedia', () => ({ matches: false }));
    root.style.setProperty('--gcs-font-ui', `'Noto Sans', system-ui`);
    const container = document.createElement('div');
    showFirstPicture(container, settings({ locale: 'en-US', themeMode: 'light' }), { name: 'Noto Sans Start', before: 'Noto Sans' }, drawn);

    const top = container.firstElementChild as HTMLElement;
    expect(top.style.getPropertyValue('--gcs-font-ui')).toBe(`"Noto Sans Start", 'Noto Sans', system-ui`);
    expect(root.style.getPropertyValue('--gcs-font-ui')).toBe(`'Noto Sans', system-ui`);
  });
});
