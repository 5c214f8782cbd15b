import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { hasShell } from './shellPresence';
import { listen, SHELL_EVENT_TYPE } from './shellInterface';

type Message = { cmd: string; args: Record<string, unknown> };

let sent: Message[];
let refuse: string | null;
let nextId: number;

beforeEach(() => {
  sent = [];
  refuse = null;
  nextId = 7;
  const tolvane = {
    postMessage: async (message: Message) => {
      sent.push(message);
      if (refuse !== null) throw new Error(refuse);
      return message.cmd === 'plugin:event|listen' ? nextId++ : null;
    },
  };
  (globalThis as unknown as { webkit?: unknown }).webkit = { messageHandlers: { tolvane } };
});
afterEach(() => {
  delete (globalThis as unknown as { webkit?: unknown }).webkit;
});

// What the shell does to hand an event to the window.
const emit = (event: string, payload: unknown) =>
  globalThis.dispatchEvent(new CustomEvent(SHELL_EVENT_TYPE, { detail: { event, payload } }));

describe('shell events', () => {
  it('is present only with the injected handler', () => {
    expect(hasShell()).toBe(true);
    delete (globalThis as unknown as { webkit?: unknown }).webkit;
    expect(hasShell()).toBe(false);
  });

  it('hands each payload of an event to each of its listeners, in order, and to no other', async () => {
    const seen: string[] = [];
    const stops = await Promise.all([
      listen<{ n: number }>('gcs://telemetry-snapshot', (p) => seen.push(`a${p.n}`)),
      listen<{ n: number }>('gcs://telemetry-snapshot', (p) => seen.push(`b${p.n}`)),
      listen<{ n: number }>('gcs://vehicle-alert', (p) => seen.push(`alert${p.n}`)),
    ]);
    emit('gcs://telemetry-snapshot', { n: 1 });
    emit('gcs://vehicle-alert', { n: 2 });
    emit('gcs://telemetry-snapshot', { n: 3 });
    emit('gcs://host-log', { n: 4 });
    expect(seen).toEqual(['a1', 'b1', 'alert2', 'a3', 'b3']);
    for (const stop of stops) await stop();
  });

  it('a listener that throws keeps the payload from no other listener', async () => {
    const seen: unknown[] = [];
    const reported: unknown[] = [];
    const onError = (e: ErrorEvent) => {
      reported.push(e.error);
      e.preventDefault();
    };
    globalThis.addEventListener('error', onError);
    const first = await listen('gcs://vehicle-alert', () => {
      throw new Error('listener broke');
    });
    const second = await listen('gcs://vehicle-alert', (p) => seen.push(p));
    emit('gcs://vehicle-alert', 'alert');
    globalThis.removeEventListener('error', onError);
    expect(seen).toEqual(['alert']);
    expect(reported).toHaveLength(1);
    await first();
    await second();
  });

  it('ends a subscription with its own id and delivers nothing after', async () => {
    const seen: unknown[] = [];
    const stop = await listen('gcs://telemetry-snapshot', (p) => seen.push(p));
    await stop();
    emit('gcs://telemetry-snapshot', 'late');
    expect(seen).toEqual([]);
    expect(sent).toEqual([
      { cmd: 'plugin:event|listen', args: { event: 'gcs://telemetry-snapshot' } },
      { cmd: 'plugin:event|unlisten', args: { event: 'gcs://telemetry-snapshot', eventId: 7 } },
    ]);
  });

  it('a refused subscription rejects with the shell\'s text and keeps no listener', async () => {
    const seen: unknown[] = [];
    refuse = 'Command plugin:event|listen not allowed by ACL';
    await expect(listen('gcs://telemetry-snapshot', (p) => seen.push(p))).rejects.toBe(refuse);
    emit('gcs://telemetry-snapshot', 'after');
    expect(seen).toEqual([]);
  });

  it('ignores window events that carry no shell event', async () => {
    const seen: unknown[] = [];
    const stop = await listen('gcs://telemetry-snapshot', (p) => seen.push(p));
    globalThis.dispatchEvent(new CustomEvent(SHELL_EVENT_TYPE));
    globalThis.dispatchEvent(new CustomEvent(SHELL_EVENT_TYPE, { detail: 'gcs://telemetry-snapshot' }));
    expect(seen).toEqual([]);
    await stop();
  });
});
