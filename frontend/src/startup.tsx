import { StrictMode } from 'react';
import type { Root } from 'react-dom/client';
import { chooseBridge } from './bridge/chooseBridge';
import { pickSettings } from './bridge/web/webBridge';
import { AppFrame } from './frame/AppFrame';
import { initCatalogue } from './i18n/catalogue';
import { appStore } from './store/appStore';
import { setCurrentBridge } from './store/bridgeSlot';
import { startSettingsAutoSave } from './store/settingsAutoSave';
import { runtimeModeOf } from './store/slices/bridgeSlice';
import { rootRem } from './store/slices/settingsSlice';
import { startPeriodicUpdateCheck } from './update/periodicCheck';

// Nothing is drawn until the bridge, the settings, the host and the texts are
// ready; a failure on the way leaves the page blank until a reload. The first
// update check is started but not waited for.
export async function startPage(root: Root): Promise<void> {
  const bridge = await chooseBridge();
  setCurrentBridge(bridge);

  const [settings, hostInfo] = await Promise.all([bridge.loadSettings(), bridge.getHostInfo()]);
  document.documentElement.style.setProperty('--gcs-root-rem', rootRem(settings.uiScalePercent));
  await initCatalogue(settings.locale);

  appStore.setState({ ...pickSettings(settings), hostInfo, runtimeMode: runtimeModeOf(hostInfo) });
  appStore.getState().syncResolvedTheme();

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
}
