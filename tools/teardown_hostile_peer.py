#!/usr/bin/python3
"""The hostile caller of tools/tesmo-teardown's "hostile-peer" order, standard library only:

    teardown_hostile_peer.py PORT CERT JID PASSWORD TARGET HANG_UP_MS

It logs in to 127.0.0.1:PORT as JID (STARTTLS, the server's certificate pinned, through
tests/xmpp/xmpp_client.py), offers TARGET (a full address) a call of one audio content whose
candidates lie on a UDP port it holds open and never reads, so that the callee's checks never get
an answer, and, HANG_UP_MS after the callee's accept, hangs up, well before those checks give up.
It prints "OFFERED", "ACCEPTED" and "TERMINATED" as it goes, then holds its stream (answering
nothing more) until its standard input closes, or for a minute at most. A failure prints
"FAIL <why>" and exits 1.
"""

import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "xmpp"))
import xmpp_client  # noqa: E402  (the tests' raw client: its login and its stream's cutting)

KEY = "inline:AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLg=="


def machine_address():
    """An address of this machine other than the loopback one when there is one (the callee's
    checks go to it), else 127.0.0.1. Nothing is sent: a UDP connect only picks the route."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.connect(("10.255.255.255", 1))
        return probe.getsockname()[0]
    except OSError:
        return "127.0.0.1"
    finally:
        probe.close()


def offer(me, to, sid, ip, port):
    candidates = "".join(
        "<candidate component='%d' foundation='1' generation='0' id='s%d' ip='%s' network='0' port='%d' "
        "priority='2130706431' protocol='udp' type='host'/>" % (c, c, ip, port) for c in (1, 2))
    return ("<iq type='set' id='ini1' to='%s'><jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='%s' "
            "initiator='%s'><content creator='initiator' name='audio' senders='both'>"
            "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type id='111' name='opus' "
            "clockrate='48000' channels='2'/><encryption><crypto tag='1' crypto-suite='AES_256_CM_HMAC_SHA1_80' "
            "key-params='%s'/></encryption></description>"
            "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='raw1' pwd='0123456789abcdefghijkl'>%s"
            "</transport></content></jingle></iq>" % (to, sid, me, KEY, candidates))


def attribute(element, name):
    """The first value of name='...' or name="..." in the element's bytes."""
    for quote in (b"'", b'"'):
        marker = b" " + name.encode() + b"=" + quote
        at = element.find(marker)
        if at >= 0:
            start = at + len(marker)
            return element[start:element.find(quote, start)].decode()
    return ""


def main(argv):
    port, cert, jid, password, target, hang_up_ms = int(argv[1]), argv[2], argv[3], argv[4], argv[5], int(argv[6])
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind(("0.0.0.0", 0))
    tls, stream, bound = xmpp_client.log_in(port, cert, jid, password, "hostile")
    me = bound[bound.find(b"<jid>") + 5:bound.find(b"</jid>")].decode()
    sid = "hostile%d" % os.getpid()
    tls.sendall(offer(me, target, sid, machine_address(), silent.getsockname()[1]).encode())
    accepted = None
    deadline = time.monotonic() + 30
    while accepted is None:
        element = stream.next(max(0.1, deadline - time.monotonic()))
        if element is None:
            xmpp_client.fail("no accept came")
        if b"id='ini1'" in element or b'id="ini1"' in element:
            if b"type='error'" in element or b'type="error"' in element:
                xmpp_client.fail("the offer was refused: %r" % element)
            print("OFFERED", flush=True)
        elif b"session-accept" in element:
            accepted = element
        elif b"session-terminate" in element:
            xmpp_client.fail("the callee ended the call before accepting it")
    tls.sendall(("<iq type='result' id='%s' to='%s'/>" % (attribute(accepted, "id"), target)).encode())
    print("ACCEPTED", flush=True)
    time.sleep(hang_up_ms / 1000.0)
    tls.sendall(("<iq type='set' id='end1' to='%s'><jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' "
                 "sid='%s'><reason><success/></reason></jingle></iq>" % (target, sid)).encode())
    print("TERMINATED", flush=True)
    # Held until the program lets go of it: the server would end the session with the stream.
    until = time.monotonic() + 60
    while time.monotonic() < until:
        ready = select.select([0, tls], [], [], 1)[0]
        if 0 in ready and not os.read(0, 4096):
            break
        if tls in ready or tls.pending():
            try:
                if not tls.recv(65536):
                    break
            except (OSError, ValueError):
                break
    try:
        tls.sendall(b"</stream:stream>")
    except OSError:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
