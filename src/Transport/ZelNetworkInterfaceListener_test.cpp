// Address listeners and their registry, driven through the IPv6 table seam (cycles forced by
// starting a fresh interface manager handle, which wakes the monitor) and against the kernel in
// a private network namespace.
#include "Transport/ZelNetworkInterfaceListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTempDir.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace {

// Checks which listeners are called, how often and in what order, when addresses vanish. Most
// tests write an IPv6 address table to a temporary file, start listeners on the fixture's
// registry, replace the table, and use Tick to let the monitor see it. The Listener wrapper notes
// its calls in a Journal that the test thread compares with the expected sequence. Callbacks
// arrive on the monitor's thread, so the journal and the registry are read under their mutexes.
// Listeners are declared in the test bodies and therefore go before the registry that TearDown
// destroys.
ZelIpAddress Ip(const char *text)
{
    ZelIpAddress a{};
    EXPECT_NE(ZelIpAddressConstructFromString(&a, text), nullptr) << text;
    return a;
}

std::string Text(const ZelIpAddress *a)
{
    char buffer[ZEL_IPADDRESS_MAX_TEXT];
    ZelIpAddressAsStr(a, buffer, sizeof buffer);
    return buffer;
}

// Who was called, in order, across all listeners of a test.
struct Journal {
    // Callbacks add entries on the monitor's thread while the test thread reads, so both sides go
    // through this mutex.
    std::mutex mutex;
    std::vector<std::string> calls;
    void Add(const std::string &s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(s);
    }
    // Returns a copy, so the caller can compare it while further calls are being added.
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    std::size_t Size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
};

// Owns one listener reference and records its calls. The object's own address is handed over as
// the callback data, so it must stay where it is while the listener exists. Set `onCall` before
// Start, since the callback reads it on another thread.
struct Listener {
    ZelNetworkInterfaceListener l{};
    std::string name;
    Journal *journal;
    std::function<void(Listener *, ZelNetworkInterfaceListener *)> onCall;
    bool constructed = false;
    bool sameListener = false;

    Listener(ZelNetworkInterfaceListenerManager *registry, std::string n, Journal *j,
             ZelAllocator *allocator = ZelAllocatorGetDefault())
        : name(std::move(n)), journal(j)
    {
        constructed = ZelNetworkInterfaceListenerConstruct(&l, registry, &Listener::Callback, this, allocator) != nullptr;
    }
    ~Listener() { Destroy(); }
    // Clears `constructed`, so a callback may destroy the wrapper's listener and the destructor
    // later finds nothing to release. It also covers a listener whose construction was refused.
    void Destroy()
    {
        if (constructed) ZelNetworkInterfaceListenerDestruct(&l);
        constructed = false;
    }
    bool Start(const char *address)
    {
        const ZelIpAddress a = Ip(address);
        return ZelNetworkInterfaceListenerStart(&l, &a);
    }
    ZelNetworkInterfaceListenerImpl *Impl() const { return static_cast<ZelNetworkInterfaceListenerImpl *>(ZelSharedPtrGet(&l.impl)); }
    static void Callback(ZelNetworkInterfaceListener *listener, const ZelIpAddress *address, void *data)
    {
        auto *self = static_cast<Listener *>(data);
        // The comparison comes before `onCall`, which may release `l`. It also comes before the
        // journal entry, so a test that has seen the entry under the journal's mutex can read
        // `sameListener`.
        self->sameListener = ZelSharedPtrGet(&listener->impl) == ZelSharedPtrGet(&self->l.impl);
        self->journal->Add(self->name + " " + Text(address));
        if (self->onCall) self->onCall(self, listener);
    }
};

// A failed ASSERT_TRUE returns only from this function; the calling test is marked as failed but
// runs on.
void Tick()
{
    ASSERT_TRUE(zeltest::Tick());
}

// Rows in the layout of /proc/net/if_inet6: address, interface index, prefix length, scope, flags
// and name, with the numbers in hexadecimal. A prefix length of 40 is thus 64 bits, and scope 20
// marks the second row as link-local.
const char *kTable = "20010db8000000000000000000000001 07 40 00 80 nif0\n"
                     "fe800000000000000000000000000001 07 40 20 80 nif0\n";

