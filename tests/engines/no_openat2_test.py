"""A real server whose openat2 is refused, as by a kernel older than it
(ENOSYS) or by a sandbox that predates it (EPERM, the answer of older
container seccomp profiles and of systemd's SystemCallFilter): periodic runs
copy a tree as they do with openat2, and a destination directory swapped for
a link to a directory outside is never written through. The server started
with openat2 is the oracle: the others must end in the same state.
"""
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server", "web"))
import webtest  # noqa: E402
from first_copy_test import cli, command_id, error_list, feed  # noqa: E402
from webtest import wait_for  # noqa: E402

TREE = {
    "top.txt": "top\n",
    "new/one.txt": "one\n" * 100,
    "new/sub/two.txt": "two\n",
    "zz/three.txt": "three\n",
}
OUTSIDE = {"one.txt": "outside\n", "keep.txt": "keep\n"}
MODES = [None, "ENOSYS", "EPERM"]


def kinds(root):
    """Every item below root with its kind and, for a file, its bytes; links unfollowed."""
    out = {}
    for d, dirs, names in os.walk(root):
        for n in dirs + names:
            p = os.path.join(d, n)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                out[rel] = "link " + os.readlink(p)
            elif os.path.isdir(p):
                out[rel] = "dir"
            else:
                with open(p, "rb") as f:
                    out[rel] = f.read()
    return out


def one_mode(mode, work):
    """Two periodic runs; before the second the destination's new/ is a link to
    a directory outside. What the runs reported and what they left."""
    base = os.path.join(work, mode or "openat2")
    src, dst, outside = (os.path.join(base, n) for n in ("src", "dst", "outside"))
    webtest.make_tree(src, TREE)
    webtest.make_tree(outside, OUTSIDE)
    prefix = [os.path.join(webtest.CBL_BIN, "tests", "no_openat2"), mode] if mode else []
    with webtest.Server(prefix=prefix) as srv:
        sid = srv.login()
        rc, out = cli(srv, "-add_command", "copy", "-type", "fsd", "-source", src, "-dest", dst)
        assert rc == 0, out
        cid = command_id(srv, sid, "copy")
        code, _, body = srv.post("/edit_command?sid=%s&cid=%s" % (sid, cid),
                                 {"command_name": "copy", "source_dir": src, "dest_dir": dst, "sync_mode": "0"})
        assert code in (200, 303), (code, body[:2000])

        def run():
            rc, out = cli(srv, "-start_command", "copy")
            assert rc == 0, out
            wait_for(lambda: feed(srv, sid, cid).get("tstatus") not in ("10", "11", "12", "14"), timeout=60,
                     what="the run to end")
            status = feed(srv, sid, cid)
            return {k: status.get(k) for k in ("errors", "tfiles", "sfiles")}

        first = run()
        # The rows of the error page: what failed and where.
        first["error rows"] = sorted(os.path.relpath(where, base) + ": " + what for what, where in re.findall(
            r">([^<>]*\(error \d+[^<>]*)</td><td>([^<>]*)<", error_list(srv, sid, cid)))
        first_tree = kinds(dst)
        # (A first run that failed may have left no new/ to swap.)
        shutil.rmtree(os.path.join(dst, "new"), ignore_errors=True)
        os.makedirs(dst, exist_ok=True)
        os.symlink(outside, os.path.join(dst, "new"))
        webtest.make_tree(src, {"new/one.txt": "changed\n", "new/added.txt": "added\n"})
        second = run()
    return {
        "first": first,
        "first tree": first_tree,
        "second": second,
        "second tree": kinds(dst),
        "outside": kinds(outside),
    }


def kinds_of_tree():
    out = {}
    for rel, data in TREE.items():
        parts = rel.split("/")
        for i in range(1, len(parts)):
            out["/".join(parts[:i])] = "dir"
        out[rel] = data.encode()
    return out


def test_runs_without_openat2_end_as_with_it():
    work = tempfile.mkdtemp(prefix="cbl-noat2-")
    try:
        seen = {m: one_mode(m, work) for m in MODES}
    finally:
        shutil.rmtree(work, ignore_errors=True)
    oracle = seen[None]
    assert oracle["first"]["errors"] == "0", oracle["first"]
    assert oracle["first tree"] == kinds_of_tree(), oracle["first tree"]
    assert oracle["outside"] == {k: v.encode() for k, v in OUTSIDE.items()}, oracle["outside"]
    for mode in MODES[1:]:
        for key in ("first", "first tree", "second", "second tree", "outside"):
            assert seen[mode][key] == oracle[key], "%s, %s: %r where openat2 gives %r" % (
                mode, key, seen[mode][key], oracle[key])


if __name__ == "__main__":
    sys.exit(webtest.run_tests(globals(), sys.argv))
