#!/usr/bin/env bash
# What a first-time user types wrong in cobalith: dates the calendar does
# not have, flags that are no numbers, names that cannot be told apart, a
# trigger command on a name that does not exist, a report that cannot be saved.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"

# Refusals before any connection.
PORT=$(free_port)
SMTP=(-setup_smtp_server -smtp_server mail.example.com -smtp_user u -smtp_password p -smtp_source_address a@example.com)
while IFS='|' read -r args msg; do
    # shellcheck disable=SC2086
    cli "${SMTP[@]}" $args
    expect 1 "$msg"
    expect_not "Cannot connect"
done <<'CASES'
-smtp_verify no|Invalid SMTP verify flag - no
-smtp_login yes|Invalid SMTP login flag - yes
-smtp_login 1x|Invalid SMTP login flag - 1x
-smtp_port abc|Invalid port number - abc
CASES
for name in "   " $'tab\there' $'esc\e[2J'; do
    cli -add_command "$name" -type fsd -source /a -dest /b
    expect 1 "Invalid sync command name: it is blank or holds control characters."
    expect_not "Cannot connect"
done

start_server
cli -add_command T -type fsd -source "$COBALITH_HOME/a" -dest "$COBALITH_HOME/b"
expect 0 "T - sync command added."

# Single triggers on days the calendar has, and on days it has not.
while IFS='|' read -r date rc msg; do
    cli -command_add_trigger T -type single -d "$date" -t 08:30
    expect "$rc" "$msg"
done <<'CASES'
2027/02/30|1|Sync trigger date is invalid.
2027/04/31|1|Sync trigger date is invalid.
2027/02/29|1|Sync trigger date is invalid.
2028/02/29|0|Sync Trigger Added
2027/04/30|0|Sync Trigger Added
CASES
cli -command_triggers T
expect 0
expect_not "Invalid"
grep -qF "Once on 2028/02/29 at 08:30" <<<"$OUT" || fail "leap day trigger missing"
[ "$(grep -c 'Once on ' <<<"$OUT")" -eq 2 ] || fail "two triggers expected"

# A trigger command on a name that does not exist says so on stderr.
for args in "-command_triggers Nope" "-command_add_trigger Nope -type daily -t 08:00" \
    "-command_delete_triggers Nope" "-command_enable_trigger Nope -id 1"; do
    # shellcheck disable=SC2086
    cli $args
    expect 1
    grep -qxF "No such sync command - Nope" <<<"$ERR" || fail "no clear message for $args"
    expect_not "request GetCommand"
done

# A report that cannot be saved names the file and the system's reason.
cli -save_status_report "$COBALITH_HOME/missing/r.pdf"
expect 1
grep -qF "$COBALITH_HOME/missing/r.pdf: No such file or directory" <<<"$ERR" || fail "no file and reason"

# The utility writes nothing it only reads: a missing or empty root stays so.
for root in "$COBALITH_HOME/none/cbl" "$COBALITH_HOME/empty"; do
    [ "$root" = "$COBALITH_HOME/empty" ] && mkdir -p "$root"
    for args in "-show_commands" "-command_triggers T" "-server_status" "-help"; do
        RC=0
        # shellcheck disable=SC2086
        OUT=$(COBALITH_HOME=$root "$BIN/cobalith" -port "$PORT" $args 2>&1) || RC=$?
        expect 0
        if [ "$root" = "$COBALITH_HOME/empty" ]; then
            [ -z "$(ls -A "$root")" ] || fail "$args wrote into an empty root: $(ls -A "$root")"
        else
            [ ! -e "$COBALITH_HOME/none" ] || fail "$args created the missing root"
        fi
    done
done
echo ok
