// A share of a flood's pages in a thread of its own (flood_memory/page_threads.mjs).
// Connects its pages and answers with their sids; then on "flood" sends
// each page's statuses on the shared schedule (skipping a page's turn while
// more than `most` bytes of it are unsent, when given), on "stop" ends a
// flood early, on "burst" each page's statuses all at once, on "halves"
// each page's statuses in one write (even pages) or `gapMs` apart (odd
// ones), and on "end" closes them.
import { parentPort, workerData } from 'node:worker_threads';
import { setTimeout as delay } from 'node:timers/promises';
import { sioPages, pacedSends, statusMaker } from './ws_pages.mjs';

const { port, token, indices, presets, zeroMask } = workerData;
const pages = await sioPages(port, token, indices.length, (i) => presets[i], { zeroMask });
parentPort.postMessage({ type: 'connected', sids: pages.map((p) => p.sid) });

let stopped = false;
parentPort.on('message', async (m) => {
  const make = statusMaker(m.pad ?? 0);
  const message = (i, seq) => make(indices[i], seq);
  if (m.type === 'flood') {
    stopped = false;
    const { floodS, skipped } = await pacedSends(pages, { everyMs: m.everyMs, count: m.count, message, startAt: m.startAt,
      most: m.most ?? Infinity, stopped: () => stopped });
    parentPort.postMessage({ type: 'done', floodS, skipped, closed: pages.filter((p) => p.closed).length });
  } else if (m.type === 'stop') {
    stopped = true;
  } else if (m.type === 'burst') {
    pages.forEach((p, i) => { for (let seq = 0; seq < m.each; ++seq) p.ws.send(message(i, seq), { binary: false }); });
    parentPort.postMessage({ type: 'done', floodS: 0, closed: pages.filter((p) => p.closed).length });
  } else if (m.type === 'halves') {
    for (const [i, p] of pages.entries()) {
      if (indices[i] % 2 !== 0) continue;
      p.ws._socket.cork();
      for (let seq = 0; seq < m.each; ++seq) p.ws.send(message(i, seq), { binary: false });
      p.ws._socket.uncork();
    }
    for (let seq = 0; seq < m.each; ++seq) {
      if (seq > 0) await delay(m.gapMs);
      pages.forEach((p, i) => { if (indices[i] % 2 !== 0) p.ws.send(message(i, seq), { binary: false }); });
    }
    parentPort.postMessage({ type: 'done', floodS: 0, closed: pages.filter((p) => p.closed).length });
  } else if (m.type === 'end') {
    for (const p of pages) p.ws.terminate();
    parentPort.postMessage({ type: 'ended' });
  }
});
