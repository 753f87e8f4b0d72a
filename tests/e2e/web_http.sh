#!/usr/bin/env bash
# The web interface over raw HTTP (curl) against a real server: login,
# session ids, dispatcher rules, downloads that must never leave their
# directory, reply headers, body cap and cross-site forms.
set -euo pipefail
bin=${CBL_BIN:?}/cblsrv
src=${CBL_SRC:?}
home=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$home/srv.log" ] && tail -20 "$home/srv.log"; exit 1; }
freeport() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
cport=$(freeport)
wport=$(freeport)

# A resources directory of our own, with a link planted in it.
res=$home/res
mkdir -p "$res"
cp "$src"/server/web/resources/* "$res"/
echo "secret-outside" >"$home/outside.txt"
ln -s "$home/outside.txt" "$res/planted.css"
ln -s "$home" "$res/dirlink"
cat >"$home/cblith.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Object name="ProductConfig">
  <Field name="ProductType">202</Field>
  <Field name="HttpdDir">$res</Field>
</Object>
XML

COBALITH_HOME=$home "$bin" -console -control_port "$cport" -web_access_port "$wport" </dev/null >"$home/srv.log" 2>&1 &
pid=$!
for _ in $(seq 1 150); do
    grep -q "Initialization Completed" "$home/srv.log" && break
    kill -0 "$pid" 2>/dev/null || fail "server ended early"
    sleep 0.1
done
grep -q "Web Interface Started on - .*:$wport" "$home/srv.log" || fail "no web start line"

base=http://127.0.0.1:$wport
get() { curl -s --path-as-is "$base$1"; }
code() { curl -s --path-as-is -o /dev/null -w '%{http_code}' "$base$1"; }
msg() { get "$1" | grep -o "<p>.*</p>" | head -1; }
expect_msg() { # target, message
    local got
    got=$(msg "$1")
    [ "$got" = "<p>$2</p>" ] || fail "$1: expected '$2', got '$got'"
}

# Login form at / and /login (also /LOGIN).
for t in / /login /LOGIN; do
    get "$t" | grep -q "<form method='POST' action='login'>" || fail "no login form at $t"
done
get / | grep -qi "tulip" && fail "the login page names the shipped password"

# Session ids: missing, empty, wrong.
expect_msg "/status" "Session ID is missing."
expect_msg "/status?sid=" "Session ID is missing."
expect_msg "/status?sid=0123" "Session ID is invalid."

# A right login: 303 to status?sid=<64 hex>, the same id the second time.
login() {
    curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -d "username=$1&password=$2" "$base/login"
}
first=$(login admin tulip)
second=$(login admin tulip)
[[ $first =~ ^303\ .*/status\?sid=([0-9a-f]{64})$ ]] || fail "login gave '$first'"
sid=${BASH_REMATCH[1]}
[ "$first" = "$second" ] || fail "second login gave another id"
curl -s -D - -o /dev/null -d "username=admin&password=tulip" "$base/login" | grep -qi "^Location: status?sid=$sid" ||
    fail "Location is not relative"
upper=$(echo "$sid" | tr a-f A-F)
expect_msg "/status?sid=$upper" "Session ID is invalid."

# Wrong logins, one message for all; over-long values are refused.
for body in "username=admin&password=Tulip" "username=Admin&password=tulip" \
            "username=admin&password=$(printf 'tulip%.0s' $(seq 1 60))"; do
    got=$(curl -s -d "$body" "$base/login" | grep -o "<p>.*</p>")
    [ "$got" = "<p>The specified user name and/or password is incorrect.</p>" ] || fail "login '$body': $got"
done
got=$(curl -s -d "password=x" "$base/login" | grep -o "<p>.*</p>")
[ "$got" = "<p>User name is missing.</p>" ] || fail "no user name: $got"
got=$(curl -s -d "username=x" "$base/login" | grep -o "<p>.*</p>")
[ "$got" = "<p>Password is missing.</p>" ] || fail "no password: $got"

