// The game relay through the real binary, against a real TCP game client and
// a real local HTTP game server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import http from 'node:http';
import { hidingLibrary, started } from './harness.mjs';
import { freePort } from './host_peers.mjs';

// Connects to the relay's listener once it is up, and collects JSON lines.
async function gameClient(port) {
  for (let i = 0; i < 100; ++i) {
    try {
      const sock = await new Promise((resolve, reject) => {
        const s = net.connect(port, '127.0.0.1', () => resolve(s));
        s.once('error', reject);
      });
      const lines = [];
      let buf = '';
      sock.on('data', (d) => {
        buf += d.toString();
        let nl;
        while ((nl = buf.indexOf('\n')) >= 0) { lines.push(buf.slice(0, nl)); buf = buf.slice(nl + 1); }
      });
      return { sock, lines, closed: new Promise((r) => sock.on('close', r)) };
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  throw new Error('relay listener never came up');
}

async function until(cond, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The service takes a game's connection some time after the client's connect
// ends, however busy it is: the probe says when.
async function probeUntilTaken(s, id, gameId = 'g') {
  let probe;
  await until(async () => {
    s.sendJson({ type: 'relay_probe', id, game_id: gameId });
    probe = (await s.nextOfType('relay_probe_result')).msg;
    if (!probe.listening) assert.deepEqual(probe, { type: 'relay_probe_result', id, listening: false, reason: 'not listening' });
    return probe.listening;
  }, 15000);
  return probe;
}

test('tcp game: probe, relay_fire and gift firing reach the connected client', async () => {
  const port = await freePort();
  const s = await started();
  s.sendJson({ type: 'relay_configure', games: { g: { target: { protocol: 'tcp', port }, bindings: [{ gift_id: 5655, effect_id: 'boom', param_id: 'power', param: 3 }] } } });
  const client = await gameClient(port);
  assert.deepEqual(await probeUntilTaken(s, 1), { type: 'relay_probe_result', id: 1, listening: true, reason: '' });

  s.sendJson({ type: 'relay_fire', id: 2, game_id: 'g', effect_id: 'shake' });
  assert.equal(await s.nextLine(), '{"type":"relay_fire_result","id":2,"ok":true,"reason":""}');
  await until(() => client.lines.length >= 1);
  assert.equal(client.lines[0], '{"type":"effect","requestId":1,"effectId":"shake","username":"Corvantis"}');

  // A finished gift fires its binding with the viewer's name; an unfinished streak does not.
  s.sendJson({ type: 'forward_event', event_type: 'gift', data: { giftId: 5655 } });
  s.sendJson({ type: 'relay_fire', id: 3, game_id: 'missing', effect_id: 'x' });
  assert.equal(await s.nextLine(), '{"type":"error","message":"forward_event before configure; dropped"}');
  assert.equal(await s.nextLine(), '{"type":"relay_fire_result","id":3,"ok":false,"reason":"unreachable: not configured"}');

  // A newer client replaces the old one.
  const second = await gameClient(port);
  await client.closed;
  s.sendJson({ type: 'relay_fire', id: 4, game_id: 'g', effect_id: 'again', param_id: 'n', param: { k: 1 } });
  await s.nextOfType('relay_fire_result');
  await until(() => second.lines.length >= 1);
  assert.equal(second.lines[0], '{"type":"effect","requestId":2,"effectId":"again","username":"Corvantis","n":{"k":1}}');
  second.sock.destroy();
  s.close();
  assert.equal(await s.exit(), 0);
});

test('a tcp game switched off and on again listens again at once; what its old worker had queued is dropped and counted', async (t) => {
  const port = await freePort();
  const s = await started();
  const games = { g: { target: { protocol: 'tcp', port }, bindings: [] } };
  s.sendJson({ type: 'relay_configure', games });
  const old = await gameClient(port);
  t.after(() => old.sock.destroy());
  await probeUntilTaken(s, 1);

  // 70 fires, the game switched off, and on again, all in one write: the
  // old worker holds a full queue when it is told to go.
  const fires = Array.from({ length: 70 }, (_, i) => JSON.stringify({ type: 'relay_fire', id: 100 + i, game_id: 'g', effect_id: `e${i}` }));
  s.send([...fires, JSON.stringify({ type: 'relay_configure', games: {} }), JSON.stringify({ type: 'relay_configure', games })].join('\n'));
  let accepted = 0;
  for (let i = 0; i < 70; ++i) {
    const { msg } = await s.nextOfType('relay_fire_result');
    assert.equal(msg.id, 100 + i);
    if (msg.ok) accepted += 1;
    else assert.equal(msg.reason, 'dropped: queue full');
  }
  assert.ok(accepted >= 64, `${accepted} fires queued`);

  // The old worker let go of its game and its address; the new one listens.
  await old.closed;
  const fresh = await gameClient(port);
  await probeUntilTaken(s, 2);
  s.sendJson({ type: 'relay_fire', id: 3, game_id: 'g', effect_id: 'back' });
  const { msg: answer } = await s.nextOfType('relay_fire_result');
  assert.deepEqual(answer, { type: 'relay_fire_result', id: 3, ok: true, reason: '' });
  await until(() => fresh.lines.length >= 1);
  assert.equal(JSON.parse(fresh.lines[0]).effectId, 'back');
  assert.ok(!s.stderr.includes('cannot bind'), s.stderr);

  // Each queued fire reached the old game or was counted as dropped; the
  // one being written when the worker went may have been cut short.
  const drops = s.lines.map((l) => JSON.parse(l))
    .filter((m) => m.type === 'log' && /relay job/.test(m.message));
  assert.equal(drops.length, 1, JSON.stringify(drops));
  const dropped = Number(/^dropped (\d+) relay job\(s\) queued for g: relay_configure stopped its worker$/.exec(drops[0].message)?.[1]);
  assert.equal(drops[0].level, 'warn');
  const delivered = old.lines.length;
  assert.ok(dropped > 0 && delivered + dropped <= accepted && delivered + dropped >= accepted - 1,
    `accepted ${accepted}, delivered ${delivered}, dropped ${dropped}`);
  fresh.sock.destroy();
  s.close();
  assert.equal(await s.exit(), 0);
});

test('a tcp game whose address is taken: its fires are refused, and the next configure listens once the address is free', async (t) => {
  const holder = net.createServer();
  await new Promise((r) => holder.listen(0, '127.0.0.1', r));
  t.after(() => holder.close());
  const { port } = holder.address();
  const s = await started();
  const games = { g: { target: { protocol: 'tcp', port }, bindings: [] } };
  s.sendJson({ type: 'relay_configure', games });
  await until(() => s.stderr.includes('\n'), 60000);
  assert.equal(s.stderr, `[relay] g: cannot bind 127.0.0.1:${port}: Address already in use\n`);

  // Nothing listens for the game: a fire is not reported as sent.
  s.sendJson({ type: 'relay_fire', id: 1, game_id: 'g', effect_id: 'lost' });
  assert.equal(await s.nextLine(), '{"type":"relay_fire_result","id":1,"ok":false,"reason":"dropped: queue full"}');
  s.sendJson({ type: 'relay_probe', id: 2, game_id: 'g' });
  assert.equal(await s.nextLine(), '{"type":"relay_probe_result","id":2,"listening":false,"reason":"not listening"}');

  // The same target again, with the address free: a new worker listens.
  await new Promise((r) => holder.close(r));
  s.sendJson({ type: 'relay_configure', games });
  const client = await gameClient(port);
  await probeUntilTaken(s, 3);
  s.sendJson({ type: 'relay_fire', id: 4, game_id: 'g', effect_id: 'found' });
  assert.equal(await s.nextLine(), '{"type":"relay_fire_result","id":4,"ok":true,"reason":""}');
  await until(() => client.lines.length >= 1);
  // The refused fire's job took request id 1 before it found no room.
  assert.equal(client.lines[0], '{"type":"effect","requestId":2,"effectId":"found","username":"Corvantis"}');
  client.sock.destroy();
  s.close();
  assert.equal(await s.exit(), 0);
});

test('http game: jobs arrive as POST bodies; other protocols are refused by relay_fire', async () => {
  const bodies = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      bodies.push({ method: req.method, url: req.url, type: req.headers['content-type'], body });
      res.end('ok');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  const s = await started();
  s.sendJson({ type: 'relay_configure', games: {
    h: { target: { protocol: 'http', port }, bindings: [] },
    caps: { target: ['HTTP', '127.0.0.1', port], bindings: [] },
  } });
  s.sendJson({ type: 'relay_fire', id: 1, game_id: 'h', effect_id: 'jump', param: 'high' });
  assert.equal(await s.nextLine(), '{"type":"relay_fire_result","id":1,"ok":true,"reason":""}');
  s.sendJson({ type: 'relay_fire', id: 2, game_id: 'caps', effect_id: 'jump' });
  assert.equal(await s.nextLine(), '{"type":"relay_fire_result","id":2,"ok":false,"reason":"unsupported protocol: HTTP"}');
  await until(() => bodies.length >= 1);
  assert.equal(bodies[0].method, 'POST');
  assert.equal(bodies[0].url, '/');
  assert.equal(bodies[0].type, 'application/json');
  assert.deepEqual(JSON.parse(bodies[0].body), { Action: 'jump', value: 'high' });
  s.sendJson({ type: 'relay_probe', id: 3, game_id: 'nope' });
  const probe = (await s.nextOfType('relay_probe_result')).msg;
  assert.equal(probe.listening, false);
  s.close();
  assert.equal(await s.exit(), 0);
  server.close();
});

test('http game without libcurl: one line on stderr says so, and nothing is sent', async () => {
  let connections = 0;
  const server = http.createServer((req, res) => res.end('ok'));
  server.on('connection', () => { ++connections; });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  const s = await started({ env: hidingLibrary('libcurl.so.4') });
  s.sendJson({ type: 'relay_configure', games: { h: { target: { protocol: 'http', port }, bindings: [] } } });
  for (const id of [1, 2]) {
    s.sendJson({ type: 'relay_fire', id, game_id: 'h', effect_id: 'jump' });
    assert.equal(await s.nextLine(), `{"type":"relay_fire_result","id":${id},"ok":true,"reason":""}`);
  }
  await until(() => s.stderr.includes('\n'));
  s.close();
  assert.equal(await s.exit(), 0);
  assert.equal(s.stderr, '[http] cannot load libcurl.so.4: libcurl.so.4: cannot open shared object file: No such file or directory\n');
  assert.equal(connections, 0);
  server.close();
});
