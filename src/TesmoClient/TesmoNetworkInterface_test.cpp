#include "TesmoClient/TesmoNetworkInterface.h"

#include <gtest/gtest.h>

#include <string>

#include "TesmoClient/Internal/TesmoEndpointIdentity.h"
#include "TesmoClient/Internal/TesmoNetworkInterfaceInternal.h"
#include "Transport/ZelSocketAddress.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelRequirePeer.h"

namespace {

std::string Text(const ZelString *s) { return ZelStringCStr(s); }

struct Interface {
    TesmoNetworkInterface h;
    Interface(const char *name, TesmoNetworkInterfaceType type, const char *address, TesmoNetworkInterfaceState state,
              TesmoNetworkInterfaceFamily family)
    {
        EXPECT_NE(TesmoNetworkInterfaceConstruct(&h, name, type, address, state, family, nullptr), nullptr);
    }
    Interface() { EXPECT_NE(TesmoNetworkInterfaceConstructAny(&h, nullptr), nullptr); }
    ~Interface() { ZelSharedPtrDestruct(&h); }
};

class TesmoNetworkInterfaceTest : public testing::Test {
protected:
    static void SetUpTestSuite() { zeltest::InitializeNetworkInterfaceModules(); }
};

TEST_F(TesmoNetworkInterfaceTest, TheCatchAllInterfaceAndItsEquality)
{
    Interface any;
    EXPECT_EQ(Text(TesmoNetworkInterfaceGetName(&any.h)), "any");
    EXPECT_EQ(Text(TesmoNetworkInterfaceGetAddress(&any.h)), "0.0.0.0");
    EXPECT_EQ(TesmoNetworkInterfaceGetType(&any.h), TESMO_NETWORKINTERFACETYPE_NotApplicable);
    EXPECT_EQ(TesmoNetworkInterfaceGetState(&any.h), TESMO_NETWORKINTERFACESTATE_Up);
    EXPECT_EQ(TesmoNetworkInterfaceGetFamily(&any.h), TESMO_NETWORKINTERFACEFAMILY_Unspecified);
    EXPECT_TRUE(TesmoNetworkInterfaceIsAny(&any.h));

    const struct {
        const char *name;
        TesmoNetworkInterfaceType type;
        const char *address;
        TesmoNetworkInterfaceState state;
        TesmoNetworkInterfaceFamily family;
        bool equalToEth0;
        bool isAny;
    } cases[] = {
        {"eth0", TESMO_NETWORKINTERFACETYPE_Wired, "10.0.0.1", TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_IPV4, true, false},
        {"eth0", TESMO_NETWORKINTERFACETYPE_Wired, "10.9.9.9", TESMO_NETWORKINTERFACESTATE_Down, TESMO_NETWORKINTERFACEFAMILY_IPV4, true, false},
        {"eth0", TESMO_NETWORKINTERFACETYPE_WiFi, "10.0.0.1", TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_IPV4, false, false},
        {"eth0", TESMO_NETWORKINTERFACETYPE_Wired, "fd00::1", TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_IPV6, false, false},
        {"eth1", TESMO_NETWORKINTERFACETYPE_Wired, "10.0.0.1", TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_IPV4, false, false},
        {"any", TESMO_NETWORKINTERFACETYPE_NotApplicable, "192.0.2.1", TESMO_NETWORKINTERFACESTATE_Down, TESMO_NETWORKINTERFACEFAMILY_Unspecified, false, true},
        {"any", TESMO_NETWORKINTERFACETYPE_Wired, "0.0.0.0", TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_Unspecified, false, false},
    };
    Interface eth0("eth0", TESMO_NETWORKINTERFACETYPE_Wired, "10.0.0.1", TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_IPV4);
    for (const auto &c : cases) {
        Interface i(c.name, c.type, c.address, c.state, c.family);
        EXPECT_EQ(TesmoNetworkInterfaceEqual(&i.h, &eth0.h), c.equalToEth0) << c.name << " " << c.address;
        EXPECT_EQ(TesmoNetworkInterfaceIsAny(&i.h), c.isAny) << c.name << " " << c.address;
        EXPECT_EQ(Text(TesmoNetworkInterfaceGetAddress(&i.h)), c.address);
    }
}

TEST_F(TesmoNetworkInterfaceTest, BuiltFromTheManagersRecordAndFollowingItsChanges)
{
    const struct {
        const char *address;
        bool enabled;
        ZelNetworkInterfaceType type;
        TesmoNetworkInterfaceState state;
        TesmoNetworkInterfaceFamily family;
    } cases[] = {
        {"10.1.2.3:0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_IPV4},
        {"[fd00::5]:0", true, ZEL_NETWORKINTERFACETYPE_WiFi, TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_IPV6},
        {"10.1.2.3:0", false, ZEL_NETWORKINTERFACETYPE_Tunneled, TESMO_NETWORKINTERFACESTATE_Down, TESMO_NETWORKINTERFACEFAMILY_IPV4},
    };
    for (const auto &c : cases) {
        ZelSocketAddress address;
        ASSERT_NE(ZelSocketAddressConstructFromString(&address, c.address), nullptr) << c.address;
        ZelString name;
        ZelStringConstructCStr(&name, "wlan7", ZelAllocatorGetDefault());
        ZelNetworkInterface record;
        ASSERT_NE(ZelNetworkInterfaceConstruct(&record, &name, c.enabled, c.type, &address, nullptr, 0), nullptr);
        TesmoNetworkInterface i;
        ASSERT_NE(TesmoNetworkInterfaceConstructFromRecord(&i, &record, nullptr), nullptr);
        EXPECT_EQ(Text(TesmoNetworkInterfaceGetName(&i)), "wlan7");
        EXPECT_EQ(int(TesmoNetworkInterfaceGetType(&i)), int(c.type));
        EXPECT_EQ(TesmoNetworkInterfaceGetState(&i), c.state) << c.address << " " << c.enabled;
        EXPECT_EQ(TesmoNetworkInterfaceGetFamily(&i), c.family) << c.address;
        ZelString expected;
        ZelStringConstructDefault(&expected, ZelAllocatorGetDefault());
        ZelSocketAddressAppendToString(&record.address, &expected);
        EXPECT_EQ(Text(TesmoNetworkInterfaceGetAddress(&i)), Text(&expected));
        ZelStringAssignCStr(&expected, "10.4.4.4:0");
        EXPECT_TRUE(TesmoNetworkInterfaceSetAddress_(&i, &expected));
        TesmoNetworkInterfaceSetState_(&i, TESMO_NETWORKINTERFACESTATE_Unknown);
        EXPECT_EQ(Text(TesmoNetworkInterfaceGetAddress(&i)), "10.4.4.4:0");
        EXPECT_EQ(TesmoNetworkInterfaceGetState(&i), TESMO_NETWORKINTERFACESTATE_Unknown);
        int word = 0;
        TesmoNetworkInterfaceSetUserData(&i, &word);
        TesmoNetworkInterface copy;
        ZelSharedPtrConstructCopy(&copy, &i);
        EXPECT_EQ(TesmoNetworkInterfaceGetUserData(&copy), &word); // copies share the record
        ZelSharedPtrDestruct(&copy);
        ZelSharedPtrDestruct(&i);
        ZelStringDestruct(&expected);
        ZelNetworkInterfaceDestruct(&record);
        ZelStringDestruct(&name);
    }
}

TEST_F(TesmoNetworkInterfaceTest, EveryRefusedAllocationLeavesNothingAndAnEmptyHandle)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        TesmoNetworkInterface i;
        if (TesmoNetworkInterfaceConstruct(&i, "eth0", TESMO_NETWORKINTERFACETYPE_Wired, "10.0.0.1", TESMO_NETWORKINTERFACESTATE_Up,
                                           TESMO_NETWORKINTERFACEFAMILY_IPV4, ledger) == nullptr) {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&i));
            return;
        }
        // The "any" comparison builds on the interface's own allocator and is false when it cannot.
        EXPECT_FALSE(TesmoNetworkInterfaceIsAny(&i));
        ZelSharedPtrDestruct(&i);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        TesmoNetworkInterface i;
        if (TesmoNetworkInterfaceConstructAny(&i, ledger) == nullptr) return;
        ZelSharedPtrDestruct(&i);
    });
}

