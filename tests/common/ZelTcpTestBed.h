// The real TCP transport over one socket engine that runs on its own thread, for tests of the web
// protocols against real peers.
#ifndef ZEL_TESTS_TCP_TEST_BED_H
#define ZEL_TESTS_TCP_TEST_BED_H

#include <memory>

#include "Os/ZelMemory.h"
#include "Transport/ZelSocketEngine.h"
#include "common/ZelSocketEngineTest.h"
#include "Transport/ZelTcpTransport.h"

namespace zeltest {

class TcpTestBed {
public:
    TcpTestBed() = default;
    TcpTestBed(const TcpTestBed &) = delete;
    TcpTestBed &operator=(const TcpTestBed &) = delete;
    // Whatever uses the transport must be destroyed before the bed.
    ~TcpTestBed()
    {
        // The engine stops first: a connection let go a moment ago may still be finishing its
        // shutdown, and its last events must not meet a transport that is being destroyed.
        thread_.reset();
        if (transportUp_) ZelTcpTransportDestruct(&tcp_);
        if (engineUp_) ZelSocketEngineDestruct(&engine_);
    }
    bool Start()
    {
        engineUp_ = ZelSocketEngineConstruct(&engine_, ZelAllocatorGetDefault()) != nullptr;
        if (!engineUp_) return false;
        thread_ = std::make_unique<EngineThread>(&engine_);
        ZelSocketEngine *engines[] = {&engine_};
        transportUp_ = ZelTcpTransportConstruct(&tcp_, engines, 1, ZelAllocatorGetDefault()) != nullptr;
        return transportUp_;
    }
    ZelTransport *transport() { return ZelTcpTransportGetTransport(&tcp_); }

private:
    ZelSocketEngine engine_{};
    std::unique_ptr<EngineThread> thread_;
    ZelTcpTransport tcp_{};
    bool engineUp_ = false;
    bool transportUp_ = false;
};

} // namespace zeltest

#endif
