#!/usr/bin/env bash
# Installs, by name, every Debian package the build, the tests and the
# benchmarks need. Safe to run again: packages already present are skipped.
# Never pulls libboost-dev / libboost-all-dev (Boost 1.74 conflicts with 1.81).
# libclang-rt-dev holds clang's sanitizer runtimes and libFuzzer, which the
# fuzz targets link; clang's packages only recommend it, and recommends are skipped.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache make pkg-config
  libboost1.81-dev
  nlohmann-json3-dev
  libssl-dev
  libcurl4-openssl-dev
  libspdlog-dev
  libicu-dev
  libjemalloc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  nodejs npm
  chromium iproute2 util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# nodejs from other sources ships npm inside it; don't fight that.
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm}")
fi
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}")
fi
read -r -a missing <<<"${missing[*]:-}"

if [ "${#missing[@]}" -gt 0 ]; then
  echo "[deps] installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
