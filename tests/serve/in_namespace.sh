#!/bin/sh
# Runs a command in a network namespace of its own, where loopback also
# carries an address that is not loopback (10.200.0.1, given to the command
# as GAUGEHOST_OUTSIDE_ADDRESS): a server bound to every address there is
# reached from beyond loopback, and nothing leaves the namespace. Where no
# namespace may be made (not root, no ip), the command runs as it is.
name="gaugehost-test-$$"
if command -v ip >/dev/null 2>&1 && ip netns add "$name" 2>/dev/null; then
  trap 'ip netns del "$name"' EXIT
  trap 'exit 130' INT TERM
  ip netns exec "$name" ip link set lo up &&
    ip netns exec "$name" ip addr add 10.200.0.1/24 dev lo || exit 1
  GAUGEHOST_OUTSIDE_ADDRESS=10.200.0.1 ip netns exec "$name" "$@"
  exit $?
fi
exec "$@"
