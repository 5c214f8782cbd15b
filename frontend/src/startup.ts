import type { Root } from 'react-dom/client';
import { chooseBridge } from './bridge/chooseBridge';
import { browserStorage, readStoredSettings } from './bridge/web/settingsStorage';
import type { Locale } from './bridge/types';
import { showFirstPicture } from './firstPicture/showFirstPicture';
import { drawWithStartFaces } from './firstPicture/startFaces';
import { textFiles } from './locales/textFiles';
import { hasShell } from './shell/shellPresence';

// The entry holds only this and the bridge choice, so it runs before the frame's
// chunk (React, the design system, the store) is even evaluated: the host's
// requests go out first, and the frame's chunk is evaluated while they are under
// way. A browser shows the start screen's picture as soon as its faces are in;
// the frame replaces it once the bridge, the settings, the host and the texts are
// ready. A failure on the way takes the picture down and leaves the page blank
// until a reload.
export async function startPage(container: HTMLElement): Promise<Root> {
  let settled = false;
  // A browser keeps its settings in its own storage, whichever bridge it gets, so
  // its texts can load and its picture show at once; the desktop window's come
  // from its host.
  if (!hasShell()) {
    const stored = readStoredSettings(browserStorage());
    loadTexts(stored.locale);
    // A picture whose faces come after the frame or a failure stays undrawn.
    drawWithStartFaces(stored.locale, (family) => settled || showFirstPicture(container, stored, family));
  }
  try {
    return await launch(container);
  } catch (reason) {
    container.replaceChildren();
    throw reason;
  } finally {
    settled = true;
  }
}

async function launch(container: HTMLElement): Promise<Root> {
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
