// Helpers the Node benches share: the real service started with its overlay
// configured and its host lines awaited, processes started on given CPUs, a
// process's CPU time, one monotonic clock for every thread, and percentiles
// of plain lists or of latency histograms.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

// Milliseconds on CLOCK_MONOTONIC, the same clock in every thread and process
// of the machine (performance.now() counts from each thread's own start).
const monotonicBase = Number(process.hrtime.bigint()) / 1e6 - performance.now();
export const monotonicMs = () => monotonicBase + performance.now();

// `cmd args` on the CPUs listed ("6,7", as taskset takes them), or wherever
// the scheduler likes when `cpus` is empty.
export function spawnOn(cpus, cmd, args, options) {
  return cpus ? spawn('taskset', ['-c', cpus, cmd, ...args], options) : spawn(cmd, args, options);
}

const clockTick = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
// User plus system CPU time of a whole process (every thread), in seconds;
// it counts in steps of 1 / CLK_TCK.
export function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / clockTick;
}
export { clockTick };

// The q-quantile of a list of numbers (sorted here).
export function percentile(xs, q) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

// Latency histograms: 10 us buckets up to 100 ms, 1 ms buckets up to 10 s,
// the last bucket for everything later.
export const LATENCY_BUCKETS = 10000 + 9900 + 1;
export function latencyBucket(ms) {
  if (ms < 100) return Math.max(0, Math.floor(ms * 100));
  return Math.min(LATENCY_BUCKETS - 1, 10000 + Math.floor(ms - 100));
}
// The upper edge of a bucket, in ms.
export const bucketCeilingMs = (i) => (i < 10000 ? (i + 1) / 100 : 100 + (i - 10000) + 1);
// The q-quantile (q = 1: the largest) of a histogram, as its bucket's upper edge.
export function histogramPercentile(histogram, q) {
  let total = 0;
  for (const n of histogram) total += n;
  if (total === 0) return NaN;
  const rank = Math.min(total, Math.floor(q * total) + 1);
  let seen = 0;
  for (let i = 0; i < histogram.length; ++i) {
    seen += histogram[i];
    if (seen >= rank) return bucketCeilingMs(i);
  }
  return NaN;
}

// The real service on a fresh application-data folder, configured as the
// desktop app configures its overlay; resolves once the overlay server
// listens. `hostMessage(match)` resolves with the next host line `match`
// takes; the pages' cloud lookups are answered "offline" as a host would,
// so none waits out its time-out.
export async function startOverlayService(bin, { token, cpus = '' }) {
  const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-overlay-bench-'));
  const proc = spawnOn(cpus, bin, [], {
    stdio: ['pipe', 'pipe', 'ignore'],
    env: { ...process.env, NO_COLOR: '1', LOCALAPPDATA: appdata, APPDATA: appdata, HOME: appdata },
  });
  const send = (msg) => proc.stdin.write(JSON.stringify(msg) + '\n');
  const waiters = [];
  let pending = '';
  proc.stdout.on('data', (chunk) => {
    pending += chunk.toString('utf8');
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      let msg;
      try { msg = JSON.parse(line); } catch { continue; }
      if (msg.type === 'cloud_vouch_request' && msg.id !== undefined) {
        send({ type: 'cloud_vouch_result', id: msg.id, ok: false, data: { error: 'offline' } });
      }
      for (const w of [...waiters]) w(msg);
    }
  });
  const hostMessage = (match) => new Promise((resolve) => {
    const w = (msg) => { if (match(msg)) { waiters.splice(waiters.indexOf(w), 1); resolve(msg); } };
    waiters.push(w);
  });
  const listening = hostMessage((m) => m.type === 'overlay_listening');
  send({ type: 'configure', config: { overlay_token: token, overlays_dir: appdata, overlay_key_hex: 'ab'.repeat(32) } });
  const port = (await listening).port;
  async function stop() {
    const exited = new Promise((resolve) => proc.once('exit', resolve));
    send({ type: 'shutdown' });
    await exited;
    fs.rmSync(appdata, { recursive: true, force: true });
  }
  return { proc, pid: proc.pid, send, hostMessage, port, appdata, stop };
}
