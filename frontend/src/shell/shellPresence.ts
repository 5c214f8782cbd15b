// Whether the page runs inside the desktop program's window. Kept apart from
// the shell's interface so a browser never loads that module.

export interface ShellChannel {
  postMessage(message: unknown): Promise<unknown>;
}

interface ShellWindow {
  webkit?: { messageHandlers?: { tolvane?: ShellChannel } };
}

export function shellChannel(): ShellChannel | undefined {
  return (globalThis as unknown as ShellWindow).webkit?.messageHandlers?.tolvane;
}

export function hasShell(): boolean {
  return shellChannel() !== undefined;
}
