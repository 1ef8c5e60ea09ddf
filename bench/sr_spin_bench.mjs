// The service's CPU per Spin Royale spin request that draws a new pick, with
// few and with many presets known, for one or more binaries side by side.
//
// Each service is brought to KNOWN presets the way a dashboard and its pages
// make them known: the host names each preset in a game_control
// ("updateSettings"), then one page per preset connects with the overlay
// token (as a board that takes the server's picks), reports its wheel
// (BULK_SLICES players), asks for a spin, gets its pick and leaves. The
// measured preset is one of them, with a wheel of SLICES players and its
// board page staying connected. No match runs, so the tick has nothing to
// count down and what the service spends is what the requests cause
// (saves they make due included).
//
// A request that draws a new pick: the board reports the slice of its last
// pick as missing from its wheel (with no sync time, so the service takes
// its word), which drops that pick and draws another from the rest of the
// wheel. Requests go one at a time (the next once the spin command for the
// last has arrived), at most RATE a second, REQUESTS per block; blocks
// alternate over every service (every binary and every KNOWN setting), the
// order turned from block to block. Per block: the service's CPU time
// (utime + stime of /proc/<pid>/stat, all threads) from the first request
// until SETTLE_MS after the last answer, minus its idle CPU over as long
// (measured over IDLE_S with nothing sent, before and after the blocks),
// divided by the requests. Per run and binary: the median block per
// setting and the ratio of the largest setting to the smallest. RUNS runs,
// each with fresh services; min-max over the runs, with the 1-minute load
// average at each run's start.
//
// Run: node bench/sr_spin_bench.mjs [binary ...]      # default build/release/corvantis-sidecar
// Environment: KNOWN (10,10000), SLICES (30), BULK_SLICES (4), REQUESTS (400),
// RATE (100), BLOCKS (4), RUNS (3), IDLE_S (5), SETTLE_MS (1500),
// PARALLEL (pages setting presets up at once, 50), SERVICE_CPUS (taskset list
// for the services, unset: not pinned).
import { createRequire } from 'node:module';
import os from 'node:os';
import { setTimeout as delay } from 'node:timers/promises';
import { clockTick, cpuSeconds, startOverlayService } from './bench_lib.mjs';

const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url));
const { io } = require('socket.io-client');

const bins = process.argv.length > 2 ? process.argv.slice(2) : ['build/release/corvantis-sidecar'];
const env = (name, fallback) => process.env[name] ?? fallback;
const knownSettings = env('KNOWN', '10,10000').split(',').map(Number).sort((a, b) => a - b);
const slices = Number(env('SLICES', 30));
const bulkSlices = Number(env('BULK_SLICES', 4));
const requests = Number(env('REQUESTS', 400));
const rate = Number(env('RATE', 100));
const blocks = Number(env('BLOCKS', 4));
const runs = Number(env('RUNS', 3));
const idleS = Number(env('IDLE_S', 5));
const settleMs = Number(env('SETTLE_MS', 1500));
const parallel = Number(env('PARALLEL', 50));
const serviceCpus = env('SERVICE_CPUS', '');
const TOKEN = 'bench-spin-token';
const MEASURED = 'measured-preset';
const t0 = performance.now();
const progress = (what) => process.stderr.write(`[${((performance.now() - t0) / 1000).toFixed(1)} s] ${what}\n`);

function wheel(players, timestamp) {
  return {
    players: Array.from({ length: players }, (_, u) => ({ id: `c${u}`, userId: `u${u}`, name: `Viewer ${u}`, coins: 10 + u })),
    timestamp,
    gameState: {},
  };
}

// A board page of `preset`: connected once its initial state has arrived.
function boardPage(port, preset) {
  const socket = io(`http://127.0.0.1:${port}`, {
    path: '/api/ws', transports: ['websocket'], reconnection: false, forceNew: true,
    auth: { desktopToken: TOKEN, presetToken: preset, srPicks: 2, srDoc: `doc-${preset}` },
  });
  const page = { socket, spins: [] };
  socket.on('overlay:control', (data) => {
    if (data?.command !== 'spin') return;
    const waiter = page.spins.shift();
    if (waiter) waiter(data);
  });
  page.ready = new Promise((resolve, reject) => {
    socket.once('overlay:initialState', resolve);
    socket.once('connect_error', reject);
  });
  // The spin command answering a request.
  page.ask = (payload) => {
    const answer = new Promise((resolve) => page.spins.push(resolve));
    socket.emit('spinRoyale:spinRequest', payload);
    return answer;
  };
  return page;
}

// One preset made known: named by the host, reported by its board page,
// which draws one pick and, unless `keep`, leaves.
async function makeKnown(svc, preset, players, keep) {
  svc.send({ type: 'game_control', engine: 'spinRoyale', method: 'updateSettings', token: preset, args: { settings: {} } });
  const page = boardPage(svc.port, preset);
  await page.ready;
  page.socket.emit('spinRoyale:playerSync', wheel(players, Date.now()));
  const spin = await page.ask({});
  if (!spin.serverPicks) throw new Error(`no server pick for ${preset}: ${JSON.stringify(spin)}`);
  if (keep) return { page, spin };
  page.socket.close();
  return null;
}

