// Room administration (the muc#admin query: items naming users and occupants with their
// affiliation or role) and room configuration (the muc#owner query: instructions, then a data
// form or a destruction). Records against the schemas' tables, the writers byte for byte as the
// membership and the room service build them, reading back, copy-on-write, and the texts that
// name no value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppMucAdminXsd.h"
#include "Xsd/ZelXmppMucOwnerXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelSharingRefusal.h"
#include "common/ZelLogCapture.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXsdRecordOutline.h"
#include "xmpp/ZelXmppSchemaTest.h"

using zeltest::RecordOutline;
using zeltest::XsdDoc;

namespace {

// Both names are used wherever a query or item is written: the writers take an element's own
// namespace and the one around it, and a declaration appears when the two differ, as with
// "jabber:client" around a query.
constexpr const char *kAdminNs = ZELXMPPMUCADMIN_NAMESPACE;
constexpr const char *kOwnerNs = ZELXMPPMUCOWNER_NAMESPACE;
// The flags with which the stream parser reads stanzas.
constexpr ZelUint32 kAdminParseFlags =
    ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

// A handle without a count block gives -1, which no expectation here matches, so a handle that
// lost its record fails a test instead of crashing it.
ZelInt32 AdminUseCount(const ZelSharedPtr &sp) { return sp.ref != nullptr ? sp.ref->useCount : -1; }

// Adds nothing to its base; the ledger the tests hand to constructors and to the parser is
// inherited from there.
class XmppMucAdmin : public zeltest::XmppSchemaTest {};

// The items of a query, as the parser or a constructor left them.
const ZelVector_ZelXmppMucAdminItem &AdminItems(const ZelXmppMucAdminQuery *q)
{
    // Goes through the query's record to the sequence S0 inside it. The result refers into that
    // record and is no copy, so it must not be used after the query, or the parsed document that
    // owns it, is gone.
    return ZelXmppMucAdminQueryS0GetImpl_(&ZelXmppMucAdminQueryGetImpl_(q)->S0)->item;
}

const ZelXmppMucAdminItemAttrsImpl *AdminItemAttrs(const ZelXmppMucAdminItem *item)
{
    // The nested attribute record holds the values together with a presence word. Its bits follow
    // the order of the schema table: affiliation 1, jid 2, nick 4, role 8. A value means something
    // only when its bit is set.
    return ZelXmppMucAdminItemAttrsGetImpl_(&ZelXmppMucAdminItemGetImpl_(item)->attrs);
}

// One item per user as the membership sets clearances: the jid, then the affiliation (or the
// role for a moderator: no affiliation), the vector reserved to twice its count as it grows.
struct Clearance {
    // Null leaves the jid attribute out, which is how a listing request is built.
    const char *jid;
    int affiliation; // -1: none set
    int role;        // -1: none set
};

// Returns true with q constructed and owned by the caller. On false q must not be destructed,
// because its constructor is the last step and runs only when the steps before it succeeded.
bool BuildClearanceQuery(ZelXmppMucAdminQuery *q, const std::vector<Clearance> &users, ZelAllocator *a)
{
    ZelVector_ZelXmppMucAdminItem items;
    ZelVector_ZelXmppMucAdminItemConstruct(&items, a);
    bool ok = true;
    for (const Clearance &u : users) {
        ZelXmppMucAdminItem item;
        if (ZelXmppMucAdminItemConstruct(&item, a) == nullptr) {
            ok = false;
            // This item was not constructed, so the loop is left without destructing it; the
            // vector is still released below.
            break;
        }
        // The role first, when there is one: the writer still puts the affiliation first.
        if (u.role >= 0) ok = ZelXmppMucAdminItemSetRole(&item, static_cast<ZelUint32>(u.role)) != nullptr;
        // Stays unconstructed when there is no jid or an earlier step failed, so it is destructed
        // only inside the branch that constructed it. The setter's outcome is kept in ok first, so
        // the string is released on failure too.
        ZelString jid;
        if (ok && u.jid != nullptr) {
            ok = ZelStringConstructCStr(&jid, u.jid, a) != nullptr;
            if (ok) {
                ok = ZelXmppMucAdminItemSetJid(&item, &jid) != nullptr;
                ZelStringDestruct(&jid);
            }
        }
        if (ok && u.affiliation >= 0) ok = ZelXmppMucAdminItemSetAffiliation(&item, static_cast<ZelUint32>(u.affiliation)) != nullptr;
        const ZelSizeT count = ZelVector_ZelXmppMucAdminItemSize(&items);
        // PushBack is preceded by the growth step, so there is room for the new item. With three
        // users, count 0 reserves 2, the second item fits, count 2 meets capacity 2 and reserves
        // 4, and the third goes in.
        if (ok && count == ZelVector_ZelXmppMucAdminItemCapacity(&items))
            ok = ZelVector_ZelXmppMucAdminItemReserve(&items, count == 0 ? 2 : count * 2);
        if (ok) ok = ZelVector_ZelXmppMucAdminItemPushBack(&items, &item);
        // The vector has its own reference by now, so the local one is dropped. This comes before
        // the test of ok so that a failed setter or a failed append does not leak the item.
        ZelXmppMucAdminItemDestruct(&item);
        if (!ok) break;
    }
    // With no users the loop does nothing and an empty vector is passed, which gives a query
    // without items and not a failure.
    if (ok) ok = ZelXmppMucAdminQueryConstructWithValues(q, &items, a) != nullptr;
    // Runs on success and on failure alike, since the vector was constructed before the loop and
    // the query no longer needs this handle.
    ZelVector_ZelXmppMucAdminItemDestruct(&items);
    return ok;
}

// Removing an occupant: one item with the nick, role "none" and the reason, in a vector made by
// ConstructN with a count of 1.
bool BuildKick(ZelXmppMucAdminQuery *q, const char *nick, const char *reason, ZelAllocator *a)
{
    ZelXmppMucAdminItem item;
    if (ZelXmppMucAdminItemConstruct(&item, a) == nullptr) return false;
    // The chain stops at the first refused setter; the item is then still constructed and is
    // released below like a complete one.
    bool ok = ZelXmppMucAdminItemSetNickCStr(&item, nick) != nullptr &&
              ZelXmppMucAdminItemSetRole(&item, ZEL_XMPPMUCADMINITEMATTRSROLE_None) != nullptr &&
              (reason == nullptr || ZelXmppMucAdminItemSetReasonCStr(&item, reason) != nullptr);
    ZelVector_ZelXmppMucAdminItem items;
    if (ok) ok = ZelVector_ZelXmppMucAdminItemConstructN(&items, 1, &item, a) != nullptr;
    // The item is released before the early return so that both outcomes free it. The vector needs
    // no release on that return, since ok is false there only if it was not constructed.
    ZelXmppMucAdminItemDestruct(&item);
    if (!ok) return false;
    ok = ZelXmppMucAdminQueryConstructWithValues(q, &items, a) != nullptr;
    ZelVector_ZelXmppMucAdminItemDestruct(&items);
    return ok;
}

// The room service's configuration form: a "form" with a title, one instructions text and a
// field; or, for a submission, a "submit" with the field alone.
bool BuildForm(ZelXmppDataElement *form, ZelUint32 type, bool withTitle, ZelAllocator *a)
{
    if (ZelXmppDataElementConstructWithValues(form, type, a) == nullptr) return false;
    bool ok = true;
    if (withTitle) {
        ok = ZelXmppDataElementSetTitleCStr(form, "Room Configuration") != nullptr;
        // The text and the vector are declared before it is known whether they will be
        // constructed. The nesting below destructs each one only after its own constructor
        // succeeded, and each as soon as its content has been handed on.
        ZelVector_ZelString instructions;
        ZelString text;
        if (ok) ok = ZelStringConstructCStr(&text, "Hit me with your best shot.", a) != nullptr;
        if (ok) {
            ok = ZelVector_ZelStringConstructN(&instructions, 1, &text, a) != nullptr;
            ZelStringDestruct(&text);
            if (ok) {
                ok = ZelXmppDataElementSetInstructions(form, &instructions) != nullptr;
                ZelVector_ZelStringDestruct(&instructions);
            }
        }
    }
    ZelXmppDataField field;
    // A failure in the title part skips the field entirely, so the form is not extended after an
    // error and the unconstructed field is not destructed.
    if (ok) ok = ZelXmppDataFieldConstructWithValues(&field, a) != nullptr;
    if (ok) {
        ok = ZelXmppDataFieldSetVarCStr(&field, "muc#roomconfig_roomname") != nullptr;
        ZelVector_ZelXmppDataField fields;
        if (ok) ok = ZelVector_ZelXmppDataFieldConstructN(&fields, 1, &field, a) != nullptr;
        if (ok) {
            ok = ZelXmppDataElementSetField(form, &fields) != nullptr;
            ZelVector_ZelXmppDataFieldDestruct(&fields);
        }
        // Reached whenever the field was constructed, even if setting its name or building the
        // vector failed.
        ZelXmppDataFieldDestruct(&field);
    }
    // The one place where a half-built form is released; the steps above only record failure in ok
    // and fall through to here.
    if (!ok) ZelXmppDataElementDestruct(form);
    return ok;
}

// The owner query whose choice is the form, as the membership submits it and the room service
// answers a get: the choice made from the form, set into the query's sequence.
bool BuildOwnerQuery(ZelXmppMucOwnerQuery *q, const ZelXmppDataElement *form, ZelAllocator *a)
{
    if (ZelXmppMucOwnerQueryConstructWithValues(q, a) == nullptr) return false;
    ZelXmppMucOwnerQueryS0C0 choice;
    // Constructing from a form selects alternative 1, the x element, so no separate call is needed
    // to pick it.
    bool ok = ZelXmppMucOwnerQueryS0C0ConstructX(&choice, form, a) != nullptr;
    if (ok) {
        ok = ZelXmppMucOwnerQuerySetC0(q, &choice) != nullptr;
        ZelXmppMucOwnerQueryS0C0Destruct(&choice);
    }
    if (!ok) ZelXmppMucOwnerQueryDestruct(q);
    return ok;
}

} // namespace

