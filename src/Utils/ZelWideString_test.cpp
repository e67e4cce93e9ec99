/*
 * Runs the wide string's C functions on small texts and checks the record's own fields along with
 * the results, so block reuse, growth and exact capacities are pinned down as well as content.
 * Memory comes from a ledger that counts requests and can cap their size or refuse the nth one; a
 * count that stays put shows that nothing was allocated. Fill prepares content in a block of known
 * capacity on a string already constructed, and Text reads it back and checks the terminator on
 * the way. Expected values are plain vectors, and for decoding also random code points that ICU
 * encodes.
 */
#include "Utils/ZelWideString.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace {

using Codes = std::vector<ZelUint>;

// Copies by size instead of stopping at a zero, so text with embedded zeros is compared in full.
// Reading through ZelWideStringCStr makes it work for a string without a buffer too.
Codes Text(const ZelWideString &x)
{
    const ZelUint *p = ZelWideStringCStr(&x);
    EXPECT_EQ(p[x.size], 0u) << "text not terminated";
    return Codes(p, p + x.size);
}

Codes Zt(Codes c) // zero-terminated copy
{
    // The append and replace functions take no length and stop at the first zero, so a vector must
    // be closed like this before its data is passed. The parameter is a copy, which leaves the
    // caller's vector as it was.
    c.push_back(0);
    return c;
}

// A string holding `codes` in a block of exactly `capacity` code points.
void Fill(ZelWideString &x, const Codes &codes, ZelUint capacity)
{
    // Reserving first gives the appends room, so they do not double the capacity; the last check
    // catches a block that grew after all. A failed ASSERT leaves only Fill, not the test that
    // called it.
    ASSERT_TRUE(ZelWideStringReserve(&x, capacity));
    for (ZelUint c : codes) ASSERT_NE(ZelWideStringAppendChar(&x, c), nullptr);
    ASSERT_EQ(x.capacity, capacity);
}

// Compares the block's address as well as the text, so an operation that moved the content to an
// equal new block still counts as a change. Taking a snapshot also checks the terminator, through
// Text.
struct WideSnapshot {
    ZelAllocator *allocator;
    ZelUint *buf;
    ZelUint size, capacity;
    Codes text;
    explicit WideSnapshot(const ZelWideString &x) : allocator(x.allocator), buf(x.buf), size(x.size), capacity(x.capacity), text(Text(x)) {}
    bool operator==(const WideSnapshot &o) const
    {
        return allocator == o.allocator && buf == o.buf && size == o.size && capacity == o.capacity && text == o.text;
    }
};

TEST(ZelWideString, EmptyStringAllocatesNothingAndReadsAsTheSharedEmptyValue)
{
    ZelLedgerAllocator ledger;
    ZelWideString x;
    ASSERT_EQ(ZelWideStringConstruct(&x, ledger), &x);
    EXPECT_EQ(x.buf, nullptr);
    EXPECT_EQ(ZelWideStringCStr(&x), zelWideStringEmptyStr_);
    EXPECT_EQ(ZelWideStringCapacity(&x), 0u);
    ZelWideStringDestruct(&x);
    // Neither constructing nor destructing may ask for memory while there is no text.
    EXPECT_EQ(ledger.requests(), 0u);
    // Destruct clears the allocator, and the same record can then be constructed again, as happens
    // next.
    EXPECT_EQ(x.allocator, nullptr);

    ASSERT_EQ(ZelWideStringConstructUtf8Len(&x, "", 0, ledger), &x);
    EXPECT_EQ(x.buf, nullptr);
    ZelWideStringDestruct(&x);
    EXPECT_EQ(ledger.requests(), 0u);
}

