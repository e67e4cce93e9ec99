// Gathering host candidates on real loopback sockets: one per component and interface, with the
// foundations and priorities of their address index, shared by two streams; the default
// candidate on the default interface; TCP interfaces giving an active (port 9) and a passive
// candidate; and construction under refused allocations leaving nothing behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceMediaStreamInternal.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelIceTestBed.h"
#include "common/ZelSocketEngineTest.h"

namespace {

struct Cand {
    std::string foundation;
    ZelUint32 priority;
    std::string ip;
    int port;
    int tcpType; // 0 none
    bool isDefault;
};

std::vector<Cand> Candidates(ZelIceMediaStream *st, ZelUint component)
{
    ZelVector_ZelTransportAddress v;
    ZelVector_ZelTransportAddressConstruct(&v, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelIceMediaStreamGetLocalCandidates(st, component, nullptr, &v, true));
    std::vector<Cand> out;
    for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(&v); ++i) {
        const ZelTransportAddress *a = ZelVector_ZelTransportAddressAt(&v, i);
        EXPECT_EQ(*ZelTransportAddressGetType(a), ZEL_TRANSPORTADDRESS_TYPE_Host);
        char ip[ZEL_IPADDRESS_MAX_TEXT] = "";
        ZelSocketAddressAsStr(ZelTransportAddressGetAddress(a), ip, sizeof ip);
        std::string text = ip;
        const ZelTransportAddressConnectionMode *mode = ZelTransportAddressGetConnectionMode(a);
        out.push_back({ZelStringCStr(ZelTransportAddressGetFoundation(a)), *ZelTransportAddressGetPriority(a),
                       text.substr(0, text.rfind(':')), ZelTransportAddressGetAddress(a)->port, mode != nullptr ? int(*mode) : 0,
                       ZelTransportAddressIsDefault(a) != 0});
    }
    ZelVector_ZelTransportAddressDestruct(&v);
    return out;
}

class IceGatheringTest : public zeltest::IceTestBed {
protected:
    IceGatheringTest() : IceTestBed(true, Driven, false) {}
    // Interfaces on the transports by text; a leading '*' marks the default one.
    void Interfaces(ZelVector_ZelTransportAddress *v, std::vector<std::pair<ZelTransport *, std::string>> list, ZelAllocator *a)
    {
        ZelVector_ZelTransportAddressConstruct(v, a);
        for (auto &[t, text] : list) {
            const bool isDefault = text[0] == '*';
            const std::string s = isDefault ? text.substr(1) : text;
            ZelTransportAddress addr;
            ASSERT_EQ(ZelTransportAddressConstructFromString(&addr, t, s.c_str(), s.size()), &addr);
            ZelTransportAddressSetDefault(&addr, isDefault);
            ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(v, &addr));
            ZelTransportAddressDestruct(&addr);
        }
    }

};

int gProgressCalls = 0;
void CountProgress(ZelIceMediaStream *, ZelBool, ZelBool, const ZelIceMediaStreamInstance *, void *)
{
    ++gProgressCalls;
}

