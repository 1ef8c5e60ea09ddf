// The overlay server through the real binary: its port and remembered-port
// file, the token middleware and probes over HTTP, socket admission with the
// npm socket.io-client, and the shutdown notice. The ports are fixed
// (4137-4150), so CMake runs this file alone, in a network namespace of its
// own where it can.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { io } from 'socket.io-client';
import { started } from './harness.mjs';
import { occupy, portFile } from './overlay_pages.mjs';

const TOKEN = 'overlay-secret';
const KEY = 'ab'.repeat(32);

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'cv-overlay-'));
}

// A service whose application-data folder is a fresh temporary one.
async function service(appdata = tempDir()) {
  const s = await started({ env: { LOCALAPPDATA: appdata, APPDATA: appdata, HOME: appdata } });
  s.appdata = appdata;
  return s;
}

function configure(s, extra = {}) {
  s.sendJson({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: s.appdata, overlay_key_hex: KEY, ...extra } });
}

// The next line that is not a heartbeat.
async function nextReport(s) {
  for (;;) {
    const msg = await s.next();
    if (msg.type !== 'heartbeat') return msg;
  }
}

async function listening(s) {
  const { msg } = await s.nextOfType('overlay_listening');
  const log = await nextReport(s);
  assert.deepEqual(log, { type: 'log', level: 'info', message: `overlay server listening on http://127.0.0.1:${msg.port}` });
  return msg.port;
}

async function stop(s) {
  s.sendJson({ type: 'shutdown' });
  assert.equal(await s.exit(), 0);
}


function request(port, target, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.end();
  });
}

// Connects with the real client over WebSocket; resolves with the socket
// once connected, or with the connect error's message.
function connectSocket(port, { auth, headers = {}, transports = ['websocket'] } = {}) {
  const socket = io(`http://127.0.0.1:${port}`, {
    path: '/api/ws',
    transports,
    reconnection: false,
    forceNew: true,
    auth,
    extraHeaders: headers,
  });
  return new Promise((resolve) => {
    // A server that never answers fails the case instead of hanging the run.
    const timer = setTimeout(() => {
      socket.close();
      resolve({ error: 'no answer to the connection attempt' });
    }, 10000);
    socket.on('connect', () => {
      clearTimeout(timer);
      resolve({ socket });
    });
    socket.on('connect_error', (err) => {
      clearTimeout(timer);
      socket.close();
      resolve({ error: err.message });
    });
  });
}

test('first start binds 4137, announces it and remembers it; a remembered port is preferred next time', async () => {
  const s = await service();
  configure(s);
  assert.equal(await listening(s), 4137);
  assert.equal(fs.readFileSync(portFile(s.appdata, TOKEN), 'utf8'), '4137');
  await stop(s);

  fs.writeFileSync(portFile(s.appdata, TOKEN), ' +4140\n');
  const again = await service(s.appdata);
  configure(again);
  assert.equal(await listening(again), 4140);
  // The file already named the bound port: left as it was.
  assert.equal(fs.readFileSync(portFile(s.appdata, TOKEN), 'utf8'), ' +4140\n');
  await stop(again);
});

test('a busy configured port falls back to the first free one and rewrites the file', async () => {
  const blocker = await occupy(4145);
  const s = await service();
  fs.mkdirSync(path.dirname(portFile(s.appdata, TOKEN)), { recursive: true });
  fs.writeFileSync(portFile(s.appdata, TOKEN), '4146');
  configure(s, { overlay_port: 4145 });
  assert.equal(await listening(s), 4137);
  assert.equal(fs.readFileSync(portFile(s.appdata, TOKEN), 'utf8'), '4137');
  await stop(s);
  blocker.close();
});

test('every port busy: the server reports it is down and queries are still answered', async () => {
  const blockers = [];
  try {
    for (let p = 4137; p <= 4150; ++p) blockers.push(await occupy(p));
    const s = await service();
    configure(s);
    const { msg } = await s.nextOfType('error');
    assert.deepEqual(msg, {
      type: 'error',
      message: 'overlay_server_down: port scan 4137-4150 exhausted; OBS overlays and local games are unavailable',
    });
    assert.equal(fs.existsSync(portFile(s.appdata, TOKEN)), false);
    s.sendJson({ type: 'game_query', id: 7, engine: 'coin_match', method: 'get' });
    assert.deepEqual((await s.nextOfType('game_query_result')).msg, { type: 'game_query_result', id: 7, data: null });
    await stop(s);
  } finally {
    // Free the ports even when the case fails, so the next cases can bind.
    for (const b of blockers) b.close();
  }
});

