// The question asked before the link to a vehicle that is armed or in the air
// goes: a stop, or a connect to another endpoint. A connect keeps the current
// session until the new vehicle answers, unless the runtime must restart
// first, which ends the link at once; after the link is already lost, it only
// opens a new session.
export type LinkDropQuestion = 'stop' | 'connect' | 'connect-restart' | 'connect-after-loss';

export function connectQuestion(linkLost: boolean, restarts: boolean): LinkDropQuestion {
  if (linkLost) return 'connect-after-loss';
  return restarts ? 'connect-restart' : 'connect';
}

// Catalogue keys of each question: its group's label, its words and its button.
export function questionKeys(question: LinkDropQuestion): { label: string; copy: string; confirm: string } {
  const base = 'shell.corvexMonitor';
  if (question === 'stop') {
    return { label: `${base}.stopCheck.ariaLabel`, copy: `${base}.stopCheck.copy`, confirm: `${base}.buttons.confirmStop` };
  }
  const copy = { connect: 'keeps', 'connect-restart': 'restarts', 'connect-after-loss': 'afterLoss' }[question];
  return { label: `${base}.connectCheck.ariaLabel`, copy: `${base}.connectCheck.copy.${copy}`, confirm: `${base}.buttons.confirmConnect` };
}
