// A slow peer slows only itself: host commands do not queue behind a cloud
// link that never answers, and a host that stopped reading its output does
// not keep the service from ending when asked to.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { once } from 'node:events';
import { started } from './harness.mjs';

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
    const drops = skipped.filter((m) => m.type === 'log' && /^dropped \d+ emit_cloud\b/.test(m.message));
    assert.ok(drops.length > 0, `no report of dropped emit_cloud commands: ${JSON.stringify(skipped.slice(0, 5))}`);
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
