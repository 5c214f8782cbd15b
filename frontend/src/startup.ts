import type { Root } from 'react-dom/client';
import { chooseBridge } from './bridge/chooseBridge';
import { browserStorage, readStoredSettings } from './bridge/web/settingsStorage';
import type { Locale } from './bridge/types';
import { textFiles } from './locales/textFiles';
import { hasShell } from './shell/shellPresence';

// The entry holds only this and the bridge choice, so it runs before the frame's
// chunk (React, the design system, the store) is even evaluated: the host's
// requests go out first, and the frame's chunk is evaluated while they are under
// way. Nothing is drawn until the bridge, the settings, the host and the texts
// are ready; a failure on the way leaves the page blank until a reload.
export async function startPage(container: HTMLElement): Promise<Root> {
  // A browser keeps the locale in its own storage, whichever bridge it gets, so
  // its texts can load at once; the desktop window's comes with its settings.
  if (!hasShell()) loadTexts(readStoredSettings(browserStorage()).locale);

  const bridge = await chooseBridge();
  const answers = Promise.all([bridge.loadSettings(), bridge.getHostInfo()]);
  const frame = import('./frame/launchFrame');
  // A frame chunk that cannot load fails start-up where it is awaited below.
  frame.catch(() => {});

  const [settings, hostInfo] = await answers;
  loadTexts(settings.locale);
  const { launchFrame } = await frame;
  return launchFrame(container, bridge, settings, hostInfo);
}

// The catalogue takes the texts from this same request once it is set up, and
// meets its failure there.
function loadTexts(locale: Locale): void {
  textFiles[locale]().catch(() => {});
}
