#!/usr/bin/env bash
# Block-level copies ("Bit-Level File Synchronization") of a 400 MiB file
# over an older version, the server killed (SIGKILL) with 15%, 45% and 80% of the
# file written in sync modes 0, 1 and 3, then restarted and run again: the source
# never changes, a destination left torn carries its incomplete mark, and the
# next run ends Ready only with the destination equal to the source and the
# mark gone. Then a destination too full for the new
# version keeps the old one and the run reports the failure.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
MNT=
cleanup_all() {
    [ -z "$MNT" ] || umount "$MNT" 2>/dev/null || true
    cli_cleanup
}
trap cleanup_all EXIT

start_server
base=http://127.0.0.1:$cbl_wport
login_web() {
    base=http://127.0.0.1:$cbl_wport
    sid=$(curl -s -o /dev/null -w '%{redirect_url}' -d "username=admin&password=tulip" "$base/login" |
        sed -n 's/.*sid=\([0-9a-f]*\).*/\1/p')
    [ -n "$sid" ] || fail "no web login"
}
login_web
post() { curl -s -o /dev/null --data "$2" "$base$1?sid=$sid${3:-}"; }
feed() { curl -s "$base/get_status?sid=$sid"; }
cid_of() { feed | grep -o "<command id='[0-9]*' name='$1'" | grep -o "[0-9]\+" | head -1; }

# make_cmd NAME MODE SRC DST: a periodic command with block-level copies.
make_cmd() {
    cli -add_command "$1" -type fsd -source "$3" -dest "$4"
    expect 0 "$1 - sync command added."
    local cid
    cid=$(cid_of "$1")
    post /edit_command "command_name=$1&source_dir=$3&dest_dir=$4&sync_mode=$2" "&cid=$cid"
    post /edit_command_options "sync_options=2048" "&cid=$cid"
}
# run_wait NAME: starts a run and waits for its end; STATUS is its feed line.
run_wait() {
    cli -start_command "$1"
    expect 0 "$1 - command started."
    for _ in $(seq 1 1200); do
        STATUS=$(feed | grep "name='$1'")
        # Ended: Ready (1), with errors (22), failed (0, 24) or canceled (17).
        grep -qE "tstatus='(1|22|0|24|17)'" <<<"$STATUS" && return 0
        sleep 0.1
    done
    fail "$1: the run did not end"
}
# written PID: bytes the process has passed to write calls so far.
written() {
    local k v
    while read -r k v; do
        [ "$k" = "wchar:" ] && { echo "$v"; return; }
    done </proc/"$1"/io
}
# wait_written PID BYTES: waits up to 60 s until the process has written BYTES.
wait_written() {
    local i
    for i in $(seq 1 30000); do
        [ "$(written "$1")" -ge "$2" ] && return 0
        sleep 0.002
    done
    return 1
}
mtime() { stat -c %Y "$1"; }

W=$COBALITH_HOME/work
mkdir -p "$W"
SIZE=$((400 << 20))
head -c "$SIZE" /dev/urandom >"$W/new.bin"
head -c "$SIZE" /dev/urandom >"$W/old.bin"
touch -d @1600000000 "$W/old.bin"
touch -d @1600005000 "$W/new.bin"
NEW=$(md5sum <"$W/new.bin")
OLD=$(md5sum <"$W/old.bin")

# One whole block-level rewrite first: it ends equal.
mkdir -p "$W/t/A" "$W/t/B"
cp -p "$W/new.bin" "$W/t/A/big.bin"
cp -p "$W/old.bin" "$W/t/B/big.bin"
make_cmd Whole 0 "$W/t/A" "$W/t/B"
run_wait Whole
[ "$(md5sum <"$W/t/B/big.bin")" = "$NEW" ] || fail "the whole rewrite is not equal"
rm -rf "$W/t"

torn=0
for mode in 0 1 3; do
    for frac in 0.15 0.45 0.8; do
        name="Kill-$mode-${frac#0.}"
        A=$W/$name/A B=$W/$name/B
        mkdir -p "$A" "$B"
        cp -p "$W/new.bin" "$A/big.bin"
        cp -p "$W/old.bin" "$B/big.bin"
        make_cmd "$name" "$mode" "$A" "$B"
        # Killed when the server has written that share of the file: a point
        # in time would land in the final flush on a loaded machine.
        written0=$(written "$SRV_PID")
        cli -start_command "$name"
        wait_written "$SRV_PID" $((written0 + $(awk "BEGIN{printf \"%d\", $frac * $SIZE}"))) ||
            fail "$name: the copy did not get that far"
        kill -KILL "$SRV_PID"
        wait "$SRV_PID" 2>/dev/null || true
        SRV_PID=
        [ "$(md5sum <"$A/big.bin")" = "$NEW" ] || fail "$name: the source changed"
        now=$(md5sum <"$B/big.bin")
        if [ "$now" != "$NEW" ] && [ "$now" != "$OLD" ]; then
            torn=$((torn + 1))
            [ -e "$B/.cbltmp~big.bin.incomplete" ] || fail "$name: a torn destination is not marked"
        fi
        mv "$COBALITH_HOME/srv.log" "$COBALITH_HOME/srv.$name.log"
        start_server
        login_web
        run_wait "$name"
        [ "$(md5sum <"$A/big.bin")" = "$NEW" ] || fail "$name: the source changed in the run after the restart"
        [ "$(md5sum <"$B/big.bin")" = "$NEW" ] || fail "$name: the run after the restart left the destination unequal"
        grep -q "errors='0'>Ready<" <<<"$STATUS" || fail "$name: the repairing run did not end clean: $STATUS"
        [ "$(mtime "$B/big.bin")" = "$(mtime "$A/big.bin")" ] || fail "$name: the repaired copy has no real times"
        [ ! -e "$B/.cbltmp~big.bin.incomplete" ] || fail "$name: the mark outlived the repair"
        echo "ok: mode $mode, killed with ${frac} of the file written (torn so far: $torn)"
        rm -rf "${W:?}/$name"
    done
done
[ "$torn" -gt 0 ] || fail "no kill caught a copy half way"
rm -f "$W/new.bin" "$W/old.bin"

# A destination without room for the new version: the old one stays whole.
MNT=$W/small
mkdir -p "$MNT" "$W/full/A"
mount -t tmpfs -o size=10m tmpfs "$MNT" || fail "cannot mount a small tmpfs (root is needed)"
head -c $((6 << 20)) /dev/urandom >"$MNT/big.bin"
touch -d @1600000000 "$MNT/big.bin"
OLD=$(md5sum <"$MNT/big.bin")
head -c $((30 << 20)) /dev/urandom >"$W/full/A/big.bin"
make_cmd Full 0 "$W/full/A" "$MNT"
run_wait Full
[ "$(md5sum <"$MNT/big.bin")" = "$OLD" ] || fail "the old version on the full disk was changed"
[ "$(mtime "$MNT/big.bin")" = 1600000000 ] || fail "the old version's times were changed"
grep -q "errors='0'" <<<"$STATUS" && fail "a failed copy on the full disk was reported clean: $STATUS"
[ -z "$(find "$MNT" -name '.cbltmp~*')" ] || fail "a temporary file was left on the full disk"
echo ok
