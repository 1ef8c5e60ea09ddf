// The service's resident memory under two floods while the host does not
// read its standard output, in whatever build it is given (release for
// figures: sanitizer builds keep freed blocks in quarantine and hide what
// giving memory back does).
//
//  cloud: the cloud (the npm socket.io server over TLS, as the e2e fake
//         cloud) sends SMALL small events, then LARGE events of 4 MB (as
//         large as the link takes), while the host's pipe is not read;
//  pages: 40 npm socket.io-client pages, one per preset, each send 100
//         "overlay:status" events of 99 KB (each one a host event of about
//         the same size) while the host's pipe is not read.
//
// Per run: RSS before the flood, the peak (VmHWM, and the highest RSS
// sampled every 50 ms), RSS once the host has read everything, and RSS
// AFTER_S (60) seconds after that with nothing more sent (pages stay
// connected). RUNS runs of each scenario, each with a fresh service; min-max
// over the runs, with the 1-minute load average at each run's start.
//
// Run: node bench/flood_memory_bench.mjs [path to corvantis-sidecar] [cloud,pages]
// Environment: RUNS (3), AFTER_S (60), SMALL (8000), LARGE (60), PAGES (40),
// PER_PAGE (100), PAD (99000).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { sessionCloud, floodLink, linkState } from '../tests/e2e/cloud/fake_cloud.mjs';
import { makeTls } from '../tests/e2e/cloud/tls.mjs';
import { onJsonLines } from '../tests/e2e/json_lines.mjs';

const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url));
const { io } = require('socket.io-client');

const bin = path.resolve(process.argv[2] ?? 'build/release/corvantis-sidecar');
const scenarios = (process.argv[3] ?? 'cloud,pages').split(',');
const runs = Number(process.env.RUNS ?? 3);
const afterS = Number(process.env.AFTER_S ?? 60);
const small = Number(process.env.SMALL ?? 8000);
const large = Number(process.env.LARGE ?? 60);
const pageCount = Number(process.env.PAGES ?? 40);
const perPage = Number(process.env.PER_PAGE ?? 100);
const padBytes = Number(process.env.PAD ?? 99_000);
const TOKEN = 'bench-flood-token';
const MiB = 1024 * 1024;
const t0 = performance.now();
const progress = (what) => process.stderr.write(`[${((performance.now() - t0) / 1000).toFixed(1)} s] ${what}\n`);

function memoryOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kB = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]) * 1024;
  return { rss: kB('VmRSS'), peak: kB('VmHWM') };
}

// The service on a fresh folder; host lines are parsed as they come (they
// may be megabytes) and kept as their type, channel and message only.
function service(extraEnv = {}) {
  const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-flood-bench-'));
  const proc = spawn(bin, [], {
    stdio: ['pipe', 'pipe', 'ignore'],
    env: { ...process.env, NO_COLOR: '1', LOCALAPPDATA: appdata, APPDATA: appdata, HOME: appdata, ...extraEnv },
  });
  const s = { proc, appdata, lines: [], waiters: [], sampled: 0 };
  onJsonLines(proc.stdout, (msg) => {
    s.lines.push({ type: msg.type, channel: msg.channel, message: msg.message, port: msg.port, id: msg.id });
    for (const w of s.waiters.splice(0)) w();
  });
  s.send = (m) => proc.stdin.write(JSON.stringify(m) + '\n');
  s.line = async (pred, ms = Number(process.env.LINE_WAIT_MS ?? 300000)) => {
    for (const until = Date.now() + ms; ;) {
      const found = s.lines.find(pred);
      if (found) return found;
      if (Date.now() > until) throw new Error(`no such host line; last lines: ${JSON.stringify(s.lines.filter((m) => m.type !== "heartbeat").slice(-12))}, ${s.lines.length} lines`);
      await new Promise((r) => { s.waiters.push(r); setTimeout(r, 200); });
    }
  };
  s.sample = () => { s.sampled = Math.max(s.sampled, memoryOf(proc.pid).rss); };
  s.stop = async () => {
    const exited = once(proc, 'exit');
    s.send({ type: 'shutdown' });
    proc.stdin.end();
    const kill = setTimeout(() => proc.kill('SIGKILL'), 10000);
    await exited;
    clearTimeout(kill);
    fs.rmSync(appdata, { recursive: true, force: true });
  };
  return s;
}

// Everything the host missed has been read once a query sent now is answered.
async function drained(s, id) {
  s.send({ type: 'game_query', id, engine: 'battle', method: 'state' });
  await s.line((m) => m.type === 'game_query_result' && m.id === id);
}

