// The advanced search schema: requests, forms and results built as the plug-in builds them and
// written byte for byte; received queries with their defaults applied and their children in any
// order; deep copies that share nothing with their source at any depth; deep and/or trees;
// enumerations outside their tables; the descriptor records against the schema's totals; and
// refused allocations leaving nothing behind.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Signaling/ZelSearchQuery.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppAdvancedSearchXsd.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppComponentXsd.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppRootXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelXmppSchemaTest.h"

namespace {

using zeltest::Str;
using zeltest::XsdDoc;
using zeltest::XsdWritten;

#define AS(x) ZelXmppAdvancedSearch##x
constexpr const char *kAsNs = ZELXMPPADVANCEDSEARCH_NAMESPACE;
constexpr ZelUint32 kAsStrictFlags = ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

// A value that releases itself: `ok` takes a constructor's result and arms the release.
template <class T>
struct Held {
    T v{};
    void (*release)(T *) = nullptr;
    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held()
    {
        if (release != nullptr) release(&v);
    }
    bool ok(T *result, void (*r)(T *))
    {
        if (result == nullptr) return false;
        release = r;
        return true;
    }
    T *operator->() { return &v; }
};

// A vector of handles given in order; false when an append fails.
template <class V, class E>
bool Fill(V *v, ZelAllocator *a, V *(*construct)(V *, ZelAllocator *), ZelBool (*push)(V *, const E *), std::vector<const E *> items)
{
    construct(v, a);
    for (const E *e : items)
        if (!push(v, e)) return false;
    return true;
}

class XmppAdvancedSearch : public zeltest::XmppSchemaTest {};

// As the IQ content writer writes it: "query" declaring the namespace inside a client stanza.
std::string QueryWritten(ZelAllocator *a, const AS(Query) * q, bool *ok = nullptr)
{
    return XsdWritten(a, AS(QueryEncode), q, "query", kAsNs, "jabber:client", ok);
}

// A query parsed from text; null root when it did not parse.
struct ParsedQuery : XsdDoc {
    ParsedQuery(const std::string &text, ZelAllocator *a, bool strict = true)
        : XsdDoc(&ZelXmppAdvancedSearchSchema, text, a, strict, strict ? kAsStrictFlags : 0)
    {
    }
    const AS(Query) * query() const { return as<AS(Query)>(); }
    const AS(QueryChoiceImpl) * choice() const
    {
        return AS(QueryChoiceGetImpl_)(&AS(QueryS0GetImpl_)(&AS(QueryGetImpl_)(query())->S0)->queryChoice);
    }
};

// Bit `i` of a record's presence word.
bool Bit(const ZelUint32 *presence, unsigned i) { return (presence[i / 32] >> (i % 32)) & 1u; }

std::string Q(const std::string &inner) { return std::string("<query xmlns=\"") + kAsNs + "\">" + inner + "</query>"; }

// Parsed and written back: the text the writers give for what was read.
std::string RoundTrip(ZelAllocator *a, const std::string &text)
{
    ParsedQuery doc(text, a);
    if (doc.root == nullptr) return "(not parsed)";
    return QueryWritten(a, doc.query());
}

// ---------------------------------------------------------------------------------------------
// The room search: the text "a" in the fields name and subject, returning the id, 50 results from
// the start, newest activity first.

const std::string kRoomSearch = Q("<search searchtype=\"room\"><find><or><field name=\"name\" value=\"a\"></field>"
                                  "<field name=\"subject\" value=\"a\"></field></or></find><return offset=\"0\" max=\"50\">"
                                  "<returnfield name=\"id\"></returnfield><orderby direction=\"descending\">"
                                  "<orderbyfield name=\"lastActivity\"></orderbyfield></orderby></return></search>");

// The or of the two field conditions, as the find clause holds it.
bool MakeNameOrSubject(AS(FindChoice) * find, ZelAllocator *a)
{
    Held<AS(FieldType)> name, subject;
    if (!name.ok(AS(FieldTypeConstructWithValues)(&name.v, "name", "a", a), AS(FieldTypeDestruct))) return false;
    if (!subject.ok(AS(FieldTypeConstructWithValues)(&subject.v, "subject", "a", a), AS(FieldTypeDestruct))) return false;
    Held<AS(OrTypeC0)> o1, o2;
    if (!o1.ok(AS(OrTypeC0ConstructField)(&o1.v, &name.v, a), AS(OrTypeC0Destruct))) return false;
    if (!o2.ok(AS(OrTypeC0ConstructField)(&o2.v, &subject.v, a), AS(OrTypeC0Destruct))) return false;
    Held<ZelVector_ZelXmppAdvancedSearchOrTypeC0> items;
    items.release = ZelVector_ZelXmppAdvancedSearchOrTypeC0Destruct;
    if (!Fill(&items.v, a, ZelVector_ZelXmppAdvancedSearchOrTypeC0Construct, ZelVector_ZelXmppAdvancedSearchOrTypeC0PushBack,
              {&o1.v, &o2.v}))
        return false;
    Held<AS(OrType)> orv;
    if (!orv.ok(AS(OrTypeConstruct)(&orv.v, a), AS(OrTypeDestruct))) return false;
    if (AS(OrTypeSetC0)(&orv.v, &items.v) == nullptr) return false;
    return AS(FindChoiceConstructOr)(find, &orv.v, a) != nullptr;
}

// The same or built through the signalling core's names: its find clause is this schema's.
bool MakeNameOrSubjectInTheCore(ZelAdvancedSearchFind *find, ZelAllocator *a)
{
    Held<ZelAdvancedSearchField> name, subject;
    if (!name.ok(ZelAdvancedSearchFieldConstruct(&name.v, "name", "a", a), ZelAdvancedSearchFieldDestruct)) return false;
    if (!subject.ok(ZelAdvancedSearchFieldConstruct(&subject.v, "subject", "a", a), ZelAdvancedSearchFieldDestruct)) return false;
    Held<ZelAdvancedSearchOrOperand> o1, o2;
    if (!o1.ok(ZelAdvancedSearchOrOperandConstructFromField(&o1.v, &name.v, a), ZelAdvancedSearchOrOperandDestruct)) return false;
    if (!o2.ok(ZelAdvancedSearchOrOperandConstructFromField(&o2.v, &subject.v, a), ZelAdvancedSearchOrOperandDestruct)) return false;
    Held<ZelVector_ZelAdvancedSearchOrOperand> items;
    items.release = ZelVector_ZelAdvancedSearchOrOperandDestruct;
    if (!Fill(&items.v, a, ZelVector_ZelAdvancedSearchOrOperandConstruct, ZelVector_ZelAdvancedSearchOrOperandPushBack, {&o1.v, &o2.v}))
        return false;
    Held<ZelAdvancedSearchOr> orv;
    if (!orv.ok(ZelAdvancedSearchOrConstruct(&orv.v, &items.v, a), ZelAdvancedSearchOrDestruct)) return false;
    return ZelAdvancedSearchFindConstructFromOr(find, &orv.v, a) != nullptr;
}

// The whole query; null when an allocation fails, with nothing left behind.
AS(Query) * MakeRoomSearch(AS(Query) * query, ZelAllocator *a, bool (*makeFind)(AS(FindChoice) *, ZelAllocator *) = MakeNameOrSubject)
{
    Held<AS(FindChoice)> clause;
    if (!clause.ok(makeFind(&clause.v, a) ? &clause.v : nullptr, AS(FindChoiceDestruct))) return nullptr;
    Held<AS(FindType)> find;
    if (!find.ok(AS(FindTypeConstructWithValues)(&find.v, &clause.v, a), AS(FindTypeDestruct))) return nullptr;
    Held<AS(ReturnType)> ret;
    if (!ret.ok(AS(ReturnTypeConstructWithValues)(&ret.v, 0, 50, a), AS(ReturnTypeDestruct))) return nullptr;
    Held<AS(ReturnFieldType)> id;
    if (!id.ok(AS(ReturnFieldTypeConstructWithValues)(&id.v, "id", a), AS(ReturnFieldTypeDestruct))) return nullptr;
    Held<ZelVector_ZelXmppAdvancedSearchReturnFieldType> fields;
    fields.release = ZelVector_ZelXmppAdvancedSearchReturnFieldTypeDestruct;
    if (!Fill(&fields.v, a, ZelVector_ZelXmppAdvancedSearchReturnFieldTypeConstruct, ZelVector_ZelXmppAdvancedSearchReturnFieldTypePushBack,
              {&id.v}))
        return nullptr;
    if (AS(ReturnTypeSetReturnfield)(&ret.v, &fields.v) == nullptr) return nullptr;
    Held<AS(OrderbyFieldType)> activity;
    if (!activity.ok(AS(OrderbyFieldTypeConstructWithValues)(&activity.v, "lastActivity", a), AS(OrderbyFieldTypeDestruct)))
        return nullptr;
    Held<AS(OrderbyType)> order;
    if (!order.ok(AS(OrderbyTypeConstructWithValues)(&order.v, &activity.v, a), AS(OrderbyTypeDestruct))) return nullptr;
    if (AS(OrderbyTypeSetDirection)(&order.v, ZEL_XMPPADVANCEDSEARCHORDERBYTYPEATTRSDIRECTION_Descending) == nullptr) return nullptr;
    Held<ZelVector_ZelXmppAdvancedSearchOrderbyType> orders;
    orders.release = ZelVector_ZelXmppAdvancedSearchOrderbyTypeDestruct;
    if (!Fill(&orders.v, a, ZelVector_ZelXmppAdvancedSearchOrderbyTypeConstruct, ZelVector_ZelXmppAdvancedSearchOrderbyTypePushBack,
              {&order.v}))
        return nullptr;
    if (AS(ReturnTypeSetOrderby)(&ret.v, &orders.v) == nullptr) return nullptr;
    Held<AS(SearchType)> search;
    if (!search.ok(AS(SearchTypeConstructWithValues)(&search.v, &find.v, &ret.v, ZEL_XMPPADVANCEDSEARCHSEARCHTYPEATTRSSEARCHTYPE_Room, a),
                   AS(SearchTypeDestruct)))
        return nullptr;
    Held<AS(QueryChoice)> choice;
    if (!choice.ok(AS(QueryChoiceConstructSearch)(&choice.v, &search.v, a), AS(QueryChoiceDestruct))) return nullptr;
    return AS(QueryConstructWithValues)(query, &choice.v, a);
}

// The room search is one run of tags, only the query declaring the namespace; under every refused
// allocation it is built whole or leaves nothing.
TEST_F(XmppAdvancedSearch, RoomSearchIsWrittenAsOneRunOfTags)
{
    AS(Query) query;
    ASSERT_NE(MakeRoomSearch(&query, ledger), nullptr);
    EXPECT_EQ(QueryWritten(ledger, &query), kRoomSearch);
    // The choice tag of the query and of the find clause.
    ParsedQuery back(kRoomSearch, ledger);
    ASSERT_NE(back.root, nullptr);
    EXPECT_EQ(back.choice()->choice, ZEL_XMPPADVANCEDSEARCHQUERYCHOICE_Search);
    AS(QueryDestruct)(&query);

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        AS(Query) q;
        if (MakeRoomSearch(&q, l) == nullptr) return;
        bool ok = false;
        const std::string text = QueryWritten(l, &q, &ok);
        if (ok) {
            EXPECT_EQ(text, kRoomSearch);
        }
        AS(QueryDestruct)(&q);
    });
}

