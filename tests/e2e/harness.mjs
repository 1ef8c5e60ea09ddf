// Drives the real service binary over pipes: write host lines, read report
// lines, with time limits so a missing answer fails instead of hanging.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';

const live = new Set();
// A failed assertion must not leave a service running and the test hanging.
after(() => { for (const s of live) s.kill(); });

export const SIDECAR = process.env.SIDECAR_BIN;

// Environment under which a process finds no library whose soname starts
// with `soname`, as on a machine without it (see hide_library.cpp).
export function hidingLibrary(soname) {
  const audit = process.env.HIDE_LIBRARY_AUDIT;
  if (!audit) throw new Error('HIDE_LIBRARY_AUDIT must name the hide-library module');
  return { LD_AUDIT: audit, HIDDEN_LIBRARY: soname };
}

export class Sidecar {
  constructor(options = {}) {
    this.proc = spawn(options.bin ?? SIDECAR, [], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, NO_COLOR: '1', ...(options.env ?? {}) },
    });
    this.lines = [];
    this.waiters = [];
    this.stderr = '';
    this.rawOut = Buffer.alloc(0);
    let pending = '';
    this.proc.stdout.on('data', (chunk) => {
      this.rawOut = Buffer.concat([this.rawOut, chunk]);
      pending += chunk.toString('utf8');
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        this.lines.push(line);
        this.#wake();
      }
    });
    this.proc.stderr.on('data', (chunk) => { this.stderr += chunk.toString('utf8'); });
    this.exited = once(this.proc, 'exit').then(([code, signal]) => {
      this.exitCode = code;
      this.exitSignal = signal;
      this.#wake();
      return code;
    });
    this.cursor = 0;
    live.add(this);
    this.exited.then(() => live.delete(this));
  }

  #wake() {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }

  send(line) { this.proc.stdin.write(line.endsWith('\n') ? line : line + '\n'); }
  sendRaw(bytes) { this.proc.stdin.write(bytes); }
  sendJson(obj) { this.send(JSON.stringify(obj)); }
  close() { this.proc.stdin.end(); }

  // The next output line not yet taken (raw text), waiting up to `ms`.
  async nextLine(ms = 15000) {
    const deadline = Date.now() + ms;
    while (this.cursor >= this.lines.length) {
      if (this.exitCode !== undefined) {
        throw new Error(`process exited (code ${this.exitCode}, signal ${this.exitSignal}); stderr: ${this.stderr}`);
      }
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no output line within ${ms} ms; stderr: ${this.stderr}`);
      await new Promise((resolve) => {
        const t = setTimeout(resolve, left);
        this.waiters.push(() => { clearTimeout(t); resolve(); });
      });
    }
    return this.lines[this.cursor++];
  }

  async next(ms) { return JSON.parse(await this.nextLine(ms)); }

  // Skips lines until one of `type` arrives (skipped lines are returned too).
  async nextOfType(type, ms = 15000) {
    const skipped = [];
    const deadline = Date.now() + ms;
    for (;;) {
      const msg = await this.next(Math.max(1, deadline - Date.now()));
      if (msg.type === type) return { msg, skipped };
      skipped.push(msg);
    }
  }

  // Lines that arrive within `ms` (for checking that nothing more comes).
  async drain(ms) {
    await new Promise((r) => setTimeout(r, ms));
    const rest = this.lines.slice(this.cursor);
    this.cursor = this.lines.length;
    return rest;
  }

  async exit(ms = 15000) {
    // The time limit must not keep the test process alive once the exit came.
    let timer;
    const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('no exit')), ms); });
    try {
      return await Promise.race([this.exited, limit]);
    } finally {
      clearTimeout(timer);
    }
  }

  kill() { if (this.exitCode === undefined) this.proc.kill('SIGKILL'); }
}

// How long the first line may take. The start-up has no time of its own to
// check, and a busy machine loads the sanitizer build slowly: the limit only
// keeps a service that never answers from hanging the run.
export const START_UP_MS = 60000;

// Starts the service and consumes its ready line.
export async function started(options) {
  const s = new Sidecar(options);
  const ready = await s.next(START_UP_MS);
  if (ready.type !== 'ready') throw new Error(`first line was not ready: ${JSON.stringify(ready)}`);
  return s;
}

// Opens one page in a fresh headless Chromium that is killed, with its
// profile, when the test case `t` ends.
export function openInChromium(t, url) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-chromium-'));
  const browser = spawn('chromium', [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-extensions', '--mute-audio', `--user-data-dir=${profile}`, url,
  ], { stdio: 'ignore', detached: true });
  const exited = new Promise((r) => browser.once('exit', r));
  t.after(async () => {
    if (browser.exitCode === null && browser.signalCode === null) {
      try { process.kill(-browser.pid, 'SIGKILL'); } catch {}
      await exited;
    }
    fs.rmSync(profile, { recursive: true, force: true });
  });
}
