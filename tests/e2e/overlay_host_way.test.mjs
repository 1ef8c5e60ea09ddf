// The way from the pages to a host that stops reading: what the host is
// owed still reaches it, and every event a page passes on either reaches
// the host or is told dropped by the page's queue, whoever else floods the
// way meanwhile.
import { after, before, describe, it, test } from 'node:test';
import assert from 'node:assert/strict';
import { delay, pagesOf, service, stop, waitFor } from './held_host.mjs';

const PAGE_DROPS = /sent events faster than they were served; (\d+) dropped/;
const OUTBOX_DROPS = /dropped \d+ message\(s\) meant for it/;
const CHANNEL_DROPS = /^dropped the oldest \d+ message\(s\) for the host \((.*)\)/;

// What the page queues told dropped: the total, and per socket where the
// line names it (alone, or in the list of a line telling several).
function pageDrops(logs) {
  let total = 0;
  const bySid = new Map();
  const add = (sid, n) => bySid.set(sid, (bySid.get(sid) ?? 0) + n);
  for (const line of logs) {
    const m = PAGE_DROPS.exec(line);
    if (!m) continue;
    total += Number(m[1]);
    const alone = /^overlay: page socket (\S+) sent/.exec(line);
    if (alone) add(alone[1], Number(m[1]));
    const list = /; \d+ dropped \((.*)\)$/.exec(line);
    for (const item of list ? list[1].split(', ') : []) {
      const named = /^([\w-]+): (\d+)$/.exec(item);
      if (named) add(named[1], Number(named[2]));
    }
  }
  return { total, bySid };
}

// The kinds a host channel drop line names ("event: 3, heartbeat: 1").
const channelDropKinds = (line) => CHANNEL_DROPS.exec(line)?.[1].split(', ').map((k) => k.split(':')[0]) ?? [];

describe('pages of their own presets flood large statuses while the host does not read', () => {
  // Over a thousand statuses of 90 KB: several times what the host channel
  // holds, so what goes in early would go with the oldest if the pages'
  // flood could make it drop. Each page sends at about the pace the service
  // lets a page's status on while the way to the host is full (one each
  // half second), so the flood is mostly taken rather than read and dropped.
  const PAGES = 50;
  const STATUSES = 20;
  const EVERY_MS = 400;
  const pad = 'x'.repeat(90_000);
  let s;
  let pages = [];
  let queries = 0;

  before(async () => {
    s = await service();
    pages = await pagesOf(s, Array.from({ length: PAGES }, (_, p) => `flood-${p}`));
    s.proc.stdout.pause();
    // The host's queries while the flood goes on: their answers wait behind
    // the statuses that came before them and ahead of those after.
    const asking = setInterval(() => s.send({ type: 'game_query', id: ++queries, engine: 'battle', method: 'state' }), 200);
    await Promise.all(pages.map(async (page, p) => {
      await delay((EVERY_MS * p) / PAGES);
      for (let seq = 0; seq < STATUSES; ++seq) {
        page.emit('overlay:status', { p, seq, pad });
        await delay(EVERY_MS);
      }
    }));
    clearInterval(asking);
    s.proc.stdout.resume();
    // Asked once the host reads again: answered after every query before it.
    const last = ++queries;
    s.send({ type: 'game_query', id: last, engine: 'battle', method: 'state' });
    await waitFor(`the answer to query ${last}, sent once the host read again`, 120000,
      () => s.lines.some((m) => m.type === 'game_query_result' && m.id === last));
  });

  after(async () => { if (s) await stop(s, pages); });

  it('answers every game query exactly once and drops no answer or heartbeat', (t) => {
    const answers = new Map();
    for (const m of s.lines) if (m.type === 'game_query_result') answers.set(m.id, (answers.get(m.id) ?? 0) + 1);
    const ids = Array.from({ length: queries }, (_, i) => i + 1);
    const channelDrops = s.logs().filter((l) => CHANNEL_DROPS.test(l));
    t.diagnostic(`${answers.size} of ${queries} queries answered`);
    assert.deepEqual(ids.filter((id) => answers.get(id) !== 1).map((id) => [id, answers.get(id) ?? 0]), [],
      `queries not answered exactly once ([id, answers]) of ${queries}; the host was told: ${JSON.stringify(channelDrops)}`);
    assert.deepEqual(channelDrops.filter((l) => channelDropKinds(l).some((k) => k === 'game_query_result' || k === 'heartbeat')), []);
  });

  it('delivers every status to the host or has its page queue tell it dropped, and drops none of them on the way', async (t) => {
    const sent = PAGES * STATUSES;
    const tally = () => {
      const logs = s.logs();
      return {
        delivered: s.lines.filter((m) => m.type === 'event' && m.channel === 'overlay-status').length,
        told: pageDrops(logs).total,
        elsewhere: logs.filter((l) => OUTBOX_DROPS.test(l) || channelDropKinds(l).includes('event')),
      };
    };
    // Page drops are told a line at a time: until they add up.
    const { delivered, told } = await waitFor(`delivered and told dropped adding up to the ${sent} statuses sent`, 120000, () => {
      const now = tally();
      assert.deepEqual(now.elsewhere, [], 'the host outbox or the host channel dropped page events');
      return now.delivered + now.told >= sent && now;
    }, () => JSON.stringify(tally()));
    t.diagnostic(`${delivered} of ${sent} statuses delivered, ${told} told dropped`);
    assert.equal(delivered + told, sent, `${delivered} delivered, ${told} told dropped`);
  });
});

