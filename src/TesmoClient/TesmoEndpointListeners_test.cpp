// The endpoint's listener groups that replay what it knows: monitors and window shares (real
// devices on a screen and a scripted window platform), the device's network interfaces (the
// interface manager's reports, and the real first scan), and the remote devices of a room
// entered over the scripted membership. Each registration replays before it returns, the
// group hears what follows, and unregistration silences it.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoScreensWithoutPeer_test.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointNetworkInterfaces.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Internal/TesmoLocalWindowShareInternal.h"
#include "TesmoClient/Internal/TesmoRoomEntered_test.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoLocalWindowShare.h"
#include "TesmoClient/TesmoRemoteMicrophone.h"
#include "TesmoClient/TesmoRemoteWindowShare.h"
#include "Transport/ZelSocketAddress.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"
#include "ui/ZelShareTestPlatforms.h"

namespace tesmo_endpoint_listeners_test {

// What the callbacks heard, in order, from any thread.
class Heard {
public:
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m_);
        events_.push_back(std::move(e));
    }
    // Moving the vector out under the lock leaves the record empty, so each check sees only what
    // was heard since the previous Take. The tests also call it just to drop leftovers.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_);
        return std::exchange(events_, {});
    }

private:
    std::mutex m_;
    std::vector<std::string> events_;
};
// The callbacks are plain functions with no argument for test data, so what they hear has to go to
// a global. It outlives each test, which is why every setup empties it first.
Heard gHeard;
const void *gEndpoint = nullptr; // the endpoint every callback must receive

void Seen(TesmoEndpoint *endpoint, std::string e)
{
    // The comparison is between the objects behind the handles, not the handles' addresses, so a
    // callback may be given another handle to the same endpoint. A mismatch becomes part of the
    // text and makes the exact comparisons in the tests fail, instead of asserting inside a
    // callback.
    if (ZelSharedPtrGet(endpoint) != gEndpoint) e += " (wrong endpoint)";
    gHeard.Add(std::move(e));
}

// The result is a plain pointer that this code never releases, so use it only while a handle still
// holds the endpoint.
TesmoEndpointImpl *Impl(const TesmoEndpoint *e) { return static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(e)); }

// ---- Monitors and window shares -------------------------------------------------------------

// The name of a monitor or window share, by the kind the test runs.
const ZelString *(*gShareName)(const ZelSharedPtr *) = nullptr;
// A null or empty handle is caught before gShareName is called, so clearing a selection can be
// recorded as "selected NULL". For a real handle gShareName must already be set to the getter of
// the kind under test.
std::string ShareName(const ZelSharedPtr *d) { return d != nullptr && !ZelSharedPtrIsEmpty(d) ? ZelStringCStr(gShareName(d)) : "NULL"; }
void ShareAdded(TesmoEndpoint *e, const ZelSharedPtr *d) { Seen(e, "added " + ShareName(d)); }
void ShareRemoved(TesmoEndpoint *e, const ZelSharedPtr *d) { Seen(e, "removed " + ShareName(d)); }
void ShareSelected(TesmoEndpoint *e, const ZelSharedPtr *d) { Seen(e, "selected " + ShareName(d)); }
void ShareUpdated(TesmoEndpoint *e, const ZelSharedPtr *d, ZelInt32 s) { Seen(e, "updated " + ShareName(d) + " " + std::to_string(s)); }

