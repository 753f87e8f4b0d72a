"""The web port against a hostile client (called by tests/e2e/web_hostile.sh).

One real cblsrv; each row of CASES is one attack and what must hold after it. The login
throttle row locks root out on loopback, so it runs last.
"""
import html
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import webtest

SLOW = os.environ.get("CBL_SLOW", "") == "1"


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def raw(port, data, host="127.0.0.1", timeout=10.0, source=None):
    """Sends data, gives what came back until the server closed or went quiet."""
    s = socket.create_connection((host, port), timeout=timeout, source_address=source)
    try:
        try:
            s.sendall(data)
        except OSError:
            pass
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except (socket.timeout, OSError):
                break
            if not chunk:
                break
            out += chunk
        return out
    finally:
        s.close()


def status_of(reply):
    m = re.match(rb"HTTP/1\.[01] (\d+)", reply)
    return int(m.group(1)) if m else None


def message(body):
    m = re.search(r"<p>(.*?)</p>", body if isinstance(body, str) else body.decode("utf-8", "replace"), re.S)
    return html.unescape(m.group(1)) if m else None


def external_address():
    try:
        out = subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
    except OSError:
        return None
    for a in out:
        if ":" not in a and not a.startswith("127."):
            return a
    return None


def cli(srv, *args, user=None):
    env = dict(os.environ, COBALITH_HOME=srv.home)
    env.pop("COBALITH_PASSWORD", None)
    r = subprocess.run([os.path.join(webtest.CBL_BIN, "cobalith"), "-port", str(srv.control_port)] + list(args),
                       env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout + r.stderr


def post(srv, target, fields, sid=None, headers=None):
    if sid:
        target += ("&" if "?" in target else "?") + "sid=" + sid
    code, hdrs, body = srv.post(target, fields, headers)
    return code, hdrs.get("location", ""), body.decode("utf-8", "replace")


def start_server(make):
    """A server from make(); a free port can be taken by another test before the server binds it."""
    for attempt in range(3):
        try:
            return make()
        except AssertionError:
            if attempt == 2:
                raise


def second_server(srv):
    return start_server(srv.second)


def command_id(srv, sid, name):
    _, _, body = srv.get("/get_status?sid=" + sid)
    m = re.search(r"<command id='(\d+)' name='%s'" % re.escape(name), body.decode())
    return int(m.group(1)) if m else None


# ---- the cases ---------------------------------------------------------------

def big_bodies(srv, sid):
    """Unauthenticated bodies cost a bounded, small amount of memory, and it comes back."""
    before = rss_kib(srv.pid)
    fields = b"a=1&" * (16 << 20)
    results = []

    def one(kind):
        head = b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        if kind != "length":
            # A small Content-Length beside the chunks is no length of the body.
            if kind == "chunked+length":
                head += b"Content-Length: 10\r\n"
            s = socket.create_connection(("127.0.0.1", srv.web_port), timeout=20)
            s.sendall(head + b"Transfer-Encoding: chunked\r\n\r\n")
            sent = 0
            try:
                while sent < len(fields):
                    part = fields[sent:sent + (1 << 20)]
                    s.sendall(b"%x\r\n" % len(part) + part + b"\r\n")
                    sent += len(part)
            except OSError:
                pass  # the server ended it: that is the point
            s.close()
            results.append((kind, sent < len(fields)))
        else:
            reply = raw(srv.web_port, head + b"Content-Length: %d\r\n\r\n" % len(fields) + fields[:1 << 20])
            results.append(("length", status_of(reply) == 413))

    kinds = ("length", "chunked", "chunked+length")
    threads = [threading.Thread(target=one, args=(kinds[i % 3],)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    grown = rss_kib(srv.pid) - before
    assert all(ok for _, ok in results), results
    assert grown < 40 * 1024, "server grew by %d KiB under six 64 MiB bodies" % grown
    # A single field of a few MiB, too.
    reply = raw(srv.web_port, b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                b"application/x-www-form-urlencoded\r\nContent-Length: 9000000\r\n\r\nusername=" + b"a" * 100000)
    assert status_of(reply) == 413, reply[:200]


def many_fields(srv, sid):
    """More fields than a form has is refused before they are decoded, with and without a session."""
    for target in ("/login", "/add_command?sid=" + sid):
        body = "&".join("f%d=1" % i for i in range(2000))
        code, _, _ = srv.post(target, dict(urllib.parse.parse_qsl(body)))
        assert code == 413, (target, code)
    # A big multipart upload is for the restore page with a session only.
    big = b"x" * (200 << 10)
    boundary = "b0undary"
    body = ("--%s\r\nContent-Disposition: form-data; name=\"backup_file\"; filename=\"b.tmb\"\r\n\r\n" % boundary
            ).encode() + big + ("\r\n--%s--\r\n" % boundary).encode()
    ctype = {"Content-Type": "multipart/form-data; boundary=" + boundary}
    code, _, _ = srv.request("POST", "/add_command?sid=" + sid, body, ctype)
    assert code == 413, code
    code, _, _ = srv.request("POST", "/restore_configuration?sid=0123", body, ctype)
    assert code == 413, code
    code, _, text = srv.request("POST", "/restore_configuration?sid=" + sid, body, ctype)
    assert code == 200 and message(text) == "The specified configuration file is invalid." or \
        message(text).startswith("Error loading configuration file"), (code, message(text))
    assert not os.listdir(os.path.join(srv.home, "state", "uploads")), "upload left behind"


def per_address_cap(srv, sid):
    """A remote peer holding all it may still leaves room; a loopback login is served."""
    ext = external_address()
    if not ext:
        print("  no address but loopback: skipped")
        return
    held = []
    for _ in range(60):
        try:
            s = socket.create_connection((ext, srv.web_port), timeout=5)
            s.sendall(b"GET /login HTTP/1.1\r\nHost: x\r\nX-Slow: ")
            held.append(s)
        except OSError:
            break
    time.sleep(0.5)
    alive = 0
    for s in held:
        s.settimeout(0.2)
        try:
            if s.recv(1) != b"":
                alive += 1
        except socket.timeout:
            alive += 1  # still open, still waiting for the rest
        except OSError:
            pass
    assert alive <= 16, "%d connections held from one remote address" % alive
    code, location, _ = post(srv, "/login", {"username": "admin", "password": "tulip"})
    assert code == 303 and "sid=" in location, code
    for s in held:
        s.close()


def trickle_until_closed(srv, head, byte, limit):
    """Sends head, then byte after byte; seconds until the server closed the
    connection (None when it was still open after limit seconds)."""
    s = socket.create_connection(("127.0.0.1", srv.web_port), timeout=5)
    s.sendall(head)
    t0 = time.time()
    ended = None
    while time.time() - t0 < limit:
        try:
            s.sendall(byte)
            s.settimeout(2)
            if s.recv(1) == b"":
                ended = time.time() - t0
                break
        except socket.timeout:
            continue
        except OSError:
            ended = time.time() - t0
            break
    s.close()
    return ended


def header_deadline(srv, sid):
    """A header sent a byte at a time is cut off at its deadline, although each byte comes well within the idle time."""
    ended = trickle_until_closed(srv, b"GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n", b"X", 40)
    assert ended is not None and ended < 30, "slow header still open after %s s" % ended


def body_deadline(srv, sid):
    """A body trickled in a byte at a time is cut off at its deadline."""
    ended = trickle_until_closed(srv, b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 b"Content-Type: application/x-www-form-urlencoded\r\n"
                                 b"Content-Length: 4000\r\n\r\n", b"a", 60)
    assert ended is not None and ended < 40, "slow body still open after %s s" % ended


def host_refused(srv, sid):
    """A name rebound to this address by another site is not answered, on any page; nor is a request that names
    no host, or two."""
    for host in (b"evil.example", b"evil.example:%d" % srv.web_port, b"127.0.0.1.evil.example"):
        for req in (b"GET /login HTTP/1.1\r\nHost: " + host + b"\r\nConnection: close\r\n\r\n",
                    b"POST /login HTTP/1.1\r\nHost: " + host + b"\r\nContent-Type: application/x-www-form-urlencoded"
                    b"\r\nContent-Length: 29\r\nConnection: close\r\n\r\nusername=admin&password=tulip"):
            reply = raw(srv.web_port, req)
            assert status_of(reply) == 421, (host, reply[:120])
            assert b"sid=" not in reply
    # No Host, an empty one, a port that is no number, a second Host after ours.
    login = b"username=admin&password=tulip"
    for head in (b"GET /login HTTP/1.1\r\n", b"GET /login HTTP/1.0\r\n", b"GET /login HTTP/1.1\r\nHost:\r\n",
                 b"GET /login HTTP/1.1\r\nHost: 127.0.0.1:evil\r\n", b"GET /login HTTP/1.1\r\nHost: 127.0.0.1:\r\n",
                 b"GET /login HTTP/1.1\r\nHost: 127.0.0.1:99999\r\n", b"GET /login HTTP/1.1\r\nHost: [::1]evil\r\n",
                 b"GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n",
                 b"POST /login HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 b"Content-Length: %d\r\n" % len(login)):
        reply = raw(srv.web_port, head + b"Connection: close\r\n\r\n" + (login if head.startswith(b"POST") else b""))
        assert status_of(reply) == 421, (head, reply[:120])
        assert b"sid=" not in reply
    for host in (b"localhost:%d" % srv.web_port, b"127.0.0.1", b"[::1]:1", b"[::1]", socket.gethostname().encode()):
        reply = raw(srv.web_port, b"GET /login HTTP/1.1\r\nHost: " + host + b"\r\nConnection: close\r\n\r\n")
        assert status_of(reply) == 200, (host, reply[:120])


def headers_of(reply):
    head = reply.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")[1:]
    return [(k.strip().lower(), v.strip()) for k, v in (line.split(":", 1) for line in head if ":" in line)]


def framing_refused(srv, sid):
    """No reply of any kind may be framed by another page, a stored report shown inline included."""
    reports = os.path.join(srv.home, "reports")
    os.makedirs(reports, exist_ok=True)
    with open(os.path.join(reports, "cblith_frame.txt"), "w") as f:
        f.write("report\n")
    login = b"username=admin&password=tulip"
    rows = [
        (b"GET /login", b"", 200, False),
        (b"POST /login", b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" %
         len(login) + login, 303, False),
        (b"GET /no_such_page", b"", 404, False),
        (b"GET /resources/cobalith.css", b"", 200, False),
        (b"GET /reports/cblith_frame.txt?sid=" + sid.encode(), b"", 200, True),
        (b"GET /login", b"Host: evil.example\r\n", 421, False),
    ]
    for line, extra, want, sandbox in rows:
        host = b"" if extra.startswith(b"Host:") else b"Host: 127.0.0.1\r\n"
        if extra.startswith(b"Content-Type"):
            rest = b"Connection: close\r\n" + extra
        else:
            rest = extra + b"Connection: close\r\n\r\n"
        reply = raw(srv.web_port, line + b" HTTP/1.1\r\n" + host + rest)
        hdrs = headers_of(reply)
        csp = [v for k, v in hdrs if k == "content-security-policy"]
        assert status_of(reply) == want, (line, reply[:200])
        assert ("x-frame-options", "DENY") in hdrs, (line, hdrs)
        assert len(csp) == 1 and "frame-ancestors 'none'" in csp[0], (line, csp)
        assert ("sandbox" in csp[0]) == sandbox, (line, csp)


def nul_in_fields(srv, sid):
    """A NUL in a field's name or value refuses the whole request: never read as the text before it."""
    form = {"Content-Type": "application/x-www-form-urlencoded"}
    boundary = "b0undary"
    multipart = {"Content-Type": "multipart/form-data; boundary=" + boundary}

    def part(name, value):
        return ("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n--%s--\r\n" %
                (boundary, name, value, boundary)).encode("latin-1")
    rows = [
        ("/login", b"username=admin&password=tulip%00junk", form),
        ("/login", b"username=admin%00x&password=tulip", form),
        ("/login", b"username=admin&password=tulip&x%00y=1", form),
        ("/add_command?sid=" + sid, b"command_name=Nul%00Cut&command_type=2", form),
        ("/add_command?sid=" + sid, part("command_name", "Nul\0Cut"), multipart),
    ]
    for target, body, headers in rows:
        code, hdrs, _ = srv.request("POST", target, body, headers)
        assert code == 400 and "sid=" not in hdrs.get("location", ""), (target, body, code)
    assert command_id(srv, sid, "Nul") is None


def null_origin(srv, sid):
    """A foreign page's form under no-referrer (Origin: null) creates nothing."""
    code, _, _ = post(srv, "/add_command", {"command_name": "Forged", "command_type": "2"}, sid,
                      {"Origin": "null"})
    assert code == 403, code
    assert command_id(srv, sid, "Forged") is None
    code, _, _ = post(srv, "/add_command", {"command_name": "Own", "command_type": "2"}, sid,
                      {"Origin": "http://127.0.0.1:%d" % srv.web_port})
    assert code == 303, code


AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def as_nobody(srv, method, target, body="", times=1):
    """The web's answer to a request sent by account 65534, times at once; the last answer's
    status, Location and body."""
    script = ("import http.client,threading\n"
              "def one(out):\n"
              "    c=http.client.HTTPConnection('127.0.0.1',%d,timeout=60)\n"
              "    c.request(%r,%r,%r,{'Content-Type':'application/x-www-form-urlencoded'});r=c.getresponse()\n"
              "    out.append('%%d %%s %%s' %% (r.status, r.getheader('Location') or '', r.read().decode()))\n"
              "out=[];ts=[threading.Thread(target=one,args=(out,)) for _ in range(%d)]\n"
              "[t.start() for t in ts];[t.join() for t in ts];print(out[-1])") % (srv.web_port, method, target,
                                                                                 body, times)
    out = subprocess.run(AS_NOBODY + ["/usr/bin/python3", "-c", script], capture_output=True, text=True,
                         timeout=120, cwd="/")
    assert out.returncode == 0, out.stderr
    return out.stdout


def wrong_uid(srv, sid):
    """Another local account gets no session from the shipped login, nor the use
    of root's: the session holds the rule the login holds. Root gets both."""
    def as_nobody_one(method, target, body=""):
        return as_nobody(srv, method, target, body)

    out = as_nobody_one("POST", "/login", "username=admin&password=tulip")
    assert out.startswith("200 "), out[:200]
    assert message(out) == "The specified user name and/or password is incorrect.", out[:300]
    assert "refused - the server login is still the shipped one" in srv.output()
    code, location, _ = post(srv, "/login", {"username": "admin", "password": "tulip"})
    assert code == 303 and "sid=" in location
    for method, target, body in (("GET", "/status?sid=" + sid, ""),
                                 ("POST", "/add_command?sid=" + sid, "command_name=Nobody&command_type=2")):
        out = as_nobody_one(method, target, body)
        assert message(out) == "Session ID is invalid.", (target, out[:300])
    assert command_id(srv, sid, "Nobody") is None
    code, _, body = srv.get("/status?sid=" + sid)
    assert code == 200 and message(body) != "Session ID is invalid.", body[:300]
    # The control port holds the same rule: the utility as 65534 is refused, as root let in.
    home = tempfile.mkdtemp(prefix="cblweb-nobody-")
    os.chmod(home, 0o777)
    env = dict(os.environ, COBALITH_HOME=home, HOME=home)
    env.pop("COBALITH_PASSWORD", None)
    tool = [os.path.join(webtest.CBL_BIN, "cobalith"), "-port", str(srv.control_port), "-show_commands"]
    try:
        other = subprocess.run(AS_NOBODY + tool, env=env,
                               capture_output=True, text=True, timeout=60, cwd="/")
        assert other.returncode != 0 and "authentication failed" in other.stdout + other.stderr, other.stdout
        own = subprocess.run(tool, env=env, capture_output=True, text=True, timeout=60, cwd="/")
        assert own.returncode == 0, own.stdout + own.stderr
    finally:
        shutil.rmtree(home, ignore_errors=True)


class FakeSmtp:
    """A listener that speaks enough SMTP for a login and keeps what the client sent."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.lines = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            f = c.makefile("rwb")
            f.write(b"220 fake\r\n"), f.flush()
            pending = 0  # credential lines still to come after an AUTH
            for line in f:
                self.lines.append(line.decode("latin-1").strip())
                cmd = line.upper()
                if pending:
                    pending -= 1
                    f.write(b"334 \r\n" if pending else b"235 ok\r\n")
                elif cmd.startswith((b"EHLO", b"HELO")):
                    f.write(b"250-fake\r\n250 AUTH PLAIN LOGIN\r\n")
                elif cmd.startswith(b"AUTH"):
                    words = cmd.split()
                    pending = 0 if len(words) > 2 else (2 if words[1:2] == [b"LOGIN"] else 1)
                    f.write(b"334 \r\n" if pending else b"235 ok\r\n")
                elif cmd.startswith(b"QUIT"):
                    f.write(b"221 bye\r\n"), f.flush()
                    break
                else:
                    f.write(b"250 ok\r\n")
                f.flush()
            c.close()


def smtp_redirect(srv, sid):
    """A new SMTP server without a password never gets the stored one."""
    fields = {"smtp_enable": "on", "smtp_server": "127.0.0.1", "smtp_port": "1", "smtp_login": "on",
              "smtp_user": "mailer", "smtp_password": "Stored-Smtp-Secret", "smtp_connect_mode": "0",
              "smtp_email_address": "a@example.test"}
    code, _, text = post(srv, "/setup_smtp", fields, sid)
    assert code == 200, (code, message(text))
    evil = FakeSmtp()
    moved = dict(fields, smtp_port=str(evil.port))
    del moved["smtp_password"]
    post(srv, "/setup_smtp", moved, sid)
    post(srv, "/test_smtp", {"x": "1"}, sid)
    import base64
    assert any(l.upper().startswith("AUTH") for l in evil.lines), evil.lines
    seen = " ".join(evil.lines)
    decoded = ""
    for word in seen.split():
        try:
            decoded += base64.b64decode(word + "==").decode("latin-1") + " "
        except Exception:
            pass
    assert "Stored-Smtp-Secret" not in seen + decoded, evil.lines


def restored_reports_directory(srv, sid):
    """A restored backup keeps the server's own directories; only the server's own reports are served."""
    with second_server(srv) as other:
        osid = other.login()
        _, _, body = other.get("/backup_configuration?sid=" + osid)
        link = re.search(r"href='(resources/[^'?]+\?sid=[^']+)'", body.decode()).group(1)
        code, _, backup = other.get("/" + link)
        assert code == 200 and backup
    boundary = "b0undary"
    body = ("--%s\r\nContent-Disposition: form-data; name=\"backup_file\"; filename=\"b.tmb\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" % boundary).encode() + backup + \
        ("\r\n--%s--\r\n" % boundary).encode()
    code, _, text = srv.request("POST", "/restore_configuration?sid=" + sid, body,
                                {"Content-Type": "multipart/form-data; boundary=" + boundary})
    assert code == 303, (code, message(text))
    out = srv.output()
    assert "Restore Configuration - the reports directory stays %s/reports" % srv.home in out, out[-3000:]
    sid = srv.login()
    reports = os.path.join(srv.home, "reports")
    os.makedirs(reports, exist_ok=True)
    for name, owner, served in (("shadow", 0, False), ("cblith_other.txt", 65534, False),
                                ("cblith_own.txt", os.geteuid(), True)):
        path = os.path.join(reports, name)
        with open(path, "w") as f:
            f.write("secret-%s\n" % name)
        os.chown(path, owner, owner)
        code, _, got = srv.get("/reports/%s?sid=%s" % (name, sid))
        assert (b"secret-" in got) == served, (name, code, got[:200])
    return sid


def numbers(srv, sid):
    """Negative, overflowing and trailing-junk numbers are refused with the page's message; nothing is stored,
    not even the other fields of the form."""
    good = {"max_total_errors": "7", "max_cons_errors": "5", "max_retry_count": "3", "def_retry_delay": "1"}
    code, _, _ = post(srv, "/setup_error_logs", good, sid)
    assert code == 303, code
    rows = [
        ("/setup_error_logs", {"max_total_errors": "-1"}, "Invalid max command errors - -1"),
        ("/setup_error_logs", {"max_total_errors": "4294967297"}, "Invalid max command errors - 4294967297"),
        ("/setup_error_logs", {"max_cons_errors": "12abc"}, "Invalid max consecutive errors - 12abc"),
        ("/setup_error_logs", {"send_reports_interval": "-1"}, "Invalid status reports interval - -1"),
        ("/add_command", {"command_name": "Neg", "command_type": "-1"}, "Cannot access command type post data field."),
        ("/add_command", {"command_name": "Neg", "command_type": "4294967298"},
         "Cannot access command type post data field."),
        ("/save_statistics", {"report_format": "-1"}, "Invalid report format - -1"),
    ]
    for target, fields, want in rows:
        _, _, text = post(srv, target, fields, sid)
        assert message(text) == want, (target, fields, message(text))
    _, _, text = post(srv, "/add_command", {"command_name": "Modes", "command_type": "2"}, sid)
    cid = command_id(srv, sid, "Modes")
    _, _, text = post(srv, "/edit_command?cid=%d" % cid, {"command_name": "Modes", "source_dir": "/s",
                                                         "dest_dir": "/d", "sync_mode": "-1"}, sid)
    assert message(text) == "Invalid sync mode - -1", message(text)
    _, _, form = srv.get("/edit_command?sid=%s&cid=%d" % (sid, cid))
    assert "name='source_dir' maxlength='4096' value=''" in form.decode(), "directories of a refused form stored"
    _, _, page = srv.get("/setup_error_logs?sid=" + sid)
    assert "name='max_total_errors' maxlength='8' value='7'" in page.decode(), "a refused value was stored"
    assert command_id(srv, sid, "Neg") is None


def long_texts(srv, sid):
    """A directory or address longer than the configuration keeps is refused, never stored cut short, and
    nothing of its form is applied; one at the limit is kept whole."""
    kept = "/" + "d" * 4094
    good = {"save_error_logs": "on", "error_logs_dir": "/var/tmp/cbl-errors", "max_total_errors": "7",
            "send_notifications": "on", "email_address": "ops@example.test"}
    rows = [
        ({"error_logs_dir": kept + "x"}, "Error logs directory is too long."),
        ({"email_address": "a" * 250 + "@x.test"}, "Error notifications E-Mail address is too long."),
        ({"send_status_notifications": "on", "status_notifications_address": "b" * 250 + "@x.test"},
         "Status notifications E-Mail address is too long."),
    ]
    code, _, _ = post(srv, "/setup_error_logs", good, sid)
    assert code == 303, code
    for change, want in rows:
        _, _, text = post(srv, "/setup_error_logs", dict(good, max_total_errors="9", **change), sid)
        assert message(text) == want, (list(change), message(text))
        page = srv.get("/setup_error_logs?sid=" + sid)[2].decode()
        assert "name='max_total_errors' maxlength='8' value='7'" in page, "a refused form applied its number"
        assert "value='/var/tmp/cbl-errors'" in page and "value='ops@example.test'" in page, list(change)
        assert "name='send_status_notifications'>" in page, "a refused form applied its check box"
    code, _, _ = post(srv, "/setup_error_logs", dict(good, error_logs_dir=kept), sid)
    assert code == 303, code
    assert "value='%s'" % kept in srv.get("/setup_error_logs?sid=" + sid)[2].decode()


def invalid_rule_saved(srv, sid):
    """The rule list's Save refuses a rule its own check refuses, and the live command keeps its rules."""
    src = os.path.join(srv.home, "rsrc")
    os.makedirs(src, exist_ok=True)
    post(srv, "/add_command", {"command_name": "Ruled", "command_type": "2"}, sid)
    cid = command_id(srv, sid, "Ruled")
    srv.get("/edit_command_rules?cid=%d&sid=%s" % (cid, sid))
    _, _, page = srv.get("/add_command_rule?cid=%d&pid=R&sid=%s" % (cid, sid))
    action = html.unescape(re.search(r"action='([a-z_]+_command_rule\?[^']+)'", page.decode()).group(1))
    code, _, text = srv.post("/" + action, {"rule_type": "7", "rule_operator": "0", "rule_value": "abc",
                                            "rule_units": "0"})
    text = text.decode("utf-8", "replace")
    assert message(text) == "Invalid file size - 'abc'", message(text)
    code, _, text = post(srv, "/edit_command_rules?cid=%d&rid=R" % cid, {"rules_logic": "1"}, sid)
    assert code == 200 and message(text) == "Invalid file size - 'abc'", (code, message(text))
    # The live command has no rule: a new copy shows none.
    srv.get("/edit_command_rules?cid=%d&sid=%s" % (cid, sid))
    _, _, fresh = srv.get("/edit_command_rules?cid=%d&sid=%s" % (cid, sid))
    assert "No file matching rules configured." in fresh.decode()


def other_methods(srv, sid):
    """A method a page does not take reaches no handler: DELETE and PUT delete nothing, a POST to a
    link page does nothing, and each gets an empty reply."""
    post(srv, "/add_command", {"command_name": "Methods", "command_type": "2"}, sid)
    cid = command_id(srv, sid, "Methods")
    assert cid is not None
    rows = [("DELETE", "/delete_command"), ("PUT", "/delete_command"), ("PATCH", "/stop_command"),
            ("OPTIONS", "/stop_all"), ("DELETE", "/clear_message_log"), ("POST", "/clear_message_log"),
            ("POST", "/start_command")]
    for method, target in rows:
        code, hdrs, body = srv.request(method, "%s?sid=%s&cid=%d" % (target, sid, cid), b"",
                                       {"Content-Type": "application/x-www-form-urlencoded"})
        assert (code, body, "location" in hdrs) == (200, b"", False), (method, target, code, body[:200])
    assert command_id(srv, sid, "Methods") == cid


def throttle_per_account(srv, sid):
    """Another local account's guesses, on both doors together, lock out that account only:
    its next login on either door is refused as locked out, root's right login goes in on both."""
    home = tempfile.mkdtemp(prefix="cblweb-guesser-")
    os.chmod(home, 0o777)
    env = dict(os.environ, COBALITH_HOME=home, HOME=home, COBALITH_PASSWORD="wrong")
    tool = AS_NOBODY + [os.path.join(webtest.CBL_BIN, "cobalith"), "-port", str(srv.control_port),
                        "-show_commands"]
    locked = "Login from 127.0.0.1 refused - locked out after repeated failed logins"
    try:
        # Seven on the web and three on the control port: only both doors together reach the lock-out.
        guessers = [subprocess.Popen(tool, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd="/")
                    for _ in range(3)]
        as_nobody(srv, "POST", "/login", "username=admin&password=wrong", times=7)
        for g in guessers:
            g.communicate(timeout=120)
            assert g.returncode != 0
        before = srv.output().count(locked)
        out = as_nobody(srv, "POST", "/login", "username=admin&password=wrong")
        assert message(out) == "The specified user name and/or password is incorrect.", out[:300]
        again = subprocess.run(tool, env=env, capture_output=True, text=True, timeout=120, cwd="/")
        assert again.returncode != 0, again.stdout
        assert srv.output().count(locked) == before + 2, srv.output()[-2000:]
        code, location, text = post(srv, "/login", {"username": "admin", "password": "tulip"})
        assert code == 303 and "sid=" in location, (code, location, message(text))
        own_env = dict(env)
        own_env.pop("COBALITH_PASSWORD")
        own = subprocess.run(tool[len(AS_NOBODY):], env=own_env, capture_output=True, text=True, timeout=120,
                             cwd="/")
        assert own.returncode == 0, own.stdout + own.stderr
        assert srv.output().count(locked) == before + 2, srv.output()[-2000:]
    finally:
        shutil.rmtree(home, ignore_errors=True)


def throttle_shared(srv, sid):
    """Guessing on the web locks the address out of both doors, with the control port's log lines."""
    def guess(_):
        post(srv, "/login", {"username": "admin", "password": "wrong"})
    threads = [threading.Thread(target=guess, args=(i,)) for i in range(12)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    t0 = time.time()
    code, location, text = post(srv, "/login", {"username": "admin", "password": "tulip"})
    assert code == 200 and "sid=" not in location, (code, location)
    assert message(text) == "The specified user name and/or password is incorrect."
    assert time.time() - t0 >= 1, "a locked-out answer came at once"
    assert "Login from 127.0.0.1 refused - locked out after repeated failed logins" in srv.output()
    rc, cli_out = cli(srv, "-add_command", "ViaControl", "-type", "fsd", "-source", "/a", "-dest", "/b")
    assert rc != 0, cli_out
    assert srv.output().count("Login from 127.0.0.1 refused - locked out") >= 2


# Run as another account: opens connections to the control port (from each "address=count" given)
# and holds them without a login; prints how many the server took (it greets those at once and
# closes the others), then holds them until a line comes in.
HOLDER = r"""
import socket, sys, time
port = int(sys.argv[1])
socks = []
for spec in sys.argv[2:]:
    addr, n = spec.split("=")
    for _ in range(int(n)):
        socks.append(socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(addr, 0)))
taken, end = 0, time.time() + 6
for s in socks:
    s.settimeout(max(0.05, end - time.time()))
    try:
        taken += s.recv(1) != b""
    except OSError:
        pass
print(taken, flush=True)
sys.stdin.readline()
"""


def held_on_control_port(srv):
    """Connections to the control port the server holds (established or closing on the peer's side)."""
    hexport = ":%04X" % srv.control_port
    n = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                words = line.split()
                n += words[1].endswith(hexport) and words[3] in ("01", "08")
    return n


def control_connections_per_account(srv, sid):
    """Accounts on this host holding control connections without a login: one account is one peer
    from every loopback address and gets its 128 there; it leaves room for another account, and
    accounts that fill the 1024 in all together still leave room for root's utility."""
    rows = [
        # what, holders (uid, "address=count" ...), what each gets, latecomer (uid, count), what it gets
        ("one account from two addresses", [(65534, ["127.0.0.1=130", "127.0.0.2=40"])], [128],
         (65533, "127.0.0.1=5"), 5),
        ("eight accounts fill the total", [(65520 + i, ["127.0.1.%d=128" % (i + 1)]) for i in range(8)], [128] * 8,
         (65533, "127.0.0.1=3"), 0),
    ]

    def hold(uid, plan):
        return subprocess.Popen(["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups",
                                 "/usr/bin/python3", "-c", HOLDER, str(srv.control_port)] + plan,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd="/")

    def taken(p):
        line = p.stdout.readline()
        assert line.strip().isdigit(), "holder failed: %r" % line
        return int(line)

    for what, holders, want, (late_uid, late_plan), late_want in rows:
        procs = []
        try:
            procs = [hold(uid, plan) for uid, plan in holders]
            got = [taken(p) for p in procs]
            procs.append(hold(late_uid, [late_plan]))
            late = taken(procs[-1])
            rc, out = cli(srv, "-show_commands")
            assert (got, late, rc) == (want, late_want, 0), (what, got, late, out[-300:])
        finally:
            for p in procs:
                try:
                    p.communicate("\n", timeout=30)
                except (OSError, ValueError, subprocess.TimeoutExpired):
                    p.kill()
                    p.wait()
        webtest.wait_for(lambda: held_on_control_port(srv) == 0, timeout=30, what="held connections closed")
    assert re.search(r"Connection from 127\.0\.0\.[12] refused - 128 open from there \(at most 128\)",
                     srv.output()), srv.output()[-2000:]


CASES = [
    ("memory bound under big bodies", big_bodies),
    ("many fields", many_fields),
    ("per-address cap, loopback login served", per_address_cap),
    ("header deadline", header_deadline),
    ("body deadline", body_deadline),
    ("Host refused", host_refused),
    ("framing refused", framing_refused),
    ("NUL in a field", nul_in_fields),
    ("null Origin refused", null_origin),
    ("wrong uid for the shipped login", wrong_uid),
    ("SMTP redirect", smtp_redirect),
    ("restored reports directory", restored_reports_directory),
    ("negative and overflowing numbers", numbers),
    ("too-long directory and addresses", long_texts),
    ("invalid rule saved", invalid_rule_saved),
    ("other methods refused", other_methods),
    ("control connections counted per local account", control_connections_per_account),
    ("another account's guesses lock out that account only", throttle_per_account),
    ("login throttle shared with the control port", throttle_shared),
]


def main():
    only = sys.argv[1:]
    failed = 0
    with start_server(webtest.Server) as srv:
        sid = srv.login()
        for name, fn in CASES:
            if only and fn.__name__ not in only:
                continue
            t0 = time.time()
            try:
                again = fn(srv, sid)
                if again:
                    sid = again
                print("OK    %s (%.1f s)" % (name, time.time() - t0))
            except Exception as e:  # noqa: BLE001 - every row reports
                failed += 1
                import traceback
                traceback.print_exc()
                print("FAIL  %s: %s" % (name, e))
            assert srv.proc.poll() is None, "server ended:\n" + srv.output()[-3000:]
    passed = len([c for c in CASES if not only or c[1].__name__ in only]) - failed
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
