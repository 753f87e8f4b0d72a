#!/usr/bin/env bash
# The server's command line as a first-time user meets it: a control port
# outside 1-65535 is refused before anything listens, a bare cblsrv says how
# to run it, and one configuration root runs one server at a time.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"

# srv ARGS...: runs cblsrv to its end (at most 20 s); OUT and RC hold the results.
srv() {
    RC=0
    timeout -k 5 20 "$BIN/cblsrv" "$@" </dev/null >"$COBALITH_HOME/srv1.log" 2>&1 || RC=$?
    OUT=$(cat "$COBALITH_HOME/srv1.log")
    ERR=
}

for bad in abc 0 99999 65536 "+80" "80 81" 8x ""; do
    srv -console -control_port "$bad"
    expect 1 "Invalid control port - $bad"
    expect_not "Started on"
    [ "$(grep -c . <<<"$OUT")" -eq 1 ] || fail "more than one line for control port '$bad'"
done
srv -console -control_port 9152 -web_access_port 70000
expect 1 "Invalid web access port - 70000"
expect_not "Started on"

# Outside a service manager, without -console.
for args in "" "-control_port 1234"; do
    # shellcheck disable=SC2086
    NOTIFY_SOCKET= srv $args
    expect 1 "cblsrv -console"
    [ "$(grep -c . <<<"$OUT")" -eq 1 ] || fail "bare cblsrv printed more than one line"
done

# One server per root: a second one names the root and the first's process.
start_server
first=$SRV_PID
srv -console -control_port "$(free_port)"
expect 1 "Another Cobalith server (process $first) is running on the configuration root - $COBALITH_HOME"
expect_not "Started on"
cli -show_commands
expect 0 "No file synchronization commands defined."
# The same as a service: it fails its start with the "already exists" code.
sock=$COBALITH_HOME/notify.sock
/usr/bin/python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); s.bind(sys.argv[1])' "$sock"
NOTIFY_SOCKET=$sock srv -control_port "$(free_port)"
[ "$RC" -eq 101 ] || fail "service start on a held root: exit code $RC, wanted 101"

# A killed server's lock dies with it: the next one starts at once.
kill -KILL "$first"
wait "$first" 2>/dev/null || true
SRV_PID=
start_server
cli -show_commands
expect 0 "No file synchronization commands defined."
echo ok
