// The avatar proxy through the real binary against real HTTPS image hosts on
// loopback ("*.localhost", trusted through a test CA that only the service's
// mount namespace sees, with_test_ca.sh): hostile content types opened in
// headless Chromium, one slow image host beside a fast one, and any number
// of image hosts that never answer beside a fast one. The overlay
// ports are fixed, so CMake runs this file alone, in a network namespace of
// its own where it can.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Sidecar, openInChromium } from './harness.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const OPENSSL = process.env.OPENSSL ?? 'openssl';
// The hosts that never answer: stall0.localhost, stall1.localhost, ...
const STALLING = Array.from({ length: 30 }, (_, i) => `stall${i}.localhost`);
const HOSTS = ['img.localhost', 'slow.localhost', 'fast.localhost', 'trickle.localhost', ...STALLING];

// A test CA and a certificate for the image hosts, signed by it.
function makeCerts() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-avatar-tls-'));
  const file = (name) => path.join(dir, name);
  execFileSync(OPENSSL, ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2', '-subj', '/CN=Test Image CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], { stdio: 'pipe' });
  execFileSync(OPENSSL, ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=img.localhost'], { stdio: 'pipe' });
  fs.writeFileSync(file('server.ext'), `subjectAltName=${HOSTS.map((h) => `DNS:${h}`).join(',')}\n` +
    'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  execFileSync(OPENSSL, ['x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-out', file('server.pem'), '-days', '2', '-extfile', file('server.ext')], { stdio: 'pipe' });
  return { ca: file('ca.pem'), key: file('server.key'), cert: file('server.pem'),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// The service can be made to trust the test CA only where a mount namespace
// can be made.
const canTrustTestCa = spawnSync(path.join(HERE, 'with_test_ca.sh'), [], {
  env: { ...process.env, TEST_CA_FILE: '/dev/null', SIDECAR_BIN: 'true' },
}).status === 0;

let tls;
before(() => { tls = makeCerts(); });
after(() => tls?.remove());

// An image host: `answer(req, res)` serves every request it gets.
async function imageHost(answer) {
  const server = https.createServer({ key: fs.readFileSync(tls.key), cert: fs.readFileSync(tls.cert) }, answer);
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { port: server.address().port, close: () => { server.closeAllConnections(); server.close(); } };
}

async function serve() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-avatar-home-'));
  const s = new Sidecar({
    bin: path.join(HERE, 'with_test_ca.sh'),
    env: { TEST_CA_FILE: tls.ca, LOCALAPPDATA: home, APPDATA: home, HOME: home, CORVANTIS_AVATAR_HOSTS: 'localhost' },
  });
  // A loaded machine starts a sanitizer build slowly; these limits only
  // keep a missing answer from hanging the run.
  assert.equal((await s.next(60000)).type, 'ready');
  s.sendJson({ type: 'configure', config: { overlay_token: 'overlay-secret', overlays_dir: home, overlay_key_hex: 'ab'.repeat(32) } });
  const { msg } = await s.nextOfType('overlay_listening', 60000);
  s.port = msg.port;
  return s;
}

async function stop(s) {
  s.sendJson({ type: 'shutdown' });
  assert.equal(await s.exit(60000), 0);
}

const proxied = (port, src) => `http://127.0.0.1:${port}/api/avatar?src=${encodeURIComponent(src)}`;

// One GET on its own connection: status, headers, body and when it ended.
function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, { agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks), at: Date.now() }));
    }).on('error', reject);
  });
}

// A 1x1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

// What a script that runs tells the page holding its frame (and the test's
// listener, as a second witness).
const tell = (report, kind) => `parent.postMessage('ran ${kind} ' + location.origin, '*');` +
  `fetch('${report}?ran ${kind}', { mode: 'no-cors' });`;
const html = (report, kind) => `<html><body><script>${tell(report, kind)}</script></body></html>`;
const svg = (report, kind) => `<svg xmlns="http://www.w3.org/2000/svg"><script>${tell(report, kind)}</script></svg>`;

// [path, content type, body maker]: answers that hold a script under a type
// that starts like an image's.
const HOSTILE = [
  ['/list-html', 'image/png,text/html', html],
  ['/empty-param-html', 'image/x;,text/html', html],
  ['/list-svg', 'image/png, image/svg+xml', svg],
  ['/svg', 'image/svg+xml', svg],
];

