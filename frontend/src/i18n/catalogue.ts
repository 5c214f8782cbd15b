import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import type { Locale } from '../bridge/types';
import enUS from '../locales/en-US.json';
import ukUA from '../locales/uk-UA.json';
import zhCN from '../locales/zh-CN.json';

export const SUPPORTED_LOCALES: readonly Locale[] = ['zh-CN', 'en-US', 'uk-UA'];

let setup: Promise<unknown> | null = null;

function markDocument(locale: string): void {
  const root = document.documentElement;
  root.lang = locale;
  root.dataset.gcsLocale = locale;
}

export async function initCatalogue(locale: Locale): Promise<void> {
  setup ??= i18next.use(initReactI18next).init({
    lng: 'zh-CN',
    fallbackLng: 'zh-CN',
    supportedLngs: [...SUPPORTED_LOCALES],
    ns: ['translation'],
    defaultNS: 'translation',
    resources: {
      'zh-CN': { translation: zhCN },
      'en-US': { translation: enUS },
      'uk-UA': { translation: ukUA },
    },
    interpolation: { escapeValue: false },
    react: { useSuspense: false },
  });
  await setup;
  if (i18next.language !== locale) await i18next.changeLanguage(locale);
  markDocument(locale);
}

export async function switchLanguage(locale: Locale): Promise<void> {
  await i18next.changeLanguage(locale);
  markDocument(locale);
}