// Owns one endpoint and everything a test lists in it. Screens and capturers are kept beside the
// devices built from them, so that TearDown can take them all apart in a fixed order.
class TesmoEndpointShareListeners : public ::testing::Test {
protected:
    void SetUp() override
    {
        gHeard.Take();
        ASSERT_TRUE(TesmoEndpointInitialize());
        // Set only once initialization has succeeded. GoogleTest runs TearDown even after a fatal
        // failure in SetUp, and this flag keeps the uninitialize call paired with a real
        // initialize.
        initialized_ = true;
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        TesmoEndpointSetDetectionCalls_(&endpoint_, &tesmo_screens_without_peer::kDetection);
        // Seen compares against this, so it has to be set before the first callback can arrive,
        // that is, before any registration.
        gEndpoint = ZelSharedPtrGet(&endpoint_);
    }
    void TearDown() override
    {
        // The order runs from user to used: devices first, as they were built on the endpoint and
        // on a screen or capturer, then the endpoint, then the screens and capturers, and the
        // library last.
        for (ZelSharedPtr &d : devices_) ZelSharedPtrDestruct(&d);
        ZelSharedPtrDestruct(&endpoint_);
        for (ZelScreen &s : screens_) ZelScreenDestruct(&s);
        for (ZelWindowCapturer &c : capturers_) ZelWindowCapturerDestruct(&c);
        if (initialized_) TesmoEndpointUninitialize();
    }
    // A monitor on a new screen, or a window share of a new window, under the name.
    ZelSharedPtr *Make(bool monitor, const char *name)
    {
        // A deque does not move its elements when it grows at the end, so the pointers Make
        // returned earlier stay valid. The share test relies on this: it still uses a and b after
        // making C.
        ZelSharedPtr &d = devices_.emplace_back();
        if (monitor) {
            ZelScreen &screen = screens_.emplace_back();
            // These checks are EXPECT and not ASSERT because GoogleTest's fatal assertions can
            // only be used in functions that return void.
            EXPECT_NE(ZelScreenConstruct(&screen, ZelAllocatorGetDefault()), nullptr);
            // The name is put on the screen before the monitor is built from it, since the test
            // later reads it back through the monitor's own name getter.
            ZelStringAssignCStr(&screen.name, name);
            screen.position = ZelScreenRect{0, 0, 1920, 1080};
            EXPECT_NE(TesmoLocalMonitorConstruct(&d, &endpoint_, &screen, ZelAllocatorGetDefault()), nullptr);
        } else {
            ZelWindowCapturer &c = capturers_.emplace_back();
            // The size is read after the new capturer was added, so the first window gets 0x101
            // and the second 0x102. Nothing is taken out of the deque during a test, so no id
            // comes twice.
            const ZelWindowId id = 0x100 + ZelWindowId(capturers_.size());
            EXPECT_NE(ZelWindowCapturerConstruct(&c, &id, ZelAllocatorGetDefault()), nullptr);
            ZelStringAssignCStr(&c.windowName, name);
            EXPECT_NE(TesmoLocalWindowShareConstruct(&d, &endpoint_, &c, ZelAllocatorGetDefault()), nullptr);
        }
        return &d;
    }

    // As a member it exists before SetUp starts and until after TearDown ends, so it covers the
    // whole life of the capturers and window shares.
    zeltest::ScriptedWindowPlatform platform_;
    TesmoEndpoint endpoint_{};
    std::deque<ZelSharedPtr> devices_;
    std::deque<ZelScreen> screens_;
    std::deque<ZelWindowCapturer> capturers_;
    bool initialized_ = false;
};

// Registering with two devices listed and the second selected tells both added and the second
// selected, before the registration returns; the group then hears states, removals and new
// selections; unregistered, nothing, while the list still follows the events.
TEST_F(TesmoEndpointShareListeners, RegistrationReplaysTheListAndTheSelectionThenFollowsUntilUnregistered)
{
    using Entry = ZelBool (*)(const TesmoEndpoint *, const ZelSharedPtr *, TesmoDeviceState);
    using Select = ZelBool (*)(TesmoEndpoint *, const ZelSharedPtr *);
    using Register = ZelBool (*)(TesmoEndpoint *, TesmoEndpointOnLocalDeviceEvent, TesmoEndpointOnLocalDeviceEvent,
                                 TesmoEndpointOnLocalDeviceEvent, TesmoEndpointOnLocalDeviceStateUpdated);
    // Both kinds offer the same set of calls under different names. The table lets one body run
    // for each, and a further kind needs only another row with functions of these signatures.
    const struct {
        bool monitor;
        TesmoEndpointLocalKind_ kind;
        Entry entry;
        Select select;
        Register registration;
        ZelBool (*unregistration)(TesmoEndpoint *);
        const ZelString *(*name)(const ZelSharedPtr *);
    } kinds[] = {
        {true, TESMO_ENDPOINT_LOCAL_Monitor, TesmoEndpointDeviceManagerLocalMonitorEvent, TesmoEndpointSelectLocalMonitor,
         TesmoEndpointRegisterLocalMonitorEventListener, TesmoEndpointUnregisterLocalMonitorEventListener, TesmoLocalMonitorGetName},
        {false, TESMO_ENDPOINT_LOCAL_WindowShare, TesmoEndpointDeviceManagerLocalWindowShareEvent, TesmoEndpointSelectLocalWindowShare,
         TesmoEndpointRegisterLocalWindowShareEventListener, TesmoEndpointUnregisterLocalWindowShareEventListener,
         TesmoLocalWindowShareGetName},
    };
    // Both rounds share one endpoint. What the monitor round leaves listed stays there during the
    // window share round, so the checks must look only at the kind being run.
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.monitor ? "monitor" : "window share");
        // Must come before the registration below, because the replay already calls ShareName.
        gShareName = k.name;
        ZelSharedPtr *a = Make(k.monitor, "A"), *b = Make(k.monitor, "B");
        // Nobody is registered yet, so these entries and the selection are not heard when they
        // happen. The three events expected below can therefore come only from the replay.
        ASSERT_TRUE(k.entry(&endpoint_, a, TESMO_DEVICESTATE_Added));
        ASSERT_TRUE(k.entry(&endpoint_, b, TESMO_DEVICESTATE_Added));
        ASSERT_TRUE(k.select(&endpoint_, b));
        ASSERT_TRUE(k.registration(&endpoint_, ShareAdded, ShareRemoved, ShareSelected, ShareUpdated));
        EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"added A", "added B", "selected B"}));

        // A state other than Added or Removed, for a device already listed, arrives as an update
        // that carries the state's number.
        ASSERT_TRUE(k.entry(&endpoint_, a, TESMO_DEVICESTATE_Started));
        ASSERT_TRUE(k.select(&endpoint_, a));
        // Clearing the selection first means that B leaves while nothing is selected, so its
        // removal is expected to bring one event and no change of selection.
        ASSERT_TRUE(k.select(&endpoint_, nullptr));
        ASSERT_TRUE(k.entry(&endpoint_, b, TESMO_DEVICESTATE_Removed));
        // Moving the selection from B to A is told once, as the new selection. There is no
        // separate event for B losing it.
        EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"updated A " + std::to_string(TESMO_DEVICESTATE_Started), "selected A",
                                                           "selected NULL", "removed B"}));

        // A second registration replaces the first and replays again.
        ASSERT_TRUE(k.registration(&endpoint_, ShareAdded, nullptr, nullptr, nullptr));
        // B has been removed and nothing is selected, so A is all that is left to replay.
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"added A"});
        // The second registration passed null for the update callback. Silence here shows that
        // null replaces the earlier ShareUpdated instead of leaving it in place, and that an event
        // with no callback is simply dropped.
        ASSERT_TRUE(k.entry(&endpoint_, a, TESMO_DEVICESTATE_Stopped));
        EXPECT_TRUE(gHeard.Take().empty());

        ASSERT_TRUE(k.unregistration(&endpoint_));
        ZelSharedPtr *c = Make(k.monitor, "C");
        ASSERT_TRUE(k.entry(&endpoint_, c, TESMO_DEVICESTATE_Added));
        ASSERT_TRUE(k.select(&endpoint_, c));
        ASSERT_TRUE(k.entry(&endpoint_, a, TESMO_DEVICESTATE_Removed));
        EXPECT_TRUE(gHeard.Take().empty());
        // A and C were added and A was removed, which leaves C. The count is taken per kind, so in
        // the second round the monitor still listed from the first does not disturb it.
        EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint_, k.kind), 1u);
        ASSERT_TRUE(k.select(&endpoint_, nullptr));
    }
}

