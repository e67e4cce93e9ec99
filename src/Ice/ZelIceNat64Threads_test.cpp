// NAT64 prefix discovery of IPv6 host candidates through the resolver (answered through its
// lookup seam, since there is no DNS64 here): gathering waits for the answer, the prefix lands
// on the candidate, and an IPv4 remote candidate is paired through it; loopback candidates ask
// nothing. What an address's look-up said serves every later call on it without a look-up,
// until the network changes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelHostInternal.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelTestSync.h"

namespace {

// Replaces name resolution with a fixed answer, gathers candidates on an IPv6 address, then checks
// the prefix that ends up on the host candidate and the number of checks formed with an IPv4 peer.
// One engine, transport, timer manager and session serve the whole table, so what a row learns is
// still there for the next and the rows depend on their order. The test zeroes this counter before
// each row and the fake look-up raises it; being atomic, it can be raised on another thread than
// the one that reads it.
std::atomic<int> gNat64Lookups{0};

// The DNS64 answer for the well-known name: 192.0.0.170 behind 64:ff9b::/96.
int Dns64Lookup(const char *name, const char *, const struct addrinfo *, struct addrinfo **result)
{
    if (std::strcmp(name, "ipv4only.arpa") != 0) return EAI_NONAME;
    ++gNat64Lookups;
    auto *sa = new sockaddr_in6{};
    sa->sin6_family = AF_INET6;
    // The low 32 bits c000:00aa are the bytes 192, 0, 0, 170, which leaves the upper 96 bits,
    // 64:ff9b::, as the prefix the test later expects with length 96.
    inet_pton(AF_INET6, "64:ff9b::c000:aa", &sa->sin6_addr);
    auto *ai = new addrinfo{};
    ai->ai_family = AF_INET6;
    ai->ai_socktype = SOCK_DGRAM;
    ai->ai_addr = reinterpret_cast<sockaddr *>(sa);
    ai->ai_addrlen = sizeof *sa;
    *result = ai;
    return 0;
}

// Counterpart of Dns64Lookup: node and address come from separate new expressions, so freeaddrinfo
// must not be given this list. The address is deleted as the sockaddr_in6 it was allocated as, and
// next is read before its node goes.
void Dns64Free(struct addrinfo *list)
{
    while (list != nullptr) {
        addrinfo *next = list->ai_next;
        delete reinterpret_cast<sockaddr_in6 *>(list->ai_addr);
        delete list;
        list = next;
    }
}

// An IPv6 address of this machine outside loopback and link-local, or "".
std::string GlobalIpv6()
{
    ifaddrs *all = nullptr;
    // A failed query gives the same empty string as a machine with no such address, so the caller
    // has one case to test.
    if (getifaddrs(&all) != 0) return "";
    std::string found;
    for (ifaddrs *i = all; i != nullptr && found.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6) continue;
        const in6_addr &a = reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a)) continue;
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &a, text, sizeof text);
        found = text;
    }
    freeifaddrs(all);
    return found;
}

// Passed as the callback's data; progress reports short of completion leave the gate shut, so a
// waiting test wakes when gathering is done.
struct Gathered {
    zeltest::Gate gate;
    static void Progress(ZelIceMediaStream *, ZelBool complete, ZelBool, const ZelIceMediaStreamInstance *, void *data)
    {
        if (complete) static_cast<Gathered *>(data)->gate.Open();
    }
};