TEST(ZelWideString, AppendingOneCodePointAtATimeDoublesTheCapacity)
{
    ZelLedgerAllocator ledger;
    ZelWideString x;
    ZelWideStringConstruct(&x, ledger);
    std::vector<ZelUint> capacities;
    for (ZelUint c = 'a'; c < 'a' + 5; ++c) {
        ASSERT_EQ(ZelWideStringAppendChar(&x, c), &x);
        capacities.push_back(x.capacity);
    }
    // The third append needs 3 and doubles 2 to 4, the fourth fits, and the fifth doubles 4 to 8.
    EXPECT_EQ(capacities, (std::vector<ZelUint>{1, 2, 4, 4, 8}));
    EXPECT_EQ(Text(x), (Codes{'a', 'b', 'c', 'd', 'e'}));
    // Eight code points of 4 bytes plus one for the terminator, 36 bytes; the capacity does not
    // count the terminator.
    EXPECT_EQ(ledger.lastRequestSize(), 8u * 4 + 4);
    ZelWideStringDestruct(&x);
}

TEST(ZelWideString, CopyTakesExactlyTheSizeAndTheOthersAllocator)
{
    ZelLedgerAllocator ledger, other;
    ZelWideString a, b, e, c;
    ZelWideStringConstruct(&a, ledger);
    // Three code points in a block of 100 show that the copy is sized by the text and not by the
    // source's capacity.
    Fill(a, {1, 2, 3}, 100);
    ASSERT_EQ(ZelWideStringConstructCopy(&b, &a), &b);
    EXPECT_EQ(b.allocator, ledger.get());
    EXPECT_EQ(b.capacity, 3u);
    EXPECT_EQ(Text(b), (Codes{1, 2, 3}));

    ZelWideStringConstruct(&e, other);
    ASSERT_EQ(ZelWideStringConstructCopy(&c, &e), &c);
    EXPECT_EQ(c.buf, nullptr);
    // Even an empty source passes on its allocator, so the copy can grow later.
    EXPECT_EQ(c.allocator, other.get());
    EXPECT_EQ(other.requests(), 0u);
    for (auto *s : {&a, &b, &c, &e}) ZelWideStringDestruct(s);
}

TEST(ZelWideString, AssigningEmptyTextKeepsTheBlock)
{
    ZelLedgerAllocator ledger;
    ZelWideString x, empty;
    ZelWideStringConstruct(&x, ledger);
    ZelWideStringConstruct(&empty, ledger);
    Fill(x, {7, 8, 9}, 10);
    ZelUint *block = x.buf;
    // Emptying by assignment writes a terminator into the block and keeps its 10 places for later
    // text.
    ASSERT_EQ(ZelWideStringAssign(&x, &empty), &x);
    EXPECT_EQ(x.size, 0u);
    EXPECT_EQ(x.capacity, 10u);
    EXPECT_EQ(x.buf, block);
    EXPECT_EQ(x.buf[0], 0u);
    // Source and target are the same record here, so the call must cope with that.
    ASSERT_EQ(ZelWideStringAssign(&x, &x), &x);
    ZelWideStringDestruct(&x);
}

TEST(ZelWideString, AssignCopiesInPlaceOrGrows)
{
    ZelLedgerAllocator ledger;
    ZelWideString x, y;
    ZelWideStringConstruct(&x, ledger);
    ZelWideStringConstruct(&y, ledger);
    Fill(y, {1, 2, 3, 4, 5}, 5);
    // Capacity 6 holds the five code points of y, so the first assignment must reuse the block.
    Fill(x, {9}, 6);
    ZelUint *block = x.buf;
    ASSERT_EQ(ZelWideStringAssign(&x, &y), &x);
    EXPECT_EQ(x.buf, block);
    EXPECT_EQ(Text(x), (Codes{1, 2, 3, 4, 5}));
    ZelWideStringAppendUcs4(&y, Zt({6, 7, 8}).data());
    ASSERT_EQ(ZelWideStringAssign(&x, &y), &x);
    EXPECT_EQ(x.capacity, 12u); // twice 6 beats the 8 needed
    EXPECT_EQ(Text(x), (Codes{1, 2, 3, 4, 5, 6, 7, 8}));
    ZelWideStringDestruct(&x);
    ZelWideStringDestruct(&y);
}

