// The advanced search's descriptions and records between the wire and the signalling core:
// answers as a service could send them become the core's records with every level (nested
// records and descriptions, several values, counts, the boolean and multivalue flags), go back
// to the wire and come in again unchanged; nesting past the bound is refused; and every refused
// allocation leaves nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXsdParser.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppSearchRecords.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "xmpp/ZelSearchDescribe.h"

namespace xmppsearchrecords {

// Holds the parser and the tree it produced, so that the pointers handed out by Answer and
// Reported stay valid until the next Answer or the end of the test.
class XmppSearchRecords : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmppInitialize()); }
    void TearDown() override
    {
        // The parsed tree and the parser go while the protocol is still initialised; the end of
        // the protocol comes last, mirroring SetUp.
        Release();
        ZelXmppUninitialize();
    }
    // May be called at any time, also twice in a row: the two members say what exists, and they
    // are reset once it is gone. Answer calls it before each new text and TearDown once more.
    void Release()
    {
        // The tree goes before the parser, with the allocator that the parser was given.
        if (iq_ != nullptr) ZelXmppClientIqSchema.elements[0]->destroy(const_cast<ZelXmppIq *>(iq_), ZelAllocatorGetDefault());
        if (parsing_) ZelXsdParserDestruct(&parser_);
        iq_ = nullptr;
        parsing_ = false;
    }
    // The result of an advanced search answer holding `inside` (the previous answer is let go),
    // or NULL when it does not parse.
    const ZelXmppAdvancedSearchResultTypeS0Impl *Answer(const std::string &inside)
    {
        Release();
        // The count of 3 is the same for every text and has no bearing on the records inside; the
        // tests do not read it.
        const std::string text = "<iq xmlns='jabber:client' type='result' id='1'><query xmlns='" ZELXMPPADVANCEDSEARCH_NAMESPACE "'><result count='3'>" +
                                 inside + "</result></query></iq>";
        if (ZelXsdParserConstruct(&parser_, &ZelXmppClientIqSchema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ZelAllocatorGetDefault()) == nullptr) return nullptr;
        // Set only after the parser was constructed, so Release never destructs one that was not,
        // and before parsing, so a text that fails to parse still gets its parser released.
        parsing_ = true;
        ZelXsdParserSetNonStrict(&parser_, true);
        iq_ = static_cast<const ZelXmppIq *>(ZelXsdParserSynchronizedParse(&parser_, text.data(), text.size()));
        if (iq_ == nullptr) return nullptr;
        // The path goes from the iq to its content, then to the query and its result. At both
        // unions the choice is checked before the member is read, since a different answer would
        // be stored in the same place.
        const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(iq_)->S0)->content);
        if (c->choice != ZEL_XMPPIQCONTENT_AdvancedSearchQuery) return nullptr;
        const ZelXmppAdvancedSearchQueryChoiceImpl *q = ZelXmppAdvancedSearchQueryChoiceGetImpl_(
            &ZelXmppAdvancedSearchQueryS0GetImpl_(&ZelXmppAdvancedSearchQueryGetImpl_(&c->value.advancedSearchQuery)->S0)->queryChoice);
        if (q->choice != ZEL_XMPPADVANCEDSEARCHQUERYCHOICE_Result) return nullptr;
        // Points into the tree held by iq_, so the caller must not free it or use it after the
        // next Answer.
        return ZelXmppAdvancedSearchResultTypeS0GetImpl_(&ZelXmppAdvancedSearchResultTypeGetImpl_(&q->value.result)->S0);
    }
    static const ZelVector_ZelXmppAdvancedSearchFieldDescriptionType *Reported(const ZelXmppAdvancedSearchResultTypeS0Impl *r)
    {
        // Does not check whether the answer has a reported part; the caller has to look at bit 0
        // of the result's presence first, or know the text.
        return &ZelXmppAdvancedSearchFieldsDescriptionTypeS0GetImpl_(&ZelXmppAdvancedSearchFieldsDescriptionTypeGetImpl_(&r->reported)->S0)->fielddescription;
    }

    ZelXsdParser parser_;
    // Tells whether parser_ is constructed, which the parser itself cannot be asked before that.
    bool parsing_ = false;
    const ZelXmppIq *iq_ = nullptr;
};

// Into the core: "descriptions | records"; then out and in again: the same text.
struct Converted {
    // The description after the first way in, set only if that step succeeded.
    std::string text;
    // The description after going out and coming in once more. Both texts stay empty on an early
    // failure, so they may be compared only once ok is known to be true.
    std::string again;
    bool ok = false;
};

