// The page's side of the desktop shell: invoke a page command, and listen to
// shell events. The shell injects one message handler; a message is
// {cmd, args}, or {cmd, bytes} for a byte payload, and its answer is the
// command's result, or a rejection whose value is the command's error text.

type ShellMessage = { cmd: string; args: unknown } | { cmd: string; bytes: number[] };

interface ShellChannel {
  postMessage(message: ShellMessage): Promise<unknown>;
}

interface ShellWindow {
  webkit?: { messageHandlers?: { tolvane?: ShellChannel } };
}

export type UnlistenFn = () => Promise<void>;

function channel(): ShellChannel | undefined {
  return (globalThis as unknown as ShellWindow).webkit?.messageHandlers?.tolvane;
}

// True inside the desktop program's window.
export function hasShell(): boolean {
  return channel() !== undefined;
}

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
  const shell = channel();
  if (shell === undefined) {
    throw 'the desktop shell is not present';
  }
  try {
    return (await shell.postMessage(message(command, args))) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

// Subscribes to a shell event; the result ends the subscription. The shell
// emits no event to the page yet, so the handler is kept for the contract only.
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  void handler;
  const eventId = await invoke<number>('plugin:event|listen', { event });
  return () => invoke<null>('plugin:event|unlisten', { event, eventId }).then(() => undefined);
}