async function cloudRun(tls) {
  const cloud = await sessionCloud(tls);
  const s = service({ SSL_CERT_FILE: tls.ca, SSL_CERT_DIR: tls.noDir });
  try {
    await s.line((m) => m.type === 'ready', 60000);
    s.send({ type: 'configure', config: { cloud_url: cloud.url, cloud_token: 'tok-1', server_id: 's-1', tiktok_username: 'me' } });
    await s.line((m) => m.type === 'log' && m.message === 'desktop:connected (sessionSecret=ok)', 60000);
    s.proc.stdout.pause();
    await delay(500);
    const before = memoryOf(s.proc.pid);
    // Until the link has read everything the cloud wrote.
    await floodLink(cloud.sockets[0], { small, large, meanwhile: s.sample, ms: 300000 });
    const polled = setInterval(s.sample, 50);
    s.proc.stdout.resume();
    await s.line((m) => m.channel === 'last');
    clearInterval(polled);
    const read = memoryOf(s.proc.pid);
    const kept = s.lines.filter((m) => m.channel === 'flood').length;
    // Figures of a link that reconnected mid-flood would measure another flood.
    if (cloud.sockets.length !== 1) throw new Error(`the link reconnected; its first socket ${linkState(cloud.sockets[0])}`);
    await delay(afterS * 1000);
    const later = memoryOf(s.proc.pid);
    await s.stop();
    return { before: before.rss, peak: read.peak, sampled: s.sampled, read: read.rss, later: later.rss, delivered: `${kept} of ${small + large}` };
  } finally {
    s.proc.kill('SIGKILL');
    cloud.close();
  }
}

async function pagesRun() {
  const s = service();
  const pages = [];
  try {
    s.send({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: s.appdata, overlay_key_hex: 'ab'.repeat(32) } });
    const { port } = await s.line((m) => m.type === 'overlay_listening', 60000);
    for (let i = 0; i < pageCount; ++i) {
      const socket = io(`http://127.0.0.1:${port}`, {
        path: '/api/ws', transports: ['websocket'], reconnection: false, forceNew: true,
        auth: { desktopToken: TOKEN, presetToken: `large-${i}` },
      });
      pages.push(socket);
      await new Promise((resolve, reject) => { socket.once('overlay:initialState', resolve); socket.once('connect_error', reject); });
    }
    s.proc.stdout.pause();
    await delay(500);
    const before = memoryOf(s.proc.pid);
    const pad = 'x'.repeat(padBytes);
    for (const p of pages) for (let i = 0; i < perPage; ++i) p.emit('overlay:status', { i, pad });
    // Until every page has handed all of its events to the service.
    for (const until = Date.now() + 300000; ;) {
      s.sample();
      if (!pages.some((p) => p.io.engine.writeBuffer.length > 0 || p.io.engine.transport.ws?.bufferedAmount > 0)) break;
      if (Date.now() > until) throw new Error('the service stopped reading the pages');
      await delay(50);
    }
    const polled = setInterval(s.sample, 50);
    s.proc.stdout.resume();
    await drained(s, 5);
    clearInterval(polled);
    const read = memoryOf(s.proc.pid);
    const delivered = s.lines.filter((m) => m.channel === 'overlay-status').length;
    await delay(afterS * 1000);
    const later = memoryOf(s.proc.pid);
    for (const p of pages) p.close();
    await s.stop();
    return { before: before.rss, peak: read.peak, sampled: s.sampled, read: read.rss, later: later.rss, delivered: `${delivered} of ${pageCount * perPage}` };
  } finally {
    for (const p of pages) p.close();
    s.proc.kill('SIGKILL');
  }
}

const tls = makeTls();
const results = {};
try {
  for (const scenario of scenarios) {
    results[scenario] = [];
    for (let run = 0; run < runs; ++run) {
      const load = os.loadavg()[0];
      const r = scenario === 'cloud' ? await cloudRun(tls) : await pagesRun();
      const row = { scenario, run: run + 1, load: Number(load.toFixed(2)),
        ...Object.fromEntries(['before', 'peak', 'sampled', 'read', 'later'].map((k) => [`${k}MiB`, Number((r[k] / MiB).toFixed(1))])),
        delivered: r.delivered };
      results[scenario].push(row);
      console.log(JSON.stringify(row));
      progress(`${scenario} run ${run + 1} done`);
    }
  }
} finally {
  tls.remove();
}

const range = (xs) => { const lo = Math.min(...xs).toFixed(0); const hi = Math.max(...xs).toFixed(0); return lo === hi ? lo : `${lo}-${hi}`; };
const what = {
  cloud: `cloud flood: ${small} small + ${large} x 4 MB events, host not reading`,
  pages: `page flood: ${pageCount} pages x ${perPage} x ${padBytes / 1000} KB overlay:status, host not reading`,
};
console.log(`${bin}, ${runs} runs each; RSS in MiB (min-max)`);
console.log(`| flood | load (1 min) | before | peak (VmHWM) | once the host read | ${afterS} s later |`);
console.log('|---|---|---|---|---|---|');
for (const [scenario, rows] of Object.entries(results)) {
  const col = (k) => range(rows.map((x) => x[k]));
  const loads = rows.map((x) => x.load);
  console.log(`| ${what[scenario]} | ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)} | ${col('beforeMiB')} | ${col('peakMiB')} | ${col('readMiB')} | ${col('laterMiB')} |`);
}
process.exit(0);
