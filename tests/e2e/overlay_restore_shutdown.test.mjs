// The game host's start and end through the real binary: board choices
// restored from store files signed the way the service signs them (and from
// files that are off in one way or another), seen on the board pages; and the
// shutdown with pages connected, a slow polling page among them. The ports
// are fixed (4137-4150), so CMake runs this file alone, in a network
// namespace of its own where it can.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { io } from 'socket.io-client';
import { started } from './harness.mjs';
import { httpGet as get } from './overlay_pages.mjs';

const TOKEN = 'overlay-secret';
const OVERLAY_KEY = '0f'.repeat(32);
// The store's signing key for these runs: 33 bytes.
const STORE_KEY = '5a'.repeat(33);
const THEMED = '<html><head><title>neon board</title></head><body>neon</body></html>';

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function encrypt(plain) {
  const nonce = Buffer.alloc(12, 7);
  const cipher = crypto.createCipheriv('aes-256-gcm', Buffer.from(OVERLAY_KEY, 'hex'), nonce);
  const body = Buffer.concat([cipher.update(plain), cipher.final()]);
  return Buffer.concat([nonce, cipher.getAuthTag(), body]);
}

// An overlays folder with a neon page for both games.
function overlaysFolder() {
  const dir = tempDir('cv-host-overlays-');
  const manifest = {};
  for (const name of ['spin-royale-neon.html.enc', 'coin-match-neon.html.enc']) {
    const bytes = encrypt(THEMED);
    fs.writeFileSync(path.join(dir, name), bytes);
    manifest[name] = crypto.createHash('sha256').update(bytes).digest('hex');
  }
  return { dir, manifest };
}

const stateDir = (appdata) => path.join(appdata, 'Corvantis', 'sidecar-state');
const storeFile = (appdata, name) => path.join(stateDir(appdata), `${name}.json`);
const marker = (appdata) => path.join(stateDir(appdata), '.sig-v1');
const sign = (payload) => crypto.createHmac('sha256', Buffer.from(STORE_KEY, 'hex')).update(payload).digest('hex');
const envelope = (payload, tag) => JSON.stringify({ payload, tag });

function writeStore(appdata, name, text, { withMarker = true } = {}) {
  fs.mkdirSync(stateDir(appdata), { recursive: true });
  fs.writeFileSync(storeFile(appdata, name), text);
  if (withMarker) fs.writeFileSync(marker(appdata), '1');
}

function setAside(appdata, name) {
  return fs.readdirSync(stateDir(appdata)).filter((f) => f.startsWith(`${name}.json.`) && f.endsWith('.bad'));
}

async function service(appdata, overlays) {
  const env = { LOCALAPPDATA: appdata, APPDATA: appdata, HOME: appdata, CORVANTIS_SNAPSHOT_KEY: STORE_KEY };
  const s = await started({ env });
  s.sendJson({
    type: 'configure',
    config: { overlay_token: TOKEN, overlays_dir: overlays.dir, overlay_key_hex: OVERLAY_KEY, overlay_manifest: overlays.manifest },
  });
  const { msg } = await s.nextOfType('overlay_listening');
  s.port = msg.port;
  return s;
}

// The data of the host's answer to one game_query.
async function query(s, id, engine, method, fields = {}) {
  s.sendJson({ type: 'game_query', id, engine, method, ...fields });
  for (;;) {
    const { msg } = await s.nextOfType('game_query_result');
    if (msg.id === id) return msg.data;
  }
}

async function stop(s) {
  s.sendJson({ type: 'shutdown' });
  assert.equal(await s.exit(), 0);
}

// Whether the game's board page shows the neon theme, and for which preset.
async function board(port, game) {
  const { status, body } = await get(port, `/overlay/board/${game}?k=${TOKEN}`);
  assert.equal(status, 200, game);
  if (!body.includes('<title>neon board</title>')) return 'waiting';
  const preset = /"preset":"([^"]*)"/.exec(body);
  return `neon for ${preset ? preset[1] : '?'}`;
}

