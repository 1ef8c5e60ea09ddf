#!/bin/sh
# Runs a command in a network namespace of its own with only loopback, up,
# and a process namespace (with its own /proc) so that nothing it starts
# (a browser, the service) outlives it, even when it is killed.
#
#   private_network.sh [--or-shared-network] command [args...]
#
# Without the option the namespaces are required (root or CAP_SYS_ADMIN):
# the studio end-to-end tests and benchmark drive a browser on the fixed
# DevTools port 9222, and a real studio on this machine must stay untouched.
#
# --or-shared-network is for tests whose fixed ports only need keeping apart
# from other runs: without root the namespaces are made inside a user
# namespace, and where the system offers neither the command runs as it is,
# on the machine's own network (CTest resource locks keep this build's runs
# apart then).
set -e
shared_ok=
if [ "$1" = --or-shared-network ]; then
  shared_ok=1
  shift
fi
isolate='--net --pid --fork --kill-child --mount-proc'
if [ -n "$shared_ok" ]; then
  [ "$(id -u)" = 0 ] || isolate="--map-root-user $isolate"
  # shellcheck disable=SC2086
  if ! { command -v unshare && command -v ip; } >/dev/null 2>&1 \
     || ! unshare $isolate -- sh -c 'ip link set lo up' 2>/dev/null; then
    exec "$@"
  fi
fi
# shellcheck disable=SC2086
exec unshare $isolate -- sh -c 'ip link set lo up && exec "$@"' private_network "$@"
