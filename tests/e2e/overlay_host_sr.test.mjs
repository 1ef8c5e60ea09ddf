// The host's broadcasts and Spin Royale with its guard in observe mode, end
// to end: host lines on the service's standard input, socket.io pages that
// record what reaches them, the host's events and query answers, and the
// game files the service saves and restores. A wall clock the test moves
// (fake_clock.cpp) covers the rules that span hours or hinge on the
// millisecond of start-up. The ports are fixed, so CMake runs this file alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { Page, TOKEN, hostEvent, hostLine, overlayService, stopService, nextEvent, pagesOf } from './overlay_pages.mjs';

// ---- Host side ----

const control = (s, engine, method, token, args) => s.sendJson({ type: 'game_control', engine, method, token, args });
const broadcast = (s, method, args) => s.sendJson({ type: 'overlay_broadcast', method, args });

// The data of the answer to one game_query.
let nextQueryId = 5000;
async function ask(s, engine, method, token, args) {
  const id = nextQueryId++;
  const from = s.lines.length;
  s.sendJson({ type: 'game_query', id, engine, method, token, args });
  const { msg } = await hostLine(s, (m) => m.type === 'game_query_result' && m.id === id, { from });
  return msg.data;
}
const query = (s, method, token, args) => ask(s, 'spinRoyale', method, token, args);

// The guard is put in force elsewhere; these tests run it in observe mode.
async function observeGuard(s) {
  const from = s.lines.length;
  s.sendJson({ type: 'set_sr_guard', enforce: false });
  await hostLine(s, (m) => m.type === 'log' && /SR guard observe/.test(m.message ?? ''), { from });
}

// Every host line so far that `match` accepts. A query answered means every
// host line the service queued before it is in.
async function hostLinesNow(s, match) {
  await ask(s, 'overlayServer', 'counts');
  return s.lines.map((l) => { try { return JSON.parse(l); } catch { return {}; } }).filter(match);
}

// ---- Page side ----

async function entriesView(s, token) {
  const view = new Page(s.port, { view: 'sr-entries', presetToken: token });
  await view.received('spinRoyale:entries');
  return view;
}

// Host lines are handled in order and each page's emits are queued in order:
// once a broadcast sent after a step has reached every page, whatever the
// step sent them has arrived. Resolves with each page's events since `marks`.
let nextBarrier = 1;
async function afterBarrier(s, pages, marks) {
  const n = nextBarrier++;
  broadcast(s, 'toAll', { event: 'test:barrier', data: { n } });
  const seen = [];
  for (const [i, page] of pages.entries()) {
    const at = await nextEvent(page, marks[i], 'test:barrier', (d) => d?.n === n);
    seen.push(page.events.slice(marks[i], at.index));
  }
  return seen;
}

// Page events of one socket are handled in order: once a status the sender
// sent after them has reached another page of the preset, they were handled.
async function handled(sender, receiver, token) {
  const barrier = nextBarrier++;
  sender.socket.emit('overlay:status', { barrier });
  await receiver.received('preset:statusUpdate', { presetId: token, barrier });
}

// The match's state once `pred` accepts it (a page's report has no answer
// to wait for, so its effect is asked for until it shows).
async function stateWhere(s, token, pred, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const state = await query(s, 'getState', token);
    if (state && pred(state)) return state;
    if (Date.now() > deadline) throw new Error(`state of ${token} never matched: ${JSON.stringify(state)}`);
  }
}

const controls = (events) => events.filter(([e]) => e === 'overlay:control').map(([, d]) => d);

// ---- Signed game files and the moved clock ----

// The store's signing key for these runs: 33 bytes.
const STORE_KEY = '3c'.repeat(33);
const stateDir = (appdata) => path.join(appdata, 'Corvantis', 'sidecar-state');
const sign = (payload) => crypto.createHmac('sha256', Buffer.from(STORE_KEY, 'hex')).update(payload).digest('hex');

function writeStore(appdata, name, value) {
  const payload = JSON.stringify(value);
  fs.mkdirSync(stateDir(appdata), { recursive: true });
  fs.writeFileSync(path.join(stateDir(appdata), `${name}.json`), JSON.stringify({ payload, tag: sign(payload) }));
  fs.writeFileSync(path.join(stateDir(appdata), '.sig-v1'), '1');
}

// The saved value, or undefined before the first save.
function readStore(appdata, name) {
  let text;
  try { text = fs.readFileSync(path.join(stateDir(appdata), `${name}.json`), 'utf8'); } catch { return undefined; }
  const { payload, tag } = JSON.parse(text);
  assert.equal(tag, sign(payload));
  return { value: JSON.parse(payload), bytes: Buffer.byteLength(text) };
}

// A wall clock the test sets: held at a time, or the real one.
class Clock {
  constructor() {
    assert.ok(process.env.FAKE_CLOCK_LIB, 'FAKE_CLOCK_LIB must name the fake-clock module');
    this.file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'cv-clock-')), 'clock');
  }
  #write(text) {
    fs.writeFileSync(`${this.file}.new`, text);
    fs.renameSync(`${this.file}.new`, this.file);
  }
  hold(ms) { this.#write(String(ms)); }
  release() { fs.rmSync(this.file, { force: true }); }
  get env() {
    return {
      LD_PRELOAD: process.env.FAKE_CLOCK_LIB,
      FAKE_CLOCK_FILE: this.file,
      // The module comes before the sanitizer runtime in the load order.
      ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'verify_asan_link_order=0'].filter(Boolean).join(':'),
    };
  }
}

// ---- Host broadcasts ----

// Events a page gets without any broadcast (presence, its own connect, the
// reputation lookup, entries refreshes) are left out of the comparisons.
const BACKGROUND = new Set(['preset:obsOverlayCount', 'tiktokCard:snapshot', 'overlay:initialState', 'reputation',
  'trustScore', 'spinRoyale:entries']);
