/*
 * Exercises the ZelString functions on strings whose allocator is a ledger that counts, limits and
 * refuses requests, so a test can check the text together with the capacity, the block address and
 * the number of requests behind it. The fixture supplies a fresh ledger, and a small wrapper
 * destructs its string at the end of its scope, which is why a ledger has to be declared before
 * the strings that use it. Edits and searches with many positions are run over whole ranges and
 * compared with std::string. Refusal and limit tests run tables of operations and compare
 * snapshots taken before and after.
 */
#include "Utils/ZelString.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace {

using namespace std::string_literals;

// Built from pointer and length, so zero bytes inside the text are kept. It also works without a
// block, since ZelStringCStr then returns the shared empty text.
std::string Text(const ZelString *x)
{
    return std::string(ZelStringCStr(x), ZelStringLength(x));
}

// A string without a block has one of two forms: a null buffer, or a buffer pointing at the shared
// empty text. The latter belongs to no string and must not be written or given back.
bool OwnBlock(const ZelString *x)
{
    return x->buf != nullptr && x->buf != zelStringEmptyStr_;
}

// The record's invariants: capacity 0 exactly without an own block, size within capacity, the
// text terminated, and an own block is one the ledger handed out.
void ExpectValid(const ZelString *x, ZelLedgerAllocator *ledger = nullptr)
{
    // Together with the next check this forces size 0 on a string without its own block.
    EXPECT_EQ(x->capacity == 0, !OwnBlock(x));
    EXPECT_LE(x->size, x->capacity);
    // The terminator sits at index size, which is why a block holds one byte more than the
    // capacity.
    EXPECT_EQ(ZelStringCStr(x)[x->size], '\0');
    // The owner is checked only when a ledger is passed, so the function also serves strings on
    // other allocators.
    if (ledger != nullptr && OwnBlock(x)) {
        EXPECT_TRUE(ledger->owns(x->buf));
    }
}

// Everything a failed operation must leave alone.
struct StringSnapshot {
    std::string text;
    ZelUint size, capacity;
    // The address is part of the comparison, so an operation that moved the text to a new block
    // and then failed is noticed even if the text is equal.
    const char *buf;
    explicit StringSnapshot(const ZelString *x) : text(Text(x)), size(x->size), capacity(x->capacity), buf(x->buf) {}
    bool operator==(const StringSnapshot &) const = default;
};

// GoogleTest finds this function by the type of its argument and prints both snapshots when a
// comparison fails. The buffer is cast to a void pointer because a char pointer would be printed
// as text.
void PrintTo(const StringSnapshot &s, std::ostream *os)
{
    *os << "{\"" << s.text << "\", size " << s.size << ", capacity " << s.capacity << ", buf " << (const void *)s.buf
        << "}";
}

// A string that destructs itself; the ledger it uses must outlive it.
struct Str {
    ZelString s;
    explicit Str(ZelAllocator *a) { ZelStringConstructDefault(&s, a); }
    Str(ZelAllocator *a, std::string_view t)
    {
        // An EXPECT because a constructor cannot use the ASSERT macros. The function returns the
        // record itself on success.
        EXPECT_EQ(ZelStringConstructCStrLen(&s, t.data(), static_cast<ZelUint>(t.size()), a), &s);
    }
    // Two wrappers over one record would destruct the same block twice.
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    ~Str() { ZelStringDestruct(&s); }
    // Gives direct access to the record's fields, as in x->capacity; get() yields the pointer that
    // the string functions take.
    ZelString *operator->() { return &s; }
    ZelString *get() { return &s; }
    std::string text() const { return Text(&s); }
};

class ZelStringTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test and destroys it after the test's local
    // variables, so the counters start at zero and the ledger outlives the strings.
    ZelLedgerAllocator ledger;
};

// -----------------------------------------------------------------------------------------------
// States, construction, destruction

TEST_F(ZelStringTest, DefaultConstructedIsEmptyWithoutBufferAndCostsNothing)
{
    {
        Str x(ledger);
        EXPECT_EQ(x->allocator, ledger.get());
        EXPECT_EQ(x->buf, nullptr);
        EXPECT_EQ(ZelStringLength(x.get()), 0u);
        EXPECT_EQ(ZelStringCapacity(x.get()), 0u);
        EXPECT_STREQ(ZelStringCStr(x.get()), "");
        // The buffer stays null, but a reader still gets a terminated text, the shared empty one.
        EXPECT_EQ(ZelStringCStr(x.get()), zelStringEmptyStr_);
    }
    // Read after the inner scope, so the destructor is covered too: it had no block to give back.
    EXPECT_EQ(ledger.requests(), 0u);
    EXPECT_EQ(ledger.deallocations(), 0u);
}

TEST_F(ZelStringTest, ConstructionsAllocateExactlyTheLengthAndEmptySourcesNothing)
{
    // The s suffix makes a std::string of 11 bytes including the zero byte. The request is 12, one
    // more for the terminator.
    Str src(ledger, "hello\0world"s);
    EXPECT_EQ(src->capacity, 11u);
    EXPECT_EQ(ledger.lastRequestSize(), 12u);
    EXPECT_EQ(src.text(), "hello\0world"s);

    ZelLedgerAllocator other;
    // Plain records instead of the wrapper, because the construction and destruction calls
    // themselves are under test.
    ZelString a, b, c, d, e;
    EXPECT_EQ(ZelStringConstructCStr(&a, "abc", ledger), &a);
    EXPECT_EQ(Text(&a), "abc");
    EXPECT_EQ(a.capacity, 3u);
    EXPECT_EQ(ZelStringConstructCopy(&b, src.get()), &b);
    EXPECT_EQ(Text(&b), "hello\0world"s);
    EXPECT_EQ(b.allocator, ledger.get()) << "a copy takes the source's allocator";
    EXPECT_NE(b.buf, src->buf);
    // From position 6 there are 5 bytes, so the count of 100 is cut to 5. Unlike a copy, a
    // substring lives on the allocator passed in.
    EXPECT_EQ(ZelStringConstructSubstring(&c, src.get(), 6, 100, other), &c);
    EXPECT_EQ(Text(&c), "world");
    EXPECT_EQ(c.allocator, other.get());
    EXPECT_EQ(c.capacity, 5u);
    EXPECT_EQ(ZelStringConstructSubstring(&d, src.get(), 11, 3, other), &d) << "a position equal to the size is valid";
    EXPECT_EQ(d.buf, nullptr);
    EXPECT_EQ(ZelStringConstructCStr(&e, "", ledger), &e);
    EXPECT_EQ(e.buf, nullptr);
    EXPECT_EQ(e.allocator, ledger.get());
    // No ledger is passed to the check because these strings live on two of them. Destruction must
    // clear every field, including the allocator.
    for (ZelString *s : {&a, &b, &c, &d, &e}) {
        ExpectValid(s);
        ZelStringDestruct(s);
        EXPECT_EQ(s->allocator, nullptr);
        EXPECT_EQ(s->buf, nullptr);
        EXPECT_EQ(s->size, 0u);
        EXPECT_EQ(s->capacity, 0u);
    }

    ZelString f;
    const std::size_t before = ledger.requests();
    // A length of 0 gives an empty string without a block, whatever the pointer refers to.
    EXPECT_EQ(ZelStringConstructCStrLen(&f, "xyz", 0, ledger), &f);
    EXPECT_EQ(f.buf, nullptr);
    ZelStringDestruct(&f);
    EXPECT_EQ(ledger.requests(), before);
}

TEST_F(ZelStringTest, ConstructionsThatFailGiveBackEverythingAndLeaveNoString)
{
    // The last two build their source on the same allocator, so a refusal can hit the source as
    // well as the string under test.
    const std::vector<std::function<ZelString *(ZelString *, ZelAllocator *)>> constructions = {
        [](ZelString *x, ZelAllocator *a) { return ZelStringConstructCStr(x, "text", a); },
        [](ZelString *x, ZelAllocator *a) { return ZelStringConstructCStrLen(x, "te\0xt", 5, a); },
        [](ZelString *x, ZelAllocator *a) { return ZelStringConstructFormatted(x, a, "%s-%d", "n", 7); },
        [](ZelString *x, ZelAllocator *a) {
            ZelString src;
            ZelStringConstructCStr(&src, "source", a);
            ZelString *r = ZelStringConstructCopy(x, &src);
            ZelStringDestruct(&src);
            return r;
        },
        [](ZelString *x, ZelAllocator *a) {
            ZelString src;
            ZelStringConstructCStr(&src, "source", a);
            ZelString *r = ZelStringConstructSubstring(x, &src, 2, 3, a);
            ZelStringDestruct(&src);
            return r;
        },
    };
    for (std::size_t i = 0; i < constructions.size(); ++i) {
        SCOPED_TRACE(i);
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
            ZelString x;
            // Fills the record with junk, so the null fields expected after a failure must have
            // been written by the constructor.
            std::memset(&x, 0x5a, sizeof x);
            ZelString *r = constructions[i](&x, l);
            // In the round without a refusal the construction has to succeed and give a complete
            // string.
            if (l.refusals() == 0) {
                ASSERT_EQ(r, &x);
                ExpectValid(&x, &l);
                ZelStringDestruct(&x);
                return;
            }
            if (r != nullptr) { // the refusal hit the source, not the string under test
                ZelStringDestruct(&x);
                return;
            }
            // A failed construction leaves null in both fields; that is what makes the destruct
            // call below harmless.
            EXPECT_EQ(x.allocator, nullptr);
            EXPECT_EQ(x.buf, nullptr);
            ZelStringDestruct(&x); // gives nothing back
        });
        EXPECT_GE(rounds, 1u);
    }

    ZelString x;
    Str src(ledger, "abc");
    // Position 4 lies beyond the 3 bytes of the source. The call fails without any refusal and
    // clears the record in the same way.
    EXPECT_EQ(ZelStringConstructSubstring(&x, src.get(), 4, 1, ledger), nullptr);
    EXPECT_EQ(x.allocator, nullptr);
    EXPECT_EQ(x.buf, nullptr);
}

