// A flood's pages spread over threads (flood_memory_bench.mjs, the floods
// where the host stops reading): one event loop cannot keep these floods'
// pace, whether sending large statuses (up to 900 MB/s) or reading what
// the service relays to the pages of a shared preset (every status goes to
// each other page of the preset: 200 pages at 50 statuses a second each
// are sent two million messages a second). Page i is on preset
// `presets[i]` and lives in thread i % threads; `zeroMask` as `sioPage`'s.
import { Worker } from 'node:worker_threads';

export async function threadedPages(port, token, presets, threads, { zeroMask = true } = {}) {
  const workers = Array.from({ length: Math.min(threads, presets.length) }, (_, t) => {
    const indices = presets.map((_, i) => i).filter((i) => i % threads === t);
    const worker = new Worker(new URL('./page_thread.mjs', import.meta.url),
      { workerData: { port, token, indices, presets: indices.map((i) => presets[i]), zeroMask } });
    return { worker, indices };
  });
  const next = ({ worker }, type, what, ms) => new Promise((resolve, reject) => {
    const limit = setTimeout(() => { cleanup(); reject(new Error(`a page thread: no ${what} within ${ms / 1000} s`)); }, ms);
    const on = (m) => { if (m.type === type) { cleanup(); resolve(m); } };
    const failed = (e) => { cleanup(); reject(e); };
    const cleanup = () => { clearTimeout(limit); worker.off('message', on); worker.off('error', failed); };
    worker.on('message', on);
    worker.once('error', failed);
  });
  const sids = new Array(presets.length);
  try {
    const connected = await Promise.all(workers.map((w) => next(w, 'connected', 'pages connected', 300000)));
    connected.forEach((m, t) => m.sids.forEach((sid, k) => { sids[workers[t].indices[k]] = sid; }));
  } catch (e) {
    await Promise.all(workers.map(({ worker }) => worker.terminate()));
    throw e;
  }
  // Every thread's pages do `command`; resolves with the longest flood and
  // the pages the service closed.
  const all = async (command, ms) => {
    const done = workers.map((w) => next(w, 'done', `end of its ${command.type}`, ms));
    for (const { worker } of workers) worker.postMessage(command);
    const ends = await Promise.all(done);
    return { floodS: Math.max(...ends.map((m) => m.floodS)), closed: ends.reduce((n, m) => n + m.closed, 0),
      skipped: ends.reduce((n, m) => n + (m.skipped ?? 0), 0) };
  };
  return {
    sids,
    // Statuses (`pad` characters of pad, or small) every `everyMs`, `count`
    // of them from each page, from `startAt` (wallMs) on; with `most`, a
    // page skips a turn while more than `most` of its bytes are unsent.
    flood: ({ everyMs, count, pad = 0, startAt, most }) =>
      all({ type: 'flood', everyMs, count, pad, startAt, most }, 300000 + everyMs * Math.min(count, 1e6)),
    // Ends the flood under way (its promise resolves as it ends).
    stop: () => { for (const { worker } of workers) worker.postMessage({ type: 'stop' }); },
    // `each` small statuses from every page, at once.
    burst: ({ each }) => all({ type: 'burst', each }, 60000),
    // `each` statuses of `pad` characters from every page: the even pages
    // in one write, the odd ones `gapMs` apart.
    halves: ({ each, pad, gapMs }) => all({ type: 'halves', each, pad, gapMs }, 60000 + each * gapMs),
    end: async () => {
      await Promise.all(workers.map(async (w) => {
        const ended = next(w, 'ended', 'end', 10000).catch(() => {});
        w.worker.postMessage({ type: 'end' });
        await ended;
        await w.worker.terminate();
      }));
    },
  };
}
