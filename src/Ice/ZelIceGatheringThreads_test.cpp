// Server-reflexive gathering against coturn on loopback, with timer A and the STUN
// retransmissions on a timer loop and the sockets on an engine thread: every UDP host candidate
// asks the server once, and since nothing translates loopback addresses the answer equals the
// base, so the server-reflexive candidate ends as a duplicate and gathering completes with
// success; TCP candidates ask nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelCoturn.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelTestSync.h"

namespace {

struct Progress {
    zeltest::Gate done;
    std::atomic<int> calls{0};
    std::atomic<bool> success{false};
    static void Callback(ZelIceMediaStream *, ZelBool complete, ZelBool success, const ZelIceMediaStreamInstance *, void *data)
    {
        auto *p = static_cast<Progress *>(data);
        ++p->calls;
        if (complete) {
            p->success = success != 0;
            p->done.Open();
        }
    }
};

TEST(ThreadsIceGathering, ServerReflexiveRequestsAnsweredByCoturnOverUdpOnly)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("turnserver"), "turnserver (Debian package coturn)");
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        zeltest::Coturn coturn({"--no-auth"}, v6);
        ASSERT_TRUE(coturn.ready()) << "coturn did not answer a Binding on port " << coturn.port();
        ASSERT_TRUE(ZelIceInitialize());
        ZelAllocator *heap = ZelAllocatorGetDefault();
        ZelSocketEngine engine{};
        ASSERT_NE(ZelSocketEngineConstruct(&engine, heap), nullptr);
        auto engineThread = std::make_unique<zeltest::EngineThread>(&engine);
        ZelSocketEngine *engines[] = {&engine};
        ZelUdpTransport udp{};
        ZelTcpTransport tcp{};
        ASSERT_NE(ZelUdpTransportConstruct(&udp, engines, 1, heap), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, engines, 1, heap), nullptr);
        ZelTimerLoop loop{};
        ASSERT_NE(ZelTimerLoopConstruct(&loop, "IceTimers", 0, 1, heap), nullptr);

        ZelIceMultimediaSession s;
        ASSERT_EQ(ZelIceMultimediaSessionConstruct(&s, ZelTimerLoopGetTimerManager(&loop), heap), &s);
        ASSERT_TRUE(ZelIceMultimediaSessionSetStunServer(&s, coturn.Host(), ZelUint16(coturn.port())));
        ZelVector_ZelTransportAddress ifaces;
        ZelVector_ZelTransportAddressConstruct(&ifaces, heap);
        const std::string local = v6 ? "[::1]:0" : "127.0.0.1:0";
        for (ZelTransport *t : {ZelUdpTransportGetTransport(&udp), ZelTcpTransportGetTransport(&tcp)}) {
            ZelTransportAddress a;
            ASSERT_EQ(ZelTransportAddressConstructFromString(&a, t, local.c_str(), local.size()), &a);
            ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&ifaces, &a));
            ZelTransportAddressDestruct(&a);
        }
        ZelIceMediaStream st;
        ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 2, &s, &ifaces, nullptr, nullptr, nullptr, nullptr, heap), &st);
        Progress progress;
        ZelBool complete = true;
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, Progress::Callback, &progress, &complete));
        EXPECT_FALSE(complete); // the server's answers are awaited
        ASSERT_TRUE(progress.done.Wait());
        EXPECT_TRUE(progress.success);
        EXPECT_GE(progress.calls.load(), 1);
        EXPECT_FALSE(st.wantAddressGatheringTimer);

        for (ZelUint comp : {1u, 2u}) {
            ZelVector_ZelTransportAddress all;
            ZelVector_ZelTransportAddressConstruct(&all, heap);
            ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&st, comp, nullptr, &all, false));
            // UDP host, its server-reflexive candidate, TCP active, TCP passive.
            ASSERT_EQ(ZelVector_ZelTransportAddressSize(&all), 4u);
            const ZelTransportAddress *host = ZelVector_ZelTransportAddressAt(&all, 0);
            const ZelTransportAddress *srflx = ZelVector_ZelTransportAddressAt(&all, 1);
            EXPECT_EQ(*ZelTransportAddressGetType(host), ZEL_TRANSPORTADDRESS_TYPE_Host);
            EXPECT_EQ(*ZelTransportAddressGetType(srflx), ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive);
            EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(srflx)), "S0");
            EXPECT_EQ(*ZelTransportAddressGetPriority(srflx), (comp == 1 ? 1694498815u : 1694498814u));
            // The mapped address came back from the server: the base's own.
            EXPECT_EQ(ZelTransportAddressGetState(srflx), ZEL_TRANSPORTADDRESS_STATE_Duplicate);
            EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(srflx), ZelTransportAddressGetAddress(host)));
            EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetRelatedAddress(srflx), ZelTransportAddressGetAddress(host)));
            EXPECT_TRUE(ZelTransportAddressIsDefault(host));
            for (ZelSizeT i = 2; i < 4; ++i) {
                EXPECT_EQ(*ZelTransportAddressGetType(ZelVector_ZelTransportAddressAt(&all, i)), ZEL_TRANSPORTADDRESS_TYPE_Host);
            }
            ZelVector_ZelTransportAddressDestruct(&all);
        }

        ZelIceMediaStreamDestruct(&st);
        ZelVector_ZelTransportAddressDestruct(&ifaces);
        ZelIceMultimediaSessionDestruct(&s);
        ZelTimerLoopDestruct(&loop);
        engineThread.reset();
        ZelTcpTransportDestruct(&tcp);
        ZelUdpTransportDestruct(&udp);
        ZelSocketEngineDestruct(&engine);
        ZelIceUninitialize();
    }
}

} // namespace
