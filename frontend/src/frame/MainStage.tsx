import { useLayoutEffect, type RefObject } from 'react';
import { useAppStore } from '../store/appStore';
import { ConnectionPage } from '../stages/ConnectionPage';
import { ModeSelectPage } from '../stages/ModeSelectPage';
import { PostFlightPage } from '../stages/PostFlightPage';
import { Workbench } from './Workbench';

// A hidden overflow still scrolls when focus or a find moves into it, so a
// new stage resets every level to its top left.
function scrollToTop(content: HTMLElement | null): void {
  const page = content?.querySelector<HTMLElement>('.gcs-stage');
  for (const element of [document.documentElement, document.body, content, page]) {
    if (!element) continue;
    element.scrollTop = 0;
    element.scrollLeft = 0;
  }
}

export function MainStage({ content }: { content?: RefObject<HTMLElement | null> }) {
  const stage = useAppStore((s) => s.sessionStage);
  useLayoutEffect(() => scrollToTop(content?.current ?? null), [stage, content]);
  if (stage === 'live') return <Workbench />;
  if (stage === 'connection') return <ConnectionPage />;
  if (stage === 'post-flight') return <PostFlightPage />;
  return <ModeSelectPage />;
}