// ---- Network interfaces ---------------------------------------------------------------------

std::string InterfaceText(const TesmoNetworkInterface *i)
{
    // The family is part of the text because one name can stand for two interfaces: eth0 is listed
    // once for IPv4 and once for IPv6, and the name alone could not tell which of them an event is
    // about.
    return std::string(ZelStringCStr(TesmoNetworkInterfaceGetName(i))) + "/" + std::to_string(TesmoNetworkInterfaceGetFamily(i));
}
void InterfaceAdded(TesmoEndpoint *e, const TesmoNetworkInterface *i) { Seen(e, "added " + InterfaceText(i)); }
void InterfaceRemoved(TesmoEndpoint *e, const TesmoNetworkInterface *i) { Seen(e, "removed " + InterfaceText(i)); }
void InterfaceSelected(TesmoEndpoint *e, const TesmoNetworkInterface *i, TesmoNetworkInterfaceTransportType t)
{
    Seen(e, "selected " + InterfaceText(i) + " for " + std::to_string(t));
}
void InterfaceUpdated(TesmoEndpoint *e, const TesmoNetworkInterface *i, TesmoNetworkInterfaceState s)
{
    Seen(e, "updated " + InterfaceText(i) + " " + std::to_string(s));
}

// A report of the interface manager: "name address type" entries, enabled unless the address
// is empty (the manager then reports 0.0.0.0).
class Report {
public:
    // Holds plain pointers, which the constructor reads and does not keep. String literals at the
    // call are enough.
    struct Entry {
        const char *name;
        const char *address;
        ZelNetworkInterfaceType type;
    };
    Report(std::initializer_list<Entry> entries)
    {
        ZelVector_ZelNetworkInterfaceConstruct(&list_, ZelAllocatorGetDefault());
        for (const Entry &entry : entries) {
            ZelString name;
            ZelStringConstructCStr(&name, entry.name, ZelAllocatorGetDefault());
            const bool enabled = entry.address[0] != '\0';
            ZelSocketAddress address;
            EXPECT_NE(ZelSocketAddressConstructFromString(&address, enabled ? entry.address : "0.0.0.0:0"), nullptr);
            ZelNetworkInterface record;
            EXPECT_NE(ZelNetworkInterfaceConstruct(&record, &name, enabled, entry.type, &address, nullptr, 0), nullptr);
            EXPECT_TRUE(ZelVector_ZelNetworkInterfacePushBack(&list_, &record));
            // The record and its name belong to this turn of the loop and are released here,
            // whether or not the push succeeded. The list itself lives until the destructor.
            ZelNetworkInterfaceDestruct(&record);
            ZelStringDestruct(&name);
        }
    }
    ~Report() { ZelVector_ZelNetworkInterfaceDestruct(&list_); }
    // The list is a C structure released by hand in the destructor. A member-by-member copy would
    // release the same storage twice.
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;
    // The pointer is borrowed and ends with the Report, so a report must stay in scope for the
    // call that reads it.
    const ZelVector_ZelNetworkInterface *get() const { return &list_; }

private:
    ZelVector_ZelNetworkInterface list_;
};

