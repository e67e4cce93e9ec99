// The translation between descriptions and the signalling model, proved by round trips through
// the written text (model -> description -> text -> parse -> description -> model, compared
// member by member), with candidate addresses through the real UDP and TCP transports, the
// reading rules for what the model cannot hold, the error records, links between media that
// must never become cycles, and refused allocations in both directions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "Msdl/ZelMsdl.h"
#include "Msdl/ZelMsdlTranslation.h"
#include "Transport/ZelTransportModule.h"
#include "Xsd/ZelMsdlRootsXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelXmllint.h"
#include "common/ZelTestText.h"
#include "msdl/ZelMsdlTestKit.h"
#include "signaling/ZelProtocolTestKit.h"

namespace msdl_translation_test {
namespace {

using zeltest::signaling::Parsed;
using zeltest::signaling::Write;

// Checks the translation by flattening models into text and comparing that text. The helpers from
// Hex to Address feed Dump, which turns a whole ZelCapabilities into one string, and RoundTrip in
// the fixture reads, writes and rereads a description and requires equal dumps. Tests that need a
// single direction call the translation functions directly and destruct what they built. This
// constant is the scope handed to Write: with it, the expected texts carry no namespace
// declaration, while the xmllint test passes an empty scope and gets a root element that states
// its namespace.
const char *const kScope = ZELMSDL_NAMESPACE;

// Two lower-case digits per byte, high half first, so a 4-byte salt becomes 8 digits and key bytes
// that are not printable still show up in a failure message.
std::string Hex(const ZelString *s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned on purpose: where plain char is signed, a byte of 0x80 or
    // above would turn negative and index outside the digits table.
    for (unsigned char c : zeltest::Str(s)) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Addr(const ZelSocketAddress *sa)
{
    char text[300];
    ZelSocketAddressAsStr(sa, text, sizeof text);
    return text;
}

// Joins the pairs in vector order, for example "packetization-mode=1;", so a changed order makes
// two dumps differ just as a changed value does. An empty vector gives an empty text.
std::string Props(const ZelVector_ZelProperty *v)
{
    std::string out;
    for (ZelSizeT i = 0; i < ZelVector_ZelPropertySize(v); ++i)
        out += zeltest::Str(&v->begin[i].name) + "=" + zeltest::Str(&v->begin[i].value) + ";";
    return out;
}

// One group per message, with the type before the colon and the parameters after it: "fb(ccm
// fir:)" is a message whose type is the text "ccm fir" and which has no parameters.
std::string Feedback(const ZelVector_ZelFeedbackMessage *v)
{
    std::string out;
    for (ZelSizeT i = 0; i < ZelVector_ZelFeedbackMessageSize(v); ++i)
        out += "fb(" + zeltest::Str(&v->begin[i].type) + ":" + Props(&v->begin[i].params) + ")";
    return out;
}

// Optional members are printed only when their presence bit is set. This keeps an absent priority
// apart from a priority of 0, and a member whose bit was lost in translation makes the dumps
// differ even if its value survived.
std::string Address(const ZelTransportAddress *a)
{
    char text[300];
    ZelTransportAddressAsStr(a, text, sizeof text);
    std::string out = std::string("addr(") + (a->transport ? a->transport->plugIn->GetType(a->transport) : "-") + " " + text;
    if (a->presence & ZEL_TRANSPORTADDRESS_HAS_FOUNDATION) out += " f=" + zeltest::Str(&a->foundation);
    if (a->presence & ZEL_TRANSPORTADDRESS_HAS_PRIORITY) out += " p=" + std::to_string(a->priority);
    if (a->presence & ZEL_TRANSPORTADDRESS_HAS_TYPE) out += std::string(" t=") + ZelTransportAddressTypeGetString(a->type);
    if (a->presence & ZEL_TRANSPORTADDRESS_HAS_RELATEDADDRESS) out += " r=" + Addr(&a->relatedAddress);
    if (a->presence & ZEL_TRANSPORTADDRESS_HAS_CONNECTIONMODE) out += " m=" + std::to_string(a->connectionMode);
    if (a->presence & ZEL_TRANSPORTADDRESS_DEFAULT_ADDRESS) out += " default";
    return out + ")";
}

// Every field the translation carries, in one text; associated media are named by their
// payload type in the connection (or "?"), never followed.
std::string Dump(const ZelCapabilities *c)
{
    // Flags and list sizes are printed side by side because they can disagree: "src=1/0" means the
    // sources flag is set while the list is empty. Printing only the size would hide a lost flag.
    std::string out = "caps(src=" + std::to_string(c->hasSources) + "/" + std::to_string(ZelVector_ZelSourceSize(&c->sources)) +
                      " con=" + std::to_string(c->hasConnections) + " ext=" + std::to_string(c->hasExtensions) + ":";
    for (ZelSizeT i = 0; i < ZelVector_ZelStringSize(&c->extensions); ++i) out += zeltest::Str(&c->extensions.begin[i]) + ",";
    out += " bw=" + std::to_string(c->bandwidth) + " limit=" + std::to_string(c->limit) + " complete=" +
           std::to_string(c->complete) + " ice=" + std::to_string(c->iceRestartSupported) + ")\n";
    for (ZelSizeT i = 0; i < ZelVector_ZelConnectionSize(&c->connections); ++i) {
        const ZelConnection *k = &c->connections.begin[i];
        out += "connection(" + std::to_string(k->id) + " " + ZelMediaTypeGetString(k->mediaType) + " profile=" +
               std::to_string(k->profile) + " user=" + (k->hasUsername ? zeltest::Str(&k->username) : "-") +
               " pass=" + (k->hasPassword ? zeltest::Str(&k->password) : "-") + " mux=" + std::to_string(k->rtcpMux) +
               " optional=" + std::to_string(k->optional) + " payloads=" + std::to_string(k->payloadsValid) + ")\n";
        // A connection without SRTP parameters has a null pointer here and adds no key line.
        if (k->srtp != nullptr)
            for (ZelSizeT j = 0; j < ZelVector_ZelMasterKeySize(&k->srtp->masterKeys); ++j) {
                const ZelMasterKey *m = &k->srtp->masterKeys.begin[j];
                // The stored lengths are printed next to the bytes, so "salt=73616c74/4" shows
                // both 8 hex digits and a length of 4. A length member that no longer matches its
                // data becomes visible. An absent MKI prints as "-", which differs from an empty
                // one.
                out += " key(salt=" + Hex(&m->salt) + "/" + std::to_string(m->saltLength) + " key=" + Hex(&m->key) + "/" +
                       std::to_string(m->keyLength) + " mki=" + (m->hasMki ? zeltest::Str(&m->mki) : "-") + "/" +
                       std::to_string(m->mkiLength) + " life=" + std::to_string(m->lifetime) + " kdr=" +
                       std::to_string(m->keyDerivationRate) + " rws=" + std::to_string(m->replayWindowSize) + ")\n";
            }
        for (ZelSizeT j = 0; j < ZelVector_ZelComponentSize(&k->components); ++j) {
            const ZelComponent *comp = &k->components.begin[j];
            out += " component(" + std::to_string(comp->id);
            // Authentication and encryption are separate optional pointers, so a component may
            // print one, both or neither. A method without a mode prints "-" in the mode's place,
            // as in "auth=HMAC_SHA1/-/160/80".
            if (comp->authentication)
                out += " auth=" + zeltest::Str(&comp->authentication->method) + "/" +
                       (comp->authentication->hasMode ? zeltest::Str(&comp->authentication->mode) : "-") + "/" +
                       std::to_string(comp->authentication->keyLength) + "/" + std::to_string(comp->authentication->tagLength);
            if (comp->encryption)
                out += " enc=" + zeltest::Str(&comp->encryption->method) + "/" +
                       (comp->encryption->hasMode ? zeltest::Str(&comp->encryption->mode) : "-") + "/" +
                       std::to_string(comp->encryption->keyLength);
            out += ")\n";
            for (ZelSizeT n = 0; n < ZelVector_ZelTransportAddressSize(&comp->addresses); ++n)
                out += "  " + Address(&comp->addresses.begin[n]) + "\n";
        }
        for (ZelSizeT j = 0; j < ZelVector_ZelPayloadSize(&k->payloads); ++j) {
            const ZelPayload *p = &k->payloads.begin[j];
            const ZelMediaImpl *m = ZelMediaGetImpl(&p->media);
            out += " pt(" + std::to_string(p->payloadType) + " " + std::to_string(m->mediaType) + " " + zeltest::Str(&m->name) +
                   "/" + std::to_string(m->clockRate) + "/" + std::to_string(m->channels) + " " + Props(&m->parameters) +
                   Feedback(&m->feedbackMessages) + " assoc=";
            for (ZelSizeT n = 0; n < ZelVector_ZelMediaSize(&m->associatedMedia); ++n) {
                const ZelMedia *assoc = &m->associatedMedia.begin[n];
                std::string name = "?";
                // The link is resolved by comparing the shared reference, not the name or payload
                // type, so an associated media that is merely an equal copy prints "?". There is
                // no break: if two payloads share the media, the last one names it.
                for (ZelSizeT q = 0; q < ZelVector_ZelPayloadSize(&k->payloads); ++q)
                    if (k->payloads.begin[q].media.sp.ref == assoc->sp.ref) name = std::to_string(k->payloads.begin[q].payloadType);
                out += name + ",";
            }
            out += ")\n";
        }
        if (k->hasFeedbackMessages) out += " connection-" + Feedback(&k->feedbackMessages) + "\n";
        if (k->hasExtensionHeaders)
            for (ZelSizeT j = 0; j < ZelVector_ZelExtensionHeaderSize(&k->extensionHeaders); ++j)
                out += " ext(" + zeltest::Str(&k->extensionHeaders.begin[j].uri) + " " +
                       std::to_string(k->extensionHeaders.begin[j].id) + " " +
                       std::to_string(k->extensionHeaders.begin[j].direction) + ")\n";
    }
    return out;
}

// Gives each test a transport manager with the loopback UDP and TCP transports registered, which
// is what lets candidate addresses be translated at all. Candidates naming another transport, such
// as SCTP, are dropped.
class MsdlTranslation : public ::testing::Test {
protected:
    // A failed assertion returns from here at once, but the framework still runs TearDown, so
    // TearDown has to cope with a setup that stopped halfway.
    void SetUp() override
    {
        ASSERT_TRUE(ZelMsdlInitialize());
        ASSERT_TRUE(ZelTransportInitialize());
        net = std::make_unique<zeltest::LoopbackNet>();
        ASSERT_TRUE(net->ok());
        // The assignment inside the assertion records whether the manager exists before the macro
        // can return, so TearDown never destructs a manager that was not constructed.
        ASSERT_TRUE(managed = ZelTransportManagerConstruct(&manager, a) != nullptr);
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(&manager, net->Udp()));
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(&manager, net->Tcp()));
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the manager goes first because it has the
        // transports of net registered, then net, and last the two layers.
        if (managed) ZelTransportManagerDestruct(&manager);
        net.reset();
        ZelTransportUninitialize();
        ZelMsdlUninitialize();
    }

