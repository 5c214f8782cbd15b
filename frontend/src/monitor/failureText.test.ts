import { describe, expect, it } from 'vitest';
import { failureWords } from './failureText';

describe('a failure that is only a result code', () => {
  const words = (name: string) => `shell.corvexMonitor.resultCodes.${name}`;
  it.each<[string, string, { key: string; code: string } | null]>([
    ['a refused connect', 'CORVEX_RESULT_CONNECT_ERROR', { key: words('CONNECT_ERROR'), code: 'CORVEX_RESULT_CONNECT_ERROR' }],
    ['a connect that timed out', 'CORVEX_RESULT_TIMEOUT', { key: words('TIMEOUT'), code: 'CORVEX_RESULT_TIMEOUT' }],
    ['a port taken at start', 'CORVEX_RESULT_BIND_ERROR', { key: words('BIND_ERROR'), code: 'CORVEX_RESULT_BIND_ERROR' }],
    ['a stopped link', 'CORVEX_RESULT_RUNTIME_STOPPED', { key: words('RUNTIME_STOPPED'), code: 'CORVEX_RESULT_RUNTIME_STOPPED' }],
    ['a code without words of its own', 'CORVEX_RESULT_CHECKSUM_MISMATCH', { key: words('other'), code: 'CORVEX_RESULT_CHECKSUM_MISMATCH' }],
    ['an unknown code number', 'CORVEX_RESULT_UNKNOWN(42)', { key: words('other'), code: 'CORVEX_RESULT_UNKNOWN(42)' }],
    ['white space around the code', ' CORVEX_RESULT_CONNECT_ERROR\n', { key: words('CONNECT_ERROR'), code: 'CORVEX_RESULT_CONNECT_ERROR' }],
    // Texts in words are the monitor's own and stand as they are.
    ['the monitor\'s own text', 'Corvex session handshake did not reach ACTIVE', null],
    ['a text that only names a code', 'authority renewal failed: CORVEX_RESULT_TIMEOUT', null],
    ['an HTTP status line', '502 Bad Gateway', null],
  ])('%s', (_name, message, expected) => {
    expect(failureWords(message)).toEqual(expected);
  });
});

// A flight command refused on a session that was up: the link did not take it,
// the vehicle did not refuse a connection.
describe('a command refused with a result code', () => {
  it.each<[string, string, string]>([
    ['its connection stalled or gone', 'CORVEX_RESULT_CONNECT_ERROR', 'shell.corvexMonitor.sendResultCodes.CONNECT_ERROR'],
    ['its write timed out', 'CORVEX_RESULT_TIMEOUT', 'shell.corvexMonitor.sendResultCodes.TIMEOUT'],
    ['a stopped link reads as for any step', 'CORVEX_RESULT_RUNTIME_STOPPED', 'shell.corvexMonitor.resultCodes.RUNTIME_STOPPED'],
    ['a code without words of its own', 'CORVEX_RESULT_INTERNAL', 'shell.corvexMonitor.resultCodes.other'],
  ])('%s', (_name, message, key) => {
    expect(failureWords(message, 'command')).toEqual({ key, code: message });
  });
});
