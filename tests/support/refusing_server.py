#!/usr/bin/python3
"""A stand-in PostgreSQL server that turns every sign-on away.

refusing_server.py DIR SQLSTATE MESSAGE

Listens on the Unix socket DIR/.s.PGSQL.5432 and answers each start-up
message with a FATAL ErrorResponse of SQLSTATE and MESSAGE, as a server
does that is full, starting up, shutting down or in recovery, then closes
the connection; with an empty SQLSTATE it closes the connection without an
answer, as a server does that stops in the middle of a sign-on. Appends a
line to DIR/attempts per connection. Exits when DIR/stop exists, or after
two minutes at most.
"""

import os
import socket
import struct
import sys
import time

# The tests run these from the source tree, which gets no byte code.
sys.dont_write_bytecode = True
from pg_wire import error_response, read_exactly

folder, sqlstate, message = sys.argv[1], sys.argv[2], sys.argv[3]
path = os.path.join(folder, ".s.PGSQL.5432")
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
listener.listen(16)
listener.settimeout(0.02)
with open(os.path.join(folder, "ready"), "w", encoding="ascii"):
    pass

end = time.monotonic() + 120
while time.monotonic() < end and not os.path.exists(os.path.join(folder, "stop")):
    try:
        client, _ = listener.accept()
    except socket.timeout:
        continue
    with open(os.path.join(folder, "attempts"), "a", encoding="ascii") as out:
        out.write("attempt\n")
    try:
        client.settimeout(5)
        (length,) = struct.unpack("!I", read_exactly(client, 4))
        read_exactly(client, length - 4)
        if sqlstate:
            client.sendall(error_response(sqlstate, message))
    except (EOFError, OSError):
        pass
    client.close()
