// The page module frontend/src/shell/shellInterface.ts as plain JavaScript,
// for pages that the window tests load without a front-end build.
function channel() {
  return globalThis.webkit?.messageHandlers?.tolvane;
}

export function hasShell() {
  return channel() !== undefined;
}

function errorText(reason) {
  return reason instanceof Error ? reason.message : String(reason);
}

function message(cmd, args) {
  return args instanceof Uint8Array ? { cmd, bytes: Array.from(args) } : { cmd, args };
}

export async function invoke(command, args = {}) {
  const shell = channel();
  if (shell === undefined) {
    throw 'the desktop shell is not present';
  }
  try {
    return await shell.postMessage(message(command, args));
  } catch (reason) {
    throw errorText(reason);
  }
}

export async function listen(event, handler) {
  void handler;
  const eventId = await invoke('plugin:event|listen', { event });
  return () => invoke('plugin:event|unlisten', { event, eventId }).then(() => undefined);
}
