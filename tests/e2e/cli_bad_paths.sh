#!/usr/bin/env bash
# A first-time user's path mistakes through cobalith: the start is refused
# with the utility's message and exit code, the status reads Error and the
# server's log names the path and the reason.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
W=$COBALITH_HOME/work
mkdir -p "$W/src" "$W/dst"
echo keep >"$W/dst/keep.txt"
echo file >"$W/plain"
start_server

while IFS='|' read -r type src dst why; do
    name="$type $why"
    cli -add_command "$name" -type "$type" -source "$src" -dest "$dst"
    expect 0 "sync command added."
    cli -start_command "$name"
    expect 1 "Unable to start command: $name"
    expect_not "command started."
    cli -command_status "$name"
    expect 0 "$name - command is - Error"
    grep -qF -- "$name - $why" "$COBALITH_HOME/srv.log" || fail "no reason for $name in the server log"
done <<CASES
FSD|$W/nosuch|$W/dst|source directory cannot be used (No such file or directory) - $W/nosuch
RTD|$W/plain|$W/dst|source is not a directory - $W/plain
RTF|$W/src|relative/dst|path is not absolute - relative/dst
FSD|$W/src|$W/plain|destination exists and is not a directory - $W/plain
CASES
[ "$(cat "$W/dst/keep.txt")" = keep ] || fail "destination changed"
[ "$(cat "$W/plain")" = file ] || fail "the file destination was replaced"
echo ok
