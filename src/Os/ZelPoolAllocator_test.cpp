/*
 * Drives the pool through the general allocator calls and checks what it returns, what it reports
 * and what it takes from its own allocators. Ledger allocators stand behind most pools, so a test
 * can count pages, refuse requests and see whether everything came back. The fixture brings up the
 * log and the pool module around each of its tests; the module, death and thread tests manage the
 * module themselves. Reports are read through a helper that also clears them, so each check sees
 * only what happened since the previous one.
 */
#include "Os/ZelPoolAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelPoolAllocatorInternal.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelHeapAllocator.h"

namespace {

// Turns "no report" into an empty string, so that expecting "" means nothing was reported on this
// thread since the last read.
std::string LastReport()
{
    const char *text = ZelPoolAllocatorTakeLastReport_();
    return text != nullptr ? text : "";
}

// The log comes up first because the pool module registers its category in it, and goes down last.
class ZelPoolAllocatorTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelPoolAllocatorInitialize());
        // Drops a text left on this thread by a test outside the fixture.
        LastReport();
    }
    void TearDown() override
    {
        LastReport(); // a report no check took is not left to a later test of this thread
        ZelPoolAllocatorUninitialize();
        ZelLogUninitialize();
    }

    // Separate ledgers let a test refuse or count pages without touching the pool's state record,
    // and the reverse.
    ZelLedgerAllocator pages_, states_;
    ZelAllocator pool_{};
};

TEST_F(ZelPoolAllocatorTest, SmallBlocksAreServedUpToTheirSize)
{
    ASSERT_EQ(ZelPoolAllocatorConstruct(&pool_, pages_, states_, 1, 8), &pool_);
    // A block size of 1 is raised to 4, so 4 bytes are served and 5 refused.
    EXPECT_EQ(pool_.maxSize, 4u) << "at least 4";
    EXPECT_EQ(ZelAllocatorAllocate(&pool_, 5), nullptr);
    EXPECT_EQ(LastReport(), "Invalid Allocation Size");
    void *p = ZelAllocatorAllocate(&pool_, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(void *), 0u);
    std::memset(p, 0xAB, 4);
    ZelAllocatorDeallocate(&pool_, p, 4);
    EXPECT_EQ(LastReport(), "");
    ZelPoolAllocatorDestruct(&pool_);
    EXPECT_EQ(pool_.allocate, nullptr) << "the record is zeroed";
    EXPECT_EQ(pages_.outstanding() + states_.outstanding(), 0u);
}

TEST_F(ZelPoolAllocatorTest, PagesComeWholeAndSlotsDoNotOverlap)
{
    constexpr ZelUint kBlock = 72, kPerPage = 3;
    ASSERT_EQ(ZelPoolAllocatorConstruct(&pool_, pages_, states_, kBlock, kPerPage), &pool_);
    // Construction takes only the state; pages are fetched on demand.
    EXPECT_EQ(pages_.allocations(), 0u) << "no page before the first allocation";
    std::vector<unsigned char *> blocks;
    // Seven blocks at three to a page: the expected page count runs 1, 1, 1, 2, 2, 2, 3, so a page
    // is added only when the earlier ones are full.
    for (ZelUint i = 0; i < 2 * kPerPage + 1; ++i) {
        blocks.push_back(static_cast<unsigned char *>(ZelAllocatorAllocate(&pool_, kBlock)));
        ASSERT_NE(blocks.back(), nullptr);
        EXPECT_EQ(pages_.allocations(), i / kPerPage + 1) << "allocation " << i;
        // Each block is filled to its full size with its own index, and the bytes are compared
        // only after all are written, so an overlap would show.
        std::memset(blocks.back(), static_cast<int>(i), kBlock);
    }
    const ZelPoolAllocatorState *s = ZelPoolAllocatorValidate_(&pool_);
    ASSERT_NE(s, nullptr);
    // With 8-byte pointers the slot is 72 + 16 = 88 bytes and the page 16 + 3 * 88 = 280.
    EXPECT_EQ(pages_.lastRequestSize(), sizeof(ZelPoolAllocatorPage) + std::size_t{s->slotSize} * kPerPage);
    std::vector<unsigned char *> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) EXPECT_GE(sorted[i + 1] - sorted[i], static_cast<long>(kBlock));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i][0], i) << "no block was written through another";
        EXPECT_EQ(blocks[i][kBlock - 1], i);
    }
    for (unsigned char *b : blocks) ZelAllocatorDeallocate(&pool_, b, kBlock);
    ZelPoolAllocatorDestruct(&pool_);
}

