// Search queries and results as copy-on-write handles: a change through one handle never shows
// through another, a tree goes whole with its last reference, and deep copies share nothing.
#include <gtest/gtest.h>

#include <string>

#include "Signaling/ZelSearchQuery.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelXsdTestDoc.h"
#include "Xml/ZelXmlNamespace.h"

namespace search_query_test {
namespace {

std::string AttrName(const ZelAdvancedSearchField &f)
{
    // The name lies two records down, behind the field and then its attributes. Returning a
    // std::string copies the text, so the result does not depend on the field staying alive.
    return ZelStringCStr(&ZelXmppAdvancedSearchFieldTypeAttrsGetImpl_(&ZelXmppAdvancedSearchFieldTypeGetImpl_(&f)->attrs)->name);
}

// The room search by text: or(name, subject, owner) inside and(..., type = CONVERSATION).
bool BuildRoomSearch(ZelAdvancedSearchFind *find, ZelAllocator *a)
{
    // Failures are gathered in ok instead of returning at once, so that whatever was built so far
    // still reaches its destructor. The find test, which also runs this builder under refused
    // allocations, relies on that.
    bool ok = true;
    ZelVector_ZelAdvancedSearchOrOperand orOps;
    ZelVector_ZelAdvancedSearchOrOperandConstruct(&orOps, a);
    for (const char *n : {"name", "subject", "owner"}) {
        ZelAdvancedSearchField f;
        if (ZelAdvancedSearchFieldConstruct(&f, n, "weekly", a) == nullptr) {
            // A constructor that fails holds nothing, so the round can be left without destroying
            // f.
            ok = false;
            continue;
        }
        ZelAdvancedSearchOrOperand op;
        if (ZelAdvancedSearchOrOperandConstructFromField(&op, &f, a) != nullptr) {
            // The push stands first so that it is tried even after an earlier failure; the
            // trailing ok keeps that failure from being forgotten.
            ok = ZelVector_ZelAdvancedSearchOrOperandPushBack(&orOps, &op) && ok;
            // The vector keeps its own reference to the operand, and the operand its own to the
            // field, so both locals can go at the end of each round.
            ZelAdvancedSearchOrOperandDestruct(&op);
        } else {
            ok = false;
        }
        ZelAdvancedSearchFieldDestruct(&f);
    }
    ZelAdvancedSearchOr orClause;
    // When ok is already false the constructor is skipped and orClause stays unbuilt. That is why
    // haveOr, not ok, decides whether the function may go on to use and later destroy it.
    const bool haveOr = ok && ZelAdvancedSearchOrConstruct(&orClause, &orOps, a) != nullptr;
    ZelVector_ZelAdvancedSearchOrOperandDestruct(&orOps);
    if (!haveOr) return false;

    ZelVector_ZelAdvancedSearchAndOperand andOps;
    ZelVector_ZelAdvancedSearchAndOperandConstruct(&andOps, a);
    // One variable serves both operands in turn. Each use is destroyed before the next constructor
    // runs on it, otherwise the first reference would be lost.
    ZelAdvancedSearchAndOperand op;
    if (ZelAdvancedSearchAndOperandConstructFromOr(&op, &orClause, a) != nullptr) {
        ok = ZelVector_ZelAdvancedSearchAndOperandPushBack(&andOps, &op) && ok;
        ZelAdvancedSearchAndOperandDestruct(&op);
    } else {
        ok = false;
    }
    // The or clause lives on through the operand in andOps; this drops only the local reference.
    ZelAdvancedSearchOrDestruct(&orClause);
    ZelAdvancedSearchField type;
    if (ZelAdvancedSearchFieldConstruct(&type, "type", "CONVERSATION", a) != nullptr) {
        // The comparison must be set before the operand is made. The operand shares the field's
        // record, so a later change through type would split off a new record and leave the
        // operand without the comparison.
        ok = ZelAdvancedSearchFieldSetCompare(&type, ZEL_XMPPADVANCEDSEARCHFIELDTYPEATTRSCOMPARE_E) != nullptr && ok;
        if (ZelAdvancedSearchAndOperandConstructFromField(&op, &type, a) != nullptr) {
            ok = ZelVector_ZelAdvancedSearchAndOperandPushBack(&andOps, &op) && ok;
            ZelAdvancedSearchAndOperandDestruct(&op);
        } else {
            ok = false;
        }
        ZelAdvancedSearchFieldDestruct(&type);
    } else {
        ok = false;
    }
    ZelAdvancedSearchAnd andClause;
    // As with haveOr, this is true only if the clause was really built, and andOps is released in
    // both cases.
    const bool haveAnd = ok && ZelAdvancedSearchAndConstruct(&andClause, &andOps, a) != nullptr;
    ZelVector_ZelAdvancedSearchAndOperandDestruct(&andOps);
    if (!haveAnd) return false;
    // The find takes its own reference to the clause, so andClause is released whether this worked
    // or not, and the caller owns find only when true is returned.
    const bool built = ZelAdvancedSearchFindConstructFromAnd(find, &andClause, a) != nullptr;
    ZelAdvancedSearchAndDestruct(&andClause);
    return built;
}

TEST(AdvancedSearch, AFindTreeBuiltBottomUpHoldsItsOwnReferencesAndGoesOnce)
{
    ZelLedgerAllocator ledger;
    {
        // The inner scope ends the tree's life before the ledger is asked what is still
        // outstanding.
        ZelAdvancedSearchFind find;
        ASSERT_TRUE(BuildRoomSearch(&find, ledger)); // every local is released by now
        EXPECT_EQ(ZelAdvancedSearchFindGetKind(&find), static_cast<ZelUint32>(ZEL_ADVANCEDSEARCH_KIND_And));
        const ZelVector_ZelAdvancedSearchAndOperand *ands = ZelAdvancedSearchAndGetOperands(&ZelXmppAdvancedSearchFindChoiceGetImpl_(&find)->value.And);
        ASSERT_EQ(ZelVector_ZelXmppAdvancedSearchAndTypeC0Size(ands), 2u);
        const ZelXmppAdvancedSearchAndTypeC0Impl *first = ZelXmppAdvancedSearchAndTypeC0GetImpl_(&ands->begin[0]);
        // The kind numbers depend on where they stand: 2 means "or" in an "and" operand but "and"
        // in a find clause, where "or" is 3. The first operand is therefore compared with KIND_Or
        // and the find above with KIND_And, though both constants are 2.
        ASSERT_EQ(first->choice, static_cast<ZelUint32>(ZEL_ADVANCEDSEARCH_KIND_Or));
        const ZelVector_ZelAdvancedSearchOrOperand *ors = ZelAdvancedSearchOrGetOperands(&first->value.Or);
        ASSERT_EQ(ZelVector_ZelXmppAdvancedSearchOrTypeC0Size(ors), 3u);
        // Operands keep the order in which they were pushed: name, subject, owner. Index 1 is
        // therefore the subject.
        const ZelXmppAdvancedSearchOrTypeC0Impl *subject = ZelXmppAdvancedSearchOrTypeC0GetImpl_(&ors->begin[1]);
        EXPECT_EQ(AttrName(subject->value.field), "subject");
        EXPECT_EQ(ZelAdvancedSearchFieldGetCompare(&subject->value.field), nullptr); // absent, not code 0
        const ZelXmppAdvancedSearchAndTypeC0Impl *type = ZelXmppAdvancedSearchAndTypeC0GetImpl_(&ands->begin[1]);
        // Checked for null first, because the next line dereferences the result.
        ASSERT_NE(ZelAdvancedSearchFieldGetCompare(&type->value.field), nullptr);
        EXPECT_EQ(*ZelAdvancedSearchFieldGetCompare(&type->value.field), ZEL_XMPPADVANCEDSEARCHFIELDTYPEATTRSCOMPARE_E);
        ZelAdvancedSearchFindDestruct(&find);
    }
    // With the locals gone since the build, the find held the last references to the whole tree,
    // so its destruction must bring the count to zero.
    EXPECT_EQ(ledger.outstanding(), 0u);
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAdvancedSearchFind find;
        // When the build reports failure, find holds nothing and must not be destroyed.
        if (BuildRoomSearch(&find, l)) ZelAdvancedSearchFindDestruct(&find);
    });
}