TEST(ZelWideString, ReserveFollowsTheGrowthRule)
{
    // A request above the capacity of a filled string gets at least double: 11 on 10 gives 20,
    // while 25 beats 20. A request below the size is raised to the size, so 0 on five code points
    // in a block of 100 shrinks it to 5. An empty string gets just what it asks for, 7 and not
    // twice 4.
    struct Case {
        ZelUint size, capacity, request, expected;
    } cases[] = {
        {10, 10, 11, 20}, {10, 10, 25, 25}, {5, 100, 0, 5}, {5, 5, 3, 5}, {0, 4, 7, 7}, {3, 3, 3, 3},
    };
    for (const Case &c : cases) {
        ZelLedgerAllocator ledger;
        ZelWideString x;
        ZelWideStringConstruct(&x, ledger);
        Codes codes;
        for (ZelUint i = 0; i < c.size; ++i) codes.push_back(0x100 + i);
        Fill(x, codes, c.capacity);
        ZelUint *before = x.buf;
        ASSERT_TRUE(ZelWideStringReserve(&x, c.request));
        EXPECT_EQ(x.capacity, c.expected) << c.size << " " << c.capacity << " " << c.request;
        // This holds even for 3 on a full block of 3, where the capacity stays the same. A pointer
        // into the buffer is therefore stale after a successful reservation.
        EXPECT_NE(x.buf, before) << "a reservation always takes a new block";
        EXPECT_EQ(Text(x), codes);
        ZelWideStringDestruct(&x);
    }

    ZelLedgerAllocator ledger;
    ZelWideString x;
    ZelWideStringConstruct(&x, ledger);
    ASSERT_TRUE(ZelWideStringReserve(&x, 4));
    // A reserved block is terminated at once, before text is put in.
    EXPECT_EQ(x.buf[0], 0u);
    // With no content to keep, reserving 0 hands the block back and returns the string to its
    // state without a buffer.
    ASSERT_TRUE(ZelWideStringReserve(&x, 0));
    EXPECT_EQ(x.buf, nullptr);
    EXPECT_EQ(x.capacity, 0u);
    EXPECT_EQ(ledger.outstanding(), 0u);
    ZelWideStringDestruct(&x);
}

TEST(ZelWideString, TheAllocatorLimitCountsCodePoints)
{
    ZelLedgerAllocator ledger;
    // The limit is 100, yet a request of 404 bytes passes below, so it is compared with the number
    // of code points and not with bytes or with the terminator.
    ledger.setMaxSize(100);
    ZelWideString x;
    ZelWideStringConstruct(&x, ledger);
    Codes hundred(100, 'x');
    ASSERT_EQ(ZelWideStringAppendUcs4(&x, Zt(hundred).data()), &x);
    EXPECT_EQ(ledger.requests(), 1u);
    EXPECT_EQ(ledger.lastRequestSize(), 404u);
    EXPECT_EQ(x.size, 100u);

    ZelWideString y;
    ZelWideStringConstruct(&y, ledger);
    Codes more(101, 'y');
    EXPECT_EQ(ZelWideStringAppendUcs4(&y, Zt(more).data()), nullptr);
    EXPECT_FALSE(ZelWideStringReserve(&y, 101));
    // The full string would need 101 places. The request count stays at 1, so the limit is tested
    // before the allocator is asked.
    EXPECT_EQ(ZelWideStringAppendChar(&x, 'z'), nullptr);
    EXPECT_EQ(ledger.requests(), 1u);
    EXPECT_EQ(x.size, 100u);
    ZelWideStringDestruct(&x);
    ZelWideStringDestruct(&y);
}

