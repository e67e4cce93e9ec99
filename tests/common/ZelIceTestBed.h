// What ICE tests over real sockets stand on: the module set up, a socket engine served by a
// thread of its own, a UDP transport on it (and a TCP one where the test wants it), timers (a
// timer loop with its own thread, or a timer manager that fires only when the test drives it)
// and, where the test wants one, a multimedia session on those timers; torn down in reverse.
#ifndef ZEL_TESTS_COMMON_ICE_TEST_BED_H
#define ZEL_TESTS_COMMON_ICE_TEST_BED_H

#include <gtest/gtest.h>

#include <memory>

#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelTimerLoop.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimer.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelSocketEngineTest.h"

namespace zeltest {

class IceTestBed : public ::testing::Test {
protected:
    enum TimerKind { OwnThread, Driven };

    IceTestBed(bool withTcp, TimerKind timers, bool withSession)
        : withTcp_(withTcp), timers_(timers), withSession_(withSession)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(ZelIceInitialize());
        ASSERT_NE(ZelSocketEngineConstruct(&engine, heap), nullptr);
        engineThread = std::make_unique<EngineThread>(&engine);
        ZelSocketEngine *engines[] = {&engine};
        ASSERT_NE(ZelUdpTransportConstruct(&udp, engines, 1, heap), nullptr);
        if (withTcp_) {
            ASSERT_NE(ZelTcpTransportConstruct(&tcp, engines, 1, heap), nullptr);
        }
        if (timers_ == OwnThread) {
            ASSERT_NE(ZelTimerLoopConstruct(&loop, "IceTimers", 0, 1, heap), nullptr);
        } else {
            ASSERT_NE(ZelTimerManagerConstruct(&tm, 8, 1, heap), nullptr);
            ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        }
        if (withSession_) {
            ASSERT_EQ(ZelIceMultimediaSessionConstruct(&session, Timers(), heap), &session);
        }
    }
    void TearDown() override
    {
        if (withSession_) ZelIceMultimediaSessionDestruct(&session);
        if (timers_ == OwnThread)
            ZelTimerLoopDestruct(&loop);
        else
            ZelTimerManagerDestruct(&tm);
        engineThread.reset();
        if (withTcp_) ZelTcpTransportDestruct(&tcp);
        ZelUdpTransportDestruct(&udp);
        ZelSocketEngineDestruct(&engine);
        ZelIceUninitialize();
    }

    ZelTransport *Udp() { return ZelUdpTransportGetTransport(&udp); }
    ZelTransport *Tcp() { return ZelTcpTransportGetTransport(&tcp); }
    ZelTimerManager *Timers() { return timers_ == OwnThread ? ZelTimerLoopGetTimerManager(&loop) : &tm; }

    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelSocketEngine engine{};
    std::unique_ptr<EngineThread> engineThread;
    ZelUdpTransport udp{};
    ZelTcpTransport tcp{};
    ZelTimerLoop loop{};
    ZelTimerManager tm{};
    ZelIceMultimediaSession session{};

private:
    bool withTcp_;
    TimerKind timers_;
    bool withSession_;
};

} // namespace zeltest

#endif