// The relay time of one sound effect while the host reads, as this
// machine's measure for the quiet windows below, which must also outlast
// the half second the service holds a refused page's reads.
async function quietWindow(filler, watcher) {
  const startedAt = Date.now();
  const had = watcher.count('overlay:soundEffect');
  filler.emit('overlay:soundEffect', { probe: true });
  await waitFor('a sound effect relayed while the host reads', 60000, () => watcher.count('overlay:soundEffect') > had);
  return Math.max(1000, 20 * (Date.now() - startedAt));
}

// Waits until `count()` reaches `want` or stops growing for `quietMs`;
// returns the count.
async function untilStill(count, want, quietMs) {
  let last = count();
  for (let since = Date.now(); last < want && Date.now() - since < quietMs;) {
    await delay(20);
    if (count() !== last) {
      last = count();
      since = Date.now();
    }
  }
  return last;
}

// While the host does not read: one page sends small sound effects until
// the service refuses them, its watcher on the same preset seeing each one
// let on. Then the way to the host is full for anything only passed on.
// Returns how many were let on.
async function fillTheWay(filler, watcher, quietMs) {
  const relayed = () => watcher.count('overlay:soundEffect');
  for (let sent = relayed(), chunk = 0; chunk < 200; ++chunk) {
    // Chunks within the page queue's bound: only the way refuses them.
    for (let i = 0; i < 100; ++i) filler.emit('overlay:soundEffect', { i });
    sent += 100;
    const got = await untilStill(relayed, sent, quietMs);
    if (got < sent) return got;
  }
  assert.fail(`the service let on every one of ${relayed()} sound effects while the host did not read`);
}