TEST(AdvancedSearch, EmptyGroupsAreValid)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelAdvancedSearchOrOperand none;
    ZelVector_ZelAdvancedSearchOrOperandConstruct(&none, ledger);
    ZelAdvancedSearchOr o;
    ASSERT_NE(ZelAdvancedSearchOrConstruct(&o, &none, ledger), nullptr);
    // An empty group answers with a vector of size 0, not with a null pointer.
    EXPECT_EQ(ZelVector_ZelXmppAdvancedSearchOrTypeC0Size(ZelAdvancedSearchOrGetOperands(&o)), 0u);
    ZelVector_ZelAdvancedSearchAndOperand noAnd;
    ZelVector_ZelAdvancedSearchAndOperandConstruct(&noAnd, ledger);
    ZelAdvancedSearchAnd a;
    ASSERT_NE(ZelAdvancedSearchAndConstruct(&a, &noAnd, ledger), nullptr);
    EXPECT_EQ(ZelVector_ZelXmppAdvancedSearchAndTypeC0Size(ZelAdvancedSearchAndGetOperands(&a)), 0u);
    ZelAdvancedSearchFind f;
    ASSERT_NE(ZelAdvancedSearchFindConstructFromOr(&f, &o, ledger), nullptr);
    // Compared with FIND_Or, which is 3; the operand constant KIND_Or is 2 and would not match
    // here.
    EXPECT_EQ(ZelAdvancedSearchFindGetKind(&f), static_cast<ZelUint32>(ZEL_ADVANCEDSEARCH_FIND_Or));
    // The find, the clauses and the vectors each hold their own references, so the order in which
    // they are destroyed does not matter.
    ZelAdvancedSearchFindDestruct(&f);
    ZelAdvancedSearchAndDestruct(&a);
    ZelAdvancedSearchOrDestruct(&o);
    ZelVector_ZelAdvancedSearchAndOperandDestruct(&noAnd);
    ZelVector_ZelAdvancedSearchOrOperandDestruct(&none);
}

