// Conference control carried in iq stanzas: a command list and its replies are read into the
// conference control schema's own types (what the conference control code reads) and written
// back as they came; an undeclared child among them is skipped where it stands, reported, and
// what follows it is still read.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelCncpXsd.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelXsdTestDoc.h"

// Its own namespace: the folder's tests are compiled together.
namespace xmppiqcncp {
namespace {

using zeltest::Str;
using zeltest::XsdDoc;
using zeltest::XsdWritten;

// As a connection reads stanzas: sequences in any order, values validated.
constexpr ZelUint32 kStanzaParseFlags =
    ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

const std::string kIqStart = "<iq xmlns=\"jabber:client\" id=\"c1\" type=\"set\">";
const std::string kCncp = std::string(" xmlns=\"") + ZELCNCP_NAMESPACE + "\"";
const std::string kDialog = std::string("<dialogId xmlns=\"") + ZELPROTOCOL_NAMESPACE + "\"><local>3</local></dialogId>";

class XmppIqCncp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }

    std::string Written(const ZelXmppIq *iq) { return XsdWritten(ledger, ZelXmppIqEncode, iq, "iq", "jabber:client", ""); }

    ZelLedgerAllocator ledger;
};

const ZelXmppIqContentImpl *Content(const ZelXmppIq *iq)
{
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(iq)->S0);
    return ZelXmppIqContentGetImpl_(&s0->content);
}

const ZelCncpCommandsS0Impl *Commands(const ZelXmppIq *iq, const ZelCncpCommandsAttrsImpl **attrs = nullptr)
{
    const ZelXmppIqContentImpl *c = Content(iq);
    if (c->choice != ZEL_XMPPIQCONTENT_Commands) return nullptr;
    const ZelCncpCommandsImpl *impl = ZelCncpCommandsGetImpl_(&c->value.commands);
    if (attrs != nullptr) *attrs = ZelCncpCommandsAttrsGetImpl_(&impl->attributes);
    return ZelCncpCommandsS0GetImpl_(&impl->content);
}

// The conference named by the join that the list's command at `i` holds ("" for another kind).
std::string JoinedConference(const ZelCncpCommandsS0Impl *s0, ZelSizeT i)
{
    const ZelCncpCommandImpl *command = ZelCncpCommandGetImpl_(ZelVector_ZelCncpCommandAt(&s0->command, i));
    const ZelCncpCommandBodyImpl *body = ZelCncpCommandBodyGetImpl_(&command->content);
    if (body->choice != ZelCncpCommandBodyKindConferenceJoin) return "";
    const ZelCncpConferenceJoinImpl *join = ZelCncpConferenceJoinGetImpl_(&body->value.conferenceJoin);
    return Str(&ZelCncpConferenceJoinS0GetImpl_(&join->content)->conference);
}

