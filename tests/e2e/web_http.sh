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
for h in "Content-Type: text/css" "Referrer-Policy: no-referrer" "X-Content-Type-Options: nosniff" \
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

kill -TERM "$pid"
wait "$pid" || fail "server exit code $?"
pid=
echo "web_http: all checks passed"
