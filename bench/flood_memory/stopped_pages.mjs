// Pages that stop reading while another page of their preset floods
// (flood_memory_bench.mjs, scenarios `stopped`, `stopped-status` and
// `stopped-reader`): npm `ws` pages speaking Engine.IO by hand
// (ws_pages.mjs), all on one preset, stop reading one by one (their TCP
// socket paused, so what the service writes to them waits) while the
// flooder sends a large event over and over, each time its client holds
// less than 2 MB unsent; the service relays each to the preset's other
// pages. The flooder and, with a reader, the page that sends it small sound
// effects at a steady pace run on a thread of their own, and the reading
// page on another (tests/e2e/flooding_pages.mjs), so the bench's thread
// reads the host's lines and the reader is slowed neither by the flood it
// counts through nor by the flooder.
import { sioPages } from './ws_pages.mjs';
import { floodingPages } from '../../tests/e2e/flooding_pages.mjs';

// `count` pages on `preset`, then the flooder (and, with `readerEvents`,
// the reading page and its sender); resolves once every page has its
// welcome.
export async function stoppedPages(port, token, { count, preset, readerEvents, readerPad, readerEveryMs }) {
  const pages = await sioPages(port, token, count, () => preset);
  const flooding = await floodingPages({ port, token, preset, events: readerEvents, everyMs: readerEveryMs, pad: readerPad, settleMs: 10_000 });
  return { pages, flooding };
}

// The flood: page i stops reading `firstStopMs` + i * `everyMs` in, while
// the flooder floods for `floodMs`. `tick` runs every 50 ms. Resolves with
// how many the flooder sent and what the reader got.
export async function stoppedFlood(set, { event, pad, floodMs, firstStopMs, everyMs, tick }) {
  const timers = set.pages.map((p, i) => setTimeout(() => p.ws._socket.pause(), firstStopMs + i * everyMs));
  const ticking = setInterval(tick, 50);
  try {
    return await set.flooding.run({ event, pad, ms: floodMs });
  } finally {
    for (const t of timers) clearTimeout(t);
    clearInterval(ticking);
  }
}

export async function closeStopped(set) {
  for (const p of set.pages) p.ws.terminate();
  await set.flooding.close();
}
