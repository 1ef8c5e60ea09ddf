// Pages on the npm `ws` client (flood_memory_bench.mjs, scenarios `ws-one`,
// `ws-each` and `ws-quiet`, and the floods where the host stops reading):
// each speaks Engine.IO by hand over a real WebSocket client, so its frames
// carry random masks as a browser's do (but see `sioPage`). The namespace
// connect goes out as soon as the socket opens, pings are answered, and a
// flood waits while the client holds more than `most` bytes unsent, looking
// every 5 ms.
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

// A page that waits for its welcome (flood_memory_bench.mjs, the floods
// where the host stops reading): resolves once the service sent
// "overlay:initialState", so the page is in its preset's room before any
// flood, with the socket.io sid of its connect answer, by which the page
// queues' drop reports name it. `onEvent`, when given, hears every event
// the page is sent, as raw bytes; without it nothing the page is sent is
// decoded, since on a shared preset each page is sent every other page's
// status and decoding them would slow the bench's loop that also floods.
//
// `zeroMask` sends every frame under the zero key, which the ws client
// then does not apply: its masking is a byte loop in JavaScript (no
// `bufferutil` here), about 170 MB/s on this machine, short of the 450-900
// MB/s of large statuses these floods ask of one thread. The service
// unmasks every frame whatever its key, so its work is the same.
export function sioPage(port, auth, { onEvent = null, zeroMask = true, ms = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/api/ws/?EIO=4&transport=websocket`,
      { perMessageDeflate: false, ...(zeroMask ? { generateMask: (mask) => mask.fill(0) } : {}) });
    const page = { ws, sid: null, closed: false };
    let ready = false;
    const fail = (why) => {
      if (ready) return;
      ready = true;
      clearTimeout(limit);
      ws.terminate();
      reject(new Error(`page of ${auth.presetToken}: ${why}`));
    };
    const limit = setTimeout(() => fail(`no overlay:initialState within ${ms} ms`), ms);
    ws.on('open', () => ws.send(`40${JSON.stringify(auth)}`));
    ws.on('message', (data, binary) => {
      if (binary) return;
      // "2", the ping, is the one message a page must answer.
      if (data.length === 1 && data[0] === 0x32) { ws.send('3'); return; }
      if (!ready) {
        const text = data.toString();
        if (text.startsWith('40{')) page.sid = JSON.parse(text.slice(2)).sid;
        else if (text.startsWith('44')) fail(`connect refused: ${text}`);
        else if (text.startsWith('42["overlay:initialState"')) {
          ready = true;
          clearTimeout(limit);
          resolve(page);
        }
        return;
      }
      onEvent?.(data);
    });
    ws.on('error', (e) => fail(e.message));
    ws.on('close', () => { page.closed = true; fail('closed before its welcome'); });
  });
}

// `count` pages, the i-th on preset `preset(i)`, `batch` connecting at a time.
export async function sioPages(port, token, count, preset, { batch = 100, onEvent = null, zeroMask = true } = {}) {
  const pages = [];
  for (let first = 0; first < count; first += batch) {
    const group = [];
    for (let i = first; i < Math.min(count, first + batch); ++i) {
      group.push(sioPage(port, { desktopToken: token, presetToken: preset(i) }, { onEvent: onEvent && ((data) => onEvent(i, data)), zeroMask }));
    }
    pages.push(...await Promise.all(group));
  }
  return pages;
}

// 42["overlay:status",{"p":<page>,"seq":<seq>,"pad":"<pad>"}] as one
// buffer; the pad is copied in rather than built into a string each time.
export function statusWithPad(page, seq, pad) {
  return Buffer.concat([Buffer.from(`42["overlay:status",{"p":${page},"seq":${seq},"pad":"`), pad, Buffer.from('"}]')]);
}

// Milliseconds on one clock for every thread (performance.now() counts from
// each thread's own start).
export const wallMs = () => performance.timeOrigin + performance.now();

// Each page still open sends `message(page index, seq)` once per tick,
// `count` ticks `everyMs` apart from `startAt` (wallMs). A tick that comes
// late goes at once, so a loop that cannot keep up makes the flood longer,
// never thinner: the last seq is always sent. Every tick waits on a timer,
// even a late one, so the thread's other timers still get their turn.
// With `most`, a page whose client holds more than `most` bytes unsent
// skips the tick (its seq is not sent); `stopped()` ends the flood early.
// Resolves with how long it took from `startAt` and the sends skipped.
export async function pacedSends(pages, { everyMs, count, message, startAt = wallMs(), most = Infinity, stopped = () => false }) {
  let skipped = 0;
  for (let seq = 0; seq < count && !stopped(); ++seq) {
    await delay(Math.max(0, startAt + seq * everyMs - wallMs()));
    for (let i = 0; i < pages.length; ++i) {
      if (pages[i].closed) continue;
      if (pages[i].ws.bufferedAmount > most) { ++skipped; continue; }
      pages[i].ws.send(message(i, seq), { binary: false });
    }
  }
  return { floodS: (wallMs() - startAt) / 1000, skipped };
}

// The statuses the floods send: small ones, or with a pad of `pad`
// characters when it is not 0.
export function statusMaker(pad) {
  if (!pad) return (page, seq) => `42["overlay:status",{"p":${page},"seq":${seq}}]`;
  const bytes = Buffer.from('p'.repeat(pad));
  return (page, seq) => statusWithPad(page, seq, bytes);
}
