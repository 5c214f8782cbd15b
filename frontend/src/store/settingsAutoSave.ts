import { GatewayLeftPage } from '../bridge/shared/gatewayLeft';
import type { AppShellSettings, Bridge } from '../bridge/types';
import { SETTINGS_KEYS, pickSettings } from '../bridge/web/webBridge';
import type { AppStore } from './appStore';
import { currentBridge } from './bridgeSlot';
import { errorMessage } from './errors';

const sameSettings = (a: AppShellSettings, b: AppShellSettings) => SETTINGS_KEYS.every((key) => a[key] === b[key]);

// Every change of one of the seven settings is saved, with no debounce, one save
// at a time in order of the changes: a save that restarts the gateway has taken
// effect before the next one reads the gateway's state. Each save is handed the
// record of the last save that went through, so a change whose save failed goes
// out again with the next one. A failed save becomes store state, never an
// unhandled rejection; the store keeps the new value either way.
export function startSettingsAutoSave(
  store: AppStore,
  loaded: AppShellSettings,
  bridge: () => Bridge = currentBridge,
): () => void {
  let lastQueued = pickSettings(loaded);
  let lastSaved = lastQueued;
  let queue: Promise<void> = Promise.resolve();
  let waiting = 0;

  const save = async (record: AppShellSettings) => {
    try {
      await bridge().saveSettings(record, lastSaved);
      lastSaved = record;
      if (store.getState().settingsSaveError !== null || store.getState().gatewayLeftPage) {
        store.setState({ settingsSaveError: null, gatewayLeftPage: false });
      }
    } catch (reason: unknown) {
      if (reason instanceof GatewayLeftPage) {
        // Not a failure: the change went through, and this page is cut off by it.
        lastSaved = record;
        store.setState({ settingsSaveError: null, gatewayLeftPage: true });
        store.getState().addLog({ code: 'CFG-410', message: reason.message, severity: 'warning', lane: 'diagnostic' });
        return;
      }
      const message = errorMessage(reason);
      store.setState({ settingsSaveError: message });
      store.getState().addLog({ code: 'CFG-400', message: `Settings save failed: ${message}`, severity: 'error', lane: 'diagnostic' });
    } finally {
      waiting -= 1;
      if (waiting === 0) store.setState({ settingsSaving: false });
    }
  };

  return store.subscribe((state) => {
    const record = pickSettings(state);
    if (sameSettings(record, lastQueued)) return;
    lastQueued = record;
    waiting += 1;
    if (waiting === 1) store.setState({ settingsSaving: true });
    queue = queue.then(() => save(record));
  });
}
