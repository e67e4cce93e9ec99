// The result set of a search and the ping payload: written in member order whatever order the
// setters ran in, parsed back (first with and without its index), copy-on-write, and every
// allocation refused in turn leaving nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelXmppPingXsd.h"
#include "Xsd/ZelXmppResultSetManagementXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXmppSchemaTest.h"

namespace {

using zeltest::Str;
using zeltest::XsdDoc;
using zeltest::XsdWritten;

class XmppResultSet : public zeltest::XmppSchemaTest {};

const ZelXmppResultSetManagementSetS0Impl *SetMembers(const ZelXmppResultSetManagementSet *set)
{
    return ZelXmppResultSetManagementSetS0GetImpl_(&ZelXmppResultSetManagementSetGetImpl_(set)->S0);
}

#define RSM "http://jabber.org/protocol/rsm"

// The parser flags of the XMPP connection: sequences in any order, values validated.
constexpr ZelUint32 kRsmParseFlags =
    ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

// What the searcher and the room-search service set, in any order: written after, before,
// count, first, index, last, max; index 0 is written when it was set; negatives keep their sign.
TEST_F(XmppResultSet, SetsAreWrittenInMemberOrderWhateverTheSetterOrder)
{
    enum Member { Count, Index, Max };
    struct Case {
        const char *what;
        std::initializer_list<std::pair<Member, ZelInt>> sets;
        const char *inner;
    } cases[] = {
        {"nothing set", {}, ""},
        {"max then index", {{Max, 10}, {Index, 20}}, "<index>20</index><max>10</max>"},
        {"index then max", {{Index, 20}, {Max, 10}}, "<index>20</index><max>10</max>"},
        {"index 0 is present", {{Index, 0}, {Max, 100}}, "<index>0</index><max>100</max>"},
        {"a negative count", {{Count, -3}}, "<count>-3</count>"},
        {"the widest numbers, a later set wins", {{Max, 1}, {Count, 2147483647}, {Max, (ZelInt)-2147483647 - 1}},
         "<count>2147483647</count><max>-2147483648</max>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZelXmppResultSetManagementSet set;
        ASSERT_NE(ZelXmppResultSetManagementSetConstruct(&set, ledger), nullptr);
        for (auto [m, v] : c.sets) {
            ZelInt *stored = m == Count ? ZelXmppResultSetManagementSetSetCount(&set, v)
                             : m == Index ? ZelXmppResultSetManagementSetSetIndex(&set, v)
                                          : ZelXmppResultSetManagementSetSetMax(&set, v);
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(*stored, v);
        }
        EXPECT_EQ(XsdWritten(ledger, ZelXmppResultSetManagementSetEncode, &set, "set", RSM, "jabber:iq:search"),
                  std::string("<set xmlns=\"" RSM "\">") + c.inner + "</set>");
        ZelXmppResultSetManagementSetDestruct(&set);
    }
}

// Answers as services send them, read as the plug-in reads stanzas (members in any order):
// every member read in place, first with its index written back with it and without it written
// back without; text escaped on the way out.
TEST_F(XmppResultSet, ParsedSetsReadInPlaceAndWriteBack)
{
    struct Case {
        const char *in;
        unsigned presence;
        const char *out;
    } cases[] = {
        {"<set xmlns='" RSM "'><first index='5'>abc</first><last>x&amp;&lt;y\"</last><count>800</count></set>", 0x2cu,
         "<first index=\"5\">abc</first><last>x&amp;&lt;y&quot;</last><count>800</count>"},
        {"<set xmlns='" RSM "'><after>peterpan@neverland.lit</after><before/><max>-1</max><index>7</index></set>",
         0x53u, "<after>peterpan@neverland.lit</after><before></before><index>7</index><max>-1</max>"},
        {"<set xmlns='" RSM "'><first>abc</first></set>", 0x08u, "<first>abc</first>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        XsdDoc doc(&ZelXmppResultSetManagementSetSchema, c.in, ledger, true, kRsmParseFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppResultSetManagementSetS0Impl *m = SetMembers(doc.as<ZelXmppResultSetManagementSet>());
        EXPECT_EQ(m->presence[0], c.presence);
        std::string written =
            XsdWritten(ledger, ZelXmppResultSetManagementSetEncode, doc.as<ZelXmppResultSetManagementSet>(), "set", RSM, "");
        // The members come out in member order, whatever order they came in.
        std::string inner = c.out;
        std::string expect = std::string("<set xmlns=\"" RSM "\">");
        const char *order[] = {"<after", "<before", "<count", "<first", "<index", "<last", "<max"};
        for (const char *tag : order) {
            size_t at = inner.find(tag);
            if (at == std::string::npos) continue;
            std::string name = std::string(tag + 1);
            size_t end = inner.find("</" + name + ">", at) + name.size() + 3;
            expect += inner.substr(at, end - at);
        }
        EXPECT_EQ(written, expect + "</set>");
    }
    XsdDoc first(&ZelXmppResultSetManagementSetSchema, "<set xmlns='" RSM "'><first index='5'>abc</first></set>", ledger);
    ASSERT_NE(first.root, nullptr);
    const ZelXmppResultSetManagementFirstImpl *f =
        ZelXmppResultSetManagementFirstGetImpl_(&SetMembers(first.as<ZelXmppResultSetManagementSet>())->first);
    EXPECT_EQ(Str(&f->text), "abc");
    const ZelXmppResultSetManagementFirstAttrsImpl *fa = ZelXmppResultSetManagementFirstAttrsGetImpl_(&f->attrs);
    EXPECT_EQ(fa->presence[0], 1u);
    EXPECT_EQ(fa->index, 5);
}

// A shared set keeps its members when its copy is changed.
TEST_F(XmppResultSet, SettersUnshareTheSetAndItsSequence)
{
    ZelXmppResultSetManagementSet set, copy;
    ASSERT_NE(ZelXmppResultSetManagementSetConstruct(&set, ledger), nullptr);
    ASSERT_NE(ZelXmppResultSetManagementSetSetMax(&set, 10), nullptr);
    ZelXmppResultSetManagementSetConstructCopy(&copy, &set);
    ASSERT_NE(ZelXmppResultSetManagementSetSetMax(&copy, 20), nullptr);
    ASSERT_NE(ZelXmppResultSetManagementSetSetIndex(&copy, 40), nullptr);
    EXPECT_EQ(SetMembers(&set)->max, 10);
    EXPECT_EQ(SetMembers(&set)->presence[0], 1u << 6);
    EXPECT_EQ(SetMembers(&copy)->max, 20);
    ZelXmppResultSetManagementSetDestruct(&copy);
    ZelXmppResultSetManagementSetDestruct(&set);
}

// The ping payload: an empty element declaring its namespace inside a client stanza, never
// self-closed, and read back from either form.
TEST_F(XmppResultSet, PingIsAnEmptyElementInItsOwnNamespace)
{
    ZelXmppStanzaErrorEmpty ping = 0;
    EXPECT_EQ(XsdWritten(ledger, ZelXmppStanzaErrorEmptyEncode, &ping, "ping", "urn:xmpp:ping", "jabber:client"),
              "<ping xmlns=\"urn:xmpp:ping\"></ping>");
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    ASSERT_TRUE(ZelXmppResultSetManagementPingEncodeRoot(&ping, 0, &out));
    EXPECT_EQ(Str(&out), "<ping xmlns=\"urn:xmpp:ping\"></ping>");
    ZelStringDestruct(&out);
    for (const char *in : {"<ping xmlns='urn:xmpp:ping'/>", "<ping xmlns=\"urn:xmpp:ping\"></ping>"}) {
        XsdDoc doc(&ZelXmppResultSetManagementPingSchema, in, ledger);
        ASSERT_NE(doc.root, nullptr) << in;
        EXPECT_EQ(*doc.as<ZelXmppStanzaErrorEmpty>(), 0u);
    }
    // Another namespace is not a ping.
    XsdDoc other(&ZelXmppResultSetManagementPingSchema, "<ping xmlns='urn:xmpp:pong'/>", ledger);
    EXPECT_EQ(other.root, nullptr);
}

TEST_F(XmppResultSet, RefusedAllocationsLeaveNothingBehind)
{
    const std::string answer = "<set xmlns='" RSM "'><first index='0'>a</first><last>z</last><count>3</count>"
                               "<after>q</after></set>";
    std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        XsdDoc doc(&ZelXmppResultSetManagementSetSchema, answer, a, true, kRsmParseFlags);
        XsdDoc ping(&ZelXmppResultSetManagementPingSchema, "<ping xmlns='urn:xmpp:ping'/>", a);
        ZelXmppResultSetManagementSet set;
        if (ZelXmppResultSetManagementSetConstruct(&set, a) == nullptr) return;
        ZelXmppResultSetManagementSet shared;
        ZelXmppResultSetManagementSetConstructCopy(&shared, &set);
        if (ZelXmppResultSetManagementSetSetMax(&shared, 5) == nullptr) {
            EXPECT_EQ(SetMembers(&shared)->presence[0], 0u);
        }
        EXPECT_EQ(SetMembers(&set)->presence[0], 0u);
        ZelString out;
        ZelStringConstructDefault(&out, a);
        ZelXmppResultSetManagementSetEncode(&shared, "set", "", RSM, "", 0, &out);
        if (doc.root != nullptr)
            ZelXmppResultSetManagementSetEncode(doc.as<ZelXmppResultSetManagementSet>(), "set", "", RSM, "", 0, &out);
        ZelStringDestruct(&out);
        ZelXmppResultSetManagementSetDestruct(&shared);
        ZelXmppResultSetManagementSetDestruct(&set);
    });
    EXPECT_GT(rounds, 10u);
}

} // namespace
