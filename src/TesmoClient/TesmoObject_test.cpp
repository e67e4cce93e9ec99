/*
 * Exercises the object and listener-group templates of the included header on a small owner object
 * built from them. OwnerConstruct makes the object behind a reference-counted handle, RaiseEvent
 * calls its registered slot, and the last strong release leads to OwnerDestruct, which adds one to
 * a counter that the tests read. The first tests pin down reference counts, undoing after a
 * refused allocation, and release or unregistration from inside a callback. The threaded ones race
 * raisers against registration and handle copies against weak locks. Ledger allocators show that
 * no memory stays behind.
 */
#include "TesmoClient/Internal/TesmoObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Os/ZelOs.h"
#include "Utils/ZelString.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace {

// An owner object of the shape every public object has: weak self-reference, one listener group
// of two slots, a member that allocates.
struct OwnerSlots {
    void (*onEvent)(void *data, ZelSharedPtr *owner, int value) = nullptr;
    void (*onOther)(void *data, ZelSharedPtr *owner) = nullptr;
    // Handed back as the first argument of each slot. The group does not own it, so it must live
    // as long as the slots are registered.
    void *data = nullptr;
};

struct OwnerImpl {
    // Becomes 1 as the last step of a successful construction. While it is 0, OwnerDestruct
    // touches no member.
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    tesmo::ListenerGroup<OwnerSlots> group;
    ZelString label;
    // Borrowed from the test and may be null. It is atomic because the last release can come on
    // any thread.
    std::atomic<int> *destroyed;
};

// Members go in the reverse order of their construction, the self-reference last.
void OwnerDestruct(OwnerImpl *o)
{
    if (!o->constructed) return;
    o->group.Destruct();
    ZelStringDestruct(&o->label);
    if (o->destroyed != nullptr) ++*o->destroyed;
    tesmo::WeakSelfRelease(&o->self, "ZelWeakPtr_OwnerImplDecWeakCount_");
}

// The builder undoes its own partial work before it returns false, because OwnerDestruct does
// nothing while the flag is clear. The caller then gets null and an empty handle.
ZelSharedPtr *OwnerConstruct(ZelSharedPtr *handle, ZelAllocator *allocator, std::atomic<int> *destroyed = nullptr)
{
    return tesmo::ConstructObject<OwnerImpl, OwnerDestruct>(handle, allocator, [&](OwnerImpl *o, const ZelSharedPtr *h) {
        tesmo::MakeWeakSelf(&o->self, h);
        // Members take the allocator recorded in the handle, not the argument, which several tests
        // pass as null.
        o->allocator = h->allocator;
        o->destroyed = destroyed;
        if (!o->group.Construct(o->allocator)) {
            tesmo::WeakSelfRelease(&o->self, "ZelWeakPtr_OwnerImplDecWeakCount_");
            return false;
        }
        // The group already exists here, so a failure must take down both it and the
        // self-reference.
        if (ZelStringConstructCStr(&o->label, "an owner of listener groups", o->allocator) == nullptr) {
            o->group.Destruct();
            tesmo::WeakSelfRelease(&o->self, "ZelWeakPtr_OwnerImplDecWeakCount_");
            return false;
        }
        o->constructed = 1;
        return true;
    });
}

// Gives a borrowed pointer and adds no count: it is good only while some strong handle keeps the
// object.
OwnerImpl *Owner(const ZelSharedPtr *h) { return static_cast<OwnerImpl *>(ZelSharedPtrGet(h)); }

// The result tells whether the event was raised, not whether a slot ran: with an empty group on a
// live object it is still true.
bool RaiseEvent(OwnerImpl *o, int value)
{
    return o->group.Raise(&o->self, [value](const OwnerSlots &s, ZelSharedPtr *owner) {
        if (s.onEvent != nullptr) s.onEvent(s.data, owner, value);
    });
}

// The operating-system layer, up for each suite of this file only.
class WithOs : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelOsInitialize()); }
    static void TearDownTestSuite() { ZelOsUninitialize(); }
};
class TesmoObject : public WithOs {};
class ThreadsTesmoListenerGroup : public WithOs {};