TEST_F(ZelStringTest, SwapExchangesWholeRecordsAndSelfSwapIsHarmless)
{
    ZelLedgerAllocator other;
    Str a(ledger, "first");
    Str b(other, "second text");
    // The addresses show afterwards that the blocks changed owners and no text was copied.
    const char *aBuf = a->buf, *bBuf = b->buf;
    EXPECT_TRUE(ZelStringSwap(a.get(), b.get()));
    EXPECT_EQ(a.text(), "second text");
    // The allocator travels with its block. Each wrapper later gives its new block back to the
    // ledger it came from, so both ledgers must outlive both strings.
    EXPECT_EQ(a->allocator, other.get());
    EXPECT_EQ(a->buf, bBuf);
    EXPECT_EQ(b->allocator, ledger.get());
    EXPECT_EQ(b->buf, aBuf);
    // Swapping a string with itself succeeds and leaves text and block as they are.
    EXPECT_TRUE(ZelStringSwap(a.get(), a.get()));
    EXPECT_EQ(a.text(), "second text");
    EXPECT_EQ(a->buf, bBuf);
}

TEST_F(ZelStringTest, EmptyInsertionOnABlocklessStringUsesTheSharedEmptyText)
{
    Str x(ledger);
    // Inserting nothing still turns the null buffer into the shared empty text, without a request.
    EXPECT_EQ(ZelStringInsertCStr(x.get(), 0, ""), x.get());
    EXPECT_EQ(x->buf, zelStringEmptyStr_);
    EXPECT_EQ(x->size, 0u);
    EXPECT_EQ(x->capacity, 0u);
    // The first byte needs a real block. The shared text must be neither overwritten nor given
    // back, and the new capacity is exactly 1.
    EXPECT_EQ(ZelStringReplaceChar(x.get(), 0, 0, 'q'), x.get());
    EXPECT_EQ(x.text(), "q") << "the shared empty text counts as no block";
    EXPECT_EQ(x->capacity, 1u);
    ExpectValid(x.get(), &ledger);

    Str y(ledger);
    EXPECT_EQ(ZelStringReplace(y.get(), 0, 0, x.get()), y.get());
    // y received "q" and loses it again: it is empty now but still owns a block, which the count
    // at the end includes.
    ZelStringEraseN(y.get(), 0, 1);
    Str z(ledger);
    ZelStringInsertCStr(z.get(), 0, "");
    EXPECT_EQ(ZelStringAppendCStr(z.get(), "more"), z.get());
    EXPECT_EQ(z.text(), "more");
    EXPECT_EQ(z->capacity, 4u);
    ExpectValid(z.get(), &ledger);
    Str w(ledger);
    ZelStringInsertCStr(w.get(), 0, "");
    // The buffer is not null here, yet there is nothing to give back; treating it as a block would
    // hand the allocator memory it never gave out.
    ZelStringDestruct(w.get());
    EXPECT_EQ(ledger.outstanding(), 3u) << "x, y and z own blocks; w gave back nothing";
}

// -----------------------------------------------------------------------------------------------
// Growth

TEST_F(ZelStringTest, GrowthDoublesAndConstructionsAndFirstFillsTakeExactly)
{
    Str x(ledger);
    std::vector<ZelUint> caps;
    for (char c = 'a'; c <= 'p'; ++c) {
        ASSERT_EQ(ZelStringAppendChar(x.get(), c), x.get());
        // Records the capacity only when it changes, so the list shows each step of the growth.
        if (caps.empty() || caps.back() != x->capacity) caps.push_back(x->capacity);
    }
    // The new capacity is the larger of twice the old one and the size needed. From no block that
    // is 1, and then 2, 4, 8 and 16.
    EXPECT_EQ(caps, (std::vector<ZelUint>{1, 2, 4, 8, 16}));
    EXPECT_EQ(x.text(), "abcdefghijklmnop");

    Str y(ledger);
    // The first fill takes exactly 3. One more byte needs 4, and twice 3 is larger, so the
    // capacity becomes 6 and the request 7.
    ZelStringAppendCStr(y.get(), "abc");
    EXPECT_EQ(y->capacity, 3u);
    ZelStringAppendChar(y.get(), 'd');
    EXPECT_EQ(y->capacity, 6u);
    EXPECT_EQ(ledger.lastRequestSize(), 7u);

    Str z(ledger, "0123456789");
    // 10 + 5 = 15 is below twice the old capacity, so 20 wins.
    ZelStringAppendCStr(z.get(), "abcde");
    EXPECT_EQ(z->capacity, 20u) << "10 growing to 15";
    Str w(ledger, "0123456789");
    // 10 + 15 = 25 exceeds twice the old capacity, so the size needed wins.
    ZelStringAppendCStr(w.get(), "abcdefghijklmno");
    EXPECT_EQ(w->capacity, 25u) << "10 growing to 25";

    Str v(ledger);
    ZelStringAssignChar(v.get(), 'x');
    EXPECT_EQ(v->capacity, 1u);
    EXPECT_EQ(ledger.lastRequestSize(), 2u);
    // Needs 3 while twice the old capacity is 2, so it becomes 3.
    ZelStringAssignCStr(v.get(), "abc");
    EXPECT_EQ(v->capacity, 3u) << "assignment grows by the same rule";
    // 3 + 4 = 7 is more than twice 3, so the capacity is 7. The next byte needs 8 and doubles it
    // to 14.
    ZelStringAppendN(v.get(), 4, '-');
    EXPECT_EQ(v.text(), "abc----");
    EXPECT_EQ(v->capacity, 7u);
    ZelStringAppendN(v.get(), 1, '+');
    EXPECT_EQ(v->capacity, 14u);
    // 8 + 6 = 14 fills the block to the last byte without growing.
    ZelStringAppendN(v.get(), 6, '=');
    EXPECT_EQ(v.text(), "abc----+======");
    EXPECT_EQ(v->capacity, 14u);
    ExpectValid(v.get(), &ledger);
}

TEST_F(ZelStringTest, AssigningEmptyTextKeepsTheBlock)
{
    Str x(ledger, "abcdef");
    char *block = x->buf;
    EXPECT_EQ(ZelStringAssignCStr(x.get(), ""), x.get());
    EXPECT_EQ(x->buf, block);
    EXPECT_EQ(x->capacity, 6u);
    EXPECT_EQ(x->size, 0u);
    // The text is emptied by its terminator; the block and its capacity of 6 stay for later use.
    EXPECT_EQ(x->buf[0], '\0');
    EXPECT_EQ(ZelStringAssignCStr(x.get(), "xyz"), x.get());
    EXPECT_EQ(x->buf, block) << "a fitting assignment reuses the block";
    Str empty(ledger);
    // A source without any block behaves like an empty C string: the target keeps its own block.
    EXPECT_EQ(ZelStringAssign(x.get(), empty.get()), x.get());
    EXPECT_EQ(x->buf, block);
    EXPECT_EQ(x.text(), "");
}

// -----------------------------------------------------------------------------------------------
// Sources inside the string itself

TEST_F(ZelStringTest, AppendingAStringToItself)
{
    // Without spare room the text of 2 grows to 4, so the source lies in the block being replaced
    // and has to be copied before that block goes. With room for 8, all three appends stay in
    // place.
    for (bool spare : {false, true}) {
        SCOPED_TRACE(spare);
        Str x(ledger, "ab");
        if (spare) ZelStringReserve(x.get(), 8);
        const char *block = x->buf;
        EXPECT_EQ(ZelStringAppend(x.get(), x.get()), x.get());
        EXPECT_EQ(x.text(), "abab");
        // The block must change exactly when there was no spare room.
        EXPECT_EQ(x->buf == block, spare);
        // Two bytes from index 1 of "abab" are "ba".
        EXPECT_EQ(ZelStringAppendSubstring(x.get(), x.get(), 1, 2), x.get());
        EXPECT_EQ(x.text(), "ababba");
        // The source is a raw pointer into the string's own buffer, the form in which a caller can
        // pass it without the string itself as an argument.
        EXPECT_EQ(ZelStringAppendCStrLen(x.get(), x->buf + 4, 2), x.get());
        EXPECT_EQ(x.text(), "ababbaba");
        ExpectValid(x.get(), &ledger);
    }
    Str y(ledger, "abc");
    // Assigning a string to itself must not clear it before reading it.
    EXPECT_EQ(ZelStringAssign(y.get(), y.get()), y.get());
    EXPECT_EQ(y.text(), "abc");
    // The count is cut to the 2 bytes left, and "bc" moves to the front of the block it already
    // lies in.
    EXPECT_EQ(ZelStringAssignSubstring(y.get(), y.get(), 1, 5), y.get());
    EXPECT_EQ(y.text(), "bc");
    EXPECT_EQ(ZelStringAssignCStrLen(y.get(), y->buf + 1, 1), y.get());
    EXPECT_EQ(y.text(), "c");
}

TEST_F(ZelStringTest, ReplacingWithItselfInPlaceAndWhenGrowing)
{
    // The result has 10 bytes. The capacity of 6 needs a new block, while 16 forces the
    // rearrangement within the old one.
    for (bool spare : {false, true}) {
        SCOPED_TRACE(spare);
        Str x(ledger, "abcdef");
        if (spare) ZelStringReserve(x.get(), 16);
        const char *block = x->buf;
        // The source straddles the start of the tail: part of it moves with the tail.
        EXPECT_EQ(ZelStringReplace(x.get(), 1, 2, x.get()), x.get());
        // "a", then the whole old text, then the tail "def". In place the tail moves from index 3
        // to 7, so the last half of the source must be read from its new position or saved before
        // the move.
        EXPECT_EQ(x.text(), "aabcdefdef");
        EXPECT_EQ(x->buf == block, spare);
        ExpectValid(x.get(), &ledger);
    }
    Str y(ledger, "abcdef");
    // The reverse situation: the text shrinks and the source "ef" is itself the tail that closes
    // up behind the replacement.
    EXPECT_EQ(ZelStringReplaceSubstring(y.get(), 0, 4, y.get(), 4, 2), y.get());
    EXPECT_EQ(y.text(), "efef");
}

