import type { Bridge } from '../bridge/types';
import { createWebBridge } from '../bridge/web/webBridge';

// Start-up replaces this before anything is drawn; every store action reads the
// slot at the moment of its call.
let current: Bridge = createWebBridge();

export function currentBridge(): Bridge {
  return current;
}

export function setCurrentBridge(bridge: Bridge): void {
  current = bridge;
}
