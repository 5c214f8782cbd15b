import { act } from 'react';
import { expect, it, vi } from 'vitest';
import { startPage } from './startup';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock('virtual:first-pictures', () => ({ default: { 'zh-CN/dark/g100': '<div class="gcs-app">picture</div>' } }));
vi.mock('virtual:start-faces', () => ({
  default: { 'zh-CN': { family: 'Noto Sans SC', faces: [{ weight: 400, start: true, unicodeRange: 'U+4E2D', url: '/start-400.woff2' }] } },
}));

it('leaves a picture whose faces arrive after the frame undrawn, so the live frame stays', async () => {
  vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')));
  let arrive = () => {};
  vi.stubGlobal(
    'FontFace',
    class {
      load = () => new Promise<void>((resolve) => (arrive = resolve));
    },
  );
  Object.defineProperty(document, 'fonts', { configurable: true, value: { add: () => {} } });
  // Held faces never run out of time here: only their arrival can draw the picture.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  try {
    const element = document.createElement('div');
    document.body.append(element);
    const root = await act(() => startPage(element));
    expect(element.querySelector('.gcs-header')).not.toBeNull();

    await act(async () => arrive());
    expect(element.querySelectorAll('.gcs-app')).toHaveLength(1);
    expect(element.querySelector('[inert]')).toBeNull();
    expect(element.querySelector('.gcs-header')).not.toBeNull();
    act(() => root.unmount());
  } finally {
    vi.useRealTimers();
    Reflect.deleteProperty(document, 'fonts');
    vi.unstubAllGlobals();
  }
});
