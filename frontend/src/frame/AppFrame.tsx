import { Theme } from '@carbon/react';
import { useRef } from 'react';
import { SettingsDialog } from '../settings/SettingsDialog';
import { useFeedAging, useFrameRefresh } from '../monitor/useMonitorRuntime';
import { useAppStore } from '../store/appStore';
import { AppHeader } from './Header';
import { LeftRecordNotice } from './LeftRecordNotice';
import { MainStage } from './MainStage';
import { ToastStack } from './ToastStack';
import { useFrameEffects } from './useFrameEffects';

export function AppFrame() {
  const resolvedTheme = useAppStore((s) => s.resolvedTheme);
  const settingsOpen = useAppStore((s) => s.settingsDialogOpen);
  // A ref, not state: the frame's first picture is drawn in one pass, not two.
  const content = useRef<HTMLElement>(null);
  useFrameEffects();
  useFrameRefresh();
  useFeedAging();
  return (
    <Theme theme={resolvedTheme} className="gcs-app" data-gcs-theme={resolvedTheme}>
      <AppHeader />
      <LeftRecordNotice />
      <main className="gcs-content" ref={content}>
        {settingsOpen ? <SettingsDialog /> : <MainStage content={content} />}
      </main>
      <ToastStack />
    </Theme>
  );
}
