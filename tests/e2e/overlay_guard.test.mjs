// The Spin Royale guard on real pages: what a page of each picks protocol
// is told when it connects, the order in which a dashboard reset or a new
// match lifts a hold and turns the server picks on, and the switch to
// observing, which every page hears.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Page, hostLine, overlayService, stopService } from './overlay_pages.mjs';

const names = (page, from, wanted) => page.events.slice(from).filter(([e]) => wanted.includes(e));

async function connected(s, auth) {
  const page = new Page(s.port, auth);
  await page.received('overlay:initialState');
  return page;
}

// Every event a page got after `from` among `wanted`, once `last` came.
async function sequenceAfter(page, from, wanted, last) {
  await page.until((events) => events.slice(from).some(([e, d]) => e === last[0] && (last[1] === undefined || d?.command === last[1])));
  return names(page, from, wanted);
}

const GUARD_EVENTS = ['spinRoyale:paused', 'spinRoyale:serverPicks', 'overlay:control'];

test('pages are told the server picks, a reset lifts the hold before its control, observing turns the picks off everywhere', async () => {
  const s = await overlayService();
  const aware = await connected(s, { presetToken: 'guard-a', srPicks: 2 });
  const other = await connected(s, { presetToken: 'guard-b', srPicks: 3 });
  const old = await connected(s, { presetToken: 'guard-a' });
  try {
    // The guard enforces from the start: a picks-aware page hears so at once.
    assert.deepEqual(names(aware, 0, ['spinRoyale:serverPicks', 'spinRoyale:paused']), [
      ['spinRoyale:serverPicks', { enabled: true }],
      ['spinRoyale:paused', { paused: false }],
    ]);
    // An old page of a preset with no wheel yet is left alone.
    assert.deepEqual(names(old, 0, ['spinRoyale:serverPicks', 'overlay:reload', 'spinRoyale:paused']), []);

    // A reset from the dashboard: unpause, server picks, then the control.
    let from = aware.events.length;
    s.sendJson({ type: 'overlay_broadcast', method: 'control', args: { presetToken: 'guard-a', command: 'reset' } });
    assert.deepEqual(await sequenceAfter(aware, from, GUARD_EVENTS, ['overlay:control', 'reset']), [
      ['spinRoyale:paused', { paused: false }],
      ['spinRoyale:serverPicks', { enabled: true }],
      ['overlay:control', { command: 'reset' }],
    ]);
    // A pause is no reset: it goes out alone.
    from = aware.events.length;
    s.sendJson({ type: 'overlay_broadcast', method: 'control', args: { presetToken: 'guard-a', command: 'pause' } });
    assert.deepEqual(await sequenceAfter(aware, from, GUARD_EVENTS, ['overlay:control', 'pause']), [
      ['overlay:control', { command: 'pause' }],
    ]);

    // A new match on the host's word: the hold is lifted and the picks turned on before the wheel starts.
    from = aware.events.length;
    const fromOld = old.events.length;
    s.sendJson({ type: 'game_control', engine: 'spinRoyale', method: 'startMatch', token: 'guard-a',
                 args: { settings: { countdownSeconds: 600 } } });
    // Every page of the preset hears it, whatever its protocol.
    for (const [page, at] of [[aware, from], [old, fromOld]]) {
      await page.until((events) => events.slice(at).some(([e, d]) => e === 'overlay:control' && d?.command === 'start'));
      assert.deepEqual(names(page, at, ['spinRoyale:paused', 'spinRoyale:serverPicks']),
                       [['spinRoyale:paused', { paused: false }], ['spinRoyale:serverPicks', { enabled: true }]]);
    }

    // Observing: every page, of any preset and protocol, stops waiting for server picks.
    const marks = [aware, other, old].map((p) => p.events.length);
    const logFrom = s.lines.length;
    s.sendJson({ type: 'set_sr_guard', enforce: false });
    await hostLine(s, (m) => m.type === 'log' && m.message === '[OverlayServer] SR guard observe', { from: logFrom });
    for (const [i, page] of [aware, other, old].entries()) {
      await page.received('spinRoyale:serverPicks', { enabled: false });
      assert.deepEqual(names(page, marks[i], ['spinRoyale:serverPicks']), [['spinRoyale:serverPicks', { enabled: false }]]);
    }
    // Observing, a reset still unpauses but turns no server picks on.
    from = aware.events.length;
    s.sendJson({ type: 'overlay_broadcast', method: 'control', args: { presetToken: 'guard-a', command: 'fullReset' } });
    assert.deepEqual(await sequenceAfter(aware, from, GUARD_EVENTS, ['overlay:control', 'fullReset']), [
      ['spinRoyale:paused', { paused: false }],
      ['overlay:control', { command: 'fullReset' }],
    ]);
    // A second observe changes nothing and tells nobody.
    const before = aware.events.length;
    const again = s.lines.length;
    s.sendJson({ type: 'set_sr_guard', enforce: false });
    await hostLine(s, (m) => m.type === 'log' && m.message === '[OverlayServer] SR guard observe (unchanged)', { from: again });
    await handledBy(s, aware);
    assert.deepEqual(names(aware, before, ['spinRoyale:serverPicks']), []);

    // Enforcing again: a newly connecting picks-aware page is told the picks once more.
    s.sendJson({ type: 'set_sr_guard', enforce: true });
    await hostLine(s, (m) => m.type === 'log' && m.message === '[OverlayServer] SR guard enforce', { from: again });
    const late = await connected(s, { presetToken: 'guard-c', srPicks: 2 });
    assert.deepEqual(names(late, 0, ['spinRoyale:serverPicks']), [['spinRoyale:serverPicks', { enabled: true }]]);
    late.close();
  } finally {
    for (const page of [aware, other, old]) page.close();
    await stopService(s);
  }
});

