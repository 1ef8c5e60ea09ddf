// The cloud link's throughput, latency and memory: forward_event lines into
// the service, signed "desktop:event" packets out at a fake cloud over HTTPS
// (bench/cloud/receiver.mjs, in a worker thread of its own), beside a Node
// forwarder (bench/cloud/node_forwarder.mjs) against the same cloud in the
// same run.
//  (0) the cloud's ceiling: N pre-signed events from a bare client;
//  (1) burst: N lines written at once, events/s from the first write to the
//      last event received, and each forwarder's CPU time over it;
//  (2) paced: M events one per millisecond, p50/p99 latency from the line's
//      write to the cloud's receipt;
//  (3) memory: the cloud unreachable (a closed port, then a port that
//      accepts and never answers) while lines keep coming at MEM_RATE per
//      second for MEM_SECONDS, each forwarder's RSS once a second.
// Run: node bench/cloud_bench.mjs [path to corvantis-sidecar] [N] [M]
// Environment: CLOUD=ws|socketio (ws: the lean endpoint on the npm `ws`
// package; socketio: the npm socket.io server, one thread, its ceiling
// 40k-85k events/s from one connection), VERIFY_EVERY (every k-th
// signature checked, 100),
// RUNS (pairs of burst and paced runs, 2), MEM_SECONDS (60, 0 skips),
// MEM_RATE (2000), MEM_CLOUDS (refused,silent), FORWARDERS (service,node:
// which to run), FORWARDER_CPUS (a taskset list both forwarders are pinned
// to, such as 6,7; the bench and its cloud keep their own).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { createInterface } from 'node:readline';
import { performance } from 'node:perf_hooks';
import { Worker } from 'node:worker_threads';
import { makeTls } from '../tests/e2e/cloud/tls.mjs';
import { cpuSeconds } from './bench_lib.mjs';

const bin = process.argv[2] ?? 'build/release/corvantis-sidecar';
const burst = Number(process.argv[3] ?? 200000);
const paced = Number(process.argv[4] ?? 3000);
const kind = process.env.CLOUD ?? 'ws';
const verifyEvery = Number(process.env.VERIFY_EVERY ?? 100);
const runs = Number(process.env.RUNS ?? 2);
const memSeconds = Number(process.env.MEM_SECONDS ?? 60);
const memRate = Number(process.env.MEM_RATE ?? 2000);
const forwarders = (process.env.FORWARDERS ?? 'service,node').split(',');
const memClouds = (process.env.MEM_CLOUDS ?? 'refused,silent').split(',');
const forwarderCpus = process.env.FORWARDER_CPUS;
const SECRET = 'ab'.repeat(32);
const TOKEN = 't';

const base = Number(process.hrtime.bigint()) / 1e6 - performance.now();
const now = () => base + performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const tls = makeTls();
const timesBuffer = new SharedArrayBuffer(8 * (burst + paced + 2));
const times = new Float64Array(timesBuffer);
const cloud = new Worker(new URL('./cloud/receiver.mjs', import.meta.url), {
  workerData: { kind, keyFile: tls.key, certFile: tls.cert, secret: SECRET, token: TOKEN, verifyEvery, timesBuffer },
});
cloud.on('error', (e) => { console.error('cloud:', e); process.exit(2); });
const fromCloud = (type) => new Promise((resolve) => {
  const on = (m) => { if (m.type === type) { cloud.off('message', on); resolve(m); } };
  cloud.on('message', on);
});
const { port } = await fromCloud('listening');
const url = `https://localhost:${port}`;

// Arms the cloud to count the next `count` events; `counted` resolves with
// their receipt.
async function expect(count) {
  const armed = fromCloud('armed');
  cloud.postMessage({ type: 'expect', count });
  await armed;
  return { counted: fromCloud('counted') };
}

