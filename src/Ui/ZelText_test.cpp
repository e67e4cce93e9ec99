/*
 * Tests the text's two character forms, its font references, the vector of texts and its behaviour
 * when memory is refused. Several tests look at the valid flags directly, or clear one to force a
 * conversion. A ledger allocator counts requests, which shows when no conversion took place. Fonts
 * come from the default font or a fixture file, and use counts show who still holds them.
 */
#include "Ui/ZelText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ui/ZelFont.h"
#include "common/ZelLedgerAllocator.h"

namespace {

const ZelUint8 kTextRed[3] = {255, 0, 0};

// Fonts are initialised around each test because a text made without a font takes the default one.
class ZelTextTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelFontInitialize()); }
    void TearDown() override { ZelFontUninitialize(); }

    // The struct is returned with its one reference, so the caller has to destruct it.
    static ZelSharedPtr DefaultFont()
    {
        ZelSharedPtr f;
        ZelFontConstruct(&f, nullptr, 0, nullptr);
        return f;
    }

    // Copies the code points up to the terminating zero, which is left out, so an empty text gives
    // an empty vector.
    static std::vector<ZelUint> Codes(const ZelUint *p)
    {
        std::vector<ZelUint> v;
        while (*p != 0) v.push_back(*p++);
        return v;
    }

    ZelLedgerAllocator ledger;
};

TEST_F(ZelTextTest, EachFormIsMadeOnlyWhenAskedFor)
{
    ZelText t;
    ASSERT_NE(ZelTextConstruct(&t, "abc", nullptr, kTextRed, ledger), nullptr);
    EXPECT_EQ(t.utf8Valid, 1);
    EXPECT_EQ(t.wideValid, 0);
    EXPECT_EQ(t.alpha, 255);
    EXPECT_EQ(t.cache[0] | t.cache[1], 0u);
    EXPECT_EQ(0, std::memcmp(t.colour, kTextRed, 3));
    EXPECT_EQ(Codes(ZelTextGetUcs4(&t)), (std::vector<ZelUint>{97, 98, 99}));
    EXPECT_EQ(t.wideValid, 1);
    const char *utf8Before = ZelStringCStr(&t.text);
    // Taken once both forms are valid; an unchanged count afterwards shows that the getters asked
    // for no memory.
    const std::size_t requests = ledger.requests();
    EXPECT_STREQ(ZelTextGetUtf8(&t), "abc");
    EXPECT_EQ(ZelTextGetUtf8(&t), utf8Before) << "the valid UTF-8 form is given as it is";
    EXPECT_EQ(ZelTextGetUcs4(&t), ZelWideStringCStr(&t.wideText));
    EXPECT_EQ(ledger.requests(), requests) << "no conversion when both forms are valid";

    ASSERT_NE(ZelTextSetFormatted(&t, "%d items", 42), nullptr);
    // The wide form made from "abc" must not survive the new text.
    EXPECT_EQ(t.wideValid, 0);
    EXPECT_STREQ(ZelTextGetUtf8(&t), "42 items");
    EXPECT_EQ(Codes(ZelTextGetUcs4(&t)), (std::vector<ZelUint>{'4', '2', ' ', 'i', 't', 'e', 'm', 's'}));
    ZelTextDestruct(&t);
}

