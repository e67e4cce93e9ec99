// The user's media connection descriptions: in a network namespace of its own, a description whose
// components have no addresses gets the host addresses of the interfaces that are up and not
// loopback (the two ends of a veth pair), UDP ones first, then TCP ones, with the system's header
// extensions and feedback kinds; a description of another kind is refused; with only loopback up
// nothing can be built and the list stays as it was; an interface that comes up is raised to the
// application. Needs root and iproute2 (as CI has).
#include "Client/ZelUser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "Client/ZelUser_test.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelRequirePeer.h"

namespace usermediaconnections_test {

std::string Text(const ZelTransportAddress *a)
{
    ZelString s;
    ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
    ZelSocketAddressAppendToString(&a->address, &s);
    std::string out = ZelStringCStr(&s);
    ZelStringDestruct(&s);
    return out;
}

// A video description with feedback and the two components, the RTP one holding `rtpAddress`
// when one is given.
bool Describe(ZelConnection *c, ZelUint32 profile, ZelTransport *udp, const char *rtpAddress)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    if (ZelConnectionConstruct(c, 3, ZEL_MEDIATYPE_Video, profile, heap) == nullptr) return false;
    for (ZelUint32 id : {ZEL_COMPONENT_RTP, ZEL_COMPONENT_RTCP}) {
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        if (id == ZEL_COMPONENT_RTP && rtpAddress != nullptr) {
            ZelTransportAddress a;
            if (ZelTransportAddressConstructFromString(&a, udp, rtpAddress, std::strlen(rtpAddress)) == nullptr) return false;
            ZelVector_ZelTransportAddressPushBack(&v, &a);
            ZelTransportAddressDestruct(&a);
        }
        ZelComponent comp;
        const bool ok = ZelComponentConstruct(&comp, id, &v, heap) != nullptr && ZelVector_ZelComponentPushBack(&c->components, &comp);
        ZelComponentDestruct(&comp);
        ZelVector_ZelTransportAddressDestruct(&v);
        if (!ok) return false;
    }
    return true;
}

// "" when every component of the stored description holds the host addresses: at least the two
// veth ends, no loopback, the UDP ones before the TCP ones and as many of each.
std::string CheckHosts(const ZelConnection *c, ZelTransport *udp, ZelTransport *tcp)
{
    if (ZelVector_ZelComponentSize(&c->components) != 2) return "components";
    for (const ZelComponent *comp = c->components.begin; comp != c->components.end; ++comp) {
        const ZelSizeT n = ZelVector_ZelTransportAddressSize(&comp->addresses);
        if (n < 4 || n % 2 != 0) return "address count " + std::to_string(n);
        bool sawA = false, sawB = false;
        for (ZelSizeT i = 0; i < n; ++i) {
            const ZelTransportAddress *a = comp->addresses.begin + i;
            const std::string text = Text(a);
            if (a->transport != (i < n / 2 ? udp : tcp)) return "transport order at " + std::to_string(i);
            if (text.rfind("127.", 0) == 0 || text.find("::1") != std::string::npos) return "loopback " + text;
            if (i < n / 2) {
                sawA = sawA || text.rfind("10.81.0.1:", 0) == 0;
                sawB = sawB || text.rfind("10.81.0.2:", 0) == 0;
            }
        }
        if (!sawA || !sawB) return "a veth end is missing";
    }
    if (!c->hasExtensionHeaders || ZelVector_ZelExtensionHeaderSize(&c->extensionHeaders) != 5) return "extension headers";
    if (!c->hasFeedbackMessages || ZelVector_ZelFeedbackMessageSize(&c->feedbackMessages) != 2) return "feedback kinds";
    return "";
}

