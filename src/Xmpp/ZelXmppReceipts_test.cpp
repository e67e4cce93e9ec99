// Delivery receipts (request and received in messages), component messages (request, reply and
// notify with their topic and message) and disco updates (UpdateDisco), written as the plug-in
// sends them and read as they arrive inside stanzas; and every refused allocation of the seven
// room, history, cursor, receipt, component and disco-update schemas leaving nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppComponentMessageXsd.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppMessageCursorXsd.h"
#include "Xsd/ZelXmppMessageReceiptsXsd.h"
#include "Xsd/ZelXmppMucAdminXsd.h"
#include "Xsd/ZelXmppMucHistoryXsd.h"
#include "Xsd/ZelXmppMucOwnerXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "Xsd/ZelXmppUpdateDiscoXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXsdRecordOutline.h"

using zeltest::RecordOutline;
using zeltest::XsdDoc;

namespace {

// The expected texts below spell most namespaces out instead of using these constants, so a change
// to a schema's namespace shows up as a failed comparison.
constexpr const char *kReceiptsNs = ZELXMPPMESSAGERECEIPTS_NAMESPACE;
constexpr const char *kComponentNs = ZELXMPPCOMPONENTMESSAGE_NAMESPACE;
constexpr const char *kUpdateDiscoNs = ZELXMPPUPDATEDISCO_NAMESPACE;
// TreatSeqAsAll is needed by the component request test, whose message comes before its topic
// although the schema lists them the other way round.
constexpr ZelUint32 kReceiptParseFlags =
    ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

// A pointer without a control block gives -1, which cannot be mistaken for a real count in a
// comparison.
ZelInt32 ReceiptUseCount(const ZelSharedPtr &sp) { return sp.ref != nullptr ? sp.ref->useCount : -1; }

// Holds one ledger per test, because the framework builds a new fixture object for each. A test
// passes only if everything built through that ledger has been given back by the end, so every
// successful construct in a test body needs its destruct.
class XmppReceipts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override
    {
        // By now the locals of the test body, its documents included, are gone, and the library is
        // shut down before the count is taken. What the ledger still has outstanding was left
        // behind by the test or by the code under test.
        ZelXmlUninitialize();
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
    ZelLedgerAllocator ledger;
};

// A receipt as the plug-in sends it: the empty word 0 and the id of the received message.
bool BuildReceipt(ZelXmppMessageReceiptsReceived *r, const char *id, ZelAllocator *a)
{
    // Nothing exists yet if this fails, so there is nothing to release. In general false means
    // that the caller must not destruct r, and true that it must.
    if (ZelXmppMessageReceiptsReceivedConstructWithValues(r, 0, a) == nullptr) return false;
    // A null id leaves the attribute out altogether, which is not the same as setting an empty
    // string.
    if (id == nullptr) return true;
    ZelString s;
    bool ok = ZelStringConstructCStr(&s, id, a) != nullptr;
    if (ok) {
        ok = ZelXmppMessageReceiptsReceivedSetId(r, &s) != nullptr;
        // Destructed only on the path where it was constructed, and whether or not the setter
        // succeeded.
        ZelStringDestruct(&s);
    }
    // A receipt whose id could not be set is released here, which keeps the rule that false leaves
    // the caller with nothing. The refused-allocation test depends on it, as it destructs only
    // after true.
    if (!ok) ZelXmppMessageReceiptsReceivedDestruct(r);
    return ok;
}

// A chat message as the chat service sends it: body, then a "request" beside it; or a receipt
// alone. The stanza writer writes both.
bool BuildReceiptMessage(ZelXmppMessage *m, const ZelXmppMessageReceiptsReceived *receipt, ZelAllocator *a)
{
    // The message gets a single child: a copy of the given receipt, or a request when receipt is
    // null. The steps build from the inside out, child, list, message, and each temporary is
    // released as soon as the next step has used it, so a failure at any step leaves nothing to
    // the caller.
    ZelXmppMessageS0C0 child;
    bool ok = receipt != nullptr ? ZelXmppMessageS0C0ConstructReceived(&child, receipt, a) != nullptr
                                 : ZelXmppMessageS0C0ConstructRequest(&child, 0, a) != nullptr;
    if (!ok) return false;
    ZelVector_ZelXmppMessageS0C0 children;
    ok = ZelVector_ZelXmppMessageS0C0ConstructN(&children, 1, &child, a) != nullptr;
    // Released before the result is looked at, so the early return below has nothing left to clean
    // up.
    ZelXmppMessageS0C0Destruct(&child);
    if (!ok) return false;
    ok = ZelXmppMessageConstructWithValues(m, a) != nullptr;
    // Here the message exists and only the setter failed, so it must be destructed; when the
    // construct itself failed, the first half of the condition skips this.
    if (ok && ZelXmppMessageSetS0C0(m, &children) == nullptr) {
        ZelXmppMessageDestruct(m);
        ok = false;
    }
    // Reached on success and on failure alike, since the list was constructed in both cases.
    ZelVector_ZelXmppMessageS0C0Destruct(&children);
    return ok;
}

// The generated functions of the three component messages have the same shape and differ only in
// the type, so these two pointer types let one helper serve request, reply and notify.
template <class T>
using ComponentBuild = T *(*)(T *, const char *, const char *, ZelAllocator *);
template <class T>
using ComponentEncode = ZelBool (*)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *);

