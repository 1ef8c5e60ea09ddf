// The overlay content routes through the real binary: rendered pages, script
// and media assets made from encrypted files written at test time, byte
// ranges, entity tags and path attacks; and headless Chromium running a
// rendered page with the browser socket.io client. The ports are fixed (4137-4150), so
// CMake runs this file alone, in a network namespace of its own where it can.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { openInChromium, started } from './harness.mjs';

const TOKEN = 'overlay-secret';
const KEY = '0f'.repeat(32);
const OTHER_KEY = 'a1'.repeat(32);

const PAGE = '<html><head><title>wheel</title></head><body><p>wheel</p></body></html>';
const SCRIPT = 'window.appLoaded = true;\n';
const CLIP = Buffer.from(Array.from({ length: 1000 }, (_, i) => i % 251));
const LOGO = Buffer.from('not really a png, but served as one');
const SOCKET_IO_BROWSER_CLIENT = path.join(
  path.dirname(createRequire(import.meta.url).resolve('socket.io-client/package.json')), 'dist/socket.io.min.js');

// A page that connects the way packaged overlays do and reports what it sees
// to the test's own listener, whose address comes in the query string.
const LIVE_PAGE = `<html><head><title>live</title></head><body>
<script src="/overlays/socket.io.min.js"></script>
<script>
  const report = new URLSearchParams(location.search).get('report');
  const tell = (what) => fetch(report + '?' + encodeURIComponent(what), { mode: 'no-cors' });
  const p = window.__OVERLAY_PARAMS__;
  const socket = io(p.apiUrl, { path: '/api/ws', transports: ['websocket'], reconnection: false, auth: { desktopToken: p.dt } });
  socket.on('connect', () => tell('connect'));
  socket.on('connect_error', (e) => tell('connect_error ' + e.message));
  socket.on('server:shutdown', (d) => tell('server:shutdown ' + d.reason + ' ' + (window.__CV_PROXIED__ === true)));
  addEventListener('load', () => {
    const notice = document.getElementById('cv-proxied');
    tell('guard ' + (window.__CV_PROXIED__ === true) + ' ' + (notice ? notice.textContent : 'no notice'));
  });
</script></body></html>`;

function encrypt(plain, keyHex = KEY) {
  // A fixed nonce keeps the fixtures identical run to run.
  const nonce = Buffer.alloc(12, 7);
  const cipher = crypto.createCipheriv('aes-256-gcm', Buffer.from(keyHex, 'hex'), nonce);
  const body = Buffer.concat([cipher.update(plain), cipher.final()]);
  return Buffer.concat([nonce, cipher.getAuthTag(), body]);
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Writes the overlays folder; returns it with the manifest the host would send.
function overlaysFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-overlay-content-'));
  const manifest = {};
  const put = (name, bytes, { listed = true, digest } = {}) => {
    fs.writeFileSync(path.join(dir, name), bytes);
    if (listed) manifest[name] = digest ?? sha256(bytes);
  };
  put('wheel.html.enc', encrypt(PAGE));
  put('tampered.html.enc', encrypt(PAGE), { digest: '00'.repeat(32) });
  put('upper.html.enc', encrypt(PAGE), { digest: sha256(encrypt(PAGE)).toUpperCase() });
  put('otherkey.html.enc', encrypt(PAGE, OTHER_KEY));
  put('headless.html.enc', encrypt('<html><body>no head end</body></html>'));
  put('unlisted.html.enc', encrypt(PAGE), { listed: false });
  manifest['gone.html.enc'] = sha256('x');
  put('app.js.enc', encrypt(SCRIPT));
  put('tampered.js.enc', encrypt(SCRIPT), { digest: 'ff'.repeat(32) });
  put('otherkey.js.enc', encrypt(SCRIPT, OTHER_KEY));
  manifest['gone.js.enc'] = sha256('x');
  put('clip.mp4.enc', encrypt(CLIP), { listed: false });
  put('broken.webm.enc', encrypt(CLIP, OTHER_KEY), { listed: false });
  put('logo.png', LOGO, { listed: false });
  put('empty.gif', Buffer.alloc(0), { listed: false });
  fs.mkdirSync(path.join(dir, 'img'));
  put('img/com0.png', LOGO, { listed: false });
  put('img/con.png', LOGO, { listed: false });
  put('live.html.enc', encrypt(LIVE_PAGE));
  put('socket.io.min.js.enc', encrypt(fs.readFileSync(SOCKET_IO_BROWSER_CLIENT)));
  // Outside the folder: must never be reachable.
  fs.writeFileSync(path.join(path.dirname(dir), `${path.basename(dir)}-secret.txt`), 'secret');
  return { dir, manifest };
}

