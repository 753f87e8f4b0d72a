# Shared by the end-to-end scripts that run commands of every engine through a
# real server: the web session, the commands, runs to their end, and for the
# scripts that kill the server (SIGKILL) inside a run, the kill at a chosen
# point and a restart on the same ports.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"

# The server is its own far end for the server-to-server commands.
CBL_SEED_STS_TRANSFERS=1 "$BIN/tests/test_cli" --gtest_filter='SuiteSeed.*' --gtest_brief=1 >/dev/null ||
    fail "cannot seed the transfers option"

login() {
    base=http://127.0.0.1:$cbl_wport
    sid=$(curl -s -o /dev/null -w '%{redirect_url}' -d "username=admin&password=tulip" "$base/login" |
        sed -n 's/.*sid=\([0-9a-f]*\).*/\1/p')
    [ -n "$sid" ] || fail "no web login"
}
post() { curl -s -o /dev/null --data "$2" "$base$1?sid=$sid${3:-}"; }
feed() { curl -s "$base/get_status?sid=$sid"; }
cid_of() { feed | grep -o "<command id='[0-9]*' name='$1'" | grep -o "[0-9]\+" | head -1; }

# kill_server: SIGKILL, by its pid.
kill_server() {
    kill -KILL "$SRV_PID"
    wait "$SRV_PID" 2>/dev/null || true
    SRV_PID=
}
# stop_at N PREFIX DIR...: before a run starts, has the server frozen
# (SIGSTOP) the moment the N-th name starting with PREFIX is made in the
# DIRs or in directories made in them; waits at most STOP_WAIT seconds.
# STOP_PID, when set, is the process to freeze instead.
stop_at() {
    /usr/bin/python3 "$SRC/tests/cli/data/stop_on_create.py" -n "$1" -t "${STOP_WAIT:-30}" "${STOP_PID:-$SRV_PID}" "$2" "${@:3}" \
        >"$COBALITH_HOME/watch.txt" &
    WATCHER=$!
    for _ in $(seq 1 100); do
        grep -q ready "$COBALITH_HOME/watch.txt" && return 0
        sleep 0.05
    done
    fail "the watch of $* did not start"
}
# stopped: true, with STOPPED the name, once the server froze; false when
# the names did not come in time.
stopped() {
    STOPPED=
    local w=$WATCHER
    WATCHER=
    wait "$w" || return 1
    STOPPED=$(sed -n 2p "$COBALITH_HOME/watch.txt")
}
# started LOG PID: true once the server of that log serves; false when it
# ended or did not within 15 s, its log shown.
started() {
    for _ in $(seq 1 150); do
        grep -q "Initialization Completed" "$1" && return 0
        kill -0 "$2" 2>/dev/null || break
        sleep 0.1
    done
    cat "$1"
    return 1
}
# restart: the server again on the same ports (the server-to-server commands
# name the control port), the last one's log kept as srv.N.log.
LOGS=0
restart() {
    LOGS=$((LOGS + 1))
    mv "$COBALITH_HOME/srv.log" "$COBALITH_HOME/srv.$LOGS.log"
    "$BIN/cblsrv" -console -control_port "$PORT" -web_access_port "$cbl_wport" </dev/null >"$COBALITH_HOME/srv.log" 2>&1 &
    SRV_PID=$!
    started "$COBALITH_HOME/srv.log" "$SRV_PID" || fail "the server did not start again"
    login
}

# make_cmd NAME KIND MODE SRC DST: KIND fsd, sts or rtd; CID is its id. A
# server-to-server command goes to FAR_HOST, else to this server itself.
make_cmd() {
    local type fields
    case $2 in fsd) type=2 ;; sts) type=3 ;; rtd) type=1 ;; esac
    post /add_command "command_name=$1&command_type=$type"
    CID=$(cid_of "$1")
    [ -n "$CID" ] || fail "command $1 not added"
    fields="command_name=$1&source_dir=$4&dest_dir=$5&sync_mode=$3"
    [ "$2" = sts ] && fields+="&dest_host=${FAR_HOST:-127.0.0.1:$PORT}"
    [ "$2" = rtd ] && fields+="&initial_sync=on"
    post /edit_command "$fields" "&cid=$CID"
    EDIT=$fields
}

# start_run NAME KIND: a run started; a real-time run is its initial sync.
start_run() {
    if [ "$2" = rtd ]; then
        post /edit_command "$EDIT" "&cid=$CID"  # the initial sync again
        SYNCS=$(grep -c "$1 - initial sync completed" "$COBALITH_HOME/srv.log" || true)
    fi
    if [ -n "${WATCHER:-}" ]; then
        # The server may be frozen before its reply is out: the start is not
        # waited for (it ends with the reply, or with the server's kill).
        "$BIN/cobalith" -port "$PORT" -start_command "$1" </dev/null >"$COBALITH_HOME/start.txt" 2>&1 &
        return 0
    fi
    cli -start_command "$1"
    expect 0 "$1 - command started."
}
# end_run NAME KIND: waits for the run's end; fails unless it ended Ready
# with no error. A real-time run ends after its initial sync: stopped.
end_run() {
    local line
    for _ in $(seq 1 1500); do
        if [ "$2" = rtd ]; then
            [ "$(grep -c "$1 - initial sync completed" "$COBALITH_HOME/srv.log" || true)" -gt "$SYNCS" ] && break
        else
            line=$(feed | grep "name='$1'")
            grep -q ">Ready<\|>Failed<\|Errors<\|>Error<" <<<"$line" && break
        fi
        sleep 0.02
    done
    if [ "$2" = rtd ]; then
        sleep 1  # what the walk handed on is carried out
        cli -stop_command "$1"
        sleep 0.3
    fi
    line=$(feed | grep "name='$1'")
    grep -q "errors='0'>Ready<" <<<"$line" || fail "$1: the run did not end clean: $line"
}
run_cmd() {
    start_run "$@"
    end_run "$@"
}
# completed_runs: the runs of command CID the history calls completed.
completed_runs() { curl -s "$base/sync_history?sid=$sid&cid=$CID" | grep -cF "<td>Completed</td>" || true; }

# The items of a tree: type, path and for files the content's digest.
snapshot() {
    (cd "$1" && find . -mindepth 1 -printf '%y %P\n' | sort &&
        find . -type f -print0 | sort -z | xargs -0r md5sum)
}
temps() { find "$@" -name '.cbltmp~*'; }

start_server
login
