#!/usr/bin/python3
"""A second XMPP client for the tests, one that no one here wrote: python3-slixmpp (Debian's
python3). Run to its end by zeltest::RunSlixmpp:

    slixmpp_client.py PORT CERT JID PASSWORD COMMAND [ARGS...]

It connects to 127.0.0.1:PORT with STARTTLS required (CERT the only trusted certificate) and
runs one command:

    receive N         prints "MESSAGE <type> <subject> <body>" (each part as JSON text) for the
                      first N messages it receives, after printing "READY <full jid>"
    send-raw          reads XML texts, one per line, from its standard input and sends each as
                      it is, after printing "READY <full jid>"
    invite TO ROOM REASON
                      sends TO a direct invitation into ROOM with REASON (slixmpp's own
                      XEP-0249 plug-in), after printing "READY <full jid>"
    receive-invite    prints "INVITE <room> <reason>" (each as JSON text) for the first direct
                      invitation it receives, read by slixmpp's XEP-0249 plug-in, after printing
                      "READY <full jid>"
    decline-invite REASON
                      declines the first mediated invitation it receives (slixmpp's XEP-0045
                      plug-in reads it and sends the decline through the room, to the inviter
                      the invitation names, with REASON); prints "INVITE <room> <from> <reason>"
                      (each as JSON text) for the invitation, then "DECLINED", after printing
                      "READY <full jid>"
    extensions TO     sends TO one chat message built by slixmpp's plug-ins: a composing chat
                      state (XEP-0085), two extended addresses (XEP-0033) and a submitted data
                      form (XEP-0004), after printing "READY <full jid>"
    receipts TO       delivery receipts both ways with slixmpp's XEP-0184 plug-in: sends TO a chat
                      message that asks for a receipt and prints "SENT <id>"; prints
                      "RECEIPT <id>" for the receipt that comes back, and "ACKED <id>" for a
                      message from TO that asks for one (the plug-in answers it itself); ends
                      once both happened, after printing "READY <full jid>"
    publish-vcard     publishes the user's own vCard built by slixmpp's XEP-0054 plug-in (FN,
                      NICKNAME, a work voice TEL, an internet EMAIL and a PHOTO of TYPE and
                      BINVAL) and prints "PUBLISHED" once the server accepted it
    logins N          logs in N times one after the other (a fresh client each time) and prints
                      "LOGIN <seconds>" for each, from the connect call to the bound resource,
                      then "DONE"; for the login benchmark
    flood PEER PEERPASSWORD N
                      logs in as PEER as well (a second client in the same loop), then sends
                      PEER's full JID N chat messages one after the other and prints
                      "RATE <seconds>" from the first send to PEER's reading of the last one;
                      for the stanza-rate benchmark
    pings TO N        sends TO N disco#info requests one after the other and prints
                      "PING <seconds>" for each, from the send to the answer, then "DONE"; the
                      IQ round trip of the Jingle session benchmark
    disco-info TO     asks TO for its disco#info (slixmpp's XEP-0030 plug-in) and prints
                      "IDENTITY <category> <type> <name>" for each identity, then "FEATURE <var>"
                      for each feature (each part as JSON text), then "DONE"

    occupant ROOM NICK
                      enters ROOM as NICK with slixmpp's XEP-0045 plug-in and prints "JOINED"
                      once its own presence came back; then prints "SUBJECT <subject>" for a
                      subject, "MESSAGE <nick> <body> <state>" for a message with a body (its
                      chat state or ""), "STATE <nick> <state>" for a chat state alone,
                      "DECLINE <from> <reason>"
                      for a declined invitation, "RECEIPT <from> <id>" for a receipt that
                      reaches it and "GONE <nick> <status codes>" for an occupant
                      who left (each text part as JSON text); and does what its standard input
                      says, one command a line: "say ID TEXT" (a message asking for a receipt),
                      "invite JID REASON" (through the room), "kick NICK REASON" (role none, by
                      nick), "quit" (or "QUIT"); each done command prints "DONE <command>"

    crowd ROOM N      N clients of the user (resources and nicks "crowd0" ...) in one interpreter
                      enter ROOM; prints "CROWD <N>" once all are in, then stays until its standard
                      input ends or says "QUIT", and prints "DONE" once all left; for the room
                      entry benchmark
    fanout ROOM N M   N clients of the user (resources and nicks "fan0" ...) in one interpreter
                      enter ROOM (the first makes it an instant room), then the first sends M
                      groupchat messages one after the other, printing "FANOUT <seconds>" for
                      each, from its sending until every one of the N has received it from the
                      room, then "DONE"; for the room service benchmark
    entries ROOM NICK N
                      enters ROOM as NICK and leaves it again, N times, with slixmpp's
                      XEP-0045 plug-in, printing "ENTER <seconds> <occupants>" for each, from the
                      join presence to the room's subject (the occupants' presences, the own
                      one and the subject, which closes an entry), then "DONE"; for the room
                      entry benchmark

Every wait is bounded; a failure prints "FAIL <why>" and exits 1.
"""

