#!/usr/bin/env python3
"""A TCP proxy on loopback between two servers that fails on cue.

    sts_proxy.py LISTEN_PORT TARGET_PORT FAULT AFTER_BYTES

Every connection to 127.0.0.1:LISTEN_PORT is forwarded to 127.0.0.1:TARGET_PORT.
Once AFTER_BYTES bytes have gone towards the target (for trickle: come from it),
all connections together, FAULT happens:
  none     nothing;
  cut      every open connection is reset on both sides (SO_LINGER 0);
  stall    nothing more is forwarded, every socket stays open;
  trickle  the target's bytes reach the client one every 50 ms.
Connections made after a cut forward normally. SIGUSR1 ends a stall or a trickle
(the network is well again). It prints "fault" when the fault happened, and ends by
itself after 10 minutes.
"""
import signal
import socket
import sys
import threading
import time

listen_port, target_port = int(sys.argv[1]), int(sys.argv[2])
fault, after = sys.argv[3], int(sys.argv[4])

lock = threading.Lock()
state = {"sent": 0, "fired": False, "well": False}
pairs = []


def reset(sock):
    """Aborts the connection: the peer gets a RST once the last user closes it."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        # Wakes a thread blocked reading it; a close alone would not.
        sock.shutdown(socket.SHUT_RD)
    except OSError:
        pass


def fire():
    state["fired"] = True
    print("fault", flush=True)
    if fault == "cut":
        for a, b in pairs:
            reset(a)
            reset(b)
        pairs.clear()


def failing(towards_target):
    """What the fault makes of one forwarding step now."""
    if state["well"] or not state["fired"] or fault in ("none", "cut"):
        return None
    if fault == "stall":
        return "stall"
    return None if towards_target else "trickle"


def pump(src, dst, towards_target):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            # A trickle starts in the target's replies, the other faults in
            # what goes towards it.
            if towards_target != (fault == "trickle"):
                with lock:
                    fresh = not state["fired"]
                    if fresh and state["sent"] + len(data) >= after and fault != "none":
                        keep = after - state["sent"]
                        state["sent"] = after
                        dst.sendall(data[:keep])
                        fire()
                        data = data[keep:]
                        if fault == "cut":
                            break
                    else:
                        state["sent"] += len(data)
            while data:
                how = failing(towards_target)
                if how == "stall":
                    time.sleep(0.05)
                    continue
                if how == "trickle":
                    dst.sendall(data[:1])
                    data = data[1:]
                    time.sleep(0.05)
                    continue
                dst.sendall(data)
                data = b""
    except OSError:
        pass
    with lock:
        aborted = fault == "cut" and state["fired"] and (src, dst) not in pairs and (dst, src) not in pairs
    for s in (src, dst):
        try:
            if not aborted:
                s.shutdown(socket.SHUT_RDWR)
            s.close()
        except OSError:
            pass


def well(*_):
    state["well"] = True


signal.signal(signal.SIGUSR1, well)
threading.Timer(600, lambda: __import__("os")._exit(0)).start()
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", listen_port))
server.listen(64)
print("listening", flush=True)
while True:
    client, _ = server.accept()
    try:
        upstream = socket.create_connection(("127.0.0.1", target_port))
    except OSError:
        reset(client)
        continue
    with lock:
        pairs.append((client, upstream))
    threading.Thread(target=pump, args=(client, upstream, True), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client, False), daemon=True).start()
