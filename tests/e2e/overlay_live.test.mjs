// The overlay's live intake end to end: live events sent as the host's
// forward_event lines, cloud notices sent by a fake cloud to the service's
// cloud link, and what the overlay pages, the host's lines and the cloud
// requests show of them: gift streaks and bids, winner chat and vouches,
// the relays and last-event records, the profile card, battles and chat
// guesses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Page, hostEvent, hostLine, overlayService, stopService, nextEvent } from './overlay_pages.mjs';
import { makeTls } from './cloud/tls.mjs';
import { sessionCloud } from './cloud/fake_cloud.mjs';

// ---- Host side ----

const live = (s, eventType, data) => s.sendJson({ type: 'forward_event', event_type: eventType, data });

function control(s, engine, method, token, args) {
  s.sendJson({ type: 'game_control', engine, method, token, args });
}

let nextQueryId = 5000;
async function query(s, engine, method, token, args) {
  const id = nextQueryId++;
  const from = s.lines.length;
  s.sendJson({ type: 'game_query', id, engine, method, token, args });
  const { msg } = await hostLine(s, (m) => m.type === 'game_query_result' && m.id === id, { from });
  return msg.data;
}

// Commands are taken in order: once a query sent after a control is
// answered, the control has been handled. Live events come on another
// input, so the next one sent after this sees the control's effect.
const commandsHandled = (s) => query(s, 'overlayServer', 'counts');

// The Spin Royale guard in force adds checks of its own to the wheel's page
// events; these tests are about the intake, so the guard only watches.
async function guardObserves(s) {
  const from = s.lines.length;
  s.sendJson({ type: 'set_sr_guard', enforce: false });
  await hostLine(s, (m) => m.type === 'log' && m.message.startsWith('[OverlayServer] SR guard observe'), { from });
}

const cloudAsk = (op) => (m) => m.type === 'cloud_vouch_request' && m.op === op;
const cloudAsks = (s, op, from = 0) => s.lines.slice(from).map(parsed).filter(cloudAsk(op));

// Once the host has been asked to process a chat vouch for each of
// `comments`: every such request from line `from` on, those of `comments`
// first and in their order.
async function vouchAsks(s, from, comments) {
  const asks = () => cloudAsks(s, 'processChatVouch', from);
  await hostLine(s, () => comments.every((c) => asks().some((m) => m.args.comment === c)), { from });
  const all = asks();
  const named = comments.map((c) => all.find((m) => m.args.comment === c));
  return [...named, ...all.filter((m) => !named.includes(m))];
}

function parsed(line) {
  try { return JSON.parse(line); } catch { return {}; }
}

const gift = (user, coins, msgId) => ({
  userId: `u-${user.toLowerCase()}`, uniqueId: user, nickname: user, giftId: 1, giftType: 2, repeatCount: 1,
  diamondCount: coins, msgId,
});
const chat = (user, comment, extra = {}) => ({ userId: `u-${user.toLowerCase()}`, uniqueId: user, nickname: user, comment, ...extra });

// Ends the preset's match from the host with its leader as the winner.
async function endedWithWinner(s, page, token) {
  const mark = page.events.length;
  control(s, 'coinMatch', 'endMatch', token);
  return (await nextEvent(page, mark, 'overlay:winnerAnnouncement')).data.matchResult.winner;
}

const cloudLogs = (s, from, to = s.lines.length) => s.lines.slice(from, to).map(parsed)
  .filter((m) => m.type === 'log' && m.message.startsWith('[OverlayServer] ☁️ cloud')).map((m) => m.message);

// The Spin Royale state as the service saved it (its tick saves a change
// within a second), once `pred` gives a value for it.
function savedSpinRoyale(s, pred, ms = 20000) {
  const dir = path.join(s.appdata, 'Corvantis', 'sidecar-state');
  const file = path.join(dir, 'spin-royale.json');
  fs.mkdirSync(dir, { recursive: true });
  return new Promise((resolve, reject) => {
    let last;
    const check = () => {
      try {
        last = JSON.parse(JSON.parse(fs.readFileSync(file, 'utf8')).payload);
      } catch {
        return;  // not saved yet
      }
      const found = pred(last);
      if (found) {
        stop();
        resolve(found);
      }
    };
    const watcher = fs.watch(dir, check);
    const timer = setTimeout(() => {
      stop();
      reject(new Error(`saved Spin Royale state not as expected within ${ms} ms: ${JSON.stringify(last)?.slice(0, 2000)}`));
    }, ms);
    const stop = () => { watcher.close(); clearTimeout(timer); };
    check();
  });
}

// ---- Page side ----

async function pageOf(s, token) {
  const page = new Page(s.port, { presetToken: token });
  await page.received('overlay:initialState');
  return page;
}

