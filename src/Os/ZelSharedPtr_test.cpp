#include "Os/ZelSharedPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelSharedPtrInternal.h"
#include "common/ZelLedgerAllocator.h"

namespace {

struct Widget {
    int value;
    std::atomic<int> *deletions;
};

extern "C" {
ZEL_WEAK_PTR_DEFINE(Widget)
}

void DeleteWidget(void *object, ZelAllocator *allocator)
{
    auto *w = static_cast<Widget *>(object);
    if (w->deletions != nullptr) ++*w->deletions;
    ZelAllocatorDeallocate(allocator, w, sizeof(Widget));
}

// A widget in a block of the allocator, owned by a fresh strong handle; false when either
// allocation is refused (then nothing is left behind).
bool MakeWidget(ZelSharedPtr *sp, ZelAllocator *allocator, int value, std::atomic<int> *deletions)
{
    auto *w = static_cast<Widget *>(ZelAllocatorAllocate(allocator, sizeof(Widget)));
    if (w == nullptr) return false;
    w->value = value;
    w->deletions = deletions;
    if (ZelSharedPtrConstruct(sp, w, allocator, DeleteWidget) == nullptr) {
        EXPECT_TRUE(ZelSharedPtrIsEmpty(sp));
        ZelAllocatorDeallocate(allocator, w, sizeof(Widget));
        return false;
    }
    return true;
}

TEST(ThreadsZelSharedPtr, TheLastStrongReferenceRunsTheDeleterAndTheLastWeakOneFreesTheCounts)
{
    ZelLedgerAllocator ledger;
    std::atomic<int> deletions{0};
    ZelSharedPtr a;
    ASSERT_TRUE(MakeWidget(&a, ledger, 7, &deletions));
    EXPECT_EQ(ledger.lastRequestSize(), 8u);
    EXPECT_EQ(a.ref->useCount, 1);
    EXPECT_EQ(a.ref->weakCount, 1);
    EXPECT_EQ(static_cast<Widget *>(ZelSharedPtrGet(&a))->value, 7);

    ZelSharedPtr b;
    ZelSharedPtrConstructCopy(&b, &a);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&a), 2);
    EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(a.ref), 1); // strong references share one weak count

    ZelWeakPtr_Widget w, w2;
    ZelWeakPtr_WidgetConstruct(&w, &a);
    ZelWeakPtr_WidgetConstructCopy(&w2, &w);
    EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(a.ref), 3);
    EXPECT_FALSE(ZelWeakPtr_WidgetExpired(&w));

    ZelSharedPtr locked;
    ASSERT_EQ(ZelWeakPtr_WidgetLock(&w, &locked), &locked);
    EXPECT_EQ(ZelSharedPtrGet(&locked), ZelSharedPtrGet(&a));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&a), 3);
    ZelSharedPtrDestruct(&locked);
    ZelSharedPtrDestruct(&b);
    ZelSharedPtrReset(&a);
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&a));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&a), 0);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(ledger.outstanding(), 1u); // the count block, for the weak references

    EXPECT_TRUE(ZelWeakPtr_WidgetExpired(&w));
    ZelSharedPtr none;
    EXPECT_EQ(ZelWeakPtr_WidgetLock(&w, &none), nullptr);
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&none));
    ZelWeakPtr_WidgetDestruct(&w);
    EXPECT_EQ(ledger.outstanding(), 1u);
    ZelWeakPtr_WidgetReset(&w2);
    EXPECT_EQ(ledger.outstanding(), 0u);
    ZelWeakPtr_WidgetDestruct(&w2); // empty: nothing to release
    ZelSharedPtrDestruct(&a);        // empty: nothing to release
}

