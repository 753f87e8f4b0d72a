#!/usr/bin/env bash
# Configuration files in the root that are symbolic links, made by the
# operator to files kept elsewhere: the server reads them through the links,
# and its saves replace the files the links lead to; the links stay.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
H=$COBALITH_HOME
VOL=$(mktemp -d)
trap 'cli_cleanup; rm -rf "$VOL"' EXIT
stop_server() {
    stop_pid "$SRV_PID"
    SRV_PID=
}
# web_post PAGE DATA: POST to a page of the running server's web interface.
web_post() {
    local base=http://127.0.0.1:$cbl_wport sid
    sid=$(curl -s -o /dev/null -w '%{redirect_url}' -d "username=admin&password=tulip" "$base/login" |
        sed -n 's/.*sid=\([^&]*\).*/\1/p')
    [ -n "$sid" ] || fail "no web session"
    OUT=$(curl -s -d "$2" "$base/$1?sid=$sid")
}

start_server
stop_server
mkdir "$VOL/conf"
for f in cblith.profile cblith.xml login.salt; do
    mv "$H/$f" "$VOL/conf/$f"
done
# Absolute links, and a relative one.
ln -s "$VOL/conf/cblith.profile" "$H/cblith.profile"
ln -s "$(realpath --relative-to="$H" "$VOL/conf/cblith.xml")" "$H/cblith.xml"
ln -s "$VOL/conf/login.salt" "$H/login.salt"
salt=$(cat "$VOL/conf/login.salt")

start_server
cli -add_command Linked -type fsd -source "$H" -dest "$H/d"
expect 0 "Linked - sync command added."
web_post set_oem_info "oem_vendor_name=Linked Vendor"
stop_server
for f in cblith.profile cblith.xml login.salt; do
    [ -L "$H/$f" ] || fail "$f: the link was replaced by a file"
    [ -f "$VOL/conf/$f" ] && [ ! -L "$VOL/conf/$f" ] || fail "$f: the linked file is gone"
done
[ "$(readlink "$H/cblith.xml")" = "$(realpath --relative-to="$H" "$VOL/conf/cblith.xml")" ] ||
    fail "the relative link was changed"
grep -qF '<Field name="OemVendorName">Linked Vendor</Field>' "$VOL/conf/cblith.xml" ||
    fail "the product configuration was not saved into the linked file"
[ "$(cat "$VOL/conf/login.salt")" = "$salt" ] || fail "the login salt changed"
[ "$(stat -c %a "$VOL/conf/cblith.profile")" = 600 ] || fail "the saved profile is not 0600"
! ls -A "$VOL/conf" | grep -qF '.cbltmp~' || fail "a temporary file was left beside the linked files"

# What the links lead to is what the next start reads.
start_server
cli -show_commands
expect 0 "1 File Synchronization Command:"
grep -qE '^Linked +Idle' <<<"$OUT" || fail "the restarted server lost the command"
stop_server

# A link whose file is gone is no first start: neither program starts on
# defaults, and the link stays as it is with nothing made where it leads.
# refused FILE SERVER-TEXT UTILITY-TEXT
refused() {
    local f=$1 link rc=0
    mv "$VOL/conf/$f" "$VOL/conf/$f.away"
    link=$(readlink "$H/$f")
    "$BIN/cblsrv" -console -control_port "$(free_port)" -web_access_port "$(free_port)" </dev/null \
        >"$H/srv.log" 2>&1 &
    SRV_PID=$!
    for _ in $(seq 1 100); do
        kill -0 "$SRV_PID" 2>/dev/null || break
        sleep 0.1
    done
    OUT=$(cat "$H/srv.log")
    kill -0 "$SRV_PID" 2>/dev/null && fail "$f: the server started"
    wait "$SRV_PID" || rc=$?
    SRV_PID=
    [ "$rc" -ne 0 ] || fail "$f: the server ended with success"
    grep -qF -- "$2" <<<"$OUT" || fail "$f: no \"$2\" in the server's log"
    run_cli -v
    expect 1
    grep -qF -- "$3" <<<"$ERR" || fail "$f: no \"$3\" from the utility"
    [ -L "$H/$f" ] && [ "$(readlink "$H/$f")" = "$link" ] || fail "$f: the link was changed"
    [ ! -e "$VOL/conf/$f" ] || fail "$f: a file was made where the link leads"
    ! ls "$H"/*.corrupt-* >/dev/null 2>&1 || fail "$f: something was kept aside"
    mv "$VOL/conf/$f.away" "$VOL/conf/$f"
}
refused cblith.profile "Cannot read user profile - $H/cblith.profile (error 2)" \
    "Unable to load user configuration file."
refused cblith.xml "Cannot read product configuration - $H/cblith.xml (error 2)" \
    "Unable to load product configuration."
start_server
stop_server
echo ok
