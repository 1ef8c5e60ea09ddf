// The cloud link's throughput and latency: forward_event lines into the
// service, signed "desktop:event" packets out at a fake cloud (the npm
// socket.io server over HTTPS, checking every signature from the received
// bytes), beside a Node forwarder (bench/cloud/node_forwarder.mjs) against
// the same server in the same run.
//  (1) burst: N lines written at once, events/s from the first write to the
//      last signed event received;
//  (2) paced: M events one per millisecond, p50/p99 latency from the line's
//      write to the cloud's receipt.
// Run: node bench/cloud_bench.mjs [path to corvantis-sidecar] [N] [M]
// The cloud is one Node thread and may be the ceiling for both forwarders;
// VERIFY_EVERY=k checks only every k-th signature to lift that ceiling.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import { createHmac } from 'node:crypto';
import https from 'node:https';
import { createRequire } from 'node:module';
import { makeTls } from '../tests/e2e/cloud/tls.mjs';

const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url));
const { Server } = require('socket.io');

const bin = process.argv[2] ?? 'build/release/corvantis-sidecar';
const burst = Number(process.argv[3] ?? 100000);
const paced = Number(process.argv[4] ?? 3000);
const SECRET = 'ab'.repeat(32);
const key = Buffer.from(SECRET, 'hex');

const tls = makeTls();
const server = https.createServer({ key: readFileSync(tls.key), cert: readFileSync(tls.cert) });
const ioServer = new Server(server, { path: '/api/ws', transports: ['websocket'], maxHttpBufferSize: 4e6 });
let onSigned = () => {};
let bad = 0;
let seen = 0;
const verifyEvery = Number(process.env.VERIFY_EVERY ?? 1);
ioServer.on('connection', (socket) => {
  socket.on('desktop:connect', () => socket.emit('desktop:connected', { sessionSecret: SECRET }));
  socket.conn.on('packet', (p) => {
    if (p.type !== 'message' || !p.data.startsWith('2["desktop:event",')) return;
    const now = performance.now();
    const object = p.data.slice(18, -1);
    const at = object.lastIndexOf(',"signature":"');
    const signature = object.slice(at + 14, at + 78);
    if (seen++ % verifyEvery === 0 && createHmac('sha256', key).update(object.slice(0, at) + '}').digest('hex') !== signature) bad += 1;
    const seq = /"seq":(\d+)/.exec(object);
    onSigned(Number(seq[1]), now);
  });
});
server.listen(0, '127.0.0.1');
await once(server, 'listening');
const url = `https://localhost:${server.address().port}`;

// A gift as the studio gives it, with a sequence number and a spare field.
const line = (seq) => JSON.stringify({ type: 'forward_event', event_type: 'gift', data: {
  seq, msgId: 7000000000000 + seq, userId: '6812345678901234567', uniqueId: 'viewer_name', nickname: 'Viewer Name',
  profilePictureUrl: 'https://p16-sign.example/avatar/abc.webp', giftId: 5655, giftType: 1, repeatCount: 3,
  repeatEnd: true, diamondCount: 1, groupId: '1700000000000' } }) + '\n';

function start(which) {
  const env = { ...process.env, SSL_CERT_FILE: tls.ca, NODE_EXTRA_CA_CERTS: tls.ca, NO_COLOR: '1' };
  if (which === 'service') {
    const p = spawn(bin, [], { stdio: ['pipe', 'ignore', 'ignore'], env });
    p.stdin.write(JSON.stringify({ type: 'configure', config: { cloud_url: url, cloud_token: 't', server_id: 's-1', tiktok_username: 'me' } }) + '\n');
    return p;
  }
  return spawn(process.execPath, [new URL('./cloud/node_forwarder.mjs', import.meta.url).pathname, url, 't', 's-1', 'me'],
    { stdio: ['pipe', 'ignore', 'inherit'], env });
}

async function run(which) {
  const p = start(which);
  // Warm up: one event through, so the session is ready before timing.
  await new Promise((resolve) => { onSigned = resolve; p.stdin.write(line(0)); });

  let got = 0;
  const t0 = performance.now();
  const done = new Promise((resolve) => { onSigned = (_, now) => { if (++got === burst) resolve(now); }; });
  p.stdin.write(Array.from({ length: burst }, (_, i) => line(i + 1)).join(''));
  const rate = burst / ((await done) - t0) * 1000;

  const sentAt = new Map();
  const latencies = [];
  const pacedDone = new Promise((resolve) => {
    onSigned = (seq, now) => { latencies.push(now - sentAt.get(seq)); if (latencies.length === paced) resolve(); };
  });
  for (let i = 0; i < paced; i += 1) {
    const seq = burst + 1 + i;
    sentAt.set(seq, performance.now());
    p.stdin.write(line(seq));
    await new Promise((r) => setTimeout(r, 1));
  }
  await pacedDone;
  latencies.sort((a, b) => a - b);
  const pct = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))].toFixed(3);
  const rss = Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${p.pid}/status`, 'utf8'))[1]);
  p.stdin.end();
  await once(p, 'exit');
  return { forwarder: which, burst, events_per_s: Math.round(rate), paced, p50_ms: pct(0.5), p99_ms: pct(0.99), rss_kib: rss };
}

const rows = [];
for (const which of ['service', 'node', 'service', 'node']) {
  const row = await run(which);
  console.log(JSON.stringify(row));
  rows.push(row);
}
console.log(`bad signatures: ${bad}`);
ioServer.close();
server.closeAllConnections?.();
tls.remove();
process.exit(bad === 0 ? 0 : 1);