TEST(ThreadsZelSharedPtr, AssignmentSharesOrSwitchesObjects)
{
    ZelLedgerAllocator ledger;
    std::atomic<int> deletions{0};
    ZelSharedPtr x, y, z, empty;
    ASSERT_TRUE(MakeWidget(&x, ledger, 1, &deletions));
    ASSERT_TRUE(MakeWidget(&y, ledger, 2, &deletions));
    ZelSharedPtrConstructEmpty(&empty);

    ZelSharedPtrAssign(&x, &x); // the same block: nothing changes
    EXPECT_EQ(ZelSharedPtrGetUseCount(&x), 1);
    ZelSharedPtrConstructCopy(&z, &x);
    ZelSharedPtrAssign(&x, &y); // x leaves widget 1 (still held by z) for widget 2
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&y), 2);
    ZelSharedPtrAssign(&z, &y); // the last reference to widget 1 goes
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&y), 3);
    ZelSharedPtrAssign(&x, &empty);
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&x));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&y), 2);

    ZelWeakPtr_Widget w, v;
    ZelWeakPtr_WidgetConstruct(&w, &y);
    ZelWeakPtr_WidgetConstructEmpty(&v);
    ZelWeakPtr_WidgetAssign(&v, &w);
    ZelWeakPtr_WidgetAssign(&v, &v);
    EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(y.ref), 3);
    ZelSharedPtrDestruct(&z);
    ZelSharedPtrDestruct(&y);
    EXPECT_EQ(deletions, 2);
    ZelWeakPtr_Widget e;
    ZelWeakPtr_WidgetConstructEmpty(&e);
    ZelWeakPtr_WidgetAssign(&v, &e); // v's weak count goes
    ZelWeakPtr_WidgetDestruct(&w);   // and the block with the last one
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ThreadsZelSharedPtr, AnObjectKeepingAWeakReferenceToItselfIsFreedWhole)
{
    struct Self {
        ZelWeakPtr_Widget self;
        Widget widget;
    };
    ZelLedgerAllocator ledger;
    auto *s = static_cast<Self *>(ZelAllocatorAllocate(ledger, sizeof(Self)));
    ASSERT_NE(s, nullptr);
    ZelSharedPtr sp;
    ASSERT_NE(ZelSharedPtrConstruct(&sp, s, ledger, [](void *object, ZelAllocator *allocator) {
                  auto *self = static_cast<Self *>(object);
                  ZelWeakPtr_WidgetDestruct(&self->self);
                  ZelAllocatorDeallocate(allocator, self, sizeof(Self));
              }),
              nullptr);
    ZelWeakPtr_WidgetConstruct(&s->self, &sp);
    EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(sp.ref), 2);
    ZelSharedPtrDestruct(&sp);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ThreadsZelSharedPtr, ConstructionWithoutMemoryLeavesTheObjectToItsCaller)
{
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelSharedPtr sp;
        if (!MakeWidget(&sp, l, 3, nullptr)) return;
        ZelSharedPtrDestruct(&sp);
    });
}

TEST(ThreadsZelSharedPtr, CopiesLocksAndReleasesOnManyThreadsDeleteOnce)
{
    ZelLedgerAllocator ledger; // touched only by construction and by the one final release
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> deletions{0};
        ZelSharedPtr root;
        ASSERT_TRUE(MakeWidget(&root, ledger, round, &deletions));
        ZelWeakPtr_Widget weak;
        ZelWeakPtr_WidgetConstruct(&weak, &root);
        std::vector<ZelSharedPtr> handles(4);
        for (auto &h : handles) ZelSharedPtrConstructCopy(&h, &root);
        ZelSharedPtrDestruct(&root);
        std::atomic<int> locks{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                ZelSharedPtr mine = handles[i];
                for (int k = 0; k < 50; ++k) {
                    ZelSharedPtr copy;
                    ZelSharedPtrConstructCopy(&copy, &mine);
                    EXPECT_EQ(static_cast<Widget *>(ZelSharedPtrGet(&copy))->value, round);
                    ZelSharedPtrDestruct(&copy);
                }
                ZelSharedPtrDestruct(&mine);
            });
            // Lockers race the releases: a lock either fails or holds a live widget.
            threads.emplace_back([&] {
                ZelWeakPtr_Widget w;
                ZelWeakPtr_WidgetConstructCopy(&w, &weak);
                for (int k = 0; k < 50; ++k) {
                    ZelSharedPtr s;
                    if (ZelWeakPtr_WidgetLock(&w, &s) == nullptr) break;
                    EXPECT_EQ(static_cast<Widget *>(ZelSharedPtrGet(&s))->value, round);
                    ++locks;
                    ZelSharedPtrDestruct(&s);
                }
                ZelWeakPtr_WidgetDestruct(&w);
            });
        }
        for (auto &t : threads) t.join();
        EXPECT_EQ(deletions, 1);
        EXPECT_TRUE(ZelWeakPtr_WidgetExpired(&weak));
        ZelWeakPtr_WidgetDestruct(&weak);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

