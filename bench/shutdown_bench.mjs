// How long the real service takes from the host's "shutdown" line to its
// exit, in four states:
//   no overlay   - only the core running;
//   idle overlay - the overlay configured, no page, no game;
//   pages        - the overlay with 20 pages connected (websocket), idle;
//   busy         - 20 pages, 200 Spin Royale and 100 Disc Drop matches with
//                  running clocks, each changed by the host just before the
//                  shutdown, and a stream of host queries still coming in.
// Each state RUNS times (default 5) on a fresh application-data folder;
// prints the median and the largest time per state.
// Run: node bench/shutdown_bench.mjs [path to corvantis-sidecar] [runs]
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { setTimeout as delay } from 'node:timers/promises';
import { monotonicMs, percentile, startOverlayService } from './bench_lib.mjs';
import { spawn } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url));
const { io } = require('socket.io-client');

const bin = process.argv[2] ?? 'build/release/corvantis-sidecar';
const runs = Number(process.argv[3] ?? 5);
const TOKEN = 'bench-shutdown-token';
const PAGES = 20;
const SR_MATCHES = 200;
const DD_MATCHES = 100;

// The time from the shutdown line to the exit of `proc`.
async function timedShutdown(proc, send) {
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  const t0 = monotonicMs();
  send({ type: 'shutdown' });
  await exited;
  return monotonicMs() - t0;
}

async function withoutOverlay() {
  const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-shutdown-bench-'));
  const proc = spawn(bin, [], {
    stdio: ['pipe', 'pipe', 'ignore'],
    env: { ...process.env, NO_COLOR: '1', LOCALAPPDATA: appdata, APPDATA: appdata, HOME: appdata },
  });
  await new Promise((resolve) => proc.stdout.once('data', resolve));  // ready
  await delay(300);
  const ms = await timedShutdown(proc, (msg) => proc.stdin.write(JSON.stringify(msg) + '\n'));
  fs.rmSync(appdata, { recursive: true, force: true });
  return ms;
}

function connectPages(port, count) {
  return Promise.all(Array.from({ length: count }, (_, i) => new Promise((resolve, reject) => {
    const socket = io(`http://127.0.0.1:${port}`, {
      path: '/api/ws', transports: ['websocket'], reconnection: false, forceNew: true,
      auth: { desktopToken: TOKEN, presetToken: `sr-${i}` },
    });
    socket.once('overlay:initialState', () => resolve(socket));
    socket.once('connect_error', reject);
  })));
}

async function withOverlay({ pages = 0, busy = false }) {
  const service = await startOverlayService(bin, { token: TOKEN });
  const sockets = await connectPages(service.port, pages);
  let streaming = true;
  if (busy) {
    const control = (engine, method, token, args) => service.send({ type: 'game_control', engine, method, token, args });
    for (let i = 0; i < SR_MATCHES; ++i) control('spinRoyale', 'startMatch', `sr-${i}`, { settings: { countdownSeconds: 600 } });
    for (let i = 0; i < DD_MATCHES; ++i) control('discDrop', 'startMatch', `dd-${i}`, { settings: {} });
    const answered = service.hostMessage((m) => m.type === 'game_query_result' && m.id === 1);
    service.send({ type: 'game_query', id: 1, engine: 'spinRoyale', method: 'listActive' });
    await answered;
    await delay(1500);  // the tick has saved them once and counts their clocks
    // Host queries keep coming until the service has gone.
    service.proc.stdin.on('error', () => {});
    service.proc.once('exit', () => { streaming = false; });
    (async () => {
      for (let id = 100; streaming; ++id) {
        service.send({ type: 'game_query', id, engine: 'spinRoyale', method: 'getState', token: `sr-${id % SR_MATCHES}` });
        await delay(1);
      }
    })();
    for (let i = 0; i < SR_MATCHES; ++i) control('spinRoyale', 'updateSettings', `sr-${i}`, { settings: { theme: 'gold' } });
    for (let i = 0; i < DD_MATCHES; ++i) control('discDrop', 'pauseMatch', `dd-${i}`, {});
    const seen = service.hostMessage((m) => m.type === 'game_query_result' && m.id === 2);
    service.send({ type: 'game_query', id: 2, engine: 'spinRoyale', method: 'listActive' });
    await seen;
  } else {
    await delay(300);
  }
  const ms = await timedShutdown(service.proc, service.send);
  streaming = false;
  for (const socket of sockets) socket.close();
  fs.rmSync(service.appdata, { recursive: true, force: true });
  return ms;
}

const states = [
  ['no overlay', withoutOverlay],
  ['idle overlay', () => withOverlay({})],
  [`${PAGES} pages`, () => withOverlay({ pages: PAGES })],
  ['busy', () => withOverlay({ pages: PAGES, busy: true })],
];
console.log(`shutdown to exit, ${runs} runs each, load ${os.loadavg()[0].toFixed(2)} (${bin})`);
for (const [name, run] of states) {
  const times = [];
  for (let i = 0; i < runs; ++i) times.push(await run());
  const fmt = (x) => x.toFixed(0).padStart(5);
  console.log(`  ${name.padEnd(14)} median ${fmt(percentile(times, 0.5))} ms   max ${fmt(Math.max(...times))} ms`);
}
process.exit(0);
