#!/usr/bin/python3
"""Raw peers of the fixture server for the extension family's tests (Debian's python3):

    family_peer.py websocket HTTP_PORT HOST OPEN CLOSE
        Opens the websocket endpoint /xmpp-websocket with the "xmpp" subprotocol
        (python3-websockets), sends OPEN (base64 of our open element) as one text message and
        prints every message the server sends as "RECV <base64>" until its features, then sends
        CLOSE the same way and prints the messages until the server's close. Ends with "DONE".

    family_peer.py component PORT NAME SECRET
        Opens a "jabber:component:accept" stream for NAME and prints "ID <stream id>" and
        "SHA1 <hashlib's lower-case SHA-1 of the id and SECRET>". Then reads commands, one per
        line: "SEND <base64>" sends the text as it is and prints the next top-level element the
        server sends as "RECV <base64>" (the stream's closing tag or a stream error counts as
        one); "PUSH <base64>" sends the text and waits for nothing; "WAIT" prints the next
        top-level element the server sends as "RECV <base64>"; "QUIT" closes the stream.

    family_peer.py c14n NAMESPACE ELEMENT STANZA_A STANZA_B
        Reads two stanzas (base64; one without a namespace of its own is read in the stream's
        default NAMESPACE) with python3-lxml, takes the first descendant of each named ELEMENT
        (Clark notation) and prints "SAME" when their canonical forms (C14N 1.0) are equal, else
        "DIFF <base64 of A's form> <base64 of B's form>".

Every wait is bounded; a failure prints "FAIL <why>" and exits 1.
"""

import asyncio
import base64
import hashlib
import re
import socket
import sys

DEADLINE = 10.0


def b64(data):
    if isinstance(data, str):
        data = data.encode()
    return base64.b64encode(data).decode()


async def websocket(port, host, open_text, close_text):
    import websockets
    uri = "ws://127.0.0.1:%d/xmpp-websocket" % port
    async with websockets.connect(uri, subprotocols=["xmpp"], extra_headers={"Host": host},
                                  open_timeout=DEADLINE, close_timeout=DEADLINE) as ws:
        await ws.send(open_text)
        while True:
            message = await asyncio.wait_for(ws.recv(), DEADLINE)
            print("RECV " + b64(message), flush=True)
            if "features" in message:
                break
        await ws.send(close_text)
        while True:
            message = await asyncio.wait_for(ws.recv(), DEADLINE)
            print("RECV " + b64(message), flush=True)
            if "<close" in message:
                break
    print("DONE", flush=True)


def read_element(sock, pending):
    """The next top-level element of the server's stream (depth 1 inside stream:stream), or the
    stream's closing tag; the bytes after it stay in pending."""
    data = pending[0]
    while True:
        m = re.match(rb"\s*(<(/?)([^\s>/]+)[^>]*?(/?)>)", data, re.S)
        if m:
            closing, name, empty = m.group(2), m.group(3), m.group(4)
            if closing or empty:
                end = m.end()
                pending[0] = data[end:]
                return data[:end].strip()
            close = data.find(b"</" + name + b">")
            if close >= 0:
                end = close + len(name) + 3
                pending[0] = data[end:]
                return data[:end].strip()
        chunk = sock.recv(65536)
        if not chunk:
            pending[0] = b""
            return data.strip() or None
        data += chunk


def component(port, name, secret):
    sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
    sock.sendall(("<?xml version='1.0'?><stream:stream xmlns='jabber:component:accept' "
                  "xmlns:stream='http://etherx.jabber.org/streams' to='%s'>" % name).encode())
    data = b""
    while b">" not in data.split(b"<stream:stream", 1)[-1]:
        chunk = sock.recv(4096)
        if not chunk:
            print("FAIL no stream header", flush=True)
            return 1
        data += chunk
    header, _, rest = data.partition(b"<stream:stream")
    head, _, after = rest.partition(b">")
    m = re.search(rb"\sid=['\"]([^'\"]+)['\"]", head)
    if not m:
        print("FAIL no stream id in %r" % head, flush=True)
        return 1
    stream_id = m.group(1)
    print("ID " + stream_id.decode(), flush=True)
    print("SHA1 " + hashlib.sha1(stream_id + secret.encode()).hexdigest(), flush=True)
    pending = [after]
    for line in sys.stdin:
        line = line.strip()
        if line == "QUIT":
            break
        if line.startswith("SEND ") or line.startswith("PUSH "):
            sock.sendall(base64.b64decode(line[5:]))
        if line.startswith("SEND ") or line == "WAIT":
            element = read_element(sock, pending)
            print("RECV " + b64(element or b""), flush=True)
    try:
        sock.sendall(b"</stream:stream>")
    except OSError:
        pass
    sock.close()
    return 0


def c14n(ns, name, a, b):
    from lxml import etree
    forms = []
    for text in (a, b):
        text = base64.b64decode(text).decode()
        head = text[:text.find(">")]
        if " xmlns=" not in head:
            at = min(i for i in (text.find(" "), text.find(">"), text.find("/")) if i >= 0)
            text = text[:at] + " xmlns='%s'" % ns + text[at:]
        element = next(etree.fromstring(text.encode()).iter(name))
        forms.append(etree.tostring(element, method="c14n"))
    if forms[0] == forms[1]:
        print("SAME", flush=True)
    else:
        print("DIFF %s %s" % (b64(forms[0]), b64(forms[1])), flush=True)
    return 0


def main(argv):
    try:
        if argv[1] == "c14n":
            return c14n(argv[2], argv[3], argv[4], argv[5])
        if argv[1] == "websocket":
            asyncio.get_event_loop().run_until_complete(
                websocket(int(argv[2]), argv[3], base64.b64decode(argv[4]).decode(), base64.b64decode(argv[5]).decode()))
            return 0
        if argv[1] == "component":
            return component(int(argv[2]), argv[3], argv[4])
    except Exception as e:  # every failure is a line for the test
        print("FAIL %s: %s" % (type(e).__name__, e), flush=True)
        return 1
    print("FAIL unknown mode", flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