import asyncio
import json
import ssl
import sys
import time

import slixmpp

DEADLINE = 20.0


class Client(slixmpp.ClientXMPP):
    def __init__(self, jid, password, cert, command, args):
        super().__init__(jid, password)
        self.ssl_context = ssl.create_default_context(ssl.Purpose.SERVER_AUTH, cafile=cert)
        self.ssl_context.check_hostname = True
        self.command = command
        self.args = args
        self.wanted = int(args[0]) if command == "receive" else 0
        if command in ("invite", "receive-invite"):
            self.register_plugin("xep_0249")
            self.add_event_handler("groupchat_direct_invite", self.invited)
        if command == "extensions":
            for plugin in ("xep_0004", "xep_0033", "xep_0085"):
                self.register_plugin(plugin)
        if command == "disco-info":
            self.register_plugin("xep_0030")
        if command == "decline-invite":
            self.register_plugin("xep_0045")
            self.add_event_handler("groupchat_invite", self.mediated_invitation)
        if command == "receipts":
            self.register_plugin("xep_0184")
            self.add_event_handler("receipt_received", self.receipt)
            self.receipts_left = 2
        if command == "publish-vcard":
            self.register_plugin("xep_0054")
        if command == "occupant":
            for plugin in ("xep_0045", "xep_0085", "xep_0184"):
                self.register_plugin(plugin)
            # Its own messages ask for receipts; it answers none itself.
            self.plugin["xep_0184"].auto_ack = False
            self.add_event_handler("groupchat_subject", self.room_subject)
            self.add_event_handler("chatstate", self.room_state)
            self.add_event_handler("groupchat_presence", self.room_presence)
            self.add_event_handler("receipt_received", self.occupant_receipt)
            self.joined = False
        self.failed = None
        self.add_event_handler("session_start", self.start)
        self.add_event_handler("message", self.message)
        self.add_event_handler("failed_auth", lambda _: self.fail("authentication"))

    def fail(self, why):
        self.failed = why
        self.disconnect()

    async def start(self, _):
        await self.get_roster()
        self.send_presence()
        print("READY " + str(self.boundjid), flush=True)
        if self.command == "send-raw":
            loop = asyncio.get_event_loop()
            while True:
                line = await loop.run_in_executor(None, sys.stdin.readline)
                if not line:
                    break
                self.send_raw(line.rstrip("\n"))
            await asyncio.sleep(0.5)  # let the last text leave before the stream closes
            self.disconnect()
        elif self.command == "invite":
            self.plugin["xep_0249"].send_invitation(self.args[0], self.args[1], reason=self.args[2])
            await asyncio.sleep(0.5)
            self.disconnect()
        elif self.command == "extensions":
            msg = self.make_message(mto=self.args[0], mbody="typed", mtype="chat")
            msg["chat_state"] = "composing"
            msg["addresses"].add_address(atype="to", jid="carol@localhost", desc="Carol & co")
            msg["addresses"].add_address(atype="cc", jid="dave@localhost")
            form = self.plugin["xep_0004"].make_form(ftype="submit")
            form.add_field(var="FORM_TYPE", ftype="hidden", value="jabber:iq:search")
            form.add_field(var="nick", value="j<o>")
            msg.append(form)
            msg.send()
            await asyncio.sleep(0.5)
            self.disconnect()
        elif self.command == "receipts":
            msg = self.make_message(mto=self.args[0], mbody="ask", mtype="chat")
            msg["id"] = "slix-1"
            msg["request_receipt"] = True
            msg.send()
            print("SENT " + msg["id"], flush=True)
        elif self.command == "publish-vcard":
            from slixmpp.plugins.xep_0054 import stanza as vcard_stanza
            vcard = self.plugin["xep_0054"].make_vcard()
            vcard["FN"] = "Sli & Xmpp"
            vcard["NICKNAME"] = "sli"
            tel = vcard_stanza.Telephone()
            tel["WORK"] = True
            tel["VOICE"] = True
            tel["NUMBER"] = "+47 22 00 00 00"
            vcard.append(tel)
            email = vcard_stanza.Email()
            email["INTERNET"] = True
            email["USERID"] = "sli@localhost"
            vcard.append(email)
            photo = vcard_stanza.Photo()
            photo["TYPE"] = "image/png"
            photo["BINVAL"] = bytes(range(40))
            vcard.append(photo)
            try:
                await self.plugin["xep_0054"].publish_vcard(vcard, timeout=10)
            except Exception as e:  # noqa: BLE001 - any failure is reported as such
                self.fail("publish-vcard: %r" % e)
                return
            print("PUBLISHED", flush=True)
            self.disconnect()
        elif self.command == "pings":
            for _ in range(int(self.args[1])):
                iq = self.make_iq_get(queryxmlns="http://jabber.org/protocol/disco#info", ito=self.args[0])
                start = time.perf_counter()
                try:
                    await iq.send(timeout=10)
                except Exception as e:  # noqa: BLE001 - any failure is reported as such
                    self.fail("pings: %r" % e)
                    return
                print("PING %.6f" % (time.perf_counter() - start), flush=True)
            print("DONE", flush=True)
            self.disconnect()
        elif self.command == "occupant":
            room, nick = self.args[0], self.args[1]
            self.plugin["xep_0045"].join_muc(room, nick)
            loop = asyncio.get_event_loop()
            while True:
                line = await loop.run_in_executor(None, sys.stdin.readline)
                words = line.rstrip("\n").split(" ", 2)
                if not line or words[0].lower() == "quit":
                    break
                if words[0] == "say":
                    msg = self.make_message(mto=room, mbody=words[2], mtype="groupchat")
                    msg["id"] = words[1]
                    msg["request_receipt"] = True
                    msg.send()
                elif words[0] == "invite":
                    self.plugin["xep_0045"].invite(room, words[1], reason=words[2])
                elif words[0] == "kick":
                    try:
                        await self.plugin["xep_0045"].set_role(room, words[1], "none", reason=words[2])
                    except Exception as e:  # noqa: BLE001 - any failure is reported as such
                        self.fail("kick: %r" % e)
                        return
                print("DONE " + words[0], flush=True)
            await asyncio.sleep(0.5)
            self.disconnect()
        elif self.command == "disco-info":
            try:
                info = await self.plugin["xep_0030"].get_info(jid=self.args[0], timeout=10)
            except Exception as e:  # noqa: BLE001 - any failure is reported as such
                self.fail("disco-info: %r" % e)
                return
            query = info["disco_info"]
            for category, itype, _lang, name in query["identities"]:
                print("IDENTITY %s %s %s" % (json.dumps(category), json.dumps(itype), json.dumps(name)), flush=True)
            for var in query["features"]:
                print("FEATURE " + json.dumps(var), flush=True)
            print("DONE", flush=True)
            self.disconnect()

    def invited(self, msg):
        if self.command != "receive-invite":
            return
        invite = msg["groupchat_invite"]
        print("INVITE %s %s" % (json.dumps(str(invite["jid"])), json.dumps(invite["reason"])), flush=True)
        self.disconnect()

    def mediated_invitation(self, msg):
        invite = msg["muc"]["invite"]
        room, inviter = msg["from"].bare, invite["from"]
        print("INVITE %s %s %s" % (json.dumps(str(room)), json.dumps(str(inviter)), json.dumps(invite["reason"])), flush=True)
        self.plugin["xep_0045"].decline(room, inviter, reason=self.args[0])
        print("DECLINED", flush=True)
        # The decline leaves before the stream closes.
        asyncio.get_event_loop().call_later(0.5, self.disconnect)

    def room_subject(self, msg):
        print("SUBJECT " + json.dumps(msg["subject"]), flush=True)

    def room_message(self, msg):
        if msg["body"]:
            print("MESSAGE %s %s %s" % (json.dumps(msg["mucnick"]), json.dumps(msg["body"]), json.dumps(msg["chat_state"] or "")),
                  flush=True)

    def room_state(self, msg):
        if msg["type"] == "groupchat" and not msg["body"]:
            print("STATE %s %s" % (json.dumps(msg["from"].resource), json.dumps(msg["chat_state"])), flush=True)


    def room_presence(self, pres):
        codes = sorted(int(c) for c in pres["muc"]["status_codes"])
        if pres["type"] == "unavailable":
            print("GONE %s %s" % (json.dumps(pres["muc"]["nick"]), json.dumps(codes)), flush=True)
        elif 110 in codes and not self.joined:
            self.joined = True
            print("JOINED", flush=True)

    def occupant_receipt(self, msg):
        print("RECEIPT %s %s" % (msg["from"], msg["receipt"]), flush=True)

    def receipt(self, msg):
        print("RECEIPT " + msg["receipt"], flush=True)
        self.receipt_done()

    def receipt_done(self):
        self.receipts_left -= 1
        if self.receipts_left == 0:
            # The plug-in's own answer leaves before the stream closes.
            asyncio.get_event_loop().call_later(0.5, self.disconnect)

    def message(self, msg):
        if self.command == "occupant":
            if msg["type"] == "groupchat":
                self.room_message(msg)
                return
            decline = msg.xml.find("{http://jabber.org/protocol/muc#user}x/{http://jabber.org/protocol/muc#user}decline")
            if decline is not None:
                reason = decline.find("{http://jabber.org/protocol/muc#user}reason")
                print("DECLINE %s %s" % (json.dumps(decline.get("from", "")), json.dumps(reason.text if reason is not None else "")),
                      flush=True)
            return
        if self.command == "receipts" and msg["request_receipt"] and msg["body"]:
            print("ACKED " + msg["id"], flush=True)
            self.receipt_done()
            return
        if self.command != "receive":
            return
        print("MESSAGE %s %s %s" % (json.dumps(msg["type"]), json.dumps(msg["subject"]), json.dumps(msg["body"])),
              flush=True)
        self.wanted -= 1
        if self.wanted <= 0:
            self.disconnect()


