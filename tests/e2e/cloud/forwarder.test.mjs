// The cloud forwarder against a fake cloud (the npm socket.io server over
// HTTPS): through a test program that runs the forwarder with short waits,
// and through the service itself for the host commands that drive it.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, readFileSync } from 'node:fs';
import net from 'node:net';
import { StringDecoder } from 'node:string_decoder';
import { makeTls } from './tls.mjs';
import { sessionCloud, floodLink, linkState, waitUntil, eventOf, verifySigned } from './fake_cloud.mjs';
import { started, START_UP_MS } from '../harness.mjs';

const FORWARDER = process.env.FORWARDER_CLIENT;
let tls;
before(() => { tls = makeTls(); });
after(() => tls?.remove());

// Each case's programs end with it, failed or not: one left running (its
// link flooded, its writer full) would slow down every case after it.
const running = new Set();
afterEach(() => { for (const p of running) p.proc.kill('SIGKILL'); });

// A program that prints JSON lines, trusting the test's CA.
class Peer {
  constructor(bin, args, env = {}) {
    this.startedAt = Date.now();
    this.proc = spawn(bin, args, {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, SSL_CERT_FILE: tls.ca, SSL_CERT_DIR: tls.noDir, ...env },
    });
    running.add(this);
    this.lines = [];
    this.wakers = [];
    this.stderr = '';
    // Lines may be megabytes: each chunk is searched once, and a character
    // split between chunks is put together again.
    const decoder = new StringDecoder('utf8');
    let parts = [];
    const wake = () => { for (const w of this.wakers.splice(0)) w(); };
    this.proc.stdout.on('data', (chunk) => {
      const text = decoder.write(chunk);
      let start = 0;
      let nl;
      while ((nl = text.indexOf('\n', start)) >= 0) {
        parts.push(text.slice(start, nl));
        this.lines.push(JSON.parse(parts.join('')));
        parts = [];
        start = nl + 1;
      }
      if (start < text.length) parts.push(text.slice(start));
      wake();
    });
    this.proc.stderr.on('data', (c) => { this.stderr += c.toString('utf8'); });
    this.exited = once(this.proc, 'exit').then(([code]) => { running.delete(this); wake(); return code; });
  }

  // How long a wait may take by default: until the program has printed
  // anything, its start-up too, which a busy machine makes slow for the
  // sanitizer build (that of the service has the same bound).
  window() { return this.lines.length > 0 ? 15000 : START_UP_MS; }

  // The first line from index `from` on that `pred` accepts.
  line(pred, from = 0, ms = this.window()) {
    return waitUntil(this.wakers, () => this.lines.slice(from).find(pred), ms,
      () => `${JSON.stringify(this.lines)}; stderr ${this.stderr}`);
  }
  until(pred, ms = this.window()) {
    return waitUntil(this.wakers, pred, ms, () => `${JSON.stringify(this.lines)}; stderr ${this.stderr}`);
  }
  send(obj) { this.proc.stdin.write(JSON.stringify(obj) + '\n'); }
  of(type, from = 0) { return this.lines.slice(from).filter((l) => l.type === type); }
}

// The forwarder test program: commands in, what the host and the overlay
// server would receive out, as JSON lines.
class Forwarder extends Peer {
  constructor(config, timing = {}, env = {}) {
    const cfg = { cloud_token: 'tok-1', server_id: 's-1', username: 'me', ...config };
    super(FORWARDER, [JSON.stringify(cfg), JSON.stringify(timing)], env);
  }

  cmd(cmd, fields = {}) { this.send({ cmd, ...fields }); }
  async stop() {
    this.cmd('close');
    await this.line((l) => l.ended);
    assert.equal(await this.exited, 0);
  }
}

const status = (connected, api_ready, queued) => ({ type: 'forwarder_status', connected, api_ready, queued });
const isStatus = (connected, api_ready) => (l) => l.type === 'forwarder_status' && l.connected === connected && l.api_ready === api_ready;
const logLine = (message) => (l) => l.type === 'log' && l.message === message;
const SESSION_OK = logLine('desktop:connected (sessionSecret=ok)');

