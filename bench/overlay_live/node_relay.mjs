// The live-event bench's Node counterpart of the service: an npm socket.io
// server that reads the same forward_event lines from its stdin and emits
// what the service emits to every page for a gift: "gift" with
// "isStreakEnd" in place of "giftType" and "repeatEnd", and the
// "lastGifter" / "lastEvent" records, each user's at most once in 5 minutes.
// Prints "listening <port>" once it listens.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';

const require = createRequire(new URL('../../tests/e2e/package.json', import.meta.url));
const { Server } = require('socket.io');

const HELD_ROOM = 'sr:q';
const DEDUPE_MS = 300000;
const KEYS_CAP = 20000;

const http = createServer();
const io = new Server(http, { path: '/api/ws' });
io.on('connection', (socket) => {
  const token = socket.handshake.auth?.presetToken;
  if (typeof token === 'string' && token !== '') socket.join(`preset:${token}`);
});

const text = (v) => (typeof v === 'string' ? v : '');
const lastKeys = new Map();  // "kind:user" -> ms, oldest first

function recordLastGifter(gift) {
  const user = gift.user && typeof gift.user === 'object' ? gift.user : gift;
  const field = (k) => text(user[k]) || text(gift[k]);
  const uniqueId = field('uniqueId');
  const userId = field('userId') || uniqueId;
  const now = Date.now();
  if (userId !== '') {
    const key = `lastGifter:${userId}`;
    const at = lastKeys.get(key);
    if (at !== undefined && now - at < DEDUPE_MS) return;
    lastKeys.delete(key);
    lastKeys.set(key, now);
    if (lastKeys.size > KEYS_CAP) lastKeys.delete(lastKeys.keys().next().value);
  }
  const record = { uniqueId, userId, nickname: field('nickname') || uniqueId, profilePictureUrl: field('profilePictureUrl') };
  io.except(HELD_ROOM).emit('lastGifter', { user: record, timestamp: now });
  io.except(HELD_ROOM).emit('lastEvent', { kind: 'lastGifter', user: record, timestamp: now });
}

function giftRelay(gift) {
  const ticking = gift.giftType === 1 && !gift.repeatEnd;
  const { giftType, repeatEnd, isStreakEnd, ...rest } = gift;
  return { ...rest, isStreakEnd: !ticking };
}

createInterface({ input: process.stdin }).on('line', (line) => {
  let msg;
  try { msg = JSON.parse(line); } catch { return; }
  if (msg?.type !== 'forward_event' || msg.event_type !== 'gift') return;
  const gift = msg.data;
  if (!gift || typeof gift !== 'object') return;
  recordLastGifter(gift);
  io.except(HELD_ROOM).emit('gift', giftRelay(gift));
});
process.stdin.on('end', () => process.exit(0));

http.listen(0, '127.0.0.1', () => console.log(`listening ${http.address().port}`));
