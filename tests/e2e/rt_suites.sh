#!/usr/bin/env bash
# The built-in real-time suites against real servers: -test_rtf (two
# cycles), -test_rtd, -test_rtx in both modes. Each suite gets its own
# server, configuration root and port; they run side by side.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
# One root for every suite's configuration root; cli_cleanup removes it and
# stops what EXTRA_PIDS lists, the servers of the suites too.
ROOT=$COBALITH_HOME
unset COBALITH_HOME
rt_cleanup() {
    for f in "$ROOT"/*/srv.pid; do [ -f "$f" ] && EXTRA_PIDS+=("$(cat "$f")"); done
    COBALITH_HOME=$ROOT
    cli_cleanup
}
trap rt_cleanup EXIT

# suite NAME ARGS...: a server of its own, then cobalith ARGS against it.
# Writes $ROOT/NAME/out.txt and $ROOT/NAME/rc; the server is stopped after.
suite() {
    local name=$1
    shift
    local home=$ROOT/$name
    mkdir -p "$home/src" "$home/dst"
    local port
    port=$(free_port)
    cbl_wport=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    COBALITH_HOME=$home "$BIN/cblsrv" -console -control_port "$port" -web_access_port "$cbl_wport" </dev/null >"$home/srv.log" 2>&1 &
    local srv=$!
    echo "$srv" >"$home/srv.pid"
    local up=0
    for _ in $(seq 1 150); do
        grep -q "Initialization Completed" "$home/srv.log" && { up=1; break; }
        kill -0 "$srv" 2>/dev/null || break
        sleep 0.1
    done
    local rc=0
    local t0=$SECONDS
    if [ "$up" = 1 ]; then
        COBALITH_HOME=$home timeout 1500 "$BIN/cobalith" -port "$port" "$@" -source "$home/src" -dest "$home/dst" \
            >"$home/out.txt" 2>&1 || rc=$?
    else
        echo "server did not start" >"$home/out.txt"
        rc=99
    fi
    echo "$((SECONDS - t0))" >"$home/secs"
    stop_pid "$srv"
    echo "$rc" >"$home/rc"
}

# check NAME ROWS: exit 0, ROWS "Ok" lines, no "Error", every TE 0.
check() {
    local home=$ROOT/$1
    local out=$home/out.txt
    local rc
    rc=$(cat "$home/rc")
    echo "== $1: exit $rc, $(cat "$home/secs") s"
    local oks
    oks=$(grep -c -- '... Ok - TA:' "$out" || true)
    if [ "$rc" != 0 ] || [ "$oks" != "$2" ] || grep -q 'Error' "$out" ||
        grep 'Ok - TA:' "$out" | grep -vq 'TE: 0 '; then
        echo "FAIL: $1 (wanted $2 Ok lines, got $oks)"
        cat "$out"
        echo "--- server log (tail)"
        tail -n 40 "$home/srv.log"
        return 1
    fi
}

suite rtf -test_rtf -i 2 &
EXTRA_PIDS+=($!)
suite rtd -test_rtd &
EXTRA_PIDS+=($!)
suite rtx_rtf -test_rtx -mode RTF &
EXTRA_PIDS+=($!)
suite rtx_rtd -test_rtx -mode RTD &
EXTRA_PIDS+=($!)

# A mode in the wrong case is refused before anything runs.
home=$ROOT/badmode
mkdir -p "$home/src" "$home/dst"
port=$(free_port)
cbl_wport=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
COBALITH_HOME=$home "$BIN/cblsrv" -console -control_port "$port" -web_access_port "$cbl_wport" </dev/null >"$home/srv.log" 2>&1 &
srv=$!
EXTRA_PIDS+=($srv)
for _ in $(seq 1 150); do
    grep -q "Initialization Completed" "$home/srv.log" && break
    sleep 0.1
done
rc=0
out=$(COBALITH_HOME=$home timeout 60 "$BIN/cobalith" -port "$port" -test_rtx -mode rtd -source "$home/src" \
    -dest "$home/dst" 2>&1) || rc=$?
stop_pid "$srv"
failed=0
if [ "$rc" != 1 ] || ! grep -qx 'Invalid test mode - rtd' <<<"$out" || grep -q -- '----' <<<"$out"; then
    echo "FAIL: -test_rtx -mode rtd (exit $rc)"
    echo "$out"
    failed=1
fi

for p in "${EXTRA_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
EXTRA_PIDS=()
check rtf 52 || failed=1
grep -q '^0001 ---' "$ROOT/rtf/out.txt" || { echo "FAIL: rtf ran no second cycle"; failed=1; }
check rtd 27 || failed=1
check rtx_rtf 4 || failed=1
check rtx_rtd 4 || failed=1
[ "$failed" = 0 ] || exit 1
echo ok
