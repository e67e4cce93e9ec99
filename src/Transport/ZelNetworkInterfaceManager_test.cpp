// The interface monitor. Most tests give every handle a poll interval of an hour, so that a
// cycle runs only when a new handle is started (a start wakes the thread): each "tick" starts a
// fresh handle and waits for its first call, which is the last call of that cycle. The IPv6
// table seam then shows exactly which cycle calls which handle.
#include "Transport/ZelNetworkInterfaceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTempDir.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace {

// In nanoseconds, the unit of the handle's interval. The product is 3.6e12, far beyond 32 bits, so
// the factors are long long.
constexpr ZelInt64 kHour = 3600LL * 1000000000LL;

// A handle with its call count and the addresses it last saw.
struct Handle {
    ZelNetworkInterfaceManager m{};
    // Counted on the monitor thread and read on the test's thread, hence atomic. It rises only
    // after the list has been recorded and the hook has returned.
    std::atomic<int> calls{0};
    // Protects lastSeen, which the monitor thread rewrites while the test may be searching it.
    std::mutex mutex;
    std::vector<std::string> lastSeen;
    // Runs on the monitor thread and is read there without a lock. Set it before the start, or at
    // a moment when no cycle can be calling this handle.
    std::function<void(Handle *)> onCall;
    // Tells the destructor whether m still holds anything. A hook that destructs the handle itself
    // must set this to false, or m would be destructed twice.
    bool constructed = false;

    // The two filter defaults equal what Construct sets. Only the interval differs from a plain
    // handle: an hour in place of one second.
    explicit Handle(ZelInt64 interval = kHour, bool ignoreTrivial = true, bool ignoreLinkLocal = true)
    {
        constructed = ZelNetworkInterfaceManagerConstruct(&m, ZelAllocatorGetDefault()) != nullptr;
        // The settings are written between Construct and Start, while the monitor does not yet
        // have this handle in its list.
        m.interval = interval;
        m.ignoreTrivial = ignoreTrivial;
        m.ignoreLinkLocal = ignoreLinkLocal;
    }
    ~Handle()
    {
        // Destruct stops the handle first and so waits for a running callback. After that the
        // monitor thread no longer uses the pointer to this object that Start gave it.
        if (constructed) ZelNetworkInterfaceManagerDestruct(&m);
    }
    bool Start() { return ZelNetworkInterfaceManagerImplementationStart(&m, &Handle::Callback, this); }
    static void Callback(ZelNetworkInterfaceManager *, const ZelVector_ZelNetworkInterface *interfaces, void *data)
    {
        auto *self = static_cast<Handle *>(data);
        {
            // The lock covers only the copying and is released before the hook runs, so a hook
            // that blocks does not block Saw.
            std::lock_guard<std::mutex> lock(self->mutex);
            self->lastSeen.clear();
            // The list may be read only during the call, so its entries are turned into strings of
            // their own. An entry reads "nif0 2001:db8::1"; the scope id and the enabled flag are
            // not recorded.
            for (const ZelNetworkInterface *x = interfaces->begin; x != interfaces->end; ++x) {
                char text[ZEL_IPADDRESS_MAX_TEXT];
                ZelIpAddressAsStr(&x->address.ip, text, sizeof text);
                self->lastSeen.push_back(std::string(ZelStringCStr(&x->name)) + " " + text);
            }
        }
        if (self->onCall) self->onCall(self);
        // The last access to the object in a call. A test that has seen the new count knows the
        // hook is done, and may free the object if the handle has already been destructed.
        self->calls.fetch_add(1);
    }
    // Matches a whole "name address" entry, not a part of one.
    bool Saw(const std::string &entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(lastSeen.begin(), lastSeen.end(), entry) != lastSeen.end();
    }
};

class ThreadsNetworkInterfaceManager : public testing::Test {
protected:
    static void SetUpTestSuite() { zeltest::InitializeNetworkInterfaceModules(); }
    void SetUp() override
    {
        // A monitor left over from an earlier test would compare the first list with its own.
        ASSERT_TRUE(zeltest::WaitForFreshMonitor());
        // Starts from an empty IPv6 table, so that the host's own IPv6 addresses cannot enter the
        // lists and each test adds just the entries it needs.
        Table("");
    }
    // Runs before the fixture's members are destroyed, so the monitor's reading is turned away
    // from path_ while dir_ still exists.
    void TearDown() override { ZelNetworkInterfaceSetInet6Path_(nullptr); }