// A gift as the studio gives it, with a sequence number and a spare field.
const line = (seq) => JSON.stringify({ type: 'forward_event', event_type: 'gift', data: {
  seq, msgId: 7000000000000 + seq, userId: '6812345678901234567', uniqueId: 'viewer_name', nickname: 'Viewer Name',
  profilePictureUrl: 'https://p16-sign.example/avatar/abc.webp', giftId: 5655, giftType: 1, repeatCount: 3,
  repeatEnd: true, diamondCount: 1, groupId: '1700000000000' } }) + '\n';

// `taskset` replaces itself with the program, so the pid stays the forwarder's.
const pinned = (program, args) => (forwarderCpus ? ['taskset', ['-c', forwarderCpus, program, ...args]] : [program, args]);

function start(which, cloudUrl, stdout = 'ignore') {
  const env = { ...process.env, SSL_CERT_FILE: tls.ca, NODE_EXTRA_CA_CERTS: tls.ca, NO_COLOR: '1' };
  if (which === 'service') {
    const p = spawn(...pinned(bin, []), { stdio: ['pipe', stdout, 'ignore'], env });
    p.stdin.write(JSON.stringify({ type: 'configure', config: { cloud_url: cloudUrl, cloud_token: TOKEN, server_id: 's-1', tiktok_username: 'me' } }) + '\n');
    return p;
  }
  return spawn(...pinned(process.execPath, [new URL('./cloud/node_forwarder.mjs', import.meta.url).pathname, cloudUrl, TOKEN, 's-1', 'me']),
    { stdio: ['pipe', 'ignore', 'inherit'], env });
}

const rssKib = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
// User plus system CPU time of the whole process, all threads, in ms.
const cpuMs = (pid) => cpuSeconds(pid) * 1000;

async function stop(p) {
  p.stdin.end();
  const exited = once(p, 'exit');
  const timer = setTimeout(() => p.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

async function run(which) {
  const p = start(which, url);
  // Warm up: one event through, so the session is ready before timing.
  const warm = await expect(1);
  p.stdin.write(line(0));
  await warm.counted;

  const text = Array.from({ length: burst }, (_, i) => line(i + 1)).join('');
  const { counted } = await expect(burst);
  const cpu0 = cpuMs(p.pid);
  const t0 = now();
  p.stdin.write(text);
  const got = await counted;
  const seconds = (got.lastAt - t0) / 1000;
  const cpu = (cpuMs(p.pid) - cpu0) / 1000 / seconds;

  const sentAt = new Float64Array(paced);
  const { counted: pacedDone } = await expect(paced);
  // How late this thread's own 1 ms timers fire: the machine's stalls in the same run.
  const lag = new Float64Array(paced);
  for (let i = 0; i < paced; i += 1) {
    sentAt[i] = now();
    p.stdin.write(line(burst + 1 + i));
    await sleep(1);
    lag[i] = now() - sentAt[i] - 1;
  }
  await pacedDone;
  lag.sort();
  const latencies = Array.from(sentAt, (at, i) => times[burst + 1 + i] - at).sort((a, b) => a - b);
  const pct = (q) => Number(latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))].toFixed(3));
  const rss = rssKib(p.pid);
  await stop(p);
  return {
    forwarder: which, cloud: kind, burst, events_per_s: Math.round(burst / seconds), forwarder_cpu: Number(cpu.toFixed(2)),
    cloud_busy: Number(got.elu.toFixed(2)), paced, p50_ms: pct(0.5), p99_ms: pct(0.99), max_ms: pct(1),
    timer_lag_p99_ms: Number(lag[Math.floor(0.99 * paced)].toFixed(3)), rss_kib: rss,
  };
}