class ThreadsNetworkInterfaceListener : public testing::Test {
protected:
    static void SetUpTestSuite() { zeltest::InitializeNetworkInterfaceModules(); }
    void SetUp() override
    {
        // The table is in place before a listener can start a handle, so the registry's first
        // cycle already sees it instead of the machine's own addresses.
        ASSERT_TRUE(zeltest::WaitForFreshMonitor());
        Table(kTable);
        ASSERT_NE(ZelNetworkInterfaceListenerManagerConstruct(&registry_, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        // The registry goes first, and its handle with it, before the table's path is put back.
        ZelNetworkInterfaceListenerManagerDestruct(&registry_);
        ZelNetworkInterfaceSetInet6Path_(nullptr);
    }
    void Table(const std::string &content)
    {
        zeltest::ReplaceFile(path_, content);
        ZelNetworkInterfaceSetInet6Path_(path_.c_str());
    }
    // Looks the address up under the registry mutex, because the monitor's thread may be erasing
    // entries at the same moment.
    bool Watches(const char *address)
    {
        const ZelIpAddress a = Ip(address);
        ZelMutexLock(&registry_.mutex);
        auto it = ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListFind(&registry_.entries, &a);
        const bool found = it.node != &registry_.entries.list.sentinel;
        ZelMutexUnlock(&registry_.mutex);
        return found;
    }
    bool HasHandle()
    {
        ZelMutexLock(&registry_.mutex);
        const bool has = registry_.manager != nullptr;
        ZelMutexUnlock(&registry_.mutex);
        return has;
    }

    // Declared before `path_`, whose initializer uses it; members are initialized in the order of
    // their declaration.
    ZelTempDir dir_;
    std::string path_ = dir_.Path("if_inet6");
    ZelNetworkInterfaceListenerManager registry_;
    Journal journal_;
};

TEST_F(ThreadsNetworkInterfaceListener, TheFirstListenerOfAnAbsentAddressIsCalledInTheFirstCycle)
{
    zeltest::SafeLogCapture log("info@ZelTransport");
    Listener a(&registry_, "a", &journal_);
    ASSERT_TRUE(a.constructed);
    ASSERT_TRUE(a.Start("2001:db8::99"));
    // No tick is needed: the first Start makes a new handle, and that handle's first report shows
    // the address to be absent.
    ASSERT_TRUE(zeltest::WaitFor([&] { return journal_.Size() == 1; }));
    EXPECT_EQ(journal_.Get(), std::vector<std::string>{"a 2001:db8::99"});
    EXPECT_TRUE(a.sameListener) << "the callback gets a reference to the listener";
    // The journal is written inside the callback, while the handle is let go only after the
    // reports and the erasing, so this has to be waited for. The entry is erased before that in
    // the same locked section, so the next check needs no wait.
    EXPECT_TRUE(zeltest::WaitFor([&] { return !HasHandle(); })) << "the registry watches nothing and lets its handle go";
    EXPECT_FALSE(Watches("2001:db8::99"));
    EXPECT_FALSE(a.Impl()->started);
    EXPECT_EQ(log.CountExact("Monitored address 2001:db8::99 not in interface list; calling removal callbacks"), 1u);
    EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&a.l)) << "stopping a listener that was reported is harmless";
}

TEST_F(ThreadsNetworkInterfaceListener, ALaterListenerOfAnAbsentAddressWaitsForTheNextChange)
{
    // The listener on the loopback address gives the registry a running handle. `late` is merely
    // appended to the map, without a check of whether its address exists.
    Listener present(&registry_, "present", &journal_), late(&registry_, "late", &journal_);
    ASSERT_TRUE(present.Start("127.0.0.1"));
    Tick();
    ASSERT_TRUE(HasHandle());
    ASSERT_TRUE(late.Start("2001:db8::99"));
    EXPECT_FALSE(late.Start("2001:db8::98")) << "already started";
    Tick();
    EXPECT_EQ(journal_.Size(), 0u) << "no change reached the registry's handle";
    // The added row has nothing to do with the address `late` watches. Any change makes the
    // registry compare all its watched addresses with the new list, and that is when the absence
    // is noticed.
    Table(std::string(kTable) + "20010db8000000000000000000000002 07 40 00 80 nif0\n");
    Tick();
    EXPECT_EQ(journal_.Get(), std::vector<std::string>{"late 2001:db8::99"});
}