TEST_F(ZelTextTest, EmptyAndNonAsciiTexts)
{
    struct Case {
        const char *utf8;
        std::vector<ZelUint> codes;
    };
    // The cases hold one to four bytes per character. For example E2 82 AC gives 0x2000 + 0x80 +
    // 0x2C = 0x20AC. A hex escape ends at the first character that is no hex digit, so the 't'
    // after \xA9 stands for itself.
    const Case cases[] = {
        {"", {}},
        {"\xC3\xA9t\xC3\xA9", {0xE9, 't', 0xE9}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x98\x80!", {0x1F600, '!'}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        ZelText t;
        ASSERT_NE(ZelTextConstruct(&t, c.utf8, nullptr, kTextRed, ledger), nullptr);
        EXPECT_EQ(Codes(ZelTextGetUcs4(&t)), c.codes);
        // Back from UCS-4 alone.
        ZelStringAssignCStr(&t.text, "stale");
        // With the flag cleared, the text "stale" must be replaced from the code points; a getter
        // that ignored the flag would return it.
        t.utf8Valid = 0;
        EXPECT_STREQ(ZelTextGetUtf8(&t), c.utf8);
        EXPECT_EQ(t.utf8Valid, 1);
        ZelTextDestruct(&t);
    }
}

// The byte C3 opens a two-byte character but the string ends there. The conversion then gives
// nothing, not even the 'a' before it, while the UTF-8 form stays valid and is returned byte for
// byte.
TEST_F(ZelTextTest, BrokenUtf8GivesNoCodePointsAndStaysReadable)
{
    ZelText t;
    ASSERT_NE(ZelTextConstruct(&t, "a\xC3", nullptr, kTextRed, ledger), nullptr);
    EXPECT_EQ(*ZelTextGetUcs4(&t), 0u);
    EXPECT_EQ(t.wideValid, 0);
    EXPECT_EQ(t.utf8Valid, 1);
    EXPECT_STREQ(ZelTextGetUtf8(&t), "a\xC3");
    ZelTextDestruct(&t);
}

TEST_F(ZelTextTest, CopyOfAUcs4OnlyTextConvertsOnFirstUtf8Request)
{
    ZelText t;
    ASSERT_NE(ZelTextConstruct(&t, "xyz", nullptr, kTextRed, ledger), nullptr);
    ZelTextGetUcs4(&t);
    t.utf8Valid = 0; // as a text whose characters came as code points
    // A value other than 0 shows that the copy starts with its own cleared cache instead of taking
    // this one.
    t.cache[0] = 7;
    ZelText copy;
    ASSERT_NE(ZelTextConstructCopy(&copy, &t), nullptr);
    EXPECT_EQ(copy.utf8Valid, 0);
    EXPECT_EQ(copy.wideValid, 1);
    // The source's UTF-8 form was marked not valid, so its characters were not copied, although
    // "xyz" was still stored there.
    EXPECT_EQ(ZelStringLength(&copy.text), 0u);
    EXPECT_EQ(copy.cache[0], 0u);
    EXPECT_STREQ(ZelTextGetUtf8(&copy), "xyz");
    EXPECT_EQ(copy.utf8Valid, 1);
    ZelTextDestruct(&copy);
    ZelTextDestruct(&t);
}

TEST_F(ZelTextTest, FontReferencesAreCountedThroughConstructionAssignmentAndDestruction)
{
    ZelSharedPtr def = DefaultFont();
    // The count is read, not assumed to be 1, because the default font can have other holders.
    // Later checks compare with this number.
    const ZelInt32 base = ZelSharedPtrGetUseCount(&def);
    ZelText a;
    ASSERT_NE(ZelTextConstruct(&a, "a", nullptr, kTextRed, ledger), nullptr);
    EXPECT_EQ(ZelSharedPtrGet(&a.font), ZelSharedPtrGet(&def)) << "no font: the default one";
    EXPECT_EQ(ZelSharedPtrGetUseCount(&def), base + 1);

    ZelSharedPtr own;
    ASSERT_NE(ZelFontConstruct(&own, ZEL_TSF_FIXTURES "/good.tsf", 0, ledger), nullptr);
    ZelText b;
    ASSERT_NE(ZelTextConstruct(&b, "b", &own, kTextRed, ledger), nullptr);
    // One reference is `own` and the other is held by `b`.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&own), 2);

    a.cache[0] = 11;
    a.cache[1] = 12;
    b.alpha = 80;
    // The text `a` gives up the default font, whose count returns to base, and takes a third
    // reference to the loaded one.
    ASSERT_NE(ZelTextAssign(&a, &b), nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&def), base);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&own), 3);
    EXPECT_EQ(a.cache[0], 11u) << "assignment keeps the cache words";
    EXPECT_EQ(a.cache[1], 12u);
    EXPECT_EQ(a.alpha, 80);
    EXPECT_STREQ(ZelTextGetUtf8(&a), "b");

    ZelTextDestruct(&a);
    ZelTextDestruct(&b);
    // Both texts have given back their references, which leaves just `own`.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&own), 1);
    ZelSharedPtrDestruct(&own);
    ZelSharedPtrDestruct(&def);
}

