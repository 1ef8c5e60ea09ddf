// Overlay pages connecting to the real service with the npm socket.io
// client: their initial emits, the presence counts of a preset and the
// host's connected and disconnected events with the grace between, a storm
// of short-lived sockets, a page flooding its events, and a burst of live
// gifts relayed to every page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as delay } from 'node:timers/promises';
import { Page, gameQuery, hostEvent, hostLine, hostLinesBefore, overlayService, stopService } from './overlay_pages.mjs';

const INITIAL_STATE = { topGifters: [], topLikers: [], topGiftWeekly: [], topGiftDaily: [] };
const EMPTY_CARD = {
  username: '', nickname: '', profilePictureUrl: '', verified: false, followerCount: 0, followingCount: 0,
  viewerCount: 0, likeCount: 0, streamTitle: '', isLive: false, timestamp: 0, lastFollower: null,
};

// Everything the page received up to and including its initial state.
function initialEmits(page) {
  return page.until((events) => {
    const end = events.findIndex(([e]) => e === 'overlay:initialState');
    return end >= 0 && events.slice(0, end + 1);
  });
}

// How long the service waits after a preset's last page left before telling the host.
const GRACE_MS = 5000;

const countAfter = (page, from, count) =>
  page.until((events) => events.slice(from).some(([e, d]) => e === 'preset:obsOverlayCount' && d.count === count));

test('a page and a preview get their initial emits in order, every page of the preset sees the counts, the host hears of the first page only', async () => {
  const s = await overlayService();
  const preview = new Page(s.port, { presetToken: 'alpha', dashboardPreview: true });
  assert.deepEqual(await initialEmits(preview), [['preset:obsOverlayCount', { count: 0 }], ['overlay:initialState', INITIAL_STATE]]);

  const opened = Date.now();
  const a = new Page(s.port, { presetToken: 'alpha', board: 'coin-match' });
  const fromA = await initialEmits(a);
  assert.deepEqual(fromA.map(([e]) => e), ['preset:obsOverlayCount', 'tiktokCard:snapshot', 'overlay:initialState']);
  assert.deepEqual(fromA[0][1], { count: 1 });
  const card = fromA[1][1];
  assert.deepEqual(Object.keys(card), Object.keys(EMPTY_CARD));
  assert.deepEqual({ ...card, timestamp: 0 }, EMPTY_CARD);
  // Stamped while the page connected.
  assert.ok(card.timestamp >= opened && card.timestamp <= Date.now(), `${card.timestamp} against ${opened}`);
  assert.deepEqual(fromA[2][1], INITIAL_STATE);
  await preview.received('preset:obsOverlayCount', { count: 1 });

  const b = new Page(s.port, { presetToken: 'alpha' });
  assert.deepEqual((await initialEmits(b))[0], ['preset:obsOverlayCount', { count: 2 }]);
  await a.received('preset:obsOverlayCount', { count: 2 });
  await preview.received('preset:obsOverlayCount', { count: 2 });

  const bare = new Page(s.port, {});
  assert.deepEqual((await initialEmits(bare)).map(([e]) => e), ['tiktokCard:snapshot', 'overlay:initialState']);

  // The answer goes the same way as the host events, after them.
  const counts = await gameQuery(s, 'overlayServer', 'counts');
  const connected = hostLinesBefore(s, counts.index, hostEvent('overlay-connected'));
  assert.deepEqual(connected.map((m) => m.data), [{ presetToken: 'alpha' }]);
  // null while the query answers nothing of the overlay server
  if (counts.msg.data !== null) assert.deepEqual(counts.msg.data, { activeOverlayCount: 2, dashboardPreviewCount: 0 });

  for (const page of [preview, a, b, bare]) page.close();
  await stopService(s);
});

test('the host hears a preset gone only after the grace, a page back within it cancels that, and a storm of short-lived sockets leaves no presence', async () => {
  const s = await overlayService();
  // Sockets that come and go, some leaving before their connect steps end.
  const storm = (async () => {
    for (let round = 0; round < 5; ++round) {
      const pages = Array.from({ length: 10 }, () => new Page(s.port, { presetToken: 'storm' }));
      await Promise.all(pages.map((p, i) => (i % 2 ? p.connected.then(() => p.close()) : p.connected)));
      for (const p of pages) p.close();
      await Promise.all(pages.map((p) => p.disconnected));
    }
    return s.lines.length;
  })();

  const watcher = new Page(s.port, { presetToken: 'bravo', dashboardPreview: true });
  await watcher.received('overlay:initialState');
  const first = new Page(s.port, { presetToken: 'bravo' });
  await first.received('overlay:initialState');
  const firstConnected = await hostLine(s, hostEvent('overlay-connected', 'bravo'));
  let mark = watcher.events.length;
  first.close();
  await countAfter(watcher, mark, 0);
  // A page that reloads comes back a little later, within the grace.
  await delay(2000);
  const second = new Page(s.port, { presetToken: 'bravo' });
  await second.received('preset:obsOverlayCount', { count: 1 });
  await hostLine(s, hostEvent('overlay-connected', 'bravo'), { from: firstConnected.index + 1 });
  mark = watcher.events.length;
  // The service sees the page leave after this, and its grace runs from there.
  const lastClosed = Date.now();
  second.close();
  await countAfter(watcher, mark, 0);
  // Had the first page's grace run on, its event would come at most 3 s
  // after this close: the first leave was seen over 2 s before it.
  const gone = await hostLine(s, hostEvent('overlay-disconnected', 'bravo'));
  const heardAfter = Date.now() - lastClosed;
  // (less a few ms for the two clocks' rounding)
  assert.ok(heardAfter >= GRACE_MS - 5, `overlay-disconnected ${heardAfter} ms after the last close`);
  assert.deepEqual(gone.msg.data, { presetToken: 'bravo' });

  // The storm's last leave starts a grace that ends with the preset gone.
  const stormEnd = await storm;
  await hostLine(s, hostEvent('overlay-disconnected', 'storm'), { from: stormEnd });
  const fresh = new Page(s.port, { presetToken: 'storm' });
  assert.deepEqual((await initialEmits(fresh))[0], ['preset:obsOverlayCount', { count: 1 }]);
  const counts = await gameQuery(s, 'overlayServer', 'counts');
  if (counts.msg.data !== null) assert.deepEqual(counts.msg.data, { activeOverlayCount: 1, dashboardPreviewCount: 0 });

  for (const page of [watcher, fresh]) page.close();
  await stopService(s);
});

