export type ShortcutPlatform = 'macos' | 'windows' | 'linux';
export type ZoomAction = 'in' | 'out' | 'reset';

export function shortcutPlatform(hostPlatform: string | undefined, browserPlatform: string): ShortcutPlatform {
  const text = hostPlatform && hostPlatform !== 'web' ? hostPlatform : browserPlatform.toLowerCase();
  if (text === 'macos' || text === 'windows' || text === 'linux') return text;
  if (text.includes('mac')) return 'macos';
  if (text.includes('win')) return 'windows';
  return 'linux';
}

export interface ShortcutKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  isComposing: boolean;
}

const ZOOM_IN_CODES = ['NumpadAdd', 'Equal'];
const ZOOM_IN_KEYS = ['+', '='];
const ZOOM_OUT_CODES = ['NumpadSubtract', 'Minus'];
const RESET_CODES = ['Digit0', 'Numpad0'];

export function zoomActionFor(event: ShortcutKey, platform: ShortcutPlatform, typing: boolean): ZoomAction | null {
  if (event.altKey || event.isComposing || typing) return null;
  const modifier = platform === 'macos' ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  if (!modifier) return null;
  if (ZOOM_IN_CODES.includes(event.code) || ZOOM_IN_KEYS.includes(event.key)) return 'in';
  if (ZOOM_OUT_CODES.includes(event.code) || event.key === '-') return 'out';
  if (RESET_CODES.includes(event.code) || event.key === '0') return 'reset';
  return null;
}

export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName) || target.isContentEditable;
}