    // The text read into the model, then written, parsed and read again: both models must
    // agree; gives the first model's dump and the written text.
    std::string RoundTrip(const std::string &text, std::string *written = nullptr, bool shortNames = true)
    {
        // Expectations rather than assertions are used in this helper because the fatal macros
        // return without a value and do not compile in a function that returns a string. That is
        // why a text that does not parse needs the explicit early return below.
        Parsed<ZelMsdlCapabilities> in(ZelMsdlRootsCapabilitiesSchema, text);
        EXPECT_TRUE(in) << text;
        if (!in) return "";
        ZelCapabilities first;
        EXPECT_NE(ZelCapabilitiesConstructFromMsdl(&first, in.get(), &manager, a), nullptr);
        ZelMsdlCapabilities out;
        EXPECT_NE(ZelMsdlCapabilitiesConstructFromGeneric(&out, &first, a), nullptr);
        // With shortNames true the text uses compact element names such as "rcv" and "eh"; with
        // false it uses long ones such as "extHeaders". The reading step takes either form.
        const std::string again = Write(ZelMsdlCapabilitiesEncode, &out, "capabilities", kScope, shortNames);
        ZelMsdlCapabilitiesDestruct(&out);
        Parsed<ZelMsdlCapabilities> back(ZelMsdlRootsCapabilitiesSchema, again);
        EXPECT_TRUE(back) << again;
        // Kept as a string, so the comparison and the return value no longer depend on the first
        // model, which is destructed before the return.
        const std::string dump = Dump(&first);
        if (back) {
            ZelCapabilities second;
            EXPECT_NE(ZelCapabilitiesConstructFromMsdl(&second, back.get(), &manager, a), nullptr);
            // What the first reading dropped is already absent from both models, so equality shows
            // that writing loses nothing more. Callers must check the returned dump to learn what
            // the first reading kept.
            EXPECT_EQ(Dump(&second), dump) << again;
            ZelCapabilitiesDestruct(&second);
        }
        ZelCapabilitiesDestruct(&first);
        if (written != nullptr) *written = again;
        return dump;
    }