// Links as the desktop app saves them; the slug-keyed and badly named ones
// name no game key and are not used.
const LINKS = {
  SPIN_ROYALE: { themeId: 'neon', presetToken: 'p-1', params: { scale: 2 }, updatedAt: 5 },
  'coin-match': { themeId: 'neon', presetToken: 'p-2', params: {}, updatedAt: 6 },
  COIN_MATCH: { themeId: 'neon', presetToken: 'bad token', params: {}, updatedAt: 7 },
};
const PAYLOAD = JSON.stringify(LINKS);

test('board choices are restored from the store file at start-up, as far as it can be trusted', async () => {
  const overlays = overlaysFolder();
  const cases = [
    { name: 'signed, tag in upper case', text: envelope(PAYLOAD, sign(PAYLOAD).toUpperCase()), withMarker: true, restored: true },
    { name: 'one character changed', text: envelope(PAYLOAD.replace('p-1', 'p-9'), sign(PAYLOAD)), withMarker: true, restored: false },
    { name: 'unsigned, no marker yet', text: PAYLOAD, withMarker: false, restored: true },
    { name: 'unsigned, marker present', text: PAYLOAD, withMarker: true, restored: false },
  ];
  for (const c of cases) {
    const appdata = tempDir('cv-host-state-');
    writeStore(appdata, 'board-links', c.text, { withMarker: c.withMarker });
    const s = await service(appdata, overlays);
    assert.equal(await board(s.port, 'spin-royale'), c.restored ? 'neon for p-1' : 'waiting', c.name);
    // Neither COIN_MATCH entry is usable, though its page exists.
    assert.equal(await board(s.port, 'coin-match'), 'waiting', c.name);
    await stop(s);

    if (c.restored && c.withMarker) {
      // With the links restored, a new choice is saved and outlives a restart.
      const again = await service(appdata, overlays);
      const args = { gameType: 'coin-match', themeId: 'neon', presetToken: 'p-3' };
      const answer = await query(again, 1, 'overlayServer', 'setActiveBoard', { args });
      assert.equal(answer.persisted, true, c.name);
      await stop(again);
      const third = await service(appdata, overlays);
      assert.equal(await board(third.port, 'coin-match'), 'neon for p-3', c.name);
      assert.equal(await board(third.port, 'spin-royale'), 'neon for p-1', c.name);
      await stop(third);
      continue;
    }
    if (!c.restored) {
      // Kept aside, not left for the next save to overwrite.
      assert.equal(fs.existsSync(storeFile(appdata, 'board-links')), false, c.name);
      assert.deepEqual(setAside(appdata, 'board-links').length, 1, c.name);
    } else {
      // Signed as the service signs, the marker made; the unused entries kept.
      const saved = JSON.parse(fs.readFileSync(storeFile(appdata, 'board-links'), 'utf8'));
      assert.equal(saved.tag, sign(saved.payload), c.name);
      assert.deepEqual(JSON.parse(saved.payload), LINKS, c.name);
      assert.equal(fs.existsSync(marker(appdata)), true, c.name);
    }
  }
});

// A paused Disc Drop match in its buyback, so the tick leaves its clock alone.
function buybackMatch(token, endsAt) {
  return {
    token, settings: {}, is_active: true, is_paused: true, phase: 'BUYBACK', round: 3, time_left: 30,
    join_time_left: 0, entries: [['u1', 2]], eliminated_this_round: [], slot_layout: ['SAFE', 'safe', 'ELIMINATED'],
    ball_assignments: [], buyback_ends_at: endsAt, participant_count: 1, started_at: 1,
  };
}