// One page's events are handled in order: once a status it sent after them
// has reached another page of the preset, they were handled.
async function pageEventsHandled(sender, receiver, token) {
  const barrier = nextBarrier++;
  sender.socket.emit('overlay:status', { barrier });
  await receiver.received('preset:statusUpdate', { presetId: token, barrier });
}

// The command loop handles host commands in order: once a later broadcast
// reached the page, every command before it was handled.
let nextBarrier = 1;
async function handledBy(s, page) {
  const barrier = `barrier-${nextBarrier++}`;
  s.sendJson({ type: 'overlay_broadcast', method: 'toAll', args: { event: 'test:barrier', data: barrier } });
  await page.received('test:barrier', barrier);
}

function wheelDoc(users, timestamp) {
  return {
    players: users.map((u) => ({ id: `c${u}`, userId: `u${u}`, name: `n${u}`, coins: 10 })),
    timestamp,
    gameState: {},
  };
}

// The board calls a cell missing that its own fresh report still lists, in
// two episodes (a new sync between): two counted findings hold the preset
// (one does once it was held before). One page's events are handled in order.
async function provokeHold(s, board, token, firstTs) {
  const from = s.lines.length;
  for (const ts of [firstTs, firstTs + 1000]) {
    board.socket.emit('spinRoyale:playerSync', wheelDoc([0, 1, 2], ts));
    board.socket.emit('spinRoyale:spinRequest', { missing: 'c1', syncAt: ts });
  }
  await hostLine(s, (m) => m.type === 'event' && m.channel === 'overlay-tamper' && m.data?.event === 'quarantine' &&
                 m.data?.presetToken === token, { from });
}

test('a held preset: its pages paused and out of the game, a new page held too, a reset releases it, observing releases all', async () => {
  const s = await overlayService();
  const board = await connected(s, { presetToken: 'held-a', srPicks: 2, srDoc: 'board-doc' });
  const second = await connected(s, { presetToken: 'held-a', srPicks: 2, srDoc: 'second-doc' });
  const bystander = await connected(s, { presetToken: 'held-b', srPicks: 2 });
  const pages = [board, second, bystander];
  try {
    await provokeHold(s, board, 'held-a', 1000);
    for (const page of [board, second]) await page.received('spinRoyale:paused', { paused: true });

    // A page of the held preset that connects now is held at once.
    const late = await connected(s, { presetToken: 'held-a', srPicks: 2 });
    pages.push(late);
    assert.deepEqual(names(late, 0, ['spinRoyale:paused']), [['spinRoyale:paused', { paused: true }]]);

    // The preset's game output is dropped; what goes to every page still arrives.
    const marks = pages.map((p) => p.events.length);
    s.sendJson({ type: 'overlay_broadcast', method: 'control', args: { presetToken: 'held-a', command: 'pause' } });
    s.sendJson({ type: 'game_control', engine: 'spinRoyale', method: 'pauseMatch', token: 'held-a' });
    await handledBy(s, board);
    await handledBy(s, bystander);
    for (const [i, page] of pages.entries()) {
      assert.deepEqual(names(page, marks[i], ['overlay:control']), [], `page ${i}`);
    }

    // Live relays skip the held pages; a battle update still reaches every page.
    const liveFrom = pages.map((p) => p.events.length);
    s.sendJson({ type: 'forward_event', event_type: 'like', data: { likeCount: 3, totalLikeCount: 30, uniqueId: 'fan' } });
    s.sendJson({ type: 'forward_event', event_type: 'linkMicBattle', data: {
      _hostUsername: 'host', battleUsers: [{ userId: '1', uniqueId: 'host' }, { userId: '2', uniqueId: 'rival' }],
      battleSetting: { startTimeMs: Date.now(), endTimeMs: Date.now() + 300000 } } });
    for (const [i, page] of pages.entries()) await page.until((events) => events.slice(liveFrom[i]).some(([e]) => e === 'battleUpdate'));
    await bystander.until((events) => events.slice(liveFrom[2]).some(([e]) => e === 'like'));
    for (const [i, page] of pages.entries()) {
      const expected = page === bystander ? [['like']] : [];
      assert.deepEqual(names(page, liveFrom[i], ['like']).map(([e]) => [e]), expected, `page ${i}`);
    }

    // A reset from the dashboard: unpaused, server picks on, then the control.
    const from = board.events.length;
    s.sendJson({ type: 'overlay_broadcast', method: 'control', args: { presetToken: 'held-a', command: 'reset' } });
    assert.deepEqual(await sequenceAfter(board, from, GUARD_EVENTS, ['overlay:control', 'reset']), [
      ['spinRoyale:paused', { paused: false }],
      ['spinRoyale:serverPicks', { enabled: true }],
      ['overlay:control', { command: 'reset' }],
    ]);

    // Held again, then observing releases it and every page hears the picks are off.
    const held = [board, second, late].map((p) => p.events.length);
    await provokeHold(s, board, 'held-a', 10000);
    for (const [i, page] of [board, second, late].entries()) {
      await page.until((events) => events.slice(held[i]).some(([e, d]) => e === 'spinRoyale:paused' && d?.paused === true));
    }
    const before = pages.map((p) => p.events.length);
    s.sendJson({ type: 'set_sr_guard', enforce: false });
    for (const [i, page] of pages.entries()) {
      await page.until((events) => events.slice(before[i]).some(([e, d]) => e === 'spinRoyale:serverPicks' && d?.enabled === false));
      const seen = names(page, before[i], ['spinRoyale:paused', 'spinRoyale:serverPicks']);
      const expected = page === bystander
        ? [['spinRoyale:serverPicks', { enabled: false }]]
        : [['spinRoyale:paused', { paused: false }], ['spinRoyale:serverPicks', { enabled: false }]];
      assert.deepEqual(seen, expected, `page ${i}`);
    }
  } finally {
    for (const page of pages) page.close();
    await stopService(s);
  }
});