// The events named `names` a page received at index `from` or later, before `to`.
const namesFrom = (page, from, names, to = page.events.length) =>
  page.events.slice(from, to).filter(([e]) => names.includes(e));

// Live events are handled one at a time in arrival order and each page gets
// its emits in order: once a viewer count sent after them has reached a
// page, everything they sent that page is there. Resolves with the index of
// the barrier on each page.
let nextBarrier = 1;
async function liveSettled(s, pages) {
  const barrier = nextBarrier++;
  live(s, 'viewerCount', { barrier });
  return Promise.all(pages.map(async (page) =>
    (await nextEvent(page, 0, 'viewerCount', (d) => d?.barrier === barrier)).index));
}

// The emit that shows a game's start on its page.
async function started(page, from, engine) {
  if (engine === 'coinMatch') return nextEvent(page, from, 'overlay:matchStarted');
  return nextEvent(page, from, 'overlay:control', (d) => d.command === 'start');
}

// ---- Gifts into the games ----

test('gift streaks: the wheel gets every gift with its streak flag and credits what each adds, a Coin Match bids each coin once', async () => {
  const s = await overlayService();
  await guardObserves(s);
  const wheel = await pageOf(s, 'sr');
  const board = await pageOf(s, 'cm');
  control(s, 'spinRoyale', 'startMatch', 'sr', { settings: { minBid: 1 } });
  control(s, 'coinMatch', 'startMatch', 'cm', { settings: { countdown: 600 } });
  await started(wheel, 0, 'spinRoyale');
  await started(board, 0, 'coinMatch');

  // Gifts shaped as the service's own live intake makes them: each carries
  // the coins it adds ("deltaCoins"), which is what the wheel credits; Coin
  // Match works its bids out from the repeat counts and message ids itself.
  const ann = { userId: 'u-ann', uniqueId: 'Ann', nickname: 'Annie' };
  const cy = { userId: 'u-cy', uniqueId: 'Cy', nickname: 'Cy' };
  const streak = (user, repeatCount, msgId, deltaCoins, end = {}) =>
    ({ ...user, giftId: 5655, giftType: 1, diamondCount: 5, repeatCount, msgId, deltaCoins, ...end });
  const single = (user, diamondCount, msgId) =>
    ({ ...user, giftId: 5827, giftType: 2, repeatCount: 1, diamondCount, msgId, deltaCoins: diamondCount });
  const end = { repeatEnd: true };
  // [gift, coins it bids (0: no bid), the wheel's "isStreakEnd"]
  const cases = [
    [streak(ann, 1, 'm1', 5), 5, false],
    [streak(ann, 2, 'm2', 5), 5, false],
    [streak(ann, 3, 'm3', 5), 5, false],
    [streak(ann, 3, 'm4', 0, end), 0, true],
    // A new streak that ends above its last count.
    [streak(ann, 1, 'm5', 5), 5, false],
    [streak(ann, 2, 'm6', 5), 5, false],
    [streak(ann, 3, 'm7', 5), 5, false],
    [streak(ann, 5, 'm8', 10, end), 10, true],
    // The same message id twice bids once, a streak's end or a single gift.
    [single(cy, 7, 'g1'), 7, true],
    [single(cy, 7, 'g1'), 0, true],
    [streak(cy, 1, 'm9', 5), 5, false],
    [streak(cy, 2, 'm10', 5, end), 5, true],
    [streak(cy, 2, 'm10', 5, end), 0, true],
    // Out of the bid range.
    [single(cy, 600000, 'g2'), 0, true],
    [single(cy, 0, 'g3'), 0, true],
  ];
  const totals = {};
  for (const [gift, coins, isStreakEnd] of cases) {
    const marks = [wheel.events.length, board.events.length];
    live(s, 'gift', gift);
    const [wheelEnd, boardEnd] = await liveSettled(s, [wheel, board]);
    const what = JSON.stringify(gift);

    const { giftType, repeatEnd, ...kept } = gift;
    const relayed = namesFrom(wheel, marks[0], ['gift'], wheelEnd);
    assert.deepEqual(relayed, [['gift', { ...kept, isStreakEnd }]], what);
    assert.equal(Object.keys(relayed[0][1]).at(-1), 'isStreakEnd', what);

    const bids = namesFrom(board, marks[1], ['overlay:giftReceived'], boardEnd).map(([, d]) => d);
    if (coins === 0) {
      assert.deepEqual(bids, [], what);
      continue;
    }
    totals[gift.userId] = (totals[gift.userId] ?? 0) + coins;
    const name = gift.uniqueId.toLowerCase();
    assert.equal(bids.length, 1, what);
    assert.deepEqual({ ...bids[0], timestamp: 0 }, {
      presetToken: 'cm', userId: gift.userId, username: name, uniqueId: name, nickname: gift.nickname,
      displayName: gift.nickname, avatar: null, avatarSigned: null, deltaCoins: coins, totalCoins: totals[gift.userId],
      timestamp: 0, qualifiedNow: false, bidSoundUrl: null,
    }, what);
  }
  const state = await query(s, 'coinMatch', 'getMatchState', 'cm');
  assert.deepEqual([state.totalCoins, state.participants['u-ann'].coins, state.participants['u-cy'].coins], [57, 40, 17]);

  // The wheel's credit for Ann, as the service saves it: one entry per gift that added coins.
  const credit = await savedSpinRoyale(s, (saved) => {
    const c = saved.guard?.sr?.credits?.Ann;
    return c?.gifts?.length === 7 && c;
  });
  assert.deepEqual(credit.gifts.map(([, amount]) => amount), [5, 5, 5, 5, 5, 5, 10]);
  assert.deepEqual([credit.coins, credit.gift_total, credit.max_single], [40, 40, 10]);
  for (const page of [wheel, board]) page.close();
  await stopService(s);
});

