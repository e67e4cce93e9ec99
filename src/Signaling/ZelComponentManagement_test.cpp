// Component management: updates raised only on change and after the lock is released, lookups
// and reachability, and a listener removed from inside its own callback and from another
// thread while callbacks run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Signaling/ZelComponentManagement.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"

namespace component_management_test {
namespace {

struct Record {
    // Has to stay the first member: the handle is built over the address of impl, and DeleteRecord
    // casts that same address back to a Record.
    ZelRemoteComponentImpl impl;
    ZelAllocator *allocator;
};

// Runs as the handle's deleter once the last reference goes, and is also called directly when no
// handle could be built.
void DeleteRecord(void *object, ZelAllocator *a)
{
    auto *r = static_cast<Record *>(object);
    ZelRemoteComponentImplDestruct(&r->impl);
    ZelAllocatorDeallocate(a, r, sizeof *r);
}

// Builds a record and the handle over it. The temporary name and list are released on every path,
// since the record holds copies; on false the caller has no handle to destruct.
bool MakeComponent(ZelRemoteComponent *c, const char *name, std::vector<const char *> features, ZelAllocator *a)
{
    ZelString n;
    if (ZelStringConstructCStr(&n, name, a) == nullptr) return false;
    ZelVector_ZelString f;
    ZelVector_ZelStringConstruct(&f, a);
    bool ok = true;
    for (const char *x : features) {
        ZelString s;
        if (ZelStringConstructCStr(&s, x, a) == nullptr) {
            ok = false;
            break;
        }
        // The push comes first in the expression and the old value is joined in, so a later
        // success cannot hide an earlier failure.
        ok = ZelVector_ZelStringPushBack(&f, &s) && ok;
        ZelStringDestruct(&s);
    }
    auto *r = ok ? static_cast<Record *>(ZelAllocatorAllocate(a, sizeof(Record))) : nullptr;
    ok = r != nullptr && ZelRemoteComponentImplConstruct(&r->impl, &n, &f) != nullptr;
    // The record's members were not built, or were already undone, so only the memory is given
    // back.
    if (!ok && r != nullptr) ZelAllocatorDeallocate(a, r, sizeof *r);
    if (ok && ZelRemoteComponentConstruct(c, &r->impl, DeleteRecord, a) == nullptr) {
        // Here the members do exist, so the full deleter is needed rather than a plain
        // deallocation.
        DeleteRecord(r, a);
        ok = false;
    }
    ZelVector_ZelStringDestruct(&f);
    ZelStringDestruct(&n);
    return ok;
}

struct Listener {
    // Comes first so that the address of base is also the address of the Listener, which the cast
    // in Of relies on.
    ZelComponentManagementListener base;
    ZelComponentManagement *cm = nullptr;
    // Atomic because callbacks may run on another thread than the one that reads the counts.
    std::atomic<int> updates{0}, connectivity{0};
    std::atomic<bool> lockFreeDuringCallback{true};
    std::atomic<bool> removeSelf{false};
    std::string lastName;
    bool lastUnavailable = false;
    zeltest::Counter entered;
    zeltest::Gate release;
    // When set, a connectivity callback reports its arrival through entered and then stays inside
    // until release opens, which lets a test hold a callback open.
    std::atomic<bool> block{false};

