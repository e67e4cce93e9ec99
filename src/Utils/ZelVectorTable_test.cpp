// The vector family over a table of element calls (ZEL_VECTOR_DEFINE_TABLE): the routines that
// every such instance shares must do exactly what the routines compiled for one element type do.
// Each case runs one seeded sequence of operations, with allocation requests refused along the
// way, on an instance of each kind and compares what they did call by call.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Utils/ZelString.h"
#include "Utils/ZelVector.h"
#include "Utils/ZelVectorImpl.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"

// Records that own memory (copies can fail); one type per instance, all of the same layout.
extern "C" {
typedef struct ZelTestTypedCopied { ZelString text; } ZelTestTypedCopied;
typedef struct ZelTestTypedMoved { ZelString text; } ZelTestTypedMoved;
typedef struct ZelTestTableCopied { ZelString text; } ZelTestTableCopied;
typedef struct ZelTestTableMoved { ZelString text; } ZelTestTableMoved;
ZEL_VECTOR_DECLARE(ZelTestTypedCopied)
ZEL_VECTOR_DECLARE(ZelTestTypedMoved)
ZEL_VECTOR_DECLARE(ZelTestTableCopied)
ZEL_VECTOR_DECLARE(ZelTestTableMoved)
}

namespace {

// What the element calls were asked to do, so that both kinds are seen to make the same calls.
struct TableCalls {
    int copies = 0, assigns = 0, destroys = 0, swaps = 0;
    bool operator==(const TableCalls &) const = default;
};
TableCalls gTableCalls;

// Moved: the elements may change address by their bytes (growth then copies none of them).
template <class T, bool Moved>
struct TableItemTraits {
    using Type = T;
    static constexpr bool kRelocatable = Moved;
    static bool Copy(T *slot, const T *src)
    {
        ++gTableCalls.copies;
        return ZelStringConstructCopy(&slot->text, &src->text) != nullptr;
    }
    static bool Assign(T *x, const T *src)
    {
        ++gTableCalls.assigns;
        return ZelStringAssign(&x->text, &src->text) != nullptr;
    }
    static void Destroy(T *x)
    {
        ++gTableCalls.destroys;
        ZelStringDestruct(&x->text);
    }
    static void Swap(T *a, T *b)
    {
        ++gTableCalls.swaps;
        ZelString t = a->text;
        a->text = b->text;
        b->text = t;
    }
};

using TypedCopiedTraits = TableItemTraits<ZelTestTypedCopied, false>;
using TypedMovedTraits = TableItemTraits<ZelTestTypedMoved, true>;
using TableCopiedTraits = TableItemTraits<ZelTestTableCopied, false>;
using TableMovedTraits = TableItemTraits<ZelTestTableMoved, true>;

} // namespace

ZEL_VECTOR_DEFINE(ZelTestTypedCopied, TypedCopiedTraits, "Utils/ZelVectorTableTest")
ZEL_VECTOR_DEFINE(ZelTestTypedMoved, TypedMovedTraits, "Utils/ZelVectorTableTest")
ZEL_VECTOR_DEFINE_TABLE(ZelTestTableCopied, TableCopiedTraits, "Utils/ZelVectorTableTest")
ZEL_VECTOR_DEFINE_TABLE(ZelTestTableMoved, TableMovedTraits, "Utils/ZelVectorTableTest")

