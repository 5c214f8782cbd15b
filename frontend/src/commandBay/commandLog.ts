import type { CommandStatus, StatusCommandId } from './confirmation';

// A command's state as the operation record keeps it: every command's outcome
// stays there, also once a newer command has taken the card. Log messages are
// fixed English texts.

const NAMES: Record<StatusCommandId | 'velocity', string> = {
  arm: 'Arm',
  takeoff: 'Takeoff',
  return: 'Return',
  land: 'Land',
  'route-goal': 'Route goal',
  'hold-position': 'Hold position',
  goto: 'Go to',
  velocity: 'Velocity set-point',
};

const UNKNOWN_WHY = {
  'link-lost': 'the link went before the vehicle answered',
  'session-moved': 'the session moved to another vehicle before it answered',
} as const;

export interface CommandLogLine {
  code: string;
  severity: 'info' | 'success' | 'warning' | 'error';
  message: string;
}

// The line for a record that has just taken this state; none while it is being sent.
export function commandLogLine(status: CommandStatus): CommandLogLine | null {
  const what = `${NAMES[status.commandId]} for ${status.droneId}`;
  const sent = 'correlationId' in status ? ` (correlation ${status.correlationId})` : '';
  switch (status.state) {
    case 'sending':
      return null;
    case 'sent':
      return { code: 'CMD-200', severity: 'info', message: `${what}: control confirmed.` };
    case 'ack':
      return status.answered
        ? { code: 'CMD-210', severity: 'info', message: `${what} acknowledged${sent}.` }
        : { code: 'CMD-210', severity: 'info', message: `${what} sent by the host's record${sent}; its answer did not reach this page.` };
    case 'executed':
      return { code: 'CMD-220', severity: 'success', message: `${what} executed${sent}: ${status.resultSummary}.` };
    case 'rejected':
      return { code: 'CMD-400', severity: 'warning', message: `${what} refused by the host, not sent: ${status.message}` };
    case 'failed':
      return { code: 'CMD-410', severity: 'error', message: `${what} failed at the vehicle${sent}: ${status.result?.phase ?? 'failed'}.` };
    case 'unanswered':
      return { code: 'CMD-430', severity: 'warning', message: `${what}: outcome unknown, no answer from the host (${status.message}).` };
    case 'expired':
      return { code: 'CMD-415', severity: 'warning', message: `${what}${sent} expired before the vehicle took it; it is not carried out.` };
    case 'unknown':
      return { code: 'CMD-430', severity: 'warning', message: `${what}${sent}: outcome unknown, ${UNKNOWN_WHY[status.reason]}.` };
    case 'timed-out':
      return { code: 'CMD-440', severity: 'warning', message: `${what}: no acknowledgement in time; its answer is still awaited.` };
    case 'overridden':
      return {
        code: 'CMD-450',
        severity: 'warning',
        message: `${what}${sent} overridden by a later ${NAMES[status.by]} (correlation ${status.byCorrelationId}).`,
      };
  }
}
