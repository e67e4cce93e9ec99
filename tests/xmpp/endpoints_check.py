#!/usr/bin/python3
"""Checks the fixture server's other endpoints, standard library only, run by RunProgram:

    endpoints_check.py COMPONENT_PORT COMPONENT SECRET HTTP_PORT HOST

- the component port: a "jabber:component:accept" stream for COMPONENT, answered with a stream
  id; the handshake (SHA-1 of the id and the secret, in hexadecimal) is accepted: prints
  "COMPONENT OK";
- the HTTP port: the websocket endpoint /xmpp-websocket upgrades a request offering the "xmpp"
  subprotocol: prints "WEBSOCKET OK".

Each failure prints "FAIL <what>"; every wait is bounded.
"""

import base64
import hashlib
import os
import re
import socket
import sys

DEADLINE = 10.0


def read_until(sock, marker):
    data = b""
    while marker not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def component(port, name, secret):
    with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) as s:
        s.sendall(("<?xml version='1.0'?><stream:stream xmlns='jabber:component:accept' "
                   "xmlns:stream='http://etherx.jabber.org/streams' to='%s'>" % name).encode())
        header = read_until(s, b">")
        m = re.search(rb"id=['\"]([^'\"]+)['\"]", header)
        if not m:
            return "FAIL no stream id in %r" % header
        digest = hashlib.sha1(m.group(1) + secret.encode()).hexdigest()
        s.sendall(("<handshake>%s</handshake>" % digest).encode())
        answer = read_until(s, b"handshake")
        return "COMPONENT OK" if b"<handshake" in answer else "FAIL handshake answered %r" % answer


def websocket(port, host):
    key = base64.b64encode(os.urandom(16)).decode()
    with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) as s:
        s.sendall(("GET /xmpp-websocket HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: xmpp\r\n\r\n"
                   % (host, key)).encode())
        answer = read_until(s, b"\r\n\r\n")
        return "WEBSOCKET OK" if answer.startswith(b"HTTP/1.1 101") else "FAIL websocket answered %r" % answer[:80]


def main(argv):
    print(component(int(argv[1]), argv[2], argv[3]), flush=True)
    print(websocket(int(argv[4]), argv[5]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
