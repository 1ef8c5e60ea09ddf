// The avatar proxy while image hosts stall, and what a burst of large
// avatars leaves behind, for one or more builds of the service run in turn
// (the same run gives each its share of the machine's load).
//
//  stall: N allowed hosts that accept and never answer are asked for more
//         avatars than the proxy fetches at once (8 each for 2 hosts, 1 each
//         for 30); once they hold 12 fetches, a fast host's avatar is asked
//         for FAST times in a row: its statuses and the slowest time;
//  burst: BURST avatars of BODY_MIB MiB at once from 4 fast hosts; the
//         service's threads and RSS at rest (before any avatar), at the
//         burst's peak (sampled every 50 ms) and IDLE_S seconds after it.
//
// Needs root or user namespaces: the service trusts the bench's image hosts
// through tests/e2e/with_test_ca.sh. Release builds for memory figures
// (sanitizer builds keep freed blocks in quarantine).
//
// Run: node bench/avatar_stall_bench.mjs <corvantis-sidecar> [<another build> ...]
// Environment: RUNS (3), STALLING (2,30), FAST (3), BURST (48), BODY_MIB (8),
// IDLE_S (15).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as delay } from 'node:timers/promises';
import { startOverlayService } from './bench_lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const bins = process.argv.slice(2).map((b) => path.resolve(b));
if (bins.length === 0) {
  console.error('usage: node bench/avatar_stall_bench.mjs <corvantis-sidecar> [<another build> ...]');
  process.exit(2);
}
const runs = Number(process.env.RUNS ?? 3);
const stallCounts = (process.env.STALLING ?? '2,30').split(',').map(Number);
const fastCount = Number(process.env.FAST ?? 3);
const burst = Number(process.env.BURST ?? 48);
const bodyBytes = Number(process.env.BODY_MIB ?? 8) * 1024 * 1024;
const idleS = Number(process.env.IDLE_S ?? 15);
const MiB = 1024 * 1024;
const t0 = performance.now();
const progress = (what) => process.stderr.write(`[${((performance.now() - t0) / 1000).toFixed(1)} s] ${what}\n`);

const STALLING = Array.from({ length: Math.max(...stallCounts) }, (_, i) => `stall${i}.localhost`);
const BURSTING = ['burst0.localhost', 'burst1.localhost', 'burst2.localhost', 'burst3.localhost'];
const HOSTS = ['fast.localhost', ...BURSTING, ...STALLING];

function makeCerts() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-avatar-bench-'));
  const file = (name) => path.join(dir, name);
  const openssl = (args) => execFileSync('openssl', args, { stdio: 'pipe' });
  openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', file('ca.key'),
    '-out', file('ca.pem'), '-days', '2', '-subj', '/CN=Bench Image CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  openssl(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', file('server.key'),
    '-out', file('server.csr'), '-subj', '/CN=fast.localhost']);
  fs.writeFileSync(file('server.ext'), `subjectAltName=${HOSTS.map((h) => `DNS:${h}`).join(',')}\n` +
    'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl(['x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-CAcreateserial',
    '-out', file('server.pem'), '-days', '2', '-extfile', file('server.ext')]);
  return { dir, ca: file('ca.pem'), key: fs.readFileSync(file('server.key')), cert: fs.readFileSync(file('server.pem')) };
}

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
const BIG = Buffer.alloc(bodyBytes, 7);

// One image server for every host: the stalling ones never answer (held
// until `release`), the burst hosts send large bodies, the fast one a PNG.
async function imageHosts(tls) {
  const state = { stallSeen: 0, held: [], seen: [] };
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const host = req.headers.host;
    if (host.startsWith('stall')) {
      state.stallSeen += 1;
      state.held.push(res);
      for (const w of state.seen.splice(0)) w();
      return;
    }
    const body = host.startsWith('burst') ? BIG : PNG;
    res.writeHead(200, { 'content-type': 'image/png', 'content-length': body.length });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  state.port = server.address().port;
  state.release = () => { for (const res of state.held.splice(0)) res.destroy(); };
  state.close = () => { server.closeAllConnections(); server.close(); };
  return state;
}

function proc(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))[1]);
  return { threads: field('Threads'), rss: field('VmRSS') * 1024 };
}

// One GET on its own connection; the body is counted, not kept.
function get(url) {
  const from = performance.now();
  return new Promise((resolve) => {
    http.get(url, { agent: false }, (res) => {
      let bytes = 0;
      res.on('data', (c) => { bytes += c.length; });
      res.on('end', () => resolve({ status: res.statusCode, bytes, ms: performance.now() - from }));
    }).on('error', (e) => resolve({ status: String(e.code ?? e), bytes: 0, ms: performance.now() - from }));
  });
}