    static Listener *Of(ZelComponentManagementListener *l) { return reinterpret_cast<Listener *>(l); }
    static void Updated(ZelComponentManagementListener *l, const ZelRemoteComponent *c)
    {
        Listener *self = Of(l);
        // The containers' lock is not held: another thread can take it at once.
        std::thread probe([self] {
            // The attempt is made from another thread because the mutex is recursive: the
            // callback's own thread could take it even while already holding it.
            if (ZelMutexTryLock(&self->cm->mutex)) {
                ZelMutexUnlock(&self->cm->mutex);
            } else {
                self->lockFreeDuringCallback = false;
            }
        });
        probe.join();
        self->lastName = ZelStringCStr(&static_cast<const ZelRemoteComponentImpl *>(ZelSharedPtrGet(c))->name);
        ++self->updates;
        // Counted before the removal, so the update that triggers it is still seen by the test.
        if (self->removeSelf) ZelComponentManagementSetListener(self->cm, nullptr);
    }
    static void Connectivity(ZelComponentManagementListener *l, const ZelRemoteComponent *c, ZelBool unavailable)
    {
        Listener *self = Of(l);
        self->lastName = ZelStringCStr(&static_cast<const ZelRemoteComponentImpl *>(ZelSharedPtrGet(c))->name);
        self->lastUnavailable = unavailable;
        ++self->connectivity;
        if (self->block) {
            self->entered.Add();
            self->release.Wait();
        }
    }
    // The entries are positional and follow the order of the callback struct. The null ones are
    // not reached, since the manager raises only the update and connectivity callbacks.
    static constexpr ZelComponentManagementListenerCallbacks kCallbacks = {Updated, nullptr, Connectivity, nullptr, nullptr, nullptr, nullptr};
    Listener() { base.callbacks = &kCallbacks; }
};

TEST(ComponentManagement, UpdatesAreRaisedOnlyOnChangeAndLookupsShareTheComponent)
{
    ZelLedgerAllocator ledger;
    ZelComponentManagement cm;
    ASSERT_EQ(ZelComponentManagementConstruct(&cm, nullptr, nullptr, ledger), &cm);
    Listener l;
    l.cm = &cm;
    ZelRemoteComponent a, same, reordered, other;
    ASSERT_TRUE(MakeComponent(&a, "conf.example.test", {"urn:x:a", "urn:x:b"}, ledger));
    ASSERT_TRUE(MakeComponent(&same, "conf.example.test", {"urn:x:a", "urn:x:b"}, ledger));
    ASSERT_TRUE(MakeComponent(&reordered, "conf.example.test", {"urn:x:b", "urn:x:a"}, ledger));
    ASSERT_TRUE(MakeComponent(&other, "mix.example.test", {"urn:x:c"}, ledger));

    // Without a listener the map still changes.
    ASSERT_TRUE(ZelComponentManagementAddRemoteComponent(&cm, &other));
    // Installed after the first add, so that component is missing from the counts below.
    ZelComponentManagementSetListener(&cm, &l.base);
    struct Step {
        ZelRemoteComponent *component;
        int updates;
        const void *stored;
    };
    // The first step inserts and raises update 1. The second is equal, so the count stays at 1 and
    // the map keeps the record of a. The third has the features swapped, which raises update 2 and
    // replaces the stored handle.
    for (const Step &s : {Step{&a, 1, a.object}, Step{&same, 1, a.object}, Step{&reordered, 2, reordered.object}}) {
        ASSERT_TRUE(ZelComponentManagementAddRemoteComponent(&cm, s.component));
        EXPECT_EQ(l.updates.load(), s.updates);
        ZelString name;
        ZelStringConstructCStr(&name, "conf.example.test", ledger);
        ZelRemoteComponent found;
        ASSERT_NE(ZelComponentManagementFindRemoteComponent(&cm, &name, &found), nullptr);
        EXPECT_EQ(found.object, s.stored);
        ZelSharedPtrDestruct(&found);
        ZelStringDestruct(&name);
    }
    EXPECT_TRUE(l.lockFreeDuringCallback.load());
    EXPECT_EQ(l.lastName, "conf.example.test");

    ZelString known, unknown;
    ZelStringConstructCStr(&known, "mix.example.test", ledger);
    ZelStringConstructCStr(&unknown, "nobody.example.test", ledger);
    ZelRemoteComponent untouched;
    // Built empty first, so that the check after the failed lookup can tell whether out was
    // written.
    ZelSharedPtrConstructEmpty(&untouched);
    EXPECT_EQ(ZelComponentManagementFindRemoteComponent(&cm, &unknown, &untouched), nullptr);
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&untouched));
    // The count is compared with its earlier value, so the test shows that a lookup adds exactly
    // one reference without depending on how many the map holds.
    const ZelInt32 before = ZelSharedPtrGetUseCount(&other);
    ZelRemoteComponent found;
    ASSERT_NE(ZelComponentManagementFindRemoteComponent(&cm, &known, &found), nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&other), before + 1);
    ZelSharedPtrDestruct(&found);
    // An unknown name gives false and must not reach the listener, hence the count of 0.
    EXPECT_FALSE(ZelComponentManagementNotifyConnectivity(&cm, &unknown, true));
    EXPECT_EQ(l.connectivity.load(), 0);
    EXPECT_TRUE(ZelComponentManagementNotifyConnectivity(&cm, &known, true));
    EXPECT_EQ(l.connectivity.load(), 1);
    EXPECT_EQ(l.lastName, "mix.example.test");
    EXPECT_TRUE(l.lastUnavailable);

    ZelVector_ZelPair_ZelString__ZelString ids;
    ZelVector_ZelString features;
    ZelVector_ZelPair_ZelString__ZelStringConstruct(&ids, ledger);
    ZelVector_ZelStringConstruct(&features, ledger);
    EXPECT_TRUE(ZelComponentManagementGetIdentitiesAndFeatures(&cm, &ids, &features));
    EXPECT_EQ(ZelVector_ZelStringSize(&features), 0u);
    ZelVector_ZelStringDestruct(&features);
    ZelVector_ZelPair_ZelString__ZelStringDestruct(&ids);
    ZelStringDestruct(&known);
    ZelStringDestruct(&unknown);
    // The map still refers to the records of reordered and other, so those two are deleted only
    // when the manager is destructed.
    for (ZelRemoteComponent *c : {&a, &same, &reordered, &other}) ZelSharedPtrDestruct(c);
    ZelComponentManagementDestruct(&cm);
}

