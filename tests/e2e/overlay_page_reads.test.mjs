// Pages that stop reading what the service sends them: what waits for them
// is bounded, in bytes for each page and for all pages together, so a page
// of their preset that floods relayed events costs a bounded memory; the
// relays they miss are told to the host by socket; a page that reads all
// along still gets every relay; a page that reads again holds the games'
// newest state. Pages are npm `ws` clients speaking Engine.IO by hand, as
// the flood benches' (a page stops reading by pausing its TCP socket), and
// npm socket.io clients for the page that comes back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as delay } from 'node:timers/promises';
import { io } from 'socket.io-client';
import { TOKEN } from './overlay_pages.mjs';
import { MiB, bareOverlayService, memoryOf, smallQuarantine, underTsan } from './bare_service.mjs';
import { rawPage as pageOf, floodingPages } from './flooding_pages.mjs';

const rawPage = (port, preset) => pageOf(port, TOKEN, preset);

// What the service lets wait for pages (overlay_server.cpp): for the pages
// that have stopped reading, four times that for all pages together, and
// for one page.
const PAGES_OUT_BYTES = 16 * MiB;
const PAGE_OUT_BYTES = 4 * MiB;
// The largest page message, and what a page event may hold on its way to
// the host: its page queue (1 MiB), every queue past it while the way is
// full (the budget of 8 MiB and its reserve of 4 MiB), a read turn (1 MiB).
const MAX_MESSAGE = 100_000;
const PAGE_WAY_BYTES = 14 * MiB;

const RELAY_DROPS = /read too slowly for the events other pages relay; (\d+) dropped(?: \((.*)\))?$/;

// The relays each socket was told to have missed, from the host's lines.
function relayDrops(lines) {
  const bySid = new Map();
  let total = 0;
  for (const m of lines) {
    if (m.type !== 'log' || !m.message) continue;
    const hit = RELAY_DROPS.exec(m.message);
    if (!hit) continue;
    total += Number(hit[1]);
    const each = hit[2] ? hit[2].split(', ').map((x) => x.split(': ')) : [[m.message.match(/page socket (\S+) /)[1], hit[1]]];
    for (const [sid, n] of each) bySid.set(sid, (bySid.get(sid) ?? 0) + Number(n));
  }
  return { total, bySid };
}

// What the page queue of `sid` was told to have dropped.
function queueDrops(lines, sid) {
  let n = 0;
  for (const m of lines) {
    if (m.type !== 'log' || !/sent events faster than they were served/.test(m.message ?? '')) continue;
    const hit = m.message.match(new RegExp(`(?:page socket ${sid} .*; |${sid}: )(\\d+)`));
    if (hit) n += Number(hit[1]);
  }
  return n;
}

// Shape: pages on one preset stop reading one by one while another page of
// the preset floods large events, each relayed to the others; a page that
// reads all along gets every small sound effect a last page sends meanwhile.
const STOPPED = 32;
const STOP_EVERY_MS = 100;
const FLOOD_MS = 4000;
const READER_EVENTS = 100;

for (const [event, pad] of [['overlay:soundEffect', 95_000], ['overlay:status', 90_000]]) {
  test(`pages that stop reading while a page of their preset floods ${event}: bounded memory, ` +
    'the misses told by socket, a reading page gets every relay',
  { skip: underTsan && 'memory figures under ThreadSanitizer say nothing of the bound' }, async (t) => {
    const s = await bareOverlayService(smallQuarantine);
    const pages = [];
    let flooding = null;
    try {
      for (let i = 0; i < STOPPED; ++i) pages.push(await rawPage(s.port, 'fan'));
      // On a thread of their own, so that this one reads the host's lines at
      // its own pace.
      flooding = await floodingPages({ port: s.port, token: TOKEN, preset: 'fan', events: READER_EVENTS, everyMs: 50, pad: 8000, settleMs: 10_000 });
      await delay(300);
      const before = memoryOf(s.proc.pid);

      const stops = pages.map((p, i) => setTimeout(() => p.ws._socket.pause(), 300 + i * STOP_EVERY_MS));
      const { sent, got, effects: small } = await flooding.run({ event, pad, ms: FLOOD_MS });
      for (const stop of stops) clearTimeout(stop);
      const after = memoryOf(s.proc.pid);
      const told = relayDrops(s.lines);
      // The effects the service took from their page (its queue may drop
      // some while the way to the host is full, as ever; it tells).
      const takenFrom = small - queueDrops(s.lines, flooding.sids.sender);
      // What may wait for the pages, each holding one frame past the bound,
      // a page's own bound besides, and what the way to the host holds: what
      // waits costs about twice its weight in resident memory while a flood
      // churns it.
      const margin = 2 * (4 * PAGES_OUT_BYTES + (STOPPED + 3) * MAX_MESSAGE + PAGE_OUT_BYTES + PAGE_WAY_BYTES);
      t.diagnostic(`RSS ${(before.rss / MiB).toFixed(1)} MiB before, peak ${(after.peak / MiB).toFixed(1)} MiB ` +
        `(margin ${(margin / MiB).toFixed(0)} MiB); ${sent} sent, ${told.total} relays told missed by ${told.bySid.size} sockets; ` +
        `reader: ${got} of ${small}, ${told.bySid.get(flooding.sids.reader) ?? 0} relays told missed; ` +
        `sender: ${takenFrom} effects taken`);
      assert.ok(after.peak - before.rss < margin,
        `${((after.peak - before.rss) / MiB).toFixed(0)} MiB over the start, the margin ${(margin / MiB).toFixed(0)} MiB`);
      assert.equal(got, takenFrom, 'the reading page got every small effect the service took');
      // The misses are told under the sockets of the pages that stopped (one
      // that stopped late may have found room in the kernel for the rest).
      assert.ok(pages.some((p) => told.bySid.get(p.sid) > 0), 'no misses told for a stopped page');
      s.send({ type: 'shutdown' });
      await s.exited;
    } finally {
      for (const p of pages) p.ws.terminate();
      await flooding?.close();
      s.proc.kill('SIGKILL');
    }
  });
}

