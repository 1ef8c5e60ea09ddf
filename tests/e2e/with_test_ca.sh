#!/bin/sh
# Runs SIDECAR_BIN trusting only the certificate authority in TEST_CA_FILE
# for its outbound HTTPS through libcurl, which reads the system bundle at a
# path fixed when it was built (SSL_CERT_FILE does not reach it). The bundle
# is replaced in a mount namespace of the service's own, so nothing else on
# the machine sees the change. Needs root or user namespaces.
set -e
bundle=${TEST_CA_BUNDLE_PATH:-/etc/ssl/certs/ca-certificates.crt}
userns=
[ "$(id -u)" = 0 ] || userns=--map-root-user
# shellcheck disable=SC2086
exec unshare $userns --mount --propagation private -- \
  sh -c 'mount --bind "$TEST_CA_FILE" "$1" && exec "$SIDECAR_BIN"' with_test_ca "$bundle"