TEST_F(ThreadsNetworkInterfaceListener, ListenersOfAVanishedAddressAreCalledOnceInStartOrder)
{
    Listener a(&registry_, "a", &journal_), b(&registry_, "b", &journal_), c(&registry_, "c", &journal_),
        other(&registry_, "other", &journal_);
    // Started as b, a, c, so the expected sequence tells start order apart from order by name or
    // by construction.
    ASSERT_TRUE(b.Start("2001:db8::1"));
    ASSERT_TRUE(a.Start("2001:db8::1"));
    ASSERT_TRUE(c.Start("2001:db8::1"));
    ASSERT_TRUE(other.Start("127.0.0.1"));
    Tick();
    EXPECT_EQ(journal_.Size(), 0u);
    // Drops the global row and keeps the link-local one, so three of the four listeners lose their
    // address.
    Table("fe800000000000000000000000000001 07 40 20 80 nif0\n");
    Tick();
    EXPECT_EQ(journal_.Get(), (std::vector<std::string>{"b 2001:db8::1", "a 2001:db8::1", "c 2001:db8::1"}));
    EXPECT_FALSE(Watches("2001:db8::1"));
    EXPECT_TRUE(Watches("127.0.0.1"));
    EXPECT_FALSE(a.Impl()->started);
    EXPECT_TRUE(other.Impl()->started);
    // The loopback address comes from the IPv4 list, so an empty IPv6 table does not take it away
    // and `other` stays started. The first three were detached when they were reported, so this
    // further change does not call them again.
    Table("");
    Tick();
    Tick();
    EXPECT_EQ(journal_.Size(), 3u) << "each is called once";
    ASSERT_TRUE(a.Start("2001:db8::1")) << "a reported listener may be started again";
    Tick();
    EXPECT_EQ(journal_.Size(), 3u) << "the registry's handle saw no change since";
}

TEST_F(ThreadsNetworkInterfaceListener, ACallbackMayStopAnotherListenerOfTheAddressAndDestroyItself)
{
    Listener a(&registry_, "a", &journal_), b(&registry_, "b", &journal_), c(&registry_, "c", &journal_);
    // While a's callback runs, the address is marked as being removed. Stopping b therefore
    // empties b's weak reference and leaves its node in the list; the walk passes over it and goes
    // on to c, which gives the expected calls a, c.
    a.onCall = [&](Listener *self, ZelNetworkInterfaceListener *) {
        EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&b.l));
        self->Destroy(); // the callback's own reference keeps it alive until the call returns
    };
    ASSERT_TRUE(a.Start("2001:db8::1"));
    ASSERT_TRUE(b.Start("2001:db8::1"));
    ASSERT_TRUE(c.Start("2001:db8::1"));
    Tick();
    Table("");
    Tick();
    EXPECT_EQ(journal_.Get(), (std::vector<std::string>{"a 2001:db8::1", "c 2001:db8::1"}));
    EXPECT_FALSE(b.Impl()->started);
    EXPECT_TRUE(zeltest::WaitFor([&] { return !HasHandle(); }));
}

TEST_F(ThreadsNetworkInterfaceListener, AListenerWhoseStopHasBegunLetsGoOfTheVanishedAddressItsEntryGoesWith)
{
    // A stop first stops the listener's callback guard, then takes the registry's lock: a removal
    // that runs between the two skips the callback, yet the entry it erases must no longer be the
    // listener's, or the stop reads it after it was freed.
    Listener a(&registry_, "a", &journal_), b(&registry_, "b", &journal_);
    ASSERT_TRUE(a.Start("2001:db8::1"));
    ASSERT_TRUE(b.Start("2001:db8::1"));
    Tick();
    // Plays the first half of a stop by hand, leaving the listener registered with a guard that
    // refuses callbacks.
    ZelCallbackGuardStop(&b.Impl()->guard);
    Table("");
    Tick();
    EXPECT_EQ(journal_.Get(), std::vector<std::string>{"a 2001:db8::1"});
    EXPECT_FALSE(Watches("2001:db8::1"));
    EXPECT_FALSE(b.Impl()->started);
    // The complete stop now finds the listener detached, skips the map and resets the guard.
    EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&b.l));
}

TEST_F(ThreadsNetworkInterfaceListener, StoppingTheLastListenerReleasesTheHandleAndAStartMakesANewOne)
{
    Listener a(&registry_, "a", &journal_);
    ASSERT_TRUE(a.Start("127.0.0.1"));
    EXPECT_TRUE(HasHandle());
    // The handle is destroyed within the stop call itself, so the checks that follow need no wait.
    EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&a.l));
    EXPECT_FALSE(HasHandle());
    EXPECT_FALSE(Watches("127.0.0.1"));
    ASSERT_TRUE(a.Start("127.0.0.1"));
    EXPECT_TRUE(HasHandle());
    Tick();
    EXPECT_EQ(journal_.Size(), 0u);
}