// ---- Records -------------------------------------------------------------------------------

TEST_F(XmppMucAdmin, RecordsMatchTheSchemaTables)
{
    // Each case pairs an element's record with its expected outline, one line per node and
    // indented by depth. The order of the lines matters beyond this test: it is the order in which
    // the writers put attributes and children, and the order of the presence bits. For a destroy,
    // password is bit 1 and reason bit 2, although the parser accepts them the other way round.
    const zeltest::RecordCase cases[] = {
        {"admin query", &ZelXmppMucAdminQueryElementParticle,
         "element query h=138327574 q=1 1..1 ns=http://jabber.org/protocol/muc#admin type=ZelXmppMucAdminQuery\n"
         "  complex ZelXmppMucAdminQuery ns=http://jabber.org/protocol/muc#admin\n"
         "    group sequence n=1 1..1 ns=-\n"
         "      ref item ns=http://jabber.org/protocol/muc#admin 1..n\n"},
        {"admin item", &ZelXmppMucAdminItemElementParticle,
         "element item h=3903151 q=1 1..1 ns=http://jabber.org/protocol/muc#admin type=ZelXmppMucAdminItem\n"
         "  complex ZelXmppMucAdminItem ns=http://jabber.org/protocol/muc#admin\n"
         "    attributes n=4 1..1 ns=-\n"
         "      use affiliation h=3934770470 simple ZelXmppMucAdminItemAttrsAffiliation optional default=''\n"
         "      use jid h=118999 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use nick h=4070789 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use role h=4221362 simple ZelXmppMucAdminItemAttrsRole optional default=''\n"
         "    group sequence n=2 1..1 ns=-\n"
         "      ref actor ns=http://jabber.org/protocol/muc#admin 0..1\n"
         "      ref reason ns=http://jabber.org/protocol/muc#admin 0..1\n"},
        {"admin actor", &ZelXmppMucAdminActorElementParticle,
         "element actor h=118722201 q=1 1..1 ns=http://jabber.org/protocol/muc#admin type=ZelXmppMucAdminActor\n"
         "  complex ZelXmppMucAdminActor ns=http://jabber.org/protocol/muc#admin\n"
         "    attributes n=2 1..1 ns=-\n"
         "      use jid h=118999 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use nick h=4070789 simple ZelXsdSimpleType_ZelString optional default=''\n"},
        {"owner query", &ZelXmppMucOwnerQueryElementParticle,
         "element query h=138327574 q=1 1..1 ns=http://jabber.org/protocol/muc#owner type=ZelXmppMucOwnerQuery\n"
         "  complex ZelXmppMucOwnerQuery ns=http://jabber.org/protocol/muc#owner\n"
         "    group sequence n=2 1..1 ns=-\n"
         "      element instructions h=1305833653 q=1 0..n ns=http://jabber.org/protocol/muc#owner type=simple ZelXsdSimpleType_ZelString\n"
         "      group choice n=2 0..1 ns=-\n"
         "        ref x ns=jabber:x:data 1..1\n"
         "        ref destroy ns=http://jabber.org/protocol/muc#owner 1..1\n"},
        {"owner destroy", &ZelXmppMucOwnerDestroyElementParticle,
         "element destroy h=96162954 q=1 1..1 ns=http://jabber.org/protocol/muc#owner type=ZelXmppMucOwnerDestroy\n"
         "  complex ZelXmppMucOwnerDestroy ns=http://jabber.org/protocol/muc#owner\n"
         "    attributes n=1 1..1 ns=-\n"
         "      use jid h=118999 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "    group sequence n=2 1..1 ns=-\n"
         "      element password h=2621674035 q=1 0..1 ns=http://jabber.org/protocol/muc#owner type=simple ZelXsdSimpleType_ZelString\n"
         "      element reason h=289860424 q=1 0..1 ns=http://jabber.org/protocol/muc#owner type=simple ZelXsdSimpleType_ZelString\n"},
    };
    zeltest::ExpectRecordOutlines(cases);
}

