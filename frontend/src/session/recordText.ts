// A connection record's value as shown: the route and the broadcast status are
// catalogue words, every other field is shown as recorded.
export function recordFieldText(t: (key: string) => string, field: string, value: string): string {
  if (field === 'connectionRoute') return t(`shell.postFlight.closeout.connectionRoute.${value}`);
  if (field === 'connectionBroadcastStatus') return t(`shell.postFlight.closeout.broadcastStatus.${value}`);
  return value;
}