TEST(ZelSharedPtrDeathTest, CountsBelowZeroAndLastWeakReleasesWithUsersStop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ZelSharedPtrRefCount ref = {0, 0};
    EXPECT_DEATH(ZelSharedPtrRefCountDecUseCount(&ref),
                 "Assertion failed: \\(newVal >= 0\\), function ZelSharedPtrRefCountDecUseCount, file "
                 "Os/ZelSharedPtrInline, line [0-9]+");
    EXPECT_DEATH(ZelSharedPtrRefCountDecWeakCount(&ref),
                 "Assertion failed: \\(newVal >= 0\\), function ZelSharedPtrRefCountDecWeakCount, file "
                 "Os/ZelSharedPtrInline, line [0-9]+");
    EXPECT_DEATH(
        {
            ZelLedgerAllocator ledger;
            ZelSharedPtr sp;
            MakeWidget(&sp, ledger, 1, nullptr);
            // A weak handle that never took its count: its release takes the strong handles' one.
            ZelWeakPtr_Widget w;
            w.core = sp;
            ZelWeakPtr_WidgetDestruct(&w);
        },
        "Assertion failed: \\(ZelSharedPtrRefCountGetUseCount\\(w_->ref\\) == 0\\), function "
        "ZelWeakPtr_WidgetDecWeakCount_, file Os/ZelSharedPtrInline, line [0-9]+");
}

// An object in its count block: its deleter destroys, the block goes back whole.
void DestroyWidgetInBlock(void *object, ZelAllocator *)
{
    auto *w = static_cast<Widget *>(object);
    if (w->deletions != nullptr) ++*w->deletions;
}

TEST(ThreadsZelSharedPtr, AnObjectInItsCountBlockIsSharedLikeAnyAndFreedWholeWithTheLastCount)
{
    ZelLedgerAllocator ledger;
    std::atomic<int> deletions{0};
    auto *w = static_cast<Widget *>(ZelSharedPtrBlockAllocate_(ledger, sizeof(Widget)));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ledger.allocations(), 1u);
    EXPECT_EQ(ledger.lastRequestSize(), sizeof(ZelSharedPtrBlock_) + sizeof(Widget));
    w->value = 5;
    w->deletions = &deletions;
    ZelSharedPtr a;
    ASSERT_EQ(ZelSharedPtrConstructInBlock_(&a, w, w, ledger, DestroyWidgetInBlock), &a);
    EXPECT_EQ(ledger.allocations(), 1u); // no count block of its own
    EXPECT_EQ(ZelSharedPtrGet(&a), w);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&a), 1);
    EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(a.ref), 1);

    ZelSharedPtr b;
    ZelSharedPtrConstructCopy(&b, &a);
    ZelWeakPtr_Widget weak;
    ZelWeakPtr_WidgetConstruct(&weak, &a);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&a), 2);
    EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(a.ref), 2);
    ZelSharedPtrDestruct(&a);
    EXPECT_EQ(deletions, 0);
    ZelSharedPtrDestruct(&b);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(ledger.outstanding(), 1u); // the block stays for the weak reference
    EXPECT_TRUE(ZelWeakPtr_WidgetExpired(&weak));
    ZelWeakPtr_WidgetDestruct(&weak);
    EXPECT_EQ(ledger.outstanding(), 0u); // given back once, with the size it was asked for

    // Without weak references the last strong release gives the block back at once.
    auto *v = static_cast<Widget *>(ZelSharedPtrBlockAllocate_(ledger, sizeof(Widget)));
    ASSERT_NE(v, nullptr);
    v->deletions = &deletions;
    ZelSharedPtrConstructInBlock_(&a, v, v, ledger, DestroyWidgetInBlock);
    ZelSharedPtrReset(&a);
    EXPECT_EQ(deletions, 2);
    EXPECT_EQ(ledger.outstanding(), 0u);

    // Something living in the room before the object holds a weak count of its own: the block
    // stays past the object's deleter until that count is dropped too.
    struct Room {
        int tag;
        Widget widget;
    };
    auto *room = static_cast<Room *>(ZelSharedPtrBlockAllocate_(ledger, sizeof(Room)));
    ASSERT_NE(room, nullptr);
    room->widget.deletions = &deletions;
    ZelSharedPtrConstructInBlock_(&a, room, &room->widget, ledger, DestroyWidgetInBlock);
    EXPECT_EQ(ZelSharedPtrGet(&a), &room->widget);
    ZelSharedPtrRefCountIncWeakCount(a.ref);
    ZelSharedPtrDestruct(&a);
    EXPECT_EQ(deletions, 3);
    EXPECT_EQ(ledger.outstanding(), 1u);
    room->tag = 1; // still the caller's room
    ZelSharedPtrBlockRelease_(ledger, room);
    EXPECT_EQ(ledger.outstanding(), 0u);

    // A block that no reference was built on goes back as it came; a refused one is NULL.
    v = static_cast<Widget *>(ZelSharedPtrBlockAllocate_(ledger, sizeof(Widget)));
    ASSERT_NE(v, nullptr);
    ZelSharedPtrBlockFree_(ledger, v);
    EXPECT_EQ(ledger.outstanding(), 0u);
    ledger.refuseNth(1);
    EXPECT_EQ(ZelSharedPtrBlockAllocate_(ledger, sizeof(Widget)), nullptr);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A block whose room starts with the handle that owns its widget, as the schema values keep