// The constructors from names read a missing name or value as the empty text, and write it so.
TEST(AdvancedSearch, MissingNamesAreEmptyTexts)
{
    ZelLedgerAllocator ledger;
    // Opens the XML layer for the encoders used below and is paired with ZelXmlUninitialize once
    // the last text has been written.
    ASSERT_TRUE(ZelXmlInitialize());
    const char *ns = ZELXMPPADVANCEDSEARCH_NAMESPACE;
    ZelAdvancedSearchField field;
    ASSERT_NE(ZelAdvancedSearchFieldConstruct(&field, nullptr, nullptr, ledger), nullptr);
    // Both attributes appear with empty values, while compare, which was never set, is not written
    // at all. This tells a text that is empty from a member that is absent.
    EXPECT_EQ(zeltest::XsdWritten(ledger, ZelXmppAdvancedSearchFieldTypeEncode, &field, "field", "", ns), "<field name=\"\" value=\"\"></field>");
    ZelAdvancedSearchFieldDestruct(&field);
    ZelAdvancedSearchOrderbyField orderby;
    ASSERT_NE(ZelAdvancedSearchOrderbyFieldConstruct(&orderby, nullptr, ledger), nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger, ZelXmppAdvancedSearchOrderbyFieldTypeEncode, &orderby, "orderbyfield", "", ns),
              "<orderbyfield name=\"\"></orderbyfield>");
    ZelAdvancedSearchOrderbyFieldDestruct(&orderby);
    ZelAdvancedSearchReturnField ret;
    ASSERT_NE(ZelAdvancedSearchReturnFieldConstruct(&ret, nullptr, ledger), nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger, ZelXmppAdvancedSearchReturnFieldTypeEncode, &ret, "returnfield", "", ns),
              "<returnfield name=\"\"></returnfield>");
    ZelAdvancedSearchReturnFieldDestruct(&ret);
    ZelXmlUninitialize();
    // Nothing is written from here on, so the constructors run after the XML layer was closed. The
    // three types are tried independently, and each handle is destroyed only if its own
    // constructor succeeded.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAdvancedSearchField f;
        if (ZelAdvancedSearchFieldConstruct(&f, "n", nullptr, l) != nullptr) ZelAdvancedSearchFieldDestruct(&f);
        ZelAdvancedSearchOrderbyField o;
        if (ZelAdvancedSearchOrderbyFieldConstruct(&o, nullptr, l) != nullptr) ZelAdvancedSearchOrderbyFieldDestruct(&o);
        ZelAdvancedSearchReturnField r;
        if (ZelAdvancedSearchReturnFieldConstruct(&r, "r", l) != nullptr) ZelAdvancedSearchReturnFieldDestruct(&r);
    });
}