test('Disc Drop matches are restored from a recent version-1 file only, the buyback clock from its end time', async () => {
  const overlays = overlaysFolder();
  const cases = [
    { name: 'version 1, saved a second ago', version: 1, age: 1000, restored: true },
    { name: 'version 2', version: 2, age: 1000, restored: false },
    { name: 'saved over an hour ago', version: 1, age: 3_600_000 + 60_000, restored: false },
  ];
  for (const c of cases) {
    const appdata = tempDir('cv-host-state-');
    const now = Date.now();
    const snapshot = {
      version: c.version, saved_at: now - c.age, matches: [buybackMatch('dd1', now + 9_999)],
      ball_syncs: [['dd1', { players: [] }]], dismissed: ['gone'],
    };
    const payload = JSON.stringify(snapshot);
    writeStore(appdata, 'disc-drop', envelope(payload, sign(payload)));
    const s = await service(appdata, overlays);
    const state = await query(s, 2, 'discDrop', 'getState', { token: 'dd1' });
    const elapsed = Date.now() - now;
    if (!c.restored) {
      assert.equal(state, null, c.name);
    } else {
      assert.equal(state.phase, 'BUYBACK', c.name);
      // 9,999 ms after the time of writing, in whole seconds: 9, less the
      // whole seconds the service took to start and answer, as timed here.
      const least = Math.max(0, Math.floor((9_999 - elapsed) / 1000));
      assert.ok(state.timeLeft >= least && state.timeLeft <= 9, `${c.name}: ${state.timeLeft} after ${elapsed} ms`);
      assert.deepEqual(state.slotLayout, ['SAFE', 'ELIMINATED', 'ELIMINATED'], c.name);
    }
    await stop(s);
  }
});

function connectPage(port, transports) {
  const socket = io(`http://127.0.0.1:${port}`, {
    path: '/api/ws',
    transports,
    reconnection: false,
    forceNew: true,
    auth: { desktopToken: TOKEN },
  });
  const seen = [];
  socket.on('server:shutdown', (data) => seen.push(['server:shutdown', data]));
  const gone = new Promise((resolve) => socket.on('disconnect', (reason) => { seen.push(['disconnect', reason]); resolve(); }));
  return new Promise((resolve, reject) => {
    socket.on('connect', () => resolve({ socket, seen, gone }));
    socket.on('connect_error', reject);
  });
}

