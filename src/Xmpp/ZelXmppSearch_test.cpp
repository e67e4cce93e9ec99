// The search schema: queries built as the search management builds them and written byte for
// byte (fields in member order, the data form last, the result set after them, index before
// max), the field setters refusing a choice that holds no fields, copy-on-write through a
// query's own choice, parsed answers with their items, and refused allocations leaving nothing.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppResultSetManagementXsd.h"
#include "Xsd/ZelXmppSearchXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelXsdTestDoc.h"

namespace {

using zeltest::Str;
using zeltest::XsdDoc;
using zeltest::XsdWritten;

// The offered-fields answer below carries x and nick ahead of instructions, and its items carry
// nick ahead of first. TreatSeqAsAll lets such children come in any order, while the two
// validation flags turn an invalid value into a failed parse, seen as a null root.
constexpr ZelUint32 kSearchParseFlags =
    ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

// Fixture shared by the tests. The ledger is a member, so it outlives each test body, and what a
// test builds from it must be destructed in that body, before TearDown shuts the XML layer down.
class XmppSearch : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body but still run TearDown, so the
    // uninitialize call then follows an initialize that returned false.
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }

    // As the iq content writes it: "query" declaring the search namespace in a client stanza.
    std::string Written(const ZelXmppSearchQuery *q)
    {
        // The last argument is the namespace in force around the element. It differs from the
        // search namespace, so the query tag has to declare its own, which is what Q_OPEN spells
        // out.
        return XsdWritten(ledger, ZelXmppSearchQueryEncode, q, "query", ZELXMPPSEARCH_NAMESPACE, "jabber:client");
    }

    // Passed to the constructors, documents and writers of the tests. The refusal tests use the
    // allocator handed to their lambda instead.
    ZelLedgerAllocator ledger;
};

// Reaches the content in two steps, from the query's record to its S0 member and on to that
// member's record. The pointer is borrowed: the query keeps ownership, and it should be fetched
// again after a write, since a write may give the query another record.
const ZelXmppSearchQueryS0Impl *Content(const ZelXmppSearchQuery *q)
{
    return ZelXmppSearchQueryS0GetImpl_(&ZelXmppSearchQueryGetImpl_(q)->S0);
}

// A macro rather than a constant because the compiler joins neighbouring string literals: Q_OPEN
// "</query>" is one literal, which a const char pointer would not allow.
#define Q_OPEN "<query xmlns=\"jabber:iq:search\">"
#define RSM_OPEN "<set xmlns=\"http://jabber.org/protocol/rsm\">"

