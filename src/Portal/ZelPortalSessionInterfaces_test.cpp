// The endpoint id from the first hardware address and the clock (and without any), and the
// usable addresses of an interface report: loopback, inactive and IPv6 link-local ones skipped,
// at most sixteen with one INFO record for the rest, and lists compared without regard to order
// or port. The interface lists are built by hand: no kernel gives seventeen addresses or a
// loopback with a six-byte zero hardware address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Portal/ZelPortalSessionInterfaces.h"
#include "Portal/ZelPortalSessionModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelRequirePeer.h"

namespace portal_session_interfaces_test {
namespace {

struct Itf {
    const char *address; // "a.b.c.d:0" or "[v6]:0"
    bool enabled;
    ZelNetworkInterfaceType type;
    std::vector<ZelUint8> mac;
};

class PortalSessionInterfaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        // First: these raw module set-ups are not counted, and one after the session's would
        // make the thread module anew under the exit callbacks the session's modules added.
        zeltest::InitializeNetworkInterfaceModules();
        ASSERT_TRUE(ZelPortalSessionInitialize());
        ZelVector_ZelNetworkInterfaceConstruct(&list_, ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        ZelVector_ZelNetworkInterfaceDestruct(&list_);
        ZelPortalSessionUninitialize();
    }
    const ZelVector_ZelNetworkInterface *List(const std::vector<Itf> &itfs)
    {
        ZelVector_ZelNetworkInterfaceClear(&list_);
        for (const Itf &i : itfs) {
            ZelSocketAddress sa;
            EXPECT_NE(ZelSocketAddressConstructFromString(&sa, i.address), nullptr) << i.address;
            ZelString name;
            ZelStringConstructCStr(&name, "eth", ZelAllocatorGetDefault());
            ZelNetworkInterface n;
            EXPECT_NE(ZelNetworkInterfaceConstruct(&n, &name, i.enabled, i.type, &sa, i.mac.data(), ZelUint(i.mac.size())),
                      nullptr);
            EXPECT_TRUE(ZelVector_ZelNetworkInterfacePushBack(&list_, &n));
            ZelNetworkInterfaceDestruct(&n);
            ZelStringDestruct(&name);
        }
        return &list_;
    }
    std::string Id(const std::vector<Itf> &itfs, ZelInt64 wallNs)
    {
        ZelString id;
        ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelPortalSessionGenerateEndpointId_(List(itfs), wallNs, &id));
        std::string s = ZelStringCStr(&id);
        ZelStringDestruct(&id);
        return s;
    }
    std::vector<std::string> Valid(const std::vector<Itf> &itfs, bool *found)
    {
        ZelSocketAddress a[ZEL_PORTALSESSION_MAX_ADDRESSES];
        ZelUint count = 99;
        *found = ZelPortalSessionCollectValidAddresses_(List(itfs), a, &count, ZelAllocatorGetDefault());
        std::vector<std::string> out;
        for (ZelUint i = 0; i < count; ++i) {
            ZelString s;
            ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
            ZelSocketAddressAppendToString(&a[i], &s);
            out.emplace_back(ZelStringCStr(&s));
            ZelStringDestruct(&s);
        }
        return out;
    }

    ZelVector_ZelNetworkInterface list_;
};

constexpr auto kWired = ZEL_NETWORKINTERFACETYPE_WiredEthernet;
constexpr auto kWiFi = ZEL_NETWORKINTERFACETYPE_WiFi;
constexpr auto kLoop = ZEL_NETWORKINTERFACETYPE_Loopback;

TEST_F(PortalSessionInterfaces, EndpointIdFromTheFirstHardwareAddressAndTheClock)
{
    ZelLogCapture log("all");
    // 1,700,000,000.123456789 s: the nanoseconds below the microsecond are dropped.
    const ZelInt64 wall = 1700000000123456789LL;
    const std::string clock = "-" + [] {
        char b[32];
        std::snprintf(b, sizeof b, "%llX", 1700000000123456000ULL);
        return std::string(b);
    }();
    EXPECT_EQ(Id({{"127.0.0.1:0", true, kLoop, {}},
                  {"192.0.2.1:0", true, kWired, {0x00, 0x1A, 0x0B, 0x3C, 0x4D, 0x5E}},
                  {"192.0.2.2:0", true, kWiFi, {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05}}},
                 wall),
              "01AB3C4D5E" + clock);
    EXPECT_EQ(log.Count("[interface 1] MAC address string = 01AB3C4D5E"), 1u);
    EXPECT_EQ(log.Count("Append process id string = 01AB3C4D5E" + clock), 1u);
    EXPECT_EQ(log.Count("Could not generate endpoint id"), 0u);

    // Loopback's six zero bytes are a hardware address all the same.
    EXPECT_EQ(Id({{"127.0.0.1:0", true, kLoop, {0, 0, 0, 0, 0, 0}}}, wall), "000000" + clock);

    EXPECT_EQ(Id({{"192.0.2.1:0", true, kWired, {}}}, wall), clock);
    EXPECT_EQ(Id({}, wall), clock);
    EXPECT_EQ(log.Count("Could not generate endpoint id"), 2u);

    // A refused growth of the id is a failure, never a shorter id.
    ZelLedgerAllocator ledger;
    ledger.refuseAll();
    ZelString id;
    ZelStringConstructDefault(&id, ledger);
    EXPECT_FALSE(ZelPortalSessionGenerateEndpointId_(List({{"192.0.2.1:0", true, kWired, {1, 2, 3, 4, 5, 6}}}), wall, &id));
    ZelStringDestruct(&id);
}

