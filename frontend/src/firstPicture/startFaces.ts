import startFaces from 'virtual:start-faces';
import type { Locale } from '../bridge/types';

type LocaleFaces = (typeof startFaces)[string];

// The family the start picture is set in, and the page's family whose faces it
// holds, which it goes before in the picture's list of fonts.
export interface StartFamily {
  name: string;
  before: string;
}

// Past this the start screen is drawn with whatever fonts the browser has: the
// frame is not far behind.
export const START_FACES_WAIT_MS = 100;

// The start screen's text in its own locale's faces from the first layout on.
// Under a family name of their own, loaded before the picture is drawn, they
// are all a browser looks at for it: the page's families hold faces for other
// scripts that are not loaded, and each of those would cost the layout a look
// at the system's fonts. The same faces join the page's family too, so the frame
// finds them loaded. Without faces for the locale the picture is drawn at once.
export function drawWithStartFaces(
  locale: Locale,
  draw: (family: StartFamily | undefined) => void,
  fonts: FontFaceSet | undefined = globalThis.document?.fonts,
  available: Readonly<Record<string, LocaleFaces>> = startFaces,
): void {
  const own = available[locale];
  if (own === undefined || fonts === undefined || typeof FontFace === 'undefined') {
    draw(undefined);
    return;
  }
  const family = { name: `${own.family} Start`, before: own.family };
  const add = (name: string) =>
    own.faces.map((face) => {
      const font = new FontFace(name, `url(${face.url}) format("woff2")`, {
        weight: String(face.weight),
        unicodeRange: face.unicodeRange,
        display: 'swap',
      });
      // Faces added here come after the stylesheet's, so in the page's family
      // they are chosen first for the characters they hold; other weights load
      // only when a screen uses them.
      fonts.add(font);
      return face.start ? font.load() : null;
    });
  const loaded = Promise.allSettled(add(family.name));
  // The page's copies load beside them; the picture waits for its own only.
  void Promise.allSettled(add(family.before));
  const waited = new Promise((resolve) => setTimeout(resolve, START_FACES_WAIT_MS));
  void Promise.race([loaded, waited]).then(() => draw(family));
}
