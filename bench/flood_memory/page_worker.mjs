// A share of a flood's pages in a thread of its own (flood_memory_bench.mjs,
// FLOOD_THREADS), so that several event loops write to the service at once
// instead of one. Connects its pages, then on "go" each page emits its
// events; answers "done" once every page has handed all of them over.
// With `raw`, each event is written as a ready frame straight to the
// page's TCP socket.
import { createRequire } from 'node:module';
import { parentPort, workerData } from 'node:worker_threads';
import { setTimeout as delay } from 'node:timers/promises';

const require = createRequire(new URL('../../tests/e2e/package.json', import.meta.url));
const { io } = require('socket.io-client');

const { port, token, presets, perPage, pad, raw } = workerData;
const pages = await Promise.all(presets.map((preset) => new Promise((resolve, reject) => {
  const socket = io(`http://127.0.0.1:${port}`, {
    path: '/api/ws', transports: ['websocket'], reconnection: false, forceNew: true,
    auth: { desktopToken: token, presetToken: preset },
  });
  socket.once('overlay:initialState', () => resolve(socket));
  socket.once('connect_error', reject);
})));
const tcp = (p) => p.io.engine.transport.ws._socket;
const unsent = (p) => p.io.engine.writeBuffer.length > 0 || p.io.engine.transport.ws?.bufferedAmount > 0
  || (raw && tcp(p).writableLength > 0);

// One event as a client's WebSocket text frame (a zero mask: the payload as
// it is), built once and written as it is, each page's events in a row with
// no encoding between them: the fastest a page can send.
function rawFrame(text) {
  const payload = Buffer.from(`42${JSON.stringify(['overlay:status', { i: 0, pad: text }])}`);
  const head = payload.length < 65536 ? Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 255])
    : Buffer.from([0x81, 0x80 | 127, 0, 0, 0, 0, ...[24, 16, 8, 0].map((b) => (payload.length >>> b) & 255)]);
  return Buffer.concat([head, Buffer.alloc(4), payload]);
}
parentPort.postMessage({ type: 'connected' });
parentPort.on('message', async (m) => {
  if (m.type === 'go') {
    const text = 'x'.repeat(pad);
    const frame = raw ? rawFrame(text) : null;
    for (const p of pages) {
      for (let i = 0; i < perPage; ++i) {
        if (raw) tcp(p).write(frame);
        else p.emit('overlay:status', { i, pad: text });
      }
    }
    while (pages.some(unsent)) await delay(20);
    parentPort.postMessage({ type: 'done' });
  } else if (m.type === 'close') {
    for (const p of pages) p.close();
    parentPort.postMessage({ type: 'closed' });
  }
});
