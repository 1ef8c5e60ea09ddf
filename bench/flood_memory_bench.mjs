// The service's resident memory under floods, in whatever build it is given
// (release for figures: sanitizer builds keep freed blocks in quarantine and
// hide what giving memory back does).
//
//  cloud:  the cloud (the npm socket.io server over TLS, as the e2e fake
//          cloud) sends SMALL small events, then LARGE events of 4 MB (as
//          large as the link takes), while the host's pipe is not read;
//  pages:  40 npm socket.io-client pages, one per preset, each send 100
//          "overlay:status" events of 99 KB (each one a host event of about
//          the same size) while the host's pipe is not read;
//  status: 20 pages each send 300 "overlay:status" events of 99 KB while
//          the host reads (STATUS_PAGES, STATUS_PER_PAGE, STATUS_PAD);
//  close:  2,000 pages each send 128 events of 8 KB, twice, while the host
//          reads, then all close (CLOSE_PAGES, CLOSE_PER_PAGE, CLOSE_PAD,
//          CLOSE_ROUNDS);
//  sounds: 2,000 pages on 50 presets (SOUND_PAGES, SOUND_PRESETS), all in
//          this process, each send 128 "overlay:soundEffect" events of 8 KB
//          (SOUND_PER_PAGE, SOUND_PAD) at once, twice SOUND_GAP_S (10) s
//          apart, while the host reads; each event goes to the preset's
//          other pages too, and most pages lose their connection. Then all
//          close; RSS 10 s and 30 s after the close as well, and "before"
//          is the service's RSS before any page connected.
//  large:  20 pages that speak Engine.IO by hand (flood_memory/raw_pages.mjs)
//          each write the text frame 42["overlay:status",{"s":"<99,900
//          characters>"}] 300 times, waiting while more than 2 MB is
//          buffered on their side, while the host reads (LARGE_PAGES,
//          LARGE_PER_PAGE, LARGE_CHARS, LARGE_AFTER_S: 30).
//
// Floods while the host stops reading its output, from npm `ws` pages that
// wait for their welcome (flood_memory/ws_pages.mjs, spread over
// PAGE_THREADS (4) threads by flood_memory/page_threads.mjs, their frames
// under the zero mask unless RANDOM_MASKS=1); what they report is in `found`, and each run waits until its counts stop changing
// (SETTLE_S, 900, at most: the old service told each page's drops in a line
// of its own, about one a second):
//  owed:   OWED_PAGES (100) pages, a preset each, each send
//          {"p","seq","pad"} with a HELD_PAD (90,000) character pad every
//          20 ms for 6 s; 5 game queries before the flood and 5 more 3 s
//          in, the host reading again 1.5 s after the flood: the answers
//          each query got (one each is right), the host channel's dropped
//          events;
//  presets: PRESETS_PAGES (500) such pages every 50 ms, seq 0..99, the host
//          reading again 1.5 s after: the pages whose seq 99 never reached
//          the host (and those not in yet once the host had caught up),
//          delivered + told of sent, the drops by kind;
//  newest: NEWEST_PAGES (1000) pages on one preset each send 3 small
//          statuses at once, the host not reading for 1.5 s: the pages
//          whose seq 2 never reached the host, and whose arrived out of
//          order;
//  newest-long: NEWEST_LONG_PAGES (200) pages on one preset, a small status
//          every 20 ms for 6 s, the host not reading for the first
//          NEWEST_LONG_READ_MS (1500): the pages whose seq 299 never came;
//  told:   10 pages (a preset each) spend the way to the host with large
//          statuses (TOLD_FILL, 100, at a time) until their sends back up;
//          then page S sends 100 small "overlay:soundEffect" at once and
//          closes, and the host reads again 1 s later: S's events delivered,
//          counted against its sid in the page queues' drop reports, or
//          neither, 5 s and 10 s after; `told-alert` with
//          "overlay:audioAlert", `told-open` and `told-alert-open` with S
//          staying open.
//
// Per run: RSS before the flood, the peak (VmHWM, and the highest RSS
// sampled every 50 ms), RSS once the host has read everything, and RSS
// AFTER_S (60) seconds after that with nothing more sent (pages stay
// connected, except in `close`, where the time runs from their close).
// RUNS runs of each scenario, each with a fresh service; min-max over the
// runs, with the 1-minute load average at each run's start.
//
// Run: node bench/flood_memory_bench.mjs [path to corvantis-sidecar] [cloud,pages,status,close,large,sounds,ws-one,ws-each,ws-quiet,owed,presets,newest,newest-long,told,told-alert,told-open,told-alert-open]
// Environment: RUNS (3), AFTER_S (60), SMALL (8000), LARGE (60), PAGES (40),
// PER_PAGE (100), PAD (99000), the scenarios' own above, and FLOOD_THREADS
// (1): the status flood's pages spread over that many threads, all writing
// at once. SERVICE_CPUS: a taskset list the service runs on (run the bench
// itself elsewhere with taskset).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { monitorEventLoopDelay } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import { Worker } from 'node:worker_threads';
import { rawPage, floodPage, clientFrame } from './flood_memory/raw_pages.mjs';
import { wsPage, wsFlood, sioPages, statusWithPad, wallMs } from './flood_memory/ws_pages.mjs';
import { threadedPages } from './flood_memory/page_threads.mjs';
import { stoppedPages, stoppedFlood, closeStopped } from './flood_memory/stopped_pages.mjs';
import { pageQueueDrops, relayDrops, outboxDrops, channelDrops } from './flood_memory/host_reports.mjs';
import { sessionCloud, floodLink, linkState } from '../tests/e2e/cloud/fake_cloud.mjs';
import { makeTls } from '../tests/e2e/cloud/tls.mjs';
import { onJsonLines } from '../tests/e2e/json_lines.mjs';

const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url));
const { io } = require('socket.io-client');

