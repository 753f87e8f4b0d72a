#!/usr/bin/env bash
# The web port against a hostile client, one attack a row: bodies and fields
# before a login, connections per address, header deadline, Host, null
# Origin, another local account (its logins and its guesses), SMTP redirect, restored directories,
# numbers, rules, methods a page does not take, control connections per local account, and the login
# throttle shared with the control port.
set -euo pipefail
cd "${CBL_SRC:?}/tests/server/web"
exec /usr/bin/python3 hostile_web.py "$@"
