"""First copies into a destination that does not exist yet, with one bad entry
in the source tree, through real servers driven by the utility and the web
interface: every engine (periodic, server-to-server, real-time directory and
file with their initial sync) meets each fault (a file another process holds
with an exclusive lock, a file of mode 000, a directory of mode 000).

Each case checks that everything else arrives (diff -r against the source,
the bad entry left out), that the run's error list names the bad entry and
that the counters say what happened; then the fault is removed and the next
run brings the rest, so nothing the first run made stands in its way.

The near server runs without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH
(setpriv), so that mode 000 means to it what it means to any other user, even
when the tests run as root. A read-only source directory (0555) is the one
row without a fault: it arrives whole and keeps its mode.
"""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server", "web"))
import webtest  # noqa: E402
from webtest import wait_for  # noqa: E402

# Any other user lacks these already.
NO_DAC = ["setpriv", "--bounding-set=-dac_override,-dac_read_search"] if os.geteuid() == 0 else []

# The source tree. The bad entry sorts first among its siblings, so the files
# and the directory listed after it show whether the copy went on.
TREE = {
    "top.txt": "top\n",
    "new/one.txt": "one\n" * 100,
    "new/two.txt": "two\n" * 2000,
    "new/sub/three.txt": "three\n",
    "zz/four.txt": "four\n",
}
GOOD_FILES = len(TREE)

FAULTS = ["locked", "unreadable file", "unreadable dir", "read-only dir"]
ENGINES = ["fsd", "sts", "rtd", "rtf"]


class Fault:
    """The bad entry under new/. A read-only directory (0555) is no fault at
    all: it and its files arrive, the copy keeping its mode."""

    def __init__(self, kind, src):
        self.kind = kind
        self.name = "bad.txt" if kind in ("locked", "unreadable file") else "bad"
        self.path = os.path.join(src, "new", self.name)
        self.lock = None
        self.is_error = kind != "read-only dir"
        if kind in ("unreadable dir", "read-only dir"):
            webtest.make_tree(self.path, {"inner.txt": "inner\n", "deeper/more.txt": "more\n"})
        else:
            webtest.make_tree(os.path.dirname(self.path), {self.name: "bad\n" * 50})
        if kind == "locked":
            self.lock = open(self.path, "rb")
            fcntl.flock(self.lock, fcntl.LOCK_EX)
        elif kind == "read-only dir":
            os.chmod(os.path.join(self.path, "deeper"), 0o555)
            os.chmod(self.path, 0o555)
        else:
            os.chmod(self.path, 0)

    def mend(self):
        if self.lock:
            self.lock.close()
            self.lock = None
        elif self.kind == "unreadable dir":
            os.chmod(self.path, 0o755)
        elif self.kind == "unreadable file":
            os.chmod(self.path, 0o644)

    # Files the first run lists: a file that cannot be opened is still listed.
    def listed_files(self):
        return GOOD_FILES + (0 if self.kind == "unreadable dir" else 1)


