// The overlay game host through the real service: games started by the
// host's game_control lines, 100 npm socket.io-client pages connected, and
//  (1) the game tick's CPU cost: the service's CPU time (/proc/<pid>/stat)
//      over a window with no input from the host or the pages, once with no
//      game running and once with 20 presets of Throne King, Guess the
//      Number, Coin Match and Disc Drop each (Disc Drop half in its join
//      window, half in its buy-back window), every clock long enough to run
//      through the window;
//  (2) the latency of a page event: "overlay:status" from one page of a
//      preset to the "preset:statusUpdate" it causes at the preset's other
//      page, beside the same relay done by a minimal npm socket.io server
//      (a child process of this script) in the same run, in alternating
//      blocks, both with the same 100 pages' worth of clients.
// Run: node bench/overlay_host_bench.mjs [path to corvantis-sidecar] [window s] [events per server]
//      defaults: build/release/corvantis-sidecar, 30, 3000
// Environment: GAMES=0 starts no game (no tick figure): the page events'
// latency with no tick and no game emits beside them. RELAY_TIMES=<file>
// writes each relayed event as "service|npm seq sent_ns received_ns", on the
// monotonic clock a trace of the service (perf -k CLOCK_MONOTONIC) uses, so
// a slow event can be found in it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { setTimeout as delay } from 'node:timers/promises';
import { clockTick, cpuSeconds as processCpuSeconds, percentile, startOverlayService } from './bench_lib.mjs';

const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url));

// ---- The Node relay, run as a child process: node overlay_host_bench.mjs --node-relay ----

if (process.argv[2] === '--node-relay') {
  const { Server } = require('socket.io');
  const http = createServer();
  const io = new Server(http, { path: '/api/ws' });
  io.on('connection', (socket) => {
    const token = socket.handshake.auth?.presetToken;
    if (typeof token !== 'string' || token === '') return;
    const room = `preset:${token}`;
    socket.join(room);
    socket.on('overlay:status', (data) => {
      const update = { presetId: token, ...(data && typeof data === 'object' ? data : {}) };
      socket.to(room).emit('preset:statusUpdate', update);
    });
  });
  http.listen(0, '127.0.0.1', () => console.log(`listening ${http.address().port}`));
  process.on('SIGTERM', () => process.exit(0));
} else {
  await main();
}