// The signalling core's find clause from a disjunction, put into a search, writes the room search
// byte for byte, as the one built from this schema's types does; built whole or not at all.
TEST_F(XmppAdvancedSearch, TheCoresFindFromADisjunctionWritesTheRoomSearch)
{
    AS(Query) query;
    ASSERT_NE(MakeRoomSearch(&query, ledger, MakeNameOrSubjectInTheCore), nullptr);
    EXPECT_EQ(QueryWritten(ledger, &query), kRoomSearch);
    AS(QueryDestruct)(&query);
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        AS(Query) q;
        if (MakeRoomSearch(&q, l, MakeNameOrSubjectInTheCore) == nullptr) return;
        bool ok = false;
        const std::string text = QueryWritten(l, &q, &ok);
        if (ok) {
            EXPECT_EQ(text, kRoomSearch);
        }
        AS(QueryDestruct)(&q);
    });
}

// ---------------------------------------------------------------------------------------------
// Received values: the defaults of a received element present after parsing, absent in values
// built by constructors; written back with them.

TEST_F(XmppAdvancedSearch, DefaultsArePresentAfterParsingAndAbsentInConstructedValues)
{
    const struct {
        const char *what;
        std::string in;
        std::string out;
    } cases[] = {
        {"field compare SE", Q("<search searchtype=\"user\"><find><field name=\"n\" value=\"v\"/></find><return offset=\"1\" max=\"2\"/></search>"),
         Q("<search searchtype=\"user\"><find><field name=\"n\" value=\"v\" compare=\"SE\"></field></find><return offset=\"1\" max=\"2\">"
           "</return></search>")},
        {"returnfield offset 0, max absent; orderby ascending",
         Q("<search searchtype=\"message\"><return max=\"9\" offset=\"3\"><orderby><orderbyfield name=\"o\"/></orderby>"
           "<returnfield name=\"r\"/></return><find><field name=\"n\" value=\"v\" compare=\"NI\"/></find></search>"),
         Q("<search searchtype=\"message\"><find><field name=\"n\" value=\"v\" compare=\"NI\"></field></find><return offset=\"3\" max=\"9\">"
           "<returnfield name=\"r\" offset=\"0\"></returnfield><orderby direction=\"ascending\"><orderbyfield name=\"o\"></orderbyfield>"
           "</orderby></return></search>")},
        {"queryfield type string; fielddescription isBool and multivalue false",
         Q("<form><returnfields><fielddescription name=\"r\" desc=\"d\" type=\"simple\"/></returnfields>"
           "<orderbyfields><fielddescription name=\"o\" desc=\"d\" type=\"records\" multivalue=\"true\"/></orderbyfields>"
           "<searchfields><queryfield name=\"q\" desc=\"d\"/></searchfields></form>"),
         Q("<form><searchfields><queryfield name=\"q\" desc=\"d\" type=\"string\"></queryfield></searchfields><returnfields>"
           "<fielddescription name=\"r\" desc=\"d\" type=\"simple\" isBool=\"false\" multivalue=\"false\"></fielddescription></returnfields>"
           "<orderbyfields><fielddescription name=\"o\" desc=\"d\" type=\"records\" isBool=\"false\" multivalue=\"true\"></fielddescription>"
           "</orderbyfields></form>")},
        {"recordfield count 1 with and without children",
         Q("<result count=\"2\"><record><recordfield name=\"a\"/><recordfield name=\"b\"><value>x</value><value>y</value>"
           "<value>z</value></recordfield></record></result>"),
         Q("<result count=\"2\"><record><recordfield name=\"a\" count=\"1\"></recordfield><recordfield name=\"b\" count=\"1\">"
           "<value>x</value><value>y</value><value>z</value></recordfield></record></result>")},
        {"a result's record before its reported, written back after it",
         Q("<result count=\"0\"><record><recordfield name=\"a\" count=\"4\"/></record><reported><fielddescription name=\"a\" "
           "desc=\"A\" type=\"simple\" isBool=\"true\"/></reported></result>"),
         Q("<result count=\"0\"><reported><fielddescription name=\"a\" desc=\"A\" type=\"simple\" isBool=\"true\" multivalue=\"false\">"
           "</fielddescription></reported><record><recordfield name=\"a\" count=\"4\"></recordfield></record></result>")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RoundTrip(ledger, c.in), c.out);
    }

    // Read member by member: present with their defaults.
    ParsedQuery doc(cases[3].in, ledger);
    ASSERT_NE(doc.root, nullptr);
    ASSERT_EQ(doc.choice()->choice, ZEL_XMPPADVANCEDSEARCHQUERYCHOICE_Result);
    const auto *result = AS(ResultTypeS0GetImpl_)(&AS(ResultTypeGetImpl_)(&doc.choice()->value.result)->S0);
    ASSERT_TRUE(Bit(result->presence, 1));
    const auto *record = AS(RecordTypeS0GetImpl_)(&AS(RecordTypeGetImpl_)(result->record.begin)->S0);
    ASSERT_EQ(record->recordfield.end - record->recordfield.begin, 2);
    const auto *a = AS(RecordFieldTypeGetImpl_)(&record->recordfield.begin[0]);
    const auto *b = AS(RecordFieldTypeGetImpl_)(&record->recordfield.begin[1]);
    EXPECT_FALSE(AS(RecordFieldTypeHasRecordFieldChoice)(&record->recordfield.begin[0]));
    EXPECT_EQ(AS(RecordFieldTypeAttrsGetImpl_)(&a->attrs)->count, 1u);
    EXPECT_TRUE(AS(RecordFieldTypeAttrsHasCount)(&a->attrs));
    const auto *values = AS(RecordFieldChoiceGetImpl_)(&b->recordFieldChoice);
    ASSERT_EQ(values->choice, ZEL_XMPPADVANCEDSEARCHRECORDFIELDCHOICE_Value);
    ASSERT_EQ(values->value.value.end - values->value.value.begin, 3);
    EXPECT_EQ(Str(&values->value.value.begin[2]), "z");

    // Built by constructors: nothing present until set, nothing written.
    AS(FieldType) field;
    ASSERT_NE(AS(FieldTypeConstructWithValues)(&field, "n", "v", ledger), nullptr);
    EXPECT_FALSE(AS(FieldTypeAttrsHasCompare)(&AS(FieldTypeGetImpl_)(&field)->attrs));
    AS(RecordFieldType) rf;
    ASSERT_NE(AS(RecordFieldTypeConstructWithValues)(&rf, "", ledger), nullptr);
    EXPECT_EQ(XsdWritten(ledger, AS(RecordFieldTypeEncode), &rf, "recordfield", "", kAsNs), "<recordfield name=\"\"></recordfield>");
    AS(ReturnFieldType) ret;
    ASSERT_NE(AS(ReturnFieldTypeConstructWithValues)(&ret, "r", ledger), nullptr);
    EXPECT_EQ(AS(ReturnFieldTypeAttrsGetImpl_)(&AS(ReturnFieldTypeGetImpl_)(&ret)->attrs)->presence[0], 0u);
    AS(QueryFieldType) qf;
    ASSERT_NE(AS(QueryFieldTypeConstructWithValuesCStr)(&qf, "a<b & \"c\"", "d>'", ledger), nullptr);
    EXPECT_EQ(XsdWritten(ledger, AS(QueryFieldTypeEncode), &qf, "queryfield", "", kAsNs),
              "<queryfield name=\"a&lt;b &amp; &quot;c&quot;\" desc=\"d>'\"></queryfield>");
    ASSERT_NE(AS(QueryFieldTypeSetType)(&qf, ZEL_XMPPADVANCEDSEARCHQUERYFIELDTYPEATTRSTYPE_Datetime), nullptr);
    EXPECT_EQ(XsdWritten(ledger, AS(QueryFieldTypeEncode), &qf, "queryfield", "", kAsNs),
              "<queryfield name=\"a&lt;b &amp; &quot;c&quot;\" desc=\"d>'\" type=\"datetime\"></queryfield>");
    AS(QueryFieldTypeDestruct)(&qf);
    AS(ReturnFieldTypeDestruct)(&ret);
    AS(RecordFieldTypeDestruct)(&rf);
    AS(FieldTypeDestruct)(&field);
}