const broadcastEvents = (events) => events.filter(([e]) => !BACKGROUND.has(e));

const LONG = 'é'.repeat(250);
const popup = (text, durationMs) => ['admin:popup', { text, durationMs }];

// Pages: a1 and a2 show preset b1, c shows b2, view is b1's entries view.
// Each case names what each page receives; a page not named receives nothing.
const BROADCASTS = [
  {
    name: 'settings: the countdown left out of the shown settings, the entries subset to the entries view',
    method: 'settings',
    args: { presetToken: 'b1', settings: { countdown: 30, entriesTheme: 'dark', minBid: 5 }, customization: { font: 'mono' } },
    a: [['overlay:settings', { settings: { entriesTheme: 'dark', minBid: 5 }, customization: { font: 'mono' } }],
      ['overlay:configPreview', { settings: { countdown: 30, entriesTheme: 'dark', minBid: 5 }, customization: { font: 'mono' } }]],
    view: [['spinRoyale:entriesSettings', { settings: { entriesTheme: 'dark' } }]],
  },
  { name: 'settings without a preset', method: 'settings', args: { settings: { minBid: 1 } } },
  { name: 'settings for an empty preset', method: 'settings', args: { presetToken: '', settings: { minBid: 1 } } },
  {
    name: 'settings without settings: null on both events, no entries push',
    method: 'settings',
    args: { presetToken: 'b2', customization: { x: 1 } },
    c: [['overlay:settings', { settings: null, customization: { x: 1 } }],
      ['overlay:configPreview', { settings: null, customization: { x: 1 } }]],
  },
  {
    name: 'settings with only a null board style: the entries push with empty settings and an empty style',
    method: 'settings',
    args: { presetToken: 'b1', settings: { boardStyle: null } },
    a: [['overlay:settings', { settings: { boardStyle: null }, customization: null }],
      ['overlay:configPreview', { settings: { boardStyle: null }, customization: null }]],
    view: [['spinRoyale:entriesSettings', { settings: {}, boardStyle: '' }]],
  },
  {
    name: 'control: a removeEntry command with its cell',
    method: 'control',
    args: { presetToken: 'b1', command: 'removeEntry:  c42 ' },
    a: [['overlay:control', { command: 'removeEntry', sliceId: 'c42' }]],
  },
  {
    name: 'control: a removeEntry command without a cell is passed on as it is',
    method: 'control',
    args: { presetToken: 'b1', command: 'removeEntry:   ' },
    a: [['overlay:control', { command: 'removeEntry:   ' }]],
  },
  {
    name: 'control: the data\'s members join the command, its command replacing the host\'s',
    method: 'control',
    args: { presetToken: 'b2', command: 'pause', data: { command: 'nextTheme', level: 2 } },
    c: [['overlay:control', { command: 'nextTheme', level: 2 }]],
  },
  { name: 'control: a mystery test is dropped', method: 'control', args: { presetToken: 'b1', command: 'testMysteryEvent' } },
  { name: 'control: a shield grant is dropped', method: 'control', args: { presetToken: 'b2', command: 'devGrantShield' } },
  { name: 'control without a preset reaches no page', method: 'control', args: { command: 'start' } },
  {
    name: 'toAll: any event with its data to every socket',
    method: 'toAll',
    args: { event: 'custom:shout', data: { n: 1, list: [1, 'two'] } },
    a: [['custom:shout', { n: 1, list: [1, 'two'] }]],
    c: [['custom:shout', { n: 1, list: [1, 'two'] }]],
    view: [['custom:shout', { n: 1, list: [1, 'two'] }]],
  },
  {
    name: 'toAll without data sends null',
    method: 'toAll',
    args: { event: 'custom:bare' },
    a: [['custom:bare', null]], c: [['custom:bare', null]], view: [['custom:bare', null]],
  },
  { name: 'toAll without an event name', method: 'toAll', args: { event: '', data: 1 } },
  {
    name: 'adminPopup: trimmed text, 8 s without a duration, to the pages of each connected preset',
    method: 'adminPopup',
    args: { text: '  hello  ' },
    a: [popup('hello', 8000)], c: [popup('hello', 8000)],
  },
  {
    name: 'adminPopup: the first 200 characters of a long text',
    method: 'adminPopup',
    args: { text: LONG, durationMs: 4500.7 },
    a: [popup(LONG.slice(0, 200), 4500)], c: [popup(LONG.slice(0, 200), 4500)],
  },
  ...[[1, 2000], [99999, 30000], ['4500', 4500], [' 4500', 8000], ['soon', 8000], [null, 8000]].map(([durationMs, shown]) => ({
    name: `adminPopup: a duration of ${JSON.stringify(durationMs)} shows ${shown} ms`,
    method: 'adminPopup',
    args: { text: 'hi', durationMs },
    a: [popup('hi', shown)], c: [popup('hi', shown)],
  })),
  { name: 'adminPopup with blank text', method: 'adminPopup', args: { text: ' \t ' } },
  ...[
    [{ enabled: 'false' }, { enabled: true }],
    [{ enabled: 0, totalVouches: '12' }, { enabled: false }],
    [{ enabled: true, totalVouches: 12.5 }, { enabled: true, totalVouches: 12.5 }],
    [null, { enabled: false }],
  ].map(([args, shown]) => ({
    name: `vouchBadgesToggled ${JSON.stringify(args)}`,
    method: 'vouchBadgesToggled',
    args,
    a: [['vouchBadgesToggled', shown]], c: [['vouchBadgesToggled', shown]], view: [['vouchBadgesToggled', shown]],
  })),
  { name: 'a known method in another case', method: 'ToAll', args: { event: 'custom:shout', data: 2 } },
  { name: 'an unknown method', method: 'reload', args: { presetToken: 'b1' } },
];