// theirs: the handle's room holds a weak count on the block.
struct HandleRoom {
    ZelSharedPtr handle;
    Widget widget;
};

HandleRoom *MakeHandleRoom(ZelAllocator *allocator, int value, std::atomic<int> *deletions)
{
    auto *room = static_cast<HandleRoom *>(ZelSharedPtrBlockAllocate_(allocator, sizeof(HandleRoom)));
    if (room == nullptr) return nullptr;
    room->widget.value = value;
    room->widget.deletions = deletions;
    ZelSharedPtrConstructInOwnBlock_(&room->handle, room, &room->widget, allocator, DestroyWidgetInBlock);
    return room;
}

TEST(ThreadsZelSharedPtr, AHandleInItsBlocksRoomHoldsTheBlockAndTheBlockGoesWithTheLastCount)
{
    ZelLedgerAllocator ledger;
    std::atomic<int> deletions{0};

    // Alone: the object and the block go at once.
    HandleRoom *room = MakeHandleRoom(ledger, 1, &deletions);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&room->handle), 1);
    EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(room->handle.ref), 2); // the strong ones' and the room's
    ZelSharedPtrReleaseInBlock_(&room->handle, ledger, room);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(ledger.outstanding(), 0u);

    // A copy outlives the handle: the object stays with it, then the block goes with it.
    room = MakeHandleRoom(ledger, 2, &deletions);
    ASSERT_NE(room, nullptr);
    ZelSharedPtr copy;
    ZelSharedPtrConstructCopy(&copy, &room->handle);
    ZelSharedPtrReleaseInBlock_(&room->handle, ledger, room);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(static_cast<Widget *>(ZelSharedPtrGet(&copy))->value, 2);
    ZelSharedPtrDestruct(&copy);
    EXPECT_EQ(deletions, 2);
    EXPECT_EQ(ledger.outstanding(), 0u);

    // A weak reference outlives it: the object goes with the handle, the block with the weak one.
    room = MakeHandleRoom(ledger, 3, &deletions);
    ASSERT_NE(room, nullptr);
    ZelWeakPtr_Widget weak;
    ZelWeakPtr_WidgetConstruct(&weak, &room->handle);
    ZelSharedPtrReleaseInBlock_(&room->handle, ledger, room);
    EXPECT_EQ(deletions, 3);
    EXPECT_TRUE(ZelWeakPtr_WidgetExpired(&weak));
    EXPECT_EQ(ledger.outstanding(), 1u);
    ZelWeakPtr_WidgetDestruct(&weak);
    EXPECT_EQ(ledger.outstanding(), 0u);

    // The handle was given another object: that one is released, and the block, whose own
    // object went with the assignment, goes with the room's count.
    room = MakeHandleRoom(ledger, 4, &deletions);
    ASSERT_NE(room, nullptr);
    ZelSharedPtr other;
    ASSERT_TRUE(MakeWidget(&other, ledger, 5, &deletions));
    ZelSharedPtrAssign(&room->handle, &other);
    EXPECT_EQ(deletions, 4);
    EXPECT_EQ(ledger.outstanding(), 3u);
    ZelSharedPtrReleaseInBlock_(&room->handle, ledger, room);
    EXPECT_EQ(ledger.outstanding(), 2u); // the other widget and its counts, still held
    ZelSharedPtrDestruct(&other);
    EXPECT_EQ(deletions, 5);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// An allocator whose count blocks of their own (two 32-bit counts, aligned to 4) start 4 bytes