// One component message built from topic and message and written inside an iq.
template <class T>
std::string ComponentWritten(ComponentBuild<T> build, ComponentEncode<T> encode, void (*destruct)(T *), const char *name,
                             const char *topic, const char *message, ZelAllocator *a)
{
    T value;
    // The text returned on failure matches no expected XML, so a failed build appears as an
    // ordinary mismatch at the caller's comparison.
    if (build(&value, topic, message, a) == nullptr) return "(not built)";
    std::string s = zeltest::XsdWritten(a, encode, &value, name, kComponentNs, "jabber:client");
    destruct(&value);
    return s;
}

} // namespace

// ---- Records -------------------------------------------------------------------------------

TEST_F(XmppReceipts, RecordsMatchTheSchemaTables)
{
    // Each case pairs the global element record of a schema with the outline it must print, one
    // line per record and two spaces more for each level below it.
    struct Case {
        const char *name;
        const ZelXsdParticle *global;
        const char *outline;
    };
    // The n of a group is the number of entries under it: the component request has n=3 for topic,
    // message and the wildcard, the disco update n=1 for the wildcard alone. The receipt request
    // has no lines below it, because its type is simple.
    const Case cases[] = {
        {"receipt", &ZelXmppMessageReceiptsReceivedElementParticle, 
         "element received h=2186853543 q=1 1..1 ns=urn:xmpp:receipts type=ZelXmppMessageReceiptsReceived\n"
         "  complex ZelXmppMessageReceiptsReceived ns=urn:xmpp:receipts\n"
         "    attributes n=1 1..1 ns=-\n"
         "      use id h=3565 simple ZelXsdSimpleType_ZelString optional default=''\n"},
        {"receipt request", &ZelXmppMessageReceiptsRequestElementParticle, 
         "element request h=994495401 q=1 1..1 ns=urn:xmpp:receipts type=simple ZelXmppMessageReceiptsEmpty\n"},
        {"component request", &ZelXmppComponentMessageRequestElementParticle, 
         "element request h=994495401 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppComponentMessage.xsd type=ZelXmppComponentMessageRequest\n"
         "  complex ZelXmppComponentMessageRequest ns=http://tesmo.invalid/ns/ZelXmppComponentMessage.xsd\n"
         "    group sequence n=3 1..1 ns=-\n"
         "      element topic h=141681375 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppComponentMessage.xsd type=simple ZelXsdSimpleType_ZelString\n"
         "      element message h=3129385349 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppComponentMessage.xsd type=simple ZelXsdSimpleType_ZelString\n"
         "      any 0..n ns=\n"},
        {"disco update", &ZelXmppUpdateDiscoUpdateDiscoElementParticle, 
         "element UpdateDisco h=3824948757 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppUpdateDisco.xsd type=ZelXmppUpdateDiscoUpdateDisco\n"
         "  complex ZelXmppUpdateDiscoUpdateDisco ns=http://tesmo.invalid/ns/ZelXmppUpdateDisco.xsd\n"
         "    group sequence n=1 1..1 ns=-\n"
         "      any 0..n ns=\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new outline object for each case keeps anything gathered from one schema out of the
        // next.
        EXPECT_EQ(RecordOutline().Of(c.global), c.outline);
    }
}

// ---- Receipts ------------------------------------------------------------------------------

TEST_F(XmppReceipts, ReceiptsAreWrittenEmptyWithTheirId)
{
    ZelXmppMessageReceiptsEmpty request = 0;
    bool ok = false;
    // The namespace given differs from the surrounding jabber:client, so it is declared on the
    // element. An element without content is written with a start and an end tag, not in the short
    // form.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageReceiptsEmptyEncode, &request, "request", kReceiptsNs, "jabber:client", &ok),
              "<request xmlns=\"urn:xmpp:receipts\"></request>");
    EXPECT_TRUE(ok);
    // An empty name means that there is no element to write, and as the type has no content
    // either, the result is empty.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageReceiptsEmptyEncode, &request, "", "", kReceiptsNs), "");

    struct Case {
        const char *id;
        const char *written;
    };
    // The third id shows the attribute rules: the quote, & and < are escaped, while > and the
    // apostrophe stay, as neither can end a value in double quotes. The second shows that a null
    // id leaves no id attribute behind.
    const Case cases[] = {
        {"42", "<received xmlns=\"urn:xmpp:receipts\" id=\"42\"></received>"},
        {nullptr, "<received xmlns=\"urn:xmpp:receipts\"></received>"},
        {"a\"b&c<d>e'f", "<received xmlns=\"urn:xmpp:receipts\" id=\"a&quot;b&amp;c&lt;d>e'f\"></received>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        ZelXmppMessageReceiptsReceived r;
        ASSERT_TRUE(BuildReceipt(&r, c.id, ledger));
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageReceiptsReceivedEncode, &r, "received", kReceiptsNs, "jabber:client"),
                  c.written);
        // With an empty name nothing is written, not even the id.
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageReceiptsReceivedEncode, &r, "", "", kReceiptsNs), "");
        ZelXmppMessageReceiptsReceivedDestruct(&r);
    }

    // Two references to one receipt: the setter of one unshares it.
    ZelXmppMessageReceiptsReceived r;
    ASSERT_TRUE(BuildReceipt(&r, "1", ledger));
    ZelXmppMessageReceiptsReceived copy;
    // Both names now refer to one shared receipt with a use count of 2. The setter then gives copy
    // a receipt of its own, so the count of the first is back at 1 and it still writes id 1 while
    // copy writes id 2.
    ZelXmppMessageReceiptsReceivedConstructCopy(&copy, &r);
    ASSERT_NE(ZelXmppMessageReceiptsReceivedSetIdCStr(&copy, "2"), nullptr);
    EXPECT_EQ(ReceiptUseCount(r.sp), 1);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageReceiptsReceivedEncode, &r, "received", "", kReceiptsNs),
              "<received id=\"1\"></received>");
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageReceiptsReceivedEncode, &copy, "received", "", kReceiptsNs),
              "<received id=\"2\"></received>");

    // In a message of a client stream: the stanza declares the receipts' namespace for its child.
    ZelXmppMessage withReceipt;
    // The message has its own namespace written because nothing surrounds it, and the child again
    // because the receipts' namespace differs from the message's.
    ASSERT_TRUE(BuildReceiptMessage(&withReceipt, &r, ledger));
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageEncode, &withReceipt, "message", "jabber:client", ""),
              "<message xmlns=\"jabber:client\"><received xmlns=\"urn:xmpp:receipts\" id=\"1\"></received></message>");
    ZelXmppMessageDestruct(&withReceipt);
    ZelXmppMessage withRequest;
    ASSERT_TRUE(BuildReceiptMessage(&withRequest, nullptr, ledger));
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageEncode, &withRequest, "message", "jabber:client", ""),
              "<message xmlns=\"jabber:client\"><request xmlns=\"urn:xmpp:receipts\"></request></message>");
    ZelXmppMessageDestruct(&withRequest);
    // Each of the two names needs its own destruct, even though they began as one receipt.
    ZelXmppMessageReceiptsReceivedDestruct(&copy);
    ZelXmppMessageReceiptsReceivedDestruct(&r);
}