// ---- Administration ------------------------------------------------------------------------

TEST_F(XmppMucAdmin, QueriesAreWrittenAsTheMembershipBuildsThem)
{
    struct Case {
        const char *name;
        std::vector<Clearance> users;
        const char *written;
    };
    // In the escaping case the quote, ampersand and less-than sign of the jid become entities,
    // while the greater-than sign and apostrophe stay, since the value stands in double quotes.
    // The out-of-range case uses 5 and 4, one past owner (4) and visitor (3), the last entries of
    // the two tables.
    const Case cases[] = {
        // The schema's minimum of one item is not the writer's.
        {"no users", {}, "<query xmlns=\"http://jabber.org/protocol/muc#admin\"></query>"},
        {"clearances",
         {{"a@h", ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Member, -1},
          {"b@h", -1, ZEL_XMPPMUCADMINITEMATTRSROLE_Moderator},
          {"c@h", ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Outcast, -1}},
         "<query xmlns=\"http://jabber.org/protocol/muc#admin\"><item affiliation=\"member\" jid=\"a@h\"></item>"
         "<item jid=\"b@h\" role=\"moderator\"></item><item affiliation=\"outcast\" jid=\"c@h\"></item></query>"},
        // Asking for the users of one clearance: the value alone, no jid.
        {"list owners", {{nullptr, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Owner, -1}},
         "<query xmlns=\"http://jabber.org/protocol/muc#admin\"><item affiliation=\"owner\"></item></query>"},
        // Set in the other order, written affiliation first; the jid escaped as attributes are.
        {"order and escaping", {{"q\"&<>'@h", ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Admin, ZEL_XMPPMUCADMINITEMATTRSROLE_Participant}},
         "<query xmlns=\"http://jabber.org/protocol/muc#admin\"><item affiliation=\"admin\" jid=\"q&quot;&amp;&lt;>'@h\" "
         "role=\"participant\"></item></query>"},
        // A value past the table is written as an empty attribute, and the write succeeds.
        {"out of range", {{"d@h", 5, 4}},
         "<query xmlns=\"http://jabber.org/protocol/muc#admin\"><item affiliation=\"\" jid=\"d@h\" role=\"\"></item></query>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelXmppMucAdminQuery q;
        // A failed build must end the test here, because q would be unconstructed and both the
        // write and the destruct below would touch it.
        ASSERT_TRUE(BuildClearanceQuery(&q, c.users, ledger));
        bool ok = false;
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucAdminQueryEncode, &q, "query", kAdminNs, "jabber:client", &ok),
                  c.written);
        // Checked apart from the text, since an out-of-range value gives an odd text but still has
        // to count as a successful write.
        EXPECT_TRUE(ok);
        ZelXmppMucAdminQueryDestruct(&q);
    }

    // Role "none" is a value that is set, not a missing role: its presence bit is on, so the
    // attribute is written. An unset affiliation, by contrast, leaves no trace in the text.
    ZelXmppMucAdminQuery kick;
    ASSERT_TRUE(BuildKick(&kick, "n", "r", ledger));
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucAdminQueryEncode, &kick, "query", kAdminNs, "jabber:client"),
              "<query xmlns=\"http://jabber.org/protocol/muc#admin\"><item nick=\"n\" role=\"none\"><reason>r</reason></item></query>");
    // Written in its own namespace, the item declares nothing; an empty name writes the items.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucAdminQueryEncode, &kick, "", "", kAdminNs),
              "<item nick=\"n\" role=\"none\"><reason>r</reason></item>");
    ZelXmppMucAdminQueryDestruct(&kick);
}