// Follows one vector through exact reservation, insertion at the end and at the front, growth with
// elements in it, and clearing.
TEST_F(ZelTextTest, VectorReserveInsertAndClear)
{
    ZelVector_ZelText v;
    ZelVector_ZelTextConstruct(&v, ledger);
    ASSERT_TRUE(ZelVector_ZelTextReserve(&v, 3));
    EXPECT_EQ(v.capEnd - v.begin, 3);
    const std::size_t requests = ledger.requests();
    ZelText *storage = v.begin;
    // Asking for no more than the present capacity succeeds without a request and leaves the
    // storage where it is.
    EXPECT_TRUE(ZelVector_ZelTextReserve(&v, 2));
    EXPECT_TRUE(ZelVector_ZelTextReserve(&v, 3));
    EXPECT_EQ(v.begin, storage);
    EXPECT_EQ(ledger.requests(), requests);

    ZelText src[2];
    ASSERT_NE(ZelTextConstruct(&src[0], "one", nullptr, kTextRed, ledger), nullptr);
    ASSERT_NE(ZelTextConstruct(&src[1], "two", nullptr, kTextRed, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelTextInsertRange(&v, v.end, src, src + 2));
    // Inserting "two" before "one" and "two" uses the third and last reserved place and shifts the
    // others back, giving two, one, two.
    ASSERT_TRUE(ZelVector_ZelTextInsertRange(&v, v.begin, src + 1, src + 2));
    ASSERT_EQ(v.end - v.begin, 3);
    EXPECT_STREQ(ZelTextGetUtf8(&v.begin[0]), "two");
    EXPECT_STREQ(ZelTextGetUtf8(&v.begin[1]), "one");
    EXPECT_STREQ(ZelTextGetUtf8(&v.begin[2]), "two");
    // The storage grows from 3 to 5 places, so the elements move and must still read the same.
    ASSERT_TRUE(ZelVector_ZelTextReserve(&v, 5));
    EXPECT_EQ(v.capEnd - v.begin, 5);
    EXPECT_STREQ(ZelTextGetUtf8(&v.begin[2]), "two");
    ZelVector_ZelTextClear(&v);
    EXPECT_EQ(v.begin, v.end);
    // Clearing destructs the elements but keeps the storage for reuse.
    EXPECT_EQ(v.capEnd - v.begin, 5);
    ZelVector_ZelTextDestruct(&v);
    // The vector held copies, so the two source texts still have to be destructed here.
    ZelTextDestruct(&src[0]);
    ZelTextDestruct(&src[1]);
}

// Every allocation refused in turn: the constructors, the copy, the getters' conversions and the
// vector's growth give back everything and leave what existed usable.
TEST_F(ZelTextTest, RefusedAllocationsLeaveNothingBehind)
{
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelSharedPtr font;
        if (ZelFontConstruct(&font, ZEL_TSF_FIXTURES "/good.tsf", 0, l) == nullptr) {
            // A font that could not be made leaves an empty pointer, so the early return has
            // nothing to give back.
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&font));
            return;
        }
        ZelText t;
        if (ZelTextConstruct(&t, "h\xC3\xA9llo", &font, kTextRed, l) == nullptr) {
            // The failed constructor must have returned its font reference, if it had taken one,
            // leaving just the test's own.
            EXPECT_EQ(ZelSharedPtrGetUseCount(&font), 1);
            ZelSharedPtrDestruct(&font);
            return;
        }
        const ZelUint *codes = ZelTextGetUcs4(&t);
        // The conversion itself may be refused. The getter then returns an array holding just the
        // zero, and codes[1] would lie beyond it.
        if (t.wideValid != 0) {
            EXPECT_EQ(codes[1], 0xE9u);
        }
        ZelText copy;
        if (ZelTextConstructCopy(&copy, &t) != nullptr) {
            // UTF-8 is valid in the source, so a copy that succeeds has the text whether or not
            // the wide form was ever made.
            EXPECT_STREQ(ZelTextGetUtf8(&copy), "h\xC3\xA9llo");
            ZelTextDestruct(&copy);
        }
        ZelVector_ZelText v;
        ZelVector_ZelTextConstruct(&v, l);
        if (ZelVector_ZelTextInsertRange(&v, v.end, &t, &t + 1)) {
            const auto capacity = v.capEnd - v.begin;
            // A refused growth has to leave the old storage in place, so both the capacity and the
            // element are checked.
            if (!ZelVector_ZelTextReserve(&v, 4)) {
                EXPECT_EQ(v.capEnd - v.begin, capacity);
            }
            EXPECT_STREQ(ZelTextGetUtf8(&v.begin[0]), "h\xC3\xA9llo");
        } else {
            // An insertion that failed must not leave a partly built element behind.
            EXPECT_EQ(v.begin, v.end);
        }
        ZelVector_ZelTextDestruct(&v);
        ZelTextDestruct(&t);
        // With the copy, the vector and the text gone, one reference is left; a higher count would
        // mean that one of them kept the font.
        EXPECT_EQ(ZelSharedPtrGetUseCount(&font), 1);
        ZelSharedPtrDestruct(&font);
    });
}

} // namespace
