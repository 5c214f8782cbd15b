import type { CorvexMonitorConfig } from '../types';

// The runtime's own side of a monitor configuration: what it binds, signs with
// and calls itself. Only a restart of the runtime changes it; a connect carries
// the remote side alone.
const RUNTIME_SIDE = ['udpBindPort', 'udpTargetPort', 'tcpListenPort', 'sharedSecret', 'nodeName'] as const;

export const RUNTIME_SIDE_DIFFERS = 'link runtime settings differ; restart the runtime to use them';

export function runtimeSideDiffers(edited: CorvexMonitorConfig, running: CorvexMonitorConfig): boolean {
  return RUNTIME_SIDE.some((key) => edited[key] !== running[key]);
}