TEST_F(IceGatheringTest, HostCandidatesPerComponentAndInterfaceShareFoundationsAcrossStreams)
{
    ZelIceMultimediaSession s;
    ASSERT_EQ(ZelIceMultimediaSessionConstruct(&s, &tm, heap), &s);
    ZelVector_ZelTransportAddress ifaces;
    // Two addresses on loopback: 127.0.0.2 is not one an interface reports, and the transport may
    // refuse a socket on it once its interface monitor notices; ::1 is.
    Interfaces(&ifaces, {{Udp(), "127.0.0.1:0"}, {Udp(), "*[::1]:0"}}, heap);
    ZelIceMediaStream a, b;
    ASSERT_EQ(ZelIceMediaStreamConstruct(&a, 2, &s, &ifaces, nullptr, nullptr, nullptr, nullptr, heap), &a);
    ASSERT_EQ(ZelIceMediaStreamConstruct(&b, 2, &s, &ifaces, nullptr, nullptr, nullptr, nullptr, heap), &b);

    // Without a STUN server host candidates are all: gathering completes at once, no callback.
    gProgressCalls = 0;
    for (ZelIceMediaStream *st : {&a, &b}) {
        ZelBool complete = false;
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(st, nullptr, CountProgress, nullptr, &complete));
        EXPECT_TRUE(complete);
        EXPECT_FALSE(st->wantAddressGatheringTimer);
    }
    EXPECT_EQ(gProgressCalls, 0);

    struct Want {
        const char *foundation;
        ZelUint32 priority;
        const char *ip;
        bool isDefault;
    };
    // The second interface is the default one: its candidate is the default although the
    // first interface's ranks higher.
    const std::vector<Want> rtp = {{"H0", 2130706431u, "127.0.0.1", false}, {"H1", 2130706175u, "[::1]", true}};
    const std::vector<Want> rtcp = {{"H0", 2130706430u, "127.0.0.1", false}, {"H1", 2130706174u, "[::1]", true}};
    for (ZelIceMediaStream *st : {&a, &b}) {
        for (ZelUint comp : {1u, 2u}) {
            const std::vector<Cand> got = Candidates(st, comp);
            const std::vector<Want> &want = comp == 1 ? rtp : rtcp;
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got[i].foundation, want[i].foundation) << comp << "/" << i;
                EXPECT_EQ(got[i].priority, want[i].priority) << comp << "/" << i;
                EXPECT_EQ(got[i].ip, want[i].ip) << comp << "/" << i;
                EXPECT_NE(got[i].port, 0);
                EXPECT_EQ(got[i].tcpType, 0);
                EXPECT_EQ(got[i].isDefault, want[i].isDefault) << comp << "/" << i;
            }
        }
    }
    // Every component has a socket of its own.
    EXPECT_NE(Candidates(&a, 1)[0].port, Candidates(&a, 2)[0].port);
    EXPECT_NE(Candidates(&a, 1)[0].port, Candidates(&b, 1)[0].port);

    ZelVector_ZelTransportAddress none;
    ZelVector_ZelTransportAddressConstruct(&none, heap);
    EXPECT_FALSE(ZelIceMediaStreamGetLocalCandidates(&a, 3, nullptr, &none, false));
    EXPECT_FALSE(ZelIceMediaStreamGetLocalCandidates(&a, 0, nullptr, &none, false));
    ZelVector_ZelTransportAddressDestruct(&none);

    {
        ZelLogCapture log("error@ZelIce");
        EXPECT_FALSE(ZelIceMediaStreamStartAddressGathering(&a, nullptr, CountProgress, nullptr, nullptr));
        EXPECT_EQ(log.Count("Start address gathering called when instance not in startup state"), 1u);
    }
    ZelIceMediaStreamDestruct(&b);
    ZelIceMediaStreamDestruct(&a);
    ZelVector_ZelTransportAddressDestruct(&ifaces);
    ZelIceMultimediaSessionDestruct(&s);
}

TEST_F(IceGatheringTest, TcpInterfacesGiveActiveAndPassiveCandidates)
{
    ZelIceMultimediaSession s;
    ASSERT_EQ(ZelIceMultimediaSessionConstruct(&s, &tm, heap), &s);
    ZelVector_ZelTransportAddress ifaces;
    Interfaces(&ifaces, {{Tcp(), "*127.0.0.1:0"}}, heap);
    ZelIceMediaStream st;
    ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 2, &s, &ifaces, nullptr, nullptr, nullptr, nullptr, heap), &st);
    ZelBool complete = false;
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, CountProgress, nullptr, &complete));
    EXPECT_TRUE(complete);
    for (ZelUint comp : {1u, 2u}) {
        const std::vector<Cand> got = Candidates(&st, comp);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].tcpType, int(ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active));
        EXPECT_EQ(got[0].port, 9);
        EXPECT_EQ(got[0].priority, 2121007103u - (comp - 1));
        EXPECT_FALSE(got[0].isDefault);
        EXPECT_EQ(got[1].tcpType, int(ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive));
        EXPECT_NE(got[1].port, 9);
        EXPECT_NE(got[1].port, 0);
        EXPECT_EQ(got[1].priority, 2120613887u - (comp - 1));
        EXPECT_TRUE(got[1].isDefault); // the passive one carries the interface's default mark
        EXPECT_EQ(got[0].foundation, "H0");
        EXPECT_EQ(got[1].foundation, "H0");
    }
    ZelIceMediaStreamDestruct(&st);
    ZelVector_ZelTransportAddressDestruct(&ifaces);
    ZelIceMultimediaSessionDestruct(&s);
}

