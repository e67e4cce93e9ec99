#!/usr/bin/python3
"""A standard Jingle peer for the tests: an XMPP client (xmpp_client.py's log-in) whose audio
session is a GStreamer pipeline over libnice's ICE agent and libsrtp's elements. It speaks only
what the public extensions say: a Jingle session (urn:xmpp:jingle:1) with one RTP audio content
(urn:xmpp:jingle:apps:rtp:1, Opus), an ICE-UDP transport (urn:xmpp:jingle:transports:ice-udp:1),
SDES keys in an <encryption> element (AES_256_CM_HMAC_SHA1_80, the RFC 4568 key parameters) and
its SSRC announced by the description's "ssrc" and a source-specific media attribute element
(urn:xmpp:jingle:apps:rtp:ssma:0).

    jingle_gst_peer.py PORT CERT JID PASSWORD RESOURCE RECORDING [OPTIONS]

RECORDING is the WAV file the decoded audio of the other side is written to. Options:

    --no-mux        the peer neither offers nor accepts <rtcp-mux/>, so its ICE stream has two
                    components (RTP on 1, RTCP on 2)
    --pt N          the payload type it offers for its codec (Opus: 111 unless given)
    --pcmu          G.711 mu-law (PCMU, the static payload type 0, 8 kHz) instead of Opus
    --trickle       its offer or answer carries only the ICE credentials; the candidates follow
                    in a transport-info once the session stands (XEP-0176 trickle)
    --trickle-first as --trickle, but an answering peer sends its candidates' transport-info
                    before its session-accept (as XEP-0176 lets a responder do once it has
                    the offer)
    --tone HZ       the frequency of the sine it sends (440 unless given)
    --hear HZ[,HZ]  the frequencies it listens for in what it decodes (see PITCH)

The peer never sends RTCP (it has no RTP session behind its payloader), as some gateways do.
It prints "READY <full jid>", then reads commands from its standard input:

    CALL <jid>     sends a session-initiate to the JID
    QUIT           terminates a session it holds and exits

An incoming session-initiate is answered with session-accept; a session-accept that carries a
content the peer did not offer fails the session (XEP-0166: a responder may not add one). While a session runs, the peer
sends a 440 Hz tone and prints what it sees, one line each:

    OFFERED <sid> | ACCEPTED <sid>          the session stands
    COMPONENT <n> READY                     ICE connected that component
    AUDIO <samples> <rms>                   decoded audio of the other side so far (every 0.2 s)
    RTP <packets> <payload types>           RTP packets received so far (before SRTP)
    RTCP <component> <packets>              RTCP packets received on that component so far
    REPORTS SR <ssrcs> RR <ssrcs> RTP <ssrcs>   the SSRCs (hexadecimal, comma-separated, "-" for
                                            none) that sent a sender report, a receiver report,
                                            and RTP so far: every report of each compound RTCP
                                            packet, decrypted (SRTCP) by srtpdec
    PITCH <seconds> <hz>                    with --hear: seconds of decoded audio whose 100 ms
                                            blocks carried one of those frequencies (within 2%),
                                            and the frequency of the last loud block
    TERMINATED <reason>                     the other side ended the session
    FAIL <why>                              and the peer exits 1

Every wait is bounded: a peer still running after five minutes exits. With ZEL_GST_PEER_VERBOSE
set in its environment it also writes every stanza, RTP packet and decoded block to its standard
error.
"""

import array
import base64
import math
import os
import secrets
import socket
import sys
import wave
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xmpp_client  # noqa: E402

try:
    import gi
    gi.require_version("Gst", "1.0")
    gi.require_version("Nice", "0.1")
    from gi.repository import GLib, Gst, Nice  # noqa: E402
except (ImportError, ValueError) as missing:
    print("FAIL missing package: %s" % missing, flush=True)
    sys.exit(2)

