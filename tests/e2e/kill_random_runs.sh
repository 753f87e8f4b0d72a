#!/usr/bin/env bash
# Runs of the periodic (mirror and two-way), server-to-server two-way and
# real-time two-way commands, the server frozen and killed (SIGKILL) when a
# run has made a random number of its names, then restarted on the same
# ports and run again: no file ever stands under its name with content that
# neither side had, nothing a mode keeps is lost, no command is lost, the
# killed run is not shown as a success, and the next run ends Ready with both
# trees as a whole run leaves them and no temporary file anywhere.
source "${CBL_SRC:?}/tests/cli/data/engine_runs_env.sh"
ROUNDS=${CBL_KILL_ROUNDS:-3}

# versions DIR...: "path digest" of every file, the temporary names aside.
versions() {
    local d
    for d in "$@"; do
        (cd "$d" && find . -type f ! -name '.cbltmp~*' -print0 | xargs -0r md5sum | sed 's/^\([0-9a-f]*\)  \.\/\(.*\)/\2 \1/')
    done | sort -u
}

# Before the first run: what both sides then share.
setup_base() {
    mkdir -p "$1/keep" "$1/big"
    for i in $(seq 1 30); do echo "keep $i" >"$1/keep/k$i.txt"; done
    for i in 1 2; do head -c $((2 << 20)) /dev/urandom >"$1/big/b$i.bin"; done
    for f in del-on-a del-on-b mod-on-a mod-on-b; do echo "base $f" >"$1/$f.txt"; done
    touch -d @1600000000 "$1"/*.txt
}
# new_files DIR: a tree the run copies, long enough to be killed within.
new_files() {
    mkdir -p "$1/d1" "$1/d2"
    for i in $(seq 1 150); do echo "new $i $1" >"$1/d1/n$i.txt"; echo "other $i" >"$1/d2/o$i.txt"; done
    for i in 1 2 3; do head -c $((6 << 20)) /dev/urandom >"$1/large$i.bin"; done
}
# change A B TWOWAY: the changes between the first run and the killed one.
change() {
    new_files "$1/newa"
    echo "changed on a" >"$1/mod-on-a.txt"
    touch -d @1600000500 "$1/mod-on-a.txt"
    rm "$1/del-on-a.txt"
    [ "$3" = 1 ] || return 0
    new_files "$2/newb"
    echo "changed on b" >"$2/mod-on-b.txt"
    touch -d @1600000500 "$2/mod-on-b.txt"
    rm "$2/del-on-b.txt"
}
# expected A B E TWOWAY: E as a whole run leaves the trees.
expected() {
    cp -a "$1" "$3"
    [ "$4" = 1 ] || return 0
    # A file deleted on the destination only comes back from the source.
    cp -p "$1/del-on-b.txt" "$3/del-on-b.txt"
    cp -a "$2/newb" "$3/newb"
    cp -p "$2/mod-on-b.txt" "$3/mod-on-b.txt"
}

# kind mode two-way: the cases.
CASES=${CBL_KILL_CASES:-"fsd:0:0 fsd:3:1 sts:3:1 rtd:3:1"}
W=$COBALITH_HOME/work
n=0
MADE=()
items() { find "$1" -mindepth 1 | wc -l; }
for spec in $CASES; do
    IFS=: read -r kind mode twoway <<<"$spec"
    for round in $(seq 1 "$ROUNDS"); do
        n=$((n + 1))
        name="k-$kind$mode-$n"
        A=$W/$name/A B=$W/$name/B E=$W/$name/E
        mkdir -p "$A" "$B"
        setup_base "$A"
        make_cmd "$name" "$kind" "$mode" "$A" "$B"
        MADE+=("$name")
        run_cmd "$name" "$kind"
        change "$A" "$B" "$twoway"
        expected "$A" "$B" "$E" "$twoway"
        [ "$twoway" = 1 ] && dst=$E || dst=$A
        versions "$A" "$B" >"$W/$name/versions"
        # The kill point: when the run has made a random number of the
        # names it makes (its temporary names among them), on either side.
        total=$(($(items "$dst") - $(items "$B")))
        [ "$twoway" = 1 ] && total=$((total + $(items "$E") - $(items "$A")))
        at=$((1 + RANDOM % total))
        STOP_WAIT=10 stop_at "$at" "" "$A" "$B"
        start_run "$name" "$kind"
        stopped || echo "$name: the run made fewer than $at names"
        kill_server
        left=$(temps "$A" "$B" | wc -l)
        # Every file under its name is a version one side had.
        stray=$(comm -13 "$W/$name/versions" <(versions "$A" "$B"))
        [ -z "$stray" ] || fail "$name: killed at name $at of $total, content neither side had: $stray"
        whole=0
        [ "$(snapshot "$A")" = "$(snapshot "$E")" ] && [ "$(snapshot "$B")" = "$(snapshot "$dst")" ] && whole=1
        restart
        cli -show_commands
        for c in "${MADE[@]}"; do
            grep -q "^$c " <<<"$OUT" || fail "$name: command $c is gone after the restart"
        done
        cli -command_status "$name"
        expect_not "Active"
        # A run killed before its end is no completed run; one that
        # ended before the kill may be, once its trees are complete.
        runs=$(completed_runs)
        [ "$runs" = 1 ] || { [ "$runs" = 2 ] && [ "$whole" = 1 ]; } ||
            fail "$name: killed at name $at of $total, $runs completed runs in the history"
        run_cmd "$name" "$kind"
        [ "$(completed_runs)" = $((runs + 1)) ] || fail "$name: the run after the restart is not in the history"
        echo "$name: killed at name $at of $total, $left temporary file(s) left, whole $whole"
        # Both sides as a whole run leaves them, nothing of the killed run
        # left, and a further run changes nothing.
        diff <(snapshot "$A") <(snapshot "$E") >"$W/diff.txt" || { cat "$W/diff.txt"; fail "$name: source differs"; }
        diff <(snapshot "$B") <(snapshot "$dst") >"$W/diff.txt" || { cat "$W/diff.txt"; fail "$name: destination differs"; }
        if [ "$kind$twoway" = fsd0 ]; then
            diff -r "$A" "$B" >/dev/null || fail "$name: diff -r differs"
            # Directory times are not among the command's copied metadata.
            rs=$(rsync -aAXniO --delete "$A/" "$B/")
            [ -z "$rs" ] || fail "$name: rsync -aAX finds differences: $(head -5 <<<"$rs")"
        fi
        [ -z "$(temps "$A" "$B" "$COBALITH_HOME")" ] || fail "$name: temporary files remain: $(temps "$A" "$B" "$COBALITH_HOME")"
        run_cmd "$name" "$kind"
        [ "$(snapshot "$A")" = "$(snapshot "$E")" ] && [ "$(snapshot "$B")" = "$(snapshot "$dst")" ] ||
            fail "$name: a further run changed the trees"
        rm -rf "$W/$name"
    done
done
echo ok