def logins(port, cert, jid, password, count):
    loop = asyncio.get_event_loop()
    for _ in range(count):
        client = slixmpp.ClientXMPP(jid, password)
        client.ssl_context = ssl.create_default_context(ssl.Purpose.SERVER_AUTH, cafile=cert)
        client.ssl_context.check_hostname = True
        bound = loop.create_future()

        def on_bind(_jid, f=bound):
            if not f.done():
                f.set_result(time.perf_counter())

        def on_failure(_event, f=bound):
            if not f.done():
                f.set_exception(RuntimeError("authentication"))

        client.add_event_handler("session_bind", on_bind)
        client.add_event_handler("failed_auth", on_failure)
        start = time.perf_counter()
        client.connect(("127.0.0.1", port), force_starttls=True, disable_starttls=False)
        try:
            end = loop.run_until_complete(asyncio.wait_for(bound, DEADLINE))
        except Exception as e:  # noqa: BLE001 - any failure is reported as such
            print("FAIL logins: %r" % e, flush=True)
            return 1
        print("LOGIN %.6f" % (end - start), flush=True)
        client.disconnect()
        try:
            loop.run_until_complete(asyncio.wait_for(client.disconnected, DEADLINE))
        except asyncio.TimeoutError:
            print("FAIL logins: no disconnection", flush=True)
            return 1
    print("DONE", flush=True)
    return 0


