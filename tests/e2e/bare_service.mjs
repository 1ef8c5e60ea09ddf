// The overlay service for floods: a line splitter of its own keeps only what
// a test asks of each host line (host lines of 100 KB are counted, not
// kept), and the service's memory as /proc tells it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { KEY, TOKEN } from './overlay_pages.mjs';
import { SIDECAR, START_UP_MS } from './harness.mjs';
import { onJsonLines } from './json_lines.mjs';

export const MiB = 1024 * 1024;

// Resident now and at its peak, in bytes.
export function memoryOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kB = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]) * 1024;
  return { rss: kB('VmRSS'), peak: kB('VmHWM') };
}

// Under the address sanitizer freed blocks wait in a quarantine of 256 MiB
// before they are reused; a small one shows what the service itself holds.
export const smallQuarantine = { ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'quarantine_size_mb=4'].filter(Boolean).join(':') };
export const underTsan = /\/tsan\//.test(SIDECAR ?? '');

// The configured service; each host line is kept as its type, channel,
// message, port and id, with what `keep(msg)` adds.
export async function bareOverlayService(env, { keep = () => ({}) } = {}) {
  const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-overlay-'));
  const proc = spawn(SIDECAR, [], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, NO_COLOR: '1', LOCALAPPDATA: appdata, APPDATA: appdata, HOME: appdata, ...env },
  });
  const s = { proc, lines: [], waiters: [], stderr: '' };
  onJsonLines(proc.stdout, (msg) => {
    s.lines.push({ type: msg.type, channel: msg.channel, message: msg.message, port: msg.port, id: msg.id, ...keep(msg) });
    for (const w of s.waiters.splice(0)) w();
  });
  proc.stderr.on('data', (c) => { s.stderr += c.toString(); });
  s.exited = once(proc, 'exit');
  s.send = (msg) => proc.stdin.write(JSON.stringify(msg) + '\n');
  s.line = async (pred, ms) => {
    for (const until = Date.now() + ms; ;) {
      const found = s.lines.find(pred);
      if (found) return found;
      assert.ok(Date.now() < until, `no such host line within ${ms} ms; stderr: ${s.stderr.slice(-2000)}`);
      await new Promise((r) => { s.waiters.push(r); setTimeout(r, 200); });
    }
  };
  s.send({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: appdata, overlay_key_hex: KEY } });
  s.port = (await s.line((m) => m.type === 'overlay_listening', START_UP_MS)).port;
  return s;
}
