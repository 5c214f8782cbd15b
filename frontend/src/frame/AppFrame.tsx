import { Theme } from '@carbon/react';
import { useState } from 'react';
import { SettingsDialog } from '../settings/SettingsDialog';
import { useAppStore } from '../store/appStore';
import { AppHeader } from './Header';
import { MainStage } from './MainStage';
import { ToastStack } from './ToastStack';
import { useFrameEffects } from './useFrameEffects';

export function AppFrame() {
  const resolvedTheme = useAppStore((s) => s.resolvedTheme);
  const settingsOpen = useAppStore((s) => s.settingsDialogOpen);
  const [content, setContent] = useState<HTMLElement | null>(null);
  useFrameEffects();
  return (
    <Theme theme={resolvedTheme} className="gcs-app" data-gcs-theme={resolvedTheme}>
      <AppHeader />
      <main className="gcs-content" ref={setContent}>
        {settingsOpen ? <SettingsDialog /> : <MainStage content={content} />}
      </main>
      <ToastStack />
    </Theme>
  );
}
