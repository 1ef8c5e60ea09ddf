// The service's CPU time per live message through its whole pipeline: a
// busy room's mix (chats, likes, gifts) pushed in the fake studio page at a
// steady rate, read over DevTools, normalised, written to the host and, in
// the second setting, handed to the overlay (100 socket.io pages on 20
// presets, games running) and forwarded to a fake cloud over TLS. Beside
// it, in the same run, the CPU per frame of the connector's own work alone
// (pipeline-frame-cost: normalise, parse + write, parse + normalise + write,
// the last in a hot loop and paced at the round's rate and tick) on the same
// frames. Each round also checks that every message came out, once and in
// order.
//
// Run (root, needs `chromium`; re-runs itself in a private network namespace):
//   node bench/pipeline_bench.mjs [path to corvantis-sidecar] [seconds per round] [rates]
//   defaults: build/release/corvantis-sidecar, 10, 1000,5000
// Environment: SERVICE_CPUS (taskset list for the service and the frame-cost
// program, e.g. 6,7; unset: not pinned), TICK_MS (how often the page, and
// the frame-cost program's paced run, hand over what is due, 10), SETTINGS
// (bare,full), ROUNDS (rounds per rate, 1), FRAME_COST (the program;
// default: bench/pipeline-frame-cost beside the service), PERF (a file:
// perf record -g of the service during the first round of each setting and
// rate, named <file>.<setting>.<rate>; with PERF_STAT, a list of events,
// perf stat of those per thread instead), PAGE_CLIENT (node: npm
// socket.io-client pages in this process, the default; cpp: the broadcast
// bench's C++ clients, `bench/sio-bench-clients` beside the service, which
// cost far less per message, so the pages keep up with what the service sends).
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';
import { makeTls } from '../tests/e2e/cloud/tls.mjs';
import { Browser, runInPrivateNetwork, startFakeStudioServer, until } from '../tests/e2e/studio_env.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
runInPrivateNetwork(import.meta.url);

const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url));
const bin = path.resolve(process.argv[2] ?? path.join(root, 'build/release/corvantis-sidecar'));
const seconds = Number(process.argv[3] ?? 10);
const rates = (process.argv[4] ?? '1000,5000').split(',').map(Number);
const serviceCpus = process.env.SERVICE_CPUS ?? '';
const tickMs = Number(process.env.TICK_MS ?? 10);
const settings = (process.env.SETTINGS ?? 'bare,full').split(',');
const roundsPerRate = Number(process.env.ROUNDS ?? 1);
const frameCost = process.env.FRAME_COST ?? path.join(path.dirname(bin), 'bench/pipeline-frame-cost');
const perfOut = process.env.PERF ?? '';
const pageClient = process.env.PAGE_CLIENT ?? 'node';
const benchStart = performance.now();
const progress = (what) => process.stderr.write(`[${((performance.now() - benchStart) / 1000).toFixed(1)} s] ${what}\n`);
const clockTick = Number(spawnSync('getconf', ['CLK_TCK']).stdout.toString().trim());

const TOKEN = 'bench-overlay-token';
const CLOUD_TOKEN = 't';
const SECRET = 'ab'.repeat(32);
const PRESETS = 20;
const PAGES_PER_PRESET = 5;

// One studio message of the mix, numbered `seq` (unique over the run: it is
// the message id, which the events carry, and what the order check reads).
// Six in ten are chats, three likes, one a gift; 500 viewers take turns.
// The page and this script build the same messages from this one text.
const MAKE_MESSAGE = `(seq) => {
  const v = seq % 500;
  const common = {msgId: String(7500000000000000000n + BigInt(seq)), roomId: "7300000000000000001",
                  createTime: "1702487361234"};
  const user = {id: String(6812345678900000000n + BigInt(v)), uniqueId: "viewer_" + v, nickname: "Viewer " + v,
                avatarThumb: {urlList: ["https://p16.example/avatar/" + v + "~100x100.webp"]},
                followInfo: {followStatus: 1, followerCount: 12},
                badgeList: [{sceneType: 8, privilegeLogExtra: {level: "12", privilegeId: "7138"}}]};
  const kind = seq % 10;
  if (kind < 6) {
    return {method: "WebcastChatMessage", payload: {common, user, content: "hello from the chat, message " + seq}};
  }
  if (kind < 9) return {method: "WebcastLikeMessage", payload: {common, user, count: 5, total: String(100000 + seq)}};
  return {method: "WebcastGiftMessage", payload: {common, user,
    gift: {id: 5655, name: "Rose", type: 1, diamondCount: 1, describe: "sent Rose",
           image: {urlList: ["https://p16-webcast.example/img/rose~tplv-obj.png"]}},
    repeatCount: 1, repeatEnd: 1, groupId: String(1702487361234 + seq)}};
}`;
const makeMessage = (0, eval)(MAKE_MESSAGE);
const FIRST_ID = 7500000000000000000n;
const LIKES_BASE = 100000;

