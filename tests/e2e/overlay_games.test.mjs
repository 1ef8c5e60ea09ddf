// The game host end to end: each game started by the host's game_control,
// driven by its pages' events, advanced by the game tick, and seen through
// what the preset's pages receive, the host's events and game_query answers;
// the host's choice of board across a restart; the cloud lookups a page's
// connect makes through the host. Games run with short clocks so each case
// takes a few seconds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { KEY, Page, TOKEN, hostEvent, hostLine, isDeepEqual, overlayService, stopService, nextEvent, pagesOf, httpGet as get } from './overlay_pages.mjs';

// ---- Host side ----

function control(s, engine, method, token, args) {
  s.sendJson({ type: 'game_control', engine, method, token, args });
}

// Every query of a service is remembered, so its end can check that each
// was answered once and only once.
let nextQueryId = 1000;
async function query(s, engine, method, { token, args } = {}) {
  const id = nextQueryId++;
  (s.queryIds ??= []).push(id);
  const from = s.lines.length;
  s.sendJson({ type: 'game_query', id, engine, method, token, args });
  const { msg } = await hostLine(s, (m) => m.type === 'game_query_result' && m.id === id, { from });
  return msg.data;
}

async function stopAndCheckAnswers(s, pages = []) {
  for (const page of pages) page.close();
  await stopService(s);
  const answers = new Map();
  for (const line of s.lines) {
    let msg;
    try { msg = JSON.parse(line); } catch { continue; }
    if (msg.type === 'game_query_result') answers.set(msg.id, (answers.get(msg.id) ?? 0) + 1);
  }
  for (const id of s.queryIds ?? []) assert.equal(answers.get(id), 1, `answers to query ${id}`);
  assert.deepEqual([...answers.keys()].filter((id) => !(s.queryIds ?? []).includes(id)), []);
}

// ---- Page side ----

const namesFrom = (page, from, names) => page.events.slice(from).filter(([e]) => names.includes(e));

// Page events of one socket are handled in order: once a status the sender
// sent after them has reached another page of the preset, they were handled.
let nextBarrier = 1;
async function handled(sender, receiver, token) {
  const barrier = nextBarrier++;
  sender.socket.emit('overlay:status', { barrier });
  await receiver.received('preset:statusUpdate', { presetId: token, barrier });
}

// The three emits with which every game but Coin Match starts on its pages.
function assertStartEmits(events, settings) {
  assert.deepEqual(events, [
    ['overlay:control', { command: 'reset' }],
    ['overlay:settings', { settings }],
    ['overlay:control', { command: 'start', settings }],
  ]);
}

async function startedOn(page, from, count) {
  await page.until((events) => events.slice(from).filter(([e]) => e === 'overlay:control' || e === 'overlay:settings').length >= count);
  return namesFrom(page, from, ['overlay:control', 'overlay:settings']).slice(0, count);
}

// ---- Games ----

test('Throne King: started by the host, claimed on a page, counted down by the tick to its winner', async () => {
  const s = await overlayService();
  const [a, b] = await pagesOf(s, 'tk', 2);
  const settings = { countdown: 2, timerStartAfterFirstBid: true, roundMode: 'classic' };
  // Each page's own mark: the two may not have had as many presence emits.
  const markA = a.events.length;
  let mark = b.events.length;
  control(s, 'throneKing', 'startMatch', 'tk', { settings });
  assertStartEmits(await startedOn(b, mark, 3), settings);
  assertStartEmits(await startedOn(a, markA, 3), settings);

  // Waiting for its first claim: the clock stands.
  let state = await query(s, 'throneKing', 'getState', { token: 'tk' });
  assert.deepEqual(
    { phase: state.phase, timeLeft: state.timeLeft, currentKing: state.currentKing, isActive: state.isActive },
    { phase: 'waiting', timeLeft: 2, currentKing: null, isActive: true });
  assert.deepEqual(await query(s, 'throneKing', 'listActive'), [
    { presetToken: 'tk', isPaused: false, matchActive: true, phase: 'waiting', timeLeft: 2, hasReceivedFirstClaim: false },
  ]);

  const king = { userId: 'u1', username: 'Ann', coins: 50 };
  mark = b.events.length;
  a.socket.emit('throne:claimed', { king });
  // The tick counts the restarted clock down, sends each second's state, and
  // ends the match a moment after the clock ran out.
  const win = await nextEvent(b, mark, 'overlay:winnerAnnouncement');
  assert.deepEqual({ ...win.data, timestamp: 0 }, { presetToken: 'tk', winner: king, timestamp: 0 });
  // (A stall of the tick may fold the second with 1 s left into the next.)
  const syncs = b.events.slice(mark, win.index).filter(([e]) => e === 'overlay:sync').map(([, d]) => d);
  assert.ok(syncs.length >= 1 && syncs.length <= 2, JSON.stringify(syncs));
  for (const d of syncs.slice(0, -1)) assert.deepEqual([d.phase, d.timeLeft, d.currentKing], ['active', 1, king]);
  const last = syncs.at(-1);
  assert.deepEqual([last.phase, last.timeLeft, last.matchResult], ['ended', 0, { winner: king }]);
  await hostLine(s, hostEvent('match-ended', 'tk'));

  state = await query(s, 'throneKing', 'getState', { token: 'tk' });
  assert.deepEqual([state.phase, state.isActive, state.hasReceivedFirstClaim, state.currentKing], ['ended', false, true, king]);
  assert.deepEqual(await query(s, 'throneKing', 'listActive'), []);
  // Unknown engines and methods are answered, with null.
  assert.equal(await query(s, 'throneKing', 'noSuchMethod', { token: 'tk' }), null);
  assert.equal(await query(s, 'noSuchEngine', 'getState', { token: 'tk' }), null);
  assert.equal(await query(s, 'throneKing', 'getState', { token: 'nobody' }), null);
  await stopAndCheckAnswers(s, [a, b]);
});