async function oneRun(bin, tls) {
  const hosts = await imageHosts(tls);
  Object.assign(process.env, { SIDECAR_BIN: bin, TEST_CA_FILE: tls.ca, CORVANTIS_AVATAR_HOSTS: 'localhost' });
  const s = await startOverlayService(path.join(here, '../tests/e2e/with_test_ca.sh'), { token: 'bench-avatar' });
  const avatar = (host, p) => `http://127.0.0.1:${s.port}/api/avatar?src=${encodeURIComponent(`https://${host}:${hosts.port}/${p}`)}`;
  const out = { load: os.loadavg()[0] };
  await delay(1000);
  out.rest = proc(s.pid);
  if ((await get(avatar('fast.localhost', 'warm.png'))).status !== 200) throw new Error('the fast host is not served');

  out.stall = {};
  for (const n of stallCounts) {
    hosts.stallSeen = 0;
    const each = Math.ceil(16 / n);
    const stalled = [];
    for (let i = 0; i < each; i++) {
      for (const host of STALLING.slice(0, n)) stalled.push(get(avatar(host, `${n}-${i}.png`)));
    }
    const giveUp = performance.now() + 5000;
    while (hosts.stallSeen < 12 && performance.now() < giveUp) {
      await new Promise((r) => { hosts.seen.push(r); setTimeout(r, 200); });
    }
    const fast = [];
    for (let i = 0; i < fastCount; i++) fast.push(await get(avatar('fast.localhost', `${n}-${i}.png`)));
    out.stall[n] = { held: hosts.stallSeen, statuses: fast.map((f) => f.status), worstMs: Math.max(...fast.map((f) => f.ms)) };
    hosts.release();
    await Promise.all(stalled);
    progress(`${path.basename(path.dirname(bin))}: ${n} stalling hosts: fast ${out.stall[n].statuses.join(',')} ` +
      `(slowest ${out.stall[n].worstMs.toFixed(0)} ms)`);
    await delay(1000);
  }

  let peak = proc(s.pid);
  const sampler = setInterval(() => {
    const now = proc(s.pid);
    peak = { threads: Math.max(peak.threads, now.threads), rss: Math.max(peak.rss, now.rss) };
  }, 50);
  const answers = await Promise.all(Array.from({ length: burst }, (_, i) => get(avatar(BURSTING[i % 4], `big-${i}.png`))));
  clearInterval(sampler);
  const statuses = {};
  for (const a of answers) statuses[a.status] = (statuses[a.status] ?? 0) + 1;
  out.burst = { served: answers.filter((a) => a.status === 200 && a.bytes === bodyBytes).length, statuses, peak };
  await delay(idleS * 1000);
  out.idle = proc(s.pid);
  progress(`${path.basename(path.dirname(bin))}: burst served ${out.burst.served}/${burst} ${JSON.stringify(statuses)}, peak ${peak.threads} threads ` +
    `${(peak.rss / MiB).toFixed(0)} MiB; ${idleS} s later ${out.idle.threads} threads ${(out.idle.rss / MiB).toFixed(0)} MiB`);
  await s.stop();
  hosts.close();
  return out;
}

const tls = makeCerts();
const results = bins.map(() => []);
try {
  for (let r = 0; r < runs; r++) {
    // Alternate the order so neither build always runs first.
    const order = bins.map((_, i) => i);
    if (r % 2 === 1) order.reverse();
    for (const i of order) results[i].push(await oneRun(bins[i], tls));
  }
} finally {
  fs.rmSync(tls.dir, { recursive: true, force: true });
}

const range = (xs, f = (x) => x) => {
  const lo = Math.min(...xs), hi = Math.max(...xs);
  return lo === hi ? f(lo) : `${f(lo)}-${f(hi)}`;
};
const mib = (b) => (b / MiB).toFixed(0);
console.log(`\n| build | load (1 min) | ${stallCounts.map((n) => `fast avatar, ${n} hosts stall: statuses; slowest ms`).join(' | ')} ` +
  `| threads: rest, burst peak, ${idleS} s idle | RSS MiB: rest, burst peak, ${idleS} s idle | burst served |`);
console.log(`|---|---|${stallCounts.map(() => '---|').join('')}---|---|---|`);
bins.forEach((bin, i) => {
  const rs = results[i];
  const stall = stallCounts.map((n) => `${rs.map((r) => r.stall[n].statuses.join(',')).join(' / ')}; ` +
    `${range(rs.map((r) => r.stall[n].worstMs), (x) => x.toFixed(0))}`);
  console.log(`| ${bin} | ${range(rs.map((r) => r.load), (x) => x.toFixed(1))} | ${stall.join(' | ')} ` +
    `| ${range(rs.map((r) => r.rest.threads))}, ${range(rs.map((r) => r.burst.peak.threads))}, ${range(rs.map((r) => r.idle.threads))} ` +
    `| ${range(rs.map((r) => r.rest.rss), mib)}, ${range(rs.map((r) => r.burst.peak.rss), mib)}, ${range(rs.map((r) => r.idle.rss), mib)} ` +
    `| ${range(rs.map((r) => r.burst.served))}/${burst} |`);
});
console.log(JSON.stringify({ bins, results }));
