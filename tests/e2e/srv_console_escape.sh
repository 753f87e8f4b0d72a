#!/usr/bin/env bash
# In the console run on a terminal, the Escape key ends the server (exit 0);
# any other key is read and ignored.
set -euo pipefail
bin=${CBL_BIN:?}/cblsrv
home=$(mktemp -d)
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
wport=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fifo=$home/keys
mkfifo "$fifo"
spid=
cleanup() {
    [ -n "$spid" ] && kill -KILL "$spid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT

# script gives the server a terminal and passes our keys through to it.
COBALITH_HOME=$home script -qfec "$bin -console -control_port $port -web_access_port $wport" /dev/null <"$fifo" >"$home/out.txt" 2>&1 &
spid=$!
exec 3>"$fifo"
for _ in $(seq 1 150); do
    grep -q "Initialization Completed" "$home/out.txt" && break
    sleep 0.1
done
grep -q "Initialization Completed" "$home/out.txt" || { cat "$home/out.txt"; echo "no start"; exit 1; }

printf 'x' >&3
sleep 1
(exec 4<>"/dev/tcp/127.0.0.1/$port") || { cat "$home/out.txt"; echo "another key ended the server"; exit 1; }

printf '\033' >&3
code=0
for _ in $(seq 1 100); do
    kill -0 "$spid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$spid" 2>/dev/null && { echo "Escape did not end the server"; exit 1; }
wait "$spid" || code=$?
spid=
exec 3>&-
[ "$code" -eq 0 ] || { tr -d '\r' <"$home/out.txt"; echo "exit code $code"; exit 1; }
echo ok
