// A Spin Royale match with the guard in force, through the real service:
// started by the host, its viewers' gifts arriving as live events, a spin
// the server picks and its round end, an instant win the gifts back, and
// the match end, whose winner must be named one way and whose coins reach
// the cloud only as far as the gifts back them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Page, hostEvent, hostLine, hostLinesBefore, overlayService, stopService } from './overlay_pages.mjs';

const PRESET = 'srguard';

let nextQueryId = 5000;
async function srState(s) {
  const id = nextQueryId++;
  const from = s.lines.length;
  s.sendJson({ type: 'game_query', id, engine: 'spinRoyale', method: 'getState', token: PRESET });
  const { msg } = await hostLine(s, (m) => m.type === 'game_query_result' && m.id === id, { from });
  return msg.data;
}

async function until(pred, what, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = await pred();
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`not within ${ms} ms: ${what}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// A live gift as the host forwards it; resolves once the board has been relayed it,
// which happens after the game host credited it.
async function gift(s, board, uniqueId, coins) {
  const from = board.events.length;
  s.sendJson({ type: 'forward_event', event_type: 'gift', data: { uniqueId, nickname: uniqueId, coins, giftName: 'Rose' } });
  await board.until((events) => events.slice(from).some(([e, d]) => e === 'gift' && d?.uniqueId === uniqueId));
}

const wheel = (players) => ({
  players: players.map(([user, coins]) => ({ id: `slice-${user}`, userId: user, name: user, coins })),
  pendingQueue: [],
  timestamp: Date.now(),
  gameState: { isRunning: true },
});

const notices = (s) => hostLinesBefore(s, s.lines.length, (m) => m.type === 'cloud_vouch_request' && m.op === 'notifyMatchEnd');

test('a match with the guard in force: gifts, a picked spin, an instant win the gifts back, one credited match end', async () => {
  const s = await overlayService();
  const board = new Page(s.port, { presetToken: PRESET, srPicks: 2, srDoc: 'board-doc-1' });
  const preview = new Page(s.port, { presetToken: PRESET, dashboardPreview: true });
  await board.received('overlay:initialState');
  await preview.received('overlay:initialState');

  let mark = board.events.length;
  s.sendJson({ type: 'game_control', engine: 'spinRoyale', method: 'startMatch', token: PRESET,
               args: { settings: { countdownSeconds: 600, instantWin: 100 } } });
  await board.until((events) => events.slice(mark).some(([e, d]) => e === 'overlay:control' && d?.command === 'start'));
  assert.equal((await srState(s)).isActive, true);

  // The viewers come in through live gifts, then the board shows them.
  await gift(s, board, 'amy', 500);
  await gift(s, board, 'bob', 50);
  const synced = preview.events.length;
  board.socket.emit('spinRoyale:playerSync', wheel([['amy', 500], ['bob', 50]]));
  await preview.until((events) => events.slice(synced).some(([e, d]) => e === 'spinRoyale:playerSync' && d?.players?.length === 2));

  // The board asks before it spins; the server picks where it lands.
  mark = board.events.length;
  board.socket.emit('spinRoyale:spinRequest', { players: 2 });
  const { data: spin } = await board.until((events) => {
    const i = events.findIndex(([e, d], at) => at >= mark && e === 'overlay:control' && d?.command === 'spin');
    return i >= 0 && { data: events[i][1] };
  });
  assert.equal(spin.serverAuthoritative, true);
  assert.equal(spin.serverPicks, true);
  assert.ok(['amy', 'bob'].includes(spin.winnerUserId), JSON.stringify(spin));
  assert.equal(spin.winnerSliceId, `slice-${spin.winnerUserId}`);

  // The round ends on the picked viewer: taken, shown on the preview, told to the host.
  const roundEnd = { winner: { userId: spin.winnerUserId } };
  board.socket.emit('spinRoyale:roundEnded', roundEnd);
  await preview.received('spinRoyale:roundEnded', roundEnd);
  await hostLine(s, (m) => hostEvent('overlay-round-ended', PRESET)(m) && m.data.data.winner.userId === spin.winnerUserId);

  // A match end whose user id and user name name two viewers is refused, though amy's gift would back her.
  board.socket.emit('spinRoyale:matchEnd', { winnerUserId: 'amy', winnerUsername: 'bob', winnerCoins: 900 });

  // amy's 500-coin gift reached the instant-win threshold: her instant win ends the match.
  board.socket.emit('spinRoyale:instantWin', { winner: { userId: 'amy', username: 'amy' } });
  await until(async () => (await srState(s)).isActive === false, 'the instant win ends the match');

  // The board claims 900 coins; the cloud hears of the 500 the gifts back.
  board.socket.emit('spinRoyale:matchEnd', { winnerUserId: 'amy', winnerUsername: 'amy', winnerCoins: 900, winnerNickname: 'Amy' });
  const { msg: notice } = await hostLine(s, (m) => m.type === 'cloud_vouch_request' && m.op === 'notifyMatchEnd');
  assert.deepEqual(notice.args, {
    matchType: 'SPIN_ROYALE', winnerTiktokUserId: 'amy', winnerTiktokUsername: 'amy', winnerCoins: 500,
    secondPlaceCoins: 0, uniqueGiftersCount: 0, isTie: false, tiktokUsername: '',
  });

  board.close();
  preview.close();
  await stopService(s);
  // Every event has been handled by now: the refused match end never reached the cloud.
  assert.equal(notices(s).length, 1);
  assert.equal(hostLinesBefore(s, s.lines.length, hostEvent('overlay-round-ended', PRESET)).length, 1);
});