// Drives the endpoint with hand-made reports, passed straight to the function that takes a change
// of interfaces. That gives each test an empty list to begin with and events that depend only on
// its own reports, not on the machine.
class TesmoEndpointNetworkInterfaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        gHeard.Take();
        ASSERT_TRUE(TesmoEndpointInitialize());
        initialized_ = true;
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        TesmoEndpointSetDetectionCalls_(&endpoint_, &tesmo_screens_without_peer::kDetection);
        gEndpoint = ZelSharedPtrGet(&endpoint_);
        // From here on the reports are the test's: the manager's thread is out of the endpoint,
        // and what its first scan listed leaves.
        ZelNetworkInterfaceManagerStop(&Impl(&endpoint_)->networkInterfaceManager);
        // Empty braces call the initializer-list constructor with no entries, and a report without
        // entries removes whatever is listed. The manager has to be stopped before this, or a
        // later scan could fill the list again.
        const Report none{};
        TesmoEndpointNetworkInterfacesChanged_(Impl(&endpoint_), none.get());
    }
    void TearDown() override
    {
        ZelSharedPtrDestruct(&endpoint_);
        if (initialized_) TesmoEndpointUninitialize();
    }
    // Takes a snapshot through the endpoint's getter and gives each interface as name/family,
    // state and address, in the order of the list. The tests compare it with the events to tell
    // what was announced from what is really kept.
    std::vector<std::string> Listed()
    {
        std::vector<std::string> out;
        ZelVector_TesmoObjectHandle all;
        ZelVector_TesmoObjectHandleConstruct(&all, ZelAllocatorGetDefault());
        TesmoEndpointGetNetworkInterfaces_(&endpoint_, &all);
        for (const ZelSharedPtr *i = all.begin; i != all.end; ++i)
            out.push_back(InterfaceText(i) + " " + std::to_string(TesmoNetworkInterfaceGetState(i)) + " " +
                          ZelStringCStr(TesmoNetworkInterfaceGetAddress(i)));
        // Ends the snapshot's hold on its handles. The strings in the result are copies and do not
        // depend on it.
        ZelVector_TesmoObjectHandleDestruct(&all);
        return out;
    }

    TesmoEndpoint endpoint_{};
    bool initialized_ = false;
};