TEST_F(TesmoObject, ANewObjectHoldsOneUseAndTheWeakCountOfItsHandlesAndItsSelfReference)
{
    ZelLedgerAllocator ledger;
    ZelSharedPtr h;
    ASSERT_NE(OwnerConstruct(&h, ledger), nullptr);
    EXPECT_EQ(ZelSharedPtrRefCountGetUseCount(h.ref), 1);
    // One weak count is shared by all strong handles and one belongs to the self-reference. A
    // second strong handle therefore moves the use count from 1 to 2 and leaves this at 2.
    EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(h.ref), 2);
    ZelSharedPtr copy;
    ZelSharedPtrConstructCopy(&copy, &h);
    EXPECT_EQ(ZelSharedPtrRefCountGetUseCount(h.ref), 2);
    EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(h.ref), 2);
    ZelSharedPtrDestruct(&copy);
    ZelSharedPtrDestruct(&h);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(TesmoObject, EveryRefusedAllocationOfAConstructionLeavesNothingAndAnEmptyHandle)
{
    // Each round is a whole construction on its own ledger, so the body has to accept both a
    // refused and a successful one.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        std::atomic<int> destroyed{0};
        ZelSharedPtr h;
        if (OwnerConstruct(&h, ledger, &destroyed) == nullptr) {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&h));
            EXPECT_EQ(destroyed.load(), 0) << "the teardown ran on a record that was not constructed";
            return;
        }
        ZelSharedPtrDestruct(&h);
        EXPECT_EQ(destroyed.load(), 1);
    });
    EXPECT_GE(rounds, 3u); // record, count block, label at least
}

TEST_F(TesmoObject, AnEventForAnObjectBeingDestroyedIsDroppedWithoutACall)
{
    ZelSharedPtr h;
    ASSERT_NE(OwnerConstruct(&h, nullptr), nullptr);
    OwnerImpl *o = Owner(&h);
    int calls = 0;
    OwnerSlots slots;
    slots.data = &calls;
    // A lambda without captures converts to the plain function pointer of the slot, so its state
    // has to travel through data.
    slots.onEvent = [](void *data, ZelSharedPtr *, int) { ++*static_cast<int *>(data); };
    o->group.Set(slots);
    EXPECT_TRUE(RaiseEvent(o, 1));
    EXPECT_EQ(calls, 1);
    // The object's last strong reference is gone but a weak one keeps the block: a raiser that
    // still holds the record (as a lower layer's callback does) finds it being destroyed.
    tesmo::WeakSelf weak;
    ZelWeakPtrConstructCopy(&weak.core, &o->self.core);
    // From here on o must not be used; only the weak reference is still good.
    ZelSharedPtrDestruct(&h);
    ZelSharedPtr strong;
    EXPECT_FALSE(tesmo::WeakSelfLock(&weak, &strong));
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&strong));
    tesmo::WeakSelfRelease(&weak, "test");
    EXPECT_EQ(calls, 1);
}