TEST(ThreadsIceNat64, PrefixesFromTheResolverPairIpv6CandidatesWithIpv4Peers)
{
    const std::string v6 = GlobalIpv6();
    ZEL_REQUIRE_PEER(!v6.empty(), "an IPv6 address outside loopback and link-local on this machine");
    ASSERT_TRUE(ZelIceInitialize());
    // Installed before the engine and session exist and cleared after both are gone, so gathering
    // in this test gets its answers from the fake.
    ZelHostSetLookup_(Dns64Lookup, Dns64Free);
    gNat64Lookups = 0;
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelSocketEngine engine{};
    ASSERT_NE(ZelSocketEngineConstruct(&engine, heap), nullptr);
    auto engineThread = std::make_unique<zeltest::EngineThread>(&engine);
    ZelSocketEngine *engines[] = {&engine};
    ZelUdpTransport udp{};
    ASSERT_NE(ZelUdpTransportConstruct(&udp, engines, 1, heap), nullptr);
    ZelTimerManager tm{};
    ASSERT_NE(ZelTimerManagerConstruct(&tm, 8, 1, heap), nullptr);
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    ZelIceMultimediaSession s;
    ASSERT_EQ(ZelIceMultimediaSessionConstruct(&s, &tm, heap), &s);

    ZelIceForgetNat64Prefixes(); // what earlier tests of the process learnt
    struct Row {
        // Row 2 looks the address up (1), row 3 finds it learnt (0), and row 4 forgets it first
        // and looks it up again (1).
        std::string address;
        bool asks;          // a look-up is made
        bool prefixed;      // the candidate gets the prefix
        bool networkChange; // the network changed before this call
    } rows[] = {{"[::1]:0", false, false, false},
                {"[" + v6 + "]:0", true, true, false},
                {"[" + v6 + "]:0", false, true, false}, // a later call on the address: learnt already
                {"[" + v6 + "]:0", true, true, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.address + (r.networkChange ? " after a network change" : ""));
        gNat64Lookups = 0;
        if (r.networkChange) ZelIceForgetNat64Prefixes();
        ZelVector_ZelTransportAddress ifaces;
        ZelVector_ZelTransportAddressConstruct(&ifaces, heap);
        ZelTransportAddress a;
        ASSERT_EQ(ZelTransportAddressConstructFromString(&a, ZelUdpTransportGetTransport(&udp), r.address.c_str(), r.address.size()), &a);
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&ifaces, &a));
        ZelTransportAddressDestruct(&a);
        ZelIceMediaStream st;
        ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 1, &s, &ifaces, nullptr, nullptr, nullptr, nullptr, heap), &st);
        Gathered gathered;
        ZelBool complete = false;
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, Gathered::Progress, &gathered, &complete));
        if (r.asks) {
            // Completion is reported either through the flag on return or through Progress, so the
            // gate is waited on just when the flag is still false.
            if (!complete) {
                ASSERT_TRUE(gathered.gate.Wait()); // gathering waits for the resolver
            }
        } else {
            EXPECT_TRUE(complete) << "nothing to wait for";
        }
        EXPECT_EQ(gNat64Lookups.load(), r.asks ? 1 : 0);

        auto *impl = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st.activeInstance));
        // The engine thread is running, so the session mutex is held while the test reads the
        // candidate list and sets a field inside the instance.
        ZelMutexLock(&ZelIceMultimediaSessionGetImpl(&s)->mutex);
        ZelIceComponent *comp = ZelVector_ZelIceComponentAt(&impl->components, 0);
        ZelIceLocalCandidate *host = *ZelVector_ZelIceLocalCandidatePtrAt(&comp->localCandidateList.candidates, 0);
        EXPECT_EQ(comp->localCandidateList.numCandidatesResolving, 0u);
        const ZelVector_ZelIpAddressPrefix *prefixes = &host->host.nat64Prefixes;
        ASSERT_EQ(ZelVector_ZelIpAddressPrefixSize(prefixes), r.prefixed ? 1u : 0u);
        if (r.prefixed) {
            char text[ZEL_IPADDRESS_MAX_TEXT];
            ZelIpAddressAsStr(&ZelVector_ZelIpAddressPrefixAt(prefixes, 0)->address, text, sizeof text);
            EXPECT_STREQ(text, "64:ff9b::");
            EXPECT_EQ(ZelVector_ZelIpAddressPrefixAt(prefixes, 0)->prefixLength, 96);
        }
        // No remote credentials are supplied in this test, so the flag that the remote state has
        // arrived is set by hand before checks start.
        impl->gotRemoteIceState = true;
        ZelMutexUnlock(&ZelIceMultimediaSessionGetImpl(&s)->mutex);

        // An IPv4 remote candidate: reachable only through the prefix.
        ASSERT_EQ(ZelTransportAddressConstructFromString(&a, ZelUdpTransportGetTransport(&udp), "192.0.2.33:5000", 15), &a);
        ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, "4", heap));
        ZelTransportAddressSetPriority(&a, 100);
        ASSERT_NE(ZelIceMediaStreamAddRemoteCandidate_(&st, nullptr, 1, &a), nullptr);
        ZelTransportAddressDestruct(&a);
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr));
        ZelMutexLock(&ZelIceMultimediaSessionGetImpl(&s)->mutex);
        // One host candidate and one remote one give one check with the prefix; without it an IPv6
        // address has no IPv4 peer to pair with, hence 0.
        EXPECT_EQ(comp->checkList.numChecks, r.prefixed ? 1u : 0u);
        ZelMutexUnlock(&ZelIceMultimediaSessionGetImpl(&s)->mutex);
        ZelIceMediaStreamDestruct(&st);
        ZelVector_ZelTransportAddressDestruct(&ifaces);
    }
    ZelIceMultimediaSessionDestruct(&s);
    ZelTimerManagerDestruct(&tm);
    // The thread that runs the engine ends before the transport and engine it works on are
    // destructed.
    engineThread.reset();
    ZelUdpTransportDestruct(&udp);
    ZelSocketEngineDestruct(&engine);
    ZelHostSetLookup_(nullptr, nullptr);
    ZelIceUninitialize();
}

} // namespace
