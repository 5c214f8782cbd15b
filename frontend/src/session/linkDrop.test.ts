import { describe, expect, it } from 'vitest';
import { connectQuestion, questionKeys, type LinkDropQuestion } from './linkDrop';

describe('the question before a connect', () => {
  it.each<[string, boolean, boolean, LinkDropQuestion]>([
    ['link up, the runtime goes on', false, false, 'connect'],
    ['link up, the runtime restarts first', false, true, 'connect-restart'],
    ['link already lost', true, false, 'connect-after-loss'],
    ['link already lost, the runtime restarts', true, true, 'connect-after-loss'],
  ])('%s', (_name, linkLost, restarts, expected) => {
    expect(connectQuestion(linkLost, restarts)).toBe(expected);
  });

  // A connect never reads as a stop: its own label, words and button.
  it.each<[LinkDropQuestion, string, string, string]>([
    ['stop', 'stopCheck.ariaLabel', 'stopCheck.copy', 'buttons.confirmStop'],
    ['connect', 'connectCheck.ariaLabel', 'connectCheck.copy.keeps', 'buttons.confirmConnect'],
    ['connect-restart', 'connectCheck.ariaLabel', 'connectCheck.copy.restarts', 'buttons.confirmConnect'],
    ['connect-after-loss', 'connectCheck.ariaLabel', 'connectCheck.copy.afterLoss', 'buttons.confirmConnect'],
  ])('%s', (question, label, copy, confirm) => {
    const base = 'shell.corvexMonitor.';
    expect(questionKeys(question)).toEqual({ label: base + label, copy: base + copy, confirm: base + confirm });
  });
});
