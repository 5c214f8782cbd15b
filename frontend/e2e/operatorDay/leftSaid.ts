import { gatewaySessionVehicle, leftInAirNow, nameClashes, type LeftVehicle } from './known';
import { leavingOf, type Leaving } from './leaving';
import { vehicleTitle } from './pageReading';
import { lossWords, saidLoss, saysLeft, type LeftPlace, type Named } from './pageSays';
import type { VehicleSlot } from './vehicle';
import type { World } from './world';

// What a page must say of the vehicles in the air without this station, by
// the runner's own record: each one, named as the page names it, with the
// words of how the station came to leave it and whether it flies or stands armed.

// A vehicle the page must say, with the words it may say it in.
export interface LeftToSay {
  left: LeftVehicle;
  named: Named;
  leaving: Leaving;
  // The loss words the runner's record allows; empty when it tells no cause.
  words: string[];
  // Causes the record allows that the page's catalogue has no words for.
  unworded: string[];
}

// How a vehicle left in the air is named on the page, by the runner's own
// record: beside the others left in the air and the session's vehicle.
function leftNamed(world: World, left: LeftVehicle, all: readonly LeftVehicle[]): Named {
  const known = [...all.map((l) => l.vehicle), ...[gatewaySessionVehicle(world)].filter((v): v is VehicleSlot => v !== null)];
  return { agentId: left.vehicle.agentId, endpoint: left.endpoint, clashes: nameClashes(left.vehicle, known) };
}

export const describeLeft = (world: World, left: LeftVehicle) =>
  `${left.vehicle.name} (${vehicleTitle(left.vehicle.agentId)} at ${left.endpoint}, its last link closed at +${((left.since - world.startedAt) / 1000).toFixed(1)}s)`;

// A Stop or end of session asked by another client than the page may be
// said as done elsewhere (by a page that saw it) or in the plain words (by
// one that did not); one the page asked, only in the plain words.
export function wordsFor(leaving: Leaving): { words: string[]; unworded: string[] } {
  const states = leaving.inAir === null ? [true, false] : [leaving.inAir];
  const elsewhere = [...leaving.by].some((client) => client !== 'page') ? [false, true] : [false];
  const words: string[] = [];
  const unworded: string[] = [];
  for (const cause of leaving.causes) {
    const found = states.flatMap((inAir) => elsewhere.map((done) => lossWords(cause, inAir, done))).filter((w): w is string => w !== null);
    if (found.length === 0) unworded.push(cause);
    words.push(...found);
  }
  return { words, unworded };
}

// The vehicles to say now; those the runner cannot judge are counted so for `rule`, once per `round`.
export function leftToSay(world: World, round: string, rule = 'page-says-left-in-air'): LeftToSay[] {
  const { left, unsettled } = leftInAirNow(world, Date.now(), world.acknowledged);
  for (const l of unsettled) world.couldNotJudgeOnce(rule, 'a vehicle left in the air behind a held or stalled relay', `${round} ${l.vehicle.name}`);
  return left.map((l) => {
    const leaving = leavingOf(world, l);
    if (leaving.causes.size === 0) world.couldNotJudgeOnce(rule, 'the cause of a leaving, which the runner cannot tell', `${l.vehicle.name} ${l.since}`);
    return { left: l, named: leftNamed(world, l, left), leaving, ...wordsFor(leaving) };
  });
}

const vehicleLines = (lines: readonly string[]) => lines.filter((line) => /UAV-\d/.test(line)).slice(0, 12);

// Whether these lines, in these places, say every vehicle to say in fitting
// words: null when they do, undefined when there is none, else what is wrong.
export function saysEveryLeft(world: World, wanted: readonly LeftToSay[], lines: readonly string[], places: readonly LeftPlace[], where: string): string | null | undefined {
  if (wanted.length === 0) return undefined;
  const wrong: string[] = [];
  for (const w of wanted) {
    const who = describeLeft(world, w.left);
    if (w.unworded.length > 0 && w.words.length === 0) {
      wrong.push(`${who} was left by ${[...w.leaving.causes].join(' or ')}, for which the page's catalogue has no words`);
      continue;
    }
    // A cause the runner cannot tell: any words, as long as the vehicle is said.
    if (saysLeft(lines, w.named, places, w.words.length > 0 ? w.words : undefined)) continue;
    const said = saidLoss(lines, w.named, places);
    wrong.push(
      said.length > 0
        ? `${where} says ${who} ${JSON.stringify(said)}, but by the runner's record it was ${describeLeaving(w)}`
        : `${who} flies without this station by its own record (${describeLeaving(w)}), but ${where} does not say so`,
    );
  }
  return wrong.length === 0 ? null : `${wrong.join('; ')} (it shows ${JSON.stringify(vehicleLines(lines))})`;
}

const describeLeaving = (w: LeftToSay) =>
  `${[...w.leaving.causes].join(' or ') || 'left'}${w.leaving.inAir === null ? '' : w.leaving.inAir ? ', in flight' : ', armed on the ground'}${w.leaving.by.size > 0 ? ` by ${[...w.leaving.by].join(', ')}` : ''}`;
