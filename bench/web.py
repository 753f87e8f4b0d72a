#!/usr/bin/python3
"""Web interface benchmark (not a test): what a user meets through the real server.

    CBL_BIN=build CBL_SRC=. /usr/bin/python3 bench/web.py [--files 50000] [--commands 500]

1. "get_status" with 500 commands under 20 pollers (separate processes, each polling every
   100 ms, ten times a browser page's rate): latency percentiles (goal: p99 <= 20 ms).
2. The status page with 500 commands in headless Chromium: navigation start to load end
   (goal: <= 1 s).
3. A periodic run of 50 000 files, alone and with 10 open status pages polling (runs
   interleaved A B A B on fresh destinations; the engine's own process time): the slowdown
   (goal: <= 5%).
"""
import argparse
import http.client
import multiprocessing
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "server", "web"))
import webtest  # noqa: E402


def poller(port, sid, seconds, interval, out):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    lat = []
    end = time.time() + seconds
    while time.time() < end:
        t0 = time.perf_counter()
        c.request("GET", "/get_status?sid=" + sid)
        r = c.getresponse()
        body = r.read()
        lat.append((time.perf_counter() - t0) * 1000.0)
        assert r.status == 200 and body.startswith(b"<commands"), r.status
        rest = interval - (time.perf_counter() - t0)
        if rest > 0:
            time.sleep(rest)
    c.close()
    out.put(lat)


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100.0 * (len(v) - 1))))]


def parse_ms(text):
    m = re.match(r"(?:(\d+) days?, )?(\d+):(\d+):(\d+)\.(\d+)", text)
    if not m:
        return None
    d, h, mi, s, ms = (int(x or 0) for x in m.groups())
    return (((d * 24 + h) * 60 + mi) * 60 + s) * 1000 + ms


def run_once(srv, sid, cid, src, dst):
    shutil.rmtree(dst, ignore_errors=True)
    os.makedirs(dst)
    code, headers, _ = srv.get("/start_command?sid=%s&cid=%s" % (sid, cid))
    # A start goes to the command page; "status" would mean it was still running.
    assert code == 303 and headers["location"].startswith("command?"), (code, headers.get("location"))
    while True:
        time.sleep(0.5)
        _, _, body = srv.get("/command_status?sid=%s&cid=%s" % (sid, cid))
        text = body.decode()
        st = int(re.search(r"tstatus='(\d+)'", text).group(1))
        if st not in (11, 14):
            ms = parse_ms(re.search(r"ptime='([^']*)'", text).group(1))
            files = int(re.search(r"tfiles='(\d+)'", text).group(1))
            return st, ms, files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=50000)
    ap.add_argument("--commands", type=int, default=500)
    ap.add_argument("--pollers", type=int, default=20)
    ap.add_argument("--seconds", type=float, default=15.0)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="cblweb-bench-")
    try:
        with webtest.Server() as srv:
            sid = srv.login()
            t0 = time.time()
            for i in range(args.commands):
                code, _, _ = srv.post("/add_command?sid=" + sid, {"command_name": "Bench %04d" % i,
                                                                   "command_type": str(i % 4)})
                assert code == 303, code
            print("added %d commands in %.1f s" % (args.commands, time.time() - t0))
            _, _, body = srv.get("/get_status?sid=" + sid)
            print("get_status body: %d bytes" % len(body))

            # 1. get_status under pollers
            q = multiprocessing.Queue()
            procs = [multiprocessing.Process(target=poller, args=(srv.web_port, sid, args.seconds, 0.1, q))
                     for _ in range(args.pollers)]
            for p in procs:
                p.start()
            lat = []
            for _ in procs:
                lat += q.get(timeout=args.seconds + 120)
            for p in procs:
                p.join()
            print("get_status, %d pollers every 100 ms, %d requests: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, "
                  "max %.2f ms" % (args.pollers, len(lat), pct(lat, 50), pct(lat, 90), pct(lat, 99), max(lat)))

            # 2. the status page drawn in Chromium
            with webtest.Browser() as b:
                b.login(srv)
                times = []
                for _ in range(5):
                    b.get(srv, "status", sid)
                    ms = b.driver.execute_script(
                        "var t = performance.getEntriesByType('navigation')[0];"
                        "return t.loadEventEnd - t.startTime;")
                    rows = b.driver.execute_script("return document.getElementById('commands_table').rows.length;")
                    assert rows == args.commands, rows
                    times.append(ms)
                print("status page with %d commands, load end after navigation start: median %.0f ms, max %.0f ms"
                      % (args.commands, statistics.median(times), max(times)))

            # 3. a periodic run with and without 10 open status pages
            src, dst = os.path.join(work, "src"), os.path.join(work, "dst")
            per_dir = 200
            for d in range((args.files + per_dir - 1) // per_dir):
                dd = os.path.join(src, "d%04d" % d)
                os.makedirs(dd)
                for f in range(min(per_dir, args.files - d * per_dir)):
                    with open(os.path.join(dd, "f%04d.dat" % f), "wb") as fh:
                        fh.write(b"%08d" % (d * per_dir + f) * 128)
            code, _, _ = srv.post("/add_command?sid=" + sid, {"command_name": "Big Run", "command_type": "2"})
            _, _, body = srv.get("/get_status?sid=" + sid)
            cid = re.search(r"<command id='(\d+)' name='Big Run'", body.decode()).group(1)
            code, _, _ = srv.post("/edit_command?sid=%s&cid=%s" % (sid, cid),
                                  {"command_name": "Big Run", "source_dir": src, "dest_dir": dst, "sync_mode": "0"})
            assert code == 303, code
            alone, watched = [], []
            with webtest.Browser() as b:
                b.login(srv)
                handles = [b.driver.current_window_handle]
                b.get(srv, "status", sid)
                for _ in range(9):
                    b.driver.switch_to.new_window("window")
                    b.get(srv, "status", sid)
                    handles.append(b.driver.current_window_handle)
                blank = None
                for r in range(args.rounds):
                    # A: the pages are away (blank), B: ten status pages poll.
                    for h in handles:
                        b.driver.switch_to.window(h)
                        b.driver.get("about:blank")
                    st, ms, files = run_once(srv, sid, cid, src, dst)
                    assert files == args.files and st == 1, (st, files)
                    alone.append(ms)
                    for h in handles:
                        b.driver.switch_to.window(h)
                        b.get(srv, "status", sid)
                    time.sleep(1.5)
                    st, ms, files = run_once(srv, sid, cid, src, dst)
                    assert files == args.files and st == 1, (st, files)
                    watched.append(ms)
                    print("round %d: alone %d ms, with 10 status pages %d ms" % (r + 1, alone[-1], watched[-1]))
                del blank
            a, w = statistics.median(alone), statistics.median(watched)
            print("periodic run of %d files: alone median %.0f ms, with 10 status pages median %.0f ms, "
                  "slowdown %+.1f%%" % (args.files, a, w, (w - a) / a * 100.0))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
