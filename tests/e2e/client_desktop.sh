#!/usr/bin/env bash
# The desktop client under a real X server with a window manager and a tray
# host: single-instance hand-over, minimize to the tray and back, window
# geometry kept across a restart. Screenshots go to $CBL_BIN/screenshots.
set -euo pipefail
bin="${CBL_BIN:-$(cd "$(dirname "$0")/../.." && pwd)/build}"
for tool in xvfb-run openbox trayer xdotool xwininfo wmctrl import; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done
[ -x "$bin/cblgui" ] || { echo "no $bin/cblgui"; exit 1; }

if [ -z "${CBL_IN_XVFB:-}" ]; then
  export CBL_IN_XVFB=1 CBL_BIN="$bin"
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- server"; tail -20 "$work/server.txt" || true; exit 1; }

shots="$bin/screenshots"
mkdir -p "$shots"
mkdir -p "$work/srv" "$work/cli" "$work/run"
chmod 700 "$work/run"
{ read -r port; read -r web_port; } < <(/usr/bin/python3 "$(cd "$(dirname "$0")/.." && pwd)/loopback_ports.py" --count 2)

COBALITH_HOME="$work/srv" "$bin/cblsrv" -console -control_port "$port" -web_access_port "$web_port" >"$work/server.txt" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q "Initialization Completed" "$work/server.txt" && break; sleep 0.1; done
grep -q "Initialization Completed" "$work/server.txt" || fail "server did not start"
"$bin/tests/test_client" tool set-option "$port" "Minimize To System Tray" 1 || fail "cannot set the tray option"

export COBALITH_HOME="$work/cli" XDG_RUNTIME_DIR="$work/run"
"$bin/tests/test_client" tool write-profile "$port" "200 150 640 400 0" || fail "cannot write the client profile"

openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
trayer --edge top --align right --widthtype pixel --width 120 --height 28 --transparent false --tint 0x8899aa \
  >/dev/null 2>&1 &
pids+=($!)
sleep 1

start_client() {
  "$bin/cblgui" >"$work/client$1.txt" 2>&1 &
  client=$!
  pids+=($client)
  wid=""
  for _ in $(seq 100); do
    wid=$(xdotool search --onlyvisible --name '^Cobalith Client$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no client window"
}
mapstate() { xwininfo -id "$1" | sed -n 's/.*Map State: //p'; }
# Client-area geometry as "x y w h".
geom() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'; }

start_client 1
[ "$(geom "$wid")" = "200 150 640 400" ] || fail "stored geometry not used: $(geom "$wid")"
sleep 3   # connected, options read from the server
import -window root "$shots/desktop_connected.png"

# Minimize: the window goes into the tray.
xdotool windowminimize "$wid"
for _ in $(seq 50); do [ "$(mapstate "$wid")" != IsViewable ] && break; sleep 0.1; done
[ "$(mapstate "$wid")" != IsViewable ] || fail "window still shown after minimize"
sleep 0.5
import -window root "$shots/tray.png"
icon=""
for w in $(xdotool search --class cblgui 2>/dev/null); do
  [ "$w" = "$wid" ] && continue
  read -r _ _ iw ih < <(geom "$w")
  if [ "$(mapstate "$w")" = IsViewable ] && [ "$iw" -le 48 ] && [ "$ih" -le 48 ]; then icon=$w; fi
done
[ -n "$icon" ] || fail "no tray icon"

# Back from the tray by a double click on its icon.
read -r ix iy iw ih < <(geom "$icon")
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click --repeat 2 --delay 80 1
for _ in $(seq 50); do [ "$(mapstate "$wid")" = IsViewable ] && break; sleep 0.1; done
[ "$(mapstate "$wid")" = IsViewable ] || fail "double click on the tray icon did not bring the window back"

# Into the tray again; a second instance brings the first back and ends with 1.
sleep 0.5
xdotool windowminimize "$wid"
for _ in $(seq 50); do [ "$(mapstate "$wid")" != IsViewable ] && break; sleep 0.1; done
[ "$(mapstate "$wid")" != IsViewable ] || fail "window still shown after the second minimize"
set +e
timeout 20 "$bin/cblgui" >"$work/second.txt" 2>&1
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "second instance ended with $rc, not 1"
for _ in $(seq 50); do [ "$(mapstate "$wid")" = IsViewable ] && break; sleep 0.1; done
[ "$(mapstate "$wid")" = IsViewable ] || fail "the first window did not come back"
kill -0 "$client" || fail "the first instance ended"
import -window root "$shots/handover.png"

# Geometry: move and resize, close politely, start again.
xdotool windowsize "$wid" 700 450
xdotool windowmove "$wid" 260 190
sleep 1
before=$(geom "$wid")
wmctrl -i -c "$wid"
for _ in $(seq 100); do kill -0 "$client" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$client" 2>/dev/null; then fail "client did not end on close"; fi
wait "$client" || fail "client ended with an error"
stored=$("$bin/tests/test_client" tool geometry)
start_client 2
after=$(geom "$wid")
echo "geometry before close: $before; stored: $stored; after restart: $after"
[ "$before" = "$after" ] || fail "geometry not restored ($before -> $after)"

# "Quit" in the tray icon's menu ends the process.
sleep 2
xdotool windowminimize "$wid"
for _ in $(seq 50); do [ "$(mapstate "$wid")" != IsViewable ] && break; sleep 0.1; done
icon=""
for _ in $(seq 30); do
  for w in $(xdotool search --class cblgui 2>/dev/null); do
    [ "$w" = "$wid" ] && continue
    read -r _ _ iw ih < <(geom "$w")
    if [ "$(mapstate "$w")" = IsViewable ] && [ "$iw" -le 48 ] && [ "$ih" -le 48 ]; then icon=$w; fi
  done
  [ -n "$icon" ] && break
  sleep 0.1
done
[ -n "$icon" ] || fail "no tray icon the second time"
read -r ix iy iw ih < <(geom "$icon")
# On a busy machine the first click can land before the icon takes input:
# click again until the menu is up, then choose its last entry.
menu=""
for _ in $(seq 5); do
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 3
  for _ in $(seq 30); do
    for w in $(xdotool search --class cblgui 2>/dev/null); do
      [ "$w" = "$wid" ] || [ "$w" = "$icon" ] && continue
      [ "$(mapstate "$w")" = IsViewable ] && menu=$w
    done
    [ -n "$menu" ] && break
    sleep 0.1
  done
  [ -n "$menu" ] && break
done
[ -n "$menu" ] || fail "the tray menu did not open"
sleep 0.5
import -window root "$shots/tray_menu.png"
xdotool key Up Return
for _ in $(seq 100); do kill -0 "$client" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$client" 2>/dev/null; then fail "Quit in the tray menu did not end the client"; fi
wait "$client" || fail "client ended with an error after Quit"
echo "client desktop checks passed"