// past a multiple of 8, so that their counts cannot be read as one word; other requests keep the
// ledger's alignment.
struct OffsetAllocator {
    ZelAllocator base{Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    ZelLedgerAllocator *ledger;
    static ZelSizeT Shift(ZelSizeT size) { return size == sizeof(ZelSharedPtrRefCount) ? 4 : 0; }
    static void *Allocate(ZelAllocator *a, ZelSizeT size)
    {
        auto *self = reinterpret_cast<OffsetAllocator *>(a);
        auto *p = static_cast<char *>(ZelAllocatorAllocate(*self->ledger, size + Shift(size)));
        return p == nullptr ? nullptr : p + Shift(size);
    }
    static void Deallocate(ZelAllocator *a, void *p, ZelSizeT size)
    {
        auto *self = reinterpret_cast<OffsetAllocator *>(a);
        ZelAllocatorDeallocate(*self->ledger, static_cast<char *>(p) - Shift(size), size + Shift(size));
    }
};

// The last release of a reference that holds every count of its block (no copy, no weak
// reference, nothing else in the block's room) ends the object and frees the block without
// changing the counts; any other holder keeps the atomic steps and the block. Each case releases
// one reference while the others hold theirs, then releases those: the object goes once, with
// the last strong reference, and the storage with the last reference of any kind, whether the
// counts can be read as one word or not.
TEST(ThreadsZelSharedPtr, TheLastReleaseFreesAtOnceOnlyWhatNothingElseHolds)
{
    enum Kind { Separate, InBlock, InOwnRoom };
    enum Other { Nothing, ACopy, AWeakReference, ALockedWeakReference };
    const char *kinds[] = {"counts of their own", "object in the count block", "handle in the block's room"};
    const char *others[] = {"nothing else", "a copy", "a weak reference", "a strong reference locked from a dropped weak one"};
    for (bool offset : {false, true}) {
        for (Kind kind : {Separate, InBlock, InOwnRoom}) {
            if (offset && kind != Separate) continue; // a block with its object holds a size word
            for (Other other : {Nothing, ACopy, AWeakReference, ALockedWeakReference}) {
                SCOPED_TRACE(std::string(kinds[kind]) + ", " + others[other] + (offset ? ", unaligned counts" : ""));
                ZelLedgerAllocator ledger;
                OffsetAllocator shifted;
                shifted.ledger = &ledger;
                ZelAllocator *a = offset ? &shifted.base : static_cast<ZelAllocator *>(ledger);
                std::atomic<int> deletions{0};
                ZelSharedPtr sp;
                HandleRoom *room = nullptr;
                if (kind == Separate) {
                    ASSERT_TRUE(MakeWidget(&sp, a, 1, &deletions));
                } else if (kind == InBlock) {
                    auto *w = static_cast<Widget *>(ZelSharedPtrBlockAllocate_(a, sizeof(Widget)));
                    ASSERT_NE(w, nullptr);
                    w->value = 1;
                    w->deletions = &deletions;
                    ZelSharedPtrConstructInBlock_(&sp, w, w, a, DestroyWidgetInBlock);
                } else {
                    room = MakeHandleRoom(a, 1, &deletions);
                    ASSERT_NE(room, nullptr);
                }
                ZelSharedPtr *mine = room != nullptr ? &room->handle : &sp;
                EXPECT_EQ((reinterpret_cast<std::uintptr_t>(mine->ref) % 8) != 0, offset);
                ZelSharedPtr copy;
                ZelSharedPtrConstructEmpty(&copy);
                ZelWeakPtr_Widget weak;
                ZelWeakPtr_WidgetConstructEmpty(&weak);
                if (other == ACopy) ZelSharedPtrConstructCopy(&copy, mine);
                if (other == AWeakReference || other == ALockedWeakReference) ZelWeakPtr_WidgetConstruct(&weak, mine);
                if (other == ALockedWeakReference) {
                    ASSERT_NE(ZelWeakPtr_WidgetLock(&weak, &copy), nullptr);
                    ZelWeakPtr_WidgetReset(&weak);
                }
                const std::size_t held = ledger.outstanding();

                if (room != nullptr)
                    ZelSharedPtrReleaseInBlock_(&room->handle, a, room);
                else
                    ZelSharedPtrDestruct(&sp);
                const bool strongLeft = other == ACopy || other == ALockedWeakReference;
                EXPECT_EQ(deletions, strongLeft ? 0 : 1);
                if (other == Nothing) EXPECT_EQ(ledger.outstanding(), 0u);
                if (strongLeft) {
                    EXPECT_EQ(ledger.outstanding(), held);
                    EXPECT_EQ(static_cast<Widget *>(ZelSharedPtrGet(&copy))->value, 1);
                    EXPECT_EQ(ZelSharedPtrGetUseCount(&copy), 1);
                }
                if (other == AWeakReference) {
                    EXPECT_TRUE(ZelWeakPtr_WidgetExpired(&weak));
                    ZelSharedPtr locked;
                    EXPECT_EQ(ZelWeakPtr_WidgetLock(&weak, &locked), nullptr);
                    EXPECT_NE(ledger.outstanding(), 0u) << "the weak reference holds the counts";
                }
                ZelSharedPtrDestruct(&copy);
                ZelWeakPtr_WidgetDestruct(&weak);
                EXPECT_EQ(deletions, 1);
                EXPECT_EQ(ledger.outstanding(), 0u);
            }
        }
    }
}

TEST(ZelSharedPtrDeathTest, AWeakCountOfABlockBelowZeroStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ZelLedgerAllocator ledger;
            auto *w = static_cast<Widget *>(ZelSharedPtrBlockAllocate_(ledger, sizeof(Widget)));
            w->deletions = nullptr;
            ZelSharedPtr sp;
            ZelSharedPtrConstructInBlock_(&sp, w, w, ledger, DestroyWidgetInBlock);
            ZelSharedPtrRefCount *ref = sp.ref;
            ZelSharedPtrRefCountDecWeakCount(ref);
            ZelSharedPtrRefCountDecWeakCount(ref);
        },
        "Assertion failed: \\(newVal >= 0\\), function ZelSharedPtrRefCountDecWeakCount, file "
        "Os/ZelSharedPtrInline, line [0-9]+");
}

