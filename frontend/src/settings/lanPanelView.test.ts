import { describe, expect, it } from 'vitest';
import type { GatewayStatus } from '../bridge/types';
import { lanPanelView, type LanPanelView } from './lanPanelView';
import { makeGatewayStatus } from '../testing/gatewayStatus';

const bindText = 'gateway bind failed on 0.0.0.0:5175: Address already in use (os error 98)';
const loopback: GatewayStatus = makeGatewayStatus();
const lan: GatewayStatus = { ...loopback, allowLan: true, bindAddress: '0.0.0.0', lanUrls: ['http://192.0.2.2:5175'] };
const restored: GatewayStatus = { ...loopback, lastError: bindText };
const stopped: GatewayStatus = { ...loopback, running: false, allowLan: true, lanUrls: ['http://192.0.2.2:5175'], lastError: bindText };

const view = (fields: Partial<LanPanelView>): LanPanelView => ({
  toggleDisabled: false,
  scopeLan: false,
  lanUrls: [],
  notRunning: null,
  mismatch: null,
  leftPage: false,
  ...fields,
});

describe('LAN panel', () => {
  it.each<[string, boolean, GatewayStatus | null, boolean, LanPanelView]>([
    ['no status yet, switch off', false, null, false, view({})],
    ['no status yet, switch on: the address is pending', true, null, false, view({ scopeLan: true })],
    ['switch and gateway agree on LAN', true, lan, false, view({ scopeLan: true, lanUrls: lan.lanUrls })],
    ['switch and gateway agree on this device', false, loopback, false, view({})],
    ['switched on, the save under way', true, loopback, true, view({ scopeLan: true })],
    ['switched off, the save under way', false, lan, true, view({})],
    ['switched on, the gateway already there while saving', true, lan, true, view({ scopeLan: true, lanUrls: lan.lanUrls })],
    [
      'switched on, the restart failed and the old listener is back',
      true,
      restored,
      false,
      view({ mismatch: { gatewayLan: false, error: bindText } }),
    ],
    [
      'switched off, the gateway still serves the LAN',
      false,
      lan,
      false,
      view({ scopeLan: true, lanUrls: lan.lanUrls, mismatch: { gatewayLan: true, error: null } }),
    ],
    ['an old error once switch and gateway agree', false, restored, false, view({})],
    [
      'the restart failed and nothing runs',
      true,
      stopped,
      false,
      view({ toggleDisabled: true, scopeLan: true, lanUrls: stopped.lanUrls, notRunning: { error: bindText } }),
    ],
    ['no gateway behind the page', false, { ...loopback, running: false }, false, view({ toggleDisabled: true, notRunning: { error: null } })],
  ])('%s', (_name, switchOn, status, settling, expected) => {
    expect(lanPanelView({ switchOn, status, settling })).toEqual(expected);
  });

  // Turned off from a page that reaches the gateway over the network: the last
  // status read still shows LAN on, and no read can answer any more.
  it.each<[string, GatewayStatus | null, boolean]>([
    ['the last status from before the change', lan, false],
    ['the reads after it failing', lan, true],
    ['no status ever read', null, false],
  ])('LAN access off from afar, %s: the page is cut off, not at odds with the gateway', (_name, status, settling) => {
    expect(lanPanelView({ switchOn: false, status, settling, leftPage: true })).toEqual(
      view({ toggleDisabled: true, leftPage: true }),
    );
  });
});
