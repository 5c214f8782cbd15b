import { describe, expect, it } from 'vitest';
import type { CorvexMonitorSnapshot } from '../bridge/types';
import { makeSnapshot } from '../testing/snapshot';
import { followConfiguredPort, manualConnectReady, portField, toolsState, typePort, type PortField, type ToolsState } from './connectionTools';

describe('connection tools state', () => {
  it.each<[string, CorvexMonitorSnapshot | null, boolean, ToolsState]>([
    ['no snapshot yet', null, false, 'starting'],
    ['runtime not started yet', makeSnapshot({ runtimeStarted: false }), false, 'starting'],
    ['stopped by the operator', makeSnapshot({ runtimeStarted: false }), true, 'stopped'],
    ['stopped by the operator, before any snapshot', null, true, 'stopped'],
    ['runtime running', makeSnapshot(), false, 'listening'],
    ['session ready', makeSnapshot({ peerReady: true }), false, 'connected'],
  ])('%s', (_name, snapshot, stoppedByOperator, state) => {
    expect(toolsState(snapshot, stoppedByOperator)).toBe(state);
  });
});

describe('port field', () => {
  it.each<[string, PortField, number, PortField]>([
    ['unchanged configuration keeps the typing', { text: '96', shows: 9696 }, 9696, { text: '96', shows: 9696 }],
    ['a new configured port replaces what the field shows', { text: '9696', shows: 9696 }, 9700, { text: '9700', shows: 9700 }],
    ['a new configured port replaces unfinished typing', { text: '97x', shows: 9696 }, 9700, { text: '9700', shows: 9700 }],
    ['no configured port leaves the field empty', { text: '9696', shows: 9696 }, 0, { text: '', shows: 0 }],
    ['text that already reads as the new port stays as typed', { text: '09700', shows: 9696 }, 9700, { text: '09700', shows: 9700 }],
  ])('follows the configuration: %s', (_name, field, configured, followed) => {
    expect(followConfiguredPort(field, configured)).toEqual(followed);
  });

  it.each<[string, string, PortField]>([
    ['a valid port', '9700', { text: '9700', shows: 9700 }],
    ['an empty field', '', { text: '', shows: 9696 }],
    ['port 0', '0', { text: '0', shows: 9696 }],
    ['port 65536', '65536', { text: '65536', shows: 9696 }],
    ['not a number', '97a', { text: '97a', shows: 9696 }],
  ])('typing %s', (_name, text, typed) => {
    expect(typePort(portField(9696), text)).toEqual(typed);
  });

  it.each<[string, PortField, number, boolean, boolean, boolean]>([
    ['shows the configured port', portField(9700), 9700, true, false, true],
    ['shows another port than the one configured', { text: '9700', shows: 9700 }, 9696, true, false, false],
    ['holds no valid port', { text: '97a', shows: 9700 }, 9700, true, false, false],
    ['runtime not running', portField(9700), 9700, false, false, false],
    ['an operation in flight', portField(9700), 9700, true, true, false],
    ['no port configured', portField(0), 0, true, false, false],
  ])('"Connect manual" when the field %s', (_name, field, configured, started, busy, ready) => {
    expect(manualConnectReady(field, configured, started, busy)).toBe(ready);
  });
});