test('Guess the Number in gift mode: the page\'s closest gift leads, an exact hit ends the round, the time limit ends another', async () => {
  const s = await overlayService();
  const [a, b] = await pagesOf(s, 'gn', 2);
  const settings = { guessMode: 'gift', maxDuration: 0 };
  let mark = b.events.length;
  control(s, 'guessTheNumber', 'startMatch', 'gn', { settings });
  assertStartEmits(await startedOn(b, mark, 3), settings);

  a.socket.emit('guess:giftReceived', { user: { userId: 'g1', uniqueId: 'gina', nickname: 'Gina', giftCount: 7, coins: 5 } });
  await handled(a, b, 'gn');
  const leader = { userId: 'g1', uniqueId: 'gina', nickname: 'Gina', username: 'Gina', giftCount: 7, totalCoins: 5 };
  let state = await query(s, 'guessTheNumber', 'getState', { token: 'gn' });
  assert.deepEqual([state.isActive, state.currentLeader], [true, leader]);
  assert.deepEqual(await query(s, 'guessTheNumber', 'listActive'), [
    { presetToken: 'gn', isPaused: false, matchActive: true, targetNumber: 0, guessMode: 'gift' },
  ]);

  mark = b.events.length;
  a.socket.emit('guess:instantWin', { winner: { userId: 'g2', uniqueId: 'gus', nickname: 'Gus', giftCount: 42, totalCoins: 9 } });
  const winner = { userId: 'g2', uniqueId: 'gus', nickname: 'Gus', username: 'Gus', giftCount: 42, totalCoins: 9 };
  const win = await nextEvent(b, mark, 'overlay:winnerAnnouncement');
  assert.deepEqual(win.data, { winner, isMaxDurationEnd: false, source: 'server', guess: 42 });
  state = await query(s, 'guessTheNumber', 'getState', { token: 'gn' });
  assert.deepEqual([state.isActive, state.endReason, state.winner], [false, 'instantWin', winner]);

  // A two-second limit: the tick ends the round with its leader as winner.
  const [c] = await pagesOf(s, 'gn2', 1);
  mark = c.events.length;
  control(s, 'guessTheNumber', 'startMatch', 'gn2', { settings: { guessMode: 'gift', maxDuration: 2 } });
  await startedOn(c, mark, 3);
  c.socket.emit('guess:giftReceived', { user: { userId: 'g3', uniqueId: 'gail', giftCount: 3, totalCoins: 1 } });
  const timedOut = await nextEvent(c, mark, 'overlay:winnerAnnouncement');
  assert.deepEqual(timedOut.data, {
    winner: { userId: 'g3', uniqueId: 'gail', nickname: 'gail', username: 'gail', giftCount: 3, totalCoins: 1 },
    isMaxDurationEnd: true, source: 'server', guess: 3,
  });
  state = await query(s, 'guessTheNumber', 'getState', { token: 'gn2' });
  assert.deepEqual([state.isActive, state.endReason], [false, 'maxDuration']);
  assert.deepEqual(await query(s, 'guessTheNumber', 'listActive'), []);
  await stopAndCheckAnswers(s, [a, b, c]);
});

