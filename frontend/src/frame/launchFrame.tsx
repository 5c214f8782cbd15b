import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import type { AppShellSettings, Bridge, HostInfo } from '../bridge/types';
import { initCatalogue } from '../i18n/catalogue';
import { applyRootRem } from '../settings/appearance';
import { appStore } from '../store/appStore';
import { setCurrentBridge } from '../store/bridgeSlot';
import { frameSettings } from '../store/frameSettings';
import { startSettingsAutoSave } from '../store/settingsAutoSave';
import { startPeriodicUpdateCheck } from '../update/periodicCheck';
import { AppFrame } from './AppFrame';

// The rest of start-up once the bridge is chosen and the host has answered:
// texts, store, timers and subscriptions, then the frame.
export async function launchFrame(container: HTMLElement, bridge: Bridge, settings: AppShellSettings, hostInfo: HostInfo): Promise<Root> {
  const root = createRoot(container);
  setCurrentBridge(bridge);

  applyRootRem(settings.uiScalePercent);
  await initCatalogue(settings.locale);

  appStore.setState(frameSettings(settings, hostInfo));

  // In the desktop window the check is a request to the update server, which may
  // take long or never answer: the page starts without its answer, and the update
  // center shows the check under way until it lands. It records its own failure.
  void appStore.getState().checkForUpdates();
  startPeriodicUpdateCheck(() => appStore.getState().checkForUpdatesPeriodically());

  startSettingsAutoSave(appStore, settings);
  await Promise.all([bridge.onTelemetrySnapshot(() => {}), bridge.onVehicleAlert(() => {})]);

  root.render(
    <StrictMode>
      <AppFrame />
    </StrictMode>,
  );
  return root;
}
