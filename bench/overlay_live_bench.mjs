// Live events through the whole service to its overlay pages: forward_event
// gift lines written to the service's stdin at a rising rate, and the "gift"
// relay each one causes at 100 pages on 20 presets, beside an npm socket.io
// server (bench/overlay_live/node_relay.mjs) that reads the same lines from
// its stdin and emits the same payloads to the same kind of pages, in the
// same run: at each rate a step for one server, then one for the other, the
// order swapped from rate to rate.
// Per step: whether every page received every gift within BOUND_MS of the
// write of its line, the latency from that write to each page's receipt
// (p50, p99, max), the rate the pages received at (deliveries / pages over
// the time from the step's first write to its last receipt), the server's
// CPU time in cores, and how busy the busiest page thread was (near 1: the
// pages, not the server, set the figures). A server's sustained rate is its
// highest step with every gift everywhere in time; the steps go on until
// both have missed MISSES steps in a row.
// The pages are npm socket.io-client pages in worker threads, or with
// PAGE_CLIENT=cpp the broadcast bench's C++ clients (sio-bench-clients,
// looked for in bench/ beside the binary unless CLIENTS_BIN names it),
// which cost about a tenth as much per message: Node pages take about
// 100k messages a second per core, less than the service sends.
// Run: node bench/overlay_live_bench.mjs [path to corvantis-sidecar] [seconds per step]   # 3
// Environment: RATES (events/s, "500,750,1000,..."), BOUND_MS (100),
// WORKERS (page threads, 4), SERVER_CPUS (taskset list for both servers,
// e.g. "6,7"; run the bench itself with taskset elsewhere), MISSES (2),
// USERS (distinct gifters, 200), SERVERS (service,node: which to run),
// BASE_BIN (the build SERVERS=service,base sets beside the first),
// PAGE_CLIENT (node or cpp), LATENCY_RATE (500) and LATENCY_BLOCKS (6, 0
// skips): after the steps, blocks of a step each at that one rate,
// alternating between the servers, for the latency of both at one rate.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { Worker } from 'node:worker_threads';
import { setTimeout as delay } from 'node:timers/promises';
import {
  LATENCY_BUCKETS, cpuSeconds, histogramPercentile, latencyBucket, monotonicMs, percentile, spawnOn, startOverlayService,
} from './bench_lib.mjs';

const bin = process.argv[2] ?? 'build/release/corvantis-sidecar';
const stepSeconds = Number(process.argv[3] ?? 3);
const rates = (process.env.RATES ?? '500,750,1000,1250,1500,2000,2500,3000,4000,5000,6000,7000,8000,10000,12000,16000')
  .split(',').map(Number);
const boundMs = Number(process.env.BOUND_MS ?? 100);
const workerCount = Number(process.env.WORKERS ?? 4);
const serverCpus = process.env.SERVER_CPUS ?? '';
const missesToStop = Number(process.env.MISSES ?? 2);
const users = Number(process.env.USERS ?? 200);
const pageClient = process.env.PAGE_CLIENT ?? 'node';
const latencyRate = Number(process.env.LATENCY_RATE ?? 500);
const latencyBlocks = Number(process.env.LATENCY_BLOCKS ?? 6);
const TOKEN = 'bench-live-token';
const PAGES = 100;
const PRESETS = 20;
const RING = 1 << 21;
const SERVERS = (process.env.SERVERS ?? 'service,node').split(',');
const t0 = performance.now();
const pageErrors = [];
let nextSeq = 1;
const progress = (what) => process.stderr.write(`[${((performance.now() - t0) / 1000).toFixed(1)} s] ${what}\n`);