std::string IdOf()
{
    TesmoEndpointIdentity identity;
    TesmoEndpointIdentityConstruct(&identity, ZelAllocatorGetDefault());
    ZelString id;
    ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
    const bool ok = TesmoEndpointIdentityGetId(&identity, &id);
    std::string text = ok ? ZelStringCStr(&id) : "false";
    ZelStringDestruct(&id);
    TesmoEndpointIdentityDestruct(&identity);
    return text;
}

// The identity against the kernel's interfaces, in a namespace of our own: loopback alone gives
// the fallback; of veth interfaces with chosen hardware addresses the greatest usable one wins.
TEST_F(TesmoNetworkInterfaceTest, TheIdentityTakesTheGreatestUsableHardwareAddress)
{
    const std::string machine = kTesmoEndpointIdentityMachine;
    const std::string result = zeltest::RunInNetworkNamespace([&]() -> std::string {
        const std::string fallback = std::string(kTesmoEndpointIdentityFallback) + "-" + machine;
        if (IdOf() != fallback) return "loopback alone gave " + IdOf();
        if (IdOf() != fallback) return "not the same on the second construction";
        const struct {
            const char *commands;
            const char *expected; // hardware-address part of the identifier
        } steps[] = {
            // An excluded address, greater than the usable one beside it.
            {"ip link add ida0 address 00:1c:42:00:00:09 type veth peer name ida1 address 00:1c:41:00:00:01 && "
             "ip link set ida0 up && ip link set ida1 up && ip addr add 10.78.0.1/24 dev ida0 && ip addr add 10.78.0.2/24 dev ida1",
             "001C41000001"},
            // One that starts 00 FF is skipped; a greater usable one wins.
            {"ip link add idb0 address 00:ff:11:22:33:44 type veth peer name idb1 address 3c:a9:f4:10:20:30 && "
             "ip link set idb0 up && ip link set idb1 up && ip addr add 10.79.0.1/24 dev idb0 && ip addr add 10.79.0.2/24 dev idb1",
             "3CA9F4102030"},
            // The third byte decides; the smaller address beside it changes nothing.
            {"ip link add idc0 address 3c:a9:f4:ff:ff:ff type veth peer name idc1 address 3c:a9:f5:00:00:00 && "
             "ip link set idc0 up && ip link set idc1 up && ip addr add 10.80.0.1/24 dev idc0 && ip addr add 10.80.0.2/24 dev idc1",
             "3CA9F5000000"},
        };
        for (const auto &s : steps) {
            if (!zeltest::Shell(s.commands)) return std::string("skip: veth pairs cannot be configured here: ") + s.commands;
            const std::string id = IdOf();
            if (id != std::string(s.expected) + "-" + machine) return "after " + std::string(s.commands) + " the id is " + id;
        }
        return "";
    });
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

TEST_F(TesmoNetworkInterfaceTest, TheIdentityTextsHaveTheirFixedForms)
{
    const std::string fallback = kTesmoEndpointIdentityFallback, machine = kTesmoEndpointIdentityMachine;
    EXPECT_EQ(fallback.size(), 59u);
    EXPECT_EQ(std::count(fallback.begin(), fallback.end(), '-'), 6);
    EXPECT_EQ(fallback.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos);
    ASSERT_EQ(machine.size(), 31u);
    EXPECT_EQ(machine.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_TRUE(machine[8] == '-' && machine[13] == '-' && machine[18] == '-');
}

} // namespace
