#!/usr/bin/env bash
# The web pages in headless Chromium (Selenium) against a real server.
set -euo pipefail
cd "${CBL_SRC:?}/tests/server/web"
exec /usr/bin/python3 browser_test.py "$@"