// A port nothing listens on.
async function deadPort() {
  const s = net.createServer();
  s.listen(0, '127.0.0.1');
  await once(s, 'listening');
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

// Sends an emit that marks a point: once the cloud has it, everything sent before it was handled.
async function mark(fwd, cloud, name, from = 0, ms = 15000) {
  fwd.cmd('emit_cloud', { event: name, data: null });
  return cloud.packet((p) => p.raw === `2["${name}"]`, from, ms);
}

// Once the link asked to connect, queues `given` events of `bytes` each for
// the session the cloud holds back; resolves to `given` once they are queued.
async function queueLikes(fwd, cloud, given, bytes, idPrefix) {
  await cloud.packet((p) => eventOf(p.raw)?.[0] === 'desktop:connect');
  const pad = 'p'.repeat(bytes);
  for (let i = 0; i < given; i += 1) fwd.cmd('event', { event_type: 'like', data: { i, pad }, event_id: `${idPrefix}${i}`, ts_ms: 0 });
  await mark(fwd, cloud, 'queued', 0, 60000);
  return given;
}

test('a session: exact packets, stream state rules, conflicts, and queued events signed over the bytes sent', async () => {
  const cloud = await sessionCloud(tls, { hold: true });
  const fwd = new Forwarder({ cloud_url: `${cloud.url}/` }, { activity_period: 200 });
  try {
    await cloud.packet((p) => eventOf(p.raw)?.[0] === 'desktop:connect');
    assert.deepEqual(cloud.auths, [{ sessionToken: 'tok-1' }]);
    fwd.cmd('set_live', { is_live: true, room_id: 'r1' });
    const datas = [null, false, 0, {}, { z: 1, a: [1.5, 'é\n', -0.25], n: { b: null, a: true } }];
    datas.forEach((data, i) => fwd.cmd('event', { event_type: 'gift', data, event_id: `id-${i}` }));
    await mark(fwd, cloud, 'registered');
    assert.deepEqual(fwd.lines, [status(true, false, 0)]);

    cloud.sockets[0].emit('desktop:connected', cloud.session());
    await fwd.line((l) => l.type === 'events_forwarded');
    await cloud.until(() => cloud.events('desktop:event').length === 5);
    const signed = cloud.events('desktop:event');
    const first = cloud.packets.slice(0, cloud.packets.length - signed.length).map((p) => p.raw);
    assert.deepEqual(first, [
      '2["desktop:register",{"serverId":"s-1"}]',
      '2["desktop:connect",{"serverId":"s-1","tiktokUsername":"me","forceConnect":false,"sessionCheckOnly":false}]',
      '2["registered"]',
      '2["dashboard:activity"]',
      '2["desktop:streamState",{"serverId":"s-1","tiktokUsername":"me","isLive":true,"roomId":"r1"}]',
    ]);
    assert.deepEqual(signed.map((p) => verifySigned(p.raw, cloud.secret)).map((d) => [d.serverId, d.username, d.type, d.data, d.eventId]),
      datas.map((data, i) => ['s-1', 'me', 'gift', data, `id-${i}`]));
    assert.ok(signed[0].raw.includes('"data":null,"signature"'));
    assert.deepEqual(fwd.lines.slice(1), [
      { type: 'log', level: 'info', message: 'desktop:connected (sessionSecret=ok)' },
      status(true, true, 5),
      { type: 'events_forwarded', count: 5 },
    ]);

    // Once ready, each event goes at once, and the count keeps growing.
    fwd.cmd('event', { event_type: 'chat', data: { comment: 'hi' }, event_id: 'id-5' });
    await fwd.line((l) => l.type === 'events_forwarded' && l.count === 6);
    // The count is reported once the link has written the event, which may
    // be before the cloud has read it.
    await cloud.until(() => cloud.events('desktop:event').length === 6);

    const from = cloud.packets.length;
    for (const data of [false, 0, {}, null]) fwd.cmd('emit_cloud', { event: 'x', data });
    fwd.cmd('set_live', { is_live: false });  // clears the room
    fwd.cmd('set_live', { is_live: true });   // nothing to keep
    fwd.cmd('set_live', { is_live: true, room_id: 'r2' });
    fwd.cmd('set_live', { is_live: true });   // keeps r2
    fwd.cmd('resolve_conflict', { action: 'takeover' });
    fwd.cmd('resolve_conflict', { action: 'Takeover' });
    fwd.cmd('ensure_socket_open');
    await mark(fwd, cloud, 'end', from);
    const state = (live, room) => `2["desktop:streamState",{"serverId":"s-1","tiktokUsername":"me","isLive":${live},"roomId":${room}}]`;
    assert.deepEqual(cloud.packets.slice(from).map((p) => p.raw).filter((r) => r !== '2["dashboard:activity"]'), [
      '2["x",false]', '2["x",0]', '2["x",{}]', '2["x"]',
      state(false, 'null'), state(true, 'null'), state(true, '"r2"'), state(true, '"r2"'),
      '2["desktop:connect",{"serverId":"s-1","tiktokUsername":"me","forceConnect":true,"sessionCheckOnly":false}]',
      '2["desktop:disconnect",{"immediate":true}]',
      '2["end"]',
    ]);
    // The activity timer keeps going while ready.
    await cloud.until(() => cloud.events('dashboard:activity').length >= 3);
    await fwd.stop();
  } finally {
    cloud.close();
  }
});

test('the session secret: upper case signs, a bad one fails each event, a missing one keeps events queued', async () => {
  const cases = [
    { name: 'upper case', secret: 'AB12'.repeat(16), signed: true },
    { name: 'bad character', secret: 'abz1', error: 'sign failed: bad session secret hex: Invalid character at position 2' },
    { name: 'odd length', secret: 'abc', error: 'sign failed: bad session secret hex: Odd number of digits' },
  ];
  for (const c of cases) {
    const cloud = await sessionCloud(tls, { secret: c.secret });
    const fwd = new Forwarder({ cloud_url: cloud.url });
    try {
      await fwd.line(SESSION_OK);
      fwd.cmd('event', { event_type: 'gift', data: { n: 1 }, event_id: 'a' });
      fwd.cmd('event', { event_type: 'gift', data: { n: 2 }, event_id: 'b' });
      if (c.signed) {
        await fwd.line((l) => l.type === 'events_forwarded' && l.count === 2);
        await cloud.until(() => cloud.events('desktop:event').length === 2);
        const events = cloud.events('desktop:event').map((p) => verifySigned(p.raw, c.secret));
        assert.deepEqual(events.map((e) => e.eventId), ['a', 'b'], c.name);
      } else {
        await fwd.until(() => fwd.of('error').length === 2);
        assert.deepEqual(fwd.of('error').map((l) => l.message), [c.error, c.error], c.name);
        await mark(fwd, cloud, 'after');
        assert.deepEqual(cloud.events('desktop:event'), [], c.name);
        assert.deepEqual(fwd.of('events_forwarded'), [], c.name);
      }
      await fwd.stop();
      assert.ok(!JSON.stringify(fwd.lines).includes(c.secret) && !fwd.stderr.includes(c.secret), `${c.name}: secret logged`);
      assert.ok(!JSON.stringify(fwd.lines).includes('tok-1'), `${c.name}: token logged`);
    } finally {
      cloud.close();
    }
  }

  // Without a secret events wait; a later one signs them; losing it again stops signing.
  const cloud = await sessionCloud(tls, { secret: null });
  const fwd = new Forwarder({ cloud_url: cloud.url });
  try {
    await fwd.line(logLine('desktop:connected (sessionSecret=MISSING)'));
    fwd.cmd('event', { event_type: 'gift', data: {}, event_id: 'q1' });
    await mark(fwd, cloud, 'queued');
    assert.deepEqual(cloud.events('desktop:event'), []);
    cloud.sockets[0].emit('desktop:connected', { sessionSecret: 'cd'.repeat(32) });
    await fwd.line((l) => l.type === 'events_forwarded' && l.count === 1);
    await cloud.until(() => cloud.events('desktop:event').length === 1);
    assert.equal(verifySigned(cloud.events('desktop:event')[0].raw, 'cd'.repeat(32)).eventId, 'q1');
    cloud.sockets[0].emit('desktop:connected', { sessionSecret: 7 });
    const at = fwd.lines.length;
    await fwd.line((l) => l.type === 'forwarder_status', at);
    fwd.cmd('event', { event_type: 'gift', data: {}, event_id: 'q2' });
    await mark(fwd, cloud, 'off');
    assert.equal(cloud.events('desktop:event').length, 1);
    assert.deepEqual(fwd.lines.slice(at).filter((l) => l.type === 'forwarder_status'), [status(true, false, 0)]);
    await fwd.stop();
  } finally {
    cloud.close();
  }
});

test('events queued at once go out in order, each signed, with the counts of their batches adding up', async () => {
  const cloud = await sessionCloud(tls);
  const fwd = new Forwarder({ cloud_url: cloud.url });
  try {
    await fwd.line(SESSION_OK);
    const event = (i) => ({ cmd: 'event', event_type: i % 3 ? 'like' : 'chat', data: { i, text: 'é"\\'.repeat(i % 5) }, event_id: `b${i}` });
    const before = Array.from({ length: 300 }, (_, i) => event(i));
    const after = Array.from({ length: 200 }, (_, i) => event(300 + i));
    // An emit among the events: everything reaches the cloud in the order queued.
    fwd.cmd('together', { cmds: [...before, { cmd: 'emit_cloud', event: 'between', data: { n: 1 } }, ...after] });
    await fwd.line((l) => l.type === 'events_forwarded' && l.count === 500);
    await cloud.until(() => cloud.events('desktop:event').length === 500);
    const sent = cloud.packets.map((p) => p.raw).filter((r) => /^2\["(desktop:event|between)"/.test(r));
    assert.equal(sent[300], '2["between",{"n":1}]');
    const signed = [...sent.slice(0, 300), ...sent.slice(301)].map((r) => verifySigned(r, cloud.secret));
    assert.deepEqual(signed.map((d) => [d.type, d.data, d.eventId]),
      [...before, ...after].map((e) => [e.event_type, e.data, e.event_id]));

    // One count per batch, each the running total: they grow by the batches' sizes to 500.
    const counts = fwd.of('events_forwarded').map((l) => l.count);
    assert.ok(counts.every((c, k) => c > (k === 0 ? 0 : counts[k - 1])), JSON.stringify(counts));
    assert.equal(counts.at(-1), 500);
    assert.ok(counts.includes(300), `a batch ends at the emit: ${JSON.stringify(counts)}`);
    assert.ok(counts.length <= 20, `${counts.length} counts for 500 events queued at once: ${JSON.stringify(counts)}`);
    assert.deepEqual(fwd.of('error'), []);
    await fwd.stop();
  } finally {
    cloud.close();
  }
});

test('the backlog keeps the newest 300 and drops stale events with one log line', async () => {
  const cloud = await sessionCloud(tls, { hold: true });
  const fwd = new Forwarder({ cloud_url: cloud.url });
  try {
    await cloud.packet((p) => eventOf(p.raw)?.[0] === 'desktop:connect');
    const old = Date.now() - 31000;
    for (let i = 1; i <= 301; i += 1) {
      const ts = i === 2 || i === 3 ? { ts_ms: old } : i === 4 ? { ts_ms: 0 } : {};
      fwd.cmd('event', { event_type: 'like', data: { i }, event_id: `e${i}`, ...ts });
    }
    await mark(fwd, cloud, 'queued');
    cloud.sockets[0].emit('desktop:connected', cloud.session());
    await fwd.line((l) => l.type === 'events_forwarded');
    await cloud.until(() => cloud.events('desktop:event').length === 298);
    assert.deepEqual(fwd.of('forwarder_status').at(-1), status(true, true, 300));
    assert.deepEqual(fwd.lines.filter((l) => l.type === 'log' && /stale/.test(l.message)),
      [{ type: 'log', level: 'info', message: 'dropped 2 stale queued event(s) on flush' }]);
    const ids = cloud.events('desktop:event').map((p) => verifySigned(p.raw, cloud.secret).eventId);
    assert.deepEqual(ids, Array.from({ length: 298 }, (_, k) => `e${k + 4}`));
    assert.deepEqual(fwd.of('events_forwarded'), [{ type: 'events_forwarded', count: 298 }]);
    await fwd.stop();
  } finally {
    cloud.close();
  }
});

test('a link that closes in the middle of a flush: only what was written counts as forwarded, the rest is told unsent', async () => {
  const cloud = await sessionCloud(tls, { hold: true });
  const fwd = new Forwarder({ cloud_url: cloud.url }, { first_backoff: 60000 });
  try {
    // 300 events of 100 kB wait for the session: one flush of 30 MB, far
    // more than the link can write before the cloud goes.
    const given = await queueLikes(fwd, cloud, 300, 100_000, 'm');
    // The cloud drops the link once it has read a few of them.
    const socket = cloud.sockets[0];
    let read = 0;
    socket.conn.on('packet', (p) => {
      if (p.type === 'message' && p.data.startsWith('2["desktop:event"') && ++read === 5) socket.conn.transport.socket.terminate();
    });
    socket.emit('desktop:connected', cloud.session());
    await fwd.line(isStatus(false, false), 0, 60000);

    const counts = fwd.of('events_forwarded').map((l) => l.count);
    const forwarded = counts.at(-1) ?? 0;
    // Signed events told dropped: left unsent by the link, or let go by the
    // writer's byte bound while the flush outgrew it.
    const [unsent, letGo] = ['the cloud link reconnected before they were sent', 'it was not keeping up']
      .map((why) => signedDropped(fwd.lines, why));
    assert.ok(forwarded < given, `counted forwarded: ${JSON.stringify(counts)}`);
    assert.ok(unsent > 0, 'nothing told unsent');
    assert.equal(forwarded + unsent + letGo, given, `${forwarded} forwarded, ${unsent} unsent, ${letGo} let go`);
    assert.deepEqual(fwd.of('error'), []);
    await fwd.stop();
  } finally {
    cloud.close();
  }
});

test('a link that ends while its writer still writes: no event the cloud got is also told unsent', async () => {
  const cloud = await sessionCloud(tls, { hold: true });
  // The host reads one message at a time, so a held host stops the link's
  // end at its first report while the cloud is let read on.
  // No activity emit in between: one would let go another event, told behind the held host.
  const fwd = new Forwarder({ cloud_url: cloud.url, host_capacity: 1 },
    { first_backoff: 60000, reconfigure_backoff: 60000, activity_period: 600000 });
  try {
    // 120 events of 300 kB: one frame per write, far more than the link
    // holds while the cloud does not read (its byte bound lets the oldest go).
    const given = await queueLikes(fwd, cloud, 120, 300_000, 'w');
    // The cloud stops reading: the writer writes what the kernel takes, then waits.
    const socket = cloud.sockets[0];
    const raw = socket.conn.transport.socket._socket;
    raw.pause();
    socket.emit('desktop:connected', cloud.session());
    await fwd.line(SESSION_OK, 0, 60000);
    // A stale event is dropped by a flush of its own, told once the flush
    // that hands the 120 over has ended: a report of that flush left behind
    // the held host below would stop the forwarder before the reconfigure.
    const staleFrom = fwd.lines.length;
    fwd.cmd('event', { event_type: 'like', data: {}, event_id: 'stale', ts_ms: 1 });
    await fwd.line(logLine('dropped 1 stale queued event(s) on flush'), staleFrom, 60000);
    // How long the writer takes to fill the kernel only decides how much the
    // test shows, never whether it passes.
    await new Promise((r) => setTimeout(r, 500));
    // The host stops reading; a cloud event takes its one message in hand
    // and the reconfigure's log line its channel's one place, so the link's
    // end waits at its first report.
    fwd.cmd('hold_host');
    await fwd.line((l) => l.host_held);
    // Every event was handed to the link by now; those its byte bound let go are told.
    const letGoBefore = signedDropped(fwd.lines, 'it was not keeping up');
    socket.emit('note:one', 1);
    await new Promise((r) => setTimeout(r, 300));
    fwd.cmd('reconfigure', { cloud_url: cloud.url, cloud_token: 'tok-1', server_id: 's-2', username: 'me' });
    await new Promise((r) => setTimeout(r, 300));
    // The cloud reads on: what the link wrote, or all of it if its writer still runs.
    raw.resume();
    await cloud.until(() => cloud.events('desktop:event').length === given - letGoBefore || !socket.connected, 60000);
    fwd.cmd('release_host');
    await fwd.line(logLine('forwarder reconfigured (server_id=s-2, user=me); reconnecting'), 0, 60000);
    await fwd.line(isStatus(false, false), 0, 60000);

    const got = cloud.events('desktop:event').filter((p) => p.conn === 1).length;
    const forwarded = fwd.of('events_forwarded').map((l) => l.count).at(-1) ?? 0;
    const [unsent, letGo] = ['the cloud link reconnected before they were sent', 'it was not keeping up']
      .map((why) => signedDropped(fwd.lines, why));
    assert.equal(forwarded + unsent + letGo, given, `${forwarded} forwarded, ${unsent} unsent, ${letGo} let go`);
    // Each one the cloud got was counted forwarded, but for the one the
    // writer was writing when the link went.
    assert.ok(got <= forwarded + 1, `the cloud got ${got}, ${forwarded} counted forwarded, ${unsent} told unsent`);
    await fwd.stop();
  } finally {
    cloud.close();
  }
});

test('acknowledgement requests: ids 1 and 2, the host answers one, the watchdog the other once, 3 after a reconnect', async () => {
  const cloud = await sessionCloud(tls);
  const fwd = new Forwarder({ cloud_url: cloud.url }, { ack_timeout: 300, watchdog_period: 50, first_backoff: 20 });
  try {
    await fwd.line(SESSION_OK);
    const socket = cloud.sockets[0];
    const ask = (n) => new Promise((resolve) => socket.emit('streamerbot:doAction', { n }, (answer) => resolve({ answer, at: Date.now() })));
    const asked = Date.now();
    const first = ask(1);
    const second = ask(2);
    socket.emit('plain', { p: 1 });
    await fwd.line((l) => l.channel === 'plain');
    assert.deepEqual(fwd.of('event'), [
      { type: 'event', channel: 'streamerbot:doAction', data: { n: 1 }, req_id: 1 },
      { type: 'event', channel: 'streamerbot:doAction', data: { n: 2 }, req_id: 2 },
      { type: 'event', channel: 'plain', data: { p: 1 } },
    ]);
    fwd.cmd('streamerbot_ack', { req_id: 99, ok: true });  // unknown: nothing
    fwd.cmd('streamerbot_ack', { req_id: 1, ok: true });
    fwd.cmd('streamerbot_ack', { req_id: 1, ok: false });  // already answered: nothing
    assert.deepEqual((await first).answer, { ok: true });
    const late = await second;
    assert.deepEqual(late.answer, { ok: false });
    assert.ok(late.at - asked >= 300, `answered after ${late.at - asked} ms`);
    fwd.cmd('streamerbot_ack', { req_id: 2, ok: true });  // too late: nothing
    await mark(fwd, cloud, 'answered');
    // A fresh request timed out later shows the watchdog ran on after its first answer.
    const third = ask(3);
    assert.deepEqual((await third).answer, { ok: false });
    await mark(fwd, cloud, 'answered-again');
    assert.deepEqual(cloud.packets.filter((p) => p.raw.startsWith('3')).map((p) => p.raw),
      ['30[{"ok":true}]', '31[{"ok":false}]', '32[{"ok":false}]']);
    // The warning follows the answer on another path (the host's): it may
    // come after the cloud has the mark.
    const nacked = () => fwd.lines.filter(logLine("auto-NACK'd unanswered streamerbot:doAction ack (host timeout)")).length;
    await fwd.until(() => nacked() >= 2);
    assert.equal(nacked(), 2);

    socket.disconnect(true);
    await fwd.line((l) => l.backoff_ms === 20);
    await cloud.until(() => cloud.sockets.length === 2);
    await fwd.until(() => fwd.lines.filter(SESSION_OK).length === 2);
    cloud.sockets[1].emit('streamerbot:doAction', { n: 4 }, () => {});
    const again = await fwd.line((l) => l.type === 'event' && l.data.n === 4);
    assert.equal(again.req_id, 4);
    await fwd.stop();
  } finally {
    cloud.close();
  }
});

test('back-off doubles to its cap while commands are taken; the host\'s emits wait for the next connection; a reconfigure waits 250 ms; a connect starts it over', async () => {
  const port = await deadPort();
  const cloud = await sessionCloud(tls);
  const fwd = new Forwarder({ cloud_url: `https://localhost:${port}` }, { first_backoff: 20, max_backoff: 200 });
  try {
    await fwd.until(() => fwd.lines.filter((l) => 'backoff_ms' in l).length >= 6);
    assert.deepEqual(fwd.lines.filter((l) => 'backoff_ms' in l).slice(0, 6).map((l) => l.backoff_ms), [20, 40, 80, 160, 200, 200]);
    assert.match(fwd.lines.find((l) => l.type === 'log').message, /^forwarder socket ended: ws connect failed: /);
    for (let i = 0; i < 3; i += 1) fwd.cmd('event', { event_type: 'gift', data: { i }, event_id: `b${i}` });
    fwd.cmd('set_live', { is_live: true, room_id: 'r9' });
    fwd.cmd('emit_cloud', { event: 'held', data: { n: 1 } });
    fwd.cmd('resolve_conflict', { action: 'takeover' });
    fwd.cmd('resolve_conflict', { action: 'leave' });
    // Request ids belong to the connection that asked: this one asks nothing of the next.
    fwd.cmd('streamerbot_ack', { req_id: 1, ok: true });
    await fwd.line((l) => l.type === 'forwarder_status' && l.queued === 3);

    const sent = fwd.lines.length;
    fwd.cmd('reconfigure', { cloud_url: cloud.url, cloud_token: 'tok-1', server_id: 's-1', username: 'me' });
    await fwd.line(SESSION_OK);
    assert.ok(fwd.lines.some(logLine('forwarder reconfigured (server_id=s-1, user=me); reconnecting')));
    // The client prints a wait as it begins, while the forwarder's log comes
    // to it through a queue, so the two may come out in either order. Past
    // a capped wait that may begin before the command is taken, the
    // reconfigure's 250 ms is the one wait, and the last.
    const waits = fwd.lines.slice(sent).filter((l) => 'backoff_ms' in l).map((l) => l.backoff_ms);
    assert.deepEqual(waits.filter((ms) => ms !== 200), [250]);
    assert.equal(waits.at(-1), 250);
    await fwd.line((l) => l.type === 'events_forwarded' && l.count === 3);
    await cloud.until(() => cloud.events('desktop:event').length === 3);
    assert.equal(cloud.events('desktop:streamState')[0].raw,
      '2["desktop:streamState",{"serverId":"s-1","tiktokUsername":"me","isLive":true,"roomId":"r9"}]');
    // The held emits follow the namespace connect, in the order given.
    await cloud.until(() => cloud.events('desktop:disconnect').length === 1);
    const connect = (force) => `2["desktop:connect",{"serverId":"s-1","tiktokUsername":"me","forceConnect":${force},"sessionCheckOnly":false}]`;
    assert.deepEqual(cloud.packets.slice(0, 5).map((p) => p.raw), [
      '2["desktop:register",{"serverId":"s-1"}]',
      connect(false),
      '2["held",{"n":1}]',
      connect(true),
      '2["desktop:disconnect",{"immediate":true}]',
    ]);
    assert.equal(cloud.packets.filter((p) => p.raw.startsWith('3')).length, 0);
    assert.deepEqual(fwd.lines.filter((l) => l.type === 'log' && /held/.test(l.message)), []);

    // The same values again change nothing (once the takeover's session came).
    await fwd.until(() => fwd.lines.filter(isStatus(true, true)).length === 2);
    const quiet = fwd.lines.length;
    fwd.cmd('reconfigure', { cloud_url: cloud.url, cloud_token: 'tok-1', server_id: 's-1', username: 'me' });
    await mark(fwd, cloud, 'same');
    assert.deepEqual(fwd.lines.slice(quiet), []);
    assert.equal(cloud.sockets.length, 1);

    cloud.sockets[0].disconnect(true);
    const next = await fwd.line((l) => 'backoff_ms' in l, quiet);
    assert.equal(next.backoff_ms, 20);
    await fwd.stop();
  } finally {
    cloud.close();
  }
});

test('the host\'s emits held while the cloud is away keep the newest 512 and 8 MiB, with one log line for the rest', async () => {
  const cases = [
    { name: 'by count', count: 600, size: 10 },
    { name: 'by bytes', count: 30, size: 600000 },  // under the server's 1 MB packet limit
  ];
  for (const c of cases) {
    const cloud = await sessionCloud(tls);
    const fwd = new Forwarder({ cloud_url: `https://localhost:${await deadPort()}` }, { first_backoff: 600000 });
    try {
      await fwd.line((l) => l.backoff_ms === 600000);
      const pad = 'x'.repeat(c.size);
      for (let i = 0; i < c.count; i += 1) fwd.cmd('emit_cloud', { event: 'h', data: { i, pad } });
      fwd.cmd('reconfigure', { cloud_url: cloud.url, cloud_token: 'tok-1', server_id: 's-1', username: 'me' });
      await fwd.line(SESSION_OK);
      const [report, ...more] = fwd.lines.filter((l) => l.type === 'log' && /held/.test(l.message));
      assert.ok(report && more.length === 0, `${c.name}: one report of what went`);
      const dropped = Number(report.message.match(/^dropped (\d+) host emit\(s\) held for the cloud while it was away, the oldest first$/)?.[1]);
      const kept = c.count - dropped;
      if (c.name === 'by count') assert.equal(kept, 512);
      assert.ok(kept >= 1 && kept <= 512 && kept * c.size <= 8 * 1024 * 1024, `${c.name}: ${kept} kept`);
      await mark(fwd, cloud, 'after');
      assert.deepEqual(cloud.events('h').map((p) => eventOf(p.raw)[1].i), Array.from({ length: kept }, (_, k) => dropped + k), c.name);
      await fwd.stop();
    } finally {
      cloud.close();
    }
  }
});

const MiB = 1024 * 1024;

// A process's resident memory now and at its peak, in bytes.
function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kB = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]) * 1024;
  return { rss: kB('VmRSS'), peak: kB('VmHWM') };
}

