#!/usr/bin/env bash
# The remote file service test: one cobalith runs the service, others send
# to it; the received trees must equal the sent ones.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
RECV=$COBALITH_HOME/recv
SENT=$COBALITH_HOME/sent
mkdir -p "$SENT/tree/a/b" "$SENT/tree/c"
head -c 200000000 /dev/urandom >"$SENT/big.bin"
for i in $(seq 1 250); do
    d=a; [ $((i % 3)) -eq 0 ] && d=a/b; [ $((i % 5)) -eq 0 ] && d=c
    head -c $((i * 37)) /dev/urandom >"$SENT/tree/$d/f$i.txt"
done
: >"$SENT/tree/empty.txt"

# Refusals that need no service.
run_cli -test_rfs
expect 1
grep -qF "RFS Test name is missing" <<<"$ERR" || fail "no missing-name message"
run_cli -test_rfs -t send
expect 1
grep -qF "send - test name is invalid" <<<"$ERR" || fail "no invalid-name message"
P=$(free_port)
run_cli -test_rfs -t ping -port "$P"
expect 1
grep -qF "Cannot connect to RFS server - localhost:$P" <<<"$ERR" || fail "no connect message"

P=$(free_port)
"$BIN/cobalith" -test_rfs -t server -port "$P" -root "$RECV" </dev/null >"$COBALITH_HOME/rfs.log" 2>&1 &
RFS_PID=$!
EXTRA_PIDS+=("$RFS_PID")
for _ in $(seq 1 100); do
    grep -q "RFS server on port $P" "$COBALITH_HOME/rfs.log" && break
    sleep 0.1
done
grep -q "RFS server on port $P" "$COBALITH_HOME/rfs.log" || { cat "$COBALITH_HOME/rfs.log"; fail "service did not start"; }

run_cli -test_rfs -t ping -port "$P"
expect 0 "Processing 4 Ping Requests ... Ok."

run_cli -test_rfs -t send_file -port "$P" -file "$SENT/big.bin"
expect 0 "Processing Send File Request ... Ok."
cmp -s "$SENT/big.bin" "$RECV$SENT/big.bin" || fail "large file differs"
[ "$(stat -c %Y "$SENT/big.bin")" = "$(stat -c %Y "$RECV$SENT/big.bin")" ] || fail "time not kept"

# A request the service refuses (a file stands where its directory must be)
# fails the command as well as its line.
mkdir -p "$SENT/blocked"
echo x >"$SENT/blocked/f.txt"
mkdir -p "$RECV$SENT"
: >"$RECV$SENT/blocked"
run_cli -test_rfs -t send_file -port "$P" -file "$SENT/blocked/f.txt"
expect 1 "Processing Send File Request ... Error ("

# 251 files with the default limits: batches at 100, 200, then the rest.
run_cli -test_rfs -t send_dir -port "$P" -dir "$SENT/tree"
expect 0 "251 Files,"
for n in 100 200 251; do
    grep -qF "Processing: $n Files" <<<"$OUT" || fail "no batch of $n"
done
diff -r "$SENT/tree" "$RECV$SENT/tree" >/dev/null || fail "received tree differs"

rm -rf "${RECV:?}$SENT/tree"
run_cli -test_rfs -t send_dir_ex -port "$P" -dir "$SENT/tree" -mr 40 -i 2 -show_statistics
expect 0 "0001 ----"
grep -qF "TRQ=502, SDT=" <<<"$OUT" || fail "totals do not add up over two runs"
diff -r "$SENT/tree" "$RECV$SENT/tree" >/dev/null || fail "received tree differs (send_dir_ex)"
[ -z "$(find "$RECV" -name '.cbltmp~*')" ] || fail "temporary files left behind"

# SIGTERM ends the service cleanly.
kill -TERM "$RFS_PID"
for _ in $(seq 1 50); do kill -0 "$RFS_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$RFS_PID" 2>/dev/null && fail "service ignores SIGTERM"
wait "$RFS_PID" && rc=0 || rc=$?
[ "$rc" -eq 0 ] || fail "service exit code $rc"
grep -q "RFS server stopped." "$COBALITH_HOME/rfs.log" || fail "no stop line"
echo "cli_rfs: ok"
