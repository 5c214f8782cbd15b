import pictures from 'virtual:first-pictures';
import type { AppShellSettings, Locale, ThemeMode } from '../bridge/types';
import { type ResolvedTheme, applyRootRem, markDocumentLocale, resolveTheme } from '../settings/appearance';

export function pictureKey(locale: Locale, themeMode: ThemeMode, theme: ResolvedTheme): string {
  return `${locale}/${themeMode}/${theme}`;
}

// The start screen as the build drew it, shown as soon as the stylesheet is in,
// long before the frame's chunks have run. It is a picture, not controls: inert
// until the frame's first render replaces it (React empties its container then).
export function showFirstPicture(
  container: HTMLElement,
  settings: AppShellSettings,
  drawn: Readonly<Record<string, string>> = pictures,
): void {
  const picture = drawn[pictureKey(settings.locale, settings.themeMode, resolveTheme(settings.themeMode))];
  if (picture === undefined) return;
  markDocumentLocale(settings.locale);
  applyRootRem(settings.uiScalePercent);
  container.innerHTML = picture;
  container.firstElementChild?.setAttribute('inert', '');
}