// The searcher's requests: fields named in any setter order are written in member order, the
// form after them, then the result set with index before max; text escaped (not > or ').
TEST_F(XmppSearch, RequestsAreWrittenInMemberOrderWithTheirResultSet)
{
    // Listed in the order the elements are written, whatever order a case names them in. The form
    // comes last here just as x follows email in the output.
    enum Field { Instructions, First, Last, Nick, Email, Form };
    // One request: the setters to call in turn, the optional paging values, and the text expected
    // between the query tags. The braced field lists live as long as the array, because an
    // initializer_list member extends its backing array's lifetime.
    struct Case {
        const char *what;
        std::initializer_list<std::pair<Field, const char *>> fields;
        int max, index; // -1: not set
        const char *inner;
    } cases[] = {
        {"fields held, none present: as empty as no content", {}, -1, -1, ""},
        {"first and max", {{First, "Jo"}}, 10, -1, "<first>Jo</first>" RSM_OPEN "<max>10</max></set>"},
        {"email then first: first written first", {{Email, "jo@x"}, {First, "Jo"}}, -1, -1,
         "<first>Jo</first><email>jo@x</email>"},
        {"first set twice keeps the second", {{First, "A"}, {First, "B"}}, -1, -1, "<first>B</first>"},
        {"every field, the form last, index before max",
         {{Form, "submit"}, {Nick, "n"}, {Last, "l"}, {Instructions, "i"}, {Email, "e"}, {First, "f"}}, 5, 20,
         "<instructions>i</instructions><first>f</first><last>l</last><nick>n</nick><email>e</email>"
         "<x xmlns=\"jabber:x:data\" type=\"submit\"></x>" RSM_OPEN "<index>20</index><max>5</max></set>"},
        {"escaping", {{Nick, "a\"b&c<d>e'f"}}, -1, -1, "<nick>a&quot;b&amp;c&lt;d>e'f</nick>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZelXmppSearchQueryChoice choice;
        // Selects the alternative that holds fields, with none of them set. This has to happen
        // first, since the field setters return null on a choice that holds nothing or holds
        // items.
        ASSERT_NE(ZelXmppSearchQueryChoiceConstructS0QueryChoiceS0(&choice, ledger), nullptr);
        EXPECT_EQ(ZelXmppSearchQueryChoiceGetChoice(&choice), ZEL_XMPPSEARCHQUERYCHOICE_S0QueryChoiceS0);
        ZelXmppSearchQuery query;
        ASSERT_NE(ZelXmppSearchQueryConstructWithValues(&query, &choice, ledger), nullptr);
        // The query still shares its choice record with the local handle at this point. Asking for
        // the writable choice gives the query a record of its own, so the setters below leave the
        // local choice untouched, as the check after the write confirms.
        ZelXmppSearchQueryChoice *held = ZelXmppSearchQueryGetWritableChoice(&query);
        ASSERT_NE(held, nullptr);
        // Calls the setters in the order the case lists them. For {Email, First} the email is
        // stored first, yet the expected text starts with the first element.
        for (auto [field, text] : c.fields) {
            ZelString *stored = nullptr;
            switch (field) {
            case Instructions: stored = ZelXmppSearchQueryChoiceSetInstructionsCStr(held, text); break;
            case First: stored = ZelXmppSearchQueryChoiceSetFirstCStr(held, text); break;
            case Last: stored = ZelXmppSearchQueryChoiceSetLastCStr(held, text); break;
            case Nick: stored = ZelXmppSearchQueryChoiceSetNickCStr(held, text); break;
            case Email: stored = ZelXmppSearchQueryChoiceSetEmailCStr(held, text); break;
            case Form: {
                ZelXmppDataElement form;
                const ZelXmppDataElementAttrsType type = std::string(text) == "submit" ? ZEL_XMPPDATAELEMENTATTRSTYPE_Submit
                                                                                       : ZEL_XMPPDATAELEMENTATTRSTYPE_Form;
                ASSERT_NE(ZelXmppDataElementConstructWithValues(&form, type, ledger), nullptr);
                EXPECT_NE(ZelXmppSearchQueryChoiceSetX(held, &form), nullptr);
                ZelXmppDataElementDestruct(&form);
                // Goes on to the next field, not merely out of the switch. A break would reach the
                // check on stored, which is still null here because SetX was checked on its own.
                continue;
            }
            }
            ASSERT_NE(stored, nullptr);
            // Each setter returns the string now stored. When First is set twice this sees "A" and
            // then "B", and only "B" is written at the end.
            EXPECT_EQ(Str(stored), text);
        }
        // Minus one means not set, so a value of 0 would still count as given. Without either
        // value no set element is built, and the query must end right after its fields.
        if (c.max >= 0 || c.index >= 0) {
            ZelXmppResultSetManagementSet set;
            ASSERT_NE(ZelXmppResultSetManagementSetConstruct(&set, ledger), nullptr);
            if (c.max >= 0) {
                ASSERT_NE(ZelXmppResultSetManagementSetSetMax(&set, c.max), nullptr);
            }
            if (c.index >= 0) {
                ASSERT_NE(ZelXmppResultSetManagementSetSetIndex(&set, c.index), nullptr);
            }
            // The local set is destructed straight after this call, before the query is written,
            // so the query must hold the set through a reference of its own.
            ASSERT_NE(ZelXmppSearchQuerySetSet(&query, &set), nullptr);
            ZelXmppResultSetManagementSetDestruct(&set);
        }
        // Traced for the second case: the open tag, then <first>Jo</first>, then the set holding
        // <max>10</max>, then the closing tag.
        EXPECT_EQ(Written(&query), std::string(Q_OPEN) + c.inner + "</query>");
        // The caller's own choice handle was shared with the query, and stays as it was.
        EXPECT_EQ(XsdWritten(ledger, ZelXmppSearchQueryChoiceEncode, &choice, "", "", ZELXMPPSEARCH_NAMESPACE), "");
        // From here on held dangles, because it points into the query. The local choice is a
        // separate handle and needs its own destruct.
        ZelXmppSearchQueryDestruct(&query);
        ZelXmppSearchQueryChoiceDestruct(&choice);
    }

    // The fields request: an empty query, then the same with its content only.
    ZelXmppSearchQuery empty;
    // Unlike the queries above, this one has a choice that holds nothing at all, yet it writes the
    // same empty element as a choice whose fields are all unset.
    ASSERT_NE(ZelXmppSearchQueryConstruct(&empty, ledger), nullptr);
    EXPECT_EQ(Written(&empty), Q_OPEN "</query>");
    // With an empty element name only the content is written, and an empty query has none, so the
    // result is an empty string and not an empty tag.
    EXPECT_EQ(XsdWritten(ledger, ZelXmppSearchQueryEncode, &empty, "", "", ZELXMPPSEARCH_NAMESPACE), "");
    ZelXmppSearchQueryDestruct(&empty);
}

// A choice that holds nothing (the query's own after Construct) or holds items refuses every
// field setter and stays as it was.
TEST_F(XmppSearch, FieldSettersRefuseAChoiceWithoutFields)
{
    ZelXmppSearchQuery query;
    ASSERT_NE(ZelXmppSearchQueryConstruct(&query, ledger), nullptr);
    // A pointer comes back even though the choice holds nothing, so a caller can't take a non-null
    // result as a sign that fields can be set.
    ZelXmppSearchQueryChoice *none = ZelXmppSearchQueryGetWritableChoice(&query);
    ASSERT_NE(none, nullptr);
    ZelXmppSearchQueryChoice items;
    ZelVector_ZelXmppSearchItemType list;
    ZelVector_ZelXmppSearchItemTypeConstruct(&list, ledger);
    // An empty item list is enough to select the item alternative. What the setters go by is the
    // alternative held, not whether it has any content.
    ASSERT_NE(ZelXmppSearchQueryChoiceConstructItem(&items, &list, ledger), nullptr);
    ZelVector_ZelXmppSearchItemTypeDestruct(&list);
    ZelXmppDataElement form;
    ASSERT_NE(ZelXmppDataElementConstructWithValues(&form, ZEL_XMPPDATAELEMENTATTRSTYPE_Form, ledger), nullptr);
    for (ZelXmppSearchQueryChoice *c : {none, &items}) {
        // Read before the calls so that the last line of the loop can show that a refused setter
        // did not switch the choice to the fields alternative.
        const ZelUint32 index = ZelXmppSearchQueryChoiceGetChoice(c);
        EXPECT_EQ(ZelXmppSearchQueryChoiceSetInstructionsCStr(c, "i"), nullptr);
        EXPECT_EQ(ZelXmppSearchQueryChoiceSetFirstCStr(c, "f"), nullptr);
        EXPECT_EQ(ZelXmppSearchQueryChoiceSetLastCStr(c, "l"), nullptr);
        EXPECT_EQ(ZelXmppSearchQueryChoiceSetNickCStr(c, "n"), nullptr);
        EXPECT_EQ(ZelXmppSearchQueryChoiceSetEmailCStr(c, "e"), nullptr);
        EXPECT_EQ(ZelXmppSearchQueryChoiceSetX(c, &form), nullptr);
        EXPECT_EQ(ZelXmppSearchQueryChoiceGetChoice(c), index);
    }
    // Index 0 stands for a choice with no alternative selected. The query is then written as
    // empty, so nothing of the refused values was kept.
    EXPECT_EQ(ZelXmppSearchQueryChoiceGetChoice(none), 0u);
    EXPECT_EQ(Written(&query), Q_OPEN "</query>");
    // A null choice is refused in the same way, so the result of GetWritableChoice can be passed
    // straight to a setter and only the setter's result checked.
    EXPECT_EQ(ZelXmppSearchQueryChoiceSetFirstCStr(nullptr, "f"), nullptr);
    ZelXmppDataElementDestruct(&form);
    ZelXmppSearchQueryChoiceDestruct(&items);
    ZelXmppSearchQueryDestruct(&query);
}

// A query shared by two handles: writing through one's choice and set leaves the other as it was.
TEST_F(XmppSearch, WritingThroughAQueryUnsharesItAndItsGroups)
{
    ZelXmppSearchQueryChoice choice;
    ASSERT_NE(ZelXmppSearchQueryChoiceConstructS0QueryChoiceS0(&choice, ledger), nullptr);
    ZelXmppSearchQuery query, other;
    ASSERT_NE(ZelXmppSearchQueryConstructWithValues(&query, &choice, ledger), nullptr);
    ASSERT_NE(ZelXmppSearchQueryChoiceSetNickCStr(ZelXmppSearchQueryGetWritableChoice(&query), "before"), nullptr);
    // From here both handles refer to the same content with nick "before". The next write goes
    // through query alone, so it has to separate the two first.
    ZelXmppSearchQueryConstructCopy(&other, &query);
    ASSERT_NE(ZelXmppSearchQueryChoiceSetNickCStr(ZelXmppSearchQueryGetWritableChoice(&query), "after"), nullptr);
    ZelXmppResultSetManagementSet set;
    ASSERT_NE(ZelXmppResultSetManagementSetConstruct(&set, ledger), nullptr);
    ASSERT_NE(ZelXmppResultSetManagementSetSetCount(&set, 3), nullptr);
    // A second write, this time to the result set group and not the choice. The other query must
    // show neither the new nick nor the count of 3.
    ASSERT_NE(ZelXmppSearchQuerySetSet(&query, &set), nullptr);
    EXPECT_EQ(Written(&other), Q_OPEN "<nick>before</nick></query>");
    EXPECT_EQ(Written(&query), Q_OPEN "<nick>after</nick>" RSM_OPEN "<count>3</count></set></query>");
    ZelXmppResultSetManagementSetDestruct(&set);
    ZelXmppSearchQueryDestruct(&other);
    ZelXmppSearchQueryDestruct(&query);
    ZelXmppSearchQueryChoiceDestruct(&choice);
}

// Answers: the fields a service offers (with its form), and eleven items found with their
// members and the count; each written back in member order, items with their jid, also empty.
TEST_F(XmppSearch, AnswersAreReadInPlaceAndWrittenBack)
{
    const std::string fields = "<query xmlns='jabber:iq:search'><x xmlns='jabber:x:data' type='form'><field var='FORM_TYPE' "
                               "type='hidden'><value>jabber:iq:search</value></field></x><nick/><instructions>Fill in "
                               "</instructions><first/></query>";
    XsdDoc f(&ZelXmppSearchQuerySchema, fields, ledger, true, kSearchParseFlags);
    ASSERT_NE(f.root, nullptr);
    const ZelXmppSearchQueryChoiceImpl *fc = ZelXmppSearchQueryChoiceGetImpl_(&Content(f.as<ZelXmppSearchQuery>())->choice);
    ASSERT_EQ(fc->choice, ZEL_XMPPSEARCHQUERYCHOICE_S0QueryChoiceS0);
    const ZelXmppSearchQueryS0QueryChoiceS0Impl *fi = ZelXmppSearchQueryS0QueryChoiceS0GetImpl_(&fc->value.S0QueryChoiceS0);
    // The bits follow member order: instructions 1, first 2, nick 8 and x 32 add up to 43, which
    // is 0x2b. Last (4) and email (16) were not sent. The empty nick and first elements count as
    // present.
    EXPECT_EQ(fi->presence[0], 0x2bu); // instructions, first, nick, x
    EXPECT_EQ(Str(&fi->instructions), "Fill in ");
    // Differs from the input in order and form only: instructions moves to the front, x to the
    // end, empty elements get a closing tag and type precedes var. The blank at the end of the
    // instructions survives.
    EXPECT_EQ(Written(f.as<ZelXmppSearchQuery>()),
              Q_OPEN "<instructions>Fill in </instructions><first></first><nick></nick><x xmlns=\"jabber:x:data\" "
                     "type=\"form\"><field type=\"hidden\" var=\"FORM_TYPE\"><value>jabber:iq:search</value></field></x></query>");

    std::string result = "<query xmlns='jabber:iq:search'>";
    // Eleven numbered items, each with nick ahead of first, so that both the growth of the list
    // and the return to member order are exercised.
    for (int i = 0; i < 11; ++i)
        result += "<item jid='u" + std::to_string(i) + "@x'><nick>n" + std::to_string(i) + "</nick><first>f</first></item>";
    // A twelfth item with an empty jid and no members, followed by a set whose count of 12 agrees
    // with the number of items.
    result += "<item jid=''/><set xmlns='http://jabber.org/protocol/rsm'><count>12</count></set></query>";
    XsdDoc r(&ZelXmppSearchQuerySchema, result, ledger, true, kSearchParseFlags);
    ASSERT_NE(r.root, nullptr);
    const ZelXmppSearchQueryS0Impl *rs = Content(r.as<ZelXmppSearchQuery>());
    const ZelXmppSearchQueryChoiceImpl *rc = ZelXmppSearchQueryChoiceGetImpl_(&rs->choice);
    ASSERT_EQ(rc->choice, ZEL_XMPPSEARCHQUERYCHOICE_Item);
    ASSERT_EQ(rc->value.item.end - rc->value.item.begin, 12);
    // Position 10 holds the last numbered item, so its jid must be u10@x. Position 11 is the one
    // with the empty jid.
    const ZelXmppSearchItemTypeImpl *it = ZelXmppSearchItemTypeGetImpl_(&rc->value.item.begin[10]);
    EXPECT_EQ(Str(&ZelXmppSearchItemTypeAttrsGetImpl_(&it->attrs)->jid), "u10@x");
    const ZelXmppSearchItemTypeS0Impl *members = ZelXmppSearchItemTypeS0GetImpl_(&it->S0);
    // An item has no instructions, so its bits are not those of the query's fields: first is 1 and
    // nick is 4, together 5.
    EXPECT_EQ(members->presence[0], 0x05u);
    EXPECT_EQ(Str(&members->nick), "n10");
    const ZelXmppSearchQueryS0S1Impl *s1 = ZelXmppSearchQueryS0S1GetImpl_(&rs->S1);
    ASSERT_EQ(s1->presence[0], 1u);
    EXPECT_EQ(ZelXmppResultSetManagementSetS0GetImpl_(&ZelXmppResultSetManagementSetGetImpl_(&s1->set)->S0)->count, 12);
    std::string expect = Q_OPEN;
    for (int i = 0; i < 11; ++i)
        expect += "<item jid=\"u" + std::to_string(i) + "@x\"><first>f</first><nick>n" + std::to_string(i) + "</nick></item>";
    expect += "<item jid=\"\"></item>" RSM_OPEN "<count>12</count></set></query>";
    EXPECT_EQ(Written(r.as<ZelXmppSearchQuery>()), expect);
}

// The content sequence built from the choice alone holds a new reference to the choice's
// record and an empty result set, and a query set to it writes as one built from the choice.
TEST_F(XmppSearch, TheContentIsBuiltFromTheChoice)
{
    ZelXmppSearchQueryChoice choice;
    ASSERT_NE(ZelXmppSearchQueryChoiceConstructS0QueryChoiceS0(&choice, ledger), nullptr);
    ASSERT_NE(ZelXmppSearchQueryChoiceSetFirstCStr(&choice, "Jo"), nullptr);
    ZelXmppSearchQueryS0 s0;
    ASSERT_NE(ZelXmppSearchQueryS0ConstructWithValues(&s0, &choice, ledger), nullptr);
    const ZelXmppSearchQueryS0Impl *impl = ZelXmppSearchQueryS0GetImpl_(&s0);
    // Comparing the record pointers proves sharing, which equal text alone would not: a deep copy
    // would also write the same output.
    EXPECT_EQ(impl->choice.sp.object, choice.sp.object);
    // Bit 0 of this group says whether a result set is there. It must be clear, or the query would
    // write a set that was not asked for.
    EXPECT_EQ(ZelXmppSearchQueryS0S1GetImpl_(&impl->S1)->presence[0], 0u);
    ZelXmppSearchQuery fromContent, fromChoice;
    ASSERT_NE(ZelXmppSearchQueryConstruct(&fromContent, ledger), nullptr);
    // One query receives a ready content sequence and the other builds its content from the
    // choice. Both must give the same bytes.
    ASSERT_NE(ZelXmppSearchQuerySetS0(&fromContent, &s0), nullptr);
    ASSERT_NE(ZelXmppSearchQueryConstructWithValues(&fromChoice, &choice, ledger), nullptr);
    EXPECT_EQ(Written(&fromContent), Q_OPEN "<first>Jo</first></query>");
    EXPECT_EQ(Written(&fromContent), Written(&fromChoice));
    ZelXmppSearchQueryDestruct(&fromChoice);
    ZelXmppSearchQueryDestruct(&fromContent);
    ZelXmppSearchQueryS0Destruct(&s0);
    ZelXmppSearchQueryChoiceDestruct(&choice);
    // Repeats the construction while the allocator refuses one allocation after another. On
    // failure a constructor must have released its own partial work, so the lambda destructs only
    // what was reported as built.
    ZelForEachRefusal([](ZelLedgerAllocator &a) {
        ZelXmppSearchQueryChoice c;
        if (ZelXmppSearchQueryChoiceConstructS0QueryChoiceS0(&c, a) == nullptr) return;
        ZelXmppSearchQueryS0 s;
        if (ZelXmppSearchQueryS0ConstructWithValues(&s, &c, a) != nullptr) ZelXmppSearchQueryS0Destruct(&s);
        ZelXmppSearchQueryChoiceDestruct(&c);
    });
}

TEST_F(XmppSearch, RefusedAllocationsLeaveNothingBehind)
{
    const std::string answer = "<query xmlns='jabber:iq:search'><item jid='a@b'><first>A</first></item><item jid='c@d'/>"
                               "<item jid='e@f'><email>e</email></item>"
                               "<set xmlns='http://jabber.org/protocol/rsm'><count>3</count></set></query>";
    std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        XsdDoc doc(&ZelXmppSearchQuerySchema, answer, a, true, kSearchParseFlags);
        ZelXmppSearchQueryChoice choice;
        // Nothing but doc exists yet, and its destructor releases it, so returning here leaves no
        // handle to destruct.
        if (ZelXmppSearchQueryChoiceConstructS0QueryChoiceS0(&choice, a) == nullptr) return;
        ZelXmppSearchQuery query;
        if (ZelXmppSearchQueryConstructWithValues(&query, &choice, a) != nullptr) {
            ZelXmppSearchQuery shared;
            ZelXmppSearchQueryConstructCopy(&shared, &query);
            // Null when the private record couldn't be allocated. The shared query then stays as
            // it was and is still written and destructed below.
            ZelXmppSearchQueryChoice *held = ZelXmppSearchQueryGetWritableChoice(&shared);
            if (held != nullptr) ZelXmppSearchQueryChoiceSetFirstCStr(held, "Jo");
            ZelXmppResultSetManagementSet set;
            if (ZelXmppResultSetManagementSetConstruct(&set, a) != nullptr) {
                ZelXmppResultSetManagementSetSetMax(&set, 10);
                ZelXmppSearchQuerySetSet(&shared, &set);
                ZelXmppResultSetManagementSetDestruct(&set);
            }
            // The query the copy was taken from never changes.
            const ZelXmppSearchQueryChoiceImpl *c = ZelXmppSearchQueryChoiceGetImpl_(&Content(&query)->choice);
            // Reading the fields alternative without looking at the index is valid because this
            // choice was built with that alternative. Clear bits show that neither "Jo" nor the
            // set reached the original.
            EXPECT_EQ(ZelXmppSearchQueryS0QueryChoiceS0GetImpl_(&c->value.S0QueryChoiceS0)->presence[0], 0u);
            EXPECT_EQ(ZelXmppSearchQueryS0S1GetImpl_(&Content(&query)->S1)->presence[0], 0u);
            ZelString out;
            ZelStringConstructDefault(&out, a);
            ZelXmppSearchQueryEncode(&shared, "query", "", ZELXMPPSEARCH_NAMESPACE, "", 0, &out);
            // The root is null in the rounds whose refusal struck the parse, so the answer is
            // written back only when it was read whole.
            if (doc.root != nullptr) ZelXmppSearchQueryEncode(doc.as<ZelXmppSearchQuery>(), "query", "", "", "", 0, &out);
            ZelStringDestruct(&out);
            ZelXmppSearchQueryDestruct(&shared);
            ZelXmppSearchQueryDestruct(&query);
        }
        ZelXmppSearchQueryChoiceDestruct(&choice);
    });
    // Guards the test itself: a loop that ended after a few rounds would pass without having
    // reached the later allocations.
    EXPECT_GT(rounds, 20u);
}

} // namespace