// Runs three conversions in a row: in, out, and in again, each from the result of the one before.
// A null list of descriptions means that there was no reported part; the list of records must be
// given. The lists and their elements use the given allocator, which lets one function serve both
// the comparison and the refusal test.
Converted Convert(const ZelVector_ZelXmppAdvancedSearchFieldDescriptionType *descriptions, const ZelVector_ZelXmppAdvancedSearchRecordType *records,
                  ZelAllocator *a)
{
    Converted out;
    ZelVector_ZelSearchFieldDescription d;
    ZelVector_ZelSearchRecord r;
    ZelVector_ZelSearchFieldDescriptionConstruct(&d, a);
    ZelVector_ZelSearchRecordConstruct(&r, a);
    // One flag runs through all the stages: after the first failure the remaining loops do
    // nothing, yet control still reaches the destruction of all six lists.
    bool ok = true;
    for (ZelSizeT n = 0; ok && descriptions != nullptr && n < ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeSize(descriptions); ++n)
        ok = ZelXmppSearchRecordsTakeDescription(ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeAt(descriptions, n), &d, a);
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelXmppAdvancedSearchRecordTypeSize(records); ++n)
        ok = ZelXmppSearchRecordsTakeRecord(ZelVector_ZelXmppAdvancedSearchRecordTypeAt(records, n), &r, a);
    // Writes both lists as one line, the descriptions before the bar and the records after it. It
    // is used for both passes, so any difference between the texts comes from the conversion.
    const auto describe = [](const ZelVector_ZelSearchFieldDescription *dv, const ZelVector_ZelSearchRecord *rv) {
        std::string text;
        for (ZelSizeT n = 0; n < ZelVector_ZelSearchFieldDescriptionSize(dv); ++n)
            text += zeltest::DescribeSearchField(ZelVector_ZelSearchFieldDescriptionAt(dv, n)) + " ";
        text += "|";
        for (ZelSizeT n = 0; n < ZelVector_ZelSearchRecordSize(rv); ++n) text += " " + zeltest::DescribeSearchRecord(ZelVector_ZelSearchRecordAt(rv, n));
        return text;
    };
    if (ok) out.text = describe(&d, &r);
    // Out to the wire and in again.
    ZelVector_ZelXmppAdvancedSearchFieldDescriptionType wd;
    ZelVector_ZelXmppAdvancedSearchRecordType wr;
    ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeConstruct(&wd, a);
    ZelVector_ZelXmppAdvancedSearchRecordTypeConstruct(&wr, a);
    // Without renaming, since "id" would otherwise come back as "jid" and the two texts would
    // differ.
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelSearchFieldDescriptionSize(&d); ++n)
        ok = ZelXmppSearchRecordsPutDescription(ZelVector_ZelSearchFieldDescriptionAt(&d, n), false, &wd, a);
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelSearchRecordSize(&r); ++n) ok = ZelXmppSearchRecordsPutRecord(ZelVector_ZelSearchRecordAt(&r, n), false, &wr, a);
    ZelVector_ZelSearchFieldDescription d2;
    ZelVector_ZelSearchRecord r2;
    // New lists for the second way in: appending to the first ones would put both passes into one
    // text.
    ZelVector_ZelSearchFieldDescriptionConstruct(&d2, a);
    ZelVector_ZelSearchRecordConstruct(&r2, a);
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeSize(&wd); ++n)
        ok = ZelXmppSearchRecordsTakeDescription(ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeAt(&wd, n), &d2, a);
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelXmppAdvancedSearchRecordTypeSize(&wr); ++n)
        ok = ZelXmppSearchRecordsTakeRecord(ZelVector_ZelXmppAdvancedSearchRecordTypeAt(&wr, n), &r2, a);
    if (ok) out.again = describe(&d2, &r2);
    out.ok = ok;
    // All six lists were constructed without condition, so all are destructed on every path, in
    // the reverse order.
    ZelVector_ZelSearchRecordDestruct(&r2);
    ZelVector_ZelSearchFieldDescriptionDestruct(&d2);
    ZelVector_ZelXmppAdvancedSearchRecordTypeDestruct(&wr);
    ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeDestruct(&wd);
    ZelVector_ZelSearchRecordDestruct(&r);
    ZelVector_ZelSearchFieldDescriptionDestruct(&d);
    return out;
}

// One text with every shape in it: a description with nested ones and both flags, a field with
// nested records of unequal length, a field with two values and a field with none. The field "id"
// has no count, which tests that a missing attribute stays missing.
constexpr const char *kNested =
    "<reported><fielddescription name='id' desc='Room' type='simple'/>"
    "<fielddescription name='members' desc='Members' type='records' multivalue='true'>"
    "<fielddescription name='nick' desc='Nick' type='simple'/><fielddescription name='admin' desc='Admin' type='simple' isBool='true'/>"
    "</fielddescription></reported>"
    "<record><recordfield name='id'><value>lobby</value></recordfield>"
    "<recordfield name='members' count='2'><record><recordfield name='nick'><value>al</value></recordfield>"
    "<recordfield name='admin'><value>true</value></recordfield></record>"
    "<record><recordfield name='nick'><value>bo</value></recordfield></record></recordfield>"
    "<recordfield name='topics' count='2'><value>tea</value><value>cake</value></recordfield><recordfield name='empty'/></record>";