// Under the address sanitizer freed blocks wait in a quarantine of 256 MiB
// before they are reused; a small one shows what the link itself holds.
const smallQuarantine = { ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'quarantine_size_mb=4'].filter(Boolean).join(':') };

// The cloud floods the link (floodLink) while sampling the resident memory
// of `pid`; returns the highest sample. Halfway through, the cloud waits for
// an answer to one of its pings (`cloud` pings often): the link answers
// while the host is not reading.
async function flood(socket, pid, small, large) {
  let sampled = 0;
  await floodLink(socket, { small, large, pong: true, meanwhile: () => { sampled = Math.max(sampled, memoryOf(pid).rss); } });
  return sampled;
}

// What the host got of a flood of `total`: each event came, or a drop report
// counts it: the forwarder's for what the link let go, the host output's
// (by line type) for what waited for the host's pipe. Those that came are in
// order, and the newest came.
function keptNewest(lines, total) {
  const kept = lines.filter((l) => l.channel === 'flood').map((l) => l.data.i);
  const reports = lines.filter((l) => l.type === 'log' && /^dropped \d+ cloud event/.test(l.message));
  for (const r of reports) {
    assert.match(r.message, /^dropped \d+ cloud event\(s\), \d+ KiB, the oldest first: they came faster than the host took them$/);
    assert.equal(r.level, 'warn');
  }
  const hostReports = lines.filter((l) => l.type === 'log' && /^dropped the oldest \d+ message\(s\) for the host/.test(l.message));
  const count = (rs, re) => rs.reduce((n, r) => n + Number(r.message.match(re)?.[1] ?? 0), 0);
  const dropped = count(reports, /^dropped (\d+)/);
  const droppedForHost = count(hostReports, /^dropped the oldest (\d+)/);
  const eventsDroppedForHost = count(hostReports, /[( ]event: (\d+)[,)]/);
  assert.ok(dropped + droppedForHost > 0, 'nothing dropped');
  assert.equal(kept.length + dropped + eventsDroppedForHost, total,
    `${kept.length} kept, ${dropped} + ${eventsDroppedForHost} dropped of ${total}`);
  assert.ok(kept.every((v, k) => k === 0 || v > kept[k - 1]), JSON.stringify(kept));
  assert.deepEqual(kept.slice(-3), [total - 3, total - 2, total - 1]);
  return dropped;
}