    ZelAllocator *a = ZelAllocatorGetDefault();
    std::unique_ptr<zeltest::LoopbackNet> net; // made once the layers it stands on are up
    bool managed = false;
    ZelTransportManager manager;
};

TEST_F(MsdlTranslation, AFullDescriptionReadsWritesAndReadsBackTheSame)
{
    ZelMsdlCapabilities caps;
    ASSERT_TRUE(zeltest::msdl::Description(&caps, a, 3, 10, 4));
    const std::string text = Write(ZelMsdlCapabilitiesEncode, &caps, "capabilities", kScope, true);
    ZelMsdlCapabilitiesDestruct(&caps);
    ZelLogCapture log("all@ZelMsdl");
    std::string written;
    const std::string dump = RoundTrip(text, &written);
    // Dropped links and refused connections are logged under this scope, so an empty log shows
    // that neither happened in the two readings and the writing.
    EXPECT_TRUE(log.records.empty());
    // Red carries the payload before it, rtx repairs the one two before it; keys as bytes with
    // their MKI; candidates of every type with related address, priority and foundation.
    EXPECT_NE(dump.find(" pt(97 1 red/90000/1  assoc=96,)"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" pt(98 1 rtx/90000/1  assoc=96,)"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" pt(96 1 H264/90000/1 packetization-mode=1;fb(nack:)fb(ccm fir:) assoc=)"), std::string::npos) << dump;
    // The lengths can be checked by hand: 24 hex digits are the 12 bytes of the salt, and 48 are
    // the 24 bytes of the key. In the written text below, the same values take 16 and 32 Base64
    // characters, 4 for each 3 bytes, with no padding.
    EXPECT_NE(dump.find(" key(salt=73616c7473616c7473616c74/12 key=6b65796b65796b65796b65796b65796b65796b65796b6579/24 "
                        "mki=1/4 life=2147483648 kdr=0 rws=0)"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("  addr(UDP 192.0.2.10:5010 f=1 p=2130706431 t=host default)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  addr(UDP 192.0.2.11:5011 f=2 p=2130706430 t=srflx r=192.0.2.10:5000)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  addr(UDP 192.0.2.12:5012 f=3 p=2130706429 t=relay r=192.0.2.10:5000)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("connection(1 video profile=2 user=ufrag1 pass=pw&<\"secret mux=0 optional=0 payloads=1)"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find(" ext(urn:ietf:params:rtp-hdrext:toffset 2 2)"), std::string::npos) << dump;
    // rfind with position 0 can match only at the start, so this is a "starts with" test. It pins
    // the capabilities line to the front of the dump.
    EXPECT_EQ(dump.rfind("caps(src=1/0 con=1 ext=1:rtcp-xr, bw=2000000 limit=4294967295 complete=1 ice=0)\n", 0), 0u) << dump;
    // Keys go out as standard Base64 with their MKI.
    EXPECT_NE(written.find("<keys><salt>c2FsdHNhbHRzYWx0</salt><k>a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5</k><lt>2147483648</lt>"
                           "<mki>1</mki><len>4</len></keys>"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("<ext><body id=\"rtcp-xr\"><command>info</command></body></ext><bw>2000000</bw>"), std::string::npos)
        << written;
}

TEST_F(MsdlTranslation, DirectionsCredentialsCandidatesAndTransportsBothWays)
{
    // Covers the forms a description may use for one value: entities in the credentials, an
    // upper-case candidate type, an IPv6 address in brackets, the three connection modes, and an
    // extension header without a direction. The component states both encryption and
    // authentication; with only one of them the connection would be refused.
    const std::string text =
        "<capabilities><con id='4' type='audio' profile='AVP' optional='true'>"
        "<comp type='RTP'><addr transport='TCP' foundation='9' priority='7' type='HOST' connectionMode='Simultaneous Open'>"
        "<val>127.0.0.1:4000</val></addr><addr transport='UDP' type='prflx' connectionMode='Passive'><val>[::1]:9</val></addr>"
        "<addr transport='UDP' type='srflx' related='10.0.0.1:1' connectionMode='Active'><val>127.0.0.1:1</val></addr>"
        "<enc><meth>AES_CM_128</meth><mode>ctr</mode><kl>128</kl></enc><auth><meth>HMAC_SHA1</meth><kl>160</kl><tl>80</tl></auth>"
        "</comp><un>user&amp;</un><pw>p&lt;w</pw>"
        "<eh direction='sendonly'><uri>u3</uri><id>1</id></eh><eh direction='recvonly'><uri>u2</uri><id>2</id></eh>"
        "<eh direction='sendrecv'><uri>u0</uri><id>3</id></eh><eh direction='inactive'><uri>u1</uri><id>4</id></eh>"
        "<eh><uri>none</uri><id>5</id></eh><rtcpMux>true</rtcpMux></con><src id='3' type='video'><prop><nm>n</nm><val>v</val></prop>"
        "</src><ir>true</ir></capabilities>";
    std::string written;
    const std::string dump = RoundTrip(text, &written, false);
    // "payloads=0" follows from the connection having no received media. The entities arrive
    // decoded, so "p&lt;w" in the text is the password "p<w" in the model.
    EXPECT_NE(dump.find("connection(4 audio profile=1 user=user& pass=p<w mux=1 optional=1 payloads=0)"), std::string::npos) << dump;
    // The modes map to numbers: Active is 1, Passive is 2 and Simultaneous Open is 3. "HOST" reads
    // as host, so candidate types ignore case, and only the first candidate prints a foundation
    // and a priority because the others state none.
    EXPECT_NE(dump.find(" component(0 auth=HMAC_SHA1/-/160/80 enc=AES_CM_128/ctr/128)\n"
                        "  addr(TCP 127.0.0.1:4000 f=9 p=7 t=host m=3)\n"
                        "  addr(UDP [::1]:9 t=prflx m=2)\n"
                        "  addr(UDP 127.0.0.1:1 t=srflx r=10.0.0.1:1 m=1)\n"),
              std::string::npos)
        << dump;
    // The directions map to sendrecv 0, inactive 1, recvonly 2 and sendonly 3. The fifth header
    // has no direction and reads as 0, the same as sendrecv.
    EXPECT_NE(dump.find(" ext(u3 1 3)\n ext(u2 2 2)\n ext(u0 3 0)\n ext(u1 4 1)\n ext(none 5 0)\n"), std::string::npos) << dump;
    // The limit and the complete flag are not in the text, so 4294967295, the largest 32-bit
    // value, and 1 are what a model holds when the description is silent.
    EXPECT_EQ(dump.rfind("caps(src=1/1 con=1 ext=0: bw=0 limit=4294967295 complete=1 ice=1)", 0), 0u) << dump;
    // The input says "src", "eh" and "ir"; the output says "sources", "extHeaders" and
    // "iceRestartSupported" because this round trip asked for long names.
    EXPECT_NE(written.find("<sources id=\"3\""), std::string::npos) << written;
    EXPECT_NE(written.find("connectionMode=\"Simultaneous Open\""), std::string::npos) << written;
    EXPECT_NE(written.find("<extHeaders direction=\"sendonly\"><uri>u3</uri>"), std::string::npos) << written;
    EXPECT_NE(written.find("<iceRestartSupported>true</iceRestartSupported>"), std::string::npos) << written;
}

TEST_F(MsdlTranslation, ReadingRulesForWhatTheModelLeavesOut)
{
    ZelLogCapture log("all@ZelMsdl");
    // The refusal of an unknown transport is logged by the transport manager under its own scope,
    // so a second capture is needed to see it.
    ZelLogCapture transportLog("all@ZelTransportManager");
    // Each dropped item sits beside one that must survive, so a drop that took its neighbours
    // along would show. The sixth candidate alone has port 6, which identifies it as the survivor
    // after five that cannot be read: an unregistered transport, an absent one, a bad value, a bad
    // type and a bad related address.
    const std::string text =
        "<capabilities><con id='1' type='streaming audio' profile='AVPF'><rcv id='0' name='PCMU'/></con>"
        "<con id='2' type='application' profile='AVP'><comp type='rtp'/><comp type='RTCP/AVPF'/><rcv id='96' name='H264'/>"
        "<rcv id='97' name='x' type='text'/><rcv id='98' name='y' type='bogus'/></con>"
        "<con id='3' type='other' profile='AVP'/><con id='5' type='other2' profile='AVP'/>"
        "<con id='6' type='VIDEO' profile='AVP'><comp type='RTP'><addr transport='SCTP'><val>1.2.3.4:5</val></addr>"
        "<addr><val>1.2.3.4:5</val></addr><addr transport='UDP'><val>nonsense</val></addr>"
        "<addr transport='UDP' type='weird'><val>1.2.3.4:5</val></addr><addr transport='UDP' related='x'><val>1.2.3.4:5</val></addr>"
        "<addr transport='UDP'><val>1.2.3.4:6</val></addr></comp></con>"
        "<ext><command id='c'/><body id='b1'><command>x</command></body><algorithm id='a'/></ext></capabilities>";
    std::string written;
    const std::string dump = RoundTrip(text, &written);
    // Connection types ignore case, so "VIDEO" is kept, but component types do not: "rtp" is
    // dropped and only component 1 remains. A media without a type takes a default from its
    // connection: 0 under audio, and 1 under application, the number video media have. One with
    // the type "bogus" is dropped, and of the extension entries only the body's id is kept.
    EXPECT_EQ(dump,
              "caps(src=1/0 con=1 ext=1:b1, bw=0 limit=4294967295 complete=1 ice=0)\n"
              "connection(1 audio profile=2 user=- pass=- mux=0 optional=0 payloads=1)\n"
              " pt(0 0 PCMU/0/1  assoc=)\n"
              "connection(2 application profile=1 user=- pass=- mux=0 optional=0 payloads=1)\n"
              " component(1)\n"
              " pt(96 1 H264/0/1  assoc=)\n"
              " pt(97 4 x/0/1  assoc=)\n"
              "connection(6 video profile=1 user=- pass=- mux=0 optional=0 payloads=0)\n"
              " component(0)\n"
              "  addr(UDP 1.2.3.4:6)\n");
    // The connections, media and candidates dropped here leave no record in the translation's own
    // scope.
    EXPECT_EQ(log.records.size(), 0u);
    // One record although the text is read twice: the SCTP candidate is gone after the first
    // reading, so the written text no longer names it.
    EXPECT_EQ(transportLog.Count("No transport registered for type SCTP"), 1u);
    // "streaming audio" is read as audio and written back as plain "audio", so the distinction
    // does not survive a round trip.
    EXPECT_NE(written.find("<con id=\"1\" type=\"audio\" profile=\"AVPF\">"), std::string::npos) << written;
    EXPECT_NE(written.find("<bw>0</bw>"), std::string::npos) << written;

    // No description at all: empty capabilities.
    ZelCapabilities none;
    ASSERT_NE(ZelCapabilitiesConstructFromMsdl(&none, nullptr, &manager, a), nullptr);
    EXPECT_FALSE(none.hasSources);
    // Differs from a description that is present but leaves the element out: the one above has no
    // "ir" and reads as "ice=0". The sources flag differs in the same way, being set once any
    // description is read.
    EXPECT_TRUE(none.iceRestartSupported);
    ZelCapabilitiesDestruct(&none);
}

// A description cannot switch SRTP protection off: a connection whose components ask for SRTP
// without encryption or without authentication (the null-cipher and null-authentication
// policies) is refused and logged, under the same rule as the other signalling paths; one that
// asks for both is kept, and one that asks for no SRTP at all is read as before.
TEST_F(MsdlTranslation, ConnectionsWhoseSrtpLeavesOutEncryptionOrAuthenticationAreRefused)
{
    const std::string enc = "<enc><meth>AES</meth><mode>CM</mode><kl>128</kl></enc>";
    const std::string auth = "<auth><meth>SHA-1</meth><mode>HMAC</mode><kl>160</kl><tl>80</tl></auth>";
    // Builds a connection with two components so that their protection can be varied
    // independently. Empty texts make components that ask for no SRTP.
    const auto con = [](int id, const std::string &rtp, const std::string &rtcp) {
        return "<con id='" + std::to_string(id) + "' type='audio' profile='AVP'><comp type='RTP'>" + rtp +
               "</comp><comp type='RTCP/AVPF'>" + rtcp + "</comp><rcv id='0' name='PCMU'/></con>";
    };
    // Connection 2 lacks authentication on its first component only, 3 lacks encryption on both,
    // and 4 lacks authentication on its second only. One incomplete component is thus enough to
    // refuse the whole connection, whichever of the two it is.
    const std::string text = "<capabilities>" + con(1, enc + auth, enc + auth) + con(2, enc, enc + auth) + con(3, auth, auth) +
                             con(4, enc + auth, enc) + con(5, "", "") + "</capabilities>";
    ZelLogCapture log("all@ZelMsdl");
    Parsed<ZelMsdlCapabilities> in(ZelMsdlRootsCapabilitiesSchema, text);
    ASSERT_TRUE(in) << text;
    ZelCapabilities caps;
    ASSERT_NE(ZelCapabilitiesConstructFromMsdl(&caps, in.get(), &manager, a), nullptr);
    std::vector<ZelUint32> kept;
    for (ZelSizeT i = 0; i < ZelVector_ZelConnectionSize(&caps.connections); ++i) kept.push_back(caps.connections.begin[i].id);
    EXPECT_EQ(kept, (std::vector<ZelUint32>{1, 5}));
    // The expected count is 1 even for connection 3, where both components are incomplete: the
    // refusal is logged per connection, not per component.
    for (int refused : {2, 3, 4})
        EXPECT_EQ(log.Count("Connection " + std::to_string(refused) +
                            " refused: its SRTP leaves media without encryption or authentication"),
                  1u)
            << refused;
    ZelCapabilitiesDestruct(&caps);
}

TEST_F(MsdlTranslation, LinksBetweenMediaNeverBecomeCyclesAndMissingOnesAreLogged)
{
    ZelLogCapture log("all@ZelMsdl");
    // Holds four kinds of link: a good one (97 to 96), one to a payload that does not exist (97 to
    // 99), two that point at themselves (100 and 101), and a mutual pair (102 and 103). Payload
    // type 96 appears twice to show which entry a lookup finds.
    const std::string text =
        "<capabilities><con id='1' type='video' profile='AVP'>"
        "<rcv id='96' name='H264'><cr>90000</cr></rcv>"
        "<rcv id='97' name='red'><cr>90000</cr><bnds>96</bnds><bnds>99</bnds></rcv>"
        "<rcv id='100' name='rtx'><cr>90000</cr><apt>100</apt></rcv><rcv id='101' name='rtx'><cr>90000</cr><apt>101</apt></rcv>"
        "<rcv id='102' name='red'><bnds>103</bnds></rcv><rcv id='103' name='red'><bnds>102</bnds></rcv>"
        "<rcv id='96' name='VP8'/></con></capabilities>";
    const std::string dump = RoundTrip(text);
    EXPECT_NE(dump.find(" pt(97 1 red/90000/1  assoc=96,)"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" pt(100 1 rtx/90000/1  assoc=)\n pt(101 1 rtx/90000/1  assoc=)"), std::string::npos) << dump;
    // The first of a mutual pair links, the second would close the cycle.
    EXPECT_NE(dump.find(" pt(102 1 red/0/1  assoc=103,)\n pt(103 1 red/0/1  assoc=)"), std::string::npos) << dump;
    // Both payloads of 96 stay; lookups by 96 find the first.
    EXPECT_NE(dump.find(" pt(96 1 VP8/0/1  assoc=)"), std::string::npos) << dump;
    // Read twice (the round trip): the missing 99 once per reading.
    EXPECT_EQ(log.Count("No media found for associated PT 99 with media red/90000"), 1u);
    // The three are 100 to itself, 101 to itself, and 103 to 102, which is refused because 102
    // already leads to 103. The written text no longer holds these links, so the second reading
    // adds no records.
    EXPECT_EQ(log.Count("it links the media to itself"), 3u);
    EXPECT_EQ(log.Count("Dropping associated PT 100 of media rtx/90000"), 1u);

    // Writing a red media whose associated media has no payload type in the connection.
    ZelConnection connection;
    ASSERT_NE(ZelConnectionConstruct(&connection, 1, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVP, a), nullptr);
    ZelMedia red, stray;
    // The capital spelling is deliberate: the lookup of the associated media must run for "RED" as
    // it does for "red", and the name must be written unchanged.
    ASSERT_NE(ZelMediaConstruct(&red, ZEL_MEDIATYPE_Video, "RED", a), nullptr);
    ASSERT_NE(ZelMediaConstruct(&stray, ZEL_MEDIATYPE_Video, "stray", a), nullptr);
    ASSERT_TRUE(ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(&red)->associatedMedia, &stray));
    ZelVector_ZelPayload payloads;
    ZelVector_ZelPayloadConstruct(&payloads, a);
    // A plain copy of the handle that is not destructed itself; red is released once, at the end
    // of the test.
    ZelPayload p{120, red};
    ASSERT_TRUE(ZelVector_ZelPayloadPushBack(&payloads, &p));
    ASSERT_TRUE(ZelConnectionSetPayloads(&connection, &payloads));
    // Released before the connection is written, so the output below also shows that the
    // connection does not lean on the caller's vector.
    ZelVector_ZelPayloadDestruct(&payloads);
    ZelMsdlConnection out;
    ASSERT_NE(ZelMsdlConnectionConstructFromGeneric(&out, &connection, a), nullptr);
    // The media is still written, only without a link to the stray one. "rtcpMux" is true because
    // the connection came from its constructor; a connection read from a description without that
    // element has it off.
    EXPECT_EQ(Write(ZelMsdlConnectionEncode, &out, "con", kScope, true),
              "<con id=\"1\" type=\"video\" profile=\"AVP\"><rcv id=\"120\" name=\"RED\" type=\"video\"></rcv><rtcpMux>true</rtcpMux></con>");
    EXPECT_EQ(log.Count("Binding not found: stray"), 1u);
    ZelMsdlConnectionDestruct(&out);
    ZelMediaDestruct(&stray);
    ZelMediaDestruct(&red);
    ZelConnectionDestruct(&connection);
}

TEST_F(MsdlTranslation, WritingSkipsCandidatesItCannotStateAndKeysThatDoNotDecode)
{
    ZelLogCapture log("all@ZelMsdl");
    ZelComponent component;
    ASSERT_NE(ZelComponentConstruct(&component, ZEL_COMPONENT_RTP, nullptr, a), nullptr);
    ZelSocketAddress sa;
    ASSERT_NE(ZelSocketAddressConstructFromString(&sa, "127.0.0.1:5"), nullptr);
    ZelTransportAddress good, modeless;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&good, net->Udp(), &sa), nullptr);
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&modeless, net->Tcp(), &sa), nullptr);
    // Mode 0 lies outside the range 1 to 3 that has a written text, so this candidate cannot be
    // stated.
    ZelTransportAddressSetConnectionMode(&modeless, (ZelTransportAddressConnectionMode)0);
    // The candidate that cannot be written goes in first, so the test would notice if its failure
    // also lost the good one after it.
    ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&component.addresses, &modeless));
    ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&component.addresses, &good));
    ZelMsdlComponent out;
    ASSERT_NE(ZelMsdlComponentConstructFromGeneric(&out, &component, a), nullptr);
    EXPECT_EQ(Write(ZelMsdlComponentEncode, &out, "comp", kScope, true),
              "<comp type=\"RTP\"><addr transport=\"UDP\"><val>127.0.0.1:5</val></addr></comp>");
    ZelMsdlComponentDestruct(&out);

    // A transport that states an address in more than 255 characters: the candidate cannot be
    // written (and is left out of its component as the modeless one is); one of exactly 255 is
    // written whole.
    static std::size_t wordyLength = 0;
    // A copy of the real UDP table with two entries replaced, which leaves the table that the
    // registered transport uses untouched.
    ZelTransportPlugIn wordyTable = *net->Udp()->plugIn;
    // A lambda converts to a plain function pointer only if it captures nothing. It can still read
    // wordyLength because that variable has static storage; a local one would not compile here.
    wordyTable.GetAddressString = [](ZelTransport *, const ZelTransportAddress *, char *buffer, ZelSizeT size) {
        std::snprintf(buffer, size, "%s", std::string(wordyLength, 'x').c_str());
    };
    // The stand-alone transport below consists of nothing but its table, so the replaced functions
    // ignore the transport argument.
    wordyTable.GetType = [](ZelTransport *) -> const char * { return "UDP"; };
    ZelTransport wordy{&wordyTable};
    ZelTransportAddress stated;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&stated, net->Udp(), &sa), nullptr);
    // The real transport is put back before the address is destructed, so that the destructor sees
    // the one the address was constructed with.
    ZelTransport *own = stated.transport;
    stated.transport = &wordy;
    // Both sides of the limit: 256 characters must fail and 255 must come out complete, neither
    // cut short nor refused.
    for (const std::size_t length : {256u, 255u}) {
        wordyLength = length;
        ZelMsdlAddress address;
        const bool written = ZelMsdlAddressConstructFromTransportAddress(&address, &stated, a);
        EXPECT_EQ(written, length <= 255) << length;
        // Only a successful result is destructed; a failed construction leaves nothing to release,
        // and out holds nothing to read.
        if (written) {
            EXPECT_EQ(Write(ZelMsdlAddressEncode, &address, "addr", kScope, true),
                      "<addr transport=\"UDP\"><val>" + std::string(255, 'x') + "</val></addr>");
            ZelMsdlAddressDestruct(&address);
        }
    }
    stated.transport = own;
    ZelTransportAddressDestruct(&stated);
    ZelTransportAddressDestruct(&good);
    ZelTransportAddressDestruct(&modeless);
    ZelComponentDestruct(&component);

    // A key whose salt is not Base64 is left out; the next one is kept.
    Parsed<ZelMsdlCapabilities> in(ZelMsdlRootsCapabilitiesSchema,
                                   "<capabilities><con id='1' type='audio' profile='AVP'><srtp><keys><salt>!!</salt><k>a2V5</k>"
                                   "</keys><keys><salt>c2FsdA==</salt><k>a2V5</k><kdr>3</kdr><rws>64</rws></keys></srtp>"
                                   "</con></capabilities>");
    ASSERT_TRUE(in);
    ZelCapabilities caps;
    ASSERT_NE(ZelCapabilitiesConstructFromMsdl(&caps, in.get(), &manager, a), nullptr);
    ASSERT_EQ(ZelVector_ZelConnectionSize(&caps.connections), 1u);
    // Only the second key appears. Its salt text has 8 characters with two of padding, which is 4
    // bytes, and its key text has 4 characters, which is 3 bytes. A bad key costs neither the
    // connection nor the keys after it.
    EXPECT_EQ(Dump(&caps), "caps(src=1/0 con=1 ext=0: bw=0 limit=4294967295 complete=1 ice=0)\n"
                           "connection(1 audio profile=1 user=- pass=- mux=0 optional=0 payloads=0)\n"
                           " key(salt=73616c74/4 key=6b6579/3 mki=-/0 life=0 kdr=3 rws=64)\n");
    ZelCapabilitiesDestruct(&caps);
    // Covers the whole test: neither the skipped candidates nor the dropped key may leave a record
    // in this scope.
    EXPECT_TRUE(log.records.empty());
}

