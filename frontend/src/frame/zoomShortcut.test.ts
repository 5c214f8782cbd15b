import { describe, expect, it } from 'vitest';
import { shortcutPlatform, zoomActionFor, type ShortcutKey } from './zoomShortcut';

const key = (over: Partial<ShortcutKey>): ShortcutKey => ({
  key: '',
  code: '',
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  isComposing: false,
  ...over,
});

describe('zoom shortcuts', () => {
  it.each([
    ['macos', 'web', 'MacIntel'],
    ['windows', 'web', 'Win32'],
    ['linux', 'web', 'Linux x86_64'],
    ['macos', 'macos', 'Linux x86_64'],
    ['linux', 'linux', 'MacIntel'],
    ['linux', undefined, 'FreeBSD'],
  ] as const)('%s from host %s and browser %s', (expected, host, browser) => {
    expect(shortcutPlatform(host, browser)).toBe(expected);
  });

  it.each([
    ['linux', key({ ctrlKey: true, code: 'Equal', key: '=' }), false, 'in'],
    ['linux', key({ ctrlKey: true, code: 'NumpadAdd', key: '+' }), false, 'in'],
    ['linux', key({ ctrlKey: true, key: '+', code: 'BracketRight' }), false, 'in'],
    ['linux', key({ ctrlKey: true, code: 'Minus', key: '-' }), false, 'out'],
    ['linux', key({ ctrlKey: true, code: 'NumpadSubtract' }), false, 'out'],
    ['linux', key({ ctrlKey: true, code: 'Digit0', key: '0' }), false, 'reset'],
    ['linux', key({ ctrlKey: true, code: 'Numpad0' }), false, 'reset'],
    ['linux', key({ metaKey: true, code: 'Equal', key: '=' }), false, null],
    ['linux', key({ ctrlKey: true, metaKey: true, code: 'Equal' }), false, null],
    ['macos', key({ metaKey: true, code: 'Equal', key: '=' }), false, 'in'],
    ['macos', key({ ctrlKey: true, code: 'Equal', key: '=' }), false, null],
    ['windows', key({ ctrlKey: true, altKey: true, code: 'Equal' }), false, null],
    ['linux', key({ ctrlKey: true, code: 'Equal', isComposing: true }), false, null],
    ['linux', key({ ctrlKey: true, code: 'Equal' }), true, null],
    ['linux', key({ ctrlKey: true, code: 'KeyA', key: 'a' }), false, null],
  ] as const)('%s %j typing=%s → %s', (platform, event, typing, action) => {
    expect(zoomActionFor(event, platform, typing)).toBe(action);
  });
});