test('in headless Chromium an image host answering a script under an image-like type runs no script on the overlay origin', { skip: !canTrustTestCa && 'no mount namespace for the test CA' }, async (t) => {
  // The test's own origin: the page holding the frames, the same hostile
  // answers served directly (they show the browser does run them), and the
  // reports.
  const reports = [];
  let report;
  const waiters = [];
  const page = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/seen') {
      reports.push(decodeURIComponent(url.search.slice(1)));
      res.end();
      for (const w of waiters.splice(0)) w();
      return;
    }
    const hostile = HOSTILE.find(([p]) => `/direct${p}` === url.pathname);
    if (hostile) {
      res.writeHead(200, { 'content-type': hostile[1] });
      res.end(hostile[2](report, `direct${hostile[0]}`));
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(page.html);
  });
  await new Promise((r) => page.listen(0, '127.0.0.1', r));
  t.after(() => page.close());
  const origin = `http://127.0.0.1:${page.address().port}`;
  report = `${origin}/seen`;

  const upstream = await imageHost((req, res) => {
    const hostile = HOSTILE.find(([p]) => p === req.url);
    if (hostile) {
      res.writeHead(200, { 'content-type': hostile[1] });
      res.end(hostile[2](report, `proxied${hostile[0]}`));
    } else {
      res.writeHead(200, { 'content-type': 'image/png' });
      res.end(PNG);
    }
  });
  t.after(() => upstream.close());
  const s = await serve();
  t.after(() => s.kill());
  const image = (p) => `https://img.localhost:${upstream.port}${p}`;

  // The page reports once everything in it has loaded and every direct
  // frame's script has spoken: what ran, and whether the proxied picture
  // showed.
  const direct = HOSTILE.map(([p]) => `ran direct${p}`);
  page.html = `<html><body>
<script>
  const ran = [];
  addEventListener('message', (e) => { ran.push(String(e.data)); done(); });
  let loaded = false;
  const expected = ${JSON.stringify(direct)};
  function done() {
    if (!loaded || !expected.every((d) => ran.some((r) => r.startsWith(d + ' ')))) return;
    // One more turn for messages already on their way.
    setTimeout(() => fetch('/seen?' + encodeURIComponent(JSON.stringify({ ran: ran.sort(), picture: pic.naturalWidth }))), 200);
    loaded = false;
  }
  addEventListener('load', () => { loaded = true; done(); });
</script>
${HOSTILE.map(([p]) => `<iframe src="${proxied(s.port, image(p))}"></iframe>`).join('\n')}
<img id="pic" src="${proxied(s.port, image('/a.png'))}">
${HOSTILE.map(([p]) => `<iframe src="/direct${p}"></iframe>`).join('\n')}
</body></html>`;
  openInChromium(t, `${origin}/frames`);
  const deadline = Date.now() + 60000;
  let summary;
  while (!(summary = reports.find((r) => r.startsWith('{')))) {
    assert.ok(Date.now() < deadline, `no summary from the page (reports: ${reports.join(', ')})`);
    await new Promise((r) => { waiters.push(r); setTimeout(r, 1000); });
  }
  const { ran, picture: width } = JSON.parse(summary);
  assert.equal(width, 1, 'the proxied picture shows');
  assert.deepEqual(ran, direct.map((d) => `${d} ${origin}`).sort(), 'only the directly served scripts ran');
  assert.deepEqual(reports.filter((r) => r.startsWith('ran proxied')), []);
  // And as a plain client sees them.
  for (const [p, type] of HOSTILE) {
    const res = await get(proxied(s.port, image(p)));
    assert.deepEqual([res.status, res.body.length], [502, 0], `${type}: ${res.headers['content-type']}`);
  }
  const picture = await get(proxied(s.port, image('/a.png')));
  assert.equal(picture.status, 200);
  assert.ok(picture.body.equals(PNG));
  assert.equal(picture.headers['content-type'], 'image/png');
  assert.equal(picture.headers['x-content-type-options'], 'nosniff');
  assert.equal(picture.headers['content-security-policy'], "default-src 'none'; sandbox");
  await stop(s);
});

test('a slow image host holds only its own slots: another host\'s avatars come back while it stalls, requests beyond its slots get 503', { skip: !canTrustTestCa && 'no mount namespace for the test CA' }, async (t) => {
  // The slow host answers when the test lets it, or 15 s after a request
  // at the latest (it was found answering after 7 s).
  let slowSeen = 0;
  let slowAnswered = 0;
  let releasedAt = Infinity;
  const held = [];
  const seenWaiters = [];
  const upstream = await imageHost((req, res) => {
    const answer = () => { res.writeHead(200, { 'content-type': 'image/png' }); res.end(PNG); };
    if (!req.headers.host.startsWith('slow.')) return answer();
    slowSeen += 1;
    for (const w of seenWaiters.splice(0)) w();
    let done = false;
    const slowAnswer = () => { if (!done) { done = true; slowAnswered += 1; answer(); } };
    held.push(slowAnswer);
    setTimeout(slowAnswer, 15000);
  });
  t.after(() => upstream.close());
  const s = await serve();
  t.after(() => s.kill());
  const avatar = (host, i) => proxied(s.port, `https://${host}.localhost:${upstream.port}/${i}.png`);
  const timed = async (url) => {
    const from = Date.now();
    const res = await get(url);
    return { ...res, ms: res.at - from };
  };

  const baseline = await timed(avatar('fast', 'warm'));
  assert.equal(baseline.status, 200);

  let answered = 0;
  const slow = Array.from({ length: 40 }, (_, i) => get(avatar('slow', i))
    .catch((e) => ({ status: String(e), at: Infinity }))
    .finally(() => { answered += 1; }));
  // Once the slow host holds requests ...
  while (slowSeen < 6) await new Promise((r) => { seenWaiters.push(r); setTimeout(r, 1000); });
  // ... the fast host's avatars still come back before it has answered any.
  const during = [];
  for (let i = 0; i < 3; i++) {
    const res = await timed(avatar('fast', i));
    during.push({ status: res.status, ms: res.ms, slowAnsweredBefore: slowAnswered });
  }
  console.log(`fast avatar: ${baseline.ms} ms alone, ${during.map((d) => d.ms).join(', ')} ms while the slow host stalls`);
  assert.deepEqual(during.map((d) => [d.status, d.slowAnsweredBefore]), [[200, 0], [200, 0], [200, 0]]);

  // The requests beyond the slow host's slots are answered while it still
  // stalls; then it answers the ones it got.
  while (answered < 40 - slowSeen && slowAnswered === 0) await new Promise((r) => setTimeout(r, 100));
  releasedAt = Date.now();
  for (const answer of held) answer();
  const answers = await Promise.all(slow);
  const served = answers.filter((a) => a.status === 200);
  const busy = answers.filter((a) => a.status === 503);
  assert.deepEqual([served.length, busy.length, slowSeen], [6, 34, 6]);
  assert.ok(busy.every((a) => a.at <= releasedAt && a.body.length === 0));
  await stop(s);
});