// The frame the service's page script hands over for a message.
function pageFrame(m) {
  return { method: m.method, type: m.method, payload: m.payload, msgId: m.payload.common.msgId };
}

// Where an event line carries its message's number: chats and gifts in their
// message id, likes (which carry none) in their room total.
const MSG_ID = '"msgId":"';
const TOTAL_LIKES = '"totalLikes":';
function sequenceOf(line) {
  let at = line.indexOf(MSG_ID);
  if (at >= 0) {
    at += MSG_ID.length;
    return Number(BigInt(line.slice(at, line.indexOf('"', at))) - FIRST_ID);
  }
  at = line.indexOf(TOTAL_LIKES);
  if (at < 0) return null;
  at += TOTAL_LIKES.length;
  return parseInt(line.slice(at, at + 24), 10) - LIKES_BASE;
}

function pinned(command, args) {
  return serviceCpus ? ['taskset', ['-c', serviceCpus, command, ...args]] : [command, args];
}

function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / clockTick;  // utime + stime
}

// ---- The service, its stdout read for live events and answered as a host ----

function startService(appdata, env = {}) {
  const [command, args] = pinned(bin, []);
  const proc = spawn(command, args, {
    stdio: ['pipe', 'pipe', 'ignore'],
    env: { ...process.env, NO_COLOR: '1', LOCALAPPDATA: appdata, APPDATA: appdata, HOME: appdata, ...env },
  });
  const svc = { proc, round: null, waiters: [], send: (m) => proc.stdin.write(JSON.stringify(m) + '\n') };
  let pending = '';
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk) => {
    pending += chunk;
    let start = 0;
    for (let nl; (nl = pending.indexOf('\n', start)) >= 0; start = nl + 1) {
      const line = pending.slice(start, nl);
      if (line.startsWith('{"type":"tiktok_event"')) {
        const r = svc.round;
        if (!r) continue;
        const seq = sequenceOf(line);
        if (seq === null) continue;
        if (seq < r.first || seq >= r.first + r.n) continue;
        if (seq <= r.last) r.outOfOrder += 1;
        r.last = Math.max(r.last, seq);
        if (!r.seen[seq - r.first]) {
          r.seen[seq - r.first] = 1;
          if (++r.count === r.n) r.done = true;
        } else {
          r.duplicates += 1;
        }
        continue;
      }
      let msg;
      try { msg = JSON.parse(line); } catch { continue; }
      // What the service dropped would make a round come out short: say so.
      if (msg.type === 'log' && /dropped/.test(msg.message ?? '')) progress(`service: ${msg.message}`);
      // As a host would: the pages' cloud lookups get an answer (offline).
      if (msg.type === 'cloud_vouch_request' && msg.id !== undefined) {
        svc.send({ type: 'cloud_vouch_result', id: msg.id, ok: false, data: { error: 'offline' } });
      }
      for (const w of [...svc.waiters]) w(msg);
    }
    pending = pending.slice(start);
  });
  svc.next = (match, what, ms = 30000) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    const w = (msg) => {
      if (!match(msg)) return;
      svc.waiters.splice(svc.waiters.indexOf(w), 1);
      clearTimeout(timer);
      resolve(msg);
    };
    svc.waiters.push(w);
  });
  return svc;
}

