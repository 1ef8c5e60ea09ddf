// A fake cloud for the forwarder: the npm socket.io server over HTTPS on
// "/api/ws", checking the session token, answering "desktop:connect" with a
// session secret, and keeping every packet the client sent as raw text, so
// tests can check exact bytes and recompute each signature from them.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import { createHmac } from 'node:crypto';
import https from 'node:https';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../package.json', import.meta.url));
const { Server } = require('socket.io');

export const PATH = '/api/ws';

// Resolves when `pred()` gives a value; fails after `ms` with `what()`.
export function waitUntil(wakers, pred, ms, what) {
  return new Promise((resolve, reject) => {
    let done = false;
    const timer = setTimeout(() => { done = true; reject(new Error(`timed out waiting: ${what()}`)); }, ms);
    const check = () => {
      if (done) return;
      let value;
      try { value = pred(); } catch (e) { done = true; clearTimeout(timer); reject(e); return; }
      if (value) { done = true; clearTimeout(timer); resolve(value); return; }
      wakers.push(check);
    };
    check();
  });
}

// The packet text of an event the client emitted: [name, ...args].
export const eventOf = (raw) => (raw.startsWith('2') ? JSON.parse(raw.slice(1)) : null);

// Checks a "desktop:event" from its raw bytes: the signed text is the data
// object up to its "signature" key, closed again; returns the parsed data.
export function verifySigned(raw, secretHex) {
  const prefix = '2["desktop:event",';
  assert.ok(raw.startsWith(prefix) && raw.endsWith(']'), raw);
  const object = raw.slice(prefix.length, -1);
  const at = object.lastIndexOf(',"signature":"');
  const signed = object.slice(0, at) + '}';
  const data = JSON.parse(object);
  assert.deepEqual(Object.keys(data), ['serverId', 'username', 'type', 'data', 'signature', 'eventId']);
  const expected = createHmac('sha256', Buffer.from(secretHex, 'hex')).update(signed, 'utf8').digest('hex');
  assert.equal(data.signature, expected, `signature of ${signed}`);
  // Node's own rendering of the same object gives the same bytes.
  assert.equal(JSON.stringify({ serverId: data.serverId, username: data.username, type: data.type, data: data.data }), signed);
  return data;
}

// Why the server ended a socket, as a test failure should say it: the
// reason ("ping timeout", "transport error"...) and the error under it, such
// as Node's own failed write.
function whyEnded(reason, details) {
  const under = [details?.message, String(details?.description ?? '').split('\n')[0]].filter(Boolean);
  return under.length ? `${reason} (${under.join(': ')})` : reason;
}

// How a socket of the server stands: connected, or why the server ended it.
export const linkState = (socket) => (socket.connected ? 'connected' : `ended: ${socket.data.ended ?? 'unknown'}`);

// `pingInterval`, when given, replaces the server's 25 s between its pings.
export async function sessionCloud(tls, { secret = 'ab'.repeat(32), hold = false, cert = tls.cert, pingInterval } = {}) {
  const server = https.createServer({ key: readFileSync(tls.key), cert: readFileSync(cert) });
  const io = new Server(server, { path: PATH, transports: ['websocket'], ...(pingInterval ? { pingInterval } : {}) });
  const wakers = [];
  const wake = () => { for (const w of wakers.splice(0)) w(); };
  const cloud = {
    io, secret, hold, packets: [], sockets: [], auths: [],
    // The session message "desktop:connected" carries; a null secret leaves it out.
    session() { return this.secret === null ? {} : { sessionSecret: this.secret }; },
    // The first packet from index `from` on that `pred` accepts.
    async packet(pred, from = 0, ms = 15000) {
      return waitUntil(wakers, () => this.packets.slice(from).find(pred), ms,
        () => JSON.stringify(this.packets.map((p) => p.raw)));
    },
    async until(pred, ms = 15000) { return waitUntil(wakers, pred, ms, () => 'cloud condition'); },
    events(name, from = 0) { return this.packets.slice(from).filter((p) => eventOf(p.raw)?.[0] === name); },
    close() { io.close(); server.closeAllConnections?.(); },
  };
  io.use((socket, next) => {
    cloud.auths.push(socket.handshake.auth);
    if (socket.handshake.auth?.sessionToken === 'tok-1') return next();
    return next(new Error('bad token'));
  });
  io.on('connection', (socket) => {
    const conn = cloud.sockets.push(socket);
    socket.conn.on('packet', (p) => {
      if (p.type === 'message') { cloud.packets.push({ conn, raw: p.data }); wake(); }
    });
    socket.on('desktop:connect', () => { if (!cloud.hold) socket.emit('desktop:connected', cloud.session()); });
    socket.on('disconnect', (reason, details) => {
      socket.data.ended = whyEnded(reason, details);
      wake();
    });
    wake();
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  cloud.port = server.address().port;
  cloud.url = `https://localhost:${cloud.port}`;
  return cloud;
}

// Floods the link of the server's `socket`: `small` small events, then
// `large` of 4 MB (as large as the link takes), all "flood" numbered in one
// run, then "last". Resolves once everything is written to the kernel;
// `meanwhile` runs at every look. The server keeps at most a few large events
// unsent, so the link reads them at its own pace. Node cannot stand in for a
// cloud that queues them all: past about 180 of them its one write of
// everything queued fails (ENOBUFS: it reckons three bytes a character
// against 2^31), and below that its pings wait behind all it queued, past
// its ping time-out on a slow run; either way it drops the link. With
// `pong`, halfway through the large ones it waits until the link has
// answered one of its pings.
export async function floodLink(socket, { small = 0, large, pong = false, meanwhile = () => {}, ms = 120000 }) {
  const unsentMax = 12_000_000;
  const pad = 'x'.repeat(4_000_000);
  const ws = socket.conn.transport.socket;
  let pongs = 0;
  const counted = () => { pongs += 1; };
  socket.conn.on('heartbeat', counted);
  const until = Date.now() + ms;
  const waitFor = async (done, what) => {
    while (!done()) {
      assert.ok(socket.connected, `the cloud dropped the link while it waited for ${what} (${linkState(socket)})`);
      assert.ok(Date.now() < until, `the link stopped reading with ${ws.bufferedAmount} bytes unsent (waiting for ${what})`);
      meanwhile();
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  const unsentWithin = (bytes) => () => socket.conn.writeBuffer.length === 0 && ws.bufferedAmount <= bytes;
  try {
    for (let i = 0; i < small; i += 1) socket.emit('flood', { i });
    for (let k = 0; k < large; k += 1) {
      if (pong && k === large >> 1) {
        const before = pongs;
        await waitFor(() => pongs > before, 'a pong');
      }
      await waitFor(unsentWithin(unsentMax), 'room');
      socket.emit('flood', { i: small + k, pad });
    }
    socket.emit('last', {});
    await waitFor(unsentWithin(0), 'the last bytes to go');
  } finally {
    socket.conn.off('heartbeat', counted);
  }
}