def flood(port, cert, jid, password, peer, peer_password, count):
    loop = asyncio.get_event_loop()
    clients = []
    for user, secret in ((peer, peer_password), (jid, password)):
        client = slixmpp.ClientXMPP(user, secret)
        client.ssl_context = ssl.create_default_context(ssl.Purpose.SERVER_AUTH, cafile=cert)
        client.ssl_context.check_hostname = True
        bound = loop.create_future()
        client.add_event_handler("session_bind", lambda _jid, f=bound: f.done() or f.set_result(True))
        client.add_event_handler("failed_auth", lambda _e, f=bound: f.done() or f.set_exception(RuntimeError("authentication")))
        client.connect(("127.0.0.1", port), force_starttls=True, disable_starttls=False)
        try:
            loop.run_until_complete(asyncio.wait_for(bound, DEADLINE))
        except Exception as e:  # noqa: BLE001 - any failure is reported as such
            print("FAIL flood: %r" % e, flush=True)
            return 1
        clients.append(client)
    receiver, sender = clients
    received = loop.create_future()
    state = {"count": 0}

    def on_message(msg):
        if msg["type"] in ("chat", "normal"):
            state["count"] += 1
            if state["count"] == count and not received.done():
                received.set_result(time.perf_counter())

    receiver.add_event_handler("message", on_message)
    to = receiver.boundjid.full
    start = time.perf_counter()
    for n in range(count):
        sender.send_message(mto=to, mbody="message %d" % n, mtype="chat")
    try:
        end = loop.run_until_complete(asyncio.wait_for(received, DEADLINE))
    except asyncio.TimeoutError:
        print("FAIL flood: %d of %d read" % (state["count"], count), flush=True)
        return 1
    print("RATE %.6f" % (end - start), flush=True)
    for client in clients:
        client.disconnect()
        try:
            loop.run_until_complete(asyncio.wait_for(client.disconnected, DEADLINE))
        except asyncio.TimeoutError:
            print("FAIL flood: no disconnection", flush=True)
            return 1
    print("DONE", flush=True)
    return 0