test('host broadcasts: each method reaches the pages it names, with the payload the host\'s arguments give', async () => {
  const s = await overlayService();
  await observeGuard(s);
  const [a1, a2] = await pagesOf(s, 'b1', 2);
  const [c] = await pagesOf(s, 'b2', 1);
  const view = await entriesView(s, 'b1');
  const pages = [a1, a2, c, view];
  for (const k of BROADCASTS) {
    const marks = pages.map((p) => p.events.length);
    broadcast(s, k.method, k.args);
    const seen = (await afterBarrier(s, pages, marks)).map(broadcastEvents);
    assert.deepEqual(seen, [k.a ?? [], k.a ?? [], k.c ?? [], k.view ?? []], k.name);
  }

  // A page that connects later is shown the preset's last settings.
  const [late] = await pagesOf(s, 'b1', 1);
  assert.deepEqual(late.events.filter(([e]) => e === 'overlay:settings'),
    [['overlay:settings', { settings: { boardStyle: null }, customization: null }]]);

  // The games running for a preset take its new settings.
  control(s, 'spinRoyale', 'startMatch', 'b3', { settings: { countdownSeconds: 600, minBid: 1 } });
  control(s, 'throneKing', 'startMatch', 'b3', { settings: { countdown: 600 } });
  control(s, 'guessTheNumber', 'startMatch', 'b3', { settings: { guessMode: 'chat' } });
  control(s, 'discDrop', 'startMatch', 'b3', { settings: { joinWindowSeconds: 600, minParticipants: 9 } });
  broadcast(s, 'settings', { presetToken: 'b3', settings: { minBid: 7, roundMode: 'sprint' } });
  for (const engine of ['spinRoyale', 'throneKing', 'guessTheNumber', 'discDrop']) {
    const state = await ask(s, engine, 'getState', 'b3');
    assert.deepEqual([state.settings.minBid, state.settings.roundMode], [7, 'sprint'], engine);
  }
  for (const page of [...pages, late]) page.close();
  await stopService(s);
});

// ---- Spin Royale: a match run by the host and the tick ----

function assertSpin(command) {
  assert.deepEqual(Object.keys(command), ['command', 'targetRotation', 'timestamp', 'serverAuthoritative']);
  assert.equal(command.command, 'spin');
  assert.ok(command.targetRotation >= 3600 && command.targetRotation < 3960, String(command.targetRotation));
  assert.equal(command.serverAuthoritative, true);
}

const startOn = (page, from) => nextEvent(page, from, 'overlay:control', (d) => d.command === 'start');
const spinOn = (page, from) => nextEvent(page, from, 'overlay:control', (d) => d.command === 'spin');

test('Spin Royale: a start, the tick counting down to the automatic spin, a match held by its rules, and the host\'s ends', async () => {
  const s = await overlayService();
  await observeGuard(s);
  const [p, q, r, w] = await Promise.all(['sr1', 'sr2', 'sr3', 'sr4'].map((t) => pagesOf(s, t, 1).then(([x]) => x)));

  // A fresh start (no wheel reported yet): reset, settings, start.
  const settings = { countdownSeconds: 3, autoSpin: true };
  let mark = p.events.length;
  control(s, 'spinRoyale', 'startMatch', 'sr1', { settings });
  const started = await p.until((events) => {
    const got = events.slice(mark).filter(([e]) => e === 'overlay:control' || e === 'overlay:settings');
    return got.length >= 3 && got;
  });
  assert.deepEqual(started.slice(0, 3), [
    ['overlay:control', { command: 'reset', preserveManualPlayers: true }],
    ['overlay:settings', { settings }],
    ['overlay:control', { command: 'start', settings }],
  ]);
  assert.deepEqual(await query(s, 'getState', 'sr1'),
    { presetToken: 'sr1', settings, isActive: true, isPaused: false, timeLeft: 3, participantCount: 0 });
  assert.deepEqual(await query(s, 'listActive'), [{ presetToken: 'sr1', isPaused: false, timeLeft: 3, participantCount: 0 }]);
  // The page's count, a fraction cut toward zero.
  p.socket.emit('spinRoyale:participants', { count: 2.9 });
  // Three counted seconds later the tick spins the wheel for the page.
  assertSpin((await spinOn(p, mark)).data);
  assert.deepEqual(await query(s, 'getState', 'sr1'),
    { presetToken: 'sr1', settings, isActive: false, isPaused: false, timeLeft: 0, participantCount: 2 });
  assert.deepEqual(await query(s, 'listActive'), []);

  // Held matches: too few players, and a countdown run out without
  // autoSpin. A third match started after them spins after three counted
  // seconds, by which time both have had their chance to run.
  const held = [
    { page: q, token: 'sr2', settings: { countdownSeconds: 1, autoSpin: true, minParticipants: 3 }, count: 2, timeLeft: 1,
      release: () => q.socket.emit('spinRoyale:participants:update', { count: 3 }) },
    { page: r, token: 'sr3', settings: { countdownSeconds: 1, autoSpin: false }, count: 1, timeLeft: 0,
      release: () => control(s, 'spinRoyale', 'updateSettings', 'sr3', { settings: { autoSpin: true } }) },
  ];
  const marks = held.map((h) => h.page.events.length);
  for (const h of held) control(s, 'spinRoyale', 'startMatch', h.token, { settings: h.settings });
  for (const [i, h] of held.entries()) {
    // A count reported before the match exists is not kept.
    await startOn(h.page, marks[i]);
    h.page.socket.emit('spinRoyale:participants', { count: h.count });
    await stateWhere(s, h.token, (st) => st.participantCount === h.count);
  }
  mark = w.events.length;
  control(s, 'spinRoyale', 'startMatch', 'sr4', { settings: { countdownSeconds: 3, autoSpin: true } });
  await startOn(w, mark);
  w.socket.emit('spinRoyale:participants', { count: 1 });
  await spinOn(w, mark);
  for (const [i, h] of held.entries()) {
    const state = await query(s, 'getState', h.token);
    assert.deepEqual([state.isActive, state.timeLeft], [true, h.timeLeft], h.token);
    assert.equal(controls(h.page.events.slice(marks[i])).filter((d) => d.command === 'spin').length, 0, h.token);
  }
  for (const [i, h] of held.entries()) {
    h.release();
    assertSpin((await spinOn(h.page, marks[i])).data);
    assert.equal((await query(s, 'getState', h.token)).isActive, false, h.token);
  }

  // The host's end: a spin when players joined; the end command when none did.
  const ends = [
    { token: 'sr1', page: p, count: 2, expect: (got) => { assert.equal(got.length, 1); assertSpin(got[0]); } },
    { token: 'sr2', page: q, count: 0, expect: (got) => assert.deepEqual(got, [{ command: 'end' }]) },
  ];
  for (const e of ends) {
    control(s, 'spinRoyale', 'startMatch', e.token, { settings: { countdownSeconds: 600 } });
    control(s, 'spinRoyale', 'setParticipantCount', e.token, { count: e.count });
    await afterBarrier(s, [e.page], [e.page.events.length]);
    const before = e.page.events.length;
    control(s, 'spinRoyale', 'endMatch', e.token);
    const [seen] = await afterBarrier(s, [e.page], [before]);
    e.expect(controls(seen));
    const state = await query(s, 'getState', e.token);
    assert.deepEqual([state.isActive, state.participantCount], [false, e.count], e.token);
  }
  for (const page of [p, q, r, w]) page.close();
  await stopService(s);
});

