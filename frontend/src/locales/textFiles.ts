import type { Locale } from '../bridge/types';

// Each locale's texts are a chunk of their own. Start-up asks for the stored
// locale's as soon as the settings are in, before the catalogue is set up; a
// second request for the same file gets the same module.
export const textFiles: Record<Locale, () => Promise<{ default: Record<string, unknown> }>> = {
  'zh-CN': () => import('./zh-CN.json'),
  'en-US': () => import('./en-US.json'),
  'uk-UA': () => import('./uk-UA.json'),
};
