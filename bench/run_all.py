#!/usr/bin/env python3
"""Every benchmark as a user meets it, in one table.

Each case runs a real cblsrv in a configuration root of its own; commands
are added and started with the cobalith utility, one process per call with
its login, and a run lasts from the start call until the command's status
is no longer active. Each case sets its peer (a tool nobody here wrote) to
the same work on an identical copy. Both sides get the same warm-up (the
source read once, then sync) before every run, the order rotates from
round to round, and each side is run three times unless --rounds says
how often (medians, ranges).
Memory is the peak resident size of the whole process tree, sampled every
20 ms: the servers' (both ends for server-to-server) beside the peer's.

Usage: bench/run_all.py [--build DIR] [--base DIR] [--work PARENT] [--quick] [--only CASE,...]
                        [--trees N,...] [--rounds N] [--out FILE]
--quick uses small sizes (runs in a few minutes); the table names the sizes.
--base runs an earlier build's programs as a third side in the same
alternation, and the table gives our time against it (within 10%?).
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MiB = 1 << 20
GiB = 1 << 30


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from loopback_ports import free_port  # noqa: E402  (below the outgoing range, never one port twice)


def tree_pids(root):
    """root and every process below it."""
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(d))
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def rss(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def tree_rss(root):
    return sum(rss(p) for p in tree_pids(root))


class Sampler:
    """Peak summed resident size of the process trees of pids (a callable
    for pids started later) while it runs."""

    def __init__(self, roots):
        self.roots = roots
        self.peak = {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)

    def _loop(self):
        while not self._stop.is_set():
            for key, pid in list(self.roots().items()):
                if pid:
                    self.peak[key] = max(self.peak.get(key, 0), tree_rss(pid))
            self._stop.wait(0.02)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def sh(cmd, **kw):
    subprocess.run(cmd, shell=True, check=True, **kw)


def warm(paths):
    """The same warm-up for both sides: the source read once, then sync."""
    for p in paths:
        if os.path.isdir(p):
            subprocess.run(f"tar cf - -C '{p}' . | cat > /dev/null", shell=True)
        elif os.path.exists(p):
            subprocess.run(["cat", p], stdout=subprocess.DEVNULL)
    subprocess.run(["sync"])


def timed_peer(cmd, env=None):
    """Seconds and peak memory of a shell command run to its end."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, shell=True, env=env)
    with Sampler(lambda: {"peer": proc.pid}) as s:
        proc.wait()
    took = time.monotonic() - start
    if proc.returncode != 0:
        print(f"  peer failed ({proc.returncode}): {cmd}", file=sys.stderr)
    return took, s.peak.get("peer", 0)


class Build:
    """The programs of one build directory."""

    def __init__(self, path):
        self.cblsrv = os.path.join(path, "cblsrv")
        self.cobalith = os.path.join(path, "cobalith")
        self.options = os.path.join(path, "bench", "bench_command_options")
        for p in (self.cblsrv, self.cobalith, self.options):
            if not os.access(p, os.X_OK):
                sys.exit(f"{p} is missing: build first")