// A form's children in any order are written back as search fields, return fields, order-by
// fields; a form without its return fields is refused.
TEST_F(XmppAdvancedSearch, FormChildrenInAnyOrderAndAFormWithoutReturnFieldsRefused)
{
    const std::string sf = "<searchfields><queryfield name=\"s\" desc=\"S\" type=\"number\"><options>1</options></queryfield></searchfields>";
    const std::string rf = "<returnfields><fielddescription name=\"r\" desc=\"R\" type=\"simple\" isBool=\"false\" multivalue=\"false\">"
                           "</fielddescription></returnfields>";
    const std::string of = "<orderbyfields><fielddescription name=\"o\" desc=\"O\" type=\"simple\" isBool=\"false\" multivalue=\"false\">"
                           "</fielddescription></orderbyfields>";
    const std::string written = Q("<form>" + sf + rf + of + "</form>");
    for (const std::string &order : {sf + rf + of, of + sf + rf, rf + of + sf, of + rf + sf}) {
        SCOPED_TRACE(order);
        EXPECT_EQ(RoundTrip(ledger, Q("<form>" + order + "</form>")), written);
    }
    for (const std::string &missing : {sf + of, of + sf}) {
        SCOPED_TRACE(missing);
        ParsedQuery doc(Q("<form>" + missing + "</form>"), ledger);
        EXPECT_EQ(doc.root, nullptr);
    }

    // Construct takes the three parts; the form shares them.
    ParsedQuery doc(written, ledger);
    ASSERT_NE(doc.root, nullptr);
    const auto *parsed = AS(FormTypeS0GetImpl_)(&AS(FormTypeGetImpl_)(&doc.choice()->value.form)->S0);
    AS(FormType) form;
    ASSERT_NE(AS(FormTypeConstruct)(&form, &parsed->searchfields, &parsed->returnfields, &parsed->orderbyfields, ledger), nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&parsed->returnfields.sp), 2);
    EXPECT_EQ(XsdWritten(ledger, AS(FormTypeEncode), &form, "form", "", kAsNs), "<form>" + sf + rf + of + "</form>");
    AS(FormTypeDestruct)(&form);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&parsed->returnfields.sp), 1);
}

// An allocator that records the sizes it is asked for, in front of the ledger.
struct SizeRecorder {
    ZelAllocator base;
    ZelAllocator *next;
    std::vector<std::size_t> sizes;
    struct Event {
        bool allocate;
        const void *p;
        std::size_t size;
    };
    std::vector<Event> events; // allocations and deallocations in order
    explicit SizeRecorder(ZelAllocator *n) : base(*n), next(n)
    {
        base.allocate = [](ZelAllocator *a, ZelSizeT size) {
            auto *self = reinterpret_cast<SizeRecorder *>(a);
            self->sizes.push_back(size);
            void *p = self->next->allocate(self->next, size);
            self->events.push_back({true, p, size});
            return p;
        };
        base.deallocate = [](ZelAllocator *a, void *p, ZelSizeT size) {
            auto *self = reinterpret_cast<SizeRecorder *>(a);
            self->events.push_back({false, p, size});
            self->next->deallocate(self->next, p, size);
        };
    }
};