// Every range and every source range of the string itself, with and without spare capacity,
// against std::string: exercises each way the in-place rebuild can order its moves.
TEST_F(ZelStringTest, SelfReplacementMatchesTheModelForEveryRange)
{
    // Short enough to try every combination, long enough for sources before, across and behind the
    // replaced range.
    const std::string base = "abcdefgh";
    const ZelUint n = static_cast<ZelUint>(base.size());
    // Without a reserve the longer results move to a new block. With 32, even the longest result,
    // 8 + 8 = 16 bytes, stays in place.
    for (ZelUint reserve : {0u, 32u}) {
        for (ZelUint pos = 0; pos <= n; ++pos)
            for (ZelUint count = 0; count <= n + 1; ++count)
                for (ZelUint sp = 0; sp <= n; ++sp)
                    for (ZelUint sc = 0; sc <= n + 1; ++sc) {
                        // Each combination starts from a new string, so neither text nor capacity
                        // carries over.
                        Str x(ledger, base);
                        if (reserve != 0) ZelStringReserve(x.get(), reserve);
                        ASSERT_EQ(ZelStringReplaceSubstring(x.get(), pos, count, x.get(), sp, sc), x.get());
                        std::string model = base;
                        // substr makes a separate copy, so the model has no overlap to deal with.
                        // Counts up to n + 1 check that both sides cut a count that runs past the
                        // end.
                        model.replace(pos, count, base.substr(sp, sc));
                        ASSERT_EQ(x.text(), model)
                            << "reserve " << reserve << " pos " << pos << " count " << count << " src " << sp << "+" << sc;
                        // A rearrangement in place has to write the terminator at the new end.
                        ASSERT_EQ(x->buf[x->size], '\0');
                    }
    }
}

// Assigning and appending a range of the string's own text, for every range of a text longer
// than the widest short copy: the short copies (one to sixteen bytes, in words that may overlap)
// and the long ones must read every byte before the move overwrites it.
TEST_F(ZelStringTest, SelfAssignmentAndAppendingMatchTheModelForEveryRange)
{
    const std::string base = "abcdefghijklmnopqrstu";
    const ZelUint n = static_cast<ZelUint>(base.size());
    // With 64 reserved, even 21 + 21 = 42 bytes stay in place, so the append copies within one
    // block; without a reserve, appending a non-empty piece has to grow.
    for (ZelUint reserve : {0u, 64u}) {
        for (ZelUint sp = 0; sp <= n; ++sp)
            for (ZelUint sc = 0; sp + sc <= n; ++sc) {
                // Taken from the untouched base, because the string under test overwrites its own
                // source.
                const std::string piece = base.substr(sp, sc);
                Str a(ledger, base);
                if (reserve != 0) ZelStringReserve(a.get(), reserve);
                // The piece slides to the front of the same block. For sp 1 and sc 20 source and
                // target overlap in all but one byte.
                ASSERT_EQ(ZelStringAssignCStrLen(a.get(), a->buf + sp, sc), a.get());
                ASSERT_EQ(a.text(), piece) << "reserve " << reserve << " assign " << sp << "+" << sc;
                ExpectValid(a.get(), &ledger);
                // A second string, since the first one was shortened by the assignment.
                Str b(ledger, base);
                if (reserve != 0) ZelStringReserve(b.get(), reserve);
                // The first byte written replaces the old terminator, right behind the last
                // possible source byte.
                ASSERT_EQ(ZelStringAppendCStrLen(b.get(), b->buf + sp, sc), b.get());
                ASSERT_EQ(b.text(), base + piece) << "reserve " << reserve << " append " << sp << "+" << sc;
                ExpectValid(b.get(), &ledger);
            }
    }
}

TEST_F(ZelStringTest, ReplacementFromOutsideMatchesTheModel)
{
    const std::string base = "0123456789";
    // Lengths 0, 1, 2, 4 and 14 against replaced ranges of 0 to 10 bytes make the tail move left,
    // stay, or move right.
    const std::vector<std::string> sources = {"", "X", "XY", "XYZW", "XYZWVUTSRQPONM"};
    for (ZelUint reserve : {0u, 40u})
        for (ZelUint pos = 0; pos <= base.size(); ++pos)
            for (ZelUint count = 0; count <= base.size() + 1; ++count)
                for (const std::string &s : sources) {
                    Str x(ledger, base);
                    Str src(ledger, s);
                    // The longest result is 10 + 14 = 24 bytes, so a reserve of 40 keeps each
                    // replacement in place.
                    if (reserve != 0) ZelStringReserve(x.get(), reserve);
                    ASSERT_EQ(ZelStringReplace(x.get(), pos, count, src.get()), x.get());
                    std::string model = base;
                    // For pos 3, count 2 and "XYZW" the result is 012XYZW56789. A count of 11 is
                    // cut at the end of the text on both sides.
                    model.replace(pos, count, s);
                    ASSERT_EQ(x.text(), model);
                    ExpectValid(x.get(), &ledger);
                }
}

TEST_F(ZelStringTest, InsertionsAndCharacterReplacement)
{
    Str x(ledger, "ab");
    const char c = 'c';
    // The position is a pointer into the text. The string is full, so the insertion moves the
    // block and the old pointer is void; the returned one replaces it.
    char *it = ZelStringInsert(x.get(), ZelStringCStr(x.get()) + 2, &c);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(x.text(), "abc");
    EXPECT_EQ(it, x->buf + 2) << "points at the inserted byte in the new block";
    EXPECT_EQ(*it, 'c');

    // The byte to insert may be one of the string's own, also when the block moves.
    ZelStringReserve(x.get(), 3);
    // The reserve has cut the capacity to the 3 bytes in use, so this insertion must grow while
    // its byte, the "c" at index 2, still lies in the old block.
    it = ZelStringInsert(x.get(), ZelStringCStr(x.get()), x->buf + 2);
    EXPECT_EQ(x.text(), "cabc");
    EXPECT_EQ(it, x->buf);

    // An index equal to the size appends.
    EXPECT_EQ(ZelStringInsertChar(x.get(), 4, '!'), x.get());
    EXPECT_EQ(ZelStringInsertCStr(x.get(), 1, "--"), x.get());
    EXPECT_EQ(x.text(), "c--abc!");
    // The count of 100 is cut to the 6 bytes after index 1, and one character takes their place.
    EXPECT_EQ(ZelStringReplaceChar(x.get(), 1, 100, '.'), x.get());
    EXPECT_EQ(x.text(), "c.");
    // With a count of 0 nothing is removed, so the replacement is a plain insertion.
    EXPECT_EQ(ZelStringReplaceChar(x.get(), 0, 0, '>'), x.get());
    EXPECT_EQ(x.text(), ">c.");

    Str empty(ledger);
    // Without a block the position points into the shared empty text rather than the buffer, which
    // is null. It must still count as offset 0.
    it = ZelStringInsert(empty.get(), ZelStringCStr(empty.get()), &c);
    EXPECT_EQ(empty.text(), "c");
    EXPECT_EQ(it, empty->buf);
}

// -----------------------------------------------------------------------------------------------
// Erasure, reservation, resizing

TEST_F(ZelStringTest, ErasureNeverAllocatesAndKeepsTheBlock)
{
    Str x(ledger, "abcdef");
    const char *block = x->buf;
    // The whole sequence below, including the assignment of six bytes into a capacity of six, has
    // to run without a further request.
    const std::size_t requests = ledger.requests();
    // A position equal to the size is valid and erases nothing.
    EXPECT_EQ(ZelStringEraseN(x.get(), 6, 3), x.get());
    EXPECT_EQ(x.text(), "abcdef");
    EXPECT_EQ(ZelStringEraseN(x.get(), 1, 2), x.get());
    EXPECT_EQ(x.text(), "adef");
    // The count is cut to the two bytes that follow.
    EXPECT_EQ(ZelStringEraseN(x.get(), 2, 100), x.get());
    EXPECT_EQ(x.text(), "ad");
    // The text has 2 bytes left, so position 3 fails even though nothing would be erased.
    EXPECT_EQ(ZelStringEraseN(x.get(), 3, 0), nullptr);

    ZelStringAssignCStr(x.get(), "abcdef");
    // Returns the place of the erased byte, where the following one now stands.
    char *it = ZelStringErase(x.get(), x->buf + 2);
    EXPECT_EQ(x.text(), "abdef");
    EXPECT_EQ(it, x->buf + 2);
    it = ZelStringErase(x.get(), x->buf + 4);
    EXPECT_EQ(x.text(), "abde");
    EXPECT_EQ(it, x->buf + 4);
    EXPECT_EQ(*it, '\0') << "erasing the last byte leaves the iterator on the terminator";
    // A half-open range: "bd" goes from "abde".
    it = ZelStringEraseRange(x.get(), x->buf + 1, x->buf + 3);
    EXPECT_EQ(x.text(), "ae");
    EXPECT_EQ(it, x->buf + 1);
    // An empty range changes nothing.
    it = ZelStringEraseRange(x.get(), x->buf + 1, x->buf + 1);
    EXPECT_EQ(x.text(), "ae");
    it = ZelStringEraseRange(x.get(), x->buf, x->buf + 2);
    EXPECT_EQ(x.text(), "");
    EXPECT_EQ(it, x->buf);
    EXPECT_EQ(x->buf, block);
    EXPECT_EQ(x->capacity, 6u);
    EXPECT_EQ(ledger.requests(), requests);
    ExpectValid(x.get(), &ledger);

    Str none(ledger);
    // Works without a block and does not create one.
    EXPECT_EQ(ZelStringEraseN(none.get(), 0, 5), none.get());
    EXPECT_EQ(none->buf, nullptr);
}

