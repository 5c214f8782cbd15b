import { useEffect } from 'react';
import { applyRootRem } from '../settings/appearance';
import { appStore, useAppStore } from '../store/appStore';
import { isTypingTarget, shortcutPlatform, zoomActionFor } from './zoomShortcut';

// Effects that live as long as the frame: theme subscription hygiene, the
// root size, and the zoom keys.
export function useFrameEffects(): void {
  const sessionStage = useAppStore((s) => s.sessionStage);
  const uiScalePercent = useAppStore((s) => s.uiScalePercent);

  useEffect(() => {
    appStore.getState().stopSimulation();
    return () => appStore.getState().stopSimulation();
  }, [sessionStage]);

  useEffect(() => {
    applyRootRem(uiScalePercent);
  }, [uiScalePercent]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const state = appStore.getState();
      const platform = shortcutPlatform(state.hostInfo?.platform, navigator.platform ?? '');
      const action = zoomActionFor(event, platform, isTypingTarget(event.target));
      if (!action) return;
      event.preventDefault();
      if (action === 'in') state.zoomInUi();
      else if (action === 'out') state.zoomOutUi();
      else state.resetUiScale();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}
