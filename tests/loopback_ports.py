#!/usr/bin/env python3
"""Free loopback ports for test servers.

A port is picked at random from the 20 000 below the range the kernel hands
to outgoing connections, so that no connection made between the pick and the
server's bind can take it, and checked free by a bind. One process never gets
the same port twice; with --state FILE neither do the processes that share
FILE (a shell script's successive picks).

    loopback_ports.py [--count N] [--state FILE]   prints N ports, one a line
"""
import argparse
import fcntl
import random
import socket

_given = set()


def _outgoing_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_ports(count=1, avoid=()):
    top = _outgoing_low() - 1
    bottom = max(1024, top - 20000)
    taken = set(avoid) | _given
    out = []
    for _ in range(count):
        for _ in range(2000):
            port = random.randint(bottom, top)
            if port in taken:
                continue
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    continue
            break
        else:
            raise RuntimeError("no free loopback port in %d-%d" % (bottom, top))
        taken.add(port)
        _given.add(port)
        out.append(port)
    return out


def free_port():
    return free_ports(1)[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=1)
    ap.add_argument("--state", default="")
    a = ap.parse_args()
    if not a.state:
        ports = free_ports(a.count)
    else:
        with open(a.state, "a+") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            f.seek(0)
            seen = {int(x) for x in f.read().split() if x.isdigit()}
            ports = free_ports(a.count, seen)
            f.write("".join("%d\n" % p for p in ports))
    print("\n".join(str(p) for p in ports))


if __name__ == "__main__":
    main()