test('Coin Match: a paused or ended match takes no bid; the winner\'s chat goes on its card; vouch keywords, their throttle and the cloud\'s answer', async () => {
  const s = await overlayService();
  const board = await pageOf(s, 'cm');
  const other = await pageOf(s, 'other');
  control(s, 'coinMatch', 'startMatch', 'cm', { settings: { countdown: 600 } });
  await started(board, 0, 'coinMatch');

  // [what the host does first, the page command that shows it, the gift, whether it bids]
  const steps = [
    [null, null, gift('Bob', 100, 'b1'), true],
    ['pauseMatch', 'pause', gift('Bob', 30, 'b2'), false],
    ['resumeMatch', 'resume', gift('Cy', 60, 'c1'), true],
    ['endMatch', null, gift('Bob', 40, 'b3'), false],
  ];
  for (const [command, shown, sent, bids] of steps) {
    let mark = board.events.length;
    if (command) {
      control(s, 'coinMatch', command, 'cm');
      if (shown) await nextEvent(board, mark, 'overlay:control', (d) => d.command === shown);
      else await nextEvent(board, mark, 'overlay:winnerAnnouncement');
    }
    mark = board.events.length;
    live(s, 'gift', sent);
    const [end] = await liveSettled(s, [board]);
    const got = namesFrom(board, mark, ['overlay:giftReceived'], end).map(([, d]) => [d.userId, d.deltaCoins]);
    assert.deepEqual(got, bids ? [[sent.userId, sent.diamondCount]] : [], JSON.stringify([command, sent]));
  }
  const state = await query(s, 'coinMatch', 'getMatchState', 'cm');
  assert.deepEqual([state.phase, state.winner, state.totalCoins], ['ended', 'u-bob', 160]);

  // The winner's chat lines go on the card and to the host; nobody else's.
  let mark = board.events.length;
  let hostFrom = s.lines.length;
  live(s, 'chat', chat('Cy', 'i was close'));
  live(s, 'chat', chat('BOB', 'gg all', { nickname: 'Bobby' }));
  let [end] = await liveSettled(s, [board]);
  const lines = namesFrom(board, mark, ['overlay:winnerChat'], end).map(([, d]) => d);
  assert.equal(lines.length, 1, JSON.stringify(lines));
  assert.deepEqual([lines[0].serverId, lines[0].username, lines[0].displayName, lines[0].message], ['cm', 'bob', 'Bobby', 'gg all']);
  const toHost = await hostLine(s, hostEvent('winner-chat-message', 'cm'), { from: hostFrom });
  assert.deepEqual([toHost.msg.data.username, toHost.msg.data.message], ['bob', 'gg all']);

  // Which messages carry a vouch: every one that does asks the cloud, whoever types it.
  control(s, 'coinMatch', 'setVouchKeywords', 'cm', { keywords: ['Legit'] });
  await commandsHandled(s);
  const keywords = [
    ['VOUCH!!', true],
    ['voouuuuchhh', true],
    ['vouches', false],
    ['a b c d vouch', true],
    ['a b c d e vouch', false],
    ['  so legit.', true],
    ['hello there', false],
    ['v0uch', false],
  ];
  hostFrom = s.lines.length;
  for (const [message] of keywords) live(s, 'chat', chat('Cy', message));
  live(s, 'chat', chat('Cy', 'last vouch'));
  // Each request is sent by a task of its own: they come in no fixed order.
  const carrying = [...keywords.filter(([, carries]) => carries).map(([message]) => message), 'last vouch'];
  const asked = await vouchAsks(s, hostFrom, carrying);
  assert.deepEqual(asked.map((m) => m.args.comment).sort(), [...carrying].sort());
  [end] = await liveSettled(s, [board]);
  assert.deepEqual(namesFrom(board, 0, ['overlay:vouch'], end), [], 'a viewer who did not win gives no vouch');

  // The winner's vouch shows on the card, a second one right after it does
  // not (one per ten seconds); the cloud is asked each time.
  mark = board.events.length;
  hostFrom = s.lines.length;
  live(s, 'chat', chat('Bob', 'VOUCH!!', { nickname: 'Bobby' }));
  live(s, 'chat', chat('Bob', 'vouch again', { nickname: 'Bobby' }));
  [end] = await liveSettled(s, [board]);
  assert.deepEqual(namesFrom(board, mark, ['overlay:vouch'], end), [
    ['overlay:vouch', { from: { username: 'bob', nickname: 'Bobby', avatar: '' }, pointsAwarded: 1 }],
  ]);
  const [first, second] = await vouchAsks(s, hostFrom, ['VOUCH!!', 'vouch again']);
  assert.deepEqual(first.args, {
    tiktokUsername: '', chatterTiktokUserId: 'u-bob', chatterTiktokUsername: 'bob', chatterNickname: 'Bobby',
    chatterAvatar: null, comment: 'VOUCH!!',
  });

  // The cloud's answer: a refusal ends there; an accepted vouch asks for the
  // streamer's reputation and shows it on every preset with a page open.
  hostFrom = s.lines.length;
  s.sendJson({ type: 'cloud_vouch_result', id: first.id, ok: true, data: { ok: false, counts: { bob: { totalVouches: 4 } } } });
  s.sendJson({ type: 'cloud_vouch_result', id: second.id, ok: true, data: { ok: true, counts: { bob: { totalVouches: 5 } } } });
  const lookup = await hostLine(s, cloudAsk('getReputation'), { from: hostFrom });
  const reputation = { score: 91, tier: 'GOLD', totalVouches: 5, uniqueVouchers: 3 };
  s.sendJson({ type: 'cloud_vouch_result', id: lookup.msg.id, ok: true, data: { ...reputation, extra: 1 } });
  for (const page of [board, other]) await page.received('reputation', reputation);
  assert.equal(cloudAsks(s, 'getReputation', hostFrom).length, 1);
  for (const page of [board, other]) page.close();
  await stopService(s);
});

