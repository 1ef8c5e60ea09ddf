#!/usr/bin/env bash
# Builds one libFuzzer target with clang (ASan + UBSan) and runs it. Crash,
# timeout and slow inputs land in build/fuzz/artifacts/<target>/.
#   tests/fuzz/run.sh <target> [seconds]     e.g. tests/fuzz/run.sh json_reader 600
set -euo pipefail
cd "$(dirname "$0")/../.."
target=${1:?target name, e.g. json_reader}
seconds=${2:-60}
# Every library is built with libFuzzer's coverage hooks, not only the
# target's own file: the parsers it drives live in the libraries, and without
# their coverage the fuzzer searches blind.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DCORVANTIS_SANITIZE=ON -DCORVANTIS_BENCH=OFF >/dev/null
cmake --build build/fuzz --target "${target}_fuzz"
corpus=build/fuzz/corpus/$target
mkdir -p "$corpus"
seeds=tests/fuzz/seeds/$target
[ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
artifacts=build/fuzz/artifacts/$target
mkdir -p "$artifacts"
exec "build/fuzz/tests/fuzz/${target}_fuzz" "$corpus" -max_total_time="$seconds" -max_len=4096 \
  -artifact_prefix="$artifacts/"