test('Coin Match: started with its state, its clock moved by addTime and setTimer, ended by the tick and by the host', async () => {
  const s = await overlayService();
  const [a] = await pagesOf(s, 'cm', 1);
  const settings = { countdown: 30 };
  let mark = a.events.length;
  control(s, 'coinMatch', 'startMatch', 'cm', { settings });
  const pushed = await nextEvent(a, mark, 'overlay:state');
  const started = a.events.slice(mark, pushed.index + 1);
  assert.deepEqual(started.map(([e]) => e), ['overlay:reset', 'overlay:matchStarted', 'overlay:state']);
  assert.deepEqual(started[0][1], { presetToken: 'cm' });
  const { state: startState, ...startRest } = started[1][1];
  assert.deepEqual(startRest, { presetToken: 'cm', settings, countdown: 30, participants: [], totalCoins: 0 });
  assert.deepEqual([startState.phase, startState.isActive, startState.timeLeft], ['active', true, 30]);
  assert.deepEqual([pushed.data.presetToken, pushed.data.phase, pushed.data.settings], ['cm', 'active', settings]);

  let state = await query(s, 'coinMatch', 'getMatchState', { token: 'cm' });
  assert.deepEqual([state.type, state.isActive, state.phase, state.participants], ['COIN_MATCH', true, 'active', {}]);
  let active = await query(s, 'coinMatch', 'listActive');
  assert.deepEqual(active.map((m) => [m.presetToken, m.matchActive, m.phase]), [['cm', true, 'active']]);

  // The tick sends the running clock each second.
  const sync = await nextEvent(a, mark, 'overlay:sync');
  assert.deepEqual([sync.data.presetToken, sync.data.phase, sync.data.isPaused], ['cm', 'active', false]);
  assert.ok(sync.data.timeLeft < 30);

  mark = a.events.length;
  control(s, 'coinMatch', 'addTime', 'cm', { seconds: 15 });
  // The tick pushes the state every second too: the one with the added time comes.
  await nextEvent(a, mark, 'overlay:state', (d) => d.timeLeft > 30);

  mark = a.events.length;
  control(s, 'coinMatch', 'setTimer', 'cm', { seconds: 1 });
  await nextEvent(a, mark, 'overlay:state', (d) => d.timeLeft <= 1);
  // Nobody bid: the match ends without a winner.
  const ended = await nextEvent(a, mark, 'overlay:winnerAnnouncement');
  assert.equal(ended.data.presetToken, 'cm');
  assert.deepEqual([ended.data.matchResult.winner, ended.data.matchResult.totalCoins], [null, 0]);
  state = await query(s, 'coinMatch', 'getMatchState', { token: 'cm' });
  assert.deepEqual([state.isActive, state.phase, state.timeLeft], [false, 'ended', 0]);

  // The host ends a second match itself.
  const [b] = await pagesOf(s, 'cm2', 1);
  mark = b.events.length;
  control(s, 'coinMatch', 'startMatch', 'cm2', { settings });
  await nextEvent(b, mark, 'overlay:matchStarted');
  active = await query(s, 'coinMatch', 'listActive');
  assert.deepEqual(active.map((m) => m.presetToken), ['cm2']);
  mark = b.events.length;
  control(s, 'coinMatch', 'endMatch', 'cm2');
  const endSync = await nextEvent(b, mark, 'overlay:sync', (d) => d.matchResult !== undefined);
  assert.deepEqual([endSync.data.phase, endSync.data.matchResult.winner], ['ended', null]);
  await nextEvent(b, mark, 'overlay:winnerAnnouncement');
  assert.deepEqual(await query(s, 'coinMatch', 'listActive'), []);
  state = await query(s, 'coinMatch', 'getMatchState', { token: 'cm2' });
  assert.deepEqual([state.isActive, state.phase], [false, 'ended']);
  assert.equal(await query(s, 'coinMatch', 'getMatchState', { token: 'nobody' }), null);
  await stopAndCheckAnswers(s, [a, b]);
});