TEST_F(ZelStringTest, ReserveReplacesTheBlockAndMayShrinkIt)
{
    Str x(ledger, "abc");
    EXPECT_TRUE(ZelStringReserve(x.get(), 100));
    EXPECT_EQ(x->capacity, 100u);
    const char *block = x->buf;
    // A request below the current capacity is honoured by moving to a smaller block; the text
    // survives because 10 still holds it.
    EXPECT_TRUE(ZelStringReserve(x.get(), 10));
    EXPECT_EQ(x->capacity, 10u);
    EXPECT_NE(x->buf, block);
    EXPECT_EQ(x.text(), "abc");
    // The capacity cannot fall below the text, so asking for 0 trims the block to 3 bytes, a
    // request of 4.
    EXPECT_TRUE(ZelStringReserve(x.get(), 0));
    EXPECT_EQ(x->capacity, 3u) << "a non-empty text keeps exactly its size";
    EXPECT_EQ(ledger.lastRequestSize(), 4u);

    Str y(ledger, "abcd");
    // One more than the current capacity of 4 follows the doubling rule and gives 8 instead of 5.
    EXPECT_TRUE(ZelStringReserve(y.get(), 5));
    EXPECT_EQ(y->capacity, 8u);
    EXPECT_EQ(y.text(), "abcd");

    Str z(ledger, "abc");
    ZelStringEraseN(z.get(), 0, 3);
    // With no text to keep, asking for 0 gives the block back and returns the string to the null
    // buffer.
    EXPECT_TRUE(ZelStringReserve(z.get(), 0));
    EXPECT_EQ(z->buf, nullptr);
    EXPECT_EQ(z->capacity, 0u);

    Str w(ledger);
    // From no block the reserve takes exactly what was asked for.
    EXPECT_TRUE(ZelStringReserve(w.get(), 5));
    EXPECT_EQ(w->capacity, 5u);
    EXPECT_EQ(w.text(), "");
    ExpectValid(w.get(), &ledger);
    Str v(ledger);
    ZelStringInsertCStr(v.get(), 0, "");
    // The shared empty text counts as no block: the buffer goes back to null, and the next reserve
    // starts as if from new.
    EXPECT_TRUE(ZelStringReserve(v.get(), 0));
    EXPECT_EQ(v->buf, nullptr);
    EXPECT_TRUE(ZelStringReserve(v.get(), 2));
    EXPECT_EQ(v->capacity, 2u);
}

TEST_F(ZelStringTest, ReserveThenFillDirectlyAndAddLength)
{
    Str x(ledger, "ab");
    ASSERT_TRUE(ZelStringReserve(x.get(), 6));
    // Writes straight into the unused capacity, over the old terminator. The 4 bytes are covered
    // by the reserve of 6.
    std::memcpy(x->buf + x->size, "cdef", 4);
    // Makes the bytes part of the text and puts the terminator behind them; until then the size
    // still says 2.
    ZelStringAddLength(x.get(), 4);
    EXPECT_EQ(x.text(), "abcdef");
    ExpectValid(x.get());
}

TEST_F(ZelStringTest, Resize)
{
    Str x(ledger, "ab");
    const char fill = '-';
    // The fill character is passed by address and used for the added bytes only.
    EXPECT_TRUE(ZelStringResize(x.get(), 5, &fill));
    EXPECT_EQ(x.text(), "ab---");
    const ZelUint cap = x->capacity;
    // Shrinking cuts the text but keeps the capacity.
    EXPECT_TRUE(ZelStringResize(x.get(), 1, &fill));
    EXPECT_EQ(x.text(), "a");
    EXPECT_EQ(x->capacity, cap);
    EXPECT_TRUE(ZelStringResize(x.get(), 1, &fill));
    EXPECT_TRUE(ZelStringResize(x.get(), 0, &fill));
    EXPECT_EQ(x.text(), "");
    Str none(ledger);
    // No bytes are asked for, so no block is created.
    EXPECT_TRUE(ZelStringResize(none.get(), 0, &fill));
    EXPECT_EQ(none->buf, nullptr);
    EXPECT_TRUE(ZelStringResize(none.get(), 1, &fill));
    EXPECT_EQ(none.text(), "-");
}

TEST_F(ZelStringTest, PositionsBeyondTheTextFailAndChangeNothing)
{
    Str x(ledger, "abc");
    Str src(ledger, "xyz");
    // One snapshot serves all the calls below, as each of them must leave the string untouched.
    const StringSnapshot before(x.get());
    EXPECT_EQ(ZelStringInsertCStr(x.get(), 4, "q"), nullptr);
    EXPECT_EQ(ZelStringInsertChar(x.get(), 4, 'q'), nullptr);
    EXPECT_EQ(ZelStringInsertFormatted(x.get(), 4, "%d", 1), nullptr);
    EXPECT_EQ(ZelStringReplace(x.get(), 4, 0, src.get()), nullptr);
    EXPECT_EQ(ZelStringReplaceChar(x.get(), 4, 0, 'q'), nullptr);
    EXPECT_EQ(ZelStringReplaceSubstring(x.get(), 4, 0, src.get(), 0, 1), nullptr);
    // The position in the target is valid here; it is the one in the source that lies beyond its 3
    // bytes.
    EXPECT_EQ(ZelStringReplaceSubstring(x.get(), 0, 1, src.get(), 4, 1), nullptr);
    EXPECT_EQ(ZelStringEraseN(x.get(), 4, 1), nullptr);
    EXPECT_EQ(ZelStringAssignSubstring(x.get(), src.get(), 4, 1), nullptr);
    EXPECT_EQ(ZelStringAppendSubstring(x.get(), src.get(), 4, 1), nullptr);
    EXPECT_EQ(StringSnapshot(x.get()), before);
    // Position 3 is the end of the source: valid, with nothing to append, so the call succeeds and
    // the string is still unchanged.
    EXPECT_EQ(ZelStringAppendSubstring(x.get(), src.get(), 3, 1), x.get()) << "the end of the source is a valid position";
    EXPECT_EQ(StringSnapshot(x.get()), before);
}

// -----------------------------------------------------------------------------------------------
// Refusals and limits

struct GrowingOp {
    const char *name;
    // Gets the string under test and a second one holding "other text"; the operations choose
    // which of them to use.
    std::function<bool(ZelString *x, ZelString *other)> run; // true on success
    // Turns the old text into the expected one and is consulted only when the operation succeeded.
    std::function<std::string(const std::string &)> model;
    // Set for operations that may write into the string's own block before they know that the
    // result does not fit.
    bool emptiesAfterWriting = false; // a formatted change that overwrote its old text
};

// The table of operations for the refusal test below. Each one needs a block at least when it
// starts from a string that has none, which the test verifies by counting failures.
std::vector<GrowingOp> GrowingOps()
{
    // Captured by value in the entry that uses it, because the table outlives this function.
    const char fill = '*';
    return {
        {"Assign", [](ZelString *x, ZelString *o) { return ZelStringAssign(x, o) != nullptr; },
         [](const std::string &) { return "other text"s; }},
        {"AssignCStr", [](ZelString *x, ZelString *) { return ZelStringAssignCStr(x, "assigned text") != nullptr; },
         [](const std::string &) { return "assigned text"s; }},
        {"AssignSubstring",
         [](ZelString *x, ZelString *o) { return ZelStringAssignSubstring(x, o, 2, 5) != nullptr; },
         [](const std::string &) { return "her t"s; }},
        {"AssignChar", [](ZelString *x, ZelString *) { return ZelStringAssignChar(x, 'z') != nullptr; },
         [](const std::string &) { return "z"s; }},
        {"Append", [](ZelString *x, ZelString *o) { return ZelStringAppend(x, o) != nullptr; },
         [](const std::string &s) { return s + "other text"; }},
        {"AppendSelf", [](ZelString *x, ZelString *) { return ZelStringAppend(x, x) != nullptr; },
         [](const std::string &s) { return s + s; }},
        {"AppendCStr", [](ZelString *x, ZelString *) { return ZelStringAppendCStr(x, "++") != nullptr; },
         [](const std::string &s) { return s + "++"; }},
        {"AppendChar", [](ZelString *x, ZelString *) { return ZelStringAppendChar(x, '!') != nullptr; },
         [](const std::string &s) { return s + "!"; }},
        {"AppendN", [](ZelString *x, ZelString *) { return ZelStringAppendN(x, 5, '.') != nullptr; },
         [](const std::string &s) { return s + "....."; }},
        {"InsertCStr", [](ZelString *x, ZelString *) { return ZelStringInsertCStr(x, 0, ">>") != nullptr; },
         [](const std::string &s) { return ">>" + s; }},
        {"InsertChar", [](ZelString *x, ZelString *) { return ZelStringInsertChar(x, x->size, '#') != nullptr; },
         [](const std::string &s) { return s + "#"; }},
        {"Insert",
         [](ZelString *x, ZelString *) {
             // The byte is passed by address, so it has to be a variable that lives through the
             // call.
             const char c = '@';
             return ZelStringInsert(x, ZelStringCStr(x), &c) != nullptr;
         },
         [](const std::string &s) { return "@" + s; }},
        {"ReplaceSelf", [](ZelString *x, ZelString *) { return ZelStringReplace(x, 0, 1, x) != nullptr; },
         [](const std::string &s) { return s + s.substr(s.empty() ? 0 : 1); }},
        {"ReplaceSubstring",
         [](ZelString *x, ZelString *o) { return ZelStringReplaceSubstring(x, 0, 0, o, 0, 100) != nullptr; },
         [](const std::string &s) { return "other text" + s; }},
        {"Resize", [fill](ZelString *x, ZelString *) { return ZelStringResize(x, x->size + 3, &fill); },
         [](const std::string &s) { return s + "***"; }},
        {"Reserve", [](ZelString *x, ZelString *) { return ZelStringReserve(x, 40); },
         [](const std::string &s) { return s; }},
        {"AppendFormatted",
         [](ZelString *x, ZelString *) { return ZelStringAppendFormatted(x, "<%d:%s>", 12345, "six") != nullptr; },
         [](const std::string &s) { return s + "<12345:six>"; }},
        {"InsertFormattedAtEnd",
         [](ZelString *x, ZelString *) {
             // At the end an insertion behaves like an append and can use spare capacity, unlike
             // the insertion at the start in the next entry.
             return ZelStringInsertFormatted(x, x->size, "<%d:%s>", 12345, "six") != nullptr;
         },
         [](const std::string &s) { return s + "<12345:six>"; }},
        {"InsertFormattedAtStart",
         [](ZelString *x, ZelString *) { return ZelStringInsertFormatted(x, 0, "[%05d]", 42) != nullptr; },
         [](const std::string &s) { return "[00042]" + s; }},
        {"AssignFormatted",
         [](ZelString *x, ZelString *) { return ZelStringAssignFormatted(x, "%s=%u", "a fairly long key", 7u) != nullptr; },
         [](const std::string &) { return "a fairly long key=7"s; }, true},
        {"AssignUcs4",
         [](ZelString *x, ZelString *) {
             // The zero ends the list. The other codes take 1, 2, 1, 1, 1, 1, 4 and 1 bytes in
             // UTF-8, 12 in total.
             static const ZelUint codes[] = {0x48, 0xe9, 0x6c, 0x6c, 0x6f, 0x20, 0x10ffff, 0x57, 0};
             return ZelStringAssignUcs4(x, codes) != nullptr;
         },
         [](const std::string &) { return "H\xC3\xA9llo \xF4\x8F\xBF\xBFW"s; }, true},
    };
}

