// Host link throughput and footprint of the real binary:
//  (1) N ping lines in, N pong lines out, lines/s, beside `cat` relaying the
//      same input in the same run;
//  (2) time from exec to the ready line, and resident memory once idle.
// Run: node bench/host_bench.mjs [path to corvantis-sidecar] [lines]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';

const bin = process.argv[2] ?? 'build/release/corvantis-sidecar';
const n = Number(process.argv[3] ?? 200000);
const input = Buffer.from(Array.from({ length: n }, (_, i) => `{"type":"ping","id":${i}}\n`).join(''));

function relay(cmd, args, expectLines) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const p = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'ignore'] });
    let lines = 0;
    p.stdout.on('data', (c) => {
      for (let i = 0; i < c.length; ++i) if (c[i] === 10) ++lines;
      if (lines >= expectLines) {
        const secs = Number(process.hrtime.bigint() - t0) / 1e9;
        p.stdin.end();
        resolve({ secs, rate: expectLines / secs });
      }
    });
    p.on('error', reject);
    p.stdin.write(input);
  });
}

function startup(cmd = bin, args = []) {
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    const p = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'ignore'] });
    p.stdout.once('data', () => {
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      if (cmd !== bin) {
        resolve({ ms });
        return;
      }
      setTimeout(() => {
        const status = readFileSync(`/proc/${p.pid}/status`, 'utf8');
        const rss = Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]);
        p.stdin.end();
        resolve({ ms, rssKb: rss });
      }, 500);
    });
  });
}

const cat = await relay('cat', [], n);
const sidecar = await relay(bin, [], n + 1);  // the ready line comes first
// Starts alternate with a trivial program's (/bin/echo: exec to its first
// line), so the machine's own cost of starting any process shows beside ours.
const starts = [];
const floor = [];
for (let i = 0; i < 21; ++i) {
  starts.push(await startup());
  floor.push(await startup('/bin/echo', ['ready']));
}
const median = (xs) => [...xs].sort((a, b) => a.ms - b.ms)[Math.floor(xs.length / 2)];
const ours = median(starts);
console.log(`lines:            ${n}`);
console.log(`cat:              ${cat.rate.toFixed(0)} lines/s`);
console.log(`corvantis-sidecar:${sidecar.rate.toFixed(0).padStart(8)} lines/s (${(100 * sidecar.rate / cat.rate).toFixed(1)}% of cat)`);
console.log(`exec to ready:    ${ours.ms.toFixed(1)} ms (median of 21; /bin/echo: ${median(floor).ms.toFixed(1)} ms)`);
console.log(`idle RSS:         ${(ours.rssKb / 1024).toFixed(1)} MiB`);
