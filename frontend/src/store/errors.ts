// A host's failure as text: an Error's message, else the value itself (page
// commands reject with plain text).
export function errorMessage(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}