TEST_F(XmppIqCncp, CommandListIsReadIntoTheConferenceControlTypesAndWrittenBack)
{
    const std::string text = kIqStart + "<commands" + kCncp + " atomic=\"2\" version=\"5\" from=\"me@x/r\"><from>me@x/r</from>" +
                             "<command>" + kDialog + "<conferenceJoin><conference>room&amp;1</conference><password>p</password>" +
                             "</conferenceJoin></command>" + "<command>" + kDialog +
                             "<conferenceLeave><conference>old</conference><reason>4</reason></conferenceLeave></command>" +
                             "</commands></iq>";
    XsdDoc doc(&ZelXmppClientIqSchema, text, ledger, true, kStanzaParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelCncpCommandsAttrsImpl *attrs = nullptr;
    const ZelCncpCommandsS0Impl *s0 = Commands(doc.as<ZelXmppIq>(), &attrs);
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(attrs->version, 5u);
    EXPECT_EQ(attrs->atomic, ZelCncpCommandsAttrsAtomic(2));
    EXPECT_EQ(Str(&s0->from), "me@x/r");
    ASSERT_EQ(ZelVector_ZelCncpCommandSize(&s0->command), 2u);
    EXPECT_EQ(JoinedConference(s0, 0), "room&1");
    const ZelCncpCommandImpl *second = ZelCncpCommandGetImpl_(ZelVector_ZelCncpCommandAt(&s0->command, 1));
    EXPECT_EQ(ZelCncpCommandBodyGetChoice(&second->content), ZelUint32(ZelCncpCommandBodyKindConferenceLeave));
    EXPECT_EQ(Written(doc.as<ZelXmppIq>()), text);

    // A list built by the conference control code goes out in an iq the same way.
    ZelXmppIqContent content;
    ASSERT_NE(ZelXmppIqContentConstructCommands(&content, &Content(doc.as<ZelXmppIq>())->value.commands, ledger), nullptr);
    ZelXmppIq iq;
    ASSERT_NE(ZelXmppIqConstructWithValues(&iq, "c1", ZEL_XMPPIQATTRSTYPE_Set, ledger), nullptr);
    ASSERT_NE(ZelXmppIqSetContent(&iq, &content), nullptr);
    ZelXmppIqContentDestruct(&content);
    EXPECT_EQ(Written(&iq), text);
    ZelXmppIqDestruct(&iq);
}

TEST_F(XmppIqCncp, RepliesAreReadIntoTheConferenceControlTypesAndWrittenBack)
{
    struct Case {
        const char *what;
        std::string payload;
        ZelUint32 kind; // of the replies' content
    } cases[] = {
        {"a reply per command",
         "<replies" + kCncp + " version=\"5\"><from>focus@x</from><reply result=\"200\">" + kDialog +
             "<subscribeAck><duration>60</duration></subscribeAck></reply><reply result=\"403\">" + kDialog +
             "<errorInfo>no &lt;entry></errorInfo></reply></replies>",
         ZelCncpRepliesContentKindReply},
        {"the version the sender speaks",
         "<replies" + kCncp +
             " version=\"5\"><from>focus@x</from><versionMismatch id=\"v\" currentVersion=\"6\"></versionMismatch></replies>",
         ZelCncpRepliesContentKindVersionMismatch},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "<iq xmlns=\"jabber:client\" id=\"c1\" type=\"result\">" + c.payload + "</iq>";
        XsdDoc doc(&ZelXmppClientIqSchema, text, ledger, true, kStanzaParseFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppIqContentImpl *content = Content(doc.as<ZelXmppIq>());
        ASSERT_EQ(content->choice, ZEL_XMPPIQCONTENT_Replies);
        const ZelCncpRepliesImpl *replies = ZelCncpRepliesGetImpl_(&content->value.replies);
        EXPECT_EQ(ZelCncpRepliesAttrsGetImpl_(&replies->attributes)->version, 5u);
        const ZelCncpRepliesS0Impl *s0 = ZelCncpRepliesS0GetImpl_(&replies->content);
        EXPECT_EQ(Str(&s0->from), "focus@x");
        const ZelCncpRepliesContentImpl *body = ZelCncpRepliesContentGetImpl_(&s0->repliesContent);
        ASSERT_EQ(body->choice, c.kind);
        if (c.kind == ZelCncpRepliesContentKindReply) {
            ASSERT_EQ(ZelVector_ZelCncpReplySize(&body->value.reply), 2u);
            const ZelCncpReplyImpl *first = ZelCncpReplyGetImpl_(ZelVector_ZelCncpReplyAt(&body->value.reply, 0));
            EXPECT_EQ(ZelCncpReplyAttrsGetImpl_(&first->attributes)->result, 200u);
            const ZelCncpReplyS0Impl *rs0 = ZelCncpReplyS0GetImpl_(&first->content);
            EXPECT_EQ(ZelCncpReplyBodyGetChoice(&rs0->replyBody), ZelUint32(ZelCncpReplyBodyKindSubscribeAck));
            const ZelCncpReplyImpl *second = ZelCncpReplyGetImpl_(ZelVector_ZelCncpReplyAt(&body->value.reply, 1));
            EXPECT_EQ(Str(&ZelCncpReplyS0GetImpl_(&second->content)->errorInfo), "no <entry>");
        }
        EXPECT_EQ(Written(doc.as<ZelXmppIq>()), text);
    }
}

// What the conference control schema does not declare: skipped where it stands with a warning,
// and the declared members before and after it are kept, so the iq still carries the commands.
TEST_F(XmppIqCncp, UndeclaredChildIsSkippedWhereItStandsAndTheRestIsRead)
{
    const std::string join = "<command>" + kDialog + "<conferenceJoin><conference>r</conference></conferenceJoin></command>";
    struct Case {
        const char *what;
        std::string inner;  // the content of commands as it arrives
        std::string kept;   // as it is written back
        ZelSizeT joins;
    } cases[] = {
        {"between the sender and the commands", "<from>f</from><mystery>x<deep></deep></mystery>" + join,
         "<from>f</from>" + join, 1},
        {"between two commands", "<from>f</from>" + join + "<mystery></mystery>" + join, "<from>f</from>" + join + join, 2},
        {"before the sender", "<mystery a=\"1\"></mystery><from>f</from>" + join, "<from>f</from>" + join, 1},
        // The command's body is its own, after the header it takes from the signalling schema.
        {"in a command ahead of its body",
         "<from>f</from><command>" + kDialog + "<mystery></mystery><conferenceJoin><conference>r</conference></conferenceJoin></command>",
         "<from>f</from>" + join, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZelLogCapture log("warning");
        const std::string open = kIqStart + "<commands" + kCncp + " atomic=\"0\" version=\"5\">";
        XsdDoc doc(&ZelXmppClientIqSchema, open + c.inner + "</commands></iq>", ledger, true, kStanzaParseFlags);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_EQ(log.Count("Skipping element <mystery>"), 1u);
        const ZelCncpCommandsS0Impl *s0 = Commands(doc.as<ZelXmppIq>());
        ASSERT_NE(s0, nullptr);
        EXPECT_EQ(Str(&s0->from), "f");
        ASSERT_EQ(ZelVector_ZelCncpCommandSize(&s0->command), c.joins);
        for (ZelSizeT i = 0; i < c.joins; ++i) EXPECT_EQ(JoinedConference(s0, i), "r");
        EXPECT_EQ(Written(doc.as<ZelXmppIq>()), open + c.kept + "</commands></iq>");
    }
}

// A command of another namespace is no undeclared child: the command body keeps it as its text.
TEST_F(XmppIqCncp, ForeignCommandIsKeptAsItsText)
{
    const std::string text = kIqStart + "<commands" + kCncp + " atomic=\"0\" version=\"5\"><from>f</from><command>" + kDialog +
                             "<x:poll xmlns:x=\"urn:example:foreign\">q</x:poll></command></commands></iq>";
    XsdDoc doc(&ZelXmppClientIqSchema, text, ledger, true, kStanzaParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelCncpCommandsS0Impl *s0 = Commands(doc.as<ZelXmppIq>());
    ASSERT_NE(s0, nullptr);
    ASSERT_EQ(ZelVector_ZelCncpCommandSize(&s0->command), 1u);
    const ZelCncpCommandImpl *command = ZelCncpCommandGetImpl_(ZelVector_ZelCncpCommandAt(&s0->command, 0));
    EXPECT_EQ(ZelCncpCommandBodyGetChoice(&command->content), ZelUint32(ZelCncpCommandBodyKindUnparsed));
    EXPECT_EQ(Written(doc.as<ZelXmppIq>()), text);
}

} // namespace
} // namespace xmppiqcncp
