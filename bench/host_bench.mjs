// Host link throughput and footprint of the real binary:
//  (1) N ping lines in, N pong lines out, lines/s, beside `cat` relaying the
//      same input in the same run;
//  (2) time from exec to the ready line, and resident memory and page faults
//      once idle, beside the start-up floor: bench/startup_floor.cpp, a
//      trivial program linked with the libraries the service needs at start.
// Run: node bench/host_bench.mjs [path to corvantis-sidecar] [lines] [starts]
// The floor program is looked for beside the binary unless STARTUP_FLOOR
// names it; lines 0 skips (1).
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

const bin = process.argv[2] ?? 'build/release/corvantis-sidecar';
const n = Number(process.argv[3] ?? 200000);
const startCount = Number(process.argv[4] ?? 21);
const floorBin = process.env.STARTUP_FLOOR ?? path.join(path.dirname(bin), 'startup-floor');
if (!existsSync(floorBin)) throw new Error(`no start-up floor program at ${floorBin}: build the startup-floor target`);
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

// Exec to the first output line; for the two programs that then idle, their
// resident memory and minor page faults half a second later.
function startup(cmd, args = []) {
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    const p = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'ignore'] });
    p.stdout.once('data', () => {
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      if (cmd === '/bin/echo') {
        resolve({ ms });
        return;
      }
      setTimeout(() => {
        const status = readFileSync(`/proc/${p.pid}/status`, 'utf8');
        const rssKb = Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]);
        const stat = readFileSync(`/proc/${p.pid}/stat`, 'utf8');
        const minflt = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[7]);
        p.stdin.end();
        p.once('exit', () => resolve({ ms, rssKb, minflt }));
      }, 500);
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const range = (xs) => `${Math.min(...xs).toFixed(1)}-${Math.max(...xs).toFixed(1)}`;

if (n > 0) {
  const cat = await relay('cat', [], n);
  const sidecar = await relay(bin, [], n + 1);  // the ready line comes first
  console.log(`lines:            ${n}`);
  console.log(`cat:              ${cat.rate.toFixed(0)} lines/s`);
  console.log(`corvantis-sidecar:${sidecar.rate.toFixed(0).padStart(8)} lines/s (${(100 * sidecar.rate / cat.rate).toFixed(1)}% of cat)`);
}

// Starts alternate with the floor program's and /bin/echo's, so the
// machine's own cost of starting a process at that moment shows beside
// ours; each of our starts is compared with the floor start next to it.
const ours = [];
const floor = [];
const echo = [];
for (let i = 0; i < startCount; ++i) {
  ours.push(await startup(bin));
  floor.push(await startup(floorBin));
  echo.push(await startup('/bin/echo', ['ready']));
}
const ms = (xs) => xs.map((x) => x.ms);
const own = ours.map((x, i) => x.ms - floor[i].ms);
const mib = (xs) => median(xs.map((x) => x.rssKb)) / 1024;
console.log(`exec to ready:    ${median(ms(ours)).toFixed(1)} ms (median of ${startCount}, range ${range(ms(ours))})`);
console.log(`start-up floor:   ${median(ms(floor)).toFixed(1)} ms (range ${range(ms(floor))}); /bin/echo ${median(ms(echo)).toFixed(1)} ms`);
console.log(`own start-up:     ${median(own).toFixed(1)} ms (median of per-pair differences)`);
console.log(`idle RSS:         ${mib(ours).toFixed(1)} MiB (floor ${mib(floor).toFixed(1)} MiB)`);
console.log(`page faults:      ${median(ours.map((x) => x.minflt))} (floor ${median(floor.map((x) => x.minflt))})`);
