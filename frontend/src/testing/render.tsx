import i18next from 'i18next';
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { initReactI18next } from 'react-i18next';

// Components under test read texts by key: with no catalogue loaded, t() gives the key back.
let texts: Promise<unknown> | null = null;
export function keyTexts(): Promise<unknown> {
  texts ??= i18next.use(initReactI18next).init({ lng: 'en-US', resources: {}, react: { useSuspense: false } });
  return texts;
}

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  container: HTMLElement;
  root: Root;
  unmount(): void;
}

export async function render(node: ReactNode): Promise<Rendered> {
  await keyTexts();
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => root.render(node));
  return {
    container,
    root,
    unmount() {
      act(() => root.unmount());
      container.remove();
    },
  };
}

// Lets pending promises and the renders they cause run.
export async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}