TEST_F(XmppReceipts, ReceiptsAreReadFromMessages)
{
    struct Case {
        const char *children;
        ZelUint32 choice; // of the message child after the body
        const char *id;   // of a receipt; null: none
    };
    // An empty id in this table means that the attribute is absent, not present and empty. The id
    // -17 junk shows that any text is taken, with no number expected.
    const Case cases[] = {
        {"<request xmlns='urn:xmpp:receipts'/>", 4, nullptr},
        // Text inside either element is read and dropped.
        {"<request xmlns='urn:xmpp:receipts'>please</request>", 4, nullptr},
        {"<received xmlns='urn:xmpp:receipts' id='-17 junk'>text</received>", 5, "-17 junk"},
        {"<received xmlns='urn:xmpp:receipts'/>", 5, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.children);
        const std::string in = std::string("<message xmlns='jabber:client' id='9'><body>b</body>") + c.children + "</message>";
        XsdDoc doc(&ZelXmppClientMessageSchema, in, ledger, true, kReceiptParseFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppMessageS0Impl *s0 = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(doc.as<ZelXmppMessage>())->S0);
        // The body is child 0 and the element under test child 1. The count is asserted because
        // index 1 is read next.
        ASSERT_EQ(ZelVector_ZelXmppMessageS0C0Size(&s0->S0C0), 2u);
        const ZelXmppMessageS0C0 *child = &s0->S0C0.begin[1];
        ASSERT_EQ(ZelXmppMessageS0C0GetChoice(child), c.choice);
        // Only a receipt has attributes to look at. The rows with choice 5 have a non-null id, so
        // reading c.id[0] inside this branch is valid; the request rows, whose id is null, never
        // get here.
        if (c.choice == 5) {
            const ZelXmppMessageReceiptsReceived *r = &ZelXmppMessageS0C0GetImpl_(child)->value.received;
            const ZelXmppMessageReceiptsReceivedAttrsImpl *attrs =
                ZelXmppMessageReceiptsReceivedAttrsGetImpl_(&ZelXmppMessageReceiptsReceivedGetImpl_(r)->attrs);
            // Bit 0 stands for the id: set for the row that has one, clear for the row without.
            // The text is compared only when the bit is expected.
            EXPECT_EQ(attrs->presence[0], c.id[0] != '\0' ? 1u : 0u);
            if (c.id[0] != '\0') {
                EXPECT_EQ(zeltest::Str(&attrs->id), c.id);
            }
        }
    }
}