TEST_F(XmppMucAdmin, ParsedItemsKeepTheirMembersAndGrowByDoubling)
{
    // The first item has its reason before its actor and its attributes out of schema order, and
    // the actor holds stray text. The parse accepts the child order because TreatSeqAsAll is among
    // the flags; the stray text is gone when the item is written back.
    const std::string in =
        "<query xmlns='http://jabber.org/protocol/muc#admin'>"
        "<item role='none' nick='n1'><reason>gone</reason><actor nick='mod' jid='m@h'>ignored text</actor></item>"
        "<item affiliation='member' jid='a@h'/><item affiliation='owner' jid='o@h'/>"
        "<item affiliation='admin' jid='b@h'/><item role='participant' nick='p'/></query>";
    XsdDoc doc(&ZelXmppMucAdminQuerySchema, in, ledger, true, kAdminParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelVector_ZelXmppMucAdminItem &items = AdminItems(doc.as<ZelXmppMucAdminQuery>());
    // Stops the test on a wrong count, because the checks below index items 0 and 2.
    ASSERT_EQ(ZelVector_ZelXmppMucAdminItemSize(&items), 5u);
    // The query keeps the vector the parser grew by doubling: 2, 4, then 8 for the fifth item.
    EXPECT_EQ(ZelVector_ZelXmppMucAdminItemCapacity(&items), 8u);
    const ZelXmppMucAdminItemAttrsImpl *first = AdminItemAttrs(&items.begin[0]);
    // Nick is bit 4 and role is bit 8; the affiliation and jid bits stay clear because the first
    // item names neither.
    EXPECT_EQ(first->presence[0], 4u | 8u);
    EXPECT_EQ(first->role, ZEL_XMPPMUCADMINITEMATTRSROLE_None);
    const ZelXmppMucAdminItemS0Impl *s0 = ZelXmppMucAdminItemS0GetImpl_(&ZelXmppMucAdminItemGetImpl_(&items.begin[0])->S0);
    // Actor is bit 1 and reason bit 2, so 3 means that both children were kept despite their
    // reversed order.
    EXPECT_EQ(s0->presence[0], 3u);
    EXPECT_EQ(zeltest::Str(&s0->reason), "gone");
    EXPECT_EQ(AdminItemAttrs(&items.begin[2])->affiliation, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Owner);
    // Written back in schema order: attributes affiliation, jid, nick, role; actor before reason.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucAdminItemEncode, &items.begin[0], "item", kAdminNs, ""),
              "<item xmlns=\"http://jabber.org/protocol/muc#admin\" nick=\"n1\" role=\"none\"><actor jid=\"m@h\" nick=\"mod\">"
              "</actor><reason>gone</reason></item>");
}