// Each setter through a second handle: the first keeps its record, the member absent there.
TEST(AdvancedSearch, SettersThroughASharingHandleLeaveTheOtherUnchanged)
{
    ZelLedgerAllocator ledger;
    ZelAdvancedSearchField field, fieldCopy;
    ASSERT_NE(ZelAdvancedSearchFieldConstruct(&field, "num_users", "3", ledger), nullptr);
    ASSERT_NE(ZelAdvancedSearchFieldConstructCopy(&fieldCopy, &field), nullptr);
    // Both handles refer to one record up to this call. The setter has to give fieldCopy records
    // of its own before it stores the comparison.
    ASSERT_NE(ZelAdvancedSearchFieldSetCompare(&fieldCopy, ZEL_XMPPADVANCEDSEARCHFIELDTYPEATTRSCOMPARE_GE), nullptr);
    EXPECT_EQ(ZelAdvancedSearchFieldGetCompare(&field), nullptr);
    EXPECT_EQ(*ZelAdvancedSearchFieldGetCompare(&fieldCopy), ZEL_XMPPADVANCEDSEARCHFIELDTYPEATTRSCOMPARE_GE);
    // The split must carry the existing members along: the copy gains a comparison and still has
    // its name.
    EXPECT_EQ(AttrName(fieldCopy), "num_users");

    ZelAdvancedSearchOrderbyField obf;
    ASSERT_NE(ZelAdvancedSearchOrderbyFieldConstruct(&obf, "last_activity_time", ledger), nullptr);
    ZelAdvancedSearchOrderby orderby, orderbyCopy;
    ASSERT_NE(ZelAdvancedSearchOrderbyConstruct(&orderby, &obf, ledger), nullptr);
    // The order-by clause holds the field by its own reference, so the local one can go before the
    // clause is copied.
    ZelAdvancedSearchOrderbyFieldDestruct(&obf);
    ASSERT_NE(ZelAdvancedSearchOrderbyConstructCopy(&orderbyCopy, &orderby), nullptr);
    // The setter answers with a pointer to the value it stored, so the test can check the stored
    // direction through it.
    const ZelAdvancedSearchOrderbyAttrsDirection *d =
        ZelAdvancedSearchOrderbySetDirection(&orderbyCopy, ZEL_XMPPADVANCEDSEARCHORDERBYTYPEATTRSDIRECTION_Descending);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(*d, ZEL_XMPPADVANCEDSEARCHORDERBYTYPEATTRSDIRECTION_Descending);
    EXPECT_EQ(ZelAdvancedSearchOrderbyGetDirection(&orderby), nullptr);

    ZelAdvancedSearchReturnField rf, rfCopy;
    ASSERT_NE(ZelAdvancedSearchReturnFieldConstruct(&rf, "owner", ledger), nullptr);
    // A new return field has none of its optional members. Null here means "not given", which
    // differs from an offset or maximum of 0.
    EXPECT_EQ(ZelAdvancedSearchReturnFieldGetNested(&rf), nullptr);
    EXPECT_EQ(ZelAdvancedSearchReturnFieldGetOffset(&rf), nullptr);
    EXPECT_EQ(ZelAdvancedSearchReturnFieldGetMax(&rf), nullptr);
    ASSERT_NE(ZelAdvancedSearchReturnFieldConstructCopy(&rfCopy, &rf), nullptr);
    const ZelUint *max = ZelAdvancedSearchReturnFieldSetMax(&rfCopy, 10);
    ASSERT_NE(max, nullptr);
    EXPECT_EQ(*max, 10u);
    // The maximum of 10 went into the record of rfCopy alone.
    EXPECT_EQ(ZelAdvancedSearchReturnFieldGetMax(&rf), nullptr);

    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelAdvancedSearchReturnField mine;
        if (ZelAdvancedSearchReturnFieldConstruct(&mine, "messages", l) == nullptr) return;
        ZelAdvancedSearchReturnField shared;
        ZelAdvancedSearchReturnFieldConstructCopy(&shared, &mine);
        // A setter that fails must leave its handle as it was, without a maximum. The handle it
        // shared with must stay without one whether the call succeeded or not, which is why that
        // check stands outside the condition.
        if (ZelAdvancedSearchReturnFieldSetMax(&shared, 3) == nullptr) {
            EXPECT_EQ(ZelAdvancedSearchReturnFieldGetMax(&shared), nullptr);
        }
        EXPECT_EQ(ZelAdvancedSearchReturnFieldGetMax(&mine), nullptr);
        // Both handles are still valid after a failed setter, so both are destroyed on every path.
        ZelAdvancedSearchReturnFieldDestruct(&shared);
        ZelAdvancedSearchReturnFieldDestruct(&mine);
    });
    // Each pair is destroyed handle by handle, since after the splits above the two no longer
    // share one outer record.
    for (ZelAdvancedSearchReturnField *x : {&rf, &rfCopy}) ZelAdvancedSearchReturnFieldDestruct(x);
    for (ZelAdvancedSearchOrderby *x : {&orderby, &orderbyCopy}) ZelAdvancedSearchOrderbyDestruct(x);
    for (ZelAdvancedSearchField *x : {&field, &fieldCopy}) ZelAdvancedSearchFieldDestruct(x);
}

