"""The toy protocol's peer for the protocol stack's tests, on loopback UDP or TCP.

Packets are <packet xmlns="urn:tesmo:toy" from=".." to=".."> with <req id=..>, <rsp id=..> and
<ack>id</ack> children; on TCP each packet travels in pieces of the 8-byte "QZ" header ("QZ", 0,
continuation flag, 32-bit big-endian length) and a body. Every packet received is checked to be
well-formed XML; its summary is printed as one line:
    RECV from=<from> to=<to> req=<id:text,...> rsp=<id:text,...> ack=<id,...>
or "BAD <reason>" for a packet that is not. Commands on standard input, one per line:
    SEND <host:port> <xml>     send a packet (UDP) or write it on the newest connection (TCP)
    CONNECT <host:port>        TCP: open a connection to the stack (the peer then reads it too)
    RAW <host:port> <hex>      send raw bytes (UDP) or write them on the connection (TCP)
Behaviour (--mode): answer (each request gets a response "re:<text>"), silent (nothing),
drop:N (the first N packets holding requests are not answered), duplicate (every response goes
twice). Responses the peer receives are acknowledged unless --no-ack. It prints "PORT <n>" once
it listens and ends after --lifetime seconds or at the end of its input.
"""

import argparse
import os
import select
import socket
import sys
import time
import xml.dom.minidom
from xml.sax.saxutils import quoteattr, escape

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from qz_framing import QzReader, frame  # noqa: E402

NS = "urn:tesmo:toy"


def summary(text):
    try:
        doc = xml.dom.minidom.parseString(text)
    except Exception as e:  # not well-formed
        return None, "BAD %s" % str(e).replace("\n", " ")
    root = doc.documentElement
    if root.localName != "packet" or root.namespaceURI != NS:
        return None, "BAD root %s %s" % (root.localName, root.namespaceURI)
    items = {"req": [], "rsp": [], "ack": []}
    for child in root.childNodes:
        if child.nodeType != child.ELEMENT_NODE:
            continue
        if child.namespaceURI != NS or child.localName not in items:
            return None, "BAD child %s %s" % (child.localName, child.namespaceURI)
        text = "".join(n.data for n in child.childNodes if n.nodeType == n.TEXT_NODE)
        if child.localName == "ack":
            items["ack"].append((text.strip(), ""))
        else:
            items[child.localName].append((child.getAttribute("id"), text))
    line = "RECV from=%s to=%s req=%s rsp=%s ack=%s" % (
        root.getAttribute("from"), root.getAttribute("to"),
        ",".join("%s:%s" % i for i in items["req"]),
        ",".join("%s:%s" % i for i in items["rsp"]),
        ",".join(i[0] for i in items["ack"]))
    return (root.getAttribute("from"), items), line


class Tcp(QzReader):
    """One connection's receive buffer: complete packets out of QZ pieces."""

    def __init__(self, sock):
        super().__init__()
        self.sock = sock


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--transport", default="udp")
    ap.add_argument("--name", default="peer")
    ap.add_argument("--mode", default="answer")
    ap.add_argument("--no-ack", action="store_true")
    ap.add_argument("--lifetime", type=float, default=60.0)
    args = ap.parse_args()
    drop = int(args.mode.split(":")[1]) if args.mode.startswith("drop:") else 0
    udp = args.transport == "udp"
    if udp:
        listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    if not udp:
        listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    connections = {}
    end = time.monotonic() + args.lifetime
    stdin_open = True

    def send(to, body, conn=None):
        if udp:
            listener.sendto(body, to)
        elif conn is not None:
            conn.sock.sendall(frame(body))
        elif connections:
            list(connections.values())[-1].sock.sendall(frame(body))

    def handle(text, source, conn):
        nonlocal drop
        parsed, line = summary(text)
        print(line, flush=True)
        if parsed is None:
            return
        sender, items = parsed
        out = []
        if items["req"]:
            if drop > 0:
                drop -= 1
            elif args.mode != "silent":
                for rid, text_ in items["req"]:
                    out.append("<rsp id=%s>%s</rsp>" % (quoteattr(rid), escape("re:" + text_)))
        if not args.no_ack:
            for rid, _ in items["rsp"]:
                out.append("<ack>%s</ack>" % escape(rid))
        if not out:
            return
        body = ('<packet xmlns="%s" from=%s to=%s>%s</packet>' % (
            NS, quoteattr(args.name), quoteattr(sender), "".join(out))).encode()
        send(source, body, conn)
        if args.mode == "duplicate" and items["req"]:
            send(source, body, conn)

    while time.monotonic() < end:
        watch = [listener] + [c.sock for c in connections.values()]
        if stdin_open:
            watch.append(sys.stdin)
        ready, _, _ = select.select(watch, [], [], max(0.0, min(0.5, end - time.monotonic())))
        for r in ready:
            if r is sys.stdin:
                line = sys.stdin.readline()
                if not line:
                    stdin_open = False
                    end = min(end, time.monotonic() + 2.0)
                    continue
                cmd, _, rest = line.rstrip("\n").partition(" ")
                if cmd == "CONNECT":
                    host, port = rest.rsplit(":", 1)
                    s = socket.create_connection((host, int(port)), timeout=5)
                    connections[s.fileno()] = Tcp(s)
                    print("CONNECTED", flush=True)
                elif cmd in ("SEND", "RAW"):
                    target, _, payload = rest.partition(" ")
                    host, port = target.rsplit(":", 1)
                    body = payload.encode() if cmd == "SEND" else bytes.fromhex(payload)
                    if udp or cmd == "SEND":
                        send((host, int(port)), body)
                    else:
                        list(connections.values())[-1].sock.sendall(body)
                    print("SENT", flush=True)
            elif r is listener:
                if udp:
                    data, source = listener.recvfrom(70000)
                    handle(data.decode("utf-8", "replace"), source, None)
                else:
                    s, _ = listener.accept()
                    connections[s.fileno()] = Tcp(s)
                    print("ACCEPTED", flush=True)
            else:
                conn = connections[r.fileno()]
                data = r.recv(65536)
                if not data:
                    del connections[r.fileno()]
                    r.close()
                    print("CLOSED", flush=True)
                    continue
                for packet in conn.packets(data):
                    if packet is None:
                        print("BAD framing", flush=True)
                    else:
                        handle(packet.decode("utf-8", "replace"), None, conn)
    return 0


if __name__ == "__main__":
    sys.exit(main())