test('the newest status of each page of one preset reaches the host after a stall, in the order the page sent', async (t) => {
  // Through a full way each page gets its first status on at once and its
  // newest half a second later: these pages' statuses together outgrow what
  // may still wait for the host beside the filler's sound effects.
  const PAGES = 300;
  const s = await service();
  const [filler, watcher] = await pagesOf(s, ['filler', 'filler']);
  const pages = await pagesOf(s, Array.from({ length: PAGES }, () => 'shared'));
  try {
    const quietMs = await quietWindow(filler, watcher);
    s.proc.stdout.pause();
    const filled = await fillTheWay(filler, watcher, quietMs);
    // Every page sees the others' statuses relayed; the first page's view
    // says when the service has handled the newest of each.
    const newest = new Set();
    pages[0].onEvent = (name, d) => { if (name === 'preset:statusUpdate' && d.seq === 2) newest.add(d.p); };
    pages.forEach((page, p) => { for (let seq = 0; seq < 3; ++seq) page.emit('overlay:status', { p, seq }); });
    await untilStill(() => newest.size, PAGES - 1, 2 * quietMs);
    t.diagnostic(`${filled} sound effects let on before the way was full; ` +
      `the newest status of ${newest.size} of ${PAGES - 1} other pages relayed before the host read again`);
    s.proc.stdout.resume();

    const seqs = () => {
      const byPage = new Map();
      for (const m of s.lines) {
        if (m.type === 'event' && m.channel === 'overlay-status' && m.token === 'shared') {
          if (!byPage.has(m.p)) byPage.set(m.p, []);
          byPage.get(m.p).push(m.seq);
        }
      }
      return byPage;
    };
    const lacking = () => Array.from({ length: PAGES }, (_, p) => p).filter((p) => !seqs().get(p)?.includes(2));
    await waitFor('the newest status of every page at the host', 60000, () => lacking().length === 0,
      () => `${lacking().length} of ${PAGES} pages lack it; the host was told: ${JSON.stringify(s.logs().filter((l) => OUTBOX_DROPS.test(l)))}`);
    for (const [p, got] of seqs()) {
      assert.ok(got.every((seq, i) => i === 0 || seq > got[i - 1]), `page ${p}: ${got}`);
    }
    await stop(s, [filler, watcher, ...pages]);
  } finally {
    s.proc.kill('SIGKILL');
    for (const page of [filler, watcher, ...pages]) page.ws.terminate();
  }
});

for (const ending of ['stays silent', 'closes']) {
  test(`every sound effect of a page refused while the host does not read is delivered or told dropped (the page ${ending})`, async (t) => {
    const SOUNDS = 100;
    const s = await service();
    const [filler, watcher, sender, listener] = await pagesOf(s, ['filler', 'filler', 'sounds', 'sounds']);
    try {
      const sid = await sender.sid;
      const quietMs = await quietWindow(filler, watcher);
      s.proc.stdout.pause();
      await fillTheWay(filler, watcher, quietMs);
      for (let i = 0; i < SOUNDS; ++i) sender.emit('overlay:soundEffect', { i });
      await waitFor('the sender handing its sound effects over', 60000, () => sender.ws.bufferedAmount === 0);
      // Nothing more from it: no later event of its own may carry the count.
      if (ending === 'closes') sender.ws.close();
      // Its first one is let on through a full way; the rest are read and
      // refused while the host still does not read.
      await untilStill(() => listener.count('overlay:soundEffect'), 1, quietMs);
      await delay(quietMs);
      s.proc.stdout.resume();

      const tally = () => ({
        delivered: s.lines.filter((m) => m.type === 'event' && m.channel === 'overlay-sound-effect' && m.token === 'sounds').length,
        told: pageDrops(s.logs()).bySid.get(sid) ?? 0,
      });
      const { delivered, told } = await waitFor(`the sender's ${SOUNDS} sound effects delivered or told dropped`, 60000, () => {
        const now = tally();
        return now.delivered + now.told >= SOUNDS && now;
      }, () => `${JSON.stringify(tally())} (socket ${sid})`);
      t.diagnostic(`${delivered} of ${SOUNDS} delivered, ${told} told dropped`);
      assert.equal(delivered + told, SOUNDS, `${delivered} delivered, ${told} told dropped`);
      await stop(s, [filler, watcher, sender, listener]);
    } finally {
      s.proc.kill('SIGKILL');
      for (const page of [filler, watcher, sender, listener]) page.ws.terminate();
    }
  });
}
