import i18next from 'i18next';
import { act } from 'react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { CommandStatus } from '../../../commandBay/confirmation';
import enUS from '../../../locales/en-US.json';
import { appStore } from '../../../store/appStore';
import { keyTexts, render, type Rendered } from '../../../testing/render';
import { makeSnapshot } from '../../../testing/snapshot';
import { CommandStatusCard } from './CommandStatusCard';

let view: Rendered | null = null;
beforeAll(async () => {
  await keyTexts();
  i18next.addResourceBundle('en-US', 'translation', enUS, true, true);
});
afterEach(() => {
  view?.unmount();
  view = null;
});

const sent = {
  commandId: 'land', droneId: 'UAV-01', vehicleKey: '1@127.0.0.1:46083', answered: true, runtimeId: 5, sessionId: 1, correlationId: 9, target: null,
  telemetryBaselineMs: 1, shownAtDispatch: false, hostBaselineMs: 1, result: null, doneAtMs: null,
} as const;

// The link up to the vehicle the command went to.
const linkUp = makeSnapshot({ peerReady: true, config: { ...makeSnapshot().config, agentId: 1, remoteIp: '127.0.0.1', remoteTcpPort: 46083 } });

// The card as the operator reads it: its facts, and the small type apart.
async function card(status: CommandStatus): Promise<{ facts: string[]; small: string[] }> {
  act(() => appStore.setState({ commandStatus: status, corvexMonitor: { ...appStore.getState().corvexMonitor, snapshot: linkUp } }));
  view = await render(<CommandStatusCard />);
  const read = (selector: string) => [...view!.container.querySelectorAll(selector)].map((el) => el.textContent ?? '');
  return { facts: read('dt, dd'), small: read('.gcs-failure-code') };
}

