// The vector family on string elements (Utils/ZelStringVector): elements own memory, and
// their copies and assignments can fail.
#include "Utils/ZelStringVector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"

namespace {

using StrVec = ZelVector_ZelString;
// The file part that the death tests at the end expect inside every assertion message; it carries
// no extension because the messages name the file that way.
const char *const kStrVecFile = "Utils/ZelStringVector";

// Copies by pointer and length, so zero bytes inside a string survive. A vector whose begin equals
// its end, null pointers included, gives an empty result.
std::vector<std::string> Contents(const StrVec *v)
{
    std::vector<std::string> out;
    for (const ZelString *s = v->begin; s != v->end; ++s) out.emplace_back(ZelStringCStr(s), ZelStringLength(s));
    return out;
}

ZelSizeT Capacity(const StrVec *v) { return ZelVector_ZelStringCapacity(v); }

// A string value of the test; destructed at the end of its scope.
struct StrVecItem {
    ZelString s;
    // Takes data and size rather than a C string, so the text may hold zero bytes. The check is an
    // EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    StrVecItem(const std::string &text, ZelAllocator *a) { EXPECT_NE(ZelStringConstructCStrLen(&s, text.data(), ZelUint(text.size()), a), nullptr); }
    ~StrVecItem() { ZelStringDestruct(&s); }
    // A copied item would hold the same record twice, and both destructors would give back the one
    // block.
    StrVecItem(const StrVecItem &) = delete;
    StrVecItem &operator=(const StrVecItem &) = delete;
    // Makes &item yield the string record, so an item can be handed straight to the vector
    // functions. Taking the address of the item itself would need std::addressof.
    const ZelString *operator&() const { return &s; }
};

// A vector of the given texts with capacity exactly cap; its strings on the same allocator.
void Make(StrVec *v, ZelAllocator *a, const std::vector<std::string> &values, ZelSizeT cap)
{
    ZelVector_ZelStringConstruct(v, a);
    // Reserving first keeps the pushes below from growing the block, which is what lets the final
    // capacity equal cap. cap must therefore be at least the number of values.
    ASSERT_TRUE(ZelVector_ZelStringReserve(v, cap));
    for (const std::string &t : values) {
        // Copies go to the allocator of the string they copy, so building the temporary on a puts
        // the element on a too. The temporary is gone after each round: two non-empty texts leave
        // three blocks outstanding, the vector's and one per element.
        StrVecItem s(t, a);
        ASSERT_TRUE(ZelVector_ZelStringPushBack(v, &s));
    }
    ASSERT_EQ(Capacity(v), cap);
}

std::vector<std::string> Texts(int n, const char *prefix = "s")
{
    // Texts(5, "b") gives b0, b1, b2, b3, b4: distinct and non-empty, so each string owns a block
    // and a misplaced element shows.
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// The record and every element's own block and text: equal snapshots mean nothing was touched.
struct StrVecSnapshot {
    ZelAllocator *allocator;
    ZelString *begin, *end, *capEnd;
    // Pairs each string's block address with its text. A string that was freed and rebuilt with
    // equal text would still differ in the address.
    std::vector<std::pair<const char *, std::string>> elements;
    explicit StrVecSnapshot(const StrVec *v) : allocator(v->allocator), begin(v->begin), end(v->end), capEnd(v->capEnd)
    {
        for (const ZelString *s = v->begin; s != v->end; ++s) elements.emplace_back(s->buf, std::string(ZelStringCStr(s), s->size));
    }
    // Compares member by member. The saved addresses are compared and not followed, so a snapshot
    // may outlive the blocks it describes.
    bool operator==(const StrVecSnapshot &) const = default;
};

// Runs op again and again, refusing its first request, then its second, and so on, until a round
// passes with no refusal. A push that needs a block and a copy takes three rounds: k=1 refuses the
// block, k=2 the copy, k=3 hits nothing and ends the loop.
template <class Setup, class Op, class Teardown>
void ForEachStrVecRefusal(Setup setup, Op op, Teardown teardown)
{
    for (std::size_t k = 1;; ++k) {
        ZelLedgerAllocator ledger;
        // The setup runs before the refusal is armed, so k counts the requests made by op and not
        // those that build its input.
        setup(ledger);
        ledger.refuseNth(k);
        bool ok = op(ledger);
        bool refused = ledger.refusals() != 0;
        ledger.refuseNone();
        // The strings live outside this loop but their blocks belong to this round's ledger, so
        // they must be given back before the ledger goes out of scope.
        teardown();
        // Checks both directions: an operation may not hide a refusal, and it may not fail without
        // one.
        EXPECT_EQ(ok, !refused) << "refusal of request " << k;
        if (!refused) break;
        // Stops the loop if an operation keeps making requests without end.
        ASSERT_LT(k, 1000u);
    }
}

// Growth moves the strings into the new block as they are: their texts keep their blocks, and
// only the appended string is a new copy (one request for the block, one for the copy).
TEST(ZelStringVector, GrowthMovesEveryStringWithItsText)
{
    ZelLedgerAllocator ledger;
    StrVec v;
    Make(&v, ledger, {"alpha", "beta"}, 2);
    // Kept as plain addresses for comparison after the growth; the old element array is gone by
    // then, but the text blocks are expected to be the same ones.
    const char *oldBufs[] = {v.begin[0].buf, v.begin[1].buf};
    const ZelString *oldElements = v.begin;
    StrVecItem gamma("gamma", ledger);
    // Four blocks are outstanding here: the vector's, alpha, beta and gamma's own. After the push
    // there are five.
    const std::size_t before = ledger.outstanding();
    ASSERT_TRUE(ZelVector_ZelStringPushBack(&v, &gamma));
    // A full block of 2 doubles to 4, which leaves room for the foreign string pushed later
    // without another growth.
    EXPECT_EQ(Capacity(&v), 4u);
    EXPECT_NE(v.begin, oldElements);
    EXPECT_EQ(Contents(&v), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(v.begin[0].buf, oldBufs[0]);
    EXPECT_EQ(v.begin[1].buf, oldBufs[1]);
    EXPECT_NE(v.begin[2].buf, gamma.s.buf);
    EXPECT_EQ(ledger.outstanding(), before + 1); // the old block went, the new one and the copy came
    // Element copies live on the allocator of the string they copy.
    ZelLedgerAllocator other;
    // This push fits the capacity of 4, so its sole request is the copy, and that request goes to
    // the other ledger although the vector itself lives on the first one.
    StrVecItem foreign("foreign", other);
    ASSERT_TRUE(ZelVector_ZelStringPushBack(&v, &foreign));
    EXPECT_EQ(v.begin[3].allocator, other.get());
    EXPECT_TRUE(other.owns(v.begin[3].buf));
    ZelVector_ZelStringDestruct(&v);
    EXPECT_EQ(other.outstanding(), 1u); // only the test's own string
    // What remains is gamma, which the test still holds; the vector gave back its block and the
    // copies it owned on both ledgers.
    EXPECT_EQ(ledger.outstanding(), 1u);
}

// An element of the vector itself as the value, at every position, with and without room.
TEST(ZelStringVector, InsertOfItsOwnElement)
{
    // Capacity 4 is full, so the insertion moves to a new block while its source sits in the old
    // one. Capacity 8 shifts in place, where the source itself may move: from 3 to pos 1, "dddd"
    // slides to slot 4 and the result is a, dddd, bb, ccc, dddd.
    for (ZelSizeT cap : {4u, 8u}) {
        for (int from = 0; from < 4; ++from) {
            for (int pos = 0; pos <= 4; ++pos) {
                ZelLedgerAllocator ledger;
                StrVec v;
                Make(&v, ledger, {"a", "bb", "ccc", "dddd"}, cap);
                std::vector<std::string> model = Contents(&v);
                model.insert(model.begin() + pos, model[from]);
                ZelString *at = ZelVector_ZelStringInsert(&v, v.begin + pos, v.begin + from);
                ASSERT_NE(at, nullptr);
                // v.begin is read after the call, so the returned pointer must lie in the new
                // block when the vector grew.
                EXPECT_EQ(at, v.begin + pos);
                EXPECT_EQ(Contents(&v), model) << "cap " << cap << " from " << from << " pos " << pos;
                ZelVector_ZelStringDestruct(&v);
            }
        }
    }
}

TEST(ZelStringVector, InsertRangeFromItselfAndFromOutside)
{
    // With 5 elements, capacity 5 forces growth for any non-empty range, while 12 holds even the
    // largest result of 10 and forces the in-place shift.
    for (ZelSizeT cap : {5u, 12u}) {
        for (int first = 0; first <= 5; ++first) {
            // last starts at first, so the empty range is tried at each position as well.
            for (int last = first; last <= 5; ++last) {
                for (int pos = 0; pos <= 5; ++pos) {
                    ZelLedgerAllocator ledger;
                    StrVec v;
                    Make(&v, ledger, {"a", "bb", "ccc", "dddd", "eeeee"}, cap);
                    std::vector<std::string> model = Contents(&v);
                    // std::vector does not accept a range of its own elements for insert, so the
                    // model needs a separate copy. Range 1..3 at pos 2 gives a, bb, bb, ccc, ccc,
                    // dddd, eeeee: the source lies on both sides of the gap.
                    std::vector<std::string> range(model.begin() + first, model.begin() + last);
                    model.insert(model.begin() + pos, range.begin(), range.end());
                    ASSERT_TRUE(ZelVector_ZelStringInsertRange(&v, v.begin + pos, v.begin + first, v.begin + last));
                    EXPECT_EQ(Contents(&v), model) << "cap " << cap << " range " << first << ".." << last << " pos " << pos;
                    ZelVector_ZelStringDestruct(&v);
                }
            }
        }
    }
    // The two shift cases with room, from another vector.
    ZelLedgerAllocator ledger;
    StrVec v, src;
    Make(&src, ledger, {"x", "y", "z"}, 3);
    Make(&v, ledger, {"0", "1", "2", "3", "4", "5"}, 10);
    // Two strings go in before five, so the tail is longer than the gap and part of it moves onto
    // slots that already hold strings.
    ASSERT_TRUE(ZelVector_ZelStringInsertRange(&v, v.begin + 1, src.begin, src.begin + 2)); // 5 after pos
    EXPECT_EQ(Contents(&v), (std::vector<std::string>{"0", "x", "y", "1", "2", "3", "4", "5"}));
    ZelVector_ZelStringDestruct(&v);
    Make(&v, ledger, {"0", "1", "2"}, 10);
    // Three strings go in before one. "2" moves from slot 2 to slot 5, beyond the old end, so some
    // of the new strings land in slots that held none.
    ASSERT_TRUE(ZelVector_ZelStringInsertRange(&v, v.begin + 2, src.begin, src.end)); // 1 after pos
    EXPECT_EQ(Contents(&v), (std::vector<std::string>{"0", "1", "x", "y", "z", "2"}));
    ZelVector_ZelStringDestruct(&v);
    ZelVector_ZelStringDestruct(&src);
}

// Erasing exchanges elements and destroys the erased ones: it never needs memory.
TEST(ZelStringVector, EraseNeverFails)
{
    ZelLedgerAllocator ledger;
    StrVec v;
    Make(&v, ledger, {"a", "bb", "ccc", "dddd", "eeeee", "ffffff"}, 6);
    // The address of the text block of "ccc", used below to tell a moved string from a copied one.
    const char *kept = v.begin[2].buf;
    std::size_t outstanding = ledger.outstanding();
    // From here on any request fails, so the erasures succeed only if they ask for nothing.
    ledger.refuseAll();
    EXPECT_EQ(ZelVector_ZelStringErase(&v, v.begin + 1), v.begin + 1);
    EXPECT_EQ(Contents(&v), (std::vector<std::string>{"a", "ccc", "dddd", "eeeee", "ffffff"}));
    EXPECT_EQ(v.begin[1].buf, kept); // moved, not copied
    // The range is half open: it takes "ccc" and "dddd" and returns the place where "eeeee" now
    // stands.
    EXPECT_EQ(ZelVector_ZelStringEraseRange(&v, v.begin + 1, v.begin + 3), v.begin + 1);
    EXPECT_EQ(Contents(&v), (std::vector<std::string>{"a", "eeeee", "ffffff"}));
    ZelVector_ZelStringErase(&v, v.end - 1);
    ZelVector_ZelStringPopBack(&v);
    EXPECT_EQ(Contents(&v), std::vector<std::string>{"a"});
    // One, two, one and one strings were erased, five text blocks in all. The vector's own block
    // and the text of "a" remain.
    EXPECT_EQ(ledger.outstanding(), outstanding - 5);
    ledger.refuseNone();
    ZelVector_ZelStringDestruct(&v);
}

TEST(ZelStringVector, Equal)
{
    ZelLedgerAllocator ledger;
    StrVec a, b;
    ZelVector_ZelStringConstruct(&a, ledger);
    ZelVector_ZelStringConstruct(&b, ledger);
    // Two vectors that never had a block are equal.
    EXPECT_TRUE(ZelVector_ZelStringEqual(&a, &b));
    // Make constructs the records anew without giving anything back, so they are destructed first.
    ZelVector_ZelStringDestruct(&a);
    ZelVector_ZelStringDestruct(&b);
    Make(&a, ledger, {"a", "b"}, 2);
    // The capacities 2 and 5 differ on purpose; equality looks at the elements alone.
    Make(&b, ledger, {"a", "b"}, 5);
    EXPECT_TRUE(ZelVector_ZelStringEqual(&a, &b));
    StrVecItem c("c", ledger);
    ZelVector_ZelStringPushBack(&b, &c);
    EXPECT_FALSE(ZelVector_ZelStringEqual(&a, &b));
    ZelVector_ZelStringPopBack(&b);
    // Both vectors have two elements again, so this comparison has to find the difference in the
    // text of the second one.
    ASSERT_NE(ZelStringAssign(&b.begin[1], &c.s), nullptr);
    EXPECT_FALSE(ZelVector_ZelStringEqual(&a, &b));
    ZelVector_ZelStringDestruct(&a);
    ZelVector_ZelStringDestruct(&b);
}

TEST(ZelStringVector, AssignAndSwap)
{
    ZelLedgerAllocator la, lb;
    StrVec a, b;
    Make(&a, la, {"one", "two", "three"}, 4);
    Make(&b, lb, {"x"}, 1);
    // Three strings receive one, so the block is large enough and has to stay where it is.
    ZelString *storage = a.begin;
    EXPECT_EQ(ZelVector_ZelStringAssign(&a, &b), &a); // shorter into longer: surplus destroyed
    EXPECT_EQ(Contents(&a), std::vector<std::string>{"x"});
    EXPECT_EQ(a.begin, storage);
    // Four blocks became two: "two" and "three" were destroyed, and "x" fits into the three bytes
    // that "one" had.
    EXPECT_EQ(la.outstanding(), 2u); // the block and the string "one" kept its own block
    EXPECT_EQ(ZelVector_ZelStringAssign(&a, &a), &a);

    // Swap across allocators: each keeps its allocator, contents exchanged by copies.
    ZelVector_ZelStringClear(&b);
    for (const std::string &t : Texts(5, "b")) {
        // Built on lb, the allocator of b, so the swap below has to bring strings across from one
        // allocator to the other.
        StrVecItem s(t, lb);
        ZelVector_ZelStringPushBack(&b, &s);
    }
    ASSERT_TRUE(ZelVector_ZelStringSwap(&a, &b));
    EXPECT_EQ(Contents(&a), Texts(5, "b"));
    EXPECT_EQ(Contents(&b), std::vector<std::string>{"x"});
    EXPECT_TRUE(la.owns(a.begin));
    EXPECT_TRUE(lb.owns(b.begin));
    // The old capacity of 4 cannot hold five strings; the replacement block is sized exactly and
    // not doubled to 8.
    EXPECT_EQ(Capacity(&a), 5u);
    // Swapping back must restore both contents, this time with the longer list moving out of a.
    ASSERT_TRUE(ZelVector_ZelStringSwap(&a, &b));
    EXPECT_EQ(Contents(&b), Texts(5, "b"));
    EXPECT_EQ(Contents(&a), std::vector<std::string>{"x"});
    ZelVector_ZelStringDestruct(&a);
    ZelVector_ZelStringDestruct(&b);
}

// Each allocation request of a constructor or a growing operation refused in turn, the
// element strings on the same ledger: a refusal may hit the block or any string copy. The
// result is a failure, the vector is as it was (its elements' own blocks included), and
// nothing leaks.
TEST(ZelStringVector, RefusalsAnywhereLeaveEverythingAsItWas)
{
    // Plain records shared by all rounds. Each round constructs them on its own ledger and the
    // teardown destructs them, so no round may leave one unconstructed.
    StrVec v, w;
    // Optional, because the string has to be built on each round's ledger and destroyed before
    // that ledger.
    std::optional<StrVecItem> value;
    std::vector<std::string> texts = Texts(5, "t");
    auto teardown = [&] {
        ZelVector_ZelStringDestruct(&v);
        ZelVector_ZelStringDestruct(&w);
        value.reset();
    };

    // Constructors from a source on the ledger.
    struct Ctor {
        const char *name;
        std::function<bool(ZelLedgerAllocator &)> run;
    };
    // ConstructCopy ignores the ledger argument since a copy takes its source's allocator. The
    // range starts at the second element, so a source that does not begin at the vector's start is
    // covered.
    const Ctor ctors[] = {
        {"ConstructN", [&](ZelLedgerAllocator &l) { return ZelVector_ZelStringConstructN(&v, 4, &value->s, l) != nullptr; }},
        {"ConstructCopy", [&](ZelLedgerAllocator &) { return ZelVector_ZelStringConstructCopy(&v, &w) != nullptr; }},
        {"ConstructRange", [&](ZelLedgerAllocator &l) { return ZelVector_ZelStringConstructRange(&v, w.begin + 1, w.end, l) != nullptr; }},
    };
    for (const Ctor &c : ctors) {
        SCOPED_TRACE(c.name);
        ForEachStrVecRefusal([&](ZelLedgerAllocator &l) {
            Make(&w, l, texts, 5);
            value.emplace("value", l);
        }, [&](ZelLedgerAllocator &l) {
            // Counted after the setup, so a constructor that fails must give back its block and
            // the copies it had already made.
            std::size_t before = l.outstanding();
            bool ok = c.run(l);
            if (!ok) {
                EXPECT_EQ(l.outstanding(), before);
                // After a failure there is no vector in v, yet the teardown destructs it; an empty
                // one is put there for that purpose.
                ZelVector_ZelStringConstruct(&v, l);
            }
            return ok;
        }, teardown);
    }

    struct Op {
        const char *name;
        ZelSizeT cap; // of the 4-element vector
        std::function<bool()> run;
    };
    // The capacity picks the path: 4 is full and forces a new block, while 6 and 8 leave room, as
    // 4 + 3 = 7 fits in 8. "Assign larger" brings five strings to a capacity of 4, so it needs a
    // new block and can leave the old contents alone on refusal.
    const Op ops[] = {
        {"Reserve", 4, [&] { return ZelVector_ZelStringReserve(&v, 9); }},
        {"PushBack full", 4, [&] { return ZelVector_ZelStringPushBack(&v, &value->s); }},
        {"PushBack room", 6, [&] { return ZelVector_ZelStringPushBack(&v, &value->s); }},
        {"PushBack own element full", 4, [&] { return ZelVector_ZelStringPushBack(&v, v.begin + 1); }},
        {"Insert full", 4, [&] { return ZelVector_ZelStringInsert(&v, v.begin + 1, &value->s) != nullptr; }},
        {"Insert room inside", 6, [&] { return ZelVector_ZelStringInsert(&v, v.begin + 1, &value->s) != nullptr; }},
        {"Insert room at end", 6, [&] { return ZelVector_ZelStringInsert(&v, v.end, &value->s) != nullptr; }},
        {"InsertN full", 4, [&] { return ZelVector_ZelStringInsertN(&v, v.begin + 2, 3, &value->s); }},
        {"InsertN room", 8, [&] { return ZelVector_ZelStringInsertN(&v, v.begin + 2, 3, &value->s); }},
        {"InsertRange full", 4, [&] { return ZelVector_ZelStringInsertRange(&v, v.begin + 1, w.begin, w.begin + 3); }},
        {"InsertRange room", 8, [&] { return ZelVector_ZelStringInsertRange(&v, v.begin + 1, w.begin, w.begin + 3); }},
        {"InsertRange own room", 8, [&] { return ZelVector_ZelStringInsertRange(&v, v.begin + 1, v.begin, v.begin + 3); }},
        {"Resize grow", 4, [&] { return ZelVector_ZelStringResize(&v, 7, &value->s); }},
        {"Resize room", 8, [&] { return ZelVector_ZelStringResize(&v, 7, &value->s); }},
        {"Assign larger", 4, [&] { return ZelVector_ZelStringAssign(&v, &w) != nullptr; }},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        // Retaken in every round because each ledger hands out new blocks; optional because a
        // snapshot can only be made from a vector.
        std::optional<StrVecSnapshot> before;
        ForEachStrVecRefusal([&](ZelLedgerAllocator &l) {
            Make(&v, l, {"a", "bb", "ccc", "dddd"}, op.cap);
            Make(&w, l, texts, 5);
            value.emplace("value", l);
            before.emplace(&v);
        }, [&](ZelLedgerAllocator &) {
            bool ok = op.run();
            if (!ok) {
                // Equality includes the block addresses, so undoing a change by rebuilding equal
                // strings would not pass.
                EXPECT_EQ(StrVecSnapshot(&v), *before);
            }
            return ok;
        }, teardown);
    }
}

TEST(ZelStringVector, RefusedSwapAcrossAllocatorsLeavesBoth)
{
    // a receives more: its new block (from a's allocator) and the copies of b's strings (on
    // b's) are made before anything changes. Refuse each of those requests, then none.
    const std::pair<int, std::size_t> refusals[] = {{0, 1}, {1, 1}, {1, 2}, {1, 3}, {-1, 0}};
    // which selects the ledger to refuse, 0 for a's, 1 for b's, -1 for neither, and k the request.
    // {1, 3} refuses the copy of "b3", when a's new block and two copies already exist and have to
    // be given back.
    for (auto [which, k] : refusals) {
        ZelLedgerAllocator la, lb;
        StrVec a, b;
        Make(&a, la, {"a1", "a2"}, 2);
        Make(&b, lb, {"b1", "b2", "b3"}, 3);
        StrVecSnapshot sa(&a), sb(&b);
        if (which == 0) la.refuseNth(k);
        if (which == 1) lb.refuseNth(k);
        bool ok = ZelVector_ZelStringSwap(&a, &b);
        la.refuseNone();
        lb.refuseNone();
        EXPECT_EQ(ok, which < 0);
        if (!ok) {
            EXPECT_EQ(StrVecSnapshot(&a), sa);
            EXPECT_EQ(StrVecSnapshot(&b), sb);
        } else {
            EXPECT_EQ(Contents(&a), (std::vector<std::string>{"b1", "b2", "b3"}));
            EXPECT_EQ(Contents(&b), (std::vector<std::string>{"a1", "a2"}));
            EXPECT_TRUE(la.owns(a.begin));
            // b has capacity 3 and receives two strings, so it needs no new block.
            EXPECT_EQ(b.begin, sb.begin); // b keeps its storage
        }
        ZelVector_ZelStringDestruct(&a);
        ZelVector_ZelStringDestruct(&b);
    }
}

// In place, Assign assigns element by element: a refused string leaves a valid vector holding
// what was assigned so far, and nothing leaks.
TEST(ZelStringVector, RefusedAssignInPlaceLeavesAValidVector)
{
    ZelLedgerAllocator ledger;
    StrVec x, other;
    // Capacity 6 holds the four incoming strings, which selects the in-place path.
    Make(&x, ledger, {"a", "b", "c"}, 6);
    Make(&other, ledger, {"longer 1", "longer 2", "longer 3", "longer 4"}, 4);
    // Each one-byte string must grow for its new text. The first request serves "longer 1" and the
    // second, for "longer 2", is refused; hence the expected longer 1, b, c.
    ledger.refuseNth(2);
    EXPECT_EQ(ZelVector_ZelStringAssign(&x, &other), nullptr);
    ledger.refuseNone();
    EXPECT_EQ(Contents(&x), (std::vector<std::string>{"longer 1", "b", "c"}));
    // The same call works once memory is available, so the half-assigned vector was still usable.
    EXPECT_EQ(ZelVector_ZelStringAssign(&x, &other), &x);
    EXPECT_EQ(Contents(&x), Contents(&other));
    ZelVector_ZelStringDestruct(&x);
    ZelVector_ZelStringDestruct(&other);
}

TEST(ZelStringVector, RandomOperationsMatchStdVector)
{
    // A fixed seed lets a failing step be repeated with the same build.
    std::mt19937 rng(99);
    ZelLedgerAllocator ledger, other;
    StrVec v;
    ZelVector_ZelStringConstruct(&v, ledger);
    std::vector<std::string> model;
    for (int step = 0; step < 3000; ++step) {
        ZelSizeT n = model.size();
        // The upper bound is included, so pick(n) may give the end position and pick(0) gives 0.
        auto pick = [&](ZelSizeT hi) { return ZelSizeT(rng() % (hi + 1)); };
        // Zero to eleven copies of one letter, on either ledger, so empty strings without a block
        // and strings foreign to the vector both occur.
        StrVecItem value(std::string(rng() % 12, char('a' + rng() % 26)), rng() % 2 ? ledger.get() : other.get());
        std::string text(ZelStringCStr(&value.s), value.s.size);
        switch (rng() % 9) {
        case 0:
            ASSERT_TRUE(ZelVector_ZelStringPushBack(&v, &value));
            model.push_back(text);
            break;
        case 1: {
            ZelSizeT pos = pick(n);
            // n is tested first because pick(n - 1) would wrap around for an empty vector.
            bool own = n != 0 && rng() % 2;
            ZelSizeT from = own ? pick(n - 1) : 0;
            // Copied before the insertion, since the model's element may move while it is being
            // inserted.
            std::string inserted = own ? model[from] : text;
            ASSERT_NE(ZelVector_ZelStringInsert(&v, v.begin + pos, own ? v.begin + from : &value.s), nullptr);
            model.insert(model.begin() + pos, inserted);
            break;
        }
        case 2: {
            // The declarators are initialised in order, so last can build on first: with n = 5 and
            // first = 2 it falls in 2..5, and the range may be empty.
            ZelSizeT pos = pick(n), first = pick(n), last = first + pick(n - first);
            std::vector<std::string> range(model.begin() + first, model.begin() + last);
            ASSERT_TRUE(ZelVector_ZelStringInsertRange(&v, v.begin + pos, v.begin + first, v.begin + last));
            model.insert(model.begin() + pos, range.begin(), range.end());
            break;
        }
        case 3:
            if (n != 0) {
                ZelSizeT pos = pick(n - 1);
                ZelVector_ZelStringErase(&v, v.begin + pos);
                model.erase(model.begin() + pos);
            }
            break;
        case 4: {
            ZelSizeT first = pick(n), last = first + pick(n - first);
            ZelVector_ZelStringEraseRange(&v, v.begin + first, v.begin + last);
            model.erase(model.begin() + first, model.begin() + last);
            break;
        }
        case 5: {
            // Any size from 0 to n + 4, so this both shrinks and grows; the value matters only
            // when growing.
            ZelSizeT size = pick(n + 4);
            ASSERT_TRUE(ZelVector_ZelStringResize(&v, size, &value.s));
            model.resize(size, text);
            break;
        }
        case 6: {
            ZelSizeT pos = pick(n), k = pick(3);
            ASSERT_TRUE(ZelVector_ZelStringInsertN(&v, v.begin + pos, k, &value.s));
            model.insert(model.begin() + pos, k, text);
            break;
        }
        case 7: {
            StrVec w;
            // The second vector lives on either ledger, so swaps within one allocator and across
            // two are both drawn.
            ZelVector_ZelStringConstructN(&w, pick(5), &value.s, rng() % 2 ? ledger.get() : other.get());
            std::vector<std::string> wm = Contents(&w);
            ASSERT_TRUE(ZelVector_ZelStringSwap(&v, &w));
            // Checked against the old model before it is replaced: w must now hold what v held.
            ASSERT_EQ(Contents(&w), model);
            model = wm;
            ZelVector_ZelStringDestruct(&w);
            break;
        }
        default: {
            StrVec w;
            // The source is on the other ledger, so the allocator check after the switch also
            // covers assignment.
            ZelVector_ZelStringConstructN(&w, pick(8), &value.s, other);
            ASSERT_NE(ZelVector_ZelStringAssign(&v, &w), nullptr);
            model = Contents(&w);
            ZelVector_ZelStringDestruct(&w);
            break;
        }
        }
        ASSERT_EQ(Contents(&v), model) << "step " << step;
        // Neither a swap nor an assignment may replace the vector's allocator.
        ASSERT_EQ(v.allocator, ledger.get());
    }
    ZelVector_ZelStringDestruct(&v);
}

TEST(ZelStringVectorDeathTest, AssertionsNameTheStringInstance)
{
    ZelLedgerAllocator ledger;
    StrVec v;
    Make(&v, ledger, {"a", "b"}, 2);
    StrVecItem s("s", ledger);
    // EXPECT_DEATH runs its statement in a child process, so v stays intact here and serves all
    // the cases. The end itself is a valid place to insert; one past it is not.
    EXPECT_DEATH(ZelVector_ZelStringInsert(&v, v.end + 1, &s.s),
                 ZelAssertionRegex("(pos >= x->begin) && (pos <= x->end)", "ZelVector_ZelStringInsert", kStrVecFile));
    EXPECT_DEATH(ZelVector_ZelStringInsertN(&v, v.begin - 1, 2, &s.s),
                 ZelAssertionRegex("(pos >= x->begin) && (pos <= x->end)", "ZelVector_ZelStringInsertN", kStrVecFile));
    EXPECT_DEATH(ZelVector_ZelStringInsertRange(&v, v.begin, v.end, v.begin),
                 ZelAssertionRegex("first <= last", "ZelVector_ZelStringInsertRange", kStrVecFile));
    // Unlike insertion, erasing needs an element at the position, so here the end is already
    // refused.
    EXPECT_DEATH(ZelVector_ZelStringErase(&v, v.end),
                 ZelAssertionRegex("(pos >= x->begin) && (pos < x->end)", "ZelVector_ZelStringErase", kStrVecFile));
    EXPECT_DEATH(ZelVector_ZelStringEraseRange(&v, v.end, v.begin),
                 ZelAssertionRegex("first <= last", "ZelVector_ZelStringEraseRange", kStrVecFile));
    // first <= last holds for this range, so the bounds check is what has to stop it.
    EXPECT_DEATH(ZelVector_ZelStringEraseRange(&v, v.begin, v.end + 1),
                 ZelAssertionRegex("(first >= x->begin) && (first <= x->end) && (last >= x->begin) && (last <= x->end)",
                                   "ZelVector_ZelStringEraseRange", kStrVecFile));
    // Left unconstructed, and not destructed, because the constructor runs in the child process
    // alone.
    StrVec r;
    EXPECT_DEATH(ZelVector_ZelStringConstructRange(&r, v.end, v.begin, ledger),
                 ZelAssertionRegex("first <= last", "ZelVector_ZelStringConstructRange", kStrVecFile));
    ZelVector_ZelStringDestruct(&v);
}

// Named list operations, the piecewise formatter and the string set.

namespace ops {

// Inside ops this definition hides the function of the same name in the enclosing namespace.
std::vector<std::string> Contents(const ZelVector_ZelString *v)
{
    std::vector<std::string> out;
    for (const ZelString *s = v->begin; s != v->end; ++s) out.emplace_back(ZelStringCStr(s), ZelStringLength(s));
    return out;
}

using V = std::vector<std::string>;

TEST(ZelStringVectorOps, AddKeepsDuplicatesOutOnlyWhenAsked)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelString v;
    ASSERT_EQ(ZelStringVectorConstruct(&v, ledger), &v);
    EXPECT_EQ(v.begin, nullptr);
    EXPECT_TRUE(ZelStringVectorAddCStr(&v, "abc", true));
    // The first string takes a vector without a block to capacity 2.
    EXPECT_EQ(ZelVector_ZelStringCapacity(&v), 2u);
    EXPECT_TRUE(ZelStringVectorAddCStr(&v, "ABC", true)); // byte-exact: both kept
    const std::size_t before = ledger.allocations();
    ZelString abc;
    ZelStringConstructCStr(&abc, "abc", ledger);
    const std::size_t afterTemp = ledger.allocations();
    // The result is true although nothing is added: it reports that the string is present, not
    // that the vector grew.
    EXPECT_TRUE(ZelStringVectorAdd(&v, &abc, true));
    EXPECT_EQ(ledger.allocations(), afterTemp); // nothing allocated for a duplicate
    // A C string is first turned into a temporary string for the comparison, so even a duplicate
    // costs a request, while the size stays 2.
    EXPECT_TRUE(ZelStringVectorAddCStr(&v, "abc", true));
    EXPECT_GT(ledger.allocations(), afterTemp); // the temporary was still built
    EXPECT_EQ(ZelStringVectorSize(&v), 2u);
    // With the flag off the duplicate goes in as the third string, and the capacity doubles from 2
    // to 4.
    EXPECT_TRUE(ZelStringVectorAdd(&v, &abc, false));
    EXPECT_EQ(Contents(&v), (V{"abc", "ABC", "abc"}));
    EXPECT_EQ(ZelVector_ZelStringCapacity(&v), 4u);
    (void)before;
    ZelStringDestruct(&abc);
    ZelStringVectorDestruct(&v);
}

TEST(ZelStringVectorOps, RemoveTakesOnlyTheFirstEqualString)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelString v;
    ZelStringVectorConstruct(&v, ledger);
    ZelString x;
    ZelStringConstructCStr(&x, "x", ledger);
    EXPECT_FALSE(ZelStringVectorRemove(&v, &x));
    for (const char *s : {"a", "x", "b", "x"}) ASSERT_TRUE(ZelStringVectorAddCStr(&v, s, false));
    // Of a, x, b, x the x at index 1 goes and the later one stays. The next call takes that one,
    // and a third finds nothing and reports false.
    EXPECT_TRUE(ZelStringVectorRemove(&v, &x));
    EXPECT_EQ(Contents(&v), (V{"a", "b", "x"}));
    EXPECT_TRUE(ZelStringVectorRemove(&v, &x));
    EXPECT_FALSE(ZelStringVectorRemove(&v, &x));
    EXPECT_EQ(Contents(&v), (V{"a", "b"}));
    ZelStringDestruct(&x);
    ZelStringVectorDestruct(&v);
}

TEST(ZelStringVectorOps, StackOperations)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelString v;
    ZelStringVectorConstruct(&v, ledger);
    EXPECT_TRUE(ZelStringVectorReserve(&v, 3));
    ZelString s;
    ZelStringConstructCStr(&s, "root", ledger);
    EXPECT_TRUE(ZelStringVectorPushBack(&v, &s));
    // Changing s must not affect "root" on the stack, which the pop below brings back to the top.
    ZelStringAssignCStr(&s, "child");
    EXPECT_TRUE(ZelStringVectorPushBack(&v, &s));
    EXPECT_STREQ(ZelStringCStr(ZelStringVectorBack(&v)), "child");
    ZelStringVectorPopBack(&v);
    EXPECT_STREQ(ZelStringCStr(ZelStringVectorBack(&v)), "root");
    ZelStringVectorClear(&v);
    EXPECT_EQ(ZelStringVectorSize(&v), 0u);
    // Clearing destroys the strings but keeps the reserved block.
    EXPECT_EQ(ZelVector_ZelStringCapacity(&v), 3u);
    ZelStringDestruct(&s);
    ZelStringVectorDestruct(&v);
}

TEST(ZelStringVectorOps, FailuresLeaveTheStrings)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVector_ZelString v;
        ZelStringVectorConstruct(&v, ledger);
        for (const char *s : {"one", "two", "three"}) {
            // Taken before each addition, because a refusal in the second or third one must
            // preserve the strings that went in earlier.
            const V before = Contents(&v);
            if (!ZelStringVectorAddCStr(&v, s, true)) {
                EXPECT_EQ(Contents(&v), before);
            }
        }
        ZelStringVectorDestruct(&v);
    });
}