test('Battle Score: a page asking for the battle gets it alone; the host\'s reset changes nothing when no battle is known', async () => {
  const s = await overlayService();
  const [a, b] = await pagesOf(s, 'bs', 2);
  const mark = b.events.length;
  a.socket.emit('battle:requestState', {});
  await a.received('battleUpdate', { isInBattle: false });
  await handled(a, b, 'bs');
  assert.deepEqual(namesFrom(b, mark, ['battleUpdate']), []);

  const before = await query(s, 'battleScore', 'getState', { token: 'bs' });
  assert.equal(before.isInBattle, false);
  control(s, 'battleScore', 'reset', 'bs');
  control(s, 'battleScore', 'startMatch', 'bs');
  assert.deepEqual(await query(s, 'battleScore', 'getState', { token: 'bs' }), before);
  assert.equal(await query(s, 'battleScore', 'listActive'), null);
  await stopAndCheckAnswers(s, [a, b]);
});

test('Disc Drop: a join window closed early, a round report opening the buy-back, an instant win crediting the champions', async () => {
  const s = await overlayService();
  const [a, b] = await pagesOf(s, 'dd', 2);
  const settings = { joinWindowSeconds: 60, minParticipants: 2, buybackWindowSeconds: 2, safeSlots: 2, eliminatedSlots: 1 };
  let mark = b.events.length;
  control(s, 'discDrop', 'startMatch', 'dd', { settings });
  assertStartEmits(await startedOn(b, mark, 3), settings);
  let state = await query(s, 'discDrop', 'getState', { token: 'dd' });
  assert.deepEqual([state.phase, state.isActive, state.joinTimeLeft, state.round, state.slotLayout.length], ['JOIN', true, 60, 0, 3]);

  // With players enough the join clock runs; skipping it lets the tick start round 1.
  a.socket.emit('discDrop:participants', { count: 3 });
  await nextEvent(b, mark, 'discDrop:joinTick', (d) => d.timeLeft < 60 && d.joinWindow === 60);
  mark = b.events.length;
  a.socket.emit('discDrop:skipTimer');
  const closed = await nextEvent(b, mark, 'discDrop:joinTick', (d) => d.timeLeft === 0);
  const round1 = await nextEvent(b, closed.index, 'discDrop:roundStart');
  assert.deepEqual([round1.data.round, round1.data.slotLayout.length, round1.data.ballAssignments], [1, 3, []]);
  state = await query(s, 'discDrop', 'getState', { token: 'dd' });
  assert.deepEqual([state.phase, state.round, state.participantCount], ['PRE_DROP', 1, 3]);

  // The page's roster, relayed with its leaderboard; the host hears it too.
  const sync = { players: [{ playerId: 'p-bea', userId: 'bea', name: 'Bea', entries: 2, avatar: 'https://example.test/bea.png' }] };
  mark = b.events.length;
  a.socket.emit('discDrop:playerSync', sync);
  const board = await nextEvent(b, mark, 'discDrop:leaderboard');
  assert.ok((await nextEvent(b, mark, 'discDrop:playerSync', (d) => isDeepEqual(d, sync))).index < board.index);
  assert.deepEqual([board.data.presetToken, board.data.playerCount, board.data.players[0].pic], ['dd', 1, sync.players[0].avatar]);
  const hostBoard = await hostLine(s, (m) => m.type === 'event' && m.channel === 'overlay-discdrop-leaderboard');
  assert.equal(hostBoard.msg.data.presetToken, 'dd');

  // Round 1 ends: the buy-back opens, a respawn brings a player back, and the
  // tick closes the window into round 2 (more than one survivor).
  const report = { entryCounts: { ann: 1, bea: 2, cid: 1 }, eliminated: ['cid'] };
  mark = b.events.length;
  a.socket.emit('discDrop:roundEnded', report);
  await b.received('discDrop:roundEnded', report);
  const toHost = await hostLine(s, (m) => m.type === 'event' && m.channel === 'overlay-round-ended');
  assert.deepEqual(toHost.msg.data, { presetToken: 'dd', data: report });
  a.socket.emit('discDrop:respawn', { playerId: 'cid' });
  await b.received('discDrop:respawn', { playerId: 'cid' });
  const buyback = await nextEvent(b, mark, 'discDrop:buybackTick', (d) => d.timeLeft === 0);
  assert.equal(buyback.data.round, 1);
  const round2 = await nextEvent(b, buyback.index, 'discDrop:roundStart');
  assert.equal(round2.data.round, 2);
  state = await query(s, 'discDrop', 'getState', { token: 'dd' });
  assert.deepEqual([state.phase, state.round, state.entries, state.eliminatedThisRound],
    ['PRE_DROP', 2, [['ann', 1], ['bea', 2], ['cid', 2]], []]);
  // The sending page never gets its own relays.
  assert.deepEqual(namesFrom(a, 0, ['discDrop:roundEnded', 'discDrop:respawn', 'discDrop:playerSync']), []);

  // An instant win: the champions board first, then the match end.
  mark = b.events.length;
  a.socket.emit('discDrop:instantWin', { winner: { userId: 'p-bea' } });
  const end = await nextEvent(b, mark, 'discDrop:matchEnd');
  assert.deepEqual(end.data, { round: 2, survivors: ['p-bea'], winnerId: 'p-bea', finalLeaderboard: [], isInstantWin: true });
  const champions = namesFrom(b, mark, ['discDrop:champions', 'discDrop:matchEnd']);
  assert.equal(champions[0][0], 'discDrop:champions');
  assert.deepEqual(champions[0][1].champions.map((c) => [c.userId, c.name, c.wins, c.avatar]),
    [['p-bea', 'Bea', 1, sync.players[0].avatar]]);
  state = await query(s, 'discDrop', 'getState', { token: 'dd' });
  assert.deepEqual([state.phase, state.isActive], ['CELEBRATION', false]);
  assert.deepEqual(await query(s, 'discDrop', 'listActive'), []);

  // A page that connects now is shown the board; the host can empty it.
  const [late] = await pagesOf(s, 'dd', 1);
  assert.equal(late.events.find(([e]) => e === 'discDrop:champions')[1].champions[0].userId, 'p-bea');
  mark = b.events.length;
  control(s, 'discDrop', 'resetChampions', 'dd');
  await nextEvent(b, mark, 'discDrop:champions', (d) => d.champions.length === 0);
  await stopAndCheckAnswers(s, [a, b, late]);
});

