// A slow peer slows only itself: host commands do not queue behind a cloud
// link that never answers, and a host that stopped reading its output does
// not keep the service from ending when asked to.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import { SIDECAR, started } from './harness.mjs';
import { makeTls } from './cloud/tls.mjs';
import { sessionCloud } from './cloud/fake_cloud.mjs';
import { onJsonLines } from './json_lines.mjs';

// How long the service gives the writer to drain at its end.
const DRAIN_MS = 2000;

// A TCP listener that accepts and never writes a byte: the cloud link's
// connect attempt hangs until the service's own time-out ends it, and the
// next attempt shows as the next connection.
async function silentCloud() {
  const cloud = { accepts: [], sockets: new Set() };
  cloud.server = net.createServer((socket) => {
    cloud.accepts.push(Date.now());
    cloud.sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => cloud.sockets.delete(socket));
  });
  cloud.server.listen(0, '127.0.0.1');
  await once(cloud.server, 'listening');
  cloud.url = `https://127.0.0.1:${cloud.server.address().port}`;
  cloud.stop = () => { for (const s of cloud.sockets) s.destroy(); cloud.server.close(); };
  return cloud;
}

async function until(what, ms) {
  const deadline = Date.now() + ms;
  while (!what()) {
    if (Date.now() > deadline) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 10));
  }
}

// The service with its cloud link started and connecting to `cloud`, then
// many more cloud emits than the link's command channel holds.
async function stalledOnCloud(cloud) {
  const s = await started();
  s.sendJson({ type: 'configure', config: { cloud_url: cloud.url, cloud_token: 'tok', server_id: 'srv', tiktok_username: 'me' } });
  await s.nextOfType('log');
  assert.deepEqual(await s.next(), { type: 'log', level: 'info', message: 'cloud forwarder started' });
  await until(() => cloud.accepts.length > 0, 30000);
  const emit = JSON.stringify({ type: 'emit_cloud', event: 'dashboard:note', data: { text: 'x'.repeat(200) } });
  s.send(Array(3000).fill(emit).join('\n'));
  return s;
}

// From one connect attempt to the next, as the first test saw it.
let attemptMs;

test('a ping is answered while the cloud link waits on a connect that never completes', async (t) => {
  const cloud = await silentCloud();
  try {
    const s = await stalledOnCloud(cloud);
    const pingAt = Date.now();
    s.sendJson({ type: 'ping', id: 77 });
    const { skipped } = await s.nextOfType('pong', 120000);
    t.diagnostic(`pong ${Date.now() - pingAt} ms after the ping`);
    const retriedBeforePong = cloud.accepts.length > 1;
    await until(() => cloud.accepts.length > 1, 120000);
    attemptMs = cloud.accepts[1] - cloud.accepts[0];
    t.diagnostic(`the next connect attempt came ${attemptMs} ms after the first`);
    // The first connect attempt was still pending: the pong did not wait for it.
    assert.ok(!retriedBeforePong, 'the pong came only once the connect attempt had timed out');
    // Whether the core had to drop depends on how much the forwarder takes
    // while it connects (it holds the host's emits for the next connection);
    // the core's own drop reports are covered by its unit tests.
    const drops = skipped.filter((m) => m.type === 'log' && /^dropped \d+ emit_cloud\b/.test(m.message));
    t.diagnostic(`${drops.length} drop report(s) from the core`);
    s.close();
    assert.equal(await s.exit(), 0);
  } finally {
    cloud.stop();
  }
});

test('shutdown is acted on while the cloud link waits on a connect that never completes', async (t) => {
  assert.ok(attemptMs, 'the time between connect attempts was not measured');
  const cloud = await silentCloud();
  try {
    const s = await stalledOnCloud(cloud);
    const shutdownAt = Date.now();
    s.sendJson({ type: 'shutdown' });
    await s.exit(attemptMs + 60000);
    t.diagnostic(`exit ${Date.now() - shutdownAt} ms after shutdown`);
    // It ended before its first connect attempt could have timed out.
    assert.ok(Date.now() - cloud.accepts[0] < attemptMs,
      `exit ${Date.now() - cloud.accepts[0]} ms after the connect began; the next attempt comes after ${attemptMs} ms`);
    assert.equal(s.exitCode, 0);
  } finally {
    cloud.stop();
  }
});

// Writes pings until the service stops taking its input: it is then stuck
// behind the output the host does not read.
async function floodUntilStuck(s) {
  const chunk = Array.from({ length: 2000 }, (_, i) => `{"type":"ping","id":${i}}`).join('\n') + '\n';
  for (let i = 0; i < 2000; ++i) {
    if (s.proc.stdin.write(chunk)) continue;
    const drained = await Promise.race([
      once(s.proc.stdin, 'drain').then(() => true),
      new Promise((r) => setTimeout(() => r(false), 500)),
    ]);
    if (!drained) return;
  }
  throw new Error('the service kept reading input while its output was not read');
}

