#!/usr/bin/env python3
"""A fake conference manager for the endpoint's EPMP client, on 127.0.0.1.

It listens on a free port (printed as "PORT n"), optionally over TLS (--cert/--key), and checks
what the endpoint sends: the "QZ" framing (flag 0 or 1, length), the exact root prefix
<EpmpMessage xmlns="NS">, and the children Version, SenderId, MessageId and the content in that
order. Every message is reported as one JSON line on stdout:
  {"event": "message", "kind": "Notification", "type": "Join", "id": 0, "sender": "ep1",
   "version": "1.6.2", "fields": {...}, "xml": "..."}
and faults as {"event": "bad", "reason": ...} (the connection is then closed). Connections are
reported as {"event": "connected"} and {"event": "closed"}.

Notifications are acknowledged with the same MessageId unless a policy says otherwise. Standard
input takes JSON lines, each answered with {"event": "done", "op": ...} once carried out:
  {"op": "policy", "kind": "Heartbeat", "action": "ack"|"drop"|"reject"|"error",
   "status": text, "omit": member, "error": "BadMessage", "as": other kind, "id": number,
   "once": true}
  {"op": "send", "command": "JoinConf", "fields": [[name, text], ...], "id": n,
   "version": v, "sender": s}            (ids from 1000 when not given)
  {"op": "raw", "xml": text}             (framed as it stands)
  {"op": "close"}                        (closes every connection)
  {"op": "refuse"}                       (closes every later connection at once)
  {"op": "dial", "port": p}              (connects to the endpoint's listener)
It keeps no timers: the test drives every time-out.

With --pak KEY it checks the endpoint's answers to the BindUser challenges it sent: an AppMsg
command whose payload holds a request <RequestID>R</RequestID> with <Challenge>C</Challenge> is
remembered by R, and the endpoint's AppEvent notification that answers request R must carry
<ChallengeResponse> with the hexadecimal of the first len(C) bytes of HKDF-Expand(SHA-1, KEY,
info C). It reports
  {"event": "challenge", "request": R, "ok": true|false, "challenge": C}
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import re
import selectors
import socket
import ssl
import sys
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from qz_framing import QzReader, frame  # noqa: E402

KINDS = ("Join", "Exit", "Heartbeat", "EndpointChanged", "AppEvent", "ConnCheck")

COMMANDS = {
    "Connect": [["EndpointId", "ep1"]],
    "StartUpdates": [],
    "JoinConf": [["ConferenceId", "conf-1"], ["DisplayName", "Room"], ["Resume", "false"], ["RouterId", "router-1"]],
    "LeaveConf": [],
    "StartRing": [["Source", "alice"], ["Duration", "30"]],
    "StopRing": [],
    "StartAlert": [["Target", "bob"]],
    "StopAlert": [["ReasonCode", "Busy"]],
    "EndpointStatus": [],
    "AppMsg": [["AppMsg", base64.b64encode(b"hello").decode()]],
    "Reset": [["ResetType", "restart"]],
}


def challenge_response(key, challenge):
    """The hexadecimal of HKDF-Expand(SHA-1, key, info challenge), len(challenge) bytes."""
    out, block, counter = b"", b"", 1
    while len(out) < len(challenge):
        block = hmac.new(key, block + challenge + bytes([counter]), hashlib.sha1).digest()
        out += block
        counter += 1
    return out[:len(challenge)].hex()


def inner_text(text, name):
    found = re.search(r"<%s>(.*?)</%s>" % (name, name), text, re.S)
    return found.group(1) if found else None


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


class Manager:
    def __init__(self, args):
        self.args = args
        self.prefix = '<EpmpMessage xmlns="%s">' % args.ns
        self.sel = selectors.DefaultSelector()
        self.conns = {}  # socket -> QzReader
        self.last = None
        self.refusing = False
        self.next_id = 1000
        self.policies = {}
        self.challenges = {}  # RequestID of a sent BindUser challenge -> its challenge text
        self.ctx = None
        if args.cert:
            self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.ctx.load_cert_chain(args.cert, args.key)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.sel.register(self.listener, selectors.EVENT_READ, "listen")
        self.sel.register(sys.stdin, selectors.EVENT_READ, "stdin")

    # ---- documents ----
    def document(self, mid, body, version=None, sender=None):
        return "%s<Version>%s</Version><SenderId>%s</SenderId><MessageId>%d</MessageId>%s</EpmpMessage>" % (
            self.prefix, escape(version or self.args.version), escape(sender or self.args.id), mid, body)

    @staticmethod
    def element(name, fields):
        return "<%s>%s</%s>" % (name, "".join("<%s>%s</%s>" % (k, escape(v), k) for k, v in fields), name)

    def ack_fields(self, kind, policy):
        status = policy.get("status")
        rejected = policy.get("action") == "reject"
        if kind == "Join":
            fields = [["Version", self.args.version], ["SessionId", self.args.session],
                      ["ParticipantId", self.args.participant],
                      ["RejectCode", status or ("SystemError" if rejected else "OK")]]
        elif kind == "Heartbeat":
            fields = [["HeartbeatStatus", status or ("NotAuthorized" if rejected else "OK")]]
        elif kind in ("EndpointChanged", "AppEvent"):
            fields = [["ResultCode", status or ("unknown" if rejected else "OK")]]
        else:
            fields = []
        omit = policy.get("omit")
        return [f for f in fields if f[0] != omit]

    # ---- connections ----
    def add(self, sock):
        sock.setblocking(False)
        self.conns[sock] = QzReader()
        self.sel.register(sock, selectors.EVENT_READ, "conn")
        self.last = sock
        emit({"event": "connected"})

    def drop(self, sock, report=True):
        if sock not in self.conns:
            return
        self.sel.unregister(sock)
        del self.conns[sock]
        try:
            sock.close()
        except OSError:
            pass
        if self.last is sock:
            self.last = next(iter(self.conns), None)
        if report:
            emit({"event": "closed"})

    def send(self, sock, text):
        # A connection dropped while its earlier packets were handled takes nothing more.
        if sock is None or sock not in self.conns:
            return False
        data = frame(text.encode())
        sock.setblocking(True)
        try:
            sock.sendall(data)
        except OSError:
            self.drop(sock)
            return False
        finally:
            if sock in self.conns:
                sock.setblocking(False)
        return True

    def accept(self):
        sock, _ = self.listener.accept()
        if self.refusing:
            sock.close()
            emit({"event": "refused"})
            return
        if self.ctx is not None:
            sock.settimeout(10)
            try:
                sock = self.ctx.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError) as e:
                emit({"event": "bad", "reason": "tls", "detail": str(e)})
                sock.close()
                return
        self.add(sock)

    def read(self, sock):
        chunks = []
        try:
            while True:
                data = sock.recv(65536)
                if not data:
                    break
                chunks.append(data)
                if not (isinstance(sock, ssl.SSLSocket) and sock.pending()):
                    break
        except (BlockingIOError, ssl.SSLWantReadError):
            pass
        except OSError:
            chunks.append(b"")
        if not chunks or chunks[-1] == b"":
            for data in chunks:
                self.feed(sock, data)
            self.drop(sock)
            return
        for data in chunks:
            self.feed(sock, data)

    def feed(self, sock, data):
        if sock not in self.conns:
            return
        for packet in self.conns[sock].packets(data):
            if packet is None:
                emit({"event": "bad", "reason": "framing"})
                self.drop(sock)
                return
            self.message(sock, packet)

    # ---- messages ----
    def message(self, sock, packet):
        text = packet.decode("utf-8", "replace")
        if not text.startswith(self.prefix):
            emit({"event": "bad", "reason": "root", "xml": text})
            return
        try:
            root = ET.fromstring(packet)
        except ET.ParseError as e:
            emit({"event": "bad", "reason": "xml", "detail": str(e), "xml": text})
            return
        ns = "{%s}" % self.args.ns
        children = list(root)
        names = [c.tag[len(ns):] if c.tag.startswith(ns) else c.tag for c in children]
        if len(children) != 4 or names[:3] != ["Version", "SenderId", "MessageId"]:
            emit({"event": "bad", "reason": "order", "children": names, "xml": text})
            return
        content = children[3]
        kind = names[3]
        report = {"event": "message", "kind": kind, "version": children[0].text or "",
                  "sender": children[1].text or "", "id": int(children[2].text), "xml": text}
        if kind == "MessageError":
            report["error"] = content.text or ""
        else:
            inner = list(content)
            if len(inner) == 1:
                report["type"] = inner[0].tag[len(ns):] if inner[0].tag.startswith(ns) else inner[0].tag
                report["fields"] = {(c.tag[len(ns):] if c.tag.startswith(ns) else c.tag): (c.text or "")
                                    for c in inner[0]}
        emit(report)
        if kind == "Notification" and report.get("type") == "AppEvent" and self.challenges:
            self.check_challenge(report)
        if kind == "Notification" and report.get("type") in KINDS:
            self.acknowledge(sock, report["type"], report["id"])

    def check_challenge(self, report):
        data = report.get("fields", {}).get("AppEventMsg")
        try:
            text = base64.b64decode(data or "").decode("utf-8", "replace")
        except ValueError:
            return
        request = inner_text(text, "RequestID")
        if request not in self.challenges:
            return
        challenge = self.challenges.pop(request)
        answer = inner_text(text, "ChallengeResponse")
        expected = challenge_response(self.args.pak.encode(), challenge.encode())
        ok = answer is not None and hmac.compare_digest(answer, expected)
        emit({"event": "challenge", "request": request, "ok": ok, "challenge": challenge})

    def acknowledge(self, sock, kind, mid):
        policy = self.policies.get(kind, {})
        if policy.get("once"):
            del self.policies[kind]
        action = policy.get("action", "ack")
        if action == "drop":
            return
        mid = policy.get("id", mid)
        if action == "error":
            body = "<MessageError>%s</MessageError>" % escape(policy.get("error", "BadMessage"))
        else:
            shown = policy.get("as", kind)
            body = "<Acknowledgement>%s</Acknowledgement>" % self.element(shown, self.ack_fields(shown, policy))
        self.send(sock, self.document(mid, body))

    # ---- control ----
    def control(self, line):
        try:
            op = json.loads(line)
        except ValueError:
            emit({"event": "bad", "reason": "control", "line": line})
            return
        name = op.get("op")
        if name == "policy":
            self.policies[op["kind"]] = op
        elif name == "send":
            mid = op.get("id")
            if mid is None:
                mid = self.next_id
                self.next_id += 1
            command = op["command"]
            fields = op.get("fields", COMMANDS.get(command, []))
            body = "<Command>%s</Command>" % self.element(command, fields)
            if self.args.pak is not None and command == "AppMsg":
                payload = dict(fields).get("AppMsg", "")
                try:
                    text = base64.b64decode(payload).decode("utf-8", "replace")
                except ValueError:
                    text = ""
                challenge, request = inner_text(text, "Challenge"), inner_text(text, "RequestID")
                if challenge and request:
                    self.challenges[request] = challenge
            self.send(self.last, self.document(mid, body, op.get("version"), op.get("sender")))
            op["id"] = mid
        elif name in ("burst", "echo"):
            # count AppMsg commands of size payload bytes: "burst" sends them to the endpoint;
            # "echo" writes each, framed, through a local socket pair and reads it back, the
            # manager's own time for the same bytes. Both report their seconds.
            payload = base64.b64encode(os.urandom(int(op["size"]))).decode()
            docs = []
            for _ in range(int(op["count"])):
                body = "<Command>%s</Command>" % self.element("AppMsg", [["AppMsg", payload]])
                docs.append(self.document(self.next_id, body))
                self.next_id += 1
            start = time.perf_counter()
            if name == "burst":
                for text in docs:
                    self.send(self.last, text)
            else:
                a, b = socket.socketpair()
                for text in docs:
                    data = frame(text.encode())
                    a.sendall(data)
                    got = 0
                    while got < len(data):
                        got += len(b.recv(len(data) - got))
                a.close()
                b.close()
            op["seconds"] = time.perf_counter() - start
        elif name == "raw":
            self.send(self.last, op["xml"])
        elif name == "close":
            for sock in list(self.conns):
                self.drop(sock)
        elif name == "refuse":
            self.refusing = True
        elif name == "dial":
            sock = socket.create_connection(("127.0.0.1", int(op["port"])), timeout=10)
            self.add(sock)
        emit({"event": "done", "op": name, "id": op.get("id"), "seconds": op.get("seconds")})

    def run(self):
        emit_port = self.listener.getsockname()[1]
        sys.stdout.write("PORT %d\n" % emit_port)
        sys.stdout.flush()
        stdin_open = True
        while True:
            for key, _ in self.sel.select():
                if key.data == "listen":
                    self.accept()
                elif key.data == "stdin":
                    line = sys.stdin.readline()
                    if not line:
                        self.sel.unregister(sys.stdin)
                        stdin_open = False
                        continue
                    if line.strip():
                        self.control(line.strip())
                else:
                    self.read(key.fileobj)
            if not stdin_open and not self.conns and self.args.exit_with_input:
                return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--ns", default="http://tesmo.invalid/ZelCsEpmpParser.xsd")
    parser.add_argument("--id", default="TesmoManager")
    parser.add_argument("--version", default="1.6.2")
    parser.add_argument("--session", default="session-1")
    parser.add_argument("--participant", default="participant-1")
    parser.add_argument("--exit-with-input", action="store_true")
    parser.add_argument("--pak", help="the access key BindUser challenge responses must prove")
    Manager(parser.parse_args()).run()


if __name__ == "__main__":
    main()
