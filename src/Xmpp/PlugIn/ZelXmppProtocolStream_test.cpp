// The stream processor: recorded server sessions reach the owner unit by unit wherever the bytes
// are cut, across the restarts after TLS and SASL; the openings this system sends; a broken
// stream answered with its error and closed; a listener stream that answers for itself and never
// authenticates; the received log without SASL data.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelPacketLog.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xmpp/PlugIn/ZelXmppProtocolStream.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

struct Owner {
    std::vector<ZelXmppStreamUnit> units;
    std::vector<std::string> types;
    std::string sent;
    int closes = 0;
    static void OnUnit(void *d, ZelXmppStreamUnit unit, const char *typeName, void *)
    {
        static_cast<Owner *>(d)->units.push_back(unit);
        static_cast<Owner *>(d)->types.push_back(typeName);
    }
    static ZelBool Send(void *d, const char *text, ZelSizeT length)
    {
        static_cast<Owner *>(d)->sent.append(text, length);
        return true;
    }
    static void Close(void *d) { ++static_cast<Owner *>(d)->closes; }
    ZelXmppProtocolStreamSink Sink() { return {OnUnit, Send, Close, this}; }
};

struct Stream {
    ZelLedgerAllocator ledger;
    Owner owner;
    ZelXmppProtocolStream stream;
    bool built;
    Stream(bool outbound, bool framed)
    {
        EXPECT_TRUE(ZelProtocolStackInitialize());
        const ZelXmppProtocolStreamSink sink = owner.Sink();
        built = ZelXmppProtocolStreamConstruct(&stream, outbound, framed, &sink, ledger) != nullptr;
        EXPECT_TRUE(built);
    }
    ~Stream()
    {
        if (built) ZelXmppProtocolStreamDestruct(&stream);
        ZelProtocolStackUninitialize();
    }
    void Feed(const std::string &text) { ZelXmppProtocolStreamProcessData(&stream, reinterpret_cast<const ZelUint8 *>(text.data()), text.size()); }
};

