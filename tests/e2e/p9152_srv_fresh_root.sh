#!/usr/bin/env bash
# The README's run command on a fresh configuration root: cblsrv -console
# creates the default product configuration, listens on the default
# control port 9152 and stops cleanly on SIGTERM.
set -euo pipefail
bin=${CBL_BIN:?}/cblsrv
home=$(mktemp -d)
out=$home/console.txt
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT

# Port 9152 is the machine's: another checkout's run may hold it for a
# while, so a busy port is waited for (the server says so and exits 1).
started=
for _ in $(seq 1 60); do
    rm -rf "$home"; mkdir -p "$home"  # every try starts from an empty root
    COBALITH_HOME=$home "$bin" -console </dev/null >"$out" 2>&1 &
    pid=$!
    for _ in $(seq 1 150); do
        grep -q "Initialization Completed" "$out" && { started=1; break; }
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$started" ] && break
    wait "$pid" 2>/dev/null || true
    pid=
    grep -q "Address already in use" "$out" || { cat "$out"; echo "server ended early"; exit 1; }
    echo "port 9152 is busy, waiting"
    sleep 5
done
[ -n "$started" ] || { cat "$out"; echo "server did not start"; exit 1; }
grep -q "Started on - .*:9152" "$out" || { cat "$out"; echo "no start line on 9152"; exit 1; }
[ -f "$home/cblith.xml" ] || { echo "product configuration not created"; exit 1; }
grep -q "9152" "$home/cblith.xml" || { echo "default control port not stored"; exit 1; }
(exec 3<>/dev/tcp/127.0.0.1/9152) || { echo "control port not listening"; exit 1; }

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
pid=
[ "$code" -eq 0 ] || { cat "$out"; echo "exit code $code"; exit 1; }
echo "ok"
