#!/usr/bin/env bash
# How cobalith treats the configuration files in its root: a damaged profile
# is kept aside and reset (never while a server holds the root), an
# unreadable one is left alone and fails, a product configuration of
# another product is refused and one without a type is taken as this one's.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
H=$COBALITH_HOME

# The utility only reads: a fresh root stays empty (defaults in memory).
run_cli -v
expect 0
[ -z "$(ls -A "$H" | grep -v -e '^out.txt$' -e '^err.txt$')" ] || fail "the utility wrote into a fresh root"
# The server's first start writes the files.
start_server
stop_pid "$SRV_PID"
SRV_PID=
[ -f "$H/cblith.profile" ] && [ -f "$H/cblith.xml" ] || fail "server's first start wrote no configuration"

# A running server's profile that the utility cannot read (the server runs
# under another profile key) is left as it is and the utility fails: killed
# afterwards, the server comes back with its commands.
rm -f "$H/cblith.profile"
KEY=server-only-key
COBALITH_PROFILE_KEY=$KEY start_server
COBALITH_PROFILE_KEY=$KEY cli -add_command Kept -type fsd -source "$H" -dest "$H/d"
expect 0 "Kept - sync command added."
cp "$H/cblith.profile" "$H/held.profile"
for key in "" other-key; do
    COBALITH_PROFILE_KEY=$key cli -show_commands
    expect 1
    grep -qF "Unable to load user configuration file." <<<"$ERR" || fail "no reason for the failure (key '$key')"
    grep -qF "is running on the configuration root" <<<"$ERR" || fail "the server is not named (key '$key')"
    expect_not "Reseting"
    cmp -s "$H/cblith.profile" "$H/held.profile" || fail "the server's profile was rewritten (key '$key')"
    ! ls "$H"/cblith.profile.corrupt-* >/dev/null 2>&1 || fail "the server's profile was moved aside (key '$key')"
done
kill -KILL "$SRV_PID"
wait "$SRV_PID" 2>/dev/null || true
COBALITH_PROFILE_KEY=$KEY start_server
COBALITH_PROFILE_KEY=$KEY cli -show_commands
expect 0 "1 File Synchronization Command:"
grep -qE '^Kept +Idle' <<<"$OUT" || fail "the restarted server lost its command"
stop_pid "$SRV_PID"
SRV_PID=
rm -f "$H/held.profile"

# A damaged profile: warning, kept aside, defaults written, command runs.
printf 'not a profile' >"$H/cblith.profile"
run_cli -no_user_config -v
expect 0
[ -z "$ERR" ] || fail "no_user_config must not read the profile"
run_cli -v
expect 0
grep -qF "User configuration file is corrupted." <<<"$ERR" || fail "no corruption warning"
ls "$H"/cblith.profile.corrupt-* >/dev/null 2>&1 || fail "damaged profile not kept aside"
grep -qF "not a profile" "$H"/cblith.profile.corrupt-* || fail "kept copy is not the damaged profile"
run_cli -v
expect 0
[ -z "$ERR" ] || fail "reset profile does not load"

# A profile that cannot be read for a system reason is never replaced.
rm -f "$H/cblith.profile"
mkdir "$H/cblith.profile"
touch "$H/cblith.profile/keep"
run_cli -v
expect 1
grep -qF "Unable to load user configuration file." <<<"$ERR" || fail "no reason for the failure"
[ -f "$H/cblith.profile/keep" ] || fail "unreadable profile was touched"
rm -rf "$H/cblith.profile"

# A product configuration without its type is this product's, for the
# server and the utility alike, and stays as it is.
cp "$H/cblith.xml" "$H/typed.xml"
sed -i '/<Field name="ProductType">/d' "$H/cblith.xml"
! grep -q ProductType "$H/cblith.xml" || fail "the type is still in the product configuration"
cp "$H/cblith.xml" "$H/untyped.xml"
run_cli -v
expect 0
[ -z "$ERR" ] || fail "product configuration without a type refused by the utility"
start_server
cli -show_commands
expect 0 "Connected To: Cobalith Server v$VERSION"
stop_pid "$SRV_PID"
SRV_PID=
cmp -s "$H/cblith.xml" "$H/untyped.xml" || fail "the product configuration without a type was rewritten"
mv "$H/typed.xml" "$H/cblith.xml"
rm -f "$H/untyped.xml"

# Another product's configuration.
sed -i 's|<Field name="ProductType">202</Field>|<Field name="ProductType">201</Field>|' "$H/cblith.xml"
run_cli -v
expect 1
grep -qF "Product configuration file is invalid." <<<"$ERR" || fail "wrong product type accepted"
printf '<broken' >"$H/cblith.xml"
run_cli -v
expect 1
grep -qF "Unable to load product configuration." <<<"$ERR" || fail "broken product configuration accepted"
echo ok
