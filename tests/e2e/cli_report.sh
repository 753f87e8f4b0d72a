#!/usr/bin/env bash
# cobalith -save_status_report writes a PDF from the server's configuration
# and sync history that poppler reads and renders.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
A=$COBALITH_HOME/A
B=$COBALITH_HOME/B
mkdir -p "$A" "$B"
echo one >"$A/one.txt"

PORT=$(free_port)
cli -save_status_report
expect 1 "Please, specify a PDF status report file name."
expect_not "Cannot connect"

start_server
cli -add_command Report Run -type fsd -source "$A" -dest "$B"
expect 0
cli -start_command Report Run
expect 0 "Report Run - command started."
for _ in $(seq 1 100); do
    cli -command_status Report Run
    grep -qF "command is - Completed" <<<"$OUT" && break
    sleep 0.1
done

pdf=$COBALITH_HOME/out/r.pdf
mkdir -p "$COBALITH_HOME/out"
# The title names the host the server reported, not the one typed.
cli -host 127.0.0.1 -save_status_report "$pdf"
expect 0 "PDF Status report saved to - $pdf"
pdfinfo "$pdf" >"$COBALITH_HOME/info.txt" || fail "pdfinfo refused the report"
grep -q "^Pages: *[1-9]" "$COBALITH_HOME/info.txt" || fail "report has no page"
pdftoppm -r 30 -f 1 -l 1 -png "$pdf" "$COBALITH_HOME/out/page" || fail "pdftoppm cannot render the report"
ls "$COBALITH_HOME"/out/page*.png >/dev/null || fail "no page rendered"
pdftotext "$pdf" - >"$COBALITH_HOME/text.txt"
grep -qF "Report Run" "$COBALITH_HOME/text.txt" || fail "the command is not in the report"
grep -qF "Cobalith Status Report - $(hostname)" "$COBALITH_HOME/text.txt" || fail "title without the server's host name"

# A directory that does not exist: a failure with its reason.
cli -save_status_report "$COBALITH_HOME/missing/r.pdf"
expect 1
[ -n "$ERR" ] || fail "no reason for the failed save"
echo ok