TEST_F(XmppMucAdmin, ParsedItemsGrowTheCapacityTwoFourEight)
{
    // The vector the query keeps is the one its appends grew: 2 when empty, then twice the count.
    const struct {
        int items;
        std::size_t capacity;
    } cases[] = {{1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {9, 16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.items);
        std::string in = "<query xmlns='http://jabber.org/protocol/muc#admin'>";
        for (int i = 0; i < c.items; ++i) in += "<item nick='n" + std::to_string(i) + "'/>";
        in += "</query>";
        XsdDoc doc(&ZelXmppMucAdminQuerySchema, in, ledger, true, kAdminParseFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelVector_ZelXmppMucAdminItem &items = AdminItems(doc.as<ZelXmppMucAdminQuery>());
        ASSERT_EQ(ZelVector_ZelXmppMucAdminItemSize(&items), static_cast<std::size_t>(c.items));
        EXPECT_EQ(ZelVector_ZelXmppMucAdminItemCapacity(&items), c.capacity);
        // The last nick, "n8" for nine items, shows that the item appended after the latest growth
        // is in its place and that the order of the input was kept.
        EXPECT_EQ(zeltest::Str(&AdminItemAttrs(&items.begin[c.items - 1])->nick), "n" + std::to_string(c.items - 1));
    }
}

// An attribute whose text is not in its table does not make the parse fail, even with
// ValidationIsError. It counts as present, takes affiliation "none" or role "visitor", and logs
// one warning.
TEST_F(XmppMucAdmin, TextsThatNameNoValueReadAsTheLeastGrant)
{
    struct Case {
        const char *item;
        // Bit 1 is affiliation and bit 8 is role, so 9 means both. Where a bit is missing, the 0
        // in the matching value column is a filler and is not compared.
        ZelUint32 presence;
        ZelUint32 affiliation;
        ZelUint32 role;
        std::size_t warnings;
    };
    // The second case differs from the first only in its capitals, yet both attributes fall back
    // and two warnings are logged. The last case shows that an empty role is treated as an unknown
    // text and not as an absent attribute: its bit is set and it warns once.
    const Case cases[] = {
        {"<item affiliation='owner' role='moderator'/>", 9, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Owner,
         ZEL_XMPPMUCADMINITEMATTRSROLE_Moderator, 0},
        // Matching is exact: another case names nothing.
        {"<item affiliation='Owner' role='Moderator'/>", 9, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_None,
         ZEL_XMPPMUCADMINITEMATTRSROLE_Visitor, 2},
        {"<item affiliation='god'/>", 1, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_None, 0, 1},
        {"<item role=''/>", 8, 0, ZEL_XMPPMUCADMINITEMATTRSROLE_Visitor, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        // Must stand before the document, because parsing happens while the document is
        // constructed and the warnings come from there. Being local to the loop, it starts
        // counting anew for each case.
        ZelLogCapture log("warning");
        const std::string in = std::string("<query xmlns='http://jabber.org/protocol/muc#admin'>") + c.item + "</query>";
        XsdDoc doc(&ZelXmppMucAdminQuerySchema, in, ledger, true, kAdminParseFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppMucAdminItemAttrsImpl *attrs = AdminItemAttrs(&AdminItems(doc.as<ZelXmppMucAdminQuery>()).begin[0]);
        EXPECT_EQ(attrs->presence[0], c.presence);
        // An absent attribute has no defined value to compare, so the presence bit is tested
        // first; the same holds for the role below.
        if ((c.presence & 1u) != 0) {
            EXPECT_EQ(attrs->affiliation, c.affiliation);
        }
        if ((c.presence & 8u) != 0) {
            EXPECT_EQ(attrs->role, c.role);
        }
        EXPECT_EQ(log.Count("Unknown value"), c.warnings);
    }
    // Called directly, the conversion keeps its contract: such a text changes nothing and fails.
    ZelString t;
    ZelStringConstructCStr(&t, "Admin", ledger);
    // A marker outside the table, whose entries run from 0 to 4. If the conversion wrote its
    // fallback before failing, the marker would be gone. The fallback to the least grant therefore
    // belongs to the parser's path and not to this function.
    ZelUint32 v = 0xEEu;
    EXPECT_FALSE(ZelXmppMucAdminItemAttrsAffiliationConvXml2C(&v, &t));
    EXPECT_EQ(v, 0xEEu);
    ZelStringDestruct(&t);
    // Each table is probed at its last entry and one past it. The text "ERROR!" is what the lookup
    // returns; the item writer puts out an empty attribute for the same values instead.
    EXPECT_STREQ(ZelXmppMucAdminItemAttrsAffiliationGetString(4), "owner");
    EXPECT_STREQ(ZelXmppMucAdminItemAttrsAffiliationGetString(5), "ERROR!");
    EXPECT_STREQ(ZelXmppMucAdminItemAttrsRoleGetString(3), "visitor");
    EXPECT_STREQ(ZelXmppMucAdminItemAttrsRoleGetString(4), "ERROR!");
}

TEST_F(XmppMucAdmin, SharedItemIsCopiedOnWrite)
{
    ZelXmppMucAdminItem item;
    ASSERT_NE(ZelXmppMucAdminItemConstruct(&item, ledger), nullptr);
    ASSERT_NE(ZelXmppMucAdminItemSetNickCStr(&item, "n"), nullptr);
    ZelXmppMucAdminItem copy;
    // The copy takes another reference to the same record, so the count is 2 until one of the two
    // handles is written to.
    ZelXmppMucAdminItemConstructCopy(&copy, &item);
    EXPECT_EQ(AdminUseCount(item.sp), 2);
    // This first write gives the copy a record of its own, which brings the original's count back
    // to 1. The affiliation set next goes into that new record, so the original still has just its
    // nick.
    ASSERT_NE(ZelXmppMucAdminItemSetReasonCStr(&copy, "r"), nullptr);
    ASSERT_NE(ZelXmppMucAdminItemSetAffiliation(&copy, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Member), nullptr);
    EXPECT_EQ(AdminUseCount(item.sp), 1);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucAdminItemEncode, &item, "item", "", kAdminNs), "<item nick=\"n\"></item>");
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucAdminItemEncode, &copy, "item", "", kAdminNs),
              "<item affiliation=\"member\" nick=\"n\"><reason>r</reason></item>");
    // A vector of references to one item shares it; clearing releases them.
    ZelVector_ZelXmppMucAdminItem v;
    // One reference is held by the local handle and three by the vector, hence 4. After Clear only
    // the local one is left, but the vector itself still has to be destructed.
    ASSERT_NE(ZelVector_ZelXmppMucAdminItemConstructN(&v, 3, &item, ledger), nullptr);
    EXPECT_EQ(AdminUseCount(item.sp), 4);
    ZelVector_ZelXmppMucAdminItemClear(&v);
    EXPECT_EQ(AdminUseCount(item.sp), 1);
    ZelVector_ZelXmppMucAdminItemDestruct(&v);
    ZelXmppMucAdminItemDestruct(&copy);
    ZelXmppMucAdminItemDestruct(&item);
}