// A widget in a block of its own of `size` bytes of room on `a`, with one strong reference.
ZelSharedPtr WidgetInBlock(ZelAllocator *a, ZelSizeT size)
{
    auto *w = static_cast<Widget *>(ZelSharedPtrBlockAllocate_(a, size));
    ZelSharedPtr sp;
    ZelSharedPtrConstructEmpty(&sp);
    if (w == nullptr) return sp;
    w->value = 0;
    w->deletions = nullptr;
    ZelSharedPtrConstructInBlock_(&sp, w, w, a, DestroyWidgetInBlock);
    return sp;
}

// While a cache is open on a thread, the blocks of its allocator whose last reference goes there
// are kept, one size a slot and a few at most, and serve the next blocks of their size; a block of
// another allocator, of another size for a slot in use, beyond the cache's room, or released on
// another thread goes back to its allocator at once; the drain gives back every kept block with
// the size it was allocated with (the ledger checks it).
TEST(ThreadsZelSharedPtr, BlocksReleasedWhileACacheIsOpenServeTheNextOfTheirSize)
{
    ZelLedgerAllocator ledger;
    ZelLedgerAllocator other;
    ZelSharedPtrBlockCache_ cache{ledger, 0, {}};
    ZelSharedPtrBlockCache_ *outer = zelSharedPtrBlockCache_;
    zelSharedPtrBlockCache_ = &cache;
    const ZelSizeT size = sizeof(Widget) + 8;
    // A slot's other size: the same slot, 8 bytes a slot step.
    const ZelSizeT sameSlot = size + 8 * ZEL_SHARED_PTR_BLOCK_CACHE_SLOTS_;

    ZelSharedPtr a = WidgetInBlock(ledger, size);
    void *first = ZelSharedPtrGet(&a);
    // Held past the strong reference by a weak one: kept as the weak one goes.
    ZelWeakPtr_Widget weak;
    ZelWeakPtr_WidgetConstruct(&weak, &a);
    ZelSharedPtrDestruct(&a);
    EXPECT_EQ(ledger.deallocations(), 0u);
    ZelWeakPtr_WidgetDestruct(&weak);
    EXPECT_EQ(ledger.deallocations(), 0u);
    EXPECT_EQ(cache.count, 1u);

    struct Case {
        const char *what;
        ZelAllocator *allocator;
        ZelSizeT size;
        bool servedByTheKept;  // the allocation takes the kept block
        bool keptAfter;        // its release leaves it in the cache
    };
    const Case cases[] = {
        {"the kept size", ledger, size, true, true},
        {"another size", ledger, size + 8, false, true},
        {"another size for a slot in use", ledger, sameSlot, false, false},
        {"another allocator", other, size, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZelLedgerAllocator &l = c.allocator == other.get() ? other : ledger;
        const std::size_t allocations = l.allocations();
        const std::size_t deallocations = l.deallocations();
        ZelSharedPtr sp = WidgetInBlock(c.allocator, c.size);
        ASSERT_FALSE(ZelSharedPtrIsEmpty(&sp));
        EXPECT_EQ(l.allocations(), allocations + (c.servedByTheKept ? 0 : 1));
        if (c.servedByTheKept) EXPECT_EQ(ZelSharedPtrGet(&sp), first);
        const ZelUint32 kept = cache.count;
        ZelSharedPtrDestruct(&sp);
        EXPECT_EQ(cache.count, kept + (c.keptAfter ? 1 : 0));
        EXPECT_EQ(l.deallocations(), deallocations + (c.keptAfter ? 0 : 1));
    }
    EXPECT_EQ(other.outstanding(), 0u);

    // On another thread nothing is open: its last release frees.
    ZelSharedPtr there = WidgetInBlock(ledger, size + 16);
    const std::size_t before = ledger.deallocations();
    std::thread([&] { ZelSharedPtrDestruct(&there); }).join();
    EXPECT_EQ(ledger.deallocations(), before + 1);

    // The cache's room: blocks beyond it go back.
    std::vector<ZelSharedPtr> many;
    for (ZelUint32 i = 0; i < 2 * ZEL_SHARED_PTR_BLOCK_CACHE_; ++i) many.push_back(WidgetInBlock(ledger, size));
    for (ZelSharedPtr &sp : many) ZelSharedPtrDestruct(&sp);
    EXPECT_EQ(cache.count, ZEL_SHARED_PTR_BLOCK_CACHE_);
    EXPECT_EQ(ledger.outstanding(), ZEL_SHARED_PTR_BLOCK_CACHE_);

    zelSharedPtrBlockCache_ = outer;
    ZelSharedPtrBlockCacheDrain_(&cache);
    EXPECT_EQ(cache.count, 0u);
    EXPECT_EQ(ledger.outstanding(), 0u);
    // Closed: a release frees at once.
    ZelSharedPtr after = WidgetInBlock(ledger, size);
    ZelSharedPtrDestruct(&after);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
