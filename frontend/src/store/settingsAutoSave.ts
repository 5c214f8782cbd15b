import type { AppShellSettings, Bridge } from '../bridge/types';
import { SETTINGS_KEYS, pickSettings } from '../bridge/web/webBridge';
import type { AppStore } from './appStore';
import { currentBridge } from './bridgeSlot';
import { errorMessage } from './errors';

// Every change of one of the seven settings goes out at once, in order of the
// changes, with no debounce. A failed save becomes store state, never an
// unhandled rejection; the store keeps the new value either way.
export function startSettingsAutoSave(
  store: AppStore,
  loaded: AppShellSettings,
  bridge: () => Bridge = currentBridge,
): () => void {
  let lastSaved = pickSettings(loaded);
  return store.subscribe((state) => {
    const record = pickSettings(state);
    if (SETTINGS_KEYS.every((key) => record[key] === lastSaved[key])) return;
    const previous = lastSaved;
    lastSaved = record;
    bridge()
      .saveSettings(record, previous)
      .then(
        () => {
          if (store.getState().settingsSaveError !== null) store.setState({ settingsSaveError: null });
        },
        (reason: unknown) => {
          const message = errorMessage(reason);
          store.setState({ settingsSaveError: message });
          store.getState().addLog({ code: 'CFG-400', message: `Settings save failed: ${message}`, severity: 'error', lane: 'diagnostic' });
        },
      );
  });
}