// Each report becomes additions, state changes and removals; the same report again tells
// nothing; a late registration replays the list; an unregistered group hears nothing while the
// list still follows.
TEST_F(TesmoEndpointNetworkInterfaces, ReportsBecomeAddedUpdatedAndRemovedInterfaces)
{
    const std::string v4 = std::to_string(TESMO_NETWORKINTERFACEFAMILY_IPV4), v6 = std::to_string(TESMO_NETWORKINTERFACEFAMILY_IPV6);
    const std::string up = std::to_string(TESMO_NETWORKINTERFACESTATE_Up), down = std::to_string(TESMO_NETWORKINTERFACESTATE_Down);
    // SetUp left the list empty, so this registration has nothing to replay.
    ASSERT_TRUE(TesmoEndpointRegisterNetworkInterfaceEventListener(&endpoint_, InterfaceAdded, InterfaceRemoved, InterfaceSelected,
                                                                   InterfaceUpdated));
    EXPECT_TRUE(gHeard.Take().empty());
    // eth0 comes twice with different families and is expected as two separate interfaces.
    // Additions are told in the order of the report.
    const Report first{{"eth0", "10.0.0.2:0", ZEL_NETWORKINTERFACETYPE_WiredEthernet},
                       {"wlan0", "[fd00::5]:0", ZEL_NETWORKINTERFACETYPE_WiFi},
                       {"eth0", "[fd00::2]:0", ZEL_NETWORKINTERFACETYPE_WiredEthernet}};
    {
        // Each report gets a capture in a scope of its own, so that the counts of 1 cover that
        // report alone.
        ZelLogCapture log;
        TesmoEndpointNetworkInterfacesChanged_(Impl(&endpoint_), first.get());
        EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"added eth0/" + v4, "added wlan0/" + v6, "added eth0/" + v6}));
        EXPECT_EQ(log.Count("TesmoEndpointNetworkInterfaceAdded: eth0 address: 10.0.0.2"), 1u);
        // Only the IPv4 side of eth0 matches here. Its IPv6 side is wired too but has the other
        // family, so the count stays at 1.
        EXPECT_EQ(log.Count(" WIRED IPV4 UP"), 1u);
        EXPECT_EQ(log.Count(" WIFI IPV6 UP"), 1u);
    }
    TesmoEndpointNetworkInterfacesChanged_(Impl(&endpoint_), first.get());
    EXPECT_TRUE(gHeard.Take().empty()) << "the same interfaces in the same states";

    // The IPv4 address goes down (the manager reports it as 0.0.0.0), then the IPv6 one of
    // eth0 goes away.
    const Report second{{"eth0", "", ZEL_NETWORKINTERFACETYPE_WiredEthernet},
                        {"wlan0", "[fd00::5]:0", ZEL_NETWORKINTERFACETYPE_WiFi},
                        {"eth0", "[fd00::2]:0", ZEL_NETWORKINTERFACETYPE_WiredEthernet}};
    {
        ZelLogCapture log;
        TesmoEndpointNetworkInterfacesChanged_(Impl(&endpoint_), second.get());
        // Three interfaces are reported and one event comes: eth0 over IPv4 went from up to down.
        // It stays listed, while wlan0 and the IPv6 side of eth0 are unchanged and stay silent.
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"updated eth0/" + v4 + " " + down});
        EXPECT_EQ(log.Count("TesmoEndpointNetworkInterfaceUpdated: eth0 address: 0.0.0.0"), 1u);
        EXPECT_EQ(log.Count(" WIRED IPV4 DOWN"), 1u);
    }
    // Three things differ from the second report: the IPv6 side of eth0 is missing, wlan0 has
    // moved from fd00::5 to fd00::6, and the entries are in another order. Only the first is
    // expected to be told.
    const Report third{{"wlan0", "[fd00::6]:0", ZEL_NETWORKINTERFACETYPE_WiFi}, {"eth0", "", ZEL_NETWORKINTERFACETYPE_WiredEthernet}};
    {
        ZelLogCapture log;
        TesmoEndpointNetworkInterfacesChanged_(Impl(&endpoint_), third.get());
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"removed eth0/" + v6});
        EXPECT_EQ(log.Count("TesmoEndpointNetworkInterfaceRemoved: eth0 address: "), 1u);
    }
    // A new address without a new state changes nothing of the list.
    const std::vector<std::string> listed = Listed();
    ASSERT_EQ(listed.size(), 2u);
    // A search limited to position 0 is a test for a prefix, so whatever follows the address does
    // not matter. eth0 is still first although the last report named wlan0 first: the list keeps
    // its own order.
    EXPECT_EQ(listed[0].rfind("eth0/" + v4 + " " + down + " 0.0.0.0", 0), 0u) << listed[0];
    // wlan0 still shows fd00::5 from the first report, as its state did not change when fd00::6
    // was reported.
    EXPECT_EQ(listed[1].rfind("wlan0/" + v6 + " " + up + " [fd00::5]:0", 0), 0u) << listed[1];

    ASSERT_TRUE(TesmoEndpointRegisterNetworkInterfaceEventListener(&endpoint_, InterfaceAdded, nullptr, nullptr, nullptr));
    // eth0 is replayed as added although it is down. The replay covers what is listed, whatever
    // its state.
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"added eth0/" + v4, "added wlan0/" + v6}));
    ASSERT_TRUE(TesmoEndpointUnregisterNetworkInterfaceEventListener(&endpoint_));
    const Report none{};
    TesmoEndpointNetworkInterfacesChanged_(Impl(&endpoint_), none.get());
    EXPECT_TRUE(gHeard.Take().empty());
    EXPECT_TRUE(Listed().empty());
}

// Pinning signalling or media to an interface tells the group which transport it is for; the
// default pins the "any" interface.
TEST_F(TesmoEndpointNetworkInterfaces, SelectionsTellTheirTransport)
{
    // With only the selection callback set, the three selections below are all that can be heard.
    ASSERT_TRUE(TesmoEndpointRegisterNetworkInterfaceEventListener(&endpoint_, nullptr, nullptr, InterfaceSelected, nullptr));
    // This interface is made by the test and is not in the endpoint's list, which SetUp emptied.
    // Selecting does not require it to be listed.
    TesmoNetworkInterface wired;
    ASSERT_NE(TesmoNetworkInterfaceConstruct(&wired, "eth0", TESMO_NETWORKINTERFACETYPE_Wired, "10.0.0.2", TESMO_NETWORKINTERFACESTATE_Up,
                                             TESMO_NETWORKINTERFACEFAMILY_IPV4, nullptr),
              nullptr);
    ASSERT_TRUE(TesmoEndpointSelectNetworkInterfaceForMedia(&endpoint_, &wired));
    ASSERT_TRUE(TesmoEndpointSelectNetworkInterfaceForSignaling(&endpoint_, &wired));
    // Only media goes back to the default. The event names the "any" interface, whose family is
    // unspecified, and still says which transport it is for.
    ASSERT_TRUE(TesmoEndpointSelectDefaultNetworkInterfaceForMedia(&endpoint_));
    const std::string v4 = std::to_string(TESMO_NETWORKINTERFACEFAMILY_IPV4), any = std::to_string(TESMO_NETWORKINTERFACEFAMILY_Unspecified);
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"selected eth0/" + v4 + " for " + std::to_string(TESMO_NETWORKINTERFACETRANSPORTTYPE_Media),
                                                       "selected eth0/" + v4 + " for " + std::to_string(TESMO_NETWORKINTERFACETRANSPORTTYPE_Signaling),
                                                       "selected any/" + any + " for " + std::to_string(TESMO_NETWORKINTERFACETRANSPORTTYPE_Media)}));
    ASSERT_TRUE(TesmoEndpointUnregisterNetworkInterfaceEventListener(&endpoint_));
    ASSERT_TRUE(TesmoEndpointSelectNetworkInterfaceForMedia(&endpoint_, &wired));
    EXPECT_TRUE(gHeard.Take().empty());
    // Releases the test's own handle. The endpoint goes later, in TearDown.
    ZelSharedPtrDestruct(&wired);
}