// Nine options grow the parser's vector through the capacities 2, 4, 8 and 16, in document order.
TEST_F(XmppAdvancedSearch, NineOptionsGrowTheCapacityTwoFourEightSixteen)
{
    std::string options;
    for (int i = 1; i <= 9; ++i) options += "<options>" + std::to_string(i) + "</options>";
    const std::string text = Q("<form><searchfields><queryfield name=\"q\" desc=\"d\" type=\"set\">" + options +
                               "</queryfield></searchfields><returnfields><fielddescription name=\"r\" desc=\"R\" type=\"simple\"/>"
                               "</returnfields><orderbyfields><fielddescription name=\"o\" desc=\"O\" type=\"simple\"/></orderbyfields></form>");
    SizeRecorder rec(ledger);
    const void *storage = nullptr;
    {
        ParsedQuery doc(text, &rec.base);
        ASSERT_NE(doc.root, nullptr);
        const auto *form = AS(FormTypeS0GetImpl_)(&AS(FormTypeGetImpl_)(&doc.choice()->value.form)->S0);
        const auto *fields = AS(QueryFieldsTypeS0GetImpl_)(&AS(QueryFieldsTypeGetImpl_)(&form->searchfields)->S0);
        const auto *field = AS(QueryFieldTypeS0GetImpl_)(&AS(QueryFieldTypeGetImpl_)(fields->queryfield.begin)->S0);
        ASSERT_TRUE(Bit(field->presence, 0));
        ASSERT_EQ(field->options.end - field->options.begin, 9);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(Str(&field->options.begin[i]), std::to_string(i + 1));
        EXPECT_EQ(field->options.capEnd - field->options.begin, 16);
        storage = field->options.begin;
    }
    // The storage of 16 texts that the vector ends with was grown from one of 8, that from one of
    // 4, that from one of 2: followed back from the final storage, each storage's request is
    // followed by the release of the one it replaced (records and texts are requests of their
    // own, told apart by their addresses), down to the first storage.
    std::vector<std::size_t> grown;
    const void *at = storage;
    std::size_t k = rec.events.size();
    while (at != nullptr && grown.size() < 8) {
        while (k > 0 && !(rec.events[k - 1].allocate && rec.events[k - 1].p == at)) --k;
        ASSERT_GT(k, 0u);
        const std::size_t size = rec.events[k - 1].size;
        ASSERT_EQ(size % sizeof(ZelString), 0u);
        grown.insert(grown.begin(), size / sizeof(ZelString));
        at = nullptr;
        if (size <= 2 * sizeof(ZelString)) break;
        for (std::size_t e = k; e < rec.events.size(); ++e) {
            if (!rec.events[e].allocate && rec.events[e].size == size / 2) {
                at = rec.events[e].p;
                break;
            }
        }
        if (at == nullptr) break;
        --k;
    }
    EXPECT_EQ(grown, (std::vector<std::size_t>{2, 4, 8, 16}));
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A query's choice tag names what it holds; setting it twice keeps only the second value and
// releases the first.
TEST_F(XmppAdvancedSearch, QueryChoiceTagsAndASecondSetReleasingTheFirst)
{
    const struct {
        std::string text;
        ZelUint32 tag;
    } cases[] = {
        {Q("<getfields searchtype=\"message\"/>"), ZEL_XMPPADVANCEDSEARCHQUERYCHOICE_Getfields},
        {kRoomSearch, ZEL_XMPPADVANCEDSEARCHQUERYCHOICE_Search},
        {Q("<result count=\"0\"/>"), ZEL_XMPPADVANCEDSEARCHQUERYCHOICE_Result},
    };
    for (const auto &c : cases) {
        ParsedQuery doc(c.text, ledger);
        ASSERT_NE(doc.root, nullptr) << c.text;
        EXPECT_EQ(doc.choice()->choice, c.tag) << c.text;
    }
    EXPECT_EQ(RoundTrip(ledger, Q("<getfields searchtype=\"message\"/>")), Q("<getfields searchtype=\"message\"></getfields>"));
    // A query without its required alternative is refused.
    ParsedQuery empty(Q(""), ledger);
    EXPECT_EQ(empty.root, nullptr);

    AS(SearchType) search;
    ASSERT_NE(AS(SearchTypeConstruct)(&search, ledger), nullptr);
    AS(ResultType) result;
    ASSERT_NE(AS(ResultTypeConstructWithValues)(&result, 0, ledger), nullptr);
    AS(QueryChoice) choice;
    ASSERT_NE(AS(QueryChoiceConstructSearch)(&choice, &search, ledger), nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&search.sp), 2);
    ASSERT_NE(AS(QueryChoiceSetResult)(&choice, &result), nullptr);
    EXPECT_EQ(AS(QueryChoiceGetChoice)(&choice), ZEL_XMPPADVANCEDSEARCHQUERYCHOICE_Result);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&search.sp), 1);
    AS(Query) query;
    ASSERT_NE(AS(QueryConstructWithValues)(&query, &choice, ledger), nullptr);
    EXPECT_EQ(QueryWritten(ledger, &query), Q("<result count=\"0\"></result>"));
    AS(QueryDestruct)(&query);
    AS(QueryChoiceDestruct)(&choice);
    AS(ResultTypeDestruct)(&result);
    AS(SearchTypeDestruct)(&search);

    // An empty query: its tags and nothing between.
    ASSERT_NE(AS(QueryConstruct)(&query, ledger), nullptr);
    EXPECT_EQ(QueryWritten(ledger, &query), Q(""));
    AS(QueryDestruct)(&query);
}

// The set-child callbacks given another schema's descriptor refuse it and leave the value as it was.
TEST_F(XmppAdvancedSearch, SetChildWithAnotherSchemasRecordIsRefused)
{
    ParsedQuery doc(Q("<form><searchfields><queryfield name=\"s\" desc=\"S\"/></searchfields><returnfields><fielddescription name=\"r\" "
                      "desc=\"R\" type=\"simple\"/></returnfields><orderbyfields><fielddescription name=\"o\" desc=\"O\" type=\"simple\"/>"
                      "</orderbyfields></form>"),
                    ledger);
    ASSERT_NE(doc.root, nullptr);
    AS(FormType) form;
    AS(FormTypeConstructCopy)(&form, &doc.choice()->value.form);
    const std::string before = XsdWritten(ledger, AS(FormTypeEncode), &form, "form", "", kAsNs);
    const ZelXsdComplexType &type = AS(FormTypeType);
    const ZelXsdCompositor *group = type.content->groupCell->compositor;
    // Another schema's particles: the data form's content and the first particle of its group.
    const ZelXsdParticle *foreign[] = {ZelXmppDataElementType.content, ZelXmppDataElementType.content->groupCell->compositor->particles[0],
                                       ZelXmppDataElementType.attributes};
    const auto *s0 = &AS(FormTypeGetImpl_)(&form)->S0;
    for (const ZelXsdParticle *p : foreign) {
        EXPECT_FALSE(type.setChild(&form, s0, p));
        EXPECT_FALSE(group->setChild(const_cast<AS(FormTypeS0) *>(s0), &AS(FormTypeS0GetImpl_)(s0)->returnfields, p));
    }
    EXPECT_EQ(XsdWritten(ledger, AS(FormTypeEncode), &form, "form", "", kAsNs), before);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&form.sp), 2); // still shared with the parsed one: nothing unshared
    AS(FormTypeDestruct)(&form);
}

// ---------------------------------------------------------------------------------------------
// Deep copies.

// Every Impl of a field description tree with its use count, depth first.
void Impls(const AS(FieldDescriptionType) * d, std::vector<std::pair<const void *, long>> *out)
{
    out->emplace_back(d->sp.object, ZelSharedPtrGetUseCount(&d->sp));
    const auto *impl = AS(FieldDescriptionTypeGetImpl_)(d);
    out->emplace_back(impl->S0.sp.object, ZelSharedPtrGetUseCount(&impl->S0.sp));
    out->emplace_back(impl->attrs.sp.object, ZelSharedPtrGetUseCount(&impl->attrs.sp));
    const auto *s0 = AS(FieldDescriptionTypeS0GetImpl_)(&impl->S0);
    if (Bit(s0->presence, 0))
        for (const auto *e = s0->fielddescription.begin; e != s0->fielddescription.end; ++e) Impls(e, out);
}

std::string DescriptionWritten(ZelAllocator *a, const AS(FieldDescriptionType) * d)
{
    return XsdWritten(a, AS(FieldDescriptionTypeEncode), d, "fielddescription", "", kAsNs);
}

// A deep copy of a three-level tree shares no Impl with its source and leaves the source's use
// counts as they were; ConstructCopy adds one to the top; the copy outlives its source, and a
// change to the copy leaves the source alone. Record trees likewise.
TEST_F(XmppAdvancedSearch, DeepCopiesShareNothingAndOutliveTheirSource)
{
    const std::string tree = Q("<result count=\"1\"><reported><fielddescription name=\"a\" desc=\"A\" type=\"records\">"
                               "<fielddescription name=\"b\" desc=\"B\" type=\"records\"><fielddescription name=\"c\" desc=\"C\" "
                               "type=\"simple\" isBool=\"true\"/></fielddescription><fielddescription name=\"d\" desc=\"D\" type=\"simple\"/>"
                               "</fielddescription></reported><record><recordfield name=\"x\"><record><recordfield name=\"y\"><record>"
                               "<recordfield name=\"z\"><value>1</value><value>2</value></recordfield></record></recordfield></record>"
                               "</recordfield></record></result>");
    auto *doc = new ParsedQuery(tree, ledger);
    ASSERT_NE(doc->root, nullptr);
    const auto *result = AS(ResultTypeS0GetImpl_)(&AS(ResultTypeGetImpl_)(&doc->choice()->value.result)->S0);
    const auto *top = AS(FieldsDescriptionTypeS0GetImpl_)(&AS(FieldsDescriptionTypeGetImpl_)(&result->reported)->S0)->fielddescription.begin;
    std::vector<std::pair<const void *, long>> before, after, copied;
    Impls(top, &before);
    ASSERT_EQ(before.size(), 12u); // four descriptions, three records each

    AS(FieldDescriptionType) deep, shallow;
    ASSERT_NE(AS(FieldDescriptionTypeConstructDeepCopy)(&deep, top), nullptr);
    Impls(top, &after);
    EXPECT_EQ(after, before);
    Impls(&deep, &copied);
    ASSERT_EQ(copied.size(), before.size());
    std::set<const void *> source;
    for (const auto &[impl, uses] : before) source.insert(impl);
    for (const auto &[impl, uses] : copied) {
        EXPECT_EQ(source.count(impl), 0u);
        EXPECT_EQ(uses, 1);
    }
    AS(FieldDescriptionTypeConstructCopy)(&shallow, top);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&top->sp), before[0].second + 1);
    EXPECT_EQ(shallow.sp.object, top->sp.object);
    const std::string text = DescriptionWritten(ledger, top);

    AS(RecordType) record;
    ASSERT_NE(AS(RecordTypeConstructDeepCopy)(&record, result->record.begin), nullptr);
    const std::string recordText = XsdWritten(ledger, AS(RecordTypeEncode), result->record.begin, "record", "", kAsNs);

    // The source goes; the copies stay whole and write the same text.
    delete doc;
    EXPECT_EQ(DescriptionWritten(ledger, &deep), text);
    EXPECT_EQ(XsdWritten(ledger, AS(RecordTypeEncode), &record, "record", "", kAsNs), recordText);
    ASSERT_NE(AS(FieldDescriptionTypeSetNameCStr)(&deep, "renamed"), nullptr);
    EXPECT_EQ(DescriptionWritten(ledger, &shallow), text);
    AS(FieldDescriptionTypeDestruct)(&shallow);
    AS(FieldDescriptionTypeDestruct)(&deep);
    AS(RecordTypeDestruct)(&record);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Deep copies under every refused allocation: a copy is whole or nothing is left of it, and its
