#!/usr/bin/env bash
# What a save killed between its write and its rename leaves: the server's
# start removes its own temporary files of the configuration files, in the
# root and beside the files that links in the root lead to, and nothing else.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
H=$COBALITH_HOME
VOL=$(mktemp -d)
trap 'cli_cleanup; rm -rf "$VOL"' EXIT
FILES="cblith.profile cblith.xml login.salt"
OUT= ERR=

start_server
stop_pid "$SRV_PID"
SRV_PID=
mkdir "$VOL/conf"
for f in $FILES; do
    mv "$H/$f" "$VOL/conf/$f"
    ln -s "$VOL/conf/$f" "$H/$f"
done
# Leftovers of killed saves (the temporary form: prefix, name, 12 hex digits).
for f in $FILES; do
    echo half >"$VOL/conf/.cbltmp~$f.0123456789ab"
done
# Not ours to remove: another file's temporary name, names not of the full
# form, a link and a directory of the right form, and a leftover that a live
# writer still holds locked.
echo keep >"$VOL/conf/.cbltmp~notes.txt.0123456789ab"
echo keep >"$VOL/conf/.cbltmp~cblith.xml.0123456789AB"
echo keep >"$VOL/conf/.cbltmp~cblith.xml.0123456789a"
echo keep >"$VOL/conf/.cbltmp~cblith.xml"
echo keep >"$VOL/target"
ln -s "$VOL/target" "$VOL/conf/.cbltmp~cblith.profile.aaaaaaaaaaaa"
mkdir "$VOL/conf/.cbltmp~cblith.profile.bbbbbbbbbbbb"
HELD="$VOL/conf/.cbltmp~login.salt.cccccccccccc"
echo held >"$HELD"
# One process takes the lock and becomes the sleep that holds it.
(exec 9<"$HELD" && flock -x 9 && exec sleep 600) </dev/null >/dev/null 2>&1 &
EXTRA_PIDS+=($!)
for _ in $(seq 1 50); do
    flock -n -x "$HELD" true || break
    sleep 0.1
done
before=$(ls -A "$VOL/conf" | sort)

start_server
for f in $FILES; do
    grep -qF "Removed a leftover temporary file - $VOL/conf/.cbltmp~$f.0123456789ab" "$H/srv.log" ||
        fail "no removal of the leftover of $f logged: $(cat "$H/srv.log")"
done
expected=$(grep -v -e '^\.cbltmp~cblith\.profile\.0123456789ab$' -e '^\.cbltmp~cblith\.xml\.0123456789ab$' \
    -e '^\.cbltmp~login\.salt\.0123456789ab$' <<<"$before")
[ "$(ls -A "$VOL/conf" | sort)" = "$expected" ] ||
    fail "beside the linked files: $(ls -A "$VOL/conf" | tr '\n' ' ')"
[ "$(cat "$VOL/target")" = keep ] || fail "a link was followed"
[ "$(grep -c 'Removed a leftover' "$H/srv.log")" -eq 3 ] || fail "$(grep 'Removed a leftover' "$H/srv.log")"

# The server saves through the links as before.
cli -add_command Linked -type fsd -source "$H" -dest "$H/d"
expect 0 "Linked - sync command added."
echo ok