    void Table(const std::string &content)
    {
        zeltest::ReplaceFile(path_, content);
        ZelNetworkInterfaceSetInet6Path_(path_.c_str());
    }
    // Runs one cycle: a fresh handle is started and called last in that cycle.
    void Tick() { ASSERT_TRUE(zeltest::Tick()); }

    // Must stay declared before path_, whose initializer calls it: members are initialized in
    // declaration order.
    ZelTempDir dir_;
    std::string path_ = dir_.Path("if_inet6");
};

// The columns are address, interface index, prefix length, scope, flags and name, with the numbers
// in hexadecimal. Here that is 2001:db8::1 on index 7 with prefix length 64.
const char *kGlobal = "20010db8000000000000000000000001 07 40 00 80 nif0\n";
const char *kGlobal2 = "20010db8000000000000000000000002 07 40 00 80 nif0\n";
const char *kLinkLocal = "fe800000000000000000000000000001 07 40 20 80 nif0\n";
// Differs from kLinkLocal in the index only. For a link-local address the index becomes the scope
// id, so the record changes from fe80::1%7 to fe80::1%8.
const char *kLinkLocalOtherIndex = "fe800000000000000000000000000001 08 40 20 80 nif0\n";
const char *kLinkLocal2 = "fe800000000000000000000000000002 07 40 20 80 nif0\n";
const char *kUnspecified = "00000000000000000000000000000000 07 40 00 80 nif0\n";
const char *kGlobalRenamed = "20010db8000000000000000000000001 07 40 00 80 nif9\n";

TEST_F(ThreadsNetworkInterfaceManager, FirstStartDeliversTheListAndALaterHandleGetsItsOwnFirstCall)
{
    // The table is in place before the start, because the first registration reads the list that
    // the first call delivers.
    Table(kGlobal);
    Handle a;
    ASSERT_TRUE(a.constructed);
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(zeltest::WaitFor([&] { return a.calls.load() == 1; }));
    // The default filters leave out loopback changes when deciding on a call, yet the delivered
    // list is the full one and includes lo.
    EXPECT_TRUE(a.Saw("lo 127.0.0.1"));
    EXPECT_TRUE(a.Saw("nif0 2001:db8::1"));
    Handle b;
    ASSERT_TRUE(b.Start());
    // Nothing changed since a's call. b is called because a newly started handle is pending,
    // whatever its filters say.
    ASSERT_TRUE(zeltest::WaitFor([&] { return b.calls.load() == 1; }));
    // Handles are walked in start order and the ticker was started last. When Tick returns, the
    // cycle has already passed a and b, so the counts below are final.
    Tick();
    EXPECT_EQ(a.calls.load(), 1) << "no change, no call";
    EXPECT_EQ(b.calls.load(), 1);
    EXPECT_FALSE(b.Start()) << "a handle is started at most once";

    ZelVector_ZelNetworkInterface copy;
    ZelVector_ZelNetworkInterfaceConstruct(&copy, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelNetworkInterfaceManagerGetInterfaces(&a.m, &copy));
    // At least the loopback's IPv4 address and the table's global address; the host may add more.
    EXPECT_GE(ZelVector_ZelNetworkInterfaceSize(&copy), 2u);
    ZelNetworkInterfaceManagerStop(&a.m);
    const ZelSizeT before = ZelVector_ZelNetworkInterfaceSize(&copy);
    EXPECT_FALSE(ZelNetworkInterfaceManagerGetInterfaces(&a.m, &copy)) << "not started";
    EXPECT_EQ(ZelVector_ZelNetworkInterfaceSize(&copy), before) << "the output is left alone";
    ZelVector_ZelNetworkInterfaceDestruct(&copy);
}

