#!/usr/bin/env bash
# Start-up of cobalith: banner, usage, option parsing, exit codes, and the
# connection and login against a real server.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
BANNER="Cobalith Command Line Utility v$VERSION"

run_cli
expect 1 "$BANNER"
expect_not "Usage:"

run_cli -v
expect 0 "$BANNER"
expect_not "Usage:"

# The utility starts without the mail, PDF and picture-tag libraries (and the
# dozens they bring): they are opened only by the work that needs them.
heavy=$(ldd "$BIN/cobalith" | grep -E 'lib(cairo|pango|curl|exif|X11|fontconfig|gnutls)' || true)
[ -z "$heavy" ] || fail "cobalith loads at start: $heavy"

run_cli -help
[ "$RC" -eq 0 ] || fail "-help exit code $RC"
sed "s/@VERSION@/$VERSION/" "$SRC/tests/cli/data/help.txt" | cmp -s "$COBALITH_HOME/out.txt" - || fail "-help differs from the golden usage text"

# A word before the first option: the usage text without the banner.
run_cli show_commands
expect 1 "Cobalith Command Line Utility Usage:"
expect_not "$BANNER"

# Option names are case-sensitive: -Help is no command.
run_cli -Help
expect 1 "$BANNER"
expect_not "Usage:"

# A joined value beyond 1023 characters is refused, never cut.
long=$(printf 'x%.0s' $(seq 1 600))
run_cli -start_command "$long" "$long"
expect 1 "Option value is too long - start_command"
# A value that fits the parser but not the field that reads it.
run_cli -start_command "$(printf 'y%.0s' $(seq 1 300))"
expect 1 "Option value is too long - start_command"
expect_not "Connected To"

# A port that is no port is refused, not replaced by the default.
run_cli -port 70000 -show_commands
expect 1 "Invalid port number - 70000"
expect_not "Cannot connect"

# No server listening.
PORT=$(free_port)
cli -show_commands
expect 1 "Cannot connect to Cobalith Server @ localhost:$PORT (ERR:1111 - Connection refused)"

start_server

# The first table entry present wins, whatever the argument order.
for args in "-help -show_commands" "-show_commands -help"; do
    # shellcheck disable=SC2086
    cli $args
    expect 0 "Connected To: Cobalith Server v$VERSION"
    expect 0 "No file synchronization commands defined."
    expect_not "Usage:"
done

# Login: a wrong password (option, then environment), then the right one from
# the environment, and the option winning over the environment.
cli -password wrong -show_commands
expect 1
grep -qF "Cobalith Server authentication failed." <<<"$ERR" || fail "no authentication message"
grep -qF "Please, login with a valid user name and password." <<<"$ERR" || fail "no login hint"
expect_not "Connected To"

COBALITH_PASSWORD=wrong cli -show_commands
expect 1
grep -qF "Cobalith Server authentication failed." <<<"$ERR" || fail "environment password not used"

COBALITH_PASSWORD=tulip cli -show_commands
expect 0 "Connected To: Cobalith Server v$VERSION"

COBALITH_PASSWORD=wrong cli -password tulip -user admin -show_commands
expect 0 "Connected To: Cobalith Server v$VERSION"

# Empty user and password values fall back to the built-in login.
cli -user -password -about
expect 0 "Version              $VERSION"

cli -server_status
expect 0 "Version                      $VERSION"
echo ok
