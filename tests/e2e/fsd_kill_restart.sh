#!/usr/bin/env bash
# A periodic run killed (SIGKILL) at several points while it copies large
# files, the server restarted each time: no file is ever incomplete under
# its final name, and the next complete run leaves the trees equal with no
# temporary file of the interrupted copies left anywhere.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
A=$COBALITH_HOME/A
B=$COBALITH_HOME/B
mkdir -p "$A" "$B"
for i in 1 2 3 4 5 6; do
    head -c $((96 << 20)) /dev/urandom >"$A/big$i.bin"
done
for d in 1 2 3; do
    mkdir -p "$A/d$d"
    for f in $(seq 1 40); do echo "small $d $f" >"$A/d$d/f$f.txt"; done
done

temps() { find "$A" "$B" -name '.cbltmp~*' "$@"; }

# Every file under its final name in B is the whole file of A.
check_finals() {
    local f rel
    while IFS= read -r -d '' f; do
        rel=${f#"$B"/}
        cmp -s "$f" "$A/$rel" || fail "incomplete or wrong under its final name: $rel"
    done < <(find "$B" -type f ! -name '.cbltmp~*' -print0)
}

wait_done() {
    for _ in $(seq 1 1200); do
        cli -command_status Crash
        grep -qF "command is - Completed" <<<"$OUT" && return 0
        sleep 0.1
    done
    fail "the run did not end"
}

start_server
cli -add_command Crash -type fsd -source "$A" -dest "$B"
expect 0 "Crash - sync command added."

# Kill points: fixed times after the start returned. Copies are fast, so
# each round first removes the large files from B under their final names:
# their copies start again, while what earlier rounds left behind stays for
# the next run to find. At least four rounds, more until a kill has caught
# a copy in flight.
left=0
round=0
for delay in 0.03 0.08 0.15 0.25 0.05 0.12 0.02 0.2; do
    round=$((round + 1))
    find "$B" -maxdepth 1 -name 'big*.bin' -delete
    cli -start_command Crash
    expect 0 "Crash - command started."
    sleep "$delay"
    kill -KILL "$SRV_PID"
    wait "$SRV_PID" 2>/dev/null || true
    SRV_PID=
    check_finals
    temps >"$COBALITH_HOME/last.txt"
    cat "$COBALITH_HOME/last.txt" >>"$COBALITH_HOME/left.txt"
    n=$(temps | wc -l)
    echo "round $round: killed ${delay}s after the start, $n temporary file(s) left"
    left=$((left + n))
    mv "$COBALITH_HOME/srv.log" "$COBALITH_HOME/srv.$round.log"
    start_server
    [ "$round" -ge 4 ] && [ "$left" -gt 0 ] && break
done
[ "$left" -gt 0 ] || fail "no kill interrupted a copy"

cli -start_command Crash
expect 0 "Crash - command started."
wait_done
check_finals
diff -r "$A" "$B" >/dev/null || fail "trees differ: $(diff -rq "$A" "$B" | head -5)"
[ -z "$(temps -print -quit)" ] || fail "temporary files remain: $(temps | head -5)"
# A second run finds nothing to do: the removals left nothing behind.
cli -start_command Crash
wait_done
diff -r "$A" "$B" >/dev/null || fail "trees differ after the second run"
# Each removal logged is of a leftover, and none twice. A server killed in a
# later round may have removed a leftover without living to log it; what the
# last kill left is removed by the server that is never killed, so each of
# those has its line in that server's log.
# No line at all is a valid outcome (every leftover removed by a server
# killed before it logged), and grep's status must not end the script then.
removals() { { grep -hF "removed an interrupted copy's temporary file - " "$@" || true; } | sed 's/.*temporary file - //' | sort; }
sort -u "$COBALITH_HOME/left.txt" >"$COBALITH_HOME/left.sorted"
removals "$COBALITH_HOME"/srv.*.log "$COBALITH_HOME/srv.log" >"$COBALITH_HOME/removed.txt"
[ -z "$(uniq -d "$COBALITH_HOME/removed.txt")" ] || fail "a leftover was removed twice"
stray=$(comm -13 "$COBALITH_HOME/left.sorted" "$COBALITH_HOME/removed.txt")
[ -z "$stray" ] || fail "removed what no kill left: $(head -5 <<<"$stray")"
sort -u "$COBALITH_HOME/last.txt" >"$COBALITH_HOME/last.sorted"
unlogged=$(comm -23 "$COBALITH_HOME/last.sorted" <(removals "$COBALITH_HOME/srv.log"))
[ -z "$unlogged" ] || fail "leftovers removed without a line in the log: $(head -5 <<<"$unlogged")"
echo ok
