"""Harness for the web interface's end-to-end tests (run by /usr/bin/python3).

    import webtest
    with webtest.Server() as srv:                 # real cblsrv -console, own home and ports
        code, headers, body = srv.get("/status?sid=x")          # raw HTTP, no redirects
        code, headers, body = srv.post("/login", {"username": "admin", "password": "tulip"})
        sid = srv.login()                          # the session id of the shipped login
        with webtest.Browser() as b:               # headless Chromium under Selenium
            sid = b.login(srv)                     # through the login form
            b.get(srv, "status", sid)              # opens srv.url("status?sid=...")
            b.screenshot("status")                 # $CBL_BIN/screenshots/web/status.png

Server(extra_args=(), start=True): a fresh COBALITH_HOME in a temporary directory,
free control and web-access ports on loopback, the web switch on (the default of a
new configuration) and HttpdDir at the source tree's server/web/resources (the default of
a configuration made by a build run). Attributes:
home, control_port, web_port, pid, base ("http://127.0.0.1:<web_port>/"). stop() ends
the process by its pid (SIGTERM, then SIGKILL) and keeps its output in srv.output().
Server.second() starts another independent server (for server-to-server commands);
Server(sts_transfers=True) seeds its profile with server-to-server transfers enabled;
Server(prefix=[...]) starts cblsrv through that command (setpriv, for instance).
make_tree(root, files) / same_tree(a, b) build and compare small directory trees.

Environment: CBL_BIN (build directory) and CBL_SRC (source tree), as ctest sets them.
"""
import atexit
import http.client
import os
import shutil
import signal
import re
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import loopback_ports  # noqa: E402

CBL_BIN = os.environ.get("CBL_BIN", os.path.join(os.path.dirname(__file__), "../../../build"))
CBL_SRC = os.environ.get("CBL_SRC", os.path.join(os.path.dirname(__file__), "../../.."))
LOGIN = ("admin", "tulip")


def build_version():
    """The product version the build wrote into its version header."""
    with open(os.path.join(CBL_BIN, "generated/common/base/QLX_Version.h")) as f:
        return re.search(r'#define QLX_VERSION_STRING "([^"]+)"', f.read()).group(1)


def free_port():
    return loopback_ports.free_port()


def wait_for(predicate, timeout=30.0, step=0.1, what="condition"):
    """Polls predicate until it returns a true value; raises AssertionError on time-out."""
    end = time.time() + timeout
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


def screenshot_dir():
    d = os.path.join(CBL_BIN, "screenshots", "web")
    os.makedirs(d, exist_ok=True)
    return d


class PortTaken(Exception):
    pass