TEST_F(ThreadsNetworkInterfaceListener, AVanishedLinkLocalAddressIsReportedOneCycleLater)
{
    Listener a(&registry_, "a", &journal_);
    ASSERT_TRUE(a.Start("fe80::1"));
    Tick();
    // Takes away the link-local row only. The first tick after this brings no call and the second
    // brings one, so both are checked.
    Table("20010db8000000000000000000000001 07 40 00 80 nif0\n");
    Tick();
    EXPECT_EQ(journal_.Size(), 0u) << "a link-local change reaches the handle one cycle late";
    Tick();
    EXPECT_EQ(journal_.Get(), std::vector<std::string>{"a fe80::1"});
}

TEST_F(ThreadsNetworkInterfaceListener, AStoppedRegistryRefusesListenersOnlyWhenItHeldAHandle)
{
    // No listener has been started, so there is no handle to take and the registry does not close;
    // the listener below can still be made and started.
    ZelNetworkInterfaceListenerManagerStop(&registry_);
    {
        Listener a(&registry_, "a", &journal_);
        ASSERT_TRUE(a.constructed) << "a registry without a handle is left as it was";
        ASSERT_TRUE(a.Start("127.0.0.1"));
        // This time a handle exists, so it is released and the registry closes. After that,
        // constructing b is refused, and so is starting a, which was constructed earlier.
        ZelNetworkInterfaceListenerManagerStop(&registry_);
        EXPECT_FALSE(HasHandle());
        Listener b(&registry_, "b", &journal_);
        EXPECT_FALSE(b.constructed);
        // Stopping still works on a closed registry, because the entries remain in its map.
        EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&a.l));
        EXPECT_FALSE(a.Start("127.0.0.1"));
    }
}

TEST_F(ThreadsNetworkInterfaceListener, AListenerMayStopItselfWhileAnotherThreadStopsIt)
{
    // A stop from another thread waits until a running callback has returned.
    std::atomic<bool> inside{false}, stopped{false};
    zeltest::Gate release;
    Listener a(&registry_, "a", &journal_);
    a.onCall = [&](Listener *, ZelNetworkInterfaceListener *) {
        inside = true;
        EXPECT_TRUE(release.Wait());
    };
    ASSERT_TRUE(a.Start("2001:db8::77"));
    // The address is absent, so the first cycle calls the listener, which then holds its callback
    // open at the gate.
    ASSERT_TRUE(zeltest::WaitFor([&] { return inside.load(); }));
    std::thread stopper([&] {
        ZelNetworkInterfaceListenerStop(&a.l);
        stopped = true;
    });
    // The stopper is blocked in the guard's wait for the running callback.
    ZelCallbackGuard *guard = &a.Impl()->guard;
    // Seeing a waiter on the guard's condition proves that the stopper has reached the wait.
    // Without this, `stopped` could be false below simply because the thread had not run yet.
    EXPECT_TRUE(zeltest::WaitUntil([guard] {
        ZelMutexLock(&guard->mutex);
        const bool waiting = guard->condition.waiterCount > 0;
        ZelMutexUnlock(&guard->mutex);
        return waiting;
    }));
    EXPECT_FALSE(stopped.load());
    release.Open();
    stopper.join();
    // The stop returned after the one callback that was running, and no second call was made.
    EXPECT_EQ(journal_.Size(), 1u);
}

TEST(NetworkInterfaceListener, RefusedMemoryLeavesNoTrace)
{
    zeltest::InitializeNetworkInterfaceModules();
    // Whichever allocation is refused, the outcome must be one of three: no registry, no listener,
    // or a Start that either completed or left nothing behind.
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelNetworkInterfaceListenerManager registry;
        if (ZelNetworkInterfaceListenerManagerConstruct(&registry, ledger) == nullptr) return;
        Journal journal;
        {
            // The inner block makes the listener go before its registry is destructed.
            Listener a(&registry, "a", &journal, ledger);
            if (a.constructed) {
                if (a.Start("127.0.0.1")) {
                    EXPECT_TRUE(a.Impl()->started);
                    EXPECT_NE(registry.manager, nullptr);
                } else {
                    // This is the registry's only listener, so undoing its start must leave no
                    // handle and an empty map, including the entry that the same call may have
                    // inserted.
                    EXPECT_FALSE(a.Impl()->started);
                    EXPECT_EQ(registry.manager, nullptr);
                    EXPECT_TRUE(ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListEmpty(&registry.entries));
                }
            }
        }
        ZelNetworkInterfaceListenerManagerDestruct(&registry);
    });
}

