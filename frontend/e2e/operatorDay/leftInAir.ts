import { endpointText, type Snapshot } from './operations';
import { vehicleTitle } from './pageRules';

interface Flown {
  endpoint: string;
  agentId: number;
  // As the page last saw it: armed, taking off or in the air.
  airborne: boolean;
}

// Follows the snapshots the page received, in the order it received them:
// which vehicle its session flies, whether the page last saw it armed or in
// the air, and which such vehicles the session has left since, however it
// left them (a lost link, a switch, a stop, another client's connect), until
// the operator acknowledges them or the session links them again.
export class LeftInAir {
  private current: Flown | null = null;
  private readonly left = new Map<string, Flown>();

  seen(s: Snapshot): void {
    const endpoint = s.peerReady ? endpointText(s.sessionVehicle) : null;
    if (this.current && this.current.endpoint !== endpoint) {
      if (this.current.airborne) this.left.set(this.current.endpoint, this.current);
      this.current = null;
    }
    if (!endpoint) return;
    this.left.delete(endpoint);
    this.current ??= { endpoint, agentId: s.sessionVehicle!.agentId, airborne: false };
    const state = s.vehicleTelemetry;
    if (state && state.sourceId === this.current.agentId) this.current.airborne = state.armed || state.landedState === 2 || state.landedState === 3;
  }

  // The page's names of the vehicles left in the air, one per name.
  titles(): string[] {
    return [...new Set([...this.left.values()].map((v) => vehicleTitle(v.agentId)))];
  }

  acknowledge(): void {
    this.left.clear();
  }

  reset(): void {
    this.current = null;
    this.left.clear();
  }
}
