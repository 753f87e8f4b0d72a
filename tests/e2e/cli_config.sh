#!/usr/bin/env bash
# How cobalith treats the configuration files in its root: a damaged profile
# is kept aside and reset, an unreadable one is left alone and fails, and a
# product configuration of another product is refused.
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