def connect_client(loop, port, cert, jid, password, plugins=()):
    """A logged-in slixmpp client with the plug-ins, or an exception."""
    client = slixmpp.ClientXMPP(jid, password)
    client.ssl_context = ssl.create_default_context(ssl.Purpose.SERVER_AUTH, cafile=cert)
    client.ssl_context.check_hostname = True
    for plugin in plugins:
        client.register_plugin(plugin)
    bound = loop.create_future()
    client.add_event_handler("session_bind", lambda _jid, f=bound: f.done() or f.set_result(True))
    client.add_event_handler("failed_auth", lambda _e, f=bound: f.done() or f.set_exception(RuntimeError("authentication")))
    client.connect(("127.0.0.1", port), force_starttls=True, disable_starttls=False)
    loop.run_until_complete(asyncio.wait_for(bound, DEADLINE))
    return client


def crowd(port, cert, jid, password, room, count):
    loop = asyncio.get_event_loop()
    clients = []
    try:
        for n in range(count):
            client = connect_client(loop, port, cert, "%s/crowd%d" % (jid, n), password, ("xep_0045",))
            loop.run_until_complete(client.plugin["xep_0045"].join_muc_wait(room, "crowd%d" % n, maxstanzas=0, timeout=DEADLINE))
            clients.append(client)
    except Exception as e:  # noqa: BLE001 - any failure is reported as such
        print("FAIL crowd: %r" % e, flush=True)
        return 1
    print("CROWD %d" % count, flush=True)
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        line = loop.run_until_complete(loop.run_in_executor(None, sys.stdin.readline))
        if not line or line.strip().upper() == "QUIT":
            break
    for client in clients:
        client.disconnect()
        try:
            loop.run_until_complete(asyncio.wait_for(client.disconnected, DEADLINE))
        except asyncio.TimeoutError:
            print("FAIL crowd: no disconnection", flush=True)
            return 1
    print("DONE", flush=True)
    return 0