const figures = (before, sampled, after) => `RSS ${(before.rss / MiB).toFixed(0)} MiB before the flood, ` +
  `peak ${(after.peak / MiB).toFixed(0)} MiB (sampled ${(sampled / MiB).toFixed(0)} MiB), ${(after.rss / MiB).toFixed(0)} MiB after`;

// ThreadSanitizer's shadow memory multiplies what the flood holds, so the
// memory bound is checked in the other builds only.
const underTsan = /\/tsan\//.test(FORWARDER ?? '');
test('large cloud events while the host does not read cost a bounded memory: the oldest go, counted',
  { skip: underTsan && 'memory figures under ThreadSanitizer say nothing of the bound' }, async (t) => {
  const cloud = await sessionCloud(tls, { pingInterval: 200 });
  const fwd = new Forwarder({ cloud_url: cloud.url, host_capacity: 1 }, {}, smallQuarantine);
  try {
    await fwd.line(SESSION_OK);
    fwd.cmd('hold_host');
    await fwd.line((l) => l.host_held);
    const before = memoryOf(fwd.proc.pid);
    // All of them together are 400 MB.
    const large = 100;
    const sampled = await flood(cloud.sockets[0], fwd.proc.pid, 0, large);
    fwd.cmd('release_host');
    await fwd.line((l) => l.channel === 'last', 0, 120000);
    const after = memoryOf(fwd.proc.pid);
    t.diagnostic(figures(before, sampled, after));
    assert.ok(after.peak - before.rss < 200 * MiB, `the flood took ${((after.peak - before.rss) / MiB).toFixed(0)} MiB`);
    keptNewest(fwd.lines, large);
    await fwd.stop();
  } finally {
    cloud.close();
  }
});

