// A host that stops reading the service's output slows only itself: new
// pages are still served from the game state, what waits for the host keeps
// the newest state of each preset and says what it dropped, and a flood of
// large page events costs a bounded memory. Pages are npm socket.io clients.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { KEY, Page, TOKEN, hostLine, overlayService, stopService } from './overlay_pages.mjs';
import { SIDECAR, START_UP_MS } from './harness.mjs';
import { onJsonLines } from './json_lines.mjs';

const DROP_REPORT = /^overlay: the host was not reading; dropped (\d+) message\(s\) meant for it \((\d+) superseded by newer state, (\d+) oldest\)$/;

// How many of the page's events named `event` arrived.
const countOf = (page, event) => page.events.reduce((n, [e]) => n + (e === event), 0);

// `sender` emits `count` events, `chunk` at a time; each chunk is relayed to
// `peer` (another page of the preset) before the next goes, so none is lost
// on the way in and every one has been offered to the host when this returns.
async function emitRelayed(sender, peer, { event, relayed, count, chunk = 50, payload }) {
  const before = countOf(peer, relayed);
  for (let sent = 0; sent < count;) {
    const upTo = Math.min(count, sent + chunk);
    for (; sent < upTo; ++sent) sender.socket.emit(event, payload(sent));
    await peer.until(() => countOf(peer, relayed) >= before + sent, 120000);
  }
}

// Two pages of `token`: one to send, one that sees the sender's relays.
async function pair(s, token) {
  const sender = new Page(s.port, { presetToken: token });
  const peer = new Page(s.port, { presetToken: token });
  await sender.received('overlay:initialState', undefined, 60000);
  await peer.received('overlay:initialState', undefined, 60000);
  return { sender, peer };
}

// Enough host events that the host channel, the writer and the pipe are
// all full while the host does not read.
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
  await emitRelayed(sender, peer, {
    event: 'overlay:soundEffect', relayed: 'overlay:soundEffect', count: FILL, payload: (i) => ({ i, pad: 'p'.repeat(400) }),
  });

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
  await Promise.all(pairs.map(({ sender, peer }) => emitRelayed(sender, peer, {
    event: 'overlay:status', relayed: 'preset:statusUpdate', count: rounds, chunk: 25, payload: (seq) => ({ seq, pad: 's'.repeat(200) }),
  })));
  s.proc.stdout.resume();

  // Once a host query is answered, everything queued before it has gone out.
  const marker = s.lines.length;
  s.sendJson({ type: 'game_query', id: 77, engine: 'battle', method: 'state' });
  await hostLine(s, (m) => m.type === 'game_query_result' && m.id === 77, { from: marker, ms: 120000 });

  const statuses = s.lines.map((l) => JSON.parse(l)).filter((m) => m.type === 'event' && m.channel === 'overlay-status');
  const reports = dropReports(s);
  const dropped = reports.reduce((n, r) => n + r.total, 0);
  const newest = pairs.map((_, p) => statuses.filter((m) => m.data.presetToken === `status-${p}`).at(-1)?.data.seq);
  t.diagnostic(`${statuses.length} of ${presets * rounds} status events delivered, ${dropped} reported dropped; ` +
    `newest delivered per preset: ${newest.join(',')}`);
  assert.deepEqual(newest, pairs.map(() => rounds - 1));
  assert.ok(reports.length > 0, 'no drop report reached the host');
  for (const r of reports) {
    assert.equal(r.level, 'warn');
    assert.equal(r.total, r.superseded + r.oldest);
  }
  assert.equal(statuses.length + dropped, presets * rounds);
  // Each preset's statuses came in the order they were sent.
  for (let p = 0; p < presets; ++p) {
    const seqs = statuses.filter((m) => m.data.presetToken === `status-${p}`).map((m) => m.data.seq);
    assert.ok(seqs.every((v, i) => i === 0 || v > seqs[i - 1]), `preset ${p}: ${seqs}`);
  }
  for (const { sender, peer } of pairs) { sender.close(); peer.close(); }
  await stopService(s);
});

const MiB = 1024 * 1024;

function memoryOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kB = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]) * 1024;
  return { rss: kB('VmRSS'), peak: kB('VmHWM') };
}

// The service with a line splitter of its own: host lines of 100 KB are
// only counted here, not kept.
async function bareOverlayService(env) {
  const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-overlay-'));
  const proc = spawn(SIDECAR, [], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, NO_COLOR: '1', LOCALAPPDATA: appdata, APPDATA: appdata, HOME: appdata, ...env },
  });
  const s = { proc, lines: [], waiters: [], stderr: '' };
  onJsonLines(proc.stdout, (msg) => {
    s.lines.push({ type: msg.type, channel: msg.channel, message: msg.message, port: msg.port, id: msg.id });
    for (const w of s.waiters.splice(0)) w();
  });
  proc.stderr.on('data', (c) => { s.stderr += c.toString(); });
  s.exited = once(proc, 'exit');
  s.line = async (pred, ms) => {
    for (const until = Date.now() + ms; ;) {
      const found = s.lines.find(pred);
      if (found) return found;
      assert.ok(Date.now() < until, `no such host line; stderr: ${s.stderr.slice(-2000)}`);
      await new Promise((r) => { s.waiters.push(r); setTimeout(r, 200); });
    }
  };
  proc.stdin.write(JSON.stringify({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: appdata, overlay_key_hex: KEY } }) + '\n');
  s.port = (await s.line((m) => m.type === 'overlay_listening', START_UP_MS)).port;
  return s;
}

// Under the address sanitizer freed blocks wait in a quarantine of 256 MiB
// before they are reused; a small one shows what the service itself holds.
const smallQuarantine = { ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'quarantine_size_mb=4'].filter(Boolean).join(':') };
const underTsan = /\/tsan\//.test(SIDECAR ?? '');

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
