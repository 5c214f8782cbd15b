import { renderToStaticMarkup } from 'react-dom/server';
import { THEME_MODES, defaultSettings } from '../bridge/web/settingsStorage';
import { createWebBridge } from '../bridge/web/webBridge';
import { AppFrame } from '../frame/AppFrame';
import { SUPPORTED_LOCALES, initCatalogue } from '../i18n/catalogue';
import { resolveTheme } from '../settings/appearance';
import { appStore } from '../store/appStore';
import { frameSettings } from '../store/frameSettings';
import { pictureKey } from './showFirstPicture';

// Run by the build: the frame's first picture for each locale and theme setting,
// drawn by the frame itself from the state a browser's first render starts with.
export async function renderFirstPictures(): Promise<Record<string, string>> {
  const start = appStore.getInitialState();
  const hostInfo = await createWebBridge().getHostInfo();
  const pictures: Record<string, string> = {};
  try {
    for (const locale of SUPPORTED_LOCALES) {
      await initCatalogue(locale);
      for (const themeMode of THEME_MODES) {
        for (const resolvedTheme of new Set([resolveTheme(themeMode, true), resolveTheme(themeMode, false)])) {
          const state = { ...start, ...frameSettings({ ...defaultSettings(), locale, themeMode }, hostInfo, resolvedTheme) };
          // A server render reads the store through React's server snapshot, its start state.
          appStore.getInitialState = () => state;
          appStore.setState(state, true);
          pictures[pictureKey(locale, themeMode, resolvedTheme)] = renderToStaticMarkup(<AppFrame />);
        }
      }
    }
  } finally {
    appStore.getInitialState = () => start;
    appStore.setState(start, true);
  }
  return pictures;
}