def cli(srv, *args):
    env = dict(os.environ, COBALITH_HOME=srv.home)
    p = subprocess.run([os.path.join(webtest.CBL_BIN, "cobalith"), "-port", str(srv.control_port)] + list(args),
                       env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout + p.stderr


def command_id(srv, sid, name):
    code, _, body = srv.get("/get_status?sid=" + sid)
    assert code == 200, code
    for el in ET.fromstring(body).iter("command"):
        if el.get("name") == name:
            return el.get("id")
    raise AssertionError("no command " + name)


def feed(srv, sid, cid):
    code, _, body = srv.get("/command_status?sid=%s&cid=%s" % (sid, cid))
    assert code == 200, code
    return ET.fromstring(body)


def error_list(srv, sid, cid):
    code, _, body = srv.get("/command_errors?sid=%s&cid=%s" % (sid, cid))
    assert code == 200, code
    return body.decode("utf-8", "replace")


def same(src, dst, leave_out=None):
    args = ["diff", "-r"] + (["-x", leave_out] if leave_out else []) + [src, dst]
    return subprocess.run(args, capture_output=True, text=True)


class Case:
    def __init__(self, near, far, sid, work, engine, fault):
        self.near, self.far, self.sid, self.engine = near, far, sid, engine
        self.name = "%s %s" % (engine, fault)
        base = os.path.join(work, self.name.replace(" ", "_"))
        self.src = os.path.join(base, "src")
        self.dst = os.path.join(base, "dst")  # not made: the first copy makes it
        webtest.make_tree(self.src, TREE)
        self.fault = Fault(fault, self.src)
        # The real-time file engine takes a file in use for one being written:
        # it tries again until it can be read, without an error.
        self.retries = engine == "rtf" and fault == "locked"
        rc, out = cli(near, "-add_command", self.name, "-type", engine, "-source", self.src, "-dest", self.dst)
        assert rc == 0, out
        self.cid = command_id(near, sid, self.name)
        fields = {"command_name": self.name, "source_dir": self.src, "dest_dir": self.dst}
        if engine == "sts":
            fields["dest_host"] = "127.0.0.1:%d" % far.control_port
        if engine in ("fsd", "sts"):
            fields["sync_mode"] = "0"
        if engine in ("rtd", "rtf"):
            fields["initial_sync"] = "on"
        code, _, body = near.post("/edit_command?sid=%s&cid=%s" % (sid, self.cid), fields)
        assert code in (200, 303), (code, body[:2000])

    def periodic(self):
        return self.engine in ("fsd", "sts")

    def status(self):
        return feed(self.near, self.sid, self.cid)

    def run(self, until, start=True):
        """One run: a periodic one until it ends, a real-time one (started
        afresh, so with its initial sync) until until() holds."""
        if start:
            rc, out = cli(self.near, "-start_command", self.name)
            assert rc == 0, out
        if self.periodic():
            wait_for(lambda: self.status().get("tstatus") not in ("10", "11", "12", "14"), timeout=60,
                     what=self.name + " to end")
            return
        try:
            wait_for(until, timeout=30, what=self.name + " to copy")
            time.sleep(1)  # nothing more may come
        finally:
            rc, out = cli(self.near, "-stop_command", self.name)
            assert rc == 0, out

    def errors(self):
        return int(self.status().get("errors"))

    def check_first_run(self):
        if not self.fault.is_error:
            return self.check_clean_run()
        leave_out = self.fault.name

        def arrived():
            return same(self.src, self.dst, leave_out).returncode == 0 and (self.retries or self.errors() >= 1)
        if self.retries:
            rc, out = cli(self.near, "-start_command", self.name)
            assert rc == 0, out
            wait_for(arrived, timeout=30, what=self.name + " to copy")
            time.sleep(1)
        else:
            self.run(arrived)
        d = same(self.src, self.dst, leave_out)
        assert d.returncode == 0, "%s: the rest did not arrive:\n%s%s" % (self.name, d.stdout, d.stderr)
        bad_dst = os.path.join(self.dst, "new", self.fault.name)
        assert not os.path.isfile(bad_dst), "%s: the bad file arrived" % self.name
        status = self.status()
        if self.retries:
            assert status.get("errors") == "0" and status.get("pops") != "0", (self.name, ET.tostring(status))
            return
        assert status.get("errors") == "1", "%s: %s" % (self.name, ET.tostring(status))
        listed = error_list(self.near, self.sid, self.cid)
        assert self.fault.path in listed, "%s: the error list does not name %s:\n%s" % (
            self.name, self.fault.path, listed[-3000:])
        if self.periodic():
            assert status.get("tfiles") == str(self.fault.listed_files()), (self.name, ET.tostring(status))
            assert status.get("sfiles") == str(GOOD_FILES), (self.name, ET.tostring(status))
        else:
            assert status.get("files") == str(GOOD_FILES), (self.name, ET.tostring(status))

    def check_clean_run(self):
        self.run(lambda: same(self.src, self.dst).returncode == 0)
        d = same(self.src, self.dst)
        assert d.returncode == 0, "%s: the tree did not arrive:\n%s%s" % (self.name, d.stdout, d.stderr)
        status = self.status()
        assert status.get("errors") == "0", (self.name, ET.tostring(status), error_list(self.near, self.sid, self.cid))
        if self.engine != "sts":
            for rel in ("new/bad", "new/bad/deeper"):
                mode = os.stat(os.path.join(self.dst, rel)).st_mode & 0o7777
                assert mode == 0o555, "%s: %s has mode %o" % (self.name, rel, mode)

    def check_next_run(self):
        if not self.fault.is_error:
            return self.check_clean_run()
        self.fault.mend()
        self.run(lambda: same(self.src, self.dst).returncode == 0, start=not self.retries)
        d = same(self.src, self.dst)
        assert d.returncode == 0, "%s: the mended entry did not arrive on the next run:\n%s%s" % (
            self.name, d.stdout, d.stderr)
        assert self.errors() == 0, (self.name, ET.tostring(self.status()))


def test_one_bad_entry_in_a_first_copy():
    work = tempfile.mkdtemp(prefix="cbl-firstcopy-")
    os.chmod(work, 0o755)
    failures = []
    try:
        with webtest.Server(prefix=NO_DAC) as near, webtest.Server(sts_transfers=True) as far:
            sid = near.login()
            cases = [Case(near, far, sid, work, e, f) for e in ENGINES for f in FAULTS]
            for c in cases:
                for step in (c.check_first_run, c.check_next_run):
                    try:
                        step()
                    except AssertionError as e:
                        failures.append(str(e))
                        break
    finally:
        for d, dirs, _ in os.walk(work):
            for n in dirs:
                os.chmod(os.path.join(d, n), 0o755)
        shutil.rmtree(work, ignore_errors=True)
    assert not failures, "\n\n".join(failures)


if __name__ == "__main__":
    sys.exit(webtest.run_tests(globals(), sys.argv))
