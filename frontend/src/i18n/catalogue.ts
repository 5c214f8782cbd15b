import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import type { Locale } from '../bridge/types';
import { textFiles } from '../locales/textFiles';
import { markDocumentLocale } from '../settings/appearance';

export const SUPPORTED_LOCALES: readonly Locale[] = ['zh-CN', 'en-US', 'uk-UA'];

// A start fetches only the stored locale's texts, and a switch fetches the new
// one before the language changes, so no screen ever shows a bare key.

let setup: Promise<unknown> | null = null;
const loading = new Map<Locale, Promise<void>>();
// The last locale asked for: a slow fetch that ends after a later choice changes nothing.
let wanted: Locale | null = null;

function loadTexts(locale: Locale): Promise<void> {
  let load = loading.get(locale);
  if (!load) {
    load = textFiles[locale]().then(({ default: texts }) => {
      i18next.addResourceBundle(locale, 'translation', texts);
    });
    // A failed fetch may be tried again by the next switch.
    load.catch(() => loading.delete(locale));
    loading.set(locale, load);
  }
  return load;
}

export async function initCatalogue(locale: Locale): Promise<void> {
  setup ??= i18next.use(initReactI18next).init({
    lng: 'zh-CN',
    fallbackLng: 'zh-CN',
    supportedLngs: [...SUPPORTED_LOCALES],
    ns: ['translation'],
    defaultNS: 'translation',
    resources: {},
    partialBundledLanguages: true,
    interpolation: { escapeValue: false },
    react: { useSuspense: false },
  });
  wanted = locale;
  await setup;
  await loadTexts(locale);
  if (wanted !== locale) return;
  if (i18next.language !== locale) await i18next.changeLanguage(locale);
  markDocumentLocale(locale);
}

export async function switchLanguage(locale: Locale): Promise<void> {
  wanted = locale;
  await loadTexts(locale);
  if (wanted !== locale) return;
  await i18next.changeLanguage(locale);
  markDocumentLocale(locale);
}