async function stopService(svc) {
  svc.send({ type: 'shutdown' });
  svc.proc.stdin.end();
  const timer = setTimeout(() => svc.proc.kill('SIGKILL'), 5000);
  await once(svc.proc, 'exit');
  clearTimeout(timer);
}

// ---- The fake cloud (bench/cloud/receiver.mjs, its own thread) ----

function startCloud(tls) {
  const worker = new Worker(new URL('./cloud/receiver.mjs', import.meta.url), {
    workerData: { kind: 'ws', keyFile: tls.key, certFile: tls.cert, secret: SECRET, token: CLOUD_TOKEN,
                  verifyEvery: 100, timesBuffer: new SharedArrayBuffer(8) },
  });
  worker.on('error', (e) => { console.error('cloud:', e); process.exit(2); });
  const from = (type) => new Promise((resolve) => {
    const on = (m) => { if (m.type === type) { worker.off('message', on); resolve(m); } };
    worker.on('message', on);
  });
  return {
    worker,
    listening: from('listening'),
    // Counts the next `count` events; `counted` resolves with their receipt.
    async expect(count) {
      const armed = from('armed');
      worker.postMessage({ type: 'expect', count });
      await armed;
      return { counted: from('counted') };
    },
    async stats() {
      const s = from('stats');
      worker.postMessage({ type: 'stats' });
      return s;
    },
  };
}

// ---- Overlay pages and games ----

// The pages as the rounds see them: how many events they have received, and close().
async function connectPages(port) {
  if (pageClient === 'cpp') return connectCppPages(port);
  const { io } = require('socket.io-client');
  const pages = [];
  for (let p = 0; p < PRESETS; ++p) {
    for (let k = 0; k < PAGES_PER_PRESET; ++k) {
      const socket = io(`http://127.0.0.1:${port}`, {
        path: '/api/ws', transports: ['websocket'], reconnection: false, forceNew: true,
        auth: { desktopToken: TOKEN, presetToken: `preset-${p}` },
      });
      const page = { socket, received: 0 };
      socket.onAny(() => { page.received += 1; });
      page.ready = new Promise((resolve, reject) => {
        socket.once('overlay:initialState', resolve);
        socket.once('connect_error', reject);
      });
      pages.push(page);
    }
  }
  await Promise.all(pages.map((p) => p.ready));
  return {
    received: async () => pages.reduce((a, p) => a + p.received, 0),
    close: () => { for (const p of pages) p.socket.close(); },
  };
}

async function connectCppPages(port) {
  const clientsBin = path.join(path.dirname(bin), 'bench/sio-bench-clients');
  const auth = JSON.stringify({ desktopToken: TOKEN, presetToken: 'preset-{preset}' });
  const proc = spawn(clientsBin, [String(port), String(PRESETS * PAGES_PER_PRESET), '4', '--path', '/api/ws',
                                  '--event', '*', '--auth', auth, '--presets', String(PRESETS)],
                     { stdio: ['pipe', 'pipe', 'inherit'] });
  const queue = [];
  let pending = '';
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk) => {
    pending += chunk;
    for (let nl; (nl = pending.indexOf('\n')) >= 0; pending = pending.slice(nl + 1)) queue.shift()?.(pending.slice(0, nl));
  });
  const next = () => new Promise((resolve) => queue.push(resolve));
  if ((await next()) !== 'ready') throw new Error('the C++ pages did not connect');
  await new Promise((r) => setTimeout(r, 1000));  // their initial state
  return {
    received: async () => { const answer = next(); proc.stdin.write('count\n'); return JSON.parse(await answer).deliveries; },
    close: () => proc.stdin.end('close\n'),
  };
}

// Five presets each of the games that take live events, clocks long enough
// to outlast the run.
async function startGames(svc) {
  const LONG = 100000;
  const control = (engine, token, settings) =>
    svc.send({ type: 'game_control', engine, method: 'startMatch', token, args: { settings } });
  for (let p = 0; p < PRESETS; ++p) {
    const token = `preset-${p}`;
    switch (p % 4) {
      case 0: control('throneKing', token, { countdown: LONG }); break;
      case 1: control('guessTheNumber', token, { guessMode: 'gift', maxDuration: LONG }); break;
      case 2: control('coinMatch', token, { countdown: LONG }); break;
      default: control('discDrop', token, { joinWindowSeconds: LONG, buybackWindowSeconds: LONG }); break;
    }
  }
  // The host's lines are taken in order: once a query is answered, every game has started.
  const answer = svc.next((m) => m.type === 'game_query_result' && m.id === 1, 'the games to start');
  svc.send({ type: 'game_query', id: 1, engine: 'overlayServer', method: 'counts' });
  await answer;
}

