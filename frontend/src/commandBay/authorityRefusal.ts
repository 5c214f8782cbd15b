// Why a request for control came back without it, from the monitor's text.
export type AuthorityRefusal = 'held' | 'unconfirmed' | 'refused' | 'failed';

// The monitor's words for a request that timed out, and the vehicle's reason
// when another station holds the lease.
const NOT_CONFIRMED = 'control authority was not confirmed';
const HELD_REASON = 'authority-held';

export function authorityRefusal(error: string): AuthorityRefusal {
  if (error.includes(HELD_REASON)) return 'held';
  if (error === NOT_CONFIRMED) return 'unconfirmed';
  // A refusal or revocation the vehicle sent, or the state it left behind.
  if (error.startsWith('control authority ')) return 'refused';
  return 'failed';
}
