#!/usr/bin/env bash
# Trigger commands of cobalith against a real server: every trigger type,
# the refusals of each reader, duplicates, and the by-id commands.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"

# Refusals before connecting.
PORT=$(free_port)
while IFS='|' read -r args msg; do
    # shellcheck disable=SC2086
    cli $args
    expect 1 "$msg"
    expect_not "Cannot connect"
done <<'CASES'
-command_add_trigger -type daily -t 08:30|Sync command name is missing.
-command_add_trigger T -t 08:30|Sync trigger type is missing.
-command_add_trigger T -type hourly|Invalid sync trigger type - HOURLY
-command_enable_trigger T|Sync trigger ID is missing.
-command_delete_trigger T -id|Sync trigger ID is missing.
CASES

start_server
cli -add_command T -type fsd -source "$COBALITH_HOME/a" -dest "$COBALITH_HOME/b"
expect 0 "T - sync command added."

# Readers: options, exit code, message. Refused triggers never reach the server.
while IFS='|' read -r args rc msg; do
    # shellcheck disable=SC2086
    cli -command_add_trigger T $args
    expect "$rc" "$msg"
done <<'CASES'
-type periodic -u hours|1|Sync trigger time value is missing.
-type periodic -v 0 -u hours|1|Sync trigger time value is invalid.
-type periodic -v 10001 -u hours|1|Sync trigger time value is invalid.
-type periodic -v x -u hours|1|Sync trigger time value is invalid.
-type periodic -v 15|1|Sync trigger time units is missing.
-type periodic -v 15 -u days|1|Sync trigger time units is invalid.
-type PERIODIC -v 10000 -u Hours|0|Every 10000 Hours - Sync Trigger Added
-type periodic -v 15 -u minutes|0|Every 15 Minutes - Sync Trigger Added
-type daily|1|Sync trigger time is missing.
-type daily -t 8:30|1|Sync trigger time is invalid.
-type daily -t 08-30|1|Sync trigger time is invalid.
-type daily -t 25:99|1|Sync trigger time is invalid.
-type daily -t 08:30|0|Daily at 08:30 - Sync Trigger Added
-type daily -t 08:30|0|Daily at 08:30 - sync trigger already exists.
-type weekly -t 08:30|1|Sync trigger days of week are missing.
-type weekly -d 0 -t 08:30|1|Sync trigger days of week are invalid.
-type weekly -d 1,8 -t 08:30|1|Sync trigger days of week are invalid.
-type weekly -d 2|1|Sync trigger time is missing.
-type weekly -d 7, 1 -t 08:30|0|Weekly on Saturday, Sunday at 08:30 - Sync Trigger Added
-type monthly -d 0 -t 08:30|1|Sync trigger days of month are invalid.
-type monthly -d 32 -t 08:30|1|Sync trigger days of month are invalid.
-type monthly -t 08:30|1|Sync trigger days of month are missing.
-type monthly -d 31,31 -t 08:30|0|Monthly on days 31,31 at 08:30 - Sync Trigger Added
-type single -t 08:30|1|Sync trigger date is missing.
-type single -d 2014/5/1 -t 08:30|1|Sync trigger date is invalid.
-type single -d 2014/13/45 -t 08:30|1|Sync trigger date is invalid.
-type single -d 2030/05/01|1|Sync trigger time is missing.
-type single -d 2030/05/01 -t 08:30|0|Once on 2030/05/01 at 08:30 - Sync Trigger Added
CASES

cli -command_triggers T
expect 0
[ "$(grep -c 'Next: ' <<<"$OUT")" -eq 6 ] || fail "six scheduled triggers expected"
daily_id=$(awk '/Daily at 08:30/ {print $1}' <<<"$OUT")
[ -n "$daily_id" ] || fail "no id for the daily trigger"

cli -command_disable_trigger T -id "$daily_id"
expect 0 "Daily at 08:30 - Sync Trigger Disabled"
cli -command_triggers T
grep -qE "^$daily_id +Daily at 08:30 +Disabled" <<<"$OUT" || fail "trigger not disabled"
cli -command_enable_trigger T -id "$daily_id"
expect 0 "Daily at 08:30 - Sync Trigger Enabled"
cli -command_delete_trigger T -id "$daily_id"
expect 0 "Daily at 08:30 - Sync Trigger Deleted"
cli -command_triggers T
expect_not "Daily at 08:30"
cli -command_delete_trigger T -id 999
expect 0 "Invalid sync trigger ID - 999"

cli -command_disable_triggers T
expect 0 "T - Sync Triggers Disabled"
cli -command_triggers T
[ "$(grep -c 'Disabled$' <<<"$OUT")" -eq 5 ] || fail "every trigger should be disabled"
cli -command_enable_triggers T
expect 0 "T - Sync Triggers Enabled"
cli -command_delete_triggers T
expect 0 "T - Sync Triggers Deleted"
for c in command_triggers command_enable_triggers command_delete_trigger; do
    cli -$c T -id 1
    expect 0 "No sync triggers configured for this command."
done

# Two days from now the clocks go forward from 02:00 to 03:00 (a zone given
# by its rule, for the program that prints the text): a run set at 02:30
# that day is named by the minute it happens.
skip=$(date -u -d '+2 days' +%Y/%m/%d)
day=$((10#$(date -u -d '+2 days' +%j) - 1))
cli -command_add_trigger T -type single -d "$skip" -t 02:30
expect 0 "Once on $skip at 02:30 - Sync Trigger Added"
TZ="XST0XDT,$day/2,$(((day + 2) % 365))/2" cli -command_triggers T
expect 0
grep -qE "Once on $skip at 02:30 +Next: $skip 03:00$" <<<"$OUT" || fail "the run after the skip not named"

# A command the server does not have.
cli -command_triggers Nope
expect 1
grep -qF "Nope" <<<"$ERR" || fail "no reason given for the failed fetch"
echo ok