// ---- Relays, last-event records and the profile card ----

test('relays: each gift with its streak flag, the last-event records once per user in five minutes, likes added up on the profile card', async () => {
  const s = await overlayService();
  const [a, b] = [await pageOf(s, 'p1'), await pageOf(s, 'p2')];

  // Gifts without a user: relayed, and recorded as the last gift every time.
  const gifts = [
    [{ giftType: 1, repeatEnd: false }, false],
    [{ giftType: 1 }, false],
    [{ giftType: '1', repeatEnd: 0 }, false],
    [{ giftType: 1, repeatEnd: '' }, false],
    [{ giftType: 1, repeatEnd: null }, false],
    [{ giftType: 1, repeatEnd: '1' }, true],
    [{ giftType: 1, repeatEnd: 1 }, true],
    [{ giftType: 1, repeatEnd: true }, true],
    [{ giftType: 1, repeatEnd: '0' }, true],
    [{ giftType: 1.5, repeatEnd: false }, true],
    [{ giftType: 2, repeatEnd: false }, true],
    [{ giftType: '2' }, true],
    [{}, true],
  ];
  for (const [fields, isStreakEnd] of gifts) {
    const mark = b.events.length;
    const sent = { giftId: 9, diamondCount: 1, ...fields, repeatCount: 2 };
    live(s, 'gift', sent);
    const [, end] = await liveSettled(s, [a, b]);
    const { giftType, repeatEnd, ...kept } = sent;
    const got = namesFrom(b, mark, ['gift', 'lastGifter', 'lastEvent'], end);
    assert.deepEqual(got.map(([e]) => e), ['lastGifter', 'lastEvent', 'gift'], JSON.stringify(fields));
    assert.deepEqual(got[2][1], { ...kept, isStreakEnd }, JSON.stringify(fields));
  }

  // Each record once per kind and user within five minutes; the stream events themselves every time.
  const ann = { userId: 'u-ann', uniqueId: 'ann', nickname: 'Ann', profilePictureUrl: 'https://example.test/ann.png' };
  // [event, its data, the record it makes (null: none, only its relay; 'nothing': not even a relay)]
  const events = [
    ['follow', ann, 'lastFollower'],
    ['follow', ann, null],
    ['follow', { ...ann, userId: 'u-bea', uniqueId: 'bea' }, 'lastFollower'],
    ['like', { ...ann, likeCount: 3 }, 'lastLiker'],
    ['like', { ...ann, likeCount: 3 }, null],
    ['share', ann, 'lastSharer'],
    ['gift', { ...ann, giftId: 1, giftType: 2 }, 'lastGifter'],
    ['gift', { ...ann, giftId: 1, giftType: 2 }, null],
    ['member', ann, null],
    ['emote', ann, 'nothing'],
    ['envelope', ann, 'nothing'],
  ];
  for (const [name, data, record] of events) {
    const mark = a.events.length;
    live(s, name, data);
    const [end] = await liveSettled(s, [a, b]);
    const got = namesFrom(a, mark, [name, 'lastFollower', 'lastLiker', 'lastSharer', 'lastGifter', 'lastEvent'], end).map(([e]) => e);
    const records = record ? [record, 'lastEvent'] : [];
    // A gift's records go out before its relay; a stream event's after it.
    const expected = record === 'nothing' ? [] : name === 'gift' ? [...records, name] : [name, ...records];
    assert.deepEqual(got, expected, `${name} ${JSON.stringify(data)}`);
  }

  // A record's payloads; a subscription's months go into both.
  let mark = a.events.length;
  live(s, 'subscribe', { user: { userId: 'u-cy', uniqueId: 'cy', nickname: '' }, profilePictureUrl: 'pic', monthsSubscribed: 3, subType: 'gold' });
  let [end] = await liveSettled(s, [a, b]);
  const user = { uniqueId: 'cy', userId: 'u-cy', nickname: 'cy', profilePictureUrl: 'pic' };
  const [kind, last] = namesFrom(a, mark, ['lastSubscriber', 'lastEvent'], end);
  assert.deepEqual(kind, ['lastSubscriber', { user, timestamp: kind[1].timestamp, subType: 'gold', monthsSubscribed: 3 }]);
  assert.deepEqual(last, ['lastEvent', { kind: 'lastSubscriber', user, timestamp: kind[1].timestamp, subType: 'gold', monthsSubscribed: 3 }]);

  // Likes on the profile card: a larger total replaces the count, anything
  // else adds its step (1 when it gives none). A "profile" event shows the card.
  const likes = [
    [{ totalLikes: 120 }, 120],
    [{ totalLikes: 500 }, 500],
    [{ totalLikes: 400, likeCount: 15 }, 515],
    [{}, 516],
    [{ likeCount: 0 }, 516],
    [{ likeCount: '4' }, 520],
    [{ likeCount: 2.5 }, 521],
    [{ totalLikeCount: 600, likeCount: 9 }, 600],
    [{ totalLikes: 'x', totalLikeCount: 900 }, 601],
  ];
  for (const [data, count] of likes) {
    mark = a.events.length;
    live(s, 'like', data);
    live(s, 'profile', {});
    const card = await nextEvent(a, mark, 'tiktokCard:snapshot');
    assert.equal(card.data.likeCount, count, JSON.stringify(data));
  }
  // The follows above counted; a stream start in a new room zeroes the likes, the same room keeps them.
  mark = a.events.length;
  live(s, 'streamStart', { roomId: 'r1' });
  let card = await nextEvent(a, mark, 'tiktokCard:snapshot');
  assert.deepEqual([card.data.likeCount, card.data.followerCount, card.data.isLive], [0, 3, true]);
  live(s, 'like', { totalLikes: 50 });
  mark = a.events.length;
  live(s, 'streamStart', { roomId: 'r1' });
  card = await nextEvent(a, mark, 'tiktokCard:snapshot');
  assert.equal(card.data.likeCount, 50);
  assert.deepEqual(card.data.lastFollower, { uniqueId: 'bea', nickname: 'Ann', profilePictureUrl: ann.profilePictureUrl, timestamp: card.data.lastFollower.timestamp });
  for (const page of [a, b]) page.close();
  await stopService(s);
});