std::string RunBody(bool withVeth)
{
    if (withVeth && (!zeltest::Shell("ip link add ucv0 type veth peer name ucv1") || !zeltest::Shell("ip addr add 10.81.0.1/24 dev ucv0") ||
                     !zeltest::Shell("ip addr add 10.81.0.2/24 dev ucv1") || !zeltest::Shell("ip link set ucv0 up") ||
                     !zeltest::Shell("ip link set ucv1 up")))
        return "skip: veth pairs cannot be configured here";
    ZelFakeTransport udp("UDP", "UDP"), tcp("TCP", "TCP");
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    if (!ZelTransportManagerRegisterTransport(manager, udp.transport()) || !ZelTransportManagerRegisterTransport(manager, tcp.transport()))
        return "transports";
    std::string failure;
    ZelUser user;
    if (ZelUserConstruct(&user, nullptr, nullptr, nullptr, 0, ZelAllocatorGetDefault()) == nullptr) failure = "user";
    ZelConnection empty, filled, plain;
    if (failure.empty() && (!Describe(&empty, ZEL_CONNECTION_PROFILE_AVPF, udp.transport(), nullptr) ||
                            !Describe(&filled, ZEL_CONNECTION_PROFILE_AVPF, udp.transport(), "10.1.2.3:5000") ||
                            !Describe(&plain, ZEL_CONNECTION_PROFILE_AVP, udp.transport(), nullptr)))
        failure = "descriptions";
    if (failure.empty()) {
        if (ZelUserSetMediaConnections(&user, &plain)) failure = "a description without feedback was taken";
        else if (ZelVector_ZelConnectionSize(&user.mediaConnections) != 0) failure = "the refused description changed the list";
    }
    if (failure.empty() && withVeth) {
        if (!ZelUserSetMediaConnections(&user, &empty)) failure = "the empty description was refused";
        else failure = CheckHosts(user.mediaConnections.begin, udp.transport(), tcp.transport());
        // The caller's description is not touched.
        if (failure.empty() && !ZelVector_ZelTransportAddressEmpty(&empty.components.begin->addresses)) failure = "caller's copy changed";
    }
    if (failure.empty() && !withVeth) {
        if (ZelUserSetMediaConnections(&user, &empty)) failure = "host addresses from loopback alone";
        else if (ZelVector_ZelConnectionSize(&user.mediaConnections) != 0) failure = "the list changed";
    }
    if (failure.empty()) {
        // The RTP component keeps its address; the empty RTCP one is filled only where interfaces
        // allow.
        const bool taken = ZelUserSetMediaConnections(&user, &filled);
        if (taken != withVeth) failure = "a partly filled description: taken " + std::to_string(taken);
        else if (taken) {
            const ZelConnection *last = ZelVector_ZelConnectionBack(&user.mediaConnections);
            const ZelComponent *rtp = ZelConnectionGetComponent(last, ZEL_COMPONENT_RTP);
            if (ZelVector_ZelTransportAddressSize(&rtp->addresses) != 1 || Text(rtp->addresses.begin) != "10.1.2.3:5000")
                failure = "the given address was replaced";
            else if (ZelVector_ZelTransportAddressSize(&ZelConnectionGetComponent(last, ZEL_COMPONENT_RTCP)->addresses) < 4)
                failure = "the empty component was not filled";
        }
    }
    if (failure.empty()) {
        const ZelSizeT before = ZelVector_ZelConnectionSize(&user.mediaConnections);
        ZelUserClearMediaConnections(&user);
        if (before != (withVeth ? 2u : 0u) || ZelVector_ZelConnectionSize(&user.mediaConnections) != 0) failure = "clearing";
    }
    ZelConnectionDestruct(&empty);
    ZelConnectionDestruct(&filled);
    ZelConnectionDestruct(&plain);
    ZelUserDestruct(&user);
    ZelTransportManagerUnregisterTransport(manager, udp.transport());
    ZelTransportManagerUnregisterTransport(manager, tcp.transport());
    return failure;
}

class UserMediaConnections : public ::testing::TestWithParam<bool> {};

TEST_P(UserMediaConnections, HostAddressesComeFromInterfacesThatAreUpAndNotLoopback)
{
    zeltest::InitializeClientOnce();
    // The child must build its own interface monitor on its own interfaces.
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    const bool withVeth = GetParam();
    const std::string result = zeltest::RunInNetworkNamespace([withVeth] { return RunBody(withVeth); });
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own with a veth pair (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

INSTANTIATE_TEST_SUITE_P(VethOrLoopbackOnly, UserMediaConnections, ::testing::Values(true, false));

} // namespace usermediaconnections_test

namespace usermediaconnections_test {

// A veth pair that comes up while the user lives reaches the application through
// networkInterfacesChanged, with the user, the new interfaces and the user's word.
std::string InterfacesChangedBody()
{
    struct Heard {
        std::mutex mutex;
        bool sawVeth = false;
        bool rightUser = true;
        int calls = 0;
    } heard;
    ZelUser user;
    if (ZelUserConstruct(&user, nullptr, nullptr, nullptr, reinterpret_cast<uintptr_t>(&heard), ZelAllocatorGetDefault()) == nullptr)
        return "user";
    user.callbacks.networkInterfacesChanged = [](ZelUser *, const ZelVector_ZelNetworkInterface *interfaces, uintptr_t data) {
        auto *h = reinterpret_cast<Heard *>(data);
        std::lock_guard<std::mutex> lock(h->mutex);
        ++h->calls;
        for (const ZelNetworkInterface *i = interfaces->begin; i != interfaces->end; ++i)
            h->sawVeth = h->sawVeth || (std::string(ZelStringCStr(&i->name)) == "uiv0" && i->enabled);
    };
    std::string failure;
    if (!zeltest::Tick()) failure = "the monitor did not cycle";
    if (failure.empty() && (!zeltest::Shell("ip link add uiv0 type veth peer name uiv1") || !zeltest::Shell("ip addr add 10.84.0.1/24 dev uiv0") ||
                            !zeltest::Shell("ip link set uiv0 up") || !zeltest::Shell("ip link set uiv1 up")))
        failure = "skip: veth pairs cannot be configured here";
    // A forced cycle reads the new list at once; the callback runs in it.
    if (failure.empty() && !zeltest::Tick()) failure = "the monitor did not cycle again";
    if (failure.empty() && !zeltest::WaitFor([&] {
            std::lock_guard<std::mutex> lock(heard.mutex);
            return heard.sawVeth;
        }))
        failure = "the new interface was not raised";
    ZelUserDestruct(&user);
    return failure;
}

TEST(UserNetworkInterfaces, AnInterfaceThatComesUpIsRaisedToTheApplication)
{
    zeltest::InitializeClientOnce();
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    const std::string result = zeltest::RunInNetworkNamespace(InterfacesChangedBody);
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own with a veth pair (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

} // namespace usermediaconnections_test
