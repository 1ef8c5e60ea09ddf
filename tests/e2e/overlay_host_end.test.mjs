// A host that stops reading can always end the service, and pages held
// back by it keep their connections. The host is played on the service's
// stdin/stdout and "stops reading" leaves stdout unread, so the pipe fills;
// pages are npm `ws` clients speaking Engine.IO by hand (held_host.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { delay, floodStatuses, pagesOf, service, waitFor } from './held_host.mjs';
import { askEverything, discDropSave, relayGameClient } from './host_peers.mjs';

// What the service waits for a host that does not read once it was asked
// to end.
const DRAIN_BOUND_MS = 2000;
const PAD = 90_000;

for (const shape of [
  { name: 'pages flood and the host closes its input', pages: 20, end: 'close' },
  { name: 'pages flood and the host writes shutdown', pages: 20, end: 'shutdown' },
  { name: 'no pages, and the host closes its input', pages: 0, end: 'close' },
  { name: 'no pages, and the host writes shutdown', pages: 0, end: 'shutdown' },
]) {
  test(`a host that stopped reading ends the service within the drain bound, with the save: ${shape.name}`, async (t) => {
    const s = await service();
    let pages = [];
    let game;
    let flooding = true;
    try {
      s.send({ type: 'game_control', engine: 'discDrop', method: 'startMatch', token: 'dd-1', args: { settings: { countdownSeconds: 600, minParticipants: 5 } } });
      game = await relayGameClient(s);
      pages = await pagesOf(s, Array.from({ length: shape.pages }, (_, p) => `end-${p}`));
      const flood = floodStatuses(pages, { everyMs: 20, pad: PAD, stopped: () => !flooding });
      // This machine's pace under the flood: a query's round trip while the
      // host still reads.
      let slowestMs = 0;
      for (let id = 1; id <= 3; ++id) {
        const askedAt = Date.now();
        s.send({ type: 'game_query', id, engine: 'discDrop', method: 'getState', token: 'dd-1' });
        await waitFor(`the answer to query ${id}`, 60000, () => s.lines.some((m) => m.type === 'game_query_result' && m.id === id));
        slowestMs = Math.max(slowestMs, Date.now() - askedAt);
      }
      const marginMs = Math.max(5000, 50 * slowestMs);

      s.proc.stdout.pause();
      // Thousands of lines: more than the service's input holds while it
      // is not read, and answers that fill its output without the pages.
      let id = 10;
      const asking = setInterval(() => { askEverything(s, id); id += 10; }, 10);
      await delay(1000);
      s.send({ type: 'game_control', engine: 'discDrop', method: 'updateSettings', token: 'dd-1', args: { settings: { theme: 'gold' } } });
      s.send({ type: 'game_control', engine: 'discDrop', method: 'pauseMatch', token: 'dd-1', args: {} });
      await delay(3000);
      clearInterval(asking);
      const endedAt = Date.now();
      if (shape.end === 'close') s.proc.stdin.end();
      else s.send({ type: 'shutdown' });

      const limitMs = DRAIN_BOUND_MS + marginMs;
      const exit = await Promise.race([s.exitedAt, delay(limitMs).then(() => null)]);
      flooding = false;
      await flood;
      assert.ok(exit, `no exit within ${limitMs} ms of the end while the host did not read; stderr: ${s.stderr.slice(-1000)}`);
      t.diagnostic(`exit ${exit.at - endedAt} ms after the end (${id - 10} host lines before it)`);
      assert.equal(exit.code, 0, s.stderr);
      // It did end with the host's pipe full, and says how much was lost.
      assert.match(s.stderr, /\[sidecar\] \d+ line\(s\) for the host were not written: it was not reading/);
      assert.deepEqual(discDropSave(s.appdata, 'dd-1'), { theme: 'gold', paused: true });
    } finally {
      flooding = false;
      for (const p of pages) p.ws.terminate();
      game?.destroy();
      s.proc.kill('SIGKILL');
    }
  });
}

// A page whose reads are held while the host does not read answers its
// pings all the same, though its answer waits behind its own unread
// statuses: it is not closed for a missing pong. A page that sends nothing
// and answers no ping still is, at its time-out (the ping 25 s after the
// handshake, the time-out 20 s after that).
test('pages held while the host does not read keep their connections; a silent page is closed at its time-out', async (t) => {
  const PAGES = 20;
  const PING_MS = 25_000 + 20_000;
  const s = await service();
  let pages = [];
  let flooding = true;
  try {
    pages = await pagesOf(s, Array.from({ length: PAGES }, (_, p) => `hb-${p}`));
    const [silent] = await pagesOf(s, ['hb-silent']);
    silent.answersPings = false;
    const connectedAt = Date.now();
    s.proc.stdout.pause();
    const flood = floodStatuses(pages, { everyMs: 20, pad: PAD, stopped: () => !flooding });
    await waitFor('the silent page closed for its missing pong', PING_MS + 30_000, () => silent.closedAt !== null);
    // A few seconds more for a flooding page's time-out to show, had it one.
    await delay(3000);
    flooding = false;
    const sent = await flood;
    const closed = pages.filter((p) => p.closedAt !== null).length;
    const unpinged = pages.filter((p) => p.pings === 0).length;
    t.diagnostic(`${sent} statuses sent; the silent page closed ${silent.closedAt - connectedAt} ms after it connected`);
    assert.equal(closed, 0, `${closed} of ${PAGES} held pages were closed`);
    assert.ok(silent.closedAt - connectedAt >= PING_MS - 1000, `the silent page closed ${silent.closedAt - connectedAt} ms after it connected`);
    // Each held page was pinged, so each one's pong was waited for.
    assert.equal(unpinged, 0, `${unpinged} pages were never pinged`);
    s.proc.stdout.resume();
    for (const p of pages) p.ws.terminate();
    s.send({ type: 'shutdown' });
    const [code] = await s.exited;
    assert.equal(code, 0, s.stderr);
  } finally {
    flooding = false;
    for (const p of pages) p.ws.terminate();
    s.proc.kill('SIGKILL');
  }
});
