// A host that stops reading the service's output slows only itself: new
// pages are still served from the game state, what waits for the host keeps
// the newest state of each preset and says what it dropped, and a flood of
// large page events costs a bounded memory. Pages are npm socket.io clients.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Page, hostLine, overlayService, stopService } from './overlay_pages.mjs';
import { MiB, bareOverlayService, memoryOf, smallQuarantine, underTsan } from './bare_service.mjs';

const DROP_REPORT = /^overlay: (?:the host was not reading|the host reads slower than events come); dropped (\d+) message\(s\) meant for it \((\d+) superseded by newer state, (\d+) oldest\)$/;
// One socket's line, or several sockets' with each one's count after the total.
const PAGE_DROPS = /sent events faster than they were served; (\d+) dropped(?: \(.*\))?$/;
const CHANNEL_DROPS = /^dropped the oldest \d+ message\(s\) for the host \((?:.*, )?event: (\d+)/;

// How many of the page's events named `event` arrived.
const countOf = (page, event) => page.events.reduce((n, [e]) => n + (e === event), 0);

// Two pages of `token`: one to send, one that sees the sender's relays.
async function pair(s, token) {
  const sender = new Page(s.port, { presetToken: token });
  const peer = new Page(s.port, { presetToken: token });
  await sender.received('overlay:initialState', undefined, 60000);
  await peer.received('overlay:initialState', undefined, 60000);
  return { sender, peer };
}

// Enough events that the way to the host is full while the host does not
// read.
const FILL = 3000;

function dropReports(s, from = 0) {
  const reports = [];
  for (const line of s.lines.slice(from)) {
    const msg = JSON.parse(line);
    if (msg.type !== 'log') continue;
    const m = DROP_REPORT.exec(msg.message);
    if (m) reports.push({ level: msg.level, total: Number(m[1]), superseded: Number(m[2]), oldest: Number(m[3]) });
  }
  return reports;
}

test('pages of new presets get their initial state while the host does not read', async (t) => {
  const s = await overlayService();
  // How long a page of a new preset takes here while the host reads: the
  // measure of this machine's speed for the wait below.
  const startedAt = Date.now();
  const first = new Page(s.port, { presetToken: 'reading' });
  await first.received('overlay:initialState', undefined, 60000);
  const servedMs = Date.now() - startedAt;

  s.proc.stdout.pause();
  const { sender, peer } = await pair(s, 'filler');
  // The sender floods: the way to the host fills up, and what it has no
  // room for is dropped or waits unread. Until the relays stop coming.
  for (let i = 0; i < FILL; ++i) sender.socket.emit('overlay:soundEffect', { i, pad: 'p'.repeat(400) });
  for (let relayed = -1; countOf(peer, 'overlay:soundEffect') !== relayed;) {
    relayed = countOf(peer, 'overlay:soundEffect');
    await new Promise((r) => setTimeout(r, 1000));
  }

  const tokens = Array.from({ length: 30 }, (_, i) => `fresh-${i}`);
  const openedAt = Date.now();
  const pages = tokens.map((token) => new Page(s.port, { presetToken: token }));
  const limitMs = 30000 + 50 * servedMs;
  const served = await Promise.all(pages.map((p) => p.received('overlay:initialState', undefined, limitMs)
    .then(() => Date.now() - openedAt, () => undefined)));
  const count = served.filter((ms) => ms !== undefined).length;
  t.diagnostic(`${count} of ${pages.length} new pages served while the host did not read, ` +
    `${served.filter((ms) => ms <= 1000).length} within 1 s (a page took ${servedMs} ms while it read)`);
  s.proc.stdout.resume();
  assert.equal(count, pages.length);

  // The host then hears of every preset that came.
  for (const token of tokens) {
    await hostLine(s, (m) => m.type === 'event' && m.channel === 'overlay-connected' && m.data?.presetToken === token, { ms: 120000 });
  }
  for (const p of [first, sender, peer, ...pages]) p.close();
  await stopService(s);
});

test('after a host stall the host gets the newest status of every preset and the count of what was dropped', async (t) => {
  const s = await overlayService();
  s.proc.stdout.pause();
  const presets = 20;
  const rounds = 250;
  const pairs = [];
  for (let p = 0; p < presets; ++p) pairs.push(await pair(s, `status-${p}`));
  // Every sender sends all of its statuses at once. What the way to the
  // host has no room for meanwhile is dropped and counted, or waits unread
  // while its page is held; a page's newest status waits for room.
  for (const { sender } of pairs) {
    for (let seq = 0; seq < rounds; ++seq) sender.socket.emit('overlay:status', { seq, pad: 's'.repeat(200) });
  }
  for (const until = Date.now() + 60000; pairs.some(({ sender }) => sender.socket.io.engine.writeBuffer.length > 0);) {
    assert.ok(Date.now() < until, 'the pages could not hand over their statuses');
    await new Promise((r) => setTimeout(r, 50));
  }
  // Long enough for held pages to be read on all the same (half a second).
  await new Promise((r) => setTimeout(r, 1500));
  s.proc.stdout.resume();

  const statusOf = (p) => (m) => m.type === 'event' && m.channel === 'overlay-status' && m.data?.presetToken === `status-${p}`;
  for (let p = 0; p < presets; ++p) {
    await hostLine(s, (m) => statusOf(p)(m) && m.data.seq === rounds - 1, { ms: 120000 });
  }
  // The drops are told a line at a time: until they add up.
  const told = () => {
    const lines = s.lines.map((l) => JSON.parse(l));
    const statuses = lines.filter((m) => m.type === 'event' && m.channel === 'overlay-status');
    const reports = dropReports(s);
    const logs = lines.filter((m) => m.type === 'log');
    const sum = (re) => logs.map((m) => re.exec(m.message)).filter(Boolean).reduce((n, m) => n + Number(m[1]), 0);
    return { statuses, reports, dropped: reports.reduce((n, r) => n + r.total, 0) + sum(PAGE_DROPS) + sum(CHANNEL_DROPS) };
  };
  for (const until = Date.now() + 60000; ;) {
    const { statuses, dropped } = told();
    if (statuses.length + dropped >= presets * rounds) break;
    assert.ok(Date.now() < until, `${statuses.length} delivered and ${dropped} told dropped of ${presets * rounds}`);
    await new Promise((r) => setTimeout(r, 200));
  }
  const { statuses, reports, dropped } = told();
  t.diagnostic(`${statuses.length} of ${presets * rounds} status events delivered, ${dropped} told dropped`);
  assert.equal(statuses.length + dropped, presets * rounds);
  for (const r of reports) {
    assert.equal(r.level, 'warn');
    assert.equal(r.total, r.superseded + r.oldest);
  }
  // Each preset's statuses came in the order they were sent, the newest last.
  for (let p = 0; p < presets; ++p) {
    const seqs = statuses.filter(statusOf(p)).map((m) => m.data.seq);
    assert.ok(seqs.every((v, i) => i === 0 || v > seqs[i - 1]), `preset ${p}: ${seqs}`);
    assert.equal(seqs.at(-1), rounds - 1);
  }
  for (const { sender, peer } of pairs) { sender.close(); peer.close(); }
  await stopService(s);
});

test('a flood of large page events while the host does not read costs a bounded memory',
  { skip: underTsan && 'memory figures under ThreadSanitizer say nothing of the bound' }, async (t) => {
  const s = await bareOverlayService(smallQuarantine);
  try {
    const pages = Array.from({ length: 40 }, (_, i) => new Page(s.port, { presetToken: `large-${i}` }));
    for (const p of pages) await p.received('overlay:initialState', undefined, 60000);
    s.proc.stdout.pause();
    const before = memoryOf(s.proc.pid);
    // Each as large as a page event may be.
    const pad = 'x'.repeat(99_000);
    const perPage = 100;
    for (const p of pages) for (let i = 0; i < perPage; ++i) p.socket.emit('overlay:status', { i, pad });
    // Sampled until every page has handed all of its events to the service.
    let sampled = 0;
    for (const until = Date.now() + 300000; ;) {
      sampled = Math.max(sampled, memoryOf(s.proc.pid).rss);
      const pending = pages.some((p) => p.socket.io.engine.writeBuffer.length > 0 || p.socket.io.engine.transport.ws?.bufferedAmount > 0);
      if (!pending) break;
      assert.ok(Date.now() < until, 'the service stopped reading the pages');
      await new Promise((r) => setTimeout(r, 50));
    }
    // A host query answered after the pages' events: they have all been handled.
    s.proc.stdin.write('{"type":"game_query","id":5,"engine":"battle","method":"state"}\n');
    const polled = setInterval(() => { sampled = Math.max(sampled, memoryOf(s.proc.pid).rss); }, 50);
    s.proc.stdout.resume();
    await s.line((m) => m.type === 'game_query_result' && m.id === 5, 300000);
    clearInterval(polled);
    const after = memoryOf(s.proc.pid);
    t.diagnostic(`RSS ${(before.rss / MiB).toFixed(0)} MiB before the flood, peak ${(after.peak / MiB).toFixed(0)} MiB ` +
      `(sampled ${(sampled / MiB).toFixed(0)} MiB), ${(after.rss / MiB).toFixed(0)} MiB once the host had read; ` +
      `${s.lines.filter((m) => m.channel === 'overlay-status').length} of ${pages.length * perPage} status events delivered`);
    assert.ok(after.peak - before.rss < 200 * MiB, `the flood took ${((after.peak - before.rss) / MiB).toFixed(0)} MiB`);
    for (const p of pages) p.close();
    s.proc.stdin.write('{"type":"shutdown"}\n');
    await s.exited;
  } finally {
    s.proc.kill('SIGKILL');
  }
});
