# Shared by the cli_*.sh end-to-end scripts: a temporary configuration root,
# a real cblsrv on a free loopback port and small checks.
set -euo pipefail
BIN=${CBL_BIN:?}
SRC=${CBL_SRC:?}
# The product version, as the build wrote it into its version header.
VERSION=$(sed -n 's/^#define QLX_VERSION_STRING "\(.*\)"$/\1/p' "$BIN/generated/common/base/QLX_Version.h")
[ -n "$VERSION" ] || { echo "no version header in $BIN" >&2; exit 1; }
COBALITH_HOME=$(mktemp -d)
export COBALITH_HOME
cbl_ports=$(mktemp)
unset COBALITH_PASSWORD COBALITH_SMTP_PASSWORD
SRV_PID=
EXTRA_PIDS=()
# stop_pid PID: SIGTERM, then SIGKILL when it has not ended within 10 s.
stop_pid() {
    kill -TERM "$1" 2>/dev/null || return 0
    for _ in $(seq 1 100); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cli_cleanup() {
    [ -z "$SRV_PID" ] || stop_pid "$SRV_PID"
    for p in "${EXTRA_PIDS[@]}"; do stop_pid "$p"; done
    rm -rf "$COBALITH_HOME"
    rm -f "$cbl_ports"
}
trap cli_cleanup EXIT

# free_port: a loopback port no connection can take meanwhile, never one this
# script was given before (the ports given are kept in $cbl_ports).
free_port() {
    /usr/bin/python3 "$SRC/tests/loopback_ports.py" --state "$cbl_ports"
}

# start_server: cblsrv -console on $PORT; waits until it serves. A picked port
# that a parallel test took meanwhile gets fresh ports and another start.
start_server() {
    local attempt
    for attempt in 1 2 3 4 5; do
        PORT=$(free_port)
        cbl_wport=$(free_port)
        "$BIN/cblsrv" -console -control_port "$PORT" -web_access_port "$cbl_wport" </dev/null >"$COBALITH_HOME/srv.log" 2>&1 &
        SRV_PID=$!
        for _ in $(seq 1 150); do
            if grep -q "Cannot start \(web \)\?server on port" "$COBALITH_HOME/srv.log"; then
                kill "$SRV_PID" 2>/dev/null || true
                wait "$SRV_PID" 2>/dev/null || true
                continue 2
            fi
            grep -q "Initialization Completed" "$COBALITH_HOME/srv.log" && return 0
            kill -0 "$SRV_PID" 2>/dev/null || break
            sleep 0.1
        done
        break
    done
    cat "$COBALITH_HOME/srv.log"
    echo "server did not start"
    exit 1
}

# run_cli ARGS...: runs cobalith; OUT, ERR and RC hold the results.
run_cli() {
    RC=0
    "$BIN/cobalith" "$@" >"$COBALITH_HOME/out.txt" 2>"$COBALITH_HOME/err.txt" || RC=$?
    OUT=$(cat "$COBALITH_HOME/out.txt")
    ERR=$(cat "$COBALITH_HOME/err.txt")
}

# cli ARGS...: run_cli against the test server.
cli() { run_cli -port "$PORT" "$@"; }

fail() {
    echo "FAIL: $*"
    echo "--- stdout"; echo "$OUT"; echo "--- stderr"; echo "$ERR"
    exit 1
}
# expect RC TEXT: exit code and a line that stdout must contain.
expect() {
    [ "$RC" -eq "$1" ] || fail "exit code $RC, wanted $1"
    [ -z "${2:-}" ] || grep -qF -- "$2" <<<"$OUT" || fail "no \"$2\" in the output"
}
expect_not() { ! grep -qF -- "$1" <<<"$OUT$ERR" || fail "\"$1\" must not appear"; }
