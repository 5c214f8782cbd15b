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

// The page's words for how a vehicle came to fly without this station, where its catalogue has them.
const LOSS_WORDS = leaves((texts as { stationLoss?: unknown }).stationLoss);

function leaves(branch: unknown): string[] {
  if (typeof branch === 'string') return [branch];
  if (!branch || typeof branch !== 'object') return [];
  return Object.values(branch).flatMap(leaves);
}

// A template of the catalogue as a pattern for one whole line: the vehicle's
// name and endpoint where it names them, anything where it names something else.
function linePattern(template: string, v: Named, fill: Record<string, string> = {}): RegExp | null {
  const parts = template.split(/(\{\{\w+\}\})/);
  const hasEndpoint = template.includes('{{endpoint}}');
  // Where names clash, a template that gives no endpoint must name it with one.
  const names = nameForms(hasEndpoint ? { ...v, clashes: false } : v);
  if (names.length === 0) return null;
  const source = parts
    .map((part) => {
      const slot = /^\{\{(\w+)\}\}$/.exec(part)?.[1];
      if (!slot) return escape(part);
      if (slot === 'droneId') return `(?:${names.map(escape).join('|')})`;
      if (slot === 'endpoint') return escape(v.endpoint);
      if (slot in fill) return escape(fill[slot]);
      if (slot === 'loss' && LOSS_WORDS.length > 0) return `(?:${LOSS_WORDS.map(escape).join('|')})`;
      return '.+?';
    })
    .join('');
  return new RegExp(`^${source}$`);
}

// Strings of a catalogue branch that name a vehicle.
function templatesIn(branch: unknown): string[] {
  if (typeof branch === 'string') return branch.includes('{{droneId}}') ? [branch] : [];
  if (!branch || typeof branch !== 'object') return [];
  return Object.values(branch).flatMap(templatesIn);
}

// Where the page says a vehicle flies without this station: the header's
// tags, the notice that lists such vehicles, and the bay when none is linked.
const LEFT_TEMPLATES = [
  ...Object.values(texts.header).filter((t): t is string => typeof t === 'string' && t.includes('{{droneId}}')),
  ...templatesIn(texts.objectPanel.leftInFlight),
  texts.objectPanel.liveStatus.unlinked.lost,
];

// Whether a line of the page says that this vehicle flies without this station.
export function saysLeft(lines: readonly string[], v: Named): boolean {
  const patterns = LEFT_TEMPLATES.map((t) => linePattern(t, v)).filter((p): p is RegExp => p !== null);
  return lines.some((line) => patterns.some((p) => p.test(line)));
}

// Whether a text names this vehicle: its name as a word of its own and, where names clash, its endpoint too.
export function namesVehicle(text: string, v: Named): boolean {
  const word = (token: string) => new RegExp(`(?:^|[^\\w-])${escape(token)}(?:[^\\w-]|$)`).test(text);
  const endpoint = new RegExp(`(?:^|[^\\d.])${escape(v.endpoint)}(?:\\D|$)`).test(text);
  return word(vehicleTitle(v.agentId)) && (!v.clashes || endpoint);
}

const status = texts.objectPanel.commandStatus;
// The status words that say a command never left this station, and those that say the vehicle took it.
export const NOT_SENT_WORDS = [status.notSent.title, ...Object.values(status.states).filter((w) => /not sent/i.test(w))];
export const TAKEN_WORDS = [status.states.ack, status.states.executed];

// What the bay's command status says: its state word and its command; null when it shows none.
export interface CommandStatus {
  state: string;
  command: string;
}

export function readCommandStatus(page: Page): Promise<CommandStatus | null> {
  return page.evaluate((label) => {
    const card = document.querySelector(`[aria-label="${label}"]`);
    if (!card) return null;
    const values = [...card.querySelectorAll('dd')].map((dd) => dd.textContent?.trim() ?? '');
    return { state: values[0] ?? '', command: values[1] ?? '' };
  }, status.ariaLabel);
}

// Whether a line of the page says this command for this vehicle was not sent.
export function saysNotSent(lines: readonly string[], command: string, v: Named): boolean {
  const pattern = linePattern(status.notSent.copy, v, { command });
  return !!pattern && lines.some((line) => pattern.test(line));
}
