// Interface records, their vector, and the enumeration against the real kernel: loopback here,
// a veth pair in a private network namespace, and the IPv6 table and wireless query through
// their seams where the kernel cannot be made to show a case.
#include "Transport/ZelNetworkInterface.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTempDir.h"
#include "common/ZelRequirePeer.h"

namespace {

// The braces zero the fields the parser does not set. EXPECT is used because ASSERT cannot be used
// in a function that returns a value.
ZelSocketAddress IpAt(const char *text, ZelUint16 port = 0, ZelUint32 scope = 0)
{
    ZelSocketAddress a{};
    EXPECT_NE(ZelIpAddressConstructFromString(&a.ip, text), nullptr) << text;
    a.port = port;
    a.scopeId = scope;
    return a;
}

std::string IpText(const ZelSocketAddress &a)
{
    char buffer[ZEL_IPADDRESS_MAX_TEXT];
    ZelIpAddressAsStr(&a.ip, buffer, sizeof buffer);
    // The conversion to std::string copies the text before the local buffer goes out of scope.
    return buffer;
}

// A record on the heap allocator, destroyed with the object.
struct InterfaceRecord {
    ZelNetworkInterface x;
    // A construction that failed left nothing to release, so the destructor acts only when this is
    // true.
    bool made = false;
    InterfaceRecord(const char *name, bool enabled, ZelNetworkInterfaceType type, const ZelSocketAddress &address,
           const ZelUint8 *hw = nullptr, ZelUint hwLength = 0)
    {
        ZelString s;
        ZelStringConstructCStr(&s, name, ZelAllocatorGetDefault());
        made = ZelNetworkInterfaceConstruct(&x, &s, enabled, type, &address, hw, hwLength) != nullptr;
        // Destructing the name here relies on the record having copied it. Tests read x.name long
        // after this point.
        ZelStringDestruct(&s);
    }
    ~InterfaceRecord()
    {
        if (made) ZelNetworkInterfaceDestruct(&x);
    }
};

class NetworkInterface : public testing::Test {
protected:
    static void SetUpTestSuite() { zeltest::InitializeNetworkInterfaceModules(); }
    void TearDown() override
    {
        // Both seams are set without a handle and would stay in force for later tests, so they are
        // reset even where a test did not use them.
        ZelNetworkInterfaceSetInet6Path_(nullptr);
        ZelNetworkInterfaceSetWirelessQuery_(nullptr);
    }
};

// The entries of one enumeration, as plain values for assertions.
struct Entry {
    // The fields own their data, because the vector they are read from is destructed before the
    // entries are returned.
    std::string name;
    bool enabled;
    ZelNetworkInterfaceType type;
    std::string address;
    ZelInt32 family;
    ZelUint32 scopeId;
    std::vector<ZelUint8> hw;
};

// The optional flag separates a failed enumeration from one that found nothing; in the returned
// vector both look empty.
std::vector<Entry> Enumerate(bool *ok = nullptr)
{
    ZelVector_ZelNetworkInterface v;
    ZelVector_ZelNetworkInterfaceConstruct(&v, ZelAllocatorGetDefault());
    const bool built = ZelNetworkInterfaceBuildVector(&v, ZelAllocatorGetDefault());
    if (ok != nullptr) *ok = built;
    std::vector<Entry> out;
    for (const ZelNetworkInterface *x = v.begin; x != v.end; ++x) {
        // Only the first hardwareAddressLength bytes are taken, so an interface without a hardware
        // address gives an empty hw.
        out.push_back({ZelStringCStr(&x->name), x->enabled != 0, x->type, IpText(x->address), x->address.ip.family,
                       x->address.scopeId,
                       std::vector<ZelUint8>(x->hardwareAddress, x->hardwareAddress + x->hardwareAddressLength)});
    }
    ZelVector_ZelNetworkInterfaceDestruct(&v);
    return out;
}

// The result points into the caller's vector and is valid only as long as that vector is. It is
// the first match, or null.
const Entry *Find(const std::vector<Entry> &entries, const std::string &name, const std::string &address)
{
    for (const auto &e : entries)
        if (e.name == name && e.address == address) return &e;
    return nullptr;
}

TEST_F(NetworkInterface, TypeTextsCoverTheEnumerationAndNameAnythingElseInvalid)
{
    // The values 7 and -1 lie just outside the range 0 to 6 on either side and must still yield a
    // text.
    const struct {
        int value;
        const char *text;
    } cases[] = {{0, "unknown interface type"}, {1, "wired ethernet"}, {2, "WiFi"},         {3, "cellular"},
                 {4, "loopback"},               {5, "tunneled"},       {6, "not applicable"}, {7, "invalid type"},
                 {-1, "invalid type"}};
    for (const auto &c : cases)
        EXPECT_STREQ(ZelNetworkInterfaceTypeGetString(static_cast<ZelNetworkInterfaceType>(c.value)), c.text) << c.value;
}

TEST_F(NetworkInterface, ConstructKeepsASpecifiedAddressAndDisablesAnUnspecifiedOne)
{
    // Two bytes longer than the record can hold, to show the cut to 8 in the first record.
    const ZelUint8 hw[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    InterfaceRecord linkLocal("eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, IpAt("fe80::1", 0, 3), hw, 10);
    ASSERT_TRUE(linkLocal.made);
    EXPECT_TRUE(linkLocal.x.enabled);
    EXPECT_EQ(linkLocal.x.address.scopeId, 3u);
    EXPECT_EQ(IpText(linkLocal.x.address), "fe80::1");
    EXPECT_EQ(linkLocal.x.hardwareAddressLength, 8u) << "a longer hardware address keeps 8 bytes";
    EXPECT_EQ(std::memcmp(linkLocal.x.hardwareAddress, hw, 8), 0);

    // The address is a usable one, so the false flag can only come from the caller: a specified
    // address does not switch a record on.
    InterfaceRecord asked("eth0", false, ZEL_NETWORKINTERFACETYPE_WiFi, IpAt("192.0.2.7"));
    ASSERT_TRUE(asked.made);
    EXPECT_FALSE(asked.x.enabled) << "the enabled flag is stored as given";

    for (const char *unspecified : {"0.0.0.0", "::"}) {
        InterfaceRecord r("eth1", true, ZEL_NETWORKINTERFACETYPE_WiFi, IpAt(unspecified, 0, 9), hw, 6);
        ASSERT_TRUE(r.made) << unspecified;
        EXPECT_FALSE(r.x.enabled) << unspecified;
        EXPECT_EQ(r.x.address.ip.family, ZEL_IPADDRESSFAMILY_IPV4) << unspecified;
        EXPECT_EQ(IpText(r.x.address), "0.0.0.0");
        EXPECT_EQ(r.x.address.scopeId, 0u);
        EXPECT_EQ(r.x.hardwareAddressLength, 6u);
    }

    // A null pointer with length 6 counts as no hardware address: the length becomes 0 and the
    // bytes are zeroed.
    InterfaceRecord none("eth2", true, ZEL_NETWORKINTERFACETYPE_Unknown, IpAt("192.0.2.8"), nullptr, 6);
    ASSERT_TRUE(none.made);
    EXPECT_EQ(none.x.hardwareAddressLength, 0u);
    EXPECT_EQ(std::memcmp(none.x.hardwareAddress, "\0\0\0\0\0\0\0\0", 8), 0);

    // A port other than zero makes the construction fail, with nothing to destruct.
    InterfaceRecord withPort("eth3", true, ZEL_NETWORKINTERFACETYPE_Unknown, IpAt("192.0.2.9", 5060));
    EXPECT_FALSE(withPort.made) << "a record never carries a port";
}

TEST_F(NetworkInterface, ConstructionAndCopiesGiveEverythingBackOnRefusal)
{
    // Each object is destructed only where its construction succeeded, and the nesting follows
    // that. A refusal at any depth thus leaves by the matching path.
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelString name;
        if (ZelStringConstructCStr(&name, "a-rather-long-interface-name-0", ledger) == nullptr) return;
        ZelNetworkInterface x;
        const ZelSocketAddress a = IpAt("198.51.100.1");
        if (ZelNetworkInterfaceConstruct(&x, &name, true, ZEL_NETWORKINTERFACETYPE_WiFi, &a, nullptr, 0) != nullptr) {
            ZelVector_ZelNetworkInterface v, w;
            ZelVector_ZelNetworkInterfaceConstruct(&v, ledger);
            ZelVector_ZelNetworkInterfaceConstruct(&w, ledger);
            // Three elements are needed to reach a growth of filled storage: the first push
            // allocates room for two and the third has to move to room for four.
            for (int i = 0; i < 3; ++i) {
                const ZelSizeT before = ZelVector_ZelNetworkInterfaceSize(&v);
                if (!ZelVector_ZelNetworkInterfacePushBack(&v, &x)) {
                    // A refused push must leave the vector as it was, whether the refusal hit the
                    // storage or the copy of the element.
                    EXPECT_EQ(ZelVector_ZelNetworkInterfaceSize(&v), before);
                }
            }
            if (ZelVector_ZelNetworkInterfaceAssign(&w, &v) != nullptr) {
                EXPECT_TRUE(ZelVector_ZelNetworkInterfaceEqual(&w, &v));
            } else {
                // w was empty before the assignment, so being empty afterwards means it is
                // unchanged and holds no partial copy.
                EXPECT_TRUE(ZelVector_ZelNetworkInterfaceEmpty(&w)) << "a failed assignment leaves the target as it was";
            }
            ZelVector_ZelNetworkInterfaceDestruct(&w);
            ZelVector_ZelNetworkInterfaceDestruct(&v);
            ZelNetworkInterfaceDestruct(&x);
        }
        ZelStringDestruct(&name);
    });
}

TEST_F(NetworkInterface, VectorGrowsByDoublingFromTwo)
{
    InterfaceRecord r("eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, IpAt("192.0.2.1"));
    ZelVector_ZelNetworkInterface v;
    ZelVector_ZelNetworkInterfaceConstruct(&v, ZelAllocatorGetDefault());
    std::vector<ZelSizeT> capacities;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(ZelVector_ZelNetworkInterfacePushBack(&v, &r.x));
        capacities.push_back(ZelVector_ZelNetworkInterfaceCapacity(&v));
    }
    // The sizes 1 to 5 meet capacities 2, 2, 4, 4 and 8: storage is obtained at the first, third
    // and fifth push.
    EXPECT_EQ(capacities, (std::vector<ZelSizeT>{2, 2, 4, 4, 8}));
    ZelVector_ZelNetworkInterfaceDestruct(&v);
}

TEST_F(NetworkInterface, EqualityComparesEverythingButTheScopeIdentifier)
{
    const ZelUint8 hw[6] = {2, 0, 0, 0, 0, 1};
    const ZelUint8 otherHw[6] = {2, 0, 0, 0, 0, 2};
    InterfaceRecord base("eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, IpAt("fe80::1", 0, 2), hw, 6);
    // The same interface with scope 7 in place of 2 counts as equal. The monitor therefore sees no
    // change when only the scope id differs.
    InterfaceRecord otherScope("eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, IpAt("fe80::1", 0, 7), hw, 6);
    EXPECT_TRUE(ZelNetworkInterfaceEqual(&base.x, &otherScope.x));

    InterfaceRecord name("eth1", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, IpAt("fe80::1", 0, 2), hw, 6);
    InterfaceRecord enabled("eth0", false, ZEL_NETWORKINTERFACETYPE_WiredEthernet, IpAt("fe80::1", 0, 2), hw, 6);
    InterfaceRecord type("eth0", true, ZEL_NETWORKINTERFACETYPE_WiFi, IpAt("fe80::1", 0, 2), hw, 6);
    InterfaceRecord address("eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, IpAt("fe80::2", 0, 2), hw, 6);
    InterfaceRecord family("eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, IpAt("254.128.0.0"), hw, 6);
    InterfaceRecord hardware("eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, IpAt("fe80::1", 0, 2), otherHw, 6);
    // The first five bytes agree with the base, so the shorter length has to be compared as well.
    InterfaceRecord hwLength("eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, IpAt("fe80::1", 0, 2), hw, 5);
    // Pointers, because copying an InterfaceRecord would make two objects destruct the same
    // record.
    for (const InterfaceRecord *r : {&name, &enabled, &type, &address, &family, &hardware, &hwLength})
        EXPECT_FALSE(ZelNetworkInterfaceEqual(&base.x, &r->x)) << ZelStringCStr(&r->x.name);

    ZelNetworkInterface copy;
    ASSERT_NE(ZelNetworkInterfaceConstructCopy(&copy, &base.x), nullptr);
    EXPECT_TRUE(ZelNetworkInterfaceEqual(&copy, &base.x));
    // Equality passes over the scope id, so the comparison above would not notice a copy that lost
    // it.
    EXPECT_EQ(copy.address.scopeId, 2u);
    // Assigns over a record that already holds a value. The copy then equals type, and the single
    // Destruct below ends it.
    ASSERT_NE(ZelNetworkInterfaceAssign(&copy, &type.x), nullptr);
    EXPECT_TRUE(ZelNetworkInterfaceEqual(&copy, &type.x));
    ZelNetworkInterfaceDestruct(&copy);
}

TEST_F(NetworkInterface, LoopbackIsListedWithItsKindAndWithoutHardwareAddress)
{
    bool ok = false;
    const auto entries = Enumerate(&ok);
    ASSERT_TRUE(ok);
    const Entry *lo = Find(entries, "lo", "127.0.0.1");
    ASSERT_NE(lo, nullptr);
    EXPECT_TRUE(lo->enabled);
    EXPECT_EQ(lo->type, ZEL_NETWORKINTERFACETYPE_Loopback);
    EXPECT_EQ(lo->family, ZEL_IPADDRESSFAMILY_IPV4);
    EXPECT_EQ(lo->scopeId, 0u);
    EXPECT_TRUE(lo->hw.empty()) << "the loopback's all-zero hardware address is no address";
    // The IPv4 list comes first, then the IPv6 table.
    bool seenIpv6 = false;
    // Once an IPv6 entry has been seen, an IPv4 one may no longer follow.
    for (const auto &e : entries) {
        if (e.family == ZEL_IPADDRESSFAMILY_IPV6) {
            seenIpv6 = true;
        } else {
            EXPECT_FALSE(seenIpv6) << "IPv4 entry " << e.name << " after an IPv6 one";
        }
    }
    // Checked only if listed, since the host may run without IPv6.
    if (const Entry *lo6 = Find(entries, "lo", "::1")) {
        EXPECT_TRUE(lo6->enabled);
        EXPECT_EQ(lo6->type, ZEL_NETWORKINTERFACETYPE_Loopback);
    }
}

class Inet6Table : public NetworkInterface {
protected:
    void Write(const std::string &content)
    {
        // The temporary stream is closed at the end of the statement, so the content is in the
        // file before an enumeration opens it. Each call replaces the earlier content.
        std::ofstream(path_) << content;
        ZelNetworkInterfaceSetInet6Path_(path_.c_str());
    }
    ZelTempDir dir_;
    std::string path_ = dir_.Path("if_inet6");
};

TEST_F(Inet6Table, FlagsScopesAndNamesMakeTheRecords)
{
    // Used only in a failure message; the expected scope id of lo is 0, not its index.
    const unsigned loIndex = if_nametoindex("lo");
    zeltest::SafeLogCapture log("info@ZelNetworkInterface");
    // Of the seven lines, those with the flags 40, 20 and 08 yield no record, which leaves four.
    // Their order in the table is kept.
    Write("fe800000000000000000000000000001 05 40 20 80 ghost0\n"       // link-local: scope id = index
          "200107F8000000000000000000000002 05 40 00 80 ghost0\n"       // global, upper-case digits
          "20010db8000000000000000000000003 05 40 00 40 ghost0\n"       // tentative
          "20010db8000000000000000000000004 05 40 00 20 ghost0\n"       // deprecated
          "20010db8000000000000000000000005 05 40 00 08 ghost0\n"       // duplicate detection failed
          "00000000000000000000000000000001 01 80 10 80 lo\n"           // loopback scope
          "00000000000000000000000000000000 05 40 00 80 ghost0\n");     // unspecified
    bool ok = false;
    const auto entries = Enumerate(&ok);
    ASSERT_TRUE(ok);
    std::vector<const Entry *> v6;
    // The unspecified line turns into an IPv4 record, so the family alone would miss it and the
    // name is checked too.
    for (const auto &e : entries)
        if (e.family == ZEL_IPADDRESSFAMILY_IPV6 || e.name == "ghost0") v6.push_back(&e);
    ASSERT_EQ(v6.size(), 4u);
    EXPECT_EQ(v6[0]->address, "fe80::1");
    // The index column 05 becomes the scope id because the address is link-local. The global
    // address on the same index keeps scope 0.
    EXPECT_EQ(v6[0]->scopeId, 5u);
    EXPECT_TRUE(v6[0]->enabled);
    EXPECT_EQ(v6[0]->type, ZEL_NETWORKINTERFACETYPE_Unknown) << "no such interface in the kernel";
    // Upper-case digits are read like lower-case ones: 07F8 is printed as 7f8.
    EXPECT_EQ(v6[1]->address, "2001:7f8::2");
    EXPECT_EQ(v6[1]->scopeId, 0u);
    EXPECT_EQ(v6[2]->name, "lo");
    EXPECT_EQ(v6[2]->type, ZEL_NETWORKINTERFACETYPE_Loopback);
    EXPECT_EQ(v6[2]->scopeId, 0u) << loIndex;
    EXPECT_EQ(v6[3]->address, "0.0.0.0");
    EXPECT_FALSE(v6[3]->enabled);
    EXPECT_EQ(log.CountExact("Interface ghost0 reported being up, but had unspecified address 0.0.0.0"), 1u);
}

TEST_F(Inet6Table, AMalformedLineFailsTheWholeEnumeration)
{
    const std::string good = "20010db8000000000000000000000001 05 40 00 80 eth0\n";
    // Each line has a single defect. A token must be a number as a whole: 5x is refused although
    // it begins with a valid digit, and -8 because of its sign.
    const char *bad[] = {
        "20010db800000000000000000000001 05 40 00 80 eth0\n",   // 31 digits
        "20010db80000000000000000000000011 05 40 00 80 eth0\n", // 33 digits
        "20010db8000000000000000000000g01 05 40 00 80 eth0\n",  // not hexadecimal
        "20010db8000000000000000000000001 5x 40 00 80 eth0\n",  // index not consumed whole
        "20010db8000000000000000000000001 05 40 2z 80 eth0\n",  // scope
        "20010db8000000000000000000000001 05 40 00 -8 eth0\n",  // flags
        "20010db8000000000000000000000001 05 40 00 80\n",       // no name
        "\n",
    };
    for (const char *line : bad) {
        // The bad line stands between two good ones: the record read before it must be dropped,
        // and the line after it must not rescue the result.
        Write(good + line + good);
        // Starts as true, so that the false below has to come from the enumeration.
        bool ok = true;
        EXPECT_TRUE(Enumerate(&ok).empty()) << line;
        EXPECT_FALSE(ok) << line;
    }
    // The counterpart to the bad lines: a tab, several spaces and trailing blanks do not make a
    // line malformed.
    Write(good + "20010db8000000000000000000000002\t06 40 00 80   eth1  \n");
    bool ok = false;
    const auto entries = Enumerate(&ok);
    EXPECT_TRUE(ok) << "tabs and repeated spaces separate tokens";
    EXPECT_NE(Find(entries, "eth1", "2001:db8::2"), nullptr);
}

TEST_F(Inet6Table, AMissingTableOnlyLosesTheIpv6Entries)
{
    // Unlike a malformed line, a table that does not exist is no error: the IPv4 entries are
    // delivered and the result is true.
    ZelNetworkInterfaceSetInet6Path_(dir_.Path("absent").c_str());
    bool ok = false;
    const auto entries = Enumerate(&ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(Find(entries, "lo", "127.0.0.1"), nullptr);
    for (const auto &e : entries) EXPECT_NE(e.family, ZEL_IPADDRESSFAMILY_IPV6) << e.name;
}

TEST_F(Inet6Table, EveryRefusedAllocationFailsCleanlyOrKeepsWhatWasRead)
{
    Write("20010db8000000000000000000000001 05 40 00 80 eth0\n20010db8000000000000000000000002 05 40 00 80 eth1\n");
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVector_ZelNetworkInterface v;
        ZelVector_ZelNetworkInterfaceConstruct(&v, ledger);
        const bool ok = ZelNetworkInterfaceBuildVector(&v, ledger);
        // Refusal has two permitted outcomes: failure with an empty vector, or success with the
        // full IPv4 list and possibly fewer IPv6 entries.
        if (!ok) {
            EXPECT_TRUE(ZelVector_ZelNetworkInterfaceEmpty(&v));
        } else {
            EXPECT_GE(ZelVector_ZelNetworkInterfaceSize(&v), 1u) << "the IPv4 list is complete";
        }
        ZelVector_ZelNetworkInterfaceDestruct(&v);
    });
}

// Takes the place of the kernel's wireless query and claims lo alone. The protocol name needs 12
// bytes with its terminator and so fits the 16 provided.
ZelBool ClaimWireless(int, const char *name, char protocolName[16])
{
    if (std::strcmp(name, "lo") != 0) return false;
    std::strcpy(protocolName, "IEEE 802.11");
    return true;
}

TEST_F(NetworkInterface, AWirelessInterfaceIsWiFiWhateverItsHardwareType)
{
    zeltest::SafeLogCapture log("debug@ZelNetworkInterface");
    ZelNetworkInterfaceSetWirelessQuery_(ClaimWireless);
    const auto entries = Enumerate();
    const Entry *lo = Find(entries, "lo", "127.0.0.1");
    ASSERT_NE(lo, nullptr);
    // The kernel reports a loopback device here, so WiFi shows that the wireless answer takes
    // precedence over the hardware type.
    EXPECT_EQ(lo->type, ZEL_NETWORKINTERFACETYPE_WiFi);
    EXPECT_GE(log.CountExact("SIOCGIWNAME succeeded for lo: IEEE 802.11"), 1u);
}

TEST_F(NetworkInterface, KernelQueriesOfOneInterfaceFillKindAndHardwareAddress)
{
    zeltest::SafeLogCapture log("debug@ZelNetworkInterface");
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    ZelUint8 hw[8];
    // The outputs are filled with values that cannot be right, so the checks below prove that each
    // one was written.
    std::memset(hw, 0xaa, sizeof hw);
    ZelUint length = 99;
    ZelNetworkInterfaceType type = ZEL_NETWORKINTERFACETYPE_NotApplicable;
    // The loopback argument is false, so the kind has to come from the hardware type the kernel
    // reports. An all-zero hardware address counts as none and gives length 0.
    GetPhysAddrAndType(false, "lo", s, hw, &length, &type, nullptr);
    EXPECT_EQ(type, ZEL_NETWORKINTERFACETYPE_Loopback) << "hardware type 772";
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(std::memcmp(hw, "\0\0\0\0\0\0\0\0", 8), 0);
    GetPhysAddrAndType(true, "no-such-if0", s, hw, &length, &type, nullptr);
    EXPECT_EQ(type, ZEL_NETWORKINTERFACETYPE_Loopback) << "the loopback flag stands when the kernel knows nothing";
    // The type still holds Loopback from the call before, so Unknown shows that it is set anew
    // even when the kernel query fails.
    GetPhysAddrAndType(false, "no-such-if0", s, hw, &length, &type, nullptr);
    EXPECT_EQ(type, ZEL_NETWORKINTERFACETYPE_Unknown);
    close(s);
    EXPECT_GE(log.Count("SIOCGIFHWADDR failed for no-such-if0: "), 2u);
}

// The veth pair in a private namespace: kinds, hardware addresses, scope identifiers, and a
// configured interface that is down.
TEST_F(NetworkInterface, NamespaceVethPairIsListedWithKindsHardwareAddressesAndScopes)
{
    const std::string result = zeltest::RunInNetworkNamespace([]() -> std::string {
        // nif0 gets a fixed hardware address so that it can be compared. nif1 gets an IPv4 address
        // but is not brought up, which makes the case of a configured interface that is down.
        if (!zeltest::Shell("ip link add nif0 type veth peer name nif1") ||
            !zeltest::Shell("ip link set nif0 address 02:11:22:33:44:55") ||
            !zeltest::Shell("ip addr add 10.77.0.1/24 dev nif0") || !zeltest::Shell("ip addr add 10.77.1.1/24 dev nif1") ||
            !zeltest::Shell("ip link set nif0 up") ||
            !zeltest::Shell("ip -6 addr add fe80::77/64 dev nif0 nodad") ||
            !zeltest::Shell("ip -6 addr add fd00:77::1/64 dev nif0 nodad"))
            return "skip: veth pairs cannot be configured here";
        const auto entries = Enumerate();
        std::ostringstream err;
        // Must be asked inside the namespace, where nif0 exists and has the index that the
        // enumeration sees.
        const unsigned index = if_nametoindex("nif0");
        const Entry *v4 = Find(entries, "nif0", "10.77.0.1");
        if (v4 == nullptr) return "nif0's IPv4 address missing";
        if (!v4->enabled || v4->type != ZEL_NETWORKINTERFACETYPE_WiredEthernet) return "nif0 IPv4 kind or state";
        if (v4->hw != std::vector<ZelUint8>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}) return "nif0 hardware address";
        const Entry *down = Find(entries, "nif1", "0.0.0.0");
        if (down == nullptr || down->enabled) return "nif1 (down) should be listed as not enabled";
        // The hardware address of nif1 was not set by the commands above, so only its length is
        // checked.
        if (down->type != ZEL_NETWORKINTERFACETYPE_WiredEthernet || down->hw.size() != 6) return "nif1 kind or hw";
        const Entry *linkLocal = Find(entries, "nif0", "fe80::77");
        if (linkLocal == nullptr || linkLocal->scopeId != index) return "link-local scope id should be the index";
        const Entry *global = Find(entries, "nif0", "fd00:77::1");
        // The global address shares nif0's index with the link-local one, yet its scope id must be
        // 0.
        if (global == nullptr || global->scopeId != 0 || !global->enabled) return "global IPv6 entry";
        if (global->type != ZEL_NETWORKINTERFACETYPE_WiredEthernet) return "global IPv6 kind";
        for (const auto &e : entries)
            if (e.name == "nif1" && e.family == ZEL_IPADDRESSFAMILY_IPV6) return "a down interface has no IPv6 entries";
        return "";
    });
    // A result that begins with "skip:" means the setup was not possible here and goes to the peer
    // requirement; other text fails the comparison below.
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

} // namespace
