// frontend/src/shell/shellPresence.ts without its types, written by shellCopy.test.ts; do not edit.
// Whether the page runs inside the desktop program's window. Kept apart from
// the shell's interface so a browser never loads that module.
export function shellChannel() {
    return globalThis.webkit?.messageHandlers?.tolvane;
}
export function hasShell() {
    return shellChannel() !== undefined;
}