// ---- Component messages --------------------------------------------------------------------

TEST_F(XmppReceipts, ComponentMessagesDifferOnlyInTheirName)
{
    struct Case {
        const char *topic;
        const char *message;
        const char *content;
    };
    // Empty strings still give both elements, as the schema requires each once. In text the writer
    // escapes &, < and also the quote, but leaves > and the apostrophe, so t&<>' becomes
    // t&amp;&lt;>'.
    const Case cases[] = {
        {"presence/status", "{\"a\":1}", "<topic>presence/status</topic><message>{&quot;a&quot;:1}</message>"},
        {"", "", "<topic></topic><message></message>"},
        {"t&<>'", "m\"", "<topic>t&amp;&lt;>'</topic><message>m&quot;</message>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        // Includes the > that closes the start tag, so the expected text is put together as
        // <request, this, the content and </request>, with the name alone changing between the
        // three.
        const std::string ns = std::string(" xmlns=\"") + kComponentNs + "\">";
        EXPECT_EQ(ComponentWritten<ZelXmppComponentMessageRequest>(
                      ZelXmppComponentMessageRequestConstructWithValues, ZelXmppComponentMessageRequestEncode,
                      ZelXmppComponentMessageRequestDestruct, "request", c.topic, c.message, ledger),
                  "<request" + ns + c.content + "</request>");
        EXPECT_EQ(ComponentWritten<ZelXmppComponentMessageReply>(ZelXmppComponentMessageReplyConstructWithValues,
                                                                 ZelXmppComponentMessageReplyEncode,
                                                                 ZelXmppComponentMessageReplyDestruct, "reply", c.topic, c.message, ledger),
                  "<reply" + ns + c.content + "</reply>");
        EXPECT_EQ(ComponentWritten<ZelXmppComponentMessageNotify>(
                      ZelXmppComponentMessageNotifyConstructWithValues, ZelXmppComponentMessageNotifyEncode,
                      ZelXmppComponentMessageNotifyDestruct, "notify", c.topic, c.message, ledger),
                  "<notify" + ns + c.content + "</notify>");
    }
    // The content groups built from topic and message write the same children.
    ZelXmppComponentMessageReplyS0 group;
    // A group has no element of its own: writing it gives the children side by side, without a
    // wrapper. They carry no xmlns, because the surrounding namespace passed is already theirs.
    ASSERT_NE(ZelXmppComponentMessageReplyS0ConstructWithValues(&group, "t", "m", ledger), nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppComponentMessageReplyS0Encode, &group, "", "", kComponentNs),
              "<topic>t</topic><message>m</message>");
    ZelXmppComponentMessageReplyS0Destruct(&group);
}