// Counts that would not fit the 32-bit size, or whose block size in bytes would overflow, are
// refused before anything is allocated or written. The record stands for a huge string; its
// block is never touched on these paths.
TEST(ZelWideString, SizesBeyondThirtyTwoBitsAreRefused)
{
    ZelLedgerAllocator ledger;
    ZelUint storage[4] = {1, 2, 3, 0};
    // Adding five to this size gives 4294967297, which wraps to 1 in 32 bits and would look like
    // it fits. The buffer is a local array that the ledger never handed out, so this record must
    // not be destructed.
    ZelWideString x{ledger.get(), storage, UINT32_MAX - 3, UINT32_MAX - 3};
    const Codes five = Zt({1, 2, 3, 4, 5});
    EXPECT_EQ(ZelWideStringAppendUcs4(&x, five.data()), nullptr);
    EXPECT_EQ(ZelWideStringReplaceUcs4(&x, 0, 0, five.data()), nullptr);
    EXPECT_FALSE(ZelWideStringReserve(&x, UINT32_MAX));
    EXPECT_EQ(x.size, UINT32_MAX - 3);
    EXPECT_EQ(x.buf, storage);
    EXPECT_EQ(ledger.requests(), 0u);

    ZelWideString y;
    ZelWideStringConstruct(&y, ledger);
    // Without a block the sum with the old size is harmless, but one more place for the terminator
    // already wraps the count to 0.
    EXPECT_FALSE(ZelWideStringReserve(&y, UINT32_MAX));
    EXPECT_EQ(ledger.requests(), 0u);
}

TEST(ZelWideString, ReplaceAtTheEdges)
{
    ZelLedgerAllocator ledger;
    ZelWideString x;
    ZelWideStringConstruct(&x, ledger);
    Fill(x, {'a', 'b', 'c'}, 3);
    const Codes xy = Zt({'x', 'y'});
    // A position equal to the size is valid and makes this an append; the count of 5 is cut to the
    // 0 code points that follow.
    ASSERT_EQ(ZelWideStringReplaceUcs4(&x, 3, 5, xy.data()), &x);
    EXPECT_EQ(Text(x), (Codes{'a', 'b', 'c', 'x', 'y'}));
    // Position 6 lies behind the end at 5, so the call fails and changes nothing.
    EXPECT_EQ(ZelWideStringReplaceUcs4(&x, 6, 0, xy.data()), nullptr);
    EXPECT_EQ(Text(x), (Codes{'a', 'b', 'c', 'x', 'y'}));
    // The count is cut to the four code points behind position 1.
    ASSERT_EQ(ZelWideStringReplaceUcs4(&x, 1, 100, xy.data()), &x);
    EXPECT_EQ(Text(x), (Codes{'a', 'x', 'y'}));
    const Codes none = Zt({});
    // An empty replacement acts as an erase.
    ASSERT_EQ(ZelWideStringReplaceUcs4(&x, 0, 2, none.data()), &x);
    EXPECT_EQ(Text(x), (Codes{'y'}));

    EXPECT_EQ(ZelWideStringEraseN(&x, 1, 7), &x);
    EXPECT_EQ(Text(x), (Codes{'y'}));
    // The position is checked even when the count is 0: 1 would be the end of this string, 2 is
    // past it.
    EXPECT_EQ(ZelWideStringEraseN(&x, 2, 0), nullptr);
    ZelWideStringDestruct(&x);

    // A string without a block: an empty replacement takes the shared empty value.
    ZelWideStringConstruct(&x, ledger);
    ASSERT_EQ(ZelWideStringReplaceUcs4(&x, 0, 0, none.data()), &x);
    EXPECT_EQ(x.buf, zelWideStringEmptyStr_);
    EXPECT_EQ(x.capacity, 0u);
    // The shared value is read-only, so this append must take an own block instead of writing into
    // the current buffer. Capacity 0 is what makes it do so.
    ASSERT_EQ(ZelWideStringAppendChar(&x, 'q'), &x);
    EXPECT_EQ(Text(x), (Codes{'q'}));
    ZelWideStringDestruct(&x);
}

TEST(ZelWideString, EraseMovesTheTailAndKeepsTheBlock)
{
    ZelLedgerAllocator ledger;
    ZelWideString x;
    ZelWideStringConstruct(&x, ledger);
    Fill(x, {1, 2, 3, 4, 5, 6}, 8);
    ASSERT_EQ(ZelWideStringEraseN(&x, 1, 2), &x);
    EXPECT_EQ(Text(x), (Codes{1, 4, 5, 6}));
    // Only two code points follow position 2, so the count of 100 is cut to 2.
    ASSERT_EQ(ZelWideStringEraseN(&x, 2, 100), &x);
    EXPECT_EQ(Text(x), (Codes{1, 4}));
    ASSERT_EQ(ZelWideStringEraseN(&x, 0, 2), &x);
    EXPECT_EQ(x.size, 0u);
    // Erasing the whole text does not give the block back.
    EXPECT_EQ(x.capacity, 8u);
    ZelWideStringDestruct(&x);
}