// ---- Spin Royale: resumeAll and the clock ----

test('Spin Royale resumeAll: a match paused by pauseAll resumes up to 4 hours later, not after; one paused by hand stays paused', async () => {
  const clock = new Clock();
  const s = await overlayService({ env: clock.env });
  await observeGuard(s);
  const [a, b] = await Promise.all(['ra', 'rb'].map((t) => pagesOf(s, t, 1).then(([x]) => x)));
  for (const [token, page] of [['ra', a], ['rb', b]]) {
    const mark = page.events.length;
    control(s, 'spinRoyale', 'startMatch', token, { settings: { countdownSeconds: 900 } });
    await startOn(page, mark);
  }
  const pages = [a, b];
  const commandsAfter = async (step) => {
    const marks = pages.map((p) => p.events.length);
    step();
    return (await afterBarrier(s, pages, marks)).map((seen) => controls(seen).map((d) => d.command));
  };
  const paused = async () => [(await query(s, 'getState', 'ra')).isPaused, (await query(s, 'getState', 'rb')).isPaused];

  const t0 = Date.now();
  clock.hold(t0);
  assert.deepEqual(await commandsAfter(() => control(s, 'spinRoyale', 'pauseMatch', 'rb')), [[], ['pause']]);
  assert.deepEqual(await commandsAfter(() => control(s, 'spinRoyale', 'pauseAll', '')), [['pause'], ['pause']]);
  assert.deepEqual(await paused(), [true, true]);

  // Exactly 4 hours after pauseAll still resumes; the hand-paused match stays.
  clock.hold(t0 + 14_400_000);
  assert.deepEqual(await commandsAfter(() => control(s, 'spinRoyale', 'resumeAll', '')), [['resume'], []]);
  assert.deepEqual(await paused(), [false, true]);

  // One millisecond more does not.
  assert.deepEqual(await commandsAfter(() => control(s, 'spinRoyale', 'pauseAll', '')), [['pause'], ['pause']]);
  clock.hold(t0 + 2 * 14_400_000 + 1);
  assert.deepEqual(await commandsAfter(() => control(s, 'spinRoyale', 'resumeAll', '')), [[], []]);
  assert.deepEqual(await paused(), [true, true]);

  // The host resumes each by hand.
  clock.release();
  assert.deepEqual(await commandsAfter(() => {
    control(s, 'spinRoyale', 'resumeMatch', 'ra');
    control(s, 'spinRoyale', 'resumeMatch', 'rb');
  }), [['resume'], ['resume']]);
  assert.deepEqual(await paused(), [false, false]);
  for (const page of pages) page.close();
  await stopService(s);
});

// ---- Spin Royale: the saved game at start-up ----

const WHEEL = {
  players: [{ userId: 'u1', name: 'Ann', coins: 5 }, { userId: 'u2', name: 'Bo', coins: 3 }],
  gameState: { isRunning: false, isPaused: true, hasSpun: false },
};
const historyEntry = (id, snapshot = WHEEL) => ({ id, at: 1_000 + Number(id.slice(1)), reason: 'result', players: 2, entries: 2, coins: 8, snapshot });

