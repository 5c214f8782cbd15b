import { expect, it, vi } from 'vitest';
import { startPage } from './startup';

vi.mock('virtual:first-pictures', () => ({ default: { 'zh-CN/dark/g100': '<div class="gcs-app">picture</div>' } }));
vi.mock('./frame/launchFrame', () => ({ launchFrame: () => Promise.reject(new Error('frame failed')) }));

it('takes the start screen picture down when the start fails, so no dead controls stay', async () => {
  vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')));
  const element = document.createElement('div');
  const started = startPage(element);
  expect(element.textContent).toBe('picture');

  await expect(started).rejects.toThrow('frame failed');
  expect(element.childNodes).toHaveLength(0);
});