async function serve() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-overlay-home-'));
  const { dir, manifest } = overlaysFolder();
  const s = await started({ env: { LOCALAPPDATA: home, APPDATA: home, HOME: home } });
  s.sendJson({
    type: 'configure',
    config: { overlay_token: TOKEN, overlays_dir: dir, overlay_key_hex: KEY, overlay_manifest: manifest },
  });
  const { msg } = await s.nextOfType('overlay_listening');
  s.dir = dir;
  s.port = msg.port;
  return s;
}

async function stop(s) {
  s.sendJson({ type: 'shutdown' });
  assert.equal(await s.exit(), 0);
}

function request(port, target, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, bytes: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

const JSON_TYPE = 'application/json; charset=utf-8';
const TEXT_TYPE = 'text/plain; charset=utf-8';
const jsonError = (status, text) => ({ status, type: JSON_TYPE, body: `{"error":"${text}"}` });
const NOT_FOUND_TEXT = { status: 404, type: TEXT_TYPE, body: 'Not Found' };
const REFUSAL = 'This Corvantis overlay must be opened directly from the Corvantis app. Copy the overlay URL from the app into your browser source again.\n';

async function check(port, cases) {
  for (const [target, want, headers = {}] of cases) {
    const res = await request(port, target, headers);
    const what = `${target} ${JSON.stringify(headers)}`;
    assert.equal(res.status, want.status, what);
    if (want.type !== undefined) assert.equal(res.headers['content-type'], want.type, what);
    if (want.body !== undefined) assert.equal(res.bytes.toString('utf8'), want.body, what);
    if (want.bytes !== undefined) assert.ok(res.bytes.equals(want.bytes), what);
    for (const [name, value] of Object.entries(want.headers ?? {})) assert.equal(res.headers[name], value, `${what} ${name}`);
  }
}

test('rendered pages: token, Host check, injected parameters and guard, load failures', async () => {
  const s = await serve();
  const { port } = s;
  const res = await request(port, `/overlay/render/wheel?t=${TOKEN}&preset=neon%3C/script%3E`);
  assert.equal(res.status, 200);
  assert.equal(res.headers['content-type'], 'text/html; charset=utf-8');
  assert.equal(res.headers['cache-control'], 'no-cache');
  const html = res.bytes.toString('utf8');
  assert.ok(html.startsWith('<html><head><style>html{color-scheme:dark}html,body{background:transparent !important;}</style><title>'), html);
  const params = JSON.stringify({
    token: 'neon</script>',
    apiUrl: `http://127.0.0.1:${port}`,
    preset: 'neon</script>',
    dt: TOKEN,
    webVerified: true,
    hasDesktopAccess: true,
    hasVouchAccess: true,
    desktopPreview: false,
    dashboardPreview: 'false',
  }).replaceAll('</', '<\\/');
  const paramsScript = `<script data-no-bundle>window.__OVERLAY_PARAMS__ = ${params};window.__OVERLAY_TOKEN_VERIFIED__ = true;</script>`;
  const afterTitle = html.slice(html.indexOf('</title>') + '</title>'.length);
  assert.ok(afterTitle.startsWith(paramsScript + '<script data-no-bundle>'), afterTitle);
  const guard = afterTitle.slice(paramsScript.length, afterTitle.indexOf('</head>'));
  assert.ok(guard.includes(`"${port}"`) || guard.includes(`'${port}'`), guard);
  assert.ok(!guard.includes('__PORT__'));
  assert.ok(guard.includes('__CV_PROXIED__') && guard.includes('cv-proxied'));
  assert.ok(html.endsWith('</head><body><p>wheel</p></body></html>'));

  const preview = (await request(port, `/overlay/render/wheel.HTML?t=${TOKEN}&dashboardPreview=true`)).bytes.toString('utf8');
  assert.ok(preview.includes('"token":"local-preview","apiUrl"'), preview);
  assert.ok(preview.includes('"dashboardPreview":"true"'));
  for (const flag of ['1', 'TRUE']) {
    const page = (await request(port, `/overlay/render/wheel?t=${TOKEN}&dashboardPreview=${flag}&preset=`)).bytes.toString('utf8');
    assert.ok(page.includes('"preset":"local-preview"') && page.includes('"dashboardPreview":"false"'), flag);
  }

  const unauthorized = jsonError(401, 'unauthorized');
  const refused = { status: 403, type: TEXT_TYPE, body: REFUSAL, headers: { 'cache-control': 'no-store' } };
  await check(port, [
    ['/overlay/render/wheel', unauthorized],
    ['/overlay/render/wheel?t=wrong', unauthorized],
    [`/overlay/render/wheel?t=${TOKEN}&t=${TOKEN}`, unauthorized],
    [`/overlay/render/wheel?k=${TOKEN}`, unauthorized],
    [`/overlay/render/wheel?t=${TOKEN}`, refused, { host: '127.0.0.1' }],
    [`/overlay/render/wheel?t=${TOKEN}`, refused, { host: '127.0.0.1:9' }],
    [`/overlay/render/wheel?t=${TOKEN}`, { status: 200 }, { host: `localhost:${port}` }],
    [`/overlay/render/upper?t=${TOKEN}`, { status: 200 }],
    [`/overlay/render/tampered?t=${TOKEN}`, jsonError(409, 'overlay integrity check failed')],
    [`/overlay/render/otherkey?t=${TOKEN}`, jsonError(500, 'overlay decrypt failed')],
    [`/overlay/render/unlisted?t=${TOKEN}`, jsonError(404, 'overlay not bundled')],
    [`/overlay/render/gone?t=${TOKEN}`, jsonError(404, 'overlay not found')],
    [`/overlay/render/headless?t=${TOKEN}`, { status: 500, type: TEXT_TYPE, body: 'Internal Server Error' }],
    // Names that try to leave the folder never reach the file system.
    [`/overlay/render/%2e%2e%2fwheel?t=${TOKEN}`, jsonError(400, 'invalid overlay name')],
    [`/overlay/render/..%5cwheel?t=${TOKEN}`, jsonError(400, 'invalid overlay name')],
    [`/overlay/render/c:wheel?t=${TOKEN}`, jsonError(400, 'invalid overlay name')],
    [`/overlay/render/-wheel?t=${TOKEN}`, jsonError(400, 'invalid overlay name')],
    [`/overlay/render/wheel%00?t=${TOKEN}`, NOT_FOUND_TEXT],
  ]);
  await stop(s);
});

test('scripts: looked up in the folder itself, checked against the manifest', async () => {
  const s = await serve();
  const script = { status: 200, type: 'application/javascript; charset=utf-8', body: SCRIPT, headers: { 'cache-control': 'no-cache' } };
  await check(s.port, [
    ['/overlays/app.js', script],
    ['/api/overlays/a/b/app.js', script],
    ['/overlays/..%2f..%2fapp.js', script],
    // Ranges are not honoured for scripts.
    ['/overlays/app.js', script, { range: 'bytes=0-3' }],
    ['/overlays/APP.JS', jsonError(404, 'js not bundled')],
    ['/overlays/-app.js', jsonError(400, 'invalid js filename')],
    ['/overlays/a%20b.js', jsonError(400, 'invalid js filename')],
    ['/overlays/tampered.js', jsonError(409, 'js integrity check failed')],
    ['/overlays/otherkey.js', jsonError(500, 'js decrypt failed')],
    ['/overlays/gone.js', jsonError(404, 'js not found')],
    ['/overlays/a%00.js', NOT_FOUND_TEXT],
  ]);
  await stop(s);
});

test('media assets: encrypted copies, plain files, byte ranges and entity tags', async () => {
  const s = await serve();
  const { port } = s;
  const clip = (status, from, to, extra = {}) => ({
    status,
    type: 'video/mp4',
    bytes: CLIP.subarray(from, to + 1),
    headers: { 'accept-ranges': 'bytes', 'cache-control': 'no-cache', etag: undefined, ...extra },
  });
  const unsatisfiable = (len) => ({ status: 416, body: '', headers: { 'content-range': `bytes */${len}` } });
  await check(port, [
    ['/overlays/clip.mp4', clip(200, 0, 999)],
    ['/overlays/clip.mp4', clip(206, 0, 499, { 'content-range': 'bytes 0-499/1000', 'content-length': '500' }), { range: 'bytes=0-499' }],
    ['/overlays/clip.mp4', clip(206, 800, 999, { 'content-range': 'bytes 800-999/1000' }), { range: 'bytes=-200' }],
    ['/api/overlays/clip.mp4', clip(206, 900, 999, { 'content-range': 'bytes 900-999/1000' }), { range: ' bytes=900- ' }],
    ['/overlays/clip.mp4', clip(206, 0, 999, { 'content-range': 'bytes 0-999/1000' }), { range: 'bytes=-5000' }],
    ['/overlays/clip.mp4', unsatisfiable(1000), { range: 'bytes=0-1000' }],
    ['/overlays/clip.mp4', unsatisfiable(1000), { range: 'bytes=500-100' }],
    ['/overlays/clip.mp4', unsatisfiable(1000), { range: 'bytes=99999999999999999999999-' }],
    ['/overlays/clip.mp4', clip(200, 0, 999), { range: 'bytes=abc' }],
    ['/overlays/clip.mp4', clip(200, 0, 999), { range: 'items=0-1' }],
    ['/overlays/clip.mp4', clip(200, 0, 999), { range: 'bytes=-' }],
    ['/overlays/broken.webm', jsonError(500, 'asset decrypt failed')],
    ['/overlays/empty.gif', unsatisfiable(0), { range: 'bytes=0-0' }],
    ['/overlays/img/com0.png', { status: 200, type: 'image/png', bytes: LOGO }],
    ['/overlays/x/../logo.png', { status: 200, type: 'image/png', bytes: LOGO }],
  ]);

  const stat = fs.statSync(path.join(s.dir, 'logo.png'), { bigint: true });
  const tag = `W/"${stat.size}-${stat.mtimeNs / 1000000n}"`;
  const first = await request(port, '/overlays/logo.png');
  assert.equal(first.status, 200);
  assert.equal(first.headers.etag, tag);
  assert.equal(first.headers['cache-control'], 'public, max-age=0');
  // No conditional handling: a matching If-None-Match still gets the body.
  const again = await request(port, '/overlays/logo.png', { 'if-none-match': tag });
  assert.equal(again.status, 200);
  assert.equal(again.headers.etag, tag);
  assert.ok(again.bytes.equals(LOGO));
  const part = await request(port, '/overlays/logo.png', { range: 'bytes=4-9' });
  assert.equal(part.status, 206);
  assert.equal(part.headers.etag, tag);
  assert.equal(part.bytes.toString(), LOGO.subarray(4, 10).toString());
  await stop(s);
});

test('asset paths that leave the folder or name devices are refused', async () => {
  const s = await serve();
  const secret = `${path.basename(s.dir)}-secret.txt`;
  const notFound = jsonError(404, 'not found');
  await check(s.port, [
    [`/overlays/..%2f${secret}`, NOT_FOUND_TEXT],
    [`/overlays/%2e%2e/${secret}`, NOT_FOUND_TEXT],
    [`/overlays/%2E%2E%2F${secret}`, NOT_FOUND_TEXT],
    [`/overlays/..%5c${secret}`, NOT_FOUND_TEXT],
    [`/overlays/..\\${secret}`, NOT_FOUND_TEXT],
    [`/overlays/img/..%2f..%2f..%2f${secret}`, NOT_FOUND_TEXT],
    [`/overlays/${encodeURIComponent(path.join(path.dirname(s.dir), secret))}`, NOT_FOUND_TEXT],
    ['/overlays/c:/logo.png', notFound],
    ['/overlays/c%3a%5clogo.png', notFound],
    ['/overlays/logo.png:stream', notFound],
    ['/overlays/img/con.png', notFound],
    ['/overlays/img/Com3.gif', notFound],
    ['/overlays/NUL', notFound],
    ['/overlays/lpt1.txt', notFound],
    ['/overlays/logo.png.', notFound],
    ['/overlays/logo.png%20', notFound],
    ['/overlays/logo.png%00', NOT_FOUND_TEXT],
    ['/overlays/logo.png%00.txt', NOT_FOUND_TEXT],
    ['/overlays/wheel.html', notFound],
    ['/overlays/wheel.HTML', notFound],
    ['/overlays/wheel.html.enc', notFound],
    ['/overlays/clip.mp4.enc', notFound],
    ['/overlays/missing.png', NOT_FOUND_TEXT],
    ['/overlays/img', NOT_FOUND_TEXT],
  ]);
  await stop(s);
});

// What the page reports, one line per request, in arrival order.
async function reportListener() {
  const seen = [];
  const waiters = [];
  const server = http.createServer((req, res) => {
    seen.push(decodeURIComponent(req.url.slice(req.url.indexOf('?') + 1)));
    res.end();
    for (const w of waiters.splice(0)) w();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  // A page that never reports fails the case instead of hanging the run.
  const next = async (n) => {
    const deadline = Date.now() + 30000;
    while (seen.length < n) {
      if (Date.now() > deadline) return `no report ${n} (seen: ${seen.join(', ')})`;
      await new Promise((r) => { waiters.push(r); setTimeout(r, 1000); });
    }
    return seen[n - 1];
  };
  return { url: `http://127.0.0.1:${server.address().port}/seen`, next, seen, close: () => server.close() };
}

test('in headless Chromium a rendered page connects with the browser client and hears the shutdown', async (t) => {
  const s = await serve();
  const reports = await reportListener();
  t.after(() => reports.close());
  openInChromium(t, `http://127.0.0.1:${s.port}/overlay/render/live?t=${TOKEN}&report=${encodeURIComponent(reports.url)}`);
  await reports.next(2);
  assert.deepEqual([...reports.seen].sort(), ['connect', 'guard false no notice']);
  s.sendJson({ type: 'shutdown' });
  assert.equal(await reports.next(3), 'server:shutdown desktop-stop false');
  assert.equal(await s.exit(), 0);
});

test('in headless Chromium a page reached through a proxy is paused by its guard', async (t) => {
  const s = await serve();
  const reports = await reportListener();
  t.after(() => reports.close());
  // A forwarding proxy on another port that names the server's port in Host,
  // so the server renders the page and only the guard can tell.
  const proxy = http.createServer((req, res) => {
    const upstream = http.request({
      host: '127.0.0.1', port: s.port, path: req.url, method: req.method, agent: false,
      headers: { ...req.headers, host: `127.0.0.1:${s.port}` },
    }, (up) => {
      res.writeHead(up.statusCode, up.headers);
      up.pipe(res);
    });
    req.pipe(upstream);
  });
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
  t.after(() => proxy.close());
  openInChromium(t, `http://127.0.0.1:${proxy.address().port}/overlay/render/live?t=${TOKEN}&report=${encodeURIComponent(reports.url)}`);
  // The socket is refused too: its Origin names the proxy's port. Either may
  // report first.
  await reports.next(2);
  assert.deepEqual([...reports.seen].sort(), ['connect_error proxied', 'guard true This Corvantis overlay must be opened directly from the Corvantis app. It looks like it was opened through another program, so it has been paused — re-copy the overlay URL from Corvantis into your browser source.']);
  await stop(s);
});
