#!/usr/bin/env bash
# First copies into a new destination with one bad entry in the source tree,
# for every engine: real servers, the utility and the web interface.
set -euo pipefail
cd "${CBL_SRC:?}/tests/engines"
exec /usr/bin/python3 first_copy_test.py "$@"