test('a closed command channel ends the forwarder during a back-off at once', async () => {
  const fwd = new Forwarder({ cloud_url: `https://localhost:${await deadPort()}` }, { first_backoff: 600000 });
  await fwd.line((l) => l.backoff_ms === 600000);
  await fwd.stop();
  assert.deepEqual(fwd.lines.at(-2), status(false, false, 0));
});

test('notices reach the overlay server and the host; a resolved conflict connects again', async () => {
  for (const withOverlay of [true, false]) {
    const cloud = await sessionCloud(tls);
    const fwd = new Forwarder({ cloud_url: cloud.url, ...(withOverlay ? {} : { no_overlay: true }) });
    try {
      await fwd.line(SESSION_OK);
      const socket = cloud.sockets[0];
      socket.emit('vouchReceived', { totalVouches: 3, from: { username: 'a' } });
      socket.emit('admin:popup', { text: 'hi', durationMs: 5 });
      socket.emit('other', { x: 1 });
      socket.emit('session:conflictResolved');
      await fwd.line((l) => l.channel === 'session:conflictResolved');
      assert.deepEqual(fwd.of('event').map((l) => [l.channel, l.data]), [
        ['vouchReceived', { totalVouches: 3, from: { username: 'a' } }],
        ['admin:popup', { text: 'hi', durationMs: 5 }],
        ['other', { x: 1 }],
        ['session:conflictResolved', null],
      ]);
      assert.deepEqual(fwd.lines.filter((l) => 'overlay' in l), withOverlay ? [
        { overlay: 'vouchReceived', data: { totalVouches: 3, from: { username: 'a' } } },
        { overlay: 'admin:popup', data: { text: 'hi', durationMs: 5 } },
      ] : []);
      await cloud.until(() => cloud.events('desktop:connect').length === 2);
      assert.equal(cloud.events('desktop:connect')[1].raw,
        '2["desktop:connect",{"serverId":"s-1","tiktokUsername":"me","forceConnect":false,"sessionCheckOnly":false}]');
      await fwd.stop();
    } finally {
      cloud.close();
    }
  }
});

