// A host that stops reading, and pages that flood it: the service with its
// overlay configured, its host lines kept as the few fields the tests read
// (a flood's lines of 90 KB are not kept whole), and pages that are npm
// `ws` clients speaking Engine.IO by hand, so hundreds of them cost a test
// little.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { SIDECAR, START_UP_MS } from './harness.mjs';
import { onJsonLines } from './json_lines.mjs';
import { KEY, TOKEN } from './overlay_pages.mjs';

export const delay = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until `done()` is truthy; past `ms` fails with `what` and what
// `seen()` reads then.
export async function waitFor(what, ms, done, seen = () => '') {
  for (const until = Date.now() + ms; ;) {
    const result = done();
    if (result) return result;
    if (Date.now() > until) assert.fail(`${what} within ${ms} ms; ${seen()}`);
    await delay(20);
  }
}

// The service with the overlay configured, its host lines kept as the few
// fields the tests read: a flood's lines of 90 KB are not kept whole.
export async function service() {
  const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-host-way-'));
  const proc = spawn(SIDECAR, [], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, NO_COLOR: '1', LOCALAPPDATA: appdata, APPDATA: appdata, HOME: appdata },
  });
  const s = { proc, appdata, lines: [], stderr: '' };
  onJsonLines(proc.stdout, (m) => {
    const d = m.data;
    s.lines.push({
      type: m.type, channel: m.channel, message: m.message, id: m.id, port: m.port, listening: m.listening,
      token: d?.presetToken, p: d?.p, seq: d?.seq,
    });
  });
  proc.stderr.on('data', (c) => { s.stderr = (s.stderr + c).slice(-8000); });
  // A service that died is reported by the wait for its answer, not by a
  // write to its closed input.
  proc.stdin.on('error', () => {});
  s.exited = once(proc, 'exit');
  s.exitedAt = s.exited.then(([code]) => ({ code, at: Date.now() }));
  s.send = (msg) => proc.stdin.write(`${JSON.stringify(msg)}\n`);
  s.send({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: appdata, overlay_key_hex: KEY } });
  const listening = await waitFor('overlay_listening', START_UP_MS,
    () => s.lines.find((m) => m.type === 'overlay_listening'), () => `stderr: ${s.stderr}`);
  s.port = listening.port;
  s.logs = () => s.lines.filter((m) => m.type === 'log').map((m) => m.message);
  return s;
}

export async function stop(s, pages) {
  for (const p of pages) p.ws.terminate();
  s.proc.stdout.resume();
  s.send({ type: 'shutdown' });
  let timer;
  const limit = new Promise((resolve) => { timer = setTimeout(() => resolve(['no exit within 60 s']), 60000); });
  const [code] = await Promise.race([s.exited, limit]);
  clearTimeout(timer);
  assert.equal(code, 0, s.stderr);
}

// One page: its socket.io sid once connected, `ready` once it has its
// initial state; counts the events it receives by name, and hands each to
// `onEvent` when set; counts the pings it answers (none once
// `answersPings` is false) and notes when its connection closed.
export class WsPage {
  constructor(port, preset) {
    this.counts = new Map();
    this.onEvent = null;
    this.answersPings = true;
    this.pings = 0;
    this.closedAt = null;
    this.ws = new WebSocket(`ws://127.0.0.1:${port}/api/ws/?EIO=4&transport=websocket`, { perMessageDeflate: false });
    let connected;
    let ready;
    this.sid = new Promise((resolve) => { connected = resolve; });
    this.ready = new Promise((resolve, reject) => {
      ready = resolve;
      this.ws.on('error', (e) => reject(new Error(`page of ${preset}: ${e.message}`)));
      this.ws.on('close', () => reject(new Error(`page of ${preset} closed before its initial state`)));
    });
    this.ws.on('close', () => { this.closedAt = Date.now(); });
    this.ws.on('message', (frame, binary) => {
      if (binary) return;
      const text = frame.toString();
      if (text.startsWith('0')) {
        this.ws.send(`40${JSON.stringify({ desktopToken: TOKEN, presetToken: preset })}`);
      } else if (text === '2') {
        if (!this.answersPings) return;
        ++this.pings;
        this.ws.send('3');
      } else if (text.startsWith('40')) {
        connected(JSON.parse(text.slice(2)).sid);
      } else if (text.startsWith('42')) {
        const name = /^42\["([^"]*)"/.exec(text)?.[1];
        this.counts.set(name, (this.counts.get(name) ?? 0) + 1);
        if (name === 'overlay:initialState') ready();
        this.onEvent?.(name, JSON.parse(text.slice(2))[1]);
      }
    });
  }
  count(name) { return this.counts.get(name) ?? 0; }
  emit(event, data) { this.ws.send(`42${JSON.stringify([event, data])}`); }
}

export async function pagesOf(s, presets) {
  const pages = [];
  // A hundred at a time: a connect storm is not what these tests are about.
  for (let i = 0; i < presets.length; i += 100) {
    const batch = presets.slice(i, i + 100).map((preset) => new WsPage(s.port, preset));
    await Promise.all(batch.map((p) => p.ready));
    pages.push(...batch);
  }
  return pages;
}

// Every `everyMs` each open page sends 42["overlay:status",{"p","seq","pad"}]
// with a pad of `pad` characters, skipping its turn while more than `most`
// bytes of it are unsent, until `stopped()`; resolves with the sends made.
export async function floodStatuses(pages, { everyMs, pad, most = 2e6, stopped }) {
  const text = 'p'.repeat(pad);
  let sent = 0;
  for (let seq = 0, next = Date.now(); !stopped(); ++seq) {
    pages.forEach((page, p) => {
      if (page.closedAt !== null || page.ws.bufferedAmount > most) return;
      page.ws.send(`42["overlay:status",{"p":${p},"seq":${seq},"pad":"${text}"}]`);
      ++sent;
    });
    next += everyMs;
    await delay(Math.max(0, next - Date.now()));
  }
  return sent;
}