TEST_F(IceGatheringTest, NewInterfacesJoinAGatheringThatRuns)
{
    ZelIceMultimediaSession s;
    ASSERT_EQ(ZelIceMultimediaSessionConstruct(&s, &tm, heap), &s);
    ZelVector_ZelTransportAddress ifaces, more;
    Interfaces(&ifaces, {{Udp(), "127.0.0.1:0"}}, heap);
    // The new interface is ::1, an address an interface reports: a socket on 127.0.0.3 would be
    // closed whenever the transport's interface monitor first lists the interfaces.
    Interfaces(&more, {{Udp(), "127.0.0.1:0"}, {Udp(), "[::1]:0"}}, heap);
    ZelIceMediaStream st;
    ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 2, &s, &ifaces, nullptr, nullptr, nullptr, nullptr, heap), &st);
    // Before gathering: the list is only replaced.
    ZelBool gathered = true;
    ASSERT_TRUE(ZelIceMediaStreamSetInterfaces(&st, &ifaces, &gathered));
    EXPECT_FALSE(gathered);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
    // As while server-reflexive answers are still awaited.
    auto *impl = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st.activeInstance));
    impl->addressGatheringState = ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
    ASSERT_TRUE(ZelIceMediaStreamSetInterfaces(&st, &more, &gathered));
    EXPECT_TRUE(gathered);
    EXPECT_EQ(ZelVector_ZelTransportAddressSize(&st.interfaces), 2u);
    for (ZelUint comp : {1u, 2u}) {
        const std::vector<Cand> got = Candidates(&st, comp);
        ASSERT_EQ(got.size(), 2u); // the known interface is not started again
        EXPECT_EQ(got[0].ip, "127.0.0.1");
        EXPECT_EQ(got[1].ip, "[::1]");
        EXPECT_EQ(got[1].foundation, "H1");
    }
    ZelIceMediaStreamDestruct(&st);
    ZelVector_ZelTransportAddressDestruct(&more);
    ZelVector_ZelTransportAddressDestruct(&ifaces);
    ZelIceMultimediaSessionDestruct(&s);
}

struct Ended {
    int calls = 0;
    bool complete = false, success = true;
    static void Progress(ZelIceMediaStream *, ZelBool complete, ZelBool success, const ZelIceMediaStreamInstance *, void *data)
    {
        auto *e = static_cast<Ended *>(data);
        ++e->calls;
        e->complete = complete != 0;
        e->success = success != 0;
    }
};

