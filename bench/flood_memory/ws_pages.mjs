// Pages on the npm `ws` client (flood_memory_bench.mjs, scenarios `ws-one`,
// `ws-each` and `ws-quiet`): each speaks Engine.IO by hand over a real
// WebSocket client, so its frames carry random masks as a browser's do.
// The namespace connect goes out as soon as the socket opens, pings are
// answered, and a flood waits while the client holds more than `most`
// bytes unsent, looking every 5 ms.
import { createRequire } from 'node:module';
import { setTimeout as delay } from 'node:timers/promises';

const require = createRequire(new URL('../../tests/e2e/package.json', import.meta.url));
const WebSocket = require('ws');

// One page: resolves once the socket is open and its connect is sent.
// `onEvent`, when given, hears every event the page is sent, as its text.
export function wsPage(port, auth, onEvent = null) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/api/ws/?EIO=4&transport=websocket`, { perMessageDeflate: false });
    const page = { ws, closed: false };
    ws.on('open', () => {
      ws.send(`40${JSON.stringify(auth)}`);
      resolve(page);
    });
    ws.on('message', (data, binary) => {
      if (binary) return;
      const text = data.toString();
      if (text === '2') ws.send('3');
      else if (onEvent && text.startsWith('42')) onEvent(text);
    });
    ws.on('error', (e) => reject(e));
    ws.on('close', () => { page.closed = true; });
  });
}

// Sends `text` `count` times, waiting while more than `most` bytes are
// unsent; resolves once all of it has gone to the kernel (or the page closed).
export async function wsFlood(page, text, count, most = 2e6) {
  const { ws } = page;
  for (let i = 0; i < count && !page.closed; ++i) {
    while (ws.bufferedAmount > most && !page.closed) await delay(5);
    ws.send(text);
  }
  while (ws.bufferedAmount > 0 && !page.closed) await delay(5);
}