async function startKnown(bin, known) {
  const svc = await startOverlayService(bin, { token: TOKEN, cpus: serviceCpus });
  let next = 0;
  const bulk = known - 1;
  const worker = async () => {
    for (let i; (i = next++) < bulk;) {
      await makeKnown(svc, `preset-${i}`, bulkSlices, false);
      if ((i + 1) % 1000 === 0) progress(`${bin}: ${i + 1} presets known`);
    }
  };
  await Promise.all(Array.from({ length: Math.min(parallel, bulk) }, worker));
  const { page, spin } = await makeKnown(svc, MEASURED, slices, true);
  return { ...svc, bin, known, board: page, lastSlot: spin.winnerSliceId, blocks: [], idle: [] };
}

async function idleRate(s) {
  const cpu0 = cpuSeconds(s.pid);
  const start = performance.now();
  await delay(idleS * 1000);
  return (cpuSeconds(s.pid) - cpu0) / ((performance.now() - start) / 1000);
}

async function block(s) {
  await delay(settleMs);
  const cpu0 = cpuSeconds(s.pid);
  const start = performance.now();
  for (let i = 0; i < requests; ++i) {
    const due = start + (i * 1000) / rate;
    const wait = due - performance.now();
    if (wait > 0) await delay(wait);
    const spin = await s.board.ask({ missing: s.lastSlot });
    if (!spin.serverPicks || spin.winnerSliceId === s.lastSlot) throw new Error(`not a new pick: ${JSON.stringify(spin)}`);
    s.lastSlot = spin.winnerSliceId;
  }
  const answered = performance.now();
  await delay(settleMs);
  return { cpu: cpuSeconds(s.pid) - cpu0, wall: (performance.now() - start) / 1000, requestS: (answered - start) / 1000 };
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
const us = (x) => x.toFixed(1);

const results = [];  // per run: { load, figures: {bin: {known: usPerRequest}} }
for (let run = 0; run < runs; ++run) {
  const load = os.loadavg()[0];
  const services = [];
  for (const bin of bins) {
    for (const known of knownSettings) {
      services.push(await startKnown(bin, known));
      progress(`run ${run + 1}: ${bin} with ${known} presets known`);
    }
  }
  for (const s of services) s.idle.push(await idleRate(s));
  for (let b = 0; b < blocks; ++b) {
    const order = b % 2 === 0 ? services : [...services].reverse();
    for (const s of order) s.blocks.push(await block(s));
    progress(`run ${run + 1}: block ${b + 1} of ${blocks}`);
  }
  for (const s of services) s.idle.push(await idleRate(s));
  const figures = {};
  for (const s of services) {
    const idle = s.idle.reduce((a, x) => a + x, 0) / s.idle.length;
    const per = s.blocks.map((x) => ((x.cpu - idle * x.wall) / requests) * 1e6);
    const gross = s.blocks.map((x) => (x.cpu / requests) * 1e6);
    (figures[s.bin] ??= {})[s.known] = {
      usPerRequest: median(per), blocks: per.map((x) => Number(us(x))), grossUs: median(gross),
      idleCores: Number(idle.toFixed(4)), requestsPerS: Number((requests / median(s.blocks.map((x) => x.requestS))).toFixed(1)),
    };
    s.board.socket.close();
  }
  for (const s of services) await s.stop();
  results.push({ run: run + 1, load: Number(load.toFixed(2)), loadAfter: Number(os.loadavg()[0].toFixed(2)), figures });
  console.log(JSON.stringify(results.at(-1)));
}

const [few, many] = [knownSettings[0], knownSettings.at(-1)];
const range = (xs, f = us) => { const lo = Math.min(...xs); const hi = Math.max(...xs); return lo === hi ? f(lo) : `${f(lo)}-${f(hi)}`; };
console.log(`Spin Royale spin requests drawing a new pick: wheel of ${slices} slices, ${requests} requests per block at most ${rate}/s, `
  + `${blocks} blocks per service and run, ${runs} runs, CLK_TCK ${clockTick} (${us(1e6 / clockTick / requests)} µs per request resolution), `
  + `service CPUs ${serviceCpus || 'any'}`);
console.log(`load (1 min) at the runs' start: ${results.map((r) => r.load).join(', ')}`);
console.log(`| binary | µs/request, ${few} known | µs/request, ${many} known | ${many} ÷ ${few} |`);
console.log('|---|---|---|---|');
for (const bin of bins) {
  const a = results.map((r) => r.figures[bin][few].usPerRequest);
  const b = results.map((r) => r.figures[bin][many].usPerRequest);
  const ratio = results.map((r) => r.figures[bin][many].usPerRequest / r.figures[bin][few].usPerRequest);
  console.log(`| ${bin} | ${range(a)} | ${range(b)} | ${range(ratio, (x) => x.toFixed(2))} |`);
}
if (bins.length > 1) {
  for (const known of knownSettings) {
    const ratio = results.map((r) => r.figures[bins[1]][known].usPerRequest / r.figures[bins[0]][known].usPerRequest);
    console.log(`${bins[1]} ÷ ${bins[0]}, ${known} known: ${range(ratio, (x) => x.toFixed(2))}`);
  }
}
process.exit(0);