// A page of a socket.io client that reconnects, as an overlay does, with
// every event it got in order and how many times it connected.
function reconnectingPage(port, preset) {
  const page = { events: [], connects: 0, welcomes: 0, barrier: false };
  page.socket = io(`http://127.0.0.1:${port}`, {
    path: '/api/ws', transports: ['websocket'], forceNew: true, reconnectionDelay: 100, reconnectionDelayMax: 500,
    auth: { desktopToken: TOKEN, presetToken: preset },
  });
  page.socket.on('connect', () => { ++page.connects; });
  page.socket.onAny((event, data) => {
    if (event === 'overlay:initialState') ++page.welcomes;
    if (event === 'overlay:soundEffect') page.barrier ||= data?.k === 'barrier';
    else page.events.push([event, data]);
  });
  return page;
}

async function until(what, pred, ms = 60_000) {
  for (const deadline = Date.now() + ms; !pred();) {
    assert.ok(Date.now() < deadline, `no ${what} within ${ms} ms`);
    await delay(50);
  }
}

// The last game document a page has: the control command and settings of
// its newest "overlay:control".
const lastControl = (page) => page.events.filter(([e]) => e === 'overlay:control').at(-1)?.[1];

test('a page that stops reading while the host starts a game holds the newest state once it reads again', async (t) => {
  const s = await bareOverlayService({}, { keep: (msg) => (msg.type === 'game_query_result' ? { data: msg.data } : {}) });
  const raw = [];
  const pages = [];
  try {
    const stopping = reconnectingPage(s.port, 'tk');
    const neighbour = reconnectingPage(s.port, 'tk');
    pages.push(stopping, neighbour);
    await until('welcome', () => [stopping, neighbour].every((p) => p.events.some(([e]) => e === 'overlay:initialState')));
    const flooder = await rawPage(s.port, 'tk');
    raw.push(flooder);

    // The page stops reading, and more relays come than its buffer holds.
    stopping.socket.io.engine.transport.ws._socket.pause();
    const text = 'p'.repeat(95_000);
    for (let k = 0; k < 300; ++k) {
      while (flooder.ws.bufferedAmount > 2e6) await delay(5);
      flooder.ws.send(`42${JSON.stringify(['overlay:soundEffect', { from: 1, k, pad: text }])}`);
    }
    await until('the flood to go out', () => flooder.ws.bufferedAmount === 0);
    await delay(1000);

    const settings = { countdown: 30, timerStartAfterFirstBid: true, roundMode: 'classic' };
    s.send({ type: 'game_control', engine: 'throneKing', method: 'startMatch', token: 'tk', args: { settings } });
    s.send({ type: 'game_query', id: 7, engine: 'throneKing', method: 'getState', token: 'tk' });
    const state = await s.line((m) => m.type === 'game_query_result' && m.id === 7, 60_000);
    assert.equal(state.data?.isActive, true);
    await until('the neighbour to see the start', () => lastControl(neighbour)?.command === 'start');

    // Once it has read what waited for it (a relay sent after it reads
    // again has come), or come back and been welcomed anew, it shows what
    // its neighbour shows: its heartbeat's time-out is far off.
    // The relay goes again until it is through: one that finds the page's
    // buffer still full is dropped for it.
    stopping.socket.io.engine.transport.ws._socket.resume();
    const barrier = setInterval(() => flooder.ws.send(`42${JSON.stringify(['overlay:soundEffect', { from: 1, k: 'barrier' }])}`), 250);
    try {
      await until('the page to read what waited, or to come back', () => stopping.barrier || stopping.welcomes >= 2);
    } finally {
      clearInterval(barrier);
    }
    t.diagnostic(`the page connected ${stopping.connects} time(s); its last control: ${JSON.stringify(lastControl(stopping))}`);
    assert.deepEqual(lastControl(stopping), lastControl(neighbour));
    s.send({ type: 'shutdown' });
    await s.exited;
  } finally {
    for (const p of pages) p.socket.close();
    for (const p of raw) p.ws.terminate();
    s.proc.kill('SIGKILL');
  }
});
