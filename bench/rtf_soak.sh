#!/usr/bin/env bash
# Soak of both real-time engines under one steady change load: a real
# cblsrv on free loopback ports runs an RTF and an RTD command from the same
# source, bench/rtf_soak_load.py changes the source (directory renames among
# sub-directory creation, writes and deletions) for SECONDS at RATE changes a
# second, then each destination must become equal to the source (diff -r,
# directories included) within 120 s, with no sync errors.
# Usage: CBL_BIN=build CBL_SRC=. bench/rtf_soak.sh [SECONDS] [RATE] [WORKDIR]
export CBL_BIN=${CBL_BIN:-build} CBL_SRC=${CBL_SRC:-.}
SECONDS_LOAD=${1:-240}
RATE=${2:-400}
source "$CBL_SRC/tests/cli/data/cli_env.sh"
W=${3:-$COBALITH_HOME}/soak
rm -rf "$W"
mkdir -p "$W/src" "$W/rtf" "$W/rtd"
start_server
cli -add_command Soak RTF -type rtf -source "$W/src" -dest "$W/rtf"; expect 0
cli -add_command Soak RTD -type rtd -source "$W/src" -dest "$W/rtd"; expect 0
cli -start_command Soak RTF; expect 0
cli -start_command Soak RTD; expect 0
/usr/bin/python3 "$CBL_SRC/bench/rtf_soak_load.py" "$W/src" "$SECONDS_LOAD" "$RATE"
# Directories too: diff -r says nothing of an empty directory on one side.
tree() { (cd "$1" && find . -mindepth 1 -type d | sort); }
status=0
for e in rtf rtd; do
    t0=$(date +%s.%N)
    for _ in $(seq 1 240); do
        diff -rq "$W/src" "$W/$e" >/dev/null 2>&1 && [ "$(tree "$W/src")" = "$(tree "$W/$e")" ] && break
        sleep 0.5
    done
    t1=$(date +%s.%N)
    cli -command_debug_status "Soak ${e^^}"
    errors=$(grep -E "^ *SyncErrors" <<<"$OUT" | grep -oE "[0-9]+$" || echo "?")
    if diff -rq "$W/src" "$W/$e" >/dev/null 2>&1 && [ "$(tree "$W/src")" = "$(tree "$W/$e")" ]; then
        awk -v e="$e" -v d="$(awk "BEGIN{print $t1 - $t0}")" -v n="$errors" 'BEGIN{printf "%s: equal %.1f s after the load, %s sync errors\n", e, d, n}'
    else
        status=1
        echo "$e: NOT equal after 120 s, $errors sync errors"
        diff -rq "$W/src" "$W/$e" | head -20
        diff <(tree "$W/src") <(tree "$W/$e") | head -20
    fi
    [ "$errors" = 0 ] || status=1
done
exit $status
