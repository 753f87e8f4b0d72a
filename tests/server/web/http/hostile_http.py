"""Hostile clients against a running web interface (called by tests/e2e/web_http.sh).

    hostile_http.py <web port> <resources dir> <file outside the resources>

Slow and half-sent requests must not hold others up, junk must not end the server, and a
resource swapped for a link while it is being fetched must never yield the file outside.
"""
import os
import socket
import subprocess
import sys
import time

port, res, outside = int(sys.argv[1]), sys.argv[2], sys.argv[3]
secret = open(outside, "rb").read().strip()


def request(raw, timeout=10.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(raw)
        data = b""
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            data += chunk
        return data
    finally:
        s.close()


def get(path):
    return request(b"GET " + path + b" HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")


def check(cond, what):
    if not cond:
        print("FAIL:", what)
        sys.exit(1)


# Twenty clients that send half a request header and then wait.
slow = []
for _ in range(20):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
    slow.append(s)
t0 = time.time()
check(b"action='login'" in get(b"/login"), "login page while slow clients wait")
check(time.time() - t0 < 5, "a slow client held another up")
for s in slow:
    s.close()

# Junk, a huge header and a bad body length: refused, the server lives on.
for raw in (b"\x00\xff\xfe junk\r\n\r\n", b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 200000 + b"\r\n\r\n",
            b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\nusername=a",
            b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data\r\nContent-Length: 10\r\n\r\n0123456789",
            b"GET /" + b"%" * 300 + b" HTTP/1.0\r\n\r\n"):
    request(raw, timeout=5)
check(b"action='login'" in get(b"/login"), "server alive after junk")

# A resource swapped for a link to a file outside, over and over, while fetched.
# The swaps run in a process of their own: a thread would share this one's
# interpreter lock and, on a loaded machine, be held in one state while the
# server answers.
target = os.path.join(res, "swap.css")
plain = os.path.join(res, ".swap-plain")
link = os.path.join(res, ".swap-link")
SWAPPER = """
import os, sys
target, plain, link, outside = sys.argv[1:5]
n = 0
while True:
    n += 1
    if n % 2:
        with open(plain, "w") as f:
            f.write("body { color: black; }\\n")
        os.replace(plain, target)
    else:
        try:
            os.unlink(link)
        except FileNotFoundError:
            pass
        os.symlink(outside, link)
        os.replace(link, target)
"""
swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, target, plain, link, outside])
served = fetches = 0
until = time.time() + 30
try:
    # At least 400 fetches, and on until the plain file has been served too.
    while fetches < 400 or (served == 0 and time.time() < until):
        fetches += 1
        body = get(b"/resources/swap.css")
        check(secret not in body, "a swapped link gave the file outside")
        served += b"color: black" in body
finally:
    swapper.kill()
    swapper.wait()
check(served > 0, "the plain file was never served")
print("hostile_http: all checks passed (%d plain fetches of %d)" % (served, fetches))