std::string Fixture(const std::string &name)
{
    std::ifstream in(std::string(ZEL_XMPP_FIXTURES) + "/session/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ZelXmppStreamUnit UnitOf(const std::string &key)
{
    const std::pair<const char *, ZelXmppStreamUnit> map[] = {
        {"open#stream", ZEL_XMPPSTREAMUNIT_Header},
        {"urn:ietf:params:xml:ns:xmpp-framing#open", ZEL_XMPPSTREAMUNIT_Header},
        {"urn:ietf:params:xml:ns:xmpp-framing#close", ZEL_XMPPSTREAMUNIT_StreamClosed},
        {"http://etherx.jabber.org/streams#features", ZEL_XMPPSTREAMUNIT_Features},
        {"http://etherx.jabber.org/streams#error", ZEL_XMPPSTREAMUNIT_StreamError},
        {"urn:ietf:params:xml:ns:xmpp-tls#proceed", ZEL_XMPPSTREAMUNIT_TlsProceed},
        {"urn:ietf:params:xml:ns:xmpp-sasl#success", ZEL_XMPPSTREAMUNIT_SaslSuccess},
        {"jabber:client#iq", ZEL_XMPPSTREAMUNIT_Iq},
        {"jabber:client#presence", ZEL_XMPPSTREAMUNIT_Presence},
        {"jabber:client#message", ZEL_XMPPSTREAMUNIT_Message},
    };
    for (const auto &m : map)
        if (key == m.first) return m.second;
    ADD_FAILURE() << "unmapped unit " << key;
    return ZEL_XMPPSTREAMUNIT_Count;
}

// Each recorded scenario's files are the successive streams of one connection (before TLS,
// before SASL, after it): fed as one byte run in random cuts, every unit reaches the owner once
// and in order, the bytes after proceed (read after TLS started) and success parsing in a fresh
// root.
TEST(XmppProtocolStream, RecordedSessionsReachTheOwnerWhereverTheBytesAreCut)
{
    std::ifstream in(std::string(ZEL_XMPP_FIXTURES) + "/session/units.txt");
    std::vector<std::pair<std::string, std::string>> units;
    for (std::string file, key; in >> file >> key;) units.emplace_back(file, key);
    ASSERT_FALSE(units.empty());
    std::mt19937 rng(95);
    for (const std::string scenario : {"tcp.", "ws."}) {
        std::string all;
        std::vector<ZelXmppStreamUnit> expected;
        std::string last;
        for (const auto &u : units) {
            if (u.first.rfind(scenario, 0) != 0) continue;
            if (u.first != last) all += Fixture(u.first);
            last = u.first;
            expected.push_back(UnitOf(u.second));
        }
        // The peer's closing tag of the last stream.
        if (all.size() >= 16 && all.compare(all.size() - 16, 16, "</stream:stream>") == 0)
            expected.push_back(ZEL_XMPPSTREAMUNIT_StreamClosed);
        // TLS starts behind a proceed: what follows it comes in reads of its own.
        std::vector<std::size_t> tlsStarts;
        for (std::size_t p = all.find("<proceed"); p != std::string::npos; p = all.find("<proceed", p + 1))
            tlsStarts.push_back(all.find("/>", p) + 2);
        for (int round = 0; round < 20; ++round) {
            Stream s(true, scenario == "ws.");
            for (std::size_t at = 0; at < all.size();) {
                std::size_t n = std::min<std::size_t>(all.size() - at, std::uniform_int_distribution<std::size_t>(1, 80)(rng));
                for (const std::size_t b : tlsStarts)
                    if (b > at && at + n > b) n = b - at;
                s.Feed(all.substr(at, n));
                at += n;
            }
            EXPECT_EQ(s.owner.units, expected) << scenario << " round " << round;
            EXPECT_EQ(s.owner.sent, "") << scenario;
            EXPECT_EQ(s.owner.closes, 0) << scenario;
        }
    }
}

TEST(XmppProtocolStream, OpeningsAreSentByteForByteWithoutDeclaration)
{
    struct Case {
        bool framed, component;
        const char *from, *to, *open, *close;
    } cases[] = {
        {false, false, "alice@localhost", "localhost",
         "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\" from=\"alice@localhost\" "
         "to=\"localhost\" version=\"1.0\">",
         "</stream:stream>"},
        {false, true, nullptr, "component.localhost",
         "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:component:accept\" "
         "to=\"component.localhost\" version=\"1.0\">",
         "</stream:stream>"},
        {true, false, "alice@localhost", "localhost",
         "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" from=\"alice@localhost\" to=\"localhost\" version=\"1.0\"/>",
         "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"/>"},
        {false, false, "a\"b&c@localhost", "localhost",
         "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\" from=\"a&quot;b&amp;c@localhost\" "
         "to=\"localhost\" version=\"1.0\">",
         "</stream:stream>"},
    };
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) {
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        ASSERT_TRUE(ZelXmppProtocolStreamBuildOpen(&out, c.framed, c.component, c.from, c.to));
        EXPECT_EQ(std::string(ZelStringCStr(&out)), c.open);
        ASSERT_TRUE(ZelXmppProtocolStreamBuildClose(&out, c.framed));
        EXPECT_EQ(std::string(ZelStringCStr(&out)), c.close);
        ZelStringDestruct(&out);
    }
    // A name holding a character XML does not allow is refused rather than sent.
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    EXPECT_FALSE(ZelXmppProtocolStreamBuildOpen(&out, false, false, "a\x01@localhost", "localhost"));
    ZelStringDestruct(&out);
}

const char kHeader[] = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' id='s1' "
                       "from='localhost' version='1.0'>";

// A broken unit is answered with its stream error and the close, the connection is closed once,
// and nothing after it is read.
TEST(XmppProtocolStream, BrokenStreamIsAnsweredWithItsErrorAndClosed)
{
    const struct {
        const char *name;
        std::string bytes;
        const char *condition;
    } cases[] = {
        {"bad markup", "<iq type='get' id='1'><ping xmlns='urn:xmpp:ping'/></iq><iq <<>", "not-well-formed"},
        {"mismatched end", "<message><body>x</bodx></message>", "not-well-formed"},
        {"over the cap", "<message><body>" + std::string(ZEL_XMPPSTREAMDECODER_MAX_ELEMENT, 'a') + "</body></message>", ""},
    };
    for (const auto &c : cases) {
        Stream s(true, false);
        s.Feed(std::string(kHeader) + c.bytes);
        EXPECT_EQ(s.owner.closes, 1) << c.name;
        EXPECT_NE(s.owner.sent.find("<stream:error><"), std::string::npos) << c.name << ": " << s.owner.sent;
        if (*c.condition != 0) EXPECT_NE(s.owner.sent.find(std::string("<") + c.condition + " xmlns="), std::string::npos) << c.name;
        EXPECT_EQ(s.owner.sent.substr(s.owner.sent.size() - 16), "</stream:stream>") << c.name;
        const std::size_t units = s.owner.units.size();
        s.Feed("<presence/>");
        EXPECT_EQ(s.owner.units.size(), units) << c.name;
        EXPECT_EQ(s.owner.closes, 1) << c.name;
    }
}

// A well-formed IQ request that the schema cannot read is dropped, yet answered "bad-request"
// to its sender under its id (RFC 6120 8.2.3); a result, an error or another kind of unread
// stanza is not answered, and the stream goes on.
TEST(XmppProtocolStream, AnUnreadableIqRequestIsAnsweredAndTheStreamGoesOn)
{
    const std::string unreadable = "<jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='s1'><reason><text>t</text></reason></jingle>";
    const struct {
        const char *what;
        std::string stanza;
        const char *answer; // "" none
    } cases[] = {
        {"set", "<iq type='set' id='a&amp;1' from='bob@localhost/r'>" + unreadable + "</iq>",
         "<iq type=\"error\" id=\"a&amp;1\" to=\"bob@localhost/r\"><error type=\"modify\"><bad-request "
         "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"},
        {"get from the server", "<iq id=\"q'2\" type=\"get\">" + unreadable + "</iq>",
         "<iq type=\"error\" id=\"q'2\"><error type=\"modify\"><bad-request xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"},
        {"result", "<iq type='result' id='3' from='bob@localhost/r'>" + unreadable + "</iq>", ""},
        {"error", "<iq type='error' id='4' from='bob@localhost/r'>" + unreadable + "</iq>", ""},
        {"readable", "<iq type='get' id='5' from='bob@localhost/r'><ping xmlns='urn:xmpp:ping'/></iq>", ""},
    };
    for (const auto &c : cases) {
        Stream s(true, false);
        s.Feed(std::string(kHeader));
        const std::size_t before = s.owner.units.size();
        s.owner.sent.clear();
        ZelLogCapture log;
        s.Feed(c.stanza);
        EXPECT_EQ(s.owner.sent, c.answer) << c.what;
        EXPECT_EQ(log.Count("could not be read: refused as bad-request"), *c.answer != 0 ? 1u : 0u) << c.what;
        s.Feed("<presence/>");
        EXPECT_EQ(s.owner.closes, 0) << c.what;
        EXPECT_EQ(s.owner.units.back(), ZEL_XMPPSTREAMUNIT_Presence) << c.what;
        EXPECT_EQ(s.owner.units.size(), before + (std::string(c.what) == "readable" ? 2u : 1u)) << c.what;
    }
}

// A listener stream answers a header without "from" with a header of its own (no "to", a fresh
// 24-character id) and features offering only "plain"; STARTTLS is proceeded and the next header
// starts a new stream, answered again; an auth gets no answer; the elements only a server sends
// are never dispatched, and a client that grants itself success is closed.
TEST(XmppProtocolStream, AcceptedStreamAnswersForItselfAndNeverAuthenticates)
{
    const std::string header = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                               "to='localhost' version='1.0'>";
    const std::string prefix = "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\" id=\"";
    const std::string features = "\" version=\"1.0\"><stream:features><mechanisms xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">"
                                 "<mechanism>plain</mechanism></mechanisms></stream:features>";
    Stream s(false, false);
    std::string ids[2];
    for (int k = 0; k < 2; ++k) {
        s.Feed(header);
        const std::string &sent = s.owner.sent;
        ASSERT_EQ(sent.rfind(prefix, 0), 0u) << sent;
        const std::size_t idEnd = sent.find('"', prefix.size());
        ids[k] = sent.substr(prefix.size(), idEnd - prefix.size());
        EXPECT_EQ(ids[k].size(), 24u);
        EXPECT_EQ(sent.substr(idEnd), features);
        s.owner.sent.clear();
        if (k == 0) {
            s.Feed("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
            EXPECT_EQ(s.owner.sent, "<proceed xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>");
            s.owner.sent.clear();
        }
    }
    EXPECT_NE(ids[0], ids[1]);
    s.Feed("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGFsaWNlAHNlY3JldA==</auth>"
           "<stream:features/><iq type='get' id='7'/>");
    EXPECT_EQ(s.owner.sent, "");
    EXPECT_EQ(s.owner.units, std::vector<ZelXmppStreamUnit>{ZEL_XMPPSTREAMUNIT_Iq});
    EXPECT_EQ(s.owner.closes, 0);
    s.Feed("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/><iq type='get' id='8'/>");
    EXPECT_EQ(s.owner.sent, "<stream:error><unsupported-stanza-type xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/></stream:error>"
                            "</stream:stream>");
    EXPECT_EQ(s.owner.units.size(), 1u);
    EXPECT_EQ(s.owner.closes, 1);
}

// A listener stream answers in its socket's name: "from" is the host of the socket's xmpp: URI
// (none for another scheme or no name), "to" names the peer by its own "from", and the version
// is the peer's read as numbers and printed back (none when the peer gave none).
TEST(XmppProtocolStream, AcceptedStreamAnswerNamesBothEnds)
{
    struct Case {
        const char *name;
        bool framed;
        const char *localName;
        const char *header;
        const char *expected;
    };
    const Case cases[] = {
        {"client", false, "xmpp:host",
         "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' from='a@x' version='1.0'>",
         "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\" from=\"host\" id=\"@\" "
         "to=\"a@x\" version=\"1.0\">"},
        {"version read back", false, "xmpp:node@host:5269/res",
         "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' from='a@x' version='01.20'>",
         "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\" from=\"host\" id=\"@\" "
         "to=\"a@x\" version=\"1.20\">"},
        {"no version, no from", false, "xmpp:host",
         "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' to='host'>",
         "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\" from=\"host\" id=\"@\">"},
        {"socket not an xmpp: URI", false, "sip:host",
         "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' from='a@x' version='1.0'>",
         "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\" id=\"@\" to=\"a@x\" "
         "version=\"1.0\">"},
        {"peer's from escaped", false, "xmpp:host",
         "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' from='a&amp;&quot;b@x' version='1.0'>",
         "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\" from=\"host\" id=\"@\" "
         "to=\"a&amp;&quot;b@x\" version=\"1.0\">"},
        {"framed", true, "xmpp:host",
         "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' from='a@x' to='host' version='1.0'/>",
         "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" from=\"host\" id=\"@\" to=\"a@x\" version=\"1.0\"/>"},
    };
    for (const Case &c : cases) {
        Stream s(false, c.framed);
        ASSERT_TRUE(ZelXmppProtocolStreamSetLocalName(&s.stream, c.localName)) << c.name;
        s.Feed(c.header);
        std::string sent = s.owner.sent;
        const std::size_t id = sent.find(" id=\"");
        ASSERT_NE(id, std::string::npos) << c.name << ": " << sent;
        sent.replace(id + 5, 24, "@"); // the id is fresh every time
        const std::size_t features = sent.find("<stream:features");
        ASSERT_NE(features, std::string::npos) << c.name << ": " << sent;
        EXPECT_EQ(sent.substr(0, features), c.expected) << c.name;
        EXPECT_EQ(s.owner.closes, 0) << c.name;
    }
}

// The received log shows each unit once, without the SASL exchange's content.
TEST(XmppProtocolStream, ReceivedLogLeavesOutSaslData)
{
    Stream s(true, false);
    ZelLogCapture capture("all");
    s.Feed(std::string(kHeader) + "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>cj1zZWNyZXRub25jZQ==</challenge>"
                                  "<message><body>hello</body></message>");
    EXPECT_EQ(s.owner.units, (std::vector<ZelXmppStreamUnit>{ZEL_XMPPSTREAMUNIT_Header, ZEL_XMPPSTREAMUNIT_SaslChallenge,
                                                              ZEL_XMPPSTREAMUNIT_Message}));
    EXPECT_EQ(capture.Count("cj1zZWNyZXRub25jZQ"), 0u);
    EXPECT_EQ(capture.Count("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>[redacted]</challenge>"), 1u);
    EXPECT_EQ(capture.Count("<body>hello</body>"), 1u);
}

} // namespace

namespace {

// Refused memory at any point: construction gives NULL with nothing held, or the session runs
// either whole or to an orderly close; nothing is left behind.
TEST(XmppProtocolStream, RefusedMemoryLeavesNothingBehind)
{
    ASSERT_TRUE(ZelProtocolStackInitialize());
    const std::string all = Fixture("tcp.0.xml") + Fixture("tcp.1.xml") + Fixture("tcp.2.xml");
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Owner owner;
        const ZelXmppProtocolStreamSink sink = owner.Sink();
        ZelXmppProtocolStream stream;
        if (ZelXmppProtocolStreamConstruct(&stream, true, false, &sink, ledger) == nullptr) return;
        ZelXmppProtocolStreamProcessData(&stream, reinterpret_cast<const ZelUint8 *>(all.data()), all.size());
        if (owner.closes == 0) {
            EXPECT_FALSE(owner.units.empty());
            if (!owner.units.empty()) EXPECT_EQ(owner.units.back(), ZEL_XMPPSTREAMUNIT_StreamClosed);
        } else {
            EXPECT_EQ(owner.closes, 1);
        }
        ZelXmppProtocolStreamDestruct(&stream);
    });
    ZelProtocolStackUninitialize();
}

// Bytes behind a TLS proceed in the same read came in the clear: none of them is parsed (a new
// stream's header, features offering the bind, a chat message), the owner hears of a TLS
// failure instead of the proceed, and the stream ends. An accepted stream whose client sent more
// behind its starttls ends the same way, after its proceed.
TEST(XmppProtocolStream, BytesBehindTheProceedAreNeverRead)
{
    const std::string injected = std::string(kHeader) + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                 "</stream:features><message from='boss@localhost'><body>injected</body></message>";
    {
        Stream s(true, false);
        ZelLogCapture capture("all");
        s.Feed(std::string(kHeader) + "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>");
        s.Feed("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" + injected);
        EXPECT_EQ(s.owner.units, (std::vector<ZelXmppStreamUnit>{ZEL_XMPPSTREAMUNIT_Header, ZEL_XMPPSTREAMUNIT_Features,
                                                                  ZEL_XMPPSTREAMUNIT_TlsFailure}));
        EXPECT_EQ(s.owner.closes, 1);
        EXPECT_EQ(capture.Count("injected"), 0u);
        EXPECT_EQ(capture.Count("bytes received in the clear behind the TLS proceed"), 1u);
        // Nothing more is read, in the clear or not.
        s.Feed(injected);
        EXPECT_EQ(s.owner.units.size(), 3u);
    }
    {
        // The proceed alone; the next stream in a read of its own is read as ever.
        Stream s(true, false);
        s.Feed(std::string(kHeader) + "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>");
        s.Feed("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
        s.Feed(injected);
        EXPECT_EQ(s.owner.units, (std::vector<ZelXmppStreamUnit>{ZEL_XMPPSTREAMUNIT_Header, ZEL_XMPPSTREAMUNIT_Features,
                                                                  ZEL_XMPPSTREAMUNIT_TlsProceed, ZEL_XMPPSTREAMUNIT_Header,
                                                                  ZEL_XMPPSTREAMUNIT_Features, ZEL_XMPPSTREAMUNIT_Message}));
        EXPECT_EQ(s.owner.closes, 0);
    }
    {
        Stream s(false, false);
        s.Feed(std::string(kHeader) + "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" +
               "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGFsaWNlAHB3</auth>");
        EXPECT_NE(s.owner.sent.find("<proceed"), std::string::npos);
        EXPECT_EQ(s.owner.closes, 1);
        EXPECT_EQ(s.owner.units, std::vector<ZelXmppStreamUnit>{});
    }
}

// A token-auth answer shows in the received log with its tokens left out, whatever markup the
// server wraps them in; the stream header and closing tag show as they came.
TEST(XmppProtocolStream, ReceivedLogLeavesOutTokensWhateverTheirMarkup)
{
    Stream s(true, false);
    ZelLogCapture capture("all");
    s.Feed(std::string(kHeader) +
           "<iq type='result' id='t1'><query xmlns='urn:tesmo:xmpp:token-auth:0'>"
           "<access_token><![CDATA[at-S3CRET]]></access_token><refresh_token><!-- rotated -->rt-&#x53;3CRET</refresh_token>"
           "</query></iq></stream:stream>");
    EXPECT_EQ(s.owner.units, (std::vector<ZelXmppStreamUnit>{ZEL_XMPPSTREAMUNIT_Header, ZEL_XMPPSTREAMUNIT_Iq,
                                                              ZEL_XMPPSTREAMUNIT_StreamClosed}));
    EXPECT_EQ(capture.Count("S3CRET"), 0u);
    EXPECT_EQ(capture.Count("3CRET"), 0u);
    EXPECT_EQ(capture.Count("<query xmlns='urn:tesmo:xmpp:token-auth:0'><access_token>[redacted]</access_token>"
                            "<refresh_token>[redacted]</refresh_token></query>"),
              1u);
    EXPECT_EQ(capture.Count(kHeader), 1u);
    EXPECT_EQ(capture.Count("</stream:stream>"), 1u);
}

// The packet log leaves out every credential: the ICE password of a Jingle transport and the
// component's handshake digest among them, in either quoting.
TEST(XmppProtocolStream, PacketLogLeavesOutIcePasswordsAndHandshakeDigests)
{
    const struct {
        const char *text, *secret, *shown;
    } cases[] = {
        {"<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='s3cretIcePwd' ufrag='Uf'/>", "s3cretIcePwd",
         "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='[redacted]' ufrag='Uf'/>"},
        {"<transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\" ufrag=\"Uf\" pwd=\"s3cretIcePwd\">", "s3cretIcePwd",
         "<transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\" ufrag=\"Uf\" pwd=\"[redacted]\">"},
        {"<handshake xmlns=\"jabber:component:accept\">aa0f3c9d2e</handshake>", "aa0f3c9d2e",
         "<handshake xmlns=\"jabber:component:accept\">[redacted]</handshake>"},
        {"<crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='inline:c2VjcmV0a2V5' tag='1'/>", "c2VjcmV0a2V5", nullptr},
    };
    for (const auto &c : cases) {
        const std::string shown = zel::stack::Redacted(c.text, std::strlen(c.text));
        EXPECT_EQ(shown.find(c.secret), std::string::npos) << shown;
        if (c.shown != nullptr) EXPECT_EQ(shown, c.shown);
    }
}

} // namespace

// What a peer may put in a stanza that the schema does not read (an unknown attribute or
// enumerator, a stanza of another namespace, a child refused for a member it lacks) costs that
// stanza at most: the stanzas of every kind after it still reach the owner, and the stream stays
// open.
TEST(XmppProtocolStream, AStanzaReadLenientlyOrDroppedLeavesTheStanzasAfterIt)
{
    const ZelXmppStreamUnit iq = ZEL_XMPPSTREAMUNIT_Iq, presence = ZEL_XMPPSTREAMUNIT_Presence,
                            message = ZEL_XMPPSTREAMUNIT_Message;
    const struct {
        const char *first;
        std::vector<ZelXmppStreamUnit> delivered; // after the header
    } cases[] = {
        {"<message q='x' xml:bogus='y'><body>x</body></message>", {message, presence, iq, message}},
        {"<iq type='nope' id='1'/>", {iq, presence, iq, message}},
        {"<presence type='bogus'><priority>high</priority></presence>", {presence, presence, iq, message}},
        {"<message xmlns='urn:other'><body>x</body></message>", {presence, iq, message}},
        {"<message><error type='cancel'/></message>", {presence, iq, message}},
        {"<stream:features q='1'><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls' z='1'/></stream:features>",
         {ZEL_XMPPSTREAMUNIT_Features, presence, iq, message}},
    };
    for (const auto &c : cases) {
        Stream s(true, false);
        s.Feed(std::string(kHeader) + c.first + "<presence/><iq type='result' id='2'/><message><body>m</body></message>");
        std::vector<ZelXmppStreamUnit> expected = {ZEL_XMPPSTREAMUNIT_Header};
        expected.insert(expected.end(), c.delivered.begin(), c.delivered.end());
        EXPECT_EQ(s.owner.units, expected) << c.first;
        EXPECT_EQ(s.owner.closes, 0) << c.first;
        EXPECT_EQ(s.owner.sent, "") << c.first;
    }
}

// A stream that stays open for weeks holds no more after a thousand stanzas than after ten: each
// unit goes to the owner and is let go, whatever its kind (an empty result, a request with
// content, a chat message, a presence).
TEST(XmppProtocolStream, AStreamHoldsNoStanzaItHasDelivered)
{
    const std::string header = "<?xml version='1.0'?><stream:stream xml:lang='en' from='localhost' version='1.0' "
                               "xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client' id='s1'>";
    const std::vector<std::string> stanzas = {
        "<iq id='r1' to='alice@localhost/r' type='result'/>",
        "<iq id='r2' to='alice@localhost/r' from='bob@localhost/r' type='result'></iq>",
        "<iq id='q1' to='alice@localhost/r' from='bob@localhost/r' type='get'><ping xmlns='urn:xmpp:ping'/></iq>",
        "<iq id='q2' to='alice@localhost/r' from='bob@localhost/r' type='set'><query xmlns='jabber:iq:roster'>"
        "<item jid='carol@localhost' subscription='both'/></query></iq>",
        "<message to='alice@localhost/r' from='bob@localhost/r' type='chat' id='m1'><body>hello</body></message>",
        "<presence to='alice@localhost/r' from='bob@localhost/r'><show>away</show></presence>",
    };
    for (const std::string &stanza : stanzas) {
        Stream s(true, false);
        s.Feed(header);
        const auto round = [&](int times) {
            for (int i = 0; i < times; ++i) s.Feed(stanza);
        };
        round(10);
        const std::size_t held = s.ledger.outstandingBytes();
        const std::size_t units = s.owner.units.size();
        round(1000);
        EXPECT_EQ(s.owner.units.size(), units + 1000) << "every stanza reaches the owner: " << stanza;
        EXPECT_LE(s.ledger.outstandingBytes(), held) << stanza << "\nafter 10: " << held << " bytes held";
    }
}
