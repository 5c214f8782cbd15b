import { describe, expect, it } from 'vitest';
import { reportAgeText } from './recordText';

// The catalogue's words with their values, as the page's tests see them.
const t = (key: string, options?: Record<string, unknown>) =>
  options ? `${key.split('.').pop()}(${Object.entries(options).map(([k, v]) => `${k}=${String(v)}`).join(',')})` : key.split('.').pop()!;

describe('the age of a vehicle’s last report', () => {
  it.each([
    ['just taken in', 1_000, 1_000, 'ago(span=seconds(s=0))'],
    ['a clock behind the report', 2_000, 1_000, 'ago(span=seconds(s=0))'],
    ['59.9 s', 0 + 1, 59_901, 'ago(span=seconds(s=59))'],
    ['a minute', 1, 60_001, 'ago(span=minutes(m=1,s=0))'],
    ['an hour and a minute and some', 1, 3_661_001, 'ago(span=hours(h=1,m=1))'],
    ['no report time', undefined, 5_000, 'unknown'],
    ['no gateway clock', 1_000, null, 'unknown'],
    ['a host that does not tell its clock', 1_000, undefined, 'unknown'],
  ])('%s', (_, lastReportAtMs, gatewayNowMs, said) => {
    expect(reportAgeText(t, lastReportAtMs, gatewayNowMs)).toBe(said);
  });
});