test('Spin Royale at start-up: matches come back from a save at most 3,600,000 ms before the start, the wheel and its history from any', async () => {
  const cases = [
    { name: 'saved exactly an hour before', age: 3_600_000, restored: true },
    { name: 'saved an hour and a millisecond before', age: 3_600_001, restored: false },
    { name: 'saved a millisecond after the start', age: -1, restored: false },
  ];
  const ids = Array.from({ length: 12 }, (_, i) => `h${String(i + 1).padStart(2, '0')}`);
  for (const c of cases) {
    const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-sr-state-'));
    const start = Date.now();
    const match = { settings: { countdownSeconds: 30, minBid: 2 }, is_active: true, is_paused: true, time_left: 17, participant_count: 2 };
    writeStore(appdata, 'spin-royale', {
      matches: { rs: match }, player_syncs: { rs: WHEEL }, player_syncs_prev: {}, saved_at: start - c.age, guard: {},
    });
    // Twelve boards and an empty one; the ten with the greatest ids are kept.
    writeStore(appdata, 'spin-royale-history', {
      rings: { rs: [...ids.map((id) => historyEntry(id)), historyEntry('h13', { players: [] })] }, saved_at: start,
    });
    // The clock stands at the start time while the service starts.
    const clock = new Clock();
    clock.hold(start);
    const s = await overlayService({ appdata, env: { ...clock.env, CORVANTIS_SNAPSHOT_KEY: STORE_KEY } });
    clock.release();
    await observeGuard(s);

    const state = await query(s, 'getState', 'rs');
    if (c.restored) {
      assert.deepEqual(state, { presetToken: 'rs', settings: match.settings, isActive: true, isPaused: true, timeLeft: 17, participantCount: 2 }, c.name);
    } else {
      assert.equal(state, null, c.name);
    }
    const rows = await query(s, 'listHistory', 'rs');
    assert.deepEqual(rows.map((r) => r.id), ['h13', 'h12', 'h11', 'h10', 'h09', 'h08', 'h07', 'h06', 'h05', 'h04'], c.name);
    assert.deepEqual(rows[1], { id: 'h12', at: 1012, reason: 'result', players: 2, entries: 2, coins: 8 }, c.name);
    const refusals = [
      [{ id: 'h13' }, 'empty', 'That board is empty — nothing to restore'],
      [{ id: 'h03' }, 'not_found', 'History entry not found'],
    ];
    for (const [args, code, message] of refusals) {
      assert.deepEqual(await query(s, 'restoreHistory', 'rs', args), { ok: false, code, message, error: message }, `${c.name}: ${args.id}`);
    }
    // A restored match's wheel goes back to a page of the preset as it connects.
    const [page] = await pagesOf(s, 'rs', 1);
    const wheel = page.events.find(([e]) => e === 'spinRoyale:playerSync');
    assert.deepEqual(wheel?.[1].players, c.restored ? WHEEL.players : undefined, c.name);
    // A start finds the restored match running; without it, the saved wheel's
    // players are kept for the new match.
    const mark = page.events.length;
    const settings = { countdownSeconds: 5 };
    control(s, 'spinRoyale', 'startMatch', 'rs', { settings });
    const [seen] = await afterBarrier(s, [page], [mark]);
    assert.deepEqual(controls(seen), c.restored ? [] : [{ command: 'start', settings, keepPlayers: true }], c.name);
    assert.equal((await query(s, 'getState', 'rs')).participantCount, 2, c.name);
    page.close();
    await stopService(s);
  }
});

// ---- Spin Royale: the history of a wheel and a board put back from it ----

const players = (n, bonus = 0) => Array.from({ length: n }, (_, i) => ({ userId: `v${i}`, name: `Viewer ${i}`, coins: i + 1 + bonus }));
const wheel = (gameState, n = 3, bonus = 0) => ({ players: players(n, bonus), gameState, timestamp: Date.now() });