def fanout(port, cert, jid, password, room, count, messages):
    loop = asyncio.get_event_loop()
    clients = []
    waiting = {}  # body -> [clients that still wait for it, future]

    def on_groupchat(msg):
        entry = waiting.get(msg["body"])
        if entry is None:
            return
        entry[0] -= 1
        if entry[0] == 0 and not entry[1].done():
            entry[1].set_result(True)

    try:
        for n in range(count):
            client = connect_client(loop, port, cert, "%s/fan%d" % (jid, n), password, ("xep_0045",))
            loop.run_until_complete(client.plugin["xep_0045"].join_muc_wait(room, "fan%d" % n, maxstanzas=0, timeout=DEADLINE))
            if n == 0:
                # An instant room, so that the others may enter a room just made.
                iq = client.make_iq_set(ito=room)
                iq.append(slixmpp.xmlstream.ET.fromstring(
                    "<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'/></query>"))
                loop.run_until_complete(iq.send(timeout=DEADLINE))
            client.add_event_handler("groupchat_message", on_groupchat)
            clients.append(client)
        for m in range(messages):
            body = "fan message %d" % m
            done = loop.create_future()
            waiting[body] = [count, done]
            start = time.perf_counter()
            clients[0].send_message(mto=room, mbody=body, mtype="groupchat")
            loop.run_until_complete(asyncio.wait_for(done, DEADLINE))
            print("FANOUT %.6f" % (time.perf_counter() - start), flush=True)
            del waiting[body]
    except Exception as e:  # noqa: BLE001 - any failure is reported as such
        print("FAIL fanout: %r" % e, flush=True)
        return 1
    for client in clients:
        client.disconnect()
        try:
            loop.run_until_complete(asyncio.wait_for(client.disconnected, DEADLINE))
        except asyncio.TimeoutError:
            print("FAIL fanout: no disconnection", flush=True)
            return 1
    print("DONE", flush=True)
    return 0


def entries(port, cert, jid, password, room, nick, count):
    from slixmpp.xmlstream.handler import Callback
    from slixmpp.xmlstream.matcher import StanzaPath
    loop = asyncio.get_event_loop()
    try:
        client = connect_client(loop, port, cert, jid, password, ("xep_0045",))
        muc = client.plugin["xep_0045"]
        for _ in range(count):
            left = loop.create_future()

            # The room's answer to the leave, seen before the plug-in's handlers (which no
            # longer know the room).
            def on_presence(pres, f=left):
                if str(pres["from"]) == "%s/%s" % (room, nick) and not f.done():
                    f.set_result(True)

            start = time.perf_counter()
            _presence, _subject, occupants, _history = loop.run_until_complete(
                muc.join_muc_wait(room, nick, maxstanzas=0, timeout=DEADLINE))
            seconds = time.perf_counter() - start
            print("ENTER %.6f %d" % (seconds, len(occupants)), flush=True)
            client.register_handler(Callback("Room left", StanzaPath("presence@type=unavailable"), on_presence))
            muc.leave_muc(room, nick)
            loop.run_until_complete(asyncio.wait_for(left, DEADLINE))
            client.remove_handler("Room left")
    except Exception as e:  # noqa: BLE001 - any failure is reported as such
        print("FAIL entries: %r" % e, flush=True)
        return 1
    print("DONE", flush=True)
    client.disconnect()
    loop.run_until_complete(asyncio.wait_for(client.disconnected, DEADLINE))
    return 0


def main(argv):
    port, cert, jid, password, command = int(argv[1]), argv[2], argv[3], argv[4], argv[5]
    if command == "logins":
        return logins(port, cert, jid, password, int(argv[6]))
    if command == "crowd":
        return crowd(port, cert, jid, password, argv[6], int(argv[7]))
    if command == "fanout":
        return fanout(port, cert, jid, password, argv[6], int(argv[7]), int(argv[8]))
    if command == "entries":
        return entries(port, cert, jid, password, argv[6], argv[7], int(argv[8]))
    if command == "flood":
        return flood(port, cert, jid, password, argv[6], argv[7], int(argv[8]))
    # A room occupant stays as long as the test drives it.
    deadline = 60.0 if command == "occupant" else DEADLINE
    client = Client(jid, password, cert, command, argv[6:])
    client.connect(("127.0.0.1", port), force_starttls=True, disable_starttls=False)
    loop = asyncio.get_event_loop()
    done = client.disconnected
    try:
        loop.run_until_complete(asyncio.wait_for(done, deadline))
    except asyncio.TimeoutError:
        print("FAIL out of time", flush=True)
        return 1
    if client.failed:
        print("FAIL " + client.failed, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