// ---- One round: `n` messages at `rate` a second ----

let nextSeq = 0;

async function round(page, svc, cloud, rate, n, perfFile) {
  const first = nextSeq;
  nextSeq += n;
  svc.round = { first, n, seen: new Uint8Array(n), count: 0, last: first - 1, outOfOrder: 0, duplicates: 0, done: false };
  const cloudCounted = cloud ? (await cloud.expect(n)).counted : null;
  let perf = null;
  if (perfFile) {
    const what = process.env.PERF_STAT ? ['stat', '-e', process.env.PERF_STAT, '--per-thread']
                                       : ['record', '-g', '-q'];
    perf = spawn('perf', [...what, '-o', perfFile, '-p', String(svc.proc.pid)], { stdio: 'ignore' });
    await new Promise((r) => setTimeout(r, 500));  // perf attaches
  }
  const cpu0 = cpuSeconds(svc.proc.pid);
  const t0 = performance.now();
  const pushMs = await page.eval(`new Promise((resolve) => {
    const make = ${MAKE_MESSAGE};
    const start = performance.now();
    let i = 0;
    const step = () => {
      const due = Math.min(${n}, Math.ceil((performance.now() - start) * ${rate} / 1000));
      for (; i < due; ++i) fakeStudio.push(make(${first} + i));
      if (i < ${n}) setTimeout(step, ${tickMs}); else resolve(performance.now() - start);
    };
    step();
  })`, (n / rate) * 1000 + 15000);
  await until(() => svc.round.done, `the round's ${n} messages to come out`, 60000 + n);
  const hostWall = (performance.now() - t0) / 1000;
  let cloudLag = null;
  if (cloudCounted) {
    const limit = new Promise((r) => setTimeout(() => r(null), 30000));
    const got = await Promise.race([cloudCounted, limit]);
    if (!got) throw new Error('the cloud did not receive every event');
    cloudLag = (performance.now() - t0) / 1000 - hostWall;
  }
  const cpu = cpuSeconds(svc.proc.pid) - cpu0;
  const wall = (performance.now() - t0) / 1000;
  if (perf) {
    perf.kill('SIGINT');
    await once(perf, 'exit');
  }
  const r = svc.round;
  svc.round = null;
  return {
    rate, n, pushedPerS: n / (pushMs / 1000), wall, cpuS: cpu, cpuUsPerMessage: (cpu * 1e6) / n,
    cores: cpu / wall, lost: n - r.count, duplicates: r.duplicates, outOfOrder: r.outOfOrder,
    cloudAfterHostS: cloudLag,
  };
}

// ---- The connector's own work on the same frames ----