TEST_F(PortalSessionInterfaces, OnlyActiveRoutableAddressesAreKept)
{
    struct Case {
        const char *what;
        std::vector<Itf> itfs;
        std::vector<std::string> kept;
    } cases[] = {
        {"loopback, inactive, link-local skipped",
         {{"127.0.0.1:0", true, kLoop, {}},
          {"198.51.100.7:0", false, kWired, {}},
          {"[fe80::1]:0", true, kWiFi, {}},
          {"[febf::2]:0", true, kWiFi, {}},
          {"192.0.2.10:0", true, kWiFi, {}}},
         {"192.0.2.10:0"}},
        {"IPv6 beside link-local's neighbour prefix is kept",
         {{"[fec0::1]:0", true, kWired, {}}, {"[2001:db8::5]:0", true, kWired, {}}},
         {"[fec0::1]:0", "[2001:db8::5]:0"}},
        {"nothing usable", {{"127.0.0.1:0", true, kLoop, {}}}, {}},
        {"no interfaces at all", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool found = false;
        EXPECT_EQ(Valid(c.itfs, &found), c.kept);
        EXPECT_EQ(found, !c.kept.empty());
    }
}

TEST_F(PortalSessionInterfaces, SixteenAddressesAtMostWithOneInfoRecord)
{
    ZelLogCapture log("all");
    std::vector<Itf> itfs;
    std::vector<std::string> names(17);
    for (int i = 0; i < 17; ++i) {
        names[i] = "10.0.0." + std::to_string(i + 1) + ":0";
        itfs.push_back({names[i].c_str(), true, kWired, {}});
    }
    bool found = false;
    const std::vector<std::string> kept = Valid(itfs, &found);
    ASSERT_EQ(kept.size(), 16u);
    EXPECT_EQ(kept.back(), "10.0.0.16:0");
    EXPECT_EQ(log.Count("Skipping network interface address as the number of interface on machine are more than max = 16"),
              1u);
    EXPECT_EQ(log.Count("Valid network interface addresses of machine are: 10.0.0.1,10.0.0.2,"), 1u);
}

TEST_F(PortalSessionInterfaces, ListsCompareAsSetsOfAddresses)
{
    auto sa = [](const char *text) {
        ZelSocketAddress a;
        EXPECT_NE(ZelSocketAddressConstructFromString(&a, text), nullptr) << text;
        return a;
    };
    const ZelSocketAddress kept[] = {sa("192.0.2.1:0"), sa("[2001:db8::1]:0"), sa("192.0.2.2:0")};
    struct Case {
        const char *what;
        std::vector<ZelSocketAddress> fresh;
        bool unchanged;
    } cases[] = {
        {"reordered", {sa("192.0.2.2:0"), sa("192.0.2.1:0"), sa("[2001:db8::1]:0")}, true},
        {"other ports", {sa("192.0.2.1:5060"), sa("[2001:db8::1]:443"), sa("192.0.2.2:1")}, true},
        {"one address replaced", {sa("192.0.2.1:0"), sa("[2001:db8::1]:0"), sa("192.0.2.3:0")}, false},
        {"one fewer", {sa("192.0.2.1:0"), sa("[2001:db8::1]:0")}, false},
        {"same bytes, other family", {sa("192.0.2.1:0"), sa("[2001:db8::1]:0"), sa("[c000:202::]:0")}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZelPortalSessionAddressListUnchanged_(kept, 3, c.fresh.data(), ZelUint(c.fresh.size())) != 0, c.unchanged);
    }
}

} // namespace
} // namespace portal_session_interfaces_test