// ---- Battles ----

test('battle feed: the host found in any case, a final zero score keeping the scores shown, the tick ending an overdue battle, every page told', async () => {
  const s = await overlayService();
  const pages = [await pageOf(s, 'b1'), await pageOf(s, 'b2'), await pageOf(s, 'b3')];
  const users = [
    { userId: '11', uniqueId: 'streamer', nickname: 'Star' },
    { userId: '22', uniqueId: 'rival', nickname: 'Rival' },
  ];
  const now = Date.now();
  const updates = async (from, count) => {
    const all = await Promise.all(pages.map((page) =>
      page.until((events) => { const got = namesFrom(page, from[pages.indexOf(page)], ['battleUpdate']); return got.length >= count && got; })));
    const asSet = (got) => got.map((e) => JSON.stringify(e)).sort();
    for (const got of all.slice(1)) assert.deepEqual(asSet(got), asSet(all[0]));
    return all[0].map(([, d]) => d);
  };
  const marks = () => pages.map((p) => p.events.length);

  let from = marks();
  live(s, 'linkMicBattle', { _hostUsername: 'StreamER', battleUsers: users, battleSetting: { startTimeMs: now, endTimeMs: now + 300000 } });
  let [update] = await updates(from, 1);
  assert.deepEqual(
    [update.isInBattle, update.hostUsername, update.hostUserId, update.hostNickname, update.opponentNickname, update.battleEndMs],
    [true, 'StreamER', '11', 'Star', 'Rival', now + 300000]);

  const armies = (status, self, opponent) => ({
    _hostUsername: 'StreamER', battleStatus: status,
    teamArmies: [
      { teamId: 'h', teamUsers: [{ userId: '11' }], teamTotalScore: self },
      { teamId: 'o', teamUsers: [{ userId: '22' }], teamTotalScore: opponent },
    ],
  });
  from = marks();
  live(s, 'linkMicArmies', armies(1, 12, 7));
  live(s, 'linkMicArmies', armies(2, 0, 0));
  // Over already: nothing more.
  live(s, 'linkMicArmies', armies(1, 30, 1));
  live(s, 'linkMicBattlePunishFinish', { _hostUsername: 'StreamER' });
  const ends = await liveSettled(s, pages);
  const [scored, ended] = await updates(from, 2);
  assert.deepEqual(pages.map((p, i) => namesFrom(p, from[i], ['battleUpdate'], ends[i]).length), [2, 2, 2]);
  assert.deepEqual([scored.isInBattle, scored.selfScore, scored.opponentScore], [true, 12, 7]);
  assert.deepEqual([ended.isInBattle, ended.battleEnded, ended.selfScore, ended.opponentScore, ended.result], [false, true, 12, 7, 'win']);

  // A battle whose end passed while nothing came: the tick ends it once its hold runs out.
  from = marks();
  live(s, 'linkMicBattle', { _hostUsername: 'other', battleUsers: [{ userId: '33', uniqueId: 'OTHER' }, users[1]],
    battleSetting: { startTimeMs: now - 120000, endTimeMs: now - 60000 } });
  // (The tick may pass between the battle's start and its emit: sorted, not taken in turn.)
  const [closed, opened] = (await updates(from, 2)).sort((x, y) => Number(x.isInBattle) - Number(y.isInBattle));
  assert.deepEqual([opened.isInBattle, opened.hostUserId, opened.battleRemainingMs], [true, '33', 0]);
  assert.deepEqual([closed.hostUsername, closed.isInBattle, closed.battleEnded, closed.result], ['other', false, true, 'draw']);
  for (const page of pages) page.close();
  await stopService(s);
});

