import type { Page } from 'playwright-core';
import { texts, vehicleTitle } from './pageReading';

// How the page's own words name a vehicle and say what happened to it, read
// through its catalogue: what a reading of the page is matched with.

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A vehicle as the runner knows it: its name on the page, its endpoint, and
// whether another vehicle goes by the same name (then only its endpoint tells them apart).
export interface Named {
  agentId: number;
  endpoint: string;
  clashes: boolean;
}

// The ways the page may name it: its title, or its title with its endpoint;
// where names clash, only the second.
function nameForms(v: Named): string[] {
  const title = vehicleTitle(v.agentId);
  const withEndpoint = (texts as { vehicleName?: { atEndpoint?: string } }).vehicleName?.atEndpoint;
  const forms = withEndpoint ? [withEndpoint.replace('{{title}}', title).replace('{{endpoint}}', v.endpoint)] : [];
  return v.clashes ? forms : [...forms, title];
}

// The page's words for how a vehicle came to fly without this station, by
// cause, by whether it was in flight or only armed, and by whether the page
// saw it done from another page or client; null where its catalogue has none.
type LossForm = 'inFlight' | 'armed' | 'inFlightElsewhere' | 'armedElsewhere';
const LOSS = texts.stationLoss as Record<string, Partial<Record<LossForm, string>> | undefined>;
export const lossWords = (cause: string, inAir: boolean, elsewhere = false): string | null =>
  LOSS[cause]?.[`${inAir ? 'inFlight' : 'armed'}${elsewhere ? 'Elsewhere' : ''}` as LossForm] ?? null;
const ALL_LOSS_WORDS = Object.values(LOSS).flatMap((words) => (words ? Object.values(words) : []));

type Fill = Record<string, string | readonly string[]>;

// A template of the catalogue as a pattern for one whole line: the vehicle's
// name and endpoint where it names them, the words `fill` allows for a slot,
// anything where it names something else.
function linePattern(template: string, v: Named, fill: Fill = {}): RegExp | null {
  const parts = template.split(/(\{\{\w+\}\})/);
  const hasEndpoint = template.includes('{{endpoint}}');
  // Where names clash, a template that gives no endpoint must name it with one.
  const names = nameForms(hasEndpoint ? { ...v, clashes: false } : v);
  if (names.length === 0) return null;
  const alternatives = (words: readonly string[]) => `(?:${words.map(escape).join('|')})`;
  const source = parts
    .map((part) => {
      const slot = /^\{\{(\w+)\}\}$/.exec(part)?.[1];
      if (!slot) return escape(part);
      if (slot === 'droneId') return alternatives(names);
      if (slot === 'endpoint') return escape(v.endpoint);
      const filled = fill[slot];
      if (filled !== undefined) return alternatives(typeof filled === 'string' ? [filled] : filled);
      return '.+?';
    })
    .join('');
  return new RegExp(`^${source}$`);
}

// Where the page says a vehicle flies without this station: the notice that
// lists such vehicles and the bay when none is linked (in the live stage), the
// header's tag (at mode selection), a risk of the end-session check.
const NOTICE_TEMPLATES = [texts.objectPanel.leftInFlight.copy, texts.objectPanel.liveStatus.unlinked.lost];
const HEADER_TEMPLATES = [texts.header.withoutStation];
const RISK_TEMPLATE = `${texts.header.endSessionGate.riskLabel}: {{droneId}} · {{loss}}`;
export type LeftPlace = 'notice' | 'header' | 'risk';
const PLACES: Record<LeftPlace, string[]> = { notice: NOTICE_TEMPLATES, header: HEADER_TEMPLATES, risk: [RISK_TEMPLATE] };

// Whether a line of the page, in one of these places, says that this vehicle
// flies without this station, in one of these words (any loss words when none are given).
export function saysLeft(lines: readonly string[], v: Named, places: readonly LeftPlace[], words: readonly string[] = ALL_LOSS_WORDS): boolean {
  const patterns = places
    .flatMap((place) => PLACES[place])
    .map((t) => linePattern(t, v, { loss: words }))
    .filter((p): p is RegExp => p !== null);
  return lines.some((line) => patterns.some((p) => p.test(line)));
}

// The loss words of the lines that say this vehicle flies without this station, for a report.
export function saidLoss(lines: readonly string[], v: Named, places: readonly LeftPlace[]): string[] {
  return ALL_LOSS_WORDS.filter((words) => saysLeft(lines, v, places, [words]));
}

// Whether a text names this vehicle: its name as a word of its own and, where names clash, its endpoint too.
export function namesVehicle(text: string, v: Named): boolean {
  const word = (token: string) => new RegExp(`(?:^|[^\\w-])${escape(token)}(?:[^\\w-]|$)`).test(text);
  const endpoint = new RegExp(`(?:^|[^\\d.])${escape(v.endpoint)}(?:\\D|$)`).test(text);
  return word(vehicleTitle(v.agentId)) && (!v.clashes || endpoint);
}

const status = texts.objectPanel.commandStatus;
// The status words that say a command never left this station, those that say
// the vehicle took it, and those that give up waiting.
export const NOT_SENT_WORDS = [status.notSent.title, ...Object.values(status.states).filter((w) => /not sent/i.test(w))];
export const TAKEN_WORDS = [status.states.ack, status.states.executed];
export const TIMED_OUT_WORDS = [status.states['timed-out']];

function leaves(branch: unknown): string[] {
  if (typeof branch === 'string') return [branch];
  if (!branch || typeof branch !== 'object') return [];
  return Object.values(branch).flatMap(leaves);
}

// A template of the catalogue as a pattern that finds it within a text, whatever fills its slots.
const within = (template: string) => new RegExp(template.split(/\{\{\w+\}\}/).map(escape).join('.+?'));

// The words that say a later command replaced this one, where the catalogue has them.
const OVERRIDDEN = leaves(status).filter((w) => /overrid/i.test(w)).map(within);
export const hasOverriddenWords = OVERRIDDEN.length > 0;
export const saysOverridden = (text: string) => OVERRIDDEN.some((p) => p.test(text));

// What the bay's command status says: its state word, its command and all its text; null when it shows none.
export interface CommandStatus {
  state: string;
  command: string;
  text: string;
}

export function readCommandStatus(page: Page): Promise<CommandStatus | null> {
  return page.evaluate((label) => {
    const card = document.querySelector(`[aria-label="${label}"]`) as HTMLElement | null;
    if (!card) return null;
    const values = [...card.querySelectorAll('dd')].map((dd) => dd.textContent?.trim() ?? '');
    return { state: values[0] ?? '', command: values[1] ?? '', text: card.innerText };
  }, status.ariaLabel);
}

// Whether a line of the page says this command for this vehicle was not sent.
export function saysNotSent(lines: readonly string[], command: string, v: Named): boolean {
  const pattern = linePattern(status.notSent.copy, v, { command: [command] });
  return !!pattern && lines.some((line) => pattern.test(line));
}
