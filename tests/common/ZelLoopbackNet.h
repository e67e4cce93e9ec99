// The loopback network test bed: one socket engine run by its own thread, with the UDP and TCP
// transports on it, and helpers to make transport addresses on 127.0.0.1. Tear-down stops the
// engine thread before the transports and the engine go, so no callback outlives them.
#ifndef ZEL_TESTS_COMMON_LOOPBACK_NET_H
#define ZEL_TESTS_COMMON_LOOPBACK_NET_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Os/ZelAllocator.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelSocketEngineTest.h"

namespace zeltest {

class LoopbackNet {
public:
    explicit LoopbackNet(ZelAllocator *allocator = ZelAllocatorGetDefault()) : allocator_(allocator)
    {
        ok_ = ZelSocketEngineConstruct(&engine_, allocator_) != nullptr;
        if (!ok_) return;
        thread_ = std::make_unique<EngineThread>(&engine_);
        ZelSocketEngine *engines[] = {&engine_};
        udpOk_ = ZelUdpTransportConstruct(&udp_, engines, 1, allocator_) != nullptr;
        tcpOk_ = ZelTcpTransportConstruct(&tcp_, engines, 1, allocator_) != nullptr;
        ok_ = udpOk_ && tcpOk_;
    }
    ~LoopbackNet()
    {
        if (thread_) thread_->Stop();
        if (tcpOk_) ZelTcpTransportDestruct(&tcp_);
        if (udpOk_) ZelUdpTransportDestruct(&udp_);
        if (thread_) {
            thread_.reset();
            ZelSocketEngineDestruct(&engine_);
        }
    }
    LoopbackNet(const LoopbackNet &) = delete;
    LoopbackNet &operator=(const LoopbackNet &) = delete;

    bool ok() const { return ok_; }
    ZelTransport *Udp() { return ZelUdpTransportGetTransport(&udp_); }
    ZelTransport *Tcp() { return ZelTcpTransportGetTransport(&tcp_); }
    ZelSocketEngine *engine() { return &engine_; }

    // A vector holding one address of the transport ("127.0.0.1:port", port 0 for any).
    static bool Addresses(ZelTransport *t, const std::string &text, ZelVector_ZelTransportAddress *out, ZelAllocator *allocator)
    {
        ZelVector_ZelTransportAddressConstruct(out, allocator);
        ZelSocketAddress sa;
        if (ZelSocketAddressConstructFromString(&sa, text.c_str()) == nullptr) return false;
        ZelTransportAddress a;
        if (ZelTransportAddressConstructFromSocketAddress(&a, t, &sa) == nullptr) return false;
        const bool pushed = ZelVector_ZelTransportAddressPushBack(out, &a);
        ZelTransportAddressDestruct(&a);
        return pushed;
    }

private:
    ZelAllocator *allocator_;
    ZelSocketEngine engine_{};
    std::unique_ptr<EngineThread> thread_;
    ZelUdpTransport udp_{};
    ZelTcpTransport tcp_{};
    bool ok_ = false, udpOk_ = false, tcpOk_ = false;
};

} // namespace zeltest

#endif
