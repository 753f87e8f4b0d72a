#!/usr/bin/env bash
# Two-way commands (sync mode 3, set on the web edit page) of the periodic,
# server-to-server and real-time directory engines, run through a real
# server, against unison -batch on twin trees given the same changes at the
# same points: both trees end item by item as unison leaves them. Where our
# rules differ from unison's (newer wins where unison sees a conflict; no
# deletion without a usable record), the case says so and adjusts the
# oracle's trees to that rule before the comparison. Nothing is ever lost.
source "${CBL_SRC:?}/tests/cli/data/engine_runs_env.sh"
command -v unison >/dev/null || fail "unison is not installed (scripts/setup.sh)"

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
        make_cmd "$name" "$kind" 3 "$A" "$B"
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