TEST_F(ThreadsNetworkInterfaceManager, FiltersDecideWhichChangeReachesWhichHandle)
{
    zeltest::SafeLogCapture log("debug@ZelNetworkInterface");
    Table(std::string(kGlobal) + kLinkLocal);
    // The three handles differ only in their filters. Each first call is awaited before the steps,
    // so the counts there come from changes alone.
    Handle standard;                        // both ignore flags set
    Handle everything(kHour, false, false); // any change
    Handle nonTrivial(kHour, true, false);  // active addresses, link-local included, at once
    for (Handle *h : {&standard, &everything, &nonTrivial}) {
        ASSERT_TRUE(h->Start());
        ASSERT_TRUE(zeltest::WaitFor([&] { return h->calls.load() == 1; }));
    }
    struct Step {
        std::string table;
        int standard, everything, nonTrivial; // calls expected in the cycle of the change
        int standardNext;                     // and in the cycle after it
        const char *what;
    };
    // Each row is a change against the row before it, so the order matters. In the last row,
    // replace(31, 1, "2") rewrites the last of the 32 address digits: 2001:db8::1 becomes
    // 2001:db8::2, the address already listed, and only the name changes from nif0 to nif9.
    const Step steps[] = {
        {std::string(kGlobal) + kLinkLocalOtherIndex, 0, 0, 0, 0, "only the scope id differs: no change"},
        {std::string(kGlobal) + kLinkLocal2, 0, 1, 1, 1, "link-local only: standard handles one cycle late"},
        {std::string(kGlobal2) + kLinkLocal2, 1, 1, 1, 0, "a global address: everyone at once"},
        {std::string(kGlobal2) + kLinkLocal2 + kUnspecified, 0, 1, 0, 0, "a disabled entry is trivial"},
        {std::string(kGlobalRenamed).replace(31, 1, "2") + kLinkLocal2 + kUnspecified, 0, 1, 0, 0,
         "a renamed interface is trivial"},
    };
    for (const Step &s : steps) {
        // The baselines serve both cycles of a step, so the second group of checks compares sums:
        // for the link-local row the standard handle has 0 calls after the first cycle and 0 + 1
        // after the second.
        const int s0 = standard.calls, e0 = everything.calls, n0 = nonTrivial.calls;
        Table(s.table);
        Tick();
        EXPECT_EQ(standard.calls - s0, s.standard) << s.what;
        EXPECT_EQ(everything.calls - e0, s.everything) << s.what;
        EXPECT_EQ(nonTrivial.calls - n0, s.nonTrivial) << s.what;
        // The same table is read again and the lists are equal, so an old handle can be called now
        // only for a link-local change carried over from the cycle before.
        Tick();
        EXPECT_EQ(standard.calls - s0, s.standard + s.standardNext) << s.what << " (next cycle)";
        EXPECT_EQ(everything.calls - e0, s.everything) << s.what << " (next cycle)";
    }
    // Comes from the renamed interface: the active addresses are the same, but the entries other
    // than link-local ones differ by name.
    EXPECT_GE(log.Count("Network interfaces changed (trivial change only): "), 1u);
    // Comes from the disabled entry. The comparison without link-local entries passes over
    // disabled ones as well, so the change counts both as trivial and as link-local only.
    EXPECT_GE(log.Count("Network interfaces changed (trivial change only) (link-local change only): "), 1u);
    // Comes from the second row, where fe80::1 gives way to fe80::2 and the global address stays.
    EXPECT_GE(log.Count("Active network interface addresses changed (link-local change only): "), 1u);
    // The host's own IPv4 entries come first; the table's entries end the text.
    EXPECT_GE(log.Count("nif0 (unknown interface type): 2001:db8::2; nif0 (unknown interface type): fe80::2%7"), 1u);
}

TEST_F(ThreadsNetworkInterfaceManager, AFailedEnumerationCallsOnlyNewHandlesAndForgetsTheLinkLocalChange)
{
    zeltest::SafeLogCapture log("error@ZelNetworkInterface");
    Table(std::string(kGlobal) + kLinkLocal);
    Handle standard;
    ASSERT_TRUE(standard.Start());
    ASSERT_TRUE(zeltest::WaitFor([&] { return standard.calls.load() == 1; }));
    Table(std::string(kGlobal) + kLinkLocal2);
    // The ticker is started after the standard handle, so the link-local change is noted and the
    // standard handle passed over before Tick returns.
    Tick(); // the link-local change: the standard handle would be called in the next cycle
    Table("not a table line\n");
    // The ticker's first call does not depend on the reading: it is pending and is handed the list
    // kept from the cycle before.
    Tick(); // that cycle fails: only the new ticker is called
    EXPECT_EQ(log.CountExact("Error checking for new network interface vector."), 1u);
    // Restores the table of the last successful reading. Compared with the kept list nothing
    // differs, so a call now could only stem from the carried change.
    Table(std::string(kGlobal) + kLinkLocal2);
    Tick();
    EXPECT_EQ(standard.calls.load(), 1) << "the carried link-local change was forgotten";
    ZelVector_ZelNetworkInterface copy;
    ZelVector_ZelNetworkInterfaceConstruct(&copy, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelNetworkInterfaceManagerGetInterfaces(&standard.m, &copy));
    EXPECT_FALSE(ZelVector_ZelNetworkInterfaceEmpty(&copy)) << "the previous list stayed current";
    ZelVector_ZelNetworkInterfaceDestruct(&copy);
}