TEST_F(XmppReceipts, ComponentRequestIsAnsweredWithItsTopic)
{
    // A request as it arrives in an iq, with a foreign child after the message.
    const std::string in = std::string("<iq xmlns='jabber:client' type='get' id='c1' from='comp.h'><request xmlns='") + kComponentNs +
                           "'><message>hello</message><topic>t/1</topic><ext xmlns='urn:e' a='1'>x</ext><ext2/></request></iq>";
    // In the input the message precedes the topic, ext has a namespace of its own and ext2
    // inherits the request's. The checks below rely on each of these.
    XsdDoc doc(&ZelXmppClientIqSchema, in, ledger, true, kReceiptParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppIqS0Impl *iq = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(doc.as<ZelXmppIq>())->S0);
    ASSERT_EQ(ZelXmppIqContentGetChoice(&iq->content), ZEL_XMPPIQCONTENT_Request);
    const ZelXmppComponentMessageRequest *request = &ZelXmppIqContentGetImpl_(&iq->content)->value.request;
    const ZelXmppComponentMessageRequestS0Impl *s0 =
        ZelXmppComponentMessageRequestS0GetImpl_(&ZelXmppComponentMessageRequestGetImpl_(request)->S0);
    EXPECT_EQ(zeltest::Str(&s0->topic), "t/1");
    EXPECT_EQ(zeltest::Str(&s0->message), "hello");
    // The single bit is that of the foreign children. Topic and message are required once each and
    // have no bit, or more than one would be set here.
    EXPECT_EQ(s0->presence[0], 1u);
    // Each foreign child is held as a string of its own, cut loose from its parent. That is why
    // ext2 is written below with the namespace it had merely inherited.
    ASSERT_EQ(ZelVector_ZelStringSize(&s0->any), 2u);
    // Written back in schema order, the foreign children after the message, raw.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppComponentMessageRequestEncode, request, "request", "", kComponentNs),
              "<request><topic>t/1</topic><message>hello</message><ext a=\"1\" xmlns=\"urn:e\">x</ext>"
              "<ext2 xmlns=\"http://tesmo.invalid/ns/ZelXmppComponentMessage.xsd\"></ext2></request>");
    // The reply repeats the request's topic exactly.
    ZelXmppComponentMessageReply reply;
    // The topic is taken straight from the parsed request, so doc has to be alive while the reply
    // is built.
    ASSERT_NE(ZelXmppComponentMessageReplyConstructWithValues(&reply, ZelStringCStr(&s0->topic), "answer", ledger), nullptr);
    ZelXmppIqContent content;
    ASSERT_NE(ZelXmppIqContentConstructReply(&content, &reply, ledger), nullptr);
    // The reply is released before the content that was built from it is written, so the content
    // must hold what it needs by itself.
    ZelXmppComponentMessageReplyDestruct(&reply);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppIqContentEncode, &content, "", "", "jabber:client"),
              "<reply xmlns=\"http://tesmo.invalid/ns/ZelXmppComponentMessage.xsd\"><topic>t/1</topic><message>answer</message></reply>");
    ZelXmppIqContentDestruct(&content);
}

// ---- Disco updates -------------------------------------------------------------------------

TEST_F(XmppReceipts, DiscoUpdatesCarryNothingOfTheirOwn)
{
    ZelXmppUpdateDiscoUpdateDisco update;
    ASSERT_NE(ZelXmppUpdateDiscoUpdateDiscoConstructWithValues(&update, ledger), nullptr);
    // Without foreign children no presence bit is set, and the element below is written empty.
    EXPECT_EQ(ZelXmppUpdateDiscoUpdateDiscoS0GetImpl_(&ZelXmppUpdateDiscoUpdateDiscoGetImpl_(&update)->S0)->presence[0], 0u);
    ZelXmppIqContent content;
    ASSERT_NE(ZelXmppIqContentConstructUpdateDisco(&content, &update, ledger), nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppIqContentEncode, &content, "", "", "jabber:client"),
              "<UpdateDisco xmlns=\"http://tesmo.invalid/ns/ZelXmppUpdateDisco.xsd\"></UpdateDisco>");
    ZelXmppIqContentDestruct(&content);
    ZelXmppUpdateDiscoUpdateDiscoDestruct(&update);

    // The element has %s where the namespace goes. The written text is null for a row that does
    // not parse as an update, as there is then no update to write.
    struct Case {
        const char *element;
        bool isUpdate;
        const char *written;
    };
    // The UpdateDisco nested in the first row is not read as an update of its own: it matches the
    // wildcard and is kept as foreign content between a and b, in the order of the input.
    const Case cases[] = {
        {"<UpdateDisco xmlns='%s'><a xmlns='urn:a'>1</a><UpdateDisco/><b/></UpdateDisco>", true,
         "<UpdateDisco><a xmlns=\"urn:a\">1</a><UpdateDisco xmlns=\"http://tesmo.invalid/ns/ZelXmppUpdateDisco.xsd\"></UpdateDisco>"
         "<b xmlns=\"http://tesmo.invalid/ns/ZelXmppUpdateDisco.xsd\"></b></UpdateDisco>"},
        // Another case of the letters is another element: the iq keeps it as foreign content.
        {"<updatedisco xmlns='%s'/>", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element);
        std::string element(c.element);
        // Replaces the first %s, two characters long; every row has exactly one.
        element.replace(element.find("%s"), 2, kUpdateDiscoNs);
        const std::string in = "<iq xmlns='jabber:client' type='set' id='u'>" + element + "</iq>";
        XsdDoc doc(&ZelXmppClientIqSchema, in, ledger, true, kReceiptParseFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppIqS0Impl *iq = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(doc.as<ZelXmppIq>())->S0);
        const ZelUint32 choice = ZelXmppIqContentGetChoice(&iq->content);
        // ASSERT is not needed here for the second row, since nothing more is read from it, but
        // the update member below is valid only if the first row has the choice expected.
        EXPECT_EQ(choice, c.isUpdate ? ZEL_XMPPIQCONTENT_UpdateDisco : ZEL_XMPPIQCONTENT_Any);
        if (!c.isUpdate) continue;
        const ZelXmppUpdateDiscoUpdateDisco *u = &ZelXmppIqContentGetImpl_(&iq->content)->value.updateDisco;
        // The three are a, the nested UpdateDisco and b. Those without a namespace of their own
        // get the inherited one written out.
        EXPECT_EQ(ZelVector_ZelStringSize(&ZelXmppUpdateDiscoUpdateDiscoS0GetImpl_(&ZelXmppUpdateDiscoUpdateDiscoGetImpl_(u)->S0)->any), 3u);
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppUpdateDiscoUpdateDiscoEncode, u, "UpdateDisco", "", kUpdateDiscoNs), c.written);
    }
}