TEST(ZelStringBuffer, AppendsPiecesAndCountsWhatDidNotFit)
{
    char array[16];
    // Filled with a visible byte so that a missing terminator would show as trailing # signs.
    std::memset(array, '#', sizeof array);
    ZelStringBuffer b = {array, sizeof array, 0};
    EXPECT_EQ(ZelStringBufferPrintf(&b, "%s", "abcdefghijklmnopqrstuvwxyz0123"), 30);
    // Of 30 characters 15 fit beside the terminator, yet used counts all 30, so a caller can learn
    // how much room the whole text needs.
    EXPECT_EQ(b.used, 30u);
    EXPECT_EQ(std::string(array), "abcdefghijklmno");
    // used is already past the end of the array, so this piece writes nothing and is only counted:
    // 30 + 5 = 35.
    EXPECT_EQ(ZelStringBufferPrintf(&b, "%d", 12345), 5);
    EXPECT_EQ(b.used, 35u);
    EXPECT_EQ(std::string(array), "abcdefghijklmno");

    char line[256];
    ZelStringBuffer l = {line, sizeof line, 0};
    ZelStringBufferPrintf(&l, "members:");
    // Each piece continues where used stands: 8 characters for the first, then 2 for each number,
    // 14 in total.
    for (int i = 0; i < 3; ++i) ZelStringBufferPrintf(&l, " %d", i);
    EXPECT_STREQ(line, "members: 0 1 2");
    EXPECT_EQ(l.used, 14u);
}