// source keeps its use counts.
TEST_F(XmppAdvancedSearch, DeepCopiesUnderRefusedAllocations)
{
    const std::string tree = Q("<search searchtype=\"user\"><find><and><or><field name=\"a\" value=\"1\"/><field name=\"b\" value=\"2\"/></or>"
                               "<field name=\"c\" value=\"3\" compare=\"LT\"/></and></find><return offset=\"0\" max=\"5\"><returnfield name=\"r\">"
                               "<returnfield name=\"s\" max=\"3\"><returnfield name=\"t\"/></returnfield></returnfield><orderby>"
                               "<orderbyfield name=\"o\"><orderbyfield name=\"p\"><orderbyfield name=\"q\"/></orderbyfield></orderbyfield>"
                               "</orderby></return></search>");
    ParsedQuery doc(tree, ledger);
    ASSERT_NE(doc.root, nullptr);
    const AS(Query) *source = doc.query();
    const std::string text = QueryWritten(ledger, source);
    // The copy is made on the allocators of the source's records, the ledger: refuse its k-th
    // request from now, in turn.
    for (std::size_t k = 1;; ++k) {
        const std::size_t outstanding = ledger.outstanding();
        const std::size_t refusals = ledger.refusals();
        ledger.refuseNth(k);
        AS(Query) copy;
        const bool made = AS(QueryConstructDeepCopy)(&copy, source) != nullptr;
        ledger.refuseNone();
        if (ledger.refusals() == refusals) {
            ASSERT_TRUE(made);
            EXPECT_EQ(QueryWritten(ledger, &copy), text);
            EXPECT_EQ(ZelSharedPtrGetUseCount(&copy.sp), 1);
            AS(QueryDestruct)(&copy);
            EXPECT_EQ(ledger.outstanding(), outstanding);
            break;
        }
        EXPECT_FALSE(made);
        EXPECT_TRUE(ZelSharedPtrIsEmpty(&copy.sp));
        EXPECT_EQ(ledger.outstanding(), outstanding) << "refusal " << k;
        EXPECT_EQ(QueryWritten(ledger, source), text);
        ASSERT_LT(k, 1000u);
    }
}

// ---------------------------------------------------------------------------------------------
// Deep and/or trees, enumerations outside their tables.

// A condition of `levels` alternating and/or levels (or at the top), each level an operator holding
// a field and the next level; the innermost holds two fields.
bool MakeDeepFind(AS(FindChoice) * find, int levels, ZelAllocator *a)
{
    Held<AS(FieldType)> field;
    if (!field.ok(AS(FieldTypeConstructWithValues)(&field.v, "f", "v", a), AS(FieldTypeDestruct))) return false;
    // Built from the inside out: `inner` is the last made operator, an or when `innerIsOr`.
    Held<AS(OrType)> orv;
    Held<AS(AndType)> andv;
    bool innerIsOr = levels % 2 == 1;
    for (int level = levels; level >= 1; --level) {
        const bool isOr = level % 2 == 1;
        if (isOr) {
            Held<AS(OrTypeC0)> first, second;
            if (!first.ok(AS(OrTypeC0ConstructField)(&first.v, &field.v, a), AS(OrTypeC0Destruct))) return false;
            const bool ok = level == levels ? AS(OrTypeC0ConstructField)(&second.v, &field.v, a) != nullptr
                                            : AS(OrTypeC0ConstructAnd)(&second.v, &andv.v, a) != nullptr;
            if (!second.ok(ok ? &second.v : nullptr, AS(OrTypeC0Destruct))) return false;
            Held<ZelVector_ZelXmppAdvancedSearchOrTypeC0> items;
            items.release = ZelVector_ZelXmppAdvancedSearchOrTypeC0Destruct;
            if (!Fill(&items.v, a, ZelVector_ZelXmppAdvancedSearchOrTypeC0Construct, ZelVector_ZelXmppAdvancedSearchOrTypeC0PushBack,
                      {&first.v, &second.v}))
                return false;
            if (orv.release != nullptr) AS(OrTypeDestruct)(&orv.v);
            orv.release = nullptr;
            if (!orv.ok(AS(OrTypeConstruct)(&orv.v, a), AS(OrTypeDestruct))) return false;
            if (AS(OrTypeSetC0)(&orv.v, &items.v) == nullptr) return false;
        } else {
            Held<AS(AndTypeC0)> first, second;
            if (!first.ok(AS(AndTypeC0ConstructField)(&first.v, &field.v, a), AS(AndTypeC0Destruct))) return false;
            const bool ok = level == levels ? AS(AndTypeC0ConstructField)(&second.v, &field.v, a) != nullptr
                                            : AS(AndTypeC0ConstructOr)(&second.v, &orv.v, a) != nullptr;
            if (!second.ok(ok ? &second.v : nullptr, AS(AndTypeC0Destruct))) return false;
            Held<ZelVector_ZelXmppAdvancedSearchAndTypeC0> items;
            items.release = ZelVector_ZelXmppAdvancedSearchAndTypeC0Destruct;
            if (!Fill(&items.v, a, ZelVector_ZelXmppAdvancedSearchAndTypeC0Construct, ZelVector_ZelXmppAdvancedSearchAndTypeC0PushBack,
                      {&first.v, &second.v}))
                return false;
            if (andv.release != nullptr) AS(AndTypeDestruct)(&andv.v);
            andv.release = nullptr;
            if (!andv.ok(AS(AndTypeConstruct)(&andv.v, a), AS(AndTypeDestruct))) return false;
            if (AS(AndTypeSetC0)(&andv.v, &items.v) == nullptr) return false;
        }
        innerIsOr = isOr;
    }
    return innerIsOr ? AS(FindChoiceConstructOr)(find, &orv.v, a) != nullptr : AS(FindChoiceConstructAnd)(find, &andv.v, a) != nullptr;
}

// The text of such a condition.
std::string DeepFindText(int levels)
{
    const std::string field = "<field name=\"f\" value=\"v\"></field>";
    std::string inner = field + field;
    for (int level = levels; level >= 1; --level) {
        const char *op = level % 2 == 1 ? "or" : "and";
        inner = std::string("<") + op + ">" + (level == levels ? inner : field + inner) + "</" + op + ">";
    }
    return inner;
}

