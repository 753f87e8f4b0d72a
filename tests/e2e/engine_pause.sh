#!/usr/bin/env bash
# Pause holds the destination still: real-time commands gather what changes
# while paused and apply it on resume; periodic and server-to-server runs
# paused mid-way copy nothing more until resumed; stop and delete still work
# on a paused command.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"

# snapshot DIR: every entry with its size and modification time, one line.
snapshot() { (cd "$1" && find . -printf '%p %y %s %T@\n' | sort | md5sum); }
same_tree() { diff -r "$1" "$2" >/dev/null 2>&1; }
# wait_for SECONDS CMD...: polls CMD every 0.2 s.
wait_for() {
    local limit=$1
    shift
    for _ in $(seq 1 $((limit * 5))); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}
status_is() { cli -command_status "$1"; grep -qF "$1 - command is - $2" <<<"$OUT"; }

start_server

# ---- real-time engines: 200 changes while paused ----
for type in rtd rtf; do
    A=$COBALITH_HOME/$type/src
    B=$COBALITH_HOME/$type/dst
    mkdir -p "$A" "$B"
    name="Live $type"
    cli -add_command "$name" -type "$type" -source "$A" -dest "$B"
    expect 0 "$name - sync command added."
    cli -start_command "$name"
    expect 0 "$name - command started."
    sleep 1
    # A base of 150 files in three directories, copied while running.
    for i in $(seq 1 150); do
        d=$A/d$((i % 3))
        mkdir -p "$d"
        echo "base $i" >"$d/f$i.txt"
    done
    wait_for 60 same_tree "$A" "$B" || fail "$type: the base did not arrive"

    cli -pause_command "$name"
    expect 0 "$name - command paused."
    status_is "$name" Paused || fail "$type: not shown paused"
    before=$(snapshot "$B")
    # 200 changes: 50 new, 50 rewritten, 50 renamed, 50 deleted.
    for i in $(seq 1 50); do echo "new $i" >"$A/d$((i % 3))/n$i.txt"; done
    for i in $(seq 51 100); do echo "rewritten $i" >>"$A/d$((i % 3))/f$i.txt"; done
    for i in $(seq 101 150); do mv "$A/d$((i % 3))/f$i.txt" "$A/d$((i % 3))/r$i.txt"; done
    for i in $(seq 1 50); do rm "$A/d$((i % 3))/f$i.txt"; done
    for _ in 1 2 3 4 5; do
        sleep 1
        [ "$(snapshot "$B")" = "$before" ] || fail "$type: the destination changed while paused"
    done
    status_is "$name" Paused || fail "$type: no longer paused"

    cli -resume_command "$name"
    expect 0 "$name - command resumed."
    wait_for 60 same_tree "$A" "$B" || fail "$type: not equal after the resume: $(diff -r "$A" "$B" | head -5)"

    # Stop and delete on a paused command: a change made meanwhile is not
    # applied, and the command goes.
    cli -pause_command "$name"
    expect 0 "$name - command paused."
    before=$(snapshot "$B")
    echo late >"$A/late.txt"
    cli -stop_command "$name"
    expect 0 "$name - command stopped."
    wait_for 20 status_is "$name" Completed || fail "$type: stop of a paused command: $OUT"
    [ "$(snapshot "$B")" = "$before" ] || fail "$type: the stop applied changes gathered while paused"
    cli -delete_command "$name"
    expect 0 "$name - command deleted."
done

# ---- periodic engine: 50 000 files, paused mid-run ----
A=$COBALITH_HOME/fsd/src
B=$COBALITH_HOME/fsd/dst
mkdir -p "$A" "$B"
/usr/bin/python3 - "$A" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    p = os.path.join(root, "d%02d" % d)
    os.mkdir(p)
    for f in range(500):
        with open(os.path.join(p, "f%03d" % f), "w") as out:
            out.write("%d/%d\n" % (d, f))
PY
cli -add_command Bulk -type fsd -source "$A" -dest "$B"
expect 0 "Bulk - sync command added."
cli -start_command Bulk
expect 0 "Bulk - command started."
# Paused as soon as its first files land: a fast copy is still caught mid-run.
copied() { [ -n "$(find "$B" -type f -print -quit)" ]; }
wait_for 120 copied || fail "the run copied nothing"
cli -pause_command Bulk
expect 0 "Bulk - command paused."
# The files in hand land; then nothing moves.
sleep 1
before=$(snapshot "$B")
have=$(find "$B" -type f | wc -l)
[ "$have" -lt 50000 ] || fail "the run was over before the pause ($have files)"
echo "fsd: paused with $have of 50000 files copied"
for _ in 1 2 3 4; do
    sleep 1
    [ "$(snapshot "$B")" = "$before" ] || fail "the periodic run changed its destination while paused"
