// The page's side of the desktop shell: invoke a page command, and listen to
// shell events. The shell injects one message handler; a message is
// {cmd, args}, or {cmd, bytes} for a byte payload, and its answer is the
// command's result, or a rejection whose value is the command's error text.
// The shell hands an event to the page as a window event of type
// SHELL_EVENT_TYPE whose detail is {event, payload}, once per window.
import { shellChannel } from './shellPresence';

type ShellMessage = { cmd: string; args: unknown } | { cmd: string; bytes: number[] };

export type UnlistenFn = () => Promise<void>;

export const SHELL_EVENT_TYPE = 'tolvane-shell-event';

// The shell rejects with an Error carrying the command's text; callers get the
// plain text, as every command's error is one.
function errorText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

// A typed array would reach the shell as a plain object, so bytes travel as numbers.
function message(cmd: string, args: Record<string, unknown> | Uint8Array): ShellMessage {
  return args instanceof Uint8Array ? { cmd, bytes: Array.from(args) } : { cmd, args };
}

export async function invoke<T>(command: string, args: Record<string, unknown> | Uint8Array = {}): Promise<T> {
  const shell = shellChannel();
  if (shell === undefined) {
    throw 'the desktop shell is not present';
  }
  try {
    return (await shell.postMessage(message(command, args))) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

// Subscribes to a shell event; the handler gets the payload of each such event
// until the result ends the subscription.
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  // Each subscription is a window listener of its own, so a handler that
  // throws cannot keep the payload from the others.
  const onShellEvent = (raw: Event) => {
    const detail = (raw as CustomEvent<{ event?: unknown; payload?: unknown } | null>).detail;
    if (detail?.event === event) handler(detail.payload as T);
  };
  // Listening before the shell answers leaves no gap for an early event.
  globalThis.addEventListener(SHELL_EVENT_TYPE, onShellEvent);
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event });
  } catch (reason) {
    globalThis.removeEventListener(SHELL_EVENT_TYPE, onShellEvent);
    throw reason;
  }
  return () => {
    globalThis.removeEventListener(SHELL_EVENT_TYPE, onShellEvent);
    return invoke<null>('plugin:event|unlisten', { event, eventId }).then(() => undefined);
  };
}