// Twenty alternating levels are written in full and released; read back, the same text.
TEST_F(XmppAdvancedSearch, TwentyAlternatingAndOrLevelsAreWrittenAndReleased)
{
    AS(FindChoice) find;
    ASSERT_TRUE(MakeDeepFind(&find, 20, ledger));
    EXPECT_EQ(AS(FindChoiceGetChoice)(&find), ZEL_XMPPADVANCEDSEARCHFINDCHOICE_Or);
    const std::string expected = DeepFindText(20);
    EXPECT_EQ(XsdWritten(ledger, AS(FindChoiceEncode), &find, "", "", kAsNs), expected);
    AS(FindType) findType;
    ASSERT_NE(AS(FindTypeConstructWithValues)(&findType, &find, ledger), nullptr);
    AS(FindChoiceDestruct)(&find);
    AS(FindType) deep;
    ASSERT_NE(AS(FindTypeConstructDeepCopy)(&deep, &findType), nullptr);
    AS(FindTypeDestruct)(&findType);
    EXPECT_EQ(XsdWritten(ledger, AS(FindTypeEncode), &deep, "find", "", kAsNs), "<find>" + expected + "</find>");

    // Read back, every field gains its default comparison.
    std::string withDefaults = expected;
    for (std::size_t at = 0; (at = withDefaults.find("value=\"v\"", at)) != std::string::npos; at += 10)
        withDefaults.insert(at + 9, " compare=\"SE\"");
    const std::string text = "<search searchtype=\"user\"><find>%s</find><return offset=\"0\" max=\"1\"></return></search>";
    auto with = [&](const std::string &find) { return Q(std::string(text).replace(text.find("%s"), 2, find)); };
    EXPECT_EQ(RoundTrip(ledger, with(expected)), with(withDefaults));
    AS(FindTypeDestruct)(&deep);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Enumerations outside their tables are stored and written as an empty attribute; received texts
// outside the tables read as the enumeration's default, reported.
TEST_F(XmppAdvancedSearch, EnumerationsOutsideTheirTables)
{
    AS(GetFieldsType) get;
    ASSERT_NE(AS(GetFieldsTypeConstructWithValues)(&get, 3, ledger), nullptr);
    EXPECT_EQ(XsdWritten(ledger, AS(GetFieldsTypeEncode), &get, "getfields", "", kAsNs), "<getfields searchtype=\"\"></getfields>");
    EXPECT_EQ(XsdWritten(ledger, AS(GetFieldsTypeEncode), &get, "", "", kAsNs), "");
    AS(GetFieldsTypeDestruct)(&get);
    AS(SearchType) search;
    ASSERT_NE(AS(SearchTypeConstruct)(&search, ledger), nullptr);
    ASSERT_NE(AS(SearchTypeSetSearchtype)(&search, 7), nullptr);
    EXPECT_EQ(XsdWritten(ledger, AS(SearchTypeEncode), &search, "search", "", kAsNs),
              "<search searchtype=\"\"><find></find><return offset=\"0\" max=\"0\"></return></search>");
    ASSERT_NE(AS(SearchTypeSetSearchtype)(&search, ZEL_XMPPADVANCEDSEARCHSEARCHTYPEATTRSSEARCHTYPE_Message), nullptr);
    EXPECT_EQ(XsdWritten(ledger, AS(SearchTypeEncode), &search, "search", "", kAsNs),
              "<search searchtype=\"message\"><find></find><return offset=\"0\" max=\"0\"></return></search>");
    AS(SearchTypeDestruct)(&search);

    // A received queryfield type outside the table reads as string, with the runtime's warning.
    ZelLogCapture log;
    ParsedQuery doc(Q("<form><searchfields><queryfield name=\"q\" desc=\"d\" type=\"colour\"/></searchfields><returnfields>"
                      "<fielddescription name=\"r\" desc=\"R\" type=\"tree\"/></returnfields><orderbyfields><fielddescription name=\"o\" "
                      "desc=\"O\" type=\"simple\"/></orderbyfields></form>"),
                    ledger);
    ASSERT_NE(doc.root, nullptr);
    const auto *form = AS(FormTypeS0GetImpl_)(&AS(FormTypeGetImpl_)(&doc.choice()->value.form)->S0);
    const auto *qf = AS(QueryFieldTypeGetImpl_)(AS(QueryFieldsTypeS0GetImpl_)(&AS(QueryFieldsTypeGetImpl_)(&form->searchfields)->S0)->queryfield.begin);
    EXPECT_EQ(AS(QueryFieldTypeAttrsGetImpl_)(&qf->attrs)->type, ZEL_XMPPADVANCEDSEARCHQUERYFIELDTYPEATTRSTYPE_String);
    const auto *fd = AS(FieldDescriptionTypeGetImpl_)(
        AS(FieldsDescriptionTypeS0GetImpl_)(&AS(FieldsDescriptionTypeGetImpl_)(&form->returnfields)->S0)->fielddescription.begin);
    EXPECT_EQ(AS(FieldDescriptionTypeAttrsGetImpl_)(&fd->attrs)->type, ZEL_XMPPADVANCEDSEARCHFIELDDESCRIPTIONTYPEATTRSTYPE_Simple);
    EXPECT_EQ(log.Count("colour"), 1u);
    EXPECT_EQ(log.Count("tree"), 1u);
}

// A stream of a client connection: a query nested deeper than the parser's frames fails that
// stanza alone; the stanzas after it arrive, in order, and the search among them reads whole.
struct AsStreamLog {
    std::vector<std::string> events;
};

ZelBool AsOnStanza(ZelXsdParser *, const char *name, const char *, const char *, void *value, ZelBool *keep, void *data)
{
    *keep = false;
    std::string event = name;
    if (std::string(name) == "iq") {
        const auto *iq = ZelXmppIqGetImpl_(static_cast<const ZelXmppIq *>(value));
        event += " " + Str(&ZelXmppIqAttrsGetImpl_(&iq->attrs)->id);
        const auto *content = ZelXmppIqContentGetImpl_(&ZelXmppIqS0GetImpl_(&iq->S0)->content);
        if (content->choice == ZEL_XMPPIQCONTENT_AdvancedSearchQuery) {
            const auto *query = &content->value.advancedSearchQuery;
            event += " query " + std::to_string(AS(QueryChoiceGetImpl_)(&AS(QueryS0GetImpl_)(&AS(QueryGetImpl_)(query)->S0)->queryChoice)->choice);
        }
    }
    static_cast<AsStreamLog *>(data)->events.push_back(event);
    return true;
}

ZelBool AsOnOpen(ZelXsdParser *, const char *name, const char *, void *, void *data)
{
    static_cast<AsStreamLog *>(data)->events.push_back(std::string("open ") + name);
    return true;
}

TEST_F(XmppAdvancedSearch, NestingBeyondTheParsersFramesFailsThatStanzaAndTheStreamGoesOn)
{
    ZelXmppRoot root;
    ASSERT_NE(ZelXmppRootConstruct(&root, ledger), nullptr);
    ZelString primer;
    ZelStringConstructDefault(&primer, ledger);
    ASSERT_TRUE(ZelXmppRootRootEncodeRoot(&root, 0, &primer));
    std::string text = Str(&primer);
    ZelStringDestruct(&primer);
    ZelXmppRootDestruct(&root);
    text.erase(text.rfind('<'));
    auto iq = [](const char *id, const std::string &find) {
        return std::string("<iq type='set' id='") + id + "' to='search.localhost'><query xmlns='" + kAsNs +
               "'><search searchtype='user'><find>" + find + "</find><return offset='0' max='1'/></search></query></iq>";
    };
    text += "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' id='s' from='localhost' "
            "version='1.0'>";
    // Eighty levels need more than the parser's frames, though fewer elements than the tokenizer
    // nests (a tokenizer past its depth fails the stream itself).
    static_assert(80 + 8 < ZEL_XMLPARSER_MAX_DEPTH);
    text += iq("deep", DeepFindText(80)) + iq("flat", DeepFindText(3)) +
            "<message type='chat'><body>after</body></message>";

    ZelLogCapture logs("all");
    ZelXsdParser parser;
    ASSERT_NE(ZelXsdParserConstruct(&parser, &ZelXmppRootSchema, ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate, ledger),
              nullptr);
    AsStreamLog log;
    ZelXsdParserSetUserData(&parser, &log);
    ASSERT_TRUE(ZelXsdParserRegisterStreamHandler(&parser, "stream", AsOnOpen));
    ASSERT_TRUE(ZelXsdParserRegisterElementHandler(&parser, "iq", "jabber:client", AsOnStanza));
    ASSERT_TRUE(ZelXsdParserRegisterElementHandler(&parser, "message", "jabber:client", AsOnStanza));
    for (std::size_t at = 0; at < text.size(); at += 1000) {
        ZelXmlBufferSource src;
        ZelXmlBufferSourceConstruct(&src, text.data() + at, std::min<std::size_t>(1000, text.size() - at), false);
        ASSERT_TRUE(ZelXsdParserParse(&parser, &src.base)) << "at " << at;
    }
    EXPECT_EQ(log.events, (std::vector<std::string>{"open stream", "iq flat query 3", "message"}));
    // Alone, the deep query does not read either: it failed for its depth.
    ParsedQuery alone(Q("<search searchtype='user'><find>" + DeepFindText(80) + "</find><return offset='0' max='1'/></search>"), ledger);
    EXPECT_EQ(alone.root, nullptr);
    EXPECT_EQ(logs.Count("Recovery complete, ready to parse elements"), 1u);
    ZelXsdParserDestruct(&parser);
}

// ---------------------------------------------------------------------------------------------
// The result of a search: one match with a field of two values and a field of one nested record.

const std::string kResult = Q("<result count=\"1\"><record><recordfield name=\"a\"><value>x</value><value>y</value></recordfield>"
                              "<recordfield name=\"b\" count=\"1\"><record><recordfield name=\"c\"><value>z</value></recordfield></record>"
                              "</recordfield></record></result>");

// A record field of text values, or of records; null when an allocation fails.
AS(RecordFieldType) * MakeRecordField(AS(RecordFieldType) * f, ZelAllocator *a, const char *name, std::vector<const char *> values,
                                      const AS(RecordType) * record)
{
    Held<AS(RecordFieldType)> field;
    if (!field.ok(AS(RecordFieldTypeConstructWithValues)(&field.v, name, a), AS(RecordFieldTypeDestruct))) return nullptr;
    Held<AS(RecordFieldChoice)> choice;
    if (record != nullptr) {
        Held<ZelVector_ZelXmppAdvancedSearchRecordType> records;
        records.release = ZelVector_ZelXmppAdvancedSearchRecordTypeDestruct;
        if (!Fill(&records.v, a, ZelVector_ZelXmppAdvancedSearchRecordTypeConstruct, ZelVector_ZelXmppAdvancedSearchRecordTypePushBack, {record}))
            return nullptr;
        if (!choice.ok(AS(RecordFieldChoiceConstructRecord)(&choice.v, &records.v, a), AS(RecordFieldChoiceDestruct))) return nullptr;
        if (AS(RecordFieldTypeSetCount)(&field.v, 1) == nullptr) return nullptr;
    } else {
        Held<ZelVector_ZelString> texts;
        texts.release = ZelVector_ZelStringDestruct;
        ZelVector_ZelStringConstruct(&texts.v, a);
        for (const char *v : values) {
            ZelString s;
            if (ZelStringConstructCStr(&s, v, a) == nullptr) return nullptr;
            const bool ok = ZelVector_ZelStringPushBack(&texts.v, &s);
            ZelStringDestruct(&s);
            if (!ok) return nullptr;
        }
        if (!choice.ok(AS(RecordFieldChoiceConstructValue)(&choice.v, &texts.v, a), AS(RecordFieldChoiceDestruct))) return nullptr;
    }
    if (AS(RecordFieldTypeSetRecordFieldChoice)(&field.v, &choice.v) == nullptr) return nullptr;
    field.release = nullptr;
    *f = field.v;
    return f;
}

AS(RecordType) * MakeRecord(AS(RecordType) * r, ZelAllocator *a, std::vector<const AS(RecordFieldType) *> fields)
{
    Held<ZelVector_ZelXmppAdvancedSearchRecordFieldType> v;
    v.release = ZelVector_ZelXmppAdvancedSearchRecordFieldTypeDestruct;
    if (!Fill(&v.v, a, ZelVector_ZelXmppAdvancedSearchRecordFieldTypeConstruct, ZelVector_ZelXmppAdvancedSearchRecordFieldTypePushBack, fields))
        return nullptr;
    return AS(RecordTypeConstructWithValues)(r, &v.v, a);
}

AS(Query) * MakeResult(AS(Query) * query, ZelAllocator *a)
{
    Held<AS(RecordFieldType)> c, fa, fb;
    if (!c.ok(MakeRecordField(&c.v, a, "c", {"z"}, nullptr), AS(RecordFieldTypeDestruct))) return nullptr;
    Held<AS(RecordType)> inner, outer;
    if (!inner.ok(MakeRecord(&inner.v, a, {&c.v}), AS(RecordTypeDestruct))) return nullptr;
    if (!fa.ok(MakeRecordField(&fa.v, a, "a", {"x", "y"}, nullptr), AS(RecordFieldTypeDestruct))) return nullptr;
    if (!fb.ok(MakeRecordField(&fb.v, a, "b", {}, &inner.v), AS(RecordFieldTypeDestruct))) return nullptr;
    if (!outer.ok(MakeRecord(&outer.v, a, {&fa.v, &fb.v}), AS(RecordTypeDestruct))) return nullptr;
    // As the plug-in fills the result: a deep copy of each record of its answer.
    Held<ZelVector_ZelXmppAdvancedSearchRecordType> records;
    records.release = ZelVector_ZelXmppAdvancedSearchRecordTypeDestruct;
    ZelVector_ZelXmppAdvancedSearchRecordTypeConstruct(&records.v, a);
    Held<AS(RecordType)> copy;
    if (!copy.ok(AS(RecordTypeConstructDeepCopy)(&copy.v, &outer.v), AS(RecordTypeDestruct))) return nullptr;
    if (!ZelVector_ZelXmppAdvancedSearchRecordTypePushBack(&records.v, &copy.v)) return nullptr;
    Held<AS(ResultType)> result;
    if (!result.ok(AS(ResultTypeConstructWithValues)(&result.v, 1, a), AS(ResultTypeDestruct))) return nullptr;
    if (AS(ResultTypeSetRecord)(&result.v, &records.v) == nullptr) return nullptr;
    Held<AS(QueryChoice)> choice;
    if (!choice.ok(AS(QueryChoiceConstructResult)(&choice.v, &result.v, a), AS(QueryChoiceDestruct))) return nullptr;
    return AS(QueryConstructWithValues)(query, &choice.v, a);
}

// The result is one run of tags, byte for byte; whole or nothing under every refused allocation.
TEST_F(XmppAdvancedSearch, ResultIsWrittenAsOneRunOfTags)
{
    AS(Query) query;
    ASSERT_NE(MakeResult(&query, ledger), nullptr);
    EXPECT_EQ(QueryWritten(ledger, &query), kResult);
    AS(QueryDestruct)(&query);
    // Read back, the nested record field's count stays 1 and the others read 1 too.
    EXPECT_EQ(RoundTrip(ledger, kResult),
              Q("<result count=\"1\"><record><recordfield name=\"a\" count=\"1\"><value>x</value><value>y</value></recordfield>"
                "<recordfield name=\"b\" count=\"1\"><record><recordfield name=\"c\" count=\"1\"><value>z</value></recordfield></record>"
                "</recordfield></record></result>"));

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        AS(Query) q;
        if (MakeResult(&q, l) == nullptr) return;
        bool ok = false;
        const std::string text = QueryWritten(l, &q, &ok);
        if (ok) {
            EXPECT_EQ(text, kResult);
        }
        AS(QueryDestruct)(&q);
    });
}