class Server:
    def __init__(self, extra_args=(), start=True, sts_transfers=False, prefix=()):
        self.home = tempfile.mkdtemp(prefix="cblweb-")
        self.control_port = free_port()
        self.web_port = free_port()
        self.base = "http://127.0.0.1:%d/" % self.web_port
        self.extra_args = list(extra_args)
        self.prefix = list(prefix)
        self.proc = None
        self.pid = None
        self._started = False
        self._log_from = 0
        self._log = os.path.join(self.home, "server.out")
        if sts_transfers:
            self.seed_sts_transfers()
        if start:
            self.start()

    def seed_sts_transfers(self):
        """Writes "Enable Server-To-Server File Transfers" = 1 into the (new) profile."""
        env = dict(os.environ, COBALITH_HOME=self.home, CBL_SEED_STS_TRANSFERS="1")
        subprocess.run([os.path.join(CBL_BIN, "tests", "test_cli"), "--gtest_filter=SuiteSeed.*",
                        "--gtest_brief=1"], env=env, check=True, stdout=subprocess.DEVNULL)

    # ---- process ----
    def start(self):
        # A free port can be taken by a parallel test between the pick and the
        # server's bind; a first start then picks fresh ports, a restart keeps them.
        for attempt in range(5):
            env = dict(os.environ, COBALITH_HOME=self.home)
            args = self.prefix + [os.path.join(CBL_BIN, "cblsrv"), "-console", "-control_port",
                    str(self.control_port), "-web_access_port", str(self.web_port)] + self.extra_args
            self._out = open(self._log, "ab")
            self._log_from = self._out.tell()
            self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=self._out,
                                         stderr=subprocess.STDOUT)
            self.pid = self.proc.pid
            try:
                wait_for(self._answers, timeout=30, what="the web interface on port %d" % self.web_port)
                self._started = True
                return
            except PortTaken:
                self.stop()
                if self._started or attempt == 4:
                    raise AssertionError("server could not take its ports:\n" + self.output())
                self.control_port = free_port()
                self.web_port = free_port()
                self.base = "http://127.0.0.1:%d/" % self.web_port
            except AssertionError:
                self.stop()
                raise AssertionError("server did not start:\n" + self.output())

    def _answers(self):
        ended = self.proc.poll() is not None
        started = self.output(self._log_from)
        for port in (self.web_port, self.control_port):
            if re.search(r"Cannot start (web )?server on port (- )?%d " % port, started):
                raise PortTaken()
        if ended:
            raise AssertionError("server ended early:\n" + self.output())
        # Until then the port may still be another process's.
        if "Initialization Completed" not in started:
            return False
        try:
            code, _, _ = self.get("/login")
            return code == 200
        except (OSError, http.client.HTTPException):
            return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.proc.wait(timeout=30)
        if self.proc:
            self._out.close()
        self.proc = None

    def output(self, start=0):
        """What the server printed, from byte start of its log on."""
        try:
            with open(self._log, "rb") as f:
                f.seek(start)
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()

    def second(self, extra_args=(), sts_transfers=False):
        return Server(extra_args, sts_transfers=sts_transfers)

    # ---- raw HTTP ----
    def url(self, target):
        return self.base + target.lstrip("/")

    def request(self, method, target, body=None, headers=None, timeout=90):
        """One request as sent (target not normalised). Returns (status, headers dict lower-case, bytes)."""
        c = http.client.HTTPConnection("127.0.0.1", self.web_port, timeout=timeout)
        try:
            h = {"Host": "127.0.0.1:%d" % self.web_port}
            h.update(headers or {})
            c.request(method, target, body=body, headers=h)
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def get(self, target, headers=None):
        return self.request("GET", target, headers=headers)

    def post(self, target, fields, headers=None):
        h = {"Content-Type": "application/x-www-form-urlencoded"}
        h.update(headers or {})
        return self.request("POST", target, urllib.parse.urlencode(fields), h)

    def login(self, user=LOGIN[0], password=LOGIN[1]):
        code, headers, body = self.post("/login", {"username": user, "password": password})
        assert code == 303, (code, body)
        loc = headers["location"]
        assert loc.startswith("status?sid="), loc
        return loc.split("sid=", 1)[1]


class Browser:
    """Headless Chromium driven by Selenium (Debian's chromium and chromium-driver)."""

    def __init__(self, width=1280, height=860):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.mkdtemp(prefix="cblweb-chrome-")
        opts = webdriver.ChromeOptions()
        opts.binary_location = "/usr/bin/chromium"
        for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--disable-dev-shm-usage", "--user-data-dir=" + self.profile,
                  "--window-size=%d,%d" % (width, height)):
            opts.add_argument(a)
        if os.geteuid() == 0:
            opts.add_argument("--no-sandbox")
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
        self.driver.set_page_load_timeout(90)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def get(self, srv, page, sid=None, **params):
        q = dict(params)
        if sid:
            q = dict(sid=sid, **params)
        target = page + ("?" + "&".join("%s=%s" % kv for kv in q.items()) if q else "")
        self.driver.get(srv.url(target))

    def login(self, srv, user=LOGIN[0], password=LOGIN[1]):
        from selenium.webdriver.common.by import By
        self.driver.get(srv.url("/"))
        self.driver.find_element(By.NAME, "username").send_keys(user)
        self.driver.find_element(By.NAME, "password").send_keys(password)
        self.driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
        wait_for(lambda: "sid=" in self.driver.current_url, what="the status page after login")
        return self.driver.current_url.split("sid=", 1)[1].split("&", 1)[0]

    def screenshot(self, name):
        path = os.path.join(screenshot_dir(), name + ".png")
        self.driver.save_screenshot(path)
        return path


def scratch_dir(prefix):
    """A temporary directory removed when the test program ends."""
    path = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, path, True)
    return path


def make_tree(root, files):
    """files: {relative path: bytes or str}. Creates directories as needed."""
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)


def tree_of(root):
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = f.read()
    return out


def same_tree(a, b):
    return tree_of(a) == tree_of(b)


def run_tests(namespace, argv):
    """Runs the test_ functions of namespace named in argv[1:] (all of them
    when none is named), printing each one's outcome; 1 when any failed."""
    names = argv[1:] or [n for n in sorted(namespace) if n.startswith("test_")]
    failed = 0
    for name in names:
        print("RUN  ", name, flush=True)
        start = time.time()
        try:
            namespace[name]()
            print("OK    %s (%.1f s)" % (name, time.time() - start), flush=True)
        except Exception:
            failed += 1
            traceback.print_exc()
            print("FAIL ", name, flush=True)
    print("%d test(s), %d failed" % (len(names), failed))
    return 1 if failed else 0