// Whatever allocation fails while reports come in, every interface told added is listed, no
// interface is told removed that the report still holds, and nothing is left behind.
TEST_F(TesmoEndpointNetworkInterfaces, ARefusedAllocationLosesNoInterfaceAndLeavesNothing)
{
    TesmoEndpointImpl *e = Impl(&endpoint_);
    const Report first{{"eth0", "10.0.0.2:0", ZEL_NETWORKINTERFACETYPE_WiredEthernet}, {"wlan0", "10.0.0.3:0", ZEL_NETWORKINTERFACETYPE_WiFi}};
    // Against the first report this drops eth0, takes wlan0 down and adds lo. With no refusal the
    // events add eth0 and wlan0, remove eth0 and add lo, which leaves wlan0 and lo both told and
    // listed.
    const Report second{{"wlan0", "", ZEL_NETWORKINTERFACETYPE_WiFi}, {"lo", "127.0.0.1:0", ZEL_NETWORKINTERFACETYPE_Loopback}};
    // Updates are left out, because the check is a balance of additions and removals and a change
    // of state does not alter it.
    ASSERT_TRUE(TesmoEndpointRegisterNetworkInterfaceEventListener(&endpoint_, InterfaceAdded, InterfaceRemoved, nullptr, nullptr));
    ZelAllocator *own = e->networkAllocator;
    // The body runs once for each round and must leave the endpoint as it found it. It begins with
    // an empty list on the ledger and ends with an empty list on the endpoint's own allocator.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // The list and the interfaces it makes are the ledger's for the two reports.
        ZelList_TesmoObjectHandleDestruct(&e->networkInterfaces);
        ZelList_TesmoObjectHandleConstruct(&e->networkInterfaces, ledger.get());
        e->networkAllocator = ledger.get();
        TesmoEndpointNetworkInterfacesChanged_(Impl(&endpoint_), first.get());
        TesmoEndpointNetworkInterfacesChanged_(Impl(&endpoint_), second.get());
        // Put back before the checks, so that only the two reports draw on the ledger.
        e->networkAllocator = own;
        // A multiset keeps duplicates, so an interface told twice but listed once makes the final
        // comparison fail, where a set would hide it.
        std::multiset<std::string> told;
        for (const std::string &h : gHeard.Take()) {
            if (h.rfind("added ", 0) == 0) told.insert(h.substr(6));
            else if (h.rfind("removed ", 0) == 0) {
                // wlan0 is in both reports and lo only in the second, so eth0 is the one interface
                // that may ever be told removed, whichever allocation was refused.
                EXPECT_EQ(h.rfind("removed eth0/", 0), 0u) << h;
                auto it = told.find(h.substr(8));
                EXPECT_NE(it, told.end()) << h;
                // Erasing through the iterator takes out one entry. Erasing by value would take
                // out all equal ones and hide a double addition.
                if (it != told.end()) told.erase(it);
            }
        }
        std::multiset<std::string> listed;
        // Reads the nodes directly, which relies on the manager's thread having been stopped in
        // SetUp. The iterators carry the plain link node, and the cast reaches the element stored
        // with it.
        for (auto it = ZelList_TesmoObjectHandleBegin(&e->networkInterfaces), end = ZelList_TesmoObjectHandleEnd(&e->networkInterfaces);
             it.node != end.node; it.node = it.node->next)
            listed.insert(InterfaceText(&reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element));
        EXPECT_EQ(told, listed);
        // The list must be destructed while it still belongs to the ledger, so that its memory
        // returns there before the round ends. The new list on the usual allocator is the one the
        // endpoint's destruction will find.
        ZelList_TesmoObjectHandleDestruct(&e->networkInterfaces);
        ZelList_TesmoObjectHandleConstruct(&e->networkInterfaces, own);
    });
    // Guards against an empty success: if the reports stopped allocating through the ledger, the
    // checks above would hold without any refusal having been tried.
    EXPECT_GT(rounds, 4u);
}

