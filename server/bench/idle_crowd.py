#!/usr/bin/env python3
"""Holds a crowd of idle keep-alive connections to the server: CONNECTIONS of them from ADDRESSES loopback
addresses (127.1.x.y), each answered once (GET /health) and then left idle, reopened when the server closes
it, for SECONDS. Prints how many were open each second. Needs `ulimit -n` above CONNECTIONS.
    idle_crowd.py PORT CONNECTIONS ADDRESSES SECONDS"""
import errno
import selectors
import socket
import sys
import time

port, total, addresses, seconds = (int(a) for a in sys.argv[1:5])
request = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
sel = selectors.DefaultSelector()
state = {}  # socket -> "connecting" | "asked" | "idle"


def address(i):
    return "127.1.%d.%d" % (1 + (i % addresses) // 250, 1 + (i % addresses) % 250)


def open_one(i):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    s.bind((address(i), 0))
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    state[s] = ["connecting", i]
    sel.register(s, selectors.EVENT_WRITE)


def close_one(s):
    sel.unregister(s)
    i = state.pop(s)[1]
    s.close()
    return i


for i in range(total):
    open_one(i)
end = time.time() + seconds
next_report = time.time() + 1
reopened = 0
while time.time() < end:
    for key, events in sel.select(timeout=0.2):
        s = key.fileobj
        st = state.get(s)
        if st is None:
            continue
        if st[0] == "connecting":
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                open_one(close_one(s))
                reopened += 1
                continue
            s.send(request)
            st[0] = "asked"
            sel.modify(s, selectors.EVENT_READ)
        else:
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:  # closed by the server: the crowd comes back
                open_one(close_one(s))
                reopened += 1
            else:
                st[0] = "idle"
    if time.time() >= next_report:
        idle = sum(1 for v in state.values() if v[0] == "idle")
        print("%d idle, %d opening or asking, %d reopened" % (idle, len(state) - idle, reopened), flush=True)
        next_report += 1
