#!/usr/bin/env bash
# A two-way run copies a large file from A to B and the user edits it in
# place on A meanwhile (same size, a newer time): the server frozen when a
# fifth of the copy is written, the edit made, the server let go. The copy
# in B is then neither version, and the runs after it must bring the edit to
# B: never the copy back over the edit, whatever the engine.
source "${CBL_SRC:?}/tests/cli/data/engine_runs_env.sh"
W=$COBALITH_HOME/work
for kind in fsd sts rtd; do
    name=edit-$kind
    A=$W/$name/A B=$W/$name/B
    mkdir -p "$A" "$B"
    echo base >"$A/small.txt"
    make_cmd "$name" "$kind" 3 "$A" "$B"
    run_cmd "$name" "$kind"
    head -c $((64 << 20)) /dev/urandom >"$A/big.bin"
    touch -d @1600000000 "$A/big.bin"
    stop_at 1 ".cbltmp~big.bin." "$B"
    start_run "$name" "$kind"
    stopped || fail "$name: no copy of big.bin"
    temp=$B/$STOPPED
    # Let go and frozen again once 12 MiB are written: watched in one process
    # with no sleep, as a loaded machine copies the rest in a few of a
    # shell loop's turns.
    /usr/bin/python3 - "$SRV_PID" "$temp" $((12 << 20)) <<'PY'
import os, signal, sys, time
pid, path, size = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
os.kill(pid, signal.SIGCONT)
end = time.monotonic() + 30
while time.monotonic() < end:
    try:
        if os.stat(path).st_size > size:
            break
    except FileNotFoundError:
        break
os.kill(pid, signal.SIGSTOP)
PY
    [ -e "$temp" ] || fail "$name: the copy ended before the edit"
    printf 'EDITED' | dd of="$A/big.bin" conv=notrunc 2>/dev/null
    touch -d @1600009999 "$A/big.bin"
    edited=$(md5sum <"$A/big.bin")
    kill -CONT "$SRV_PID"
    end_run "$name" "$kind"
    run_cmd "$name" "$kind"
    [ "$(md5sum <"$A/big.bin")" = "$edited" ] || fail "$name: the edit on A is lost"
    [ "$(stat -c %Y "$A/big.bin")" = 1600009999 ] || fail "$name: the edit's time on A is lost"
    cmp -s "$A/big.bin" "$B/big.bin" || fail "$name: B did not get the edit"
    echo "$name: the edit kept"
done
echo ok