class Server:
    def __init__(self, args, work, name, build=None):
        self.args = args
        self.build = build or args.ours
        self.home = os.path.join(work, name + "-home")
        os.makedirs(self.home, exist_ok=True)
        self.port = free_port()
        env = dict(os.environ, COBALITH_HOME=self.home)
        self.console = open(os.path.join(self.home, "console.txt"), "w")
        self.proc = subprocess.Popen(
            [self.build.cblsrv, "-console", "-control_port", str(self.port), "-web_access_port", str(free_port())],
            env=env, stdin=subprocess.DEVNULL, stdout=self.console, stderr=subprocess.STDOUT)
        for _ in range(150):
            if self.cli("-show_commands", check=False).returncode == 0:
                return
            time.sleep(0.1)
        self.stop()
        raise RuntimeError("the server did not start")

    def cli(self, *a, check=True):
        r = subprocess.run([self.build.cobalith, "-port", str(self.port), *a], capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError(f"cobalith {' '.join(a)}: {r.stdout}{r.stderr}")
        return r

    def options(self, *a):
        sh(" ".join([self.build.options, str(self.port), *a]), stdout=subprocess.DEVNULL)

    def add(self, name, kind, src, dst, **opts):
        self.cli("-add_command", name, "-type", kind, "-source", src, "-dest", dst)
        if opts:
            self.options(name, *[f"{k}={v}" for k, v in opts.items()])

    def status(self, name):
        out = self.cli("-command_status", name, check=False).stdout
        return out.split("command is - ", 1)[1].strip() if "command is - " in out else "?"

    def run(self, name, others=()):
        """Seconds from the start call until the command is no longer
        active, and the peak memory of this server (and of others)."""
        roots = {"ours": self.proc.pid}
        roots.update({f"other{i}": o.proc.pid for i, o in enumerate(others)})
        start = time.monotonic()
        with Sampler(lambda: roots) as s:
            self.cli("-start_command", name)
            while self.status(name) in ("Active", "Paused"):
                time.sleep(0.01)
        took = time.monotonic() - start
        state = self.status(name)
        if state != "Completed":
            print(f"  {name}: {state}", file=sys.stderr)
        return took, s.peak

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.console.close()


# ---- data ---------------------------------------------------------------

def make_tree(root, files, per_dir=100):
    os.makedirs(root, exist_ok=True)
    chunk = os.urandom(64 * 1024)
    for i in range(files):
        d = os.path.join(root, f"d{i // per_dir // 100:03d}", f"s{i // per_dir % 100:02d}")
        if i % per_dir == 0:
            os.makedirs(d, exist_ok=True)
        size = 512 + (i * 7919) % (16 * 1024)
        off = (i * 104729) % (len(chunk) - size)
        with open(os.path.join(d, f"f{i:06d}.dat"), "wb") as f:
            f.write(chunk[off:off + size])


def make_big(path, size, seed):
    block = bytearray(os.urandom(8 * MiB))
    with open(path, "wb") as f:
        done = 0
        while done < size:
            block[0:8] = (seed * 1000003 + done).to_bytes(8, "little")
            n = min(len(block), size - done)
            f.write(block[:n])
            done += n


def make_sparse(path, size, data=8192):
    with open(path, "wb") as f:
        f.truncate(size)
        f.seek(size // 2)
        f.write(os.urandom(data))


def allocated(path):
    total = 0
    for dirpath, _, names in os.walk(path) if os.path.isdir(path) else [(os.path.dirname(path), [], [os.path.basename(path)])]:
        for n in names:
            total += os.lstat(os.path.join(dirpath, n)).st_blocks * 512
    return total


def rm(path):
    if os.path.lexists(path):
        subprocess.run(["rm", "-rf", "--", path])


def fresh(path, make, sources, others=()):
    """path removed, made again empty when make; then the warm-up of sources.
    The other sides' destinations in others are removed too, so that every
    run starts with the same page cache: the source, and no copy of it."""
    for p in (path, *others):
        rm(p)
    if make:
        os.makedirs(path)
    warm(sources)


def same(a, b):
    return subprocess.run(["diff", "-rq", a, b], capture_output=True).returncode == 0


# ---- results ------------------------------------------------------------

class Row:
    def __init__(self, case, peer, goal=None, goal_text=""):
        self.case, self.peer, self.goal, self.goal_text = case, peer, goal, goal_text
        self.ours, self.theirs, self.mem, self.peer_mem, self.extra = [], [], {}, [], ""
        self.base, self.base_mem = [], {}

    def add(self, ours, theirs, mem=None, peer_mem=0):
        self.ours.append(ours)
        self.theirs.append(theirs)
        for k, v in (mem or {}).items():
            self.mem.setdefault(k, []).append(v)
        self.peer_mem.append(peer_mem)

    def add_base(self, took, mem=None):
        self.base.append(took)
        for k, v in (mem or {}).items():
            self.base_mem.setdefault(k, []).append(v)

    def ratio(self):
        return statistics.median(self.ours) / max(statistics.median(self.theirs), 1e-9)

    def cells(self, with_base):
        def spread(v):
            return f"{statistics.median(v):.3f} [{min(v):.3f}-{max(v):.3f}]" if v else "-"

        def mib(v):
            return f"{max(v) / MiB:.0f}" if v and max(v) else "-"
        mem = "/".join(mib(v) for _, v in sorted(self.mem.items()))
        met = "-"
        if self.goal is not None and self.ours:
            met = "yes" if self.goal(self) else "NO"
        cells = [self.case, spread(self.ours), self.peer, spread(self.theirs),
                 f"{self.ratio():.2f}" if self.ours else "-", mem or "-", mib(self.peer_mem),
                 self.goal_text, met]
        if with_base:
            vs = statistics.median(self.ours) / max(statistics.median(self.base), 1e-9) if self.base else None
            cells += [spread(self.base), "/".join(mib(v) for _, v in sorted(self.base_mem.items())) or "-",
                      f"{vs:.2f}" if vs is not None else "-",
                      "-" if vs is None else ("yes" if vs <= 1.1 else "NO")]
        return cells + [self.extra]


class Rows(list):
    """The table's rows; each is shown on stderr as it is done, with the
    time the driver has run."""

    def __init__(self, with_base):
        super().__init__()
        self.with_base, self.started = with_base, time.monotonic()

    def append(self, row):
        super().append(row)
        print(f"[{time.monotonic() - self.started:6.0f} s] " + " | ".join(row.cells(self.with_base)),
              file=sys.stderr, flush=True)

    def __iadd__(self, more):
        for row in more:
            self.append(row)
        return self


def measure(row, rounds, ours, theirs, servers):
    """Runs ours on each of servers (ours first, then today's build with
    --base) and theirs, rounds times, the order rotating from round to
    round, and adds the figures to row. ours(server) and theirs() give
    (seconds, memory)."""
    sides = [("peer", theirs)] + [(f"s{i}", (lambda srv: lambda: ours(srv))(srv)) for i, srv in enumerate(servers)]
    for r in range(rounds):
        k = r % len(sides)
        got = {name: fn() for name, fn in sides[k:] + sides[:k]}
        (o, om), (t, tm) = got["s0"], got["peer"]
        row.add(o, t, om, tm)
        if "s1" in got:
            row.add_base(*got["s1"])


# ---- cases --------------------------------------------------------------

def local_copy(name, src, dst, existing, peer_dst, differs):
    """Our side of a local copy case: both destinations removed, the run,
    and the copy compared with the source (the server appended to differs
    when it is not the same)."""
    def ours(srv):
        fresh(dst, existing, [src], [peer_dst])
        took = srv.run(name)
        if not same(src, dst):
            differs.append(srv)
        return took
    return ours


def servers(args, work, name):
    """Our server, and one of today's build beside it with --base."""
    out = [Server(args, work, name)]
    if args.base:
        out.append(Server(args, work, name + "-base", args.base))
    return out


def stop_all(srvs):
    for srv in srvs:
        srv.stop()


def case_tree(args, work, files, rows):
    src = os.path.join(work, "src")
    make_tree(src, files)
    srvs = servers(args, work, "srv")
    try:
        for existing in (False, True):
            dst, peer_dst = os.path.join(work, "dst"), os.path.join(work, "peer")
            name = f"tree{files}{'e' if existing else 'm'}"
            for srv in srvs:
                srv.add(name, "FSD", src, dst)
            label = f"FSD first run, {files} files, dest root {'existing' if existing else 'missing'}"
            row = Row(label, "xargs -P 16 cp -p", lambda r: r.ratio() <= 1.0, "<= 1.0x")
            rs = Row(label, "rsync -a")
            differs = []
            ours = local_copy(name, src, dst, existing, peer_dst, differs)

            def theirs():
                fresh(peer_dst, existing, [src], [dst])
                cmd = (f"cd '{src}' && find . -type d | (cd '{peer_dst}' 2>/dev/null || mkdir -p '{peer_dst}'; "
                       f"cd '{peer_dst}' && xargs mkdir -p) && find . -type f -print0 | "
                       f"xargs -0 -P 16 -n 200 cp -p --parents -t '{peer_dst}'")
                return timed_peer(cmd)

            def rsync():
                fresh(peer_dst, existing, [src], [dst])
                return timed_peer(f"rsync -a '{src}/' '{peer_dst}/'")

            measure(row, args.rounds, ours, theirs, srvs)
            if differs:
                row.extra = "DEST DIFFERS"
            if not existing:
                differs.clear()
                measure(rs, args.rounds, ours, rsync, srvs)
                if differs:
                    rs.extra = "DEST DIFFERS"
                # nothing to do: the destination is complete
                nothing = Row(f"FSD nothing to do, {files} files", "rsync -a")
                rm(dst)
                srvs[0].run(name)
                rm(peer_dst)
                sh(f"rsync -a '{src}/' '{peer_dst}/'")

                def none_ours(srv):
                    warm([src])
                    return srv.run(name)

                def none_theirs():
                    warm([src])
                    return timed_peer(f"rsync -a '{src}/' '{peer_dst}/'")
                measure(nothing, args.rounds, none_ours, none_theirs, srvs)
                if not same(src, dst):
                    nothing.extra = "DEST DIFFERS"
                rows += [row, rs, nothing]
            else:
                rows.append(row)
    finally:
        stop_all(srvs)
        rm(src)
        rm(os.path.join(work, "dst"))
        rm(os.path.join(work, "peer"))


def case_big_files(args, work, rows):
    n, size = 20, args.big
    src = os.path.join(work, "src")
    os.makedirs(src)
    for i in range(n):
        make_big(os.path.join(src, f"big{i:02d}.bin"), size, i)
    srvs = servers(args, work, "srv")
    try:
        for existing in (False, True):
            dst, peer_dst = os.path.join(work, "dst"), os.path.join(work, "peer")
            name = f"big{'e' if existing else 'm'}"
            for srv in srvs:
                srv.add(name, "FSD", src, dst, workers=16)
            row = Row(f"FSD {n} x {size // MiB} MiB, dest root {'existing' if existing else 'missing'}",
                      "xargs -P 16 cp -p", lambda r: r.ratio() <= 1.0, "<= 1.0x")
            differs = []
            ours = local_copy(name, src, dst, existing, peer_dst, differs)

            def theirs():
                fresh(peer_dst, True, [src], [dst])
                return timed_peer(f"cd '{src}' && ls | xargs -P 16 -I{{}} cp -p {{}} '{peer_dst}/'")
            measure(row, args.rounds, ours, theirs, srvs)
            if differs:
                row.extra = "DEST DIFFERS"
            rows.append(row)
    finally:
        stop_all(srvs)
        rm(os.path.join(work, "dst"))
        rm(os.path.join(work, "peer"))
    return src  # kept for the server-to-server case


def case_one_gib(args, work, rows):
    size = args.gib
    sdir = os.path.join(work, "s")
    os.makedirs(sdir)
    make_big(os.path.join(sdir, "whole.bin"), size, 99)
    srvs = servers(args, work, "srv")
    try:
        dst, peer_dst = os.path.join(work, "dst"), os.path.join(work, "peer")
        for srv in srvs:
            srv.add("whole", "FSD", sdir, dst)
        row = Row(f"FSD {size // MiB} MiB whole file", "cp -p")

        def ours(srv):
            fresh(dst, False, [sdir])
            return srv.run("whole")

        def theirs():
            fresh(peer_dst, True, [sdir])
            return timed_peer(f"cp -p '{sdir}/whole.bin' '{peer_dst}/'")
        measure(row, args.rounds, ours, theirs, srvs)
        rows.append(row)

        # block-level: the destination holds the old file, the source has 1 MiB changed
        old = os.path.join(work, "old.bin")
        shutil.copyfile(os.path.join(sdir, "whole.bin"), old)
        with open(os.path.join(sdir, "whole.bin"), "r+b") as f:
            f.seek(size // 2)
            f.write(os.urandom(MiB))
        for srv in srvs:
            srv.add("block", "FSD", sdir, dst, meta_or=0x800)
        brow = Row(f"FSD {size // MiB} MiB, 1 MiB changed, block-level", "rsync --no-whole-file --inplace")

        def bours(srv):
            os.makedirs(dst, exist_ok=True)
            sh(f"cp -p '{old}' '{dst}/whole.bin' && touch -d @0 '{dst}/whole.bin'")
            warm([sdir, dst])
            took = srv.run("block")
            if not same(sdir, dst):
                brow.extra = "DEST DIFFERS"
            return took

        def btheirs():
            os.makedirs(peer_dst, exist_ok=True)
            sh(f"cp -p '{old}' '{peer_dst}/whole.bin' && touch -d @0 '{peer_dst}/whole.bin'")
            warm([sdir, peer_dst])
            return timed_peer(f"rsync -a --no-whole-file --inplace '{sdir}/' '{peer_dst}/'")
        measure(brow, args.rounds, bours, btheirs, srvs)
        rows.append(brow)
        rm(old)
        rm(sdir)

        # sparse: 8 KiB of data
        os.makedirs(sdir)
        sparse = os.path.join(sdir, "sparse.bin")
        make_sparse(sparse, size)
        for srv in srvs:
            srv.add("sparse", "FSD", sdir, dst)
        for peer, cmd in (("cp --sparse=always", "cp -p --sparse=always '{s}' '{d}/'"),
                          ("rsync -S", "rsync -a -S '{s}' '{d}/'")):
            srow = Row(f"FSD {size // MiB} MiB sparse (8 KiB data)", peer,
                       lambda r: max(r.dest_alloc) <= 2 * r.src_alloc, "alloc <= 2x source")
            srow.dest_alloc = []

            def sours(srv):
                fresh(dst, False, [sdir])
                took = srv.run("sparse")
                if srv is srvs[0]:
                    srow.dest_alloc.append(allocated(os.path.join(dst, "sparse.bin")))
                return took

            def stheirs():
                fresh(peer_dst, True, [sdir])
                return timed_peer(cmd.format(s=sparse, d=peer_dst))
            measure(srow, args.rounds, sours, stheirs, srvs)
            srow.src_alloc = allocated(sparse)
            srow.extra = (f"alloc KiB: source {srow.src_alloc // 1024}, ours {max(srow.dest_alloc) // 1024}, "
                          f"peer {allocated(os.path.join(peer_dst, 'sparse.bin')) // 1024}")
            rows.append(srow)
    finally:
        stop_all(srvs)
        for p in ("s", "dst", "peer", "old.bin"):
            rm(os.path.join(work, p))


def case_two_way(args, work, rows):
    files = args.two_way_files
    base = os.path.join(work, "base")
    make_tree(base, files)
    srvs = servers(args, work, "srv")
    env = dict(os.environ, UNISON=os.path.join(work, "unison-state"))
    try:
        a, b, ua, ub = (os.path.join(work, x) for x in ("a", "b", "ua", "ub"))
        for srv in srvs:
            srv.add("twoway", "FSD", a, b, mode=3)
        row = Row(f"two-way, {files} files, 1% changed on each side", "unison -batch")

        def change(x, y):
            # the same edits on both pairs: new, changed and deleted files on each side
            for i in range(0, files, 100):
                d = os.path.join(x, f"d{i // 100 // 100:03d}", f"s{i // 100 % 100:02d}")
                with open(os.path.join(d, f"f{i:06d}.dat"), "ab") as f:
                    f.write(b"changed on a")
                with open(os.path.join(d, f"new-a{i}.dat"), "wb") as f:
                    f.write(b"new on a")
                e = os.path.join(y, f"d{i // 100 // 100:03d}", f"s{i // 100 % 100:02d}")
                with open(os.path.join(e, f"f{i + 1:06d}.dat"), "ab") as f:
                    f.write(b"changed on b")
                with open(os.path.join(e, f"new-b{i}.dat"), "wb") as f:
                    f.write(b"new on b")

        def prepare(x, y):
            for p in (x, y):
                rm(p)
                sh(f"cp -a '{base}' '{p}'")

        def ours(srv):
            prepare(a, b)
            # every build keeps the pair's state of its own: the first run settles it
            srv.run("twoway")
            time.sleep(1.1)
            change(a, b)
            warm([a, b])
            took = srv.run("twoway")
            if not same(a, b):
                row.extra = "SIDES DIFFER"
            return took

        def theirs():
            prepare(ua, ub)
            rm(env["UNISON"])
            os.makedirs(env["UNISON"])
            uni = f"unison '{ua}' '{ub}' -batch -times -perms 0 -silent -confirmbigdel=false"
            sh(uni, env=env)
            time.sleep(1.1)
            change(ua, ub)
            warm([ua, ub])
            return timed_peer(uni, env=env)
        measure(row, args.rounds, ours, theirs, srvs)
        rows.append(row)
    finally:
        stop_all(srvs)
        for p in ("base", "a", "b", "ua", "ub", "unison-state"):
            rm(os.path.join(work, p))


class RsyncDaemon:
    """An rsync daemon on loopback writing into path."""

    def __init__(self, work, path):
        self.path = path
        os.makedirs(path, exist_ok=True)
        self.port = free_port()
        conf = os.path.join(work, "rsyncd.conf")
        with open(conf, "w") as f:
            f.write(f"uid = {os.getuid()}\ngid = {os.getgid()}\nuse chroot = no\nport = {self.port}\n"
                    f"address = 127.0.0.1\npid file = {work}/rsyncd.pid\n[bench]\npath = {path}\n"
                    f"read only = false\n")
        self.proc = subprocess.Popen(["rsync", "--daemon", "--no-detach", f"--config={conf}"])

    def push(self, src):
        """Seconds and the peak memory of client and daemon."""
        start = time.monotonic()
        proc = subprocess.Popen(f"rsync -a '{src}/' rsync://127.0.0.1:{self.port}/bench/", shell=True)
        with Sampler(lambda: {"client": proc.pid, "daemon": self.proc.pid}) as s:
            proc.wait()
        return time.monotonic() - start, s.peak.get("client", 0) + s.peak.get("daemon", 0)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def sts_pairs(args, work, name, src, dst):
    """(near, far) server pairs, ours and today's build with --base, the
    near one with the command name copying src to dst on the far one."""
    pairs, started = [], []
    try:
        for tag, build in [("", args.ours)] + ([("-base", args.base)] if args.base else []):
            far = Server(args, work, "far" + tag, build)
            started.append(far)
            near = Server(args, work, "near" + tag, build)
            started.append(near)
            far.options("-enable_transfers")
            near.add(name, "STS", src, dst, host=f"127.0.0.1:{far.port}", workers=16)
            pairs.append((near, far))
    except BaseException:
        for server in started:
            server.stop()
        raise
    return pairs


def case_sts(args, work, src, rows):
    rounds = args.sts_rounds
    daemon = RsyncDaemon(work, os.path.join(work, "rsync-dst"))
    pairs = []
    try:
        dst = os.path.join(work, "sts-dst")
        pairs = sts_pairs(args, work, "sts", src, dst)
        n = len(os.listdir(src))
        size = os.path.getsize(os.path.join(src, os.listdir(src)[0]))
        for existing in (False, True):
            where = "existing" if existing else "missing"
            row = Row(f"STS {n} x {size // MiB} MiB, dest root {where}, 16 streams", "rsync daemon",
                      lambda r: r.ratio() <= 0.3, "<= 0.3x")
            mem = Row(f"STS memory per server near/far, dest root {where}", "rsync daemon",
                      lambda r: max(max(v) for v in r.mem.values()) <= 64 * MiB, "<= 64 MiB, flat")
            idle = []

            def ours(pair):
                near, far = pair
                fresh(dst, existing, [src])
                took, peak = near.run("sts", others=[far])
                if pair is pairs[0]:
                    time.sleep(3)
                    idle.append(tree_rss(far.proc.pid))
                    if not same(src, dst):
                        row.extra = "DEST DIFFERS"
                return took, {"1 near": peak.get("ours", 0), "2 far": peak.get("other0", 0)}

            def theirs():
                fresh(daemon.path, True, [src])
                return daemon.push(src)
            measure(row, rounds, ours, theirs, pairs)
            mem.ours, mem.theirs, mem.mem, mem.peer_mem = row.ours, row.theirs, row.mem, row.peer_mem
            mem.base, mem.base_mem = row.base, row.base_mem
            mem.extra = ("peaks per round near/far: " +
                         ", ".join(f"{a / MiB:.0f}/{b / MiB:.0f}" for a, b in zip(mem.mem["1 near"], mem.mem["2 far"])) +
                         "; far idle after 3 s: " + ", ".join(f"{v / MiB:.0f}" for v in idle))
            rows += [row, mem]
    finally:
        daemon.stop()
        for near, far in pairs:
            near.stop()
            far.stop()
        rm(daemon.path)
        rm(os.path.join(work, "sts-dst"))


def case_sts_tree(args, work, rows):
    """Server-to-server on a tree of small files: a first copy into a
    missing root and a run with nothing to do, next to an rsync daemon."""
    files = args.sts_tree
    src = os.path.join(work, "sts-src")
    make_tree(src, files)
    daemon = RsyncDaemon(work, os.path.join(work, "rsync-dst"))
    pairs = []
    try:
        dst = os.path.join(work, "sts-dst")
        pairs = sts_pairs(args, work, "ststree", src, dst)
        first = Row(f"STS first run, {files} files, dest root missing", "rsync daemon")
        nothing = Row(f"STS nothing to do, {files} files", "rsync daemon")

        def ours(pair, clear):
            near, far = pair
            if clear:
                rm(dst)
            warm([src])
            took, peak = near.run("ststree", others=[far])
            if pair is pairs[0] and not same(src, dst):
                (first if clear else nothing).extra = "DEST DIFFERS"
            return took, {"1 near": peak.get("ours", 0), "2 far": peak.get("other0", 0)}

        def theirs(clear):
            if clear:
                rm(daemon.path)
                os.makedirs(daemon.path)
            warm([src])
            return daemon.push(src)
        measure(first, args.rounds, lambda p: ours(p, True), lambda: theirs(True), pairs)
        pairs[0][0].run("ststree")
        daemon.push(src)
        measure(nothing, args.rounds, lambda p: ours(p, False), lambda: theirs(False), pairs)
        rows += [first, nothing]
    finally:
        daemon.stop()
        for near, far in pairs:
            near.stop()
            far.stop()
        rm(daemon.path)
        rm(src)
        rm(os.path.join(work, "sts-dst"))


def case_realtime(args, work, rows):
    samples = 20
    for kind in ("RTF", "RTD"):
        src, ldst = os.path.join(work, "rt-src"), os.path.join(work, "rt-lsyncd")
        dsts = [os.path.join(work, "rt-dst")] + ([os.path.join(work, "rt-dst-base")] if args.base else [])
        for p in [src, ldst] + dsts:
            rm(p)
            os.makedirs(p)
        with open(os.path.join(src, "seed.txt"), "w") as f:
            f.write("seed")
        srvs = servers(args, work, "srv-" + kind.lower())
        conf = os.path.join(work, "lsyncd.conf")
        with open(conf, "w") as f:
            f.write('settings { nodaemon = true, logfile = "%s/lsyncd.log" }\n'
                    'sync { default.rsync, source = "%s", target = "%s", delay = 0 }\n' % (work, src, ldst))
        lsyncd = subprocess.Popen(["lsyncd", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for srv, dst in zip(srvs, dsts):
                srv.add("rt", kind, src, dst)
                srv.cli("-start_command", "rt")
            for _ in range(500):
                if all(os.path.exists(os.path.join(d, "seed.txt")) for d in dsts + [ldst]):
                    break
                time.sleep(0.01)
            row = Row(f"{kind} one write seen at the destination (s)", "lsyncd (delay 0)")

            def wait_all(paths, text, limit=10):
                """Seconds until each path holds text, all watched at once."""
                start = time.monotonic()
                seen = [float("nan")] * len(paths)
                while time.monotonic() - start < limit and any(v != v for v in seen):
                    for k, path in enumerate(paths):
                        if seen[k] != seen[k]:
                            try:
                                with open(path) as f:
                                    if f.read() == text:
                                        seen[k] = time.monotonic() - start
                            except OSError:
                                pass
                    time.sleep(0.001)
                return seen
            for i in range(samples):
                text = f"write {i}"
                name = f"file{i % 4}.txt"
                with open(os.path.join(src, name), "w") as f:
                    f.write(text)
                seen = wait_all([os.path.join(d, name) for d in dsts] + [os.path.join(ldst, name)], text)
                row.add(seen[0], seen[-1], {"ours": tree_rss(srvs[0].proc.pid)}, tree_rss(lsyncd.pid))
                if args.base:
                    row.add_base(seen[1], {"base": tree_rss(srvs[1].proc.pid)})
                time.sleep(0.2)
            rows.append(row)
        finally:
            for srv in srvs:
                srv.cli("-stop_command", "rt", check=False)
            lsyncd.terminate()
            lsyncd.wait()
            stop_all(srvs)
            for p in [src, ldst] + dsts:
                rm(p)


def print_table(rows, header, out, with_base):
    cols = ["case", "ours s median [range]", "peer", "peer s median [range]", "ratio",
            "our peak MiB", "peer peak MiB", "goal", "met"]
    if with_base:
        cols += ["base s median [range]", "base peak MiB", "ours/base", "within 10%"]
    cols.append("notes")
    lines = [header, "", "| " + " | ".join(cols) + " |", "|" + "---|" * len(cols)]
    for r in rows:
        lines.append("| " + " | ".join(r.cells(with_base)) + " |")
    text = "\n".join(lines)
    print(text)
    if out:
        with open(out, "w") as f:
            f.write(text + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--build", default=os.path.join(os.path.dirname(here), "build"))
    ap.add_argument("--work", default="/tmp")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--base", default="", help="a build directory of an earlier build, run beside ours")
    ap.add_argument("--only", default="", help="comma-separated: tree,big,gib,twoway,sts,ststree,rt")
    ap.add_argument("--trees", dest="tree_sizes", default="", help="comma-separated file counts of the tree cases")
    ap.add_argument("--rounds", type=int, default=3,
                    help="rounds of each case, 3 unless given (a full run's server-to-server rows take at least 5)")
    ap.add_argument("--out", default="")
    args = ap.parse_args()
    if args.rounds < 1:
        ap.error("--rounds must be at least 1")
    args.ours = Build(args.build)
    args.base = Build(args.base) if args.base else None
    if args.quick:
        args.trees, args.big, args.gib, args.two_way_files, args.sts_rounds = [10000], 50 * MiB, 256 * MiB, 2000, \
            args.rounds
        args.sts_tree = 2000
    else:
        args.trees, args.big, args.gib, args.two_way_files, args.sts_rounds = [10000, 50000, 200000], 200 * MiB, GiB, 10000, \
            max(5, args.rounds)
        args.sts_tree = 5000
    if args.tree_sizes:
        args.trees = [int(n) for n in args.tree_sizes.split(",")]
    only = set(filter(None, args.only.split(",")))
    want = lambda c: not only or c in only
    for tool in ("rsync", "lsyncd", "unison"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/setup.sh")
    work = tempfile.mkdtemp(prefix="cbl-bench-all-", dir=args.work)
    load = os.getloadavg()
    started = time.monotonic()
    rows = Rows(bool(args.base))
    try:
        if want("tree"):
            for n in args.trees:
                case_tree(args, work, n, rows)
        if want("big") or want("sts"):
            src = case_big_files(args, work, rows) if want("big") else None
            if src is None:
                src = os.path.join(work, "src")
                os.makedirs(src)
                for i in range(20):
                    make_big(os.path.join(src, f"big{i:02d}.bin"), args.big, i)
            if want("sts"):
                case_sts(args, work, src, rows)
            rm(src)
        if want("ststree"):
            case_sts_tree(args, work, rows)
        if want("gib"):
            case_one_gib(args, work, rows)
        if want("twoway"):
            case_two_way(args, work, rows)
        if want("rt"):
            case_realtime(args, work, rows)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    header = (f"Cobalith benchmarks ({'quick' if args.quick else 'full'}), {args.rounds} round{'' if args.rounds == 1 else 's'}, "
              f"{os.cpu_count()} cores, load average "
              f"{load[0]:.1f} at the start and {os.getloadavg()[0]:.1f} at the end, {time.monotonic() - started:.0f} s")
    if args.base:
        header += f"; ours: {os.path.abspath(args.build)}, base: {os.path.dirname(args.base.cblsrv)}"
    print_table(rows, header, args.out, bool(args.base))


if __name__ == "__main__":
    main()
