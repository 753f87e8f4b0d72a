#!/usr/bin/env bash
# cmake --install puts the server where its service unit starts it, the
# utility beside it and the unit where systemd finds local units.
set -euo pipefail
BIN=${CBL_BIN:?}
SRC=${CBL_SRC:?}
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*"; find "$dest" | head -40; exit 1; }

DESTDIR=$dest cmake --install "$BIN" >"$dest/install.log" 2>&1 || { cat "$dest/install.log"; fail "install failed"; }
exec_start=$(sed -n 's/^ExecStart=//p' "$SRC/server/cblsrv.service")
[ -x "$dest$exec_start" ] || fail "no server at the unit's ExecStart $exec_start"
[ -x "$(dirname "$dest$exec_start")/cobalith" ] || fail "no utility beside the server"
[ -f "$dest/usr/local/lib/systemd/system/cblsrv.service" ] || fail "no service unit"
cmp -s "$dest/usr/local/lib/systemd/system/cblsrv.service" "$SRC/server/cblsrv.service" || fail "unit differs"
if [ -d "$SRC/server/web/resources" ]; then
    [ -n "$(ls -A "$dest/usr/share/cobalith/web")" ] || fail "no web pages installed"
fi
# The installed server is the built one.
"$dest$exec_start" -console -control_port abc >"$dest/run.txt" 2>&1 && fail "installed server accepted a bad port"
grep -qF "Invalid control port - abc" "$dest/run.txt" || fail "installed server is not the built one"
echo ok
