#!/usr/bin/env bash
# The machine's time zone changes while the server runs: a daily trigger
# fires at the new zone's time of day, as every other program on the machine
# reads it. The server runs in a mount namespace of its own, where
# /etc/localtime is bind-mounted; the machine's own zone is left alone.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
if [ "$(id -u)" -ne 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
    echo "needs root and mount namespaces: skipped"
    exit 0
fi
A=$COBALITH_HOME/A
B=$COBALITH_HOME/B
mkdir -p "$A" "$B"
echo one >"$A/one.txt"
cp /usr/share/zoneinfo/Etc/UTC "$COBALITH_HOME/zone-before"
cp /usr/share/zoneinfo/Asia/Tokyo "$COBALITH_HOME/zone-after"

PORT=$(free_port)
cbl_wport=$(free_port)
unshare -m --propagation private sh -c 'mount --bind "$1" /etc/localtime && shift && exec "$@"' sh \
    "$COBALITH_HOME/zone-before" "$BIN/cblsrv" -console -control_port "$PORT" -web_access_port "$cbl_wport" \
    </dev/null >"$COBALITH_HOME/srv.log" 2>&1 &
SRV_PID=$!
for _ in $(seq 1 150); do
    grep -q "Initialization Completed" "$COBALITH_HOME/srv.log" && break
    kill -0 "$SRV_PID" 2>/dev/null || { cat "$COBALITH_HOME/srv.log"; fail "server ended"; }
    sleep 0.1
done
grep -q "Initialization Completed" "$COBALITH_HOME/srv.log" || fail "server did not start"

cli -add_command Zoned -type fsd -source "$A" -dest "$B"
expect 0 "Zoned - sync command added."
# The server has read its zone (UTC) by now; then the machine's zone changes.
cli -start_command Zoned
expect 0 "Zoned - command started."
for _ in $(seq 1 100); do
    cli -command_status Zoned
    grep -qF "command is - Completed" <<<"$OUT" && break
    sleep 0.1
done
expect 0 "Zoned - command is - Completed"
rm -f "$B/one.txt"
nsenter -t "$SRV_PID" -m mount --bind "$COBALITH_HOME/zone-after" /etc/localtime

# A daily trigger at this minute of the new zone (not too near its end).
while [ "$(TZ=Asia/Tokyo date +%S)" -gt 50 ]; do sleep 1; done
at=$(TZ=Asia/Tokyo date +%H:%M)
cli -command_add_trigger Zoned -type daily -t "$at"
expect 0 "Daily at $at - Sync Trigger Added"
for _ in $(seq 1 100); do
    [ -f "$B/one.txt" ] && break
    sleep 0.1
done
[ -f "$B/one.txt" ] || fail "the trigger at $at (Asia/Tokyo) did not start the command"
echo ok
