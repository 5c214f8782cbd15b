import { describe, expect, it } from 'vitest';
import { chooseBridge, type BridgeLoaders } from './chooseBridge';
import type { Bridge } from './types';

const tagged = (name: string) => ({ name }) as unknown as Bridge;

describe('bridge choice', () => {
  it.each<[string, { shell: boolean; gateway: 'running' | 'stopped' | 'unloadable' }, string, string[]]>([
    ['desktop window, never probing', { shell: true, gateway: 'running' }, 'native', ['native']],
    ['running gateway', { shell: false, gateway: 'running' }, 'gateway', ['gateway', 'probe']],
    ['no gateway', { shell: false, gateway: 'stopped' }, 'web', ['gateway', 'probe', 'web']],
    ['gateway chunk fails to load', { shell: false, gateway: 'unloadable' }, 'web', ['gateway', 'web']],
  ])('%s', async (_, host, chosen, steps) => {
    const seen: string[] = [];
    const loaders: BridgeLoaders = {
      hasShell: () => host.shell,
      native: async () => {
        seen.push('native');
        return { createNativeBridge: () => tagged('native') };
      },
      gateway: async () => {
        seen.push('gateway');
        if (host.gateway === 'unloadable') throw new TypeError('Failed to fetch dynamically imported module');
        return {
          probeGateway: async () => {
            seen.push('probe');
            return host.gateway === 'running';
          },
          createGatewayBridge: () => tagged('gateway'),
        };
      },
      web: () => {
        seen.push('web');
        return tagged('web');
      },
    };
    expect(((await chooseBridge(loaders)) as unknown as { name: string }).name).toBe(chosen);
    expect(seen).toEqual(steps);
  });
});