TEST_F(IceGatheringTest, LocalRestartsMakeANewActiveInstance)
{
    ZelIceMultimediaSession s;
    ASSERT_EQ(ZelIceMultimediaSessionConstruct(&s, &tm, heap), &s);
    ZelVector_ZelTransportAddress ifaces;
    Interfaces(&ifaces, {{Udp(), "127.0.0.1:0"}}, heap);

    // While the active instance still gathers: its gathering ends as failed and it lingers.
    ZelIceMediaStream st;
    ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 2, &s, &ifaces, nullptr, nullptr, nullptr, nullptr, heap), &st);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
    auto *first = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st.activeInstance));
    Ended ended;
    first->addressGatheringState = ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress; // as while answers are awaited
    first->addressGatheringProgressCallback = Ended::Progress;
    first->addressGatheringProgressData = &ended;
    const std::string oldUfrag = ZelStringCStr(&first->localUfrag);
    ZelIceMediaStreamInstance handle;
    ZelSharedPtrConstructEmpty(&handle);
    {
        ZelLogCapture log("info@ZelIce");
        ZelBool complete = false;
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, &handle, nullptr, nullptr, &complete));
        EXPECT_TRUE(complete);
        EXPECT_EQ(log.Count("Local initiated an ICE-restart on stream"), 1u);
    }
    EXPECT_EQ(ended.calls, 1);
    EXPECT_TRUE(ended.complete);
    EXPECT_FALSE(ended.success);
    EXPECT_EQ(ZelIceMediaStreamInstanceGetIndex(&handle), 2u);
    EXPECT_EQ(handle.ref, st.activeInstance.ref);
    EXPECT_EQ(ZelVector_ZelIceMediaStreamInstanceSize(&st.lingeringInstances), 1u);
    EXPECT_TRUE(first->lingering);
    auto *second = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st.activeInstance));
    EXPECT_NE(ZelStringCStr(&second->localUfrag), oldUfrag); // fresh credentials for the new instance
    EXPECT_EQ(Candidates(&st, 1).size(), 1u);
    ZelSharedPtrDestruct(&handle);
    ZelIceMediaStreamDestruct(&st); // the lingering instance closes with the stream
    EXPECT_EQ(ended.calls, 1);

    // After checking completed: the completed instance stays and carries on.
    ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 2, &s, &ifaces, nullptr, nullptr, nullptr, nullptr, heap), &st);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
    static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st.activeInstance))->gotRemoteIceState = true;
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr));
    // Nothing remote: checking waits for the peer's trickled candidates, and ends when that wait is up.
    static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st.activeInstance))->awaitingCandidatesUntil = 1;
    zel::icestream::CheckConnectivityComplete(&st, &st.activeInstance);
    ASSERT_EQ(st.completedInstance.ref, st.activeInstance.ref);
    ZelSharedPtrConstructEmpty(&handle);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, &handle, nullptr, nullptr, nullptr));
    EXPECT_EQ(ZelIceMediaStreamInstanceGetIndex(&st.activeInstance), 2u);
    EXPECT_EQ(ZelIceMediaStreamInstanceGetIndex(&st.completedInstance), 1u);
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&st), 1u);
    EXPECT_EQ(ZelVector_ZelIceMediaStreamInstanceSize(&st.lingeringInstances), 0u);
    ZelSharedPtrDestruct(&handle);
    ZelIceMediaStreamDestruct(&st);
    ZelVector_ZelTransportAddressDestruct(&ifaces);
    ZelIceMultimediaSessionDestruct(&s);
}

// The application's mappings for the host candidate; a list headed by "fail" refuses.
struct MappingSource {
    ZelTransport *transport;
    std::vector<std::string> addresses;
    int calls = 0;
    static ZelBool Give(void *data, const ZelTransportAddress *host, ZelVector_ZelTransportAddress *mapped)
    {
        auto *self = static_cast<MappingSource *>(data);
        ++self->calls;
        EXPECT_EQ(*ZelTransportAddressGetType(host), ZEL_TRANSPORTADDRESS_TYPE_Host);
        if (!self->addresses.empty() && self->addresses[0] == "fail") return false;
        for (const std::string &text : self->addresses) {
            ZelTransportAddress a;
            EXPECT_EQ(ZelTransportAddressConstructFromString(&a, self->transport, text.c_str(), text.size()), &a);
            EXPECT_TRUE(ZelVector_ZelTransportAddressPushBack(mapped, &a));
            ZelTransportAddressDestruct(&a);
        }
        return true;
    }
};

