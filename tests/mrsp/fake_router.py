"""A media router for the signalling engine's tests, on loopback TCP (IPv4 or IPv6).

Packets are <packet xmlns=NS srcUri=.. dstUri=.. version="2"> documents carrying <request>,
<response> and <ack> items, each packet in "QZ" pieces (tests/common/qz_framing.py). The router
reads every element by its local name, long or compact. It answers each request with one
response: <replies version="1"> with a <from> element and one <reply> per processed command, in
order, stopping after the first failure when the request's atomic is 2 or 3. Its own dialogs are
numbered from 1001; a command naming an unknown dialog of the router, or one that belongs to
another peer, gets 404. Answers swap the packet's URIs.

It prints "PORT <n>" once it listens, then one line per event:
    RECV <json summary of a received packet>
    REPLIES <json list of the result codes of a response to the router's own request>
and writes each received packet (raw text and summary) as a JSON line to --transcript. It exits
after --lifetime seconds, or when its standard input closes.

Scenarios (--scenario):
    answer            every command gets 200 (a registerAck for a register)
    registrar:ok      register with credentials -> registerAck (--user, with both tokens)
    registrar:403     register -> 403;  registrar:500 -> 500;  registrar:silent -> no response
    registrar:term    registerAck, then a terminate command on the registration dialog
    registrar:earlyterm  the terminate first, then the registerAck
    session[:CODE|:sRej|:sTerm|:hold|:reinit|:show|:rehold|:rejre|:generic|:noacc|:cncp]
                      an initiate is answered 200 (or CODE), then the router sends sAns with its
                      own MSDL capabilities and sAcc (or sRej; with sTerm two terminates follow
                      the accept; reinit sends a re-initiate, a second one and a stray answer
                      after the accept; show asks to show source 12 and hide 4294967295;
                      noacc sends sAns and sUpd, and sAcc only after "GO";
                      generic sends generic commands of protocols "X-TEST" and "CNCP";
                      rejre answers a re-initiate with sAns and sRej at once;
                      rehold answers a re-initiate of the client with sAns and sAcc once a
                      line "GO" came; hold waits for a line "GO" on standard input before answering)
    incoming          after answering the client's first request, sends a new sInit with
                      capabilities; the client's answer and accept are answered 200
    peer              after answering the client's first request, sends a request of three
                      commands that open no dialog of the client's: reg (local 2001), unreg
                      (local 2001) and sub (local 2002)
    subscriber        after answering the client's first request, subscribes to "participant"
                      of "room" on a dialog of its own; once accepted it sends a notify on it
                      (which the client's subscription refuses), and it ends the subscription
                      with an unsub once the client's first notify came (answered 200)
    vermis            every request is answered with a version mismatch (current version 7)
    atomic:N          after answering the first request, sends one request of three commands
                      to the client's dialog: remote=<its dialog> local=1001; remote=999999
                      (unknown); remote=<its dialog> local=1002 (not the adopted number); N is
                      written as the attribute's text as it stands (atomic:yes names no mode)
Conference control (every scenario): a generic command of protocol "CNCP" on a known dialog is
answered 200 and its content read as a conference control packet (version 2). Its requests are
answered in one packet (URIs swapped, tags kept, same transactionId, replies version 5), carried
in a generic command of the router's on the same dialog; the router's own conference dialogs
are numbered from 2001. Openings (cJoin, cCreate, sub) get 200 with the router's id (cCreate with
a confCreateAck), other commands 200 on a known dialog and 404 else. Scripts:
    --cncp-join CODE[:cAcc|:cRej|:none]   the join's answer, then the accept (default 200:cAcc)
    --cncp-leave REASON                   after the accept, a cLeave with that reason ("-": none)
    --cncp-code KIND:CODE                 answers commands of that compact kind with CODE
    --cncp-version N                      the version of the commands the router sends (5)
    --cncp-silent                         generic commands of "CNCP" get their 200 and nothing more
A subscribe's 200 is followed by a full notify of its package and then one partial change.
With --cncp-client the router is a conference control client too: after the session's accept it
sends, each in its own packet from "mrsp:router@media;tag=ROUTER", a cJoin of "room" (its
dialog 3001), a sub of "participant" on "room" (3002) and a cCreate of "Weekly" (3003); the
answers are recorded, and the client's commands to these dialogs get 200.
Package names are compared without regard to case.
Knobs: --reply KIND:CODE answers commands of that compact kind on a known dialog with CODE;
--split N sends every packet in pieces of N body bytes; --bad-dst answers with a dstUri
that is not a media router URI; --version1 answers in packets of version 1.
"""