// ---- Refused allocations -------------------------------------------------------------------

TEST_F(XmppReceipts, RefusedAllocationsLeaveNothingBehind)
{
    // Ties a schema to a text and to the writer of its root type. The parser's root is untyped, so
    // the cast inside write must name the type that belongs to the schema of the same row; the
    // compiler cannot check this. The lambdas capture nothing, which lets them convert to a plain
    // function pointer.
    struct Doc {
        const ZelXsdSchema *schema;
        std::string text;
        ZelBool (*write)(const void *, ZelString *);
    };
    const std::string history = ZELXMPPMUCHISTORY_NAMESPACE;
    const std::string cursor = ZELXMPPMESSAGECURSOR_NAMESPACE;
    // The texts are chosen to reach many allocations: optional attributes, repeated children,
    // nested records and foreign elements, so that a refusal can strike at different depths.
    // Several rows use the same schema because its content is a choice, and one document can take
    // just one branch.
    const Doc docs[] = {
        {&ZelXmppMucAdminQuerySchema,
         "<query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='member' jid='a@h' nick='n' role='none'>"
         "<actor nick='m'/><reason>r</reason></item><item role='x'/><item/></query>",
         [](const void *v, ZelString *o) { return ZelXmppMucAdminQueryEncodeRoot(static_cast<const ZelXmppMucAdminQuery *>(v), 0, o); }},
        {&ZelXmppMucOwnerQuerySchema,
         "<query xmlns='http://jabber.org/protocol/muc#owner'><instructions>i</instructions><instructions>j</instructions>"
         "<instructions>k</instructions><x xmlns='jabber:x:data' type='submit'><field var='v'><value>1</value></field></x></query>",
         [](const void *v, ZelString *o) { return ZelXmppMucOwnerQueryEncodeRoot(static_cast<const ZelXmppMucOwnerQuery *>(v), 0, o); }},
        {&ZelXmppMucOwnerQuerySchema,
         "<query xmlns='http://jabber.org/protocol/muc#owner'><destroy jid='j'><password>p</password><reason>r</reason></destroy></query>",
         [](const void *v, ZelString *o) { return ZelXmppMucOwnerQueryEncodeRoot(static_cast<const ZelXmppMucOwnerQuery *>(v), 0, o); }},
        {&ZelXmppMucHistoryQuerySchema,
         "<query xmlns='" + history + "' z='1'><history count='3'><item messageid='1' timestamp='t' from='f' body='b' ofrom='o' "
         "type='mediastart'/><item messageid='2' timestamp='t' from='f' body='b'/><item messageid='3' timestamp='t' from='f' "
         "body='b'/><w xmlns='urn:w'/><w2/></history></query>",
         [](const void *v, ZelString *o) { return ZelXmppMucHistoryQueryEncodeRoot(static_cast<const ZelXmppMucHistoryQuery *>(v), 0, o); }},
        {&ZelXmppMucHistoryQuerySchema,
         "<query xmlns='" + history + "'><gethistory><apextimestamp>2026-01-01T00:00:00Z</apextimestamp></gethistory></query>",
         [](const void *v, ZelString *o) { return ZelXmppMucHistoryQueryEncodeRoot(static_cast<const ZelXmppMucHistoryQuery *>(v), 0, o); }},
        {&ZelXmppMucHistoryQuerySchema, "<query xmlns='" + history + "'><gethistory><x xmlns='urn:x'/></gethistory></query>",
         [](const void *v, ZelString *o) { return ZelXmppMucHistoryQueryEncodeRoot(static_cast<const ZelXmppMucHistoryQuery *>(v), 0, o); }},
        {&ZelXmppMessageCursorQuerySchema,
         "<query xmlns='" + cursor + "'><getcursor><participant>a</participant><participant>b</participant><participant>c"
         "</participant><x/><y/></getcursor></query>",
         [](const void *v, ZelString *o) {
             return ZelXmppMessageCursorQueryEncodeRoot(static_cast<const ZelXmppMessageCursorQuery *>(v), 0, o);
         }},
        {&ZelXmppMessageCursorQuerySchema,
         "<query xmlns='" + cursor + "'><cursorpos><participantpos participant='a' pos='1'/><participantpos participant='b' pos='2'/>"
         "<participantpos participant='c' pos='3'/><q/></cursorpos></query>",
         [](const void *v, ZelString *o) {
             return ZelXmppMessageCursorQueryEncodeRoot(static_cast<const ZelXmppMessageCursorQuery *>(v), 0, o);
         }},
        {&ZelXmppMessageCursorQuerySchema, "<query xmlns='" + cursor + "'><foreign xmlns='urn:f'>1</foreign></query>",
         [](const void *v, ZelString *o) {
             return ZelXmppMessageCursorQueryEncodeRoot(static_cast<const ZelXmppMessageCursorQuery *>(v), 0, o);
         }},
        {&ZelXmppMessageReceiptsReceivedSchema, "<received xmlns='urn:xmpp:receipts' id='i'>t</received>",
         [](const void *v, ZelString *o) {
             return ZelXmppMessageReceiptsReceivedEncodeRoot(static_cast<const ZelXmppMessageReceiptsReceived *>(v), 0, o);
         }},
        {&ZelXmppComponentMessageNotifySchema,
         std::string("<notify xmlns='") + kComponentNs + "'><topic>t</topic><message>m</message><a/><b/><c/></notify>",
         [](const void *v, ZelString *o) {
             return ZelXmppComponentMessageNotifyEncodeRoot(static_cast<const ZelXmppComponentMessageNotify *>(v), 0, o);
         }},
        {&ZelXmppUpdateDiscoUpdateDiscoSchema, std::string("<UpdateDisco xmlns='") + kUpdateDiscoNs + "'><a/><b/><c/></UpdateDisco>",
         [](const void *v, ZelString *o) {
             return ZelXmppUpdateDiscoUpdateDiscoEncodeRoot(static_cast<const ZelXmppUpdateDiscoUpdateDisco *>(v), 0, o);
         }},
    };
    for (const Doc &d : docs) {
        SCOPED_TRACE(d.text);
        std::string whole;
        {
            // This run uses the fixture's ledger and has to succeed. It gives the reference text,
            // and the block releases the document before the refusals begin.
            XsdDoc full(d.schema, d.text, ledger, true, kReceiptParseFlags);
            ASSERT_NE(full.root, nullptr);
            ZelString out;
            ZelStringConstructDefault(&out, ledger);
            ASSERT_TRUE(d.write(full.root, &out));
            whole = zeltest::Str(&out);
            ZelStringDestruct(&out);
        }
        // Every refusal either fails the parse or the write; a write that reports success wrote
        // the whole element.
        std::size_t runs = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
            // Every run parses afresh with the allocator it is given, and the document, the string
            // and the write all draw on it, so each of their allocations can be the one refused.
            XsdDoc doc(d.schema, d.text, a, true, kReceiptParseFlags);
            // A failed parse is an accepted outcome; there is no root to write and doc cleans up
            // by itself.
            if (doc.root == nullptr) return;
            ZelString out;
            ZelStringConstructDefault(&out, a);
            // A write that reports failure may have left part of the text in out, so the text is
            // compared only after success.
            if (d.write(doc.root, &out)) {
                EXPECT_EQ(zeltest::Str(&out), whole);
            }
            // Needed after a failed write as well, as the string may hold text by then.
            ZelStringDestruct(&out);
        });
        // Guards against an empty proof: if parsing and writing hardly used the allocator, there
        // would be few runs and the checks above would say little.
        EXPECT_GT(runs, 3u);
    }

    // The builders of the plug-in's side.
    ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        // The pattern throughout this block is that a constructor returning null leaves nothing to
        // destruct, while one that succeeds is matched by exactly one destruct. No result is
        // asserted, because which step fails changes from run to run.
        ZelXmppComponentMessageRequest request;
        if (ZelXmppComponentMessageRequestConstructWithValues(&request, "topic", "message", a) != nullptr)
            ZelXmppComponentMessageRequestDestruct(&request);
        ZelXmppComponentMessageNotifyS0 group;
        if (ZelXmppComponentMessageNotifyS0ConstructWithValues(&group, "topic", "message", a) != nullptr)
            ZelXmppComponentMessageNotifyS0Destruct(&group);
        ZelXmppMessageReceiptsReceived receipt;
        if (BuildReceipt(&receipt, "17", a)) {
            ZelXmppMessageReceiptsReceived shared;
            // The copy shares the receipt, so the setter that follows has to separate the two
            // first, and that step may be refused. If it wrote into the shared receipt instead,
            // the comparison with 17 would fail.
            ZelXmppMessageReceiptsReceivedConstructCopy(&shared, &receipt);
            // Whatever the setter of the copy met, the first holder keeps its id.
            (void)ZelXmppMessageReceiptsReceivedSetIdCStr(&shared, "18");
            const ZelXmppMessageReceiptsReceivedAttrsImpl *attrs =
                ZelXmppMessageReceiptsReceivedAttrsGetImpl_(&ZelXmppMessageReceiptsReceivedGetImpl_(&receipt)->attrs);
            EXPECT_EQ(zeltest::Str(&attrs->id), "17");
            ZelXmppMessageReceiptsReceivedDestruct(&shared);
            ZelXmppMessageReceiptsReceivedDestruct(&receipt);
        }
        ZelXmppMucHistoryItemType item;
        // The setter results are dropped on purpose: whether a setter worked or was refused, the
        // item must remain in a state that can be destructed.
        if (ZelXmppMucHistoryItemTypeConstruct(&item, 1, "t", "f", "b", a) != nullptr) {
            (void)ZelXmppMucHistoryItemTypeSetType(&item, ZEL_XMPPMUCHISTORYMESSAGETYPE_Mediastop);
            (void)ZelXmppMucHistoryItemTypeSetOfromCStr(&item, "o");
            ZelXmppMucHistoryItemTypeDestruct(&item);
        }
        ZelXmppMessageCursorParticipantPosType pos;
        if (ZelXmppMessageCursorParticipantPosTypeConstructWithValuesCStr(&pos, "p", -1, a) != nullptr)
            ZelXmppMessageCursorParticipantPosTypeDestruct(&pos);
        ZelXmppMucAdminItem adminItem;
        if (ZelXmppMucAdminItemConstruct(&adminItem, a) != nullptr) {
            (void)ZelXmppMucAdminItemSetNickCStr(&adminItem, "n");
            (void)ZelXmppMucAdminItemSetReasonCStr(&adminItem, "r");
            ZelVector_ZelXmppMucAdminItem items;
            // The list is filled with two copies of one item whose nickname or reason may be
            // missing after a refused setter. The nesting releases query, list and item in the
            // reverse order of their construction, each only if it was built.
            if (ZelVector_ZelXmppMucAdminItemConstructN(&items, 2, &adminItem, a) != nullptr) {
                ZelXmppMucAdminQuery q;
                if (ZelXmppMucAdminQueryConstructWithValues(&q, &items, a) != nullptr) ZelXmppMucAdminQueryDestruct(&q);
                ZelVector_ZelXmppMucAdminItemDestruct(&items);
            }
            ZelXmppMucAdminItemDestruct(&adminItem);
        }
        ZelXmppDataElement form;
        if (ZelXmppDataElementConstructWithValues(&form, ZEL_XMPPDATAELEMENTATTRSTYPE_Submit, a) != nullptr) {
            ZelXmppMucOwnerQueryS0C0 choice;
            if (ZelXmppMucOwnerQueryS0C0ConstructX(&choice, &form, a) != nullptr) {
                ZelXmppMucOwnerQuery q;
                // The query comes last, since it is given the choice, which in turn was built from
                // the form. A refused setter leaves a query without content, which is destructed
                // like a complete one.
                if (ZelXmppMucOwnerQueryConstructWithValues(&q, a) != nullptr) {
                    (void)ZelXmppMucOwnerQuerySetC0(&q, &choice);
                    ZelXmppMucOwnerQueryDestruct(&q);
                }
                ZelXmppMucOwnerQueryS0C0Destruct(&choice);
            }
            ZelXmppDataElementDestruct(&form);
        }
    });
}
