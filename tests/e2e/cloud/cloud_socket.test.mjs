// The cloud connection client against a fake cloud: the npm socket.io server
// over HTTPS with a CA made for the run, and a raw WebSocket peer speaking
// Engine.IO by hand for the edges a real server does not produce.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import { createRequire } from 'node:module';
import { makeTls } from './tls.mjs';

const require = createRequire(new URL('../package.json', import.meta.url));
const { Server } = require('socket.io');
const { WebSocketServer } = require('ws');

const CLIENT = process.env.CLIENT_BIN ?? process.env.CLOUD_SOCKET_CLIENT;
const PATH = '/api/ws';
const QUERY = '/?EIO=4&transport=websocket';

let tls;  // file paths: the server's key and certificates, the trusted CA, another CA

before(() => { tls = makeTls(); });
after(() => tls?.remove());

const running = new Set();
after(() => { for (const c of running) c.proc.kill('SIGKILL'); });

// The client program: JSON lines out, JSON lines in.
class Client {
  constructor(url, auth, env = {}, args = []) {
    this.proc = spawn(CLIENT, [...args, url, JSON.stringify(auth)], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, SSL_CERT_FILE: tls.ca, SSL_CERT_DIR: tls.noDir, ...env },
    });
    running.add(this);
    this.lines = [];
    this.waiters = [];
    this.stderr = '';
    let pending = '';
    this.proc.stdout.on('data', (chunk) => {
      pending += chunk.toString('utf8');
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        this.lines.push(JSON.parse(pending.slice(0, nl)));
        pending = pending.slice(nl + 1);
        this.#wake();
      }
    });
    this.proc.stderr.on('data', (c) => { this.stderr += c.toString('utf8'); });
    this.exited = once(this.proc, 'exit').then(([code]) => { running.delete(this); this.#wake(); return code; });
  }

  #wake() { const w = this.waiters; this.waiters = []; for (const f of w) f(); }

  // The first line (from the start) that `pred` accepts; fails after `ms`.
  async waitFor(pred, ms = 15000) {
    const until = Date.now() + ms;
    for (;;) {
      const found = this.lines.find(pred);
      if (found) return found;
      const left = until - Date.now();
      if (left <= 0) throw new Error(`no matching line; got ${JSON.stringify(this.lines)}; stderr ${this.stderr}`);
      await new Promise((resolve) => {
        const t = setTimeout(resolve, left);
        this.waiters.push(() => { clearTimeout(t); resolve(); });
      });
    }
  }

  send(obj) { this.proc.stdin.write(JSON.stringify(obj) + '\n'); }
  closeInput() { this.proc.stdin.end(); }
  async ended() {
    await this.waitFor((l) => l.ended);
    assert.equal(await this.exited, 0);
    return this.lines;
  }
}

const warnings = (lines) => lines.filter((l) => l.type === 'log').map((l) => {
  assert.equal(l.level, 'warn');
  return l.message;
});

