// Bodies as the session dialog, the login and the server connector build them (constructors and
// setters, copy on write), the registration credentials (kinds, escaped key, the kind an absent or
// unknown text reads as), media router URIs, the result texts; and every constructor, setter,
// writer and the parse under each refused allocation in turn.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Mrsp/ZelMrsp.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestText.h"
#include "mrsp/ZelMrspTestKit.h"

namespace mrsp_messages_test {
namespace {

using zeltest::mrsp::kMrspNs;
using zeltest::mrsp::PacketText;
using zeltest::mrsp::XmllintAccepts;

// Both texts begin with a space, so they can be spliced straight after an element name in an
// expected start tag. The elements that need them are those of a schema other than the media
// router's, which declare their namespace on themselves.
const std::string kMd = std::string(" xmlns=\"") + ZELMSDL_NAMESPACE + "\"";
const std::string kZp = std::string(" xmlns=\"") + ZELPROTOCOL_NAMESPACE + "\"";

// The element written where the media router namespace is in scope (as inside a command), or
// with `scope` "" as a document of its own, whose children then declare the namespace.
template <class T>
std::string Write(ZelBool (*encode)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *),
                  const T *x, const char *name, bool compact, const char *scope = kMrspNs)
{
    // A refused write comes back as an exclamation mark alone, which no element's text can equal,
    // so a comparison with expected text fails plainly. The characters are copied into the
    // std::string before out is destructed, and out is destructed on both paths.
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    const bool ok = encode(x, name, "", "", scope, compact ? 1u : 0u, &out);
    std::string text = ok ? zeltest::Str(&out) : std::string("!");
    ZelStringDestruct(&out);
    return text;
}

// The session dialog's first initiate: display text, endpoint, addressee, capabilities, focus
// mark and identities. False (nothing held) when an allocation fails.
bool FirstInitiate(ZelMrspSessionInitiate *s, ZelAllocator *a)
{
    // The value is built in place in the caller's storage, and the caller may destruct it only
    // after a true result. Each nested level below destructs just what it constructed itself, so a
    // failure at any depth unwinds the locals on the way out.
    if (ZelMrspSessionInitiateConstruct(s, "Me & <you>", a) == nullptr) return false;
    bool ok = false;
    ZelMsdlCapabilities caps;
    if (ZelMsdlCapabilitiesConstructDefault(&caps, a) != nullptr) {
        ZelProtocolIdentity id;
        if (ZelProtocolIdentityConstruct(&id, "client", "1.0", a) != nullptr) {
            ZelVector_ZelProtocolIdentity ids;
            // Two copies of the one identity go into the vector, which is why the expected text
            // holds the same id element twice.
            if (ZelVector_ZelProtocolIdentityConstructN(&ids, 2, &id, a) != nullptr) {
                // The chain stops at the first setter that returns NULL and leaves ok false. The
                // order of the setters does not decide the order of the text: the endpoint is set
                // before the addressee here but is written after it, as the last child.
                ok = ZelMsdlCapabilitiesSetBandwidth(&caps, 512) != nullptr &&
                     ZelMrspSessionInitiateSetEndpointIdCStr(s, "mrsp:me@h") != nullptr &&
                     ZelMrspSessionInitiateSetToCStr(s, "mrsp:you@h") != nullptr &&
                     ZelMrspSessionInitiateSetCapabilities(s, &caps) != nullptr &&
                     ZelMrspSessionInitiateSetFocusFlag(s, false) != nullptr &&
                     ZelMrspSessionInitiateSetIdentity(s, &ids) != nullptr;
                // The locals can go as soon as the setters have run: the tests write s after this
                // function has returned, so s must not depend on caps, id or ids still being
                // there.
                ZelVector_ZelProtocolIdentityDestruct(&ids);
            }
            ZelProtocolIdentityDestruct(&id);
        }
        ZelMsdlCapabilitiesDestruct(&caps);
    }
    // Only s is left to undo at this point. Destructing it here keeps the promise that a false
    // result leaves the caller nothing to release.
    if (!ok) ZelMrspSessionInitiateDestruct(s);
    return ok;
}

// The expected compact form. In the display text the ampersand and the less-than sign are escaped
// while the greater-than sign stays as it is. The bandwidth, name and version elements carry their
// own namespace declarations; the rest rely on the scope that Write passes by default.
const std::string kInitiateCompact = "<sInit><dt>Me &amp; &lt;you></dt><caps><bw" + kMd + ">512</bw></caps><id><n" + kZp +
                                     ">client</n><v" + kZp + ">1.0</v></id><id><n" + kZp + ">client</n><v" + kZp +
                                     ">1.0</v></id><ff>false</ff><to>mrsp:you@h</to><epId>mrsp:me@h</epId></sInit>";

TEST(MrspBodies, InitiateAsTheDialogBuildsItAndItsRefreshCopy)
{
    // This test builds and writes without ZelMrspInitialize; the tests in this file that parse a
    // packet call it first.
    ZelMrspSessionInitiate s;
    ASSERT_TRUE(FirstInitiate(&s, ZelAllocatorGetDefault()));
    const std::string compact = Write(ZelMrspSessionInitiateEncode, &s, "sInit", true);
    EXPECT_EQ(compact, kInitiateCompact);
    // An empty scope makes the element declare its namespace, so the text can stand as a document
    // for the validator. The first flag given to XmllintAccepts follows the form that was written,
    // compact or long; the last one is true in this file just for whole packets.
    EXPECT_TRUE(XmllintAccepts(Write(ZelMrspSessionInitiateEncode, &s, "sInit", true, ""), true, false));
    EXPECT_TRUE(XmllintAccepts(Write(ZelMrspSessionInitiateEncode, &s, "sessionInitiate", false, ""), false, false));
    // The refresher sets its own lifetime on a private copy; the first value is unchanged.
    ZelMrspSessionInitiate copy;
    // The copy may share its content with s, so s is written again after the setter has run on the
    // copy. Were the setter to change shared content in place, the text of s would gain an expiry
    // element and no longer equal the constant.
    ASSERT_NE(ZelMrspSessionInitiateConstructCopy(&copy, &s), nullptr);
    ASSERT_NE(ZelMrspSessionInitiateSetExpires(&copy, 15), nullptr);
    EXPECT_EQ(Write(ZelMrspSessionInitiateEncode, &s, "sInit", true), kInitiateCompact);
    // The lifetime is set last but appears before the focus mark, so the search also pins the
    // place of the element among its siblings.
    EXPECT_NE(Write(ZelMrspSessionInitiateEncode, &copy, "sInit", true).find("<exp>15</exp><ff>false</ff>"), std::string::npos);
    ZelMrspSessionInitiateDestruct(&copy);
    ZelMrspSessionInitiateDestruct(&s);

    // A refresh initiate without capabilities keeps its display text, which the records require.
    ZelMrspSessionInitiate refresh;
    // An empty display text is still a present one: the element is written with nothing between
    // its tags instead of being left out.
    ASSERT_NE(ZelMrspSessionInitiateConstruct(&refresh, "", ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Write(ZelMrspSessionInitiateEncode, &refresh, "sInit", true), "<sInit><dt></dt></sInit>");
    ZelMrspSessionInitiateDestruct(&refresh);
}

// Credentials: the kind written by its text, the key escaped; a register built without a kind
// writes none, and an empty credentials element and an empty register are a start and an end tag.
TEST(MrspBodies, RegistrationCredentials)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    // A null key means that the setter is not called and no key attribute is expected, while an
    // empty key is set and expected as an empty attribute. When setType is false, the type column
    // is filler and is not read.
    struct Case {
        bool setType;
        ZelMrspCredentialsType type;
        const char *key;
        const char *compact;
    } cases[] = {
        {true, ZelMrspCredentialsTypeAccessToken, "a\"b&c<d>", "<reg><cred type=\"accessToken\" key=\"a&quot;b&amp;c&lt;d>\"></cred></reg>"},
        {true, ZelMrspCredentialsTypeRefreshToken, nullptr, "<reg><cred type=\"refreshToken\"></cred></reg>"},
        {true, ZelMrspCredentialsTypePassword, "", "<reg><cred type=\"password\" key=\"\"></cred></reg>"},
        {false, 0, "s3cret", "<reg><cred key=\"s3cret\"></cred></reg>"},
        {false, 0, nullptr, "<reg><cred></cred></reg>"},
    };
    for (const Case &c : cases) {
        ZelMrspCredentials cred;
        ASSERT_NE(ZelMrspCredentialsConstructDefault(&cred, a), nullptr);
        if (c.setType) ASSERT_NE(ZelMrspCredentialsSetType(&cred, c.type), nullptr);
        if (c.key != nullptr) ASSERT_NE(ZelMrspCredentialsSetKey(&cred, c.key), nullptr);
        ZelMrspRegister reg;
        ASSERT_NE(ZelMrspRegisterConstruct(&reg, a), nullptr);
        // The register is written once before it has credentials, to show that an optional child
        // which was not set leaves no trace. The same value is then changed and written again.
        EXPECT_EQ(Write(ZelMrspRegisterEncode, &reg, "reg", true), "<reg></reg>");
        // The register takes its credentials from cred here; the later writes must show the type
        // and key set above.
        ASSERT_NE(ZelMrspRegisterSetCredentials(&reg, &cred), nullptr);
        const std::string text = Write(ZelMrspRegisterEncode, &reg, "reg", true);
        EXPECT_EQ(text, c.compact);
        // The same value is written a second time with an empty scope, since the text compared
        // above has no namespace declaration of its own.
        EXPECT_TRUE(XmllintAccepts(Write(ZelMrspRegisterEncode, &reg, "reg", true, ""), true, false)) << text;
        ZelMrspRegisterDestruct(&reg);
        ZelMrspCredentialsDestruct(&cred);
    }
}

// Walks from the packet to the attributes of its first command's credentials. It takes index 0 of
// both vectors and reads the request and register members without asking which kind is held, so it
// may be called only for a packet whose first item is a request and whose first command is a
// register. The result points into the packet's own content and must not be used after the packet
// is destroyed.
const ZelMrspCredentialsAttrsImpl *CredentialsOf(const ZelMrspPacket *p)
{
    const ZelMrspContentImpl *item = ZelMrspContentGetImpl_(ZelVector_ZelMrspContentAt(&ZelMrspPacketGetImpl_(p)->content, 0));
    const ZelMrspRequestImpl *r = ZelMrspRequestGetImpl_(&item->value.request);
    const ZelMrspCommandsImpl *cs = ZelMrspCommandsGetImpl_(&ZelMrspRequestS0GetImpl_(&r->content)->commands);
    const ZelMrspCommandImpl *c =
        ZelMrspCommandGetImpl_(ZelVector_ZelMrspCommandAt(&ZelMrspCommandsS0GetImpl_(&cs->content)->command, 0));
    const ZelMrspRegisterImpl *reg = ZelMrspRegisterGetImpl_(&ZelMrspCommandBodyGetImpl_(&c->content)->value.register_);
    const ZelMrspCredentialsImpl *cred = ZelMrspCredentialsGetImpl_(&ZelMrspRegisterS0GetImpl_(&reg->content)->credentials);
    return ZelMrspCredentialsAttrsGetImpl_(&cred->attributes);
}

// A received kind: each text as its value; absent, unknown (or differently capitalised) as a
// password, so that a login never reads as a token it did not present.
TEST(MrspBodies, ReceivedCredentialKinds)
{
    // The parse needs the XML runtime that this call brings up; the matching call at the end of
    // the test gives the count back.
    ZelMrspInitialize();
    struct Case {
        const char *attribute;
        ZelMrspCredentialsType type;
    } cases[] = {
        {"", ZelMrspCredentialsTypePassword},
        {" type=\"accessToken\"", ZelMrspCredentialsTypeAccessToken},
        {" type=\"refreshToken\"", ZelMrspCredentialsTypeRefreshToken},
        {" type=\"password\"", ZelMrspCredentialsTypePassword},
        {" type=\"Password\"", ZelMrspCredentialsTypePassword},
        {" type=\"AccessToken\"", ZelMrspCredentialsTypePassword},
        {" type=\"\"", ZelMrspCredentialsTypePassword},
    };
    // The attribute text is spliced in after the key, and the rest of the packet is the same for
    // all cases. The document declares no namespace and mixes long names such as dialogId with
    // compact ones such as reg and cred, and it is still expected to parse.
    for (const Case &c : cases) {
        const std::string text = std::string("<packet srcUri=\"s\" dstUri=\"d\" version=\"2\"><request transactionId=\"1\">"
                                             "<commands version=\"1\"><from>a</from><command><dialogId><local>1</local>"
                                             "</dialogId><reg><cred key=\"k &amp; &quot;\"") +
                                 c.attribute + "/></reg></command></commands></request></packet>";
        ZelLogCapture log("warning");
        ZelMrspPacket *p = ZelMrspPacketCreateFromXml(text.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(p, nullptr) << c.attribute;
        const ZelMrspCredentialsAttrsImpl *attrs = CredentialsOf(p);
        EXPECT_EQ(attrs->type, c.type) << c.attribute;
        // The mask 3 covers bits 0 and 1, and both must be set in all cases, the one without a
        // type attribute included. The presence bits of a parsed value therefore do not tell a
        // kind that was sent from one that was filled in; code that reads them must not use them
        // for that.
        EXPECT_EQ(attrs->presence[0] & 3u, 3u) << c.attribute;
        // The references in the attribute are resolved by the parse: the key is held as the plain
        // characters k, space, ampersand, space and quotation mark.
        EXPECT_EQ(zeltest::Str(&attrs->key), "k & \"");
        // attrs points into p, so the packet is destroyed after the last check that reads it.
        ZelMrspPacketDestroy(p);
    }
    ZelMrspUninitialize();
}

// The other bodies as their senders build them, in both forms.
TEST(MrspBodies, BuiltBodiesInBothForms)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    // The caller supplies the outer element's name, while the compact flag picks the names of the
    // children. The user id's element is thus uid in the first text and userId in the second.
    ZelMrspRegisterAck ack;
    ASSERT_NE(ZelMrspRegisterAckConstruct(&ack, "u&1", a), nullptr);
    EXPECT_EQ(Write(ZelMrspRegisterAckEncode, &ack, "regAck", true), "<regAck><uid>u&amp;1</uid></regAck>");
    // The tokens are set after the value has been written once: writing does not freeze it, and
    // the next write shows the new children after the user id.
    ASSERT_NE(ZelMrspRegisterAckSetAccessToken(&ack, "at"), nullptr);
    ASSERT_NE(ZelMrspRegisterAckSetRefreshToken(&ack, "rt"), nullptr);
    EXPECT_EQ(Write(ZelMrspRegisterAckEncode, &ack, "registerAck", false),
              "<registerAck><userId>u&amp;1</userId><accessToken>at</accessToken><refreshToken>rt</refreshToken></registerAck>");
    ZelMrspRegisterAckDestruct(&ack);

    ZelMrspTerminate term;
    // Reason 0 is a value like any other and is written in both forms; zero does not stand for an
    // absent reason.
    ASSERT_NE(ZelMrspTerminateConstruct(&term, 0, a), nullptr);
    EXPECT_EQ(Write(ZelMrspTerminateEncode, &term, "term", true), "<term><reason>0</reason></term>");
    EXPECT_EQ(Write(ZelMrspTerminateEncode, &term, "terminate", false), "<terminate><reason>0</reason></terminate>");
    ZelMrspTerminateDestruct(&term);

    ZelMrspNotify notify;
    // The package is plain text, so its ampersand is escaped. The event is markup and is written
    // as it was given, so whoever builds a notification must pass a well-formed piece of XML
    // there, with any text inside it already escaped.
    ASSERT_NE(ZelMrspNotifyConstruct(&notify, "r", "p&q", "<e a=\"1\">x</e>", "dummyEtag", a), nullptr);
    const std::string n = Write(ZelMrspNotifyEncode, &notify, "noti", true);
    EXPECT_EQ(n, "<noti><rsrc>r</rsrc><pkg>p&amp;q</pkg><evt><e a=\"1\">x</e></evt><et>dummyEtag</et></noti>");
    EXPECT_TRUE(XmllintAccepts(Write(ZelMrspNotifyEncode, &notify, "noti", true, ""), true, false));
    ZelMrspNotifyDestruct(&notify);

    ZelMrspGenericCommand g;
    // Both texts are empty, yet the protocol attribute and the content element are written. A
    // generic command shows both even when there is nothing in them.
    ASSERT_NE(ZelMrspGenericCommandConstruct(&g, "", "", a), nullptr);
    EXPECT_EQ(Write(ZelMrspGenericCommandEncode, &g, "genericCommand", false),
              "<genericCommand protocol=\"\"><content></content></genericCommand>");
    ZelMrspGenericCommandDestruct(&g);

    ZelMrspSessionAccept acc;
    // An accept and a terminate can be built from the allocator alone. With nothing set they are
    // written as a bare pair of tags.
    ASSERT_NE(ZelMrspSessionAcceptConstruct(&acc, a), nullptr);
    EXPECT_EQ(Write(ZelMrspSessionAcceptEncode, &acc, "sAcc", true), "<sAcc></sAcc>");
    ZelMrspSessionAcceptDestruct(&acc);
    ZelMrspSessionTerminate st;
    ASSERT_NE(ZelMrspSessionTerminateConstruct(&st, a), nullptr);
    EXPECT_EQ(Write(ZelMrspSessionTerminateEncode, &st, "sTerm", true), "<sTerm></sTerm>");
    ZelMrspSessionTerminateDestruct(&st);
}

TEST(MrspUris, ParsedParts)
{
    // The port rows mark the edges. Digits are read up to the first other character, so 80x gives
    // 80 and abc gives 0, the same as no port. 65535 is the largest accepted value. 4294967297 is
    // 2 to the power 32 plus 1 and would wrap to 1 in 32 bits, so the range has to be checked
    // before the value can wrap. For refused rows the columns after ok are not read.
    struct Case {
        const char *text;
        bool ok;
        const char *user, *host;
        ZelUint port;
        const char *transport;
    } cases[] = {
        {"mrsp:alice@router.invalid:5060;transport=TCP", true, "alice", "router.invalid", 5060, "TCP"},
        {"mrsp:router.invalid", true, "", "router.invalid", 0, ""},
        {"mrsp:10.0.0.1:7000;transport=UDP;x=y", true, "", "10.0.0.1", 7000, "UDP"},
        {"mrsp:bob@[2001:db8::1]:5061;transport=TCP", true, "bob", "2001:db8::1", 5061, "TCP"},
        {"mrsp:[::1]", true, "", "::1", 0, ""},
        {"mrsp:h:", true, "", "h", 0, ""},
        {"mrsp:h:abc", true, "", "h", 0, ""},
        {"mrsp:h:80x", true, "", "h", 80, ""},
        {"mrsp:h:65535", true, "", "h", 65535, ""},
        {"mrsp:h:65536", false, "", "", 0, ""},
        {"mrsp:h:4294967297", false, "", "", 0, ""},
        {"mrsp:[::1", false, "", "", 0, ""},
        {"mrsp:[::1]x", false, "", "", 0, ""},
        {"MRSP:router.invalid", false, "", "", 0, ""},
        {"sip:router.invalid", false, "", "", 0, ""},
        {"mrsp://router.invalid:5060", false, "", "", 0, ""},
        {"", false, "", "", 0, ""},
    };
    for (const Case &c : cases) {
        // A fresh ledger for each text makes its count speak for that text alone.
        ZelLedgerAllocator ledger;
        ZelMrspUri u;
        ZelMrspUri *made = ZelMrspUriConstruct(&u, c.text, ledger);
        ASSERT_EQ(made != nullptr, c.ok) << c.text;
        // A refused text may fail after some parts have been allocated. The count of 0 shows that
        // the constructor gave them back itself, so u must not be destructed here.
        if (made == nullptr) {
            EXPECT_EQ(ledger.outstanding(), 0u) << c.text;
            continue;
        }
        // The copy takes its allocator from u, so its storage is counted in the same ledger. Both
        // values go through the same checks, and the count is read once both are destructed.
        ZelMrspUri copy;
        ASSERT_NE(ZelMrspUriConstructCopy(&copy, &u), nullptr);
        for (const ZelMrspUri *x : {&u, &copy}) {
            EXPECT_EQ(zeltest::Str(&x->user), c.user) << c.text;
            EXPECT_EQ(zeltest::Str(&x->host), c.host) << c.text;
            EXPECT_EQ(x->port, c.port) << c.text;
            EXPECT_EQ(zeltest::Str(&x->transport), c.transport) << c.text;
        }
        ZelMrspUriDestruct(&copy);
        ZelMrspUriDestruct(&u);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

TEST(MrspResults, Texts)
{
    // The codes without a text lie beside or between assigned ones, such as 201, 406, 409, 422 and
    // 473, along with 0 and the largest 32-bit value. They show that an unassigned code does not
    // fall back to the general text of its hundred: 406 gives Unknown error, not the text of 400.
    struct Case {
        ZelUint code;
        const char *text;
    } cases[] = {{200, "OK"}, {400, "Misc. Client Error"}, {401, "Version not supported"}, {402, "Protocol violation"},
                 {403, "Permission denied"}, {404, "Unknown dialog"}, {405, "Dialog terminating"}, {406, "Unknown error"},
                 {407, "Invalid state"}, {408, "Interval too brief"}, {409, "Unknown error"}, {420, "Capabilities not supported"},
                 {421, "Update already in progress"}, {422, "Unknown error"}, {470, "Unknown package"},
                 {471, "Package syntax error"}, {472, "Unknown resource"}, {473, "Unknown error"}, {500, "Misc. server error"},
                 {501, "Not implemented"}, {502, "Shutting down"}, {503, "Out of resources"}, {504, "No cryptographic support"},
                 {520, "Busy"}, {521, "Glare"}, {0, "Unknown error"}, {201, "Unknown error"}, {0xffffffffu, "Unknown error"}};
    for (const Case &c : cases) EXPECT_STREQ(ZelMrspResultGetString(c.code), c.text) << c.code;
}

// A packet of a request with the first initiate and a response with a registration
// acknowledgement, built on one allocator; false (nothing held) when an allocation fails.
bool FullPacket(ZelMrspPacket *p, ZelAllocator *a)
{
    // The packet is constructed first, in the caller's storage, so from here on any failure has to
    // destruct it; that happens once, at the end. Everything else is a local that its own level
    // releases, on success too, because the packet keeps what it needs of them.
    if (ZelMrspPacketConstruct(p, "mrsp:a@h", "mrsp:b@h", 2, a) == nullptr) return false;
    bool ok = false;
    ZelProtocolDialogId id;
    ZelProtocolHeaderInfo h;
    if (ZelProtocolDialogIdConstruct(&id, 1, a) != nullptr) {
        if (ZelProtocolHeaderInfoConstruct(&h, &id, a) != nullptr) {
            // A true result means that s is whole and has to be destructed at this level; after a
            // false one it must be left alone.
            ZelMrspSessionInitiate s;
            if (FirstInitiate(&s, a)) {
                ZelMrspCommandBody b;
                if (ZelMrspCommandBodyConstructWithSessionInitiate(&b, &s, a) != nullptr) {
                    ZelMrspCommand c;
                    if (ZelMrspCommandConstruct(&c, &h, &b, a) != nullptr) {
                        ZelVector_ZelMrspCommand cl;
                        if (ZelVector_ZelMrspCommandConstructN(&cl, 1, &c, a) != nullptr) {
                            ZelMrspCommands cs;
                            if (ZelMrspCommandsConstruct(&cs, "a@h", &cl, 1, a) != nullptr) {
                                ZelMrspRequest r;
                                if (ZelMrspRequestConstruct(&r, &cs, 7, a) != nullptr) {
                                    ZelMrspContent item;
                                    if (ZelMrspContentConstructWithRequest(&item, &r, a) != nullptr) {
                                        ZelVector_ZelMrspContent items;
                                        if (ZelVector_ZelMrspContentConstructN(&items, 1, &item, a) != nullptr) {
                                            // The vector already holds the request when item is
                                            // turned into an acknowledgement of 3 and pushed
                                            // again, which makes two items out of one variable.
                                            // This works because changing item does not change the
                                            // element that was made from it.
                                            ok = ZelMrspContentSetAck(&item, 3) != nullptr &&
                                                 ZelVector_ZelMrspContentPushBack(&items, &item) &&
                                                 ZelMrspPacketSetContent(p, &items) != nullptr &&
                                                 ZelMrspPacketSetViaCStr(p, "r&1") != nullptr &&
                                                 ZelMrspCommandsSetToCStr(&cs, "t") != nullptr;
                                            ZelVector_ZelMrspContentDestruct(&items);
                                        }
                                        // By now item holds the acknowledgement and no longer the
                                        // request; its destructor releases whichever kind is
                                        // current.
                                        ZelMrspContentDestruct(&item);
                                    }
                                    ZelMrspRequestDestruct(&r);
                                }
                                ZelMrspCommandsDestruct(&cs);
                            }
                            ZelVector_ZelMrspCommandDestruct(&cl);
                        }
                        ZelMrspCommandDestruct(&c);
                    }
                    ZelMrspCommandBodyDestruct(&b);
                }
                ZelMrspSessionInitiateDestruct(&s);
            }
            ZelProtocolHeaderInfoDestruct(&h);
        }
        ZelProtocolDialogIdDestruct(&id);
    }
    // On success the packet passes to the caller, who must destruct it.
    if (!ok) ZelMrspPacketDestruct(p);
    return ok;
}

// What a builder made so far, released last first by Release, which the builder calls before
// it returns (its values live on its own stack).
class Made {
public:
    Made() = default;
    // A copy would carry the same undo list, and both lists could destruct the same values, so
    // copying is ruled out.
    Made(const Made &) = delete;
    Made &operator=(const Made &) = delete;
    // There is deliberately no release in a destructor to rely on: the builders declare their Made
    // before the values it points at, so it would be destroyed after the lifetime of those values
    // had ended. A builder must therefore call Release on its way out, whether it succeeded or
    // not.
    void Release()
    {
        // Going backwards releases a value before the ones it was built from. Clearing the list
        // afterwards makes a second call do nothing.
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
        undo_.clear();
    }
    // True when `made` is; its release then joins the list.
    template <class T>
    bool Add(T *made, void (*destruct)(T *))
    {
        // NULL is what a failed constructor returns. Answering false lets the call sit in a chain
        // of conditions, and nothing is listed, so a value that was not made is not destructed.
        if (made == nullptr) return false;
        // The pointer is stored, not the value, so the variable must stay where it is until
        // Release has run.
        undo_.push_back([made, destruct] { destruct(made); });
        return true;
    }

private:
    std::vector<std::function<void()>> undo_;
};

// One command of dialog `local` holding `body`, appended to `list`.
bool AddCommand(ZelVector_ZelMrspCommand *list, ZelUint local, const ZelMrspCommandBody *body, ZelAllocator *a)
{
    Made m;
    ZelProtocolDialogId id;
    ZelProtocolHeaderInfo h;
    ZelMrspCommand c;
    // The remote number is the local one plus 100, so dialog 3 gets remote 103 and the commands
    // can be told apart in the text. The first step that fails ends the chain, and only the values
    // made up to then are listed in m.
    const bool ok = m.Add(ZelProtocolDialogIdConstruct(&id, local, a), ZelProtocolDialogIdDestruct) &&
                    ZelProtocolDialogIdSetRemote(&id, local + 100) != nullptr &&
                    m.Add(ZelProtocolHeaderInfoConstruct(&h, &id, a), ZelProtocolHeaderInfoDestruct) &&
                    m.Add(ZelMrspCommandConstruct(&c, &h, body, a), ZelMrspCommandDestruct) &&
                    ZelVector_ZelMrspCommandPushBack(list, &c);
    // The list has its own element by now, so the local command and the parts it was made from can
    // be released even on success. The body stays the caller's.
    m.Release();
    return ok;
}

// A packet of a request with the registration, subscription, notification, generic-command and
// other session bodies as their senders build them, and a response whose replies acknowledge a
// registration and a subscription; false (nothing held) when an allocation fails.
bool OtherBodiesPacket(ZelMrspPacket *p, ZelAllocator *a)
{
    Made m;
    ZelVector_ZelMrspCommand list;
    // The empty list is put under m outside the ok chain, so it is released whatever happens
    // later. The resource, reply and item vectors further down are treated the same way.
    ZelVector_ZelMrspCommandConstruct(&list, a);
    m.Add(&list, ZelVector_ZelMrspCommandDestruct);
    // One body variable serves all eight commands: each setter replaces what it holds, and
    // AddCommand has by then made a command from the previous content. Setting the next kind must
    // therefore leave the commands already in the list untouched.
    ZelMrspCommandBody b;
    bool ok = m.Add(ZelMrspCommandBodyConstructDefault(&b, a), ZelMrspCommandBodyDestruct);

    ZelMrspCredentials cred;
    ZelMrspRegister reg;
    // Starting each step with ok makes the first failure skip all that follow. The variables of
    // the skipped steps stay unconstructed and are not listed in m, so Release does not touch
    // them.
    ok = ok && m.Add(ZelMrspCredentialsConstructDefault(&cred, a), ZelMrspCredentialsDestruct) &&
         ZelMrspCredentialsSetType(&cred, ZelMrspCredentialsTypeRefreshToken) != nullptr &&
         ZelMrspCredentialsSetKey(&cred, "k\"&<") != nullptr &&
         m.Add(ZelMrspRegisterConstruct(&reg, a), ZelMrspRegisterDestruct) &&
         ZelMrspRegisterSetCredentials(&reg, &cred) != nullptr && ZelMrspCommandBodySetRegister(&b, &reg) != nullptr &&
         AddCommand(&list, 1, &b, a);
    ZelMrspUnregister unreg;
    ok = ok && m.Add(ZelMrspUnregisterConstruct(&unreg, a), ZelMrspUnregisterDestruct) &&
         ZelMrspCommandBodySetUnregister(&b, &unreg) != nullptr && AddCommand(&list, 2, &b, a);
    ZelMrspTerminate term;
    ok = ok && m.Add(ZelMrspTerminateConstruct(&term, 901, a), ZelMrspTerminateDestruct) &&
         ZelMrspCommandBodySetTerminate(&b, &term) != nullptr && AddCommand(&list, 3, &b, a);
    ZelVector_ZelString resources;
    ZelVector_ZelStringConstruct(&resources, a);
    m.Add(&resources, ZelVector_ZelStringDestruct);
    ZelString r;
    ZelMrspSubscribe sub;
    // The same resource is pushed twice to give a repeated element; the test looks for two equal
    // rsrc elements in a row.
    ok = ok && m.Add(ZelStringConstructCStr(&r, "participants", a), ZelStringDestruct) &&
         ZelVector_ZelStringPushBack(&resources, &r) && ZelVector_ZelStringPushBack(&resources, &r) &&
         m.Add(ZelMrspSubscribeConstructDefault(&sub, a), ZelMrspSubscribeDestruct) &&
         ZelMrspSubscribeSetResource(&sub, &resources) != nullptr &&
         ZelMrspSubscribeSetPackageCStr(&sub, "participant") != nullptr && ZelMrspSubscribeSetDuration(&sub, 60) != nullptr &&
         ZelMrspSubscribeSetSuppressIfMatchCStr(&sub, "e&1") != nullptr &&
         ZelMrspCommandBodySetSubscribe(&b, &sub) != nullptr && AddCommand(&list, 4, &b, a);
    ZelMrspNotify notify;
    // The event declares a namespace of its own. The test compares the packet's text before and
    // after a parse, so this markup has to come through reading and writing unchanged.
    ok = ok && m.Add(ZelMrspNotifyConstruct(&notify, "r", "participant", "<e a=\"1\" xmlns=\"urn:tesmo:test\">x</e>", "dummyEtag", a),
                     ZelMrspNotifyDestruct) &&
         ZelMrspCommandBodySetNotify(&b, &notify) != nullptr && AddCommand(&list, 5, &b, a);
    ZelMrspGenericCommand generic;
    ok = ok && m.Add(ZelMrspGenericCommandConstruct(&generic, "<packet xmlns=\"urn:tesmo:test\"></packet>", "CNCP", a),
                     ZelMrspGenericCommandDestruct) &&
         ZelMrspCommandBodySetGenericCommand(&b, &generic) != nullptr && AddCommand(&list, 6, &b, a);
    ZelMrspSessionAnswer answer;
    ZelMsdlCapabilities caps;
    ok = ok && m.Add(ZelMrspSessionAnswerConstruct(&answer, "B", a), ZelMrspSessionAnswerDestruct) &&
         m.Add(ZelMsdlCapabilitiesConstructDefault(&caps, a), ZelMsdlCapabilitiesDestruct) &&
         ZelMrspSessionAnswerSetCapabilities(&answer, &caps) != nullptr &&
         ZelMrspSessionAnswerSetFocusFlag(&answer, true) != nullptr &&
         ZelMrspCommandBodySetSessionAnswer(&b, &answer) != nullptr && AddCommand(&list, 7, &b, a);
    ZelMrspSessionAccept accept;
    ok = ok && m.Add(ZelMrspSessionAcceptConstruct(&accept, a), ZelMrspSessionAcceptDestruct) &&
         ZelMrspSessionAcceptSetEndpointIdCStr(&accept, "mrsp:me@h") != nullptr &&
         ZelMrspCommandBodySetSessionAccept(&b, &accept) != nullptr && AddCommand(&list, 8, &b, a);

    ZelMrspCommands cs;
    ZelMrspRequest request;
    // The sender and the transaction id are each given to a constructor and then replaced by a
    // setter, so both ways of filling a field are run. The sender is replaced before the request
    // is built from cs.
    ok = ok && m.Add(ZelMrspCommandsConstruct(&cs, "a@h", &list, ZelMrspGetVersion(), a), ZelMrspCommandsDestruct) &&
         ZelMrspCommandsSetFromCStr(&cs, "mrsp:a@h") != nullptr &&
         m.Add(ZelMrspRequestConstruct(&request, &cs, 1, a), ZelMrspRequestDestruct) &&
         ZelMrspRequestSetTransactionId(&request, 12) != nullptr;

    ZelProtocolDialogId id;
    ZelProtocolHeaderInfo h;
    ZelMrspRegisterAck ack;
    ZelMrspReplyBody rb;
    ZelMrspReply reply;
    ZelVector_ZelMrspReply replyList;
    ZelVector_ZelMrspReplyConstruct(&replyList, a);
    m.Add(&replyList, ZelVector_ZelMrspReplyDestruct);
    // The result starts as 100 and is then set to 200, the value that the test looks for in the
    // text. The dialog is number 1, the one whose command carried the registration.
    ok = ok && m.Add(ZelProtocolDialogIdConstruct(&id, 1, a), ZelProtocolDialogIdDestruct) &&
         m.Add(ZelProtocolHeaderInfoConstruct(&h, &id, a), ZelProtocolHeaderInfoDestruct) &&
         m.Add(ZelMrspRegisterAckConstruct(&ack, "user-1", a), ZelMrspRegisterAckDestruct) &&
         ZelMrspRegisterAckSetAccessToken(&ack, "at") != nullptr && ZelMrspRegisterAckSetRefreshToken(&ack, "rt") != nullptr &&
         m.Add(ZelMrspReplyBodyConstructWithRegisterAck(&rb, &ack, a), ZelMrspReplyBodyDestruct) &&
         m.Add(ZelMrspReplyConstruct(&reply, &h, 100, a), ZelMrspReplyDestruct) &&
         ZelMrspReplySetResult(&reply, 200) != nullptr && ZelMrspReplySetBody(&reply, &rb) != nullptr &&
         ZelVector_ZelMrspReplyPushBack(&replyList, &reply);
    ZelMrspSubscribeAck subAck;
    ZelMrspReply second;
    // The reply body is switched to the subscription's acknowledgement after the first reply has
    // been pushed, so that reply keeps the registration's. The header is shared by both replies.
    // This one also carries the optional error text and duration next to a body.
    ok = ok && m.Add(ZelMrspSubscribeAckConstructDefault(&subAck, a), ZelMrspSubscribeAckDestruct) &&
         ZelMrspSubscribeAckSetDuration(&subAck, 30) != nullptr &&
         ZelMrspReplyBodySetSubscribeAck(&rb, &subAck) != nullptr &&
         m.Add(ZelMrspReplyConstruct(&second, &h, 421, a), ZelMrspReplyDestruct) &&
         ZelMrspReplySetErrorInfo(&second, "busy") != nullptr && ZelMrspReplySetDuration(&second, 5) != nullptr &&
         ZelMrspReplySetBody(&second, &rb) != nullptr && ZelVector_ZelMrspReplyPushBack(&replyList, &second);
    ZelMrspRepliesContent content;
    ZelMrspReplies replies;
    ZelMrspResponse response;
    // The response is given transaction 12, the id that the request was changed to above, so the
    // two items belong together.
    ok = ok && m.Add(ZelMrspRepliesContentConstructWithReply(&content, &replyList, a), ZelMrspRepliesContentDestruct) &&
         m.Add(ZelMrspRepliesConstruct(&replies, "b@h", &content, ZelMrspGetVersion(), a), ZelMrspRepliesDestruct) &&
         m.Add(ZelMrspResponseConstruct(&response, &replies, 12, a), ZelMrspResponseDestruct);

    ZelMrspContent item;
    ZelVector_ZelMrspContent items;
    ZelVector_ZelMrspContentConstruct(&items, a);
    m.Add(&items, ZelVector_ZelMrspContentDestruct);
    // As with the bodies, one item variable gives two elements: it is pushed as the request,
    // switched to the response and pushed again.
    ok = ok && m.Add(ZelMrspContentConstructWithRequest(&item, &request, a), ZelMrspContentDestruct) &&
         ZelVector_ZelMrspContentPushBack(&items, &item) && ZelMrspContentSetResponse(&item, &response) != nullptr &&
         ZelVector_ZelMrspContentPushBack(&items, &item);
    // The packet is made last, once all its content exists, so an earlier failure leaves p
    // unconstructed. It is kept out of m because it has to outlive Release on success, which
    // leaves just one failure, that of setting the content, to be undone by hand.
    ok = ok && ZelMrspPacketConstruct(p, "mrsp:a@h", "mrsp:b@h", 2, a) != nullptr;
    if (ok && ZelMrspPacketSetContent(p, &items) == nullptr) {
        ZelMrspPacketDestruct(p);
        ok = false;
    }
    // Reached on both paths: the parts are no longer needed once the packet has its content, and a
    // failed build has to drop what it made.
    m.Release();
    return ok;
}

TEST(MrspRefusals, OtherBodiesNothingLeftBehind)
{
    ZelMrspInitialize();
    ZelMrspPacket full;
    // The reference text comes from a build with no refusals. The rounds below are compared with
    // it, so a build that reports success with something missing is caught.
    ASSERT_TRUE(OtherBodiesPacket(&full, ZelAllocatorGetDefault()));
    const std::string expected = PacketText(&full, true);
    ZelMrspPacketDestruct(&full);
    EXPECT_TRUE(XmllintAccepts(expected, true, true)) << expected;
    EXPECT_NE(expected.find("<reg><cred type=\"refreshToken\" key=\"k&quot;&amp;&lt;\"></cred></reg>"), std::string::npos);
    EXPECT_NE(expected.find("<sub suppressIfMatch=\"e&amp;1\"><rsrc>participants</rsrc><rsrc>participants</rsrc>"),
              std::string::npos);
    EXPECT_NE(expected.find("<reply result=\"200\">"), std::string::npos);
    // Reading fills in the atomic attribute that the builder did not set, and the next write shows
    // it as 0. The replaced piece is 10 characters long, the opening bracket, the 8 letters of
    // commands and a space, so the rest of the tag is kept.
    std::string reread = expected;
    reread.replace(reread.find("<commands "), 10, "<commands atomic=\"0\" ");
    std::size_t failures = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelMrspPacket p;
        // A false result means that p holds nothing, so the round ends without destructing it.
        if (!OtherBodiesPacket(&p, ledger)) {
            ++failures;
            return;
        }
        // The writer draws on the ledger too, and an exclamation mark stands for a write that was
        // refused. A round may thus fail in the build, the write or the parse, and what did
        // succeed must be complete.
        const std::string text = PacketText(&p, true, ledger);
        if (text != "!") {
            EXPECT_EQ(text, expected);
            ZelMrspPacket *parsed = ZelMrspPacketCreateFromXml(text.c_str(), 0, ledger);
            // NULL is accepted, since the refusal may fall inside the parse. A packet that does
            // come back must be whole; its text is written without the ledger, so that step is not
            // the one being refused.
            if (parsed != nullptr) {
                EXPECT_EQ(PacketText(parsed, true), reread);
                ZelMrspPacketDestroy(parsed);
            }
        }
        ZelMrspPacketDestruct(&p);
    });
    // Guards against a hollow pass: there must have been many rounds, and at least one refusal
    // must have struck the builder itself.
    EXPECT_GT(rounds, 100u);
    EXPECT_GT(failures, 0u);
    ZelMrspUninitialize();
}

// Every constructor and setter on the way to a full packet, its writer and its parse, and the
// URI constructors, under each refused allocation in turn: a refusal fails the step and leaves
// nothing allocated; what succeeds is whole.
TEST(MrspRefusals, NothingLeftBehind)
{
    ZelMrspInitialize();
    ZelMrspPacket full;
    ASSERT_TRUE(FullPacket(&full, ZelAllocatorGetDefault()));
    const std::string expected = PacketText(&full, true);
    ZelMrspPacketDestruct(&full);
    EXPECT_TRUE(XmllintAccepts(expected, true, true));
    std::string reread = expected;
    reread.replace(reread.find("<commands "), 10, "<commands atomic=\"0\" ");
    std::size_t failures = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // No early return here, unlike in the test of the other bodies: the URI part below runs in
        // each round, also when the packet could not be built.
        ZelMrspPacket p;
        if (!FullPacket(&p, ledger)) {
            ++failures;
        } else {
            const std::string text = PacketText(&p, true, ledger);
            if (text != "!") {
                EXPECT_EQ(text, expected);
                // The parsed packet's storage comes from the same ledger and goes back through
                // ZelMrspPacketDestroy, while p, which lives on the stack, is only destructed.
                ZelMrspPacket *parsed = ZelMrspPacketCreateFromXml(text.c_str(), 0, ledger);
                if (parsed != nullptr) {
                    EXPECT_EQ(PacketText(parsed, true), reread);
                    ZelMrspPacketDestroy(parsed);
                }
            }
            ZelMrspPacketDestruct(&p);
        }
        ZelMrspUri u;
        // The text has a user, a bracketed host, a port and a transport, so all the parts that a
        // URI can hold are filled while allocations are being refused.
        if (ZelMrspUriConstruct(&u, "mrsp:user@[::1]:5060;transport=TCP", ledger) != nullptr) {
            ZelMrspUri c;
            // When the copy fails, u is still whole and is destructed below; only a copy that was
            // made is destructed here.
            if (ZelMrspUriConstructCopy(&c, &u) != nullptr) {
                EXPECT_EQ(zeltest::Str(&c.transport), "TCP");
                ZelMrspUriDestruct(&c);
            }
            ZelMrspUriDestruct(&u);
        }
    });
    // The bounds keep the test from passing on an empty loop or on rounds in which the packet was
    // built without a single refusal.
    EXPECT_GT(rounds, 40u);
    EXPECT_GT(failures, 0u);
    ZelMrspUninitialize();
}

} // namespace
} // namespace mrsp_messages_test