TEST_F(ZelPoolAllocatorTest, FreedSlotsAreReusedFirstInFirstOut)
{
    ASSERT_EQ(ZelPoolAllocatorConstruct(&pool_, pages_, states_, 16, 3), &pool_);
    // Three blocks use up the single page, so the free list is empty and holds just what is freed
    // next.
    void *a = ZelAllocatorAllocate(&pool_, 16), *b = ZelAllocatorAllocate(&pool_, 16), *c = ZelAllocatorAllocate(&pool_, 16);
    ZelAllocatorDeallocate(&pool_, b, 16);
    ZelAllocatorDeallocate(&pool_, a, 16);
    // b was freed before a and so comes back first; a list that reused the latest block would give
    // a.
    EXPECT_EQ(ZelAllocatorAllocate(&pool_, 16), b);
    EXPECT_EQ(ZelAllocatorAllocate(&pool_, 16), a);
    EXPECT_EQ(pages_.allocations(), 1u);
    for (void *p : {a, b, c}) ZelAllocatorDeallocate(&pool_, p, 16);
    ZelPoolAllocatorDestruct(&pool_);
}

TEST_F(ZelPoolAllocatorTest, MisusedFreesAreRefusedAndChangeNothing)
{
    ASSERT_EQ(ZelPoolAllocatorConstruct(&pool_, pages_, states_, 28, 4), &pool_);
    auto *a = static_cast<unsigned char *>(ZelAllocatorAllocate(&pool_, 28));
    auto *b = static_cast<unsigned char *>(ZelAllocatorAllocate(&pool_, 28));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Offset 1 fails the alignment check. With 8-byte pointers the others pass it, but the bytes
    // before them are no slot header, so the test of page and slot boundary must refuse them.
    for (std::size_t offset : {std::size_t{1}, std::size_t{8}, std::size_t{16}, std::size_t{24}}) {
        ZelAllocatorDeallocate(&pool_, b + offset, 28);
        EXPECT_EQ(LastReport(), "Invalid user pointer") << "offset " << offset;
    }
    ZelAllocatorDeallocate(&pool_, a, 28);
    EXPECT_EQ(LastReport(), "");
    // The header still marks the slot free, which is how the second free is recognised.
    ZelAllocatorDeallocate(&pool_, a, 28);
    EXPECT_EQ(LastReport(), "Block is already deallocated");
    // Freeing NULL is allowed and silent.
    ZelAllocatorDeallocate(&pool_, nullptr, 28);
    EXPECT_EQ(LastReport(), "");
    // The pool is as it was: a is handed out once more, after the fresh slots, and b never.
    std::set<void *> handed;
    // The list now holds the page's two fresh slots and then a. Had the second free linked a
    // again, or one at an offset released b, the set would differ or a second page would be
    // needed.
    for (int i = 0; i < 3; ++i) handed.insert(ZelAllocatorAllocate(&pool_, 28));
    EXPECT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed.count(a), 1u);
    EXPECT_EQ(handed.count(b), 0u);
    EXPECT_EQ(pages_.allocations(), 1u);
    // A size above the block size is reported, and the block freed all the same.
    ZelAllocatorDeallocate(&pool_, b, 29);
    EXPECT_EQ(LastReport(), "Invalid Allocation Size");
    // All four slots were out, so the freed b is the only one the pool can give without a new
    // page.
    EXPECT_EQ(ZelAllocatorAllocate(&pool_, 28), b);
    ZelPoolAllocatorDestruct(&pool_);
    EXPECT_EQ(LastReport(), "Pool allocator was destructed with unreleased blocks");
    EXPECT_EQ(pages_.outstanding(), 0u) << "pages go back with blocks still out";
}

