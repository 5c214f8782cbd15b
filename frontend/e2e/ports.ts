import { createSocket } from 'node:dgram';
import { createServer } from 'node:net';

// A port below the system's range for ports handed out on request (32768 on
// up on Linux), free when asked: no socket of this run binds there unasked,
// so a program started on it again finds it free once its last one has gone.
export async function portOutsideHandouts(kind: 'tcp' | 'udp'): Promise<number> {
  for (;;) {
    const port = 20_000 + Math.floor(Math.random() * 10_000);
    if (await bindable(kind, port)) return port;
  }
}

function bindable(kind: 'tcp' | 'udp', port: number): Promise<boolean> {
  return new Promise((done) => {
    if (kind === 'tcp') {
      const server = createServer();
      server.once('error', () => done(false));
      server.listen(port, '0.0.0.0', () => server.close(() => done(true)));
    } else {
      const socket = createSocket('udp4');
      socket.once('error', () => done(false));
      socket.bind(port, '0.0.0.0', () => socket.close(() => done(true)));
    }
  });
}
