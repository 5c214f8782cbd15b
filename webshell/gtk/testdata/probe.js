// Runs a list of calls through the page's shell modules and reports every
// outcome with the window's inner size to the test's "report" command.
import { invoke, listen } from '/assets/shellInterface.js';
// The same address as the interface's own import, so one module instance.
import { hasShell } from '/assets/shellPresence';

async function outcome(command, args) {
  try {
    return { ok: true, value: await invoke(command, args) };
  } catch (error) {
    return { ok: false, error, type: typeof error };
  }
}

// The shell hands an event to the window as this; a subscription passes
// the payload of its own event to its handler until it ends.
function deliver(event, payload) {
  window.dispatchEvent(new CustomEvent('tolvane-shell-event', { detail: { event, payload } }));
}

async function listenOutcome() {
  const received = [];
  try {
    const unlisten = await listen('gcs://telemetry-snapshot', (payload) => received.push(payload));
    deliver('gcs://telemetry-snapshot', { n: 1 });
    deliver('gcs://vehicle-alert', { n: 2 });
    await unlisten();
    deliver('gcs://telemetry-snapshot', { n: 3 });
    return { ok: true, received };
  } catch (error) {
    return { ok: false, error };
  }
}

function painted() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

await painted();
const calls = [
  ['echo', { x: 1, text: 'ünï' }],
  ['Echo', {}],
  ['echo ', {}],
  ['fail', {}],
  ['bytes', new Uint8Array([1, 2, 3])],
  ['plugin:window|set_size', {}],
  ['plugin:window|inner_size', {}],
];
const results = {};
for (const [command, args] of calls) results[command] = await outcome(command, args);
await invoke('report', {
  shell: hasShell(),
  title: document.title,
  inner: [window.innerWidth, window.innerHeight],
  inlineRan: window.inlineRan === true,
  popup: window.open('http://127.0.0.1:9/') !== null,
  listen: await listenOutcome(),
  results,
});
