#!/bin/sh
# Runs a command in a network namespace of its own with only loopback, up.
# The studio end-to-end tests and benchmark need it: the studio's DevTools
# port 9222 is fixed, and a real studio on this machine must stay untouched.
# A process namespace (with its own /proc) too, so that nothing it starts
# (a browser, the service) outlives it, even when it is killed.
# Needs root (or CAP_SYS_ADMIN).
exec unshare --net --pid --fork --kill-child --mount-proc -- sh -c 'ip link set lo up && exec "$@"' private_network "$@"
