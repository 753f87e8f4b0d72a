#!/usr/bin/env bash
# The built-in real-time file suite (26 rows) against a throw-away server on
# a free loopback port: every row must pass.
set -euo pipefail
BIN=${CBL_BIN:?}
HOME_DIR=$(mktemp -d)
SRV_PID=
cleanup() {
    if [ -n "$SRV_PID" ]; then kill -TERM "$SRV_PID" 2>/dev/null || true; wait "$SRV_PID" 2>/dev/null || true; fi
    rm -rf "$HOME_DIR"
}
trap cleanup EXIT
unset COBALITH_PASSWORD

PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cbl_wport=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
COBALITH_HOME=$HOME_DIR "$BIN/cblsrv" -console -control_port "$PORT" -web_access_port "$cbl_wport" </dev/null >"$HOME_DIR/srv.log" 2>&1 &
SRV_PID=$!
for _ in $(seq 1 150); do
    grep -q "Initialization Completed" "$HOME_DIR/srv.log" && break
    kill -0 "$SRV_PID" 2>/dev/null || { cat "$HOME_DIR/srv.log"; echo "server did not start"; exit 1; }
    sleep 0.1
done
mkdir -p "$HOME_DIR/src" "$HOME_DIR/dst"
RC=0
OUT=$(COBALITH_HOME=$HOME_DIR timeout 900 "$BIN/cobalith" -port "$PORT" -test_rtf \
    -source "$HOME_DIR/src" -dest "$HOME_DIR/dst" 2>&1) || RC=$?
ok=$(grep -cE "^Test .* \.\.\. Ok - TA: " <<<"$OUT" || true)
if [ "$RC" -ne 0 ] || [ "$ok" -ne 26 ]; then
    echo "$OUT"
    echo "FAIL: rtf suite: exit $RC, $ok rows Ok"
    exit 1
fi
echo ok