describe('command status card', () => {
  // Only what happened: refused or never received is "not sent"; a sent command whose
  // vehicle went quiet has an unknown outcome; the vehicle's answer in words, its code in small type.
  it.each<[string, CommandStatus, string[], string[]]>([
    // The gateway sent it; nothing says the vehicle took it yet.
    ['sent, no answer of the vehicle yet', { ...sent, state: 'ack' },
      ['State', 'Command sent', 'Command', 'Land', 'Vehicle', 'UAV-01'], []],
    ['sent, the vehicle received it', { ...sent, state: 'ack', result: { phase: 'received', code: 0, detail: 'runtime-auto-result' } },
      ['State', 'ACK received', 'Command', 'Land', 'Vehicle', 'UAV-01', "Vehicle's answer", 'Received · OKCode 0 · runtime-auto-result'], ['Code 0 · runtime-auto-result']],
    ['its link went before any answer', { ...sent, state: 'unknown', reason: 'link-lost' },
      ['State', 'Outcome unknown', 'Command', 'Land', 'Vehicle', 'UAV-01', 'Outcome', 'The link to UAV-01 went before the vehicle answered; it may never have got the command.'], []],
    ['the session moved on', { ...sent, state: 'unknown', reason: 'session-moved' },
      ['State', 'Outcome unknown', 'Command', 'Land', 'Vehicle', 'UAV-01', 'Outcome', 'The session moved to another vehicle before UAV-01 answered; its answer no longer reaches this station.'], []],
    // The vehicle said it will not act on it: no outcome left to guess.
    ['its lifetime passed on the way', { ...sent, state: 'expired', result: { phase: 'expired', code: 6, detail: 'runtime-ttl-expired' } },
      ['State', 'Expired · not carried out', 'Command', 'Land', 'Vehicle', 'UAV-01', "Vehicle's answer", 'Expired · Timed outCode 6 · runtime-ttl-expired'],
      ['Code 6 · runtime-ttl-expired']],
    ['the vehicle refused it', { ...sent, state: 'failed', result: { phase: 'failed', code: 13, detail: 'no-authority' } },
      ['State', 'Failed at the vehicle', 'Command', 'Land', 'Vehicle', 'UAV-01', "Vehicle's answer",
        'Failed · Not authorized: the vehicle does not see this station in controlCode 13 · no-authority'], ['Code 13 · no-authority']],
    ['a phase and a code it does not know', { ...sent, state: 'ack', result: { phase: 'other:9', code: 77, detail: '' } },
      ['State', 'ACK received', 'Command', 'Land', 'Vehicle', 'UAV-01', "Vehicle's answer", 'Unknown phase · Other result codeCode 77'], ['Code 77']],
    ['refused by the gateway', { state: 'rejected', commandId: 'land', droneId: 'UAV-01', message: 'control authority not confirmed' },
      ['State', 'Refused · not sent', 'Command', 'Land', 'Vehicle', 'UAV-01', 'Failure reason', 'control authority not confirmed'], []],
    ['refused once its answer window had closed', { state: 'rejected', commandId: 'land', droneId: 'UAV-01', message: 'answer window closed' },
      ['State', 'Refused · not sent', 'Command', 'Land', 'Vehicle', 'UAV-01', 'Failure reason', 'answer window closed'], []],
    ['refused with a bare result code', { state: 'rejected', commandId: 'land', droneId: 'UAV-01', message: 'CORVEX_RESULT_TIMEOUT' },
      ['State', 'Refused · not sent', 'Command', 'Land', 'Vehicle', 'UAV-01', 'Failure reason',
        'The link did not take the command in time: its connection to the vehicle is stalled.CORVEX_RESULT_TIMEOUT'], ['CORVEX_RESULT_TIMEOUT']],
    // The session was up: the link's connection did not take it, no connect was refused.
    ['refused on a stalled link', { state: 'rejected', commandId: 'land', droneId: 'UAV-01', message: 'CORVEX_RESULT_CONNECT_ERROR' },
      ['State', 'Refused · not sent', 'Command', 'Land', 'Vehicle', 'UAV-01', 'Failure reason',
        'The link did not take the command: its connection to the vehicle is stalled or gone.CORVEX_RESULT_CONNECT_ERROR'], ['CORVEX_RESULT_CONNECT_ERROR']],
    // The gateway may have taken it: never "not sent".
    ['no answer: the request failed', { state: 'unanswered', commandId: 'return', droneId: 'UAV-01', message: 'Failed to fetch' },
      ['State', 'Outcome unknown', 'Command', 'Return', 'Vehicle', 'UAV-01', 'Outcome',
        'No answer came from the gateway; UAV-01 may or may not have got the command.Failed to fetch'], ['Failed to fetch']],
    ['replaced by another client\'s go-to', { ...sent, state: 'overridden', by: 'goto', byCorrelationId: 10 },
      ['State', 'Overridden by a later command', 'Command', 'Land', 'Vehicle', 'UAV-01', 'Later command', 'Go to target'], []],
    ['replaced by a velocity set-point', { ...sent, commandId: 'return', state: 'overridden', by: 'velocity', byCorrelationId: 10 },
      ['State', 'Overridden by a later command', 'Command', 'Return', 'Vehicle', 'UAV-01', 'Later command', 'Velocity set-point'], []],
    // Its answer never came: the gateway's record shows it sent, and what the vehicle made of it.
    ['sent by the gateway\'s record', { ...sent, answered: false, state: 'ack' },
      ['State', 'Sent · by the gateway\'s record', 'Command', 'Land', 'Vehicle', 'UAV-01',
        'Gateway\'s answer', 'None reached this page; the gateway\'s record shows the command sent to UAV-01.'], []],
    ['sent by the gateway\'s record, and executed', { ...sent, answered: false, state: 'executed', resultSummary: 'POSCTL/0.00, 0.00, 0.00 m' },
      ['State', 'Executed', 'Command', 'Land', 'Vehicle', 'UAV-01', 'Gateway\'s answer',
        'None reached this page; the gateway\'s record shows the command sent to UAV-01.', 'Telemetry confirmation', 'POSCTL/0.00, 0.00, 0.00 m'], []],
    // Nothing is known of it: no word of trying again.
    ['timed out', { state: 'timed-out', commandId: 'land', droneId: 'UAV-01', message: 'No answer within 5 s; the command may still have gone out. Watch the vehicle.',
      dispatched: { vehicleKey: null, target: null, telemetryBaselineMs: null, shownAtDispatch: false, hostBaselineMs: null, order: null } },
      ['State', 'Timed out', 'Command', 'Land', 'Vehicle', 'UAV-01', 'Outcome', 'No answer within 5 s; the command may still have gone out. Watch the vehicle.'], []],
  ])('%s', async (_name, status, facts, small) => {
    expect(await card(status)).toEqual({ facts, small });
  });
});
