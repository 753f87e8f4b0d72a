#!/usr/bin/env bash
# SMTP commands of cobalith against a real server and a real SMTP server
# (aiosmtpd) on loopback.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
SECRET=s3cret-Pw-91

# Refusals come before any connection.
PORT=$(free_port)
while IFS='|' read -r args msg; do
    # shellcheck disable=SC2086
    cli -setup_smtp_server $args
    expect 1 "$msg"
    expect_not "Cannot connect"
done <<'CASES'
-smtp_user u -smtp_password p -smtp_source_address a@b|SMTP server name is missing.
-smtp_server h -smtp_password p -smtp_source_address a@b|SMTP user name is missing.
-smtp_server h -smtp_user u -smtp_source_address a@b|SMTP password is missing.
-smtp_server h -smtp_user u -smtp_password p|E-Mail source address is missing.
-smtp_server h -smtp_user u -smtp_password p -smtp_source_address a@b -smtp_connect starttls|Invalid SMTP connect mode - STARTTLS
-smtp_server h -smtp_user u -smtp_password p -smtp_source_address a@b -smtp_port 25x|Invalid port number - 25x
CASES

start_server
DEAD=$(free_port)

# Stored without a test: port 25 when none is given, SSL from "ssl".
cli -setup_smtp_server -smtp_server 127.0.0.1 -smtp_user mailer -smtp_password "$SECRET" \
    -smtp_source_address cbl@example.com -smtp_connect ssl -smtp_verify 0
expect 0 "SMTP Server configuration updated."
cli -smtp_server
expect 0
grep -qE '^SMTP Server Port +25$' <<<"$OUT" || fail "default port 25 not stored"
grep -qE '^SMTP Secure Connect +Yes$' <<<"$OUT" || fail "ssl not stored as secure"
expect_not "$SECRET"

# The password from the environment; a mail server that is not there.
COBALITH_SMTP_PASSWORD=$SECRET cli -setup_smtp_server -smtp_server 127.0.0.1 -smtp_port "$DEAD" \
    -smtp_user mailer -smtp_source_address cbl@example.com -smtp_login 0 -smtp_verify 0
expect 0 "SMTP Server configuration updated."
cli -test_smtp_server
expect 1 "Unable to connect to the specified SMTP server."
# With the test first, a dead mail server refuses the setup.
cli -setup_smtp_server -smtp_server 127.0.0.1 -smtp_port "$DEAD" -smtp_user mailer \
    -smtp_password "$SECRET" -smtp_source_address cbl@example.com -smtp_login 0
expect 1 "Cannot setup SMTP server."

# A real SMTP server on loopback.
SMTP=$(free_port)
/usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$SMTP" >"$COBALITH_HOME/smtp.log" 2>&1 &
EXTRA_PIDS+=($!)
for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$SMTP") 2>/dev/null && break; sleep 0.1; done
cli -setup_smtp_server -smtp_server 127.0.0.1 -smtp_port "$SMTP" -smtp_user mailer \
    -smtp_password "$SECRET" -smtp_source_address cbl@example.com -smtp_login 0
expect 0 "SMTP Server configuration updated."
cli -test_smtp_server
expect 0 "Successfully connected to the specified SMTP server."
cli -smtp_server
expect 0
grep -qE "^SMTP Server Port +$SMTP\$" <<<"$OUT" || fail "port not stored"
expect_not "$SECRET"
! grep -qF "$SECRET" "$COBALITH_HOME/srv.log" || fail "the password reached the server log"
echo ok
