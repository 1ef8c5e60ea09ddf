#!/bin/sh
# Runs a command in a network namespace of its own (only loopback, up), so
# tests that need fixed ports cannot meet another run's listeners. Where
# namespaces are not available the command runs as it is; the CTest
# resource lock then keeps this build's runs apart.
if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 && unshare -rn true 2>/dev/null; then
  exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