test('a page flooding its events holds up neither the host\'s queries nor other pages', async () => {
  const s = await overlayService();
  const flooder = new Page(s.port, { presetToken: 'flood' });
  const other = new Page(s.port, { presetToken: 'flood' });
  await flooder.received('overlay:initialState');
  await other.received('overlay:initialState');

  for (let i = 0; i < 10000; ++i) flooder.socket.emit('overlay:status', { seq: i });
  await gameQuery(s, 'overlayServer', 'counts', undefined, 10000);
  const late = new Page(s.port, { presetToken: 'flood' });
  await late.received('overlay:initialState', undefined, 10000);
  await other.received('preset:obsOverlayCount', { count: 3 }, 10000);

  for (const page of [flooder, other, late]) page.close();
  await stopService(s);
});

test('a flooding page\'s relays arrive in order and another page\'s relay still gets through', async () => {
  const s = await overlayService();
  const flooder = new Page(s.port, { presetToken: 'flood' });
  const other = new Page(s.port, { presetToken: 'flood' });
  await flooder.received('overlay:initialState');
  await other.received('overlay:initialState');

  for (let i = 0; i < 10000; ++i) flooder.socket.emit('overlay:status', { seq: i });
  other.socket.emit('overlay:status', { from: 'other' });
  await flooder.received('preset:statusUpdate', { presetId: 'flood', from: 'other' }, 10000);
  await gameQuery(s, 'overlayServer', 'counts', undefined, 10000);

  // Events beyond the queue's bound may be dropped, the last one too.
  const relayed = () => other.events.filter(([e, d]) => e === 'preset:statusUpdate' && d.seq !== undefined).map(([, d]) => d.seq);
  await other.until((events) => events.some(([e, d]) => e === 'preset:statusUpdate' && d.seq === 9999) || relayed().length >= 128);
  const seqs = relayed();
  assert.ok(seqs.length >= 128);
  for (let i = 1; i < seqs.length; ++i) assert.ok(seqs[i] > seqs[i - 1], `relay ${seqs[i]} after ${seqs[i - 1]}`);
  const hosted = hostLinesBefore(s, s.lines.length, hostEvent('overlay-status', 'flood')).map((m) => m.data.seq).filter((x) => x !== undefined);
  for (let i = 1; i < hosted.length; ++i) assert.ok(hosted[i] > hosted[i - 1]);

  for (const page of [flooder, other]) page.close();
  await stopService(s);
});

test('a burst of gift lines in one write reaches every page whole and in order, after the gifter\'s records', async () => {
  const s = await overlayService();
  const pages = [new Page(s.port, { presetToken: 'alpha' }), new Page(s.port, { presetToken: 'beta' })];
  for (const page of pages) await page.received('overlay:initialState');

  // One gifter, so the records go out once; 100 gifts and 2 records fit a
  // page's send buffer, so none may be dropped even by a page slow to read.
  const gifts = 100;
  const gift = (seq) => ({ seq, msgId: 9000 + seq, userId: '77', uniqueId: 'ann', nickname: 'Ann', giftId: 5655, giftType: 1, repeatCount: 1, repeatEnd: true });
  s.sendRaw(Array.from({ length: gifts }, (_, seq) => JSON.stringify({ type: 'forward_event', event_type: 'gift', data: gift(seq) }) + '\n').join(''));

  for (const page of pages) {
    const live = await page.until((events) => {
      const seen = events.filter(([e]) => ['gift', 'lastGifter', 'lastEvent'].includes(e));
      return seen.filter(([e]) => e === 'gift').length === gifts && seen;
    });
    assert.deepEqual(live.slice(0, 2).map(([e]) => e), ['lastGifter', 'lastEvent']);
    assert.deepEqual(live.slice(2).map(([, d]) => d.seq), Array.from({ length: gifts }, (_, seq) => seq));
    const { giftType, repeatEnd, ...rest } = gift(gifts - 1);
    assert.deepEqual(live.at(-1)[1], { ...rest, isStreakEnd: true });
  }

  for (const page of pages) page.close();
  await stopService(s);
});