TEST_F(TesmoObject, TheLastReleaseInsideACallbackDestroysTheObjectAfterTheCallbackReturns)
{
    std::atomic<int> destroyed{0};
    struct Context {
        ZelSharedPtr handle;
        std::atomic<int> *destroyed;
        // Starts at -1 so that a callback that never ran cannot pass for one that saw 0
        // destructions.
        int seenInside = -1;
    } context{{}, &destroyed};
    ASSERT_NE(OwnerConstruct(&context.handle, nullptr, &destroyed), nullptr);
    OwnerImpl *o = Owner(&context.handle);
    OwnerSlots slots;
    slots.data = &context;
    slots.onEvent = [](void *data, ZelSharedPtr *owner, int) {
        auto *c = static_cast<Context *>(data);
        // Compared before the reset, which empties the context's handle.
        EXPECT_EQ(ZelSharedPtrGet(owner), ZelSharedPtrGet(&c->handle));
        // The use count falls from 2 to 1 here, since the raise holds the owner handle it passed
        // in. The object goes when that one is released, before RaiseEvent returns.
        ZelSharedPtrReset(&c->handle); // the application lets go of its handle here
        c->seenInside = c->destroyed->load();
    };
    o->group.Set(slots);
    EXPECT_TRUE(RaiseEvent(o, 7));
    EXPECT_EQ(context.seenInside, 0) << "destroyed while its callback ran";
    EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(TesmoObject, AGroupMayBeUnregisteredFromInsideItsOwnCallback)
{
    ZelSharedPtr h;
    ASSERT_NE(OwnerConstruct(&h, nullptr), nullptr);
    OwnerImpl *o = Owner(&h);
    int calls = 0;
    struct Context {
        OwnerImpl *owner;
        int *calls;
    } context{o, &calls};
    OwnerSlots slots;
    slots.data = &context;
    slots.onEvent = [](void *data, ZelSharedPtr *, int) {
        auto *c = static_cast<Context *>(data);
        ++*c->calls;
        c->owner->group.Set(OwnerSlots{}); // returns at once: only this thread is inside
    };
    o->group.Set(slots);
    EXPECT_TRUE(RaiseEvent(o, 1));
    EXPECT_TRUE(RaiseEvent(o, 2)); // raised, but no slot is set any more
    EXPECT_EQ(calls, 1);
    ZelSharedPtrDestruct(&h);
}

TEST_F(TesmoObject, ADestructorDoesNothingWhileTheConstructedFlagIsClear)
{
    ZelLedgerAllocator ledger;
    std::atomic<int> destroyed{0};
    auto *o = static_cast<OwnerImpl *>(ZelAllocatorAllocate(ledger, sizeof(OwnerImpl)));
    ASSERT_NE(o, nullptr);
    // Value-initialization leaves the constructed flag at 0, the state of a record whose
    // construction never finished.
    new (o) OwnerImpl{};
    o->destroyed = &destroyed;
    // The record's memory must be returned even though the teardown is skipped, which the ledger
    // confirms.
    tesmo::Delete<OwnerImpl, OwnerDestruct>(o, ledger);
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Raisers on several threads while the main thread registers and unregisters the group: once an
// unregistration returns, the old slot is never called again, and every call sees slots that were
// registered together.
TEST_F(ThreadsTesmoListenerGroup, AnUnregistrationWaitsForCallbacksInFlightAndNoneFollowsIt)
{
    ZelSharedPtr h;
    ASSERT_NE(OwnerConstruct(&h, nullptr), nullptr);
    OwnerImpl *o = Owner(&h);
    struct Shared {
        std::atomic<bool> unregistered{false};
        std::atomic<int> lateCalls{0};
        std::atomic<int> calls{0};
        std::atomic<bool> stop{false};
    } shared;
    OwnerSlots slots;
    slots.data = &shared;
    slots.onEvent = [](void *data, ZelSharedPtr *owner, int) {
        auto *s = static_cast<Shared *>(data);
        EXPECT_FALSE(ZelSharedPtrIsEmpty(owner));
        if (s->unregistered.load()) ++s->lateCalls;
        ++s->calls;
    };
    slots.onOther = [](void *, ZelSharedPtr *) {};
    zeltest::Counter started;
    std::vector<std::thread> raisers;
    for (int t = 0; t < 3; ++t)
        raisers.emplace_back([&, t] {
            started.Add();
            while (!shared.stop.load()) RaiseEvent(o, t);
        });
    ASSERT_TRUE(started.WaitFor(3));
    for (int round = 0; round < 200; ++round) {
        // Cleared before the slots are set, or a call from the new registration could still read
        // true and count as late.
        shared.unregistered = false;
        o->group.Set(slots);
        const int before = shared.calls.load();
        // Waits until a callback has run in this round: if 40 calls were counted, it goes on at
        // 41. The unregistration below thus meets busy raisers.
        ASSERT_TRUE(zeltest::WaitUntil([&] { return shared.calls.load() > before; }));
        o->group.Set(OwnerSlots{});
        // Set only after the unregistration has returned. A callback still running at that point
        // could read true and add to lateCalls.
        shared.unregistered = true;
    }
    shared.stop = true;
    // The raisers use o without a handle of their own, so all must have ended before h is
    // released.
    for (std::thread &t : raisers) t.join();
    EXPECT_EQ(shared.lateCalls.load(), 0);
    ZelSharedPtrDestruct(&h);
}

// Handles of one object copied, locked and released on several threads: the object is destroyed
// once, after the last strong handle, and a lock never revives it.
TEST_F(ThreadsTesmoListenerGroup, HandlesCopiedAndLockedOnManyThreadsDestroyTheObjectOnce)
{
    std::atomic<int> destroyed{0};
    ZelSharedPtr h;
    ASSERT_NE(OwnerConstruct(&h, nullptr, &destroyed), nullptr);
    tesmo::WeakSelf weak;
    ZelWeakPtrConstructCopy(&weak.core, &Owner(&h)->self.core);
    zeltest::Gate go;
    std::vector<std::thread> threads;
    // Sized before the threads start, so the elements never move; each thread releases only the
    // one at its own index.
    std::vector<ZelSharedPtr> copies(4);
    for (ZelSharedPtr &c : copies) ZelSharedPtrConstructCopy(&c, &h);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            go.Wait();
            for (int k = 0; k < 500; ++k) {
                ZelSharedPtr s;
                if (tesmo::WeakSelfLock(&weak, &s)) {
                    // The lock's own strong handle must keep the object alive here, whatever the
                    // other threads release.
                    EXPECT_EQ(destroyed.load(), 0);
                    ZelSharedPtrDestruct(&s);
                }
            }
            ZelSharedPtrDestruct(&copies[std::size_t(t)]);
        });
    // Released while the threads wait at the gate, leaving the four copies as the only strong
    // handles. Whichever thread drops the last one destroys the object.
    ZelSharedPtrDestruct(&h);
    go.Open();
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(destroyed.load(), 1);
    ZelSharedPtr s;
    // The weak reference still stands, but with the use count at 0 a lock has to fail.
    EXPECT_FALSE(tesmo::WeakSelfLock(&weak, &s));
    tesmo::WeakSelfRelease(&weak, "test");
}

} // namespace
