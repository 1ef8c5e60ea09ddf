// The bench's fake cloud, run in a worker thread of its own so that feeding
// the forwarders never takes its CPU time. Two kinds: "ws", a lean
// Engine.IO v4 / socket.io v5 endpoint on the npm `ws` package that answers
// only what a forwarder needs before it sends events (the open packet, the
// namespace connect, "desktop:connected", pings); "socketio", the npm
// socket.io server, one Node thread for everything. Both listen over HTTPS
// on "/api/ws", recompute the HMAC of every VERIFY_EVERY-th event from the
// received bytes, and write each event's receipt time (ms on the monotonic
// clock the main thread reads too) at times[seq].
import { createHmac, randomBytes } from 'node:crypto';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';
import { parentPort, workerData } from 'node:worker_threads';

const require = createRequire(new URL('../../tests/e2e/package.json', import.meta.url));

const { kind, keyFile, certFile, secret, token, verifyEvery, timesBuffer } = workerData;
const key = Buffer.from(secret, 'hex');
const times = new Float64Array(timesBuffer);
const PATH = '/api/ws';
const PING_INTERVAL_MS = 25000;
const PING_TIMEOUT_MS = 20000;

// performance.now() of this thread on the shared monotonic clock, in ms.
const base = Number(process.hrtime.bigint()) / 1e6 - performance.now();
const now = () => base + performance.now();

const stats = { events: 0, verified: 0, bad: 0, connections: 0, refusedAuth: 0 };
let target = 0;
let counted = 0;
let firstAt = 0;
let lastAt = 0;
let eluStart = performance.eventLoopUtilization();

const EVENT = Buffer.from('42["desktop:event",');
const SEQ = Buffer.from('"seq":');
const SIGNATURE = Buffer.from(',"signature":"');

// The signed text is the data object up to its "signature" key, closed again.
function verify(buf, start, end) {
  const at = buf.lastIndexOf(SIGNATURE, end);
  if (at < start) return false;
  const signed = Buffer.concat([buf.subarray(start, at), Buffer.from('}')]);
  const signature = buf.toString('latin1', at + SIGNATURE.length, at + SIGNATURE.length + 64);
  return createHmac('sha256', key).update(signed).digest('hex') === signature;
}

// `buf` holds the packet text from `start` to `end`: 2["desktop:event",{...}]
function onEvent(buf, start, end) {
  const t = now();
  if (stats.events++ % verifyEvery === 0) {
    stats.verified += 1;
    if (!verify(buf, start + EVENT.length - 1, end - 1)) stats.bad += 1;
  }
  let i = buf.indexOf(SEQ, start);
  let seq = 0;
  if (i >= 0) {
    for (i += SEQ.length; i < end; i += 1) {
      const c = buf[i] - 48;
      if (c < 0 || c > 9) break;
      seq = seq * 10 + c;
    }
  }
  if (seq < times.length) times[seq] = t;
  if (target === 0) return;
  if (counted === 0) firstAt = t;
  lastAt = t;
  if (++counted === target) {
    parentPort.postMessage({ type: 'counted', counted, firstAt, lastAt, elu: performance.eventLoopUtilization(eluStart).utilization });
    target = 0;
  }
}

const server = https.createServer({ key: readFileSync(keyFile), cert: readFileSync(certFile) });

function serveWs() {
  const { WebSocketServer } = require('ws');
  const wss = new WebSocketServer({ noServer: true, maxPayload: 4 * 1024 * 1024, perMessageDeflate: false });
  // The path with or without its trailing slash, as Engine.IO takes it.
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'https://x');
    if (url.pathname.replace(/\/$/, '') !== PATH || url.searchParams.get('EIO') !== '4' ||
        url.searchParams.get('transport') !== 'websocket') {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
  });
  wss.on('connection', (ws) => {
    stats.connections += 1;
    const sid = randomBytes(15).toString('base64url');
    ws.send(`0${JSON.stringify({ sid, upgrades: [], pingInterval: PING_INTERVAL_MS, pingTimeout: PING_TIMEOUT_MS, maxPayload: 1000000 })}`);
    const pinger = setInterval(() => ws.send('2'), PING_INTERVAL_MS);
    ws.on('close', () => clearInterval(pinger));
    ws.on('message', (buf, isBinary) => {
      if (isBinary || buf.length === 0) return;
      // Engine.IO message (4) carrying a socket.io event (2) on the main namespace.
      if (buf[0] === 0x34 && buf[1] === 0x32) {
        if (buf.length > EVENT.length && buf.compare(EVENT, 0, EVENT.length, 0, EVENT.length) === 0) {
          onEvent(buf, 1, buf.length);
        } else if (buf.toString('latin1', 0, 20) === '42["desktop:connect"') {
          ws.send(`42${JSON.stringify(['desktop:connected', { sessionSecret: secret }])}`);
        }
        return;
      }
      if (buf[0] === 0x34 && buf[1] === 0x30) {
        let auth = null;
        try { auth = buf.length > 2 ? JSON.parse(buf.toString('utf8', 2)) : null; } catch { /* answered below */ }
        if (auth?.sessionToken !== token) {
          stats.refusedAuth += 1;
          ws.send('44{"message":"bad token"}');
          return;
        }
        ws.send(`40${JSON.stringify({ sid: randomBytes(15).toString('base64url') })}`);
      }
      // "3" (pong) and anything else: nothing to answer.
    });
  });
}

function serveSocketIo() {
  const { Server } = require('socket.io');
  const io = new Server(server, { path: PATH, transports: ['websocket'], maxHttpBufferSize: 4e6 });
  io.use((socket, next) => {
    if (socket.handshake.auth?.sessionToken === token) return next();
    stats.refusedAuth += 1;
    return next(new Error('bad token'));
  });
  io.on('connection', (socket) => {
    stats.connections += 1;
    socket.on('desktop:connect', () => socket.emit('desktop:connected', { sessionSecret: secret }));
    socket.conn.on('packet', (p) => {
      if (p.type !== 'message' || !p.data.startsWith('2["desktop:event",')) return;
      const buf = Buffer.from(p.data);
      onEvent(buf, 0, buf.length);
    });
  });
}

if (kind === 'socketio') serveSocketIo(); else serveWs();
server.listen(0, '127.0.0.1');
await once(server, 'listening');

parentPort.on('message', (m) => {
  if (m.type === 'expect') {
    target = m.count;
    counted = 0;
    eluStart = performance.eventLoopUtilization();
    parentPort.postMessage({ type: 'armed' });
  } else if (m.type === 'stats') {
    parentPort.postMessage({ type: 'stats', ...stats });
  } else if (m.type === 'close') {
    server.closeAllConnections?.();
    process.exit(0);
  }
});
parentPort.postMessage({ type: 'listening', port: server.address().port });
