"""Statistics, history, setup, console and backup pages against a real cblsrv.

Run: CBL_BIN=<build> CBL_SRC=<src> /usr/bin/python3 tools_test.py [test_name ...]
"""
import csv
import hashlib
import io
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

import webtest
from webtest import wait_for

# The shipped backup key (the setting's default), used to build a backup of
# another product the way a foreign installation would.
SHIPPED_BACKUP_KEY = b"Cobalith-Configuration-Backup-2.6"


# ---- helpers ----

def cli(srv, *args):
    env = dict(os.environ, COBALITH_HOME=srv.home)
    p = subprocess.run([os.path.join(webtest.CBL_BIN, "cobalith"), "-port", str(srv.control_port)] + list(args),
                       env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout + p.stderr


def add_fsd(srv, name, files=3):
    src = tempfile.mkdtemp(prefix="cblsrc-", dir=srv.home)
    dst = tempfile.mkdtemp(prefix="cbldst-", dir=srv.home)
    for i in range(files):
        with open(os.path.join(src, "f%d.txt" % i), "w") as f:
            f.write("content %d of %s\n" % (i, name) * (i + 1))
    rc, out = cli(srv, "-add_command", name, "-type", "fsd", "-source", src, "-dest", dst)
    assert rc == 0, out
    return src


def run_once(srv, name):
    rc, out = cli(srv, "-start_command", name)
    assert rc == 0, out

    def idle():
        rc, out = cli(srv, "-command_status", name)
        return "command is - Completed" in out
    wait_for(idle, timeout=60, step=0.2, what=name + " to finish")


def command_names(srv):
    rc, out = cli(srv, "-show_commands")
    assert rc == 0, out
    names = []
    for line in out.splitlines():
        m = re.match(r"^(\S.*?)\s{2,}\S", line)
        if m and not line.endswith(":") and "File Synchronization Command" not in line:
            names.append(m.group(1))
    return names


def command_ids(srv, sid):
    code, _, body = srv.get("/get_status?sid=" + sid)
    assert code == 200, code
    ids = {}
    root = ET.fromstring(body)
    for el in root.iter():
        cid = el.get("id") or el.findtext("id") or el.findtext("TaskId")
        name = el.get("name") or el.findtext("name") or el.findtext("Name")
        if cid and name:
            ids[name] = cid
    return ids


def text(body):
    return body.decode("utf-8", "replace")


def assert_message(body, message, close=True):
    t = text(body)
    assert "<p>%s</p>" % message in t, (message, t[:3000])
    assert ("value='Close'" in t) == close, t[:3000]


def multipart(fields):
    """fields: list of (name, filename or None, bytes). Returns (body, content type)."""
    boundary = "----cbltest" + hashlib.sha1(os.urandom(8)).hexdigest()
    out = io.BytesIO()
    for name, filename, data in fields:
        out.write(("--%s\r\n" % boundary).encode())
        disp = 'Content-Disposition: form-data; name="%s"' % name
        if filename is not None:
            disp += '; filename="%s"' % filename
        out.write((disp + "\r\n").encode())
        if filename is not None:
            out.write(b"Content-Type: application/octet-stream\r\n")
        out.write(b"\r\n" + data + b"\r\n")
    out.write(("--%s--\r\n" % boundary).encode())
    return out.getvalue(), "multipart/form-data; boundary=" + boundary


def post_restore(srv, sid, fields, timeout=90):
    body, ctype = multipart(fields)
    return srv.request("POST", "/restore_configuration?sid=" + sid, body, {"Content-Type": ctype}, timeout=timeout)


def link_in(body, prefix):
    m = re.search(r"href='(%s[^'?]+\?sid=[^']+)'" % re.escape(prefix), text(body))
    assert m, text(body)[:3000]
    return m.group(1).replace("&amp;", "&")


def reseal_as_other_product(sealed):
    """Opens a backup with the shipped key and seals it again with ProductType 301."""
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    assert sealed[:4] == b"CBLE"
    header, salt, nonce = sealed[:33], sealed[5:21], sealed[21:33]
    key = hashlib.pbkdf2_hmac("sha256", SHIPPED_BACKUP_KEY, salt, 20000, 32)
    plain = AESGCM(key).decrypt(nonce, sealed[33:], header)
    field = b"ProductType\x00202\x00"
    assert field in plain
    plain = plain.replace(field, b"ProductType\x00301\x00")
    new_salt, new_nonce = os.urandom(16), os.urandom(12)
    new_header = b"CBLE\x01" + new_salt + new_nonce
    key = hashlib.pbkdf2_hmac("sha256", SHIPPED_BACKUP_KEY, new_salt, 20000, 32)
    return new_header + AESGCM(key).encrypt(new_nonce, plain, new_header)


# ---- statistics and history ----

def test_statistics_history_and_reports():
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    with webtest.Server() as srv:
        sid = srv.login()
        code, _, body = srv.get("/view_statistics?sid=" + sid)
        assert_message(body, "No file synchronization commands configured.")
        add_fsd(srv, "Alpha Docs", files=4)
        add_fsd(srv, "Beta <Photos>", files=2)
        code, _, body = srv.get("/view_statistics?sid=" + sid)
        assert_message(body, "No file synchronization statistics to display.")
        for _ in range(2):
            run_once(srv, "Alpha Docs")
        run_once(srv, "Beta <Photos>")
        ids = command_ids(srv, sid)
        alpha, beta = ids["Alpha Docs"], ids["Beta <Photos>"]

        # One run: summary and run table, no chart section or scripts.
        code, _, body = srv.get("/sync_history?sid=%s&cid=%s" % (sid, beta))
        t = text(body)
        assert code == 200 and "Sync History - Beta &lt;Photos&gt;" in t, t[:2000]
        assert "flotr2" not in t and "history_chart_data" not in t, t
        assert "<tr class='flr'>" in t and "1 Last Sync Task<" in t, t
        code, _, body = srv.get("/sync_history?sid=%s&cid=999" % sid)
        assert_message(body, "Invalid command ID - 999")
        code, _, body = srv.get("/sync_history?sid=%s" % sid)
        assert_message(body, "Invalid command ID - 0")
        # A chart mode outside 1-5 on two runs cannot be charted.
        code, _, body = srv.post("/sync_history?sid=%s&cid=%s" % (sid, alpha), {"chart_mode": "9"})
        assert_message(body, "Cannot build sync history chart data.")

        # Two runs: the chart data and an axis starting at 0 (values below 10).
        code, _, body = srv.post("/sync_history?sid=%s&cid=%s" % (sid, alpha), {"chart_mode": "2"})
        t = text(body)
        assert "id='yaxis_format' min='0' max='14'" in t, t
        assert "<tr><td>0</td><td>4.00</td></tr>" in t and "<tr><td>1</td><td>4.00</td></tr>" in t, t
        assert "<tr><td>Maximum:</td><td>4 Files</td></tr>" in t, t

        with webtest.Browser() as b:
            b.login(srv)
            b.get(srv, "view_statistics", sid)
            svg = wait_for(lambda: b.driver.find_elements(By.CSS_SELECTOR, "#chart svg"), what="pie chart")[0]
            assert svg.size["width"] > 300 and svg.size["height"] > 200, svg.size
            slices = b.driver.find_elements(By.CSS_SELECTOR, "#chart .slice")
            assert len(slices) == 2, len(slices)
            legend = b.driver.find_element(By.CSS_SELECTOR, "#chart .legend").text
            assert "Alpha Docs: 2" in legend and "Beta <Photos>: 1" in legend, legend
            b.screenshot("statistics")
            Select(b.driver.find_element(By.ID, "chart_mode")).select_by_value("2")
            wait_for(lambda: "Total File Count" in (b.driver.find_elements(By.CSS_SELECTOR, "#chart svg text") or
                                                     [None])[0].text if b.driver.find_elements(
                                                         By.CSS_SELECTOR, "#chart svg text") else False,
                     what="file-count chart")
            b.get(srv, "sync_history", sid, cid=alpha)
            svg = wait_for(lambda: b.driver.find_elements(By.CSS_SELECTOR, "#history_chart svg"),
                           what="history chart")[0]
            assert svg.size["width"] > 300 and svg.size["height"] > 150, svg.size
            assert len(b.driver.find_elements(By.CSS_SELECTOR, "#history_chart .point")) == 2
            ticks = [e.text for e in b.driver.find_elements(By.CSS_SELECTOR, "#history_chart .ytick")]
            assert ticks and ticks[0].endswith("MB"), ticks
            b.screenshot("history")
            Select(b.driver.find_element(By.ID, "chart_mode")).select_by_value("4")
            wait_for(lambda: [e for e in b.driver.find_elements(By.CSS_SELECTOR, "#history_chart .ytick")
                              if e.text.endswith("Files")], what="file-count history chart")
            b.screenshot("history_files")

        # Reports in every format, fetched through their link.
        code, _, body = srv.get("/save_statistics?sid=" + sid)
        assert "File Synchronization Statistics Report" in text(body)
        for fmt, check in (("6", "pdf"), ("5", "xml"), ("2", "csv"), ("0", "html"), ("1", "txt")):
            code, _, body = srv.post("/save_statistics?sid=" + sid,
                                     {"report_title": "", "report_mode": "1", "report_format": fmt})
            assert code == 200, (fmt, code, body)
            link = link_in(body, "reports/")
            assert link.endswith("?sid=" + sid) and "_report_" in link, link
            code, headers, data = srv.get("/" + link)
            assert code == 200, (fmt, code)
            if check == "pdf":
                assert data.startswith(b"%PDF"), data[:20]
                with tempfile.TemporaryDirectory() as d:
                    p = os.path.join(d, "r.pdf")
                    with open(p, "wb") as f:
                        f.write(data)
                    subprocess.run(["pdftoppm", "-png", "-r", "50", "-f", "1", "-l", "1", p, os.path.join(d, "page")],
                                   check=True, timeout=60)
                    assert any(n.endswith(".png") for n in os.listdir(d))
            elif check == "xml":
                root = ET.fromstring(data)
                assert "Alpha Docs" in ET.tostring(root, encoding="unicode")
            elif check == "csv":
                rows = list(csv.reader(io.StringIO(data.decode("utf-8"))))
                assert len(rows) >= 3 and any("Beta <Photos>" in c for r in rows for c in r), rows
            elif check == "html":
                assert "Beta &lt;Photos&gt;" in text(data) and "<Photos>" not in text(data)
                assert "sandbox" in headers.get("content-security-policy", ""), headers
            assert "File Synchronization Statistics Report" in text(data) or check in ("pdf", "csv"), data[:300]
        code, _, body = srv.post("/save_statistics?sid=" + sid, {"report_format": "3"})
        assert_message(body, "Invalid report format - 3", close=False)
        code, _, body = srv.post("/save_statistics?sid=" + sid, {"report_title": "x"})
        assert_message(body, "Cannot get report format post data.")
        code, _, body = srv.get("/" + link.split("?")[0])
        assert_message(body, "Session ID is missing.")


# ---- setup pages ----

def test_setup_forms_and_login():
    from selenium.webdriver.common.by import By
    with webtest.Server() as srv:
        sid = srv.login()
        code, _, body = srv.get("/settings?sid=" + sid)
        t = text(body)
        for page in ("setup_error_logs", "message_console", "about", "setup_login", "setup_ports", "setup_smtp",
                     "backup_configuration", "restore_configuration"):
            assert page + "?sid=" + sid in t, page

        # Error logs: each check ends the request; what came before stays.
        code, _, body = srv.post("/setup_error_logs?sid=" + sid, {"save_error_logs": "on", "error_logs_dir": "",
                                                              "send_reports_interval": "1"})
        assert_message(body, "Error logs directory is missing.")
        code, _, body = srv.get("/setup_error_logs?sid=" + sid)
        assert "name='save_error_logs' checked" in text(body)
        code, headers, body = srv.post("/setup_error_logs?sid=" + sid, {
            "error_logs_dir": "/tmp/logs", "max_total_errors": "0", "max_cons_errors": "7",
            "max_retry_count": "", "def_retry_delay": "0", "send_reports_interval": "4",
            "send_status_reports": "on"})
        assert code == 303 and headers["location"] == "settings?sid=" + sid, (code, body)
        code, _, body = srv.get("/setup_error_logs?sid=" + sid)
        t = text(body)
        for frag in ("name='max_total_errors' maxlength='8' value='1000000'", "name='max_cons_errors' maxlength='8' "
                     "value='7'", "name='def_retry_delay' maxlength='8' value='1'", "<option value='4' selected>"):
            assert frag in t, frag
        code, _, body = srv.post("/setup_error_logs?sid=" + sid, {"def_retry_delay": "100000"})
        code, _, body = srv.get("/setup_error_logs?sid=" + sid)
        assert "name='def_retry_delay' maxlength='8' value='300'" in text(body)

        # Ports: above 65535 refused and nothing stored; 0 gives the defaults.
        for field, value, msg in (("control_port", "65536", "Invalid control port - 65536"),
                                  ("web_access_port", "99999", "Invalid web access port - 99999"),
                                  ("control_port", "x1", "Invalid control port - x1")):
            code, _, body = srv.post("/setup_ports?sid=" + sid, {field: value, "use_control_port": "on"})
            assert_message(body, msg)
        code, _, body = srv.get("/setup_ports?sid=" + sid)
        assert "name='use_control_port' checked" not in text(body)
        # The ports the server listens on, from its command line, are shown.
        assert "In use: control port %d, web access port %d." % (srv.control_port, srv.web_port) in text(body)
        assert "command line (-control_port, -web_access_port) override" in text(body)
        code, headers, body = srv.post("/setup_ports?sid=" + sid, {"control_port": "0", "web_access_port": "0"})
        assert code == 303 and headers["location"] == "restart_server?sid=" + sid, (code, body)
        code, _, body = srv.get("/setup_ports?sid=" + sid)
        assert "value='9152'" in text(body) and "value='80'" in text(body), text(body)
        code, _, body = srv.get("/restart_server?sid=" + sid)
        assert "<p><b>Warning</b>: Cobalith should be restarted.</p>" in text(body)
        code, headers, body = srv.post("/restart_server?sid=" + sid, {})
        assert code == 303 and headers["location"] == "settings?sid=" + sid, (code, body)
        wait_for(lambda: srv.output().count("Web Interface Started on") == 2, timeout=60, what="the restart")
        wait_for(lambda: srv.get("/settings?sid=" + sid)[0] == 200, timeout=60, what="the pages after the restart")

        with webtest.Browser() as b:
            b.login(srv)
            for page in ("settings", "setup_error_logs", "setup_ports", "setup_smtp", "setup_login"):
                b.get(srv, page, sid)
                b.screenshot(page)

        # Login: every refusal, then a new login whose session replaces the old.
        for fields, msg in (({"password": "a", "cpassword": "a"}, "User name is missing."),
                            ({"username": "u", "cpassword": "a"}, "Password is missing."),
                            ({"username": "u", "password": "a"}, "Password confirmation is missing."),
                            ({"username": "u", "password": "a", "cpassword": "b"},
                             "The specified passwords do not match.")):
            code, _, body = srv.post("/setup_login?sid=" + sid, fields)
            assert_message(body, msg)
        code, _, body = srv.get("/setup_login?sid=" + sid)
        assert "autocomplete='off'" in text(body) and "tulip" not in text(body)
        code, headers, body = srv.post("/setup_login?sid=" + sid,
                                       {"username": "keeper", "password": "n3w-Secret", "cpassword": "n3w-Secret"})
        assert code == 303, (code, body)
        new_sid = headers["location"].split("sid=", 1)[1]
        assert headers["location"].startswith("settings?sid=") and new_sid != sid, headers
        code, _, body = srv.get("/settings?sid=" + sid)
        assert_message(body, "Session ID is invalid.")
        code, _, body = srv.get("/settings?sid=" + new_sid)
        assert code == 200 and "Settings</div>" in text(body)
        assert srv.login("keeper", "n3w-Secret") == new_sid


def smtp_server():
    port = webtest.free_port()
    proc = subprocess.Popen(["/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:%d" % port],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def up():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False
    wait_for(up, timeout=30, what="aiosmtpd")
    return proc, port


def test_smtp_setup_and_test():
    with webtest.Server() as srv:
        sid = srv.login()
        code, _, body = srv.get("/test_smtp?sid=" + sid)
        assert_message(body, "The SMTP server is disabled.")
        code, _, body = srv.get("/setup_smtp?sid=" + sid)
        assert "name='smtp_password' maxlength='32' value=''" in text(body)
        proc, port = smtp_server()
        try:
            form = {"smtp_enable": "on", "smtp_server": "127.0.0.1", "smtp_port": str(port), "smtp_user": "mailer",
                    "smtp_password": "mail-pass", "smtp_connect_mode": "0", "smtp_email_address": "cbl@example.org"}
            for field, value, msg in (("smtp_password", "", "The SMTP user password is missing."),
                                      ("smtp_server", "", "The SMTP server host name is missing."),
                                      ("smtp_port", "", "The SMTP server port number is missing."),
                                      ("smtp_port", "70000", "Invalid SMTP server port - 70000"),
                                      ("smtp_email_address", "", "The source E-Mail address is missing.")):
                code, _, body = srv.post("/setup_smtp?sid=" + sid, dict(form, **{field: value}))
                assert_message(body, msg)
            code, _, body = srv.post("/setup_smtp?sid=" + sid, form)
            t = text(body)
            assert code == 200 and "<p>Would you like to test the SMTP server now?</p>" in t, t
            assert "action='test_smtp?sid=%s'" % sid in t
            code, _, body = srv.post("/test_smtp?sid=" + sid, {})
            assert_message(body, "Successfully connected to the specified SMTP server.", close=True)
            assert "window.location = 'settings?sid=%s'" % sid in text(body)
            code, _, body = srv.get("/setup_smtp?sid=" + sid)
            assert "mail-pass" not in text(body), "the stored password went back to the browser"
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=30)
        # Nothing listens any more.
        code, _, body = srv.post("/test_smtp?sid=" + sid, {})
        assert_message(body, "Unable to connect to the specified SMTP server.", close=True)
        code, headers, body = srv.post("/setup_smtp?sid=" + sid, dict(form, smtp_enable=""))
        assert code == 303 and headers["location"] == "settings?sid=" + sid


# ---- about, help and console ----

def test_about_help_and_console():
    from selenium.webdriver.common.by import By
    with webtest.Server() as srv:
        sid = srv.login()
        code, _, body = srv.get("/about?sid=" + sid)
        t = text(body)
        assert "<td>Product:</td><td>Cobalith v%s</td>" % webtest.build_version() in t and "Web Site:" in t, t
        assert re.search(r"<td>Memory Usage:</td><td>[0-9.]+ (KB|MB|GB)</td>", t), t
        assert "Linux 64-Bit" in t
        for fields, row in (({"oem_vendor_name": "Acme <Sync>", "oem_vendor_url": "javascript:alert(1)"},
                             "<td>Vendor:</td><td>Acme &lt;Sync&gt;</td>"),
                            ({"oem_vendor_url": "https://acme.example/"},
                             "<a class='nf' href='https://acme.example/'>Acme &lt;Sync&gt;</a>")):
            code, headers, body = srv.post("/set_oem_info?sid=" + sid, fields)
            assert code == 303 and headers["location"] == "about?sid=" + sid, (code, body)
            code, _, body = srv.get("/about?sid=" + sid)
            assert row in text(body), text(body)
        srv.post("/set_oem_info?sid=" + sid, {"oem_vendor_name": "", "oem_vendor_url": ""})
        code, _, body = srv.get("/help?sid=" + sid)
        # Every help topic is a page this server serves.
        links = re.findall(r"<li><img align=top src='resources/bullet_16px.png'><a href='([^']+)' target=", text(body))
        assert len(links) == 5 and links[0] == "resources/product_overview.html", links
        for link in links:
            code, _, page = srv.get("/" + link)
            assert code == 200 and b"<title>" in page, (link, code)

        code, _, body = srv.get("/message_console?sid=" + sid)
        t = text(body)
        assert "Cobalith Message Console" in t and "Initialization Completed" in t, t
        code, _, body = srv.get("/save_message_log?sid=" + sid)
        link = link_in(body, "resources/")
        code, headers, data = srv.get("/" + link)
        assert code == 200 and b"Initialization Completed" in data
        assert "attachment" in headers.get("content-disposition", "")
        with webtest.Browser() as b:
            b.login(srv)
            for page in ("message_console", "about", "help"):
                b.get(srv, page, sid)
                b.screenshot(page)
        code, headers, body = srv.get("/clear_message_log?sid=" + sid)
        assert code == 303 and headers["location"] == "status?sid=" + sid
        code, _, body = srv.get("/message_console?sid=" + sid)
        t = text(body)
        rows = re.findall(r"<tr class='(\w+)'><td style='text-align: center;'( width=28)?><img align=top src='([^']+)'>"
                          r".*?<td>([^<]*)</td></tr>", t)
        assert rows == [("flr", " width=28", "resources/ready_16px.png", "Clear server message log")], rows


# ---- backup and restore ----

def test_backup_and_restore():
    with webtest.Server() as srv:
        sid = srv.login()
        for name in ("Keep One", "Keep Two"):
            add_fsd(srv, name)
        code, _, body = srv.get("/backup_configuration?sid=" + sid)
        link = link_in(body, "resources/")
        assert re.match(r"resources/[A-Za-z]+_backup_\d{8}\.tmb\?sid=", link), link
        code, headers, backup = srv.get("/" + link)
        assert code == 200 and backup[:4] == b"CBLE", (code, backup[:10])
        assert "attachment" in headers.get("content-disposition", "")
        code, _, body = srv.get("/" + link.split("?")[0])
        assert_message(body, "Session ID is missing.")

        cli(srv, "-delete_command", "Keep Two")
        add_fsd(srv, "Later")
        assert command_names(srv) == ["Keep One", "Later"], command_names(srv)

        refused = (
            ([("other", "x.tmb", backup), ("backup_file", "b.tmb", backup)], "Cannot access backup file data."),
            ([("backup_file", "b.tmb", b"")], "Cannot access backup file data."),
            ([("backup_file", "b.tmb", reseal_as_other_product(backup))],
             "The specified configuration file is invalid."),
            ([("backup_file", "b.tmb", backup[:40] + bytes([backup[40] ^ 1]) + backup[41:])],
             "Error loading configuration file - "),
        )
        for fields, msg in refused:
            code, _, body = post_restore(srv, sid, fields)
            assert msg in text(body), (msg, text(body)[:2000])
            assert command_names(srv) == ["Keep One", "Later"], (msg, command_names(srv))

        with webtest.Browser() as b:
            b.login(srv)
            b.get(srv, "restore_configuration", sid)
            b.screenshot("restore_configuration")

        # A rule copy under editing goes with the configuration it was made from.
        keep = command_ids(srv, sid)["Keep One"]
        srv.get("/edit_command_rules?sid=%s&cid=%s" % (sid, keep))
        stale = "AddCommandRule: Invalid command ID - " + keep
        assert stale not in text(srv.get("/add_command_rule?sid=%s&cid=%s" % (sid, keep))[2])
        code, headers, body = post_restore(srv, sid, [("backup_file", "b.tmb", backup)])
        assert code == 303 and headers["location"] == "restart_server?sid=" + sid, (code, text(body)[:2000])
        assert stale in text(srv.get("/add_command_rule?sid=%s&cid=%s" % (sid, keep))[2])
        assert command_names(srv) == ["Keep One", "Keep Two"], command_names(srv)
        leftovers = [n for n in os.listdir(os.path.join(srv.home, "state", "downloads")) if "restore" in n]
        assert not leftovers, leftovers
        # The restored configuration is what the next start reads.
        srv.stop()
        srv.start()
        assert command_names(srv) == ["Keep One", "Keep Two"], command_names(srv)


def test_restore_killed_halfway_loses_no_command():
    with webtest.Server() as srv:
        sid = srv.login()
        for i in range(40):
            add_fsd(srv, "Backed %02d" % i, files=0)
        code, _, body = srv.get("/backup_configuration?sid=" + sid)
        code, _, backup = srv.get("/" + link_in(body, "resources/"))
        for i in range(40):
            cli(srv, "-delete_command", "Backed %02d" % i)
        for i in range(3):
            add_fsd(srv, "Live %d" % i, files=0)
        before = command_names(srv)
        after = ["Backed %02d" % i for i in range(40)]
        for delay in (0.0, 0.01, 0.03, 0.08, 0.2):
            sid = srv.login()
            t = threading.Thread(target=lambda: _quiet(post_restore, srv, sid, [("backup_file", "b.tmb", backup)],
                                                       timeout=30))
            t.start()
            time.sleep(delay)
            os.kill(srv.pid, signal.SIGKILL)
            srv.proc.wait(timeout=30)
            t.join(timeout=60)
            srv.proc = None
            srv.start()
            uploads = os.path.join(srv.home, "state", "uploads")
            assert not os.path.isdir(uploads) or not os.listdir(uploads), (delay, os.listdir(uploads))
            names = command_names(srv)
            assert names in (before, after), (delay, names)
            print("  killed after %.2fs: %s" % (delay, "restored" if names == after else "unchanged"), flush=True)
            if names == after:
                # Put the live set back for the next round.
                for n in after:
                    cli(srv, "-delete_command", n)
                for n in before:
                    add_fsd(srv, n, files=0)


def test_uploads_left_by_a_crash_are_removed_at_start():
    """A restore streams its upload into state/uploads; one that a crash left
    there goes at the next start. Other names, links and directories stay,
    and nothing is removed through a link in place of the directory."""
    with webtest.Server(start=False) as srv:
        uploads = os.path.join(srv.home, "state", "uploads")
        outside = tempfile.mkdtemp(prefix="cblout-", dir=srv.home)
        with open(os.path.join(outside, "upload-Out001"), "wb") as f:
            f.write(b"not the server's")
        os.makedirs(uploads)
        left = ["upload-a1B2c3", "upload-ZZZZZZ"]
        kept = ["upload-short", "upload-abcdef.part", "upload-ab.def", "notes.txt", "upload-Dir001",
                "upload-Link01"]
        for name in left + kept[:4]:
            with open(os.path.join(uploads, name), "wb") as f:
                f.write(b"partial backup")
        os.mkdir(os.path.join(uploads, "upload-Dir001"))
        os.symlink(os.path.join(outside, "upload-Out001"), os.path.join(uploads, "upload-Link01"))
        srv.start()
        assert sorted(os.listdir(uploads)) == sorted(kept), os.listdir(uploads)
        assert os.listdir(outside) == ["upload-Out001"]
        for name in left:
            assert "Removed a leftover upload - " + os.path.join(uploads, name) in srv.output(), srv.output()

        srv.stop()
        os.rename(uploads, uploads + ".real")
        os.symlink(outside, uploads)
        srv.start()
        assert os.listdir(outside) == ["upload-Out001"]
        assert "Cannot look for leftover uploads in - " + uploads in srv.output(), srv.output()


def _quiet(fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except OSError:
        pass


def test_command_page_scripts_refresh_the_cells_of_their_type():
    """Each command type's page names a layout of the page script whose cells
    are the page's cells and the attributes of that type's "command_status"
    feed."""
    with webtest.Server() as srv:
        sid = srv.login()
        src = tempfile.mkdtemp(prefix="cblsrc-", dir=srv.home)
        for kind in ("fsd", "sts", "rtf", "rtd"):
            dst = tempfile.mkdtemp(prefix="cbldst-", dir=srv.home)
            rc, out = cli(srv, "-add_command", "Page " + kind, "-type", kind, "-source", src, "-dest", dst)
            assert rc == 0, out
        ids = command_ids(srv, sid)
        for kind in ("fsd", "sts", "rtf", "rtd"):
            cid = ids["Page " + kind]
            code, _, body = srv.get("/command?sid=%s&cid=%s" % (sid, cid))
            page = text(body)
            m = re.search(r"src='?\"?resources/(command_status\.js)", page)
            assert m, page
            with open(os.path.join(webtest.CBL_SRC, "server/web/resources", m.group(1))) as f:
                script = f.read()
            layout = re.search(r"<table id='command'[^>]* layout='(\w+)'", page)
            assert layout, (kind, page)
            cells = re.search(r"\b%s: \[([^\]]*)\]" % layout.group(1), script)
            assert cells, (kind, layout.group(1))
            fields = re.findall(r"'(\w+)'", cells.group(1))
            assert fields, (kind, layout.group(1))
            code, _, feed = srv.get("/command_status?sid=%s&cid=%s" % (sid, cid))
            cmd = ET.fromstring(feed)
            for field in fields:
                assert "id='cs_%s'" % field in page, (kind, m.group(1), field)
                assert cmd.get(field) is not None, (kind, field, feed)


def test_servers_start_when_their_picked_ports_are_taken_meanwhile():
    """A parallel test may take a picked port before the server binds it: one
    speaking another protocol on the web port, or a listener on the control port."""
    for taken in ("web_port", "control_port"):
        srv = webtest.Server(start=False)
        squatter = socket.socket()
        squatter.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        squatter.bind(("127.0.0.1", getattr(srv, taken)))
        squatter.listen(8)
        stop = threading.Event()

        def answer_in_frames():
            squatter.settimeout(0.2)
            while not stop.is_set():
                try:
                    c, _ = squatter.accept()
                except OSError:
                    continue
                c.sendall(b"CBLF" + bytes(60))
                c.close()

        t = threading.Thread(target=answer_in_frames)
        t.start()
        held = getattr(srv, taken)
        try:
            srv.start()
            assert getattr(srv, taken) != held, (taken, held)
            code, _, body = srv.get("/login")
            assert code == 200 and b"password" in body.lower(), (code, body[:200])
        finally:
            stop.set()
            t.join()
            squatter.close()
            srv.cleanup()


if __name__ == "__main__":
    sys.exit(webtest.run_tests(globals(), sys.argv))
