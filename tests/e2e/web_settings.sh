#!/usr/bin/env bash
# A command's advanced settings, copy options, file-matching rules and
# triggers in headless Chromium against a real server, with real runs.
set -euo pipefail
cd "${CBL_SRC:?}/tests/server/web"
exec /usr/bin/python3 settings_test.py "$@"