async function fakeCloud(options = {}, cert = tls.cert) {
  const server = https.createServer({ key: readFileSync(tls.key), cert: readFileSync(cert) });
  const serverNames = [];
  server.on('secureConnection', (socket) => serverNames.push(socket.servername));
  const io = new Server(server, { path: PATH, transports: ['websocket'], ...options });
  io.use((socket, next) => {
    if (socket.handshake.auth?.sessionToken === 'tok-1') return next();
    return next(new Error('bad token'));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const port = server.address().port;
  return { io, server, port, serverNames, close: () => { io.close(); server.closeAllConnections?.(); } };
}

// A WebSocket peer that speaks Engine.IO by hand.
async function rawCloud(onConnection) {
  const server = https.createServer({ key: readFileSync(tls.key), cert: readFileSync(tls.cert) });
  const wss = new WebSocketServer({ server, path: PATH + '/' });
  wss.on('connection', onConnection);
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { port: server.address().port, close: () => { wss.close(); server.closeAllConnections?.(); server.close(); } };
}

const url = (port, host = 'localhost') => `wss://${host}:${port}${PATH}${QUERY}`;

test('connects with the auth object and exchanges events and acks both ways', async () => {
  const cloud = await fakeCloud({ pingInterval: 150, pingTimeout: 300 });
  try {
    const seen = [];
    let pongs = 0;
    const arrived = new Promise((resolve) => {
      cloud.io.on('connection', (socket) => {
        seen.push(['auth', socket.handshake.auth]);
        socket.conn.on('packet', (p) => { if (p.type === 'pong') pongs += 1; });
        socket.onAny((name, ...args) => {
          seen.push([name, args]);
          if (name === 'last') resolve(socket);
        });
      });
    });
    const client = new Client(url(cloud.port), { sessionToken: 'tok-1' });
    await client.waitFor((l) => l.connected);
    assert.deepEqual(cloud.serverNames, ['localhost'], 'SNI names the host');

    client.send({ emit: 'desktop:register', data: { serverId: 's-1', b: 2, a: 1 } });
    client.send({ emit: 'dashboard:activity', data: null });
    client.send({ emit: 'zero', data: 0 });
    client.send({ emit: 'no', data: false });
    client.send({ emit: 'empty', data: {} });
    client.send({ emit: 'last' });
    const socket = await arrived;
    assert.deepEqual(seen, [
      ['auth', { sessionToken: 'tok-1' }],
      ['desktop:register', [{ serverId: 's-1', b: 2, a: 1 }]],
      ['dashboard:activity', []],
      ['zero', [0]],
      ['no', [false]],
      ['empty', [{}]],
      ['last', []],
    ]);
    assert.deepEqual(Object.keys(seen[1][1][0]), ['serverId', 'b', 'a']);

    socket.emit('desktop:connected', { sessionSecret: 'ab12' });
    socket.emit('bare');
    const answered = new Promise((resolve) => socket.emit('streamerbot:doAction', { id: 7 }, resolve));
    const plain = await client.waitFor((l) => l.event === 'desktop:connected');
    assert.deepEqual(plain, { event: 'desktop:connected', data: { sessionSecret: 'ab12' } });
    assert.deepEqual(await client.waitFor((l) => l.event === 'bare'), { event: 'bare', data: null });
    const asked = await client.waitFor((l) => l.event === 'streamerbot:doAction');
    assert.deepEqual(asked.data, { id: 7 });
    assert.equal(typeof asked.ack_id, 'number');
    client.send({ ack: asked.ack_id, data: { ok: false } });
    assert.deepEqual(await answered, { ok: false });

    // The server's pings are answered, so the link outlives several intervals.
    while (pongs < 4) await new Promise((r) => setTimeout(r, 50));

    socket.disconnect(true);
    const lines = await client.ended();
    assert.ok(lines.some((l) => l.closed));
    assert.deepEqual(warnings(lines), [], 'a close by the cloud is no failure');
  } finally {
    cloud.close();
  }
});

test('a refused namespace connect and the end of the outbound channel end the connection quietly', async () => {
  const cloud = await fakeCloud();
  try {
    const refused = new Client(url(cloud.port), { sessionToken: 'wrong' });
    const lines = await refused.ended();
    assert.deepEqual(lines.filter((l) => !l.ended), [{ closed: true }]);

    const client = new Client(url(cloud.port), { sessionToken: 'tok-1' });
    await client.waitFor((l) => l.connected);
    client.closeInput();
    const rest = await client.ended();
    assert.deepEqual(warnings(rest), []);
    assert.ok(!rest.some((l) => l.closed));
  } finally {
    cloud.close();
  }
});

test('a WebSocket message over 4 MiB closes the connection', async () => {
  const cloud = await fakeCloud();
  try {
    cloud.io.on('connection', (socket) => socket.on('send-big', () => socket.emit('big', 'x'.repeat(4.5 * 1024 * 1024))));
    const client = new Client(url(cloud.port), { sessionToken: 'tok-1' });
    await client.waitFor((l) => l.connected);
    client.send({ emit: 'send-big' });
    const lines = await client.ended();
    const [warning, ...more] = warnings(lines);
    assert.equal(more.length, 0);
    assert.match(warning, /^forwarder socket ended: ws read error: /);
    assert.ok(!lines.some((l) => l.event === 'big'));
  } finally {
    cloud.close();
  }
});

test('TLS is refused for a certificate of another host and for an untrusted one', async () => {
  const cloud = await fakeCloud();
  const elsewhere = await fakeCloud({}, tls.elsewhereCert);
  try {
    const cases = [
      { name: 'another host name', url: url(elsewhere.port), env: {}, reason: /hostname mismatch/ },
      { name: 'an address the certificate does not name', url: url(cloud.port, '127.0.0.1'), env: {}, reason: /IP address mismatch/ },
      { name: 'untrusted', url: url(cloud.port), env: { SSL_CERT_FILE: tls.otherCa }, reason: /unable to get local issuer certificate/ },
    ];
    for (const c of cases) {
      const client = new Client(c.url, { sessionToken: 'tok-1' }, c.env);
      const lines = await client.ended();
      const [warning, ...more] = warnings(lines);
      assert.equal(more.length, 0, c.name);
      assert.match(warning, /^forwarder socket ended: ws connect failed: /, c.name);
      assert.match(warning, c.reason, c.name);
      assert.ok(!lines.some((l) => l.connected || l.closed), c.name);
    }
  } finally {
    cloud.close();
    elsewhere.close();
  }
});

test('a second OPEN, "2probe" and WebSocket pings get the answers the protocol asks for', async () => {
  const received = [];
  let peer;
  const done = new Promise((resolve) => { peer = resolve; });
  const cloud = await rawCloud((ws) => {
    ws.on('message', (data) => received.push(data.toString()));
    ws.on('pong', (payload) => received.push(`pong:${payload.toString()}`));
    const open = '0{"sid":"s","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000}';
    ws.send(open);
    ws.send(open);
    ws.send('2probe');
    ws.send('40{"sid":"x"}');
    ws.send('40{"sid":"again"}');
    ws.send('42/x,5["n"]');
    ws.ping('hi');
    ws.send('2');
    ws.send('1');
    ws.on('close', () => peer(ws));
  });
  try {
    const client = new Client(url(cloud.port), { sessionToken: 'tok-1' });
    const lines = await client.ended();
    assert.deepEqual(lines.filter((l) => !l.ended), [
      { connected: true },
      { event: 'n', data: null, ack_id: 5 },
      { closed: true },
    ]);
    await done;
    assert.deepEqual(received, ['40{"sessionToken":"tok-1"}', 'pong:hi', '3']);
  } finally {
    cloud.close();
  }
});

test('frames written in batches arrive whole and in order while WebSocket pings are answered between them', async () => {
  const COUNT = 600;
  const SIZE = 20000;
  const events = [];
  const pongs = [];
  let pinged = 0;
  let peer;
  const done = new Promise((resolve) => { peer = resolve; });
  const cloud = await rawCloud((ws) => {
    ws.send('0{"sid":"s","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000}');
    ws.on('pong', (payload) => pongs.push(payload.toString()));
    // Pings keep coming while the client writes, so its pongs fall between
    // its batches; a pong written inside one would break the framing.
    const pinger = setInterval(() => { pinged += 1; ws.ping(`p${pinged}`); }, 1);
    ws.on('close', () => { clearInterval(pinger); peer(); });
    ws.on('error', () => {});
    ws.on('message', (data) => {
      const text = data.toString();
      if (text.startsWith('40')) {
        ws.send('40{"sid":"x"}');
        return;
      }
      events.push(text);
      if (events.length === COUNT) {
        clearInterval(pinger);
        ws.close(1000);
      }
    });
  });
  try {
    const client = new Client(url(cloud.port), { sessionToken: 'tok-1' });
    await client.waitFor((l) => l.connected);
    client.send({ burst: COUNT, size: SIZE });
    const lines = await client.ended();
    await done;
    assert.deepEqual(warnings(lines), []);
    assert.equal(events.length, COUNT);
    const pad = 'x'.repeat(SIZE);
    events.forEach((text, i) => assert.equal(text, `42["b",{"i":${i},"pad":"${pad}"}]`, `frame ${i}`));
    assert.ok(pinged > 0 && pongs.length > 0, `${pinged} pings, ${pongs.length} pongs`);
    assert.deepEqual(pongs, pongs.map((_, k) => `p${k + 1}`), 'every pong answers its ping, in order');
  } finally {
    cloud.close();
  }
});

test('a WebSocket close frame from the cloud ends the connection quietly', async () => {
  const cloud = await rawCloud((ws) => {
    ws.send('0{"sid":"s","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000}');
    ws.once('message', () => {
      ws.send('40{"sid":"x"}');
      ws.close(1000);
    });
  });
  try {
    const client = new Client(url(cloud.port), { sessionToken: 'tok-1' });
    const lines = await client.ended();
    assert.deepEqual(lines.filter((l) => !l.ended), [{ connected: true }, { closed: true }]);
  } finally {
    cloud.close();
  }
});

test('an aborted task closes its connection', async () => {
  let peerClosed;
  const closedByClient = new Promise((resolve) => { peerClosed = resolve; });
  const cloud = await rawCloud((ws) => {
    ws.send('0{"sid":"s","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000}');
    ws.once('message', () => ws.send('40{"sid":"x"}'));
    ws.on('close', peerClosed);
  });
  try {
    const client = new Client(url(cloud.port), { sessionToken: 'tok-1' });
    await client.waitFor((l) => l.connected);
    client.send({ abort: true });
    const lines = await client.ended();
    assert.deepEqual(lines.filter((l) => !l.ended), [{ connected: true }], 'an abort reports nothing');
    await closedByClient;
  } finally {
    cloud.close();
  }
});

test('a server that falls silent is noticed after its ping interval and time-out, at least 1 s', async () => {
  let lastSent;
  const cloud = await rawCloud((ws) => {
    ws.send('0{"sid":"s","upgrades":[],"pingInterval":300,"pingTimeout":200,"maxPayload":1000000}');
    ws.once('message', () => { lastSent = Date.now(); ws.send('40{"sid":"x"}'); });
  });
  try {
    const client = new Client(url(cloud.port), { sessionToken: 'tok-1' });
    await client.waitFor((l) => l.connected);
    // Far below the 45 s a client without the server's figures would wait.
    const lines = await client.ended();
    // The client hears the server's last word after it was sent, and only
    // then can its silence start.
    const silentFor = Date.now() - lastSent;
    assert.deepEqual(warnings(lines), [
      'forwarder socket ended: ws read error: the server was silent past its ping interval and time-out',
    ]);
    // 500 ms stated, 1 s kept: a server asking for less gets the link's least
    // (less a millisecond for the two clocks' rounding).
    assert.ok(silentFor >= 1000 - 1, `ended after ${silentFor} ms of silence, before the 1 s bound`);
  } finally {
    cloud.close();
  }
});

test('ping figures of no sense in the OPEN packet neither end the link at once nor wrap around', async () => {
  const cases = [
    { pingInterval: 0, pingTimeout: 0 },
    { pingInterval: 18446744073709551615n, pingTimeout: 1 },
    { pingInterval: 1e13, pingTimeout: 20000 },
    { pingInterval: '1e13', pingTimeout: '1e13' },
  ];
  const seen = [];
  for (const c of cases) {
    const name = `${c.pingInterval}/${c.pingTimeout}`;
    // Written by hand: JSON.stringify has no 64-bit integers.
    const open = `0{"sid":"s","upgrades":[],"pingInterval":${c.pingInterval},"pingTimeout":${c.pingTimeout},"maxPayload":1000000}`;
    const cloud = await rawCloud((ws) => {
      ws.send(open);
      ws.once('message', () => {
        ws.send('40{"sid":"x"}');
        ws.send('42["alive"]');
        ws.close();
      });
    });
    try {
      const client = new Client(url(cloud.port), { sessionToken: 'tok-1' });
      const lines = await client.ended();
      seen.push({ name, warnings: warnings(lines), lines: lines.filter((l) => !l.ended) });
    } finally {
      cloud.close();
    }
  }
  const alive = [{ connected: true }, { event: 'alive', data: null }, { closed: true }];
  assert.deepEqual(seen, cases.map((c) => ({ name: `${c.pingInterval}/${c.pingTimeout}`, warnings: [], lines: alive })));
});

test('a handshake that does not finish in time is a connect failure', async () => {
  // A peer that takes the TCP connection and never answers the TLS hello.
  const mute = net.createServer(() => {});
  mute.listen(0, '127.0.0.1');
  await once(mute, 'listening');
  // A WebSocket peer that never sends the Engine.IO OPEN packet.
  let upgraded = () => {};
  const closed = await rawCloud(() => upgraded());
  try {
    // The window covers the upgrade too, so it must outlast how long the
    // upgrade takes here (a sanitizer build on a busy machine is slow) for
    // the wait for OPEN to be what runs out: measure it with a client that
    // would wait far longer, counted from its start, which overstates it.
    const started = Date.now();
    const probe = new Client(url(closed.port), { sessionToken: 'tok-1' }, {}, ['--handshake-ms', '600000']);
    await new Promise((resolve) => { upgraded = resolve; });
    const upgradeMs = Date.now() - started;
    upgraded = () => {};
    probe.proc.kill('SIGKILL');
    await probe.exited;
    const openWindow = Math.max(300, 4 * upgradeMs);
    const cases = [
      { name: 'TLS', port: mute.address().port, ms: 300, reason: /^forwarder socket ended: ws connect failed: / },
      { name: 'OPEN', port: closed.port, ms: openWindow, reason: /^forwarder socket ended: ws connect failed: no open packet/ },
    ];
    for (const c of cases) {
      const client = new Client(url(c.port), { sessionToken: 'tok-1' }, {}, ['--handshake-ms', String(c.ms)]);
      const lines = await client.ended();
      const [warning, ...more] = warnings(lines);
      assert.equal(more.length, 0, c.name);
      assert.match(warning, c.reason, c.name);
    }
  } finally {
    mute.close();
    closed.close();
  }
});