done
status_is Bulk Paused || fail "the periodic run is not shown paused"
cli -resume_command Bulk
expect 0 "Bulk - command resumed."
wait_for 300 status_is Bulk Completed || fail "the resumed run did not end: $OUT"
expect_not "With Errors"
same_tree "$A" "$B" || fail "the resumed run did not copy everything"

# A periodic run stopped while paused ends canceled, without going on.
rm -rf "$B"
mkdir -p "$B"
cli -start_command Bulk
expect 0 "Bulk - command started."
wait_for 120 copied || fail "the second run copied nothing"
cli -pause_command Bulk
expect 0 "Bulk - command paused."
sleep 1
before=$(snapshot "$B")
cli -stop_command Bulk
expect 0 "Bulk - command stopped."
wait_for 20 status_is Bulk Canceled || fail "stop of a paused periodic run: $OUT"
[ "$(snapshot "$B")" = "$before" ] || fail "the stopped run went on copying"
# ---- server-to-server: 5 000 files, paused at once ----
FAR=$COBALITH_HOME/far
mkdir -p "$FAR"
COBALITH_HOME=$FAR CBL_SEED_STS_TRANSFERS=1 "$BIN/tests/test_cli" --gtest_filter='SuiteSeed.*' \
    --gtest_brief=1 >/dev/null || fail "cannot seed the far server's profile"
FAR_PORT=$(free_port)
COBALITH_HOME=$FAR "$BIN/cblsrv" -console -control_port "$FAR_PORT" -web_access_port "$(free_port)" \
    </dev/null >"$FAR/srv.log" 2>&1 &
EXTRA_PIDS+=("$!")
for _ in $(seq 1 150); do grep -q "Initialization Completed" "$FAR/srv.log" && break; sleep 0.1; done
A=$COBALITH_HOME/sts/src
B=$COBALITH_HOME/sts/dst
mkdir -p "$A" "$B"
/usr/bin/python3 - "$A" <<'PY'
import os, sys
for d in range(10):
    p = os.path.join(sys.argv[1], "d%02d" % d)
    os.mkdir(p)
    for f in range(500):
        with open(os.path.join(p, "f%03d" % f), "w") as out:
            out.write("%d/%d\n" % (d, f))
PY
base=http://127.0.0.1:$cbl_wport
sid=$(curl -s -o /dev/null -w '%{redirect_url}' -d "username=admin&password=tulip" "$base/login" | sed -n 's/.*sid=\([^&]*\).*/\1/p')
[ -n "$sid" ] || fail "no web session"
curl -s -o /dev/null -d "command_name=Far&command_type=3" "$base/add_command?sid=$sid"
cid=$(curl -s "$base/get_status?sid=$sid" | grep -o "<command id='[0-9]*' name='Far'" | grep -o "[0-9]\+" | head -1)
[ -n "$cid" ] || fail "the server-to-server command was not added"
curl -s -o /dev/null -d "command_name=Far&source_dir=$A&dest_dir=$B&sync_mode=0&dest_host=127.0.0.1:$FAR_PORT" \
    "$base/edit_command?sid=$sid&cid=$cid"
# Paused as soon as it starts: it is then surely mid-run.
cli -start_command Far
expect 0 "Far - command started."
cli -pause_command Far
[ "$RC" -eq 0 ] || { cli -command_status Far; fail "cannot pause the server-to-server run ($(find "$B" -type f | wc -l) files there)"; }
expect 0 "Far - command paused."
# The uploads in flight land; then nothing moves.
sleep 1
before=$(snapshot "$B")
[ "$(find "$B" -type f | wc -l)" -lt 5000 ] || fail "the server-to-server run was over before the pause"
for _ in 1 2 3; do
    sleep 1
    [ "$(snapshot "$B")" = "$before" ] || fail "the server-to-server run changed its destination while paused"
done
cli -resume_command Far
expect 0 "Far - command resumed."
wait_for 300 status_is Far Completed || fail "the resumed server-to-server run did not end: $OUT"
expect_not "With Errors"
same_tree "$A" "$B" || fail "the resumed server-to-server run did not copy everything"
echo "engine_pause: ok"
