// A worker thread of the live-event bench holding its share of the overlay
// pages (npm socket.io-client), of both servers. Each "gift" that arrives is
// counted for its page and its latency (from the moment the bench wrote its
// line, read from the shared send-time ring) goes into this worker's
// histogram; all of it is in shared memory the bench's main thread reads.
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';
import { parentPort, workerData } from 'node:worker_threads';
import { latencyBucket, monotonicMs } from '../bench_lib.mjs';

const require = createRequire(new URL('../../tests/e2e/package.json', import.meta.url));
const { io } = require('socket.io-client');

const { pages, desktopToken, shared, workerIndex } = workerData;
const sentAt = new Float64Array(shared.sentAt);
const control = new Int32Array(shared.control);        // [0]: first seq of the step being measured
const gifts = new Int32Array(shared.gifts);            // per page: gifts of the step received
const records = new Int32Array(shared.records);        // per page: lastGifter / lastEvent records received
const histogram = new Uint32Array(shared.histograms, workerIndex * shared.buckets * 4, shared.buckets);
const lastAt = new Float64Array(shared.lastAt);        // per worker: the latest receipt of the step
const busy = new Float64Array(shared.busy);            // per worker: event loop utilisation since the step began
const RING = sentAt.length;

const sockets = [];
let connected = 0;
for (const spec of pages) {
  const socket = io(`http://127.0.0.1:${spec.port}`, {
    path: '/api/ws', transports: ['websocket'], reconnection: false, forceNew: true,
    auth: { desktopToken, presetToken: spec.token },
  });
  const slot = spec.index;
  socket.on('gift', (gift) => {
    const seq = gift?.seq;
    if (!(seq >= Atomics.load(control, 0))) return;  // a straggler of an earlier step
    const now = monotonicMs();
    const ms = now - sentAt[seq % RING];
    histogram[latencyBucket(ms)] += 1;
    gifts[slot] += 1;
    if (now > lastAt[workerIndex]) lastAt[workerIndex] = now;
  });
  const record = () => { records[slot] += 1; };
  socket.on('lastGifter', record);
  socket.on('lastEvent', record);
  // The service's connect steps end with the initial state; the Node relay has none.
  socket.once(spec.server === 'service' ? 'overlay:initialState' : 'connect', () => {
    connected += 1;
    if (connected === pages.length) parentPort.postMessage({ type: 'connected' });
  });
  socket.once('connect_error', (e) => parentPort.postMessage({ type: 'error', message: `${spec.server} page: ${e.message}` }));
  socket.on('disconnect', (reason) => {
    if (reason !== 'io client disconnect') parentPort.postMessage({ type: 'error', message: `${spec.server} page dropped: ${reason}` });
  });
  sockets.push(socket);
}

let elu = performance.eventLoopUtilization();
parentPort.on('message', (m) => {
  if (m.type === 'step') {
    elu = performance.eventLoopUtilization();
    parentPort.postMessage({ type: 'ack' });
  } else if (m.type === 'measure') {
    busy[workerIndex] = performance.eventLoopUtilization(elu).utilization;
    parentPort.postMessage({ type: 'measured' });
  } else if (m.type === 'close') {
    for (const s of sockets) s.close();
    parentPort.close();
  }
});
