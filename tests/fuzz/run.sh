#!/usr/bin/env bash
# Builds one libFuzzer target with clang (ASan + UBSan) and runs it.
#   tests/fuzz/run.sh <target> [seconds]
# <target> is the file name without "_fuzz.cpp", e.g. engineio_payload or
# socketio_packet. Crashes land in tests/fuzz/corpus-run/<target>/.
set -euo pipefail
cd "$(dirname "$0")/../.."
target=${1:?usage: tests/fuzz/run.sh <target> [seconds]}
seconds=${2:-60}
source_file=tests/fuzz/${target}_fuzz.cpp
[ -f "$source_file" ] || { echo "no fuzz target $source_file" >&2; exit 2; }

# The library sources each target needs, by the headers it includes.
case "$target" in
  engineio_payload) sources=(src/socketio/engineio/packet.cpp src/socketio/engineio/base64.cpp) ;;
  socketio_packet) sources=(src/socketio/socketio/packet.cpp src/common/json_reader.cpp src/common/json_writer.cpp) ;;
  *) sources=(src/common/*.cpp) ;;
esac

out=build/fuzz
mkdir -p "$out" "tests/fuzz/corpus-run/$target"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc "$source_file" "${sources[@]}" -o "$out/${target}_fuzz"
seeds=()
[ -d "tests/fuzz/seeds/$target" ] && seeds=("tests/fuzz/seeds/$target")
"$out/${target}_fuzz" -max_total_time="$seconds" -artifact_prefix="tests/fuzz/corpus-run/$target/" \
  "tests/fuzz/corpus-run/$target" "${seeds[@]}"