function frameCosts(rate, n) {
  const frames = [];
  for (let i = 0; i < n; ++i) frames.push(JSON.stringify(pageFrame(makeMessage(i))));
  const [command, args] = pinned(frameCost, [String(Math.round(1e6 / rate)), '1', String(tickMs)]);
  const run = spawnSync(command, args, { input: frames.join('\n') + '\n', encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`pipeline-frame-cost failed: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

// ---- Main ----

const fake = await startFakeStudioServer();
const browser = await Browser.start(fake.origin);
const tls = makeTls();
const results = [];
const costs = new Map();
try {
  for (const rate of rates) {
    costs.set(rate, frameCosts(rate, rate * seconds));
    progress(`frame costs at ${rate}/s`);
  }
  for (const setting of settings) {
    const full = setting === 'full';
    const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-pipeline-bench-'));
    const page = await browser.open(`bench-${setting}`, 'base=0');
    const svc = startService(appdata, full ? { SSL_CERT_FILE: tls.ca } : {});
    let cloud = null;
    let pages = null;
    try {
      if (full) {
        cloud = startCloud(tls);
        const { port } = await cloud.listening;
        const listening = svc.next((m) => m.type === 'overlay_listening', 'the overlay to listen');
        svc.send({ type: 'configure', config: {
          overlay_token: TOKEN, overlays_dir: appdata, overlay_key_hex: 'ab'.repeat(32),
          cloud_url: `https://localhost:${port}`, cloud_token: CLOUD_TOKEN, server_id: 's-1', tiktok_username: 'bench',
        } });
        pages = await connectPages((await listening).port);
        progress('pages connected');
        await startGames(svc);
        progress('games started');
      }
      const liveness = svc.next((m) => m.type === 'tiktok_liveness', 'the service to hook the page');
      svc.send({ type: 'connect', username: 'bench' });
      await liveness;
      progress(`${setting}: the service hooked the page`);
      // Warm-up: the first events through every path (the cloud's session included).
      await round(page, svc, cloud, 1000, 500, '');
      for (const rate of rates) {
        for (let k = 0; k < roundsPerRate; ++k) {
          const received = pages ? await pages.received() : 0;
          const perfFile = perfOut && k === 0 ? `${perfOut}.${setting}.${rate}` : '';
          const r = await round(page, svc, cloud, rate, rate * seconds, perfFile);
          r.setting = setting;
          r.pageEmits = pages ? (await pages.received()) - received : 0;
          results.push(r);
          process.stderr.write(`${JSON.stringify(r)}\n`);
        }
      }
      if (cloud) {
        const s = await cloud.stats();
        if (s.bad !== 0) throw new Error(`the cloud found ${s.bad} bad signatures`);
      }
    } finally {
      pages?.close();
      await stopService(svc);
      if (cloud) await cloud.worker.terminate();
      await page.close();
      fs.rmSync(appdata, { recursive: true, force: true });
    }
  }
} finally {
  await browser.stop();
  fake.close();
  tls.remove();
}

const f1 = (x) => x.toFixed(1);
console.log(`pipeline bench: ${seconds} s per round, page tick ${tickMs} ms, service CPUs ${serviceCpus || 'any'}, ` +
            `CLK_TCK ${clockTick} (CPU resolution ${f1((1e6 / clockTick) / (Math.min(...rates) * seconds))} µs/message)`);
for (const [rate, c] of costs) {
  console.log(`  frames at ${rate}/s, alone: normalise ${f1(c.normalise_ns / 1000)} µs, parse + write ${f1(c.parse_write_ns / 1000)} µs, ` +
              `parse + normalise + write ${f1(c.parse_normalise_write_ns / 1000)} µs hot, ` +
              `${f1(c.paced_ns / 1000)} µs paced per frame`);
}
console.log('  setting  rate/s  pushed/s  service CPU/message  cores  ÷ parse+normalise+write  ÷ paced  lost  dup  out of order  page emits  cloud after host');
for (const r of results) {
  const c = costs.get(r.rate);
  console.log(`  ${r.setting.padEnd(7)} ${String(r.rate).padStart(6)}  ${r.pushedPerS.toFixed(0).padStart(8)}  ` +
              `${f1(r.cpuUsPerMessage).padStart(15)} µs  ${r.cores.toFixed(2).padStart(5)}  ` +
              `${(r.cpuUsPerMessage * 1000 / c.parse_normalise_write_ns).toFixed(2).padStart(22)}  ` +
              `${(r.cpuUsPerMessage * 1000 / c.paced_ns).toFixed(2).padStart(7)}  ` +
              `${String(r.lost).padStart(4)}  ${String(r.duplicates).padStart(3)}  ${String(r.outOfOrder).padStart(12)}  ` +
              `${String(r.pageEmits).padStart(10)}  ${r.cloudAfterHostS === null ? '-' : `${(r.cloudAfterHostS * 1000).toFixed(0)} ms`}`);
}
console.log(JSON.stringify({ costs: Object.fromEntries(costs), results }));
const bad = results.filter((r) => r.lost || r.duplicates || r.outOfOrder);
if (bad.length) {
  console.log(`messages lost, doubled or out of order in ${bad.length} rounds`);
  process.exitCode = 1;
}