TEST_F(IceGatheringTest, StaticMappingsGiveServerReflexiveCandidatesNumberedAfterTheApplications)
{
    ZelTransportAddress local, mapped;
    ASSERT_EQ(ZelTransportAddressConstructFromString(&local, Udp(), "127.0.0.1:0", 11), &local);
    ASSERT_EQ(ZelTransportAddressConstructFromString(&mapped, Udp(), "198.51.100.7:1", 14), &mapped);
    // The configured mapping's port is not the candidate's: the host's port is kept.
    const auto srflx = [](ZelUint n) {
        return (90u << 24) + (15u << 20) + (7u << 17) + ((7u - n) << 14) + (63u << 8) + 255u;
    };
    struct Row {
        const char *name;
        std::vector<std::string> fromApplication;
        std::vector<std::pair<std::string, ZelUint32>> want; // foundation and priority after H0
        const char *text;
    } rows[] = {
        {"application and configured",
         {"192.0.2.1:5000", "192.0.2.2:5001"},
         {{"St0", srflx(0)}, {"St0-2", srflx(1)}, {"St0-3", srflx(2)}},
         nullptr},
        {"application refuses", {"fail"}, {{"St0", srflx(0)}}, "Application callback for static mapping addresses returned failure."},
        {"more than a priority can number",
         {"192.0.2.1:1", "192.0.2.1:2", "192.0.2.1:3", "192.0.2.1:4", "192.0.2.1:5", "192.0.2.1:6", "192.0.2.1:7", "192.0.2.1:8"},
         {{"St0", srflx(0)}, {"St0-2", srflx(1)}, {"St0-3", srflx(2)}, {"St0-4", srflx(3)}, {"St0-5", srflx(4)},
          {"St0-6", srflx(5)}, {"St0-7", srflx(6)}, {"St0-8", srflx(7)}},
         "Static mapping 8 of ICE host candidate"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ZelIceMultimediaSession s;
        ASSERT_EQ(ZelIceMultimediaSessionConstruct(&s, &tm, heap), &s);
        MappingSource source{Udp(), r.fromApplication};
        ZelIceMultimediaSessionSetStaticMappingCallback(&s, MappingSource::Give, &source);
        ASSERT_TRUE(ZelIceMultimediaSessionAddStaticMapping(&s, &local, &mapped));
        ZelVector_ZelTransportAddress ifaces;
        Interfaces(&ifaces, {{Udp(), "127.0.0.1:0"}}, heap);
        ZelIceMediaStream st;
        ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 1, &s, &ifaces, nullptr, nullptr, nullptr, nullptr, heap), &st);
        ZelLogCapture log("all@ZelIce");
        ZelBool complete = false;
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, &complete));
        EXPECT_TRUE(complete); // mapped candidates need no exchange
        EXPECT_EQ(source.calls, 1);

        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&st, 1, nullptr, &v, true));
        ASSERT_EQ(ZelVector_ZelTransportAddressSize(&v), r.want.size() + 1);
        const ZelTransportAddress *host = ZelVector_ZelTransportAddressAt(&v, 0);
        EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(host)), "H0");
        EXPECT_FALSE(ZelTransportAddressIsDefault(host)); // a server-reflexive candidate takes the default
        for (std::size_t i = 0; i < r.want.size(); ++i) {
            SCOPED_TRACE(i);
            const ZelTransportAddress *a = ZelVector_ZelTransportAddressAt(&v, i + 1);
            EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(a)), r.want[i].first.c_str());
            EXPECT_EQ(*ZelTransportAddressGetPriority(a), r.want[i].second);
            EXPECT_EQ(*ZelTransportAddressGetType(a), ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive);
            EXPECT_EQ(ZelTransportAddressGetState(a), ZEL_TRANSPORTADDRESS_STATE_Valid);
            EXPECT_EQ(ZelTransportAddressIsDefault(a) != 0, i == 0);
            ASSERT_NE(ZelTransportAddressGetRelatedAddress(a), nullptr);
            EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetRelatedAddress(a), ZelTransportAddressGetAddress(host)));
            char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8];
            ZelSocketAddressAsStr(ZelTransportAddressGetAddress(a), text, sizeof text);
            const std::string want = i < r.fromApplication.size() && r.fromApplication[0] != "fail"
                                         ? r.fromApplication[i]
                                         : "198.51.100.7:" + std::to_string(ZelTransportAddressGetAddress(host)->port);
            EXPECT_EQ(text, want);
        }
        if (r.text != nullptr) {
            EXPECT_EQ(log.Count(r.text), 1u) << r.text;
        }
        ZelVector_ZelTransportAddressDestruct(&v);
        ZelIceMediaStreamDestruct(&st);
        ZelVector_ZelTransportAddressDestruct(&ifaces);
        ZelIceMultimediaSessionDestruct(&s);
    }
    ZelTransportAddressDestruct(&mapped);
    ZelTransportAddressDestruct(&local);
}

// The type-of-service byte each host socket of a component carries (the precedence, a DSCP value,
// shifted past the two ECN bits), read back from the socket.
std::vector<ZelInt32> SocketPrecedences(ZelIceMediaStream *st, const ZelIceMediaStreamInstance *instance, ZelUint component)
{
    std::vector<ZelInt32> out;
    ZelMutex *m = &ZelIceMultimediaSessionGetImpl(&st->session)->mutex;
    ZelMutexLock(m);
    auto *impl = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(instance));
    const ZelVector_ZelIceLocalCandidatePtr *v = &ZelVector_ZelIceComponentAt(&impl->components, component - 1)->localCandidateList.candidates;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceLocalCandidatePtrSize(v); ++i) {
        ZelTransportSocket *socket = (*ZelVector_ZelIceLocalCandidatePtrAt(v, i))->host.transportSocket;
        ZelInt32 tos = -1;
        if (socket != nullptr) {
            EXPECT_TRUE(socket->plugIn->GetPrecedence(socket, &tos));
        }
        out.push_back(tos);
    }
    ZelMutexUnlock(m);
    return out;
}