NS_JINGLE = "urn:xmpp:jingle:1"
NS_RTP = "urn:xmpp:jingle:apps:rtp:1"
NS_ICE = "urn:xmpp:jingle:transports:ice-udp:1"
NS_SSMA = "urn:xmpp:jingle:apps:rtp:ssma:0"
SUITE = "AES_256_CM_HMAC_SHA1_80"
KEY_LENGTH = 46  # 32 bytes of key and 14 of salt
LIFETIME_S = 300


def out(line):
    print(line, flush=True)


def fail(why):
    out("FAIL " + why)
    sys.exit(1)


def q(name):
    return name.split("}", 1)[-1]


class Session:
    """One audio session: the ICE agent, the sending and the receiving pipelines."""

    def __init__(self, peer, sid, remote_jid, initiator, mux):
        self.peer, self.sid, self.remote, self.initiator, self.mux = peer, sid, remote_jid, initiator, mux
        self.ssrc = secrets.randbits(31) | 1
        self.key = secrets.token_bytes(KEY_LENGTH)
        self.tag = "1"
        self.codec = peer.codec
        self.payload = peer.payload          # sent
        self.receive_payload = peer.payload  # offered or answered for what is received
        self.trickled = False
        self.sr, self.rr, self.rtp_ssrcs = set(), set(), set()
        self.pitch_blocks = 0
        self.last_pitch = 0.0
        self.analysed = 0
        self.content = "audio"
        self.remote_key = None
        self.components = 1 if mux else 2
        self.agent = Nice.Agent.new(GLib.MainContext.default(), Nice.Compatibility.RFC5245)
        self.agent.props.controlling_mode = initiator
        self.agent.props.ice_tcp = False
        self.agent.props.upnp = False
        self.stream = self.agent.add_stream(self.components)
        self.agent.connect("candidate-gathering-done", self._gathered)
        self.agent.connect("component-state-changed", self._state)
        self.gathered = False
        self.on_gathered = None
        self.ready = set()
        self.samples = array.array("h")
        self.reported = 0
        self.rtcp = {1: 0, 2: 0}
        self.rtp = 0
        self.rtp_types = set()
        self.pipelines = []
        self.receiver = None
        self.rtcp_in = None
        self.recording = None

    # ICE.
    def gather(self, then):
        self.on_gathered = then
        if not self.agent.gather_candidates(self.stream):
            fail("gathering did not start")

    def _gathered(self, agent, stream):
        self.gathered = True
        if self.on_gathered:
            then, self.on_gathered = self.on_gathered, None
            then()

    def _state(self, agent, stream, component, state):
        if state == Nice.ComponentState.READY and component not in self.ready:
            self.ready.add(component)
            out("COMPONENT %d READY" % component)
        elif state == Nice.ComponentState.FAILED:
            out("COMPONENT %d FAILED" % component)

    def transport_xml(self, candidates=True):
        ok, ufrag, pwd = self.agent.get_local_credentials(self.stream)
        parts = ["<transport xmlns='%s' ufrag=%s pwd=%s>" % (NS_ICE, quoteattr(ufrag), quoteattr(pwd))]
        n = 0
        if not candidates:
            parts.append("</transport>")
            return "".join(parts)
        for component in range(1, self.components + 1):
            for c in self.agent.get_local_candidates(self.stream, component):
                # "a=candidate:FOUNDATION COMPONENT TRANSPORT PRIORITY ADDRESS PORT typ TYPE [raddr A rport P]"
                f = self.agent.generate_local_candidate_sdp(c).split(":", 1)[1].split()
                if f[2].lower() != "udp" or ":" in f[4]:
                    continue
                n += 1
                rel = ""
                if "raddr" in f:
                    rel = " rel-addr='%s' rel-port='%s'" % (f[f.index("raddr") + 1], f[f.index("rport") + 1])
                parts.append("<candidate component='%s' foundation='%s' generation='0' id='c%d' ip='%s' network='0' "
                             "port='%s' priority='%s' protocol='udp' type='%s'%s/>"
                             % (f[1], f[0], n, f[4], f[5], f[3], f[7], rel))
        parts.append("</transport>")
        return "".join(parts)

    def read_transport(self, transport):
        ufrag, pwd = transport.get("ufrag"), transport.get("pwd")
        if ufrag and pwd:
            self.agent.set_remote_credentials(self.stream, ufrag, pwd)
        per_component = {}
        for c in transport.findall("{%s}candidate" % NS_ICE):
            if (c.get("protocol") or "").lower() != "udp" or ":" in (c.get("ip") or ""):
                continue
            component = int(c.get("component", "0"))
            if component < 1 or component > self.components:
                continue
            line = "a=candidate:%s %d UDP %s %s %s typ %s" % (c.get("foundation"), component, c.get("priority"), c.get("ip"),
                                                           c.get("port"), c.get("type"))
            if c.get("rel-addr"):
                line += " raddr %s rport %s" % (c.get("rel-addr"), c.get("rel-port", "0"))
            candidate = self.agent.parse_remote_candidate_sdp(self.stream, line)
            if candidate is not None:
                per_component.setdefault(component, []).append(candidate)
        for component, candidates in per_component.items():
            self.agent.set_remote_candidates(self.stream, component, candidates)

    # The RTP description.
    def description_xml(self, offer):
        mux = "<rtcp-mux/>" if self.mux else ""
        key = base64.b64encode(self.key).decode()
        if self.codec == "pcmu":
            payload = "<payload-type id='%d' name='PCMU' clockrate='8000' channels='1'/>" % self.receive_payload
        else:
            payload = "<payload-type id='%d' name='opus' clockrate='48000' channels='2'/>" % self.receive_payload
        return ("<description xmlns='%s' media='audio' ssrc='%d'>%s"
                "<source xmlns='%s' ssrc='%d'><parameter name='cname' value='gst-peer'/></source>%s"
                "<encryption required='1'><crypto crypto-suite='%s' key-params='inline:%s' tag='%s'/></encryption>"
                "</description>" % (NS_RTP, self.ssrc, payload, NS_SSMA, self.ssrc, mux, SUITE, key, self.tag))

    def read_description(self, description, answer):
        """Takes the codec's payload type and the SDES key; False when neither fits."""
        for p in description.findall("{%s}payload-type" % NS_RTP):
            name = (p.get("name") or "").lower()
            # PCMU may be listed by its static type alone (RFC 3551).
            if name == self.codec or (self.codec == "pcmu" and not name and p.get("id") == "0"):
                # The payload type sent is the one the other side listed for what it receives:
                # an offer's for the answerer, the answer's for the offerer (RFC 3264). The
                # answerer lists the offer's for what it receives.
                self.payload = int(p.get("id"))
                if not answer:
                    self.receive_payload = self.payload
                break
        else:
            return False
        for c in description.iter("{%s}crypto" % NS_RTP):
            params = c.get("key-params") or ""
            if c.get("crypto-suite") == SUITE and params.startswith("inline:"):
                key = base64.b64decode(params[7:].split("|", 1)[0])
                if len(key) == KEY_LENGTH:
                    self.remote_key = key
                    if not answer:
                        self.tag = c.get("tag") or "1"
                    break
        if self.remote_key is None:
            return False
        if description.find("{%s}rtcp-mux" % NS_RTP) is None:
            self.mux = False
        return True

    # Media.
    def _srtp_caps(self, key):
        rate, name = (8000, "PCMU") if self.codec == "pcmu" else (48000, "OPUS")
        return ("application/x-srtp, payload=(int)%d, media=(string)audio, clock-rate=(int)%d, encoding-name=(string)%s, "
                "srtp-key=(buffer)%s, srtp-cipher=(string)aes-256-icm, srtp-auth=(string)hmac-sha1-80, "
                "srtcp-cipher=(string)aes-256-icm, srtcp-auth=(string)hmac-sha1-80" % (self.receive_payload, rate, name, key.hex()))

    def start_media(self, recording):
        if self.pipelines:
            return
        self.recording = recording
        if self.codec == "pcmu":
            encoder, decoder = "audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay", "rtppcmudepay ! mulawdec"
        else:
            encoder, decoder = "audio/x-raw,rate=48000,channels=2 ! opusenc ! rtpopuspay", "rtpopusdepay ! opusdec"
        send = Gst.parse_launch(
            "audiotestsrc is-live=true wave=sine freq=%g volume=0.5 samplesperbuffer=960 ! audioconvert ! audioresample ! "
            "%s pt=%d ssrc=%d ! srtpenc name=enc ! nicesink name=rtp" % (self.peer.tone, encoder, self.payload, self.ssrc))
        enc = send.get_by_name("enc")
        enc.set_property("key", Gst.Buffer.new_wrapped(self.key))
        for p in ("rtp-cipher", "rtcp-cipher"):
            enc.set_property(p, 2)  # aes-256-icm
        for p in ("rtp-auth", "rtcp-auth"):
            enc.set_property(p, 2)  # hmac-sha1-80
        sink = send.get_by_name("rtp")
        sink.set_property("agent", self.agent)
        sink.set_property("stream", self.stream)
        sink.set_property("component", 1)
        receive = Gst.parse_launch(
            "appsrc name=src is-live=true format=time do-timestamp=true ! srtpdec name=dec ! %s ! "
            "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
            "appsink name=pcm emit-signals=true sync=false" % decoder)
        caps = Gst.Caps.from_string(self._srtp_caps(self.remote_key))
        src = receive.get_by_name("src")
        src.set_property("caps", caps)
        receive.get_by_name("dec").connect("request-key", lambda dec, ssrc: Gst.Caps.from_string(self._srtp_caps(self.remote_key)))
        receive.get_by_name("pcm").connect("new-sample", self._pcm)
        self.receiver = src
        # SRTCP decrypted apart, so that every report of a compound packet is read.
        reports = Gst.parse_launch(
            "appsrc name=src is-live=true format=time do-timestamp=true ! dec.rtcp_sink srtpdec name=dec "
            "dec.rtcp_src ! appsink name=rtcp emit-signals=true sync=false")
        rtcp_caps = self._srtp_caps(self.remote_key).replace("application/x-srtp", "application/x-srtcp", 1)
        reports.get_by_name("src").set_property("caps", Gst.Caps.from_string(rtcp_caps))
        reports.get_by_name("dec").connect("request-key", lambda dec, ssrc: Gst.Caps.from_string(self._srtp_caps(self.remote_key)))
        reports.get_by_name("rtcp").connect("new-sample", self._rtcp)
        self.rtcp_in = reports.get_by_name("src")
        self.pipelines = [send, receive, reports]
        for component in range(1, self.components + 1):
            wire = Gst.parse_launch("nicesrc name=ice ! appsink name=packets emit-signals=true sync=false")
            ice = wire.get_by_name("ice")
            ice.set_property("agent", self.agent)
            ice.set_property("stream", self.stream)
            ice.set_property("component", component)
            wire.get_by_name("packets").connect("new-sample", self._packet, component)
            self.pipelines.append(wire)
        for p in self.pipelines:
            p.get_bus().add_signal_watch()
            p.get_bus().connect("message::error", self._error)
            p.set_state(Gst.State.PLAYING)
        GLib.timeout_add(200, self._report)

    def _error(self, bus, message):
        err, debug = message.parse_error()
        fail("pipeline: %s %s" % (err.message, debug))

    def _packet(self, sink, component):
        sample = sink.emit("pull-sample")
        buf = sample.get_buffer()
        data = buf.extract_dup(0, buf.get_size())
        # RTCP packet types 192-223 share the second byte with RTP's marker and payload type.
        if len(data) >= 2 and 192 <= data[1] <= 223:
            self.rtcp[component] = self.rtcp.get(component, 0) + 1
            self.rtcp_in.emit("push-buffer", Gst.Buffer.new_wrapped(data))
        elif component == 1 and len(data) >= 12:
            self.rtp += 1
            self.rtp_ssrcs.add(int.from_bytes(data[8:12], "big"))
            self.rtp_types.add(data[1] & 0x7F)
            if os.environ.get("ZEL_GST_PEER_VERBOSE"):
                print("rtp %d bytes seq %d ts %d" % (len(data), data[2] << 8 | data[3], int.from_bytes(data[4:8], "big")),
                      file=sys.stderr, flush=True)
            self.receiver.emit("push-buffer", Gst.Buffer.new_wrapped(data))
        return Gst.FlowReturn.OK

    def _rtcp(self, sink):
        """The reports of a decrypted compound RTCP packet: each sender's SSRC by its type."""
        sample = sink.emit("pull-sample")
        buf = sample.get_buffer()
        data = buf.extract_dup(0, buf.get_size())
        at = 0
        while at + 8 <= len(data):
            kind, words = data[at + 1], int.from_bytes(data[at + 2:at + 4], "big")
            if kind in (200, 201):
                (self.sr if kind == 200 else self.rr).add(int.from_bytes(data[at + 4:at + 8], "big"))
            at += 4 * (words + 1)
        return Gst.FlowReturn.OK

    def _pcm(self, sink):
        sample = sink.emit("pull-sample")
        buf = sample.get_buffer()
        pcm = buf.extract_dup(0, buf.get_size())
        self.samples.frombytes(pcm[: len(pcm) // 2 * 2])
        if os.environ.get("ZEL_GST_PEER_VERBOSE"):
            print("pcm %d bytes" % len(pcm), file=sys.stderr, flush=True)
        return Gst.FlowReturn.OK

    def _pitch(self):
        """Counts the new 100 ms blocks of decoded audio that carry the awaited frequency: the
        rate of rising zero crossings of a block loud enough to be heard (RMS 300 and more)."""
        block = 4800
        while self.analysed + block <= len(self.samples):
            chunk = self.samples[self.analysed:self.analysed + block]
            self.analysed += block
            if math.sqrt(sum(s * s for s in chunk) / block) < 300:
                continue
            rises = [i for i in range(1, block) if chunk[i - 1] < 0 <= chunk[i]]
            if len(rises) < 2:
                continue
            hz = 48000.0 * (len(rises) - 1) / (rises[-1] - rises[0])
            self.last_pitch = hz
            if any(abs(hz - f) <= 0.02 * f for f in self.peer.hear):
                self.pitch_blocks += 1

    def _report(self):
        if not self.pipelines:
            return False
        if self.peer.hear:
            self._pitch()
            out("PITCH %.1f %.0f" % (self.pitch_blocks / 10.0, self.last_pitch))
        if self.sr or self.rr or self.rtp_ssrcs:
            listed = lambda ssrcs: ",".join("%08x" % x for x in sorted(ssrcs)) or "-"
            out("REPORTS SR %s RR %s RTP %s" % (listed(self.sr), listed(self.rr), listed(self.rtp_ssrcs)))
        if len(self.samples) != self.reported:
            self.reported = len(self.samples)
            tail = self.samples[-9600:]
            rms = math.sqrt(sum(s * s for s in tail) / len(tail)) if tail else 0.0
            out("AUDIO %d %d" % (len(self.samples), int(rms)))
        if self.rtp:
            out("RTP %d %s" % (self.rtp, ",".join(str(t) for t in sorted(self.rtp_types))))
        for component, n in sorted(self.rtcp.items()):
            if n:
                out("RTCP %d %d" % (component, n))
        return True

    def stop(self):
        for p in self.pipelines:
            p.set_state(Gst.State.NULL)
        self.pipelines = []
        if self.recording and len(self.samples):
            with wave.open(self.recording, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(48000)
                w.writeframes(self.samples.tobytes())


class Peer:
    def __init__(self, argv):
        self.port, self.cert, self.jid, self.password, self.resource = int(argv[1]), argv[2], argv[3], argv[4], argv[5]
        self.recording = argv[6]
        options = argv[7:]
        self.mux = "--no-mux" not in options
        self.codec = "pcmu" if "--pcmu" in options else "opus"
        self.trickle_first = "--trickle-first" in options
        self.trickle = "--trickle" in options or self.trickle_first

        def value(name, default):
            return float(options[options.index(name) + 1]) if name in options[:-1] else default
        self.payload = int(value("--pt", 0 if self.codec == "pcmu" else 111))
        self.tone = value("--tone", 440.0)
        self.hear = [float(f) for f in options[options.index("--hear") + 1].split(",")] if "--hear" in options[:-1] else []
        self.tls, self.stream, bound = xmpp_client.log_in(self.port, self.cert, self.jid, self.password, self.resource)
        self.me = bound[bound.find(b"<jid>") + 5:bound.find(b"</jid>")].decode()
        self.session = None
        self.ids = 0
        self.loop = GLib.MainLoop()
        self.commands = b""

    def send(self, text):
        if os.environ.get("ZEL_GST_PEER_VERBOSE"):
            print("sent: " + text, file=sys.stderr, flush=True)
        self.tls.sendall(text.encode())

    def next_id(self):
        self.ids += 1
        return "gst%d" % self.ids

    def jingle(self, action, body, extra=""):
        s = self.session
        return ("<iq type='set' id='%s' to=%s><jingle xmlns='%s' action='%s' sid=%s%s>%s</jingle></iq>"
                % (self.next_id(), quoteattr(s.remote), NS_JINGLE, action, quoteattr(s.sid), extra, body))

    def content(self, s, offer):
        return ("<content creator='initiator' name=%s senders='both'>%s%s</content>"
                % (quoteattr(s.content), s.description_xml(offer), s.transport_xml(not self.trickle)))

    def trickle_candidates(self):
        """With --trickle: the candidates, in a transport-info of their own once the session
        stands (XEP-0176 section 2.3), a moment after the offer or answer went."""
        s = self.session
        if not self.trickle or s is None or s.trickled:
            return False
        s.trickled = True
        self.send(self.jingle("transport-info", "<content creator='initiator' name=%s>%s</content>"
                              % (quoteattr(s.content), s.transport_xml())))
        out("TRICKLED " + s.sid)
        return False

    # Stanzas from the server.
    def on_xmpp(self, *unused):
        element = self.stream.next(0)
        while element is not None:
            self.handle(element)
            element = self.stream.next(0) if self.stream.elements or self.tls.pending() else None
        return True

    def handle(self, raw):
        if os.environ.get("ZEL_GST_PEER_VERBOSE"):
            print("got: " + raw.decode(errors="replace"), file=sys.stderr, flush=True)
        try:
            iq = ET.fromstring(raw)
        except ET.ParseError:
            return
        if q(iq.tag) != "iq":
            return
        kind, sender, ident = iq.get("type"), iq.get("from", ""), iq.get("id", "")
        jingle = iq.find("{%s}jingle" % NS_JINGLE)
        if kind in ("get", "set"):
            if jingle is None:
                self.send("<iq type='error' id=%s to=%s><error type='cancel'><service-unavailable "
                          "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>" % (quoteattr(ident), quoteattr(sender)))
                return
            self.send("<iq type='result' id=%s to=%s/>" % (quoteattr(ident), quoteattr(sender)))
            self.on_jingle(jingle, sender)
        elif kind == "error" and self.session is not None:
            fail("the other side refused a request: %s" % raw.decode(errors="replace"))

    def audio_content(self, jingle):
        for content in jingle.findall("{%s}content" % NS_JINGLE):
            d = content.find("{%s}description" % NS_RTP)
            if d is not None and d.get("media") == "audio":
                return content, d, content.find("{%s}transport" % NS_ICE)
        return None, None, None

    def on_jingle(self, jingle, sender):
        action, sid = jingle.get("action"), jingle.get("sid")
        s = self.session
        if action == "session-initiate" and s is None:
            content, d, t = self.audio_content(jingle)
            s = self.session = Session(self, sid, sender, False, self.mux)
            if content is None or t is None or not s.read_description(d, False):
                self.send(self.jingle("session-terminate", "<reason><incompatible-parameters/></reason>"))
                fail("an offer without an Opus content under SDES " + SUITE)
            s.content = content.get("name")
            s.read_transport(t)
            out("OFFERED " + sid)
            # Other contents (video) are not taken: they are left out of the answer and rejected.
            others = [c.get("name") for c in jingle.findall("{%s}content" % NS_JINGLE) if c is not content]

            def answer():
                if self.trickle_first:
                    self.trickle_candidates()
                self.send(self.jingle("session-accept", self.content(s, False), " responder=%s" % quoteattr(self.me)))
                for name in others:
                    self.send(self.jingle("content-reject", "<content creator='initiator' name=%s/>" % quoteattr(name)))
                s.start_media(self.recording)
                if self.trickle:
                    GLib.timeout_add(300, self.trickle_candidates)
            s.gather(answer)
        elif s is None or sid != s.sid:
            return
        elif action == "session-accept":
            # XEP-0166: the responder accepts or rejects what it was offered; a content it adds
            # is no part of the session until a content-add proposes it.
            added = [c.get("name") for c in jingle.findall("{%s}content" % NS_JINGLE) if c.get("name") != s.content]
            if added:
                self.send(self.jingle("session-terminate", "<reason><failed-application/></reason>"))
                fail("an answer with contents never offered: %s" % ",".join(str(n) for n in added))
            content, d, t = self.audio_content(jingle)
            if content is None or not s.read_description(d, True):
                self.send(self.jingle("session-terminate", "<reason><security-error/></reason>"))
                fail("an answer without our Opus content or a key")
            if t is not None:
                s.read_transport(t)
            out("ACCEPTED " + sid)
            s.start_media(self.recording)
            if self.trickle:
                GLib.timeout_add(300, self.trickle_candidates)
        elif action == "transport-info":
            for content in jingle.findall("{%s}content" % NS_JINGLE):
                t = content.find("{%s}transport" % NS_ICE)
                if t is not None and content.get("name") == s.content:
                    s.read_transport(t)
        elif action == "session-terminate":
            reason = jingle.find("{%s}reason" % NS_JINGLE)
            out("TERMINATED " + (q(reason[0].tag) if reason is not None and len(reason) else "none"))
            s.stop()
            self.session = None

    # Commands from the test.
    def on_stdin(self, *unused):
        chunk = os.read(0, 65536)
        self.commands += chunk
        if not chunk:
            self.commands += b"\nQUIT\n"
        while b"\n" in self.commands:
            line, _, self.commands = self.commands.partition(b"\n")
            line = line.decode().strip()
            if line == "QUIT":
                self.quit()
                return False
            if line.startswith("CALL ") and self.session is None:
                self.call(line[5:].strip())
        return True

    def call(self, to):
        s = self.session = Session(self, secrets.token_hex(8), to, True, self.mux)

        def offer():
            self.send(self.jingle("session-initiate", self.content(s, True), " initiator=%s" % quoteattr(self.me)))
        s.gather(offer)

    def quit(self):
        if self.session is not None:
            self.send(self.jingle("session-terminate", "<reason><success/></reason>"))
            self.session.stop()
        self.send("</stream:stream>")
        self.loop.quit()

    def watchdog(self):
        fail("still running after %d s" % LIFETIME_S)

    def run(self):
        out("READY " + self.me)
        GLib.io_add_watch(self.tls.fileno(), GLib.IO_IN, self.on_xmpp)
        GLib.io_add_watch(0, GLib.IO_IN | GLib.IO_HUP, self.on_stdin)
        GLib.timeout_add_seconds(LIFETIME_S, self.watchdog)
        # Data the TLS layer read ahead of the watch.
        GLib.idle_add(lambda: self.on_xmpp() and False)
        self.loop.run()
        return 0


def main(argv):
    if len(argv) < 7:
        fail("usage: jingle_gst_peer.py PORT CERT JID PASSWORD RESOURCE RECORDING [OPTIONS]")
    Gst.init(None)
    for element in ("nicesrc", "nicesink", "srtpenc", "srtpdec", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay",
                    "mulawenc", "mulawdec", "rtppcmupay", "rtppcmudepay"):
        if Gst.ElementFactory.find(element) is None:
            print("FAIL missing package: GStreamer element %s" % element, flush=True)
            return 2
    socket.setdefaulttimeout(xmpp_client.DEADLINE)
    return Peer(argv).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