// ---- Board selection ----

const THEMED = '<html><head><title>neon board</title></head><body>neon</body></html>';

function encrypt(plain) {
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', Buffer.from(KEY, 'hex'), nonce);
  const body = Buffer.concat([cipher.update(plain), cipher.final()]);
  return Buffer.concat([nonce, cipher.getAuthTag(), body]);
}

// An overlays folder with a neon Coin Match board, as the configure line names it.
function neonOverlays() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-boards-'));
  const bytes = encrypt(THEMED);
  fs.writeFileSync(path.join(dir, 'coin-match-neon.html.enc'), bytes);
  return { overlays_dir: dir, overlay_manifest: { 'coin-match-neon.html.enc': crypto.createHash('sha256').update(bytes).digest('hex') } };
}

test('board selection: a choice reloads the game\'s board pages, a repeat changes nothing, and the choice outlives a restart', async () => {
  const overlays = neonOverlays();
  const s = await overlayService({ config: overlays });
  const [boardPage] = await pagesOf(s, 'p-1', 1, { board: 'coin-match' });
  const [plain] = await pagesOf(s, 'p-1', 1);

  const refused = [
    [{ gameType: 'no-such-game', themeId: 'neon', presetToken: 'p-1' }, 'unknown_game'],
    [{ gameType: 'coin-match', themeId: 'Not A Theme!', presetToken: 'p-1' }, 'invalid_theme'],
    [{ gameType: 'coin-match', themeId: 'neon', presetToken: '' }, 'invalid_preset'],
    [{ gameType: 'coin-match', themeId: 'retro', presetToken: 'p-1' }, 'unknown_theme'],
  ];
  for (const [args, code] of refused) {
    const answer = await query(s, 'overlayServer', 'setActiveBoard', { args });
    assert.deepEqual([answer.ok, answer.code], [false, code], JSON.stringify(args));
  }
  assert.equal(await query(s, 'overlayServer', 'getActiveBoard', { args: { gameType: 'coin-match' } }), null);

  const choice = { gameType: 'coin-match', themeId: 'Coin-Match-Neon.html', presetToken: 'p-3', params: { scale: 2 } };
  const reload = { reason: 'board-changed', gameType: 'COIN_MATCH', themeId: 'neon' };
  const first = await query(s, 'overlayServer', 'setActiveBoard', { args: choice });
  assert.deepEqual(first, { ok: true, changed: true, gameType: 'COIN_MATCH', themeId: 'neon', persisted: true });
  await boardPage.received('overlay:reload', reload);
  const again = await query(s, 'overlayServer', 'setActiveBoard', { args: choice });
  assert.deepEqual(again, { ...first, changed: false });
  const moved = await query(s, 'overlayServer', 'setActiveBoard', { args: { ...choice, presetToken: 'p-4' } });
  assert.equal(moved.changed, true);
  // Reloads go out in order: a reload for the repeat would come before this one.
  await boardPage.until((events) => events.filter(([e]) => e === 'overlay:reload').length === 2);
  await handled(boardPage, plain, 'p-1');
  assert.deepEqual(namesFrom(boardPage, 0, ['overlay:reload']), [['overlay:reload', reload], ['overlay:reload', reload]]);
  assert.deepEqual(namesFrom(plain, 0, ['overlay:reload']), []);

  const chosen = await query(s, 'overlayServer', 'getActiveBoard', { args: { gameType: 'COIN_MATCH' } });
  assert.deepEqual({ ...chosen, updatedAt: 0 }, { gameType: 'COIN_MATCH', themeId: 'neon', presetToken: 'p-4', params: { scale: '2' }, updatedAt: 0 });
  await stopAndCheckAnswers(s, [boardPage, plain]);

  // The same state folder: the choice is back, and the board page shows it.
  const again2 = await overlayService({ appdata: s.appdata, config: overlays });
  assert.deepEqual(await query(again2, 'overlayServer', 'getActiveBoard', { args: { gameType: 'coin-match' } }), chosen);
  const page = await get(again2.port, `/overlay/board/coin-match?k=${TOKEN}`);
  assert.equal(page.status, 200);
  assert.ok(page.body.includes('<title>neon board</title>'), page.body.slice(0, 400));
  assert.ok(page.body.includes('"preset":"p-4"'), page.body.slice(0, 400));
  await stopAndCheckAnswers(again2);
});

