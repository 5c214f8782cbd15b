// frontend/src/shell/shellInterface.ts without its types, written by shellCopy.test.ts; do not edit.
// The page's side of the desktop shell: invoke a page command, and listen to
// shell events. The shell injects one message handler; a message is
// {cmd, args}, or {cmd, bytes} for a byte payload, and its answer is the
// command's result, or a rejection whose value is the command's error text.
// The shell hands an event to the page as a window event of type
// SHELL_EVENT_TYPE whose detail is {event, payload}, once per window.
import { shellChannel } from './shellPresence';
export const SHELL_EVENT_TYPE = 'tolvane-shell-event';
// The shell rejects with an Error carrying the command's text; callers get the
// plain text, as every command's error is one.
function errorText(reason) {
    return reason instanceof Error ? reason.message : String(reason);
}
// A typed array would reach the shell as a plain object, so bytes travel as numbers.
function message(cmd, args) {
    return args instanceof Uint8Array ? { cmd, bytes: Array.from(args) } : { cmd, args };
}
export async function invoke(command, args = {}) {
    const shell = shellChannel();
    if (shell === undefined) {
        throw 'the desktop shell is not present';
    }
    try {
        return (await shell.postMessage(message(command, args)));
    }
    catch (reason) {
        throw errorText(reason);
    }
}
// Subscribes to a shell event; the handler gets the payload of each such event
// until the result ends the subscription.
export async function listen(event, handler) {
    // Each subscription is a window listener of its own, so a handler that
    // throws cannot keep the payload from the others.
    const onShellEvent = (raw) => {
        const detail = raw.detail;
        if (detail?.event === event)
            handler(detail.payload);
    };
    // Listening before the shell answers leaves no gap for an early event.
    globalThis.addEventListener(SHELL_EVENT_TYPE, onShellEvent);
    let eventId;
    try {
        eventId = await invoke('plugin:event|listen', { event });
    }
    catch (reason) {
        globalThis.removeEventListener(SHELL_EVENT_TYPE, onShellEvent);
        throw reason;
    }
    return () => {
        globalThis.removeEventListener(SHELL_EVENT_TYPE, onShellEvent);
        return invoke('plugin:event|unlisten', { event, eventId }).then(() => undefined);
    };
}