# Pages: /STATUS reaches status; query rules.
get "/STATUS?sid=$sid" | grep -q "id='commands_status'" || fail "/STATUS not served"
get "/status/x?sid=$sid" | grep -q "id='commands_status'" || fail "/status/x not served"
get "/status?x&sid=$sid=b" | grep -q "id='commands_status'" || fail "pair without '=' not skipped"
[ "$(code "/no_such_page?sid=$sid")" = 404 ] || fail "unknown page not 404"

# URL length: 256 characters are dispatched, 257 are not.
pad() { printf 'x%.0s' $(seq 1 "$1"); }
u="/status?sid=$sid&p="
u256="$u$(pad $((256 - ${#u})))"
[ ${#u256} = 256 ] || fail "bad test url"
[ "$(code "$u256")" = 200 ] || fail "256-character URL not served"
[ "$(code "${u256}x")" = 404 ] || fail "257-character URL served"

# Reply headers and resource types.
hdr=$(curl -s -D - -o /dev/null "$base/resources/cobalith.css")
for h in "Content-Type: text/css" "Referrer-Policy: same-origin" "X-Content-Type-Options: nosniff" \
         "Cache-Control: no-store"; do
    grep -qi "^$h" <<<"$hdr" || fail "missing header $h"
done
curl -s -D - -o /dev/null "$base/resources/status.js" | grep -qi "^Content-Type: text/javascript" ||
    fail "status.js not text/javascript"
[ "$(code /favicon.ico)" = 200 ] || fail "favicon.ico not served"

# Downloads never leave their directory.
for t in "/resources/../x" "/resources/..%2f..%2fetc%2fpasswd" "/resources/planted.css" \
         "/resources/dirlink/outside.txt?sid=$sid" "/resources/%2e%2e/outside.txt" "/reports/../cblith.xml?sid=$sid" \
         "/resources/planted.css/x"; do
    body=$(get "$t")
    grep -q "secret-outside\|root:\|ProductConfig" <<<"$body" && fail "$t returned a file outside"
    true
done
expect_msg "/resources/../x" "Invalid HTTP Resource Name - /../x"
got=$(msg "/resources/planted.css")
[[ $got == *"planted.css - resource does not exist"* ]] || fail "planted link: $got"
echo "readme" >"$res/README"
[ "$(code /resources/README)" = 404 ] || fail "file without extension served"
grep -q "Unknown HTTP resource file - README" "$home/srv.log" || fail "no report for README"
expect_msg "/resources/x.txt" "Session ID is missing."
expect_msg "/reports/x.pdf" "Session ID is missing."

# An echoed request is escaped.
got=$(get "/resources/<b>x" | grep -o "<p>.*</p>")
[ "$got" = "<p>Invalid HTTP Resource Name - /&lt;b&gt;x</p>" ] || fail "echo not escaped: $got"

# Cross-site forms are refused; a body above the cap gets 413.
[ "$(curl -s -o /dev/null -w '%{http_code}' -H 'Origin: http://evil.example' -d 'username=admin&password=tulip' "$base/login")" = 403 ] ||
    fail "foreign Origin accepted"
[ "$(curl -s -o /dev/null -w '%{http_code}' -H 'Sec-Fetch-Site: cross-site' -d 'username=admin&password=tulip' "$base/login")" = 403 ] ||
    fail "cross-site fetch accepted"
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "Origin: http://127.0.0.1:$wport" -d 'username=admin&password=tulip' "$base/login")" = 303 ] ||
    fail "same Origin refused"
head -c $((65 * 1024 * 1024)) /dev/zero >"$home/big"
[ "$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/octet-stream' --data-binary @"$home/big" "$base/login")" = 413 ] ||
    fail "big body not refused"

# The shipped login from a client that is not on loopback is refused.
ext=$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -v '^127\.' | grep -v ':' | head -1 || true)
if [ -n "$ext" ]; then
    got=$(curl -s -d "username=admin&password=tulip" "http://$ext:$wport/login" | grep -o "<p>.*</p>" || true)
    [ "$got" = "<p>The specified user name and/or password is incorrect.</p>" ] || fail "shipped login from $ext: $got"
    got=$(curl -s "http://$ext:$wport/status?sid=$sid" | grep -o "<p>.*</p>" || true)
    [ "$got" = "<p>Session ID is invalid.</p>" ] || fail "loopback session used from $ext: $got"
