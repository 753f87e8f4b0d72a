"""Browser tests of a command's advanced settings, copy options, file-matching
rules and triggers: real cblsrv, headless Chromium, real runs on real files.

Run: CBL_BIN=<build> CBL_SRC=<src> /usr/bin/python3 settings_test.py [test_name ...]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
from html import unescape

import webtest
from webtest import wait_for


# ---- helpers -------------------------------------------------------------

def cli(srv, *args):
    env = dict(os.environ, COBALITH_HOME=srv.home)
    env.pop("COBALITH_PASSWORD", None)
    r = subprocess.run([os.path.join(webtest.CBL_BIN, "cobalith"), "-port", str(srv.control_port)] + list(args),
                       env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout + r.stderr


def add_command(srv, name, kind, source, dest):
    rc, out = cli(srv, "-add_command", name, "-type", kind, "-source", source, "-dest", dest)
    assert rc == 0, out
    return command_id(srv, name)


def command_id(srv, name):
    sid = srv.login()
    code, _, body = srv.get("/get_status?sid=" + sid)
    assert code == 200, code
    for c in ET.fromstring(body).iter("command"):
        if c.get("name") == name:
            return int(c.get("id"))
    raise AssertionError("no command " + name)


def debug_status(srv, name):
    rc, out = cli(srv, "-command_debug_status", name)
    assert rc == 0, out
    return dict((k.strip(), v.strip()) for k, v in re.findall(r"^(\w+)\s*: ?(.*)$", out, re.M))


def run_command(srv, name):
    """Starts a run and waits until it has ended; the run must complete."""
    session = int(debug_status(srv, name)["SessionId"])
    rc, out = cli(srv, "-start_command", name)
    assert rc == 0, out

    def ended():
        st = debug_status(srv, name)
        state = int(st.get("Status", "10"))
        return int(st["SessionId"]) > session and state not in (10, 11, 12, 14) and st
    st = wait_for(ended, timeout=120, step=0.5, what="the run of " + name)
    assert st["Status"] == "1", st


def page(srv, sid, target, fields=None):
    """GET (or POST with fields) of a page; (code, location, text)."""
    sep = "&" if "?" in target else "?"
    url = "/%s%ssid=%s" % (target, sep, sid)
    code, headers, body = srv.post(url, fields) if fields is not None else srv.get(url)
    return code, headers.get("location", ""), body.decode("utf-8", "replace")


def message(text):
    m = re.search(r"<div class='(?:error|info)_message'[^>]*>\s*<p>(.*?)</p>", text, re.S)
    return unescape(m.group(1)) if m else None


def field_value(text, name):
    m = re.search(r"name='%s'[^>]*value='([^']*)'" % re.escape(name), text)
    return unescape(m.group(1)) if m else None


def make_tree(root, files):
    for rel, content in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(content)


def listing(root):
    out = set()
    for d, _, names in os.walk(root):
        for n in names:
            out.add(os.path.relpath(os.path.join(d, n), root))
    return out


def by(css):
    from selenium.webdriver.common.by import By
    return By.CSS_SELECTOR, css


# ---- advanced settings ---------------------------------------------------

def test_advanced_settings():
    with webtest.Server() as srv, webtest.Browser() as b:
        tmp = srv.home
        os.makedirs(tmp + "/src"), os.makedirs(tmp + "/dst")
        fsd = add_command(srv, "Nightly", "fsd", tmp + "/src", tmp + "/dst")
        rtd = add_command(srv, "Watch", "rtd", tmp + "/src", tmp + "/dst")
        sid = b.login(srv)

        # The boxes switch their text fields.
        b.get(srv, "edit_command_advanced", sid, cid=fsd)
        b.screenshot("advanced")
        d = b.driver
        for box, entry in (("save_error_logs", "error_logs_dir"), ("send_notifications", "email_address"),
                           ("send_status_notifications", "status_notifications_address")):
            assert not d.find_element(*by("#" + entry)).is_enabled(), entry
            d.find_element(*by("#" + box)).click()
            assert d.find_element(*by("#" + entry)).is_enabled(), entry
            d.find_element(*by("#" + box)).click()
            assert not d.find_element(*by("#" + entry)).is_enabled(), entry

        # Each invalid entry gives its message, and a refused form changes nothing.
        for box, entry, msg in (("save_error_logs", "error_logs_dir", "Error logs directory is missing."),
                                ("send_notifications", "email_address",
                                 "Error Notifications E-Mail address is missing."),
                                ("send_status_notifications", "status_notifications_address",
                                 "Status Notifications E-Mail address is missing.")):
            code, _, text = page(srv, sid, "edit_command_advanced?cid=%d" % fsd,
                                 {box: "on", entry: "", "exclude_dirs": "/tmp/x", "scan_streams": "3"})
            assert code == 200 and message(text) == msg, (code, message(text))
        _, _, text = page(srv, sid, "edit_command_advanced?cid=%d" % fsd)
        assert field_value(text, "exclude_dirs") == "" and field_value(text, "scan_streams") == "8", text

        # Worker counts and limits out of range take their defaults; a number
        # beyond 32 bits does not wrap into a small one.
        cases = [  # field, posted, shown afterwards
            ("sync_streams", "0", "1"), ("sync_streams", "17", "1"), ("sync_streams", "x", "1"),
            ("sync_streams", "16", "16"), ("sync_streams", "4294967298", "1"), ("scan_streams", "2", "2"),
        ]
        for name, posted, shown in cases:
            code, loc, _ = page(srv, sid, "edit_command_advanced?cid=%d" % fsd, {name: posted})
            assert code == 303 and loc.startswith("edit_command?"), (name, posted, code)
            _, _, text = page(srv, sid, "edit_command_advanced?cid=%d" % fsd)
            assert field_value(text, name) == shown, (name, posted, field_value(text, name))
        rtd_cases = [
            ({"sync_pending_time": "100000"}, {"sync_pending_time": "100000"}),
            ({"sync_pending_time": "100001"}, {"sync_pending_time": "1000"}),
            ({"sync_pending_time": "0"}, {"sync_pending_time": "1000"}),
            ({"sync_pending_changes": "9"}, {"sync_pending_changes": "100"}),
            ({"sync_pending_changes": "1000"}, {"sync_pending_changes": "1000"}),
            ({"sync_pending_changes": "1001"}, {"sync_pending_changes": "100"}),
            ({"initial_sync_start": "5", "initial_sync_stop": "5"},
             {"initial_sync_start": "10", "initial_sync_stop": "100"}),
            ({"initial_sync_start": "0", "initial_sync_stop": "5"},
             {"initial_sync_start": "0", "initial_sync_stop": "5"}),
            ({"initial_sync_start": "50", "initial_sync_stop": "0"},
             {"initial_sync_start": "10", "initial_sync_stop": "100"}),
            ({"initial_sync_start": "1", "initial_sync_stop": "4294967297"},
             {"initial_sync_start": "10", "initial_sync_stop": "100"}),
            ({"stream_count": "0"}, {"stream_count": "1"}),
        ]
        for posted, shown in rtd_cases:
            code, _, _ = page(srv, sid, "edit_command_advanced?cid=%d" % rtd, posted)
            assert code == 303, posted
            _, _, text = page(srv, sid, "edit_command_advanced?cid=%d" % rtd)
            for name, value in shown.items():
                assert field_value(text, name) == value, (posted, name, field_value(text, name))

        # Exclusions far beyond 4096 characters survive a save through the
        # form, and an empty field then removes them all.
        dirs = ["/srv/data/project-%03d/cache" % i for i in range(300)]
        joined = ";".join(dirs)
        assert len(joined) > 8000
        code, _, _ = page(srv, sid, "edit_command_advanced?cid=%d" % fsd, {"exclude_dirs": joined})
        assert code == 303
        b.get(srv, "edit_command_advanced", sid, cid=fsd)
        assert d.find_element(*by("input[name=exclude_dirs]")).get_attribute("value") == joined
        d.find_element(*by("#send_notifications")).click()
        d.find_element(*by("#email_address")).send_keys("ops@example.com")
        d.find_element(*by("input[type=submit]")).click()
        wait_for(lambda: "edit_command?" in d.current_url, what="the command editor after Save")
        _, _, text = page(srv, sid, "edit_command_advanced?cid=%d" % fsd)
        assert field_value(text, "exclude_dirs") == joined
        assert field_value(text, "email_address") == "ops@example.com"
        assert "id='send_notifications' name='send_notifications' onClick=\"sendNotificationsClicked();\" " \
               "class='cenable' checked" in text
        b.get(srv, "edit_command_advanced", sid, cid=fsd)
        d.find_element(*by("input[name=exclude_dirs]")).clear()
        d.find_element(*by("input[type=submit]")).click()
        wait_for(lambda: "edit_command?" in d.current_url, what="the command editor after Save")
        _, _, text = page(srv, sid, "edit_command_advanced?cid=%d" % fsd)
        assert field_value(text, "exclude_dirs") == ""

        # Unknown command ids.
        _, _, text = page(srv, sid, "edit_command_advanced?cid=99")
        assert message(text) == "Invalid command ID - 99"
        _, _, text = page(srv, sid, "edit_command_options?cid=99")
        assert message(text) == "QLX_SyncWebSrv::EditCommandOptions: Invalid command ID - 99"


# ---- copy options --------------------------------------------------------

def metadata_of(path):
    st = os.lstat(path)
    acl = subprocess.run(["getfacl", "-cpnE", path], capture_output=True, text=True).stdout
    acl = sorted(l for l in acl.splitlines() if l.startswith("user:") and l != "user::rw-" and "::" not in l)
    xattr = subprocess.run(["getfattr", "-d", "-m", "^user\\.", "--absolute-names", path],
                           capture_output=True, text=True).stdout
    xattr = sorted(l for l in xattr.splitlines() if l.startswith("user."))
    return st.st_uid, st.st_gid, acl, xattr


def test_copy_options():
    with webtest.Server() as srv, webtest.Browser() as b:
        src, dst = srv.home + "/src", srv.home + "/dst"
        make_tree(src, {"a.txt": "alpha\n", "sub/b.txt": "beta\n"})
        root = os.geteuid() == 0
        for f in ("a.txt", "sub/b.txt"):
            p = os.path.join(src, f)
            if root:
                os.chown(p, 65534, 65534)
            subprocess.run(["setfacl", "-m", "u:65534:r", p], check=True)
            subprocess.run(["setfattr", "-n", "user.origin", "-v", "web-test", p], check=True)
            os.chmod(p, 0o604)
        old = time.time() - 30 * 86400
        os.utime(os.path.join(src, "sub"), (old, old))
        cid = add_command(srv, "Copy", "fsd", src, dst)
        sts = add_command(srv, "Remote", "sts", src, dst)
        sid = b.login(srv)

        b.get(srv, "edit_command_options", sid, cid=cid)
        b.screenshot("options")
        d = b.driver
        offered = [int(e.get_attribute("value")) for e in d.find_elements(*by("input[name=sync_options]"))]
        for bit in (0x1, 0x2, 0x8, 0x20, 0x100, 0x800, 0x80):
            assert bit in offered, hex(bit)
        for bit in (0x8000, 0x10000, 0x20000):
            assert bit not in offered, hex(bit)

        def saved_bits(command):
            _, _, text = page(srv, sid, "edit_command_options?cid=%d" % command)
            return sum(int(v) for v in re.findall(r"name='sync_options' value='(\d+)' checked", text))

        # Only "Verify Files After Sync": exactly 0x80; bits of another type
        # posted to this one are dropped.
        page(srv, sid, "edit_command_options?cid=%d" % cid, {"sync_options": "128"})
        assert saved_bits(cid) == 0x80
        srv.post("/edit_command_options?cid=%d&sid=%s" % (cid, sid), [("sync_options", "32768"),
                                                                      ("sync_options", "1")])
        assert saved_bits(cid) == 0x1
        page(srv, sid, "edit_command_options?cid=%d" % sts, {"sync_options": "32768"})
        assert saved_bits(sts) == 0x8000

        # A run with the boxes clear: the copies are the server's own.
        page(srv, sid, "edit_command_options?cid=%d" % cid, {})
        run_command(srv, "Copy")
        for f in ("a.txt", "sub/b.txt"):
            uid, _, acl, xattr = metadata_of(os.path.join(dst, f))
            assert uid == os.geteuid() and acl == [] and xattr == [], (f, uid, acl, xattr)
        assert abs(os.lstat(os.path.join(dst, "sub")).st_mtime - old) > 86400
        shutil.rmtree(dst)
        os.makedirs(dst)

        # The boxes ticked in the browser: owner, ACLs and attributes follow.
        b.get(srv, "edit_command_options", sid, cid=cid)
        for bit in (0x1, 0x2, 0x8, 0x20, 0x100):
            d.find_element(*by("input[name=sync_options][value='%d']" % bit)).click()
        d.find_element(*by("input[type=submit]")).click()
        wait_for(lambda: "edit_command?" in d.current_url, what="the command editor after Save")
        assert saved_bits(cid) == 0x1 | 0x2 | 0x8 | 0x20 | 0x100
        run_command(srv, "Copy")
        for f in ("a.txt", "sub/b.txt"):
            s, t = metadata_of(os.path.join(src, f)), metadata_of(os.path.join(dst, f))
            if not root:
                s, t = s[2:], t[2:]
            assert s == t, (f, s, t)
            assert t[-1] == ['user.origin="web-test"'] and t[-2] == ["user:65534:r--"], t
        # Permission bits (the ACL mask is the group bits, so compare the rest).
        for f in ("a.txt", "sub/b.txt"):
            assert os.lstat(os.path.join(dst, f)).st_mode & 0o707 == 0o604, f
        assert abs(os.lstat(os.path.join(dst, "sub")).st_mtime - old) < 2


# ---- file-matching rules -------------------------------------------------

def rule_rows(driver):
    return [r.find_elements(*by("td"))[1].text for r in driver.find_elements(*by("#rules_table tr[rid]"))]


def fill_rule(b, type_label, op_label, value, units=None):
    from selenium.webdriver.support.ui import Select
    d = b.driver
    Select(d.find_element(*by("#rule_type"))).select_by_visible_text(type_label)
    if op_label:
        Select(d.find_element(*by("#rule_operator"))).select_by_visible_text(op_label)
    if value is not None:
        entry = d.find_element(*by("#rule_value"))
        entry.clear()
        entry.send_keys(value)
    if units:
        Select(d.find_element(*by("#rule_units"))).select_by_visible_text(units)


def test_rules():
    from selenium.webdriver.support.ui import Select
    srv = webtest.Server()
    try:
        src, dst = srv.home + "/src", srv.home + "/dst"
        make_tree(src, {"doc.txt": "t", "notes.log": "l", "keep-small.bin": "s", "keep-big.bin": "x" * 5000,
                        "other.bin": "o", "sub/inner.txt": "i", "sub/keep-a.dat": "k"})
        cid = add_command(srv, "Rules", "fsd", src, dst)
        with webtest.Browser() as b:
            d = b.driver
            sid = b.login(srv)
            b.get(srv, "edit_command", sid, cid=cid)
            d.find_element(*by("input[type=button][value=Rules]")).click()
            wait_for(lambda: "edit_command_rules" in d.current_url, what="the rules page, not " + d.current_url)
            assert "No file matching rules configured." in d.page_source

            # Rule 1: extensions (the operator list follows the type).
            d.find_element(*by("input[value='Add Rule']")).click()
            wait_for(lambda: d.find_elements(*by("#rule_type")), what="the rule form")
            fill_rule(b, "Extensions", None, "txt")
            ops = [o.text for o in Select(d.find_element(*by("#rule_operator"))).options]
            assert ops == ["Equals", "Not Equal"], ops
            assert d.find_element(*by("#value_label")).text == "Extensions:"
            b.screenshot("rule_form")
            d.find_element(*by("input[type=submit]")).click()
            wait_for(lambda: d.find_elements(*by("#rules_table")), what="the rule list")

            # Rule 2: a nested list (AND) of a name and a size rule.
            d.find_element(*by("input[value='Add Rule']")).click()
            wait_for(lambda: d.find_elements(*by("#rule_type")), what="the rule form")
            Select(d.find_element(*by("#rule_type"))).select_by_visible_text("Nested Rules")
            assert not d.find_element(*by("#operator_row")).is_displayed()
            d.find_element(*by("#select_value")).click()
            wait_for(lambda: "Nested Rules" in d.page_source and "rid=R.1" in d.current_url,
                     what="the nested list")
            d.find_element(*by("input[value='Add Rule']")).click()
            wait_for(lambda: d.find_elements(*by("#rule_type")), what="the nested rule form")
            fill_rule(b, "File Name", "Begins With", "keep")
            d.find_element(*by("input[type=submit]")).click()
            wait_for(lambda: d.find_elements(*by("#rules_table")), what="the nested list")
            d.find_element(*by("input[value='Add Rule']")).click()
            wait_for(lambda: d.find_elements(*by("#rule_type")), what="the nested rule form")
            fill_rule(b, "File Size", "Less Than", "1", units="KB")
            assert d.find_element(*by("#units_row")).is_displayed()
            d.find_element(*by("input[type=submit]")).click()
            wait_for(lambda: len(d.find_elements(*by("#rules_table tr[rid]"))) == 2, what="two nested rules")
            b.screenshot("rules_nested")
            d.find_element(*by("input[value=Save]")).click()    # nested Save: back to the top list
            wait_for(lambda: re.search(r"rid=R(&|$)", d.current_url), what="the top list")

            # Change rule 1 in place: the kind and its values.
            d.find_element(*by("#rules_table tr[rid='R.0'] a[title=Edit]")).click()
            wait_for(lambda: d.find_elements(*by("#rule_type")), what="the rule form")
            fill_rule(b, "File Name", "Ends With", ".txt")
            d.find_element(*by("input[type=submit]")).click()
            wait_for(lambda: d.find_elements(*by("#rules_table")), what="the rule list")
            Select(d.find_element(*by("select[name=rules_logic]"))).select_by_visible_text("Match Any Rule (OR)")
            rows = rule_rows(d)
            b.screenshot("rules")
            d.find_element(*by("input[value=Save]")).click()
            wait_for(lambda: "edit_command?" in d.current_url, what="the command editor")
        assert len(rows) == 2 and "Ends With" in rows[0] and "Nested Rules (AND, 2 rules)" in rows[1], rows

        # The rules persist across a restart of the server.
        srv.stop()
        srv.start()
        sid = srv.login()
        _, _, text = page(srv, sid, "edit_command_rules?cid=%d" % cid)
        assert "Match Any Rule (OR)</option>" in text and "value='0' selected" in text, text
        assert "Ends With" in text and "Nested Rules (AND, 2 rules)" in text, text

        # A run copies exactly the files the rules select.
        run_command(srv, "Rules")
        assert listing(dst) == {"doc.txt", "sub/inner.txt", "keep-small.bin", "sub/keep-a.dat"}, listing(dst)

        # Refusals of the rule pages.
        cases = [
            ("edit_command_rules", "QLX_SyncWebSrv::EditCommandRules: Command ID is missing"),
            ("edit_command_rules?cid=77", "QLX_SyncWebSrv::EditCommandRules: Invalid command ID - 77"),
            ("edit_command_rules?cid=%d&rid=R.9" % cid, "QLX_SyncWebSrv::EditCommandRules: Invalid nested rules ID - R.9"),
            ("edit_command_rules?cid=%d&rid=R.0" % cid, "QLX_SyncWebSrv::EditCommandRules: Invalid rule type - 1"),
            ("edit_command_rule?cid=%d&rid=R.0" % cid, "QLX_SyncWebSrv::EditCommandRule: Parent rule ID is missing"),
            ("edit_command_rule?cid=%d&pid=R.0" % cid, "QLX_SyncWebSrv::EditCommandRule: Invalid parent rule type - 1"),
            ("delete_command_rule?cid=%d&rid=R" % cid, "QLX_SyncWebSrv::DeleteCommandRule: internal error"),
            ("rule_select_attributes?cid=%d&rid=R.4" % cid,
             "QLX_SyncWebSrv::CommandRuleSelectCategory: Invalid rule ID - R.4"),
        ]
        for target, msg in cases:
            _, _, text = page(srv, sid, target)
            assert message(text) == msg, (target, message(text))
        code, headers, body = srv.get("/plugin_get_categories?sid=" + sid)
        assert code == 200 and ET.fromstring(body).tag == "categories" and len(ET.fromstring(body)) == 0

        # A copy belongs to its command: deleting the command drops it, so a
        # later Save of that copy reaches nothing.
        page(srv, sid, "edit_command_rules?cid=%d" % cid)                  # a fresh copy of "Rules"
        code, _, _ = page(srv, sid, "delete_command?cid=%d" % cid, {})
        assert code == 303, code
        code, _, text = page(srv, sid, "edit_command_rules?cid=%d&rid=R" % cid, {"rules_logic": "1"})
        assert message(text) == "QLX_SyncWebSrv::EditCommandRules: Invalid temp command ID - %d" % cid, text
    finally:
        srv.cleanup()


def test_rule_pickers():
    from selenium.webdriver.support.ui import Select
    with webtest.Server() as srv, webtest.Browser() as b:
        os.makedirs(srv.home + "/a")
        cid = add_command(srv, "Picks", "fsd", srv.home + "/a", srv.home + "/a")
        sid = b.login(srv)
        d = b.driver
        b.get(srv, "edit_command_rules", sid, cid=cid)

        def new_rule(type_label):
            d.find_element(*by("input[value='Add Rule']")).click()
            wait_for(lambda: d.find_elements(*by("#rule_type")), what="the rule form")
            Select(d.find_element(*by("#rule_type"))).select_by_visible_text(type_label)

        def pick(button, shot):
            d.find_element(*by(button)).click()
            wait_for(lambda: d.find_elements(*by("input[value=Select]")), what="the picker")
            b.screenshot(shot)

        def save_rule():
            d.find_element(*by("input[type=submit]")).click()
            wait_for(lambda: d.find_elements(*by("#rules_table")), what="the rule list")

        new_rule("File Attributes")
        pick("#select_value", "rule_pick_attributes")
        for letter in ("R", "H"):
            d.find_element(*by("input[name=attributes][value='%s']" % letter)).click()
        d.find_element(*by("input[value=Select]")).click()
        wait_for(lambda: d.find_elements(*by("#rule_value")), what="the rule form again")
        assert d.find_element(*by("#rule_value")).get_attribute("value") == "RH"
        save_rule()

        new_rule("File Category")
        pick("#select_value", "rule_pick_category")
        Select(d.find_element(*by("#category"))).select_by_visible_text("Images")
        d.find_element(*by("input[value=Select]")).click()
        wait_for(lambda: d.find_elements(*by("#rule_value")), what="the rule form again")
        assert d.find_element(*by("#rule_value")).get_attribute("value") == "Images"
        save_rule()

        new_rule("Tag Value")
        assert d.find_element(*by("#tag_row")).is_displayed()
        pick("#tag_row input[type=button]", "rule_pick_exif")
        Select(d.find_element(*by("#exif_tag"))).select_by_visible_text("Model")
        d.find_element(*by("input[value=Select]")).click()
        wait_for(lambda: d.find_elements(*by("#rule_tag")), what="the rule form again")
        assert d.find_element(*by("#rule_tag")).get_attribute("value") == "Model"
        d.find_element(*by("#rule_value")).send_keys("Canon")
        save_rule()
        rows = rule_rows(d)
        b.screenshot("rules_picked")
        assert len(rows) == 3 and "RH" in rows[0] and "Images" in rows[1] and "Canon" in rows[2] and "Model" in rows[2], rows


def test_restore_drops_rule_copies():
    import tools_test
    with webtest.Server() as srv, srv.second() as other:
        os.makedirs(srv.home + "/a")
        cid = add_command(srv, "Mine", "fsd", srv.home + "/a", srv.home + "/a")
        assert add_command(other, "Theirs", "fsd", srv.home + "/a", srv.home + "/a") == cid
        sid, other_sid = srv.login(), other.login()
        _, _, body = other.get("/backup_configuration?sid=" + other_sid)
        code, _, backup = other.get("/" + tools_test.link_in(body, "resources/"))
        assert code == 200 and backup, code
        page(srv, sid, "edit_command_rules?cid=%d" % cid)                  # a copy of "Mine"
        page(srv, sid, "add_command_rule?cid=%d&pid=R" % cid)              # a rule in the copy
        code, _, _ = tools_test.post_restore(srv, sid, [("backup_file", "b.tmb", backup)])
        assert code == 303, code
        # Id 1 is now "Theirs": the copy of "Mine" is gone and cannot reach it.
        _, _, text = page(srv, sid, "edit_command_rules?cid=%d&rid=R" % cid, {"rules_logic": "0"})
        assert message(text) == "QLX_SyncWebSrv::EditCommandRules: Invalid temp command ID - %d" % cid, text
        _, _, text = page(srv, sid, "edit_command_rules?cid=%d" % cid)
        assert "Theirs - File Matching Rules" in text and "No file matching rules configured." in text


# ---- triggers ------------------------------------------------------------

def test_triggers():
    from selenium.webdriver.support.ui import Select
    with webtest.Server() as srv, webtest.Browser() as b:
        os.makedirs(srv.home + "/src"), os.makedirs(srv.home + "/dst")
        cid = add_command(srv, "Timed", "fsd", srv.home + "/src", srv.home + "/dst")
        sid = b.login(srv)
        d = b.driver
        b.get(srv, "command_triggers", sid, cid=cid)
        assert "No sync triggers configured." in d.page_source

        # One trigger of each type through the form.
        future = time.localtime(time.time() + 3 * 86400)
        forms = [
            ("Periodic", {"time_value": "15"}),
            ("Daily", {"sync_time": "08:30"}),
            ("Weekly", {"sync_time": "09:00", "sync_days": "2, 04,6"}),
            ("Monthly", {"sync_time": "23:59", "sync_days": "1,31"}),
            ("Single", {"sync_date": time.strftime("%Y/%m/%d", future), "sync_time": "12:00"}),
        ]
        for label, fields in forms:
            d.find_element(*by("input[value='Add Trigger']")).click()
            wait_for(lambda: d.find_elements(*by("#trigger_type")), what="the trigger form")
            Select(d.find_element(*by("#trigger_type"))).select_by_visible_text(label)
            shown = {n: d.find_element(*by("input[name=%s]" % n)).is_displayed()
                     for n in ("time_value", "sync_date", "sync_time", "sync_days")}
            assert {n for n, v in shown.items() if v} == set(fields), (label, shown)
            if label in ("Weekly", "Single"):
                b.screenshot("trigger_" + label.lower())
            for name, value in fields.items():
                e = d.find_element(*by("input[name=%s]" % name))
                e.clear()
                e.send_keys(value)
            d.find_element(*by("input[value=Add]")).click()
            wait_for(lambda: "command_triggers?" in d.current_url, what="the trigger list after " + label)
        rows = d.find_elements(*by("#triggers_table tr[tid]"))
        assert len(rows) == 5, d.page_source
        descriptions = [r.find_elements(*by("td"))[1].text for r in rows]
        assert "Weekly on Monday, Wednesday, Friday at 09:00" in descriptions[2], descriptions
        b.screenshot("triggers")

        # The status column follows the feed: a cell made stale is written again.
        d.execute_script("document.querySelector(\"#triggers_table tr[tid] td:nth-child(3)\").textContent='stale';")
        wait_for(lambda: d.find_element(*by("#triggers_table tr[tid] td:nth-child(3)")).text.startswith("Next"),
                 timeout=30, what="the status column updated by the script")

        # The feed.
        code, headers, body = srv.get("/get_command_triggers?sid=%s&cid=%d" % (sid, cid))
        assert code == 200 and "xml" in headers.get("content-type", ""), headers
        root = ET.fromstring(body)
        assert root.tag == "triggers" and root.get("tcount") == "5" and len(root.findall("trigger")) == 5
        assert all(t.text.startswith("Next") for t in root.findall("trigger")), body
        code, _, _ = srv.get("/get_command_triggers?sid=%s&cid=99" % sid)
        assert code == 404

        # Refusals: each with its own message, nothing added.
        past = time.localtime(time.time() - 120)
        add = "command_add_trigger?cid=%d" % cid
        cases = [
            ({"trigger_type": "1", "sync_time": "08:30", "tenable": "on"}, "Daily at 08:30 - sync trigger already exists."),
            ({"trigger_type": "1", "sync_time": "25:00"}, "The specified sync time is invalid."),
            ({"trigger_type": "1"}, "Sync time is missing."),
            ({"trigger_type": "4", "sync_date": time.strftime("%Y/%m/%d", past),
              "sync_time": time.strftime("%H:%M", past)}, "The specified sync date is in the past."),
            ({"trigger_type": "4", "sync_date": "2031/13/01", "sync_time": "10:00"}, "The specified sync date is invalid."),
            ({"trigger_type": "4", "sync_date": "2031/02/30", "sync_time": "10:00"}, "The specified sync date is invalid."),
            ({"trigger_type": "4", "sync_time": "10:00"}, "Sync date is missing."),
            ({"trigger_type": "0", "time_value": "0"}, "The specified time value is invalid."),
            ({"trigger_type": "0", "time_value": "10001"}, "The specified time value is invalid."),
            ({"trigger_type": "0", "time_value": "4294967297", "time_units": "0"}, "The specified time value is invalid."),
            ({"trigger_type": "0", "time_value": "5"}, "Cannot access time units post data field."),
            ({"trigger_type": "0"}, "Sync time value is missing."),
            ({"trigger_type": "2", "sync_time": "10:00", "sync_days": "0"}, "The specified sync week days are invalid."),
            ({"trigger_type": "2", "sync_time": "10:00", "sync_days": "8"}, "The specified sync week days are invalid."),
            ({"trigger_type": "2", "sync_time": "10:00"}, "Sync week days are missing."),
            ({"trigger_type": "3", "sync_time": "10:00", "sync_days": "32"}, "The specified sync month days are invalid."),
            ({"trigger_type": "5"}, "QLX_SyncWebSrv::UpdateSyncTrigger: unsupported trigger type - 5"),
            ({}, "Cannot access trigger type post data field."),
        ]
        for fields, msg in cases:
            code, _, text = page(srv, sid, add, fields)
            assert code == 200 and message(text) == msg, (fields, message(text))
        code, loc, _ = page(srv, sid, add, {"trigger_type": "0", "time_value": "10000", "time_units": "1"})
        assert code == 303 and loc.startswith("command_triggers?"), code
        _, _, body = srv.get("/get_command_triggers?sid=%s&cid=%d" % (sid, cid))
        assert ET.fromstring(body).get("tcount") == "6"

        # Editing: into a copy of another trigger is allowed; a refused form
        # leaves the trigger as it was.
        ids = [t.get("id") for t in ET.fromstring(body).findall("trigger")]
        edit = "command_edit_trigger?cid=%d&tid=%s" % (cid, ids[0])
        code, _, text = page(srv, sid, edit, {"trigger_type": "1", "sync_time": "99:00", "tenable": "on"})
        assert message(text) == "The specified sync time is invalid.", message(text)
        _, _, text = page(srv, sid, edit)
        assert field_value(text, "time_value") == "15" and "<option value='0' selected>" in text
        code, _, _ = page(srv, sid, edit, {"trigger_type": "1", "sync_time": "08:30", "tenable": "on"})
        assert code == 303
        _, _, text = page(srv, sid, "command_triggers?cid=%d" % cid)
        assert text.count("Daily at 08:30") == 2
        for target, msg in (("command_edit_trigger?cid=%d" % cid, "QLX_SyncWebSrv::CommandEditTrigger: trigger ID is missing"),
                            ("command_edit_trigger?cid=%d&tid=999" % cid,
                             "QLX_SyncWebSrv::CommandEditTrigger: invalid trigger id - 999"),
                            ("command_edit_trigger?tid=1", "QLX_SyncWebSrv::CommandEditTrigger: command ID is missing"),
                            ("command_triggers?cid=42", "QLX_SyncWebSrv::ShowCommandTriggers: invalid command id - 42")):
            _, _, text = page(srv, sid, target)
            assert message(text) == msg, (target, message(text))

        # Disable and enable all; delete one; delete all.
        page(srv, sid, "command_disable_triggers?cid=%d" % cid)
        _, _, body = srv.get("/get_command_triggers?sid=%s&cid=%d" % (sid, cid))
        assert {t.text for t in ET.fromstring(body).findall("trigger")} == {"Disabled"}
        page(srv, sid, "command_enable_triggers?cid=%d" % cid)
        first = ET.fromstring(body).find("trigger").get("id")
        _, _, text = page(srv, sid, "command_delete_trigger?cid=%d&tid=%s" % (cid, first))
        assert "Are you sure you would like to delete the sync trigger?" in text
        code, _, _ = page(srv, sid, "command_delete_trigger?cid=%d&tid=%s" % (cid, first), {})
        assert code == 303
        _, _, text = page(srv, sid, "command_delete_trigger?cid=%d&tid=%s" % (cid, first))
        assert message(text) == "QLX_SyncWebSrv::CommandDeleteTrigger: invalid trigger id - %s" % first
        code, _, _ = page(srv, sid, "command_delete_triggers?cid=%d" % cid, {})
        assert code == 303
        _, _, body = srv.get("/get_command_triggers?sid=%s&cid=%d" % (sid, cid))
        assert ET.fromstring(body).get("tcount") == "0"


if __name__ == "__main__":
    sys.exit(webtest.run_tests(globals(), sys.argv))