test('Spin Royale history: one "result" board per round end, restoreHistory\'s refusals, and a restore completed once by the page\'s report', async () => {
  const s = await overlayService();
  await observeGuard(s);
  const [w, w2] = await pagesOf(s, 'hw', 2);
  const [other] = await pagesOf(s, 'hx', 1);
  const sync = async (gameState, n, bonus) => {
    w.socket.emit('spinRoyale:playerSync', wheel(gameState, n, bonus));
    await handled(w, w2, 'hw');
  };
  const reasons = async () => (await query(s, 'listHistory', 'hw')).map((r) => r.reason);

  // Two rounds, each ended once and reported on by several syncs. (A board
  // the same as the newest one kept is not kept twice: each round's coins differ.)
  await sync({ isRunning: true, hasSpun: false });
  for (const round of [1, 2]) {
    const payload = { winner: { userId: `v${round}` }, isFinalWinner: false };
    w.socket.emit('spinRoyale:roundEnded', payload);
    const relayed = await hostLine(s, (m) => hostEvent('overlay-round-ended')(m) && m.data.data.winner.userId === `v${round}`);
    assert.deepEqual(relayed.msg.data, { presetToken: 'hw', data: payload });
    await sync({ isRunning: false, hasSpun: true, roundComplete: true, showingWinner: true }, 3, round);
    await sync({ isRunning: false, hasSpun: true, roundComplete: true }, 3, round + 10);
    await sync({ isRunning: true, hasSpun: false }, 3, round + 20);
  }
  assert.deepEqual(await reasons(), ['result', 'result']);
  const [newest] = await query(s, 'listHistory', 'hw');
  assert.deepEqual({ ...newest, id: '', at: 0 }, { id: '', at: 0, reason: 'result', players: 3, entries: 3, coins: 12 });
  // The other preset's history holds nothing of this one.
  assert.deepEqual(await query(s, 'listHistory', 'hx'), []);

  const refusal = (code, message) => ({ ok: false, code, message, error: message });
  const refusals = [
    { name: 'no id', token: 'hw', args: {}, answer: refusal('not_found', 'Missing preset or history entry') },
    { name: 'no preset', token: '', args: { id: newest.id }, answer: refusal('not_found', 'Missing preset or history entry') },
    { name: 'an id of another preset', token: 'hx', args: { id: newest.id }, answer: refusal('not_found', 'History entry not found') },
    { name: 'an unknown id', token: 'hw', args: { id: 'nope' }, answer: refusal('not_found', 'History entry not found') },
    { name: 'spinning, though paused', token: 'hw', gameState: { isSpinning: true, isPaused: true },
      answer: refusal('spinning', 'Wait for the spin to finish, then pause to restore') },
    { name: 'waiting for the server\'s spin', token: 'hw', gameState: { _waitingForServerSpin: true, isPaused: true },
      answer: refusal('spinning', 'Wait for the spin to finish, then pause to restore') },
    { name: 'the result card showing', token: 'hw', gameState: { showingWinner: true, isPaused: true },
      answer: refusal('result_card', 'Wait for the result card to close, then pause to restore') },
    { name: 'a round running', token: 'hw', gameState: { isRunning: true, hasSpun: true },
      answer: refusal('round_running', 'Pause the round to restore') },
  ];
  for (const r of refusals) {
    if (r.gameState) await sync(r.gameState);
    assert.deepEqual(await query(s, 'restoreHistory', r.token, r.args ?? { id: newest.id }), r.answer, r.name);
  }
  // Nothing was put back or recorded.
  assert.deepEqual(await reasons(), ['result', 'result']);
  assert.equal(await query(s, 'getState', 'hw'), null);

  // A paused round: the board goes back to the preset's pages.
  await sync({ isRunning: true, isPaused: true, hasSpun: true }, 5);
  const marks = [w.events.length, w2.events.length];
  assert.deepEqual(await query(s, 'restoreHistory', 'hw', { id: newest.id }), { ok: true, pending: true });
  for (const [i, page] of [w, w2].entries()) {
    const { data } = await nextEvent(page, marks[i], 'spinRoyale:playerSync');
    // The saved round's state under its own name; the restore's marks last.
    assert.deepEqual(Object.keys(data), ['players', 'historyGameState', 'timestamp', 'hydrated', 'restoredFromHistory',
      'historyId', 'historyReason', 'historyAt']);
    assert.deepEqual(data.players, players(3, 2));
    assert.deepEqual(data.historyGameState, { isRunning: false, hasSpun: true, roundComplete: true, showingWinner: true });
    assert.deepEqual([data.hydrated, data.restoredFromHistory, data.historyId, data.historyReason, data.historyAt],
      [true, true, newest.id, 'result', newest.at]);
  }
  // The board on screen was kept first.
  assert.deepEqual(await reasons(), ['manual', 'result', 'result']);

  // The page's report completes the restore once: a report about another
  // restore, or a second one, changes nothing.
  const results = () => hostLinesNow(s, hostEvent('spin-royale-restore-result'));
  w2.socket.emit('spinRoyale:restoreResult', { historyId: 'another', ok: true });
  w.socket.emit('spinRoyale:restoreResult', { historyId: newest.id, ok: true });
  w.socket.emit('spinRoyale:restoreResult', { historyId: newest.id, ok: true });
  w.socket.emit('spinRoyale:restoreResult', { ok: false });
  await handled(w, w2, 'hw');
  await handled(w2, w, 'hw');
  assert.deepEqual((await results()).map((m) => m.data), [{ presetToken: 'hw', ok: true, historyId: newest.id }]);
  // The restore made a match record for the wheel on screen.
  assert.deepEqual(await query(s, 'getState', 'hw'),
    { presetToken: 'hw', settings: {}, isActive: false, isPaused: false, timeLeft: 0, participantCount: 5 });

  // A refused restore: the page's reasons, the defaults where it gave none usable.
  const refused = [
    [{ ok: 'true', message: '   ', error: 'busy' }, { code: 'refused', message: 'busy', error: 'busy' }],
    [{ ok: false, code: 'spin_running', message: 'x'.repeat(300) }, { code: 'spin_running', message: 'x'.repeat(200), error: 'x'.repeat(200) }],
    [{ ok: false, code: '' }, { code: 'refused', message: 'Restore refused', error: 'Restore refused' }],
  ];
  for (const [report, reason] of refused) {
    const before = (await results()).length;
    assert.deepEqual(await query(s, 'restoreHistory', 'hw', { id: newest.id }), { ok: true, pending: true });
    w.socket.emit('spinRoyale:restoreResult', report);
    w.socket.emit('spinRoyale:restoreResult', report);
    await handled(w, w2, 'hw');
    const got = (await results()).slice(before).map((m) => m.data);
    assert.deepEqual(got, [{ presetToken: 'hw', ok: false, historyId: newest.id, ...reason }], JSON.stringify(report));
  }
  for (const page of [w, w2, other]) page.close();
  await stopService(s);
});

// ---- Spin Royale: the entries view ----

const entryPushes = (view, from = 0) => view.events.slice(from).filter(([e]) => e === 'spinRoyale:entries').map(([, d]) => d);
const withoutTime = ({ at, ...rest }) => { assert.equal(typeof at, 'number'); return rest; };
const EMPTY_TOTALS = { players: 0, entries: 0, coins: 0 };

// The first push at index `from` or later that `match` accepts.
const pushWhere = (view, from, match) => nextEvent(view, from, 'spinRoyale:entries', match);