namespace portal_session_interfaces_test {
namespace {

// A run of reports as the monitor gives them, and what the session is told to do after each.
TEST_F(PortalSessionInterfaces, ReportsGiveTheSessionsActions)
{
    const std::vector<Itf> a = {{"192.0.2.1:0", true, kWired, {}}, {"[2001:db8::1]:0", true, kWiFi, {}}};
    const std::vector<Itf> aReordered = {{"[2001:db8::1]:0", true, kWiFi, {}}, {"192.0.2.1:0", true, kWired, {}}};
    const std::vector<Itf> b = {{"192.0.2.9:0", true, kWired, {}}};
    const std::vector<Itf> none = {{"127.0.0.1:0", true, kLoop, {}}};
    struct Step {
        const char *what;
        const std::vector<Itf> *report;
        ZelPortalSessionInterfaceAction action;
        bool valid;
    };
    const struct Run {
        const char *what;
        std::vector<Step> steps;
    } runs[] = {
        {"addresses from the start",
         {{"first report: stored, no restart", &a, ZEL_PORTALSESSION_INTERFACES_Nothing, true},
          {"the same in another order", &aReordered, ZEL_PORTALSESSION_INTERFACES_Nothing, true},
          {"another address", &b, ZEL_PORTALSESSION_INTERFACES_Changed, true},
          {"the last address lost", &none, ZEL_PORTALSESSION_INTERFACES_Lost, false},
          {"addresses back", &a, ZEL_PORTALSESSION_INTERFACES_Changed, true}}},
        {"no address at first",
         {{"first report without addresses", &none, ZEL_PORTALSESSION_INTERFACES_Lost, false},
          {"still none", &none, ZEL_PORTALSESSION_INTERFACES_Lost, false},
          {"addresses come", &a, ZEL_PORTALSESSION_INTERFACES_Changed, true}}},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(run.what);
        ZelPortalSessionInterfaceState state;
        ZelPortalSessionInterfaceStateInit_(&state);
        ZelLogCapture log("all");
        for (const Step &s : run.steps) {
            SCOPED_TRACE(s.what);
            EXPECT_EQ(ZelPortalSessionTakeInterfaceReport_(&state, List(*s.report), ZelAllocatorGetDefault()), s.action);
            EXPECT_EQ(ZelPortalSessionHasValidInterface_(&state) != 0, s.valid);
            EXPECT_EQ(state.validAddressCount, s.valid ? ZelUint(s.report->size()) : 0u);
        }
        EXPECT_EQ(log.Count("first network interface callback recieved."), 1u);
    }
}

} // namespace
} // namespace portal_session_interfaces_test

namespace portal_session_interfaces_test {
namespace {

// The kernel's own lists in a namespace of the test's own: a veth pair gives the endpoint id its
// hardware address, and moving, then removing, its address is seen as a change, then a loss.
TEST_F(PortalSessionInterfaces, KernelReportsOfAVethPair)
{
    const std::string result = zeltest::RunInNetworkNamespace([]() -> std::string {
        if (!zeltest::Shell("ip link add pif0 type veth peer name pif1") ||
            !zeltest::Shell("ip link set pif0 address 02:1a:0b:3c:4d:5e") ||
            !zeltest::Shell("ip link set pif1 address 02:1a:0b:3c:4d:5e") ||
            !zeltest::Shell("ip addr add 10.78.0.1/24 dev pif0") || !zeltest::Shell("ip link set pif0 up") ||
            !zeltest::Shell("ip link set pif1 up"))
            return "skip: veth pairs cannot be configured here";
        ZelAllocator *heap = ZelAllocatorGetDefault();
        ZelVector_ZelNetworkInterface list;
        ZelVector_ZelNetworkInterfaceConstruct(&list, heap);
        ZelPortalSessionInterfaceState state;
        ZelPortalSessionInterfaceStateInit_(&state);
        std::string failure;
        auto report = [&](ZelPortalSessionInterfaceAction expected, ZelUint count, const char *what) {
            if (!failure.empty()) return;
            if (!ZelNetworkInterfaceBuildVector(&list, heap)) failure = std::string(what) + ": no kernel list";
            else if (ZelPortalSessionTakeInterfaceReport_(&state, &list, heap) != expected)
                failure = std::string(what) + ": unexpected action";
            else if (state.validAddressCount != count) failure = std::string(what) + ": address count";
        };
        report(ZEL_PORTALSESSION_INTERFACES_Nothing, 1, "first report");
        if (failure.empty()) {
            ZelString id;
            ZelStringConstructDefault(&id, heap);
            ZelPortalSessionGenerateEndpointId_(&list, 0x10, &id);
            if (std::string(ZelStringCStr(&id)) != "21AB3C4D5E-0") failure = std::string("endpoint id ") + ZelStringCStr(&id);
            ZelStringDestruct(&id);
        }
        // Link-local IPv6 addresses the kernel adds on its own never count.
        report(ZEL_PORTALSESSION_INTERFACES_Nothing, 1, "unchanged");
        if (!zeltest::Shell("ip addr add 10.79.0.2/24 dev pif0") || !zeltest::Shell("ip addr del 10.78.0.1/24 dev pif0"))
            failure = "cannot move the address";
        report(ZEL_PORTALSESSION_INTERFACES_Changed, 1, "address moved");
        if (!zeltest::Shell("ip addr flush dev pif0")) failure = "cannot remove the address";
        report(ZEL_PORTALSESSION_INTERFACES_Lost, 0, "address lost");
        ZelVector_ZelNetworkInterfaceDestruct(&list);
        return failure;
    });
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

} // namespace
} // namespace portal_session_interfaces_test
