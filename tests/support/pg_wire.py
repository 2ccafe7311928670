"""The few pieces of PostgreSQL's wire protocol that the stand-in servers
of the tests speak (fake_pg_server.py, refusing_server.py)."""

import struct

SSL_REQUEST = 80877103
GSS_REQUEST = 80877104
PROTOCOL_3 = 196608


def read_exactly(conn, count):
    """count bytes from conn; EOFError when it closes first."""
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def error_response(sqlstate, message):
    """A FATAL ErrorResponse of sqlstate and message (texts)."""
    fields = b""
    for code, value in ((b"S", "FATAL"), (b"V", "FATAL"), (b"C", sqlstate), (b"M", message)):
        fields += code + value.encode() + b"\0"
    fields += b"\0"
    return b"E" + struct.pack("!I", len(fields) + 4) + fields