namespace {

// An instance's operations, so that one driver runs every instance.
template <class V, class T>
struct TableOps {
    V *(*construct)(V *, ZelAllocator *);
    V *(*constructN)(V *, ZelSizeT, const T *, ZelAllocator *);
    V *(*constructCopy)(V *, const V *);
    V *(*constructRange)(V *, const T *, const T *, ZelAllocator *);
    void (*destruct)(V *);
    V *(*assign)(V *, const V *);
    ZelBool (*reserve)(V *, ZelSizeT);
    void (*clear)(V *);
    ZelBool (*pushBack)(V *, const T *);
    void (*popBack)(V *);
    T *(*insert)(V *, T *, const T *);
    ZelBool (*insertN)(V *, T *, ZelSizeT, const T *);
    ZelBool (*insertRange)(V *, T *, const T *, const T *);
    T *(*erase)(V *, T *);
    T *(*eraseRange)(V *, T *, T *);
    ZelBool (*resize)(V *, ZelSizeT, const T *);
    ZelBool (*swap)(V *, V *);
};

#define ZEL_TABLE_TEST_OPS(T)                                                                                        \
    TableOps<ZelVector_##T, T>                                                                                      \
    {                                                                                                          \
        ZelVector_##T##Construct, ZelVector_##T##ConstructN, ZelVector_##T##ConstructCopy,                     \
            ZelVector_##T##ConstructRange, ZelVector_##T##Destruct, ZelVector_##T##Assign,                     \
            ZelVector_##T##Reserve, ZelVector_##T##Clear, ZelVector_##T##PushBack, ZelVector_##T##PopBack,     \
            ZelVector_##T##Insert, ZelVector_##T##InsertN, ZelVector_##T##InsertRange, ZelVector_##T##Erase,   \
            ZelVector_##T##EraseRange, ZelVector_##T##Resize, ZelVector_##T##Swap                              \
    }

template <class V>
std::vector<std::string> TableContents(const V *v)
{
    std::vector<std::string> out;
    for (auto *e = v->begin; e != v->end; ++e) out.emplace_back(ZelStringCStr(&e->text), ZelStringLength(&e->text));
    return out;
}

// One line per step: the operation, its result, the contents and capacity after it, the calls it
// made and what the allocators hold.
template <class V, class T>
std::vector<std::string> RunTableSteps(const TableOps<V, T> &ops, unsigned seed)
{
    std::vector<std::string> trace;
    std::mt19937 rng(seed);
    ZelLedgerAllocator ledger, other;
    V v, w;
    ops.construct(&v, ledger);
    ops.construct(&w, other);
    std::vector<std::string> model, wModel;
    for (int step = 0; step < 400; ++step) {
        const ZelSizeT n = model.size();
        auto pick = [&](ZelSizeT hi) { return ZelSizeT(rng() % (hi + 1)); };
        // A value of its own (on the other allocator, so that its copies can be refused apart
        // from the vector's blocks), or one of the vector's elements.
        T own;
        // The draws are named so that every compiler makes them in one order (the operands of +
        // are evaluated in an unspecified order): the sequence of a seed is the same everywhere.
        const unsigned number = rng() % 1000;
        const unsigned tail = rng() % 40;
        const std::string text = "value " + std::to_string(number) + std::string(tail, 'x');
        EXPECT_NE(ZelStringConstructCStr(&own.text, text.c_str(), other), nullptr);
        const bool fromItself = n != 0 && rng() % 4 == 0;
        const ZelSizeT at = fromItself ? pick(n - 1) : 0;
        const T *value = fromItself ? v.begin + at : &own;
        const std::string valueText = fromItself ? model[at] : text;
        // Refuse one of the next requests on either allocator now and then.
        if (rng() % 3 == 0) (rng() % 2 ? ledger : other).refuseNth(1 + rng() % 3);
        gTableCalls = TableCalls{};
        const int op = int(rng() % 12);
        bool ok = true;
        std::vector<std::string> expect = model;
        switch (op) {
        case 0:
            ok = ops.pushBack(&v, value);
            expect.push_back(valueText);
            break;
        case 1: {
            ZelSizeT pos = pick(n);
            ok = ops.insert(&v, v.begin + pos, value) != nullptr;
            expect.insert(expect.begin() + pos, valueText);
            break;
        }
        case 2: {
            ZelSizeT pos = pick(n), k = pick(3);
            ok = ops.insertN(&v, v.begin + pos, k, value);
            expect.insert(expect.begin() + pos, k, valueText);
            break;
        }
        case 3: {
            ZelSizeT pos = pick(n), first = pick(n), last = first + pick(n - first);
            ok = ops.insertRange(&v, v.begin + pos, v.begin + first, v.begin + last);
            expect.insert(expect.begin() + pos, model.begin() + first, model.begin() + last);
            break;
        }
        case 4:
            if (n != 0) {
                ZelSizeT pos = pick(n - 1);
                ops.erase(&v, v.begin + pos);
                expect.erase(expect.begin() + pos);
            }
            break;
        case 5: {
            ZelSizeT first = pick(n), last = first + pick(n - first);
            ops.eraseRange(&v, v.begin + first, v.begin + last);
            expect.erase(expect.begin() + first, expect.begin() + last);
            break;
        }
        case 6: {
            ZelSizeT size = pick(n + 5);
            ok = ops.resize(&v, size, value);
            expect.resize(size, valueText);
            break;
        }
        case 7:
            ok = ops.reserve(&v, pick(2 * n + 4));
            break;
        case 8:
            if (n != 0) {
                ops.popBack(&v);
                expect.pop_back();
            }
            break;
        case 9:
            // Across two allocators: the records cannot simply be exchanged.
            ok = ops.swap(&v, &w);
            if (ok) {
                expect = wModel;
                wModel = model;
            }
            break;
        case 10:
            // In place, a refused element assignment leaves w valid and partly assigned.
            ok = ops.assign(&w, &v) != nullptr;
            wModel = ok ? model : TableContents(&w);
            break;
        default: {
            // Assign over a live vector: a refusal may leave it partly assigned, but valid.
            ok = ops.assign(&v, &w) != nullptr;
            expect = wModel;
            break;
        }
        }
        const bool refused = ledger.refusals() + other.refusals() != 0;
        ledger.refuseNone();
        other.refuseNone();
        ledger.resetCounters();
        other.resetCounters();
        EXPECT_EQ(ok, !refused) << "seed " << seed << " step " << step << " op " << op;
        if (ok) {
            EXPECT_EQ(TableContents(&v), expect) << "seed " << seed << " step " << step << " op " << op;
            model = expect;
        } else if (op != 11) {
            // A refused operation leaves the vector as it was.
            EXPECT_EQ(TableContents(&v), model) << "seed " << seed << " step " << step << " op " << op;
        } else {
            model = TableContents(&v);
        }
        EXPECT_EQ(TableContents(&w), wModel) << "seed " << seed << " step " << step << " op " << op;
        ZelStringDestruct(&own.text);
        trace.push_back(std::to_string(op) + (ok ? " ok " : " refused ") + std::to_string(v.end - v.begin) + "/" +
                        std::to_string(v.capEnd - v.begin) + " " + std::to_string(w.capEnd - w.begin) + " calls " +
                        std::to_string(gTableCalls.copies) + " " + std::to_string(gTableCalls.assigns) + " " +
                        std::to_string(gTableCalls.destroys) + " " + std::to_string(gTableCalls.swaps) + " held " +
                        std::to_string(ledger.outstanding()) + " " + std::to_string(other.outstanding()));
    }
    // Copies of the whole vector, and construction from a range and of n copies.
    V c, r, f;
    EXPECT_NE(ops.constructCopy(&c, &v), nullptr);
    EXPECT_EQ(TableContents(&c), model);
    EXPECT_NE(ops.constructRange(&r, v.begin, v.end, other), nullptr);
    EXPECT_EQ(TableContents(&r), model);
    T one;
    EXPECT_NE(ZelStringConstructCStr(&one.text, "one", other), nullptr);
    EXPECT_NE(ops.constructN(&f, 3, &one, ledger), nullptr);
    EXPECT_EQ(TableContents(&f), (std::vector<std::string>{"one", "one", "one"}));
    ZelStringDestruct(&one.text);
    ops.clear(&f);
    EXPECT_EQ(f.begin, f.end);
    for (V *x : {&v, &w, &c, &r, &f}) ops.destruct(x);
    EXPECT_EQ(ledger.outstanding(), 0u);
    EXPECT_EQ(other.outstanding(), 0u);
    return trace;
}

TEST(ZelVectorTable, SameStepsAsTheRoutinesOfOneType)
{
    for (unsigned seed : {1u, 20240611u, 77u}) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(RunTableSteps(ZEL_TABLE_TEST_OPS(ZelTestTableCopied), seed), RunTableSteps(ZEL_TABLE_TEST_OPS(ZelTestTypedCopied), seed));
        EXPECT_EQ(RunTableSteps(ZEL_TABLE_TEST_OPS(ZelTestTableMoved), seed), RunTableSteps(ZEL_TABLE_TEST_OPS(ZelTestTypedMoved), seed));
    }
}

