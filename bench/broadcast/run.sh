#!/usr/bin/env bash
# Broadcast fan-out: this project's socket.io server against the npm
# socket.io server (Node, default settings), driven by the same load
# generator, at 100 and 1000 clients, each configuration RUNS times (default
# 3). Prints one JSON line per run and a Markdown table of the ranges at
# the end. Needs a quiet machine: other load skews it.
#   bench/broadcast/run.sh [seconds per phase]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-5}
runs=${RUNS:-3}
./scripts/install-npm.sh
cmake --preset release -DCORVANTIS_BENCH=ON >/dev/null
cmake --build --preset release --target sio-bench-server sio-bench-clients -j "${JOBS:-4}"
results=()
for n in 100 1000; do
  for ((r = 0; r < runs; r++)); do
    for server in cpp node; do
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
for (const n of [...new Set(rows.map((r) => r.clients))]) {
  for (const server of ["cpp", "node"]) {
    const rs = rows.filter((r) => r.clients === n && r.server === server);
    const col = (k) => range(rs.map((r) => r[k]));
    console.log(`| ${n} | ${server === "cpp" ? "corvantis" : "npm socket.io"} | ${rs.length} | ${col("deliveriesPerSec")} | ${col("serverCpu")} | ${col("p50ms")} | ${col("p99ms")} | ${col("rssPerClientKb")} |`);
  }
}
'
