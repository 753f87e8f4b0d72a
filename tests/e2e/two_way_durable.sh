#!/usr/bin/env bash
# A two-way run records the copies it made as in step. Were a copy still only
# in memory when the record is written, a power cut would leave it empty
# (or missing) beside a record that vouches for it, and the next run would
# carry the empty file, or the deletion, over the other side's good copy.
# So once a run has ended, every copy it made on this machine must be on
# disk: ext4 reports data not yet written as a delayed-allocation extent.
source "${CBL_SRC:?}/tests/cli/data/engine_runs_env.sh"
W=$COBALITH_HOME/work
mkdir -p "$W"
probe=$W/probe
head -c 65536 /dev/urandom >"$probe"
if ! filefrag -v "$probe" 2>/dev/null | grep -q delalloc; then
    # tmpfs, or a file system that allocates at once: nothing to see here.
    echo "skipped: $(stat -f -c %T "$W") shows no data waiting for write-back"
    exit 0
fi
rm -f "$probe"
# not_on_disk FILE...: the files whose data still waits in memory.
not_on_disk() {
    local f
    for f in "$@"; do
        filefrag -v "$f" | grep -q delalloc && echo "$f"
    done
    return 0
}
# copy_over NAME KIND A B DIR: three new files in A/DIR, and a two-way run
# of command NAME (KIND) that copies them into B/DIR (and whatever else
# either side has new).
copy_over() {
    local i
    for i in 1 2 3; do
        head -c 65536 /dev/urandom >"$3/$5/a$i.bin"
    done
    sync
    make_cmd "$1" "$2" 3 "$3" "$4"
    run_cmd "$1" "$2"
    [ -f "$4/$5/a3.bin" ] || fail "$1: the copies are not there"
}
for kind in fsd sts rtd; do
    name=durable-$kind
    A=$W/$name/A B=$W/$name/B
    mkdir -p "$A/sub" "$B/sub"
    for i in 1 2 3; do
        head -c 65536 /dev/urandom >"$B/sub/b$i.bin"
    done
    copy_over "$name" "$kind" "$A" "$B" sub
    [ -s "$COBALITH_HOME/state/$name.twoway" ] || fail "$name: no record of the run"
    # The far end of a server-to-server command writes its copies itself.
    copies=("$A"/sub/b*.bin)
    [ "$kind" = sts ] || copies+=("$B"/sub/a*.bin)
    [ "${#copies[@]}" -ge 3 ] && [ -f "${copies[0]}" ] || fail "$name: the copies are not there"
    waiting=$(not_on_disk "${copies[@]}")
    [ -z "$waiting" ] || fail "$name: the record was written while these copies were only in memory: $waiting"
    echo "$name: every copy on disk once the run ended"
done

# A tree can hold another file system mounted inside it: copies into that
# one are written out as well (an ext4 image on a loop device, where the
# system lets this script mount one).
nested() {
    local name=durable-nested img=$W/nested.img
    A=$W/$name/A B=$W/$name/B
    mkdir -p "$A/in it" "$B/in it"
    if ! truncate -s 64M "$img" || ! mkfs.ext4 -q -F "$img" >/dev/null 2>&1 ||
        ! mount -o loop "$img" "$B/in it" 2>/dev/null; then
        echo "skipped the nested file system: no loop mount here"
        return 0
    fi
    NESTED="$B/in it"
    trap 'umount "$NESTED" 2>/dev/null; cli_cleanup' EXIT
    rmdir "$B/in it/lost+found"
    copy_over "$name" fsd "$A" "$B" "in it"
    waiting=$(not_on_disk "$B/in it"/a*.bin)
    [ -z "$waiting" ] || fail "$name: the record was written while copies on the file system mounted in the tree were only in memory: $waiting"
    umount "$NESTED"
    trap cli_cleanup EXIT
    echo "$name: every copy on the nested file system on disk once the run ended"
}
nested

# The far end of a server-to-server command writes its copies out too before
# the near one records them: the near tree on a memory file system, so the
# near server's own write-out cannot do it for the far tree.
shm=/dev/shm
if [ "$(stat -f -c %T "$shm" 2>/dev/null)" != tmpfs ]; then
    echo "skipped the far tree: no tmpfs at $shm"
    echo ok
    exit 0
fi
NEAR=$(mktemp -d -p "$shm" cbl-durable.XXXXXX)
trap 'rm -rf "$NEAR"; cli_cleanup' EXIT
name=durable-far
A=$NEAR/A B=$W/$name/B
mkdir -p "$A/sub" "$B/sub"
copy_over "$name" sts "$A" "$B" sub
[ -s "$COBALITH_HOME/state/$name.twoway" ] || fail "$name: no record of the run"
waiting=$(not_on_disk "$B"/sub/a*.bin)
[ -z "$waiting" ] || fail "$name: the record was written while the far copies were only in memory: $waiting"
echo "$name: every far copy on disk once the run ended"
echo ok