TEST(NetworkInterfaceListenerDeathTest, TheRegistryCannotBeDestroyedFromItsOwnCallback)
{
    // In this style the death test runs the test binary again for the child process instead of
    // relying on a bare fork, which would carry over only the calling thread. That matters here
    // because the failing assertion is raised on the monitor's thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    zeltest::InitializeNetworkInterfaceModules();
    EXPECT_DEATH(
        {
            ZelNetworkInterfaceListenerManager registry;
            ZelNetworkInterfaceListenerManagerConstruct(&registry, ZelAllocatorGetDefault());
            Journal journal;
            Listener a(&registry, "a", &journal);
            a.onCall = [&](Listener *, ZelNetworkInterfaceListener *) { ZelNetworkInterfaceListenerManagerDestruct(&registry); };
            a.Start("2001:db8::99");
            zeltest::Gate never; // the monitor thread's callback ends the process first
            never.Wait();
        },
        ZelAssertionRegex("!ZelNetworkInterfaceManagerIsExecutingOnThisThread_(manager->manager)",
                          "ZelNetworkInterfaceListenerManagerDestruct", "Transport/ZelNetworkInterfaceListener"));
}

// The registry against the kernel: addresses removed from a veth interface in a private
// namespace call exactly their listeners, once each, in start order, in the next cycle.
TEST(NetworkInterfaceListenerNamespace, RemovedAddressesCallTheirListenersOnceInStartOrder)
{
    zeltest::InitializeNetworkInterfaceModules();
    // The function reports by string, which is checked after it returns: empty for success, a
    // "skip:" prefix when the setup is not possible, anything else as a failure.
    const std::string result = zeltest::RunInNetworkNamespace([]() -> std::string {
        // Address generation is turned off so that no automatic link-local addresses join the
        // list, and `nodad` makes the IPv6 address usable without waiting for duplicate detection.
        // The two IPv4 addresses lie in different /24 networks; in the same one, the second would
        // be a secondary address, which the kernel may delete together with the first.
        if (!zeltest::Shell("ip link add nif0 type veth peer name nif1") ||
            !zeltest::Shell("ip link set nif0 addrgenmode none") || !zeltest::Shell("ip link set nif1 addrgenmode none") ||
            !zeltest::Shell("ip addr add 10.77.0.1/24 dev nif0") || !zeltest::Shell("ip addr add 10.77.5.1/24 dev nif0") ||
            !zeltest::Shell("ip link set nif0 up") || !zeltest::Shell("ip link set nif1 up") ||
            !zeltest::Shell("ip -6 addr add fd00:77::1/64 dev nif0 nodad"))
            return "skip: veth pairs cannot be configured here";
        ZelNetworkInterfaceListenerManager registry;
        ZelNetworkInterfaceListenerManagerConstruct(&registry, ZelAllocatorGetDefault());
        std::string failure;
        {
            Journal journal;
            Listener a(&registry, "a", &journal), b(&registry, "b", &journal), c(&registry, "c", &journal),
                d(&registry, "d", &journal);
            if (!a.Start("10.77.0.1") || !b.Start("10.77.0.1") || !c.Start("10.77.5.1") || !d.Start("fd00:77::1"))
                return "listener start";
            // Each tick is one full cycle of the monitor, the registry's callback included.
            if (!zeltest::Tick() || journal.Size() != 0) failure = "a listener was called while its address was present";
            zeltest::Shell("ip addr del 10.77.0.1/24 dev nif0");
            if (failure.empty() && (!zeltest::Tick() || journal.Size() != 2))
                failure = "10.77.0.1's listeners were not called in the next cycle";
            zeltest::Shell("ip -6 addr del fd00:77::1/64 dev nif0");
            if (failure.empty() && (!zeltest::Tick() || journal.Size() != 3))
                failure = "fd00:77::1's listener was not called in the next cycle";
            // One more cycle without a change, to show that listeners already reported are not
            // called again.
            if (failure.empty() && !zeltest::Tick()) failure = "tick";
            const std::vector<std::string> expected = {"a 10.77.0.1", "b 10.77.0.1", "d fd00:77::1"};
            if (failure.empty() && journal.Get() != expected) {
                failure = "calls:";
                for (const auto &s : journal.Get()) failure += " [" + s + "]";
            }
            if (failure.empty() && !c.Impl()->started) failure = "c's address is still there";
        }
        ZelNetworkInterfaceListenerManagerDestruct(&registry);
        return failure;
    });
    // Searching backwards from position 0 can match only at the very start, so this tests for the
    // "skip:" prefix.
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

} // namespace
