// How the service ends, and keeps its pages, while the host does not read
// its output. The host is played on the service's stdin/stdout; "stops
// reading" leaves stdout unread, so the pipe fills. Pages are npm `ws` 8
// clients speaking Engine.IO by hand (flood_memory/ws_pages.mjs: they
// answer "2" with "3" and start once they have "overlay:initialState"),
// spread over PAGE_THREADS (4) threads, under the zero mask unless
// RANDOM_MASKS=1 (then one thread gives the exact client of a browser).
//
//  end-close, end-shutdown: the overlay configured, a Disc Drop match on
//      preset "dd-1", the relay configured with one TCP game whose client is
//      connected. END_PAGES (100) pages, a preset each, send
//      42["overlay:status",{"p","seq","pad":"<90,000 chars>"}] every 20 ms,
//      skipping a turn while 2 MB of theirs is unsent, until the service
//      exits. The host stops reading; every 100 ms it writes one line each
//      of ping, game_query, relay_probe, relay_fire, chat_send,
//      probe_native, mod_action, webcast_fetch, apple_music and an unknown
//      type; 2 s in, Disc Drop's updateSettings (theme gold) and pauseMatch
//      for dd-1; END_AFTER_S (20) s in it closes stdin (`end-close`) or
//      writes `shutdown` (`end-shutdown`) and still does not read;
//  quiet-close, quiet-shutdown: the same with no pages;
//  end-sigint, end-hangup: as end-close, but the end is SIGINT, or the
//      host closing both pipes;
//  pings-shutdown: no overlay; PINGS (6,000) pings written at once without
//      reading, then `shutdown`.
// Each reports the time from the end to the exit, the exit status, and
// whether the Disc Drop save holds theme gold and paused.
//
//  heartbeat: HB_PAGES (20) pages, a preset each, answer every "2" with
//      "3" and send the 90 KB status every HB_EVERY_MS (20) ms for HB_S (60)
//      s, skipping a turn while 2 MB is unsent, while the host does not
//      read: the pages the service closed, and when.
//  heartbeat-silent: one page that answers no ping and sends nothing
//      after its welcome, beside one that answers: when each was closed
//      (the service's ping comes 25 s after the handshake, its timeout 20 s
//      later).
//
// Run: node bench/host_end_bench.mjs [path to corvantis-sidecar] [scenarios, comma-separated]
// Environment: RUNS (3), and the figures above.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { sioPage, wallMs } from './flood_memory/ws_pages.mjs';
import { threadedPages } from './flood_memory/page_threads.mjs';
import { onJsonLines } from '../tests/e2e/json_lines.mjs';
import { askEverything, discDropSave, relayGameClient } from '../tests/e2e/host_peers.mjs';

const bin = path.resolve(process.argv[2] ?? 'build/release/corvantis-sidecar');
const scenarios = (process.argv[3] ?? 'end-close,end-shutdown,quiet-close,quiet-shutdown').split(',');
const runs = Number(process.env.RUNS ?? 3);
const pageThreads = Number(process.env.PAGE_THREADS ?? 4);
const pageOptions = { zeroMask: process.env.RANDOM_MASKS !== '1' };
const TOKEN = 'bench-end-token';
const PAD = 90_000;
const MOST_UNSENT = 2e6;
const ending = {
  pages: Number(process.env.END_PAGES ?? 100),
  everyMs: 20,
  linesEveryMs: 100,
  controlsAtMs: 2000,
  endAtMs: Number(process.env.END_AFTER_S ?? 20) * 1000,
  waitS: Number(process.env.END_WAIT_S ?? 30),
};
const pings = Number(process.env.PINGS ?? 6000);
const heartbeat = {
  pages: Number(process.env.HB_PAGES ?? 20),
  everyMs: Number(process.env.HB_EVERY_MS ?? 20),
  seconds: Number(process.env.HB_S ?? 60),
};
const t0 = performance.now();
const progress = (what) => process.stderr.write(`[${((performance.now() - t0) / 1000).toFixed(1)} s] ${what}\n`);

