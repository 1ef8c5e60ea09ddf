// Overlay pages against the real service: a service with the overlay
// configured, pages that record every event from the moment they connect,
// and host lines looked up by content rather than taken in turn.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { io } from 'socket.io-client';
import { started } from './harness.mjs';

export const TOKEN = 'overlay-secret';
export const KEY = 'ab'.repeat(32);

// A configured service on a fresh application-data folder (or the one
// given, where the saved game state of an earlier run is), with `config`
// added to the configure line and `env` to its environment; resolves once
// the overlay server listens, with its port.
export async function overlayService({ appdata, config = {}, env = {} } = {}) {
  appdata ??= fs.mkdtempSync(path.join(os.tmpdir(), 'cv-overlay-'));
  const s = await started({ env: { LOCALAPPDATA: appdata, APPDATA: appdata, HOME: appdata, ...env } });
  s.sendJson({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: appdata, overlay_key_hex: KEY, ...config } });
  const { msg } = await s.nextOfType('overlay_listening');
  s.port = msg.port;
  s.appdata = appdata;
  return s;
}

// Where the service remembers the port it bound for `token`.
export function portFile(appdata, token) {
  const hex = crypto.createHash('sha256').update(token).digest('hex').slice(0, 12);
  return path.join(appdata, 'Corvantis', `local-overlay-port-${hex}`);
}

// A listener on 127.0.0.1:`port`, so that the service cannot bind it.
export async function occupy(port) {
  const srv = net.createServer();
  await new Promise((resolve, reject) => {
    srv.once('error', reject);
    srv.listen(port, '127.0.0.1', resolve);
  });
  return srv;
}

export async function stopService(s) {
  s.sendJson({ type: 'shutdown' });
  assert.equal(await s.exit(), 0);
}

// The first host line at index `from` or later that `match` accepts;
// resolves with the message and its index.
export async function hostLine(s, match, { from = 0, ms = 20000 } = {}) {
  const deadline = Date.now() + ms;
  for (let i = from; ; ) {
    for (; i < s.lines.length; ++i) {
      let msg;
      try { msg = JSON.parse(s.lines[i]); } catch { continue; }
      if (match(msg)) return { msg, index: i };
    }
    if (s.exitCode !== undefined) throw new Error(`service exited; stderr: ${s.stderr}`);
    const left = deadline - Date.now();
    if (left <= 0) throw new Error(`no matching host line within ${ms} ms`);
    await new Promise((resolve) => {
      const t = setTimeout(resolve, left);
      s.waiters.push(() => { clearTimeout(t); resolve(); });
    });
  }
}

// Every host line before `index` that `match` accepts.
export function hostLinesBefore(s, index, match) {
  const out = [];
  for (const line of s.lines.slice(0, index)) {
    try {
      const msg = JSON.parse(line);
      if (match(msg)) out.push(msg);
    } catch { /* not JSON: not ours */ }
  }
  return out;
}

export const hostEvent = (channel, token) => (m) =>
  m.type === 'event' && m.channel === channel && (token === undefined || m.data?.presetToken === token);

// Sends a game_query and resolves with its answer line ({msg, index}).
let nextQueryId = 1;
export async function gameQuery(s, engine, method, token, ms = 20000) {
  const id = nextQueryId++;
  const from = s.lines.length;
  s.sendJson({ type: 'game_query', id, engine, method, token });
  return hostLine(s, (m) => m.type === 'game_query_result' && m.id === id, { from, ms });
}

// A page that records [event, first argument] of everything it receives.
export class Page {
  constructor(port, auth = {}, { transports = ['websocket'] } = {}) {
    this.events = [];
    this.waiters = new Set();
    this.socket = io(`http://127.0.0.1:${port}`, {
      path: '/api/ws',
      transports,
      reconnection: false,
      forceNew: true,
      auth: { desktopToken: TOKEN, ...auth },
    });
    this.socket.onAny((event, data) => {
      this.events.push([event, data]);
      for (const wake of [...this.waiters]) wake();
    });
    this.connected = new Promise((resolve, reject) => {
      this.socket.once('connect', resolve);
      this.socket.once('connect_error', reject);
    });
    this.disconnected = new Promise((resolve) => this.socket.once('disconnect', resolve));
  }

  // Resolves with pred(events) once it is truthy.
  async until(pred, ms = 20000) {
    const deadline = Date.now() + ms;
    for (;;) {
      const found = pred(this.events);
      if (found) return found;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`condition not met within ${ms} ms; events: ${JSON.stringify(this.events).slice(0, 2000)}`);
      await new Promise((resolve) => {
        const wake = () => { clearTimeout(t); this.waiters.delete(wake); resolve(); };
        const t = setTimeout(wake, left);
        this.waiters.add(wake);
      });
    }
  }

  // Resolves once the event arrived with a payload equal to `data` (any payload when undefined).
  received(event, data, ms) {
    return this.until((events) => events.find(([e, d]) => e === event && (data === undefined || isDeepEqual(d, data))), ms);
  }

  close() { this.socket.close(); }
}

export function isDeepEqual(a, b) {
  try {
    assert.deepStrictEqual(a, b);
    return true;
  } catch {
    return false;
  }
}

export async function pagesOf(s, token, count, auth = {}) {
  const pages = Array.from({ length: count }, () => new Page(s.port, { presetToken: token, ...auth }));
  for (const page of pages) await page.received('overlay:initialState');
  return pages;
}

// The first event named `event` at index `from` or later whose payload
// `match` accepts; resolves with {index, data}.
export function nextEvent(page, from, event, match = () => true, ms) {
  return page.until((events) => {
    for (let i = from; i < events.length; ++i) {
      const [e, d] = events[i];
      if (e === event && match(d)) return { index: i, data: d };
    }
    return undefined;
  }, ms);
}

// A plain GET to the overlay server; resolves with its status and body text.
export function httpGet(port, target) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.end();
  });
}
