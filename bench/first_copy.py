#!/usr/bin/python3
"""First-copy benchmark (not a test): large files into a destination root that
is missing against one that exists, as a user runs it.

    CBL_BIN=build CBL_SRC=. /usr/bin/python3 bench/first_copy.py [--files 20] [--mib 200] [--rounds 3]
                                                                 [--small 20000]

--small N copies a tree of N files of 4 KiB in 100 directories instead.

A real cblsrv (and a second one as the far end of the server-to-server
command); each run is started with the utility (a new process, login
included) and timed until the utility no longer reports it active. The two
cases alternate in each round, after a sync, on the same warm source; the
table gives the median and range of the rounds for the periodic (FSD) and
server-to-server (STS) engines.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.environ.get("CBL_SRC", "."), "tests", "server", "web"))
import webtest  # noqa: E402


def cli(srv, *args):
    env = dict(os.environ, COBALITH_HOME=srv.home)
    p = subprocess.run([os.path.join(webtest.CBL_BIN, "cobalith"), "-port", str(srv.control_port)] + list(args),
                       env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
    return p.returncode, p.stdout + p.stderr


def command_id(srv, sid, name):
    _, _, body = srv.get("/get_status?sid=" + sid)
    for el in ET.fromstring(body).iter("command"):
        if el.get("name") == name:
            return el.get("id")
    raise SystemExit("no command " + name)


def timed_run(srv, sid, cid, name):
    subprocess.run(["sync"], check=True)
    start = time.monotonic()
    rc, out = cli(srv, "-start_command", name)
    if rc:
        raise SystemExit(out)
    while "command is - Active" in cli(srv, "-command_status", name)[1]:
        time.sleep(0.02)
    took = time.monotonic() - start
    _, _, body = srv.get("/command_status?sid=%s&cid=%s" % (sid, cid))
    status = ET.fromstring(body)
    if status.get("errors") != "0":
        print("  %s: %s errors" % (name, status.get("errors")), file=sys.stderr)
    return took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=20)
    ap.add_argument("--mib", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--work", default="/tmp")
    ap.add_argument("--small", type=int, default=0)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="cbl-bench-first-", dir=a.work)
    src = os.path.join(work, "src")
    os.makedirs(src)
    if a.small:
        print("generating %d files of 4 KiB in %s ..." % (a.small, src), flush=True)
        block = os.urandom(4096)
        for i in range(a.small):
            d = os.path.join(src, "d%02d" % (i % 100))
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "f%06d.txt" % i), "wb") as f:
                f.write(block)
    else:
        print("generating %d x %d MiB in %s ..." % (a.files, a.mib, src), flush=True)
        first = os.path.join(src, "f00.bin")
        subprocess.run(["head", "-c", str(a.mib << 20), "/dev/urandom"], stdout=open(first, "wb"), check=True)
        for i in range(1, a.files):
            shutil.copyfile(first, os.path.join(src, "f%02d.bin" % i))
    results = {}
    try:
        with webtest.Server() as near, webtest.Server(sts_transfers=True) as far:
            sid = near.login()
            for kind in ("fsd", "sts"):
                dst = os.path.join(work, "dst-" + kind)
                rc, out = cli(near, "-add_command", kind, "-type", kind, "-source", src, "-dest", dst)
                if rc:
                    raise SystemExit(out)
                cid = command_id(near, sid, kind)
                fields = {"command_name": kind, "source_dir": src, "dest_dir": dst, "sync_mode": "0"}
                if kind == "sts":
                    fields["dest_host"] = "127.0.0.1:%d" % far.control_port
                near.post("/edit_command?sid=%s&cid=%s" % (sid, cid), fields)
                for r in range(a.rounds):
                    order = ("missing", "existing") if r % 2 == 0 else ("existing", "missing")
                    for case in order:
                        shutil.rmtree(dst, ignore_errors=True)
                        if case == "existing":
                            os.makedirs(dst)
                        took = timed_run(near, sid, cid, kind)
                        results.setdefault((kind, case), []).append(took)
                        print("  round %d %s %s root: %.2f s" % (r + 1, kind, case, took), flush=True)
                shutil.rmtree(dst, ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("\n%-5s %-10s %8s %16s" % ("", "dest root", "median", "range"))
    for kind in ("fsd", "sts"):
        for case in ("missing", "existing"):
            t = results[(kind, case)]
            print("%-5s %-10s %7.2fs %7.2f-%.2f s" % (kind, case, statistics.median(t), min(t), max(t)))
        m, e = statistics.median(results[(kind, "missing")]), statistics.median(results[(kind, "existing")])
        print("%-5s missing / existing: %.2fx" % (kind, m / e))


if __name__ == "__main__":
    main()
