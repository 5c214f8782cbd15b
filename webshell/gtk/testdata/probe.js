// Runs a list of calls through the shell module and reports every outcome
// with the window's inner size to the test's "report" command.
import { hasShell, invoke, listen } from '/assets/shell.js';

async function outcome(command, args) {
  try {
    return { ok: true, value: await invoke(command, args) };
  } catch (error) {
    return { ok: false, error, type: typeof error };
  }
}

async function listenOutcome() {
  try {
    const unlisten = await listen('gcs://telemetry-snapshot', () => {});
    await unlisten();
    return { ok: true };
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
