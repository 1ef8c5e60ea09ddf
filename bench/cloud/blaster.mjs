// The fake cloud's own ceiling: a client on the npm `ws` package that opens
// the session as a forwarder does, signs COUNT events before it starts, says
// "ready" on stdout, and on a line on stdin sends them all as fast as its
// socket takes them. Whatever rate the cloud then counts is the most it can
// count from one connection.
//   node bench/cloud/blaster.mjs CLOUD_URL TOKEN COUNT FIRST_SEQ   (NODE_EXTRA_CA_CERTS for the CA)
import { createHmac, randomUUID } from 'node:crypto';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/e2e/package.json', import.meta.url));
const WebSocket = require('ws');

const [url, token, countText, firstText] = process.argv.slice(2);
const count = Number(countText);
const first = Number(firstText);
const ws = new WebSocket(`${url.replace(/^http/, 'ws')}/api/ws/?EIO=4&transport=websocket`, { perMessageDeflate: false });
ws.on('error', (e) => { console.error(`blaster: ${e.message}`); process.exit(1); });

const secret = await new Promise((resolve) => {
  ws.on('message', function onMessage(buf) {
    const text = buf.toString();
    if (text[0] === '0') ws.send(`40${JSON.stringify({ sessionToken: token })}`);
    else if (text.startsWith('40')) ws.send(`42${JSON.stringify(['desktop:connect', { serverId: 's-1' }])}`);
    else if (text === '2') ws.send('3');
    else if (text.startsWith('42["desktop:connected"')) { ws.off('message', onMessage); resolve(JSON.parse(text.slice(2))[1].sessionSecret); }
  });
});
ws.on('message', (buf) => { if (buf.length === 1 && buf[0] === 0x32) ws.send('3'); });

const key = Buffer.from(secret, 'hex');
const frames = Array.from({ length: count }, (_, i) => {
  const seq = first + i;
  const payload = JSON.stringify({ serverId: 's-1', username: 'me', type: 'gift', data: {
    seq, msgId: 7000000000000 + seq, userId: '6812345678901234567', uniqueId: 'viewer_name', nickname: 'Viewer Name',
    profilePictureUrl: 'https://p16-sign.example/avatar/abc.webp', giftId: 5655, giftType: 1, repeatCount: 3,
    repeatEnd: true, diamondCount: 1, groupId: '1700000000000' } });
  const signature = createHmac('sha256', key).update(payload).digest('hex');
  return `42["desktop:event",${payload.slice(0, -1)},"signature":"${signature}","eventId":"${randomUUID()}"}]`;
});
process.stdout.write('ready\n');
const input = createInterface({ input: process.stdin });
await once(input, 'line');
let next = 0;
// A few thousand sends a turn, so the socket's writes and the pings keep theirs.
(function pump() {
  for (let k = 0; k < 2000 && next < count; k += 1) ws.send(frames[next++]);
  if (next < count) setImmediate(pump);
})();
await once(input, 'close');
ws.close();
process.exit(0);
