#!/usr/bin/env bash
# How long each real-time engine takes to settle after a "git gc" in its
# source: a real cblsrv on free loopback ports runs an RTF and an RTD
# command from one git repository (COMMITS commits of a few files each,
# loose objects), both destinations equal first; then git gc packs and
# prunes, and the time from the end of git gc until each destination equals
# the source (diff -r and the directory list) is printed. RUNS repeats.
# Usage: CBL_BIN=build CBL_SRC=. bench/rt_gitgc.sh [COMMITS] [RUNS]
# CBL_GC_BLOB_KB: a random file of this size changes in every commit too
# (a larger pack); CBL_GC_REPO: a copy of this repository, its objects
# unpacked, takes the place of the generated one.
export CBL_BIN=${CBL_BIN:-build} CBL_SRC=${CBL_SRC:-.}
COMMITS=${1:-300}
RUNS=${2:-3}
source "$CBL_SRC/tests/cli/data/cli_env.sh"
W=$COBALITH_HOME/gc
tree() { (cd "$1" && find . -mindepth 1 -type d | sort); }
equal() { diff -rq "$W/src" "$W/$1" >/dev/null 2>&1 && [ "$(tree "$W/src")" = "$(tree "$W/$1")" ]; }
now() { date +%s.%N; }
start_server
for run in $(seq 1 "$RUNS"); do
    rm -rf "$W"
    mkdir -p "$W/src" "$W/rtf" "$W/rtd"
    cli -add_command "GC RTF $run" -type rtf -source "$W/src" -dest "$W/rtf"; expect 0
    cli -add_command "GC RTD $run" -type rtd -source "$W/src" -dest "$W/rtd"; expect 0
    cli -start_command "GC RTF $run"; expect 0
    cli -start_command "GC RTD $run"; expect 0
    if [ -n "${CBL_GC_REPO:-}" ]; then
        # A copy of a real repository, unpacked into loose objects.
        git clone -q --no-local "$CBL_GC_REPO" "$W/src/repo" &&
            (cd "$W/src/repo" && mv .git/objects/pack/*.pack "$W/p.pack" && rm -f .git/objects/pack/*.idx &&
                git unpack-objects -q <"$W/p.pack" && rm -f "$W/p.pack")
    fi
    [ -n "${CBL_GC_REPO:-}" ] || (
        cd "$W/src" && git init -q && git config user.email b@e && git config user.name bench &&
            git config gc.auto 0 &&
            for i in $(seq 1 "$COMMITS"); do
                echo "$i" >"f$((i % 40)).txt"
                mkdir -p "d$((i % 7))" && echo "$i $RANDOM" >"d$((i % 7))/g$((i % 13))"
                [ "${CBL_GC_BLOB_KB:-0}" = 0 ] || head -c "${CBL_GC_BLOB_KB}k" /dev/urandom >"d$((i % 7))/b$((i % 5))"
                git add -A && git commit -qm "c$i"
            done
    )
    for _ in $(seq 1 600); do equal rtf && equal rtd && break; sleep 0.1; done
    equal rtf && equal rtd || { echo "destinations not equal before git gc"; exit 1; }
    objects=$(find "$W/src" -path "*/.git/objects/*" -type f | wc -l)
    # Both destinations are watched from the start of git gc on, each by a
    # poller of its own; the times count from the end of git gc.
    t0=$(now)
    pollers=()
    for e in rtf rtd; do
        (
            for _ in $(seq 1 3000); do
                [ -e "$W/gc.done" ] && equal "$e" && break
                sleep 0.02
            done
            now >"$W/$e.at"
        ) &
        pollers+=($!)
    done
    rm -f "$W/gc.done"
    for repo in "$W/src" "$W/src/repo"; do
        [ ! -d "$repo/.git" ] || (cd "$repo" && git gc -q)
    done
    t1=$(now)
    touch "$W/gc.done"
    # The file engine also says when it has nothing left to do (no queued
    # change, no pending or postponed action).
    for _ in $(seq 1 600); do
        run_cli -port "$PORT" -command_debug_status "GC RTF $run"
        [ "$(grep -E "^ *(PendingChanges|PendingActions|PostponedActions)" <<<"$OUT" | grep -cvE "[^0-9]0$")" = 0 ] && break
        sleep 0.1
    done
    idle=$(now)
    wait "${pollers[@]}"
    line="run $run ($objects object files before gc, gc took $(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.1f", b - a}') s): settled after it:"
    for e in rtf rtd; do
        line="$line $e $(awk -v a="$t1" -v b="$(cat "$W/$e.at")" 'BEGIN{printf "%.2f", b - a}') s"
        equal "$e" || line="$line (NOT equal)"
    done
    echo "$line; rtf idle $(awk -v a="$t1" -v b="$idle" 'BEGIN{printf "%.2f", b - a}') s"
    cli -stop_command "GC RTF $run"
    cli -stop_command "GC RTD $run"
done