// Runs one add under each refusal and checks that the result and the map agree: one entry on true,
// none on false.
TEST(ComponentManagement, AFailedAddChangesNothingAndEverythingGoesBack)
{
    ZelLedgerAllocator outside;
    ZelRemoteComponent c;
    // Made from a separate ledger, so that the refusals fall on the manager's own work and not on
    // building the component.
    ASSERT_TRUE(MakeComponent(&c, "a-component-with-a-long-address.example.test", {"urn:x:a"}, outside));
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelComponentManagement cm;
        // Construction may be what is refused; it has then undone itself, and destructing the
        // manager would be wrong.
        if (ZelComponentManagementConstruct(&cm, nullptr, nullptr, l) == nullptr) return;
        const bool added = ZelComponentManagementAddRemoteComponent(&cm, &c);
        EXPECT_EQ(ZelUnordered_ZelString__ZelRemoteComponentSize(&cm.remoteComponents), added ? 1u : 0u);
        ZelComponentManagementDestruct(&cm);
    });
    ZelSharedPtrDestruct(&c);
}

// The listener change runs on the thread that is inside the callback, so waiting for that callback
// to end would hang the test.
TEST(ThreadsComponentManagement, TheListenerMayRemoveItselfFromItsOwnCallback)
{
    ZelLedgerAllocator ledger;
    ZelComponentManagement cm;
    ASSERT_NE(ZelComponentManagementConstruct(&cm, nullptr, nullptr, ledger), nullptr);
    Listener l;
    l.cm = &cm;
    l.removeSelf = true;
    ZelComponentManagementSetListener(&cm, &l.base);
    ZelRemoteComponent a, b;
    ASSERT_TRUE(MakeComponent(&a, "a.example.test", {"urn:x:a"}, ledger));
    ASSERT_TRUE(MakeComponent(&b, "b.example.test", {"urn:x:b"}, ledger));
    ASSERT_TRUE(ZelComponentManagementAddRemoteComponent(&cm, &a)); // removes the listener inside
    ASSERT_TRUE(ZelComponentManagementAddRemoteComponent(&cm, &b));
    // The second add still succeeds, but it finds no listener, so the count stays at 1.
    EXPECT_EQ(l.updates.load(), 1);
    EXPECT_EQ(cm.listener, nullptr);
    ZelSharedPtrDestruct(&a);
    ZelSharedPtrDestruct(&b);
    ZelComponentManagementDestruct(&cm);
}

TEST(ThreadsComponentManagement, RemovingTheListenerWaitsForCallbacksOnOtherThreads)
{
    ZelLedgerAllocator ledger;
    ZelComponentManagement cm;
    ASSERT_NE(ZelComponentManagementConstruct(&cm, nullptr, nullptr, ledger), nullptr);
    Listener l;
    l.cm = &cm;
    l.block = true;
    ZelComponentManagementSetListener(&cm, &l.base);
    ZelRemoteComponent a;
    ASSERT_TRUE(MakeComponent(&a, "a.example.test", {"urn:x:a"}, ledger));
    ASSERT_TRUE(ZelComponentManagementAddRemoteComponent(&cm, &a));
    ZelString name;
    ZelStringConstructCStr(&name, "a.example.test", ledger);
    std::thread notifier([&] { EXPECT_TRUE(ZelComponentManagementNotifyConnectivity(&cm, &name, false)); });
    // Without this wait the remover could finish before the callback has started, and the test
    // would show nothing about waiting.
    ASSERT_TRUE(l.entered.WaitFor(1)); // the callback runs on the other thread
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        ZelComponentManagementSetListener(&cm, nullptr);
        removed = true;
    });
    // The remover cannot finish while the callback is inside; once released it does.
    EXPECT_FALSE(removed.load());
    // The gate has to open before the joins: the notifier is held at it, and the remover waits for
    // the notifier to leave the callback.
    l.release.Open();
    notifier.join();
    remover.join();
    EXPECT_TRUE(removed.load());
    // Cleared so that a callback raised by mistake would show up in the count instead of being
    // held.
    l.block = false;
    // True because the component is still registered; removing the listener does not touch the
    // map.
    EXPECT_TRUE(ZelComponentManagementNotifyConnectivity(&cm, &name, true));
    EXPECT_EQ(l.connectivity.load(), 1); // the removed listener hears nothing more
    ZelStringDestruct(&name);
    ZelSharedPtrDestruct(&a);
    ZelComponentManagementDestruct(&cm);
}

} // namespace
} // namespace component_management_test
