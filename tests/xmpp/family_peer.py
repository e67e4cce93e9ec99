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

    family_peer.py service PORT NAME SECRET NSBASE [REFLECTOR]
        A component NAME that serves rooms the system's own way (NSBASE + "/ns/<schema file>" the
        namespaces): it answers a room history query ("gethistory" by message id or time stamp)
        with a "history" of "before" items counting down from the apex, a message cursor query
        ("getcursor") with one "participantpos" per named participant (two when none is
        named), a disco update ("UpdateDisco") with a result and then a disco#info request
        of its own to the sender, and a media "start" with a result and then, in iqs of type
        "set" to the sender, the room's "conf" (the reflector REFLECTOR, by default
        "10.0.0.7:5004", a conference id and one "prop" of each type) and a "state" of
        "enabled"; everything else gets service-unavailable. Prints
        "READY" once the server took its handshake, "HANDLED <what> <from>" for each request
        ("HANDLED start <from> <ips> <loc>" for a start, the "ip" texts and the location's lat
        and lon, or null, as JSON), "DISCO <from> <features>" for the answer to its disco#info
        request (features as JSON), "ACKED <id>" for the sender's result to its conf and state,
        "HANDLED join <from>" and "HANDLED leave <from>" for a presence to a room occupant (answered
        with the occupant's own presence, available or unavailable, as a member taking part),
        "HANDLED message <from> <type or -> <receipt id or ->" for a message to a room,
        and reads nothing but its stream until "QUIT" on its standard input or its deadline;
        "KICK <occupant JID> <client JID>" on its standard input sends the client that
        occupant's removal (unavailable, status 110 and 307) and prints "KICKED <occupant JID>".
        "SAY <occupant JID> <client JID> <real JID or -> <stamp or -> <text...>" sends the client
        a groupchat message of that occupant, delayed with the XMPP time stamp when one is given
        and naming its author's real JID in an "ofrom" address when one is given, and prints
        "SAID <text>".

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


SERVICE_DEADLINE = 60.0


def service(port, name, secret, nsbase, reflector="10.0.0.7:5004"):
    import select
    import time
    import xml.etree.ElementTree as ET
    history_ns = nsbase + "/ns/ZelXmppMucHistory.xsd"
    cursor_ns = nsbase + "/ns/ZelXmppMessageCursor.xsd"
    update_ns = nsbase + "/ns/ZelXmppUpdateDisco.xsd"
    media_ns = nsbase + "/ns/ZelXmppMucMedia.xsd"
    disco_ns = "http://jabber.org/protocol/disco#info"
    client = "{jabber:component:accept}"
    sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
    parser = ET.XMLPullParser(events=("start", "end"))
    sock.sendall(("<stream:stream xmlns='jabber:component:accept' "
                  "xmlns:stream='http://etherx.jabber.org/streams' to='%s'>" % name).encode())
    depth = 0
    stanzas = []

    def feed(data):
        nonlocal depth
        parser.feed(data)
        for event, el in parser.read_events():
            if event == "start":
                depth += 1
                if depth == 1:
                    stanzas.append(("stream", el))
            else:
                depth -= 1
                if depth == 1:
                    stanzas.append(("stanza", el))

    def send(el):
        sock.sendall(ET.tostring(el, encoding="unicode", default_namespace=None).encode())

    def reply(iq, kind="result"):
        out = ET.Element(client + "iq", {"type": kind, "id": iq.get("id", ""), "to": iq.get("from", ""), "from": iq.get("to", "")})
        return out

    def stamp(seconds):
        return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))

    ET.register_namespace("", "jabber:component:accept")
    deadline = time.monotonic() + SERVICE_DEADLINE
    shook = False
    asked = 0
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sock, sys.stdin], [], [], 1.0)
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line or line.strip() == "QUIT":
                break
            words = line.split()
            if len(words) == 3 and words[0] == "KICK":
                # The occupant removed by a moderator: its own presence, unavailable, 307.
                back = ET.Element(client + "presence", {"to": words[2], "from": words[1], "type": "unavailable"})
                x = ET.SubElement(back, "{http://jabber.org/protocol/muc#user}x")
                ET.SubElement(x, "{http://jabber.org/protocol/muc#user}item", {"affiliation": "member", "role": "none"})
                for code in ("110", "307"):
                    ET.SubElement(x, "{http://jabber.org/protocol/muc#user}status", {"code": code})
                send(back)
                print("KICKED " + words[1], flush=True)
            if len(words) >= 6 and words[0] == "SAY":
                said = " ".join(words[5:])
                back = ET.Element(client + "message", {"to": words[2], "from": words[1], "type": "groupchat"})
                ET.SubElement(back, client + "body").text = said
                if words[4] != "-":
                    ET.SubElement(back, "{urn:xmpp:delay}delay", {"stamp": words[4], "from": words[1].split("/")[0]})
                if words[3] != "-":
                    addresses = ET.SubElement(back, "{http://jabber.org/protocol/address}addresses")
                    ET.SubElement(addresses, "{http://jabber.org/protocol/address}address", {"type": "ofrom", "jid": words[3]})
                send(back)
                print("SAID " + said, flush=True)
        if sock not in ready:
            continue
        data = sock.recv(65536)
        if not data:
            print("FAIL stream closed", flush=True)
            return 1
        feed(data)
        while stanzas:
            kind, el = stanzas.pop(0)
            if kind == "stream":
                stream_id = el.get("id", "")
                digest = hashlib.sha1((stream_id + secret).encode()).hexdigest()
                sock.sendall(("<handshake>%s</handshake>" % digest).encode())
                continue
            tag = el.tag
            if tag == client + "handshake":
                shook = True
                print("READY", flush=True)
                continue
            if tag == client + "presence":
                # A room entered or left: the occupant's own presence comes back to it, a
                # member taking part (status 110, the presence of the occupant itself).
                occupant, sender, kind = el.get("to", ""), el.get("from", ""), el.get("type")
                back = ET.Element(client + "presence", {"to": sender, "from": occupant})
                if kind == "unavailable":
                    back.set("type", "unavailable")
                x = ET.SubElement(back, "{http://jabber.org/protocol/muc#user}x")
                ET.SubElement(x, "{http://jabber.org/protocol/muc#user}item",
                              {"affiliation": "member", "role": "none" if kind == "unavailable" else "participant"})
                ET.SubElement(x, "{http://jabber.org/protocol/muc#user}status", {"code": "110"})
                send(back)
                print("HANDLED %s %s" % ("leave" if kind == "unavailable" else "join", sender), flush=True)
                continue
            if tag == client + "message":
                # A message to the room itself: a receipt is the only one the clients send here.
                received = el.find("{urn:xmpp:receipts}received")
                print("HANDLED message %s %s %s" % (el.get("from", ""), el.get("type", "-"),
                                                    received.get("id", "") if received is not None else "-"), flush=True)
                continue
            if tag != client + "iq":
                print("FAIL unexpected " + ET.tostring(el, encoding="unicode"), flush=True)
                return 1
            sender = el.get("from", "")
            if el.get("type") == "result" and el.get("id", "").startswith("disco-"):
                query = el.find("{%s}query" % disco_ns)
                features = [f.get("var") for f in query.findall("{%s}feature" % disco_ns)] if query is not None else []
                print("DISCO %s %s" % (sender, json_dumps(features)), flush=True)
                continue
            if el.get("type") == "result" and el.get("id", "").startswith("media-"):
                print("ACKED " + el.get("id"), flush=True)
                continue
            history = el.find("{%s}query/{%s}gethistory" % (history_ns, history_ns))
            cursor = el.find("{%s}query/{%s}getcursor" % (cursor_ns, cursor_ns))
            update = el.find("{%s}UpdateDisco" % update_ns)
            start = el.find("{%s}start" % media_ns)
            if history is not None:
                before = int(history.get("before", "0"))
                after = int(history.get("after", "0"))
                by_id = history.find("{%s}apexmessageid" % history_ns)
                apex = int(by_id.text) if by_id is not None else 1000
                out = reply(el)
                query = ET.SubElement(out, "{%s}query" % history_ns)
                answer = ET.SubElement(query, "{%s}history" % history_ns, {"count": str(before + after)})
                kinds = ("chat", "mediastart", "mediastop")
                for i in range(before + after):
                    item = {"messageid": str(apex - before + i), "timestamp": stamp(1700000000 + i),
                            "from": "%s/nick%d" % (el.get("to", ""), i), "type": kinds[i % 3],
                            "body": "line %d <&> \"q\"" % i}
                    if i % 2 == 0:
                        item["ofrom"] = "user%d@localhost" % i
                    if i == 0:
                        del item["type"]  # read as chat
                    ET.SubElement(answer, "{%s}item" % history_ns, item)
                send(out)
                print("HANDLED history " + sender, flush=True)
            elif cursor is not None:
                names = [p.text or "" for p in cursor.findall("{%s}participant" % cursor_ns)] or ["first", "second"]
                out = reply(el)
                query = ET.SubElement(out, "{%s}query" % cursor_ns)
                answer = ET.SubElement(query, "{%s}cursorpos" % cursor_ns)
                for i, n in enumerate(names):
                    pos = -9223372036854775808 if i == 1 else 9223372036854775807 - i
                    ET.SubElement(answer, "{%s}participantpos" % cursor_ns, {"participant": n, "pos": str(pos)})
                send(out)
                print("HANDLED cursor " + sender, flush=True)
            elif update is not None:
                send(reply(el))
                print("HANDLED update " + sender, flush=True)
                asked += 1
                ask = ET.Element(client + "iq", {"type": "get", "id": "disco-%d" % asked, "to": sender, "from": el.get("to", "")})
                ET.SubElement(ask, "{%s}query" % disco_ns)
                send(ask)
            elif start is not None and el.get("type") == "set":
                ips = [ip.text or "" for ip in start.findall("{%s}ip" % media_ns)]
                loc = start.find("{%s}loc" % media_ns)
                send(reply(el))
                print("HANDLED start %s %s %s" % (sender, json_dumps(ips),
                                                   json_dumps(None if loc is None else [loc.get("lat"), loc.get("lon")])),
                      flush=True)
                conf = ET.Element(client + "iq", {"type": "set", "id": "media-conf", "to": sender, "from": el.get("to", "")})
                c = ET.SubElement(conf, "{%s}conf" % media_ns, {"reflector": reflector, "id": "conf <1> & \"2\""})
                for name, value, kind in (("title", "Stand-up & <retro>", "string"), ("recorded", "true", "bool"),
                                          ("delta", "-12", "int"), ("bitrate", "4294967295", "uint"),
                                          ("video.ratio", "1.7777777778", "double")):
                    ET.SubElement(c, "{%s}prop" % media_ns, {"name": name, "value": value, "type": kind})
                send(conf)
                state = ET.Element(client + "iq", {"type": "set", "id": "media-state", "to": sender, "from": el.get("to", "")})
                ET.SubElement(state, "{%s}state" % media_ns, {"media": "enabled"})
                send(state)
            elif el.get("type") in ("get", "set"):
                out = reply(el, "error")
                error = ET.SubElement(out, client + "error", {"type": "cancel"})
                ET.SubElement(error, "{urn:ietf:params:xml:ns:xmpp-stanzas}service-unavailable")
                send(out)
    if not shook:
        print("FAIL no handshake", flush=True)
        return 1
    try:
        sock.sendall(b"</stream:stream>")
    except OSError:
        pass
    sock.close()
    return 0


def json_dumps(value):
    import json
    return json.dumps(value)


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
        if argv[1] == "service":
            return service(int(argv[2]), argv[3], argv[4], argv[5], *argv[6:7])
    except Exception as e:  # every failure is a line for the test
        print("FAIL %s: %s" % (type(e).__name__, e), flush=True)
        return 1
    print("FAIL unknown mode", flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
