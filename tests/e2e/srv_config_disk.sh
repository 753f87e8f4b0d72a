#!/usr/bin/env bash
# The configuration root on a full disk: changes the server cannot save are
# refused and left out in memory too, from the utility and from the web, so
# neither the running server nor a restart shows them. At start the server
# removes the temporary files a killed save or restore left behind, and
# nothing else.
set -euo pipefail
BIN=${CBL_BIN:?}
WORK=$(mktemp -d)
CFG=$WORK/cfg
SRV_PID=
LOCKER=
mkdir -p "$CFG" "$WORK/src" "$WORK/dst"
echo data >"$WORK/src/a.txt"
cleanup() {
    [ -z "$LOCKER" ] || { kill "$LOCKER" 2>/dev/null || true; wait "$LOCKER" 2>/dev/null || true; }
    stop_server
    mountpoint -q "$CFG" && umount "$CFG"
    rm -rf "$WORK"
}
trap cleanup EXIT
if ! mount -t tmpfs -o size=4m tmpfs "$CFG" 2>/dev/null; then
    echo "no tmpfs mount possible here (needs root): skipped"
    exit 0
fi

{ read -r PORT; read -r WPORT; } < <(/usr/bin/python3 "${CBL_SRC:?}/tests/loopback_ports.py" --count 2)
fail() {
    echo "FAIL: $*"
    echo "--- output"; echo "${OUT:-}"
    [ -f "$WORK/srv.log" ] && tail -20 "$WORK/srv.log"
    exit 1
}
start_server() {
    COBALITH_HOME=$CFG "$BIN/cblsrv" -console -control_port "$PORT" -web_access_port "$WPORT" \
        </dev/null >"$WORK/srv.log" 2>&1 &
    SRV_PID=$!
    for _ in $(seq 1 150); do
        grep -q "Initialization Completed" "$WORK/srv.log" && return 0
        kill -0 "$SRV_PID" 2>/dev/null || break
        sleep 0.1
    done
    fail "server did not start"
}
stop_server() {
    [ -n "$SRV_PID" ] || return 0
    kill -TERM "$SRV_PID" 2>/dev/null || true
    wait "$SRV_PID" 2>/dev/null || true
    SRV_PID=
}
# cli ARGS...: OUT and RC of cobalith against the server (output kept off the full disk).
cli() {
    RC=0
    OUT=$(COBALITH_HOME=$CFG "$BIN/cobalith" -port "$PORT" "$@" 2>&1) || RC=$?
}
expect() {
    [ "$RC" -eq "$1" ] || fail "exit code $RC, wanted $1"
    [ -z "${2:-}" ] || grep -qF -- "$2" <<<"$OUT" || fail "no \"$2\" in the output"
}
commands() { cli -show_commands; expect 0; grep -v "^Connected To" <<<"$OUT"; }

start_server
for c in c1 c2 c3; do
    cli -add_command "$c" -type fsd -source "$WORK/src" -dest "$WORK/dst"
    expect 0 "$c - sync command added."
done
listed=$(commands)
grep -q "^c3 " <<<"$listed" || fail "c3 not listed: $listed"

base=http://127.0.0.1:$WPORT
sid=$(curl -s -o /dev/null -w '%{redirect_url}' -d "username=admin&password=tulip" "$base/login" | sed -n 's/.*sid=\([^&]*\).*/\1/p')
[ -n "$sid" ] || fail "no web session"
feed() { curl -s "$base/get_status?sid=$sid"; }
cid_of() { feed | grep -o "<command id='[0-9]*' name='$1'" | grep -o "[0-9]\+" | head -1; }
c1=$(cid_of c1)
c2=$(cid_of c2)
[ -n "$c1" ] && [ -n "$c2" ] || fail "no ids: $(feed)"

# Fill the disk.
cat /dev/zero >"$CFG/filler" 2>/dev/null || true
[ "$(df --output=avail "$CFG" | tail -1)" -eq 0 ] || fail "the disk is not full"

cli -add_command c11 -type fsd -source "$WORK/src" -dest "$WORK/dst"
expect 1 "Cannot add command - c11"
cli -delete_command c3
expect 1 "Unable to delete command: c3"
[ "$(commands)" = "$listed" ] || fail "refused changes show in the running server: $(commands)"
page=$(curl -s -d "command_name=w1&command_type=2" "$base/add_command?sid=$sid")
grep -qF "Cannot save configuration file." <<<"$page" || fail "web add not refused: $page"
page=$(curl -s -d "x=1" "$base/delete_command?sid=$sid&cid=$c2")
grep -qF "Cannot save configuration file." <<<"$page" || fail "web delete not refused: $page"
page=$(curl -s -d "command_name=c1&source_dir=/elsewhere&dest_dir=$WORK/dst&sync_mode=0" "$base/edit_command?sid=$sid&cid=$c1")
grep -qF "Cannot save configuration file." <<<"$page" || fail "web edit not refused: $page"

[ "$(commands)" = "$listed" ] || fail "refused changes show in the running server: $(commands)"
feed | grep -q "name='w1'" && fail "the refused web add shows in the feed"
feed | grep -q "name='c2'" || fail "the refused web delete shows in the feed"
curl -s "$base/edit_command?sid=$sid&cid=$c1" | grep -qF "value='$WORK/src'" || fail "the refused web edit stayed"

# Room again: the shutdown saves what the server holds; a restart shows it.
rm -f "$CFG/filler"
stop_server
start_server
[ "$(commands)" = "$listed" ] || fail "refused changes came back after a restart: $(commands)"
cli -add_command c11 -type fsd -source "$WORK/src" -dest "$WORK/dst"
expect 0 "c11 - sync command added."
stop_server

# Leftovers of a killed save and restore go at the next start; a live
# writer's file (locked) and names not of our full form stay.
mkdir -p "$CFG/state/downloads"
for f in "$CFG/.cbltmp~cblith.profile.0123456789ab" \
    "$CFG/state/downloads/.cbltmp~cblith_restore_file.tmb.abcdef012345" \
    "$CFG/.cbltmp~held.profile.0000000000ff" "$CFG/.cbltmp~short" "$CFG/notes.cbltmp~x.0123456789ab"; do
    echo junk >"$f"
done
/usr/bin/python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "rb"); fcntl.flock(f, fcntl.LOCK_EX); time.sleep(60)' "$CFG/.cbltmp~held.profile.0000000000ff" &
LOCKER=$!
sleep 0.3
start_server
[ ! -e "$CFG/.cbltmp~cblith.profile.0123456789ab" ] || fail "the profile's leftover stayed"
[ ! -e "$CFG/state/downloads/.cbltmp~cblith_restore_file.tmb.abcdef012345" ] || fail "the restore's leftover stayed"
for f in ".cbltmp~held.profile.0000000000ff" ".cbltmp~short" "notes.cbltmp~x.0123456789ab"; do
    [ -e "$CFG/$f" ] || fail "$f was removed"
done
grep -qF "Removed a leftover temporary file - $CFG/.cbltmp~cblith.profile.0123456789ab" "$WORK/srv.log" ||
    fail "the removal is not reported"
grep -q "^c11 " <<<"$(commands)" || fail "the profile did not survive the sweep"
echo "srv_config_disk: ok"