// Every level arrives, and makes the way back unchanged.
TEST_F(XmppSearchRecords, EveryLevelArrivesAndGoesBack)
{
    struct Case {
        const char *what;
        std::string inside;
        // A description reads name:label:type, then :bool or :multi where set, and its nested ones
        // in braces. A field reads name(count)=values, with 1 shown where no count was sent.
        // Nested records stand in brackets, parted by semicolons, so two members give
        // members(2)=[nick(1)=al admin(1)=true; nick(1)=bo].
        std::string expected;
    } cases[] = {
        {"flat, several values", "<record><recordfield name='jid'><value>a@b</value></recordfield><recordfield name='tags' count='3'>"
                                 "<value>x</value><value>y</value><value>z</value></recordfield></record>",
         "| jid(1)=a@b tags(3)=x,y,z"},
        {"nested records and descriptions", kNested,
         "id:Room:0 members:Members:1:multi{nick:Nick:0 admin:Admin:0:bool} | id(1)=lobby members(2)=[nick(1)=al admin(1)=true; nick(1)=bo] "
         "topics(2)=tea,cake empty(1)="},
        {"records in records in records",
         "<record><recordfield name='a'><record><recordfield name='b'><record><recordfield name='c'><value>deep</value></recordfield></record>"
         "</recordfield></record></recordfield></record>",
         "| a(1)=[b(1)=[c(1)=deep]]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZelXmppAdvancedSearchResultTypeS0Impl *r = Answer(c.inside);
        ASSERT_NE(r, nullptr);
        // Bit 0 tells whether the answer has a reported part. Only the second case has one; the
        // others pass null and get a text that begins with the bar.
        const Converted got = Convert((r->presence[0] & 1u) != 0 ? Reported(r) : nullptr, &r->record, ZelAllocatorGetDefault());
        // Has to stop the case: after a failure both texts could be empty, and the last comparison
        // would hold without having shown anything.
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.text, c.expected);
        EXPECT_EQ(got.again, got.text);
    }
}

// A chain of records nested past the bound is refused whole; one that reaches it is taken.
TEST_F(XmppSearchRecords, NestingPastTheBoundIsRefused)
{
    // The outermost record is level 0: a chain of n records reaches level n - 1.
    for (int chain : {ZEL_XMPPSEARCHRECORDS_MAX_DEPTH + 1, ZEL_XMPPSEARCHRECORDS_MAX_DEPTH + 2}) {
        SCOPED_TRACE(chain);
        std::string inside = "<value>bottom</value>";
        // Each pass wraps the text in one more record, so the value ends up innermost. With a
        // bound of 16 the first chain has 17 records and ends at level 16, which is taken; the
        // second has 18 and ends at level 17, which is refused.
        for (int n = 0; n < chain; ++n) inside = "<record><recordfield name='l'>" + inside + "</recordfield></record>";
        const ZelXmppAdvancedSearchResultTypeS0Impl *r = Answer(inside);
        ASSERT_NE(r, nullptr);
        // Makes sure that the parser itself accepted the deep text and kept one outer record, so a
        // refusal below comes from the conversion.
        ASSERT_EQ(ZelVector_ZelXmppAdvancedSearchRecordTypeSize(&r->record), 1u);
        ZelVector_ZelSearchRecord out;
        ZelVector_ZelSearchRecordConstruct(&out, ZelAllocatorGetDefault());
        const bool taken = ZelXmppSearchRecordsTakeRecord(ZelVector_ZelXmppAdvancedSearchRecordTypeAt(&r->record, 0), &out, ZelAllocatorGetDefault());
        EXPECT_EQ(taken, chain - 1 <= ZEL_XMPPSEARCHRECORDS_MAX_DEPTH);
        // A refusal at the innermost level must leave the outer list empty, not holding a record
        // cut off at the bound.
        EXPECT_EQ(ZelVector_ZelSearchRecordSize(&out), taken ? 1u : 0u);
        ZelVector_ZelSearchRecordDestruct(&out);
    }
}

// Under every refused allocation the conversions either finish or give back all they took.
TEST_F(XmppSearchRecords, RefusedAllocationsLeaveNothing)
{
    // Parsed once on the default allocator, so the refusals hit only the conversions and every
    // round reads the same tree.
    const ZelXmppAdvancedSearchResultTypeS0Impl *r = Answer(kNested);
    ASSERT_NE(r, nullptr);
    // The outcome is dropped on purpose, because a refused round is expected to fail; the ledger
    // is what notices memory that was not returned. Reported may be called without a check, as
    // this text has a reported part.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) { (void)Convert(Reported(r), &r->record, ledger); });
    // Three conversions of a nested text need many allocations; a small number of rounds would
    // mean that most of the steps were never refused.
    EXPECT_GT(rounds, 50u);
}

} // namespace xmppsearchrecords