const bin = path.resolve(process.argv[2] ?? 'build/release/corvantis-sidecar');
const scenarios = (process.argv[3] ?? 'cloud,pages,status,close').split(',');
const runs = Number(process.env.RUNS ?? 3);
const afterS = Number(process.env.AFTER_S ?? 60);
const small = Number(process.env.SMALL ?? 8000);
const large = Number(process.env.LARGE ?? 60);
const pageCount = Number(process.env.PAGES ?? 40);
const perPage = Number(process.env.PER_PAGE ?? 100);
const padBytes = Number(process.env.PAD ?? 99_000);
const status = {
  pages: Number(process.env.STATUS_PAGES ?? 20),
  perPage: Number(process.env.STATUS_PER_PAGE ?? 300),
  pad: Number(process.env.STATUS_PAD ?? 99_000),
};
const closing = {
  pages: Number(process.env.CLOSE_PAGES ?? 2000),
  perPage: Number(process.env.CLOSE_PER_PAGE ?? 128),
  pad: Number(process.env.CLOSE_PAD ?? 8_000),
  rounds: Number(process.env.CLOSE_ROUNDS ?? 2),
};
const sounds = {
  pages: Number(process.env.SOUND_PAGES ?? 2000),
  presets: Number(process.env.SOUND_PRESETS ?? 50),
  perPage: Number(process.env.SOUND_PER_PAGE ?? 128),
  pad: Number(process.env.SOUND_PAD ?? 8_000),
  gapS: Number(process.env.SOUND_GAP_S ?? 10),
};
const serviceCpus = process.env.SERVICE_CPUS ?? '';
const largeFlood = {
  pages: Number(process.env.LARGE_PAGES ?? 20),
  perPage: Number(process.env.LARGE_PER_PAGE ?? 300),
  chars: Number(process.env.LARGE_CHARS ?? 99_900),
  afterS: Number(process.env.LARGE_AFTER_S ?? 30),
};
// The npm ws pages' flood has the large flood's sizes.
const wsFloodShape = { ...largeFlood, quietEveryMs: Number(process.env.QUIET_EVERY_MS ?? 20) };
// The floods where the host stops reading (`owed`, `presets`, `newest`,
// `newest-long`, `told*`): statuses carry a pad of HELD_PAD characters.
const heldPad = Number(process.env.HELD_PAD ?? 90_000);
const owed = { pages: Number(process.env.OWED_PAGES ?? 100), everyMs: 20, ticks: 300, queriesAtMs: 3000, readAfterMs: 1500 };
const manyPresets = { pages: Number(process.env.PRESETS_PAGES ?? 500), everyMs: 50, ticks: 100, readAfterMs: 1500 };
const newest = { pages: Number(process.env.NEWEST_PAGES ?? 1000), each: 3, readAfterMs: 1500 };
const newestLong = { pages: Number(process.env.NEWEST_LONG_PAGES ?? 200), everyMs: 20, ticks: 300, readAfterMs: Number(process.env.NEWEST_LONG_READ_MS ?? 1500) };
// Threads the pages of `owed`, `presets` and `newest*` live in, and
// whether their frames are masked as a browser's are (RANDOM_MASKS=1: the
// flood then goes at the ws client's masking speed, about 170 MB/s a thread).
const pageThreads = Number(process.env.PAGE_THREADS ?? 4);
const pageOptions = { zeroMask: process.env.RANDOM_MASKS !== '1' };
const lastStatus = { pages: Number(process.env.LAST_STATUS_PAGES ?? 500), each: 4, gapMs: 300, heldS: 30, quietS: 5 };
// Pages that stop reading while a page of their preset floods.
const stopped = {
  pages: Number(process.env.STOPPED_PAGES ?? 40),
  everyMs: Number(process.env.STOPPED_EVERY_MS ?? 200),
  firstStopMs: 500,
  floodMs: Number(process.env.STOPPED_FLOOD_S ?? 15) * 1000,
  soundPad: 95_000,
  statusPad: 90_000,
  afterS: 15,
  readerEvents: 200,
  readerPad: 8_000,
  readerEveryMs: 50,
};
const told = { fillers: 10, fillPerPage: Number(process.env.TOLD_FILL ?? 100), events: 100, readAfterMs: 1000, countAtS: [5, 10] };
// Threads the status flood's pages write from (1: the bench's own loop).
const floodThreads = Number(process.env.FLOOD_THREADS ?? 1);
// With FLOOD_THREADS > 1, FLOOD_RAW=1 writes each event as a ready
// WebSocket frame straight to the page's TCP socket (page_worker.mjs).
const floodRaw = process.env.FLOOD_RAW === '1';
const TOKEN = 'bench-flood-token';
const MiB = 1024 * 1024;
const t0 = performance.now();
const progress = (what) => process.stderr.write(`[${((performance.now() - t0) / 1000).toFixed(1)} s] ${what}\n`);

function memoryOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kB = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]) * 1024;
  return { rss: kB('VmRSS'), peak: kB('VmHWM') };
}

