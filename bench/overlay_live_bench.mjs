// Live events through the whole service to its overlay pages: forward_event
// gift lines written to the service's stdin at a rising rate, and the "gift"
// relay each one causes at 100 npm socket.io-client pages on 20 presets,
// beside an npm socket.io server (bench/overlay_live/node_relay.mjs) that
// reads the same lines from its stdin and emits the same payloads to the
// same kind of pages, in the same run: at each rate a step for one server,
// then one for the other, the order swapped from rate to rate.
// Per step: whether every page received every gift within BOUND_MS of the
// write of its line, the latency from that write to each page's receipt
// (p50, p99, max), the rate the pages received at (deliveries / pages over
// the time from the step's first write to its last receipt), the server's
// CPU time in cores, and how busy the busiest page worker was (near 1: the
// pages, not the server, set the figures). A server's sustained rate is its
// highest step with every gift everywhere in time; the steps go on until
// both have missed MISSES steps in a row.
// Run: node bench/overlay_live_bench.mjs [path to corvantis-sidecar] [seconds per step]   # 3
// Environment: RATES (events/s, "250,500,1000,..."), BOUND_MS (100),
// WORKERS (page threads, 4), SERVER_CPUS (taskset list for both servers,
// e.g. "6,7"; run the bench itself with taskset elsewhere), MISSES (2),
// USERS (distinct gifters, 200), SERVERS (service,node: which to run).
import { once } from 'node:events';
import { Worker } from 'node:worker_threads';
import { setTimeout as delay } from 'node:timers/promises';
import {
  LATENCY_BUCKETS, cpuSeconds, histogramPercentile, monotonicMs, spawnOn, startOverlayService,
} from './bench_lib.mjs';

const bin = process.argv[2] ?? 'build/release/corvantis-sidecar';
const stepSeconds = Number(process.argv[3] ?? 3);
const rates = (process.env.RATES ?? '250,500,1000,1500,2000,3000,4000,6000,8000,12000,16000,24000,32000')
  .split(',').map(Number);
const boundMs = Number(process.env.BOUND_MS ?? 100);
const workerCount = Number(process.env.WORKERS ?? 4);
const serverCpus = process.env.SERVER_CPUS ?? '';
const missesToStop = Number(process.env.MISSES ?? 2);
const users = Number(process.env.USERS ?? 200);
const TOKEN = 'bench-live-token';
const PAGES = 100;
const PRESETS = 20;
const RING = 1 << 21;
const SERVERS = (process.env.SERVERS ?? 'service,node').split(',');
const t0 = performance.now();
const progress = (what) => process.stderr.write(`[${((performance.now() - t0) / 1000).toFixed(1)} s] ${what}\n`);