TEST_F(ZelPoolAllocatorTest, RefusalsAndUnreleasedBlocksAreLogged)
{
    // The filter names the warning level, and the errors, being more severe, are captured with it.
    ZelLogCapture capture("warning@ZelPoolAllocator");
    ASSERT_EQ(ZelPoolAllocatorConstruct(&pool_, pages_, states_, 16, 4), &pool_);
    void *a = ZelAllocatorAllocate(&pool_, 16);
    EXPECT_EQ(ZelAllocatorAllocate(&pool_, 17), nullptr);
    ZelAllocatorDeallocate(&pool_, a, 16);
    // The second free of the same block supplies the second error record.
    ZelAllocatorDeallocate(&pool_, a, 16);
    // The result is dropped on purpose: one block must still be out when the pool is destructed.
    ZelAllocatorAllocate(&pool_, 16);
    ZelPoolAllocatorDestruct(&pool_);
    ASSERT_EQ(capture.records.size(), 3u);
    EXPECT_EQ(capture.records[0].level, static_cast<ZelUint>(ZEL_LOGLEVEL_ERROR));
    EXPECT_EQ(capture.records[0].message, "Invalid Allocation Size");
    // Refusals carry this fixed name whichever operation made them.
    EXPECT_EQ(capture.records[0].function, "ZelPoolAllocatorStatAdd_");
    EXPECT_EQ(capture.records[0].file, "Os/ZelPoolAllocator");
    EXPECT_EQ(capture.records[1].message, "Block is already deallocated");
    EXPECT_EQ(capture.records[2].level, static_cast<ZelUint>(ZEL_LOGLEVEL_WARNING));
    // The size logged is the slot's: 16 bytes of block and a header of two pointers, 32 with
    // 8-byte pointers.
    EXPECT_EQ(capture.records[2].message,
              "Pool allocator was destructed with 1 unreleased block of size " + std::to_string(16 + 2 * sizeof(void *)));

    // A second pool with two blocks out checks the plural wording; the capture goes on counting,
    // so its warning is the fourth record.
    ZelLedgerAllocator pages, states;
    ZelAllocator pool{};
    ASSERT_EQ(ZelPoolAllocatorConstruct(&pool, pages, states, 16, 4), &pool);
    ZelAllocatorAllocate(&pool, 16);
    ZelAllocatorAllocate(&pool, 16);
    ZelPoolAllocatorDestruct(&pool);
    ASSERT_EQ(capture.records.size(), 4u);
    EXPECT_NE(capture.records[3].message.find("with 2 unreleased blocks of size"), std::string::npos);
}

