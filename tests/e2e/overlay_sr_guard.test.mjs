// Spin Royale with the guard in force, end to end: two pages of one preset,
// the board and a second copy of it (another document), ask for spins. The
// board gets the server's pick; the copy gets the same result, at once when
// its last sync shows the wheel it spins, else once its parked request is
// decided.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Page, hostLine, overlayService, stopService } from './overlay_pages.mjs';

const PRESET = 'sr-guard-preset';

function wheelDoc(users, timestamp) {
  return {
    players: users.map((u) => ({ id: `c${u}`, userId: `u${u}`, name: `n${u}`, coins: 10 })),
    timestamp,
    gameState: {},
  };
}

// The first spin command the page received at index `from` or later.
async function spinCommand(page, from) {
  const [, data] = await page.until((events) =>
    events.slice(from).find(([e, d]) => e === 'overlay:control' && d?.command === 'spin'));
  return data;
}

async function ask(page, payload) {
  const from = page.events.length;
  page.socket.emit('spinRoyale:spinRequest', payload);
  return spinCommand(page, from);
}

test('Spin Royale guard: a second copy of the board shows the board\'s pick, also after its request was parked', async () => {
  const s = await overlayService();
  const board = new Page(s.port, { presetToken: PRESET, srPicks: 2, srDoc: 'board-doc' });
  await board.received('overlay:initialState');
  const copy = new Page(s.port, { presetToken: PRESET, srPicks: 2, srDoc: 'copy-doc' });
  await copy.received('overlay:initialState');

  // The board reports its wheel first, so it holds the preset's picks.
  const from = s.lines.length;
  board.socket.emit('spinRoyale:playerSync', wheelDoc([0, 1, 2], 1000));
  await hostLine(s, (m) => m.type === 'event' && m.channel === 'spin-royale-leaderboard', { from });
  const picked = await ask(board, {});
  assert.equal(picked.serverAuthoritative, true);
  assert.equal(picked.serverPicks, true);
  assert.match(picked.winnerUserId, /^u[012]$/);
  assert.equal(picked.winnerSliceId, `c${picked.winnerUserId.slice(1)}`);

  // The copy shows the same wheel: the board's pick.
  copy.socket.emit('spinRoyale:playerSync', wheelDoc([0, 1, 2], 1000));
  const copied = await ask(copy, { players: 3 });
  assert.deepEqual({ ...copied, targetRotation: 0, timestamp: 0 }, { ...picked, targetRotation: 0, timestamp: 0 });

  // The copy spins a fourth player its last sync does not show: its request
  // waits for a sync that never comes and is decided all the same.
  const waited = await ask(copy, { players: 4 });
  assert.equal(waited.winnerUserId, picked.winnerUserId);
  assert.equal(waited.winnerSliceId, picked.winnerSliceId);

  board.close();
  copy.close();
  await stopService(s);
});