// A type's setter on a handle that shares its record, each allocation refused in turn: a refused
// one leaves the handle sharing what it shared.
TEST_F(XmppMucAdmin, ARefusedSetterKeepsTheSharing)
{
    // Nick and affiliation live in the item's attribute record and reason in its sequence, so the
    // setters reach both nested parts. Two of them also have a text to build, while the
    // affiliation is a plain number.
    const std::function<bool(ZelXmppMucAdminItem *)> setters[] = {
        [](ZelXmppMucAdminItem *x) { return ZelXmppMucAdminItemSetNickCStr(x, "nick") != nullptr; },
        [](ZelXmppMucAdminItem *x) { return ZelXmppMucAdminItemSetReasonCStr(x, "reason") != nullptr; },
        [](ZelXmppMucAdminItem *x) { return ZelXmppMucAdminItemSetAffiliation(x, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Member) != nullptr; },
    };
    for (const auto &set : setters) {
        EXPECT_GE(zeltest::RefusedSettersKeepTheSharing<ZelXmppMucAdminItem>(
                      [](ZelXmppMucAdminItem *x, ZelAllocator *a) { return ZelXmppMucAdminItemConstruct(x, a) != nullptr; }, set,
                      ZelXmppMucAdminItemDestruct),
                  1u);
    }
}

