#!/usr/bin/env bash
# add_command whose connection drops after the server added the command
# (a cut network, a restarted server): the utility connects once more and
# deletes the half-made command, or says that it could not.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
start_server
SRV_PORT=$PORT

# drop_at CUT AFTER ARGS...: add_command through a relay that drops the
# connection at the utility's CUT-th frame (1 the login, 2 the server info,
# 3 the name check, 4 the add, 5 the fetch, 6 the update).
drop_at() {
    local cut=$1 after=$2 relay_port attempt
    shift 2
    # A picked port a parallel test took meanwhile: the relay cannot bind
    # and exits; another port is picked.
    for attempt in 1 2 3 4 5; do
        relay_port=$(free_port)
        /usr/bin/python3 "$SRC/tests/cli/data/frame_relay.py" "$relay_port" "$SRV_PORT" "$cut" "$after" \
            >"$COBALITH_HOME/relay.out" 2>&1 &
        RELAY_PID=$!
        EXTRA_PIDS+=("$RELAY_PID")
        for _ in $(seq 1 300); do
            grep -q ready "$COBALITH_HOME/relay.out" && break 2
            kill -0 "$RELAY_PID" 2>/dev/null || break
            sleep 0.1
        done
        stop_pid "$RELAY_PID"
    done
    grep -q ready "$COBALITH_HOME/relay.out" || fail "the relay did not start: $(cat "$COBALITH_HOME/relay.out")"
    run_cli -port "$relay_port" "$@"
    stop_pid "$RELAY_PID"
}

# listed: the names of the server's command list, on one line.
listed() {
    cli -show_commands
    sed '1,/File Synchronization Command/d' <<<"$OUT" | awk 'NF { print $1 }' | sort | tr '\n' ' '
}

cli -add_command Kept -type fsd -source /src -dest /dst
expect 0 "Kept - sync command added."

# CUT AFTER | step that failed
while IFS='|' read -r cut after msg; do
    drop_at "$cut" "$after" -add_command Job -type fsd -source /src -dest /dst
    expect 1 "$msg"
    if [ "$after" = pass ]; then
        expect_not "Cannot delete command"
        [ "$(listed)" = "Kept " ] || fail "cut $cut: the half-made command stayed: $(listed)"
    else
        # The operator is told that the command is still there.
        expect 1 "Cannot delete command - Job"
        [ "$(listed)" = "Job Kept " ] || fail "cut $cut: the server lists $(listed)"
        cli -delete_command Job
        expect 0 "Job - command deleted."
    fi
done <<'CASES'
5|pass|Cannot access command - Job
6|pass|Cannot update sync command
5|refuse|Cannot access command - Job
CASES

echo ok