// The table carries whether elements may move by their bytes: growth copies none of them then.
TEST(ZelVectorTable, GrowthMovesRelocatableElementsByTheirBytes)
{
    ZelLedgerAllocator ledger;
    auto grow = [&](auto ops) {
        using V = std::remove_pointer_t<decltype(ops.construct(nullptr, nullptr))>;
        using T = std::remove_pointer_t<decltype(V{}.begin)>;
        V v;
        ops.construct(&v, ledger);
        T item;
        EXPECT_NE(ZelStringConstructCStr(&item.text, "item", ledger), nullptr);
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(ops.pushBack(&v, &item));
        const char *firstText = v.begin[0].text.buf;
        gTableCalls = TableCalls{};
        EXPECT_TRUE(ops.pushBack(&v, &item)); // 2 -> 4
        const TableCalls calls = gTableCalls;
        EXPECT_EQ(TableContents(&v), (std::vector<std::string>{"item", "item", "item"}));
        const bool kept = v.begin[0].text.buf == firstText;
        ops.destruct(&v);
        ZelStringDestruct(&item.text);
        return std::make_pair(calls, kept);
    };
    auto [moved, movedKept] = grow(ZEL_TABLE_TEST_OPS(ZelTestTableMoved));
    EXPECT_EQ(moved, (TableCalls{1, 0, 0, 0}));
    EXPECT_TRUE(movedKept);
    auto [copied, copiedKept] = grow(ZEL_TABLE_TEST_OPS(ZelTestTableCopied));
    EXPECT_EQ(copied, (TableCalls{3, 0, 2, 0}));
    EXPECT_FALSE(copiedKept);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelVectorTableDeathTest, AssertionsNameTheInstance)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelTestTableCopied v;
    ZelVector_ZelTestTableCopiedConstruct(&v, ledger);
    EXPECT_DEATH(ZelVector_ZelTestTableCopiedErase(&v, v.begin),
                 ZelAssertionRegex("(pos >= x->begin) && (pos < x->end)", "ZelVector_ZelTestTableCopiedErase",
                                   "Utils/ZelVectorTableTest"));
    EXPECT_DEATH(ZelVector_ZelTestTableCopiedPopBack(&v),
                 ZelAssertionRegex("x->end != x->begin", "ZelVector_ZelTestTableCopiedPopBack", "Utils/ZelVectorTableTest"));
}

} // namespace
