import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CorvexMonitorCommand, CorvexMonitorCommandAck } from '../bridge/types';
import { dispatchFlightCommand, type CommandStatus } from './confirmation';
import { createCommandDispatcher } from './dispatcher';

// A link whose answers the test hands out: each send waits until it is
// acknowledged or fails.
function rig() {
  const sends: { kind: string; ack: () => void; fail: (message: string) => void }[] = [];
  let card: CommandStatus | null = null;
  let inFlight = false;
  const dispatcher = createCommandDispatcher(
    (status) => (card = status),
    (value) => (inFlight = value),
  );
  let correlation = 0;
  const send = (command: CorvexMonitorCommand, onAck: (ack: CorvexMonitorCommandAck) => void) =>
    new Promise<void>((resolve, reject) => {
      const correlationId = ++correlation;
      sends.push({
        kind: command.kind,
        ack: () => {
          onAck({ sessionId: 1, messageId: correlationId, correlationId });
          resolve();
        },
        fail: (message) => reject(new Error(message)),
      });
    });
  const dispatch = (kind: 'takeoff' | 'land') =>
    dispatcher
      .run((post) =>
        dispatchFlightCommand({ kind }, {
          send,
          heldLink: () => ({ vehicleKey: '1@10.0.0.1:9001', linkUp: true, telemetry: null, events: [] }),
          droneId: 'UAV-01',
          update: post,
          timeoutMessage: (seconds) => `No ACK within ${seconds}s.`,
        }),
      )
      .catch(() => 'failed' as const);
  return {
    sends,
    dispatch,
    // A new press clears the card and takes it from every earlier dispatch.
    press: () => {
      dispatcher.release();
      card = null;
    },
    card: () => (card ? `${card.commandId}:${card.state}` : null),
    inFlight: () => inFlight,
  };
}

type Rig = ReturnType<typeof rig>;
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('one command at a time, answers to their own record', () => {
  it.each<[string, (r: Rig) => Promise<void>, string | null, string[]]>([
    [
      'a second dispatch while the first is being sent sends nothing',
      async (r) => {
        void r.dispatch('takeoff');
        expect(await r.dispatch('takeoff')).toBeNull();
        r.sends[0].ack();
        await settle();
      },
      'takeoff:ack',
      ['takeoff'],
    ],
    [
      'the next command may go once the first is acknowledged',
      async (r) => {
        void r.dispatch('takeoff');
        r.sends[0].ack();
        await settle();
        void r.dispatch('land');
        r.sends[1].ack();
        await settle();
      },
      'land:ack',
      ['takeoff', 'land'],
    ],
    [
      'an acknowledgement after a time-out leaves the newer command acknowledged',
      async (r) => {
        void r.dispatch('takeoff');
        await vi.advanceTimersByTimeAsync(5000);
        expect(r.card()).toBe('takeoff:timed-out');
        void r.dispatch('land');
        r.sends[1].ack();
        await settle();
        r.sends[0].ack();
        await settle();
      },
      'land:ack',
      ['takeoff', 'land'],
    ],
    [
      'a failure after a time-out leaves the newer command acknowledged',
      async (r) => {
        void r.dispatch('takeoff');
        await vi.advanceTimersByTimeAsync(5000);
        void r.dispatch('land');
        r.sends[1].ack();
        await settle();
        r.sends[0].fail('session not ready');
        await settle();
      },
      'land:ack',
      ['takeoff', 'land'],
    ],
    [
      'the newer command times out on its own window, not the older one',
      async (r) => {
        void r.dispatch('takeoff');
        await vi.advanceTimersByTimeAsync(4000);
        r.sends[0].ack();
        await settle();
        void r.dispatch('land');
        await vi.advanceTimersByTimeAsync(1500);
        expect(r.card()).toBe('land:sending');
        await vi.advanceTimersByTimeAsync(3500);
      },
      'land:timed-out',
      ['takeoff', 'land'],
    ],
    [
      'an acknowledgement after a new press leaves the card cleared',
      async (r) => {
        void r.dispatch('takeoff');
        r.press();
        r.sends[0].ack();
        await settle();
      },
      null,
      ['takeoff'],
    ],
    [
      'a time-out after a new press leaves the card cleared',
      async (r) => {
        void r.dispatch('takeoff');
        r.press();
        await vi.advanceTimersByTimeAsync(5000);
      },
      null,
      ['takeoff'],
    ],
  ])('%s', async (_name, script, card, sent) => {
    const r = rig();
    await script(r);
    expect(r.card()).toBe(card);
    expect(r.sends.map((send) => send.kind)).toEqual(sent);
    expect(r.inFlight()).toBe(false);
  });

  it('is in flight from the send until the acknowledgement', async () => {
    const r = rig();
    void r.dispatch('takeoff');
    expect(r.inFlight()).toBe(true);
    r.sends[0].ack();
    await settle();
    expect(r.inFlight()).toBe(false);
  });
});