// ---- Guess the Number ----

test('Guess the Number in chat mode: the first free-standing number of up to seven digits guesses; followers only', async () => {
  const s = await overlayService();
  const page = await pageOf(s, 'gn');
  const round = async (settings) => {
    const mark = page.events.length;
    control(s, 'guessTheNumber', 'startMatch', 'gn', { settings: { guessMode: 'chat', targetNumber: 42, ...settings } });
    await started(page, mark, 'guessTheNumber');
  };
  // Each case's chat, then a plain right guess from someone else: the
  // winner says whether the case's chat had already won.
  const closer = { userId: 'u-zed', uniqueId: 'zed', nickname: 'Zed', comment: '42', isFollower: true };
  const cases = [
    [{}, 'it is 42!', true],
    [{}, '#42#', true],
    [{}, 'a42', false],
    [{}, '42b', false],
    [{}, '4_2', false],
    [{}, 'x_42', false],
    [{}, '12345678 42', true],
    [{}, '4242', false],
    [{}, '0042', true],
    [{}, 'forty-two', false],
    [{ followersOnly: true }, '42', false, { isFollower: false, followRole: 0 }],
    [{ followersOnly: true }, '42', false, { isFollower: 'true' }],
    [{ followersOnly: true }, '42', true, { followRole: 1 }],
    [{ followersOnly: true }, '42', true, { followRole: '2' }],
    [{ followersOnly: true }, '42', true, { isFollower: true }],
  ];
  for (const [settings, comment, wins, fields = {}] of cases) {
    await round(settings);
    const mark = page.events.length;
    live(s, 'chat', { userId: 'u-amy', uniqueId: 'Amy', nickname: 'Amy', comment, ...fields });
    live(s, 'chat', closer);
    // Both chats are handled before the next round starts: the host's
    // commands and live events are taken in no fixed order between them.
    const [settled] = await liveSettled(s, [page]);
    const won = namesFrom(page, mark, ['overlay:winnerAnnouncement'], settled);
    assert.deepEqual(won.map(([, d]) => d.winner.uniqueId), [wins ? 'Amy' : 'zed'], `${comment} ${JSON.stringify([settings, fields])}`);
  }

  // A paused round takes no guess; once resumed, the next right one wins.
  // A round in the gift mode takes none at all.
  await round({});
  let mark = page.events.length;
  control(s, 'guessTheNumber', 'pauseMatch', 'gn');
  await nextEvent(page, mark, 'overlay:control', (d) => d.command === 'pause');
  live(s, 'chat', { userId: 'u-amy', uniqueId: 'Amy', nickname: 'Amy', comment: '42' });
  await liveSettled(s, [page]);
  control(s, 'guessTheNumber', 'resumeMatch', 'gn');
  await nextEvent(page, mark, 'overlay:control', (d) => d.command === 'resume');
  live(s, 'chat', closer);
  let won = await nextEvent(page, mark, 'overlay:winnerAnnouncement');
  assert.equal(won.data.winner.uniqueId, 'zed');
  await round({ guessMode: 'gift' });
  mark = page.events.length;
  live(s, 'chat', closer);
  const [settled] = await liveSettled(s, [page]);
  assert.deepEqual(namesFrom(page, mark, ['overlay:winnerAnnouncement'], settled), []);
  assert.equal((await query(s, 'guessTheNumber', 'getState', 'gn')).isActive, true);

  // The winner as the pages see it.
  await round({});
  mark = page.events.length;
  live(s, 'chat', { userId: 'u-amy', uniqueId: 'Amy', nickname: 'Amy', comment: '42', profilePictureUrl: 'pic' });
  won = await nextEvent(page, mark, 'overlay:winnerAnnouncement');
  assert.deepEqual(won.data, {
    winner: { userId: 'u-amy', uniqueId: 'Amy', nickname: 'Amy', username: 'Amy', giftCount: 0, totalCoins: 0, avatar: 'pic' },
    isMaxDurationEnd: false, source: 'chat', guess: 42,
  });
  const state = await query(s, 'guessTheNumber', 'getState', 'gn');
  assert.deepEqual([state.isActive, state.endReason], [false, 'chatMatch']);
  page.close();
  await stopService(s);
});

