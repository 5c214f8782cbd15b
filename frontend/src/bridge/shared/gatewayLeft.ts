// A settings save after which the gateway no longer serves the address this
// page reaches it at: LAN access turned off from a page that reaches it over
// the network. The gateway took the change; nothing can confirm it from here.
export class GatewayLeftPage extends Error {
  constructor() {
    super('LAN access is off: the gateway now serves only its own machine, so this page can no longer reach it');
    this.name = 'GatewayLeftPage';
  }
}

// A page reached over the loopback address stays reachable when LAN access goes off.
export function servedOnLoopback(hostname: string): boolean {
  const host = hostname.toLowerCase();
  return host === 'localhost' || host === '[::1]' || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host);
}
