#!/usr/bin/env bash
# Server-to-server runs (mirror and two-way) whose far server is killed
# (SIGKILL) while it receives a large file: the near server's run does not
# end as completed and the history does not call it so, the far tree holds
# no incomplete file under its name, and once the far server is back on its
# port the next run ends Ready with the trees equal and no temporary file.
source "${CBL_SRC:?}/tests/cli/data/engine_runs_env.sh"
FH=$COBALITH_HOME/far
mkdir -p "$FH"
COBALITH_HOME=$FH CBL_SEED_STS_TRANSFERS=1 "$BIN/tests/test_cli" --gtest_filter='SuiteSeed.*' --gtest_brief=1 \
    >/dev/null || fail "cannot seed the far server's transfers option"
FPORT=$(free_port)
FWPORT=$(free_port)
start_far() {
    COBALITH_HOME=$FH "$BIN/cblsrv" -console -control_port "$FPORT" -web_access_port "$FWPORT" \
        </dev/null >"$FH/srv.log" 2>&1 &
    FAR_PID=$!
    EXTRA_PIDS+=("$FAR_PID")
    started "$FH/srv.log" "$FAR_PID" || fail "the far server did not start"
}
start_far
FAR_HOST=127.0.0.1:$FPORT

for mode in 0 3; do
    name=far-$mode
    A=$COBALITH_HOME/$name/A B=$FH/$name/B
    mkdir -p "$A" "$B"
    for i in $(seq 1 20); do echo "file $i" >"$A/f$i.txt"; done
    head -c $((64 << 20)) /dev/urandom >"$A/big.bin"
    make_cmd "$name" sts "$mode" "$A" "$B"
    STOP_PID=$FAR_PID stop_at 1 ".cbltmp~big.bin." "$B"
    start_run "$name" sts
    stopped || fail "$name: no copy of big.bin on the far side"
    kill -KILL "$FAR_PID"
    wait "$FAR_PID" 2>/dev/null || true
    line=
    for _ in $(seq 1 600); do
        line=$(feed | grep "name='$name'")
        grep -q ">Ready<\|>Failed<\|Errors<\|>Error<" <<<"$line" && break
        sleep 0.05
    done
    ! grep -q "tstatus='1'" <<<"$line" || fail "$name: the run with its far server killed ended completed: $line"
    grep -q "errors='0'" <<<"$line" && fail "$name: the run with its far server killed has no error: $line"
    [ "$(completed_runs)" = 0 ] || fail "$name: the history calls the run completed"
    cli -command_status "$name"
    ! grep -q "command is - Completed$" <<<"$OUT" || fail "$name: the utility calls the run completed"
    [ ! -e "$B/big.bin" ] || fail "$name: an incomplete copy under its name"

    mv "$FH/srv.log" "$FH/srv.$mode.log"
    start_far
    run_cmd "$name" sts
    [ "$(snapshot "$A")" = "$(snapshot "$B")" ] || fail "$name: the trees differ"
    [ -z "$(temps "$A" "$B")" ] || fail "$name: temporary files remain: $(temps "$A" "$B")"
    [ "$(completed_runs)" = 1 ] || fail "$name: the history does not have the run after the restart"
    echo "$name: ok"
done
echo ok
