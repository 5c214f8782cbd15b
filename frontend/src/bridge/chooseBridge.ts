import { hasShell } from '../shell/shellPresence';
import type { Bridge } from './types';
import { createWebBridge } from './web/webBridge';

export interface BridgeLoaders {
  hasShell: () => boolean;
  native: () => Promise<{ createNativeBridge: () => Bridge }>;
  gateway: () => Promise<{ probeGateway: () => Promise<boolean>; createGatewayBridge: () => Bridge }>;
  web: () => Bridge;
}

const defaultLoaders: BridgeLoaders = {
  hasShell,
  native: () => import('./nativeBridge'),
  gateway: () => import('./gatewayBridge'),
  web: () => createWebBridge(),
};

// Once per page load: the desktop shell without a probe, else a gateway that
// says it runs, else the local fallback.
export async function chooseBridge(loaders: BridgeLoaders = defaultLoaders): Promise<Bridge> {
  if (loaders.hasShell()) {
    const { createNativeBridge } = await loaders.native();
    return createNativeBridge();
  }
  let gateway: Awaited<ReturnType<BridgeLoaders['gateway']>>;
  try {
    gateway = await loaders.gateway();
  } catch {
    return loaders.web();
  }
  if (await gateway.probeGateway()) return gateway.createGatewayBridge();
  return loaders.web();
}