for (const [how, end] of [
  ['an interrupt', (s) => s.proc.kill('SIGINT')],
  // Closed outright: an orderly end would wait for the writes the service no longer takes.
  ['the end of input', (s) => s.proc.stdin.destroy()],
]) {
  test(`${how} ends the service within the drain bound while the host does not read`, async (t) => {
    const spawnedAt = Date.now();
    const s = await started();
    const startupMs = Date.now() - spawnedAt;
    s.proc.stdin.on('error', () => {});
    // Busy answering pings, then the host stops reading.
    s.send(Array.from({ length: 500 }, (_, i) => `{"type":"ping","id":${i}}`).join('\n'));
    await s.nextOfType('pong');
    s.proc.stdout.pause();
    await floodUntilStuck(s);

    const askedAt = Date.now();
    end(s);
    // The drain bound, plus what starting took here as the measure of how
    // slow this machine is at the moment.
    const boundMs = DRAIN_MS + 1000 + 3 * startupMs;
    const exited = await Promise.race([
      s.exited.then(() => true),
      new Promise((r) => setTimeout(() => r(false), boundMs)),
    ]);
    const tookMs = Date.now() - askedAt;
    t.diagnostic(`${exited ? 'exit' : 'still running'} ${tookMs} ms after ${how}; start-up took ${startupMs} ms`);
    s.proc.stdout.resume();
    if (!exited) s.kill();
    await s.exited;
    assert.ok(exited, `still running ${tookMs} ms after ${how} (bound ${boundMs} ms)`);
    assert.equal(s.exitCode, 0);
  });
}

// The service with its own line splitter: the lines here are megabytes
// long, and only their kind and a few fields are kept.
function bareService(env) {
  const proc = spawn(SIDECAR, [], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, NO_COLOR: '1', ...env } });
  const service = { proc, lines: [], waiters: [], stderr: '' };
  onJsonLines(proc.stdout, (msg) => {
    service.lines.push({ type: msg.type, channel: msg.channel, seq: msg.data?.seq, req_id: msg.req_id,
      message: msg.message, api_ready: msg.api_ready });
    for (const w of service.waiters.splice(0)) w();
  });
  proc.stderr.on('data', (c) => { service.stderr += c.toString(); });
  service.exited = once(proc, 'exit');
  service.line = (pred, ms = 30000) => until(() => service.lines.find(pred), ms);
  return service;
}

// 3 MiB in one text, a size the cloud link takes in one frame.
const bulkText = 'x'.repeat(3 << 20);

test('what waits for a host that does not read is bounded by bytes, the oldest dropped and told', async (t) => {
  const tls = makeTls();
  const cloud = await sessionCloud(tls);
  const s = bareService({ SSL_CERT_FILE: tls.ca, SSL_CERT_DIR: tls.noDir });
  try {
    s.proc.stdin.write(JSON.stringify({ type: 'configure', config: { cloud_url: cloud.url, cloud_token: 'tok-1', server_id: 's-1', tiktok_username: 'me' } }) + '\n');
    await s.line((m) => m.type === 'forwarder_status' && m.api_ready);
    s.proc.stdout.pause();

    const count = 24;
    for (let seq = 0; seq < count; ++seq) cloud.sockets.at(-1).emit('bulk:rows', { seq, text: bulkText });
    // The last one asks for an answer: once the host's answer reaches the
    // cloud, the service has handed on every event before it.
    const answered = new Promise((resolve) => cloud.sockets.at(-1).emit('bulk:end', { seq: count }, resolve));
    let peakKb = 0;
    const sampler = setInterval(() => {
      try {
        const kb = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${s.proc.pid}/status`, 'utf8'))[1]);
        peakKb = Math.max(peakKb, kb);
      } catch {}
    }, 50);
    let acked = false;
    answered.then(() => { acked = true; });
    // Its request id is the service's first.
    const giveUpAt = Date.now() + 600000;
    while (!acked) {
      assert.ok(Date.now() < giveUpAt, `the cloud's last event was never answered; stderr: ${s.stderr}`);
      s.proc.stdin.write('{"type":"streamerbot_ack","req_id":1,"ok":true}\n');
      await new Promise((r) => setTimeout(r, 200));
    }
    clearInterval(sampler);
    t.diagnostic(`peak RSS while the host did not read: ${Math.round(peakKb / 1024)} MiB`);

    s.proc.stdout.resume();
    await s.line((m) => m.type === 'event' && m.channel === 'bulk:end', 120000);
    const seqs = s.lines.filter((m) => m.channel === 'bulk:rows').map((m) => m.seq);
    const drops = s.lines.filter((m) => m.type === 'log' && /^dropped the oldest \d+ message/.test(m.message));
    t.diagnostic(`${seqs.length} of ${count} events delivered; ${drops.map((m) => m.message).join('; ')}`);
    assert.ok(seqs.length < count, 'every event waited for the host, whatever it weighed');
    assert.ok(drops.length > 0, 'no report of what was dropped');
    const dropped = drops.reduce((n, m) => n + Number(/\d+/.exec(m.message)[0]), 0);
    assert.ok(dropped >= count - seqs.length, `${dropped} reported dropped, ${count - seqs.length} missing`);
    // What the writer had in hand goes out, then the newest; in order, the last one kept.
    assert.ok(seqs.every((seq, i) => i === 0 || seq > seqs[i - 1]), `out of order: ${seqs}`);
    assert.equal(seqs.at(-1), count - 1);
  } finally {
    s.proc.kill('SIGKILL');
    cloud.close();
    tls.remove();
  }
});
