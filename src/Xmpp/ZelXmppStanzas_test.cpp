// The stanzas iq, message and presence: written byte for byte (attribute order, namespaces of
// children, escaping), every iq payload read into its own alternative (conference control
// commands and replies into that schema's own types), message and presence
// children kept in the order they came whatever their kinds, the defaults a parse applies, the
// server stanzas, copy-on-write, and every allocation refused in turn leaving nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdEncode.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelCncpXsd.h"
#include "Xsd/ZelXmppChatStateXsd.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppMucXsd.h"
#include "Xsd/ZelXmppPingXsd.h"
#include "Xsd/ZelXmppRosterXsd.h"
#include "Xsd/ZelXmppServerStanzasXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "Xsd/ZelXmppTokenAuthXsd.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelXsdTestDoc.h"

namespace {

using zeltest::Str;
using zeltest::XsdDoc;
using zeltest::XsdWritten;

// As a connection reads stanzas: sequences in any order, values validated.
constexpr ZelUint32 kStanzaParseFlags =
    ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

// The schema's own namespace, which differs from the jabber:client that streams use. It is a macro
// so that it can be joined with neighbouring literals in the expected text.
#define STANZA_NS "http://tesmo.invalid/ns/ZelXmpp.xsd"

// Fixture shared by the tests. The ledger outlives the test body, while the XML layer is up only
// between SetUp and TearDown, so handles and documents must be gone by the end of the body.
class XmppStanzas : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }

    // As the stream writer writes a stanza of a client stream.
    template <class T, class F>
    std::string Client(F encode, const T *x, const char *name, bool *ok = nullptr)
    {
        // The stanza is written in jabber:client with no namespace in force around it, which is
        // why the expected texts carry xmlns on the outer tag while children of the same namespace
        // don't repeat it. The ok pointer may stay null when the caller compares only the text.
        return XsdWritten(ledger, encode, x, name, "jabber:client", "", ok);
    }

    // Passed to whatever a test builds or parses, except in the refusal test, whose lambda
    // receives an allocator of its own each round.
    ZelLedgerAllocator ledger;
};

// These helpers follow the handles from a stanza to the record of one of its groups. The pointers
// are borrowed from the stanza, so they must not be used once it, or the document it was parsed
// from, is gone.
const ZelXmppIqAttrsImpl *IqAttrs(const ZelXmppIq *iq) { return ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(iq)->attrs); }
const ZelXmppIqS0Impl *IqS0(const ZelXmppIq *iq) { return ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(iq)->S0); }
// Gives the attributes with their presence bits. For type both matter, since a default sets the
// value and the bit although nothing arrived.
const ZelXmppMessageAttrsImpl *MessageAttrs(const ZelXmppMessage *m)
{
    return ZelXmppMessageAttrsGetImpl_(&ZelXmppMessageGetImpl_(m)->attrs);
}
// Gives the two child lists and the error of a message, with one presence bit for each of the
// three.
const ZelXmppMessageS0Impl *MessageS0(const ZelXmppMessage *m) { return ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(m)->S0); }

// The ping the connection sends, and the iq attributes in their order whatever the setter order.
TEST_F(XmppStanzas, IqIsWrittenWithItsAttributesInOrderAndItsPayloadInItsNamespace)
{
    ZelXmppIq iq;
    ASSERT_NE(ZelXmppIqConstructWithValues(&iq, "1", ZEL_XMPPIQATTRSTYPE_Get, ledger), nullptr);
    ZelXmppIqContent content;
    ASSERT_NE(ZelXmppIqContentConstructPing(&content, 0, ledger), nullptr);
    // The iq keeps its own hold on the content: the local handle is destructed on the next line
    // and the ping is still written afterwards.
    ASSERT_NE(ZelXmppIqSetContent(&iq, &content), nullptr);
    ZelXmppIqContentDestruct(&content);
    EXPECT_EQ(Client(ZelXmppIqEncode, &iq, "iq"),
              "<iq xmlns=\"jabber:client\" id=\"1\" type=\"get\"><ping xmlns=\"urn:xmpp:ping\"></ping></iq>");
    // With no namespace passed, the iq tag declares none. The ping keeps its declaration because
    // its namespace belongs to the payload and not to the stream.
    EXPECT_EQ(XsdWritten(ledger, ZelXmppIqEncode, &iq, "iq", "", ""), "<iq id=\"1\" type=\"get\"><ping xmlns=\"urn:xmpp:ping\"></ping></iq>");

    // Setters in another order; values escaped (not > or the apostrophe); an out-of-range type
    // written empty.
    ZelXmppIq other;
    // Starts without any attribute, so what is written below comes from the setters alone, called
    // in the order lang, type, to, id, from.
    ASSERT_NE(ZelXmppIqConstruct(&other, ledger), nullptr);
    ASSERT_NE(ZelXmppIqSetLangCStr(&other, "de"), nullptr);
    // The setter takes a number outside the known types without complaint. The writer has no text
    // for it and leaves the attribute in place with an empty value.
    ASSERT_NE(ZelXmppIqSetType(&other, 77), nullptr);
    ASSERT_NE(ZelXmppIqSetToCStr(&other, "room@conf"), nullptr);
    ASSERT_NE(ZelXmppIqSetIdCStr(&other, "a\"b&c<d>e'f"), nullptr);
    ZelString from;
    ZelStringConstructCStr(&from, "me@x/r", ledger);
    ASSERT_NE(ZelXmppIqSetFrom(&other, &from), nullptr);
    ZelStringDestruct(&from);
    // Attributes come out as from, id, to, type, xml:lang whatever the setter order. In the id the
    // quote, ampersand and less-than sign become references, while > and the apostrophe stay as
    // they are.
    EXPECT_EQ(Client(ZelXmppIqEncode, &other, "iq"),
              "<iq xmlns=\"jabber:client\" from=\"me@x/r\" id=\"a&quot;b&amp;c&lt;d>e'f\" to=\"room@conf\" type=\"\" "
              "xml:lang=\"de\"></iq>");

    // A content replaced: the first stays whole in the handle that still holds it.
    ZelXmppIq shared;
    // Both handles hold the ping now. Replacing the content through one of them must not reach the
    // other, which is checked at the end by asking the first for its alternative.
    ZelXmppIqConstructCopy(&shared, &iq);
    ZelXmppIqContent unique;
    ASSERT_NE(ZelXmppIqContentConstructUniqueCStr(&unique, "r&1", ledger), nullptr);
    ASSERT_NE(ZelXmppIqSetContent(&shared, &unique), nullptr);
    ZelXmppIqContentDestruct(&unique);
    EXPECT_EQ(Client(ZelXmppIqEncode, &shared, "iq"),
              "<iq xmlns=\"jabber:client\" id=\"1\" type=\"get\"><unique xmlns=\"http://jabber.org/protocol/muc#unique\">r&amp;1"
              "</unique></iq>");
    // Still the ping, although the copy now writes a unique element: the write went to a separate
    // record.
    EXPECT_EQ(ZelXmppIqContentGetChoice(&IqS0(&iq)->content), ZEL_XMPPIQCONTENT_Ping);
    ZelXmppIqDestruct(&shared);
    ZelXmppIqDestruct(&other);
    ZelXmppIqDestruct(&iq);
}