// Parsing under every refused allocation: a query is read whole or not at all, nothing left.
TEST_F(XmppAdvancedSearch, ParsingUnderRefusedAllocations)
{
    for (const std::string &text : {kRoomSearch, kResult}) {
        ZelForEachRefusal([&](ZelLedgerAllocator &l) {
            ParsedQuery doc(text, l);
            if (doc.root != nullptr) {
                bool ok = false;
                const std::string back = QueryWritten(l, doc.query(), &ok);
                if (ok) {
                    EXPECT_EQ(back, RoundTrip(ZelLogCapture::Heap(), text));
                }
            }
        });
    }
}

// ---------------------------------------------------------------------------------------------
// The descriptor records reached from the query element, against the schema's totals: the
// records form cycles (a field description in itself, and and or in each other), each counted once.

struct RecordCount {
    std::set<const void *> types, enums, groups, attributeSets, uses, particles;

    void Particle(const ZelXsdParticle *p)
    {
        if (!particles.insert(p).second) return;
        switch (p->kind) {
        case ZEL_XSDPARTICLEKIND_Element:
            Type(p->element->type);
            break;
        case ZEL_XSDPARTICLEKIND_Attributes: {
            const ZelXsdAttributeSet *set = p->attributesCell->attributes;
            if (!attributeSets.insert(set).second) break;
            for (ZelUint32 i = 0; i < set->count; ++i) {
                uses.insert(set->uses[i]);
                Type(set->uses[i]->declaration->type);
            }
            break;
        }
        case ZEL_XSDPARTICLEKIND_Group:
        case ZEL_XSDPARTICLEKIND_GroupRef: {
            const ZelXsdCompositor *g = (p->kind == ZEL_XSDPARTICLEKIND_Group ? p->groupCell : p->groupRefCell)->compositor;
            if (!groups.insert(g).second) break;
            for (ZelUint32 i = 0; i < g->count; ++i) Particle(g->particles[i]);
            break;
        }
        default:
            break;
        }
    }
    void Type(const ZelXsdTypeRef *t)
    {
        if (t->kind == ZEL_XSDTYPEKIND_Simple) {
            if (std::string(t->simple->name).rfind("ZelXmppAdvancedSearch", 0) == 0) enums.insert(t->simple);
            return;
        }
        if (!types.insert(t->complex).second) return;
        if (t->complex->attributes != nullptr) Particle(t->complex->attributes);
        if (t->complex->content != nullptr) Particle(t->complex->content);
    }
};