TEST_F(ThreadsNetworkInterfaceManager, StopFromAnotherThreadWaitsUntilTheCallbackHasLeft)
{
    Handle h;
    std::atomic<bool> inside{false}, stopped{false};
    zeltest::Gate release;
    // Holds the monitor thread inside the callback until the gate opens, which gives the stop
    // something to wait for.
    h.onCall = [&](Handle *) {
        inside = true;
        EXPECT_TRUE(release.Wait());
    };
    ASSERT_TRUE(h.Start());
    // Waits on inside rather than on calls, since the count rises only after the hook returns and
    // the hook is still blocked.
    ASSERT_TRUE(zeltest::WaitFor([&] { return inside.load(); }));
    std::thread stopper([&] {
        ZelNetworkInterfaceManagerStop(&h.m);
        stopped = true;
    });
    // The stopper is blocked in the monitor's wait for the running callback.
    auto *internal = static_cast<ZelNetworkInterfaceManagerInternal *>(ZelSharedPtrGet(&h.m.internal));
    EXPECT_TRUE(zeltest::WaitUntil([internal] {
        // The mutex can be taken although a callback is running, because the monitor does not hold
        // it across the call. A callback that calls Stop depends on this too, as the mutex is a
        // plain one.
        ZelMutexLock(&internal->mutex);
        // The monitor thread is busy in the hook, so a waiter on the condition can only be the
        // stopper. Seeing it proves that Stop has begun to wait; without this the next check could
        // pass merely because the stopper had not run yet.
        const bool waiting = internal->condition.waiterCount > 0;
        ZelMutexUnlock(&internal->mutex);
        return waiting;
    }));
    EXPECT_FALSE(stopped.load()) << "the stop must wait for the running callback";
    release.Open();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    // Read after Stop has returned: the callback had run to its end, including the count.
    EXPECT_EQ(h.calls.load(), 1);
}

TEST_F(ThreadsNetworkInterfaceManager, ACallbackMayStopTheNextHandleAndItselfAndStartAgain)
{
    Handle first, second;
    // Starting and awaiting one handle after the other fixes the order of the walk: first, then
    // second, then the ticker.
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(zeltest::WaitFor([&] { return first.calls.load() == 1; }));
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(zeltest::WaitFor([&] { return second.calls.load() == 1; }));
    // A change calls `first`, which stops `second` (next in line) and then itself.
    std::atomic<bool> executing{false}, executingOther{true};
    first.onCall = [&](Handle *self) {
        executing = ZelNetworkInterfaceManagerIsExecutingOnThisThread_(&self->m);
        executingOther = ZelNetworkInterfaceManagerIsExecutingOnThisThread_(&second.m);
        // At this moment second is the node the monitor would process next. Stopping it takes it
        // out of the list, so the walk has to continue with the ticker; Tick below returns only if
        // it does.
        ZelNetworkInterfaceManagerStop(&second.m);
        // On the monitor thread Stop returns without waiting for the callback to end, since it
        // would otherwise wait for itself.
        ZelNetworkInterfaceManagerStop(&self->m);
    };
    // A new global address passes the default filters, so both handles are due in this cycle.
    Table(kGlobal);
    Tick();
    EXPECT_EQ(first.calls.load(), 2);
    EXPECT_EQ(second.calls.load(), 1) << "stopped before its turn";
    EXPECT_TRUE(executing.load());
    // The flag starts out true, so this check also fails if the hook never ran.
    EXPECT_FALSE(executingOther.load());
    // Asked from the test's thread, the answer is false; it is true only on the monitor thread
    // inside the callback.
    EXPECT_FALSE(ZelNetworkInterfaceManagerIsExecutingOnThisThread_(&first.m));
    // The thread went on running without handles; a start is served in the next cycle.
    first.onCall = nullptr;
    ASSERT_TRUE(first.Start());
    // A restarted handle is pending again and gets a first call although the list has not changed.
    ASSERT_TRUE(zeltest::WaitFor([&] { return first.calls.load() == 3; }));
}