// Every range of an eight-code-point string replaced by every run of the string's own code
// points must give what a separate copy of that run gives, in place and when the block grows.
// The run is cut out of the content by a zero code point at its end (the text argument ends at
// its first zero).
TEST(ZelWideString, ReplacingWithItsOwnContentMatchesASeparateCopy)
{
    const ZelUint kSize = 8;
    // With 24 spare places the longest result, 8 + 8 code points, still fits and the edit happens
    // in place. With none, the block grows whenever the run is longer than the range it replaces.
    for (ZelUint spare : {0u, 24u})
        for (ZelUint p = 0; p <= kSize; ++p)
            for (ZelUint r = 0; r <= kSize - p; ++r)
                for (ZelUint s = 0; s <= kSize; ++s)
                    for (ZelUint e = s; e <= kSize; ++e) {
                        Codes content;
                        for (ZelUint i = 0; i < kSize; ++i) content.push_back(0x41 + i);
                        // This zero ends the run at e. For e = 8 the string's own terminator does
                        // it.
                        if (e < kSize) content[e] = 0;
                        Codes expected = content;
                        // The run is copied before the erase below can shift or remove parts of
                        // it, which gives the result of a separate source.
                        Codes run(content.begin() + s, content.begin() + e);
                        expected.erase(expected.begin() + p, expected.begin() + p + r);
                        expected.insert(expected.begin() + p, run.begin(), run.end());

                        ZelLedgerAllocator ledger;
                        ZelWideString x;
                        ZelWideStringConstruct(&x, ledger);
                        Fill(x, content, kSize + spare);
                        ZelUint *block = x.buf;
                        // The text argument points into the buffer being changed, so the tail move
                        // may overwrite it and growth may replace the block under it.
                        ASSERT_EQ(ZelWideStringReplaceUcs4(&x, p, r, x.buf + s), &x);
                        EXPECT_EQ(Text(x), expected) << "p=" << p << " r=" << r << " run " << s << ".." << e;
                        if (spare != 0) {
                            EXPECT_EQ(x.buf, block);
                        }
                        ZelWideStringDestruct(&x);
                    }
}

TEST(ZelWideString, AppendingItsOwnTextDoublesIt)
{
    // Capacity 3 forces a move to a new block while the source still lies in the old one. Capacity
    // 6 stays in place, where the first copied code point lands on the zero that ended the source,
    // so the length must be known before copying.
    for (ZelUint capacity : {3u, 6u}) {
        ZelLedgerAllocator ledger;
        ZelWideString x;
        ZelWideStringConstruct(&x, ledger);
        Fill(x, {'a', 'b', 'c'}, capacity);
        ASSERT_EQ(ZelWideStringAppendUcs4(&x, x.buf), &x);
        EXPECT_EQ(Text(x), (Codes{'a', 'b', 'c', 'a', 'b', 'c'}));
        EXPECT_EQ(x.capacity, 6u);
        ZelWideStringDestruct(&x);
    }
}