// The signed events the forwarder's drop reports for the cloud count, for
// the reason `why`; each report's kinds add up to its total.
function signedDropped(lines, why) {
  let total = 0;
  const re = /^dropped the oldest (\d+) message\(s\) for the cloud \(([^)]*)\): (.*)$/;
  for (const l of lines.filter((l) => l.type === 'log' && re.test(l.message))) {
    const [, all, kinds, reason] = l.message.match(re);
    const counts = Object.fromEntries(kinds.split(', ').map((k) => k.split(': ')).map(([k, n]) => [k, Number(n)]));
    assert.equal(Object.values(counts).reduce((a, b) => a + b, 0), Number(all), l.message);
    if (reason === why) total += counts['signed events'] ?? 0;
  }
  return total;
}

// The sum of the counts in the forwarder's drop reports for `whom`, each
// checked whole and naming only `kind`; with several reasons, one sum for
// each, and every report gives one of them.
function reportedDrops(lines, whom, kind, ...whys) {
  const res = whys.map((why) => new RegExp(`^dropped the oldest (\\d+) message\\(s\\) for ${whom} \\(${kind}: (\\d+)\\): ${why}$`));
  const totals = whys.map(() => 0);
  for (const l of lines.filter((l) => l.type === 'log' && l.message.startsWith('dropped the oldest') && l.message.includes(` for ${whom} `))) {
    const k = res.findIndex((re) => re.test(l.message));
    assert.ok(k >= 0, l.message);
    const m = l.message.match(res[k]);
    assert.equal(m[1], m[2], l.message);
    assert.equal(l.level, 'warn');
    totals[k] += Number(m[1]);
  }
  return whys.length === 1 ? totals[0] : totals;
}

