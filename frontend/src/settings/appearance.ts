import type { Locale, ThemeMode } from '../bridge/types';

// How the stored settings show on the document. The entry applies them to the
// start screen before the store exists, so they live apart from it.

export type ResolvedTheme = 'white' | 'g100';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function darkQuery(): MediaQueryList | undefined {
  try {
    return globalThis.matchMedia?.(DARK_QUERY);
  } catch {
    return undefined;
  }
}

export function resolveTheme(mode: ThemeMode, prefersDark: boolean | undefined = darkQuery()?.matches): ResolvedTheme {
  if (mode === 'light') return 'white';
  if (mode === 'dark') return 'g100';
  return prefersDark === false ? 'white' : 'g100';
}

export function rootRem(uiScalePercent: number): string {
  return `${(16 * uiScalePercent) / 100}px`;
}

export function applyRootRem(uiScalePercent: number): void {
  document.documentElement.style.setProperty('--gcs-root-rem', rootRem(uiScalePercent));
}

// The build draws the start screen with the catalogue but without a document.
export function markDocumentLocale(locale: Locale): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.lang = locale;
  root.dataset.gcsLocale = locale;
}