// Each growing operation from each buffer state, with every request refused: a failure leaves
// text, size, capacity and block exactly as they were (or, for a formatted assignment that already
// wrote over its block, an empty terminated text); a success needed no allocation.
TEST_F(ZelStringTest, RefusedAllocationLeavesTheStringAsItWas)
{
    struct Start {
        const char *name;
        std::function<void(ZelString *)> make;
    };
    // The buffer states a string can be in: null, shared empty text, full block, block with unused
    // room, and a block whose text was erased.
    const std::vector<Start> starts = {
        {"none", [](ZelString *) {}},
        {"sharedEmpty", [](ZelString *x) { ZelStringInsertCStr(x, 0, ""); }},
        {"exact", [](ZelString *x) { ZelStringAssignCStr(x, "abcdef"); }},
        {"spare", [](ZelString *x) {
             ZelStringAssignCStr(x, "abcdef");
             ZelStringReserve(x, 9);
         }},
        {"emptiedBlock", [](ZelString *x) {
             ZelStringAssignCStr(x, "abc");
             ZelStringEraseN(x, 0, 3);
         }},
    };
    for (const GrowingOp &op : GrowingOps()) {
        // Counts refusals over all starting states, so an operation that never asked for memory
        // cannot pass unnoticed.
        int failures = 0;
        for (const Start &start : starts) {
            SCOPED_TRACE(std::string(op.name) + " from " + start.name);
            // A ledger for each combination, declared before the strings so that it outlives them.
            ZelLedgerAllocator l;
            Str x(l);
            Str other(l, "other text");
            start.make(x.get());
            const StringSnapshot before(x.get());
            // Armed after the strings are built, so only the operation itself can be refused.
            l.refuseAll();
            const std::size_t requests = l.requests();
            const bool ok = op.run(x.get(), other.get());
            // An operation that tried again after a refusal, or asked in two steps, would exceed
            // this.
            EXPECT_LE(l.requests() - requests, 1u) << "at most one request per operation";
            // Holds after success and failure alike.
            ExpectValid(x.get(), &l);
            if (ok) {
                // Success is possible only where the result fitted into the block already there.
                EXPECT_EQ(l.refusals(), 0u);
                EXPECT_EQ(x.text(), op.model(before.text));
                continue;
            }
            ++failures;
            const StringSnapshot after(x.get());
            // With a block of its own the old text has been overwritten, so empty is the best
            // state left. Without one there was nothing to write into, and the string must be
            // exactly as before.
            if (op.emptiesAfterWriting && before.capacity != 0) {
                EXPECT_EQ(after.text, "");
                EXPECT_EQ(after.capacity, before.capacity);
                EXPECT_EQ(after.buf, before.buf);
            } else {
                EXPECT_EQ(after, before);
            }
            l.refuseNone();
            // Repeating the call shows that the string left by the failure can still be used.
            EXPECT_TRUE(op.run(x.get(), other.get())) << "succeeds once the allocator gives";
        }
        EXPECT_GT(failures, 0) << op.name << " never needed an allocation";
    }
}

