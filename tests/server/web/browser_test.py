"""Browser tests of the web interface: real cblsrv, headless Chromium.

Run: CBL_BIN=<build> CBL_SRC=<src> /usr/bin/python3 browser_test.py [test_name ...]
"""
import fcntl
import os
import sys
import threading

sys.dont_write_bytecode = True
import webtest  # noqa: E402
from webtest import wait_for  # noqa: E402

XSS = '<img src=x onerror="window.__x=1">'


def by():
    from selenium.webdriver.common.by import By
    return By


def add_command(b, srv, sid, name, type_value):
    """Through the add form; returns the new command's id (from the status list)."""
    from selenium.webdriver.support.ui import Select
    B = by()
    b.get(srv, "add_command", sid)
    b.driver.find_element(B.NAME, "command_name").send_keys(name)
    Select(b.driver.find_element(B.NAME, "command_type")).select_by_value(str(type_value))
    b.driver.find_element(B.CSS_SELECTOR, "input[type=submit]").click()
    wait_for(lambda: b.driver.find_elements(B.ID, "commands_table"), what="status list after add")
    for row in b.driver.find_elements(B.CSS_SELECTOR, "#commands_table tr"):
        if row.find_elements(B.CSS_SELECTOR, "td a.nf") and row.find_element(B.CSS_SELECTOR, "td a.nf").text == name:
            return row.get_attribute("cid")
    raise AssertionError("new command not listed: " + name)


def edit_dirs(b, srv, sid, cid, source, dest, host=None):
    B = by()
    b.get(srv, "edit_command", sid, cid=cid)
    for field, value in (("source_dir", source), ("dest_dir", dest), ("dest_host", host)):
        if value is None:
            continue
        el = b.driver.find_element(B.NAME, field)
        el.clear()
        el.send_keys(value)
    b.driver.find_element(B.CSS_SELECTOR, "input[type=submit]").click()
    wait_for(lambda: b.driver.find_elements(B.ID, "commands_table"), what="status list after edit")


def row_status(b, cid):
    B = by()
    cells = b.driver.find_elements(B.CSS_SELECTOR, "#commands_table tr[cid='%s'] td" % cid)
    return cells[3].text if len(cells) > 3 else ""


def test_login_and_status():
    B = by()
    with webtest.Server() as srv, webtest.Browser() as b:
        b.driver.get(srv.url("/"))
        b.screenshot("login")
        assert b.driver.find_element(B.CSS_SELECTOR, "table.login th").text == "Cobalith Login"
        sid = b.login(srv)
        assert len(sid) == 64 and sid == sid.lower()
        wait_for(lambda: b.driver.find_elements(B.ID, "commands_status"), what="status caption")
        b.screenshot("status_empty")
        assert "No file synchronization commands configured." in b.driver.page_source
        b.get(srv, "setup_ports", sid)
        assert "In use: control port %d, web access port %d." % (srv.control_port, srv.web_port) in \
            b.driver.find_element(B.CSS_SELECTOR, "td.ports_note").text
        b.screenshot("setup_ports")
        b.get(srv, "help", sid)
        b.screenshot("help")
        b.driver.find_element(B.LINK_TEXT, "Managing Sync Commands").click()
        b.driver.switch_to.window(b.driver.window_handles[-1])
        wait_for(lambda: "Managing Sync Commands" in b.driver.title, what="the help topic")
        b.screenshot("help_topic")


def test_periodic_command_runs_and_row_follows():
    B = by()
    work = webtest.scratch_dir("cblweb-trees-")
    src, dst = os.path.join(work, "src"), os.path.join(work, "dst")
    files = {"a.txt": "alpha\n", "sub/b.bin": os.urandom(70000), "sub/deeper/c.txt": "gamma\n" * 500}
    files.update({"many/f%03d.txt" % i: "file %d\n" % i for i in range(300)})
    webtest.make_tree(src, files)
    os.makedirs(dst)
    with webtest.Server() as srv, webtest.Browser() as b:
        sid = b.login(srv)
        cid = add_command(b, srv, sid, "Nightly Copy", 2)
        assert row_status(b, cid) == "Idle"
        b.get(srv, "edit_command", sid, cid=cid)
        b.screenshot("edit_command_periodic")
        # The periodic trigger form: the unit box shows its whole text.
        b.get(srv, "command_add_trigger", sid, cid=cid)
        units = b.driver.find_element(B.NAME, "time_units")
        assert b.driver.execute_script(
            "var s = arguments[0], c = document.createElement('canvas').getContext('2d');"
            "c.font = getComputedStyle(s).font;"
            "return c.measureText(s.options[s.selectedIndex].text).width + 24 <= s.clientWidth;", units), \
            units.size
        b.screenshot("add_trigger_periodic")
        edit_dirs(b, srv, sid, cid, src, dst)
        b.get(srv, "status", sid)
        # A marker that survives only as long as the page is not reloaded.
        b.driver.execute_script("window.__noReload = 1;")
        b.driver.find_element(B.ID, "ctrl_" + cid).click()
        wait_for(lambda: "command?sid=" in b.driver.current_url, what="the command page after start")
        b.screenshot("command_page_periodic")
        b.get(srv, "status", sid)
        b.driver.execute_script("window.__noReload = 1;")
        wait_for(lambda: row_status(b, cid) == "Ready", timeout=90, what="the row's end state")
        assert b.driver.execute_script("return window.__noReload;") == 1, "the page was reloaded"
        icon = b.driver.find_element(B.CSS_SELECTOR, "#commands_table tr[cid='%s'] img" % cid).get_attribute("src")
        assert icon.endswith("resources/ready_16px.png"), icon
        b.screenshot("status_after_run")
        assert webtest.same_tree(src, dst), "trees differ after the run"
        # The command page refreshes in place too.
        b.get(srv, "command", sid, cid=cid)
        wait_for(lambda: b.driver.find_element(B.ID, "cs_tfiles").text == str(len(files)), timeout=10,
                 what="the command page's total files")
        b.screenshot("command_page_done")