test('notices the overlay server and emits the cloud do not take in time are dropped the oldest first, each counted in a report', async () => {
  const cloud = await sessionCloud(tls);
  const fwd = new Forwarder({ cloud_url: cloud.url, overlay_bytes: 1 << 20 });
  try {
    await fwd.line(SESSION_OK);
    // Notices of 100 kB each while the overlay server does not read: the
    // host still gets every one of them.
    fwd.cmd('hold_overlay');
    await fwd.line((l) => l.overlay_held);
    const notices = 40;
    const pad = 'n'.repeat(100_000);
    for (let i = 0; i < notices; i += 1) cloud.sockets[0].emit('vouchReceived', { i, pad });
    cloud.sockets[0].emit('other', {});
    await fwd.line((l) => l.channel === 'other');
    assert.equal(fwd.lines.filter((l) => l.channel === 'vouchReceived').length, notices);
    fwd.cmd('release_overlay');
    cloud.sockets[0].emit('admin:popup', { last: true });
    await fwd.line((l) => l.overlay === 'admin:popup');
    const shown = fwd.lines.filter((l) => l.overlay === 'vouchReceived').map((l) => l.data.i);
    const droppedNotices = reportedDrops(fwd.lines, 'the overlay server', 'notice', 'it was not keeping up');
    assert.ok(droppedNotices > 0, 'no notice dropped');
    assert.equal(shown.length + droppedNotices, notices, `${shown.length} shown, ${droppedNotices} dropped`);
    assert.deepEqual(shown.slice(-3), [notices - 3, notices - 2, notices - 1]);

    // Emits of 500 kB each while the cloud does not read: more than the
    // writer's 16 MiB and what the kernel's buffers hold.
    const ws = cloud.sockets[0].conn.transport.socket;
    ws._socket.pause();
    const emits = 120;
    const big = 'e'.repeat(500_000);
    const filling = Date.now();
    for (let i = 0; i < emits; i += 1) fwd.cmd('emit_cloud', { event: 'big', data: { i, big } });
    await fwd.line((l) => l.type === 'log' && / for the cloud /.test(l.message), 0, 60000);
    // Draining the writer's 16 MiB takes about as long as filling it did on
    // this machine as it is now; the window follows that.
    const fillMs = Date.now() - filling;
    const from = cloud.packets.length;
    ws._socket.resume();
    await mark(fwd, cloud, 'after', from, Math.max(15000, 8 * fillMs));
    const sent = cloud.events('big').map((p) => eventOf(p.raw)[1].i);
    const droppedEmits = reportedDrops(fwd.lines, 'the cloud', 'emit', 'it was not keeping up');
    assert.ok(droppedEmits > 0, 'no emit dropped');
    assert.equal(sent.length + droppedEmits, emits, `${sent.length} sent, ${droppedEmits} dropped`);
    assert.ok(sent.every((v, k) => k === 0 || v > sent[k - 1]));
    assert.equal(sent.at(-1), emits - 1);
    await fwd.stop();
  } finally {
    cloud.close();
  }
});

test('cloud events still handed over when the link is reconfigured are dropped, each counted in a report', async () => {
  // Frequent pings: the link's answers tell when it has read the events.
  const cloud = await sessionCloud(tls, { pingInterval: 100 });
  const fwd = new Forwarder({ cloud_url: cloud.url, host_capacity: 1 });
  try {
    await fwd.line(SESSION_OK);
    // The reconnect is a connect again: its window follows what the first
    // connect took on this machine as it is now.
    const reconnectMs = Math.max(15000, 4 * (Date.now() - fwd.startedAt));
    fwd.cmd('hold_host');
    await fwd.line((l) => l.host_held);
    const total = 50;
    const socket = cloud.sockets[0];
    // The link answers a ping once it has read all that came before it, and
    // the cloud writes its next ping only once the last one was answered:
    // the second answer after the events shows the link has read them all.
    const wakers = [];
    let pongs = 0;
    const counted = (p) => {
      if (p.type !== 'pong') return;
      pongs += 1;
      for (const w of wakers.splice(0)) w();
    };
    socket.conn.on('packet', counted);
    for (let i = 0; i < total; i += 1) socket.emit('flood', { i });
    await waitUntil(wakers, () => pongs >= 2, reconnectMs, () => `${pongs} pong(s) since the events`);
    socket.conn.off('packet', counted);
    // Taken once the host reads again, with the events still waiting.
    fwd.cmd('reconfigure', { cloud_url: cloud.url, cloud_token: 'tok-1', server_id: 's-2', username: 'me' });
    fwd.cmd('release_host');
    const reconfigured = logLine('forwarder reconfigured (server_id=s-2, user=me); reconnecting');
    await fwd.line(reconfigured, 0, reconnectMs);
    await fwd.line(SESSION_OK, fwd.lines.findIndex(reconfigured), reconnectMs);
    const kept = fwd.lines.filter((l) => l.channel === 'flood').map((l) => l.data.i);
    const dropped = reportedDrops(fwd.lines, 'the host', 'event',
      'the cloud link reconnected before they were handed on');
    assert.ok(dropped > 0, 'nothing counted');
    // Each one the link read came, or was counted.
    assert.ok(kept.length + dropped <= total, `${kept.length} kept, ${dropped} dropped of ${total}`);
    assert.deepEqual(kept, Array.from({ length: kept.length }, (_, k) => k));
    await fwd.stop();
  } finally {
    cloud.close();
  }
});

test('emits still waiting for the cloud\'s writer when the link is reconfigured are dropped, each counted in a report', async () => {
  const cloud = await sessionCloud(tls);
  const fwd = new Forwarder({ cloud_url: cloud.url });
  try {
    await fwd.line(SESSION_OK);
    // Emits of 500 kB each while the cloud does not read: the writer waits,
    // and what it has not taken waits for it (up to its 16 MiB).
    const raw = cloud.sockets[0].conn.transport.socket._socket;
    raw.pause();
    const emits = 80;
    const big = 'e'.repeat(500_000);
    for (let i = 0; i < emits; i += 1) fwd.cmd('emit_cloud', { event: 'big', data: { i, big } });
    fwd.cmd('reconfigure', { cloud_url: cloud.url, cloud_token: 'tok-1', server_id: 's-2', username: 'me' });
    const reconfigured = logLine('forwarder reconfigured (server_id=s-2, user=me); reconnecting');
    await fwd.line(reconfigured, 0, 60000);
    await fwd.line(SESSION_OK, fwd.lines.findIndex(reconfigured));
    // The first link reads what reached it before it went.
    raw.resume();
    await cloud.until(() => !cloud.sockets[0].connected, 60000);
    const sent = cloud.events('big').filter((p) => p.conn === 1).map((p) => eventOf(p.raw)[1].i);
    const [full, left] = reportedDrops(fwd.lines, 'the cloud', 'emit', 'it was not keeping up',
      'the cloud link reconnected before they were sent');
    assert.ok(left > 0, 'nothing counted at the reconnect');
    // Each one came or was counted, but for the one the writer was writing
    // when the link went.
    const told = sent.length + full + left;
    assert.ok(told === emits || told === emits - 1, `${sent.length} sent, ${full} + ${left} dropped of ${emits}`);
    assert.ok(sent.every((v, k) => k === 0 || v > sent[k - 1]), JSON.stringify(sent));
    assert.equal(cloud.events('big').filter((p) => p.conn === 2).length, 0);
    await fwd.stop();
  } finally {
    cloud.close();
  }
});