test('HTTP: token middleware, probes and their texts', async () => {
  const s = await service();
  configure(s);
  const port = await listening(s);
  const unauthorized = { status: 401, type: 'application/json; charset=utf-8', body: '{"error":"unauthorized"}' };
  const cases = [
    ['/healthz', unauthorized],
    [`/healthz?t=${TOKEN}`, { status: 200, type: 'application/json; charset=utf-8', body: `{"ok":true,"port":${port},"version":"1.0.0"}` }],
    [`/healthz?t=${TOKEN}&t=${TOKEN}`, unauthorized],
    [`/healthz?t=${TOKEN.toUpperCase()}`, unauthorized],
    [`/healthz?t=overlay-secre%74`, { status: 200 }],
    [`/healthz?k=${TOKEN}`, unauthorized],
    [`/overlay/board/spin?t=${TOKEN}`, unauthorized],
    [`/overlay/render/wheel`, unauthorized],
    ['/overlay/version', { status: 200, type: 'application/json; charset=utf-8', body: '{}' }],
    ['/favicon.ico', { status: 204, body: '' }],
    ['/api/avatar/', unauthorized],
    [`/api/avatar/?t=${TOKEN}`, { status: 404, body: '' }],
    ['/overlays', unauthorized],
    ['/nothing', unauthorized],
    [`/nothing?t=${TOKEN}`, { status: 404, body: '' }],
    ['/overlays/a%00.js', { status: 404, type: 'text/plain; charset=utf-8', body: 'Not Found' }],
    ['/api/overlays/x%0d%0a.js', { status: 404, body: 'Not Found' }],
  ];
  for (const [target, want] of cases) {
    const res = await request(port, target);
    assert.equal(res.status, want.status, target);
    if (want.type !== undefined) assert.equal(res.headers['content-type'], want.type, target);
    if (want.body !== undefined) assert.equal(res.body, want.body, target);
  }
  // The board page takes its token in k: it gets past the middleware.
  assert.notEqual((await request(port, `/overlay/board/spin?k=${TOKEN}`)).status, 401);
  assert.equal((await request(port, `/healthz?t=${TOKEN}`, { method: 'POST' })).status, 405);
  const head = await request(port, `/healthz?t=${TOKEN}`, { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.body, '');
  await stop(s);
});

test('an empty overlay token opens no guarded route and admits no socket', async () => {
  const s = await service();
  s.sendJson({ type: 'configure', config: { overlay_token: '', overlays_dir: s.appdata, overlay_key_hex: KEY } });
  const port = await listening(s);
  assert.equal((await request(port, '/healthz?t=')).status, 401);
  assert.equal((await request(port, '/healthz?t')).status, 401);
  const { error } = await connectSocket(port, { auth: { desktopToken: '' } });
  assert.equal(error, 'unauthorized');
  await stop(s);
});

test('socket admission: token, Host, Origin and auth origin', async () => {
  const s = await service();
  configure(s);
  const port = await listening(s);
  const own = `127.0.0.1:${port}`;
  const proxiedLine = (reason) => ({
    type: 'log',
    level: 'warn',
    message: `[OverlayServer] refused a socket reached via proxy: ${reason} (127.0.0.1:${port})`,
  });
  const cases = [
    { name: 'no auth', opts: {}, want: 'unauthorized' },
    { name: 'token as a number', opts: { auth: { desktopToken: 5 } }, want: 'unauthorized' },
    { name: 'empty token', opts: { auth: { desktopToken: '' } }, want: 'unauthorized' },
    { name: 'wrong token and wrong host', opts: { auth: { desktopToken: 'nope' }, headers: { host: '127.0.0.1' } }, want: 'unauthorized' },
    { name: 'admitted', opts: { auth: { desktopToken: TOKEN } }, want: null },
    { name: 'admitted over polling', opts: { auth: { desktopToken: TOKEN }, transports: ['polling'] }, want: null },
    { name: 'wrong token over polling', opts: { auth: { desktopToken: 'x' }, transports: ['polling'] }, want: 'unauthorized' },
    { name: 'host without port', opts: { auth: { desktopToken: TOKEN }, headers: { host: '127.0.0.1' } }, want: 'proxied', reason: 'Host names port 80' },
    { name: 'origin on another port', opts: { auth: { desktopToken: TOKEN }, headers: { origin: 'http://127.0.0.1:3000' } }, want: 'proxied', reason: 'Origin names port 3000' },
    { name: 'origin on the own port', opts: { auth: { desktopToken: TOKEN }, headers: { origin: `http://${own}` } }, want: null },
    { name: 'origin of the app', opts: { auth: { desktopToken: TOKEN }, headers: { origin: 'app://corvantis' } }, want: null },
    { name: 'app origin in the auth too', opts: { auth: { desktopToken: TOKEN, origin: 'app://corvantis' }, headers: { origin: 'app://corvantis' } }, want: 'proxied', reason: 'auth.origin unparseable: app://corvantis' },
    { name: 'auth origin on another port', opts: { auth: { desktopToken: TOKEN, origin: 'http://127.0.0.1:1' } }, want: 'proxied', reason: 'auth.origin names port 1' },
  ];
  for (const c of cases) {
    const result = await connectSocket(port, c.opts);
    if (c.want === null) {
      assert.ok(result.socket, `${c.name}: ${result.error}`);
      result.socket.close();
      continue;
    }
    assert.equal(result.error, c.want, c.name);
    if (c.reason) assert.deepEqual(await nextReport(s), proxiedLine(c.reason), c.name);
  }
  // Unauthorized refusals are not reported to the host.
  assert.deepEqual((await s.drain(100)).filter((l) => !l.includes('"heartbeat"')), []);
  await stop(s);
});

// A CONNECT sent by hand over long polling, for auth payloads no client
// library would send; resolves with the server's answer to it.
async function rawConnect(port, payload) {
  const base = `http://127.0.0.1:${port}/api/ws/?EIO=4&transport=polling`;
  const open = await (await fetch(base)).text();
  const { sid } = JSON.parse(open.slice(1));
  const post = await fetch(`${base}&sid=${sid}`, { method: 'POST', body: `40${payload}` });
  assert.equal(post.status, 200);
  return (await fetch(`${base}&sid=${sid}`)).text();
}

test('socket admission: auth that is no object, or no JSON, is refused as unauthorized', async () => {
  const s = await service();
  configure(s);
  const port = await listening(s);
  for (const payload of ['{"desktopToken":', '[1]', `"${TOKEN}"`, 'null x']) {
    assert.equal(await rawConnect(port, payload), '44{"message":"unauthorized"}', payload);
  }
  assert.match(await rawConnect(port, JSON.stringify({ desktopToken: TOKEN })), /^40\{"sid":"/);
  await stop(s);
});

test('game queries are answered while the server runs', async () => {
  const s = await service();
  configure(s);
  await listening(s);
  s.sendJson({ type: 'game_query', id: 11, engine: 'spin_royale', method: 'state', token: 'p' });
  assert.deepEqual(await nextReport(s), { type: 'game_query_result', id: 11, data: null });
  s.sendJson({ type: 'forward_event', event_type: 'chat', data: { comment: 'hi' } });
  s.sendJson({ type: 'game_query', id: 12, engine: 'x', method: 'y' });
  assert.deepEqual(await nextReport(s), { type: 'game_query_result', id: 12, data: null });
  await stop(s);
});

test('shutdown tells every page, then disconnects it, and frees the port', async () => {
  const s = await service();
  configure(s);
  const port = await listening(s);
  const pages = [];
  for (const transports of [['websocket'], ['websocket'], ['polling']]) {
    const { socket, error } = await connectSocket(port, { auth: { desktopToken: TOKEN }, transports });
    assert.ok(socket, error);
    const seen = [];
    socket.on('server:shutdown', (data) => seen.push(['server:shutdown', data]));
    const gone = new Promise((resolve) => socket.on('disconnect', (reason) => { seen.push(['disconnect', reason]); resolve(); }));
    pages.push({ seen, gone });
  }
  const before = Date.now();
  s.sendJson({ type: 'shutdown' });
  for (const page of pages) {
    await page.gone;
    assert.equal(page.seen.length, 2);
    assert.equal(page.seen[0][0], 'server:shutdown');
    assert.deepEqual(Object.keys(page.seen[0][1]), ['reason', 'at']);
    assert.equal(page.seen[0][1].reason, 'desktop-stop');
    assert.ok(page.seen[0][1].at >= before - 1000 && page.seen[0][1].at <= Date.now());
    assert.equal(page.seen[1][0], 'disconnect');
    assert.equal(page.seen[1][1], 'io server disconnect');
  }
  assert.equal(await s.exit(), 0);
  (await occupy(port)).close();
});
