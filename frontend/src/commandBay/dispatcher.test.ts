import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CorvexMonitorCommand, CorvexMonitorCommandAck } from '../bridge/types';
import { dispatchFlightCommand, type CommandStatus } from './confirmation';
import { createCommandDispatcher, MAX_COMMAND_RECORDS } from './dispatcher';

// A link whose answers the test hands out: each send waits until it is
// acknowledged or fails. Land and Return go out at once, as the bay sends them.
function rig() {
  const sends: { kind: string; ack: () => void; fail: (message: string) => void }[] = [];
  const log: string[] = [];
  let card: CommandStatus | null = null;
  let inFlight = false;
  const dispatcher = createCommandDispatcher(
    (status) => (card = status),
    (value) => (inFlight = value),
    (status) => log.push(`${status.commandId}:${status.state}`),
  );
  let correlation = 0;
  const send = (command: CorvexMonitorCommand, onAck: (ack: CorvexMonitorCommandAck) => void) =>
    new Promise<void>((resolve, reject) => {
      const correlationId = ++correlation;
      sends.push({
        kind: command.kind,
        ack: () => {
          onAck({ sessionId: 1, messageId: correlationId, correlationId, runtimeId: 1 });
          resolve();
        },
        fail: (message) => reject(new Error(message)),
      });
    });
  const dispatch = (kind: 'takeoff' | 'land' | 'return' | 'goto') =>
    dispatcher
      .run(kind === 'land' || kind === 'return', (post) =>
        dispatchFlightCommand(kind === 'goto' ? { kind, xM: 1, yM: 1, zM: 1, yawRad: 0 } : { kind }, {
          send,
          heldLink: () => ({
            vehicleKey: '1@10.0.0.1:9001', runtimeId: 1, sessionId: 1, linkUp: true, telemetry: null, events: [], commandsSent: [],
          }),
          droneId: 'UAV-01',
          update: post,
          timeoutMessage: (seconds) => `No ACK within ${seconds}s.`,
        }),
      )
      .catch(() => 'failed' as const);
  return {
    sends,
    log,
    dispatcher,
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

describe('one command at a time but Land and Return at once, answers to their own record', () => {
  it.each<[string, (r: Rig) => Promise<void>, string | null, string[], string[]]>([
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
      ['takeoff:sending', 'takeoff:ack'],
    ],
    [
      'a go-to waits for none while a Land is being sent: it is not sent',
      async (r) => {
        void r.dispatch('land');
        expect(await r.dispatch('goto')).toBeNull();
        r.sends[0].ack();
        await settle();
      },
      'land:ack',
      ['land'],
      ['land:sending', 'land:ack'],
    ],
    [
      'a Land goes out at once while a go-to waits for its answer; each keeps its own outcome',
      async (r) => {
        void r.dispatch('goto');
        void r.dispatch('land');
        expect(r.sends.map((send) => send.kind)).toEqual(['goto', 'land']);
        r.sends[1].ack();
        await settle();
        r.sends[0].ack();
        await settle();
      },
      'land:ack',
      ['goto', 'land'],
      ['goto:sending', 'land:sending', 'land:ack', 'goto:ack'],
    ],
    [
      'a Return goes out while a Land waits, and a second Land after it',
      async (r) => {
        void r.dispatch('land');
        void r.dispatch('return');
        void r.dispatch('land');
        for (const send of r.sends) send.ack();
        await settle();
      },
      'land:ack',
      ['land', 'return', 'land'],
      ['land:sending', 'return:sending', 'land:sending', 'land:ack', 'return:ack', 'land:ack'],
    ],
    [
      'the next command may go once the first is acknowledged',
      async (r) => {
        void r.dispatch('takeoff');
        r.sends[0].ack();
        await settle();
        void r.dispatch('goto');
        r.sends[1].ack();
        await settle();
      },
      'goto:ack',
      ['takeoff', 'goto'],
      ['takeoff:sending', 'takeoff:ack', 'goto:sending', 'goto:ack'],
    ],
    [
      'an acknowledgement after a time-out goes to its own record, the newer command keeps the card',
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
      ['takeoff:sending', 'takeoff:timed-out', 'land:sending', 'land:ack', 'takeoff:ack'],
    ],
    [
      'an acknowledgement after a time-out settles the card it still holds',
      async (r) => {
        void r.dispatch('takeoff');
        await vi.advanceTimersByTimeAsync(5000);
        r.sends[0].ack();
        await settle();
      },
      'takeoff:ack',
      ['takeoff'],
      ['takeoff:sending', 'takeoff:timed-out', 'takeoff:ack'],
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
      ['takeoff:sending', 'takeoff:ack', 'land:sending', 'land:timed-out'],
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
      ['takeoff:sending', 'takeoff:ack'],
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
      ['takeoff:sending', 'takeoff:timed-out'],
    ],
  ])('%s', async (_name, script, card, sent, log) => {
    const r = rig();
    await script(r);
    expect(r.card()).toBe(card);
    expect(r.sends.map((send) => send.kind)).toEqual(sent);
    expect(r.log).toEqual(log);
    expect(r.inFlight()).toBe(false);
  });

  it('is in flight from the send until the acknowledgement, and while any command is', async () => {
    const r = rig();
    void r.dispatch('goto');
    void r.dispatch('land');
    expect(r.inFlight()).toBe(true);
    r.sends[0].ack();
    await settle();
    expect(r.inFlight()).toBe(true);
    r.sends[1].ack();
    await settle();
    expect(r.inFlight()).toBe(false);
  });

  it('judges every record again, the card showing only the newest', async () => {
    const r = rig();
    void r.dispatch('goto');
    void r.dispatch('land');
    r.sends[0].ack();
    r.sends[1].ack();
    await settle();
    r.dispatcher.judge((status) => (status.commandId === 'goto' && status.state === 'ack' ? { ...status, state: 'unknown', reason: 'link-lost' } : status));
    expect(r.card()).toBe('land:ack');
    expect(r.log.at(-1)).toBe('goto:unknown');
  });

  it(`keeps the newest ${MAX_COMMAND_RECORDS} records`, async () => {
    const r = rig();
    for (let i = 0; i <= MAX_COMMAND_RECORDS; i += 1) void r.dispatch('land');
    for (const send of r.sends) send.ack();
    await settle();
    const judged: number[] = [];
    r.dispatcher.judge((status) => {
      if ('correlationId' in status) judged.push(status.correlationId);
      return status;
    });
    expect(judged).toHaveLength(MAX_COMMAND_RECORDS);
    expect(judged[0]).toBe(2);
  });
});
