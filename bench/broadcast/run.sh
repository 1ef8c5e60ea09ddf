#!/usr/bin/env bash
# Broadcast fan-out: this project's socket.io server against the npm
# socket.io server (Node, default settings) and against the limit, a raw
# WebSocket server writing the same frames with no socket.io state, all
# driven by the same load generator, at 100 and 1000 clients, each
# configuration RUNS times (default 3), the servers in turn within a run.
# Prints one JSON line per run and a Markdown table of the ranges at the end,
# with the service's figures as a share of the limit's from the same run.
# Needs a quiet machine: other load skews it.
#   bench/broadcast/run.sh [seconds per phase]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-5}
runs=${RUNS:-3}
./scripts/install-npm.sh
cmake --preset release -DCORVANTIS_BENCH=ON >/dev/null
cmake --build --preset release --target sio-bench-server sio-bench-clients broadcast-limit-server -j "${JOBS:-4}"
results=()
for n in 100 1000; do
  for ((r = 0; r < runs; r++)); do
    for server in cpp node limit; do
      line=$(node bench/broadcast/loadgen.mjs --server "$server" --clients "$n" --seconds "$seconds")
      echo "$line"
      results+=("$line")
    done
  done
done
printf '%s\n' "${results[@]}" | node -e '
const rows = require("fs").readFileSync(0, "utf8").trim().split("\n").map(JSON.parse);
const range = (xs) => { const lo = Math.min(...xs), hi = Math.max(...xs); return lo === hi ? `${lo}` : `${lo}-${hi}`; };
console.log("\n| clients | server | runs | deliveries/s | server CPU | p50 ms | p99 ms | RSS/client KiB |");
console.log("|---|---|---|---|---|---|---|---|");
const names = { cpp: "corvantis", node: "npm socket.io", limit: "raw WebSocket limit" };
for (const n of [...new Set(rows.map((r) => r.clients))]) {
  for (const server of ["cpp", "node", "limit"]) {
    const rs = rows.filter((r) => r.clients === n && r.server === server);
    const col = (k) => range(rs.map((r) => r[k]));
    console.log(`| ${n} | ${names[server]} | ${rs.length} | ${col("deliveriesPerSec")} | ${col("serverCpu")} | ${col("p50ms")} | ${col("p99ms")} | ${col("rssPerClientKb")} |`);
  }
}
// The service against the limit, run by run (rows come in cpp, node, limit order).
console.log("\n| clients | deliveries/s ÷ limit | p99 ÷ limit |");
console.log("|---|---|---|");
for (const n of [...new Set(rows.map((r) => r.clients))]) {
  const cpp = rows.filter((r) => r.clients === n && r.server === "cpp");
  const limit = rows.filter((r) => r.clients === n && r.server === "limit");
  const pairs = cpp.map((c, i) => [c, limit[i]]).filter(([, l]) => l);
  const ratio = (f) => range(pairs.map(([c, l]) => Number(f(c, l).toFixed(2))));
  console.log(`| ${n} | ${ratio((c, l) => c.deliveriesPerSec / l.deliveriesPerSec)} | ${ratio((c, l) => c.p99ms / l.p99ms)} |`);
}
'