// A polling client driven by hand, so the test decides when it polls.
class RawPollingPage {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}/api/ws/?EIO=4&transport=polling`;
  }
  // Resolves with the packets that came with the namespace's answer.
  async open() {
    const open = await (await fetch(this.base)).text();
    this.sid = JSON.parse(open.slice(1)).sid;
    const post = await fetch(`${this.base}&sid=${this.sid}`, { method: 'POST', body: `40${JSON.stringify({ desktopToken: TOKEN })}` });
    assert.equal(post.status, 200);
    for (;;) {
      const packets = await this.poll();
      const answer = packets.findIndex((p) => p.startsWith('40'));
      if (answer >= 0) return packets.slice(answer);
    }
  }
  async poll() {
    const res = await fetch(`${this.base}&sid=${this.sid}`);
    return (await res.text()).split('\x1e');
  }
}

// The payloads a polling page gets from `first` on, each as its packets,
// polling until the close of the connection has come.
async function payloadsUntilClosed(page, first) {
  const payloads = [first];
  while (payloads.at(-1).at(-1) !== '1') payloads.push(await page.poll());
  return payloads;
}

// Engine.IO packets of one page: the notice, then the namespace's
// disconnect, then the close of the connection in a payload of its own (a
// socket.io client that reads the close beside them acts on it first: it
// reports a lost transport and drops the notice).
function assertToldThenDisconnected(payloads) {
  const packets = payloads.flat();
  const shown = payloads.map((p) => p.join(' | ')).join(' || ');
  const notice = packets.findIndex((p) => p.startsWith('42["server:shutdown",{"reason":"desktop-stop","at":'));
  const disconnect = packets.indexOf('41');
  assert.ok(notice >= 0, shown);
  assert.ok(disconnect > notice, shown);
  assert.deepEqual(payloads.at(-1), ['1'], shown);
}

test('shutdown: every page, a slow polling one too, is told before it is disconnected, and the service ends', async () => {
  const overlays = overlaysFolder();
  const appdata = tempDir('cv-host-state-');
  const starting = Date.now();
  const s = await service(appdata, overlays);
  // The yardstick of this machine's pace as it is now, for the end below.
  const startMs = Date.now() - starting;
  const pages = [];
  for (const transports of [['websocket'], ['websocket'], ['polling']]) pages.push(await connectPage(s.port, transports));
  const slow = new RawPollingPage(s.port);
  await slow.open();

  // A match started just before the shutdown: its save is written off the
  // game lock, and the service does not end before it is on disk.
  s.sendJson({ type: 'game_control', engine: 'discDrop', method: 'startMatch', token: 'dd-last', args: { settings: {} } });
  assert.equal((await query(s, 1, 'discDrop', 'getState', { token: 'dd-last' })).isActive, true);

  const before = Date.now();
  s.sendJson({ type: 'shutdown' });
  for (const page of pages) {
    await page.gone;
    assert.deepEqual(page.seen.map(([what]) => what), ['server:shutdown', 'disconnect']);
    const notice = page.seen[0][1];
    assert.deepEqual(Object.keys(notice), ['reason', 'at']);
    assert.equal(notice.reason, 'desktop-stop');
    assert.ok(notice.at >= before - 1000 && notice.at <= Date.now());
    assert.equal(page.seen[1][1], 'io server disconnect');
  }
  // The server stays up for the slow page's last poll (within a bound), and
  // a page that connects meanwhile is told and let go at once too.
  const late = new RawPollingPage(s.port);
  assertToldThenDisconnected(await payloadsUntilClosed(late, await late.open()));
  // The slow page polls only now, after the others were let go: its notice
  // and its disconnect are still waiting for it, in that order, in its
  // first poll; the close comes on the next.
  const waiting = await payloadsUntilClosed(slow, await slow.poll());
  assertToldThenDisconnected(waiting);
  assert.equal(waiting.length, 2, waiting.map((p) => p.join(' | ')).join(' || '));
  assert.equal(await s.exit(Math.max(5000, 4 * startMs)), 0);
  const saved = JSON.parse(fs.readFileSync(storeFile(appdata, 'disc-drop'), 'utf8'));
  assert.equal(saved.tag, sign(saved.payload));
  assert.deepEqual(JSON.parse(saved.payload).matches.map((m) => m.token), ['dd-last']);
});

// The payload of a store file as last written, or null while there is none.
function storePayload(appdata, name) {
  try {
    return JSON.parse(JSON.parse(fs.readFileSync(storeFile(appdata, name), 'utf8')).payload);
  } catch {
    return null;
  }
}

// Waits until the store file's payload passes `holds`; the tick writes
// what changed at most once a second.
async function untilStored(appdata, name, holds) {
  for (const until = Date.now() + 30_000; ; await new Promise((r) => setTimeout(r, 10))) {
    const payload = storePayload(appdata, name);
    if (payload && holds(payload)) return;
    if (Date.now() > until) throw new Error(`${name} never held what was waited for: ${JSON.stringify(payload)}`);
  }
}

// Clocks held until five have joined, so the tick saves only what the host changes.
const HELD = { countdownSeconds: 600, minParticipants: 5 };

test('a host change answered just before the shutdown is saved and outlives a restart', async () => {
  const overlays = overlaysFolder();
  const appdata = tempDir('cv-host-state-');
  const s = await service(appdata, overlays);
  const sr = ['sr-settings', 'sr-count', 'sr-pause', 'sr-less-time'];
  for (const token of sr) {
    s.sendJson({ type: 'game_control', engine: 'spinRoyale', method: 'startMatch', token, args: { settings: HELD } });
  }
  await untilStored(appdata, 'spin-royale', (p) => sr.every((token) => p.matches?.[token]));
  // Disc Drop's start is saved at once; the changes after it come within
  // the second the tick waits before it saves again.
  s.sendJson({ type: 'game_control', engine: 'discDrop', method: 'startMatch', token: 'dd-1', args: { settings: HELD } });
  // Each change right after the save the tick made of the starts: nothing
  // saves them in the second that follows but the shutdown.
  const changes = [
    ['spinRoyale', 'updateSettings', 'sr-settings', { settings: { theme: 'gold' } }],
    ['spinRoyale', 'setParticipantCount', 'sr-count', { count: 3 }],
    ['spinRoyale', 'pauseMatch', 'sr-pause', {}],
    ['spinRoyale', 'addTime', 'sr-less-time', { seconds: -30 }],
    ['discDrop', 'pauseMatch', 'dd-1', {}],
    ['discDrop', 'updateSettings', 'dd-1', { settings: { theme: 'gold' } }],
    ['discDrop', 'addTime', 'dd-1', { seconds: 30 }],
  ];
  for (const [engine, method, token, args] of changes) s.sendJson({ type: 'game_control', engine, method, token, args });
  const games = [...sr.map((token) => ['spinRoyale', token]), ['discDrop', 'dd-1']];
  const seen = [];
  for (const [i, [engine, token]] of games.entries()) seen.push(await query(s, 10 + i, engine, 'getState', { token }));
  s.sendJson({ type: 'shutdown' });
  assert.equal(await s.exit(), 0);

  // What the host saw is what the store holds: every clock stands, so
  // nothing moved since.
  assert.equal(seen[0].settings.theme, 'gold');
  assert.equal(seen[1].participantCount, 3);
  assert.equal(seen[2].isPaused, true);
  assert.equal(seen[3].timeLeft, 570);
  assert.deepEqual([seen[4].isPaused, seen[4].settings.theme, seen[4].joinTimeLeft], [true, 'gold', 90]);
  const again = await service(appdata, overlays);
  for (const [i, [engine, token]] of games.entries()) {
    assert.deepEqual(await query(again, 20 + i, engine, 'getState', { token }), seen[i], `${engine} ${token}`);
  }
  await stop(again);
});

test('a running countdown restores with no more time than the host last saw', async () => {
  const overlays = overlaysFolder();
  const appdata = tempDir('cv-host-state-');
  const s = await service(appdata, overlays);
  s.sendJson({ type: 'game_control', engine: 'spinRoyale', method: 'startMatch', token: 'sr-run', args: { settings: { countdownSeconds: 600 } } });
  s.sendJson({ type: 'game_control', engine: 'discDrop', method: 'startMatch', token: 'dd-run', args: { settings: {} } });
  // Shut down right after a second was taken off, when the tick's save of
  // it may still be to come: once the clocks have run a few seconds, the
  // tick's saves, at most one a second, fall a pass behind the clocks.
  let id = 30;
  let sr;
  do sr = await query(s, id++, 'spinRoyale', 'getState', { token: 'sr-run' }); while (sr.timeLeft > 596);
  const last = sr.timeLeft;
  do sr = await query(s, id++, 'spinRoyale', 'getState', { token: 'sr-run' }); while (sr.timeLeft === last);
  const dd = await query(s, id++, 'discDrop', 'getState', { token: 'dd-run' });
  s.sendJson({ type: 'shutdown' });
  assert.equal(await s.exit(), 0);

  const again = await service(appdata, overlays);
  const srAfter = await query(again, id++, 'spinRoyale', 'getState', { token: 'sr-run' });
  const ddAfter = await query(again, id++, 'discDrop', 'getState', { token: 'dd-run' });
  assert.ok(srAfter.timeLeft <= sr.timeLeft, `spin royale: ${srAfter.timeLeft} after ${sr.timeLeft}`);
  assert.ok(ddAfter.joinTimeLeft <= dd.joinTimeLeft, `disc drop: ${ddAfter.joinTimeLeft} after ${dd.joinTimeLeft}`);
  await stop(again);
});
