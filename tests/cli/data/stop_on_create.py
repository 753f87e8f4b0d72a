#!/usr/bin/python3
"""stop_on_create.py [-n COUNT] [-t SECONDS] PID PREFIX DIR...

Stops process PID (SIGSTOP) the moment the COUNT-th name (default the first)
starting with PREFIX is created in one of the DIRs or in a directory made
in them meanwhile, and prints that name: a test then kills the process
frozen inside the write that created it, or at that point of its run.
Prints "ready" once it watches; exits 1 without stopping anything when
fewer names appear within SECONDS (default 30).
"""
import argparse
import ctypes
import os
import select
import signal
import struct
import sys
import time

IN_CREATE = 0x100
IN_ISDIR = 0x40000000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-n", type=int, default=1)
    parser.add_argument("-t", type=float, default=30.0)
    parser.add_argument("pid", type=int)
    parser.add_argument("prefix")
    parser.add_argument("dirs", nargs="+")
    args = parser.parse_args()
    prefix = args.prefix.encode()
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    watched = {}

    def watch(path):
        wd = libc.inotify_add_watch(fd, path, IN_CREATE)
        if wd >= 0:
            watched[wd] = path
        return wd

    if fd < 0 or any(watch(d.encode()) < 0 for d in args.dirs):
        print("cannot watch " + " ".join(args.dirs), file=sys.stderr)
        return 2
    print("ready", flush=True)
    seen = 0
    end = time.monotonic() + args.t
    poller = select.poll()
    poller.register(fd, select.POLLIN)
    while poller.poll(max(0.0, end - time.monotonic()) * 1000):
        data = os.read(fd, 65536)
        at = 0
        while at < len(data):
            wd, mask, _, size = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + size].rstrip(b"\0")
            at += 16 + size
            if not name.startswith(prefix):
                continue
            seen += 1
            if seen == args.n:
                os.kill(args.pid, signal.SIGSTOP)
                print(name.decode(errors="replace"), flush=True)
                return 0
            if mask & IN_ISDIR and wd in watched:
                watch(os.path.join(watched[wd], name))
    return 1


if __name__ == "__main__":
    sys.exit(main())
