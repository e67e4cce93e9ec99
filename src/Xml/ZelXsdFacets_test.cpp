// Facets of restricted simple types and wildcard namespace constraints, on the records that
// the generator made for the import test schema (schemas/XsdImport).
#include "Xml/ZelXsdFacets.h"

#include <gtest/gtest.h>

// g++ 12 warns about std::function inside std::regex's automaton at -O2 with sanitizers, a
// false positive in the library's own code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <string>

#include "Xsd/ZelXsdImportXsd.h"
#include "common/ZelLedgerAllocator.h"

namespace {

TEST(XsdWildcard, ConstraintsAdmitTheirNamespaces)
{
    struct Case {
        const char *constraint;
        const char *ns; // NULL: no namespace
        bool admitted;
    } cases[] = {
        {nullptr, "urn:a", true},
        {"", nullptr, true},
        {"##other:urn:t", "urn:a", true},
        {"##other:urn:t", "urn:t", false},
        {"##other:urn:t", nullptr, false},
        {"##other:urn:t", "", false},
        {"##other:", "urn:a", true}, // a schema without a target namespace
        {"##local", nullptr, true},
        {"##local", "urn:a", false},
        {"urn:a urn:b", "urn:b", true},
        {"urn:a urn:b", "urn:a", true},
        {"urn:a urn:b", "urn:", false},
        {"urn:a urn:b", "urn:ab", false},
        {"urn:a urn:b", nullptr, false},
        {"urn:a ##local", nullptr, true},
        {"urn:a  ##local ", "urn:a", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.constraint ? c.constraint : "(null)") + " / " + (c.ns ? c.ns : "(none)"));
        EXPECT_EQ(ZelXsdWildcardAdmits(c.constraint, c.ns), c.admitted);
    }
}

class XsdFacets : public ::testing::Test {
protected:
    bool Valid(const ZelXsdTypeRef &type, const std::string &text)
    {
        ZelString t;
        ZelStringConstructCStrLen(&t, text.data(), static_cast<ZelUint>(text.size()), ledger);
        const ZelXsdSimpleType *st = type.simple;
        bool ok = st->baseType->validate(st->facetData, &t);
        ZelStringDestruct(&t);
        return ok;
    }
    bool Match(const ZelXsdPattern *p, const std::string &text)
    {
        return ZelXsdPatternMatch(p, text.data(), static_cast<ZelUint>(text.size()), ledger);
    }
    ZelLedgerAllocator ledger;
};

// The automata accept what the standard library's regular expressions accept for the same
// patterns (which mean the same in both dialects).
TEST_F(XsdFacets, PatternsAgreeWithStdRegex)
{
    ASSERT_EQ(ZelXsdImportTagFacets.patternCount, 2u);
    const ZelXsdPattern *patterns[] = {ZelXsdImportCodeFacets.patterns[0], ZelXsdImportTagFacets.patterns[0],
                                       ZelXsdImportTagFacets.patterns[1]};
    const char *alphabet[] = {"a", "z", "A", "Z", "0", "9", "-", ".", "#", " ", "_"};
    std::vector<std::string> texts = {""};
    for (int len = 1; len <= 4; ++len) {
        std::vector<std::string> longer;
        for (const std::string &t : texts)
            if (t.size() == static_cast<std::size_t>(len - 1))
                for (const char *c : alphabet) longer.push_back(t + c);
        texts.insert(texts.end(), longer.begin(), longer.end());
    }
    texts.push_back("abc-def.ghi");
    texts.push_back("#999");
    for (const ZelXsdPattern *p : patterns) {
        SCOPED_TRACE(p->source);
        std::regex reference(p->source);
        std::size_t accepted = 0;
        for (const std::string &t : texts) {
            bool want = std::regex_match(t, reference);
            ASSERT_EQ(Match(p, t), want) << t;
            accepted += want;
        }
        EXPECT_GT(accepted, 0u);
    }
}

// A pattern runs over characters, not bytes; any text, however long, is checked without
// recursion.
TEST_F(XsdFacets, PatternsReadCharactersOfAnyText)
{
    const ZelXsdPattern *code = ZelXsdImportCodeFacets.patterns[0];
    EXPECT_TRUE(Match(code, "ABC"));
    EXPECT_FALSE(Match(code, "AB\xc3\x89")); // É is no capital of [A-Z]
    EXPECT_FALSE(Match(code, "AB"));
    EXPECT_FALSE(Match(code, std::string("AB\0C", 4)));
    std::string longName = "a" + std::string(200000, 'b') + ".c";
    EXPECT_TRUE(Match(ZelXsdImportTagFacets.patterns[0], longName));
    EXPECT_FALSE(Match(ZelXsdImportTagFacets.patterns[0], longName + "."));
    // Without scratch memory nothing matches.
    ledger.refuseAll();
    EXPECT_FALSE(Match(code, "ABC"));
    ledger.refuseNone();
}

TEST_F(XsdFacets, LengthsCountCharactersOrDecodedBytes)
{
    EXPECT_TRUE(Valid(ZelXsdImportLabelTypeRef, "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac")); // 5 euro signs
    EXPECT_FALSE(Valid(ZelXsdImportLabelTypeRef, "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac!"));
    // A byte that starts no character counts as one.
    EXPECT_TRUE(Valid(ZelXsdImportLabelTypeRef, "\xff\xff\xff\xff\xff"));
    EXPECT_FALSE(Valid(ZelXsdImportLabelTypeRef, "\xff\xff\xff\xff\xff\xff"));
    EXPECT_TRUE(Valid(ZelXsdImportLabelTypeRef, "\xe2\x82"));   // two stray bytes
    EXPECT_FALSE(Valid(ZelXsdImportLabelTypeRef, ""));
    EXPECT_TRUE(Valid(ZelXsdImportKeyTypeRef, "AAAAAA=="));     // four bytes
    EXPECT_FALSE(Valid(ZelXsdImportKeyTypeRef, "AAAAAAA="));    // five
    EXPECT_FALSE(Valid(ZelXsdImportKeyTypeRef, "AAAAAA"));      // not Base64
}

TEST_F(XsdFacets, BoundsCompareAsTheBaseTypesNumbers)
{
    struct Case {
        const ZelXsdTypeRef *type;
        const char *text;
        bool valid;
    } cases[] = {
        {&ZelXsdImportPercentTypeRef, "0", true},
        {&ZelXsdImportPercentTypeRef, "100", true},
        {&ZelXsdImportPercentTypeRef, "-0", true},
        {&ZelXsdImportPercentTypeRef, "101", false},
        {&ZelXsdImportPercentTypeRef, "4294967296", false}, // outside the base type
        {&ZelXsdImportFractionTypeRef, "1e-300", true},
        {&ZelXsdImportFractionTypeRef, "0.0", false},
        {&ZelXsdImportFractionTypeRef, "1.0000001", false},
        {&ZelXsdImportFractionTypeRef, "nan", false},
        {&ZelXsdImportBigTypeRef, "18446744073709551615", true},
        {&ZelXsdImportBigTypeRef, "9223372036854775808", true},
        {&ZelXsdImportBigTypeRef, "9223372036854775807", false},
        {&ZelXsdImportBigTypeRef, "18446744073709551616", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Valid(*c.type, c.text), c.valid);
    }
}

} // namespace
