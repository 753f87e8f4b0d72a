#!/usr/bin/env bash
# The user profile across real server starts: a fresh root gets an
# encrypted profile with no password in the clear; a cut profile is kept
# aside and the server starts on defaults; a profile it cannot read stops
# the start and is left as it was.
set -euo pipefail
bin=${CBL_BIN:?}/cblsrv
home=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "$*"; [ -f "$home/out.txt" ] && cat "$home/out.txt"; exit 1; }

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$home/cblith.xml" <<XML
<?xml version="1.0"?>
<Object name="ProductConfig">
  <Field name="ProductType">202</Field>
  <Field name="ControlPort">$port</Field>
</Object>
XML

# Starts the server; waits until it is up (result 0) or has ended (its code).
start() {
    cbl_wport=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # Emptied here: the started process empties it only once it runs, and a
    # look before that would find the last start's "Initialization Completed".
    : >"$home/out.txt"
    COBALITH_HOME=$home "$bin" -console -web_access_port "$cbl_wport" </dev/null >"$home/out.txt" 2>&1 &
    pid=$!
    for _ in $(seq 1 150); do
        grep -q "Initialization Completed" "$home/out.txt" && return 0
        if ! kill -0 "$pid" 2>/dev/null; then
            local code=0
            wait "$pid" || code=$?
            pid=
            return $code
        fi
        sleep 0.1
    done
    fail "server did not come up"
}
stop() {
    kill -TERM "$pid"
    local code=0
    wait "$pid" || code=$?
    pid=
    [ "$code" -eq 0 ] || fail "exit code $code"
}

start || fail "first start failed"
grep -q "Started on - .*:$port" "$home/out.txt" || fail "not on port $port"
stop
[ -f "$home/cblith.profile" ] || fail "no profile written"
[ "$(stat -c %a "$home/cblith.profile")" = 600 ] || fail "profile mode is not 0600"
if grep -rl "tulip" "$home" --exclude=out.txt; then fail "a password is stored in the clear"; fi

# A cut profile is kept aside; the server starts on defaults.
size=$(stat -c %s "$home/cblith.profile")
truncate -s $((size / 2)) "$home/cblith.profile"
start || fail "start after a cut profile failed"
stop
ls "$home"/cblith.profile.corrupt-* >/dev/null 2>&1 || fail "cut profile not kept aside"
[ "$(stat -c %s "$home"/cblith.profile.corrupt-*)" -eq $((size / 2)) ] || fail "kept copy changed"

# A profile that cannot be read stops the start and stays as it was.
rm -f "$home/cblith.profile"
mkdir "$home/cblith.profile"
touch "$home/cblith.profile/keep"
code=0
start || code=$?
[ "$code" -ne 0 ] || fail "server started over an unreadable profile"
[ -f "$home/cblith.profile/keep" ] || fail "unreadable profile was replaced"
echo "ok"
