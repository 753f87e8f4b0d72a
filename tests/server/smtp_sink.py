"""SMTP server on loopback for the mail tests.

usage: smtp_sink.py MODE DIR
  MODE "store":  an aiosmtpd server that saves every message as a file in DIR
  MODE "silent": accepts connections and never answers (an unreachable server)
The chosen port is written to DIR/port once the server listens.
"""
import asyncio
import os
import socket
import sys


def write_port(directory, port):
    tmp = os.path.join(directory, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, os.path.join(directory, "port"))


async def store(directory):
    from aiosmtpd.smtp import SMTP

    class Saver:
        count = 0

        async def handle_DATA(self, server, session, envelope):
            Saver.count += 1
            name = os.path.join(directory, "mail%03d.eml" % Saver.count)
            with open(name + ".tmp", "wb") as f:
                f.write(envelope.content)
            os.rename(name + ".tmp", name)
            return "250 OK"

    loop = asyncio.get_running_loop()
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    srv = await loop.create_server(lambda: SMTP(Saver()), sock=sock)
    write_port(directory, sock.getsockname()[1])
    await srv.serve_forever()


def silent(directory):
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    write_port(directory, sock.getsockname()[1])
    held = []
    while True:
        conn, _ = sock.accept()
        held.append(conn)


if __name__ == "__main__":
    mode, directory = sys.argv[1], sys.argv[2]
    if mode == "store":
        asyncio.run(store(directory))
    else:
        silent(directory)