// The cloud's own ceiling from one connection: pre-signed events from
// bench/cloud/blaster.mjs, as fast as its socket takes them.
async function ceiling() {
  const env = { ...process.env, NODE_EXTRA_CA_CERTS: tls.ca };
  const p = spawn(process.execPath, [new URL('./cloud/blaster.mjs', import.meta.url).pathname, url, TOKEN, String(burst), '1'],
    { stdio: ['pipe', 'pipe', 'inherit'], env });
  const lines = createInterface({ input: p.stdout });
  await once(lines, 'line');
  const { counted } = await expect(burst);
  const t0 = now();
  p.stdin.write('go\n');
  const got = await counted;
  await stop(p);
  return { sender: 'blaster', cloud: kind, burst, events_per_s: Math.round(burst / ((got.lastAt - t0) / 1000)),
    cloud_busy: Number(got.elu.toFixed(2)) };
}

// A cloud that is not there: a port nothing listens on, or one that takes
// the connection and never says a word (the TLS handshake waits its 20 s).
async function unreachable(mode) {
  if (mode === 'refused') {
    const s = net.createServer().listen(0, '127.0.0.1');
    await once(s, 'listening');
    const { port: closed } = s.address();
    s.close();
    return { url: `https://localhost:${closed}`, close() {} };
  }
  const held = [];
  const s = net.createServer((c) => { held.push(c); c.on('error', () => {}); }).listen(0, '127.0.0.1');
  await once(s, 'listening');
  return { url: `https://localhost:${s.address().port}`, close() { for (const c of held) c.destroy(); s.close(); } };
}

async function memRun(which, mode) {
  const target = await unreachable(mode);
  const p = start(which, target.url, which === 'service' ? 'pipe' : 'ignore');
  // The service reports its queue's length with each change of the link.
  const queued = [];
  if (p.stdout) {
    createInterface({ input: p.stdout }).on('line', (text) => {
      if (text.includes('"forwarder_status"')) queued.push(JSON.parse(text).queued);
    });
  }
  const perTick = Math.max(1, Math.round(memRate / 10));
  let seq = 0;
  const feeder = setInterval(() => {
    let chunk = '';
    for (let i = 0; i < perTick; i += 1) chunk += line((seq += 1));
    p.stdin.write(chunk);
  }, 100);
  const samples = [];
  for (let s = 1; s <= memSeconds; s += 1) {
    await sleep(1000);
    samples.push(Math.round(rssKib(p.pid) / 102.4) / 10);
  }
  clearInterval(feeder);
  await stop(p);
  target.close();
  const after = samples.slice(Math.min(4, samples.length - 1));
  return {
    forwarder: which, cloud: mode, lines: seq, seconds: memSeconds, rss_mib_at_5s: after[0], rss_mib_end: samples.at(-1),
    rss_mib_min_after_5s: Math.min(...after), rss_mib_max_after_5s: Math.max(...after), rss_mib_per_s: samples,
    ...(p.stdout ? { queued_reported: queued } : {}),
  };
}

if (runs > 0) console.log(JSON.stringify(await ceiling()));
const rows = [];
for (let r = 0; r < runs; r += 1) {
  for (const which of forwarders) {
    const row = await run(which);
    console.log(JSON.stringify(row));
    rows.push(row);
  }
  if (forwarders.length !== 2) continue;
  const [ours, theirs] = rows.slice(-2);
  console.log(JSON.stringify({ pair: r + 1, rate_ratio: Number((ours.events_per_s / theirs.events_per_s).toFixed(2)),
    p99_ratio: Number((ours.p99_ms / theirs.p99_ms).toFixed(2)), p50_ratio: Number((ours.p50_ms / theirs.p50_ms).toFixed(2)) }));
}
if (memSeconds > 0) {
  for (const mode of memClouds) {
    for (const which of forwarders) console.log(JSON.stringify(await memRun(which, mode)));
  }
}

const statsReply = fromCloud('stats');
cloud.postMessage({ type: 'stats' });
const stats = await statsReply;
console.log(`cloud: ${stats.events} events, ${stats.verified} signatures checked, ${stats.bad} bad, ${stats.connections} connections, ${stats.refusedAuth} refused`);
cloud.postMessage({ type: 'close' });
tls.remove();
process.exit(stats.bad === 0 && (stats.verified > 0 || runs === 0) ? 0 : 1);
