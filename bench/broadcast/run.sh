#!/usr/bin/env bash
# Broadcast fan-out: this project's socket.io server against the npm
# socket.io server (Node, default settings), driven by the same load
# generator, at 100 and 1000 clients. Prints one JSON line per run and a
# Markdown table at the end. Needs a quiet machine: other load skews it.
#   bench/broadcast/run.sh [seconds per phase]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-5}
./scripts/install-npm.sh
cmake --preset release -DCORVANTIS_BENCH=ON >/dev/null
cmake --build --preset release --target sio-bench-server -j "${JOBS:-4}"
results=()
for n in 100 1000; do
  for server in cpp node; do
    line=$(node bench/broadcast/loadgen.mjs --server "$server" --clients "$n" --seconds "$seconds")
    echo "$line"
    results+=("$line")
  done
done
printf '%s\n' "${results[@]}" | node -e '
const rows = require("fs").readFileSync(0, "utf8").trim().split("\n").map(JSON.parse);
console.log("\n| clients | server | deliveries/s | server CPU | p50 ms | p99 ms | RSS/client KiB |");
console.log("|---|---|---|---|---|---|---|");
for (const r of rows) console.log(`| ${r.clients} | ${r.server === "cpp" ? "corvantis" : "npm socket.io"} | ${r.deliveriesPerSec} | ${r.serverCpu} | ${r.p50ms} | ${r.p99ms} | ${r.rssPerClientKb} |`);
'
