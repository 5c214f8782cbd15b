import type { Locale, ThemeMode } from '../bridge/types';

// How the stored settings show on the document.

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

export function markDocumentLocale(locale: Locale): void {
  const root = document.documentElement;
  root.lang = locale;
  root.dataset.gcsLocale = locale;
}
