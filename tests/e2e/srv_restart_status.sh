#!/usr/bin/env bash
# A run that ended with errors, then a server restart: the utility and the
# web status feed still tell it, a command whose run was clean or that never
# ran reads idle, and the next start runs as ever.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
A=$COBALITH_HOME/A
mkdir -p "$A" "$COBALITH_HOME/B" "$COBALITH_HOME/C"
echo held >"$A/locked.txt"
echo free >"$A/free.txt"

feed_line() {
    local base=http://127.0.0.1:$cbl_wport sid
    sid=$(curl -s -o /dev/null -w '%{redirect_url}' -d "username=admin&password=tulip" "$base/login" |
        sed -n 's/.*sid=\([^&]*\).*/\1/p')
    [ -n "$sid" ] || fail "no web session"
    curl -s "$base/get_status?sid=$sid" | grep -o "<command id='[0-9]*' name='$1'[^>]*>[^<]*"
}
wait_not_active() {
    for _ in $(seq 1 600); do
        cli -command_status "$1"
        grep -qF "command is - Active" <<<"$OUT" || return 0
        sleep 0.1
    done
    fail "$1 did not end"
}
# shows NAME TEXT: the utility's list and its status request both read TEXT.
shows() {
    cli -show_commands
    grep -qE "^$1 +$2 *\$" <<<"$OUT" || fail "-show_commands: $1 is not $2"
    cli -command_status "$1"
    expect 0 "$1 - command is - $2"
}

start_server
cli -add_command Errs -type fsd -source "$A" -dest "$COBALITH_HOME/B"
cli -add_command Clean -type fsd -source "$A" -dest "$COBALITH_HOME/C"
cli -add_command Never -type fsd -source "$A" -dest "$COBALITH_HOME/C"
# Held exclusively by this shell, one file cannot be read by the run.
exec 9<"$A/locked.txt"
flock -x 9
cli -start_command Errs
expect 0 "Errs - command started."
wait_not_active Errs
exec 9<&-
cli -start_command Clean
wait_not_active Clean
shows Errs "Completed With Errors"
before=$(feed_line Errs | sed "s/ tid='[0-9]*'//")
grep -qF "tstatus='22'" <<<"$before" || fail "feed before the restart: $before"

stop_pid "$SRV_PID"
SRV_PID=
mv "$COBALITH_HOME/srv.log" "$COBALITH_HOME/srv.1.log"
start_server
shows Errs "Completed With Errors"
shows Clean Idle
shows Never Idle
after=$(feed_line Errs)
for attr in "tstatus='22'" "icon='resources/warning_16px.png'" ">Ready"; do
    grep -qF "$attr" <<<"$after" || fail "feed after the restart lacks $attr: $after"
done
grep -qF "tstatus='10'" <<<"$(feed_line Clean)" || fail "clean command not idle: $(feed_line Clean)"
# A stop has nothing to act on, as before the restart; a start runs.
cli -stop_command Errs
expect 1 "Errs - command is not active."
cli -start_command Errs
expect 0 "Errs - command started."
wait_not_active Errs
shows Errs Completed
diff -r "$A" "$COBALITH_HOME/B" >/dev/null || fail "the run after the restart left the trees different"
echo ok
