#!/usr/bin/env bash
# The test harnesses' port pick: every port lies below the range outgoing
# connections draw from (so none can be taken between the pick and the bind),
# and no port is given twice, within one call or across the calls of one
# script that share a state file.
set -euo pipefail
SRC=${CBL_SRC:?}
pick=$SRC/tests/loopback_ports.py
read -r low _ < /proc/sys/net/ipv4/ip_local_port_range
state=$(mktemp)
trap 'rm -f "$state" "$state.out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

ports=$(/usr/bin/python3 "$pick" --count 300)
[ "$(wc -l <<<"$ports")" -eq 300 ] || fail "300 ports asked, $(wc -l <<<"$ports") given"
[ "$(sort -u <<<"$ports" | wc -l)" -eq 300 ] || fail "a port given twice in one call"
while read -r p; do
    [ "$p" -ge 1024 ] && [ "$p" -lt "$low" ] || fail "$p is not below the outgoing range from $low"
done <<<"$ports"

for _ in $(seq 100); do /usr/bin/python3 "$pick" --state "$state"; done >"$state.out"
[ "$(sort -u "$state.out" | wc -l)" -eq 100 ] || fail "a port given twice across calls sharing a state file"
echo ok