TEST_F(ThreadsNetworkInterfaceManager, DestroyingTheLastHandleInsideItsCallbackDefersTheMonitor)
{
    // On the heap, so that the test decides when the memory goes, apart from the end of the handle
    // inside the callback.
    auto *h = new Handle;
    std::atomic<bool> destroyed{false};
    h->onCall = [&](Handle *self) {
        // Gives up the last reference on the monitor's own thread. That thread is still inside the
        // callback and goes on using the monitor afterwards, so the monitor has to outlive this
        // call.
        ZelNetworkInterfaceManagerDestruct(&self->m);
        self->constructed = false;
        destroyed = true;
    };
    // Taken before the start, because the callback gives up the handle's reference and the pointer
    // cannot be asked for afterwards.
    const void *monitor = ZelSharedPtrGet(&h->m.internal);
    ASSERT_TRUE(h->Start());
    // The count is the callback's last access to the record. Waiting for destroyed alone would
    // allow the delete below while the count is still to be raised.
    ASSERT_TRUE(zeltest::WaitFor([&] { return h->calls.load() == 1 && destroyed.load(); }));
    delete h; // the record's memory only; the handle is destroyed
    {
        Handle next;
        EXPECT_EQ(ZelSharedPtrGet(&next.m.internal), monitor) << "the kept monitor is shared";
        ASSERT_TRUE(next.Start());
        ASSERT_TRUE(zeltest::WaitFor([&] { return next.calls.load() == 1; }));
    }
    // Comes after the inner scope, so that next has already been stopped and has given its
    // reference back.
    zeltest::ReleaseKeptMonitor();
}

TEST_F(ThreadsNetworkInterfaceManager, AHandleDestroyedInsideItsCallbackIsEndedByTheNextStop)
{
    auto *h = new Handle;
    std::atomic<bool> destroyed{false};
    h->onCall = [&](Handle *self) {
        ZelNetworkInterfaceManagerDestruct(&self->m);
        self->constructed = false;
        destroyed = true;
    };
    ASSERT_TRUE(h->Start());
    // Shows only that the hook got this far; the callback may still be raising the count in the
    // record.
    ASSERT_TRUE(zeltest::WaitFor([&] { return destroyed.load(); }));
    // Once the thread has left the callback, a stop from here ends the kept monitor: the next
    // construction makes a monitor of its own.
    EXPECT_TRUE(zeltest::WaitForFreshMonitor());
    // Must follow the wait for a fresh monitor, which ends only after the monitor thread has left
    // the callback and so no longer touches the record.
    delete h;
}

TEST(NetworkInterfaceManager, RefusedMemoryLeavesNothingBehind)
{
    zeltest::InitializeNetworkInterfaceModules();
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelNetworkInterfaceManager m;
        // A failed construction holds nothing, so the body leaves without Destruct.
        if (ZelNetworkInterfaceManagerConstruct(&m, ledger) == nullptr) return;
        EXPECT_EQ(m.interval, 1000000000);
        EXPECT_TRUE(m.ignoreTrivial);
        EXPECT_TRUE(m.ignoreLinkLocal);
        EXPECT_EQ(m.entry, nullptr);
        ZelNetworkInterfaceManagerDestruct(&m);
    });
    ZelLedgerAllocator ledger;
    ZelNetworkInterfaceManager m;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&m, ledger), nullptr);
    // Refusal begins after the construction, so the failure falls into Start, which needs memory
    // to register the handle.
    ledger.refuseAll();
    EXPECT_FALSE(ZelNetworkInterfaceManagerImplementationStart(
        &m, [](ZelNetworkInterfaceManager *, const ZelVector_ZelNetworkInterface *, void *) {}, nullptr));
    // With entry and callback both null the handle counts as not started, so it can still be
    // destructed in the normal way.
    EXPECT_EQ(m.entry, nullptr);
    EXPECT_EQ(m.callback, nullptr);
    ledger.refuseNone();
    ZelNetworkInterfaceManagerDestruct(&m);
}