TEST_F(ZelStringTest, AllocatorLimitCountsTextBytes)
{
    // maxSize 8: exactly 8 text bytes are accepted with a request of 9; 9 bytes are refused
    // before the allocator is asked.
    struct Case {
        const char *name;
        std::function<bool(ZelString *x, ZelUint want, ZelAllocator *a)> run; // builds a text of `want` bytes
    };
    const char fill = '~';
    const std::vector<Case> cases = {
        {"ConstructCStrLen",
         [](ZelString *x, ZelUint want, ZelAllocator *a) {
             // The wrapper's string is destructed first, because the constructor writes a new
             // record over it.
             ZelStringDestruct(x);
             const bool ok = ZelStringConstructCStrLen(x, "0123456789", want, a) != nullptr;
             // A failed construction leaves no string, so an empty one on the same allocator is
             // put back for the checks and the wrapper's destructor.
             if (!ok) ZelStringConstructDefault(x, a);
             return ok;
         }},
        {"ConstructFormatted",
         [](ZelString *x, ZelUint want, ZelAllocator *a) {
             ZelStringDestruct(x);
             // The width is taken from the argument: 0 padded with zeros to want characters.
             const bool ok = ZelStringConstructFormatted(x, a, "%0*d", static_cast<int>(want), 0) != nullptr;
             if (!ok) ZelStringConstructDefault(x, a);
             return ok;
         }},
        {"AssignCStrLen",
         [](ZelString *x, ZelUint want, ZelAllocator *) { return ZelStringAssignCStrLen(x, "0123456789", want) != nullptr; }},
        {"AppendCStrLen",
         [](ZelString *x, ZelUint want, ZelAllocator *) {
             ZelStringAssignCStr(x, "abc");
             // "abc" is there already, so want - 3 bytes complete the text.
             return ZelStringAppendCStrLen(x, "0123456789", want - 3) != nullptr;
         }},
        {"AppendN",
         [](ZelString *x, ZelUint want, ZelAllocator *) {
             ZelStringAssignCStr(x, "ab");
             return ZelStringAppendN(x, want - 2, 'n') != nullptr;
         }},
        {"InsertCStr",
         [](ZelString *x, ZelUint want, ZelAllocator *) {
             ZelStringAssignCStr(x, "ab");
             // The temporary string lives until the end of the full expression, long enough for
             // the call.
             return ZelStringInsertCStr(x, 1, std::string(want - 2, 'i').c_str()) != nullptr;
         }},
        {"Reserve", [](ZelString *x, ZelUint want, ZelAllocator *) { return ZelStringReserve(x, want); }},
        {"Resize", [fill](ZelString *x, ZelUint want, ZelAllocator *) { return ZelStringResize(x, want, &fill); }},
        {"AppendFormatted",
         [](ZelString *x, ZelUint want, ZelAllocator *) {
             ZelStringAssignCStr(x, "ab");
             return ZelStringAppendFormatted(x, "%0*d", static_cast<int>(want - 2), 0) != nullptr;
         }},
        {"InsertFormatted",
         [](ZelString *x, ZelUint want, ZelAllocator *) {
             ZelStringAssignCStr(x, "ab");
             return ZelStringInsertFormatted(x, 1, "%0*d", static_cast<int>(want - 2), 0) != nullptr;
         }},
        {"AssignUntilTheLimitThenReplace",
         [](ZelString *x, ZelUint want, ZelAllocator *) {
             ZelStringAssignCStr(x, "abcd");
             // Four bytes, one inserted at the end, then want - 5 more. For 9 the last step fails,
             // after the text has already reached 5 bytes.
             return ZelStringReplaceChar(x, 4, 0, 'r') != nullptr && ZelStringAppendN(x, want - 5, 'r') != nullptr;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator l;
        l.setMaxSize(8);
        Str x(l);
        // Exactly at the limit each way of building a text has to succeed.
        ASSERT_TRUE(c.run(x.get(), 8, l));
        // A reserve adds room but no text, so its size stays 0.
        EXPECT_EQ(x->size, std::string_view(c.name) == "Reserve" ? 0u : 8u);
        EXPECT_EQ(x->capacity, 8u);
        // The limit counts text bytes, so the request may be one larger for the terminator.
        EXPECT_EQ(l.largestRequest(), 9u);
        ExpectValid(x.get(), &l);

        // The setup steps ask for small blocks; a request of 10 bytes would be the refused text.
        Str y(l);
        // One byte over the limit has to fail, whichever way the text is built.
        EXPECT_FALSE(c.run(y.get(), 9, l));
        EXPECT_LE(l.largestRequest(), 9u);
        // Setup text may remain after the failure, but nothing longer than the limit.
        EXPECT_LE(y->size, 8u);
        ExpectValid(y.get(), &l);
    }
}

TEST_F(ZelStringTest, TextOfMaxSizePlusOneIsRefusedWithoutAskingTheAllocator)
{
    ledger.setMaxSize(8);
    Str x(ledger, "abcde");
    const StringSnapshot before(x.get());
    // Compared again after each group of calls: the limit has to be checked before the ledger sees
    // a request.
    const std::size_t requests = ledger.requests();
    // 5 + 4 = 9 is one byte too many. The next two calls reach 9 in other ways.
    EXPECT_EQ(ZelStringAppendCStr(x.get(), "fghi"), nullptr);
    EXPECT_EQ(ZelStringAppendN(x.get(), 4, 'z'), nullptr);
    EXPECT_EQ(ZelStringInsertCStr(x.get(), 0, "1234"), nullptr);
    EXPECT_EQ(ZelStringAssignCStr(x.get(), "123456789"), nullptr);
    EXPECT_FALSE(ZelStringReserve(x.get(), 9));
    // The four digits would again make 9 bytes, but here the length is known only after
    // formatting.
    EXPECT_EQ(ZelStringAppendFormatted(x.get(), "%d", 1234), nullptr);
    EXPECT_EQ(ZelStringInsertFormatted(x.get(), 1, "%d", 1234), nullptr);
    EXPECT_EQ(ledger.requests(), requests);
    EXPECT_EQ(StringSnapshot(x.get()), before);
    ZelString y;
    // The constructors obey the same limit and leave a null buffer.
    EXPECT_EQ(ZelStringConstructCStr(&y, "123456789", ledger), nullptr);
    EXPECT_EQ(ZelStringConstructFormatted(&y, ledger, "%s", "123456789"), nullptr);
    EXPECT_EQ(y.buf, nullptr);
    EXPECT_EQ(ledger.requests(), requests);

    // Doubling stops at the limit: capacity 5 growing by one byte becomes 8, not 10.
    EXPECT_EQ(ZelStringAppendChar(x.get(), 'f'), x.get());
    EXPECT_EQ(x->capacity, 8u);
    EXPECT_EQ(ledger.lastRequestSize(), 9u);
}

TEST_F(ZelStringTest, SizesBeyondThirtyTwoBitsAreRefusedNotWrapped)
{
    Str x(ledger, "a");
    const StringSnapshot before(x.get());
    // The source is never read: the length alone is refused.
    EXPECT_EQ(ZelStringAppendCStrLen(x.get(), "b", 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(ZelStringAppendN(x.get(), 0xFFFFFFFFu, 'b'), nullptr);
    // The one request is the construction of x.
    EXPECT_EQ(ledger.requests(), 1u);
    EXPECT_EQ(StringSnapshot(x.get()), before);

    // A record claiming a capacity past 2^31 (its block is never touched because every path
    // refuses): doubling would pass 32 bits.
    char tiny[2] = {'a', '\0'};
    // Put together by hand over an array on the stack, and therefore not destructed: the ledger
    // never gave out this block.
    ZelString big{ledger.get(), tiny, 1, 0x80000000u};
    // The text would need 0x80000001 bytes, one more than the claimed capacity, so it has to grow;
    // twice the capacity is 2^32 and does not fit 32 bits.
    EXPECT_EQ(ZelStringAppendN(&big, 0x80000000u, 'b'), nullptr);
    EXPECT_EQ(ledger.requests(), 1u) << "refused before asking";
    // Under a limit the doubling is held to the limit instead.
    ledger.setMaxSize(0x90000000u);
    // The size is now acceptable, so the request does reach the ledger; refusing it avoids
    // allocating over two gigabytes.
    ledger.refuseAll();
    EXPECT_EQ(ZelStringAppendN(&big, 0x80000000u, 'b'), nullptr);
    // The limit plus one for the terminator. The ledger notes the size even though it refuses.
    EXPECT_EQ(ledger.lastRequestSize(), 0x90000001u);
    // The record must still point at the array, with its size and claimed capacity unchanged.
    EXPECT_EQ(big.buf, tiny);
    EXPECT_EQ(big.size, 1u);
    EXPECT_EQ(big.capacity, 0x80000000u);
}

// -----------------------------------------------------------------------------------------------
// Equality, ordering, hashing

TEST_F(ZelStringTest, TheThreeEmptyStatesAreEqualAndHashToZero)
{
    Str none(ledger);
    Str shared(ledger);
    ZelStringInsertCStr(shared.get(), 0, "");
    Str erased(ledger, "abc");
    // The third form: a block is still there, but its text has length 0.
    ZelStringEraseN(erased.get(), 0, 3);
    for (ZelString *a : {none.get(), shared.get(), erased.get()}) {
        EXPECT_TRUE(ZelStringEqualCStr(a, ""));
        // A length of 0 makes the character behind the pointer irrelevant.
        EXPECT_TRUE(ZelStringEqualCStrLen(a, "x", 0));
        EXPECT_EQ(ZelStringCompareCStr(a, ""), 0);
        EXPECT_EQ(ZelStringHash(a), 0u);
        // Compares each form with every form, itself included, so no pair depends on which buffer
        // it has.
        for (ZelString *b : {none.get(), shared.get(), erased.get()}) {
            EXPECT_TRUE(ZelStringEqual(a, b));
            EXPECT_EQ(ZelStringCompare(a, b), 0);
        }
    }
}

TEST_F(ZelStringTest, EqualityAndOrdering)
{
    struct Case {
        std::string a, b;
        // The expected direction: negative if a comes first, positive if b does.
        int sign;
    };
    // Bytes compare as unsigned, so 0x80 comes after 0x7f and 0xC3 after z. Zero bytes count like
    // others, and a text that is a prefix of another comes first.
    const std::vector<Case> cases = {
        {"ab", "abc", -1},   {"abc", "abd", -1},      {"abc", "abc", 0},     {"\xC3\xA9", "z", 1},
        {"", "a", -1},       {"a\0b"s, "a\0c"s, -1},  {"a\0"s, "a", 1},      {"\x7f", "\x80", -1},
        {"zz", "zza", -1},   {"b", "abc", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        Str a(ledger, c.a), b(ledger, c.b);
        const ZelInt r = ZelStringCompare(a.get(), b.get());
        // Reduces the result to -1, 0 or 1, since its size depends on where the texts differ.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        const ZelInt back = ZelStringCompare(b.get(), a.get());
        // Swapping the arguments must turn the sign around.
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
        // Equality has to agree with the ordering in each case, for a string and for a pointer
        // with a length.
        EXPECT_EQ(ZelStringEqual(a.get(), b.get()), c.sign == 0);
        EXPECT_EQ(ZelStringEqualCStrLen(a.get(), c.b.data(), static_cast<ZelUint>(c.b.size())), c.sign == 0);
    }
    Str ab(ledger, "ab");
    // 2 bytes against 4 give -2.
    EXPECT_EQ(ZelStringCompareCStr(ab.get(), "abcd"), -2) << "a prefix gives the size difference";
    EXPECT_GT(ZelStringCompareCStr(ab.get(), "a"), 0);
    EXPECT_TRUE(ZelStringEqualCStr(ab.get(), "ab"));
    EXPECT_FALSE(ZelStringEqualCStr(ab.get(), "abc"));
    Str zero(ledger, "ab\0"s);
    EXPECT_FALSE(ZelStringEqualCStr(zero.get(), "ab")) << "the zero-terminated text ends at its zero byte";
}

TEST_F(ZelStringTest, HashValues)
{
    // Each step multiplies by 33 and adds the byte as a signed value: "ab" is 97 * 33 + 98 = 3299,
    // and the byte 0xff adds -1, which is 0xFFFFFFFF in 32 bits.
    const std::vector<std::pair<std::string, ZelUint>> cases = {
        {"", 0u},
        {"a", 97u},
        {"ab", 3299u},
        {"\xff", 0xFFFFFFFFu},
        {"\x80", 0xFFFFFF80u},
        {"a\0"s, 97u * 33u},
        {"\xff\xff", 0xFFFFFFDEu}, // -1 * 33 - 1
        {"abcdefgh", 0xEAF655A4u}, // wraps modulo 2^32
    };
    for (const auto &[text, expected] : cases) {
        Str x(ledger, text);
        EXPECT_EQ(ZelStringHash(x.get()), expected) << testing::PrintToString(text);
    }
    // Every length up to a few steps of several bytes, with bytes of both signs, against the
    // definition one byte at a time.
    std::string text;
    // One byte is added per round, so every length from 0 to 70 is hashed, each text being a
    // prefix of the next.
    for (int n = 0; n <= 70; ++n) {
        ZelUint h = 0;
        // The cast to signed char fixes the sign of the byte, whatever plain char is on the
        // platform. The sum is unsigned, so it wraps in a defined way.
        for (char c : text) h = h * 33u + static_cast<ZelUint>(static_cast<ZelInt>(static_cast<signed char>(c)));
        Str x(ledger, text);
        EXPECT_EQ(ZelStringHash(x.get()), h) << testing::PrintToString(text);
        // Steps of 37 from 101 soon pass 127 (the second value is 138), so both signs occur at
        // changing places.
        text += static_cast<char>(n * 37 + 101);
    }
}

// -----------------------------------------------------------------------------------------------
// Searching, checked against std::string's own searches

ZelUint Pos(std::size_t p)
{
    // The two "not found" values belong to types of different width, so they are mapped by name
    // instead of by conversion.
    return p == std::string::npos ? ZEL_NPOS : static_cast<ZelUint>(p);
}

TEST_F(ZelStringTest, SearchesMatchStdString)
{
    const std::vector<std::string> texts = {"", "a", "abcabc", "aaab", "x\0y\0z"s, "\xff\x01\xff"};
    const std::vector<char> bytes = {'a', 'b', 'c', 'x', '\0', '\xff'};
    const std::vector<std::string> sets = {"", "c", "cb", "\0z"s, "\xff", "qrs"};
    // Starts inside the texts, at and behind their ends, and up to the largest 32-bit values,
    // where adding 1 to the start or comparing it as signed would go wrong.
    const std::vector<ZelUint> starts = {0, 1, 2, 3, 5, 6, 7, 100, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (const std::string &t : texts) {
        Str x(ledger, t);
        for (ZelUint start : starts) {
            for (char c : bytes) {
                SCOPED_TRACE(testing::Message() << "text " << testing::PrintToString(t) << " start " << start
                                                << " byte " << int(c));
                // The two forward searches find nothing when the start lies behind the text, while
                // the two backward ones begin at the last byte instead; std::string follows the
                // same rules.
                EXPECT_EQ(ZelStringFindChar(x.get(), start, c), Pos(t.find(c, start)));
                EXPECT_EQ(ZelStringFindFirstNotOfChar(x.get(), start, c), Pos(t.find_first_not_of(c, start)));
                EXPECT_EQ(ZelStringFindLastChar(x.get(), start, c), Pos(t.rfind(c, start)));
                EXPECT_EQ(ZelStringFindLastNotOfChar(x.get(), start, c), Pos(t.find_last_not_of(c, start)));
            }
            // The sets include an empty one, which matches no byte, and one with a zero byte,
            // which has to be matched through the given length.
            for (const std::string &set : sets)
                EXPECT_EQ(ZelStringFindFirstOfCStrLen(x.get(), start, set.data(), static_cast<ZelUint>(set.size())),
                          Pos(t.find_first_of(set, start)));
        }
        for (const std::string &needle : {""s, "a"s, "bc"s, "abcabca"s, "\0y"s, "\xff\x01"s, "zz"s}) {
            EXPECT_EQ(ZelStringFindCStrLen(x.get(), needle.data(), static_cast<ZelUint>(needle.size())),
                      Pos(t.find(needle)))
                << testing::PrintToString(t) << " / " << testing::PrintToString(needle);
            // Here the needle ends at its first zero byte, so "\0y" becomes empty and is found at
            // 0. The model gets the same shortened needle.
            EXPECT_EQ(ZelStringFindCStr(x.get(), needle.c_str()), Pos(t.find(needle.c_str())));
        }
    }
}

TEST_F(ZelStringTest, SearchEdges)
{
    Str x(ledger, "abc");
    EXPECT_EQ(ZelStringFindChar(x.get(), 3, 'c'), ZEL_NPOS);
    // A start far behind the text is treated as the last index, 2.
    EXPECT_EQ(ZelStringFindLastChar(x.get(), 1000, 'c'), 2u);
    // A length of 0 makes the set empty, although the pointer refers to three characters.
    EXPECT_EQ(ZelStringFindFirstOfCStrLen(x.get(), 0, "abc", 0), ZEL_NPOS);
    // The empty needle is found at the start, even in a string without a block as checked last.
    EXPECT_EQ(ZelStringFindCStr(x.get(), ""), 0u);
    Str none(ledger);
    EXPECT_EQ(ZelStringFindChar(none.get(), 0, 'a'), ZEL_NPOS);
    // With no text there is no last index to fall back to; 0 - 1 must not turn into a huge
    // position.
    EXPECT_EQ(ZelStringFindLastChar(none.get(), 1000, 'a'), ZEL_NPOS);
    EXPECT_EQ(ZelStringFindLastNotOfChar(none.get(), 0, 'a'), ZEL_NPOS);
    EXPECT_EQ(ZelStringFindCStr(none.get(), ""), 0u);
}

// -----------------------------------------------------------------------------------------------
// Formatted output

ZelString *AssignV(ZelString *x, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Turns the arguments into the va_list that the function under test takes. The separate
// declaration carries the format attribute, which lets the compiler check the arguments against
// the format.
ZelString *AssignV(ZelString *x, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString *r = ZelStringAssignVFormatted(x, format, args);
    // va_start and va_end have to be paired within the same function.
    va_end(args);
    return r;
}

ZelString *ConstructV(ZelString *x, ZelAllocator *a, const char *format, ...) __attribute__((format(printf, 3, 4)));
ZelString *ConstructV(ZelString *x, ZelAllocator *a, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The allocator comes last here, whereas this wrapper and ZelStringConstructFormatted take it
    // before the format.
    ZelString *r = ZelStringConstructVFormatted(x, format, args, a);
    va_end(args);
    return r;
}

TEST_F(ZelStringTest, AppendFormattedIntoSpareCapacityCostsNoAllocation)
{
    Str x(ledger, "x");
    ZelStringReserve(x.get(), 8);
    const char *block = x->buf;
    const std::size_t requests = ledger.requests();
    // The output goes straight behind the text: 1 + 2 = 3 bytes fit into the reserved 8, so the
    // block and the request count stay.
    EXPECT_EQ(ZelStringAppendFormatted(x.get(), "%d", 42), x.get());
    EXPECT_EQ(x.text(), "x42");
    EXPECT_EQ(x->capacity, 8u);
    EXPECT_EQ(x->buf, block);
    EXPECT_EQ(ledger.requests(), requests);

    Str y(ledger, "x");
    // Starting full with 1 byte, the text needs 3. That exceeds the doubled capacity of 2, so the
    // block is exact.
    EXPECT_EQ(ZelStringAppendFormatted(y.get(), "%d", 42), y.get());
    EXPECT_EQ(y.text(), "x42");
    EXPECT_EQ(y->capacity, 3u);

    // Exactly filling the spare capacity still fits; one byte more grows.
    Str z(ledger, "ab");
    ZelStringReserve(z.get(), 5);
    // The terminator has its own byte beyond the capacity, so 2 + 3 = 5 still fits 5.
    ZelStringAppendFormatted(z.get(), "%s", "cde");
    EXPECT_EQ(z.text(), "abcde");
    EXPECT_EQ(z->capacity, 5u);
    // Needs 6, and doubling gives 10.
    ZelStringAppendFormatted(z.get(), "%c", 'f');
    EXPECT_EQ(z.text(), "abcdef");
    EXPECT_EQ(z->capacity, 10u);
}

TEST_F(ZelStringTest, InsertFormattedBeforeTheEndBuildsAnExactBlock)
{
    // Both starts must lead to the same result: even with 16 bytes reserved the insertion moves to
    // a block of exactly 4.
    for (ZelUint reserve : {0u, 16u}) {
        Str x(ledger, "ad");
        if (reserve != 0) ZelStringReserve(x.get(), reserve);
        const char *block = x->buf;
        EXPECT_EQ(ZelStringInsertFormatted(x.get(), 1, "%s", "bc"), x.get());
        EXPECT_EQ(x.text(), "abcd");
        EXPECT_EQ(x->capacity, 4u);
        EXPECT_NE(x->buf, block);
        // Empty output in the middle succeeds and leaves the text as it is.
        EXPECT_EQ(ZelStringInsertFormatted(x.get(), 2, "%s", ""), x.get());
        EXPECT_EQ(x.text(), "abcd");
        // A position of 0 puts the whole old text behind the output.
        EXPECT_EQ(ZelStringInsertFormatted(x.get(), 0, "%d", -7), x.get());
        EXPECT_EQ(x.text(), "-7abcd");
        ExpectValid(x.get(), &ledger);
    }
}

TEST_F(ZelStringTest, FormattedEmptyResults)
{
    Str x(ledger, "abc");
    const char *block = x->buf;
    // The format is not empty but its result is; the string is emptied and keeps its block.
    EXPECT_EQ(ZelStringAssignFormatted(x.get(), "%s", ""), x.get());
    EXPECT_EQ(x->buf, block);
    EXPECT_EQ(x->size, 0u);
    EXPECT_EQ(x->buf[0], '\0');
    Str none(ledger);
    // Without a block an empty result creates none, for assignment and for appending.
    EXPECT_EQ(ZelStringAssignFormatted(none.get(), "%s", ""), none.get());
    EXPECT_EQ(none->buf, nullptr);
    EXPECT_EQ(ZelStringAppendFormatted(none.get(), "%s", ""), none.get());
    EXPECT_EQ(none->buf, nullptr);
    ZelString y;
    EXPECT_EQ(ZelStringConstructFormatted(&y, ledger, "%s", ""), &y);
    EXPECT_EQ(y.buf, nullptr);
    EXPECT_EQ(y.allocator, ledger.get());
    ZelStringDestruct(&y);
    // The block of x is the only one left; the empty results took none.
    EXPECT_EQ(ledger.outstanding(), 1u);
}

TEST_F(ZelStringTest, FormattedOutputMatchesSnprintf)
{
    // Makes the output far longer than the blocks of the strings below, so it cannot be written
    // into them and growth is required.
    const std::string longArg(300, 'L');
    char expected[512];
    // The output is 327 bytes, so the array of 512 holds it uncut and can serve as the reference.
    std::snprintf(expected, sizeof expected, "%s|%5.2f|%x|%lld|%c", longArg.c_str(), 3.14159, 0xbeefu, -123456789012LL,
                  'q');
    ZelString c;
    ASSERT_EQ(ZelStringConstructFormatted(&c, ledger, "%s|%5.2f|%x|%lld|%c", longArg.c_str(), 3.14159, 0xbeefu,
                                          -123456789012LL, 'q'),
              &c);
    EXPECT_EQ(Text(&c), expected);
    // The block matches the length of the output, without doubling or reserve.
    EXPECT_EQ(c.capacity, std::strlen(expected));
    ZelStringDestruct(&c);
    // The same format through the va_list form has to give the same text.
    ASSERT_EQ(ConstructV(&c, ledger, "%s|%5.2f|%x|%lld|%c", longArg.c_str(), 3.14159, 0xbeefu, -123456789012LL, 'q'), &c);
    EXPECT_EQ(Text(&c), expected);
    ZelStringDestruct(&c);

    Str x(ledger, "old text that is replaced");
    ASSERT_EQ(AssignV(x.get(), "%s|%5.2f|%x|%lld|%c", longArg.c_str(), 3.14159, 0xbeefu, -123456789012LL, 'q'), x.get());
    EXPECT_EQ(x.text(), expected);
    // The old capacity of 25 doubles to just 50, so the size needed decides and the block is
    // exact.
    EXPECT_EQ(x->capacity, std::strlen(expected));
    Str y(ledger, "pre:");
    ASSERT_EQ(ZelStringAppendFormatted(y.get(), "%s|%5.2f|%x|%lld|%c", longArg.c_str(), 3.14159, 0xbeefu,
                                       -123456789012LL, 'q'),
              y.get());
    EXPECT_EQ(y.text(), "pre:"s + expected);
    // A formatted zero byte is part of the text.
    ASSERT_EQ(AssignV(y.get(), "a%cb", 0), y.get());
    EXPECT_EQ(y.text(), "a\0b"s);
}

TEST_F(ZelStringTest, FailedFormattedEditsAfterWritingInPlace)
{
    // The first pass wrote into the spare capacity, then the block had to grow and was refused.
    Str x(ledger, "abc");
    ZelStringReserve(x.get(), 5);
    ledger.refuseAll();
    const StringSnapshot before(x.get());
    // 3 + 7 = 10 bytes do not fit. The beginning of the output has overwritten the old terminator
    // by the time the growth is refused.
    EXPECT_EQ(ZelStringAppendFormatted(x.get(), "%s", "defghij"), nullptr);
    EXPECT_EQ(StringSnapshot(x.get()), before) << "an append puts the old terminator back";
    // Position 3 is the end of the text, so this behaves like the append above.
    EXPECT_EQ(ZelStringInsertFormatted(x.get(), 3, "%s", "defghij"), nullptr);
    EXPECT_EQ(StringSnapshot(x.get()), before) << "so does an insertion at the end";
    EXPECT_EQ(ZelStringInsertFormatted(x.get(), 1, "%s", "defghij"), nullptr);
    EXPECT_EQ(StringSnapshot(x.get()), before) << "an insertion before the end only measured";
    // An assignment writes from the first byte on, so there is no old text to return to.
    EXPECT_EQ(ZelStringAssignFormatted(x.get(), "%s", "defghij"), nullptr);
    EXPECT_EQ(x.text(), "") << "an assignment lost its old text: it is left empty";
    EXPECT_EQ(x->buf, before.buf);
    EXPECT_EQ(x->capacity, before.capacity);
    ExpectValid(x.get(), &ledger);

    // The same through the allocator's limit.
    ledger.refuseNone();
    // Set before the reserve below, so that the capacity is held to 5 and not doubled from 3 to 6.
    ledger.setMaxSize(5);
    Str y(ledger, "abc");
    ZelStringReserve(y.get(), 5);
    ASSERT_EQ(y->capacity, 5u);
    const StringSnapshot yBefore(y.get());
    // 3 + 3 = 6 is one byte over both the capacity and the limit.
    EXPECT_EQ(ZelStringAppendFormatted(y.get(), "%s", "def"), nullptr);
    EXPECT_EQ(StringSnapshot(y.get()), yBefore);
    EXPECT_EQ(ZelStringAssignFormatted(y.get(), "%s", "abcdef"), nullptr);
    EXPECT_EQ(y.text(), "");
    ExpectValid(y.get(), &ledger);
}

// -----------------------------------------------------------------------------------------------
// Code points

TEST_F(ZelStringTest, AssignUcs4EncodesIntoTheBlockItHasOrGrowsOnce)
{
    // 0x48 takes one byte, 0xe9 two and 0x10ffff, the highest code point, four: 7 in total. The
    // zero ends the list and is not encoded.
    const ZelUint codes[] = {0x48, 0xe9, 0x10ffff, 0};
    const std::string utf8 = "\x48\xC3\xA9\xF4\x8F\xBF\xBF";
    Str x(ledger);
    EXPECT_EQ(ZelStringAssignUcs4(x.get(), codes), x.get());
    EXPECT_EQ(x.text(), utf8);
    // One request of the exact size means that the length was known before the block was taken.
    EXPECT_EQ(x->capacity, 7u);
    EXPECT_EQ(ledger.requests(), 1u);

    // Into a block that is large enough: no allocation, the block stays.
    Str y(ledger);
    ZelStringReserve(y.get(), 20);
    const char *block = y->buf;
    const std::size_t requests = ledger.requests();
    EXPECT_EQ(ZelStringAssignUcs4(y.get(), codes), y.get());
    EXPECT_EQ(y.text(), utf8);
    EXPECT_EQ(y->buf, block);
    EXPECT_EQ(ledger.requests(), requests);

    // Exactly filling the capacity, and one byte short of it.
    Str z(ledger, "1234567");
    EXPECT_EQ(ZelStringAssignUcs4(z.get(), codes), z.get());
    EXPECT_EQ(z.text(), utf8);
    EXPECT_EQ(z->capacity, 7u);
    // One byte short: the 7 bytes needed are fewer than twice the old 6, so the capacity becomes
    // 12.
    Str w(ledger, "123456");
    EXPECT_EQ(ZelStringAssignUcs4(w.get(), codes), w.get());
    EXPECT_EQ(w.text(), utf8);
    EXPECT_EQ(w->capacity, 12u) << "reserving doubles the old size";

    // A list with nothing but its end gives an empty text; a block already there is kept, and none
    // is created otherwise.
    const ZelUint none[] = {0};
    EXPECT_EQ(ZelStringAssignUcs4(w.get(), none), w.get());
    EXPECT_EQ(w.text(), "");
    EXPECT_EQ(w->capacity, 12u);
    Str v(ledger);
    EXPECT_EQ(ZelStringAssignUcs4(v.get(), none), v.get());
    EXPECT_EQ(v->buf, nullptr);
    ExpectValid(x.get(), &ledger);
    ExpectValid(w.get(), &ledger);
}

TEST_F(ZelStringTest, AssignUcs4Failures)
{
    // 0xd800 is a surrogate and no character of its own. The valid 0x41 before it has already been
    // written when the error is found.
    const ZelUint surrogate[] = {0x41, 0xd800, 0};
    Str x(ledger, "abc");
    const char *block = x->buf;
    EXPECT_EQ(ZelStringAssignUcs4(x.get(), surrogate), nullptr);
    // The old text is partly overwritten, so the string is left empty but keeps its block.
    EXPECT_EQ(x.text(), "");
    EXPECT_EQ(x->buf, block);
    Str none(ledger);
    // Without a block nothing was written, and none may remain behind.
    EXPECT_EQ(ZelStringAssignUcs4(none.get(), surrogate), nullptr);
    EXPECT_EQ(none->buf, nullptr);
    // One above the highest code point.
    const ZelUint tooHigh[] = {0x110000, 0};
    EXPECT_EQ(ZelStringAssignUcs4(none.get(), tooHigh), nullptr);

    // Refused growth: a string without a block only measured and is unchanged; one with a
    // block had the beginning of the encoding written over its text and is left empty.
    const ZelUint codes[] = {0x48, 0xe9, 0x10ffff, 0};
    ledger.refuseAll();
    EXPECT_EQ(ZelStringAssignUcs4(none.get(), codes), nullptr);
    EXPECT_EQ(none->buf, nullptr);
    Str shared(ledger);
    // The buffer points at the shared empty text, which the encoder must not write to; it still
    // points there after the refusal.
    ZelStringInsertCStr(shared.get(), 0, "");
    EXPECT_EQ(ZelStringAssignUcs4(shared.get(), codes), nullptr);
    EXPECT_EQ(shared->buf, zelStringEmptyStr_);
    ledger.refuseNone();
    // "abc" fits the block that x kept from above, so the address saved at the start is still
    // valid for the check.
    ZelStringAssignCStr(x.get(), "abc");
    ledger.refuseAll();
    EXPECT_EQ(ZelStringAssignUcs4(x.get(), codes), nullptr);
    EXPECT_EQ(x.text(), "");
    EXPECT_EQ(x->buf, block);
    EXPECT_EQ(x->capacity, 3u);
    ExpectValid(x.get(), &ledger);

    // The allocator's limit counts the encoded bytes.
    ledger.refuseNone();
    ledger.setMaxSize(7);
    Str y(ledger);
    EXPECT_EQ(ZelStringAssignUcs4(y.get(), codes), y.get());
    // 7 encoded bytes plus the terminator, exactly at the limit.
    EXPECT_EQ(ledger.lastRequestSize(), 8u);
    // Four code points but 1 + 1 + 2 + 4 = 8 bytes, so the limit of 7 refuses them, and without a
    // request.
    const ZelUint eight[] = {0x48, 0x48, 0xe9, 0x10ffff, 0};
    const std::size_t requests = ledger.requests();
    Str z(ledger);
    EXPECT_EQ(ZelStringAssignUcs4(z.get(), eight), nullptr);
    EXPECT_EQ(ledger.requests(), requests);
}

// -----------------------------------------------------------------------------------------------
// Assertions

using ZelStringDeathTest = ZelStringTest;

TEST_F(ZelStringDeathTest, AppendingToANonEmptyStringWithoutABlockStops)
{
    // A regular expression, so the brackets and bars of the condition are escaped and any line
    // number matches. The function named is the inner one that the public append reaches.
    const char *expected =
        "Assertion failed: \\(old_size == 0 \\|\\| \\(x->buf != NULL && x->buf != zelStringEmptyStr_\\)\\), "
        "function StringDoAppend, file Utils/ZelString, line [0-9]+";
    // Records put into a broken state by hand: text without a block of their own.
    auto appendToBlockless = [this](char *buf) {
        // Claims 3 bytes of text while the buffer holds none of its own, which no operation should
        // produce. It exists in the child process only, so it is not destructed.
        ZelString broken;
        ZelStringConstructDefault(&broken, ledger);
        broken.buf = buf;
        broken.size = 3;
        ZelStringAppendCStr(&broken, "a");
    };
    EXPECT_DEATH(appendToBlockless(nullptr), expected);
    // The cast only satisfies the parameter type; the assertion stops the call before anything is
    // written to the shared text.
    EXPECT_DEATH(appendToBlockless(const_cast<char *>(zelStringEmptyStr_)), expected);
}

TEST_F(ZelStringDeathTest, IteratorsOutsideTheTextStop)
{
    // An empty text has no byte to erase, so even its first position is refused. The string is
    // built inside the statement and thus lives in the child process.
    EXPECT_DEATH(
        {
            Str x(ledger);
            ZelStringErase(x.get(), ZelStringCStr(x.get()));
        },
        "Assertion failed: \\(i < x->size\\), function ZelStringErase, file Utils/ZelString, line [0-9]+");
    // For insertion the end, index 2, would still be valid; index 3 lies beyond the terminator.
    EXPECT_DEATH(
        {
            Str x(ledger, "ab");
            const char c = 'c';
            ZelStringInsert(x.get(), ZelStringCStr(x.get()) + 3, &c);
        },
        "Assertion failed: \\(pos <= x->size\\), function ZelStringInsert, file Utils/ZelString, line [0-9]+");
}

} // namespace
