#!/usr/bin/env bash
# Two-way commands (sync mode 3, set on the web edit page) of the periodic,
# server-to-server and real-time directory engines, run through a real
# server, against unison -batch on twin trees given the same changes at the
# same points: both trees end item by item as unison leaves them. Where our
# rules differ from unison's (newer wins where unison sees a conflict; no
# deletion without a usable record), the case says so and adjusts the
# oracle's trees to that rule before the comparison. Nothing is ever lost.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
command -v unison >/dev/null || fail "unison is not installed (scripts/setup.sh)"

# The server is its own far end for the server-to-server commands.
CBL_SEED_STS_TRANSFERS=1 "$BIN/tests/test_cli" --gtest_filter='SuiteSeed.*' --gtest_brief=1 >/dev/null ||
    fail "cannot seed the transfers option"
start_server
base=http://127.0.0.1:$cbl_wport
sid=$(curl -s -o /dev/null -w '%{redirect_url}' -d "username=admin&password=tulip" "$base/login" |
    sed -n 's/.*sid=\([0-9a-f]*\).*/\1/p')
[ -n "$sid" ] || fail "no web login"
post() { curl -s -o /dev/null --data "$2" "$base$1?sid=$sid${3:-}"; }
feed() { curl -s "$base/get_status?sid=$sid"; }
cid_of() { feed | grep -o "<command id='[0-9]*' name='$1'" | grep -o "[0-9]\+" | head -1; }

# make_cmd NAME KIND SRC DST: a two-way command of kind fsd, sts or rtd.
make_cmd() {
    local type fields
    case $2 in fsd) type=2 ;; sts) type=3 ;; rtd) type=1 ;; esac
    post /add_command "command_name=$1&command_type=$type"
    CID=$(cid_of "$1")
    [ -n "$CID" ] || fail "command $1 not added"
    fields="command_name=$1&source_dir=$3&dest_dir=$4&sync_mode=3"
    [ "$2" = sts ] && fields+="&dest_host=127.0.0.1:$PORT"
    [ "$2" = rtd ] && fields+="&initial_sync=on"
    post /edit_command "$fields" "&cid=$CID"
    EDIT="$fields"
}

# run_cmd NAME KIND: one complete run; fails unless it ended Ready with no
# error. A real-time run is one initial sync: started, complete, stopped.
run_cmd() {
    local line before
    if [ "$2" = rtd ]; then
        post /edit_command "$EDIT" "&cid=$CID"  # the initial sync again
        before=$(grep -c "$1 - initial sync completed" "$COBALITH_HOME/srv.log" || true)
    fi
    cli -start_command "$1"
    expect 0 "$1 - command started."
    for _ in $(seq 1 600); do
        if [ "$2" = rtd ]; then
            [ "$(grep -c "$1 - initial sync completed" "$COBALITH_HOME/srv.log" || true)" -gt "$before" ] && break
        else
            line=$(feed | grep "name='$1'")
            grep -q ">Ready<\|>Failed<\|Errors<" <<<"$line" && break
        fi
        sleep 0.1
    done
    if [ "$2" = rtd ]; then
        sleep 1.5  # what the walk handed on is carried out
        cli -stop_command "$1"
        sleep 0.3
    fi
    line=$(feed | grep "name='$1'")
    grep -q "errors='0'>Ready<" <<<"$line" || fail "$1: the run did not end clean: $line"
}

# The items of a tree: type, path and for files the content's digest.
snapshot() {
    (cd "$1" && find . -mindepth 1 -printf '%y %P\n' | sort &&
        find . -type f -print0 | sort -z | xargs -0r md5sum)
}

# Before the first run: shared items, and items only B has.
setup_base() {
    mkdir -p "$1/dir" "$2/dir" "$2/bdir/deep"
    echo keep >"$1/keep.txt"
    echo in >"$1/dir/in.txt"
    touch -d @1600000000 "$1/keep.txt" "$1/dir/in.txt"
    cp -p "$1/keep.txt" "$2/keep.txt"
    cp -p "$1/dir/in.txt" "$2/dir/in.txt"
    echo b >"$2/b-only.txt"
    echo f >"$2/bdir/deep/f.txt"
}