ZelNetworkInterface Make(const char *name, bool enabled, ZelNetworkInterfaceType type, const char *address,
                         ZelUint32 scope = 0)
{
    ZelString s;
    ZelStringConstructCStr(&s, name, ZelAllocatorGetDefault());
    ZelSocketAddress a{};
    ZelIpAddressConstructFromString(&a.ip, address);
    a.scopeId = scope;
    ZelNetworkInterface x;
    EXPECT_NE(ZelNetworkInterfaceConstruct(&x, &s, enabled, type, &a, nullptr, 0), nullptr);
    // The name may go at once, because the record keeps a copy of its own. The returned struct
    // then owns that copy and the caller has to destruct it.
    ZelStringDestruct(&s);
    return x;
}

struct List {
    ZelVector_ZelNetworkInterface v;
    // Takes over the records it is given. A List must not be copied, since both objects would
    // destruct the same vector; the tests build lists in place and pass them by reference.
    List(std::initializer_list<ZelNetworkInterface> items)
    {
        ZelVector_ZelNetworkInterfaceConstruct(&v, ZelAllocatorGetDefault());
        // x is a plain struct copy that shares its memory with the item. The vector stores a copy
        // of its own, so destructing x frees what Make allocated, and the item must not be
        // destructed again.
        for (auto x : items) {
            EXPECT_TRUE(ZelVector_ZelNetworkInterfacePushBack(&v, &x));
            ZelNetworkInterfaceDestruct(&x);
        }
    }
    ~List() { ZelVector_ZelNetworkInterfaceDestruct(&v); }
};

