#!/usr/bin/env bash
# The server killed (SIGKILL) inside each write that goes to a temporary name
# first, frozen the moment that name is made: the two-way record's save, the
# profile's save at a run's end, a copy into the destination, a copy back
# into the source, and a copy into a directory that the source then deletes.
# After the restart the leftover is gone (the server's own files at its
# start, a tree's at the next run), the commands and the record are as
# before, and the next run ends Ready with the trees as a whole run leaves
# them. Then a change the server confirmed outlives a kill right after it.
source "${CBL_SRC:?}/tests/cli/data/engine_runs_env.sh"
H=$COBALITH_HOME

# kill_in DIR PREFIX NAME KIND: starts a run of NAME and kills the server the
# moment a name starting with PREFIX is made in DIR; LEFT is that name, empty
# when the write had ended before the kill. Fails when no such name appears.
kill_in() {
    stop_at 1 "$2" "$1"
    start_run "$3" "$4"
    stopped || fail "$3: no $2 in $1"
    kill_server
    LEFT=$STOPPED
    [ -e "$1/$LEFT" ] || LEFT=
}

# case WHERE KIND MODE: DIR and PREFIX of the write to kill inside.
W=$H/work
n=0
for spec in record:fsd:3 record:rtd:3 profile:fsd:3 dest:fsd:0 dest:sts:3 source:fsd:3 source:sts:3 \
    gone:fsd:0 gone:fsd:3; do
    IFS=: read -r where kind mode <<<"$spec"
    n=$((n + 1))
    name=s$n-$where-$kind
    A=$W/$name/A B=$W/$name/B
    mkdir -p "$A/d" "$B"
    for i in $(seq 1 50); do echo "file $i" >"$A/d/f$i.txt"; done
    echo gone >"$A/gone.txt"
    echo kept >"$A/kept.txt"
    make_cmd "$name" "$kind" "$mode" "$A" "$B"
    run_cmd "$name" "$kind"
    # The killed run's changes: a deletion that only the record carries over,
    # and what the write to kill inside needs.
    rm "$A/gone.txt"
    case $where in
    record) dir=$H/state prefix=".cbltmp~$name.twoway." ;;
    profile) dir=$H prefix=".cbltmp~cblith.profile." ;;
    dest) dir=$B prefix=".cbltmp~large.bin." ;;
    gone) dir=$B/d prefix=".cbltmp~large.bin." ;;
    source) dir=$A prefix=".cbltmp~large.bin." ;;
    esac
    case $where in
    dest) head -c $((64 << 20)) /dev/zero >"$A/large.bin" ;;
    gone) head -c $((64 << 20)) /dev/zero >"$A/d/large.bin" ;;
    source) head -c $((64 << 20)) /dev/zero >"$B/large.bin" ;;
    *) echo more >"$A/d/more.txt" ;;
    esac
    for attempt in 1 2 3 4 5; do
        # A run whose save ended before the kill may be in the history.
        runs=$(completed_runs)
        kill_in "$dir" "$prefix" "$name" "$kind"
        [ -n "$LEFT" ] && break
        restart
        echo "$name: the write had ended before the kill, again"
        [ "$where" = record ] || [ "$where" = profile ] && echo "more $attempt" >>"$A/d/more.txt"
    done
    [ -n "$LEFT" ] || fail "$name: five kills came after the write"
    [ "$where" = gone ] && rm -r "$A/d"
    before=$(snapshot "$A")
    # Never under the final name half written.
    case $where in
    dest) [ ! -e "$B/large.bin" ] || fail "$name: an incomplete copy under its name" ;;
    source) [ ! -e "$A/large.bin" ] || fail "$name: an incomplete copy under its name" ;;
    esac
    restart
    case $where in
    record | profile)
        [ ! -e "$dir/$LEFT" ] || fail "$name: the leftover $dir/$LEFT is still there after the restart"
        grep -qF "Removed a leftover temporary file - $dir/$LEFT" "$H/srv.log" ||
            fail "$name: its removal is not logged"
        ;;
    esac
    cli -show_commands
    for ((i = 1; i <= n; i++)); do grep -q "^s$i-" <<<"$OUT" || fail "$name: a command is gone: $OUT"; done
    # Killed inside a save at its end, the run may have completed; else not.
    [ "$(completed_runs)" -le $((runs + $([ "$where" = profile ] && echo 1 || echo 0))) ] ||
        fail "$name: the killed run is in the history as completed"
    run_cmd "$name" "$kind"
    [ -z "$(temps "$A" "$B" "$H")" ] || fail "$name: temporary files remain: $(temps "$A" "$B" "$H")"
    # The record kept: what the source deleted is deleted from the destination.
    [ ! -e "$B/gone.txt" ] || fail "$name: the deletion was not carried over"
    [ "$where" = source ] || [ "$(snapshot "$A")" = "$before" ] || fail "$name: the source changed"
    if [ "$mode" = 0 ]; then diff -r "$A" "$B" >/dev/null || fail "$name: diff -r differs"; fi
    [ "$(snapshot "$A")" = "$(snapshot "$B")" ] || fail "$name: the trees differ"
    echo "$name: killed inside the write of $LEFT"
done

# A change the server confirmed, then a kill: after the restart it is there.
A=$W/c/A
mkdir -p "$A"
check_add() { cli -show_commands; grep -q "^Confirmed " <<<"$OUT"; }
check_mode() { curl -s "$base/edit_command?sid=$sid&cid=$CID" | grep -qF "<option value='3' selected"; }
check_delete() { cli -show_commands; ! grep -q "^Confirmed " <<<"$OUT"; }
for change in add mode delete; do
    case $change in
    add)
        cli -add_command Confirmed -type fsd -source "$A" -dest "$W/c/B"
        expect 0 "Confirmed - sync command added."
        ;;
    mode)
        CID=$(cid_of Confirmed)
        post /edit_command "command_name=Confirmed&source_dir=$A&dest_dir=$W/c/B&sync_mode=3" "&cid=$CID"
        check_mode || fail "the mode was not set"
        ;;
    delete)
        cli -delete_command Confirmed
        expect 0
        ;;
    esac
    kill_server
    restart
    "check_$change" || fail "the confirmed $change is lost after a kill"
done
echo ok
