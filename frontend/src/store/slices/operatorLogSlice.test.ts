import { describe, expect, it } from 'vitest';
import { groupConsoleRows, rowMessage } from '../../frame/consoleRows';
import { createAppStore } from '../appStore';
import { MAX_LOG_ENTRIES, clockTime } from './operatorLogSlice';

describe('operator log and toasts', () => {
  it('keeps the newest entries first, at most 160', () => {
    const store = createAppStore();
    for (let i = 1; i <= MAX_LOG_ENTRIES + 1; i += 1) store.getState().addLog({ code: 'T-1', message: `m${i}`, severity: 'info' });
    const logs = store.getState().logs;
    expect(logs).toHaveLength(160);
    expect(logs[0].message).toBe('m161');
    expect(logs.at(-1)!.message).toBe('m2');
    expect(new Set(logs.map((l) => l.id)).size).toBe(160);
    expect(logs[0].timestamp).toMatch(/^\d{2}:\d{2}:\d{2}$/);
  });

  it('keeps four toasts and removes a dismissed one', () => {
    const store = createAppStore();
    for (let i = 1; i <= 5; i += 1) {
      store.getState().addToast({ droneId: 'd', kind: 'warning', title: `t${i}`, subtitle: '' });
    }
    expect(store.getState().toasts.map((t) => t.title)).toEqual(['t5', 't4', 't3', 't2']);
    store.getState().dismissToast(store.getState().toasts[1].id);
    expect(store.getState().toasts.map((t) => t.title)).toEqual(['t5', 't3', 't2']);
  });

  it.each([
    [new Date(2026, 0, 1, 7, 5, 9), '07:05:09'],
    [new Date(2026, 0, 1, 23, 59, 0), '23:59:00'],
  ])('clock time of %s', (at, text) => {
    expect(clockTime(at)).toBe(text);
  });
});

describe('console rows', () => {
  const entry = (id: string, over: object = {}) => ({ id, code: 'C-1', message: 'same', severity: 'info' as const, timestamp: '00:00:00', ...over });

  it.each([
    ['three identical entries in a row', [entry('a'), entry('b'), entry('c')], ['same x3']],
    ['absent lane counts as event', [entry('a'), entry('b', { lane: 'event' })], ['same x2']],
    ['another lane splits', [entry('a'), entry('b', { lane: 'audit' })], ['same', 'same']],
    ['another severity splits', [entry('a'), entry('b', { severity: 'error' })], ['same', 'same']],
    ['only consecutive runs group', [entry('a'), entry('b', { code: 'C-2' }), entry('c')], ['same', 'same', 'same']],
  ])('%s', (_, logs, messages) => {
    expect(groupConsoleRows(logs).map((row) => rowMessage(row))).toEqual(messages);
  });
});
