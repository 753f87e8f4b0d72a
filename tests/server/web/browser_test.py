"""Browser tests of the web interface: real cblsrv, headless Chromium.

Run: CBL_BIN=<build> CBL_SRC=<src> /usr/bin/python3 browser_test.py [test_name ...]
"""
import sys
sys.dont_write_bytecode = True
import traceback

import webtest
from webtest import wait_for


def test_login_and_status():
    from selenium.webdriver.common.by import By
    with webtest.Server() as srv, webtest.Browser() as b:
        b.driver.get(srv.url("/"))
        b.screenshot("login")
        assert b.driver.find_element(By.CSS_SELECTOR, "table.login th").text == "Cobalith Login"
        sid = b.login(srv)
        assert len(sid) == 64 and sid == sid.lower()
        wait_for(lambda: b.driver.find_elements(By.ID, "commands_status"), what="status caption")
        b.screenshot("status_empty")
        assert "No file synchronization commands configured." in b.driver.page_source


def main(argv):
    names = argv[1:] or [n for n in sorted(globals()) if n.startswith("test_")]
    failed = 0
    for name in names:
        print("RUN  ", name, flush=True)
        try:
            globals()[name]()
            print("OK   ", name, flush=True)
        except Exception:
            failed += 1
            traceback.print_exc()
            print("FAIL ", name, flush=True)
    print("%d test(s), %d failed" % (len(names), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
