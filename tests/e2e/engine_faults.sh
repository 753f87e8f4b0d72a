#!/usr/bin/env bash
# Every engine against the faults a run meets (read-only file system at the
# destination, full disk, locked file, unreadable file, unreadable directory) and without one:
# what reached the destination, the error list, and the final state as the
# utility, the web feed and the history tell it: completed with errors (22)
# after any error, completed (1) only without.
#
# The servers run without the capabilities that let root read and write
# past file modes, so modes refuse as they would any other user.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "needs root (mounts and capability drops): skipped"
    exit 0
fi
TOP=$COBALITH_HOME
W=$TOP/work
NEAR=$TOP/near
FAR=$TOP/far
mkdir -p "$W" "$NEAR" "$FAR"
MOUNTS=()
LOCKER=
faults_cleanup() {
    [ -z "$LOCKER" ] || kill "$LOCKER" 2>/dev/null || true
    for p in "${EXTRA_PIDS[@]}"; do stop_pid "$p"; done
    EXTRA_PIDS=()
    for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null || true; done
    chmod -R u+rwx "$W" 2>/dev/null || true
    COBALITH_HOME=$TOP
    cli_cleanup
}
trap faults_cleanup EXIT

# serve HOME PORT WPORT: a capability-dropped server on that root.
serve() {
    COBALITH_HOME=$1 setpriv --bounding-set -dac_override,-dac_read_search \
        "$BIN/cblsrv" -console -control_port "$2" -web_access_port "$3" </dev/null >"$1/srv.log" 2>&1 &
    EXTRA_PIDS+=("$!")
    for _ in $(seq 1 150); do
        grep -q "Initialization Completed" "$1/srv.log" && return 0
        sleep 0.1
    done
    cat "$1/srv.log"
    fail "server did not start"
}
# The far server takes the server-to-server uploads.
COBALITH_HOME=$FAR CBL_SEED_STS_TRANSFERS=1 "$BIN/tests/test_cli" --gtest_filter='SuiteSeed.*' \
    --gtest_brief=1 >/dev/null || fail "cannot seed the far server's profile"
FAR_PORT=$(free_port)
serve "$FAR" "$FAR_PORT" "$(free_port)"
PORT=$(free_port)
WPORT=$(free_port)
COBALITH_HOME=$NEAR
serve "$NEAR" "$PORT" "$WPORT"

base=http://127.0.0.1:$WPORT
sid=$(curl -s -o /dev/null -w '%{redirect_url}' -d "username=admin&password=tulip" "$base/login" | sed -n 's/.*sid=\([^&]*\).*/\1/p')
[ -n "$sid" ] || fail "no web session"
feed_line() { curl -s "$base/get_status?sid=$sid" | grep -o "<command id='[0-9]*' name='$1'[^>]*>[^<]*"; }
feed_attr() { feed_line "$1" | grep -o " $2='[^']*'" | cut -d"'" -f2; }
status_is() { cli -command_status "$1"; grep -qF "$1 - command is - $2" <<<"$OUT"; }

# build SRC FAULT: the source tree; the fault's own entry sits at the top,
# beside directories that are copied whole.
build() {
    mkdir -p "$1/sub/deep"
    echo one >"$1/top1.txt"
    echo two >"$1/top2.txt"
    echo a >"$1/sub/a.txt"
    echo b >"$1/sub/deep/b.txt"
    case $2 in
    full) head -c 3000000 /dev/urandom >"$1/zbig.bin" ;;
    locked) echo locked >"$1/locked.txt" ;;
    nofile) echo secret >"$1/secret.txt" && chmod 000 "$1/secret.txt" ;;
    nodir) mkdir "$1/closed" && echo c >"$1/closed/c.txt" && chmod 000 "$1/closed" ;;
    esac
}
# What the error list must show: the entry, or the file system's refusal.
declare -A BAD=([ro]="Read-only file system" [full]=zbig.bin [locked]=locked.txt [nofile]=secret.txt [nodir]=closed)
CLEAN=(top1.txt top2.txt sub/a.txt sub/deep/b.txt)

