#!/usr/bin/env bash
# A run that a killed server never ended is in the history after the next
# start, as failed and dated when it started, beside the runs before and
# after it; a server stopped as it should leaves nothing of the kind.
source "${CBL_SRC:?}/tests/cli/data/engine_runs_env.sh"
W=$COBALITH_HOME/work
history_rows() { curl -s "$base/sync_history?sid=$sid&cid=$1" | grep "^<tr class=.*<td>[0-9-]*</td><td>[0-9:]*</td>" || true; }
status_count() { history_rows "$1" | grep -c "<td>$2</td>" || true; }
marks() { find "$COBALITH_HOME/state" -name 'run-*.active' 2>/dev/null; }

# A periodic run killed part way through a large copy.
A=$W/p/A B=$W/p/B
mkdir -p "$A" "$B"
echo small >"$A/small.txt"
head -c $((64 << 20)) /dev/urandom >"$A/big.bin"
make_cmd periodic fsd 0 "$A" "$B"
PCID=$CID
run_cmd periodic fsd
rm -rf "$B"/*
before=$(date '+%Y-%m-%d %H:%M:%S')
stop_at 1 ".cbltmp~big.bin." "$B"
start_run periodic fsd
stopped || fail "no copy of big.bin"
[ -n "$(marks)" ] || fail "no mark of the run while it runs"
after=$(date '+%Y-%m-%d %H:%M:%S')
kill_server
restart
rows=$(history_rows "$PCID")
[ "$(status_count "$PCID" Failed)" = 1 ] || fail "the killed run is not in the history as failed: $rows"
[ "$(status_count "$PCID" Completed)" = 1 ] || fail "the run before it is gone: $rows"
failed=$(grep "<td>Failed</td>" <<<"$rows" | sed -n 's/.*<td>\([0-9-]*\)<\/td><td>\([0-9:]*\)<\/td>.*/\1 \2/p')
[[ ! "$failed" < "$before" && ! "$failed" > "$after" ]] ||
    fail "the failed run is dated $failed, not when it started ($before to $after)"
grep -q "periodic - run [0-9]* did not end: the server stopped during it; recorded as failed" "$COBALITH_HOME/srv.log" ||
    fail "the restart does not report the run: $(cat "$COBALITH_HOME/srv.log")"
[ -z "$(marks)" ] || fail "marks left after the restart: $(marks)"
run_cmd periodic fsd
[ "$(status_count "$PCID" Completed)" = 2 ] || fail "the run after the restart is not in the history: $(history_rows "$PCID")"
echo "periodic: the killed run recorded as failed"

# A real-time command is on until it is stopped: killed while it watches.
R=$W/r/A S=$W/r/B
mkdir -p "$R" "$S"
echo one >"$R/one.txt"
make_cmd realtime rtd 0 "$R" "$S"
RCID=$CID
start_run realtime rtd
for _ in $(seq 1 500); do
    [ -f "$S/one.txt" ] && break
    sleep 0.02
done
[ -f "$S/one.txt" ] || fail "the real-time command did not copy"
kill_server
restart
[ "$(status_count "$RCID" Failed)" = 1 ] || fail "the killed real-time run is not in the history: $(history_rows "$RCID")"
[ "$(status_count "$PCID" Failed)" = 1 ] || fail "the periodic command's history changed: $(history_rows "$PCID")"
echo "realtime: the killed run recorded as failed"

# Stopped as it should, with a run on: its history is its own, no more.
start_run realtime rtd
sleep 0.5
stop_pid "$SRV_PID"
SRV_PID=
[ -z "$(marks)" ] || fail "a server that stopped left marks: $(marks)"
restart
! grep -q "did not end" "$COBALITH_HOME/srv.log" || fail "a stopped server's run taken for killed"
[ "$(status_count "$RCID" Failed)" = 1 ] || fail "a stopped run recorded as failed: $(history_rows "$RCID")"
echo "stopped: nothing taken for killed"
echo ok
