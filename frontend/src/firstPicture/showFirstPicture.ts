import pictures from 'virtual:first-pictures';
import type { AppShellSettings, Locale, ThemeMode } from '../bridge/types';
import { type ResolvedTheme, applyRootRem, markDocumentLocale, resolveTheme } from '../settings/appearance';
import type { StartFamily } from './startFaces';

// The stylesheet sets every element's family from this list of fonts.
const UI_FONTS = '--gcs-font-ui';

export function pictureKey(locale: Locale, themeMode: ThemeMode, theme: ResolvedTheme): string {
  return `${locale}/${themeMode}/${theme}`;
}

// The start screen as the build drew it, shown as soon as the stylesheet is in,
// long before the frame's chunks have run. It is a picture, not controls: inert
// until the frame's first render replaces it (React empties its container then).
// Given its start family, it is set in that first.
export function showFirstPicture(
  container: HTMLElement,
  settings: AppShellSettings,
  family?: StartFamily,
  drawn: Readonly<Record<string, string>> = pictures,
): void {
  const picture = drawn[pictureKey(settings.locale, settings.themeMode, resolveTheme(settings.themeMode))];
  if (picture === undefined) return;
  markDocumentLocale(settings.locale);
  applyRootRem(settings.uiScalePercent);
  // Read before the picture is in, so only the document's root is styled for it.
  const fonts = family && withStartFamily(getComputedStyle(document.documentElement).getPropertyValue(UI_FONTS), family);
  container.innerHTML = picture;
  const top = container.firstElementChild;
  top?.setAttribute('inert', '');
  if (fonts && top instanceof HTMLElement) top.style.setProperty(UI_FONTS, fonts);
}

// The list with the start family just before the family its faces come from;
// nothing when the list does not hold that family.
export function withStartFamily(list: string, family: StartFamily): string | undefined {
  const names = list.split(',').map((name) => name.trim()).filter((name) => name !== '');
  const at = names.findIndex((name) => name.replace(/^(['"])(.*)\1$/, '$2') === family.before);
  if (at < 0) return undefined;
  names.splice(at, 0, JSON.stringify(family.name));
  return names.join(', ');
}