TEST_F(ZelPoolAllocatorTest, RefusedConstruction)
{
    // With 8-byte pointers the first case needs 16 + 100 * 80 = 8016 bytes against a limit of
    // 1000, and the second more than 2^33. The two zero cases give small pages, so they pass the
    // size check and reach the parameter check behind it.
    struct Case {
        const char *what;
        ZelUint block, perPage;
        ZelSizeT pageMax;
        const char *report;
    } cases[] = {
        {"page above the page allocator's limit", 64, 100, 1000, "Requested Page Is Too Large"},
        {"page size beyond 32 bits", 1u << 20, 1u << 13, ZEL_ALLOCATOR_NO_LIMIT, "Requested Page Is Too Large"},
        {"block size 0", 0, 10, ZEL_ALLOCATOR_NO_LIMIT, "Invalid Construct Parameters"},
        {"no blocks per page", 16, 0, ZEL_ALLOCATOR_NO_LIMIT, "Invalid Construct Parameters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pages_.setMaxSize(c.pageMax);
        EXPECT_EQ(ZelPoolAllocatorConstruct(&pool_, pages_, states_, c.block, c.perPage), nullptr);
        EXPECT_EQ(LastReport(), c.report);
    }
    pages_.setMaxSize(ZEL_ALLOCATOR_NO_LIMIT);
    // With sound parameters, the only thing left to fail is the allocation of the state.
    states_.refuseAll();
    EXPECT_EQ(ZelPoolAllocatorConstruct(&pool_, pages_, states_, 16, 4), nullptr);
    EXPECT_EQ(LastReport(), "Initialization Failed");
    states_.refuseNone();
    EXPECT_EQ(states_.outstanding(), 0u);
}

TEST_F(ZelPoolAllocatorTest, RefusedPageFailsTheAllocationOnly)
{
    ASSERT_EQ(ZelPoolAllocatorConstruct(&pool_, pages_, states_, 16, 2), &pool_);
    pages_.refuseAll();
    EXPECT_EQ(ZelAllocatorAllocate(&pool_, 16), nullptr);
    // The page failure is reported first and then overwritten by this text.
    EXPECT_EQ(LastReport(), "Block allocation failed");
    pages_.refuseNone();
    // The failed attempt left the lists untouched, so the next request simply asks for a page
    // again.
    void *p = ZelAllocatorAllocate(&pool_, 16);
    EXPECT_NE(p, nullptr);
    ZelAllocatorDeallocate(&pool_, p, 16);
    ZelPoolAllocatorDestruct(&pool_);
}

// Breaks one part of the pool at a time and puts it back, so that the final destruct can release
// everything.
TEST_F(ZelPoolAllocatorTest, ValidationRefusesBrokenRecords)
{
    ASSERT_EQ(ZelPoolAllocatorConstruct(&pool_, pages_, states_, 16, 2), &pool_);
    ZelPoolAllocatorState *s = ZelPoolAllocatorValidate_(&pool_);
    ASSERT_NE(s, nullptr);

    // Index 3 is the P of the tag; one wrong character is enough for refusal.
    s->typeTag[3] = 'X';
    EXPECT_EQ(ZelPoolAllocatorValidate_(&pool_), nullptr);
    EXPECT_EQ(LastReport(), "Invalid Allocator Type");
    ZelPoolAllocatorDestruct(&pool_); // refused: nothing is freed
    EXPECT_EQ(states_.outstanding(), 1u);
    s->typeTag[3] = 'P';

    ZelAllocator *pageAllocator = s->pageAllocator;
    // The copy lacks only its allocate function, and the original stays intact for the restore
    // below.
    ZelAllocator broken = *pageAllocator;
    broken.allocate = nullptr;
    s->pageAllocator = &broken;
    EXPECT_EQ(ZelPoolAllocatorValidate_(&pool_), nullptr);
    EXPECT_EQ(LastReport(), "Invalid page allocator");
    s->pageAllocator = pageAllocator;

    // Only the copy loses its data pointer; pool_ still reaches the state.
    ZelAllocator empty = pool_;
    empty.data = nullptr;
    EXPECT_EQ(ZelPoolAllocatorValidate_(&empty), nullptr);
    EXPECT_EQ(LastReport(), "Null Pool Allocator Pointer");
    // Called directly, since the block operations make this check themselves without the
    // validation function.
    EXPECT_EQ(PoolAllocatorAllocate(&empty, 4), nullptr);
    EXPECT_EQ(LastReport(), "Null Pool Allocator Pointer");

    ZelPoolAllocatorUninitialize();
    EXPECT_EQ(ZelPoolAllocatorValidate_(&pool_), nullptr);
    EXPECT_EQ(LastReport(), "Not Initialized");
    // Destruct validates too, so the module must be up again before the pool can be released; the
    // pool's state outlives the gap.
    ASSERT_TRUE(ZelPoolAllocatorInitialize());
    ZelPoolAllocatorDestruct(&pool_);
    EXPECT_EQ(states_.outstanding(), 0u);
}

// Stands outside the fixture because it has to start with the module down.
TEST(ZelPoolAllocatorModule, InitialisedOnceAtATime)
{
    ZelLedgerAllocator pages, states;
    ZelAllocator pool{};
    EXPECT_EQ(ZelPoolAllocatorConstruct(&pool, pages, states, 16, 2), nullptr);
    EXPECT_EQ(LastReport(), "Not Initialized");
    ASSERT_TRUE(ZelPoolAllocatorInitialize());
    EXPECT_FALSE(ZelPoolAllocatorInitialize());
    EXPECT_EQ(LastReport(), "Already Initialized");
    ZelPoolAllocatorUninitialize();
    // The matching release is silent; only the extra one after it is reported.
    EXPECT_EQ(LastReport(), "");
    ZelPoolAllocatorUninitialize();
    EXPECT_EQ(LastReport(), "Not Initialized");
}

// Each statement runs in a child process, so a stopped child leaves this process and its module as
// they were. The first argument of each pattern is the text given to the assertion, which need not
// be the parameter's name.
TEST(ZelPoolAllocatorDeathTest, NullPointersStopTheProcess)
{
    ZelLedgerAllocator ledger;
    ZelAllocator pool{};
    ASSERT_TRUE(ZelPoolAllocatorInitialize());
    EXPECT_DEATH(ZelPoolAllocatorConstruct(nullptr, ledger, ledger, 4, 4),
                 ZelAssertionRegex("poolAlloc", "ZelPoolAllocatorConstruct", "Os/ZelPoolAllocator"));
    EXPECT_DEATH(ZelPoolAllocatorConstruct(&pool, nullptr, ledger, 4, 4),
                 ZelAssertionRegex("pageAlloc", "ZelPoolAllocatorConstruct", "Os/ZelPoolAllocator"));
    EXPECT_DEATH(ZelPoolAllocatorConstruct(&pool, ledger, nullptr, 4, 4),
                 ZelAssertionRegex("stateAlloc", "ZelPoolAllocatorConstruct", "Os/ZelPoolAllocator"));
    EXPECT_DEATH(PoolAllocatorAllocate(nullptr, 4), ZelAssertionRegex("a", "PoolAllocatorAllocate", "Os/ZelPoolAllocator"));
    EXPECT_DEATH(PoolAllocatorDeallocate(nullptr, &pool, 4),
                 ZelAssertionRegex("a", "PoolAllocatorDeallocate", "Os/ZelPoolAllocator"));
    EXPECT_DEATH(ZelPoolAllocatorValidate_(nullptr),
                 ZelAssertionRegex("a", "ZelPoolAllocatorValidate_", "Os/ZelPoolAllocator"));
    ZelPoolAllocatorUninitialize();
}

// The ledger keeps no lock: the threads' pool takes its pages from the process heap.
using zeltest::HeapAllocate;
using zeltest::HeapDeallocate;

TEST(ThreadsZelPoolAllocator, ThreadsNeverShareABlock)
{
    ZelAllocator heap = {HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    ASSERT_TRUE(ZelPoolAllocatorInitialize());
    ZelAllocator pool{};
    ASSERT_EQ(ZelPoolAllocatorConstruct(&pool, &heap, &heap, 32, 16), &pool);
    // At most 4 * 8 = 32 blocks are out at once, which two pages of 16 cover, so the threads keep
    // reusing each other's slots.
    constexpr int kThreads = 4, kRounds = 2000, kHeld = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<unsigned char *> held;
            for (int i = 0; i < kRounds; ++i) {
                auto *p = static_cast<unsigned char *>(ZelAllocatorAllocate(&pool, 32));
                ASSERT_NE(p, nullptr);
                // The thread's number marks the whole block while it is held; a block given to two
                // threads would show the other's number in its first or last byte.
                std::memset(p, t, 32);
                held.push_back(p);
                if (held.size() == kHeld) {
                    for (unsigned char *h : held) {
                        EXPECT_EQ(h[0], t);
                        EXPECT_EQ(h[31], t);
                        ZelAllocatorDeallocate(&pool, h, 32);
                    }
                    held.clear();
                }
            }
            // Returns a partly filled batch. 2000 rounds are exactly 250 batches of 8, so with
            // these numbers nothing is left, but other values would need it.
            for (unsigned char *h : held) ZelAllocatorDeallocate(&pool, h, 32);
        });
    }
    // The pool is destructed only after all threads have ended, since it frees the pages and the
    // lock they use.
    for (auto &t : threads) t.join();
    ZelPoolAllocatorDestruct(&pool);
    // Destruct ran on this thread, so its warning about unreleased blocks would be found here;
    // reports made on the workers would not.
    EXPECT_EQ(LastReport(), "") << "every block came back";
    ZelPoolAllocatorUninitialize();
}

} // namespace
