// The roster schema: queries and items built and written byte for byte, parsed back with the
// schema's default subscription, copy-on-write of the setters, and every allocation refused in
// turn leaving nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelXmppRosterXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXmppSchemaTest.h"

namespace {

using zeltest::Str;
using zeltest::XsdDoc;
using zeltest::XsdWritten;

class XmppRoster : public zeltest::XmppSchemaTest {};

const ZelXmppRosterItemAttrsImpl *ItemAttrs(const ZelXmppRosterItem *item)
{
    return ZelXmppRosterItemAttrsGetImpl_(&ZelXmppRosterItemGetImpl_(item)->attrs);
}

const ZelXmppRosterItemS0Impl *ItemGroups(const ZelXmppRosterItem *item)
{
    return ZelXmppRosterItemS0GetImpl_(&ZelXmppRosterItemGetImpl_(item)->S0);
}

const ZelXmppRosterQueryS0Impl *QueryItems(const ZelXmppRosterQuery *query)
{
    return ZelXmppRosterQueryS0GetImpl_(&ZelXmppRosterQueryGetImpl_(query)->S0);
}

std::string RosterQueryWritten(ZelAllocator *a, const ZelXmppRosterQuery *q)
{
    // As the iq content writes it inside a "jabber:client" stanza.
    return XsdWritten(a, ZelXmppRosterQueryEncode, q, "query", ZELXMPPROSTER_NAMESPACE, "jabber:client");
}

// What the contact management builds: the roster get, an add with name and groups, a removal,
// and the members that only a parse sets, each written in the record's attribute order.
TEST_F(XmppRoster, QueriesAndItemsAreWrittenInAttributeOrderWithTheirGroups)
{
    struct Case {
        const char *what;
        const char *jid;
        const char *name;                  // null: absent
        std::initializer_list<const char *> groups;
        bool groupsPresent;
        int subscription;                  // -1: absent
        int approved;                      // -1: absent
        bool ask;
        const char *item;                  // the item element written
    } cases[] = {
        {"jid only: no subscription", "juliet@example.com", nullptr, {}, false, -1, -1, false,
         "<item jid=\"juliet@example.com\"></item>"},
        {"name and two groups in order", "nurse@example.com", "Nurse", {"Friends", "Family"}, true, -1, -1, false,
         "<item jid=\"nurse@example.com\" name=\"Nurse\"><group>Friends</group><group>Family</group></item>"},
        {"removal", "romeo@example.net", nullptr, {}, false, ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_Remove, -1, false,
         "<item jid=\"romeo@example.net\" subscription=\"remove\"></item>"},
        {"present but empty groups write none", "a@b", nullptr, {}, true, -1, -1, false, "<item jid=\"a@b\"></item>"},
        {"escaping of jid, name and group; the apostrophe and > as they are", "a\"&<'>@b", "O'Neil & \"Co\" <x>",
         {"R&D <1>"}, true, -1, -1, false,
         "<item jid=\"a&quot;&amp;&lt;'>@b\" name=\"O'Neil &amp; &quot;Co&quot; &lt;x>\"><group>R&amp;D &lt;1></group></item>"},
        {"approved false, ask, subscription out of range empty", "c@d", nullptr, {}, false, 99, 0, true,
         "<item approved=\"false\" ask=\"subscribe\" jid=\"c@d\" subscription=\"\"></item>"},
        {"approved true, every subscription text", "e@f", nullptr, {}, false, ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_Both, 1,
         false, "<item approved=\"true\" jid=\"e@f\" subscription=\"both\"></item>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZelXmppRosterItem item;
        ASSERT_NE(ZelXmppRosterItemConstructWithValuesCStr(&item, c.jid, ledger), nullptr);
        if (c.name != nullptr) {
            ZelString name;
            ZelStringConstructCStr(&name, c.name, ledger);
            EXPECT_NE(ZelXmppRosterItemSetName(&item, &name), nullptr);
            ZelStringDestruct(&name);
        }
        if (c.groupsPresent) {
            ZelVector_ZelString groups;
            ZelVector_ZelStringConstruct(&groups, ledger);
            for (const char *g : c.groups) {
                ZelString s;
                ZelStringConstructCStr(&s, g, ledger);
                ASSERT_TRUE(ZelVector_ZelStringPushBack(&groups, &s));
                ZelStringDestruct(&s);
            }
            EXPECT_NE(ZelXmppRosterItemSetGroup(&item, &groups), nullptr);
            ZelVector_ZelStringDestruct(&groups);
        }
        if (c.subscription >= 0) {
            EXPECT_NE(ZelXmppRosterItemSetSubscription(&item, (ZelUint32)c.subscription), nullptr);
        }
        if (c.approved >= 0) {
            EXPECT_NE(ZelXmppRosterItemSetApproved(&item, c.approved != 0), nullptr);
        }
        if (c.ask) {
            EXPECT_NE(ZelXmppRosterItemSetAsk(&item, ZEL_XMPPROSTERITEMATTRSASK_Subscribe), nullptr);
        }

        // The item inside a set: the query declares the roster namespace, the item does not.
        ZelXmppRosterQuery query;
        ASSERT_NE(ZelXmppRosterQueryConstructWithValues(&query, ledger), nullptr);
        ZelVector_ZelXmppRosterItem items;
        ZelVector_ZelXmppRosterItemConstruct(&items, ledger);
        ASSERT_TRUE(ZelVector_ZelXmppRosterItemReserve(&items, 2));
        ASSERT_TRUE(ZelVector_ZelXmppRosterItemPushBack(&items, &item));
        ASSERT_NE(ZelXmppRosterQuerySetItem(&query, &items), nullptr);
        ZelVector_ZelXmppRosterItemDestruct(&items);
        EXPECT_EQ(RosterQueryWritten(ledger, &query), std::string("<query xmlns=\"jabber:iq:roster\">") + c.item + "</query>");
        ZelXmppRosterQueryDestruct(&query);
        ZelXmppRosterItemDestruct(&item);
    }

    // The roster get: an empty query with its namespace alone; a present but empty item vector
    // writes no item and keeps the version; with no name only the items, without tags.
    ZelXmppRosterQuery get;
    ASSERT_NE(ZelXmppRosterQueryConstructWithValues(&get, ledger), nullptr);
    EXPECT_EQ(RosterQueryWritten(ledger, &get), "<query xmlns=\"jabber:iq:roster\"></query>");
    EXPECT_EQ(XsdWritten(ledger, ZelXmppRosterQueryEncode, &get, "query", "", ZELXMPPROSTER_NAMESPACE),
              "<query></query>");
    ZelVector_ZelXmppRosterItem none;
    ZelVector_ZelXmppRosterItemConstruct(&none, ledger);
    ASSERT_NE(ZelXmppRosterQuerySetItem(&get, &none), nullptr);
    ZelVector_ZelXmppRosterItemDestruct(&none);
    EXPECT_TRUE(ZelXmppRosterQueryS0HasItem(&ZelXmppRosterQueryGetImpl_(&get)->S0));
    ASSERT_NE(ZelXmppRosterQuerySetVerCStr(&get, "ver\"7"), nullptr);
    EXPECT_EQ(RosterQueryWritten(ledger, &get), "<query xmlns=\"jabber:iq:roster\" ver=\"ver&quot;7\"></query>");
    EXPECT_EQ(XsdWritten(ledger, ZelXmppRosterQueryEncode, &get, "", "", ZELXMPPROSTER_NAMESPACE), "");
    ZelXmppRosterQueryDestruct(&get);
}

// A roster result and a push as a server sends them: items without a subscription read "none"
// (present), so written again they carry it; an unknown subscription text reads "none" too,
// never a subscription granted.
TEST_F(XmppRoster, ParsedItemsCarryTheirDefaultsAndAreWrittenBackWithThem)
{
    const std::string result =
        "<query xmlns='jabber:iq:roster' ver='ver11'>"
        "<item jid='romeo@example.net' name='Romeo' subscription='both'><group>Friends</group><group>Lovers</group></item>"
        "<item jid='mercutio@example.com'/>"
        "<item jid='benvolio@example.net' ask='subscribe' approved='true' subscription='to'/>"
        "<item jid='tybalt@example.com' subscription='enemy'/>"
        "</query>";
    XsdDoc doc(&ZelXmppRosterQuerySchema, result, ledger);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppRosterQuery *q = doc.as<ZelXmppRosterQuery>();
    const ZelXmppRosterQueryAttrsImpl *qa = ZelXmppRosterQueryAttrsGetImpl_(&ZelXmppRosterQueryGetImpl_(q)->attrs);
    ASSERT_TRUE(qa->presence[0] & 1u);
    EXPECT_EQ(Str(&qa->ver), "ver11");
    const ZelXmppRosterQueryS0Impl *s0 = QueryItems(q);
    ASSERT_TRUE(s0->presence[0] & 1u);
    ASSERT_EQ(s0->item.end - s0->item.begin, 4);

    struct Expect {
        const char *jid;
        ZelUint32 subscription;
        bool ask, approved;
        const char *name;
        std::initializer_list<const char *> groups;
    } expect[] = {
        {"romeo@example.net", ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_Both, false, false, "Romeo", {"Friends", "Lovers"}},
        {"mercutio@example.com", ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_None, false, false, nullptr, {}},
        {"benvolio@example.net", ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_To, true, true, nullptr, {}},
        {"tybalt@example.com", ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_None, false, false, nullptr, {}},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expect[i].jid);
        const ZelXmppRosterItemAttrsImpl *at = ItemAttrs(&s0->item.begin[i]);
        EXPECT_EQ(Str(&at->jid), expect[i].jid);
        EXPECT_TRUE(ZelXmppRosterItemAttrsHasSubscription(&ZelXmppRosterItemGetImpl_(&s0->item.begin[i])->attrs));
        EXPECT_EQ(at->subscription, expect[i].subscription);
        EXPECT_EQ((at->presence[0] >> 1) & 1u, expect[i].ask ? 1u : 0u);
        EXPECT_EQ(at->presence[0] & 1u, expect[i].approved ? 1u : 0u);
        if (expect[i].approved) {
            EXPECT_TRUE(at->approved);
        }
        EXPECT_EQ((at->presence[0] >> 2) & 1u, expect[i].name != nullptr ? 1u : 0u);
        if (expect[i].name != nullptr) {
            EXPECT_EQ(Str(&at->name), expect[i].name);
        }
        const ZelXmppRosterItemS0Impl *g = ItemGroups(&s0->item.begin[i]);
        EXPECT_EQ((g->presence[0] & 1u) != 0, expect[i].groups.size() != 0);
        size_t k = 0;
        for (const char *name : expect[i].groups) EXPECT_EQ(Str(&g->group.begin[k++]), name);
        if (g->presence[0] & 1u) {
            EXPECT_EQ((size_t)(g->group.end - g->group.begin), k);
        }
    }
    EXPECT_EQ(RosterQueryWritten(ledger, q),
              "<query xmlns=\"jabber:iq:roster\" ver=\"ver11\">"
              "<item jid=\"romeo@example.net\" name=\"Romeo\" subscription=\"both\"><group>Friends</group><group>Lovers</group></item>"
              "<item jid=\"mercutio@example.com\" subscription=\"none\"></item>"
              "<item approved=\"true\" ask=\"subscribe\" jid=\"benvolio@example.net\" subscription=\"to\"></item>"
              "<item jid=\"tybalt@example.com\" subscription=\"none\"></item>"
              "</query>");

    // A built item has no subscription until it is set.
    ZelXmppRosterItem built;
    ASSERT_NE(ZelXmppRosterItemConstructWithValues(&built, "mercutio@example.com", ledger), nullptr);
    EXPECT_FALSE(ZelXmppRosterItemAttrsHasSubscription(&ZelXmppRosterItemGetImpl_(&built)->attrs));
    ZelXmppRosterItemDestruct(&built);
}

// Setters unshare: a copy changed keeps the original as it was, groups included.
TEST_F(XmppRoster, SettersLeaveSharedItemsAndQueriesUntouched)
{
    ZelXmppRosterItem item, copy;
    ASSERT_NE(ZelXmppRosterItemConstructWithValuesCStr(&item, "a@b", ledger), nullptr);
    ZelXmppRosterItemConstructCopy(&copy, &item);
    ZelString name;
    ZelStringConstructCStr(&name, "Anne", ledger);
    ASSERT_NE(ZelXmppRosterItemSetName(&copy, &name), nullptr);
    ZelStringDestruct(&name);
    ZelVector_ZelString groups;
    ZelVector_ZelStringConstruct(&groups, ledger);
    ASSERT_NE(ZelXmppRosterItemSetGroup(&copy, &groups), nullptr);
    ZelVector_ZelStringDestruct(&groups);
    EXPECT_EQ(ItemAttrs(&item)->presence[0], 0u);
    EXPECT_EQ(ItemGroups(&item)->presence[0], 0u);
    EXPECT_NE(ZelXmppRosterItemGetImpl_(&item), ZelXmppRosterItemGetImpl_(&copy));

    ZelXmppRosterQuery q, qcopy;
    ASSERT_NE(ZelXmppRosterQueryConstructWithValues(&q, ledger), nullptr);
    ZelXmppRosterQueryConstructCopy(&qcopy, &q);
    ZelVector_ZelXmppRosterItem items;
    ZelVector_ZelXmppRosterItemConstruct(&items, ledger);
    ASSERT_TRUE(ZelVector_ZelXmppRosterItemPushBack(&items, &copy));
    ASSERT_NE(ZelXmppRosterQuerySetItem(&qcopy, &items), nullptr);
    ZelVector_ZelXmppRosterItemDestruct(&items);
    EXPECT_FALSE(ZelXmppRosterQueryS0HasItem(&ZelXmppRosterQueryGetImpl_(&q)->S0));
    EXPECT_EQ(RosterQueryWritten(ledger, &qcopy),
              "<query xmlns=\"jabber:iq:roster\"><item jid=\"a@b\" name=\"Anne\"></item></query>");
    ZelXmppRosterQueryDestruct(&qcopy);
    ZelXmppRosterQueryDestruct(&q);
    ZelXmppRosterItemDestruct(&copy);
    ZelXmppRosterItemDestruct(&item);
}

// Every allocation of building, sharing, setting, parsing and writing refused in turn: nothing
// is left behind and a refused setter leaves the value as it was.
TEST_F(XmppRoster, RefusedAllocationsLeaveNothingBehind)
{
    const std::string push = "<query xmlns='jabber:iq:roster'><item jid='a@b' name='A'><group>G1</group><group>G2</group>"
                             "<group>G3</group></item><item jid='c@d'/></query>";
    std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        XsdDoc doc(&ZelXmppRosterQuerySchema, push, a);
        ZelXmppRosterItem item;
        if (ZelXmppRosterItemConstructWithValuesCStr(&item, "x@y", a) == nullptr) return;
        ZelXmppRosterItem shared;
        ZelXmppRosterItemConstructCopy(&shared, &item);
        if (ZelXmppRosterItemSetSubscription(&shared, ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_Remove) == nullptr) {
            EXPECT_FALSE(ZelXmppRosterItemAttrsHasSubscription(&ZelXmppRosterItemGetImpl_(&shared)->attrs));
        }
        EXPECT_FALSE(ZelXmppRosterItemAttrsHasSubscription(&ZelXmppRosterItemGetImpl_(&item)->attrs));
        ZelXmppRosterQuery q;
        if (ZelXmppRosterQueryConstructWithValues(&q, a) != nullptr) {
            ZelVector_ZelXmppRosterItem items;
            ZelVector_ZelXmppRosterItemConstruct(&items, a);
            if (ZelVector_ZelXmppRosterItemPushBack(&items, &shared)) ZelXmppRosterQuerySetItem(&q, &items);
            ZelVector_ZelXmppRosterItemDestruct(&items);
            ZelString out;
            ZelStringConstructDefault(&out, a);
            ZelXmppRosterQueryEncode(&q, "query", "", ZELXMPPROSTER_NAMESPACE, "", 0, &out);
            if (doc.root != nullptr) ZelXmppRosterQueryEncode(doc.as<ZelXmppRosterQuery>(), "query", "", "", "", 0, &out);
            ZelStringDestruct(&out);
            ZelXmppRosterQueryDestruct(&q);
        }
        ZelXmppRosterItemDestruct(&shared);
        ZelXmppRosterItemDestruct(&item);
    });
    EXPECT_GT(rounds, 20u);
}

} // namespace