import argparse
import json
import os
import select
import socket
import struct
import sys
import time
import xml.dom.minidom
from xml.sax.saxutils import quoteattr

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from qz_framing import QzReader  # noqa: E402

NS = "http://tesmo.invalid/ns/ZelMrsp.xsd"
CNCP_LEFT_UNKNOWN = ('<genCmd protocol="CNCP"><cnt><packet xmlns="http://tesmo.invalid/ns/ZelCncp.xsd" '
                     'srcUri="mrsp:router@media;tag=ROUTER" dstUri="mrsp:client@media" version="2">'
                     '<request transactionId="5"><commands version="5"><from>mrsp:router@media</from><command>'
                     '<dialogId xmlns="http://tesmo.invalid/ns/ZelProtocol.xsd"><local>9</local><remote>77</remote></dialogId>'
                     '<left conf="c" resource="r"/></command></commands></request></packet></cnt></genCmd>')
CNCP_NS = "http://tesmo.invalid/ns/ZelCncp.xsd"
PROTOCOL_NS = "http://tesmo.invalid/ns/ZelProtocol.xsd"
CNCP_KINDS = {
    "conferenceCreate": "cCreate", "conferenceModify": "cModify", "conferenceDestroy": "cDestroy",
    "mesh": "me", "unmesh": "ume", "conferenceJoin": "cJoin", "conferenceAccept": "cAcc",
    "conferenceReject": "cRej", "conferenceLeave": "cLeave", "conferenceUpdate": "cUpd",
    "conferenceShow": "cShow", "conferenceShowSelected": "cShowSel", "subscribe": "sub",
    "unsubscribe": "cUnsub", "notify": "noti", "genericCommand": "genc",
}
CNCP_OPENING = {"cCreate", "cJoin", "sub"}
PACKAGES = {
    "participant": (
        '<content xmlns="http://tesmo.invalid/ns/ZelParticipantPackage.xsd" version="72" status="full">'
        '<p><uri>mrsp:bob@media</uri><dt>Bob</dt><c>bob@conf</c><dur>0</dur><evt>join</evt></p>'
        '<p><uri>mrsp:carol@media</uri><dt>Carol</dt><c>carol@conf</c><dur>5</dur><evt>join</evt></p></content>',
        '<content xmlns="http://tesmo.invalid/ns/ZelParticipantPackage.xsd" version="72" status="partial">'
        '<p><uri>mrsp:bob@media</uri><dt>Bob</dt><c>bob@conf</c><dur>0</dur><evt>leave</evt></p></content>'),
    "selectedparticipant": (
        '<content xmlns="http://tesmo.invalid/ns/ZelSelectedParticipantPackage.xsd" version="72"><c>room</c>'
        '<sp id="mrsp:bob@media">Bob</sp></content>',
        '<content xmlns="http://tesmo.invalid/ns/ZelSelectedParticipantPackage.xsd" version="72"><c>room</c>'
        '<sp>carol@conf</sp></content>'),
    "mesh": (
        '<content xmlns="http://tesmo.invalid/ns/ZelMeshPackage.xsd" version="72" status="full">'
        '<p><id>m1</id><f><id>f1</id><evt>join</evt></f><evt>add</evt></p></content>',
        '<content xmlns="http://tesmo.invalid/ns/ZelMeshPackage.xsd" version="72" status="partial">'
        '<p><id>m1</id><evt>remove</evt></p></content>'),
}
KINDS = {
    "sessionInitiate": "sInit", "sessionAnswer": "sAns", "sessionAccept": "sAcc",
    "sessionReject": "sRej", "sessionTerminate": "sTerm", "sessionUpdate": "sUpd",
    "register": "reg", "unregister": "unreg", "terminate": "term", "subscribe": "sub",
    "unsubscribe": "unsub", "notify": "noti", "genericCommand": "genCmd",
}
COMPACT = set(KINDS.values())
OPENING = {"sInit", "reg", "sub"}
LONG_NAMES = set(KINDS) | {"displayText", "capabilities", "endpointId", "focusFlag", "expires",
                           "credentials", "registerAck", "userId", "versionMismatch"}