TEST(ZelWideString, Utf8AssignmentDecodesIntoTheBlock)
{
    ZelLedgerAllocator ledger;
    ZelWideString x;
    ZelWideStringConstruct(&x, ledger);
    // Sequences of one, two, three and four bytes are mixed: 15 bytes decode to nine code points.
    ASSERT_EQ(ZelWideStringAssignUtf8(&x, "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"), &x);
    EXPECT_EQ(Text(x), (Codes{'h', 0xE9, 'l', 'l', 'o', ' ', 0x20AC, ' ', 0x1F600}));
    // The block is sized by decoded code points, 9, and not by the 15 bytes.
    EXPECT_EQ(x.capacity, 9u);
    const std::size_t requests = ledger.requests();
    ASSERT_EQ(ZelWideStringAssignUtf8(&x, "abc"), &x);
    EXPECT_EQ(Text(x), (Codes{'a', 'b', 'c'}));
    ASSERT_EQ(ZelWideStringAssignUtf8(&x, "abcdefghi"), &x); // exactly the capacity
    EXPECT_EQ(ledger.requests(), requests) << "text that fits is decoded once, in place";
    ASSERT_EQ(ZelWideStringAssignUtf8(&x, ""), &x);
    EXPECT_EQ(x.size, 0u);
    EXPECT_EQ(x.buf[0], 0u);

    // The form with a length takes a zero byte as content, where the form without one would stop
    // at it.
    ASSERT_EQ(ZelWideStringAssignUtf8Len(&x, "a\0b", 3), &x);
    EXPECT_EQ(Text(x), (Codes{'a', 0, 'b'}));
    ZelWideStringDestruct(&x);

    ZelWideString y;
    ASSERT_EQ(ZelWideStringConstructUtf8Len(&y, "\xE2\x82\xAC\xE2\x82\xAC", 6, ledger), &y);
    EXPECT_EQ(Text(y), (Codes{0x20AC, 0x20AC}));
    EXPECT_EQ(y.capacity, 2u);
    ZelWideStringDestruct(&y);
}

TEST(ZelWideString, InvalidUtf8LeavesAnEmptyTerminatedString)
{
    // In order: a byte that UTF-8 does not use, an overlong form of zero, an encoded surrogate,
    // and a three-byte sequence cut short. Two of them start with valid letters, which must not
    // survive the failure.
    const char *bad[] = {"ab\xFF", "\xC0\x80", "abc\xED\xA0\x80", "\xE2\x82"};
    for (const char *text : bad) {
        ZelLedgerAllocator ledger;
        ZelWideString x;
        ZelWideStringConstruct(&x, ledger);
        Fill(x, {'k', 'e', 'e', 'p'}, 8);
        EXPECT_EQ(ZelWideStringAssignUtf8(&x, text), nullptr);
        EXPECT_EQ(x.size, 0u);
        EXPECT_EQ(x.buf[0], 0u);
        // The failed assignment kept the block and left the size at 0, so the string can be filled
        // again at the same capacity.
        Fill(x, {'k'}, 8);
        EXPECT_EQ(ZelWideStringAssignUtf8Len(&x, text, static_cast<ZelUint>(std::strlen(text))), nullptr);
        EXPECT_EQ(x.size, 0u);
        EXPECT_EQ(x.buf[0], 0u);
        ZelWideStringDestruct(&x);

        ZelWideString y;
        EXPECT_EQ(ZelWideStringConstructUtf8Len(&y, text, static_cast<ZelUint>(std::strlen(text)), ledger), nullptr);
        // A failed construction holds no block, and destructing the record afterwards is still
        // allowed.
        EXPECT_EQ(y.buf, nullptr);
        ZelWideStringDestruct(&y);
    }
    // A bad byte is found also when the text is longer than the block.
    ZelLedgerAllocator ledger;
    ZelWideString x;
    ZelWideStringConstruct(&x, ledger);
    // Sixteen valid letters precede a stray continuation byte. The string has no block yet, and
    // the request count of 0 shows that the text is checked to its end before memory is asked for.
    EXPECT_EQ(ZelWideStringAssignUtf8(&x, "abcdefghijklmnop\x80"), nullptr);
    EXPECT_EQ(x.size, 0u);
    EXPECT_EQ(ledger.requests(), 0u);
    ZelWideStringDestruct(&x);
}