def test_server_to_server_command_to_second_server():
    work = webtest.scratch_dir("cblweb-sts-")
    src, dst = os.path.join(work, "src"), os.path.join(work, "far")
    webtest.make_tree(src, {"one.txt": "1\n", "d/two.txt": "2" * 5000})
    os.makedirs(dst)
    with webtest.Server() as near, webtest.Server(sts_transfers=True) as far, webtest.Browser() as b:
        sid = b.login(near)
        cid = add_command(b, near, sid, "To Far", 3)
        b.get(near, "edit_command", sid, cid=cid)
        assert b.driver.find_elements(by().NAME, "dest_host"), "no destination host row"
        b.screenshot("edit_command_sts")
        edit_dirs(b, near, sid, cid, src, dst, host="127.0.0.1:%d" % far.control_port)
        b.get(near, "start_command", sid, cid=cid)
        b.get(near, "status", sid)
        wait_for(lambda: row_status(b, cid) in ("Ready", "Error"), timeout=90, what="the run's end")
        assert row_status(b, cid) == "Ready", row_status(b, cid)
        assert webtest.same_tree(src, dst), "far tree differs"


def test_delete_running_command_is_refused():
    B = by()
    work = webtest.scratch_dir("cblweb-rt-")
    src, dst = os.path.join(work, "src"), os.path.join(work, "dst")
    os.makedirs(src)
    os.makedirs(dst)
    with webtest.Server() as srv, webtest.Browser() as b:
        sid = b.login(srv)
        cid = add_command(b, srv, sid, "Live Mirror", 0)
        edit_dirs(b, srv, sid, cid, src, dst)
        b.get(srv, "start_command", sid, cid=cid)
        b.get(srv, "status", sid)
        wait_for(lambda: row_status(b, cid) == "Active", timeout=30, what="the real-time command to run")
        b.get(srv, "delete_command", sid, cid=cid)
        msg = b.driver.find_element(B.CSS_SELECTOR, ".error_message p").get_attribute("innerHTML")
        assert msg == "Live Mirror - Command is Active<br>Stop the command and try again.", msg
        b.screenshot("delete_running")
        # Stop it through its confirmation, then the delete goes through.
        b.get(srv, "stop_command", sid, cid=cid)
        b.screenshot("stop_confirm")
        b.driver.find_element(B.CSS_SELECTOR, "input[type=submit]").click()
        wait_for(lambda: "command?sid=" in b.driver.current_url, what="the command page after stop")
        b.get(srv, "delete_command", sid, cid=cid)
        b.driver.find_element(B.CSS_SELECTOR, "input[type=submit]").click()
        wait_for(lambda: b.driver.find_elements(B.ID, "commands_status"), what="status after delete")
        assert "No file synchronization commands configured." in b.driver.page_source