TEST(NetworkInterfaceManager, TextFormListsEntriesWithKindsAndScopes)
{
    zeltest::InitializeNetworkInterfaceModules();
    List list({Make("lo", true, ZEL_NETWORKINTERFACETYPE_Loopback, "127.0.0.1"),
               Make("eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, "fe80::1", 2),
               Make("wlan0", false, ZEL_NETWORKINTERFACETYPE_WiFi, "0.0.0.0"),
               Make("eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, "192.0.2.1")});
    List empty({});
    ZelString text;
    // The old content shows that the function replaces the text and does not append to it.
    ZelStringConstructCStr(&text, "old text", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelNetworkInterfaceVectorToString(&text, &list.v, true));
    EXPECT_STREQ(ZelStringCStr(&text), "lo (loopback): 127.0.0.1; eth0 (wired ethernet): fe80::1%2; wlan0 (WiFi): not "
                                       "enabled; eth0 (wired ethernet): 192.0.2.1");
    ASSERT_TRUE(ZelNetworkInterfaceVectorToString(&text, &list.v, false));
    // The loopback and the disabled entry drop out; the remaining two keep their order. A scope is
    // written only where it is not zero: %2 for fe80::1, none for 192.0.2.1.
    EXPECT_STREQ(ZelStringCStr(&text), "eth0 (wired ethernet): fe80::1%2; eth0 (wired ethernet): 192.0.2.1");
    ASSERT_TRUE(ZelNetworkInterfaceVectorToString(&text, &empty.v, true));
    EXPECT_STREQ(ZelStringCStr(&text), "no interfaces");
    ZelStringDestruct(&text);
}

TEST(NetworkInterfaceManager, FilteredComparisonsSkipWhatTheirFilterExcludes)
{
    zeltest::InitializeNetworkInterfaceModules();
    // Functions rather than shared values, because every List destructs the records it receives
    // and so needs fresh ones.
    const auto lo = [] { return Make("lo", true, ZEL_NETWORKINTERFACETYPE_Loopback, "127.0.0.1"); };
    const auto global = [](const char *name) { return Make(name, true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, "192.0.2.1"); };
    const auto linkLocal = [](const char *a) { return Make("eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, a, 2); };
    const auto off = [] { return Make("eth1", false, ZEL_NETWORKINTERFACETYPE_WiredEthernet, "0.0.0.0"); };
    struct Case {
        List a, b;
        bool nonTrivial, nonLinkLocal, nonTrivialNonLinkLocal;
        const char *what;
    };
    // The fe80::/10 cases turn on the first ten bits: febf begins 1111 1110 10 like fe80, whereas
    // fec0 begins 1111 1110 11. So febf::1 is skipped as link-local and fec0::1 is compared as an
    // ordinary address.
    Case cases[] = {
        {List({global("eth0")}), List({global("eth0"), lo()}), true, false, true, "loopback only"},
        {List({global("eth0")}), List({global("eth0"), off()}), true, true, true, "disabled only"},
        {List({global("eth0")}), List({global("wlan0")}), true, false, true, "renamed"},
        {List({global("eth0"), linkLocal("fe80::1")}), List({global("eth0"), linkLocal("fe80::2")}), false, true, true,
         "link-local"},
        {List({global("eth0"), linkLocal("fe80::1")}), List({global("eth0"), linkLocal("febf::1")}), false, true, true,
         "fe80::/10 reaches febf::"},
        {List({global("eth0"), linkLocal("fe80::1")}), List({global("eth0"), linkLocal("fec0::1")}), false, false, false,
         "fec0:: is not link-local"},
        {List({global("eth0")}), List({}), false, false, false, "a list that runs out differs"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ZelNetworkInterfaceVectorEqualNonTrivial(&c.a.v, &c.b.v) != 0, c.nonTrivial) << c.what;
        EXPECT_EQ(ZelNetworkInterfaceVectorEqualNonLinkLocal(&c.a.v, &c.b.v) != 0, c.nonLinkLocal) << c.what;
        EXPECT_EQ(ZelNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(&c.a.v, &c.b.v) != 0, c.nonTrivialNonLinkLocal)
            << c.what;
    }
}

// The monitor against the kernel: addresses added to and removed from a veth interface in a
// private namespace reach a handle in the next cycle, with the change logged.
TEST(NetworkInterfaceManagerNamespace, AddedAndRemovedAddressesAreReportedAndLogged)
{
    zeltest::InitializeNetworkInterfaceModules();
    // The function's text is the result: empty for success, "skip:" when the setup cannot be done
    // here, anything else a failure.
    const std::string result = zeltest::RunInNetworkNamespace([]() -> std::string {
        // With addrgenmode none the kernel creates no link-local addresses, which would otherwise
        // appear in the logged lists.
        if (!zeltest::Shell("ip link add nif0 type veth peer name nif1") ||
            !zeltest::Shell("ip link set nif0 addrgenmode none") || !zeltest::Shell("ip link set nif1 addrgenmode none") ||
            !zeltest::Shell("ip link set nif0 up") || !zeltest::Shell("ip link set nif1 up"))
            return "skip: veth pairs cannot be configured here";
        zeltest::SafeLogCapture log("info@ZelNetworkInterface");
        Handle h;
        if (!h.Start()) return "start failed";
        if (!zeltest::WaitFor([&] { return h.calls.load() == 1; })) return "no first call";
        const struct {
            const char *command;
            const char *info;
            const char *seen;
            bool present;
        } steps[] = {
            {"ip addr add 10.77.0.1/24 dev nif0", "Active network interface addresses changed: nif0 (wired ethernet): 10.77.0.1",
             "nif0 10.77.0.1", true},
            {"ip -6 addr add fd00:77::1/64 dev nif0 nodad",
             "Active network interface addresses changed: nif0 (wired ethernet): 10.77.0.1; nif0 (wired ethernet): fd00:77::1",
             "nif0 fd00:77::1", true},
            {"ip addr del 10.77.0.1/24 dev nif0", "Active network interface addresses changed: nif0 (wired ethernet): fd00:77::1",
             "nif0 10.77.0.1", false},
            {"ip -6 addr del fd00:77::1/64 dev nif0", "Active network interface addresses changed: no interfaces",
             "nif0 fd00:77::1", false},
        };
        for (const auto &s : steps) {
            // Taken anew for each step, since each command must bring exactly one call.
            const int before = h.calls.load();
            if (!zeltest::Shell(s.command)) return std::string("command failed: ") + s.command;
            // One cycle after the change the handle has been called with the new list.
            if (!zeltest::Tick()) return "tick";
            if (h.calls.load() != before + 1) return std::string("not called in the next cycle after: ") + s.command;
            if (h.Saw(s.seen) != s.present) return std::string("wrong list after: ") + s.command;
            if (log.CountExact(s.info) != 1) {
                std::string all;
                // Adds the captured messages to the result, as this text is all that the test
                // outside gets to report.
                for (const auto &m : log.Messages()) all += "\n  " + m;
                return std::string("missing log line: ") + s.info + all;
            }
        }
        ZelNetworkInterfaceManagerStop(&h.m);
        return "";
    });
    // rfind with position 0 matches only at the start, so a failure text with "skip:" further in
    // is not taken for a skip.
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

} // namespace
