#!/usr/bin/env bash
# Periodic runs through a real server with openat2 refused (ENOSYS, EPERM)
# end as they do with it, swapped-in links refused alike.
set -euo pipefail
cd "${CBL_SRC:?}/tests/engines"
exec /usr/bin/python3 no_openat2_test.py "$@"