// ---- Cloud lookups through the host ----

const cloudRequests = (s, op) => s.lines.map((l) => { try { return JSON.parse(l); } catch { return {}; } })
  .filter((m) => m.type === 'cloud_vouch_request' && m.op === op);

test('a page\'s connect asks the cloud through the host: one reputation request and one settings seed shared by the pages waiting', async () => {
  const s = await overlayService();
  const token = 'c0ffee'.repeat(10) + 'beef';
  const [a, b] = await pagesOf(s, token, 2);
  const reputationAsked = await hostLine(s, (m) => m.type === 'cloud_vouch_request' && m.op === 'getReputation');
  const seedAsked = await hostLine(s, (m) => m.type === 'cloud_vouch_request' && m.op === 'getPresetSettings');
  assert.deepEqual(seedAsked.msg.args, { presetToken: token });
  // Both pages' lookups have started by the time a query has gone round.
  await query(s, 'overlayServer', 'counts');
  assert.equal(cloudRequests(s, 'getReputation').length, 1);
  assert.equal(cloudRequests(s, 'getPresetSettings').length, 1);

  const reputation = { score: 88, tier: 'GOLD', totalVouches: 12, uniqueVouchers: 9 };
  s.sendJson({ type: 'cloud_vouch_result', id: reputationAsked.msg.id, ok: true, data: { ...reputation, vouchBadgesEnabled: true } });
  const seed = { settings: { accent: 'teal' }, customization: { font: 'mono' } };
  s.sendJson({ type: 'cloud_vouch_result', id: seedAsked.msg.id, ok: true, data: seed });
  for (const page of [a, b]) {
    await page.received('vouchBadgesToggled', { enabled: true, totalVouches: 12 });
    await page.received('reputation', reputation);
    await page.received('trustScore', reputation);
    await page.received('overlay:settings', seed);
  }
  // A reply nobody waits for any more is dropped.
  s.sendJson({ type: 'cloud_vouch_result', id: reputationAsked.msg.id, ok: true, data: { score: 1 } });

  // A later page gets the cached seed at once and asks for its own reputation.
  const [c] = await pagesOf(s, token, 1);
  await c.received('overlay:settings', seed);
  const second = await hostLine(s, (m) => m.type === 'cloud_vouch_request' && m.op === 'getReputation', { from: reputationAsked.index + 1 });
  s.sendJson({ type: 'cloud_vouch_result', id: second.msg.id, ok: false, data: { error: 'offline' } });
  // A refusal shows the defaults, without the badge toggle.
  await c.received('reputation', { score: 0, tier: 'NEW', totalVouches: 0, uniqueVouchers: 0 });
  assert.deepEqual(namesFrom(c, 0, ['vouchBadgesToggled']), []);
  assert.equal(cloudRequests(s, 'getPresetSettings').length, 1);
  assert.equal(namesFrom(a, 0, ['reputation']).length, 1);
  await stopAndCheckAnswers(s, [a, b, c]);
});
