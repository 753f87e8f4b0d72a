#!/usr/bin/env python3
"""A loopback relay in front of a control port that drops one connection.

    frame_relay.py LISTEN_PORT SERVER_PORT CUT pass|refuse

The first connection is relayed until its client sends frame number CUT
(counted from 1; a frame is the 12-byte header with the body length at
offset 8 and the body): that frame never reaches the server and both sides
are closed, as a cut network or a restarted server would. With "pass"
later connections are relayed whole; with "refuse" the relay stops
listening once the first one is in. Prints "ready" once it listens.
"""
import socket
import struct
import sys
import threading


def recv_exact(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(min(65536, size - len(data)))
        if not chunk:
            return None
        data += chunk
    return data


def close(*socks):
    for s in socks:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    try:
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def relay(client, server_port, cut):
    server = socket.create_connection(("127.0.0.1", server_port))
    back = threading.Thread(target=pump, args=(server, client), daemon=True)
    back.start()
    if not cut:
        pump(client, server)
        back.join()
        close(client, server)
        return
    count = 0
    try:
        while True:
            head = recv_exact(client, 12)
            body = head and recv_exact(client, struct.unpack_from("<I", head, 8)[0])
            if body is None:
                break
            count += 1
            if count == cut:
                break
            server.sendall(head + body)
    except OSError:
        pass
    close(client, server)


def main():
    listen_port, server_port, cut, after = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    listener = socket.socket()
    listener.bind(("127.0.0.1", listen_port))
    listener.listen(8)
    print("ready", flush=True)
    first = True
    while True:
        client, _ = listener.accept()
        threading.Thread(target=relay, args=(client, server_port, cut if first else 0), daemon=True).start()
        if first and after == "refuse":
            listener.close()
            break
        first = False
    threading.Event().wait()


if __name__ == "__main__":
    main()
