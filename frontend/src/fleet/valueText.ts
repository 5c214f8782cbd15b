// A percentage as the page shows it; a value not yet known (or not a number) shows as '-'.
export function percentText(value: number): string {
  return Number.isFinite(value) ? `${Math.round(value)}%` : '-';
}