// What the translation writes is a valid description for xmllint (both name forms, against the
// generator's copies of the schema) and well-formed, namespaced XML for Python's reader.
TEST_F(MsdlTranslation, WrittenTranslationsPassXmllintAndPython)
{
    ZEL_REQUIRE_PEER(access("/usr/bin/xmllint", X_OK) == 0, "xmllint (Debian package libxml2-utils)");
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("xml.etree.ElementTree"), "Debian's python3 (package python3)");
    ZelMsdlCapabilities caps;
    ASSERT_TRUE(zeltest::msdl::Description(&caps, a, 3, 10, 4));
    ZelCapabilities model;
    ASSERT_NE(ZelCapabilitiesConstructFromMsdl(&model, &caps, &manager, a), nullptr);
    ZelMsdlCapabilitiesDestruct(&caps);
    // The variable is reused after being destructed, so what gets validated below is the
    // translation's output and not the description the test kit made.
    ASSERT_NE(ZelMsdlCapabilitiesConstructFromGeneric(&caps, &model, a), nullptr);
    ZelCapabilitiesDestruct(&model);
    ZelTempDir dir("zelmsdltr");
    // Writes the schema copies into the temporary directory, one for compact and one for long
    // names. They must exist before the loop below, which picks one per form.
    const std::string make = "python3 " ZEL_MSDL_GENERATOR " --validation-copies " ZEL_MSDL_SCHEMA " " + dir.Path("xsd");
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::vector<std::string> texts;
    for (bool compact : {false, true}) {
        // The empty scope makes the root element state its namespace, which a document read on its
        // own needs.
        texts.push_back(Write(ZelMsdlCapabilitiesEncode, &caps, "capabilities", "", compact));
        EXPECT_TRUE(zeltest::XmllintValidates(dir.Path(compact ? "xsd/msdlroots-compact.xsd" : "xsd/msdlroots.xsd"),
                                              dir.Path(std::string("doc") + (compact ? "c" : "l") + ".xml"), texts.back(),
                                              compact ? "compact" : "long"));
    }
    ZelMsdlCapabilitiesDestruct(&caps);
    {
        // The inner block closes the stream, and with it flushes the file, before the peer is
        // started on it. One document per line is what lets the replies below be matched by index.
        std::ofstream lines(dir.Path("docs.txt"));
        for (const std::string &t : texts) lines << t << '\n';
    }
    zeltest::PeerProcess peer(ZEL_XML_NS_PEER_SCRIPT, {dir.Path("docs.txt")});
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string seen = peer.ReadLine(std::chrono::seconds(20));
        EXPECT_EQ(seen.rfind("DOC capabilities {" ZELMSDL_NAMESPACE "}", 0), 0u) << seen;
    }
    // Shows that the peer saw exactly as many documents as were written, with no further reply
    // after the last one.
    EXPECT_EQ(peer.ReadLine(std::chrono::seconds(20)), "END");
}