test('Spin Royale entries view: rows, totals and phase from the wheel\'s report, and the reason shown while no wheel is open', async () => {
  const s = await overlayService();
  await observeGuard(s);
  const view = await entriesView(s, 'en');
  assert.deepEqual(withoutTime(entryPushes(view)[0]),
    { v: 1, phase: 'idle', totals: EMPTY_TOTALS, rows: [], truncated: false, reason: 'no_board' });

  // Another preset's wheel reports: this preset's list says so.
  const [o] = await pagesOf(s, 'eo', 1);
  let mark = view.events.length;
  o.socket.emit('spinRoyale:playerSync', wheel({ isRunning: true }));
  await pushWhere(view, mark, (d) => d.reason === 'other_board');

  // This preset's wheel opens, then reports.
  const [w] = await pagesOf(s, 'en', 1);
  const report = {
    players: [
      { userId: 'u1', name: 'Ann', pic: 'a.png', color: '#f00', coins: 5 },
      { userId: 'u1', name: 'Annie', coins: 7 },
      { userId: 'u1', name: '', pic: '', color: '#0f0', coins: 2 },
      { userId: 0, name: 'Bob', coins: 2.5 },
      { userId: 'u3', name: 'Cy', coins: 3.0 },
      { name: '' },
      { userId: null },
    ],
    coinAccumulator: { u1: 20, Bob: -1, u3: 0 },
    gameState: { isRunning: true, showingWinner: false },
  };
  mark = view.events.length;
  w.socket.emit('spinRoyale:playerSync', report);
  const { data } = await pushWhere(view, mark, (d) => d.rows.length > 0);
  assert.deepEqual(withoutTime(data), {
    v: 1,
    phase: 'running',
    totals: { players: 3, entries: 5, coins: 25.5 },
    rows: [
      { key: 'u1', name: 'Annie', pic: 'a.png', color: '#f00', entries: 3, coins: 20, rank: 1 },
      { key: 'u3', name: 'Cy', pic: null, color: null, entries: 1, coins: 3, rank: 2 },
      { key: 'Bob', name: 'Bob', pic: null, color: null, entries: 1, coins: 2.5, rank: 3 },
    ],
    truncated: false,
  });

  // 101 players: the first 100 rows shown, every one counted.
  const crowd = Array.from({ length: 101 }, (_, i) => ({ userId: `c${String(i).padStart(3, '0')}`, coins: 101 - i }));
  mark = view.events.length;
  w.socket.emit('spinRoyale:playerSync', { players: crowd, gameState: { isRunning: true } });
  const big = (await pushWhere(view, mark, (d) => d.totals.players === 101)).data;
  assert.deepEqual([big.rows.length, big.truncated, big.totals.entries, big.totals.coins], [100, true, 101, 5151]);
  assert.deepEqual([big.rows[0].key, big.rows[0].rank, big.rows[99].key, big.rows[99].rank], ['c000', 1, 'c099', 100]);

  // The phase, from the wheel's game state; each case has its own number of
  // players so its push is told from the others.
  const phases = [
    [undefined, 'idle'],
    [{ roundComplete: true, showingWinner: true }, 'ended'],
    [{ isRunning: true, showingWinner: true }, 'winner'],
    [{ isSpinning: true, isRunning: true }, 'spinning'],
    [{ _waitingForServerSpin: 1 }, 'spinning'],
    [{ isRunning: 'yes' }, 'running'],
    [{ hasSpun: true }, 'running'],
    [{ hasSpun: false }, 'gathering'],
  ];
  for (const [i, [gameState, phase]] of phases.entries()) {
    mark = view.events.length;
    w.socket.emit('spinRoyale:playerSync', { players: players(i + 1), ...(gameState && { gameState }) });
    const got = await pushWhere(view, mark, (d) => d.totals.players === i + 1);
    assert.equal(got.data.phase, phase, JSON.stringify(gameState));
  }
  mark = view.events.length;
  w.socket.emit('spinRoyale:playerSync', { players: [], gameState: { hasSpun: true } });
  const emptied = await pushWhere(view, mark, (d) => d.totals.players === 0);
  // Its wheel page is open: no reason.
  assert.deepEqual(withoutTime(emptied.data), { v: 1, phase: 'idle', totals: EMPTY_TOTALS, rows: [], truncated: false });
  for (const page of [view, o, w]) page.close();
  await stopService(s);
});

test('Spin Royale entries view: ten reports in a burst give one push at once and one 750 ms after it, with the last report', async () => {
  const s = await overlayService();
  await observeGuard(s);
  // The wheel opens before the list, so no push has gone to the list yet.
  const [w] = await pagesOf(s, 'et', 1);
  const view = await entriesView(s, 'et');
  const mark = view.events.length;
  // The service reads the burst after this, so its first push comes after it too.
  const sent = Date.now();
  for (let n = 1; n <= 10; ++n) w.socket.emit('spinRoyale:playerSync', { players: players(n), gameState: { isRunning: true } });
  const last = await pushWhere(view, mark, (d) => d.totals.players === 10);
  const pushes = entryPushes(view, mark);
  assert.equal(pushes.length, 2, JSON.stringify(pushes.map((d) => d.totals)));
  assert.ok(pushes[0].totals.players >= 1);
  // (less a millisecond for the two clocks' rounding)
  assert.ok(pushes[0].at >= sent && last.data.at - sent >= 750 - 1, `${last.data.at - sent} ms after the burst`);
  view.close();
  w.close();
  await stopService(s);
});

// ---- Spin Royale: presets invented by pages ----

// A page spoken for by hand over one WebSocket (Engine.IO and socket.io
// packets as text frames): thousands of them cost the test little.
class BarePage {
  // `ready` settles once: with the page's initial state, or with why it never
  // came (refused, closed, or nothing within `ms`).
  constructor(port, auth, ms = 60000) {
    this.ws = new WebSocket(`ws://127.0.0.1:${port}/api/ws/?EIO=4&transport=websocket`);
    const who = auth.presetToken ?? JSON.stringify(auth);
    this.ready = new Promise((resolve, reject) => {
      const timer = setTimeout(() => fail(new Error(`${who}: no overlay:initialState within ${ms} ms`)), ms);
      const done = () => { clearTimeout(timer); resolve(); };
      const fail = (err) => { clearTimeout(timer); reject(err); };
      this.ws.on('message', (frame) => {
        const text = frame.toString();
        if (text.startsWith('0')) this.ws.send(`40${JSON.stringify({ desktopToken: TOKEN, ...auth })}`);
        else if (text === '2') this.ws.send('3');
        else if (text.startsWith('44')) fail(new Error(`${who}: refused: ${text}`));
        else if (text.startsWith('42["overlay:initialState"')) done();
      });
      this.ws.on('error', (err) => fail(new Error(`${who}: ${err.message}`)));
      // After the initial state this is a no-op: the promise has settled.
      this.ws.on('close', (code) => fail(new Error(`${who}: closed (${code}) before its initial state`)));
    });
  }
  emit(event, data) { this.ws.send(`42${JSON.stringify([event, data])}`); }
  close() { this.ws.close(); }
}

