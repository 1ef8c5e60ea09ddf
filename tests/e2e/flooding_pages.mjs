// Pages of one preset on threads of their own (workers), so that the
// test's thread reads the host's lines at its own pace: a page that floods
// the preset with large events and a page that sends it small sound effects
// at a steady pace on one, and a page that reads all along on another, so
// that it reads as fast as the service writes whatever the flooder costs.
// `floodingPages(...)` starts the workers once their pages are welcomed;
// its `run(flood)` floods for `flood.ms` (each time the client holds less
// than 2 MB unsent) while the effects go, and resolves with how many the
// flooder sent and how many effects the reader got, once it has them all or
// `settleMs` passed after the last. With no effects (`events` 0), the
// flooder alone.
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { createRequire } from 'node:module';
import { setTimeout as delay } from 'node:timers/promises';

const require = createRequire(import.meta.url);
const WebSocket = require('ws');

// One page of `preset`: resolves once it has "overlay:initialState", with
// its socket.io sid. `onEvent` hears every other message it is sent.
export function rawPage(port, token, preset, onEvent = () => {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/api/ws/?EIO=4&transport=websocket`, { perMessageDeflate: false });
    const page = { ws, sid: null, closed: false };
    let ready = false;
    ws.on('open', () => ws.send(`40${JSON.stringify({ desktopToken: token, presetToken: preset })}`));
    ws.on('message', (data) => {
      if (data.length === 1 && data[0] === 0x32) return ws.send('3');
      const text = data.length < 1000 ? data.toString() : '';
      if (!ready && text.startsWith('40{')) page.sid = JSON.parse(text.slice(2)).sid;
      if (!ready && text.startsWith('42["overlay:initialState"')) {
        ready = true;
        resolve(page);
        return;
      }
      onEvent(data);
    });
    ws.on('error', (e) => { if (!ready) reject(e); });
    ws.on('close', () => {
      page.closed = true;
      if (!ready) reject(new Error(`a page of ${preset} closed before its welcome`));
    });
  });
}

function startWorker(data) {
  const worker = new Worker(new URL(import.meta.url), { workerData: data });
  const ready = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  const ask = (message) => new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.postMessage(message);
  });
  return { worker, ready, ask };
}

export async function floodingPages({ port, token, preset, events, everyMs, pad, settleMs }) {
  // The reader first: it hears every effect the sender sends.
  const reader = events > 0 ? startWorker({ role: 'read', port, token, preset }) : null;
  const readerSid = reader ? (await reader.ready).sid : undefined;
  const flooding = startWorker({ role: 'flood', port, token, preset, events, everyMs, pad });
  const { sids } = await flooding.ready;
  return {
    sids: { ...sids, reader: readerSid },
    run: async (flood) => {
      const { sent } = await flooding.ask(flood);
      const got = reader ? (await reader.ask({ events, settleMs })).got : 0;
      return { sent, got, effects: events };
    },
    close: async () => {
      await flooding.worker.terminate();
      if (reader) await reader.worker.terminate();
    },
  };
}

async function readAll({ port, token, preset }) {
  const got = new Set();
  const reader = await rawPage(port, token, preset, (data) => {
    if (data.length > 20_000) return;
    const hit = data.toString().match(/"from":2,"k":(\d+)/);
    if (hit) got.add(Number(hit[1]));
  });
  parentPort.postMessage({ sid: reader.sid });
  // Asked once the effects are sent: waits for the rest.
  parentPort.once('message', async ({ events, settleMs }) => {
    for (const until = Date.now() + settleMs; got.size < events && Date.now() < until;) await delay(50);
    parentPort.postMessage({ got: got.size });
  });
}

async function flood({ port, token, preset, events, everyMs, pad }) {
  const sender = events > 0 && await rawPage(port, token, preset);
  const flooder = await rawPage(port, token, preset);
  parentPort.postMessage({ sids: { sender: sender?.sid, flooder: flooder.sid } });
  parentPort.once('message', async ({ event, pad: floodPad, ms }) => {
    const start = Date.now();
    const effects = (async () => {
      for (let k = 0; k < events; ++k) {
        await delay(Math.max(0, start + k * everyMs - Date.now()));
        sender.ws.send(`42${JSON.stringify(['overlay:soundEffect', { from: 2, k, pad: 's'.repeat(pad) }])}`);
      }
    })();
    const text = 'p'.repeat(floodPad);
    let sent = 0;
    while (Date.now() - start < ms && !flooder.closed) {
      if (flooder.ws.bufferedAmount < 2e6) flooder.ws.send(`42${JSON.stringify([event, { from: 1, k: sent++, pad: text }])}`);
      else await delay(2);
      if (sent % 16 === 0) await delay(0);
    }
    await effects;
    parentPort.postMessage({ sent });
  });
}

if (!isMainThread) {
  if (workerData.role === 'read') await readAll(workerData);
  else await flood(workerData);
}