# Changes between the first and the second run, per case. Each gets A, B and
# the command's name (empty for unison's twin); oracle_CASE (when defined) brings unison's trees to our
# rule afterwards.
between_first_run() { :; }
between_b_made_after() {
    echo new >"$2/new-on-b.txt"
    echo new2 >"$2/dir/new2.txt"
}
between_deleted_on_a() {
    rm "$1/keep.txt"
    rm -r "$1/bdir"
}
# Both changed: unison skips the conflict; our rule: the newer time wins.
between_changed_both() {
    echo newer-on-a >"$1/keep.txt"
    touch -d @1600000400 "$1/keep.txt"
    echo older-on-b >"$2/keep.txt"
    touch -d @1600000200 "$2/keep.txt"
    echo older-on-a >"$1/dir/in.txt"
    touch -d @1600000200 "$1/dir/in.txt"
    echo newer-on-b >"$2/dir/in.txt"
    touch -d @1600000400 "$2/dir/in.txt"
}
oracle_changed_both() {
    cp -p "$1/keep.txt" "$2/keep.txt"
    cp -p "$2/dir/in.txt" "$1/dir/in.txt"
}
# Changed on one side only, to a time older than the other side's (an older
# version restored with its time): unison sees which side changed, and so
# does our record; that side wins either way.
between_restored_older() {
    echo restored-on-a >"$1/keep.txt"
    touch -d @1599990000 "$1/keep.txt"
    echo restored-on-b >"$2/dir/in.txt"
    touch -d @1599990000 "$2/dir/in.txt"
}
# Deleted on A, the record damaged: unison deletes B's copy; our rule: with
# no usable record nothing only B has is deleted, it goes back to A.
between_record_damaged() {
    rm "$1/keep.txt"
    [ -n "$3" ] || return 0
    local rec
    rec=$(find "$COBALITH_HOME/state" -name "$3.twoway")
    [ -f "$rec" ] || fail "$3: no record after a run"
    printf 'garbage' | dd of="$rec" bs=1 seek=12 conv=notrunc 2>/dev/null
}
oracle_record_damaged() {
    echo keep >"$1/keep.txt"
    touch -d @1600000000 "$1/keep.txt"
    cp -p "$1/keep.txt" "$2/keep.txt"
}
between_record_missing() {
    rm "$1/keep.txt"
    [ -z "$3" ] || rm "$COBALITH_HOME/state/$3.twoway"
}
oracle_record_missing() { oracle_record_damaged "$@"; }

W=$COBALITH_HOME/work
n=0
for kind in fsd sts rtd; do
    for case in first_run b_made_after deleted_on_a changed_both restored_older record_damaged record_missing; do
        n=$((n + 1))
        name="tw-$kind-$n"
        A=$W/$name/A B=$W/$name/B UA=$W/$name/UA UB=$W/$name/UB
        mkdir -p "$A" "$B" "$UA" "$UB"
        setup_base "$A" "$B"
        setup_base "$UA" "$UB"
        unison_run() {
            UNISON=$W/$name/unison unison "$UA" "$UB" -batch -times -silent >/dev/null 2>&1 || true
        }
        make_cmd "$name" "$kind" "$A" "$B"
        run_cmd "$name" "$kind"
        unison_run
        if [ "$case" != first_run ]; then
            "between_$case" "$A" "$B" "$name"
            "between_$case" "$UA" "$UB" ""
            run_cmd "$name" "$kind"
            unison_run
            if declare -F "oracle_$case" >/dev/null; then "oracle_$case" "$UA" "$UB"; fi
        fi
        for side in A B; do
            ours=${!side} theirs=$W/$name/U$side
            if ! diff <(snapshot "$ours") <(snapshot "$theirs") >"$W/diff.txt"; then
                echo "--- $kind $case, side $side: ours (<) and unison (>)"
                cat "$W/diff.txt"
                fail "$kind $case: side $side differs from unison"
            fi
        done
        # A further run finds the trees in step and changes nothing.
        before_a=$(snapshot "$A") before_b=$(snapshot "$B")
        run_cmd "$name" "$kind"
        [ "$(snapshot "$A")" = "$before_a" ] && [ "$(snapshot "$B")" = "$before_b" ] ||
            fail "$kind $case: a run after the trees were in step changed them"
        echo "ok: $kind $case"
    done
done
# A command's record goes with it.
cli -delete_command tw-fsd-1
[ ! -e "$COBALITH_HOME/state/tw-fsd-1.twoway" ] || fail "the record outlived its command"
echo ok