// [stalling hosts, avatars asked of each]: enough to ask for every slot of
// the proxy (12) and more.
const STALL_CASES = [[2, 8], [30, 1]];

for (const [hosts, each] of STALL_CASES) {
  test(`${hosts} image hosts that accept and never answer leave a slot for a fast host's avatars`, { skip: !canTrustTestCa && 'no mount namespace for the test CA' }, async (t) => {
    let stallSeen = 0;
    const seenWaiters = [];
    const held = [];
    const upstream = await imageHost((req, res) => {
      if (!req.headers.host.startsWith('stall')) {
        res.writeHead(200, { 'content-type': 'image/png' });
        res.end(PNG);
        return;
      }
      // Never answered; the connection ends with the test.
      held.push(res);
      stallSeen += 1;
      for (const w of seenWaiters.splice(0)) w();
    });
    t.after(() => upstream.close());
    const s = await serve();
    t.after(() => s.kill());
    const avatar = (host, i) => proxied(s.port, `https://${host}:${upstream.port}/${i}.png`);

    assert.equal((await get(avatar('fast.localhost', 'warm'))).status, 200);
    const stalled = [];
    for (let i = 0; i < each; i++) {
      for (const host of STALLING.slice(0, hosts)) {
        stalled.push(get(avatar(host, i)).catch((e) => ({ status: String(e) })));
      }
    }
    // Once the stalling hosts hold as many fetches as the proxy runs at a
    // time ...
    while (stallSeen < 12) await new Promise((r) => { seenWaiters.push(r); setTimeout(r, 1000); });
    // ... the fast host's avatars are still served.
    const fast = [];
    for (let i = 0; i < 3; i++) fast.push((await get(avatar('fast.localhost', i))).status);
    assert.deepEqual(fast, [200, 200, 200]);
    // Every avatar of a host that never answers is answered once, as a
    // failed fetch or a busy proxy.
    const statuses = (await Promise.all(stalled)).map((r) => r.status);
    assert.deepEqual(statuses.filter((st) => st !== 502 && st !== 503), [], statuses.join(','));
    await stop(s);
  });
}

test('an image host that sends nothing is given up on before one that started earlier and keeps sending', { skip: !canTrustTestCa && 'no mount namespace for the test CA' }, async (t) => {
  // The trickling host answers at once and then sends its body a byte at a
  // time for longer than a fetch may take; the stalling one sends nothing.
  let sending = () => {};
  const sendingStarted = new Promise((r) => { sending = r; });
  const held = [];
  const upstream = await imageHost((req, res) => {
    if (req.headers.host.startsWith('stall')) return void held.push(res);
    res.writeHead(200, { 'content-type': 'image/png', 'content-length': 100000 });
    res.write('x');
    const timer = setInterval(() => res.write('x'), 200);
    res.on('close', () => clearInterval(timer));
    sending();
  });
  t.after(() => upstream.close());
  const s = await serve();
  t.after(() => s.kill());
  const avatar = (host) => proxied(s.port, `https://${host}:${upstream.port}/a.png`);

  const ended = [];
  const trickle = get(avatar('trickle.localhost')).then((r) => { ended.push('sending'); return r.status; });
  await sendingStarted;
  const stall = get(avatar('stall0.localhost')).then((r) => { ended.push('silent'); return r.status; });
  // Both fail (the trickle outlasts the fetch's time limit), the silent one
  // first though it was asked for later.
  assert.deepEqual(await Promise.all([trickle, stall]), [502, 502]);
  assert.deepEqual(ended, ['silent', 'sending']);
  await stop(s);
});