// Both directions under every refused allocation leave nothing outstanding (the ledger checks).
TEST_F(MsdlTranslation, BothDirectionsGiveBackWhatTheyTookWhenAnAllocationFails)
{
    ZelMsdlCapabilities caps;
    // The description and the model are built on the default allocator, so they stay whole during
    // the runs below and the ledger accounts only for what the translation takes.
    ASSERT_TRUE(zeltest::msdl::Description(&caps, a, 1, 3, 2));
    ZelCapabilities model;
    ASSERT_NE(ZelCapabilitiesConstructFromMsdl(&model, &caps, &manager, a), nullptr);
    ZelLogCapture quiet("all@ZelMsdl");
    // Each run must end in one of two ways: NULL with nothing to release, or a result that is
    // destructed here. The lower bound of 10 keeps the test from passing without having refused
    // anything much.
    EXPECT_GT(ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
                  ZelCapabilities out;
                  if (ZelCapabilitiesConstructFromMsdl(&out, &caps, &manager, ledger) != nullptr) ZelCapabilitiesDestruct(&out);
              }),
              10u);
    // The writing direction, under the same rule, reading the model that was built without
    // refusals.
    EXPECT_GT(ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
                  ZelMsdlCapabilities out;
                  if (ZelMsdlCapabilitiesConstructFromGeneric(&out, &model, ledger) != nullptr) ZelMsdlCapabilitiesDestruct(&out);
              }),
              10u);
    ZelCapabilitiesDestruct(&model);
    ZelMsdlCapabilitiesDestruct(&caps);
}

} // namespace
} // namespace msdl_translation_test
