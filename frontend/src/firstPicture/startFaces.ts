import cuts from 'virtual:start-faces';
import type { Locale } from '../bridge/types';

type StartCut = (typeof cuts)[string];

// Past this the start screen is drawn with whatever fonts the browser has: the
// frame is not far behind.
export const START_FACES_WAIT_MS = 100;

// The start screen's text in its own locale's faces from the first layout on: the
// build's cuts of them (same glyphs, only the start screen's characters) join the
// family, and the picture is drawn once the weights it is set in have loaded.
// Without cuts for the locale it is drawn at once.
export function drawWithStartFaces(
  locale: Locale,
  draw: () => void,
  fonts: FontFaceSet | undefined = globalThis.document?.fonts,
  available: Readonly<Record<string, StartCut>> = cuts,
): void {
  const cut = available[locale];
  if (cut === undefined || fonts === undefined || typeof FontFace === 'undefined') {
    draw();
    return;
  }
  const loads = cut.faces.map((face) => {
    const font = new FontFace(cut.family, `url(${face.url}) format("woff2")`, {
      weight: String(face.weight),
      unicodeRange: cut.unicodeRange,
      display: 'swap',
    });
    // Faces added here come after the stylesheet's, so they are chosen first for
    // the characters they hold; other weights load only when a screen uses them.
    fonts.add(font);
    return face.start ? font.load() : null;
  });
  const loaded = Promise.allSettled(loads.filter((load) => load !== null));
  const waited = new Promise((resolve) => setTimeout(resolve, START_FACES_WAIT_MS));
  void Promise.race([loaded, waited]).then(draw);
}