// One iq per payload: each is read into exactly its alternative (the indices are interface), the
// last one takes what no alternative declares, and each is written back as it came.
TEST_F(XmppStanzas, EveryIqPayloadReadsAsItsOwnAlternative)
{
    // Checked when compiling, so a reordered or inserted alternative breaks the build here before
    // code that depends on the numbers can misread a payload.
    static_assert(ZEL_XMPPIQCONTENT_Bind == 1 && ZEL_XMPPIQCONTENT_DiscoInfoQuery == 7 &&
                  ZEL_XMPPIQCONTENT_DiscoItemsQuery == 8 && ZEL_XMPPIQCONTENT_AdvancedSearchQuery == 13 &&
                  ZEL_XMPPIQCONTENT_Unique == 22 && ZEL_XMPPIQCONTENT_Ping == 23 && ZEL_XMPPIQCONTENT_Any == 30,
                  "the indices callers rely on");
    // Most rows leave written null, which means the output must equal the input. The commands row
    // sets it, because cAcc is read but conferenceAccept is written.
    struct Case {
        const char *payload;
        ZelUint32 index;
        const char *written = nullptr; // when it differs: kept children declare the namespace they were read in
    } cases[] = {
        {"<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"><resource>r</resource></bind>", ZEL_XMPPIQCONTENT_Bind},
        {"<commands xmlns=\"http://tesmo.invalid/ns/ZelCncp.xsd\" atomic=\"0\" version=\"5\"><from>f</from>"
         "<command><dialogId xmlns=\"http://tesmo.invalid/ns/ZelProtocol.xsd\"><local>3</local></dialogId><cAcc></cAcc></command>"
         "</commands>",
         ZEL_XMPPIQCONTENT_Commands,
         // a compact name read, the long one written (the stanza writers never ask for compact names)
         "<commands xmlns=\"http://tesmo.invalid/ns/ZelCncp.xsd\" atomic=\"0\" version=\"5\"><from>f</from>"
         "<command><dialogId xmlns=\"http://tesmo.invalid/ns/ZelProtocol.xsd\"><local>3</local></dialogId>"
         "<conferenceAccept></conferenceAccept></command></commands>"},
        {"<replies xmlns=\"http://tesmo.invalid/ns/ZelCncp.xsd\" version=\"5\"><from>f</from><reply result=\"200\">"
         "<dialogId xmlns=\"http://tesmo.invalid/ns/ZelProtocol.xsd\"><local>3</local></dialogId></reply></replies>",
         ZEL_XMPPIQCONTENT_Replies},
        {"<request xmlns=\"http://tesmo.invalid/ns/ZelXmppComponentMessage.xsd\"><topic>t</topic><message>m</message></request>", ZEL_XMPPIQCONTENT_Request},
        {"<reply xmlns=\"http://tesmo.invalid/ns/ZelXmppComponentMessage.xsd\"><topic>t</topic><message>m</message></reply>", ZEL_XMPPIQCONTENT_Reply},
        {"<notify xmlns=\"http://tesmo.invalid/ns/ZelXmppComponentMessage.xsd\"><topic>t</topic><message>m</message></notify>", ZEL_XMPPIQCONTENT_Notify},
        {"<query xmlns=\"http://jabber.org/protocol/disco#info\"></query>", ZEL_XMPPIQCONTENT_DiscoInfoQuery},
        {"<query xmlns=\"http://jabber.org/protocol/disco#items\"></query>", ZEL_XMPPIQCONTENT_DiscoItemsQuery},
        {"<hello xmlns=\"http://tesmo.invalid/ns/ZelXmppHello.xsd\" type=\"client\"><props xmlns=\"http://tesmo.invalid/ns/ZelProps.xsd\">"
         "<name>n</name></props></hello>",
         ZEL_XMPPIQCONTENT_Hello},
        {"<identify xmlns=\"http://tesmo.invalid/ns/ZelXmppHello.xsd\"></identify>", ZEL_XMPPIQCONTENT_Identify},
        {"<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"session-terminate\" sid=\"s1\"></jingle>", ZEL_XMPPIQCONTENT_Jingle},
        {"<query xmlns=\"jabber:iq:search\"></query>", ZEL_XMPPIQCONTENT_SearchQuery},
        {"<query xmlns=\"http://tesmo.invalid/ns/ZelXmppAdvancedSearch.xsd\"><getfields searchtype=\"message\"></getfields></query>",
         ZEL_XMPPIQCONTENT_AdvancedSearchQuery},
        {"<query xmlns=\"http://jabber.org/protocol/muc#admin\"><item nick=\"n\"></item></query>", ZEL_XMPPIQCONTENT_MucAdminQuery},
        {"<query xmlns=\"http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd\"><cursorpos></cursorpos></query>",
         ZEL_XMPPIQCONTENT_MessageCursorQuery},
        {"<start xmlns=\"http://tesmo.invalid/ns/ZelXmppMucMedia.xsd\"></start>", ZEL_XMPPIQCONTENT_Start},
        {"<stop xmlns=\"http://tesmo.invalid/ns/ZelXmppMucMedia.xsd\"></stop>", ZEL_XMPPIQCONTENT_Stop},
        {"<conf xmlns=\"http://tesmo.invalid/ns/ZelXmppMucMedia.xsd\" reflector=\"\" id=\"\"></conf>", ZEL_XMPPIQCONTENT_Conf},
        {"<state xmlns=\"http://tesmo.invalid/ns/ZelXmppMucMedia.xsd\" media=\"enabled\"></state>", ZEL_XMPPIQCONTENT_State},
        {"<query xmlns=\"http://jabber.org/protocol/muc#owner\"></query>", ZEL_XMPPIQCONTENT_MucOwnerQuery},
        {"<query xmlns=\"http://tesmo.invalid/ns/ZelXmppMucHistory.xsd\"><history count=\"0\"></history></query>",
         ZEL_XMPPIQCONTENT_MucHistoryQuery},
        {"<unique xmlns=\"http://jabber.org/protocol/muc#unique\">6d9423a55f499b29ad20bf7b2bdea4f4b885ead1</unique>",
         ZEL_XMPPIQCONTENT_Unique},
        {"<ping xmlns=\"urn:xmpp:ping\"></ping>", ZEL_XMPPIQCONTENT_Ping},
        {"<query xmlns=\"jabber:iq:roster\"></query>", ZEL_XMPPIQCONTENT_RosterQuery},
        {"<session xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"></session>", ZEL_XMPPIQCONTENT_Session},
        {"<items xmlns=\"" ZELXMPPTOKENAUTH_NAMESPACE "\"></items>", ZEL_XMPPIQCONTENT_TokenAuthItems},
        {"<query xmlns=\"" ZELXMPPTOKENAUTH_NAMESPACE "\"></query>", ZEL_XMPPIQCONTENT_TokenAuthQuery},
        {"<UpdateDisco xmlns=\"http://tesmo.invalid/ns/ZelXmppUpdateDisco.xsd\"></UpdateDisco>", ZEL_XMPPIQCONTENT_UpdateDisco},
        {"<vCard xmlns=\"vcard-temp\"></vCard>", ZEL_XMPPIQCONTENT_VCard},
        {"<query xmlns=\"jabber:iq:version\"><name>n</name></query>", ZEL_XMPPIQCONTENT_Any},
    };
    // Counts along with the table from 1 to 30. A missing, doubled or misplaced row makes its
    // index differ from the counter, so the table covers the alternatives without a gap.
    ZelUint32 expected = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(c.index, expected++);
        const std::string text = std::string("<iq xmlns=\"jabber:client\" id=\"q\" type=\"result\">") + c.payload + "</iq>";
        // The payloads share element names, query above all, so it is the namespace that has to
        // select the alternative. The last row has a query in a namespace with no alternative of
        // its own and must land in Any.
        XsdDoc doc(&ZelXmppClientIqSchema, text, ledger, true, kStanzaParseFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppIqS0Impl *s0 = IqS0(doc.as<ZelXmppIq>());
        // Asked before the content is read, since the content means something only when its
        // presence bit is set.
        ASSERT_TRUE(ZelXmppIqS0HasContent(&ZelXmppIqGetImpl_(doc.as<ZelXmppIq>())->S0));
        EXPECT_EQ(ZelXmppIqContentGetChoice(&s0->content), c.index);
        const std::string written =
            c.written == nullptr ? text : std::string("<iq xmlns=\"jabber:client\" id=\"q\" type=\"result\">") + c.written + "</iq>";
        // Comparing the whole text also shows that nothing was lost inside the payload, which the
        // index alone couldn't tell.
        EXPECT_EQ(Client(ZelXmppIqEncode, doc.as<ZelXmppIq>(), "iq"), written);
    }
    EXPECT_STREQ(ZelXmppIqContentGetChoiceString(ZEL_XMPPIQCONTENT_Ping), "ping");
    // One past the last alternative gives a fixed text and not a null pointer, so the result can
    // go straight into a log line.
    EXPECT_STREQ(ZelXmppIqContentGetChoiceString(31), "Unknown enum");
}

// Types as servers send them: each known text, and a missing or unknown one read as "unknown"
// so that the caller answers bad-request; an error child in the stream's namespace is read.
TEST_F(XmppStanzas, IqTypesAndErrorsAsTheyArrive)
{
    // Pairs the attribute text, pasted into the tag as it stands, with the type expected. The last
    // row pastes nothing, so the attribute is missing altogether.
    struct Case {
        const char *attrs;
        ZelUint32 type;
    } cases[] = {
        {" type='error'", ZEL_XMPPIQATTRSTYPE_Error}, {" type='get'", ZEL_XMPPIQATTRSTYPE_Get},
        {" type='result'", ZEL_XMPPIQATTRSTYPE_Result}, {" type='set'", ZEL_XMPPIQATTRSTYPE_Set},
        {" type='SET'", ZEL_XMPPIQATTRSTYPE_Unknown}, {" type=''", ZEL_XMPPIQATTRSTYPE_Unknown},
        {"", ZEL_XMPPIQATTRSTYPE_Unknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attrs);
        XsdDoc doc(&ZelXmppClientIqSchema, std::string("<iq xmlns='jabber:client' id='7'") + c.attrs + "/>", ledger, true,
                   kStanzaParseFlags);
        // The parse must succeed even for an unknown type, although validation errors are fatal
        // here. Otherwise the caller would have no stanza, and no id, to answer with.
        ASSERT_NE(doc.root, nullptr);
        // The match is exact: 'SET' in capitals reads as Unknown, as do an empty and a missing
        // type.
        EXPECT_EQ(IqAttrs(doc.as<ZelXmppIq>())->type, c.type);
    }
    const std::string refused = "<iq xmlns='jabber:client' type='error' id='e1' from='nobody@localhost'>"
                                "<error type='cancel' code='503'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                                "</error></iq>";
    XsdDoc doc(&ZelXmppClientIqSchema, refused, ledger, true, kStanzaParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppIqS0Impl *s0 = IqS0(doc.as<ZelXmppIq>());
    // Error and content have separate presence bits. This iq carries only an error, so the content
    // must be reported as absent and must not be read.
    ASSERT_TRUE(ZelXmppIqS0HasError(&ZelXmppIqGetImpl_(doc.as<ZelXmppIq>())->S0));
    EXPECT_FALSE(ZelXmppIqS0HasContent(&ZelXmppIqGetImpl_(doc.as<ZelXmppIq>())->S0));
    const ZelXmppStanzaErrorS0Impl *e = ZelXmppStanzaErrorS0GetImpl_(&ZelXmppStanzaErrorGetImpl_(&s0->error)->S0);
    // The condition is the child element's name turned into an alternative. The numeric code
    // attribute plays no part in this check, though it is written back.
    EXPECT_EQ(ZelXmppStanzaErrorCodeGetChoice(&e->condition), ZEL_XMPPSTANZAERRORCODE_ServiceUnavailable);
    // Written back, the error is in the stanza's own namespace (it is read by its local name).
    EXPECT_EQ(Client(ZelXmppIqEncode, doc.as<ZelXmppIq>(), "iq"),
              "<iq xmlns=\"jabber:client\" from=\"nobody@localhost\" id=\"e1\" type=\"error\"><error"
              " code=\"503\" type=\"cancel\"><service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">"
              "</service-unavailable></error></iq>");
}

// A built message has no type until one is set; a parsed one without type is "normal" and says
// so when written again. Children come back in vector order, the room and unknown children after
// the message's own, the error last; each chat state declares its namespace, the message's own
// children are in the stanza's namespace.
TEST_F(XmppStanzas, MessagesBuiltAndParsed)
{
    ZelXmppMessage m;
    ASSERT_NE(ZelXmppMessageConstructWithValues(&m, ledger), nullptr);
    ZelString to;
    ZelStringConstructCStr(&to, "juliet@example.com", ledger);
    ASSERT_NE(ZelXmppMessageSetTo(&m, &to), nullptr);
    ZelStringDestruct(&to);
    // Only the address shows. No type is written because building applies no default, unlike the
    // parsed message further down.
    EXPECT_EQ(Client(ZelXmppMessageEncode, &m, "message"), "<message xmlns=\"jabber:client\" to=\"juliet@example.com\"></message>");

    ZelXmppBody body;
    ASSERT_NE(ZelXmppBodyConstructWithValues(&body, ledger), nullptr);
    // The text is given raw, and escaping is left to the writer: "a<b & c > d" comes out as
    // "a&lt;b &amp; c > d".
    ASSERT_NE(ZelXmppBodySetTextCStr(&body, "a<b & c > d"), nullptr);
    ZelXmppSubject subject;
    ASSERT_NE(ZelXmppSubjectConstructWithValuesCStr(&subject, "S", ledger), nullptr);
    ZelVector_ZelXmppMessageS0C0 children;
    ZelVector_ZelXmppMessageS0C0Construct(&children, ledger);
    // One handle is used for each child in turn. It has to be destructed after each push, because
    // constructing over a live handle would lose its reference and leave its record in the ledger.
    ZelXmppMessageS0C0 c;
    ASSERT_NE(ZelXmppMessageS0C0ConstructBody(&c, &body, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelXmppMessageS0C0PushBack(&children, &c));
    ZelXmppMessageS0C0Destruct(&c);
    ASSERT_NE(ZelXmppMessageS0C0ConstructSubject(&c, &subject, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelXmppMessageS0C0PushBack(&children, &c));
    ZelXmppMessageS0C0Destruct(&c);
    // Two equal chat states in a row: the list neither merges nor drops duplicates, so both must
    // be written.
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(ZelXmppMessageS0C0ConstructComposing(&c, 0, ledger), nullptr);
        ASSERT_TRUE(ZelVector_ZelXmppMessageS0C0PushBack(&children, &c));
        ZelXmppMessageS0C0Destruct(&c);
    }
    // Replaces the message's whole list of its own children. The local list is destructed next,
    // and the message must go on holding the children.
    ASSERT_NE(ZelXmppMessageSetS0C0(&m, &children), nullptr);
    ZelVector_ZelXmppMessageS0C0Destruct(&children);
    ASSERT_NE(ZelXmppMessageSetType(&m, ZEL_XMPPMESSAGEATTRSTYPE_Chat), nullptr);
    ASSERT_NE(ZelXmppMessageSetSubtype(&m, ZEL_XMPPMESSAGEATTRSSUBTYPE_Mediastop), nullptr);
    // Children follow the order of the pushes. The body and subject have no xmlns, since they are
    // in the stanza's namespace, while each chat state declares the one it belongs to.
    EXPECT_EQ(Client(ZelXmppMessageEncode, &m, "message"),
              "<message xmlns=\"jabber:client\" to=\"juliet@example.com\" type=\"chat\" subtype=\"mediastop\">"
              "<body>a&lt;b &amp; c > d</body><subject>S</subject>"
              "<composing xmlns=\"http://jabber.org/protocol/chatstates\"></composing>"
              "<composing xmlns=\"http://jabber.org/protocol/chatstates\"></composing></message>");
    // Behind the setting, the stanza's own children declare the stanza schema's namespace.
    ZelXsdSetLocalNameElementsInSchemaNamespace(true);
    // The switch takes no stanza and no writer, so it acts on the whole process. The text is
    // captured while it is on, and it is turned off again before any check, so that a failure
    // can't leave it on for later tests.
    const std::string old = Client(ZelXmppMessageEncode, &m, "message");
    ZelXsdSetLocalNameElementsInSchemaNamespace(false);
    // Only the opening tags are searched for, and the whole text is printed on failure, because
    // the rest of the output is compared elsewhere.
    EXPECT_NE(old.find("<body xmlns=\"" STANZA_NS "\">"), std::string::npos) << old;
    EXPECT_NE(old.find("<subject xmlns=\"" STANZA_NS "\">"), std::string::npos) << old;
    ZelXmppSubjectDestruct(&subject);
    ZelXmppBodyDestruct(&body);
    ZelXmppMessageDestruct(&m);

    // From another client: its own children in the stream's namespace, a body with a child
    // element between its texts, an unknown child and a delay, the error; an undeclared attribute
    // does not fail the stanza (the parser leaves the catch-all empty); the delay keeps its stamp.
    const std::string in =
        "<message xmlns='jabber:client' from='romeo@example.net/orchard' id='m1' foo='bar'>"
        "<thread parent='p1'>t1</thread><body>Hi <b xmlns='urn:x'>there</b> you</body>"
        "<x xmlns='urn:unknown'>u</x><delay xmlns='urn:xmpp:delay' stamp='2002-09-10T23:08:25Z'/>"
        "<error type='modify'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>";
    // Covers several rules in one stanza: a default type, an attribute no schema declares, mixed
    // text and elements in the body, and children that belong to two different lists.
    XsdDoc doc(&ZelXmppClientMessageSchema, in, ledger, true, kStanzaParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppMessageAttrsImpl *at = MessageAttrs(doc.as<ZelXmppMessage>());
    // Bit 3 stands for type. It is set although the stanza had no such attribute, so a default
    // can't be told from a value that was sent.
    EXPECT_TRUE(at->presence[0] & (1u << 3));
    EXPECT_EQ(at->type, ZEL_XMPPMESSAGEATTRSTYPE_Normal);
    const ZelXmppMessageS0Impl *s0 = MessageS0(doc.as<ZelXmppMessage>());
    // 7 is 1 + 2 + 4: the own children, the other children and the error are all there.
    EXPECT_EQ(s0->presence[0], 7u);
    // Thread and body go to the first list. The unknown element and the delay go to the second,
    // and each list counts from zero on its own.
    ASSERT_EQ(s0->S0C0.end - s0->S0C0.begin, 2);
    EXPECT_EQ(ZelXmppMessageS0C0GetChoice(&s0->S0C0.begin[0]), ZEL_XMPPMESSAGES0C0_Thread);
    EXPECT_EQ(ZelXmppMessageS0C0GetChoice(&s0->S0C0.begin[1]), ZEL_XMPPMESSAGES0C0_Body);
    ASSERT_EQ(s0->S0C1.end - s0->S0C1.begin, 2);
    EXPECT_EQ(ZelXmppMessageS0C1GetChoice(&s0->S0C1.begin[0]), ZEL_XMPPMESSAGES0C1_Any);
    EXPECT_EQ(ZelXmppMessageS0C1GetChoice(&s0->S0C1.begin[1]), ZEL_XMPPMESSAGES0C1_Delay);
    // The body collects its text apart from its child elements: "Hi " and " you" join to "Hi  you"
    // with two blanks, and the b element comes first. The foo attribute is gone, and the default
    // type is now written.
    EXPECT_EQ(Client(ZelXmppMessageEncode, doc.as<ZelXmppMessage>(), "message"),
              "<message xmlns=\"jabber:client\" from=\"romeo@example.net/orchard\" id=\"m1\" type=\"normal\">"
              "<thread parent=\"p1\">t1</thread>"
              "<body><b xmlns=\"urn:x\">there</b>Hi  you</body>"
              "<x xmlns=\"urn:unknown\">u</x><delay xmlns=\"urn:xmpp:delay\" stamp=\"2002-09-10T23:08:25Z\"></delay>"
              "<error type=\"modify\"><bad-request xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">"
              "</bad-request></error></message>");
}

// Children of kinds the message holds in two lists, arriving interleaved: a body, an unknown
// element, a chat state, then a second unknown element: each list keeps all of its own, in order.
TEST_F(XmppStanzas, InterleavedMessageChildrenAreAllKept)
{
    const std::string in = "<message xmlns='jabber:client' type='chat'><body>b</body><foo xmlns='urn:x'>1</foo>"
                           "<composing xmlns='http://jabber.org/protocol/chatstates'/><bar xmlns='urn:x'/>"
                           "<subject>s</subject></message>";
    // The lists take turns here, so each must keep growing after the other was filled. A reader
    // that expected one unbroken run per list would lose the later children.
    XsdDoc doc(&ZelXmppClientMessageSchema, in, ledger, true, kStanzaParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppMessageS0Impl *s0 = MessageS0(doc.as<ZelXmppMessage>());
    // Body, composing and subject, in that order, with the two unknown elements taken out from
    // between them.
    ASSERT_EQ(s0->S0C0.end - s0->S0C0.begin, 3);
    EXPECT_EQ(ZelXmppMessageS0C0GetChoice(&s0->S0C0.begin[0]), ZEL_XMPPMESSAGES0C0_Body);
    EXPECT_EQ(ZelXmppMessageS0C0GetChoice(&s0->S0C0.begin[1]), ZEL_XMPPMESSAGES0C0_Composing);
    EXPECT_EQ(ZelXmppMessageS0C0GetChoice(&s0->S0C0.begin[2]), ZEL_XMPPMESSAGES0C0_Subject);
    ASSERT_EQ(s0->S0C1.end - s0->S0C1.begin, 2);
    // An element without an alternative is kept as text that includes its namespace declaration,
    // so it can be written again without the stanza around it.
    EXPECT_EQ(Str(&ZelXmppMessageS0C1GetImpl_(&s0->S0C1.begin[0])->value.any), "<foo xmlns=\"urn:x\">1</foo>");
    EXPECT_EQ(ZelXmppMessageS0C1GetChoice(&s0->S0C1.begin[1]), ZEL_XMPPMESSAGES0C1_Any);
}

// Body text stays well-formed whatever it holds: "]]>" and a carriage return written as
// references; a control character makes the write fail.
TEST_F(XmppStanzas, BodyTextIsEscapedToStayWellFormed)
{
    // The text as set and the element expected. A null expectation is told apart from an empty
    // body, which is a successful write.
    struct Case {
        const char *text;
        const char *written; // null: the write fails
    } cases[] = {
        {"", "<body></body>"},
        {"x]]>y", "<body>x]]&gt;y</body>"},
        {"a\rb\nc\td", "<body>a&#13;b\nc\td</body>"},
        {"\"'&<>", "<body>&quot;'&amp;&lt;></body>"},
        {"bell\x07", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ZelXmppBody body;
        ASSERT_NE(ZelXmppBodyConstruct(&body, ledger), nullptr);
        ASSERT_NE(ZelXmppBodySetTextCStr(&body, c.text), nullptr);
        // Starts as false, so a writer that never reported its result would fail the rows that
        // expect success.
        bool ok = false;
        // The stanza namespace is given as already in force and none is asked for, so the body tag
        // has no xmlns and the rows show escaping alone.
        std::string out = XsdWritten(ledger, ZelXmppBodyEncode, &body, "body", "", STANZA_NS, &ok);
        // The bell character has no legal form in XML 1.0, not even as a reference, so failing is
        // the only answer that can't produce a broken stanza. The > after ]] is escaped because
        // character data may not hold that sequence.
        EXPECT_EQ(ok, c.written != nullptr);
        // After a failed write the output may hold a started element, so it is not compared.
        if (c.written != nullptr) {
            EXPECT_EQ(out, c.written);
        }
        ZelXmppBodyDestruct(&body);
    }
}

// Presence: type and to only; show and status declaring the stanza namespace; priority -1;
// the room's x first and the error second, as built; children of a room's presence kept.
TEST_F(XmppStanzas, PresenceBuiltAndParsed)
{
    // Built without type or children, so the first text written shows the address alone.
    ZelXmppPresence p;
    ASSERT_NE(ZelXmppPresenceConstructWithValues(&p, ledger), nullptr);
    ZelString to;
    ZelStringConstructCStr(&to, "room@conference.example", ledger);
    ZelString *storedTo = ZelXmppPresenceSetTo(&p, &to);
    ASSERT_NE(storedTo, nullptr);
    ZelStringAppendCStr(storedTo, "/nick"); // the plug-in addresses an occupant in place
    ZelStringDestruct(&to);
    EXPECT_EQ(Client(ZelXmppPresenceEncode, &p, "presence"),
              "<presence xmlns=\"jabber:client\" to=\"room@conference.example/nick\"></presence>");
    // Adding the type afterwards must keep the address that was changed in place.
    ASSERT_NE(ZelXmppPresenceSetType(&p, ZEL_XMPPPRESENCEATTRSTYPE_Unavailable), nullptr);
    EXPECT_EQ(Client(ZelXmppPresenceEncode, &p, "presence"),
              "<presence xmlns=\"jabber:client\" to=\"room@conference.example/nick\" type=\"unavailable\"></presence>");

    ZelXmppMucElement x;
    ASSERT_NE(ZelXmppMucElementConstruct(&x, ledger), nullptr);
    ZelXmppStanzaErrorCode code;
    // The error takes the condition as a ready handle, so the code is built first and can be
    // destructed as soon as the error holds it.
    ASSERT_NE(ZelXmppStanzaErrorCodeConstructNotAllowed(&code, 0, ledger), nullptr);
    ZelXmppStanzaError error;
    ASSERT_NE(ZelXmppStanzaErrorConstructWithValues(&error, &code, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel, ledger), nullptr);
    ZelXmppStanzaErrorCodeDestruct(&code);
    ZelXmppStatus status;
    ASSERT_NE(ZelXmppStatusConstructWithValues(&status, "busy & away", ledger), nullptr);
    // Four children of different kinds in a deliberate mix: the error stands second and not last,
    // because a presence keeps everything in one list and writes it in that order.
    ZelXmppPresenceC0 items[4];
    ASSERT_NE(ZelXmppPresenceC0ConstructMucElement(&items[0], &x, ledger), nullptr);
    ASSERT_NE(ZelXmppPresenceC0ConstructError(&items[1], &error, ledger), nullptr);
    ASSERT_NE(ZelXmppPresenceC0ConstructShow(&items[2], ZEL_XMPPSHOW_Chat, ledger), nullptr);
    ASSERT_NE(ZelXmppPresenceC0ConstructStatus(&items[3], &status, ledger), nullptr);
    ZelVector_ZelXmppPresenceC0 list;
    // The range is half open: items + 4 points one past the last child and is not read as a child.
    ASSERT_NE(ZelVector_ZelXmppPresenceC0ConstructRange(&list, items, items + 4, ledger), nullptr);
    // One reference belongs to the array and one to the list, so filling the list shared the
    // records and did not duplicate them.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&items[0].sp), 2);
    ASSERT_NE(ZelXmppPresenceSetC0(&p, &list), nullptr);
    // The error stays between x and show. A message, by contrast, has a slot of its own for the
    // error and writes it after its lists.
    EXPECT_EQ(Client(ZelXmppPresenceEncode, &p, "presence"),
              "<presence xmlns=\"jabber:client\" to=\"room@conference.example/nick\" type=\"unavailable\">"
              "<x xmlns=\"http://jabber.org/protocol/muc\"></x>"
              "<error type=\"cancel\"><not-allowed xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">"
              "</not-allowed></error>"
              "<show>chat</show><status>busy &amp; away</status></presence>");
    ZelVector_ZelXmppPresenceC0Destruct(&list);
    // The list dropped only its own references. The array holds four more, and each needs its own
    // destruct.
    for (ZelXmppPresenceC0 &i : items) ZelXmppPresenceC0Destruct(&i);
    ZelXmppStatusDestruct(&status);
    ZelXmppStanzaErrorDestruct(&error);
    ZelXmppMucElementDestruct(&x);
    ZelXmppPresenceDestruct(&p);

    // Mixes kinds the schema knows with one it doesn't, the c element, placed between two known
    // ones so that its position can be checked.
    const std::string in = "<presence xmlns='jabber:client' from='room@conf/Al' to='al@x/r' xml:lang='en'>"
                           "<priority>-1</priority><show>dnd</show><x xmlns='http://jabber.org/protocol/muc#user'>"
                           "<item affiliation='owner' role='moderator'/><status code='110'/></x><c xmlns='urn:caps' node='n'/>"
                           "<status>gone</status></presence>";
    XsdDoc doc(&ZelXmppClientPresenceSchema, in, ledger, true, kStanzaParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppPresenceImpl *pi = ZelXmppPresenceGetImpl_(doc.as<ZelXmppPresence>());
    // The child list is the presence's single optional part, so 1 means at least that list was
    // filled.
    ASSERT_EQ(pi->presence[0], 1u);
    std::vector<ZelUint32> kinds;
    // Gathers the kinds into one vector so that a single comparison checks their number and order
    // together and prints both sides on failure.
    for (const ZelXmppPresenceC0 *e = pi->C0.begin; e != pi->C0.end; ++e) kinds.push_back(ZelXmppPresenceC0GetChoice(e));
    EXPECT_EQ(kinds, (std::vector<ZelUint32>{ZEL_XMPPPRESENCEC0_Priority, ZEL_XMPPPRESENCEC0_Show, ZEL_XMPPPRESENCEC0_MucUserElement,
                                             ZEL_XMPPPRESENCEC0_Any, ZEL_XMPPPRESENCEC0_Status}));
    // Priority is signed. Read as unsigned, -1 would turn into a large number and be written back
    // wrongly.
    EXPECT_EQ(ZelXmppPresenceC0GetImpl_(&pi->C0.begin[0])->value.priority, -1);
    // The c element comes back with node ahead of xmlns. It was kept as text, so its attributes
    // have the order that text gave them, not the one the stanza writers use.
    EXPECT_EQ(Client(ZelXmppPresenceEncode, doc.as<ZelXmppPresence>(), "presence"),
              "<presence xmlns=\"jabber:client\" from=\"room@conf/Al\" to=\"al@x/r\" xml:lang=\"en\">"
              "<priority>-1</priority><show>dnd</show>"
              "<x xmlns=\"http://jabber.org/protocol/muc#user\"><item affiliation=\"owner\" role=\"moderator\"></item>"
              "<status code=\"110\"></status></x><c node=\"n\" xmlns=\"urn:caps\"></c>"
              "<status>gone</status></presence>");
}

// An end before the start is treated as a programming error that stops the process, not as a
// failure reported by a null result.
TEST_F(XmppStanzas, AReversedRangeOfPresenceChildrenStopsTheProcess)
{
    ZelXmppPresenceC0 items[2];
    ASSERT_NE(ZelXmppPresenceC0ConstructShow(&items[0], ZEL_XMPPSHOW_Away, ledger), nullptr);
    ASSERT_NE(ZelXmppPresenceC0ConstructShow(&items[1], ZEL_XMPPSHOW_Xa, ledger), nullptr);
    ZelVector_ZelXmppPresenceC0 empty;
    // Equal ends are allowed and give an empty list whose begin is null. The check is first <=
    // last, so only a reversed range trips it.
    ASSERT_NE(ZelVector_ZelXmppPresenceC0ConstructRange(&empty, items + 1, items + 1, ledger), nullptr);
    EXPECT_EQ(empty.begin, nullptr);
    ZelVector_ZelXmppPresenceC0Destruct(&empty);
    // The statement runs in a child process that is expected to die, so v is not destructed. The
    // items in this process are unaffected and are released below as usual.
    EXPECT_DEATH(
        {
            ZelVector_ZelXmppPresenceC0 v;
            ZelVector_ZelXmppPresenceC0ConstructRange(&v, items + 1, items, ledger);
        },
        ZelAssertionRegex("first <= last", "ZelVector_ZelXmppPresenceC0ConstructRange", "Xmpp/ZelXmppStanzas"));
    for (ZelXmppPresenceC0 &i : items) ZelXmppPresenceC0Destruct(&i);
}

// Stanzas of a server stream read into the same types, and written back in the namespace the
// stream passes.
TEST_F(XmppStanzas, ServerStanzasAreWrittenInTheNamespaceTheirStreamPasses)
{
    // The schema that reads the stanza, the text as a server stream sends it, and the text
    // expected once it goes out on a client stream.
    struct Case {
        const ZelXsdSchema *schema;
        const char *in;
        const char *out;
    } cases[] = {
        {&ZelXmppServerIqSchema, "<iq xmlns='jabber:server' from='a.example' to='b.example' id='s1' type='get'><ping xmlns='urn:xmpp:ping'/></iq>",
         "<iq xmlns=\"jabber:client\" from=\"a.example\" id=\"s1\" to=\"b.example\" type=\"get\"><ping xmlns=\"urn:xmpp:ping\"></ping></iq>"},
        {&ZelXmppServerMessageSchema, "<message xmlns='jabber:server' type='chat'><body>hi</body></message>",
         "<message xmlns=\"jabber:client\" type=\"chat\"><body>hi</body></message>"},
        {&ZelXmppServerPresenceSchema, "<presence xmlns='jabber:server' type='probe'/>",
         "<presence xmlns=\"jabber:client\" type=\"probe\"></presence>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // The schema decides what type the root has, but the document hands it out untyped, so the
        // code below must ask for the matching type.
        XsdDoc doc(c.schema, c.in, ledger, true, kStanzaParseFlags);
        ASSERT_NE(doc.root, nullptr);
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        const std::string in(c.in);
        // Calling rfind with position 0 tests for a prefix. It selects the encoder that fits the
        // root's type; a mismatch would read the record as something it isn't.
        if (in.rfind("<iq", 0) == 0)
            ZelXmppIqEncode(doc.as<ZelXmppIq>(), "iq", "", "jabber:client", "", 0, &out);
        else if (in.rfind("<message", 0) == 0)
            ZelXmppMessageEncode(doc.as<ZelXmppMessage>(), "message", "", "jabber:client", "", 0, &out);
        else
            ZelXmppPresenceEncode(doc.as<ZelXmppPresence>(), "presence", "", "jabber:client", "", 0, &out);
        // The namespace comes from the caller and not from the parsed stanza: what was read as
        // jabber:server goes out as jabber:client, and the ping's own namespace is untouched.
        EXPECT_EQ(Str(&out), c.out);
        ZelStringDestruct(&out);
    }
    // And the server writes its own.
    XsdDoc iq(&ZelXmppServerIqSchema, "<iq xmlns='jabber:server' id='s2' type='result'/>", ledger, true, kStanzaParseFlags);
    ASSERT_NE(iq.root, nullptr);
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    // This writer takes neither a name nor a namespace. Both come from the schema, so the result
    // is an iq in jabber:server.
    ASSERT_TRUE(ZelXmppServerIqEncodeRoot(iq.as<ZelXmppIq>(), 0, &out));
    EXPECT_EQ(Str(&out), "<iq xmlns=\"jabber:server\" id=\"s2\" type=\"result\"></iq>");
    ZelStringDestruct(&out);
}

TEST_F(XmppStanzas, RefusedAllocationsLeaveNothingBehind)
{
    // The three short stanzas and the conference command list bring in attributes, mixed body
    // text, elements kept as text, errors and nested lists, so that refusals strike many different
    // places of the parse.
    const std::string message = "<message xmlns='jabber:client' to='a@b' foo='x'><body xml:lang='en'>b<i xmlns='urn:x'/>c</body>"
                                "<x xmlns='urn:y'/><active xmlns='http://jabber.org/protocol/chatstates'/><thread>t</thread>"
                                "<error type='cancel'><gone xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>x</gone></error></message>";
    const std::string presence = "<presence xmlns='jabber:client'><show>xa</show><priority>5</priority><status>s</status>"
                                 "<q xmlns='urn:q'/></presence>";
    const std::string iq = "<iq xmlns='jabber:client' id='1' type='result'><query xmlns='jabber:iq:roster'>"
                           "<item jid='a@b'/></query></iq>";
    const std::string cncp = "<iq xmlns='jabber:client' id='2' type='set'><commands xmlns='" ZELCNCP_NAMESPACE "' version='5'>"
                             "<from>f</from><command><dialogId xmlns='" ZELPROTOCOL_NAMESPACE "'><local>3</local></dialogId>"
                             "<cJoin><c>r</c><src id='1' type='video'/></cJoin></command></commands></iq>";
    // Counts the rounds in which the largest document was read whole. Kept outside the lambda
    // because it has to add up over the rounds.
    std::size_t cncpRead = 0;
    // Runs the body again and again with a different allocation refused. The body must cope with a
    // null result at any step and still release what it did build.
    std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        // All four documents use the round's allocator, so one refusal may leave one root null
        // while the others parse. They release themselves when the lambda returns, early or not.
        XsdDoc m(&ZelXmppClientMessageSchema, message, a, true, kStanzaParseFlags);
        XsdDoc p(&ZelXmppClientPresenceSchema, presence, a, true, kStanzaParseFlags);
        XsdDoc q(&ZelXmppClientIqSchema, iq, a, true, kStanzaParseFlags);
        XsdDoc c(&ZelXmppClientIqSchema, cncp, a, true, kStanzaParseFlags);
        ZelXmppIq built;
        if (ZelXmppIqConstructWithValues(&built, "id", ZEL_XMPPIQATTRSTYPE_Set, a) == nullptr) return;
        ZelXmppIq shared;
        // The copy exists so that setting the content below has to separate the two handles, which
        // is itself a step that can be refused.
        ZelXmppIqConstructCopy(&shared, &built);
        ZelXmppIqContent content;
        if (ZelXmppIqContentConstructUniqueCStr(&content, "u", a) != nullptr) {
            // A refused set must leave the target as it was, without content, and not half
            // changed.
            if (ZelXmppIqSetContent(&shared, &content) == nullptr) {
                EXPECT_FALSE(ZelXmppIqS0HasContent(&ZelXmppIqGetImpl_(&shared)->S0));
            }
            ZelXmppIqContentDestruct(&content);
        }
        // Holds in every round, whether the set succeeded or not, because the write went through
        // the copy alone.
        EXPECT_FALSE(ZelXmppIqS0HasContent(&ZelXmppIqGetImpl_(&built)->S0));
        ZelXmppPresenceC0 items[2];
        // Remembers that the first item exists, so it is released even when building the second
        // one is refused.
        bool made = ZelXmppPresenceC0ConstructShow(&items[0], ZEL_XMPPSHOW_Dnd, a) != nullptr;
        if (made && ZelXmppPresenceC0ConstructShow(&items[1], ZEL_XMPPSHOW_Away, a) != nullptr) {
            ZelVector_ZelXmppPresenceC0 v;
            // The list is released only if it was built. The items keep their own references and
            // are destructed separately in both cases.
            if (ZelVector_ZelXmppPresenceC0ConstructRange(&v, items, items + 2, a) != nullptr) ZelVector_ZelXmppPresenceC0Destruct(&v);
            ZelXmppPresenceC0Destruct(&items[1]);
        }
        if (made) ZelXmppPresenceC0Destruct(&items[0]);
        ZelString out;
        ZelStringConstructDefault(&out, a);
        // The results of these writes are ignored, since a refused allocation may cut any of them
        // short. What counts is that the string can still be destructed and nothing stays
        // allocated.
        ZelXmppIqEncode(&shared, "iq", "", "jabber:client", "", 0, &out);
        if (m.root != nullptr) ZelXmppMessageEncode(m.as<ZelXmppMessage>(), "message", "", "", "", 0, &out);
        if (p.root != nullptr) ZelXmppPresenceEncode(p.as<ZelXmppPresence>(), "presence", "", "", "", 0, &out);
        if (q.root != nullptr) ZelXmppIqEncode(q.as<ZelXmppIq>(), "iq", "", "", "", 0, &out);
        // Writing back needs the whole tree, so it is tried only when the parse got through.
        if (c.root != nullptr) {
            ++cncpRead;
            ZelXmppIqEncode(c.as<ZelXmppIq>(), "iq", "", "", "", 0, &out);
        }
        ZelStringDestruct(&out);
        ZelXmppIqDestruct(&shared);
        ZelXmppIqDestruct(&built);
    });
    // Makes sure the loop went through many allocations; a helper that stopped early would
    // otherwise let this test pass without proving much.
    EXPECT_GT(rounds, 50u);
    // Without at least one whole read, the write of the command list would have been skipped in
    // each round and left unexercised.
    EXPECT_GT(cncpRead, 0u);
}

// Conference control carried in iq stanzas: a command list and its replies are read into the
// conference control schema's own types (what the conference control code reads) and written
// back as they came; an undeclared child among them is skipped where it stands, reported, and
// what follows it is still read.
const std::string kIqStart = "<iq xmlns=\"jabber:client\" id=\"c1\" type=\"set\">";
// Begins with a blank so that it can follow an element name directly: "<commands" + kCncp opens
// the tag and leaves it open for more attributes.
const std::string kCncp = std::string(" xmlns=\"") + ZELCNCP_NAMESPACE + "\"";
// The dialog id is in another namespace than the commands around it, so it declares its own
// wherever it appears. The commands and replies below start with it.
const std::string kDialog = std::string("<dialogId xmlns=\"") + ZELPROTOCOL_NAMESPACE + "\"><local>3</local></dialogId>";

// Doesn't ask whether the iq has content, so it fits only stanzas built with a payload. The choice
// in the result must be checked before a value is read.
const ZelXmppIqContentImpl *IqContent(const ZelXmppIq *iq)
{
    return ZelXmppIqContentGetImpl_(&IqS0(iq)->content);
}

// Returns null when the payload is not a command list, and then leaves attrs alone, so a caller
// should start that pointer at null. Both results point into the iq and live no longer than it
// does.
const ZelCncpCommandsS0Impl *IqCommands(const ZelXmppIq *iq, const ZelCncpCommandsAttrsImpl **attrs = nullptr)
{
    const ZelXmppIqContentImpl *c = IqContent(iq);
    // Must come before the value is touched, because the member read next is valid only for this
    // alternative.
    if (c->choice != ZEL_XMPPIQCONTENT_Commands) return nullptr;
    const ZelCncpCommandsImpl *impl = ZelCncpCommandsGetImpl_(&c->value.commands);
    if (attrs != nullptr) *attrs = ZelCncpCommandsAttrsGetImpl_(&impl->attributes);
    return ZelCncpCommandsS0GetImpl_(&impl->content);
}

// The conference named by the join that the list's command at `i` holds ("" for another kind).
std::string JoinedConference(const ZelCncpCommandsS0Impl *s0, ZelSizeT i)
{
    // The index has to be below the size of the list. The caller compares the size with 2 before
    // asking for command 0.
    const ZelCncpCommandImpl *command = ZelCncpCommandGetImpl_(ZelVector_ZelCncpCommandAt(&s0->command, i));
    const ZelCncpCommandBodyImpl *body = ZelCncpCommandBodyGetImpl_(&command->content);
    // Any other kind answers with an empty string, so a comparison with a conference name fails
    // cleanly and no wrong alternative is read.
    if (body->choice != ZelCncpCommandBodyKindConferenceJoin) return "";
    const ZelCncpConferenceJoinImpl *join = ZelCncpConferenceJoinGetImpl_(&body->value.conferenceJoin);
    return Str(&ZelCncpConferenceJoinS0GetImpl_(&join->content)->conference);
}

TEST_F(XmppStanzas, CncpCommandListIsReadIntoTheConferenceControlTypesAndWrittenBack)
{
    // The sender appears twice, as an attribute and as a child element, and both must survive. The
    // text is already in the writer's attribute order, with version before from, so it can be
    // compared unchanged.
    const std::string text = kIqStart + "<commands" + kCncp + " atomic=\"2\" version=\"5\" from=\"me@x/r\"><from>me@x/r</from>" +
                             "<command>" + kDialog + "<conferenceJoin><conference>room&amp;1</conference><password>p</password>" +
                             "</conferenceJoin></command>" + "<command>" + kDialog +
                             "<conferenceLeave><conference>old</conference><reason>4</reason></conferenceLeave></command>" +
                             "</commands></iq>";
    XsdDoc doc(&ZelXmppClientIqSchema, text, ledger, true, kStanzaParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelCncpCommandsAttrsImpl *attrs = nullptr;
    const ZelCncpCommandsS0Impl *s0 = IqCommands(doc.as<ZelXmppIq>(), &attrs);
    // Guards the reads below: a payload taken for another alternative stops the test here and is
    // not read through a null pointer.
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(attrs->version, 5u);
    // The number 2 is kept as a value of the attribute's enum type and written back as 2.
    EXPECT_EQ(attrs->atomic, ZelCncpCommandsAttrsAtomic(2));
    EXPECT_EQ(Str(&s0->from), "me@x/r");
    ASSERT_EQ(ZelVector_ZelCncpCommandSize(&s0->command), 2u);
    // The arriving room&amp;1 is stored unescaped as room&1. Writing escapes it once more, so the
    // round trip gives the original text.
    EXPECT_EQ(JoinedConference(s0, 0), "room&1");
    const ZelCncpCommandImpl *second = ZelCncpCommandGetImpl_(ZelVector_ZelCncpCommandAt(&s0->command, 1));
    // The second command has a different kind than the first, so each entry of one list selects
    // its own body.
    EXPECT_EQ(ZelCncpCommandBodyGetChoice(&second->content), ZelUint32(ZelCncpCommandBodyKindConferenceLeave));
    EXPECT_EQ(Client(ZelXmppIqEncode, doc.as<ZelXmppIq>(), "iq"), text);

    // A list built by the conference control code goes out in an iq the same way.
    ZelXmppIqContent content;
    // Built from the list the parsed document still holds. With the same id and type set on the
    // new iq, the text must match the original byte for byte.
    ASSERT_NE(ZelXmppIqContentConstructCommands(&content, &IqContent(doc.as<ZelXmppIq>())->value.commands, ledger), nullptr);
    ZelXmppIq iq;
    ASSERT_NE(ZelXmppIqConstructWithValues(&iq, "c1", ZEL_XMPPIQATTRSTYPE_Set, ledger), nullptr);
    ASSERT_NE(ZelXmppIqSetContent(&iq, &content), nullptr);
    ZelXmppIqContentDestruct(&content);
    EXPECT_EQ(Client(ZelXmppIqEncode, &iq, "iq"), text);
    ZelXmppIqDestruct(&iq);
}

TEST_F(XmppStanzas, CncpRepliesAreReadIntoTheConferenceControlTypesAndWrittenBack)
{
    // The expected kind also steers the checks below: only a list of replies is looked into
    // further.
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
        const ZelXmppIqContentImpl *content = IqContent(doc.as<ZelXmppIq>());
        // Asserted and not merely expected, because the next line reads the replies alternative.
        ASSERT_EQ(content->choice, ZEL_XMPPIQCONTENT_Replies);
        const ZelCncpRepliesImpl *replies = ZelCncpRepliesGetImpl_(&content->value.replies);
        EXPECT_EQ(ZelCncpRepliesAttrsGetImpl_(&replies->attributes)->version, 5u);
        const ZelCncpRepliesS0Impl *s0 = ZelCncpRepliesS0GetImpl_(&replies->content);
        EXPECT_EQ(Str(&s0->from), "focus@x");
        const ZelCncpRepliesContentImpl *body = ZelCncpRepliesContentGetImpl_(&s0->repliesContent);
        // The content holds either a list of replies or one version mismatch, so this decides
        // which member may be read.
        ASSERT_EQ(body->choice, c.kind);
        if (c.kind == ZelCncpRepliesContentKindReply) {
            // Both positions are read below, hence the size is asserted first.
            ASSERT_EQ(ZelVector_ZelCncpReplySize(&body->value.reply), 2u);
            const ZelCncpReplyImpl *first = ZelCncpReplyGetImpl_(ZelVector_ZelCncpReplyAt(&body->value.reply, 0));
            // The result is read as a number. The first reply pairs 200 with an acknowledgement,
            // the second 403 with an error text.
            EXPECT_EQ(ZelCncpReplyAttrsGetImpl_(&first->attributes)->result, 200u);
            const ZelCncpReplyS0Impl *rs0 = ZelCncpReplyS0GetImpl_(&first->content);
            EXPECT_EQ(ZelCncpReplyBodyGetChoice(&rs0->replyBody), ZelUint32(ZelCncpReplyBodyKindSubscribeAck));
            const ZelCncpReplyImpl *second = ZelCncpReplyGetImpl_(ZelVector_ZelCncpReplyAt(&body->value.reply, 1));
            // The text arrives as "no &lt;entry>" and is stored as "no <entry>". Writing it back
            // escapes only the less-than sign, which gives the same bytes again.
            EXPECT_EQ(Str(&ZelCncpReplyS0GetImpl_(&second->content)->errorInfo), "no <entry>");
        }
        EXPECT_EQ(Client(ZelXmppIqEncode, doc.as<ZelXmppIq>(), "iq"), text);
    }
}

// What the conference control schema does not declare fails the iq: its content is closed.
TEST_F(XmppStanzas, CncpUndeclaredChildFailsTheIq)
{
    // A command that is valid by itself, so in each row the mystery element is the only thing that
    // can make the parse fail.
    const std::string join = "<command>" + kDialog + "<conferenceJoin><conference>r</conference></conferenceJoin></command>";
    // The rows place the undeclared element at three spots: between declared children, ahead of
    // them all, and one level down inside a command.
    const struct {
        const char *what;
        std::string inner; // the content of commands as it arrives
    } refused[] = {
        {"between the sender and the commands", "<from>f</from><mystery>x<deep></deep></mystery>" + join},
        {"before the sender", "<mystery a=\"1\"></mystery><from>f</from>" + join},
        {"in a command ahead of its body",
         "<from>f</from><command>" + kDialog + "<mystery></mystery><conferenceJoin><conference>r</conference></conferenceJoin></command>"},
    };
    const std::string open = kIqStart + "<commands" + kCncp + " atomic=\"0\" version=\"5\">";
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        XsdDoc doc(&ZelXmppClientIqSchema, open + c.inner + "</commands></iq>", ledger, true, kStanzaParseFlags);
        // The whole stanza is refused, not just the payload: there is no root, so the caller gets
        // neither an id nor a type from this document.
        EXPECT_EQ(doc.root, nullptr);
    }
}

// A command of another namespace is no undeclared child: the command body keeps it as its text.
TEST_F(XmppStanzas, CncpForeignCommandIsKeptAsItsText)
{
    // The foreign element uses a prefix declared on itself, so the text kept for it has to include
    // that declaration to be readable alone.
    const std::string text = kIqStart + "<commands" + kCncp + " atomic=\"0\" version=\"5\"><from>f</from><command>" + kDialog +
                             "<x:poll xmlns:x=\"urn:example:foreign\">q</x:poll></command></commands></iq>";
    XsdDoc doc(&ZelXmppClientIqSchema, text, ledger, true, kStanzaParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelCncpCommandsS0Impl *s0 = IqCommands(doc.as<ZelXmppIq>());
    ASSERT_NE(s0, nullptr);
    // The foreign element doesn't cost the command its place in the list: there is still one
    // command, with a body of the unparsed kind.
    ASSERT_EQ(ZelVector_ZelCncpCommandSize(&s0->command), 1u);
    const ZelCncpCommandImpl *command = ZelCncpCommandGetImpl_(ZelVector_ZelCncpCommandAt(&s0->command, 0));
    EXPECT_EQ(ZelCncpCommandBodyGetChoice(&command->content), ZelUint32(ZelCncpCommandBodyKindUnparsed));
    // The prefix and its declaration come back unchanged. The body is written as the text that was
    // kept and isn't rebuilt from a name and a namespace.
    EXPECT_EQ(Client(ZelXmppIqEncode, doc.as<ZelXmppIq>(), "iq"), text);
}

} // namespace
