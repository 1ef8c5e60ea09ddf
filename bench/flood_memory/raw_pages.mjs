// Pages that speak Engine.IO v4 over WebSocket by hand, on bare TCP sockets
// (flood_memory_bench.mjs, scenario `large`): the upgrade, the handshake and
// the namespace connect written out, pings answered, and events sent as
// ready text frames as fast as the socket takes them, with no client
// library's encoding or pacing between them.
import crypto from 'node:crypto';
import net from 'node:net';

// A client's frame: masked, as the protocol asks; the zero mask leaves the
// payload as it is, so one frame can be built once and written many times.
export function clientFrame(text, opcode = 0x1) {
  const payload = Buffer.from(text);
  const n = payload.length;
  const head = n < 126 ? Buffer.from([0x80 | opcode, 0x80 | n])
    : n < 65536 ? Buffer.from([0x80 | opcode, 0x80 | 126, n >> 8, n & 255])
      : Buffer.from([0x80 | opcode, 0x80 | 127, 0, 0, 0, 0, ...[24, 16, 8, 0].map((b) => (n >>> b) & 255)]);
  return Buffer.concat([head, Buffer.alloc(4), payload]);
}

// Server frames out of a growing buffer: returns the messages complete so
// far and keeps the rest. Control frames are passed on with their opcode.
function takeFrames(state) {
  const out = [];
  for (;;) {
    const b = state.buffer;
    if (b.length < 2) return out;
    let len = b[1] & 127;
    let at = 2;
    if (len === 126) { if (b.length < 4) return out; len = b.readUInt16BE(2); at = 4; }
    else if (len === 127) { if (b.length < 10) return out; len = Number(b.readBigUInt64BE(2)); at = 10; }
    if (b.length < at + len) return out;
    const fin = (b[0] & 0x80) !== 0;
    const opcode = b[0] & 15;
    const data = b.subarray(at, at + len);
    state.buffer = b.subarray(at + len);
    if (opcode >= 8) { out.push({ opcode, data }); continue; }
    state.parts.push(data);
    if (opcode !== 0) state.opcode = opcode;
    if (fin) {
      out.push({ opcode: state.opcode, data: Buffer.concat(state.parts) });
      state.parts = [];
    }
  }
}

// One page: resolves once the service said "overlay:initialState". The
// page answers the service's pings for as long as it lives; `received`
// counts the events it was sent.
export function rawPage(port, auth, { path = '/api/ws/' } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.setNoDelay(true);
    const key = crypto.randomBytes(16).toString('base64');
    const state = { buffer: Buffer.alloc(0), parts: [], opcode: 1 };
    const page = { socket, received: 0, closed: false };
    let upgraded = false;
    let ready = false;
    const fail = (why) => { if (!ready) reject(new Error(why)); };
    socket.on('error', (e) => fail(`page socket: ${e.message}`));
    socket.on('close', () => { page.closed = true; fail('page socket closed during the handshake'); });
    socket.on('connect', () => {
      socket.write(`GET ${path}?EIO=4&transport=websocket HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`
        + `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    });
    socket.on('data', (chunk) => {
      state.buffer = state.buffer.length ? Buffer.concat([state.buffer, chunk]) : chunk;
      if (!upgraded) {
        const end = state.buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = state.buffer.subarray(0, end).toString();
        if (!head.startsWith('HTTP/1.1 101')) return fail(`no upgrade: ${head.split('\r\n')[0]}`);
        upgraded = true;
        state.buffer = state.buffer.subarray(end + 4);
      }
      for (const frame of takeFrames(state)) {
        if (frame.opcode === 9) { socket.write(clientFrame(frame.data.toString(), 0xA)); continue; }
        if (frame.opcode === 8) { socket.end(); continue; }
        if (frame.opcode !== 1) continue;
        const text = frame.data.toString();
        if (text.startsWith('0{')) socket.write(clientFrame(`40${JSON.stringify(auth)}`));
        else if (text === '2') socket.write(clientFrame('3'));
        else if (text.startsWith('44')) fail(`connect refused: ${text}`);
        else if (text.startsWith('42')) {
          ++page.received;
          if (!ready && text.startsWith('42["overlay:initialState"')) { ready = true; resolve(page); }
        }
      }
    });
  });
}

// Writes `frame` `count` times to the page's socket, waiting while more
// than `most` bytes are buffered on this side; resolves once all of it has
// gone to the kernel (or the service closed the socket).
export async function floodPage(page, frame, count, most = 2 * 1024 * 1024) {
  const { socket } = page;
  const drained = () => new Promise((resolve) => {
    const done = () => { socket.off('drain', done); socket.off('close', done); resolve(); };
    socket.on('drain', done);
    socket.on('close', done);
  });
  for (let i = 0; i < count && !page.closed; ++i) {
    while (socket.writableLength > most && !page.closed) await drained();
    socket.write(frame);
  }
  while (socket.writableLength > 0 && !page.closed) await drained();
}