// The written form of a find clause: its choice alone, then inside the search's "find".
std::string FindWritten(const ZelAdvancedSearchFind *find, ZelAllocator *a)
{
    // The empty element name makes the encoder write the choice without a surrounding element, so
    // the text begins with the "or" or "and" itself.
    std::string text = zeltest::XsdWritten(a, ZelXmppAdvancedSearchFindChoiceEncode, find, "", "", ZELXMPPADVANCEDSEARCH_NAMESPACE);
    ZelXmppAdvancedSearchFindType element;
    // This text matches none of the expected XML, so a failed build shows up as a failed
    // comparison.
    if (ZelXmppAdvancedSearchFindTypeConstructWithValues(&element, find, a) == nullptr) return "(not built)";
    // The second form is appended to the first: for a clause X the result is X followed by X
    // inside a "find" element.
    text += zeltest::XsdWritten(a, ZelXmppAdvancedSearchFindTypeEncode, &element, "find", "", ZELXMPPADVANCEDSEARCH_NAMESPACE);
    ZelXmppAdvancedSearchFindTypeDestruct(&element);
    return text;
}

// The disjunction "name or subject contains a" of the room search, built once through the core's
// operations and once from the schema's own, is the same value: both write the same bytes.
TEST(AdvancedSearch, AFindFromADisjunctionWritesAsTheSchemasOwn)
{
    ZelLedgerAllocator ledger;
    ASSERT_TRUE(ZelXmlInitialize());
    const std::string expected = "<or><field name=\"name\" value=\"a\"></field><field name=\"subject\" value=\"a\"></field></or>";

    // Through the core's names.
    ZelVector_ZelAdvancedSearchOrOperand operands;
    ZelVector_ZelAdvancedSearchOrOperandConstruct(&operands, ledger);
    for (const char *n : {"name", "subject"}) {
        ZelAdvancedSearchField f;
        ASSERT_NE(ZelAdvancedSearchFieldConstruct(&f, n, "a", ledger), nullptr);
        ZelAdvancedSearchOrOperand op;
        ASSERT_NE(ZelAdvancedSearchOrOperandConstructFromField(&op, &f, ledger), nullptr);
        ASSERT_TRUE(ZelVector_ZelAdvancedSearchOrOperandPushBack(&operands, &op));
        ZelAdvancedSearchOrOperandDestruct(&op);
        ZelAdvancedSearchFieldDestruct(&f);
    }
    ZelAdvancedSearchOr coreOr;
    ASSERT_NE(ZelAdvancedSearchOrConstruct(&coreOr, &operands, ledger), nullptr);
    // The clause has the operands by now, so the vector is not needed for the writing below.
    ZelVector_ZelAdvancedSearchOrOperandDestruct(&operands);
    ZelAdvancedSearchFind coreFind;
    ASSERT_NE(ZelAdvancedSearchFindConstructFromOr(&coreFind, &coreOr, ledger), nullptr);
    ZelAdvancedSearchOrDestruct(&coreOr);

    // Through the schema's names.
    ZelVector_ZelXmppAdvancedSearchOrTypeC0 items;
    ZelVector_ZelXmppAdvancedSearchOrTypeC0Construct(&items, ledger);
    for (const char *n : {"name", "subject"}) {
        ZelXmppAdvancedSearchFieldType f;
        ASSERT_NE(ZelXmppAdvancedSearchFieldTypeConstructWithValues(&f, n, "a", ledger), nullptr);
        ZelXmppAdvancedSearchOrTypeC0 item;
        ASSERT_NE(ZelXmppAdvancedSearchOrTypeC0ConstructField(&item, &f, ledger), nullptr);
        ASSERT_TRUE(ZelVector_ZelXmppAdvancedSearchOrTypeC0PushBack(&items, &item));
        ZelXmppAdvancedSearchOrTypeC0Destruct(&item);
        ZelXmppAdvancedSearchFieldTypeDestruct(&f);
    }
    // On this route the clause is built empty and then given its items in one call, whereas the
    // route above hands the operands to the constructor. The test shows that the two end in the
    // same value.
    ZelXmppAdvancedSearchOrType schemaOr;
    ASSERT_NE(ZelXmppAdvancedSearchOrTypeConstruct(&schemaOr, ledger), nullptr);
    ASSERT_NE(ZelXmppAdvancedSearchOrTypeSetC0(&schemaOr, &items), nullptr);
    ZelVector_ZelXmppAdvancedSearchOrTypeC0Destruct(&items);
    ZelXmppAdvancedSearchFindChoice schemaFind;
    ASSERT_NE(ZelXmppAdvancedSearchFindChoiceConstructOr(&schemaFind, &schemaOr, ledger), nullptr);
    ZelXmppAdvancedSearchOrTypeDestruct(&schemaOr);

    // The constants are crossed on purpose: the core's find is compared with the schema's constant
    // and the schema's find with the core's. This holds only while both sets of numbers agree,
    // with "or" being 3.
    EXPECT_EQ(ZelAdvancedSearchFindGetKind(&coreFind), ZEL_XMPPADVANCEDSEARCHFINDCHOICE_Or);
    EXPECT_EQ(ZelXmppAdvancedSearchFindChoiceGetChoice(&schemaFind), static_cast<ZelUint32>(ZEL_ADVANCEDSEARCH_FIND_Or));
    const std::string core = FindWritten(&coreFind, ledger);
    // Comparing with the literal text comes first; equality of the two finds alone would also hold
    // if both were wrong in the same way.
    EXPECT_EQ(core, expected + "<find>" + expected + "</find>");
    EXPECT_EQ(core, FindWritten(&schemaFind, ledger));
    ZelXmppAdvancedSearchFindChoiceDestruct(&schemaFind);
    ZelAdvancedSearchFindDestruct(&coreFind);

    // The room search of the core, and its deep copy, write the same bytes; the copy outlives
    // its source.
    ZelAdvancedSearchFind room, deep;
    ASSERT_TRUE(BuildRoomSearch(&room, ledger));
    ASSERT_NE(ZelXmppAdvancedSearchFindChoiceConstructDeepCopy(&deep, &room), nullptr);
    const std::string roomText = FindWritten(&room, ledger);
    // The source's text is taken before it is destroyed, and the copy is written only afterwards.
    // A copy that still leaned on the source's records would be caught at this point.
    ZelAdvancedSearchFindDestruct(&room);
    EXPECT_EQ(FindWritten(&deep, ledger), roomText);
    // The three fields inside the "or" have no compare attribute because none was set; only the
    // type field carries one. The order of the elements is the order of the pushes in
    // BuildRoomSearch.
    const std::string tree = "<and><or><field name=\"name\" value=\"weekly\"></field><field name=\"subject\" value=\"weekly\"></field>"
                             "<field name=\"owner\" value=\"weekly\"></field></or><field name=\"type\" value=\"CONVERSATION\" "
                             "compare=\"E\"></field></and>";
    EXPECT_EQ(roomText, tree + "<find>" + tree + "</find>");
    ZelAdvancedSearchFindDestruct(&deep);
    ZelXmlUninitialize();
    // Stands at the very end because the handles and vectors above all draw on this ledger.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A record with a field "name" = values and a field "members" holding one nested record.
bool BuildResult(ZelSearchRecord *record, ZelAllocator *a)
{
    ZelVector_ZelString values;
    ZelVector_ZelStringConstruct(&values, a);
    ZelString v;
    bool ok = ZelStringConstructCStr(&v, "a room name long enough to own a block", a) != nullptr;
    if (ok) {
        ok = ZelVector_ZelStringPushBack(&values, &v);
        ZelStringDestruct(&v);
    }
    ZelSearchRecordFieldValue value;
    // The leading ok skips the constructor after an earlier failure. In that case value is
    // unbuilt, and the return two lines on leaves before anything touches it.
    ok = ok && ZelSearchRecordFieldValueConstructWithValue(&value, &values, a) != nullptr;
    ZelVector_ZelStringDestruct(&values);
    if (!ok) return false;
    ZelSearchRecordField name;
    ok = ZelSearchRecordFieldConstructCStr(&name, "name", a) != nullptr;
    // If the value cannot be stored, name is already built and has to be released here, since the
    // return below would otherwise leave it behind.
    if (ok && !ZelSearchRecordFieldSetValue(&name, &value)) {
        ZelSearchRecordFieldDestruct(&name);
        ok = false;
    }
    // ZelSearchRecordFieldValue is another name for this type, hence the destructor's name. The
    // field keeps its own reference to the value.
    ZelSearchRecordFieldS0C0Destruct(&value);
    if (!ok) return false;
    ZelVector_ZelSearchRecordField fields;
    ZelVector_ZelSearchRecordFieldConstruct(&fields, a);
    ok = ZelVector_ZelSearchRecordFieldPushBack(&fields, &name);
    ZelSearchRecordFieldDestruct(&name);
    ZelSearchRecord inner;
    // The same vector serves both records. The inner one is built while it holds only "name";
    // "members" is added afterwards and the outer record is built from the result. The inner
    // record keeps its own list, so it ends with one field and the outer with two.
    ok = ok && ZelSearchRecordConstruct(&inner, &fields, a) != nullptr; // the inner record: one field
    // A false ok means that inner was not built, whether the push or the constructor failed, so it
    // is destroyed only inside this branch.
    if (ok) {
        ZelVector_ZelSearchRecord nested;
        ZelVector_ZelSearchRecordConstruct(&nested, a);
        ok = ZelVector_ZelSearchRecordPushBack(&nested, &inner);
        ZelSearchRecordDestruct(&inner);
        ZelSearchRecordFieldValue records;
        ok = ok && ZelSearchRecordFieldValueConstructWithRecords(&records, &nested, a) != nullptr;
        ZelVector_ZelSearchRecordDestruct(&nested);
        if (ok) {
            ZelSearchRecordField members;
            ok = ZelSearchRecordFieldConstructCStr(&members, "members", a) != nullptr;
            if (ok) {
                // A field whose value could not be stored is not added; in both cases the local
                // handle is released next.
                ok = ZelSearchRecordFieldSetValue(&members, &records) && ZelVector_ZelSearchRecordFieldPushBack(&fields, &members);
                ZelSearchRecordFieldDestruct(&members);
            }
            ZelSearchRecordFieldS0C0Destruct(&records);
        }
    }
    // The caller owns record only if this was reached with ok still true and the constructor
    // succeeded; the vector is released regardless.
    ok = ok && ZelSearchRecordConstruct(record, &fields, a) != nullptr;
    ZelVector_ZelSearchRecordFieldDestruct(&fields);
    return ok;
}

TEST(SearchRecord, FieldsStartWithoutValueAndDeepCopiesOutliveTheirSource)
{
    ZelLedgerAllocator ledger;
    ZelSearchRecordField bare;
    ASSERT_NE(ZelSearchRecordFieldConstructCStr(&bare, "joined", ledger), nullptr);
    EXPECT_EQ(ZelSearchRecordFieldGetValue(&bare), nullptr);
    EXPECT_EQ(ZelSearchRecordFieldGetCount(&bare), nullptr);
    ZelSearchRecordFieldDestruct(&bare);
    ZelVector_ZelSearchRecordField none;
    ZelVector_ZelSearchRecordFieldConstruct(&none, ledger);
    ZelSearchRecord empty;
    ASSERT_NE(ZelSearchRecordConstruct(&empty, &none, ledger), nullptr);
    // A record without fields still returns a vector, of size 0.
    EXPECT_EQ(ZelVector_ZelSearchRecordFieldSize(ZelSearchRecordGetFields(&empty)), 0u);
    ZelSearchRecordDestruct(&empty);

    ZelSearchRecord source;
    ASSERT_TRUE(BuildResult(&source, ledger));
    ZelSearchRecord copy;
    ASSERT_NE(ZelSearchRecordDeepCopy(&copy, &source), nullptr);
    ZelSearchRecordDestruct(&source); // the copy shares nothing with it
    const ZelVector_ZelSearchRecordField *fields = ZelSearchRecordGetFields(&copy);
    // Two fields, "name" and "members", in the order in which BuildResult pushed them.
    ASSERT_EQ(ZelVector_ZelSearchRecordFieldSize(fields), 2u);
    const ZelSearchRecordFieldValue *name = ZelSearchRecordFieldGetValue(&fields->begin[0]);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(ZelSearchRecordFieldValueGetChoice(name), static_cast<ZelUint32>(ZEL_SEARCHRECORDFIELDVALUE_Value));
    const ZelSearchRecordFieldValue *members = ZelSearchRecordFieldGetValue(&fields->begin[1]);
    ASSERT_NE(members, nullptr);
    ASSERT_EQ(ZelSearchRecordFieldValueGetChoice(members), static_cast<ZelUint32>(ZEL_SEARCHRECORDFIELDVALUE_Record));
    // The value is read straight from its record. The choice was asserted just before because
    // value.record may be used only when the kind is Record.
    const auto *c0 = static_cast<const ZelSearchRecordFieldS0C0Impl *>(ZelSharedPtrGet(&members->sp));
    ASSERT_EQ(ZelVector_ZelSearchRecordSize(&c0->value.record), 1u);
    // A count of one means that the vector inside the copy is the sole holder, with the source and
    // the builder's temporaries gone.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&c0->value.record.begin[0].sp), 1); // its own nested record
    const ZelVector_ZelSearchRecordField *inner = ZelSearchRecordGetFields(&c0->value.record.begin[0]);
    ASSERT_EQ(ZelVector_ZelSearchRecordFieldSize(inner), 1u);
    const auto *innerValue = static_cast<const ZelSearchRecordFieldS0C0Impl *>(ZelSharedPtrGet(&ZelSearchRecordFieldGetValue(&inner->begin[0])->sp));
    // Reads the text at the innermost level, so the copy must have kept it alive through every
    // layer: record, field, value, nested record, field, string.
    EXPECT_STREQ(ZelStringCStr(&innerValue->value.value.begin[0]), "a room name long enough to own a block");

    ZelVector_ZelSearchRecord v, deep;
    ZelVector_ZelSearchRecordConstruct(&v, ledger);
    // The vector refers to the same record as copy; the deep copy further down has to break
    // exactly this sharing.
    ASSERT_TRUE(ZelVector_ZelSearchRecordPushBack(&v, &copy));
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelSearchRecord built;
        if (BuildResult(&built, l)) {
            ZelSearchRecord c;
            // A failed deep copy releases its own parts, so c is destroyed only on success, while
            // built is owed a destruct either way.
            if (ZelSearchRecordDeepCopy(&c, &built) != nullptr) ZelSearchRecordDestruct(&c);
            ZelSearchRecordDestruct(&built);
        }
    });
    ASSERT_NE(ZelVector_ZelSearchRecordDeepCopy(&deep, &v), nullptr);
    // Shared handles would point at the same object, so different addresses show that the element
    // got a record of its own.
    EXPECT_NE(deep.begin[0].sp.object, v.begin[0].sp.object);
    ZelVector_ZelSearchRecordDestruct(&deep);
    ZelVector_ZelSearchRecordDestruct(&v);
    ZelSearchRecordDestruct(&copy);
}

