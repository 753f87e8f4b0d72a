#!/usr/bin/env bash
# Command management through cobalith against a real server: add, list,
# state checks before start/pause/resume/stop/delete, every type keyword.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
A=$COBALITH_HOME/A
B=$COBALITH_HOME/B
mkdir -p "$A/sub" "$B"
for i in 1 2 3; do echo "file $i" >"$A/f$i.txt"; done
echo deep >"$A/sub/d.txt"

# Refusals of add_command come before any connection (no server yet).
PORT=$(free_port)
while IFS='|' read -r args msg; do
    # shellcheck disable=SC2086
    cli $args
    expect 1 "$msg"
    expect_not "Cannot connect"
done <<'CASES'
-add_command -type fsd -source a -dest b|Sync command name is missing.
-add_command X -source a -dest b|Sync command type is missing.
-add_command X -type xyz -source a -dest b|Invalid sync command type - XYZ
-add_command X -type fsd -dest b|Source directory is missing.
-add_command X -type fsd -source a|Destination directory is missing.
-start_command|Command name is missing.
-command_status|Command name is missing.
CASES

start_server

cli -add_command Nightly Backup -type fsd -source "$A" -dest "$B"
expect 0 "Nightly Backup - sync command added."
cli -add_command Nightly Backup -type rtf -source "$A" -dest "$B"
expect 1 "Nightly Backup - command already exists."

cli -show_commands
expect 0 "1 File Synchronization Command:"
grep -qE '^Nightly Backup +Idle' <<<"$OUT" || fail "command line missing"

# Every type keyword, in any case, STS included.
for t in rtf RTD Fsd sts; do
    cli -add_command "Type $t" -type "$t" -source "$A" -dest "$B"
    expect 0 "Type $t - sync command added."
done
cli -show_commands
expect 0 "5 File Synchronization Commands:"
cli -command_debug_status Type sts
expect 0 "CommandType         : 3"
cli -command_debug_status Type Fsd
expect 0 "CommandType         : 2"

cli -command_status Nightly Backup
expect 0 "Nightly Backup - command is - Idle"

# Pause, resume and stop need a run; start one and wait until it ends.
for a in pause resume stop; do
    cli -${a}_command Nightly Backup
    expect 1 "Nightly Backup - command is not active."
done
cli -start_command Nightly Backup
expect 0 "Nightly Backup - command started."
for _ in $(seq 1 100); do
    cli -command_status Nightly Backup
    grep -qF "command is - Completed" <<<"$OUT" && break
    sleep 0.1
done
expect 0 "Nightly Backup - command is - Completed"
expect_not "With Errors"
cmp -s "$A/sub/d.txt" "$B/sub/d.txt" || fail "the run did not copy the tree"

cli -delete_command Nightly Backup
expect 0 "Nightly Backup - command deleted."
cli -command_status Nightly Backup
expect 1 "Cannot get command status."
cli -start_command Nightly Backup
expect 1 "Cannot get command status."

# A real-time command stays active until stopped.
cli -start_command Type RTD
expect 0 "Type RTD - command started."
cli -command_status Type RTD
expect 0 "Type RTD - command is - Active"
cli -start_command Type RTD
expect 1 "Type RTD - command is already running."
cli -resume_command Type RTD
expect 1 "Type RTD - command is not active."
cli -delete_command Type RTD
expect 1 "Cannot delete active command - Type RTD"
expect 1 "Stop the command and try again."
cli -pause_command Type RTD
expect 0 "Type RTD - command paused."
cli -start_command Type RTD
expect 1 "Type RTD - command is already running."
# The utility lets a paused command through; the server refuses it.
cli -delete_command Type RTD
expect 1 "Unable to delete command: Type RTD"
cli -resume_command Type RTD
expect 0 "Type RTD - command resumed."
cli -stop_command Type RTD
expect 0 "Type RTD - command stopped."
for _ in $(seq 1 100); do
    cli -delete_command Type RTD
    [ "$RC" -eq 0 ] && break
    sleep 0.1
done
expect 0 "Type RTD - command deleted."
echo ok