test('TLS is refused for another host\'s certificate and an untrusted one, and the forwarder backs off', async () => {
  const elsewhere = await sessionCloud(tls, { cert: tls.elsewhereCert });
  const cloud = await sessionCloud(tls);
  try {
    const cases = [
      { name: 'another host', url: elsewhere.url, env: {}, reason: /hostname mismatch/ },
      { name: 'untrusted', url: cloud.url, env: { SSL_CERT_FILE: tls.otherCa }, reason: /unable to get local issuer certificate/ },
    ];
    for (const c of cases) {
      const fwd = new Forwarder({ cloud_url: c.url }, { first_backoff: 600000 }, c.env);
      await fwd.line((l) => 'backoff_ms' in l);
      const [warning] = fwd.of('log');
      assert.match(warning.message, /^forwarder socket ended: ws connect failed: /, c.name);
      assert.match(warning.message, c.reason, c.name);
      await fwd.stop();
    }
    assert.equal(elsewhere.sockets.length + cloud.sockets.length, 0);
  } finally {
    elsewhere.close();
    cloud.close();
  }
});

// A build of only the forwarder's test programs (the ThreadSanitizer step) has no service.
const noService = !process.env.SIDECAR_BIN || !existsSync(process.env.SIDECAR_BIN);
test('the service: configure starts the forwarder, host commands drive it, a new configure reconnects it',
  { skip: noService && 'the service is not built here' }, async () => {
  const cloud = await sessionCloud(tls);
  const s = await started({ env: { SSL_CERT_FILE: tls.ca, SSL_CERT_DIR: tls.noDir } });
  const seen = [];
  const until = async (pred) => {
    for (;;) {
      const found = seen.find(pred);
      if (found) return found;
      seen.push(await s.next());
    }
  };
  try {
    const configure = (serverId) => s.sendJson({ type: 'configure', config: { cloud_url: cloud.url, cloud_token: 'tok-1', server_id: serverId, tiktok_username: 'me' } });
    configure('s-1');
    assert.deepEqual(await s.next(), { type: 'log', level: 'info', message: `configured (cloud_url=${cloud.url}, server_id=s-1, user=me, overlay_port=None)` });
    assert.deepEqual(await s.next(), { type: 'log', level: 'info', message: 'cloud forwarder started' });
    await until(SESSION_OK);

    s.sendJson({ type: 'forward_event', event_type: 'gift', data: { giftId: 5, uniqueId: 'v' } });
    await until((l) => l.type === 'events_forwarded' && l.count === 1);
    await cloud.until(() => cloud.events('desktop:event').length === 1);
    const event = verifySigned(cloud.events('desktop:event')[0].raw, cloud.secret);
    assert.deepEqual([event.serverId, event.username, event.type, event.data], ['s-1', 'me', 'gift', { giftId: 5, uniqueId: 'v' }]);
    assert.match(event.eventId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    s.sendJson({ type: 'set_live', is_live: true, room_id: 'r1' });
    s.sendJson({ type: 'emit_cloud', event: 'hello', data: { a: 1 } });
    s.sendJson({ type: 'resolve_conflict', action: 'x' });
    s.sendJson({ type: 'ensure_socket_open' });
    await cloud.packet((p) => p.raw === '2["desktop:disconnect",{"immediate":true}]');
    const tail = cloud.packets.slice(-3).map((p) => p.raw);
    assert.deepEqual(tail, [
      '2["desktop:streamState",{"serverId":"s-1","tiktokUsername":"me","isLive":true,"roomId":"r1"}]',
      '2["hello",{"a":1}]',
      '2["desktop:disconnect",{"immediate":true}]',
    ]);

    const answered = new Promise((resolve) => cloud.sockets[0].emit('streamerbot:doAction', { go: 1 }, resolve));
    cloud.sockets[0].emit('scammerAlert:sound', { text: 't' });
    const asked = await until((l) => l.type === 'event' && l.channel === 'streamerbot:doAction');
    assert.deepEqual(asked, { type: 'event', channel: 'streamerbot:doAction', data: { go: 1 }, req_id: 1 });
    await until((l) => l.type === 'event' && l.channel === 'scammerAlert:sound');
    s.sendJson({ type: 'streamerbot_ack', req_id: 1, ok: true });
    assert.deepEqual(await answered, { ok: true });

    configure('s-2');
    await until(logLine('forwarder reconfigured (server_id=s-2, user=me); reconnecting'));
    await cloud.packet((p) => p.conn === 2 && p.raw === '2["desktop:register",{"serverId":"s-2"}]');
    s.close();
    assert.equal(await s.exit(), 0);
    const all = s.lines.join('\n') + s.stderr;
    assert.ok(!all.includes('tok-1') && !all.includes(cloud.secret), 'no secret in the output');
  } finally {
    s.kill();
    cloud.close();
  }
});

test('the service: large cloud events while the host does not read its output cost a bounded memory, each counted if dropped; the link stays up',
  { skip: noService && 'the service is not built here' }, async (t) => {
  const cloud = await sessionCloud(tls, { pingInterval: 200 });
  const svc = new Peer(process.env.SIDECAR_BIN, [], { NO_COLOR: '1', ...smallQuarantine });
  try {
    await svc.line((l) => l.type === 'ready');
    svc.send({ type: 'configure', config: { cloud_url: cloud.url, cloud_token: 'tok-1', server_id: 's-1', tiktok_username: 'me' } });
    await svc.line(SESSION_OK);
    svc.proc.stdout.pause();
    const before = memoryOf(svc.proc.pid);
    // The small events fill what waits on the way to the host (the pipe, the
    // service's queue to its writer), so the large ones meet a forwarder that
    // the host holds up.
    const small = 8000;
    const large = 60;
    const sampled = await flood(cloud.sockets[0], svc.proc.pid, small, large);
    svc.proc.stdout.resume();
    await svc.line((l) => l.channel === 'last', 0, 120000);
    const after = memoryOf(svc.proc.pid);
    t.diagnostic(figures(before, sampled, after));
    if (!underTsan) {
      assert.ok(after.peak - before.rss < 200 * MiB, `the flood took ${((after.peak - before.rss) / MiB).toFixed(0)} MiB`);
    }
    keptNewest(svc.lines, small + large);
    // Read all the while, the cloud's pings were answered.
    assert.equal(cloud.sockets.length, 1, `the link reconnected; its first socket ${linkState(cloud.sockets[0])}`);
    assert.ok(cloud.sockets[0].connected, linkState(cloud.sockets[0]));
    svc.proc.stdin.end();
    assert.equal(await svc.exited, 0);
  } finally {
    svc.proc.kill('SIGKILL');
    cloud.close();
  }
});