// ---- Cloud notices ----

let tls;
before(() => { tls = makeTls(); });
after(() => tls?.remove());

test('cloud notices through the cloud link: reputation to every preset, vouch notices to the presets whose window is open, popups and alerts clamped', async () => {
  const cloud = await sessionCloud(tls);
  const s = await overlayService({
    env: { SSL_CERT_FILE: tls.ca, SSL_CERT_DIR: tls.noDir },
    config: { cloud_url: cloud.url, cloud_token: 'tok-1', server_id: 's-1', tiktok_username: 'me' },
  });
  try {
    await hostLine(s, (m) => m.type === 'log' && m.message === 'desktop:connected (sessionSecret=ok)');
    await guardObserves(s);
    const coin = await pageOf(s, 'cm');
    const wheel = await pageOf(s, 'sr');
    const plain = await pageOf(s, 'plain');
    const pages = [coin, wheel, plain];

    // A Coin Match won by Alice opens the coin-match window of "cm" ...
    control(s, 'coinMatch', 'startMatch', 'cm', { settings: { countdown: 600 } });
    await started(coin, 0, 'coinMatch');
    live(s, 'gift', gift('Alice', 80, 'a1'));
    await nextEvent(coin, 0, 'overlay:giftReceived');
    assert.equal((await endedWithWinner(s, coin, 'cm')).userId, 'u-alice');
    // The card itself goes out right after the result, as a notice of the same name.
    await nextEvent(coin, 0, 'vouchAvailable', (d) => d.winnerNickname === 'Alice');
    // ... and a wheel's match end the Spin Royale window of "sr".
    let from = s.lines.length;
    wheel.socket.emit('spinRoyale:matchEnd', { winnerUsername: 'Zed', winnerUserId: 'u-zed', winnerCoins: 10 });
    await hostLine(s, (m) => cloudAsk('notifyMatchEnd')(m) && m.args.matchType === 'SPIN_ROYALE', { from });

    let nextPopup = 1;
    // Notices are handled in the order the cloud sent them: a popup sent
    // after a notice has reached every page once the notice's emits have.
    const settled = async () => {
      const text = `settled ${nextPopup++}`;
      cloud.sockets[0].emit('admin:popup', { text });
      return Promise.all(pages.map(async (page) =>
        (await nextEvent(page, 0, 'admin:popup', (d) => d.text === text)).index));
    };
    const NOTICES = ['reputation', 'vouchReceived', 'vouchAvailable', 'admin:popup', 'scammerAlert:sound'];
    const everyPage = (event, payload) => [[event, payload], [event, payload], [event, payload]];
    const long = (n, c) => c.repeat(n);
    // [notice, its payload, what each page (cm, sr, plain) gets]
    const bob = { totalVouches: 12, newScore: 88, newTier: 'GOLD', from: { username: 'Bob' } };
    const cases = [
      ['vouchReceived', bob, [
        [['reputation', { score: 88, tier: 'GOLD', totalVouches: 12, uniqueVouchers: 0 }], ['vouchReceived', bob]],
        [['reputation', { score: 88, tier: 'GOLD', totalVouches: 12, uniqueVouchers: 0 }], ['vouchReceived', bob]],
        [['reputation', { score: 88, tier: 'GOLD', totalVouches: 12, uniqueVouchers: 0 }]],
      ]],
      // Not numbers: defaults, and no voucher means no delivery.
      ['vouchReceived', { totalVouches: 3, newScore: '88', newTier: 7 },
        everyPage('reputation', { score: 0, tier: 'NEW', totalVouches: 3, uniqueVouchers: 0 }).map((e) => [e])],
      ['vouchReceived', { totalVouches: '3', from: { username: 'Dee' } },
        [[['vouchReceived', { totalVouches: '3', from: { username: 'Dee' } }]], [['vouchReceived', { totalVouches: '3', from: { username: 'Dee' } }]], []]],
      ['vouchAvailable', { eligible: true }, [[], [['vouchAvailable', { eligible: true }]], []]],
      ['admin:popup', { text: '  hello  ', durationMs: 500 }, everyPage('admin:popup', { text: 'hello', durationMs: 2000 }).map((e) => [e])],
      ['admin:popup', { text: long(250, 'p'), durationMs: '45000' }, everyPage('admin:popup', { text: long(200, 'p'), durationMs: 30000 }).map((e) => [e])],
      ['admin:popup', { text: 'plain', durationMs: 2.5 }, everyPage('admin:popup', { text: 'plain', durationMs: 8000 }).map((e) => [e])],
      ['admin:popup', { text: 'mid', durationMs: 12345 }, everyPage('admin:popup', { text: 'mid', durationMs: 12345 }).map((e) => [e])],
      ['admin:popup', { text: '   ' }, [[], [], []]],
      ['scammerAlert:sound', { text: 'scam!', volume: 3 },
        everyPage('scammerAlert:sound', { text: 'scam!', voice: 'en-US-AriaNeural', volume: 1 }).map((e) => [e])],
      ['scammerAlert:sound', { text: ' quiet ', volume: -1, voice: long(80, 'v') },
        everyPage('scammerAlert:sound', { text: 'quiet', voice: long(64, 'v'), volume: 0 }).map((e) => [e])],
      ['scammerAlert:sound', { text: long(350, 'a'), volume: '0.5', voice: '' },
        everyPage('scammerAlert:sound', { text: long(300, 'a'), voice: '', volume: 1 }).map((e) => [e])],
      ['scammerAlert:sound', { text: 'half', volume: 0.25, voice: 7 },
        everyPage('scammerAlert:sound', { text: 'half', voice: 'en-US-AriaNeural', volume: 0.25 }).map((e) => [e])],
      ['scammerAlert:sound', { volume: 1 }, [[], [], []]],
    ];
    from = s.lines.length;
    for (const [name, payload, expected] of cases) {
      const marks = pages.map((p) => p.events.length);
      cloud.sockets[0].emit(name, payload);
      const ends = await settled();
      const got = pages.map((page, i) => namesFrom(page, marks[i], NOTICES, ends[i]));
      assert.deepEqual(got, expected, `${name} ${JSON.stringify(payload)}`);
    }

    // Alice vouched in chat a moment ago: the cloud's echo of it skips the Coin Match card.
    const marks = pages.map((p) => p.events.length);
    live(s, 'chat', chat('Alice', 'vouch'));
    await nextEvent(coin, marks[0], 'overlay:vouch');
    const alice = { totalVouches: 13, newScore: 89, newTier: 'GOLD', from: { username: 'ALICE' } };
    cloud.sockets[0].emit('vouchReceived', alice);
    const ends = await settled();
    assert.deepEqual(pages.map((page, i) => namesFrom(page, marks[i], ['vouchReceived'], ends[i])),
      [[], [['vouchReceived', alice]], []]);

    // Where each delivered vouch notice went, in the order they came.
    const expectedLogs = [
      '[OverlayServer] ☁️ cloud vouchReceived → coin-match:1 spin-royale:1',
      '[OverlayServer] ☁️ cloud vouchReceived → coin-match:1 spin-royale:1',
      '[OverlayServer] ☁️ cloud vouchAvailable → coin-match:skip spin-royale:1',
      '[OverlayServer] ☁️ cloud vouchReceived → coin-match:skip spin-royale:1',
    ];
    await hostLine(s, () => cloudLogs(s, from).length >= expectedLogs.length, { from });
    assert.deepEqual(cloudLogs(s, from), expectedLogs);
    for (const page of pages) page.close();
    await stopService(s);
  } finally {
    s.kill();
    cloud.close();
  }
});
