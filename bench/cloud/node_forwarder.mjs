// The comparison forwarder: the npm socket.io client signing each event
// with Node's crypto, fed the same forward_event lines on stdin as the
// service. Queues events until the cloud hands out its session secret.
//   node bench/cloud/node_forwarder.mjs CLOUD_URL TOKEN SERVER_ID USERNAME
import { createHmac, randomUUID } from 'node:crypto';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/e2e/package.json', import.meta.url));
const { io } = require('socket.io-client');

const [url, token, serverId, username] = process.argv.slice(2);
const socket = io(url, { path: '/api/ws', transports: ['websocket'], auth: { sessionToken: token } });
let key = null;
const queue = [];

function send(type, data) {
  const payload = { serverId, username, type, data };
  const signature = createHmac('sha256', key).update(JSON.stringify(payload)).digest('hex');
  socket.emit('desktop:event', { ...payload, signature, eventId: randomUUID() });
}

socket.on('connect', () => {
  socket.emit('desktop:register', { serverId });
  socket.emit('desktop:connect', { serverId, tiktokUsername: username, forceConnect: false, sessionCheckOnly: false });
});
socket.on('desktop:connected', (d) => {
  key = Buffer.from(d.sessionSecret, 'hex');
  for (const [type, data] of queue.splice(0)) send(type, data);
});
createInterface({ input: process.stdin }).on('line', (line) => {
  const m = JSON.parse(line);
  if (m.type !== 'forward_event') return;
  if (key) send(m.event_type, m.data); else queue.push([m.event_type, m.data]);
}).on('close', () => { socket.close(); process.exit(0); });