const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

test('Spin Royale: pages inventing 10,000 presets leave the saved wheels of at most 256 presets, and the histories of those only', async (t) => {
  const s = await overlayService({ env: { CORVANTIS_SNAPSHOT_KEY: STORE_KEY } });
  await observeGuard(s);
  // Each accepted wheel report tells the host; count them per preset, and
  // wake the page waiting for its preset's count.
  const reports = new Map();
  const waiting = new Map();
  let scanned = 0;
  const count = () => {
    for (; scanned < s.lines.length; ++scanned) {
      if (!s.lines[scanned].includes('spin-royale-leaderboard')) continue;
      const m = JSON.parse(s.lines[scanned]);
      if (!hostEvent('spin-royale-leaderboard')(m)) continue;
      const tok = m.data.presetToken;
      reports.set(tok, (reports.get(tok) ?? 0) + 1);
      const w = waiting.get(tok);
      if (w && reports.get(tok) >= w.need) {
        waiting.delete(tok);
        w.resolve();
      }
    }
  };
  let pumping = true;
  const pump = (async () => {
    while (pumping && s.exitCode === undefined) {
      count();
      await new Promise((resolve) => s.waiters.push(resolve));
    }
  })();
  const reported = (tok, need) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${tok}: ${reports.get(tok) ?? 0} of ${need} reports`)), 60000);
    waiting.set(tok, { need, resolve: () => { clearTimeout(timer); resolve(); } });
    count();
  });
  const rssBefore = rssKiB(s.proc.pid);

  // Each invented preset gets a wheel; every 32nd also a round end and its
  // result board. (Each board recorded rewrites the history file at once,
  // so a board for every preset would take most of the run.)
  const TOTAL = 10_000;
  const WAVE = 100;
  const EVERY = 32;
  const token = (i) => `inv-${i}`;
  let lastWaveMs = 0;
  for (let first = 0; first < TOTAL; first += WAVE) {
    const waveStart = Date.now();
    await Promise.all(Array.from({ length: WAVE }, async (_, k) => {
      const i = first + k;
      const page = new BarePage(s.port, { presetToken: token(i) });
      await page.ready;
      const syncs = i % EVERY === 0 ? 2 : 1;
      page.emit('spinRoyale:playerSync', wheel({ isRunning: true }, 2, 0));
      if (syncs === 2) {
        page.emit('spinRoyale:roundEnded', { winner: { userId: 'v0' } });
        page.emit('spinRoyale:playerSync', wheel({ roundComplete: true }, 2, 1));
      }
      await reported(token(i), syncs);
      page.close();
    }));
    lastWaveMs = Date.now() - waveStart;
  }
  const rssAfter = rssKiB(s.proc.pid);
  pumping = false;

  // The tick saves the wheels at most once a second and the pages of a wave
  // report in any order, so a save holding the last preset may predate other
  // reports of its wave. No preset of the last wave can be evicted (they are
  // the most recent 100 of at most 256): a save holding all of them is made
  // after the last report, and nothing changes after it. The histories of the
  // presets dropped last go with the tick's next save, so the history is held
  // against the wheels read in the same turn. The window is tens of ticks,
  // stretched by how long the last wave took on this machine.
  const last = token(TOTAL - 1);
  const lastWave = Array.from({ length: WAVE }, (_, k) => token(TOTAL - WAVE + k));
  const settleMs = 30000 + 10 * lastWaveMs;
  const deadline = Date.now() + settleMs;
  let saved;
  let history;
  let kept;
  for (;;) {
    saved = readStore(s.appdata, 'spin-royale');
    history = readStore(s.appdata, 'spin-royale-history');
    kept = new Set(Object.keys(saved?.value.player_syncs ?? {}));
    const missing = lastWave.filter((tok) => !kept.has(tok));
    const stray = Object.keys(history?.value.rings ?? {}).filter((tok) => !kept.has(tok));
    if (saved && history && missing.length === 0 && stray.length === 0) break;
    if (Date.now() > deadline) {
      const list = (toks) => (toks.length ? toks.join(' ') : 'none');
      assert.fail(`waited ${settleMs} ms (the last wave took ${lastWaveMs} ms) for a wheel save holding every preset ` +
        `of the last wave and a history with rings of those wheels only; ` +
        `wheels saved: ${saved ? kept.size : 'no file'}, missing from them: ${list(missing)}; ` +
        `history: ${history ? 'read' : 'no file'}, stray rings: ${list(stray)}`);
    }
    await ask(s, 'overlayServer', 'counts');
  }
  const wheels = Object.keys(saved.value.player_syncs);
  const rings = Object.keys(history.value.rings);
  t.diagnostic(`saved wheels: ${wheels.length} (${saved.bytes} bytes); history rings: ${rings.length} (${history.bytes} bytes); ` +
    `RSS ${rssBefore} KiB before, ${rssAfter} KiB after`);
  assert.ok(wheels.length <= 256 && wheels.length >= 224, `${wheels.length} wheels`);
  // The most recent presets are the ones kept, with the histories among them.
  assert.ok(wheels.includes(last) && !wheels.includes(token(0)));
  const recorded = Array.from({ length: TOTAL }, (_, i) => token(i)).filter((tok, i) => i % EVERY === 0);
  assert.deepEqual(rings.sort(), recorded.filter((tok) => kept.has(tok)).sort());
  assert.ok(rings.length >= 224 / EVERY - 1 && rings.length <= 256 / EVERY + 1, `${rings.length} rings`);
  await stopService(s);
  await pump;
});