test('the board claim: another document is refused while the holder is connected, the same document reconnecting takes over', async () => {
  const s = await overlayService();
  const token = 'claim-a';
  // Observing, so no judgement refuses a wheel: only the claim decides whose sync is taken.
  const from = s.lines.length;
  s.sendJson({ type: 'set_sr_guard', enforce: false });
  await hostLine(s, (m) => m.type === 'log' && m.message === '[OverlayServer] SR guard observe', { from });
  const board = await connected(s, { presetToken: token, srPicks: 2, srDoc: 'doc-one' });
  const other = await connected(s, { presetToken: token, srPicks: 2, srDoc: 'doc-two' });
  const pages = [board, other];
  // The host's leaderboard of a sync shows whose wheel the preset took.
  const leaderboard = async (page, users, ts) => {
    const from = s.lines.length;
    page.socket.emit('spinRoyale:playerSync', wheelDoc(users, ts));
    const { msg } = await hostLine(s, (m) => m.type === 'event' && m.channel === 'spin-royale-leaderboard' &&
                                   m.data?.presetToken === token, { from });
    return msg.data.players.map((p) => p.userId);
  };
  try {
    assert.deepEqual(await leaderboard(board, [0, 1], 1000), ['u0', 'u1']);
    // The other document's wheel is no board's: its sync is not taken, the holder's next one is.
    other.socket.emit('spinRoyale:playerSync', wheelDoc([7, 8, 9], 1500));
    await pageEventsHandled(other, board, token);
    assert.deepEqual(await leaderboard(board, [0, 1, 2], 2000), ['u0', 'u1', 'u2']);

    // The board's document reloaded under a new socket: it takes over at once.
    const beforeReload = s.lines.length;
    const reloaded = await connected(s, { presetToken: token, srPicks: 2, srDoc: 'doc-one' });
    // Its connect hands the host the preset's stored leaderboard, on the host's
    // pipe, which may come after the page's own initial state: the next one
    // is then the sync's.
    await hostLine(s, (m) => m.type === 'event' && m.channel === 'spin-royale-leaderboard' &&
                   m.data?.presetToken === token, { from: beforeReload });
    pages.push(reloaded);
    assert.deepEqual(await leaderboard(reloaded, [0, 1, 2, 3], 3000), ['u0', 'u1', 'u2', 'u3']);
    other.socket.emit('spinRoyale:playerSync', wheelDoc([7, 8, 9], 3500));
    await pageEventsHandled(other, reloaded, token);
    assert.deepEqual(await leaderboard(reloaded, [0, 1, 2, 3, 4], 4000), ['u0', 'u1', 'u2', 'u3', 'u4']);
    // No leaderboard ever showed the other document's wheel.
    assert.equal(s.lines.some((l) => l.includes('"spin-royale-leaderboard"') && l.includes('"u7"')), false);
  } finally {
    for (const page of pages) page.close();
    await stopService(s);
  }
});