TEST(ZelStringSet, ConstructAndDestructGiveBackEveryNode)
{
    ZelLedgerAllocator ledger;
    ZelStringSet set;
    ASSERT_EQ(ZelStringSetConstruct(&set, ledger), &set);
    EXPECT_EQ(set.count, 0u);
    EXPECT_EQ(set.header.child[0], nullptr);
    ZelStringSetDestruct(&set);
    // Neither constructing nor destructing an empty set touches the allocator.
    EXPECT_EQ(ledger.requests(), 0u);

    // A small tree built by hand: every node and key is given back once.
    ZelStringSetConstruct(&set, ledger);
    // The memory comes back uninitialised, so the key is constructed in place and both children
    // are cleared by hand; the destructor follows the children.
    auto node = [&](const char *key) {
        auto *n = static_cast<ZelStringSetNode *>(ZelAllocatorAllocate(ledger, sizeof(ZelStringSetNode)));
        ZelStringConstructCStr(&n->key, key, ledger);
        n->child[0] = n->child[1] = nullptr;
        return n;
    };
    ZelStringSetNode *root = node("m"), *l = node("c"), *r = node("t"), *rl = node("p");
    root->child[0] = l;
    root->child[1] = r;
    r->child[0] = rl;
    // The tree hangs from the header's first child: m on top, c and t below it, p to the left of
    // t. That gives leaves, a node with one child and a node with two.
    set.header.child[0] = root;
    set.count = 4;
    ZelStringSetDestruct(&set);
    // Four nodes and four keys, eight blocks, have gone back.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace ops

} // namespace