// ---- The two servers ----
const servers = {};
// "base": a second build of the service (BASE_BIN), for same-run pairs of
// two builds under the same pages and the same moments of the machine.
const serviceBins = { service: bin, base: process.env.BASE_BIN };
for (const name of ['service', 'base'].filter((x) => SERVERS.includes(x))) {
  if (!serviceBins[name]) throw new Error('SERVERS has base but BASE_BIN is not set');
  const service = await startOverlayService(serviceBins[name], { token: TOKEN, cpus: serverCpus });
  servers[name] = { proc: service.proc, port: service.port, stop: service.stop };
  progress(`${name} listening on ${service.port}`);
}
if (SERVERS.includes('node')) {
  const relay = spawnOn(serverCpus, process.execPath, [new URL('./overlay_live/node_relay.mjs', import.meta.url).pathname],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve) => {
    let text = '';
    relay.stdout.on('data', (c) => {
      text += c;
      const m = /listening (\d+)/.exec(text);
      if (m) resolve(Number(m[1]));
    });
  });
  servers.node = { proc: relay, port, stop: async () => { const exited = once(relay, 'exit'); relay.stdin.end(); await exited; } };
  progress(`node relay listening on ${port}`);
}

// ---- The pages: five on each of 20 presets per server ----
// Two kinds, the same for both servers: npm socket.io-client pages in
// worker threads (the default), or the broadcast bench's C++ clients
// (PAGE_CLIENT=cpp), which cost far less per message, for when the Node
// pages cannot take what a server sends. Either kind offers begin(server)
// before a step, delivered(server) while it drains, finish(server) after.
const sentAt = new Float64Array(new SharedArrayBuffer(8 * RING));
const pages = pageClient === 'cpp' ? await cppPages() : await nodePages();
progress(`${PAGES} pages on ${PRESETS} presets connected to each server (${pageClient} pages, ${workerCount} threads)`);

async function nodePages() {
  const shared = {
    sentAt: sentAt.buffer,
    control: new SharedArrayBuffer(4),
    gifts: new SharedArrayBuffer(4 * PAGES * SERVERS.length),
    records: new SharedArrayBuffer(4 * PAGES * SERVERS.length),
    histograms: new SharedArrayBuffer(4 * LATENCY_BUCKETS * workerCount),
    lastAt: new SharedArrayBuffer(8 * workerCount),
    busy: new SharedArrayBuffer(8 * workerCount),
    buckets: LATENCY_BUCKETS,
  };
  const control = new Int32Array(shared.control);
  const gifts = new Int32Array(shared.gifts);
  const records = new Int32Array(shared.records);
  const histograms = new Uint32Array(shared.histograms);
  const lastAt = new Float64Array(shared.lastAt);
  const busy = new Float64Array(shared.busy);
  const specs = Array.from({ length: workerCount }, () => []);
  SERVERS.forEach((server, s) => {
    for (let i = 0; i < PAGES; ++i) {
      specs[i % workerCount].push({ server, port: servers[server].port, token: `live-${i % PRESETS}`, index: s * PAGES + i });
    }
  });
  const workers = specs.map((list, workerIndex) => new Worker(new URL('./overlay_live/pages.mjs', import.meta.url),
    { workerData: { pages: list, desktopToken: TOKEN, shared, workerIndex } }));
  const fromWorker = (w, type) => new Promise((resolve, reject) => {
    const on = (m) => {
      if (m.type === 'error') reject(new Error(m.message));
      if (m.type === type) { w.off('message', on); resolve(m); }
    };
    w.on('message', on);
  });
  const all = (ask, answer) => Promise.all(workers.map((w) => { const m = fromWorker(w, answer); w.postMessage({ type: ask }); return m; }));
  for (const w of workers) w.on('error', (e) => { console.error('page worker:', e); process.exit(2); });
  await Promise.all(workers.map((w) => fromWorker(w, 'connected')));
  for (const w of workers) w.on('message', (m) => { if (m.type === 'error') pageErrors.push(m.message); });
  const range = (server) => { const s = SERVERS.indexOf(server); return [s * PAGES, (s + 1) * PAGES]; };
  const sum = (arr, [a, b]) => { let n = 0; for (let i = a; i < b; ++i) n += arr[i]; return n; };
  return {
    async begin() {
      gifts.fill(0); records.fill(0); histograms.fill(0); lastAt.fill(0);
      Atomics.store(control, 0, nextSeq);
      await all('step', 'ack');
    },
    async delivered(server) { return sum(gifts, range(server)); },
    async finish(server) {
      await all('measure', 'measured');
      const merged = new Uint32Array(LATENCY_BUCKETS);
      for (let w = 0; w < workerCount; ++w) {
        const h = histograms.subarray(w * LATENCY_BUCKETS, (w + 1) * LATENCY_BUCKETS);
        for (let i = 0; i < LATENCY_BUCKETS; ++i) merged[i] += h[i];
      }
      let fewest = Infinity;
      const [a, b] = range(server);
      for (let i = a; i < b; ++i) fewest = Math.min(fewest, gifts[i]);
      return { fewest, lastAt: Math.max(...lastAt), busy: Math.max(...busy), histogram: merged, records: sum(records, range(server)) / PAGES };
    },
    close() { for (const w of workers) w.postMessage({ type: 'close' }); },
  };
}

