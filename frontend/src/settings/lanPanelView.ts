import type { GatewayStatus } from '../bridge/types';

export interface LanPanelInput {
  // The switch: the operator's choice as the store holds it.
  switchOn: boolean;
  // The gateway's latest status, or null before one arrived.
  status: GatewayStatus | null;
  // A save is under way, or the status read after it has not been answered yet.
  settling: boolean;
  // This page turned LAN access off while it reaches the gateway over the
  // network: the gateway took it, and this page can no longer reach it.
  leftPage?: boolean;
}

export interface LanPanelView {
  toggleDisabled: boolean;
  // What the scope tag says and whether the LAN address row shows.
  scopeLan: boolean;
  // The LAN addresses to list; none means the address is still being resolved.
  lanUrls: string[];
  // The gateway is not running: its error, if it has one.
  notRunning: { error: string | null } | null;
  // The switch and the running gateway differ once the saves have settled:
  // the gateway's LAN flag and its last error.
  mismatch: { gatewayLan: boolean; error: string | null } | null;
  // The gateway serves only its own machine now: nothing here can change or read it.
  leftPage: boolean;
}

// The panel shows the gateway's own state once it is known and no save is on
// its way; until then, the switch's.
export function lanPanelView({ switchOn, status, settling, leftPage = false }: LanPanelInput): LanPanelView {
  // The last status this page read is from before the change: it says nothing now.
  if (leftPage) return { toggleDisabled: true, scopeLan: false, lanUrls: [], notRunning: null, mismatch: null, leftPage };
  const running = status?.running === true;
  const scopeLan = status !== null && running && (!settling || status.allowLan === switchOn) ? status.allowLan : switchOn;
  const lanUrls = status !== null && status.allowLan === scopeLan ? status.lanUrls : [];
  return {
    toggleDisabled: status !== null && !running,
    scopeLan,
    lanUrls,
    notRunning: status !== null && !running ? { error: status.lastError } : null,
    mismatch:
      status !== null && running && !settling && status.allowLan !== switchOn
        ? { gatewayLan: status.allowLan, error: status.lastError }
        : null,
    leftPage,
  };
}
