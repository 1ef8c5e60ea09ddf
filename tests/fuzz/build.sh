#!/usr/bin/env bash
# Builds libFuzzer targets with clang, outside CMake (the dev preset uses g++,
# which has no libFuzzer). Each target is compiled with the sources it needs,
# AddressSanitizer and UBSan.
#
#   tests/fuzz/build.sh normalize            -> build/fuzz/normalize_fuzz
#   build/fuzz/normalize_fuzz -max_total_time=300 build/fuzz/corpus-normalize tests/fuzz/corpus/normalize
#
# The first directory given to a fuzz binary collects new inputs; the others
# are read-only seeds.
set -euo pipefail
cd "$(dirname "$0")/../.."

target="${1:?usage: tests/fuzz/build.sh <target>   (targets: normalize)}"
out=build/fuzz
mkdir -p "$out"
CXX="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc)

case "$target" in
  normalize)
    cmake -DINPUT=src/normalize/gift_coins.json -DOUTPUT="$out/gift_coins_document.cpp" \
          -P src/normalize/embed_gift_coins.cmake
    sources=(tests/fuzz/normalize_fuzz.cpp src/common/json_reader.cpp src/common/json_writer.cpp
             src/common/json_helpers.cpp src/normalize/*.cpp "$out/gift_coins_document.cpp")
    libs=(-licuuc)
    ;;
  *)
    echo "unknown fuzz target: $target" >&2
    exit 2
    ;;
esac

"$CXX" "${flags[@]}" "${sources[@]}" "${libs[@]}" -o "$out/${target}_fuzz"
mkdir -p "$out/corpus-$target"
echo "built $out/${target}_fuzz"