async function main() {
  const { io } = require('socket.io-client');
  const bin = process.argv[2] ?? 'build/release/corvantis-sidecar';
  const windowS = Number(process.argv[3] ?? 30);
  const events = Number(process.argv[4] ?? 3000);
  const withGames = process.env.GAMES !== '0';
  const relayTimes = process.env.RELAY_TIMES;
  const TOKEN = 'bench-overlay-token';
  const PER_GAME = 20;
  const PAGES = 100;
  const PACE_MS = 4;
  const BLOCKS = 6;
  const t0 = performance.now();
  const progress = (what) => process.stderr.write(`[${((performance.now() - t0) / 1000).toFixed(1)} s] ${what}\n`);

  // ---- The service ----
  const { proc: service, send, hostMessage, port: servicePort, stop: stopService } = await startOverlayService(bin, { token: TOKEN });

  progress('service listening');

  // ---- The Node relay ----
  const relay = spawn(process.execPath, [new URL(import.meta.url).pathname, '--node-relay'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const relayPort = await new Promise((resolve) => {
    let text = '';
    relay.stdout.on('data', (c) => {
      text += c;
      const m = /listening (\d+)/.exec(text);
      if (m) resolve(Number(m[1]));
    });
  });
  progress('node relay listening');

  // ---- Pages: two on each of 50 presets, all 20 Disc Drop ones among them ----
  const games = {
    tk: Array.from({ length: PER_GAME }, (_, i) => `tk-${i}`),
    gn: Array.from({ length: PER_GAME }, (_, i) => `gn-${i}`),
    cm: Array.from({ length: PER_GAME }, (_, i) => `cm-${i}`),
    dd: Array.from({ length: PER_GAME }, (_, i) => `dd-${i}`),
  };
  const pagedPresets = [...games.dd, ...games.tk.slice(0, 10), ...games.cm.slice(0, 10), ...games.gn.slice(0, 10)];

  function page(port, token) {
    const socket = io(`http://127.0.0.1:${port}`, {
      path: '/api/ws', transports: ['websocket'], reconnection: false, forceNew: true,
      auth: { desktopToken: TOKEN, presetToken: token },
    });
    const p = { socket, token, received: 0 };
    socket.onAny(() => { p.received += 1; });
    p.ready = new Promise((resolve, reject) => {
      // The service's connect steps end with the initial state; the Node relay has none.
      if (port === servicePort) socket.once('overlay:initialState', resolve);
      else socket.once('connect', resolve);
      socket.once('connect_error', reject);
    });
    return p;
  }
  const pairs = (port) => pagedPresets.map((token) => [page(port, token), page(port, token)]);
  const servicePairs = pairs(servicePort);
  const relayPairs = pairs(relayPort);
  await Promise.all([...servicePairs, ...relayPairs].flat().map((p) => p.ready));
  if (servicePairs.flat().length !== PAGES) throw new Error('page count');
  progress('pages connected');

  // ---- (1) The tick's CPU cost ----
  const cpuSeconds = () => processCpuSeconds(service.pid);
  const received = () => servicePairs.flat().reduce((n, p) => n + p.received, 0);
  async function quietWindow() {
    await delay(1000);  // let whatever the last input started settle
    const before = cpuSeconds();
    const got = received();
    const start = performance.now();
    await delay(windowS * 1000);
    const wall = (performance.now() - start) / 1000;
    return { cpu: cpuSeconds() - before, wall, emits: received() - got };
  }

  const idle = await quietWindow();
  progress('window without games done');

  let nextQueryId = 1;
  async function query(engine, method, token) {
    const id = nextQueryId++;
    const answer = hostMessage((m) => m.type === 'game_query_result' && m.id === id);
    send({ type: 'game_query', id, engine, method, token });
    return (await answer).data;
  }
  let busy = null;
  let perPassMs = null;
  if (withGames) {
    const control = (engine, method, token, args) => send({ type: 'game_control', engine, method, token, args });
    const LONG = 100000;
    for (const token of games.tk) control('throneKing', 'startMatch', token, { settings: { countdown: LONG } });
    for (const token of games.gn) control('guessTheNumber', 'startMatch', token, { settings: { guessMode: 'gift', maxDuration: LONG } });
    for (const token of games.cm) control('coinMatch', 'startMatch', token, { settings: { countdown: LONG } });
    for (const token of games.dd) control('discDrop', 'startMatch', token, { settings: { joinWindowSeconds: LONG, buybackWindowSeconds: LONG } });
    // The host's lines are taken in order: once a query is answered, every game has started.
    await query('overlayServer', 'counts');
    // Half of Disc Drop into its buy-back window: the join skipped, the tick
    // starts round 1, the page reports its end.
    const pageOf = (token) => servicePairs.find(([a]) => a.token === token)[0];
    await Promise.all(games.dd.slice(PER_GAME / 2).map(async (token) => {
      const sender = pageOf(token);
      const roundStart = new Promise((resolve) => sender.socket.once('discDrop:roundStart', resolve));
      const buyback = new Promise((resolve) => sender.socket.once('discDrop:buybackTick', resolve));
      sender.socket.emit('discDrop:skipTimer');
      await roundStart;
      sender.socket.emit('discDrop:roundEnded', { entryCounts: { ann: 1, bea: 1 }, eliminated: [] });
      await buyback;
    }));
    const running = [];
    for (const token of games.dd) running.push((await query('discDrop', 'getState', token)).phase);
    running.sort();
    if (running.join() !== [...Array(PER_GAME / 2).fill('BUYBACK'), ...Array(PER_GAME / 2).fill('JOIN')].join()) {
      throw new Error(`Disc Drop phases: ${running}`);
    }
    progress('games running');

    busy = await quietWindow();
    const passes = busy.wall / 0.2;
    perPassMs = ((busy.cpu - idle.cpu * (busy.wall / idle.wall)) / passes) * 1000;
    progress('window with games done');
  }

  // ---- (2) Page event to the emit it causes ----
  const times = [];  // RELAY_TIMES lines
  async function relayBlock(pairsOf, count, warmUp = false) {
    const server = pairsOf === servicePairs ? 'service' : 'npm';
    const sent = new Map();
    const sentNs = new Map();
    const latencies = [];
    let done;
    const finished = new Promise((resolve) => { done = resolve; });
    const onUpdate = (data) => {
      const at = sent.get(data.seq);
      if (at === undefined) return;
      sent.delete(data.seq);
      latencies.push(performance.now() - at);
      if (relayTimes && !warmUp) times.push(`${server} ${data.seq} ${sentNs.get(data.seq)} ${process.hrtime.bigint()}`);
      if (latencies.length === count) done();
    };
    for (const [, receiver] of pairsOf) receiver.socket.on('preset:statusUpdate', onUpdate);
    for (let i = 0; i < count; ++i) {
      const [sender] = pairsOf[i % pairsOf.length];
      const seq = nextSeq++;
      if (relayTimes) sentNs.set(seq, process.hrtime.bigint());
      sent.set(seq, performance.now());
      sender.socket.emit('overlay:status', { seq, state: 'playing' });
      await delay(PACE_MS);
    }
    const limit = delay(10000).then(() => 'timeout');
    const outcome = await Promise.race([finished, limit]);
    for (const [, receiver] of pairsOf) receiver.socket.off('preset:statusUpdate', onUpdate);
    if (outcome === 'timeout') throw new Error(`${count - latencies.length} relays never arrived`);
    return latencies;
  }
  let nextSeq = 1;
  const latency = { service: [], node: [] };
  await relayBlock(servicePairs, 100, true);  // warm-up, in no figure
  await relayBlock(relayPairs, 100, true);
  for (let b = 0; b < BLOCKS; ++b) {
    latency.service.push(...await relayBlock(servicePairs, Math.ceil(events / BLOCKS)));
    latency.node.push(...await relayBlock(relayPairs, Math.ceil(events / BLOCKS)));
  }
  const pct = percentile;

  progress('relays done');
  if (relayTimes) fs.writeFileSync(relayTimes, times.join('\n') + '\n');

  // ---- Report ----
  const ms = (x) => x.toFixed(3);
  const share = (cpu, wall) => `${((cpu / wall) * 100).toFixed(2)} %`;
  console.log(`overlay host bench: ${PAGES} pages on ${pagedPresets.length} presets, window ${windowS} s, CLK_TCK ${clockTick}`);
  console.log(`  service CPU, no game running:  ${ms(idle.cpu)} s over ${ms(idle.wall)} s (${share(idle.cpu, idle.wall)} of a core), ${idle.emits} page emits`);
  if (busy) {
    console.log(`  service CPU, ${4 * PER_GAME} games running: ${ms(busy.cpu)} s over ${ms(busy.wall)} s (${share(busy.cpu, busy.wall)} of a core), ${busy.emits} page emits`);
    console.log(`  tick cost: ${ms(perPassMs)} ms CPU per 200 ms pass (games minus none), ${((perPassMs / 200) * 100).toFixed(2)} % of one core (goal: under 2 %)`);
  } else {
    console.log('  no game started (GAMES=0): no tick figure');
  }
  console.log(`  page event -> relayed emit, ${latency.service.length} events each, paced ${PACE_MS} ms, ${BLOCKS} alternating blocks:`);
  console.log(`    service       p50 ${ms(pct(latency.service, 0.5))} ms  p99 ${ms(pct(latency.service, 0.99))} ms  max ${ms(pct(latency.service, 1))} ms`);
  console.log(`    npm socket.io p50 ${ms(pct(latency.node, 0.5))} ms  p99 ${ms(pct(latency.node, 0.99))} ms  max ${ms(pct(latency.node, 1))} ms`);
  console.log(JSON.stringify({
    idleCpuS: idle.cpu, idleWallS: idle.wall, busyCpuS: busy?.cpu ?? null, busyWallS: busy?.wall ?? null, tickMsPerPass: perPassMs,
    serviceP50: pct(latency.service, 0.5), serviceP99: pct(latency.service, 0.99),
    nodeP50: pct(latency.node, 0.5), nodeP99: pct(latency.node, 0.99),
  }));

  for (const p of [...servicePairs, ...relayPairs].flat()) p.socket.close();
  relay.kill('SIGTERM');
  await stopService();
}