// ---- Configuration -------------------------------------------------------------------------

TEST_F(XmppMucAdmin, OwnerQueriesAreWrittenInstructionsFirst)
{
    // The request for a configuration is an owner query with neither instructions nor a choice. It
    // is still valid to write, since both parts are optional in the sequence.
    ZelXmppMucOwnerQuery get;
    ASSERT_NE(ZelXmppMucOwnerQueryConstructWithValues(&get, ledger), nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucOwnerQueryEncode, &get, "query", kOwnerNs, "jabber:client"),
              "<query xmlns=\"http://jabber.org/protocol/muc#owner\"></query>");
    ZelXmppMucOwnerQueryDestruct(&get);

    ZelXmppDataElement submit;
    ASSERT_TRUE(BuildForm(&submit, ZEL_XMPPDATAELEMENTATTRSTYPE_Submit, false, ledger));
    ZelXmppMucOwnerQuery set;
    ASSERT_TRUE(BuildOwnerQuery(&set, &submit, ledger));
    // Released before the query is inspected, so the checks below also show that the query keeps
    // the form alive through its own reference.
    ZelXmppDataElementDestruct(&submit);
    const ZelXmppMucOwnerQueryS0Impl *s0 = ZelXmppMucOwnerQueryS0GetImpl_(&ZelXmppMucOwnerQueryGetImpl_(&set)->S0);
    // Instructions are bit 1 and the choice is bit 2, so 2 means a choice without instructions.
    // Within the choice, 1 stands for the form, 2 for a destruction and 0 for nothing chosen.
    EXPECT_EQ(s0->presence[0], 2u);
    EXPECT_EQ(ZelXmppMucOwnerQueryS0C0GetChoice(&s0->C0), 1u);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucOwnerQueryEncode, &set, "query", kOwnerNs, "jabber:client"),
              "<query xmlns=\"http://jabber.org/protocol/muc#owner\"><x xmlns=\"jabber:x:data\" type=\"submit\">"
              "<field var=\"muc#roomconfig_roomname\"></field></x></query>");

    // Instructions come from the parser only: two of them, read before a form, written before it.
    const std::string in =
        "<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='form'><title>T</title></x>"
        "<instructions>one</instructions><instructions>a&amp;b</instructions></query>";
    XsdDoc doc(&ZelXmppMucOwnerQuerySchema, in, ledger, true, kAdminParseFlags);
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucOwnerQueryEncode, doc.as<ZelXmppMucOwnerQuery>(), "query", kOwnerNs,
                                  "jabber:client"),
              "<query xmlns=\"http://jabber.org/protocol/muc#owner\"><instructions>one</instructions><instructions>a&amp;b"
              "</instructions><x xmlns=\"jabber:x:data\" type=\"form\"><title>T</title></x></query>");

    // Changing the choice of one of two references leaves the other as it was.
    ZelXmppMucOwnerQuery other;
    // From here other and set share one record. Setting the new choice must first give other its
    // own, or the submission in set would turn into the form as well.
    ZelXmppMucOwnerQueryConstructCopy(&other, &set);
    ZelXmppDataElement form;
    ASSERT_TRUE(BuildForm(&form, ZEL_XMPPDATAELEMENTATTRSTYPE_Form, true, ledger));
    ZelXmppMucOwnerQueryS0C0 choice;
    ASSERT_NE(ZelXmppMucOwnerQueryS0C0ConstructX(&choice, &form, ledger), nullptr);
    ASSERT_NE(ZelXmppMucOwnerQuerySetC0(&other, &choice), nullptr);
    ZelXmppMucOwnerQueryS0C0Destruct(&choice);
    ZelXmppDataElementDestruct(&form);
    // The count is back to 1 because other has left the shared record; the two texts below then
    // confirm that the contents differ.
    EXPECT_EQ(AdminUseCount(set.sp), 1);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucOwnerQueryEncode, &other, "query", "", kOwnerNs),
              "<query><x xmlns=\"jabber:x:data\" type=\"form\"><title>Room Configuration</title><instructions>Hit me with your "
              "best shot.</instructions><field var=\"muc#roomconfig_roomname\"></field></x></query>");
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucOwnerQueryEncode, &set, "query", "", kOwnerNs),
              "<query><x xmlns=\"jabber:x:data\" type=\"submit\"><field var=\"muc#roomconfig_roomname\"></field></x></query>");
    ZelXmppMucOwnerQueryDestruct(&other);
    ZelXmppMucOwnerQueryDestruct(&set);
}