// User and system CPU time the process has spent, in seconds.
function cpuOf(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// What the service told the host it dropped, summed from its log lines:
// the page queues (refused or past their bound), the overlay's host outbox
// and the host channel.
function dropsTold(lines) {
  const told = { pageQueues: 0, outboxSuperseded: 0, outboxOldest: 0, hostChannel: 0 };
  for (const m of lines) {
    if (m.type !== 'log' || typeof m.message !== 'string') continue;
    let hit;
    if ((hit = m.message.match(/sent events faster than they were served; (\d+) dropped/))) told.pageQueues += Number(hit[1]);
    else if ((hit = m.message.match(/dropped \d+ message\(s\) meant for it \((\d+) superseded by newer state, (\d+) oldest\)/))) {
      told.outboxSuperseded += Number(hit[1]);
      told.outboxOldest += Number(hit[2]);
    } else if ((hit = m.message.match(/^dropped the oldest (\d+) message\(s\) for the host/))) told.hostChannel += Number(hit[1]);
  }
  return told;
}

// The service on a fresh folder; host lines are parsed as they come (they
// may be megabytes) and kept as their type, channel and message only.
function service(extraEnv = {}) {
  const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-flood-bench-'));
  // taskset execs the service, so the pid is the service's own.
  const proc = spawn(serviceCpus ? 'taskset' : bin, serviceCpus ? ['-c', serviceCpus, bin] : [], {
    stdio: ['pipe', 'pipe', 'ignore'],
    env: { ...process.env, NO_COLOR: '1', LOCALAPPDATA: appdata, APPDATA: appdata, HOME: appdata, ...extraEnv },
  });
  const s = { proc, appdata, lines: [], waiters: [], sampled: 0 };
  onJsonLines(proc.stdout, (msg) => {
    s.onMessage?.(msg);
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

// Connects `count` pages over `presets` presets (one each by default),
// `batch` at a time.
async function connectPages(port, count, prefix, batch = 100, presets = count) {
  const pages = [];
  for (let first = 0; first < count; first += batch) {
    const group = [];
    for (let i = first; i < Math.min(count, first + batch); ++i) {
      const socket = io(`http://127.0.0.1:${port}`, {
        path: '/api/ws', transports: ['websocket'], reconnection: false, forceNew: true,
        auth: { desktopToken: TOKEN, presetToken: `${prefix}-${i % presets}` },
      });
      pages.push(socket);
      // Why it lost its connection: "transport close" when the service
      // closed it (or its socket ended), "ping timeout" when the page gave
      // up on the service's pings.
      socket.once('disconnect', (reason) => { socket.lostFor ??= reason; });
      // When it first read a ping: a page that reads none within 45 s of
      // its connect gives up ("ping timeout").
      socket.io.once('ping', () => { socket.firstPingAt = Date.now(); });
      group.push(new Promise((resolve, reject) => { socket.once('overlay:initialState', resolve); socket.once('connect_error', reject); }));
    }
    await Promise.all(group);
  }
  return pages;
}

const unsent = (p) => p.io.engine.writeBuffer.length > 0 || p.io.engine.transport.ws?.bufferedAmount > 0;

// Until every page has handed all of its events to the service.
async function handedOver(s, pages) {
  for (const until = Date.now() + 300000; ;) {
    s.sample();
    if (!pages.some(unsent)) return;
    if (Date.now() > until) throw new Error('the service stopped reading the pages');
    await delay(50);
  }
}

// Each page emits `perPage` events of `pad` bytes; `batch` pages at a time
// (one group's events held by Node at once), the next group once the
// service has read the last.
async function emitAll(s, pages, perPage, pad, batch = pages.length) {
  const text = 'x'.repeat(pad);
  for (let first = 0; first < pages.length; first += batch) {
    const group = pages.slice(first, first + batch);
    for (const p of group) for (let i = 0; i < perPage; ++i) p.emit('overlay:status', { i, pad: text });
    await handedOver(s, group);
  }
}

// Host not reading while the pages flood; it reads once they are through.
async function pagesRun() {
  const s = service();
  let pages = [];
  try {
    s.send({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: s.appdata, overlay_key_hex: 'ab'.repeat(32) } });
    const { port } = await s.line((m) => m.type === 'overlay_listening', 60000);
    pages = await connectPages(port, pageCount, 'large', 1);
    s.proc.stdout.pause();
    await delay(500);
    const before = memoryOf(s.proc.pid);
    await emitAll(s, pages, perPage, padBytes);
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

// The status flood from `threads` worker threads, each with its share of
// the pages, all emitting at once; resolves once all were handed over.
async function threadedStatus(s, port, { pages: count, perPage: each, pad }, threads) {
  const workers = Array.from({ length: threads }, (_, t) => new Worker(new URL('./flood_memory/page_worker.mjs', import.meta.url), {
    workerData: { port, token: TOKEN, perPage: each, pad, raw: floodRaw, presets: Array.from({ length: count }, (_, i) => `status-${i}`).filter((_, i) => i % threads === t) },
  }));
  const next = (w, type) => new Promise((resolve, reject) => {
    const on = (m) => { if (m.type === type) { w.off('message', on); resolve(); } };
    w.on('message', on);
    w.once('error', reject);
  });
  await Promise.all(workers.map((w) => next(w, 'connected')));
  await delay(500);
  const before = memoryOf(s.proc.pid);
  const polled = setInterval(s.sample, 50);
  await Promise.all(workers.map((w) => { const done = next(w, 'done'); w.postMessage({ type: 'go' }); return done; }));
  return { before, polled, end: () => Promise.all(workers.map((w) => w.terminate())) };
}

// The host reads all along. `close`: the pages close once the host has read
// everything, and the time after runs from then.
async function readingRun({ pages: count, perPage: each, pad, rounds = 1 }, close) {
  const s = service();
  let pages = [];
  try {
    s.send({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: s.appdata, overlay_key_hex: 'ab'.repeat(32) } });
    const { port } = await s.line((m) => m.type === 'overlay_listening', 60000);
    let before;
    let polled;
    let threaded;
    if (!close && floodThreads > 1) {
      threaded = await threadedStatus(s, port, { pages: count, perPage: each, pad }, floodThreads);
      ({ before, polled } = threaded);
    } else {
      pages = await connectPages(port, count, close ? 'close' : 'status');
      await delay(500);
      before = memoryOf(s.proc.pid);
      polled = setInterval(s.sample, 50);
      for (let round = 0; round < rounds; ++round) await emitAll(s, pages, each, pad, close ? 100 : pages.length);
    }
    await drained(s, 6);
    clearInterval(polled);
    s.sample();
    const read = memoryOf(s.proc.pid);
    const delivered = s.lines.filter((m) => m.channel === 'overlay-status').length;
    if (close) {
      for (const p of pages) p.close();
      pages = [];
    }
    await delay(afterS * 1000);
    const later = memoryOf(s.proc.pid);
    await threaded?.end();
    await s.stop();
    return { before: before.rss, peak: read.peak, sampled: s.sampled, read: read.rss, later: later.rss, delivered: `${delivered} of ${count * each * rounds}` };
  } finally {
    for (const p of pages) p.close();
    s.proc.kill('SIGKILL');
  }
}

// The large-event flood: raw pages, all writing at once from this thread,
// the host read as fast as it writes. "later" is LARGE_AFTER_S after the
// host has read everything.
async function largeRun({ pages: count, perPage: each, chars, afterS: after }) {
  const s = service();
  let pages = [];
  try {
    s.send({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: s.appdata, overlay_key_hex: 'ab'.repeat(32) } });
    const { port } = await s.line((m) => m.type === 'overlay_listening', 60000);
    pages = await Promise.all(Array.from({ length: count },
      (_, i) => rawPage(port, { desktopToken: TOKEN, presetToken: `raw-${i}` })));
    await delay(500);
    const before = memoryOf(s.proc.pid);
    const polled = setInterval(s.sample, 50);
    const frame = clientFrame(`42${JSON.stringify(['overlay:status', { s: 'x'.repeat(chars) }])}`);
    await Promise.all(pages.map((p) => floodPage(p, frame, each)));
    await drained(s, 7);
    clearInterval(polled);
    s.sample();
    const read = memoryOf(s.proc.pid);
    const delivered = s.lines.filter((m) => m.channel === 'overlay-status').length;
    const lost = pages.filter((p) => p.closed).length;
    await delay(after * 1000);
    const later = memoryOf(s.proc.pid);
    for (const p of pages) p.socket.destroy();
    await s.stop();
    return { before: before.rss, peak: read.peak, sampled: s.sampled, read: read.rss, later: later.rss,
      delivered: `${delivered} of ${count * each}${lost ? ` (${lost} pages lost)` : ''}` };
  } finally {
    for (const p of pages) p.socket.destroy();
    s.proc.kill('SIGKILL');
  }
}

// The large-event flood from npm `ws` client pages (flood_memory/ws_pages.mjs):
// each sends its connect as soon as it opens and, 800 ms later, the text
// message 42["overlay:status",{"s":"<chars times y>"}] `perPage` times,
// waiting while the client holds more than 2 MB unsent; the host reads as
// fast as it writes. `one`: every page on one preset; otherwise one preset
// each. With `quiet`, one more page on a preset of its own sends a small
// status every QUIET_EVERY_MS during the flood, and the time each takes to
// reach the host is measured. RSS 5 s and LARGE_AFTER_S s after the flood
// (the last page's events taken).
async function wsRun({ pages: count, perPage: each, chars, afterS: after, quietEveryMs }, { one, quiet }) {
  const s = service();
  let pages = [];
  try {
    s.send({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: s.appdata, overlay_key_hex: 'ab'.repeat(32) } });
    const { port } = await s.line((m) => m.type === 'overlay_listening', 60000);
    const sentAt = new Map();
    const quietTook = [];
    let delivered = 0;
    s.onMessage = (m) => {
      if (m.type !== 'event' || m.channel !== 'overlay-status') return;
      if (m.data?.presetToken !== 'quiet') { ++delivered; return; }
      const at = sentAt.get(m.data.q);
      if (at !== undefined) quietTook.push(performance.now() - at);
    };
    const quietPage = quiet ? await wsPage(port, { desktopToken: TOKEN, presetToken: 'quiet' }) : null;
    pages = await Promise.all(Array.from({ length: count },
      (_, i) => wsPage(port, { desktopToken: TOKEN, presetToken: one ? 'big' : `big-${i}` })));
    await delay(800);
    const before = memoryOf(s.proc.pid);
    const cpu = cpuOf(s.proc.pid);
    const polled = setInterval(s.sample, 50);
    const text = `42${JSON.stringify(['overlay:status', { s: 'y'.repeat(chars) }])}`;
    let q = 0;
    const quietly = quietPage && setInterval(() => {
      sentAt.set(++q, performance.now());
      quietPage.ws.send(`42${JSON.stringify(['overlay:status', { q }])}`);
    }, quietEveryMs);
    const started = performance.now();
    await Promise.all(pages.map((p) => wsFlood(p, text, each)));
    const floodS = (performance.now() - started) / 1000;
    const floodEnd = Date.now();
    if (quietly) clearInterval(quietly);
    await drained(s, 8);
    const cpuS = cpuOf(s.proc.pid) - cpu;
    const read = memoryOf(s.proc.pid);
    const at = {};
    for (const mark of [5, after]) {
      await delay(Math.max(0, mark * 1000 - (Date.now() - floodEnd)));
      if (mark === 5) clearInterval(polled);
      at[mark] = memoryOf(s.proc.pid).rss;
    }
    const lost = pages.filter((p) => p.closed).length;
    const told = dropsTold(s.lines);
    for (const p of [...pages, quietPage]) p?.ws.terminate();
    pages = [];
    await s.stop();
    quietTook.sort((a, b) => a - b);
    const pct = (f) => (quietTook.length ? Number(quietTook[Math.min(quietTook.length - 1, Math.floor(f * quietTook.length))].toFixed(1)) : null);
    return { before: before.rss, peak: read.peak, sampled: s.sampled, read: read.rss, at5: at[5], later: at[after],
      delivered: `${delivered} of ${count * each}${lost ? ` (${lost} pages lost)` : ''}`,
      cpuS: Number(cpuS.toFixed(2)), floodS: Number(floodS.toFixed(2)), told,
      ...(quiet ? { quiet: `${quietTook.length} of ${q}`, quietP50Ms: pct(0.5), quietP99Ms: pct(0.99) } : {}) };
  } finally {
    for (const p of pages) p.ws.terminate();
    s.proc.kill('SIGKILL');
  }
}

// Every page emits its events at once, twice, `gapS` apart; the pages the
// service dropped meanwhile send nothing more. Then all close, and RSS is
// read 10, 30 and AFTER_S s after.
async function soundsRun({ pages: count, presets, perPage: each, pad, gapS }) {
  const s = service();
  let pages = [];
  try {
    s.send({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: s.appdata, overlay_key_hex: 'ab'.repeat(32) } });
    const { port } = await s.line((m) => m.type === 'overlay_listening', 60000);
    await delay(500);
    const before = memoryOf(s.proc.pid);
    pages = await connectPages(port, count, 'sound', 100, presets);
    const polled = setInterval(s.sample, 50);
    const text = 'x'.repeat(pad);
    // One round: every page's events in one go, as a page script's loop
    // would, with no turn of the event loop between them.
    const emitRound = () => {
      for (const p of pages) {
        if (p.connected) for (let i = 0; i < each; ++i) p.emit('overlay:soundEffect', { i, pad: text });
      }
    };
    // The pages' own thread is held by each round's emits, and reads nothing meanwhile.
    const loopDelay = monitorEventLoopDelay({ resolution: 20 });
    loopDelay.enable();
    const started = Date.now();
    emitRound();
    progress(`sounds: round 1 emitted, ${pages.filter((p) => p.connected).length} pages connected`);
    await delay(Math.max(0, gapS * 1000 - (Date.now() - started)));
    emitRound();
    progress(`sounds: round 2 emitted, ${pages.filter((p) => p.connected).length} pages connected`);
    for (const until = Date.now() + 300000; pages.some((p) => p.connected && unsent(p));) {
      if (Date.now() > until) throw new Error('the service stopped reading the pages');
      await delay(50);
    }
    progress(`sounds: handed over, ${pages.filter((p) => p.connected).length} pages connected`);
    await drained(s, 7);
    clearInterval(polled);
    s.sample();
    const read = memoryOf(s.proc.pid);
    const connected = pages.filter((p) => p.connected).length;
    const lostFor = {};
    for (const p of pages) if (p.lostFor) lostFor[p.lostFor] = (lostFor[p.lostFor] ?? 0) + 1;
    const delivered = s.lines.filter((m) => m.channel === 'overlay-sound-effect').length;
    loopDelay.disable();
    const pings = pages.map((p) => p.firstPingAt).filter(Boolean).map((t) => t - started);
    const pagesThread = `the pages' thread held up to ${(loopDelay.max / 1e9).toFixed(1)} s; ` +
      (pings.length ? `first pings read ${(Math.min(...pings) / 1000).toFixed(1)}-${(Math.max(...pings) / 1000).toFixed(1)} s after the first round` : 'no ping read');
    for (const p of pages) p.close();
    pages = [];
    const closedAt = Date.now();
    const at = {};
    for (const mark of [10, 30, afterS]) {
      await delay(Math.max(0, mark * 1000 - (Date.now() - closedAt)));
      at[mark] = memoryOf(s.proc.pid).rss;
    }
    await s.stop();
    return { before: before.rss, peak: read.peak, sampled: s.sampled, read: read.rss, at10: at[10], at30: at[30], later: at[afterS],
      delivered: `${delivered} of ${count * each * 2}, ${connected} pages connected at the end ` +
        `(lost: ${Object.entries(lostFor).map(([why, n]) => `${n} ${why}`).join(', ') || 'none'}; ${pagesThread})` };
  } finally {
    for (const p of pages) p.close();
    s.proc.kill('SIGKILL');
  }
}

// Pages stop reading while a page of their preset floods: RSS before, its
// peak, and STOPPED_AFTER_S after the pages closed; with `reader`, the
// small sound effects the reading page got.
async function stoppedRun(shape, { status, reader }) {
  const s = service();
  let set = null;
  try {
    const port = await overlayPort(s);
    set = await stoppedPages(port, TOKEN, { count: shape.pages, preset: 'fan', readerEvents: reader ? shape.readerEvents : 0,
      readerPad: shape.readerPad, readerEveryMs: shape.readerEveryMs });
    await delay(500);
    const before = memoryOf(s.proc.pid);
    const { sent, got, effects } = await stoppedFlood(set, {
      event: status ? 'overlay:status' : 'overlay:soundEffect', pad: status ? shape.statusPad : shape.soundPad,
      floodMs: shape.floodMs, firstStopMs: shape.firstStopMs, everyMs: shape.everyMs, tick: s.sample,
    });
    s.sample();
    const read = memoryOf(s.proc.pid);
    const lost = set.pages.filter((p) => p.closed).length;
    const sids = set.flooding.sids;
    await closeStopped(set);
    set = null;
    await delay(shape.afterS * 1000);
    const later = memoryOf(s.proc.pid);
    const relays = relayDrops(s.lines);
    await s.stop();
    const senderDrops = reader ? pageQueueDrops(s.lines).bySid.get(sids.sender) ?? 0 : 0;
    return { before: before.rss, peak: read.peak, sampled: s.sampled, read: read.rss, later: later.rss,
      delivered: `${sent} sent${lost ? `, ${lost} stopped pages closed` : ''}`,
      found: { relayedDropsTold: relays.total, socketsNamed: relays.bySid.size,
        ...(reader ? { reader: `${got} of ${effects}${senderDrops ? ` (${senderDrops} dropped by the sender's queue)` : ''}` } : {}) } };
  } finally {
    if (set) await closeStopped(set);
    s.proc.kill('SIGKILL');
  }
}

// The service with its overlay configured; resolves with the port.
async function overlayPort(s) {
  s.send({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: s.appdata, overlay_key_hex: 'ab'.repeat(32) } });
  return (await s.line((m) => m.type === 'overlay_listening', 60000)).port;
}

// Until `figure()`, the counts a run reports, has stayed the same for
// `quietMs`: the page queues' drop reports come paced, about a line a
// second, so counts read as soon as the host has caught up may still grow.
const settleMs = Number(process.env.SETTLE_S ?? 900) * 1000;
async function settled(s, what, figure, { quietMs = 3000, ms = settleMs } = {}) {
  let last = JSON.stringify(figure());
  let since = Date.now();
  for (const until = Date.now() + ms; ;) {
    await delay(200);
    const now = JSON.stringify(figure());
    if (now !== last) { last = now; since = Date.now(); } else if (Date.now() - since >= quietMs) return;
    if (Date.now() > until) {
      throw new Error(`${what} still changing ${ms / 1000} s on (${now}); last host lines: ${JSON.stringify(s.lines.filter((m) => m.type !== 'heartbeat').slice(-4))}`);
    }
  }
}

// The statuses of the pages on presets `ours` reached the host in, as each
// page's seqs in the order its lines came.
function statusesOf(s, ours) {
  const seqs = new Map();
  let delivered = 0;
  s.onMessage = (m) => {
    if (m.type !== 'event' || m.channel !== 'overlay-status' || !ours(m.data?.presetToken)) return;
    ++delivered;
    if (!seqs.has(m.data.p)) seqs.set(m.data.p, []);
    seqs.get(m.data.p).push(m.data.seq);
  };
  return {
    delivered: () => delivered,
    // Pages whose status `seq` never reached the host.
    missing: (count, seq) => Array.from({ length: count }, (_, p) => p).filter((p) => !seqs.get(p)?.includes(seq)).length,
    // Pages whose statuses reached the host out of the order they were sent.
    reordered: () => [...seqs.values()].filter((xs) => xs.some((x, i) => i > 0 && x <= xs[i - 1])).length,
    // Pages whose last status at the host is not `seq`, the last each sent
    // (of those with any), and pages with none.
    lastOlder: (count, seq) => Array.from({ length: count }, (_, p) => seqs.get(p)).filter((xs) => xs && xs.at(-1) !== seq).length,
    none: (count) => Array.from({ length: count }, (_, p) => p).filter((p) => !seqs.has(p)).length,
  };
}

// A flood where the host stops reading: the service with its overlay, and
// a page on each of `presets` in PAGE_THREADS threads. `body(s, pages)`
// floods and returns, once what it counts has settled, the run's figures;
// the service's memory is read before the flood and after `body`.
async function heldPagesRun(presets, body) {
  const s = service();
  let pages;
  try {
    const port = await overlayPort(s);
    pages = await threadedPages(port, TOKEN, presets, pageThreads, pageOptions);
    await delay(500);
    const before = memoryOf(s.proc.pid);
    const polled = setInterval(s.sample, 50);
    const figures = await body(s, pages);
    clearInterval(polled);
    const read = memoryOf(s.proc.pid);
    await pages.end();
    pages = null;
    await s.stop();
    return { before: before.rss, peak: read.peak, sampled: s.sampled, read: read.rss, ...figures };
  } finally {
    await pages?.end();
    s.proc.kill('SIGKILL');
  }
}

const deliveredOf = (delivered, sent, closed) => `${delivered} of ${sent}${closed ? ` (${closed} pages lost)` : ''}`;

// Owed answers: every page on a preset of its own sends a large status
// every 20 ms for 6 s while the host does not read; 5 game queries go
// before the flood and 5 more 3 s into it, and the host reads again 1.5 s
// after the flood. Each query is owed exactly one answer, whatever the
// pages did meanwhile.
function owedRun({ pages: count, everyMs, ticks, queriesAtMs, readAfterMs }) {
  return heldPagesRun(Array.from({ length: count }, (_, i) => `ow-${i}`), async (s, pages) => {
    const answers = new Map();
    const statuses = statusesOf(s, (token) => token?.startsWith('ow-'));
    const onStatus = s.onMessage;
    s.onMessage = (m) => {
      if (m.type === 'game_query_result') answers.set(m.id, (answers.get(m.id) ?? 0) + 1);
      else onStatus(m);
    };
    const query = (id) => s.send({ type: 'game_query', id, engine: 'battle', method: 'state' });
    s.proc.stdout.pause();
    for (let id = 1; id <= 5; ++id) query(id);
    const startAt = wallMs() + 100;
    const during = setTimeout(() => { for (let id = 6; id <= 10; ++id) query(id); }, startAt + queriesAtMs - wallMs());
    const { floodS, closed } = await pages.flood({ everyMs, count: ticks, pad: heldPad, startAt });
    clearTimeout(during);
    await delay(readAfterMs);
    s.proc.stdout.resume();
    await drained(s, 11);
    await settled(s, 'the answers, statuses and channel drops', () => [[...answers], statuses.delivered(), channelDrops(s.lines)]);
    const ids = Array.from({ length: 10 }, (_, i) => answers.get(i + 1) ?? 0);
    const channel = channelDrops(s.lines);
    return { delivered: deliveredOf(statuses.delivered(), count * ticks, closed), floodS: Number(floodS.toFixed(2)),
      found: { answers: ids.join(' '), channelEvents: channel.event ?? 0 },
      // Not the page queues' reports: one socket a second, they can take
      // minutes to come in full.
      told: { outbox: outboxDrops(s.lines), channel } };
  });
}

// Many presets: 500 pages, one preset each, send a large status every 50 ms
// (seq 0..99) while the host does not read; it reads again 1.5 s after the
// flood. What the host is told must add up with what it got: every status
// sent is delivered or counted in some drop report.
function presetsRun({ pages: count, everyMs, ticks, readAfterMs }) {
  return heldPagesRun(Array.from({ length: count }, (_, i) => `pr-${i}`), async (s, pages) => {
    const statuses = statusesOf(s, (token) => token?.startsWith('pr-'));
    s.proc.stdout.pause();
    const { floodS, closed } = await pages.flood({ everyMs, count: ticks, pad: heldPad, startAt: wallMs() + 100 });
    await delay(readAfterMs);
    s.proc.stdout.resume();
    const readAt = Date.now();
    await drained(s, 12);
    // A query sent after the flood is answered before what the pages sent
    // last is all read: what is missing now may still come, late rather
    // than lost.
    const missingAtDrain = statuses.missing(count, ticks - 1);
    await settled(s, 'the statuses and drop reports', () => [statuses.delivered(), pageQueueDrops(s.lines).total, outboxDrops(s.lines), channelDrops(s.lines)]);
    const settledS = (Date.now() - readAt) / 1000 - 3;
    const pageQueues = pageQueueDrops(s.lines).total;
    const outbox = outboxDrops(s.lines);
    const channel = channelDrops(s.lines);
    const toldOf = pageQueues + outbox.superseded + outbox.oldest + (channel.event ?? 0);
    const delivered = statuses.delivered();
    return { delivered: deliveredOf(delivered, count * ticks, closed), floodS: Number(floodS.toFixed(2)),
      found: { lastLost: statuses.missing(count, ticks - 1), lastMissingAtDrain: missingAtDrain, settledS: Number(settledS.toFixed(0)), deliveredAndTold: `${delivered} + ${toldOf} of ${count * ticks}`,
        channel: Object.entries(channel).map(([k, n]) => `${k} ${n}`).join(', '), outbox: `${outbox.superseded} superseded, ${outbox.oldest} oldest` },
      told: { pageQueues, outbox, channel } };
  });
}

// Newest status per page: pages on one preset, where only each page's last
// status matters. `burst`: each sends 3 small statuses at once while the
// host stops reading for 1.5 s. Otherwise each sends one every 20 ms for
// 6 s; "the host stops reading" is read as: from the flood's first status
// until 1.5 s later, so the host is back long before the last ones.
function newestRun({ pages: count, each, everyMs, ticks, readAfterMs }, burst) {
  const preset = burst ? 'nw' : 'nl';
  return heldPagesRun(Array.from({ length: count }, () => preset), async (s, pages) => {
    const statuses = statusesOf(s, (token) => token === preset);
    const last = (burst ? each : ticks) - 1;
    const startAt = wallMs() + 100;
    await delay(startAt - wallMs());
    s.proc.stdout.pause();
    const reading = delay(readAfterMs).then(() => s.proc.stdout.resume());
    const { floodS, closed } = burst ? await pages.burst({ each }) : await pages.flood({ everyMs, count: ticks, startAt });
    await reading;
    await drained(s, 13);
    const missingAtDrain = statuses.missing(count, last);
    await settled(s, 'the statuses and the outbox\'s and channel\'s drops', () => [statuses.delivered(), outboxDrops(s.lines), channelDrops(s.lines)]);
    const outbox = outboxDrops(s.lines);
    return { delivered: deliveredOf(statuses.delivered(), count * (last + 1), closed),
      ...(burst ? {} : { floodS: Number(floodS.toFixed(2)) }),
      found: { lastLost: statuses.missing(count, last), lastMissingAtDrain: missingAtDrain, reordered: statuses.reordered(), outbox: `${outbox.superseded} superseded, ${outbox.oldest} oldest` },
      // Not the page queues' reports (as in `owed`); what is lost is read
      // off the statuses.
      told: { outbox, channel: channelDrops(s.lines) } };
  });
}

// The newest status past the bound of every page queue: every page, on a
// preset of its own, sends `each` statuses of HELD_PAD characters (seq 0 up;
// the even pages in one write, the odd ones `gapMs` apart) while the host
// does not read for `heldS`; then the host reads until `quietS` pass with no
// status. The pages stay connected and send nothing more. No page's last
// status at the host may be older than one it sent later; pages whose
// every status was refused have none (and are told).
function lastStatusRun({ pages: count, each, gapMs, heldS, quietS }) {
  return heldPagesRun(Array.from({ length: count }, (_, i) => `ls-${i}`), async (s, pages) => {
    const statuses = statusesOf(s, (token) => token?.startsWith('ls-'));
    s.proc.stdout.pause();
    const heldAt = Date.now();
    const { closed } = await pages.halves({ each, pad: heldPad, gapMs });
    await delay(Math.max(0, heldS * 1000 - (Date.now() - heldAt)));
    s.proc.stdout.resume();
    await settled(s, 'the statuses', () => statuses.delivered(), { quietMs: quietS * 1000 });
    const told = pageQueueDrops(s.lines).total;
    return { delivered: deliveredOf(statuses.delivered(), count * each, closed),
      found: { lastOlder: statuses.lastOlder(count, each - 1), none: statuses.none(count), deliveredAndTold: `${statuses.delivered()} + ${told} of ${count * each}` },
      told: { pageQueues: told, outbox: outboxDrops(s.lines), channel: channelDrops(s.lines) } };
  });
}

// Sends `message(seq)` `batch` at a time until the page's client holds
// bytes it could not hand over, and still holds some 500 ms later: the
// service is no longer reading the page as fast as it sends. A page whose
// bytes all went (into the kernel, or read and dropped) sends another batch.
async function backUp(page, message, batch, ms = 30000) {
  let seq = 0;
  for (const until = Date.now() + ms; ;) {
    if (page.closed) throw new Error('a filler page was closed before its sends backed up');
    if (page.ws.bufferedAmount === 0) {
      for (let n = 0; n < batch; ++n) page.ws.send(message(seq++), { binary: false });
    }
    await delay(500);
    if (page.ws.bufferedAmount > 0) {
      let held = true;
      for (let look = 0; look < 10 && held; ++look) {
        await delay(50);
        held = page.ws.bufferedAmount > 0;
      }
      if (held) return seq;
    }
    if (Date.now() > until) throw new Error(`a filler's sends never backed up (${seq} sent, ${page.ws.bufferedAmount} bytes unsent)`);
  }
}

// Refused events told: while the host does not read, 10 filler pages (a
// preset each) each send large statuses, TOLD_FILL at once, until their
// sends back up (`backUp`: the service no longer reads them as they send,
// the way to the host being spent, and it stays spent while the host does
// not read); then page S on a preset of its own sends 100 small sound
// effects (`alert`: audio alerts) at once and closes (`open`: stays open and
// sends nothing more). The host reads again 1 s later. Each of S's events must reach the
// host or be counted against S's sid in a page queue's drop report; the
// counts are read 5 s after the host reads again (nothing is sent after
// S's events, so that is 5 s of quiet) and 10 s after.
async function toldRun({ fillers, fillPerPage, events, readAfterMs, countAtS }, { alert, open }) {
  const s = service();
  let pages = [];
  try {
    const port = await overlayPort(s);
    const [event, channel] = alert ? ['overlay:audioAlert', 'overlay-audio-alert'] : ['overlay:soundEffect', 'overlay-sound-effect'];
    let delivered = 0;
    s.onMessage = (m) => {
      if (m.type === 'event' && m.channel === channel && m.data?.presetToken === 'ts') ++delivered;
    };
    const fill = await sioPages(port, TOKEN, fillers, (i) => `tf-${i}`, pageOptions);
    const [page] = await sioPages(port, TOKEN, 1, () => 'ts', pageOptions);
    pages = [...fill, page];
    await delay(500);
    const before = memoryOf(s.proc.pid);
    const polled = setInterval(s.sample, 50);
    s.proc.stdout.pause();
    const pad = Buffer.from('p'.repeat(heldPad));
    await Promise.all(fill.map((p, i) => backUp(p, (seq) => statusWithPad(i, seq, pad), fillPerPage)));
    for (let n = 0; n < events; ++n) page.ws.send(`42${JSON.stringify([event, { n }])}`);
    if (!open) page.ws.close();
    await delay(readAfterMs);
    s.proc.stdout.resume();
    const readAt = Date.now();
    const counts = {};
    for (const mark of countAtS) {
      await delay(Math.max(0, mark * 1000 - (Date.now() - readAt)));
      const toldOf = pageQueueDrops(s.lines).bySid.get(page.sid) ?? 0;
      counts[`at${mark}s`] = `${delivered} delivered, ${toldOf} told, ${events - delivered - toldOf} neither`;
    }
    clearInterval(polled);
    const read = memoryOf(s.proc.pid);
    const pageQueues = pageQueueDrops(s.lines);
    for (const p of pages) p.ws.terminate();
    pages = [];
    await s.stop();
    return { before: before.rss, peak: read.peak, sampled: s.sampled, read: read.rss,
      delivered: `${delivered} of ${events}`, found: counts,
      told: { pageQueues: pageQueues.total, pageQueuesUnnamed: pageQueues.unnamed, outbox: outboxDrops(s.lines), channel: channelDrops(s.lines) } };
  } finally {
    for (const p of pages) p.ws.terminate();
    s.proc.kill('SIGKILL');
  }
}

const tls = makeTls();
const runners = {
  cloud: () => cloudRun(tls),
  pages: pagesRun,
  status: () => readingRun(status, false),
  close: () => readingRun(closing, true),
  large: () => largeRun(largeFlood),
  sounds: () => soundsRun(sounds),
  'ws-one': () => wsRun(wsFloodShape, { one: true }),
  'ws-each': () => wsRun(wsFloodShape, { one: false }),
  'ws-quiet': () => wsRun(wsFloodShape, { one: true, quiet: true }),
  owed: () => owedRun(owed),
  presets: () => presetsRun(manyPresets),
  newest: () => newestRun(newest, true),
  'newest-long': () => newestRun(newestLong, false),
  told: () => toldRun(told, { alert: false, open: false }),
  'told-alert': () => toldRun(told, { alert: true, open: false }),
  'told-open': () => toldRun(told, { alert: false, open: true }),
  'told-alert-open': () => toldRun(told, { alert: true, open: true }),
  'last-status': () => lastStatusRun(lastStatus),
  stopped: () => stoppedRun(stopped, { status: false, reader: false }),
  'stopped-status': () => stoppedRun(stopped, { status: true, reader: false }),
  'stopped-reader': () => stoppedRun(stopped, { status: false, reader: true }),
};

const results = {};
try {
  for (const scenario of scenarios) {
    results[scenario] = [];
    for (let run = 0; run < runs; ++run) {
      const load = os.loadavg()[0];
      const r = await runners[scenario]();
      const row = { scenario, run: run + 1, load: Number(load.toFixed(2)),
        ...Object.fromEntries(['before', 'peak', 'sampled', 'read', 'at5', 'at10', 'at30', 'later'].filter((k) => r[k] !== undefined)
          .map((k) => [`${k}MiB`, Number((r[k] / MiB).toFixed(1))])),
        delivered: r.delivered,
        ...Object.fromEntries(['cpuS', 'floodS', 'found', 'told', 'quiet', 'quietP50Ms', 'quietP99Ms'].filter((k) => r[k] !== undefined).map((k) => [k, r[k]])) };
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
  status: `page flood: ${status.pages} pages x ${status.perPage} x ${status.pad / 1000} KB overlay:status, host reading`,
  close: `page flood: ${closing.pages} pages x ${closing.perPage} x ${closing.pad / 1000} KB overlay:status x ${closing.rounds}, host reading, then closed`,
  large: `raw Engine.IO pages: ${largeFlood.pages} x ${largeFlood.perPage} x ${largeFlood.chars} characters overlay:status, host reading (later: ${largeFlood.afterS} s)`,
  sounds: `page flood: ${sounds.pages} pages on ${sounds.presets} presets x ${sounds.perPage} x ${sounds.pad / 1000} KB overlay:soundEffect, twice ${sounds.gapS} s apart, host reading, then closed (10 s / 30 s / ${afterS} s later)`,
};
const wsWhat = (presets) => `ws pages, ${presets}: ${wsFloodShape.pages} x ${wsFloodShape.perPage} x ${wsFloodShape.chars} characters overlay:status, host reading`;
what['ws-one'] = wsWhat('one preset');
what['ws-each'] = wsWhat('one preset each');
what['ws-quiet'] = `${wsWhat('one preset')}, and a quiet page's status every ${wsFloodShape.quietEveryMs} ms`;
what.owed = `held host, owed answers: ${owed.pages} pages (a preset each) x a ${heldPad}-character status every ${owed.everyMs} ms x ${owed.ticks}, 5 game queries before and 5 ${owed.queriesAtMs / 1000} s in`;
what.presets = `held host, many presets: ${manyPresets.pages} pages (a preset each) x a ${heldPad}-character status every ${manyPresets.everyMs} ms x ${manyPresets.ticks}`;
what.newest = `held host ${newest.readAfterMs / 1000} s, newest status: ${newest.pages} pages on one preset x ${newest.each} small statuses at once`;
what['newest-long'] = `held host ${newestLong.readAfterMs / 1000} s, newest status: ${newestLong.pages} pages on one preset x a small status every ${newestLong.everyMs} ms x ${newestLong.ticks}`;
for (const [scenario, how] of Object.entries({ told: 'sound effects, S closes', 'told-alert': 'audio alerts, S closes', 'told-open': 'sound effects, S stays open', 'told-alert-open': 'audio alerts, S stays open' })) {
  what[scenario] = `held host, refused events told: ${told.fillers} fillers' statuses (${told.fillPerPage} at a time) until they back up, then S ${told.events} ${how}`;
}
for (const [scenario, how] of Object.entries({ stopped: `overlay:soundEffect of ${stopped.soundPad} characters`, 'stopped-status': `overlay:status of ${stopped.statusPad} characters`,
  'stopped-reader': `overlay:soundEffect of ${stopped.soundPad} characters, and a reading page gets ${stopped.readerEvents} small effects another page sends every ${stopped.readerEveryMs} ms` })) {
  what[scenario] = `stopped pages: ${stopped.pages} pages on one preset stop reading ${stopped.everyMs} ms apart while another floods ${how} for ${stopped.floodMs / 1000} s (later: ${stopped.afterS} s after they close)`;
}
what['last-status'] = `held host ${lastStatus.heldS} s, last status: ${lastStatus.pages} pages (a preset each) x ${lastStatus.each} ${heldPad}-character statuses, half in one write, half ${lastStatus.gapMs} ms apart`;
const held = (scenario) => ['owed', 'presets', 'newest', 'newest-long', 'last-status'].includes(scenario) || scenario.startsWith('told') || scenario.startsWith('stopped');
console.log(`${bin}, ${runs} runs each; RSS in MiB (min-max)`);
if (Object.keys(results).some((scenario) => !scenario.startsWith('ws-') && !held(scenario))) {
  console.log(`| flood | load (1 min) | before | peak (VmHWM) | peak sampled | once the host read | later (${afterS} s; large ${largeFlood.afterS} s) | delivered to the host |`);
  console.log('|---|---|---|---|---|---|---|---|');
  for (const [scenario, rows] of Object.entries(results)) {
    if (scenario.startsWith('ws-') || held(scenario)) continue;
    const col = (k) => range(rows.map((x) => x[k]));
    const loads = rows.map((x) => x.load);
    const later = rows[0].at10MiB === undefined ? col('laterMiB') : `${col('at10MiB')} / ${col('at30MiB')} / ${col('laterMiB')}`;
    console.log(`| ${what[scenario]} | ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)} | ${col('beforeMiB')} | ${col('peakMiB')} | ${col('sampledMiB')} | ${col('readMiB')} | ${later} | ${rows.map((x) => x.delivered).join(', ')} |`);
  }
}
const wsRows = Object.entries(results).filter(([scenario]) => scenario.startsWith('ws-'));
if (wsRows.length) {
  console.log(`| flood | load (1 min) | before | peak (VmHWM) | peak sampled | 5 s after | ${wsFloodShape.afterS} s after | delivered | service CPU s | flood s | quiet page p50 / p99 ms |`);
  console.log('|---|---|---|---|---|---|---|---|---|---|---|');
  for (const [scenario, rows] of wsRows) {
    const col = (k) => range(rows.map((x) => x[k]));
    const fixed = (k) => `${Math.min(...rows.map((x) => x[k])).toFixed(2)}-${Math.max(...rows.map((x) => x[k])).toFixed(2)}`;
    const loads = rows.map((x) => x.load);
    const quietMs = rows[0].quietP99Ms === undefined ? '' : rows.map((x) => `${x.quietP50Ms} / ${x.quietP99Ms}`).join(', ');
    console.log(`| ${what[scenario]} | ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)} | ${col('beforeMiB')} | ${col('peakMiB')} | ${col('sampledMiB')} | ${col('at5MiB')} | ${col('laterMiB')} | ${rows.map((x) => x.delivered).join(', ')} | ${fixed('cpuS')} | ${fixed('floodS')} | ${quietMs} |`);
  }
}
const heldRows = Object.entries(results).filter(([scenario]) => held(scenario));
if (heldRows.length) {
  // One line a run: what each shape found is its own, and a fault shows in
  // single runs.
  console.log('| flood | run | load (1 min) | before | peak (VmHWM) | peak sampled | flood s | delivered | found |');
  console.log('|---|---|---|---|---|---|---|---|---|');
  for (const [scenario, rows] of heldRows) {
    for (const x of rows) {
      const found = Object.entries(x.found).map(([k, v]) => `${k}: ${v}`).join('; ');
      console.log(`| ${x.run === 1 ? what[scenario] : ''} | ${x.run} | ${x.load.toFixed(1)} | ${x.beforeMiB} | ${x.peakMiB} | ${x.sampledMiB} | ${x.floodS ?? ''} | ${x.delivered} | ${found} |`);
    }
  }
}
process.exit(0);
