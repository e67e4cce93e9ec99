// Whole packets: one message holding every command body and every acknowledgement with every
// child, read and written back in the long and the compact form (each checked by xmllint and by
// Python's reader); the body kinds and their names; the processing mode's default and its
// unknown texts; dropped attributes; the envelope written alone and with items in order; the
// escaped envelope attributes; a conference control packet carried in a generic command; the
// version and result texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "Cncp/ZelCncp.h"
#include "Mrsp/ZelMrsp.h"
#include "Xml/ZelXsdParser.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestText.h"
#include "mrsp/ZelMrspTestKit.h"

namespace mrsp_packet_test {
namespace {

using zeltest::mrsp::kMrspNs;
using zeltest::mrsp::PacketText;
using zeltest::mrsp::XmllintAccepts;

const std::string kNs = std::string(" xmlns=\"") + ZELMRSP_NAMESPACE + "\"";
const std::string kZp = std::string(" xmlns=\"") + ZELPROTOCOL_NAMESPACE + "\"";
const std::string kMd = std::string(" xmlns=\"") + ZELMSDL_NAMESPACE + "\"";

class MrspModule {
public:
    MrspModule() { ok_ = ZelMrspInitialize(); }
    ~MrspModule()
    {
        if (ok_) ZelMrspUninitialize();
    }
    MrspModule(const MrspModule &) = delete;
    MrspModule &operator=(const MrspModule &) = delete;

private:
    bool ok_ = false;
};

std::string Dialog(unsigned local) { return "<dialogId" + kZp + "><local>" + std::to_string(local) + "</local></dialogId>"; }

std::string Command(unsigned local, const std::string &body) { return "<command>" + Dialog(local) + body + "</command>"; }

// One command of every body, each with every child it has, in the long form; then the same in
// the compact form. The unknown body and the foreign children stay as they were written.
struct Form {
    std::string initiate, answer, accept, reject, terminate, update, reg, unreg, term, sub, unsub, noti, generic,
        updateAck, regAck, subAck, auth, mismatch;
};

Form Long()
{
    Form f;
    f.initiate = "<sessionInitiate><displayText>Al &amp; &lt;Bo></displayText><conferenceList>c1</conferenceList>"
                 "<conferenceList>c2</conferenceList><capabilities><bandwidth" + kMd + ">512</bandwidth></capabilities>"
                 "<identity><name" + kZp + ">client</name><version" + kZp + ">1.2</version></identity><identity><name" +
                 kZp + ">os</name><version" + kZp + ">9</version></identity><expires>15</expires><focusFlag>false</focusFlag>"
                 "<to>mrsp:b@h</to><endpointId>ep1</endpointId><x:extra a=\"1\" xmlns:x=\"urn:tesmo:test\">t</x:extra>"
                 "</sessionInitiate>";
    f.answer = "<sessionAnswer><displayText>B</displayText><capabilities></capabilities><identity><name" + kZp +
               ">n</name><version" + kZp + ">v</version></identity><expires>30</expires><focusFlag>true</focusFlag>"
               "<endpointId>ep2</endpointId></sessionAnswer>";
    f.accept = "<sessionAccept><endpointId>ep1</endpointId></sessionAccept>";
    f.reject = "<sessionReject></sessionReject>";
    f.terminate = "<sessionTerminate><who>me</who><reason>3</reason></sessionTerminate>";
    f.update = "<sessionUpdate><capabilities><bandwidth" + kMd + ">64</bandwidth></capabilities></sessionUpdate>";
    f.reg = "<register><credentials type=\"accessToken\" key=\"k&quot;&amp;&lt;\"></credentials></register>";
    f.unreg = "<unregister></unregister>";
    f.term = "<terminate><reason>901</reason></terminate>";
    f.sub = "<subscribe suppressIfMatch=\"e1\"><resource>r1</resource><resource>r2</resource><resource>r3</resource>"
            "<package>participant</package><duration>60</duration><endpointId>ep</endpointId></subscribe>";
    f.unsub = "<unsubscribe><resource>r1</resource><package>participant</package><endpointId>ep</endpointId>"
              "</unsubscribe>";
    f.noti = "<notify><resource>r1</resource><package>p</package><event><p:list xmlns:p=\"urn:tesmo:test\"><p:i "
             "n=\"1\">a&amp;b</p:i></p:list></event><eTag>dummy&amp;Etag</eTag></notify>";
    f.generic = "<genericCommand protocol=\"X&amp;Y\"><content><d xmlns=\"urn:tesmo:test\">&lt;</d></content>"
                "</genericCommand>";
    f.updateAck = "<sessionUpdateAck><capabilities></capabilities></sessionUpdateAck>";
    f.regAck = "<registerAck><userId>u1</userId><accessToken>at</accessToken><refreshToken>rt</refreshToken>"
               "</registerAck>";
    f.subAck = "<subscribeAck><duration>60</duration></subscribeAck>";
    f.auth = "<authinfo" + kZp + " algorithm=\"md5\">secret</authinfo>";
    f.mismatch = "<versionMismatch id=\"v\" currentVersion=\"3\"></versionMismatch>";
    return f;
}

Form Compact()
{
    Form f;
    f.initiate = "<sInit><dt>Al &amp; &lt;Bo></dt><conf>c1</conf><conf>c2</conf><caps><bw" + kMd + ">512</bw></caps>"
                 "<id><n" + kZp + ">client</n><v" + kZp + ">1.2</v></id><id><n" + kZp + ">os</n><v" + kZp +
                 ">9</v></id><exp>15</exp><ff>false</ff><to>mrsp:b@h</to><epId>ep1</epId>"
                 "<x:extra a=\"1\" xmlns:x=\"urn:tesmo:test\">t</x:extra></sInit>";
    f.answer = "<sAns><dt>B</dt><caps></caps><id><n" + kZp + ">n</n><v" + kZp + ">v</v></id><exp>30</exp><ff>true</ff>"
               "<epId>ep2</epId></sAns>";
    f.accept = "<sAcc><epId>ep1</epId></sAcc>";
    f.reject = "<sRej></sRej>";
    f.terminate = "<sTerm><who>me</who><rsn>3</rsn></sTerm>";
    f.update = "<sUpd><caps><bw" + kMd + ">64</bw></caps></sUpd>";
    f.reg = "<reg><cred type=\"accessToken\" key=\"k&quot;&amp;&lt;\"></cred></reg>";
    f.unreg = "<unreg></unreg>";
    f.term = "<term><reason>901</reason></term>";
    f.sub = "<sub suppressIfMatch=\"e1\"><rsrc>r1</rsrc><rsrc>r2</rsrc><rsrc>r3</rsrc><pkg>participant</pkg>"
            "<dur>60</dur><endpointId>ep</endpointId></sub>";
    f.unsub = "<unsub><rsrc>r1</rsrc><pkg>participant</pkg><endpointId>ep</endpointId></unsub>";
    f.noti = "<noti><rsrc>r1</rsrc><pkg>p</pkg><evt><p:list xmlns:p=\"urn:tesmo:test\"><p:i n=\"1\">a&amp;b</p:i>"
             "</p:list></evt><et>dummy&amp;Etag</et></noti>";
    f.generic = "<genCmd protocol=\"X&amp;Y\"><cnt><d xmlns=\"urn:tesmo:test\">&lt;</d></cnt></genCmd>";
    f.updateAck = "<sUpdAck><caps></caps></sUpdAck>";
    f.regAck = "<regAck><uid>u1</uid><atoken>at</atoken><rtoken>rt</rtoken></regAck>";
    f.subAck = "<subAck><dur>60</dur></subAck>";
    f.auth = "<auth" + kZp + " algorithm=\"md5\">secret</auth>";
    f.mismatch = "<verMis id=\"v\" currentVersion=\"3\"></verMis>";
    return f;
}

// The packet of a form: a request of every command body (the first with authentication, one
// unknown body, one without a body), a response of every acknowledgement, a version mismatch,
// an ack and a foreign item, in this order.
std::string Packet(const Form &f)
{
    std::string commands;
    const std::string bodies[] = {f.initiate, f.answer, f.accept, f.reject, f.terminate, f.update, f.reg,
                                  f.unreg,    f.term,   f.sub,    f.unsub,  f.noti,      f.generic};
    unsigned local = 1;
    commands += "<command>" + Dialog(local++) + f.auth + bodies[0] + "</command>";
    for (std::size_t i = 1; i < std::size(bodies); ++i) commands += Command(local++, bodies[i]);
    commands += Command(local++, "<y:odd k=\"&quot;\" xmlns:y=\"urn:tesmo:test\"><y:c></y:c></y:odd>");
    commands += Command(local++, "");
    std::string replies;
    for (const std::string *ack : {&f.updateAck, &f.regAck, &f.subAck})
        replies += "<reply result=\"200\">" + Dialog(local++) + *ack + "</reply>";
    replies += "<reply result=\"421\">" + Dialog(local++) + "<errorInfo>busy &amp; more</errorInfo>"
               "<duration>5</duration></reply>";
    return "<packet" + kNs + " srcUri=\"mrsp:a@h;transport=TCP\" dstUri=\"mrsp:b@h\" version=\"2\">"
           "<request transactionId=\"7\"><commands atomic=\"2\" version=\"1\" to=\"t\" from=\"f\"><from>a@h</from>" +
           commands + "</commands></request><response transactionId=\"6\"><replies version=\"1\" to=\"t\"><from>b@h</from>" +
           replies + "</replies></response><response transactionId=\"5\"><replies version=\"1\"><from>b@h</from>" +
           f.mismatch + "</replies></response><ack>6</ack><z:q xmlns:z=\"urn:tesmo:test\"></z:q></packet>";
}

const ZelMrspPacketImpl *Impl(const ZelMrspPacket *p) { return ZelMrspPacketGetImpl_(p); }
ZelSizeT Items(const ZelMrspPacket *p)
{
    return (Impl(p)->presence[0] & 1u) != 0 ? ZelVector_ZelMrspContentSize(&Impl(p)->content) : 0;
}
const ZelMrspContentImpl *Item(const ZelMrspPacket *p, ZelSizeT i)
{
    return ZelMrspContentGetImpl_(ZelVector_ZelMrspContentAt(&Impl(p)->content, i));
}
const ZelMrspCommandsImpl *Commands(const ZelMrspPacket *p)
{
    const ZelMrspRequestImpl *r = ZelMrspRequestGetImpl_(&Item(p, 0)->value.request);
    return ZelMrspCommandsGetImpl_(&ZelMrspRequestS0GetImpl_(&r->content)->commands);
}
const ZelMrspCommandsAttrsImpl *CommandsAttrs(const ZelMrspPacket *p)
{
    return ZelMrspCommandsAttrsGetImpl_(&Commands(p)->attributes);
}
const ZelMrspCommandBody *Body(const ZelMrspPacket *p, ZelSizeT i)
{
    const ZelVector_ZelMrspCommand *list = &ZelMrspCommandsS0GetImpl_(&Commands(p)->content)->command;
    return &ZelMrspCommandGetImpl_(ZelVector_ZelMrspCommandAt(list, i))->content;
}

TEST(MrspPackets, EveryBodyReadInEitherFormAndWrittenInBoth)
{
    MrspModule module;
    const std::string longText = Packet(Long());
    const std::string compactText = Packet(Compact());
    for (const std::string &input : {longText, compactText}) {
        ZelMrspPacket *p = ZelMrspPacketCreateFromXml(input.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(p, nullptr) << input;
        EXPECT_EQ(PacketText(p, false), longText);
        EXPECT_EQ(PacketText(p, true), compactText);
        ZelMrspPacketDestroy(p);
    }
    EXPECT_TRUE(XmllintAccepts(longText, false, true));
    EXPECT_TRUE(XmllintAccepts(compactText, true, true));
}

TEST(MrspPackets, BodyKindsAndTheirNames)
{
    MrspModule module;
    ZelMrspPacket *p = ZelMrspPacketCreateFromXml(Packet(Compact()).c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(p, nullptr);
    const char *const names[] = {"sessionInitiate", "sessionAnswer", "sessionAccept", "sessionReject",
                                 "sessionTerminate", "sessionUpdate", "register", "unregister", "terminate",
                                 "subscribe", "unsubscribe", "notify", "genericCommand", "unparsed"};
    for (ZelUint32 kind = 1; kind <= 14; ++kind) {
        EXPECT_EQ(ZelMrspCommandBodyGetChoice(Body(p, kind - 1)), kind);
        EXPECT_STREQ(ZelMrspCommandBodyGetChoiceName(kind), names[kind - 1]);
    }
    // The unknown body is kept as its text; the command with its header alone has no body.
    EXPECT_EQ(zeltest::Str(&ZelMrspCommandBodyGetImpl_(Body(p, 13))->value.unparsed),
              "<y:odd k=\"&quot;\" xmlns:y=\"urn:tesmo:test\"><y:c></y:c></y:odd>");
    EXPECT_EQ(ZelMrspCommandBodyGetChoice(Body(p, 14)), 0u);
    EXPECT_STREQ(ZelMrspCommandBodyGetChoiceName(0), "Unknown enum");
    EXPECT_STREQ(ZelMrspCommandBodyGetChoiceName(15), "Unknown enum");
    EXPECT_EQ(CommandsAttrs(p)->atomic, ZelMrspCommandsAttrsAtomic2);
    // Items in document order: request, two responses, ack, foreign element.
    ASSERT_EQ(Items(p), 5u);
    const ZelUint32 kinds[] = {1, 2, 2, 3, 4};
    for (ZelSizeT i = 0; i < 5; ++i) EXPECT_EQ(Item(p, i)->choice, kinds[i]) << i;
    EXPECT_EQ(Item(p, 3)->value.ack, 6u);
    ZelMrspPacketDestroy(p);
}

// The processing mode: absent reads as 0 and is written back; each of the four texts reads as
// its value; another text reads as the value past them, written as an empty text (which the
// receiving stack refuses), never as 0.
TEST(MrspPackets, ProcessingModeDefaultAndUnknownTexts)
{
    MrspModule module;
    struct Case {
        const char *attribute;
        ZelUint32 value;
        const char *written;
    } cases[] = {
        {"", ZelMrspCommandsAttrsAtomic0, " atomic=\"0\""},
        {" atomic=\"3\"", ZelMrspCommandsAttrsAtomic3, " atomic=\"3\""},
        {" atomic=\"1\"", ZelMrspCommandsAttrsAtomic1, " atomic=\"1\""},
        {" atomic=\"yes\"", ZelMrspCommandsAttrsAtomicUnknown, " atomic=\"\""},
        {" atomic=\"\"", ZelMrspCommandsAttrsAtomicUnknown, " atomic=\"\""},
    };
    for (const Case &c : cases) {
        const std::string head = "<packet" + kNs + " srcUri=\"s\" dstUri=\"d\" version=\"2\"><request transactionId=\"1\"><commands";
        const std::string tail = " version=\"1\"><from>a</from>" + Command(1, "<sRej></sRej>") + "</commands></request></packet>";
        ZelLogCapture log("warning");
        ZelMrspPacket *p = ZelMrspPacketCreateFromXml((head + c.attribute + tail).c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(p, nullptr) << c.attribute;
        EXPECT_EQ(CommandsAttrs(p)->atomic, c.value) << c.attribute;
        EXPECT_EQ(PacketText(p, true), head + c.written + tail) << c.attribute;
        ZelMrspPacketDestroy(p);
    }
}

// Attributes that no element declares are dropped on reading, "unparsed" and "isFocus" among
// them, on every element of the message.
TEST(MrspPackets, UndeclaredAttributesDropped)
{
    MrspModule module;
    const std::string x = " unparsed=\"u\" isFocus=\"true\" q:o=\"1\" xmlns:q=\"urn:tesmo:test\"";
    const std::string in = "<packet" + kNs + x + " srcUri=\"s\" dstUri=\"d\" version=\"2\"><request" + x +
                           " transactionId=\"1\"><commands" + x + " version=\"1\"><from>a</from><command" + x + ">" +
                           Dialog(1) + "<sAcc" + x + "><epId>e</epId></sAcc></command></commands></request><response" +
                           x + " transactionId=\"2\"><replies" + x + " version=\"1\"><from>a</from><reply" + x +
                           " result=\"200\">" + Dialog(2) + "<regAck" + x + "><uid>u</uid></regAck></reply></replies>"
                           "</response></packet>";
    ZelMrspPacket *p = ZelMrspPacketCreateFromXml(in.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PacketText(p, true),
              "<packet" + kNs + " srcUri=\"s\" dstUri=\"d\" version=\"2\"><request transactionId=\"1\"><commands "
              "atomic=\"0\" version=\"1\"><from>a</from>" + Command(1, "<sAcc><epId>e</epId></sAcc>") +
              "</commands></request><response transactionId=\"2\"><replies version=\"1\"><from>a</from><reply "
              "result=\"200\">" + Dialog(2) + "<regAck><uid>u</uid></regAck></reply></replies></response></packet>");
    ZelMrspPacketDestroy(p);
}

// The envelope written alone; a version-1 packet still parses (the protocol refuses it); a
// document that is no packet does not.
TEST(MrspPackets, EnvelopeAndVersions)
{
    MrspModule module;
    ZelMrspPacket p;
    ASSERT_NE(ZelMrspPacketConstruct(&p, "mrsp:a@h", "mrsp:b@h", 2, ZelAllocatorGetDefault()), nullptr);
    const std::string empty = "<packet" + kNs + " srcUri=\"mrsp:a@h\" dstUri=\"mrsp:b@h\" version=\"2\"></packet>";
    EXPECT_EQ(PacketText(&p, true), empty);
    EXPECT_EQ(PacketText(&p, false), empty);
    EXPECT_TRUE(XmllintAccepts(empty, true, true));
    ZelMrspPacketDestruct(&p);

    ZelMrspPacket *one = ZelMrspPacketCreateFromXml(
        "<packet xmlns=\"urn:other\" srcUri=\"s\" dstUri=\"d\" version=\"1\"></packet>", 0, ZelAllocatorGetDefault());
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(ZelMrspPacketAttrsGetImpl_(&Impl(one)->attributes)->version, 1u);
    EXPECT_EQ(Items(one), 0u);
    ZelMrspPacketDestroy(one);

    EXPECT_EQ(ZelMrspGetVersion(), 1u);
    EXPECT_EQ(ZelMrspPacketCreateFromXml(nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelMrspPacketCreateFromXml("<packet/>", 0, nullptr), nullptr);
    const ZelXsdParticle *const *roots = ZelMrspGetRootElements();
    ASSERT_NE(roots[0], nullptr);
    EXPECT_EQ(roots[1], nullptr);
    {
        ZelLogCapture log("error");
        EXPECT_EQ(ZelMrspPacketCreateFromXml("<commands version=\"1\"><from>a</from></commands>", 0,
                                             ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_EQ(ZelMrspPacketCreateFromXml("<packet srcUri=\"s\"", 0, ZelAllocatorGetDefault()), nullptr);
    }
}

// A request built as the stack builds one: inside a packet it declares nothing, neither does its
// command list; written alone under no namespace, the request declares nothing and its command
// list declares the media router namespace.
TEST(MrspPackets, RequestDeclaresTheNamespaceOnlyWhereTheScopeDiffers)
{
    MrspModule module;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelMrspSessionReject reject;
    ASSERT_NE(ZelMrspSessionRejectConstruct(&reject, a), nullptr);
    ZelMrspCommandBody body;
    ASSERT_NE(ZelMrspCommandBodyConstructWithSessionReject(&body, &reject, a), nullptr);
    ZelProtocolDialogId id;
    ASSERT_NE(ZelProtocolDialogIdConstruct(&id, 4, a), nullptr);
    ZelProtocolHeaderInfo header;
    ASSERT_NE(ZelProtocolHeaderInfoConstruct(&header, &id, a), nullptr);
    ZelMrspCommand command;
    ASSERT_NE(ZelMrspCommandConstruct(&command, &header, &body, a), nullptr);
    ZelVector_ZelMrspCommand list;
    ASSERT_NE(ZelVector_ZelMrspCommandConstructN(&list, 1, &command, a), nullptr);
    ZelMrspCommands commands;
    ASSERT_NE(ZelMrspCommandsConstruct(&commands, "me", &list, ZelMrspGetVersion(), a), nullptr);
    ZelMrspRequest request;
    ASSERT_NE(ZelMrspRequestConstruct(&request, &commands, 9, a), nullptr);

    ZelString out;
    ZelStringConstructDefault(&out, a);
    ASSERT_TRUE(ZelMrspRequestEncodeElement(&request, "request", "", "", 1, &out));
    const std::string commandsText = "<commands version=\"1\"><from>me</from>" + Command(4, "<sRej></sRej>") + "</commands>";
    EXPECT_EQ(zeltest::Str(&out), "<request transactionId=\"9\"><commands" + kNs + commandsText.substr(9) + "</request>");
    ZelStringDestruct(&out);

    ZelMrspPacket p;
    ASSERT_NE(ZelMrspPacketConstruct(&p, "s", "d", 2, a), nullptr);
    ZelMrspContent item;
    ASSERT_NE(ZelMrspContentConstructWithRequest(&item, &request, a), nullptr);
    ZelVector_ZelMrspContent items;
    ASSERT_NE(ZelVector_ZelMrspContentConstructN(&items, 1, &item, a), nullptr);
    ASSERT_NE(ZelMrspPacketSetContent(&p, &items), nullptr);
    const std::string text = PacketText(&p, true);
    EXPECT_EQ(text, "<packet" + kNs + " srcUri=\"s\" dstUri=\"d\" version=\"2\"><request transactionId=\"9\">" +
                        commandsText + "</request></packet>");
    EXPECT_TRUE(XmllintAccepts(text, true, true));

    ZelMrspPacketDestruct(&p);
    ZelVector_ZelMrspContentDestruct(&items);
    ZelMrspContentDestruct(&item);
    ZelMrspRequestDestruct(&request);
    ZelMrspCommandsDestruct(&commands);
    ZelVector_ZelMrspCommandDestruct(&list);
    ZelMrspCommandDestruct(&command);
    ZelProtocolHeaderInfoDestruct(&header);
    ZelProtocolDialogIdDestruct(&id);
    ZelMrspCommandBodyDestruct(&body);
    ZelMrspSessionRejectDestruct(&reject);
}

// The envelope's texts come from outside (URIs a peer gave): escaped like every attribute, so the
// packet stays one well-formed document that reads back to the same texts.
TEST(MrspPackets, EnvelopeAttributesEscaped)
{
    MrspModule module;
    ZelMrspPacket p;
    ASSERT_NE(ZelMrspPacketConstruct(&p, "mrsp:\"a\"&<b>@h", "mrsp:x\ty@h", 2, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelMrspPacketSetViaCStr(&p, "r\"1"), nullptr);
    const std::string text = PacketText(&p, true);
    EXPECT_EQ(text, "<packet" + kNs + " srcUri=\"mrsp:&quot;a&quot;&amp;&lt;b>@h\" dstUri=\"mrsp:x&#9;y@h\" "
                                      "via=\"r&quot;1\" version=\"2\"></packet>");
    ZelMrspPacket *back = ZelMrspPacketCreateFromXml(text.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(back, nullptr);
    const ZelMrspPacketAttrsImpl *attrs = ZelMrspPacketAttrsGetImpl_(&Impl(back)->attributes);
    EXPECT_EQ(zeltest::Str(&attrs->srcUri), "mrsp:\"a\"&<b>@h");
    EXPECT_EQ(zeltest::Str(&attrs->dstUri), "mrsp:x\ty@h");
    EXPECT_EQ(zeltest::Str(&attrs->via), "r\"1");
    ZelMrspPacketDestroy(back);
    ZelMrspPacketDestruct(&p);
}

// A conference control packet tunnelled in a generic command survives the write and the parse
// of the carrying packet, and parses as itself afterwards; content that is no well-formed XML is
// never placed in a packet.
TEST(MrspPackets, GenericCommandCarriesAConferenceControlPacket)
{
    MrspModule module;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelCncpPacket cncp;
    ASSERT_NE(ZelCncpPacketConstruct(&cncp, "cncp:a", "cncp:\"b\"", 2, a), nullptr);
    ZelString inner;
    ZelStringConstructDefault(&inner, a);
    ASSERT_TRUE(ZelCncpPacketEncodeRoot(&cncp, 1, &inner));
    ZelCncpPacketDestruct(&cncp);

    struct Case {
        std::string content;
        bool written;
    } cases[] = {
        {zeltest::Str(&inner), true},
        {"", true},
        {"text &amp; <a><b/></a><!-- c -->", true},
        {"<a>", false},
        {"</cnt><x>", false},
        {"</w><w>", false},
        {"a & b", false},
        {"<a b=\"1></a>", false},
        {std::string("\x01"), false},
    };
    for (const Case &c : cases) {
        ZelMrspGenericCommand g;
        ASSERT_NE(ZelMrspGenericCommandConstruct(&g, c.content.c_str(), "CNCP", a), nullptr);
        ZelString out;
        ZelStringConstructDefault(&out, a);
        const bool ok = ZelMrspGenericCommandEncode(&g, "genCmd", "", "", kMrspNs, 1, &out);
        EXPECT_EQ(ok, c.written) << c.content;
        if (ok) EXPECT_EQ(zeltest::Str(&out), "<genCmd protocol=\"CNCP\"><cnt>" + c.content + "</cnt></genCmd>");
        ZelStringDestruct(&out);
        ZelMrspGenericCommandDestruct(&g);
    }

    const std::string text = "<packet" + kNs + " srcUri=\"s\" dstUri=\"d\" version=\"2\"><request transactionId=\"1\">"
                             "<commands atomic=\"0\" version=\"1\"><from>a</from>" +
                             Command(1, "<genCmd protocol=\"CNCP\"><cnt>" + zeltest::Str(&inner) + "</cnt></genCmd>") +
                             "</commands></request></packet>";
    ZelMrspPacket *p = ZelMrspPacketCreateFromXml(text.c_str(), 0, a);
    ASSERT_NE(p, nullptr);
    // The content is kept as the parser rebuilt it (namespace declarations after the attributes);
    // written and read again, the carrying packet stays the same.
    const std::string written = PacketText(p, true);
    ZelMrspPacket *again2 = ZelMrspPacketCreateFromXml(written.c_str(), 0, a);
    ASSERT_NE(again2, nullptr);
    EXPECT_EQ(PacketText(again2, true), written);
    ZelMrspPacketDestroy(again2);
    const ZelMrspGenericCommandImpl *g = ZelMrspGenericCommandGetImpl_(&ZelMrspCommandBodyGetImpl_(Body(p, 0))->value.genericCommand);
    EXPECT_EQ(ZelMrspGenericCommandAttrsGetImpl_(&g->attributes)->protocol.size, 4u);
    const std::string carried = zeltest::Str(&ZelMrspGenericCommandS0GetImpl_(&g->content)->content);
    EXPECT_EQ(written.find("<cnt>" + carried + "</cnt>") != std::string::npos, true);
    ZelCncpPacket *back = ZelCncpPacketCreateFromXml(carried.c_str(), 0, a);
    ASSERT_NE(back, nullptr);
    ZelString again;
    ZelStringConstructDefault(&again, a);
    ASSERT_TRUE(ZelCncpPacketEncodeRoot(back, 1, &again));
    EXPECT_EQ(zeltest::Str(&again), zeltest::Str(&inner));
    ZelStringDestruct(&again);
    ZelCncpPacketDestroy(back);
    ZelMrspPacketDestroy(p);
    ZelStringDestruct(&inner);
}

// A command and a reply derive from the header: read in any order (as the protocol stack reads
// packets), a header member that follows the derived content, or the whole header after it, is
// read into the header, not taken by the reply body's wildcard or refused; derived content after
// it goes on where it stopped. Each is written back in the schema's order. Read in order, a header
// member after a command's body is refused. With allocations refused in turn the parse keeps all
// or fails, and leaves nothing behind.
TEST(MrspPackets, AHeaderMemberAfterTheDerivedContentIsKept)
{
    MrspModule module;
    const std::string auth = "<authinfo" + kZp + " algorithm=\"md5\">secret</authinfo>";
    const auto request = [](const std::string &command) {
        return "<packet" + kNs + " srcUri=\"\" dstUri=\"\" version=\"2\"><request transactionId=\"7\"><commands atomic=\"0\" "
               "version=\"1\"><from>a@h</from>" + command + "</commands></request></packet>";
    };
    const auto response = [](const std::string &reply) {
        return "<packet" + kNs + " srcUri=\"\" dstUri=\"\" version=\"2\"><response transactionId=\"6\"><replies "
               "version=\"1\"><from>b@h</from>" + reply + "</replies></response></packet>";
    };
    const std::string unreg = "<unregister></unregister>";
    const std::string regAck = "<registerAck><userId>u</userId></registerAck>";
    const struct Case {
        const char *what;
        std::string in, out;
    } cases[] = {
        {"a command's authentication after its body", request("<command>" + Dialog(1) + unreg + auth + "</command>"),
         request("<command>" + Dialog(1) + auth + unreg + "</command>")},
        {"a command's whole header after its body", request("<command>" + unreg + Dialog(1) + auth + "</command>"),
         request("<command>" + Dialog(1) + auth + unreg + "</command>")},
        {"a reply's authentication after its error, not its body",
         response("<reply result=\"421\">" + Dialog(2) + "<errorInfo>busy</errorInfo>" + auth + "</reply>"),
         response("<reply result=\"421\">" + Dialog(2) + auth + "<errorInfo>busy</errorInfo></reply>")},
        {"a reply's content goes on after the authentication",
         response("<reply result=\"421\">" + Dialog(2) + "<errorInfo>busy</errorInfo>" + auth + "<duration>5</duration>" +
                  "</reply>"),
         response("<reply result=\"421\">" + Dialog(2) + auth + "<errorInfo>busy</errorInfo><duration>5</duration></reply>")},
        {"a reply's authentication after its acknowledgement",
         response("<reply result=\"200\">" + Dialog(3) + regAck + auth + "</reply>"),
         response("<reply result=\"200\">" + Dialog(3) + auth + regAck + "</reply>")},
        {"every member in its place", response("<reply result=\"200\">" + Dialog(3) + auth + regAck + "</reply>"),
         response("<reply result=\"200\">" + Dialog(3) + auth + regAck + "</reply>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZelMrspPacket *p = ZelMrspPacketCreateFromXml(c.in.c_str(), ZEL_XSDPARSERFLAG_TreatSeqAsAll, ZelAllocatorGetDefault());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(PacketText(p, false), c.out);
        ZelMrspPacketDestroy(p);
        // The written form reads back to itself.
        p = ZelMrspPacketCreateFromXml(c.out.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(PacketText(p, false), c.out);
        ZelMrspPacketDestroy(p);
    }
    // In order, the schema's sequence holds: the header cannot follow the command's body.
    {
        ZelLogCapture log("error@ZelXsdParser");
        EXPECT_EQ(ZelMrspPacketCreateFromXml(cases[0].in.c_str(), 0, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(log.Count("Element <authinfo> of the base of ZelMrspCommand is out of its place"), 1u);
    }
    const Case &c = cases[3];
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelMrspPacket *p = ZelMrspPacketCreateFromXml(c.in.c_str(), ZEL_XSDPARSERFLAG_TreatSeqAsAll, ledger);
        if (p == nullptr) return;
        ledger.refuseNone();
        EXPECT_EQ(PacketText(p, false, ledger), c.out);
        ZelMrspPacketDestroy(p);
    });
}

// Python's own XML reader reads each written packet, and sees the bodies in the media router
// namespace and the header's and descriptions' children in theirs.
TEST(MrspPeers, PythonReadsEveryPacketInItsNamespaces)
{
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("xml.etree.ElementTree"), "Debian's python3 (package python3)");
    MrspModule module;
    ZelTempDir dir("zelmrsp");
    {
        std::ofstream lines(dir.Path("docs.txt"));
        lines << Packet(Long()) << '\n' << Packet(Compact()) << '\n';
    }
    zeltest::PeerProcess peer(ZEL_XML_NS_PEER_SCRIPT, {dir.Path("docs.txt")});
    const std::string m = std::string("{") + ZELMRSP_NAMESPACE + "}";
    const std::string z = std::string("{") + ZELPROTOCOL_NAMESPACE + "}";
    for (int i = 0; i < 2; ++i) {
        const std::string seen = peer.ReadLine(std::chrono::seconds(20));
        ASSERT_EQ(seen.rfind("DOC " + m + "packet " + m + "request " + m + "commands " + m + "from " + m + "command " + z +
                                 "dialogId " + z + "local " + z + (i == 0 ? "authinfo " : "auth ") + m +
                                 (i == 0 ? "sessionInitiate " : "sInit "),
                             0),
                  0u)
            << seen;
        EXPECT_NE(seen.find(m + "ack {urn:tesmo:test}q"), std::string::npos) << seen;
    }
    EXPECT_EQ(peer.ReadLine(std::chrono::seconds(20)), "END");
}

} // namespace
} // namespace mrsp_packet_test
