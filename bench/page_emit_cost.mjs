// What a page emit costs the service, held against what a delivery costs the
// broadcast bench, in the same run: per run and per build, the broadcast
// bench (`broadcast/loadgen.mjs`, 100 clients, flood) gives the server's CPU
// per delivery, and `pipeline_bench.mjs` (bare and full) the service's CPU
// per message; a page emit's share is what `full` costs on top of `bare`,
// divided by the page emits per message (so it also carries the cloud
// link's and the games' work, an upper bound). Several builds run in turn
// within each run, so their figures compare.
//
// Run (root, needs `chromium`; see pipeline_bench.mjs):
//   node bench/page_emit_cost.mjs <build dir>[,<build dir>...] [runs] [seconds per round] [rates]
//   defaults: build/release, 3, 5, 1000,5000
// A build dir holds `corvantis-sidecar` and `bench/` with `sio-bench-server`
// and `pipeline-frame-cost`; the clients are the first build's
// `bench/sio-bench-clients` (the same for every server). SERVICE_CPUS as for
// pipeline_bench.mjs, and it pins the broadcast bench's server too.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const builds = (process.argv[2] ?? 'build/release').split(',').map((b) => path.resolve(b));
const runs = Number(process.argv[3] ?? 3);
const seconds = Number(process.argv[4] ?? 5);
const rates = process.argv[5] ?? '1000,5000';
const serviceCpus = process.env.SERVICE_CPUS ?? '';

function run(command, args, env = {}) {
  const r = spawnSync(command, args, { encoding: 'utf8', env: { ...process.env, ...env }, maxBuffer: 64 << 20,
                                       stdio: ['ignore', 'pipe', 'inherit'] });
  return r.status === 0 || r.status === 1 ? r.stdout : null;
}

function lastJson(text) {
  const lines = text.trim().split('\n');
  for (let i = lines.length - 1; i >= 0; --i) {
    if (lines[i].startsWith('{')) return JSON.parse(lines[i]);
  }
  throw new Error(`no result in:\n${text}`);
}

// The broadcast bench's server CPU per delivery, in µs.
function broadcast(build) {
  const server = path.join(build, 'bench/sio-bench-server');
  const pinned = serviceCpus ? path.join(os.tmpdir(), `sio-bench-server-pinned-${process.pid}`) : server;
  if (serviceCpus) {
    fs.writeFileSync(pinned, `#!/bin/sh\nexec taskset -c ${serviceCpus} '${server}' "$@"\n`, { mode: 0o755 });
  }
  const out = run(process.execPath, [path.join(here, 'broadcast/loadgen.mjs'), '--server', 'cpp', '--binary',
                                            pinned, '--clients', '100', '--seconds', String(seconds)]);
  if (out === null) throw new Error('the broadcast bench failed');
  const r = lastJson(out);
  return { usPerDelivery: (r.serverCpu * 1e6) / r.deliveriesPerSec, ...r };
}

// One rate at a time: a service that falls so far behind that the bench
// gives up (the cloud's last receipt more than 30 s late) costs only that rate.
function pipeline(build, rate) {
  const out = run(process.execPath, [path.join(here, 'pipeline_bench.mjs'), path.join(build, 'corvantis-sidecar'),
                                     String(seconds), String(rate)], { SETTINGS: 'bare,full' });
  if (out === null || !out.includes('"results"')) return null;
  return lastJson(out).results;
}

const load = () => os.loadavg()[0].toFixed(1);
const rows = [];
for (let k = 0; k < runs; ++k) {
  for (const build of builds) {
    const loadBefore = load();
    const b = broadcast(build);
    for (const rate of rates.split(',').map(Number)) {
      const results = pipeline(build, rate);
      if (!results) {
        const row = { run: k + 1, build: path.relative(root, build), load: `${loadBefore}-${load()}`, rate, failed: true };
        rows.push(row);
        process.stderr.write(`${JSON.stringify(row)}\n`);
        continue;
      }
      const full = results.find((r) => r.setting === 'full');
      const bare = results.find((r) => r.setting === 'bare' && r.rate === full.rate);
      const emitsPerMessage = full.pageEmits / full.n;
      const usPerEmit = (full.cpuUsPerMessage - bare.cpuUsPerMessage) / emitsPerMessage;
      const row = {
        run: k + 1, build: path.relative(root, build), load: `${loadBefore}-${load()}`, rate: full.rate,
        broadcastUsPerDelivery: b.usPerDelivery, bareUsPerMessage: bare.cpuUsPerMessage,
        fullUsPerMessage: full.cpuUsPerMessage, emitsPerMessage, usPerEmit,
        ratio: usPerEmit / b.usPerDelivery, roundOverLength: full.wall / (full.n / full.rate),
        bad: full.lost + full.duplicates + full.outOfOrder + bare.lost + bare.duplicates + bare.outOfOrder,
      };
      rows.push(row);
      process.stderr.write(`${JSON.stringify(row)}\n`);
    }
  }
}

const range = (xs, d = 2) => {
  const lo = Math.min(...xs), hi = Math.max(...xs);
  return lo.toFixed(d) === hi.toFixed(d) ? lo.toFixed(d) : `${lo.toFixed(d)}-${hi.toFixed(d)}`;
};
console.log('\n| build | rate/s | runs | load (1 min) | broadcast µs/delivery | bare µs/message | full µs/message | ' +
            'page emits/message | µs/page emit | ÷ broadcast | round ÷ its length | lost+dup+reordered |');
console.log('|---|---|---|---|---|---|---|---|---|---|---|---|');
for (const build of builds.map((b) => path.relative(root, b))) {
  for (const rate of [...new Set(rows.map((r) => r.rate))]) {
    const all = rows.filter((r) => r.build === build && r.rate === rate);
    const rs = all.filter((r) => !r.failed);
    const failed = all.length - rs.length;
    const col = (k, d) => (rs.length ? range(rs.map((r) => r[k]), d) : '-');
    console.log(`| ${build} | ${rate} | ${rs.length}${failed ? ` (+${failed} gave up: > 30 s behind)` : ''} | ` +
                `${all.map((r) => r.load).join(', ')} | ` +
                `${col('broadcastUsPerDelivery')} | ${col('bareUsPerMessage', 1)} | ${col('fullUsPerMessage', 1)} | ` +
                `${col('emitsPerMessage', 1)} | ${col('usPerEmit')} | ${col('ratio')} | ${col('roundOverLength')} | ` +
                `${rs.reduce((a, r) => a + r.bad, 0)} |`);
  }
}
console.log(JSON.stringify(rows));

