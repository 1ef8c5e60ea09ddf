// Two builds of the service side by side in the benches that hold a change
// to "no worse than before": each bench runs once per binary per round, the
// binaries alternating (A B, then B A, ...), and the figures and their
// ratios B ÷ A are printed as a table. Run with the same binary twice to see
// the machine's noise floor.
//
//   live:     overlay_live_bench.mjs, the sustained rate and its ratio to the
//             npm relay of the same run (goal: at least 5x), latency p99;
//   host:     overlay_host_bench.mjs, the tick's CPU per pass and the page
//             event's p99 (and its ratio to the npm relay of the same run);
//   pipeline: pipeline_bench.mjs, setting "full" only, service CPU per
//             message at each rate (root and chromium needed).
//
// Run: node bench/pairs.mjs <binary A> <binary B>
// Environment: ROUNDS (1), BENCHES (live,host,pipeline), HOST_WINDOW_S (30),
// PIPELINE_SECONDS (10), PIPELINE_RATES (1000,5000); every other variable
// goes through to the benches (SERVER_CPUS, SERVICE_CPUS, RATES, ...). A
// bench's own output goes to stderr as it runs.
import { spawn } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
if (process.argv.length < 4) {
  console.error('usage: node bench/pairs.mjs <binary A> <binary B>');
  process.exit(2);
}
const bins = [path.resolve(process.argv[2]), path.resolve(process.argv[3])];
const rounds = Number(process.env.ROUNDS ?? 1);
const benches = (process.env.BENCHES ?? 'live,host,pipeline').split(',');

// Runs a bench, its output shown on stderr; resolves with its last JSON line.
function run(script, args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(here, script), ...args],
      { cwd: root, stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
    let out = '';
    child.stdout.on('data', (c) => { out += c; process.stderr.write(c); });
    child.on('error', reject);
    child.on('exit', (code) => {
      const json = out.trim().split('\n').reverse().find((l) => l.startsWith('{'));
      if (code !== 0 || !json) reject(new Error(`${script} ${args.join(' ')} exited ${code}`));
      else resolve(JSON.parse(json));
    });
  });
}

// Each bench: how to run it for a binary, and the figures it gives (name ->
// value; `higher` names those where more is better).
const defs = {
  live: {
    run: (bin) => run('overlay_live_bench.mjs', [bin]),
    figures: (j) => ({
      'live: service sustained /s': j.service.sustained_per_s,
      'live: npm relay sustained /s': j.node.sustained_per_s,
      'live: sustained ÷ npm relay (goal >= 5)': j.sustained_ratio,
      // The npm relay may hold the bound at no rate on a busy machine: then
      // the rates the pages received at saturation compare.
      'live: service received /s at saturation': j.service.received_at_saturation_per_s,
      'live: saturation ÷ npm relay': (j.service.received_at_saturation_per_s ?? NaN) / j.node.received_at_saturation_per_s,
      'live: service p99 ms at latency rate': j.service.latency?.p99_ms,
      'live: p99 ÷ npm relay p99': j.service.latency?.p99_ms / j.node.latency?.p99_ms,
    }),
    higher: ['live: service sustained /s', 'live: sustained ÷ npm relay (goal >= 5)',
      'live: service received /s at saturation', 'live: saturation ÷ npm relay'],
  },
  host: {
    run: (bin) => run('overlay_host_bench.mjs', [bin, process.env.HOST_WINDOW_S ?? '30']),
    figures: (j) => ({
      'host: tick ms CPU per 200 ms pass': j.tickMsPerPass,
      'host: page event p99 ms': j.serviceP99,
      'host: page event p99 ÷ npm relay p99': j.serviceP99 / j.nodeP99,
    }),
    higher: [],
  },
  pipeline: {
    run: (bin) => run('pipeline_bench.mjs', [bin, process.env.PIPELINE_SECONDS ?? '10', process.env.PIPELINE_RATES ?? '1000,5000'], { SETTINGS: 'full' }),
    figures: (j) => Object.fromEntries(j.results.filter((r) => r.setting === 'full')
      .map((r) => [`pipeline full ${r.rate}/s: µs CPU per message`, r.cpuUsPerMessage])),
    higher: [],
  },
};

const rows = new Map();  // figure -> { a: [], b: [], ratio: [], higher }
const loads = [];
for (const name of benches) {
  const def = defs[name];
  if (!def) throw new Error(`no bench ${name}`);
  for (let r = 0; r < rounds; ++r) {
    const order = r % 2 === 0 ? [0, 1] : [1, 0];
    const got = [];
    for (const i of order) {
      loads.push(os.loadavg()[0]);
      process.stderr.write(`== ${name}, round ${r + 1}, ${i === 0 ? 'A' : 'B'}: ${bins[i]} (load ${os.loadavg()[0].toFixed(1)})\n`);
      try {
        got[i] = def.figures(await def.run(bins[i]));
      } catch (e) {
        // A failed run leaves its figures out; the other binary's still count.
        process.stderr.write(`== ${name} failed: ${e.message}\n`);
        got[i] = {};
      }
    }
    for (const key of new Set([...Object.keys(got[0]), ...Object.keys(got[1])])) {
      const row = rows.get(key) ?? { a: [], b: [], ratio: [], higher: def.higher.includes(key) };
      row.a.push(got[0][key]);
      row.b.push(got[1][key]);
      row.ratio.push(got[1][key] / got[0][key]);
      rows.set(key, row);
    }
  }
}

const fmt = (x) => (x === undefined || x === null || Number.isNaN(x) ? '-' : Math.abs(x) >= 100 ? x.toFixed(0) : x.toFixed(3));
const list = (xs) => xs.map(fmt).join(', ');
console.log(`A: ${bins[0]}`);
console.log(`B: ${bins[1]}`);
console.log(`${rounds} round(s), binaries alternating; load (1 min) at each bench start ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)}`);
console.log('| figure | A | B | B ÷ A | better |');
console.log('|---|---|---|---|---|');
for (const [key, row] of rows) {
  console.log(`| ${key} | ${list(row.a)} | ${list(row.b)} | ${list(row.ratio)} | ${row.higher ? 'higher' : 'lower'} |`);
}
console.log(JSON.stringify(Object.fromEntries(rows)));
