// The JSON reader and writer as a fraction of Boost.JSON's parse and
// serialise on json_bench's inputs, each ratio taken inside one run of the
// bench binary: every benchmark repeated, the repetitions of all of them
// interleaved at random so a slow moment of the machine falls on both sides,
// and the median of each set compared. Given several binaries (a build
// before and after a change), their runs alternate.
//
//   node bench/json_ratio.mjs [--runs N] [--reps N] json_bench [other json_bench ...]
//
// A ratio above 1 means ours is faster than Boost.JSON.
import { execFileSync } from 'node:child_process';
import os from 'node:os';

const args = process.argv.slice(2);
let runs = 3;
let reps = 15;
const binaries = [];
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--runs') runs = Number(args[++i]);
  else if (args[i] === '--reps') reps = Number(args[++i]);
  else binaries.push(args[i]);
}
if (binaries.length === 0) {
  console.error('usage: node bench/json_ratio.mjs [--runs N] [--reps N] json_bench [other json_bench ...]');
  process.exit(2);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// One run of one binary: the median CPU ns per benchmark name.
function runOnce(binary) {
  const out = execFileSync(binary, [
    '--benchmark_filter=^BM_(Cv|Boost)(Read|Write)/',
    `--benchmark_repetitions=${reps}`,
    '--benchmark_enable_random_interleaving=true',
    '--benchmark_min_time=0.05',
    '--benchmark_format=json',
  ], { maxBuffer: 64 << 20 }).toString();
  const times = new Map();
  for (const b of JSON.parse(out).benchmarks) {
    if (b.run_type !== 'iteration') continue;
    const name = b.run_name ?? b.name;
    if (!times.has(name)) times.set(name, []);
    times.get(name).push(b.cpu_time);
  }
  const medians = new Map();
  for (const [name, xs] of times) medians.set(name, median(xs));
  return medians;
}

// Boost / ours for each input the bench runs both on.
function ratios(medians) {
  const rows = [];
  for (const [name, ns] of medians) {
    const m = name.match(/^BM_Cv(Read|Write)\/(.+)$/);
    if (!m) continue;
    const boost = medians.get(`BM_Boost${m[1]}/${m[2]}`);
    if (boost === undefined) continue;
    rows.push({ key: `${m[1].toLowerCase()} ${m[2]}`, ours: ns, boost, ratio: boost / ns });
  }
  return rows;
}

const results = binaries.map(() => new Map());  // key -> [{ours, boost, ratio}]
for (let run = 0; run < runs; ++run) {
  const order = run % 2 ? [...binaries.keys()].reverse() : [...binaries.keys()];
  for (const b of order) {
    const load = os.loadavg()[0].toFixed(1);
    for (const row of ratios(runOnce(binaries[b]))) {
      if (!results[b].has(row.key)) results[b].set(row.key, []);
      results[b].get(row.key).push(row);
    }
    console.error(`run ${run + 1}/${runs} ${binaries[b]} (load average ${load})`);
  }
}

const range = (xs, digits) => {
  const lo = Math.min(...xs).toFixed(digits);
  const hi = Math.max(...xs).toFixed(digits);
  return lo === hi ? lo : `${lo}-${hi}`;
};
console.log(`${runs} runs, ${reps} interleaved repetitions each; CPU ns per document (medians), ratio = Boost.JSON / ours`);
console.log(['| input', ...binaries.map((b) => `${b}: ours ns | Boost ns | ratio`)].join(' | ') + ' |');
for (const key of results[0].keys()) {
  const cells = results.map((r) => {
    const rows = r.get(key) ?? [];
    if (rows.length === 0) return '- | - | -';
    return `${range(rows.map((x) => x.ours), 0)} | ${range(rows.map((x) => x.boost), 0)} | ${range(rows.map((x) => x.ratio), 2)}`;
  });
  console.log(`| ${key} | ${cells.join(' | ')} |`);
}
console.log(`load average at the end: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