// The service on a fresh folder, its host lines kept as a few fields.
function service() {
  const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-end-bench-'));
  const proc = spawn(bin, [], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, NO_COLOR: '1', LOCALAPPDATA: appdata, APPDATA: appdata, HOME: appdata },
  });
  const s = { proc, appdata, lines: [], stderr: '' };
  onJsonLines(proc.stdout, (m) => s.lines.push({ type: m.type, id: m.id, port: m.port, message: m.message, listening: m.listening }));
  proc.stderr.on('data', (c) => { s.stderr = (s.stderr + c).slice(-4000); });
  proc.stdin.on('error', () => {});
  s.exited = once(proc, 'exit').then(([code, signal]) => ({ code, signal, at: wallMs() }));
  s.send = (m) => proc.stdin.write(`${JSON.stringify(m)}\n`);
  s.line = async (pred, what, ms = 60000) => {
    for (const until = Date.now() + ms; ;) {
      const found = s.lines.find(pred);
      if (found) return found;
      if (Date.now() > until) throw new Error(`no ${what} within ${ms} ms; stderr: ${s.stderr}`);
      await delay(20);
    }
  };
  s.remove = () => fs.rmSync(appdata, { recursive: true, force: true });
  return s;
}

// The Disc Drop save of dd-1, as the bench reports it.
function saveOf(appdata) {
  try {
    const { theme, paused } = discDropSave(appdata, 'dd-1');
    return `theme ${theme}, ${paused ? 'paused' : 'running'}`;
  } catch (e) {
    return `unreadable (${e.code ?? e.message})`;
  }
}

// Shape 1 and 2: `pages` pages flood (none for the quiet shapes), the host
// writes its lines without reading, then ends as `how` says at endAtMs.
async function endRun({ pages: count, everyMs, linesEveryMs, controlsAtMs, endAtMs, waitS }, how, withPages) {
  const s = service();
  let pages = null;
  let game = null;
  try {
    s.send({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: s.appdata, overlay_key_hex: 'ab'.repeat(32) } });
    const { port } = await s.line((m) => m.type === 'overlay_listening', 'overlay_listening');
    s.send({ type: 'game_control', engine: 'discDrop', method: 'startMatch', token: 'dd-1', args: { settings: { countdownSeconds: 600, minParticipants: 5 } } });
    game = await relayGameClient(s);
    if (withPages) pages = await threadedPages(port, TOKEN, Array.from({ length: count }, (_, i) => `end-${i}`), pageThreads, pageOptions);
    s.send({ type: 'game_query', id: 1, engine: 'discDrop', method: 'getState', token: 'dd-1' });
    await s.line((m) => m.type === 'game_query_result' && m.id === 1, 'the Disc Drop state');
    s.proc.stdout.pause();
    const startAt = wallMs() + 100;
    const flood = pages?.flood({ everyMs, count: 1e9, pad: PAD, startAt, most: MOST_UNSENT });
    await delay(startAt - wallMs());
    let id = 10;
    let written = 0;
    const writing = setInterval(() => { askEverything(s, id); id += 10; written += 10; }, linesEveryMs);
    const controls = setTimeout(() => {
      s.send({ type: 'game_control', engine: 'discDrop', method: 'updateSettings', token: 'dd-1', args: { settings: { theme: 'gold' } } });
      s.send({ type: 'game_control', engine: 'discDrop', method: 'pauseMatch', token: 'dd-1', args: {} });
    }, controlsAtMs);
    await delay(startAt + endAtMs - wallMs());
    clearInterval(writing);
    clearTimeout(controls);
    const endedAt = wallMs();
    if (how === 'close') s.proc.stdin.end();
    else if (how === 'shutdown') s.send({ type: 'shutdown' });
    else if (how === 'sigint') s.proc.kill('SIGINT');
    else if (how === 'hangup') { s.proc.stdin.destroy(); s.proc.stdout.destroy(); }
    progress(`${how}: the end is written (${written} lines before it)`);
    const limit = delay(waitS * 1000).then(() => null);
    const exit = await Promise.race([s.exited, limit]);
    pages?.stop();
    await flood;
    const exitS = exit ? ((exit.at - endedAt) / 1000).toFixed(2) : `none within ${waitS}`;
    let afterReading = '';
    if (!exit) {
      // As the host that gives up would: it reads again, and the service ends.
      const readAt = wallMs();
      s.proc.stdout.resume();
      if (how !== 'close') s.proc.stdin.end();
      const late = await Promise.race([s.exited, delay(60000).then(() => null)]);
      afterReading = late ? `; exit ${((late.at - readAt) / 1000).toFixed(2)} s after the host read again` : '; none 60 s after the host read again';
    }
    const code = exit ? (exit.code ?? exit.signal) : '';
    return { linesWritten: written, exitS, code, save: saveOf(s.appdata), afterReading, stderrTail: exit ? s.stderr.split('\n').filter((l) => /not written|lost/.test(l)).join(' | ') : '' };
  } finally {
    pages?.stop();
    await pages?.end();
    game?.destroy();
    s.proc.kill('SIGKILL');
    s.remove();
  }
}