// ICU's strict UTF-8 to UTF-32 conversion is the reference for the decoded code points.
TEST(ZelWideString, Utf8AssignmentAgreesWithIcu)
{
    // The fixed seed repeats the same texts from run to run, so a failing round can be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> kind(0, 5), len(0, 40);
    ZelLedgerAllocator ledger;
    ZelWideString x;
    ZelWideStringConstruct(&x, ledger);
    for (int round = 0; round < 2000; ++round) {
        std::u32string codes;
        for (int i = len(rng); i > 0; --i) {
            switch (kind(rng)) {
            // Zero is left out, because the assignment without a length would end the text there.
            case 0: codes += char32_t(rng() % 0x7F + 1); break;
            case 1: codes += char32_t(0x80 + rng() % 0x780); break;
            // The range ends at 0xD7FF and the next case starts at 0xE000, which leaves out the
            // surrogates; they have no valid UTF-8 form.
            case 2: codes += char32_t(0x800 + rng() % 0xD000); break;
            case 3: codes += char32_t(0xE000 + rng() % 0x2000); break;
            default: codes += char32_t(0x10000 + rng() % 0x100000); break;
            }
        }
        UErrorCode status = U_ZERO_ERROR;
        // A code point takes at most two UTF-16 units, and at most four UTF-8 bytes below; the
        // extra place leaves room for a terminator.
        std::u16string utf16(codes.size() * 2 + 1, u'\0');
        int32_t n16 = 0;
        u_strFromUTF32(reinterpret_cast<UChar *>(utf16.data()), static_cast<int32_t>(utf16.size()), &n16,
                       reinterpret_cast<const UChar32 *>(codes.data()), static_cast<int32_t>(codes.size()), &status);
        std::string utf8(codes.size() * 4 + 1, '\0');
        int32_t n8 = 0;
        // ICU functions return at once if the status already holds an error, so one check after
        // both calls is enough.
        u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &n8, reinterpret_cast<const UChar *>(utf16.data()),
                    n16, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        // Cuts the unused zeros off, so that size() is the exact byte length for the call that
        // takes one.
        utf8.resize(n8);
        ASSERT_EQ(ZelWideStringAssignUtf8(&x, utf8.c_str()), &x);
        ASSERT_EQ(Text(x), Codes(codes.begin(), codes.end()));
        ASSERT_EQ(ZelWideStringAssignUtf8Len(&x, utf8.data(), static_cast<ZelUint>(utf8.size())), &x);
        ASSERT_EQ(Text(x), Codes(codes.begin(), codes.end()));
    }
    ZelWideStringDestruct(&x);
}

// Runs `op` on a string set up by `setup`, with the op's 1st, 2nd, ... request refused until it
// runs through without meeting a refusal.
void ForEachRefusalOf(const std::function<void(ZelWideString &, ZelAllocator *)> &setup,
                      const std::function<void(ZelWideString &, bool refused)> &op)
{
    for (std::size_t k = 1; k < 100; ++k) {
        ZelLedgerAllocator ledger;
        ZelWideString x;
        setup(x, ledger);
        // Set after the setup, so that k counts from the operation's own first request. Each round
        // has a fresh ledger and string, and no earlier failure carries over.
        ledger.refuseNth(k);
        op(x, true);
        // No refusal means the operation made fewer than k requests. One that asks once is refused
        // at k = 1 and ends the loop at k = 2.
        const bool done = ledger.refusals() == 0;
        ZelWideStringDestruct(&x);
        if (done) return;
    }
    ADD_FAILURE() << "still refused after 100 rounds";
}

