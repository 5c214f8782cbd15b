import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Locale, ThemeMode } from '../bridge/types';
import { defaultSettings } from '../bridge/web/settingsStorage';
import { createWebBridge } from '../bridge/web/webBridge';
import { AppFrame } from '../frame/AppFrame';
import { initCatalogue } from '../i18n/catalogue';
import type { ResolvedTheme } from '../settings/appearance';
import { appStore } from '../store/appStore';
import { frameSettings } from '../store/frameSettings';
import { renderFirstPictures } from './renderFirstPictures';
import { pictureKey } from './showFirstPicture';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let pictures: Record<string, string>;
beforeAll(async () => {
  pictures = await renderFirstPictures();
});

function parse(html: string): HTMLElement {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return holder;
}

// Generated ids differ between a server and a browser render; nothing else may.
function withoutIds(holder: HTMLElement): string {
  for (const element of holder.querySelectorAll('*')) {
    for (const name of ['id', 'aria-labelledby', 'aria-describedby']) element.removeAttribute(name);
  }
  return holder.innerHTML;
}

// What the frame draws first in a browser started with these settings.
async function liveFirstRender(locale: Locale, themeMode: ThemeMode, resolvedTheme: ResolvedTheme): Promise<HTMLElement> {
  await initCatalogue(locale);
  const hostInfo = await createWebBridge().getHostInfo();
  appStore.setState({ ...appStore.getInitialState(), ...frameSettings({ ...defaultSettings(), locale, themeMode }, hostInfo, resolvedTheme) }, true);
  const container = document.createElement('div');
  const root = createRoot(container);
  await act(async () => root.render(<AppFrame />));
  const drawn = parse(container.innerHTML);
  act(() => root.unmount());
  return drawn;
}

describe('the start screen drawn by the build', () => {
  it('holds one picture for each locale and theme setting a browser can start with', () => {
    expect(Object.keys(pictures).sort()).toEqual(
      ['zh-CN', 'en-US', 'uk-UA']
        .flatMap((locale) => ['dark/g100', 'light/white', 'auto/g100', 'auto/white'].map((theme) => `${locale}/${theme}`))
        .sort(),
    );
  });

  it.each<[Locale, ThemeMode, ResolvedTheme, string]>([
    ['en-US', 'light', 'white', 'Select Mode'],
    ['zh-CN', 'dark', 'g100', '选择模式'],
    ['uk-UA', 'auto', 'white', 'Виберіть режим'],
  ])('in %s with theme %s (%s) is the frame as it first draws', async (locale, themeMode, resolvedTheme, heading) => {
    const picture = parse(pictures[pictureKey(locale, themeMode, resolvedTheme)]);
    expect(picture.querySelector('.gcs-app')?.getAttribute('data-gcs-theme')).toBe(resolvedTheme);
    expect(picture.querySelector('.gcs-stage--mode-select h1')?.textContent).toBe(heading);
    expect(picture.querySelector('.gcs-header__update')).toBeNull();

    const live = await liveFirstRender(locale, themeMode, resolvedTheme);
    expect(withoutIds(picture)).toBe(withoutIds(live));
  });
});
