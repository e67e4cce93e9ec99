#!/usr/bin/python3
"""A small XMPP client for the tests, standard library only, run by zeltest::PeerProcess:

    xmpp_client.py PORT CERT JID PASSWORD [RESOURCE]

It connects to 127.0.0.1:PORT, requires STARTTLS (the server's certificate pinned: CERT is the
only trusted one, the host name checked), authenticates with PLAIN, binds RESOURCE and prints
"READY <full jid>". With RESOURCE "-" the bind request is the test's: the client prints "BIND",
reads one line "SEND <base64 of an iq>", sends it, prints the server's answer as
"RECV <base64>" and then READY with the jid of the answer. Then it reads commands, one per line, from its standard input:

    SEND <base64 of the XML text>   sends the text as it is (texts our writers produced)
    QUIT                            closes the stream and exits

and prints every top-level element the server sends after binding as "RECV <base64 of its
bytes>", in arrival order. Every wait is bounded; a failure prints "FAIL <why>" and exits 1.
"""

import base64
import os
import select
import socket
import ssl
import sys
import xml.parsers.expat

DEADLINE = 10.0
HEADER = ("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
          "xmlns:stream='http://etherx.jabber.org/streams' to='%s' version='1.0'>")


def fail(why):
    print("FAIL " + why, flush=True)
    sys.exit(1)


class Stream:
    """The server's stream: the bytes, cut into top-level elements as they complete."""

    def __init__(self, sock):
        self.sock = sock
        self.reset()

    def reset(self):
        self.data = b""
        self.parser = xml.parsers.expat.ParserCreate()
        self.depth = 0
        self.start = 0
        self.elements = []
        self.parser.StartElementHandler = self._start
        self.parser.EndElementHandler = self._end

    def _start(self, name, attrs):
        self.depth += 1
        if self.depth == 2:
            self.start = self.parser.CurrentByteIndex

    def _end(self, name):
        if self.depth == 2:
            # An empty-element tag ends with its start tag; otherwise the end tag starts here.
            end = self._tag_end(self.start)
            if self.data[end - 2:end - 1] != b"/":
                end = self._tag_end(self.parser.CurrentByteIndex)
            self.elements.append(self.data[self.start:end])
        self.depth -= 1

    def _tag_end(self, at):
        quote = None
        i = at
        while i < len(self.data):
            c = self.data[i:i + 1]
            if quote:
                if c == quote:
                    quote = None
            elif c in (b"'", b'"'):
                quote = c
            elif c == b">":
                return i + 1
            i += 1
        return len(self.data)

    def feed(self, chunk):
        self.data += chunk
        self.parser.Parse(chunk, False)

    def next(self, timeout=DEADLINE):
        """The next complete top-level element, or None when none came in time."""
        while not self.elements:
            pending = isinstance(self.sock, ssl.SSLSocket) and self.sock.pending()
            if not pending and not select.select([self.sock], [], [], timeout)[0]:
                return None
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.feed(chunk)
        return self.elements.pop(0)

    def expect(self, marker):
        element = self.next()
        if element is None or marker.encode() not in element:
            fail("expected %s, got %r" % (marker, element))
        return element


def log_in(port, cert, jid, password, resource):
    """A stream to the server over STARTTLS, authenticated and bound: (socket, stream, bind
    answer). Resource "-" lets the test write the bind request (see above)."""
    user, host = jid.split("@", 1)
    sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
    stream = Stream(sock)
    sock.sendall((HEADER % host).encode())
    features = stream.expect("features")
    if b"starttls" not in features:
        fail("no STARTTLS offered")
    sock.sendall(b"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")
    stream.expect("proceed")
    context = ssl.create_default_context(ssl.Purpose.SERVER_AUTH, cafile=cert)
    context.check_hostname = True
    tls = context.wrap_socket(sock, server_hostname=host)
    stream.sock = tls
    stream.reset()
    tls.sendall((HEADER % host).encode())
    stream.expect("PLAIN")
    token = base64.b64encode(("\0%s\0%s" % (user, password)).encode()).decode()
    tls.sendall(("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>%s</auth>" % token).encode())
    stream.expect("success")
    stream.reset()
    tls.sendall((HEADER % host).encode())
    stream.expect("bind")
    if resource == "-":
        print("BIND", flush=True)
        line = sys.stdin.readline()
        if not line.startswith("SEND "):
            fail("no bind request")
        tls.sendall(base64.b64decode(line[5:].strip()))
        bound = stream.next()
        if bound is None:
            fail("no answer to the bind request")
        print("RECV " + base64.b64encode(bound).decode(), flush=True)
        if b"<jid>" not in bound:
            fail("bind refused")
    else:
        tls.sendall(("<iq type='set' id='bind1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                     "<resource>%s</resource></bind></iq>" % resource).encode())
        bound = stream.expect("bind1")
    return tls, stream, bound


def main(argv):
    port, cert, jid, password = int(argv[1]), argv[2], argv[3], argv[4]
    resource = argv[5] if len(argv) > 5 else "test"
    tls, stream, bound = log_in(port, cert, jid, password, resource)
    start = bound.find(b"<jid>") + 5
    print("READY " + bound[start:bound.find(b"</jid>")].decode(), flush=True)

    commands = b""
    while True:
        ready = select.select([0, tls], [], [], DEADLINE * 6)[0]
        if not ready and not tls.pending():
            fail("nothing to do for too long")
        if tls in ready or tls.pending():
            element = stream.next(0)
            while element is not None:
                print("RECV " + base64.b64encode(element).decode(), flush=True)
                element = stream.next(0) if stream.elements or tls.pending() else None
        if 0 in ready:
            # Read what came unbuffered: select would not see lines left in a reader's buffer.
            chunk = os.read(0, 65536)
            commands += chunk
            while b"\n" in commands or not chunk:
                line, _, commands = commands.partition(b"\n")
                if not chunk and not line:
                    line = b"QUIT"
                if line.strip() == b"QUIT":
                    tls.sendall(b"</stream:stream>")
                    return 0
                if line.startswith(b"SEND "):
                    tls.sendall(base64.b64decode(line[5:].strip()))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