// The real interface manager: its first scan after construction lists the machine's interfaces,
// which a registration then replays.
TEST(TesmoEndpointNetworkScan, TheFirstScanListsTheMachinesInterfaces)
{
    ASSERT_TRUE(TesmoEndpointInitialize());
    ZelVector_ZelNetworkInterface machine;
    ZelVector_ZelNetworkInterfaceConstruct(&machine, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelNetworkInterfaceBuildVector(&machine, ZelAllocatorGetDefault()));
    std::set<std::string> names;
    // A set, because an interface with several addresses occurs more than once in the machine's
    // vector. The strings are copies, so the vector can go right after this.
    for (const ZelNetworkInterface *i = machine.begin; i != machine.end; ++i) names.insert(ZelStringCStr(&i->name));
    ZelVector_ZelNetworkInterfaceDestruct(&machine);
    // With no names expected, the wait below would succeed at once on a list that no scan had
    // filled.
    ASSERT_FALSE(names.empty());

    TesmoEndpoint endpoint;
    ASSERT_NE(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    // Takes a new snapshot on every call, since the wait below asks again and again while the
    // manager's thread may be changing the list.
    const auto listedNames = [&] {
        std::set<std::string> out;
        ZelVector_TesmoObjectHandle all;
        ZelVector_TesmoObjectHandleConstruct(&all, ZelAllocatorGetDefault());
        TesmoEndpointGetNetworkInterfaces_(&endpoint, &all);
        for (const ZelSharedPtr *i = all.begin; i != all.end; ++i) out.insert(ZelStringCStr(TesmoNetworkInterfaceGetName(i)));
        ZelVector_TesmoObjectHandleDestruct(&all);
        return out;
    };
    // The scan runs on the manager's thread, so the list may still be empty or incomplete when
    // construction returns. That is why the names are awaited and not checked once.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return listedNames() == names; }));
    gHeard.Take();
    gEndpoint = ZelSharedPtrGet(&endpoint);
    ASSERT_TRUE(TesmoEndpointRegisterNetworkInterfaceEventListener(&endpoint, InterfaceAdded, nullptr, nullptr, nullptr));
    // The replay is over by the time the registration returns, so its events are already recorded.
    // Unregistering at once keeps later reports of the running manager out of them.
    ASSERT_TRUE(TesmoEndpointUnregisterNetworkInterfaceEventListener(&endpoint));
    std::set<std::string> replayed;
    // Cuts the name out of the text: in "added eth0/..." the name starts at 6 and the slash is at
    // 10, so 10 - 6 = 4 characters give "eth0".
    for (const std::string &h : gHeard.Take()) replayed.insert(h.substr(6, h.find('/') - 6));
    EXPECT_EQ(replayed, names);
    ZelSharedPtrDestruct(&endpoint);
    TesmoEndpointUninitialize();
}

// ---- Remote devices -------------------------------------------------------------------------

using tesmo_room_entered::Occupants;

std::string Context(const ZelSharedPtr *user, const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant)
{
    const auto present = [](const ZelSharedPtr *h) { return h != nullptr && !ZelSharedPtrIsEmpty(h); };
    std::string out = present(user) ? ZelStringCStr(TesmoUserGetId(user)) : "-";
    out += present(call) ? " call" : " -";
    out += present(room) ? " room" : " -";
    out += " " + (present(participant) ? std::string(ZelStringCStr(TesmoParticipantGetName(participant))) : "-");
    return out;
}
// The kind is a template parameter because the callbacks are plain function pointers and cannot
// carry it as data. 0 is a camera, 1 a microphone and any other value a window share.
template <int Kind>
std::string RemoteName(const ZelSharedPtr *d)
{
    return ZelStringCStr(Kind == 0 ? TesmoRemoteCameraGetName(d) : Kind == 1 ? TesmoRemoteMicrophoneGetName(d) : TesmoRemoteWindowShareGetName(d));
}
template <int Kind>
void RemoteAdded(TesmoEndpoint *e, const ZelSharedPtr *d, const ZelSharedPtr *u, const ZelSharedPtr *c, const ZelSharedPtr *r,
                 const ZelSharedPtr *p)
{
    Seen(e, "added " + RemoteName<Kind>(d) + " " + Context(u, c, r, p));
}
template <int Kind>
void RemoteRemoved(TesmoEndpoint *e, const ZelSharedPtr *d, const ZelSharedPtr *u, const ZelSharedPtr *c, const ZelSharedPtr *r,
                   const ZelSharedPtr *p)
{
    Seen(e, "removed " + RemoteName<Kind>(d) + " " + Context(u, c, r, p));
}
// Leaves out the context handles and records only the device and its new state.
template <int Kind>
void RemoteUpdated(TesmoEndpoint *e, const ZelSharedPtr *d, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *,
                   const ZelSharedPtr *, ZelInt32 s)
{
    Seen(e, "updated " + RemoteName<Kind>(d) + " " + std::to_string(s));
}

class TesmoEndpointRemoteListeners : public tesmo_room_entered::EnteredRoom {
protected:
    void SetUp() override
    {
        // The base goes first, as it provides the endpoint whose address is recorded below.
        EnteredRoom::SetUp();
        gHeard.Take();
        gEndpoint = ZelSharedPtrGet(&endpoint_);
        ReceiveMedia();
    }
    // The participant joins with a camera and a microphone.
    void Join(const char *id, ZelUint32 ssrc)
    {
        Occupants people{id};
        // The participant has to be in the room before its sources are described, as the devices
        // are expected to come with their participant.
        Occupy(&people, nullptr, nullptr);
        // Named locals, because the source list is given their character pointers and they must
        // stay alive until Describe has returned.
        const std::string camera = std::string(id) + "-cam", microphone = std::string(id) + "-mic";
        // Each participant uses two stream numbers, ssrc and ssrc + 1: 100 and 101 for ann, 200
        // and 201 for bob. Callers must keep their values at least two apart.
        zeltest::SourceList sources{{camera.c_str(), ZEL_SOURCETYPE_InteractiveVideo, ssrc, "Cam"},
                                    {microphone.c_str(), ZEL_SOURCETYPE_InteractiveAudio, ssrc + 1, "Mic"}};
        ASSERT_TRUE(sources.ok());
        Describe(id, sources.get());
    }
};

// Registered after a participant's devices came, each remote group is told of them before the
// registration returns, each with its user, room and participant (no call); a microphone knows
// its participant weakly (a strong handle would hold the participant that holds it). A
// participant who joins later is told with the whole context as it comes, and one who leaves
// takes its devices with it; unregistered, nothing.
// Rooms make no remote window shares: that group replays nothing.
TEST_F(TesmoEndpointRemoteListeners, EachGroupReplaysItsDevicesWithTheirContextThenFollows)
{
    Join("ann", 100);
    // Shows that the camera is listed before anyone registers, so the events below are a replay
    // and not late arrivals.
    ASSERT_EQ(TesmoEndpointGetRemoteDeviceCount_(&endpoint_, TESMO_ENDPOINT_REMOTE_Camera), 1u);
    ASSERT_TRUE(TesmoEndpointRegisterRemoteCameraEventListener(&endpoint_, RemoteAdded<0>, RemoteRemoved<0>, RemoteUpdated<0>));
    ASSERT_TRUE(TesmoEndpointRegisterRemoteMicrophoneEventListener(&endpoint_, RemoteAdded<1>, RemoteRemoved<1>, RemoteUpdated<1>));
    ASSERT_TRUE(TesmoEndpointRegisterRemoteWindowShareEventListener(&endpoint_, RemoteAdded<2>, RemoteRemoved<2>, RemoteUpdated<2>));
    const std::string alice = "alice@example.test - room ";
    std::vector<std::string> heard = gHeard.Take();
    // No sorting is needed here: each registration replays before the next one is made, so the
    // camera always precedes the microphone.
    EXPECT_EQ(heard, (std::vector<std::string>{"added Cam " + alice + "ann", "added Mic " + alice + "ann"}));

    Join("bob", 200);
    heard = gHeard.Take();
    // Live arrivals are compared sorted, so the test does not depend on which of the two devices
    // is told first.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"added Cam " + alice + "bob", "added Mic " + alice + "bob"}));

    Occupants bob{"bob"};
    Occupy(nullptr, nullptr, &bob);
    heard = gHeard.Take();
    // Counts only removals whose context ends in bob's name, so other events around a departure do
    // not matter. The ending also shows that the participant is still handed over when its devices
    // are told removed.
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](const std::string &h) { return h.rfind("removed ", 0) == 0 && h.ends_with(" bob"); }),
              2)
        << ::testing::PrintToString(heard);

    ASSERT_TRUE(TesmoEndpointUnregisterRemoteCameraEventListener(&endpoint_));
    ASSERT_TRUE(TesmoEndpointUnregisterRemoteMicrophoneEventListener(&endpoint_));
    ASSERT_TRUE(TesmoEndpointUnregisterRemoteWindowShareEventListener(&endpoint_));
    Join("cy", 300);
    EXPECT_TRUE(gHeard.Take().empty());
    // ann and cy are still in the room and bob has left, so two cameras remain: the list went on
    // following the room after the groups fell silent.
    EXPECT_EQ(TesmoEndpointGetRemoteDeviceCount_(&endpoint_, TESMO_ENDPOINT_REMOTE_Camera), 2u);
}

} // namespace tesmo_endpoint_listeners_test