// ---- The two servers ----
const servers = {};
if (SERVERS.includes('service')) {
  const service = await startOverlayService(bin, { token: TOKEN, cpus: serverCpus });
  servers.service = { proc: service.proc, port: service.port, stop: service.stop };
  progress(`service listening on ${service.port}`);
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

// ---- Shared memory with the page workers ----
const shared = {
  sentAt: new SharedArrayBuffer(8 * RING),
  control: new SharedArrayBuffer(4),
  gifts: new SharedArrayBuffer(4 * PAGES * SERVERS.length),
  records: new SharedArrayBuffer(4 * PAGES * SERVERS.length),
  histograms: new SharedArrayBuffer(4 * LATENCY_BUCKETS * workerCount),
  lastAt: new SharedArrayBuffer(8 * workerCount),
  busy: new SharedArrayBuffer(8 * workerCount),
  buckets: LATENCY_BUCKETS,
};
const sentAt = new Float64Array(shared.sentAt);
const control = new Int32Array(shared.control);
const gifts = new Int32Array(shared.gifts);
const records = new Int32Array(shared.records);
const histograms = new Uint32Array(shared.histograms);
const lastAt = new Float64Array(shared.lastAt);
const busy = new Float64Array(shared.busy);

// ---- Pages: five on each of 20 presets per server, spread over the workers ----
const pageSpecs = Array.from({ length: workerCount }, () => []);
SERVERS.forEach((server, s) => {
  for (let i = 0; i < PAGES; ++i) {
    pageSpecs[i % workerCount].push({ server, port: servers[server].port, token: `live-${i % PRESETS}`, index: s * PAGES + i });
  }
});
const workers = pageSpecs.map((pages, workerIndex) => new Worker(new URL('./overlay_live/pages.mjs', import.meta.url),
  { workerData: { pages, desktopToken: TOKEN, shared, workerIndex } }));
const fromWorker = (w, type) => new Promise((resolve, reject) => {
  const on = (m) => {
    if (m.type === 'error') reject(new Error(m.message));
    if (m.type === type) { w.off('message', on); resolve(m); }
  };
  w.on('message', on);
});
for (const w of workers) w.on('error', (e) => { console.error('page worker:', e); process.exit(2); });
await Promise.all(workers.map((w) => fromWorker(w, 'connected')));
const pageErrors = [];
for (const w of workers) w.on('message', (m) => { if (m.type === 'error') pageErrors.push(m.message); });
progress(`${PAGES} pages on ${PRESETS} presets connected to each server, ${workerCount} page workers`);

// ---- The lines: a gift as the studio gives it, from a pool of gifters ----
let nextSeq = 1;
function giftLine(seq) {
  const u = seq % users;
  return `{"type":"forward_event","event_type":"gift","data":{"seq":${seq},"msgId":${7000000000000 + seq},`
    + `"userId":"68123456789${String(u).padStart(8, '0')}","uniqueId":"viewer_${u}","nickname":"Viewer ${u}",`
    + `"profilePictureUrl":"https://p16-sign.example/avatar/${u}.webp","giftId":5655,"giftType":1,"repeatCount":3,`
    + `"repeatEnd":true,"diamondCount":1,"groupId":"1700000000000"}}\n`;
}

// Writes `count` lines at `rate` a second, each stamped with the time of its
// write, in chunks of whatever is due each time the timer fires (about 1 ms).
async function feed(proc, count, rate) {
  const start = monotonicMs();
  let written = 0;
  while (written < count) {
    const now = monotonicMs();
    const due = Math.min(count, Math.floor(((now - start) * rate) / 1000) + 1);
    if (due > written) {
      let chunk = '';
      for (; written < due; ++written) {
        const seq = nextSeq++;
        sentAt[seq % RING] = now;
        chunk += giftLine(seq);
      }
      proc.stdin.write(chunk);
    }
    await delay(1);
  }
  return start;
}

const pageRange = (server) => { const s = SERVERS.indexOf(server); return [s * PAGES, (s + 1) * PAGES]; };
const sumRange = (arr, [a, b]) => { let n = 0; for (let i = a; i < b; ++i) n += arr[i]; return n; };

async function step(server, rate) {
  const range = pageRange(server);
  const count = Math.round(rate * stepSeconds);
  gifts.fill(0); records.fill(0); histograms.fill(0); lastAt.fill(0);
  Atomics.store(control, 0, nextSeq);
  await Promise.all(workers.map((w) => { const acked = fromWorker(w, 'ack'); w.postMessage({ type: 'step' }); return acked; }));
  const { proc } = servers[server];
  const cpu0 = cpuSeconds(proc.pid);
  const start = await feed(proc, count, rate);
  // Until every page has every gift, or nothing more arrives for 2 s.
  const expected = count * PAGES;
  let got = sumRange(gifts, range);
  let movedAt = monotonicMs();
  while (got < expected && monotonicMs() - movedAt < 2000) {
    await delay(20);
    const now = sumRange(gifts, range);
    if (now !== got) { got = now; movedAt = monotonicMs(); }
  }
  const end = Math.max(...lastAt);
  const cpu = cpuSeconds(proc.pid) - cpu0;
  await Promise.all(workers.map((w) => { const m = fromWorker(w, 'measured'); w.postMessage({ type: 'measure' }); return m; }));
  const merged = new Uint32Array(LATENCY_BUCKETS);
  for (let w = 0; w < workerCount; ++w) {
    const h = histograms.subarray(w * LATENCY_BUCKETS, (w + 1) * LATENCY_BUCKETS);
    for (let i = 0; i < LATENCY_BUCKETS; ++i) merged[i] += h[i];
  }
  let fewest = Infinity;
  for (let i = range[0]; i < range[1]; ++i) fewest = Math.min(fewest, gifts[i]);
  const maxMs = histogramPercentile(merged, 1);
  const seconds = (end - start) / 1000;
  return {
    server, rate, events: count, complete: fewest === count, fewest_per_page: fewest,
    delivered_share: Number((got / expected).toFixed(4)),
    in_bound: fewest === count && maxMs <= boundMs,
    received_per_s: Math.round(got / PAGES / seconds),
    p50_ms: histogramPercentile(merged, 0.5), p99_ms: histogramPercentile(merged, 0.99), max_ms: maxMs,
    server_cpu: Number((cpu / seconds).toFixed(2)),
    pages_busy_max: Number(Math.max(...busy).toFixed(2)),
    records_per_page: sumRange(records, range) / PAGES,
  };
}

// Warm-up: connections and code paths of both servers, not measured.
for (const server of SERVERS) await step(server, 500);
progress('warmed up');

const rows = [];
const misses = { service: 0, node: 0 };
for (const [r, rate] of rates.entries()) {
  const order = r % 2 === 0 ? SERVERS : [...SERVERS].reverse();
  for (const server of order) {
    if (misses[server] >= missesToStop) continue;
    const row = await step(server, rate);
    misses[server] = row.in_bound ? 0 : misses[server] + 1;
    rows.push(row);
    console.log(JSON.stringify(row));
  }
  if (SERVERS.every((s) => misses[s] >= missesToStop)) break;
}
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
  + `server CPUs ${serverCpus || 'any'}, ${workerCount} page workers`);
const names = { service: 'service', node: 'npm socket.io' };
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
const sums = Object.fromEntries(SERVERS.map((server) => [server, summary(server)]));
const result = { ...sums };
if (sums.service && sums.node) {
  result.sustained_ratio = sums.node.sustained_per_s ? Number((sums.service.sustained_per_s / sums.node.sustained_per_s).toFixed(2)) : null;
  result.p99_ratio_where_both_in_bound = rows.filter((x) => x.server === 'service' && x.in_bound).flatMap((x) => {
    const y = rows.find((z) => z.server === 'node' && z.rate === x.rate && z.in_bound);
    return y ? [{ rate: x.rate, p99_ratio: Number((x.p99_ms / y.p99_ms).toFixed(2)) }] : [];
  });
}
console.log(JSON.stringify(result));

for (const w of workers) w.postMessage({ type: 'close' });
for (const server of SERVERS) await servers[server].stop();
process.exit(0);