else
    echo "no non-loopback address: remote login check skipped"
fi

# ---- command pages ----
post() { curl -s -o "$home/body" -w '%{http_code} %{redirect_url}' --data "$2" "$base$1?sid=$sid${3:-}"; }
body_msg() { grep -o "<p>.*</p>" "$home/body" | head -1; }
feed() { get "/get_status?sid=$sid"; }
cid_of() { feed | grep -o "<command id='[0-9]*' name='$1'" | grep -o "[0-9]\+" | head -1; }

post /add_command "command_name=Dup&command_type=2" >/dev/null
post /add_command "command_name=Dup&command_type=2" >/dev/null
[ "$(body_msg)" = "<p>Dup - command already exists.</p>" ] || fail "duplicate add: $(body_msg)"
[[ $(post /add_command "command_name=dup&command_type=2") == 303* ]] || fail "other letter case refused"
post /add_command "command_name=&command_type=2" >/dev/null
[ "$(body_msg)" = "<p>Please, enter a unique sync command name</p>" ] || fail "empty name: $(body_msg)"
post /add_command "command_name=NoType&command_type=x" >/dev/null
[ "$(body_msg)" = "<p>Cannot access command type post data field.</p>" ] || fail "bad type: $(body_msg)"
dup=$(cid_of Dup)
[ -n "$dup" ] || fail "no id for Dup"

