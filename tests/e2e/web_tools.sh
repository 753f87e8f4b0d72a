#!/usr/bin/env bash
# Statistics, history, setup, console and backup pages: real cblsrv, raw HTTP
# and headless Chromium, a local aiosmtpd for the SMTP test.
set -euo pipefail
cd "${CBL_SRC:?}/tests/server/web"
exec /usr/bin/python3 tools_test.py "$@"