// Every growing operation, with each of its requests refused in turn: the result is null (or
// false), the string is exactly as it was (the UTF-8 assignments: empty), nothing leaks.
TEST(ZelWideString, RefusedAllocationsLeaveTheStringAsItWas)
{
    // The source has its own ledger, so refusals never hit it and it outlives the rounds.
    ZelLedgerAllocator otherLedger;
    ZelWideString other;
    ZelWideStringConstruct(&other, otherLedger);
    Fill(other, {1, 2, 3, 4, 5, 6, 7}, 7);
    const Codes tail = Zt({'x', 'y', 'z', 'w', 'v'});
    const std::pair<const char *, std::function<bool(ZelWideString &)>> ops[] = {
        {"assign", [&](ZelWideString &x) { return ZelWideStringAssign(&x, &other) != nullptr; }},
        {"append", [&](ZelWideString &x) { return ZelWideStringAppendUcs4(&x, tail.data()) != nullptr; }},
        {"append char", [](ZelWideString &x) { return ZelWideStringAppendChar(&x, 'c') != nullptr; }},
        {"append own", [](ZelWideString &x) { return ZelWideStringAppendUcs4(&x, x.buf) != nullptr; }},
        {"replace", [&](ZelWideString &x) { return ZelWideStringReplaceUcs4(&x, 1, 1, tail.data()) != nullptr; }},
        {"reserve", [](ZelWideString &x) { return ZelWideStringReserve(&x, 40); }},
    };
    // The lambda below copies name and op in its capture list, since C++17 does not let a lambda
    // capture structured bindings directly.
    for (const auto &[name, op] : ops) {
        ForEachRefusalOf(
            [](ZelWideString &x, ZelAllocator *a) {
                ZelWideStringConstruct(&x, a);
                // The block is full, so adding even one code point needs memory, and so does
                // assigning the seven code points of other.
                Fill(x, {'a', 'b'}, 2);
            },
            [&, name = name, op = op](ZelWideString &x, bool) {
                WideSnapshot before(x);
                if (!op(x)) {
                    EXPECT_TRUE(WideSnapshot(x) == before) << name;
                }
            });
    }

    ForEachRefusalOf(
        [](ZelWideString &x, ZelAllocator *a) {
            ZelWideStringConstruct(&x, a);
            Fill(x, {'a', 'b'}, 2);
        },
        [](ZelWideString &x, bool) {
            // Unlike the operations above, this one loses the old text on failure, but it keeps
            // the old block, which is why buf[0] can be read.
            if (ZelWideStringAssignUtf8(&x, "longer than two") == nullptr) {
                EXPECT_EQ(x.size, 0u);
                EXPECT_EQ(x.buf[0], 0u);
            } else {
                EXPECT_EQ(x.size, 15u);
            }
        });

    ForEachRefusalOf([](ZelWideString &x, ZelAllocator *a) { ZelWideStringConstruct(&x, a); },
                     [&](ZelWideString &x, bool) {
                         ZelWideString copy;
                         // Pairs the text of other with this round's allocator, because a copy
                         // takes its allocator from the source and its request must meet the
                         // refusal. The block still belongs to other, so source is not destructed.
                         ZelWideString source{x.allocator, other.buf, other.size, other.capacity};
                         if (ZelWideStringConstructCopy(&copy, &source) == nullptr) {
                             EXPECT_EQ(copy.buf, nullptr);
                             EXPECT_EQ(copy.allocator, nullptr);
                         }
                         ZelWideStringDestruct(&copy);
                     });

    ForEachRefusalOf([](ZelWideString &x, ZelAllocator *a) { ZelWideStringConstruct(&x, a); },
                     [](ZelWideString &x, bool) {
                         // Read beforehand, since a failed construction clears the field.
                         // Constructing over x loses no memory, as the setup gave it no block.
                         ZelAllocator *a = x.allocator;
                         if (ZelWideStringConstructUtf8Len(&x, "abc", 3, a) == nullptr) {
                             EXPECT_EQ(x.buf, nullptr);
                             EXPECT_EQ(x.allocator, nullptr);
                         }
                     });
    ZelWideStringDestruct(&other);
}

TEST(ZelWideStringDeathTest, AppendingToANonEmptyStringWithoutABlockStops)
{
    // A size of 2 without a buffer breaks the rule that counted text lives in an own block. The
    // append must stop at its assertion before it uses the null allocator.
    ZelWideString x{nullptr, nullptr, 2, 0};
    // The statement runs in a child process, so the abort does not end the test run. The pattern
    // is a regular expression, hence the escaped brackets and bars, and it accepts any line
    // number.
    EXPECT_DEATH(ZelWideStringAppendChar(&x, 'a'),
                 "Assertion failed: \\(old_size == 0 \\|\\| \\(x->buf != NULL && x->buf != zelWideStringEmptyStr_\\)\\), "
                 "function WideStringDoAppend, file Utils/ZelWideString, line [0-9]+");
}

} // namespace