TEST(SearchFieldDescription, IsBoolThroughOneHandleAndDeepCopies)
{
    ZelLedgerAllocator ledger;
    ZelSearchFieldDescription d, shared;
    ASSERT_NE(ZelSearchFieldDescriptionConstructCStr(&d, "jid", "Jabber Id", ZELSEARCHSEARCHFIELDDESCRIPTIONATTRSTYPE_SIMPLE, ledger), nullptr);
    ASSERT_NE(ZelSearchFieldDescriptionConstructCopy(&shared, &d), nullptr);
    const ZelBool *isBool = ZelSearchFieldDescriptionSetIsBool(&shared, true);
    ASSERT_NE(isBool, nullptr);
    EXPECT_TRUE(*isBool);
    // The flag was set through shared alone; d must still report it as absent, not as false.
    EXPECT_EQ(ZelSearchFieldDescriptionGetIsBool(&d), nullptr);
    ZelVector_ZelSearchFieldDescription v, deep;
    ZelVector_ZelSearchFieldDescriptionConstruct(&v, ledger);
    ASSERT_TRUE(ZelVector_ZelSearchFieldDescriptionPushBack(&v, &d));
    // The two elements differ only in isBool, absent in the first and true in the second, so the
    // checks below also show that the vector copy keeps the order.
    ASSERT_TRUE(ZelVector_ZelSearchFieldDescriptionPushBack(&v, &shared));
    ASSERT_NE(ZelVector_ZelSearchFieldDescriptionDeepCopy(&deep, &v), nullptr);
    ZelVector_ZelSearchFieldDescriptionDestruct(&v);
    ZelSearchFieldDescriptionDestruct(&d);
    // With the vector and both handles gone, deep is read without any of its sources.
    ZelSearchFieldDescriptionDestruct(&shared);
    ASSERT_EQ(ZelVector_ZelSearchFieldDescriptionSize(&deep), 2u);
    EXPECT_EQ(ZelSearchFieldDescriptionGetIsBool(&deep.begin[0]), nullptr);
    ASSERT_NE(ZelSearchFieldDescriptionGetIsBool(&deep.begin[1]), nullptr);
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelVector_ZelSearchFieldDescription c;
        // A failed vector copy has already destroyed the part it built, so c is destroyed only
        // after success.
        if (ZelVector_ZelSearchFieldDescriptionDeepCopy(&c, &deep) != nullptr) ZelVector_ZelSearchFieldDescriptionDestruct(&c);
        ZelSearchFieldDescription x;
        if (ZelSearchFieldDescriptionConstructCStr(&x, "email", "Email Id", ZELSEARCHSEARCHFIELDDESCRIPTIONATTRSTYPE_SIMPLE, l) != nullptr)
            ZelSearchFieldDescriptionDestruct(&x);
    });
    ZelVector_ZelSearchFieldDescriptionDestruct(&deep);
}

} // namespace
} // namespace search_query_test
