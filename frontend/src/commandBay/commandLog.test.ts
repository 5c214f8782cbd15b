import { describe, expect, it } from 'vitest';
import { commandLogLine, type CommandLogLine } from './commandLog';
import type { CommandStatus } from './confirmation';

const sent = {
  commandId: 'land', droneId: 'UAV-01', vehicleKey: '1@127.0.0.1:9001', answered: true, runtimeId: 5, sessionId: 1, correlationId: 9, target: null,
  telemetryBaselineMs: 1, shownAtDispatch: false, hostBaselineMs: 1, result: null, doneAtMs: null,
} as const;
const unsent = { commandId: 'return', droneId: 'UAV-01' } as const;
const dispatched = { vehicleKey: null, target: null, telemetryBaselineMs: null, shownAtDispatch: false, hostBaselineMs: null, order: null };

// Every command's outcome stays in the operation record, newest card or not.
describe('a command\'s state in the operation record', () => {
  it.each<[string, CommandStatus, Omit<CommandLogLine, 'message'> & { message: string } | null]>([
    ['being sent: nothing yet', { ...unsent, state: 'sending' }, null],
    ['control asked for and confirmed', { commandId: 'arm', droneId: 'UAV-01', state: 'sent' }, { code: 'CMD-200', severity: 'info', message: 'Arm for UAV-01: control confirmed.' }],
    ['acknowledged', { ...sent, state: 'ack' }, { code: 'CMD-210', severity: 'info', message: 'Land for UAV-01 acknowledged (correlation 9).' }],
    ['executed', { ...sent, state: 'executed', resultSummary: 'AUTO.LAND/0.00, 0.00, 0.00 m' },
      { code: 'CMD-220', severity: 'success', message: 'Land for UAV-01 executed (correlation 9): AUTO.LAND/0.00, 0.00, 0.00 m.' }],
    ['refused by the host', { ...unsent, state: 'rejected', message: 'superseded by Land' },
      { code: 'CMD-400', severity: 'warning', message: 'Return for UAV-01 refused by the host, not sent: superseded by Land' }],
    ['failed at the vehicle', { ...sent, state: 'failed', result: { phase: 'cancelled', code: 4, detail: '' } },
      { code: 'CMD-410', severity: 'error', message: 'Land for UAV-01 failed at the vehicle (correlation 9): cancelled.' }],
    ['never answered', { ...unsent, state: 'unanswered', message: 'Failed to fetch' },
      { code: 'CMD-430', severity: 'warning', message: 'Return for UAV-01: outcome unknown, no answer from the host (Failed to fetch).' }],
    ['its link went', { ...sent, state: 'unknown', reason: 'link-lost' },
      { code: 'CMD-430', severity: 'warning', message: 'Land for UAV-01 (correlation 9): outcome unknown, the link went before the vehicle answered.' }],
    ['timed out', { ...unsent, state: 'timed-out', message: 'No ACK within 5s.', dispatched },
      { code: 'CMD-440', severity: 'warning', message: 'Return for UAV-01: no acknowledgement in time; its answer is still awaited.' }],
    ['replaced by a later command', { ...sent, state: 'overridden', by: 'goto', byCorrelationId: 10 },
      { code: 'CMD-450', severity: 'warning', message: 'Land for UAV-01 (correlation 9) overridden by a later Go to (correlation 10).' }],
  ])('%s', (_name, status, line) => {
    expect(commandLogLine(status)).toEqual(line);
  });
});
