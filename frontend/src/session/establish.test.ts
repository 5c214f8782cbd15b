import { describe, expect, it } from 'vitest';
import type { CorvexMonitorSnapshot } from '../bridge/types';
import { manualCandidate, candidateFromDevice } from '../monitor/monitorRules';
import { makeDevice, makeSnapshot } from '../testing/snapshot';
import { establishOpensSession, establishRestarts } from './establish';
import { withManualEndpoint, type ConnectionSession, type OperationMode } from './sessionRules';

const linkedDevice = makeDevice({ id: 'dev-7', sourceIp: '10.0.0.7', tcpListenPort: 9700, agentId: 7 });
const otherDevice = makeDevice({ id: 'dev-8', sourceIp: '10.0.0.8', tcpListenPort: 9700, agentId: 8 });
const config = { ...makeSnapshot().config, agentId: 7, remoteIp: '10.0.0.7', remoteTcpPort: 9700 };
const linked = makeSnapshot({ peerReady: true, config, discoveredDevices: [linkedDevice, otherDevice] });

const session = (mode: OperationMode, selectedIds: string[]): ConnectionSession => ({
  mode,
  scanState: 'complete',
  manualQueryState: 'idle',
  candidates: [manualCandidate(), candidateFromDevice(linkedDevice), candidateFromDevice(otherDevice)],
  selectedIds,
  primaryId: selectedIds[0] ?? '',
  groupDraft: selectedIds,
  connectionAttempts: 0,
  lastScanAt: '',
});

describe('"Establish Connection" opens a session', () => {
  it.each<[string, ConnectionSession, typeof config, CorvexMonitorSnapshot | null, boolean]>([
    ['the device the gateway already holds a session with', session('single-uav', ['dev-7']), config, linked, false],
    ['another device', session('single-uav', ['dev-8']), config, linked, true],
    ['the linked device while its session is down', session('single-uav', ['dev-7']), config, { ...linked, peerReady: false }, true],
    ['the linked device on a page without a snapshot', session('single-uav', ['dev-7']), config, null, true],
    ['the manual endpoint of the session', session('single-uav', ['manual-single-uav']), config, linked, false],
    ['another manual endpoint', session('single-uav', ['manual-single-uav']), { ...config, remoteTcpPort: 9800 }, linked, true],
    // A refresh brought the session's endpoint back into the edited configuration; the typed one stays with the candidate.
    ['another endpoint typed for the manual candidate', withManualEndpoint(session('single-uav', ['manual-single-uav']), '10.0.0.9', 9800), config, linked, true],
    ['the session\'s endpoint typed for the manual candidate', withManualEndpoint(session('single-uav', ['manual-single-uav']), '10.0.0.7', 9700), config, linked, false],
    ['a fleet selection, which connects nothing', session('multi-uav', ['dev-7', 'dev-8']), config, null, false],
    ['nothing selected', session('single-uav', []), config, linked, false],
  ])('%s', (_name, s, edited, snapshot, opens) => {
    expect(establishOpensSession(s, edited, snapshot)).toBe(opens);
  });
});

// Only a typed endpoint with other runtime settings restarts the runtime, ending the current link at once.
describe('"Establish Connection" restarts the runtime', () => {
  it.each<[string, ConnectionSession, typeof config, CorvexMonitorSnapshot | null, boolean]>([
    ['another manual endpoint, same runtime settings', session('single-uav', ['manual-single-uav']), { ...config, remoteTcpPort: 9800 }, linked, false],
    ['another manual endpoint and another link port', session('single-uav', ['manual-single-uav']), { ...config, remoteTcpPort: 9800, udpBindPort: 9111 }, linked, true],
    ['another node name', session('single-uav', ['manual-single-uav']), { ...config, nodeName: 'other' }, linked, true],
    ['no runtime running: a start, not a restart', session('single-uav', ['manual-single-uav']), config, { ...linked, runtimeStarted: false }, false],
    ['a discovered device, whose runtime settings are the running ones', session('single-uav', ['dev-8']), { ...config, udpBindPort: 9111 }, linked, false],
  ])('%s', (_name, s, edited, snapshot, restarts) => {
    expect(establishRestarts(s, edited, snapshot)).toBe(restarts);
  });
});