async function cppPages() {
  const clientsBin = process.env.CLIENTS_BIN ?? path.join(path.dirname(bin), 'bench', 'sio-bench-clients');
  if (!fs.existsSync(clientsBin)) throw new Error(`no ${clientsBin}: build the sio-bench-clients target`);
  const auth = JSON.stringify({ desktopToken: TOKEN, presetToken: 'live-{preset}' });
  const procs = {};
  for (const server of SERVERS) {
    const p = spawn(clientsBin, [String(servers[server].port), String(PAGES), String(workerCount), '--path', '/api/ws',
      '--event', 'gift', '--auth', auth, '--presets', String(PRESETS)], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = createInterface({ input: p.stdout });
    const queue = [];
    lines.on('line', (l) => queue.shift()?.(l));
    const next = () => new Promise((resolve) => queue.push(resolve));
    await next();  // "ready"
    const ask = async (command) => { const answer = next(); p.stdin.write(`${command}\n`); return answer; };
    procs[server] = { p, ask, seenAt: 0, seen: 0 };
  }
  return {
    async begin(server) {
      const c = procs[server];
      c.p.stdin.write('reset\nlatency-on\n');
      c.seen = 0;
      c.seenAt = 0;
      await c.ask('count');
    },
    async delivered(server) {
      const c = procs[server];
      const n = JSON.parse(await c.ask('count')).deliveries;
      if (n !== c.seen) { c.seen = n; c.seenAt = monotonicMs(); }
      return n;
    },
    async finish(server) {
      const c = procs[server];
      const x = JSON.parse(await c.ask('report'));
      c.p.stdin.write('latency-off\n');
      const histogram = new Uint32Array(LATENCY_BUCKETS);
      for (const us of x.samples) histogram[latencyBucket(us / 1000)] += 1;
      return { fewest: x.fewest, lastAt: c.seenAt, busy: x.busy, histogram, records: NaN };
    },
    close() { for (const c of Object.values(procs)) c.p.stdin.end('close\n'); },
  };
}

// ---- The lines: a gift as the studio gives it, from a pool of gifters ----
// "seq" finds the line's write time for the Node pages, "t" (wall-clock us
// at the write) gives it to the C++ pages.
function giftLine(seq, wallUs) {
  const u = seq % users;
  return `{"type":"forward_event","event_type":"gift","data":{"seq":${seq},"t":${wallUs},"msgId":${7000000000000 + seq},`
    + `"userId":"68123456789${String(u).padStart(8, '0')}","uniqueId":"viewer_${u}","nickname":"Viewer ${u}",`
    + `"profilePictureUrl":"https://p16-sign.example/avatar/${u}.webp","giftId":5655,"giftType":1,"repeatCount":3,`
    + `"repeatEnd":true,"diamondCount":1,"groupId":"1700000000000"}}\n`;
}

// Writes `count` lines at `rate` a second, each stamped with the time of its
// write, in chunks of whatever is due each time the timer fires (about 1 ms).
// How late its 1 ms timers fired goes in `lags` (the bench's own stalls,
// which every latency it measures includes).
async function feed(proc, count, rate, lags) {
  const start = monotonicMs();
  let written = 0;
  let last = start;
  while (written < count) {
    const now = monotonicMs();
    lags.push(now - last - 1);
    last = now;
    const wallUs = Math.round((performance.timeOrigin + performance.now()) * 1000);
    const due = Math.min(count, Math.floor(((now - start) * rate) / 1000) + 1);
    if (due > written) {
      let chunk = '';
      for (; written < due; ++written) {
        const seq = nextSeq++;
        sentAt[seq % RING] = now;
        chunk += giftLine(seq, wallUs);
      }
      proc.stdin.write(chunk);
    }
    await delay(1);
  }
  return start;
}

async function step(server, rate) {
  const count = Math.round(rate * stepSeconds);
  await pages.begin(server);
  const { proc } = servers[server];
  const cpu0 = cpuSeconds(proc.pid);
  const benchCpu0 = process.cpuUsage();
  const lags = [];
  const start = await feed(proc, count, rate, lags);
  const fed = monotonicMs();
  // Until every page has every gift, or nothing more arrives for 2 s.
  const expected = count * PAGES;
  let got = await pages.delivered(server);
  let movedAt = monotonicMs();
  while (got < expected && monotonicMs() - movedAt < 2000) {
    await delay(20);
    const now = await pages.delivered(server);
    if (now !== got) { got = now; movedAt = monotonicMs(); }
  }
  const cpu = cpuSeconds(proc.pid) - cpu0;
  const benchCpu = process.cpuUsage(benchCpu0);
  const seen = await pages.finish(server);
  const seconds = (seen.lastAt - start) / 1000;
  const maxMs = histogramPercentile(seen.histogram, 1);
  return {
    server, rate, events: count, complete: seen.fewest === count, fewest_per_page: seen.fewest,
    delivered: got, delivered_share: Number((got / expected).toFixed(4)),
    in_bound: seen.fewest === count && maxMs <= boundMs,
    received_per_s: Math.round(got / PAGES / seconds),
    p50_ms: histogramPercentile(seen.histogram, 0.5), p99_ms: histogramPercentile(seen.histogram, 0.99), max_ms: maxMs,
    histogram: seen.histogram,
    server_cpu: Number((cpu / seconds).toFixed(2)),
    pages_busy_max: Number(seen.busy.toFixed(2)),
    bench_cpu_us_per_delivery: Number(((benchCpu.user + benchCpu.system) / Math.max(1, got)).toFixed(2)),
    feed_s: Number(((fed - start) / 1000).toFixed(2)),
    timer_lag_p99_ms: Number(percentile(lags, 0.99).toFixed(2)), timer_lag_max_ms: Number(Math.max(...lags).toFixed(2)),
    records_per_page: seen.records,
  };
}

// Warm-up: connections and code paths of both servers, not measured.
for (const server of SERVERS) await step(server, 500);
progress('warmed up');

const rows = [];
const misses = Object.fromEntries(SERVERS.map((server) => [server, 0]));
for (const [r, rate] of rates.entries()) {
  const order = r % 2 === 0 ? SERVERS : [...SERVERS].reverse();
  for (const server of order) {
    if (misses[server] >= missesToStop) continue;
    const row = await step(server, rate);
    misses[server] = row.in_bound ? 0 : misses[server] + 1;
    rows.push(row);
    console.log(JSON.stringify({ ...row, histogram: undefined }));
  }
  if (SERVERS.every((s) => misses[s] >= missesToStop)) break;
}
// The latency at one rate both servers take, in LATENCY_BLOCKS alternating
// blocks of a step each, so the machine's moments fall on both alike.
const latency = Object.fromEntries(SERVERS.map((server) => [server, { histogram: new Uint32Array(LATENCY_BUCKETS), missing: 0, lagMax: 0 }]));
for (let b = 0; b < latencyBlocks; ++b) {
  for (const server of b % 2 === 0 ? SERVERS : [...SERVERS].reverse()) {
    const row = await step(server, latencyRate);
    for (let i = 0; i < LATENCY_BUCKETS; ++i) latency[server].histogram[i] += row.histogram[i];
    latency[server].missing += row.events * PAGES - row.delivered;
    latency[server].lagMax = Math.max(latency[server].lagMax, row.timer_lag_max_ms);
  }
}
progress('latency blocks done');

if (pageErrors.length > 0) console.log(JSON.stringify({ page_errors: pageErrors.slice(0, 10), count: pageErrors.length }));

// ---- Summary ----
const of = (server) => rows.filter((x) => x.server === server);
function summary(server) {
  const sustained = of(server).filter((x) => x.in_bound).reduce((best, x) => (x.rate > (best?.rate ?? 0) ? x : best), undefined);
  const saturated = of(server).filter((x) => !x.in_bound).at(-1);
  return { server, sustained_per_s: sustained?.rate ?? 0, received_at_saturation_per_s: saturated?.received_per_s ?? null,
    saturation_step: saturated?.rate ?? null };
}
console.log(`overlay live bench: ${PAGES} pages on ${PRESETS} presets per server, ${stepSeconds} s steps, bound ${boundMs} ms, `
  + `server CPUs ${serverCpus || 'any'}, ${pageClient} pages on ${workerCount} threads`);
const names = { service: 'service', base: 'base build', node: 'npm socket.io' };
console.log(`  rate/s   | ${SERVERS.map((x) => `${names[x].padEnd(13)} in bound  p50 / p99 / max ms        recv/s   cpu  pages`).join(' | ')}`);
for (const rate of rates) {
  const cells = SERVERS.map((server) => {
    const x = rows.find((y) => y.server === server && y.rate === rate);
    if (!x) return '';
    const verdict = x.in_bound ? 'yes' : x.complete ? 'late' : 'lost';
    return `${' '.repeat(14)}${verdict.padEnd(5)} ${x.p50_ms.toFixed(2).padStart(7)} / ${x.p99_ms.toFixed(2).padStart(7)} / ${x.max_ms.toFixed(1).padStart(7)}  `
      + `${String(x.received_per_s).padStart(8)}  ${x.server_cpu.toFixed(2)}  ${x.pages_busy_max.toFixed(2)}`;
  });
  if (cells.every((c) => c === '')) continue;
  console.log(`  ${String(rate).padStart(7)}  | ${cells.map((c) => c.padEnd(76)).join(' | ')}`);
}
if (latencyBlocks > 0) {
  console.log(`  latency at ${latencyRate}/s, ${latencyBlocks} alternating blocks of ${stepSeconds} s:`);
  for (const server of SERVERS) {
    const h = latency[server].histogram;
    const at = (q) => histogramPercentile(h, q).toFixed(2);
    console.log(`    ${names[server].padEnd(13)} p50 ${at(0.5)} ms  p99 ${at(0.99)} ms  max ${at(1)} ms  missing ${latency[server].missing}  bench timers late by up to ${latency[server].lagMax.toFixed(1)} ms`);
  }
}
const sums = Object.fromEntries(SERVERS.map((server) => [server, summary(server)]));
const result = { ...sums };
if (sums.service && sums.node) {
  result.sustained_ratio = sums.node.sustained_per_s ? Number((sums.service.sustained_per_s / sums.node.sustained_per_s).toFixed(2)) : null;
  result.p99_ratio_where_both_in_bound = rows.filter((x) => x.server === 'service' && x.in_bound).flatMap((x) => {
    const y = rows.find((z) => z.server === 'node' && z.rate === x.rate && z.in_bound);
    return y ? [{ rate: x.rate, p99_ratio: Number((x.p99_ms / y.p99_ms).toFixed(2)) }] : [];
  });
}
for (const server of SERVERS) {
  const h = latency[server].histogram;
  if (latencyBlocks > 0) result[server].latency = { rate: latencyRate, p50_ms: histogramPercentile(h, 0.5), p99_ms: histogramPercentile(h, 0.99), max_ms: histogramPercentile(h, 1) };
}
if (sums.service && sums.node && latencyBlocks > 0) {
  result.latency_p99_ratio = Number((result.service.latency.p99_ms / result.node.latency.p99_ms).toFixed(2));
}
console.log(JSON.stringify(result));

pages.close();
for (const server of SERVERS) await servers[server].stop();
process.exit(0);