TEST_F(XmppAdvancedSearch, DescriptorRecordsMatchTheSchemasTotals)
{
    RecordCount count;
    count.Particle(&ZelXmppAdvancedSearchQueryElementParticle);
    EXPECT_EQ(count.types.size() + count.enums.size(), 25u);
    EXPECT_EQ(count.enums.size(), 6u);
    EXPECT_EQ(count.groups.size(), 18u);
    EXPECT_EQ(count.attributeSets.size(), 11u);
    EXPECT_EQ(count.uses.size(), 23u);
    EXPECT_EQ(count.particles.size(), 60u);
    // Every content group but the choices and the query's sequence is an all group.
    std::size_t all = 0, choices = 0, sequences = 0;
    for (const void *g : count.groups) {
        const auto kind = static_cast<const ZelXsdCompositor *>(g)->kind;
        all += kind == ZEL_XSDCOMPOSITORKIND_All;
        choices += kind == ZEL_XSDCOMPOSITORKIND_Choice;
        sequences += kind == ZEL_XSDCOMPOSITORKIND_Sequence;
    }
    EXPECT_EQ(all, 12u);
    EXPECT_EQ(choices, 5u);
    EXPECT_EQ(sequences, 1u);
}

// ---------------------------------------------------------------------------------------------
// Through a real server: no outside peer speaks this namespace, so the server routes iqs between
// a client session and the raw component of the fixture; what arrives is read by our schema and
// written again, and must be what was sent; both streams stay open.

class XmppAdvancedSearchProsody : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmlInitialize());
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("prosody") && zeltest::ProgramExists("openssl"),
                         "prosody and openssl (tools/install-deps.sh)");
        server = std::make_unique<zeltest::Prosody>();
        ASSERT_TRUE(server->ready()) << server->log();
    }
    void TearDown() override
    {
        server.reset();
        ZelXmlUninitialize();
    }
    ZelLedgerAllocator ledger;
    std::unique_ptr<zeltest::Prosody> server;
};

// "SAME" when the query of the stanza that arrived is, by canonical XML (python3-lxml), the query
// of the stanza that was sent; the two canonical forms otherwise.
std::string QueryCanonicallyEqual(const std::string &sent, const std::string &arrived, const char *streamNs)
{
    const zeltest::ProgramResult r = zeltest::RunProgram(
        {"/usr/bin/python3", ZEL_XMPP_PEERS "/family_peer.py", "c14n", streamNs, std::string("{") + kAsNs + "}query",
         zeltest::ComponentPeer::Base64(sent), zeltest::ComponentPeer::Base64(arrived)},
        {}, std::chrono::seconds(20));
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// An iq of the given type, id and addresses holding the query; its text in the stream's
// namespace (`ns`), written by the generic writer as a root.
std::string IqWithQuery(ZelAllocator *a, const char *id, ZelXmppIqAttrsType type, const std::string &from, const std::string &to,
                        const AS(Query) * query, const char *ns)
{
    ZelXmppIq iq;
    EXPECT_NE(ZelXmppIqConstructWithValues(&iq, id, type, a), nullptr);
    if (!from.empty()) {
        EXPECT_NE(ZelXmppIqSetFromCStr(&iq, from.c_str()), nullptr);
    }
    EXPECT_NE(ZelXmppIqSetToCStr(&iq, to.c_str()), nullptr);
    ZelXmppIqContent content;
    EXPECT_NE(ZelXmppIqContentConstructAdvancedSearchQuery(&content, query, a), nullptr);
    EXPECT_NE(ZelXmppIqSetContent(&iq, &content), nullptr);
    ZelXmppIqContentDestruct(&content);
    const std::string text = XsdWritten(a, ZelXmppIqEncode, &iq, "iq", ns, "");
    ZelXmppIqDestruct(&iq);
    return text;
}

// A stanza cut out of a stream, read with the stream's namespace it inherited; its query written
// again as the IQ content writer writes it; `attrs` receives the iq's type, id and sender.
std::string QueryArrived(ZelAllocator *a, std::string stanza, const ZelXsdParticle *root, const char *ns, std::string *attrs)
{
    const std::size_t startEnd = stanza.find('>');
    if (stanza.substr(0, startEnd).find(" xmlns=") == std::string::npos)
        stanza.insert(stanza.find_first_of(" >/"), std::string(" xmlns='") + ns + "'");
    const ZelXsdParticle *const only[] = {root, nullptr};
    const ZelXsdSchema schema = {only};
    XsdDoc doc(&schema, stanza, a, true, ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate);
    if (doc.root == nullptr) return "(not parsed) " + stanza;
    const auto *iq = ZelXmppIqGetImpl_(doc.as<ZelXmppIq>());
    const auto *at = ZelXmppIqAttrsGetImpl_(&iq->attrs);
    *attrs = std::string(ZelXmppIqAttrsTypeGetString(at->type)) + " " + Str(&at->id) + " " + Str(&at->from);
    const auto *s0 = ZelXmppIqS0GetImpl_(&iq->S0);
    const auto *content = ZelXmppIqContentGetImpl_(&s0->content);
    if (content->choice != ZEL_XMPPIQCONTENT_AdvancedSearchQuery) return "(no query) " + stanza;
    return QueryWritten(a, &content->value.advancedSearchQuery);
}

// A search goes from a client to the component and its result comes back, each read on arrival
// as what was sent; a getfields query after them still reaches the component over both streams.
TEST_F(XmppAdvancedSearchProsody, SearchAndResultArriveAsSentThroughTheServer)
{
    zeltest::XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    zeltest::ComponentPeer component(*server);
    ASSERT_TRUE(component.ready()) << server->log();

    AS(Query) search;
    ASSERT_NE(MakeRoomSearch(&search, ledger), nullptr);
    const std::string sent = IqWithQuery(ledger, "s1", ZEL_XMPPIQATTRSTYPE_Set, "", zeltest::Prosody::kComponent, &search, "jabber:client");
    ASSERT_TRUE(alice.Send(sent));
    AS(QueryDestruct)(&search);
    const std::string arrived = component.Next();
    ASSERT_FALSE(arrived.empty()) << server->log();
    EXPECT_EQ(QueryCanonicallyEqual(sent, arrived, "jabber:component:accept"), "SAME") << arrived;
    std::string attrs;
    // Read on arrival and written again, it is what the sent text gives read and written here (the
    // reader adds the defaults of what the writer left out).
    EXPECT_EQ(QueryArrived(ledger, arrived, &ZelXmppComponentIqElementParticle, "jabber:component:accept", &attrs),
              RoundTrip(ledger, kRoomSearch));
    EXPECT_EQ(attrs, "set s1 " + alice.jid());

    AS(Query) result;
    ASSERT_NE(MakeResult(&result, ledger), nullptr);
    const std::string reply = IqWithQuery(ledger, "s1", ZEL_XMPPIQATTRSTYPE_Result, zeltest::Prosody::kComponent, alice.jid(), &result,
                                          "jabber:component:accept");
    component.Send(reply);
    AS(QueryDestruct)(&result);
    const auto answer = alice.Receive("<result");
    ASSERT_TRUE(answer.has_value()) << alice.failure() << server->log();
    EXPECT_EQ(QueryCanonicallyEqual(reply, *answer, "jabber:client"), "SAME") << *answer;
    EXPECT_EQ(QueryArrived(ledger, *answer, &ZelXmppClientIqElementParticle, "jabber:client", &attrs), RoundTrip(ledger, kResult));
    EXPECT_EQ(attrs, std::string("result s1 ") + zeltest::Prosody::kComponent);

    // Both streams are still open: the next query goes through as well.
    ParsedQuery getfields(Q("<getfields searchtype=\"room\"/>"), ledger);
    ASSERT_NE(getfields.root, nullptr);
    ASSERT_TRUE(alice.Send(IqWithQuery(ledger, "g1", ZEL_XMPPIQATTRSTYPE_Get, "", zeltest::Prosody::kComponent, getfields.query(),
                                       "jabber:client")));
    EXPECT_EQ(QueryArrived(ledger, component.Next(), &ZelXmppComponentIqElementParticle, "jabber:component:accept", &attrs),
              Q("<getfields searchtype=\"room\"></getfields>"));
    EXPECT_EQ(attrs, "get g1 " + alice.jid());
}

} // namespace
