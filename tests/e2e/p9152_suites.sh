#!/usr/bin/env bash
# The built-in periodic and server-to-server suites against throw-away
# servers: a near server on a free loopback port runs the test command, a
# far server on the fixed port 9152 (the suite's destination server) allows
# server-to-server transfers. All 22 rows of each suite must pass; with the
# transfers option off on the far server the first STS row fails.
set -euo pipefail
BIN=${CBL_BIN:?}
NEAR=$(mktemp -d)
FAR=$(mktemp -d)
NEAR_PID=
FAR_PID=
cleanup() {
    for p in $NEAR_PID $FAR_PID; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$NEAR" "$FAR"
}
trap cleanup EXIT
unset COBALITH_PASSWORD

# wait_started LOG PID
wait_started() {
    for _ in $(seq 1 150); do
        grep -q "Initialization Completed" "$1" && return 0
        kill -0 "$2" 2>/dev/null || break
        sleep 0.1
    done
    cat "$1"
    echo "server did not start"
    exit 1
}
# seed_far VALUE: the far server's transfers option, written into its profile.
seed_far() {
    COBALITH_HOME=$FAR CBL_SEED_STS_TRANSFERS=$1 "$BIN/tests/test_cli" --gtest_filter='SuiteSeed.*' \
        --gtest_brief=1 >/dev/null || { echo "cannot seed the far server's profile"; exit 1; }
}
# The port may be held for a while by another worktree's run: wait for it.
start_far() {
    for _ in $(seq 1 60); do
        cbl_wport=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
        COBALITH_HOME=$FAR "$BIN/cblsrv" -console -control_port 9152 -web_access_port "$cbl_wport" </dev/null >"$FAR/srv.log" 2>&1 &
        FAR_PID=$!
        for _ in $(seq 1 150); do
            grep -q "Initialization Completed" "$FAR/srv.log" && return 0
            kill -0 "$FAR_PID" 2>/dev/null || break
            sleep 0.1
        done
        wait "$FAR_PID" 2>/dev/null || true
        FAR_PID=
        grep -q "Address already in use" "$FAR/srv.log" || break
        echo "port 9152 is busy, waiting"
        sleep 5
    done
    cat "$FAR/srv.log"
    echo "far server did not start"
    exit 1
}
stop_far() {
    kill -TERM "$FAR_PID"
    wait "$FAR_PID" || true
    FAR_PID=
}

{ read -r NEAR_PORT; read -r cbl_wport; } < <(/usr/bin/python3 "${CBL_SRC:?}/tests/loopback_ports.py" --count 2)
COBALITH_HOME=$NEAR "$BIN/cblsrv" -console -control_port "$NEAR_PORT" -web_access_port "$cbl_wport" </dev/null >"$NEAR/srv.log" 2>&1 &
NEAR_PID=$!
wait_started "$NEAR/srv.log" "$NEAR_PID"
seed_far 1
start_far
mkdir -p "$NEAR/src" "$NEAR/dst"

# run_suite NAME: OUT and RC of cobalith -NAME, with its run time printed.
run_suite() {
    local t0 t1
    t0=$(date +%s)
    RC=0
    OUT=$(COBALITH_HOME=$NEAR timeout 1000 "$BIN/cobalith" -port "$NEAR_PORT" "-$1" \
        -source "$NEAR/src" -dest "$NEAR/dst" 2>&1) || RC=$?
    t1=$(date +%s)
    echo "$1: exit $RC after $((t1 - t0)) s"
}
check_all_ok() {
    local prefix=$1 ok
    ok=$(grep -cE "^$prefix Sync .* \.\.\. Ok\. \(ST=1, " <<<"$OUT" || true)
    if [ "$RC" -ne 0 ] || [ "$ok" -ne 22 ] || grep -q "Error\." <<<"$OUT"; then
        echo "$OUT"
        echo "FAIL: $prefix suite: exit $RC, $ok rows Ok"
        exit 1
    fi
}

run_suite test_fsd
check_all_ok FSD
run_suite test_sts
check_all_ok STS

# The far server refuses transfers: the first row fails and the command exits 1.
stop_far
seed_far 0
start_far
run_suite test_sts
first=$(grep -E '^STS Sync ' <<<"$OUT" | head -n1)
if [ "$RC" -ne 1 ] ||
    [ "$first" != "STS Sync Empty Dirs            ... Error. (Command status mismatch: expected=1, actual=0)" ] ||
    [ "$(grep -c '^STS Sync ' <<<"$OUT")" -ne 1 ]; then
    echo "$OUT"
    echo "FAIL: transfers off on the far server: exit $RC, first row: $first"
    exit 1
fi
# The run failed for the far server's refusal, not for any other reason.
grep -qF "Test Sync Command - Server-to-server file transfers are disabled. - NA (170)" "$NEAR/srv.log" || {
    cat "$NEAR/srv.log"
    echo "FAIL: the near server did not record the far server's refusal"
    exit 1
}
echo ok