expect_msg "/edit_command?sid=$sid&cid=999" "Invalid command ID - 999"
expect_msg "/command?sid=$sid&cid=999" "QLX_SyncWebSrv::ShowCommandStatus: Invalid command ID - 999"
[ "$(code "/command_status?sid=$sid&cid=999")" = 404 ] || fail "command_status of no command served"
expect_msg "/start_command?sid=$sid&cid=999" "QLX_SyncWebSrv::StartCommand: Invalid command ID - 999"
expect_msg "/command_errors?sid=$sid&cid=$dup" "Dup - Command is Not Active"
expect_msg "/save_sync_errors?sid=$sid&cid=$dup" "No file synchronization errors to save."
[[ $(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$base/stop_command?sid=$sid&cid=$dup") == "303 "*"/status?sid=$sid" ]] ||
    fail "stop of an idle command does not go back to status"
[[ $(post /stop_command "x=1" "&cid=$dup") == "303 "*"/status?sid=$sid" ]] || fail "POST stop of an idle command"

# Server-to-server form: the host is required; a refused form changes nothing.
post /add_command "command_name=Far&command_type=3" >/dev/null
far=$(cid_of Far)
get "/edit_command?sid=$sid&cid=$far" | grep -q "name='dest_host'" || fail "no host row"
post /edit_command "command_name=Far&source_dir=/s1&dest_dir=/d1&dest_host=&sync_mode=1" "&cid=$far" >/dev/null
[ "$(body_msg)" = "<p>Destination host name is missing.</p>" ] || fail "empty host: $(body_msg)"
get "/edit_command?sid=$sid&cid=$far" | grep -q "name='source_dir' maxlength='4096' value='/s1'" && fail "source taken from a refused form"
get "/edit_command?sid=$sid&cid=$far" | grep -q "<option value='0' selected>" || fail "mode changed after the refusal"

# Real-time form: an unchecked box clears its flag.
post /add_command "command_name=Live&command_type=0" >/dev/null
live=$(cid_of Live)
post /edit_command "command_name=Live&source_dir=/a&dest_dir=/b&auto_start=on" "&cid=$live" >/dev/null
get "/edit_command?sid=$sid&cid=$live" | grep -q "name='auto_start' checked" || fail "auto start not set"
get "/edit_command?sid=$sid&cid=$live" | grep -q "name='sync_mode'" && fail "real-time file form has a mode"
post /edit_command "command_name=Live&source_dir=/a&dest_dir=/b" "&cid=$live" >/dev/null
get "/edit_command?sid=$sid&cid=$live" | grep -q "name='auto_start' checked" && fail "auto start not cleared"

# A command that never ran is deleted after its question.
get "/delete_command?sid=$sid&cid=$dup" | grep -q "<p>Delete Command - <b>Dup</b></p>" || fail "no delete question"
[[ $(post /delete_command "x=1" "&cid=$dup") == 303* ]] || fail "delete refused"
[ -z "$(cid_of Dup)" ] || fail "Dup still listed"

# A run with an error: its error list goes to the private downloads directory.
tree=$home/tree
mkdir -p "$tree/src" "$tree/dst"
echo one >"$tree/src/one.txt"
echo locked >"$tree/src/locked.txt"
/usr/bin/python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "rb"); fcntl.flock(f, fcntl.LOCK_EX); time.sleep(60)' "$tree/src/locked.txt" &
locker=$!
post /add_command "command_name=Errs&command_type=2" >/dev/null
errs=$(cid_of Errs)
post /edit_command "command_name=Errs&source_dir=$tree/src&dest_dir=$tree/dst&sync_mode=0" "&cid=$errs" >/dev/null
[[ $(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$base/start_command?sid=$sid&cid=$errs") == "303 "*"command?sid=$sid&cid=$errs" ]] ||
    fail "start does not lead to the command page"
ended() { feed | grep -Eq "<command id='$errs' name='Errs' tid='$errs' tstatus='22' .* errors='1'>Ready<"; }
for _ in $(seq 1 300); do
    ended && break
    sleep 0.1
done
ended || fail "run did not end with its error: $(feed)"
kill "$locker" 2>/dev/null || true
get "/command_errors?sid=$sid&cid=$errs" | grep -q "locked.txt" || fail "error list without the file"
got=$(msg "/save_sync_errors?sid=$sid&cid=$errs")
[ "$got" = "<p>Download the errors log file: <a href='resources/cblith_errors.txt?sid=$sid'>cblith_errors.txt</a></p>" ] ||
    fail "save errors: $got"
[ -f "$home/state/downloads/cblith_errors.txt" ] || fail "errors file not in the downloads directory"
[ ! -e "$res/cblith_errors.txt" ] || fail "errors file written into the resources"
[ "$(stat -c %a "$home/state/downloads")" = 700 ] || fail "downloads directory mode"
[ "$(stat -c %a "$home/state/downloads/cblith_errors.txt")" = 600 ] || fail "errors file mode"
hdr=$(curl -s -D - -o "$home/dl" "$base/resources/cblith_errors.txt?sid=$sid")
grep -qi '^Content-Disposition: attachment; filename="cblith_errors.txt"' <<<"$hdr" || fail "not an attachment"
grep -q "locked.txt" "$home/dl" || fail "download without the error"
expect_msg "/resources/cblith_errors.txt" "Session ID is missing."
# Already active: start only goes back to the status page.
[[ $(curl -s -o /dev/null -w '%{http_code}' "$base/start_all?sid=$sid") == 200 ]] || fail "start_all question"

# Hostile clients: slow, junk, links swapped mid-request.
/usr/bin/python3 "$src/tests/server/web/http/hostile_http.py" "$wport" "$res" "$home/outside.txt" || fail "hostile clients"
kill -0 "$pid" || fail "server ended under hostile clients"

kill -TERM "$pid"
wait "$pid" || fail "server exit code $?"
pid=
echo "web_http: all checks passed"