TEST_F(XmppMucAdmin, ParsedDestroyIsKeptAsItsAlternative)
{
    // Three instructions make the vector grow a second time, and the reason comes before the
    // password, against the schema order, so that the write below has something to reorder.
    const std::string in =
        "<query xmlns='http://jabber.org/protocol/muc#owner'><instructions>1</instructions><instructions>2</instructions>"
        "<instructions>3</instructions><destroy jid='alt@conf.h'><reason>moving &lt;on&gt;</reason><password>pw</password>"
        "</destroy></query>";
    XsdDoc doc(&ZelXmppMucOwnerQuerySchema, in, ledger, true, kAdminParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppMucOwnerQueryS0Impl *s0 = ZelXmppMucOwnerQueryS0GetImpl_(&ZelXmppMucOwnerQueryGetImpl_(doc.as<ZelXmppMucOwnerQuery>())->S0);
    EXPECT_EQ(s0->presence[0], 3u);
    EXPECT_EQ(ZelVector_ZelStringSize(&s0->instructions), 3u);
    EXPECT_EQ(ZelVector_ZelStringCapacity(&s0->instructions), 4u); // 2, then doubled on the third
    // Must hold before value.destroy is read below, since that member is meaningful only when
    // alternative 2 is chosen.
    ASSERT_EQ(ZelXmppMucOwnerQueryS0C0GetChoice(&s0->C0), 2u);
    // Points into the parsed document's record and is used again at the end of the test, so the
    // document has to outlive it.
    const ZelXmppMucOwnerDestroy *destroy = &ZelXmppMucOwnerQueryS0C0GetImpl_(&s0->C0)->value.destroy;
    const ZelXmppMucOwnerDestroyImpl *d = ZelXmppMucOwnerDestroyGetImpl_(destroy);
    EXPECT_EQ(zeltest::Str(&ZelXmppMucOwnerDestroyAttrsGetImpl_(&d->attrs)->jid), "alt@conf.h");
    const ZelXmppMucOwnerDestroyS0Impl *ds = ZelXmppMucOwnerDestroyS0GetImpl_(&d->S0);
    EXPECT_EQ(ds->presence[0], 3u);
    EXPECT_EQ(zeltest::Str(&ds->password), "pw");
    EXPECT_EQ(zeltest::Str(&ds->reason), "moving <on>");
    // Written back: jid, then password, then reason.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucOwnerQueryS0C0Encode, &s0->C0, "", "", kOwnerNs),
              "<destroy jid=\"alt@conf.h\"><password>pw</password><reason>moving &lt;on></reason></destroy>");

    // A fresh choice of the parse side holds nothing until a value is set.
    ZelXmppMucOwnerQueryS0C0 fresh;
    // Unlike the constructor that takes a form, this one selects nothing: the choice reads 0 and
    // writing it gives an empty text. Setting the destruction moves it to 2.
    ASSERT_NE(ZelXmppMucOwnerQueryS0C0Construct(&fresh, ledger), nullptr);
    EXPECT_EQ(ZelXmppMucOwnerQueryS0C0GetChoice(&fresh), 0u);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucOwnerQueryS0C0Encode, &fresh, "", "", kOwnerNs), "");
    ASSERT_NE(ZelXmppMucOwnerQueryS0C0SetDestroy(&fresh, destroy), nullptr);
    EXPECT_EQ(ZelXmppMucOwnerQueryS0C0GetChoice(&fresh), 2u);
    ZelXmppMucOwnerQueryS0C0Destruct(&fresh);
}
