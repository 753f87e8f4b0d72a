#!/usr/bin/env bash
# Two files of one time and different sizes are not in step. A power cut
# leaves a copy renamed into place with its time set and its data never
# written; a copy cut short can look the same. The one-way modes mend such
# a destination from the source at the next run. The two-way modes cannot
# tell which side is whole: they leave both, and never record the pair as in
# step, so no later run takes the whole side for the changed one.
source "${CBL_SRC:?}/tests/cli/data/engine_runs_env.sh"
W=$COBALITH_HOME/work
# empty_keep_time FILE: FILE emptied, its modification time kept to the nanosecond.
empty_keep_time() {
    touch -r "$1" "$W/time.ref"
    : >"$1"
    touch -r "$W/time.ref" "$1"
}

for row in "fsd 0" "fsd 1" "sts 0" "rtd 0"; do
    set -- $row
    name=mend-$1-$2
    A=$W/$name/A B=$W/$name/B
    mkdir -p "$A/sub" "$B"
    head -c 65536 /dev/urandom >"$A/sub/data.bin"
    echo small >"$A/small.txt"
    make_cmd "$name" "$1" "$2" "$A" "$B"
    run_cmd "$name" "$1"
    cmp -s "$A/sub/data.bin" "$B/sub/data.bin" || fail "$name: the first run did not copy"
    empty_keep_time "$B/sub/data.bin"
    run_cmd "$name" "$1"
    cmp -s "$A/sub/data.bin" "$B/sub/data.bin" ||
        fail "$name: the empty copy with the source's time was left ($(stat -c %s "$B/sub/data.bin") bytes)"
    echo "$name: the empty copy mended"
done

# Two-way: a copy back left empty on the source side, the destination whole,
# both with the same new time (a cut in the middle of a run): both stay.
for kind in fsd rtd; do
    name=keep-$kind
    A=$W/$name/A B=$W/$name/B
    mkdir -p "$A" "$B"
    head -c 65536 /dev/urandom >"$A/data.bin"
    make_cmd "$name" "$kind" 3 "$A" "$B"
    run_cmd "$name" "$kind"
    head -c 65536 /dev/urandom >"$B/data.bin"
    touch -d @1700000000 "$B/data.bin"
    whole=$(md5sum <"$B/data.bin")
    : >"$A/data.bin"
    touch -d @1700000000 "$A/data.bin"
    for _ in 1 2 3; do
        run_cmd "$name" "$kind"
    done
    [ "$(md5sum <"$B/data.bin")" = "$whole" ] || fail "$name: the whole copy was overwritten by the empty one"
    echo "$name: the whole copy kept"
done
echo ok