def test_hostile_names_show_literally():
    B = by()
    work = webtest.scratch_dir("cblweb-xss-")
    src, dst = os.path.join(work, "src"), os.path.join(work, "dst")
    webtest.make_tree(src, {XSS: "payload\n", "ok.txt": "fine\n"})
    os.makedirs(dst)
    # Held exclusively, the file cannot be opened by the run: an error names it.
    lock = open(os.path.join(src, XSS), "rb")
    fcntl.flock(lock, fcntl.LOCK_EX)
    with webtest.Server() as srv, webtest.Browser() as b:
        sid = b.login(srv)
        cid = add_command(b, srv, sid, XSS, 2)
        edit_dirs(b, srv, sid, cid, src, dst)
        b.get(srv, "start_command", sid, cid=cid)
        b.get(srv, "status", sid)
        wait_for(lambda: row_status(b, cid) not in ("Idle", "Active"), timeout=90, what="the run's end")
        pages = [("status", {}), ("command", {"cid": cid}), ("edit_command", {"cid": cid}),
                 ("delete_command", {"cid": cid}), ("command_errors", {"cid": cid})]
        for page, params in pages:
            b.get(srv, page, sid, **params)
            b.driver.implicitly_wait(0)
            body = b.driver.find_element(B.TAG_NAME, "body")
            shown = body.text + " ".join(e.get_attribute("value") or "" for e in b.driver.find_elements(B.TAG_NAME, "input"))
            assert XSS in shown or page == "status" and XSS[:40] in shown, (page, shown[:300])
            assert b.driver.execute_script("return typeof window.__x;") == "undefined", page
            assert not b.driver.find_elements(B.CSS_SELECTOR, "img[src='x']"), page
        b.get(srv, "command_errors", sid, cid=cid)
        b.screenshot("command_errors")
        errors = b.driver.find_element(B.CSS_SELECTOR, "table.sync_errors").text
        assert XSS in errors, errors
        # The status script inserts feed data as text.
        b.get(srv, "status", sid)
        wait_for(lambda: b.driver.execute_script("return document.getElementById('stime').textContent;"),
                 what="a refresh")
        assert b.driver.execute_script("return typeof window.__x;") == "undefined"


def test_two_browsers_start_two_commands_at_once():
    work = webtest.scratch_dir("cblweb-two-")
    trees = []
    for k in range(2):
        src, dst = os.path.join(work, "src%d" % k), os.path.join(work, "dst%d" % k)
        webtest.make_tree(src, {"f%d_%03d.txt" % (k, i): "x" * (i + 1) for i in range(200)})
        os.makedirs(dst)
        trees.append((src, dst))
    with webtest.Server() as srv, webtest.Browser() as b1, webtest.Browser() as b2:
        sid = b1.login(srv)
        b2.login(srv)
        cids = []
        for k, (src, dst) in enumerate(trees):
            cid = add_command(b1, srv, sid, "Job %d" % k, 2)
            edit_dirs(b1, srv, sid, cid, src, dst)
            cids.append(cid)
        landed = {}

        def start(b, cid):
            b.get(srv, "start_command", sid, cid=cid)
            landed[cid] = b.driver.current_url

        threads = [threading.Thread(target=start, args=(b, c)) for b, c in ((b1, cids[0]), (b2, cids[1]))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        for cid in cids:
            assert landed.get(cid, "").endswith("cid=" + cid), (cid, landed, srv.output()[-4000:])
        b1.get(srv, "status", sid)
        for cid in cids:
            wait_for(lambda: row_status(b1, cid) == "Ready", timeout=90, what="command %s to finish" % cid)
        for src, dst in trees:
            assert webtest.same_tree(src, dst)


def test_feed_outage_and_restart_are_shown():
    B = by()
    with webtest.Server() as srv, webtest.Browser() as b:
        sid = b.login(srv)
        b.get(srv, "status", sid)
        wait_for(lambda: b.driver.find_elements(B.ID, "commands_status"), what="status caption")

        def notice():
            found = b.driver.find_elements(B.ID, "feed_notice")
            return found[0].text if found else ""

        assert notice() == ""
        srv.stop()
        wait_for(lambda: "Cobalith Server is not reachable" in notice(), timeout=20, what="the outage notice")
        b.screenshot("status_server_away")
        # Back, but the session died with the old process: the notice says so
        # and leads to the login.
        srv.start()
        wait_for(lambda: "Session ID is invalid" in notice(), timeout=20, what="the lost-session notice")
        b.screenshot("status_session_lost")
        link = b.driver.find_element(B.CSS_SELECTOR, "#feed_notice a")
        assert link.get_attribute("href") == srv.url("/"), link.get_attribute("href")
        # The page itself, reloaded, links to the login too.
        b.driver.refresh()
        wait_for(lambda: b.driver.find_elements(B.CSS_SELECTOR, "a.login_link"), what="the login link")
        assert "Session ID is invalid." in b.driver.page_source
        b.screenshot("session_invalid")
        b.driver.find_element(B.CSS_SELECTOR, "a.login_link").click()
        wait_for(lambda: b.driver.find_elements(B.CSS_SELECTOR, "table.login"), what="the login page")
        sid = b.login(srv)
        b.get(srv, "status", sid)
        wait_for(lambda: b.driver.find_elements(B.ID, "commands_status"), what="status caption")
        webtest.wait_for(lambda: notice() == "", timeout=5, what="no notice on a live feed")


if __name__ == "__main__":
    sys.exit(webtest.run_tests(globals(), sys.argv))
