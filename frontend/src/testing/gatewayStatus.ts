import type { GatewayStatus } from '../bridge/types';

// A gateway serving this device only on port 5175; `fields` override.
export function makeGatewayStatus(fields: Partial<GatewayStatus> = {}): GatewayStatus {
  return {
    running: true,
    allowLan: false,
    bindAddress: '127.0.0.1',
    port: 5175,
    localUrl: 'http://127.0.0.1:5175',
    lanUrls: [],
    webRoot: '/srv/gcs',
    lastError: null,
    ...fields,
  };
}