// 6,000 pings written at once while the host does not read, then shutdown.
async function pingsRun(count, waitS = 30) {
  const s = service();
  try {
    await s.line((m) => m.type === 'ready', 'ready');
    s.proc.stdout.pause();
    for (let id = 1; id <= count; ++id) s.send({ type: 'ping', id });
    const endedAt = wallMs();
    s.send({ type: 'shutdown' });
    const exit = await Promise.race([s.exited, delay(waitS * 1000).then(() => null)]);
    return { pings: count, exitS: exit ? ((exit.at - endedAt) / 1000).toFixed(2) : `none within ${waitS}`, code: exit ? (exit.code ?? exit.signal) : '' };
  } finally {
    s.proc.kill('SIGKILL');
    s.remove();
  }
}

// Shape 3: pages flood for `seconds` while the host does not read; the
// pages the service closed meanwhile, and when (from the flood's start).
async function heartbeatRun({ pages: count, everyMs, seconds }) {
  const s = service();
  let pages = null;
  try {
    s.send({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: s.appdata, overlay_key_hex: 'ab'.repeat(32) } });
    const { port } = await s.line((m) => m.type === 'overlay_listening', 'overlay_listening');
    pages = await threadedPages(port, TOKEN, Array.from({ length: count }, (_, i) => `hb-${i}`), pageThreads, pageOptions);
    s.proc.stdout.pause();
    const startAt = wallMs() + 100;
    const { closed, skipped, floodS } = await pages.flood({ everyMs, count: Math.round((seconds * 1000) / everyMs), pad: PAD, startAt, most: MOST_UNSENT });
    s.proc.stdout.resume();
    return { pages: count, everyMs, floodS: floodS.toFixed(1), closed, skipped };
  } finally {
    await pages?.end();
    s.proc.kill('SIGKILL');
    s.remove();
  }
}

// One page that goes silent after its welcome (no pong, nothing sent) and
// one that answers: when the service closed each, from the welcome.
async function silentRun() {
  const s = service();
  const pages = [];
  try {
    s.send({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: s.appdata, overlay_key_hex: 'ab'.repeat(32) } });
    const { port } = await s.line((m) => m.type === 'overlay_listening', 'overlay_listening');
    const answering = await sioPage(port, { desktopToken: TOKEN, presetToken: 'hb-answering' });
    const silent = await sioPage(port, { desktopToken: TOKEN, presetToken: 'hb-silent' });
    const welcomedAt = wallMs();
    pages.push(answering, silent);
    // The silent page stops answering pings: its "3" never goes.
    silent.ws.send = () => {};
    const closedAt = new Map();
    for (const [name, page] of [['answering', answering], ['silent', silent]]) page.ws.on('close', () => closedAt.set(name, wallMs()));
    for (const until = Date.now() + 60000; !closedAt.has('silent') && Date.now() < until;) await delay(100);
    await delay(1000);
    const when = (name) => (closedAt.has(name) ? `${((closedAt.get(name) - welcomedAt) / 1000).toFixed(1)} s` : 'open');
    return { silentClosedAfter: when('silent'), answeringClosedAfter: when('answering') };
  } finally {
    for (const p of pages) p.ws.terminate();
    s.proc.kill('SIGKILL');
    s.remove();
  }
}

const runners = {
  'end-close': () => endRun(ending, 'close', true),
  'end-shutdown': () => endRun(ending, 'shutdown', true),
  'end-sigint': () => endRun(ending, 'sigint', true),
  'end-hangup': () => endRun(ending, 'hangup', true),
  'quiet-close': () => endRun(ending, 'close', false),
  'quiet-shutdown': () => endRun(ending, 'shutdown', false),
  'pings-shutdown': () => pingsRun(pings),
  heartbeat: () => heartbeatRun(heartbeat),
  'heartbeat-silent': () => silentRun(),
};

console.log(`${bin}, ${runs} runs each`);
for (const scenario of scenarios) {
  if (!runners[scenario]) throw new Error(`no scenario ${scenario}`);
  for (let run = 1; run <= runs; ++run) {
    const load = os.loadavg()[0].toFixed(1);
    const row = await runners[scenario]();
    console.log(JSON.stringify({ scenario, run, load, ...row }));
    progress(`${scenario} run ${run} done`);
  }
}
process.exit(0);