n=0
for engine in fsd sts rtd rtf; do
    for fault in none ro full locked nofile nodir; do
        n=$((n + 1))
        name="$engine $fault"
        src=$W/$n/src
        dst=$W/$n/dst
        mkdir -p "$src" "$dst"
        build "$src" "$fault"
        case $fault in
        ro)
            mount -t tmpfs -o size=1m,ro tmpfs "$dst" || fail "no tmpfs"
            MOUNTS+=("$dst")
            ;;
        full)
            mount -t tmpfs -o size=1m tmpfs "$dst" || fail "no tmpfs"
            MOUNTS+=("$dst")
            ;;
        locked)
            /usr/bin/python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "rb"); fcntl.flock(f, fcntl.LOCK_EX); time.sleep(120)' "$src/locked.txt" &
            LOCKER=$!
            sleep 0.2
            ;;
        esac
        case $engine in fsd) type=2 ;; sts) type=3 ;; rtd) type=1 ;; rtf) type=0 ;; esac
        curl -s -o /dev/null -d "command_name=$name&command_type=$type" "$base/add_command?sid=$sid"
        cid=$(feed_line "$name" | grep -o "id='[0-9]*'" | head -1 | cut -d"'" -f2)
        [ -n "$cid" ] || fail "$name: not added"
        form="command_name=$name&source_dir=$src&dest_dir=$dst&sync_mode=0&initial_sync=on&dest_host=127.0.0.1:$FAR_PORT"
        curl -s -o /dev/null -d "$form" "$base/edit_command?sid=$sid&cid=$cid"
        # One worker on a full disk: the large file's failure alone fills it,
        # no other copy runs into that moment.
        [ "$fault" != full ] ||
            curl -s -o /dev/null -d "scan_streams=1&sync_streams=1&stream_count=1" \
                "$base/edit_command_advanced?sid=$sid&cid=$cid"
        cli -start_command "$name"
        expect 0 "$name - command started."

        want=1
        [ "$fault" = none ] || want=22
        expected_there() {
            [ "$fault" = ro ] && return 0
            for f in "${CLEAN[@]}"; do cmp -s "$src/$f" "$dst/$f" || return 1; done
        }
        if [ "$engine" = rtd ] || [ "$engine" = rtf ]; then
            # A real-time run goes on until stopped: stop once its first
            # copy is in and its error recorded, or after 5 s more (a busy
            # file waits for its retries; the stop records it).
            settled=0
            for _ in $(seq 1 300); do
                if expected_there; then
                    settled=$((settled + 1))
                    [ "$want" = 1 ] || [ "$(feed_attr "$name" errors)" -eq 0 ] || break
                    [ "$settled" -lt 25 ] || break
                fi
                sleep 0.2
            done
            sleep 1
            cli -stop_command "$name"
            expect 0 "$name - command stopped."
        fi
        for _ in $(seq 1 300); do
            cli -command_status "$name"
            grep -qF "command is - Active" <<<"$OUT" || break
            sleep 0.2
        done
        [ -z "$LOCKER" ] || { kill "$LOCKER" 2>/dev/null || true; wait "$LOCKER" 2>/dev/null || true; LOCKER=; }

        # On disk: the clean entries are there (nothing at all for a
        # read-only destination), the fault's entry is not.
        if [ "$fault" = ro ]; then
            [ -z "$(ls -A "$dst")" ] || fail "$name: something reached the read-only destination"
        else
            for f in "${CLEAN[@]}"; do cmp -s "$src/$f" "$dst/$f" || fail "$name: $f not copied"; done
        fi
        case $fault in
        full | locked | nofile) [ ! -e "$dst/${BAD[$fault]}" ] || fail "$name: ${BAD[$fault]} at the destination" ;;
        nodir) [ ! -e "$dst/closed/c.txt" ] || fail "$name: closed/c.txt at the destination" ;;
        esac

        errors=$(feed_attr "$name" errors)
        if [ "$fault" = none ]; then
            [ "$errors" = 0 ] || fail "$name: $errors errors without a fault"
        else
            [ "$errors" -gt 0 ] || fail "$name: the fault left no error"
            list=$(curl -s "$base/command_errors?sid=$sid&cid=$cid")
            grep -qF "${BAD[$fault]}" <<<"$list" ||
                fail "$name: the error list does not name ${BAD[$fault]}: $(grep -o "<td>[^<]*</td>" <<<"$list" | head -20)"
        fi
        case $want in
        1) text=Completed ;;
        22) text="Completed With Errors" ;;
        esac
        status_is "$name" "$text" || fail "$name: the utility says: $OUT"
        [ "$want" = 22 ] || expect_not "With Errors"
        [ "$(feed_attr "$name" tstatus)" = "$want" ] || fail "$name: feed: $(feed_line "$name")"
        curl -s "$base/sync_history?sid=$sid&cid=$cid" | grep -qF "<td>$text</td>" ||
            fail "$name: the history does not say $text"
        echo "$name: $text, $errors errors"
    done
done
echo "engine_faults: ok"