def frame_pieces(body, split):
    if split <= 0 or split >= len(body):
        return b"QZ\x00\x00" + struct.pack(">I", len(body)) + body
    out = b""
    for i in range(0, len(body), split):
        piece = body[i:i + split]
        last = i + split >= len(body)
        out += b"QZ\x00" + (b"\x00" if last else b"\x01") + struct.pack(">I", len(piece)) + piece
    return out


def elements(node):
    return [c for c in node.childNodes if c.nodeType == c.ELEMENT_NODE]


def child(node, name):
    for c in elements(node):
        if c.localName == name:
            return c
    return None


def text(node):
    return "".join(n.data for n in node.childNodes if n.nodeType == n.TEXT_NODE) if node else ""


def dialog_id(node):
    d = child(node, "dialogId")
    local = child(d, "local") if d else None
    remote = child(d, "remote") if d else None
    return (int(text(local)) if local else None, int(text(remote)) if remote else None)


def walk_names(node, out):
    for c in elements(node):
        out.append(c.localName)
        walk_names(c, out)


class Router:
    def __init__(self, args, out, transcript):
        self.args = args
        self.out = out
        self.transcript = transcript
        self.next_dialog = 1001
        self.dialogs = {}  # router dialog number -> peer srcUri
        self.next_tid = 1
        self.sent_atomic = False
        self.sub_dialog = None  # (router dialog, client dialog) of the subscriber scenario
        self.later = []  # requests to send after the answer of the packet being read
        self.before = []  # requests to send before it
        # --reply KIND:CODE answers the commands of that kind on a known dialog with CODE
        self.forced = {k: int(v) for k, v in (r.split(":") for r in args.reply)}
        self.held = []  # (connection, packet) waiting for "GO"
        self.deferred = []  # request items of the packet being answered that wait for "GO"
        self.session = None  # (router dialog, client dialog) of the session
        self.cncp_next_dialog = 2001
        self.cncp_dialogs = {}  # router conference dialog -> (client dialog, peer srcUri)
        self.cncp_next_tid = 1
        self.cncp_out = []  # (router MRSP dialog, client MRSP dialog, CNCP packet) to send after the answer
        self.cncp_codes = {k: int(v) for k, v in (r.split(":") for r in args.cncp_code)}

    def emit(self, tag, value):
        print("%s %s" % (tag, json.dumps(value, sort_keys=True)), flush=True)

    def packet(self, src, dst, items):
        version = "1" if self.args.version1 else "2"
        if self.args.bad_dst:
            dst = "not a uri"
        return ('<packet xmlns="%s" srcUri=%s dstUri=%s version="%s">%s</packet>' % (
            NS, quoteattr(src), quoteattr(dst), version, "".join(items))).encode()

    def reply(self, result, local, remote, body=""):
        rid = "<remote>%d</remote>" % remote if remote is not None else ""
        return '<reply result="%d"><dialogId><local>%d</local>%s</dialogId>%s</reply>' % (
            result, local, rid, body)

    def handle(self, raw, conn):
        try:
            doc = xml.dom.minidom.parseString(raw)
        except Exception as e:
            self.emit("RECV", {"bad": str(e)})
            return
        root = doc.documentElement
        names = []
        walk_names(root, names)
        summary = {
            "root": root.localName, "ns": root.namespaceURI,
            "version": root.getAttribute("version"), "srcUri": root.getAttribute("srcUri"),
            "dstUri": root.getAttribute("dstUri"), "longNames": sorted(set(names) & LONG_NAMES),
            "requests": [], "responses": [],
        }
        src, dst = root.getAttribute("srcUri"), root.getAttribute("dstUri")
        answers = []
        for item in elements(root):
            if item.localName == "request":
                answers += self.request(item, src, summary)
            elif item.localName == "response":
                self.response(item, summary)
        self.transcript.write(json.dumps({"raw": raw.decode("utf-8", "replace"), "summary": summary}) + "\n")
        self.transcript.flush()
        self.emit("RECV", summary)
        packets = [self.packet(dst, src, [item]) for item in self.before]
        self.before = []
        if answers:
            packets.append(self.packet(dst, src, answers))
        for extra in self.after(summary):
            packets.append(self.packet(dst, src, [extra]))
        hold = self.args.scenario == "session:hold" and any(
            c["kind"] == "sInit" for r in summary["requests"] for c in r["commands"])
        # rehold: the answers to a re-initiate wait for "GO" (a refresh, without capabilities, does not)
        hold = hold or (self.args.scenario == "session:rehold" and any(
            c["kind"] == "sInit" and c["remote"] is not None and "caps" in (c.get("parts") or [])
            for r in summary["requests"] for c in r["commands"]))
        for item in self.deferred:
            self.held.append((conn, self.packet(dst, src, [item])))
        self.deferred = []
        for p in packets:
            if hold:
                self.held.append((conn, p))
            else:
                conn.sendall(frame_pieces(p, self.args.split))

    def release(self):
        for conn, p in self.held:
            conn.sendall(frame_pieces(p, self.args.split))
        self.held = []

    def request(self, item, peer, summary):
        tid = int(item.getAttribute("transactionId") or 0)
        commands = child(item, "commands")
        info = {"transactionId": tid, "commandsVersion": commands.getAttribute("version") if commands else None,
                "fromElement": text(child(commands, "from")) if commands else None,
                "fromAttr": commands.getAttribute("from") if commands else None,
                "toAttr": commands.getAttribute("to") if commands else None, "commands": []}
        summary["requests"].append(info)
        scenario = self.args.scenario
        if scenario == "vermis":
            return ['<response transactionId="%d"><replies version="1"><from>%s</from>'
                    '<verMis id="v" currentVersion="7"/></replies></response>' % (tid, self.args.name)]
        replies = []
        atomic = int(commands.getAttribute("atomic") or 0) if commands else 0
        for c in [c for c in elements(commands) if c.localName == "command"] if commands else []:
            local, remote = dialog_id(c)
            body = [b for b in elements(c) if b.localName != "dialogId"]
            kind = body[0].localName if body else ""
            kind = KINDS.get(kind, kind)
            entry = {"kind": kind, "local": local, "remote": remote}
            if kind == "sInit":
                exp = child(body[0], "exp") or child(body[0], "expires")
                entry["expires"] = text(exp) if exp is not None else None
                entry["parts"] = [e.localName for e in elements(body[0])]
                caps = child(body[0], "caps") or child(body[0], "capabilities")
                if caps is not None:
                    entry["rxsrc"] = [(text(child(r, "sid") or child(r, "sourceId")), r.getAttribute("enabled"))
                                      for r in elements(caps) if r.localName in ("rxsrc", "receiveSources")]
            if kind == "genCmd":
                # What a generic command carries: its protocol and the content as written.
                cnt = child(body[0], "cnt") or child(body[0], "content")
                entry["protocol"] = body[0].getAttribute("protocol")
                entry["content"] = "".join(n.toxml() for n in cnt.childNodes) if cnt is not None else None
            if kind == "noti":
                entry["event"] = "".join(n.toxml() for n in (child(body[0], "evt") or child(body[0], "event")).childNodes)
                entry["etag"] = text(child(body[0], "et") or child(body[0], "eTag"))
                entry["rsrc"] = text(child(body[0], "rsrc") or child(body[0], "resource"))
                entry["pkg"] = text(child(body[0], "pkg") or child(body[0], "package"))
                if scenario == "subscriber" and self.sub_dialog and remote == self.sub_dialog[0]:
                    self.later.append(self.router_request([(self.sub_dialog[0], self.sub_dialog[1],
                                                            "<unsub><rsrc>room</rsrc><pkg>participant</pkg></unsub>")], 0))
            if kind == "reg":
                cred = child(body[0], "cred") or child(body[0], "credentials")
                entry["credentials"] = cred is not None
                entry["credType"] = cred.getAttribute("type") if cred is not None else None
            info["commands"].append(entry)
            if remote is None:
                if kind not in OPENING:
                    replies.append(self.reply(404, local, None))
                    result = 404
                else:
                    result, extra = 200, ""
                    if kind == "sInit" and scenario.startswith("session:") and scenario.split(":")[1].isdigit():
                        result = int(scenario.split(":")[1])
                    if kind == "reg":
                        mode = scenario.split(":")[1] if scenario.startswith("registrar:") else "ok"
                        if mode == "silent":
                            return []
                        if mode in ("403", "500"):
                            result = int(mode)
                        else:
                            extra = "<regAck><uid>%s</uid><atoken>at-1</atoken><rtoken>rt-1</rtoken></regAck>" % self.args.user
                    mine = None
                    if result == 200:
                        mine = self.next_dialog
                        self.next_dialog += 1
                        self.dialogs[mine] = (peer, local)
                        if kind == "reg" and scenario == "registrar:earlyterm":
                            self.before.append(self.router_request([(mine, local, "<term><reason>0</reason></term>")], 0))
                    replies.append(self.reply(result, local, mine, extra))
            else:
                owner = self.dialogs.get(remote)
                result = 200 if owner is not None and owner[0] == peer else 404
                if result == 200 and kind in self.forced:
                    result = self.forced[kind]
                replies.append(self.reply(result, local, remote if result == 200 else None))
                if result == 200 and kind == "genCmd" and entry.get("protocol") == "CNCP" and entry.get("content") \
                        and not self.args.cncp_silent:
                    entry["cncp"] = self.cncp(entry["content"], remote, local)
            if result != 200 and atomic in (2, 3):
                break
        if not replies:
            return []
        return ['<response transactionId="%d"><replies version="1"><from>%s</from>%s</replies></response>' % (
            tid, self.args.name, "".join(replies))]

    def response(self, item, summary):
        replies = child(item, "replies")
        results = [int(r.getAttribute("result")) for r in elements(replies) if r.localName == "reply"] if replies else []
        summary["responses"].append(results)
        if self.args.scenario == "subscriber" and replies:
            for r in elements(replies):
                if r.localName != "reply":
                    continue
                local, remote = dialog_id(r)
                if local in self.dialogs and remote is not None and self.sub_dialog is None and int(r.getAttribute("result")) == 200:
                    self.sub_dialog = (local, remote)
                    self.later.append(self.router_request([(local, remote, "<noti><rsrc>room</rsrc><pkg>participant</pkg>"
                                                            "<evt>early</evt><et>e1</et></noti>")], 0))
        self.emit("REPLIES", results)

    def after(self, summary):
        """Requests the router sends after answering the packet it just read."""
        scenario = self.args.scenario
        out = []
        for mine, theirs, packet in self.cncp_out:
            out.append(self.router_request([(mine, theirs, '<genCmd protocol="CNCP"><cnt>%s</cnt></genCmd>' % packet)], 0))
        self.cncp_out = []
        out += self.later
        self.later = []
        for info in summary["requests"]:
            for c in info["commands"]:
                if scenario.startswith("session") and c["kind"] == "sInit" and c["remote"] is None and c.get("parts") and "caps" in c["parts"]:
                    mode = scenario.split(":")[1] if ":" in scenario else ""
                    if mode.isdigit():
                        continue
                    mine = max(self.dialogs)
                    self.session = (mine, c["local"])
                    out.append(self.router_request([(mine, c["local"], "<sAns><dt>Router &amp; co</dt><caps><bw>512</bw></caps></sAns>")], 0))
                    if mode == "sRej":
                        out.append(self.router_request([(mine, c["local"], "<sRej/>")], 0))
                    elif mode == "noacc":
                        # An update while the accept is withheld; the accept waits for "GO".
                        out.append(self.router_request([(mine, c["local"], "<sUpd><caps><bw>444</bw></caps></sUpd>")], 0))
                        self.deferred.append(self.router_request([(mine, c["local"], "<sAcc/>")], 0))
                    else:
                        out.append(self.router_request([(mine, c["local"], "<sAcc><epId>%s</epId></sAcc>" % self.args.name)], 0))
                    if mode == "generic":
                        out.append(self.router_request([(mine, c["local"], "<genCmd protocol=\"X-TEST\"><cnt><a b=\"1\"/></cnt></genCmd>")], 0))
                        out.append(self.router_request([(mine, c["local"], "<genCmd protocol=\"CNCP\"><cnt><p/></cnt></genCmd>")], 0))
                    if self.args.cncp_client:
                        for mine_cncp, body in ((3001, "<cJoin gm=\"gen\"><c>room</c></cJoin>"),
                                                (3002, "<sub><rsrc>room</rsrc><pkg>participant</pkg><dur>3600</dur></sub>"),
                                                (3003, "<cCreate><name>Weekly</name></cCreate>")):
                            self.cncp_dialogs[mine_cncp] = (None, None)
                            tid = self.cncp_next_tid
                            self.cncp_next_tid += 1
                            packet = self.cncp_packet("mrsp:router@media;tag=ROUTER", "mrsp:client@media", [
                                '<request transactionId="%d"><commands version="5"><from>%s</from><command>'
                                '<dialogId xmlns="%s"><local>%d</local></dialogId>%s</command></commands></request>' % (
                                    tid, self.args.name, PROTOCOL_NS, mine_cncp, body)])
                            out.append(self.router_request([(mine, c["local"], '<genCmd protocol="CNCP"><cnt>%s</cnt></genCmd>' % packet)], 0))
                    if mode == "cncp":
                        # A conference control request for a dialog the client does not have.
                        out.append(self.router_request([(mine, c["local"], CNCP_LEFT_UNKNOWN)], 0))
                    if mode == "show":
                        out.append(self.router_request([(mine, c["local"], "<sInit><dt></dt><caps><rxsrc><sid>12</sid></rxsrc>"
                                                         "<rxsrc enabled=\"false\"><sid>4294967295</sid></rxsrc></caps></sInit>")], 0))
                    if mode == "reinit":
                        # A re-initiate, a second one while the first is handled, and an answer
                        # that answers nothing.
                        out.append(self.router_request([(mine, c["local"], "<sInit><dt>R2</dt><caps><bw>700</bw></caps></sInit>")], 0))
                        out.append(self.router_request([(mine, c["local"], "<sInit><dt>R3</dt><caps><bw>900</bw></caps></sInit>")], 0))
                        out.append(self.router_request([(mine, c["local"], "<sAns><dt>R4</dt></sAns>")], 0))
                    if mode == "sTerm":
                        out.append(self.router_request([(mine, c["local"], "<sTerm/>")], 0))
                        out.append(self.router_request([(mine, c["local"], "<sTerm/>")], 0))
                if scenario in ("session:rehold", "session:rejre") and c["kind"] == "sInit" and c["remote"] is not None \
                        and "caps" in (c.get("parts") or []):
                    out.append(self.router_request([(c["remote"], c["local"], "<sAns><dt>Re</dt><caps><bw>333</bw></caps></sAns>")], 0))
                    last = "<sRej/>" if scenario == "session:rejre" else "<sAcc/>"
                    out.append(self.router_request([(c["remote"], c["local"], last)], 0))
                if scenario == "incoming" and not self.sent_atomic:
                    self.sent_atomic = True
                    mine = self.next_dialog
                    self.next_dialog += 1
                    self.dialogs[mine] = (summary["srcUri"], None)
                    out.append('<request transactionId="%d"><commands version="1"><from>%s</from><command><dialogId>'
                               '<local>%d</local></dialogId><sInit><dt>Router</dt><caps><bw>256</bw></caps><ff>true</ff>'
                               '<epId>%s</epId></sInit></command></commands></request>' % (
                                   self.next_tid, self.args.name, mine, self.args.name))
                    self.next_tid += 1
                if scenario == "subscriber" and not self.sent_atomic:
                    self.sent_atomic = True
                    mine = self.next_dialog
                    self.next_dialog += 1
                    self.dialogs[mine] = (summary["srcUri"], None)
                    out.append(self.router_request([(mine, None, "<sub><rsrc>room</rsrc><pkg>participant</pkg><dur>60</dur></sub>")], 0))
                if scenario == "peer" and not self.sent_atomic:
                    self.sent_atomic = True
                    out.append('<request transactionId="%d"><commands version="1" atomic="0"><from>%s</from>'
                               '<command><dialogId><local>2001</local></dialogId><reg/></command>'
                               '<command><dialogId><local>2001</local></dialogId><unreg/></command>'
                               '<command><dialogId><local>2002</local></dialogId><sub><rsrc>room</rsrc>'
                               '<pkg>participant</pkg><dur>60</dur></sub></command></commands></request>' % (
                                   self.next_tid, self.args.name))
                    self.next_tid += 1
                if scenario == "registrar:term" and c["kind"] == "reg":
                    mine = max(self.dialogs)
                    out.append(self.router_request([(mine, c["local"], "<term><reason>0</reason></term>")], 0))
                if scenario.startswith("atomic:") and not self.sent_atomic:
                    self.sent_atomic = True
                    theirs = c["local"]
                    atomic = scenario.split(":")[1]
                    out.append(self.router_request([
                        (1001, theirs, "<unsub><rsrc>a</rsrc><pkg>p</pkg></unsub>"),
                        (1001, 999999, "<unsub><rsrc>b</rsrc><pkg>p</pkg></unsub>"),
                        (1002, theirs, "<unsub><rsrc>c</rsrc><pkg>p</pkg></unsub>")], atomic))
        return out

    # ---- conference control ------------------------------------------------------------
    def cncp_packet(self, src, dst, items):
        return '<packet xmlns="%s" srcUri=%s dstUri=%s version="2">%s</packet>' % (
            CNCP_NS, quoteattr(src), quoteattr(dst), "".join(items))

    def cncp_reply(self, result, local, remote, body=""):
        rid = "<remote>%d</remote>" % remote if remote is not None else ""
        return '<reply result="%d"><dialogId xmlns="%s"><local>%d</local>%s</dialogId>%s</reply>' % (
            result, PROTOCOL_NS, local, rid, body)

    def cncp_request(self, src, dst, mine, theirs, body):
        tid = self.cncp_next_tid
        self.cncp_next_tid += 1
        return self.cncp_packet(src, dst, [
            '<request transactionId="%d"><commands version="%d"><from>%s</from><command>'
            '<dialogId xmlns="%s"><local>%d</local><remote>%d</remote></dialogId>%s</command></commands></request>' % (
                tid, self.args.cncp_version, self.args.name, PROTOCOL_NS, mine, theirs, body)])

    def cncp(self, content, mrsp_mine, mrsp_theirs):
        """Reads a conference control packet; queues the answer and what follows it. Returns its summary."""
        try:
            doc = xml.dom.minidom.parseString(content)
        except Exception as e:
            return {"bad": str(e)}
        root = doc.documentElement
        src, dst = root.getAttribute("srcUri"), root.getAttribute("dstUri")
        out = {"version": root.getAttribute("version"), "srcUri": src, "dstUri": dst, "requests": [], "responses": []}
        if root.localName != "packet" or root.getAttribute("version") != "2":
            return out
        answers, later = [], []
        for item in elements(root):
            if item.localName == "response":
                replies = child(item, "replies")
                out["responses"].append([int(r.getAttribute("result")) for r in elements(replies) if r.localName == "reply"]
                                        if replies else [])
                continue
            if item.localName != "request":
                continue
            tid = item.getAttribute("transactionId")
            commands = child(item, "commands")
            info = {"transactionId": tid, "version": commands.getAttribute("version") if commands else None,
                    "from": commands.getAttribute("from") if commands else None, "commands": []}
            out["requests"].append(info)
            if commands is not None and int(commands.getAttribute("version") or 0) < 5:
                answers.append('<response transactionId="%s"><replies version="5"><from>%s</from>'
                               '<verMis id="CNCP" currentVersion="5"/></replies></response>' % (tid, self.args.name))
                continue
            replies = []
            for c in [c for c in elements(commands) if c.localName == "command"] if commands else []:
                local, remote = dialog_id(c)
                body = [b for b in elements(c) if b.localName != "dialogId"]
                kind = CNCP_KINDS.get(body[0].localName, body[0].localName) if body else ""
                xml_text = body[0].toxml() if body else ""
                info["commands"].append({"kind": kind, "local": local, "remote": remote, "xml": xml_text})
                if remote is None:
                    if kind not in CNCP_OPENING:
                        replies.append(self.cncp_reply(404, local, None))
                        continue
                    code = self.cncp_codes.get(kind, 200)
                    if kind == "cJoin":
                        code = int(self.args.cncp_join.split(":")[0])
                    if code != 200:
                        replies.append(self.cncp_reply(code, local, None))
                        continue
                    mine = self.cncp_next_dialog
                    self.cncp_next_dialog += 1
                    self.cncp_dialogs[mine] = (local, src)
                    extra = ""
                    if kind == "cCreate":
                        extra = "<confCreateAck><c>conf-%d</c></confCreateAck>" % mine
                    replies.append(self.cncp_reply(200, local, mine, extra))
                    if kind == "cJoin":
                        then = self.args.cncp_join.split(":")[1] if ":" in self.args.cncp_join else "cAcc"
                        if then in ("cAcc", "cRej"):
                            later.append(self.cncp_request(dst, src, mine, local, "<%s/>" % then))
                        if then == "cAcc" and self.args.cncp_leave:
                            reason = "" if self.args.cncp_leave == "-" else "<rsn>%s</rsn>" % self.args.cncp_leave
                            later.append(self.cncp_request(dst, src, mine, local, "<cLeave><c>room</c>%s</cLeave>" % reason))
                    if kind == "sub":
                        pkg = (text(child(body[0], "pkg") or child(body[0], "package")) or "").lower()
                        if pkg in PACKAGES:
                            for n, doc_text in enumerate(PACKAGES[pkg]):
                                later.append(self.cncp_request(dst, src, mine, local,
                                                               "<noti><rsrc>room</rsrc><pkg>%s</pkg><evt>%s</evt><et>e%d</et></noti>" % (
                                                                   pkg, doc_text, n + 1)))
                else:
                    owner = self.cncp_dialogs.get(remote)
                    # The router's own client dialogs take commands from whoever serves them.
                    known = owner is not None and (owner[1] is None or owner[1] == src)
                    code = self.cncp_codes.get(kind, 200) if known else 404
                    replies.append(self.cncp_reply(code, local, remote if code == 200 else None))
            answers.append('<response transactionId="%s"><replies version="5"><from>%s</from>%s</replies></response>' % (
                tid, self.args.name, "".join(replies)))
        if answers:
            self.cncp_out.append((mrsp_mine, mrsp_theirs, self.cncp_packet(dst, src, answers)))
        for p in later:
            self.cncp_out.append((mrsp_mine, mrsp_theirs, p))
        return out

    def router_request(self, commands, atomic):
        tid = self.next_tid
        self.next_tid += 1
        body = "".join('<command><dialogId><local>%d</local>%s</dialogId>%s</command>' % (
            local, "<remote>%d</remote>" % remote if remote is not None else "", b) for local, remote, b in commands)
        return '<request transactionId="%d"><commands version="1" atomic="%s"><from>%s</from>%s</commands></request>' % (
            tid, atomic, self.args.name, body)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--family", default="4")
    ap.add_argument("--scenario", default="answer")
    ap.add_argument("--name", default="mrsp:router@localhost")
    ap.add_argument("--user", default="router-user-1")
    ap.add_argument("--transcript", default=os.devnull)
    ap.add_argument("--lifetime", type=float, default=300.0)
    ap.add_argument("--split", type=int, default=0)
    ap.add_argument("--bad-dst", action="store_true")
    ap.add_argument("--version1", action="store_true")
    ap.add_argument("--reply", action="append", default=[])
    ap.add_argument("--cncp-join", default="200:cAcc")
    ap.add_argument("--cncp-leave", default="")
    ap.add_argument("--cncp-code", action="append", default=[])
    ap.add_argument("--cncp-version", type=int, default=5)
    ap.add_argument("--cncp-client", action="store_true")
    ap.add_argument("--cncp-silent", action="store_true")
    args = ap.parse_args()
    family = socket.AF_INET6 if args.family == "6" else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", 0))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    with open(args.transcript, "a") as transcript:
        router = Router(args, sys.stdout, transcript)
        connections = {}
        end = time.monotonic() + args.lifetime
        while time.monotonic() < end:
            watch = [listener, sys.stdin] + [c[0] for c in connections.values()]
            ready, _, _ = select.select(watch, [], [], max(0.0, min(0.5, end - time.monotonic())))
            for r in ready:
                if r is sys.stdin:
                    line = sys.stdin.readline()
                    if not line:
                        return 0
                    if line.strip() == "GO":
                        router.release()
                elif r is listener:
                    s, _ = listener.accept()
                    connections[s.fileno()] = (s, QzReader())
                else:
                    s, reader = connections[r.fileno()]
                    data = r.recv(65536)
                    if not data:
                        del connections[r.fileno()]
                        r.close()
                        continue
                    for packet in reader.packets(data):
                        if packet is None:
                            router.emit("RECV", {"bad": "framing"})
                        else:
                            router.handle(packet, s)
    return 0


if __name__ == "__main__":
    sys.exit(main())
