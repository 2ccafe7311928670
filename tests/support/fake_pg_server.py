#!/usr/bin/python3
"""A stand-in for a PostgreSQL server that has not proven who it is.

It answers every TLS or GSS request with "N" (no), then asks for the
password in the clear or as MD5, and records what arrives, one line per
event, in the record file:

  connection            a client connected
  tls-request           it asked for TLS (answered "N")
  startup user=NAME     its start-up message
  password TEXT         a password message, as it came

Usage: fake_pg_server.py READY_FILE tcp|SOCKET cleartext|md5 RECORD

It listens on 127.0.0.1 at a free port (tcp) or on the Unix-domain socket
SOCKET, and once it listens writes the port (0 for a socket) to READY_FILE,
which appears whole. It serves until it is ended with SIGTERM.
"""

import os
import signal
import socket
import struct
import sys

# The tests run these from the source tree, which gets no byte code.
sys.dont_write_bytecode = True
from pg_wire import GSS_REQUEST, PROTOCOL_3, SSL_REQUEST, error_response, read_exactly


def record(path, line):
    with open(path, "a", encoding="utf-8", errors="backslashreplace") as out:
        out.write(line + "\n")


def serve(conn, auth, record_path):
    record(record_path, "connection")
    while True:
        length, code = struct.unpack("!II", read_exactly(conn, 8))
        body = read_exactly(conn, length - 8)
        if code in (SSL_REQUEST, GSS_REQUEST):
            record(record_path, "tls-request" if code == SSL_REQUEST else "gss-request")
            conn.sendall(b"N")
            continue
        if code != PROTOCOL_3:
            return
        fields = body.split(b"\0")
        params = dict(zip(fields[0::2], fields[1::2]))
        record(record_path, "startup user=" + params.get(b"user", b"").decode(errors="replace"))
        break
    if auth == "md5":
        conn.sendall(b"R" + struct.pack("!II", 12, 5) + b"salt")
    else:
        conn.sendall(b"R" + struct.pack("!II", 8, 3))
    kind = read_exactly(conn, 1)
    (length,) = struct.unpack("!I", read_exactly(conn, 4))
    body = read_exactly(conn, length - 4)
    if kind == b"p":
        record(record_path, "password " + body.rstrip(b"\0").decode(errors="backslashreplace"))
    conn.sendall(error_response("28P01", "password authentication failed"))


def main():
    if len(sys.argv) != 5 or sys.argv[3] not in ("cleartext", "md5"):
        sys.exit(__doc__)
    ready, where, auth, record_path = sys.argv[1:]
    if where == "tcp":
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        port = listener.getsockname()[1]
    else:
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(where)
        port = 0
    listener.listen(16)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(ready + ".tmp", "w", encoding="ascii") as out:
        out.write(str(port) + "\n")
    os.rename(ready + ".tmp", ready)
    while True:
        conn, _ = listener.accept()
        try:
            serve(conn, auth, record_path)
        except (EOFError, OSError):
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    main()