TEST_F(IceGatheringTest, ComponentPrecedenceReachesSocketsNowAndLaterAndSurvivesRestarts)
{
    ZelIceMultimediaSession s;
    ASSERT_EQ(ZelIceMultimediaSessionConstruct(&s, &tm, heap), &s);
    ZelVector_ZelTransportAddress ifaces;
    // Two interfaces on one address (127.0.0.2 is no interface address here: its sockets may be
    // refused when the interface monitor notices).
    Interfaces(&ifaces, {{Udp(), "127.0.0.1:0"}, {Udp(), "127.0.0.1:0"}}, heap);
    ZelIceMediaStream st;
    ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 2, &s, &ifaces, nullptr, nullptr, nullptr, nullptr, heap), &st);

    // Before gathering nothing takes it, yet the sockets made later do.
    EXPECT_TRUE(ZelIceMediaStreamSetComponentPrecedence(&st, 1, 8));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(SocketPrecedences(&st, &st.activeInstance, 1), (std::vector<ZelInt32>{8 << 2, 8 << 2}));
    EXPECT_EQ(SocketPrecedences(&st, &st.activeInstance, 2), (std::vector<ZelInt32>{0, 0}));

    // After gathering every host socket of the component takes it at once.
    EXPECT_TRUE(ZelIceMediaStreamSetComponentPrecedence(&st, 2, 46));
    EXPECT_EQ(SocketPrecedences(&st, &st.activeInstance, 2), (std::vector<ZelInt32>{46 << 2, 46 << 2}));

    // A restart's instance keeps each component's choice for its own sockets.
    ZelIceMediaStreamInstance handle;
    ZelSharedPtrConstructEmpty(&handle);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, &handle, nullptr, nullptr, nullptr));
    EXPECT_EQ(ZelIceMediaStreamInstanceGetIndex(&handle), 2u);
    EXPECT_EQ(SocketPrecedences(&st, &handle, 1), (std::vector<ZelInt32>{8 << 2, 8 << 2}));
    EXPECT_EQ(SocketPrecedences(&st, &handle, 2), (std::vector<ZelInt32>{46 << 2, 46 << 2}));
    ZelSharedPtrDestruct(&handle);
    ZelIceMediaStreamDestruct(&st);
    ZelVector_ZelTransportAddressDestruct(&ifaces);
    ZelIceMultimediaSessionDestruct(&s);
}

TEST_F(IceGatheringTest, GatheringUnderRefusedAllocationsLeavesNothing)
{
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelIceMultimediaSession s;
        if (ZelIceMultimediaSessionConstruct(&s, &tm, l) == nullptr) return;
        ZelVector_ZelTransportAddress ifaces;
        Interfaces(&ifaces, {{Udp(), "127.0.0.1:0"}}, heap);
        // A configured static mapping adds a candidate per host candidate.
        ZelIceMultimediaSessionAddStaticMapping(&s, ZelVector_ZelTransportAddressAt(&ifaces, 0),
                                                ZelVector_ZelTransportAddressAt(&ifaces, 0));
        ZelIceMediaStream st;
        if (ZelIceMediaStreamConstruct(&st, 2, &s, &ifaces, nullptr, nullptr, nullptr, nullptr, l) != nullptr) {
            ZelBool complete = false;
            if (ZelIceMediaStreamStartAddressGathering(&st, nullptr, CountProgress, nullptr, &complete)) {
                EXPECT_TRUE(complete);
            }
            ZelIceMediaStreamDestruct(&st);
        }
        ZelVector_ZelTransportAddressDestruct(&ifaces);
        ZelIceMultimediaSessionDestruct(&s);
    });
    EXPECT_GT(rounds, 10u);
}

} // namespace
