#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 for tests of a network that stops answering.

stall_proxy.py TARGET_PORT DIR

Forwards each connection to 127.0.0.1:TARGET_PORT, bytes unchanged (TLS
passes through). Writes its own port to DIR/port once it listens. While
the file DIR/stall exists it forwards nothing in either direction and
keeps every socket open, new ones too. Exits when DIR/stop exists, or
after two minutes at most.
"""

import os
import selectors
import socket
import sys
import time

target_port = int(sys.argv[1])
folder = sys.argv[2]

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
with open(os.path.join(folder, "port.tmp"), "w", encoding="ascii") as out:
    out.write(str(listener.getsockname()[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))

selector = selectors.DefaultSelector()
selector.register(listener, selectors.EVENT_READ)
peers = {}  # socket -> the socket its bytes go to
held = []  # connections taken while stalled, never forwarded
end = time.monotonic() + 120

while time.monotonic() < end and not os.path.exists(os.path.join(folder, "stop")):
    stalled = os.path.exists(os.path.join(folder, "stall"))
    for key, _ in selector.select(timeout=0.02):
        sock = key.fileobj
        if sock is listener:
            client, _ = listener.accept()
            if stalled:
                held.append(client)
                continue
            server = socket.create_connection(("127.0.0.1", target_port))
            peers[client] = server
            peers[server] = client
            selector.register(client, selectors.EVENT_READ)
            selector.register(server, selectors.EVENT_READ)
            continue
        if stalled:
            continue
        other = peers.get(sock)
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        if data:
            other.sendall(data)
            continue
        for one in (sock, other):
            selector.unregister(one)
            peers.pop(one, None)
            one.close()
    if stalled:
        time.sleep(0.02)
