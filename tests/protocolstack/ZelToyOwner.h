// A toy-owned protocol stack for tests: loopback UDP and TCP with their engines, a timer loop,
// the request handler and the outcomes of requests.
#ifndef ZEL_TESTS_PROTOCOLSTACK_TOY_OWNER_H
#define ZEL_TESTS_PROTOCOLSTACK_TOY_OWNER_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Os/ZelTimerLoop.h"
#include "ProtocolStack/ZelProtocolStack.h"
#include "ProtocolStack/ZelRemoteEntity.h"
#include "ProtocolStack/ZelTesmoProtocol.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelUdpTransport.h"
#include "Crypto/ZelRandomSource.h"
#include "protocolstack/ZelToyMessages.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelSocketEngineTest.h"

namespace zeltest::toy {

// Loopback transports with their engines, a timer loop, and a stack on them.
class Bed {
public:
    explicit Bed(ZelAllocator *allocator = ZelAllocatorGetDefault()) : owner_(allocator)
    {
        InitializeNetworkInterfaceModules();
        static const bool random = ZelRandomInitialize();
        EXPECT_TRUE(random);
        EXPECT_TRUE(ZelProtocolStackInitialize());
        EXPECT_NE(ZelSocketEngineConstruct(&engine_, allocator), nullptr);
        ZelSocketEngine *engines[] = {&engine_};
        EXPECT_NE(ZelUdpTransportConstruct(&udp_, engines, 1, allocator), nullptr);
        EXPECT_NE(ZelTcpTransportConstruct(&tcp_, engines, 1, allocator), nullptr);
        engineThread_ = std::make_unique<EngineThread>(&engine_);
        EXPECT_NE(ZelTimerLoopConstruct(&loop_, "StackTimers", ZelThreadGetPriorityNormal(), 1, allocator), nullptr);
        EXPECT_NE(ZelProtocolStackConstruct(stack_.get(), &owner_.protocol.base, ZelTimerLoopGetTimerManager(&loop_), this,
                                            allocator),
                  nullptr);
        ZelProtocolStackSetRequestHandler(stack_.get(), &Bed::OnRequest);
    }
    ~Bed()
    {
        DestroyStack();
        ZelTimerLoopStop(&loop_);
        ZelTimerLoopDestruct(&loop_);
        engineThread_.reset();
        ZelTcpTransportDestruct(&tcp_);
        ZelUdpTransportDestruct(&udp_);
        ZelSocketEngineDestruct(&engine_);
        ZelProtocolStackUninitialize();
    }

    // Stops and destructs the stack and frees its record (a later use is AddressSanitizer's to
    // report); the transports and their engine go on.
    void DestroyStack()
    {
        if (!stack_) return;
        ZelProtocolStackStop(stack_.get());
        // Deletion runs on the stack's own thread: wait until the map is empty, then destroy.
        EXPECT_TRUE(WaitUntil([this] { return ZelProtocolStackGetRemoteCount(stack_.get()) == 0; }));
        ZelProtocolStackDestruct(stack_.get());
        stack_.reset();
    }

    ZelTransport *udp() { return ZelUdpTransportGetTransport(&udp_); }
    ZelTransport *tcp() { return ZelTcpTransportGetTransport(&tcp_); }
    ZelProtocolStack *stack() { return stack_.get(); }
    Owner &owner() { return owner_; }

    // A transport with the parameters, and a loopback socket on it named `name`; its port.
    int Listen(ZelTransport *t, const ZelProtocolStackParams &params, const char *name)
    {
        EXPECT_TRUE(ZelProtocolStackAddTransport(stack_.get(), t, &params));
        ZelTransportAddress local;
        const ZelSocketAddress any = Addr("127.0.0.1:0");
        ZelTransportAddressConstructFromSocketAddress(&local, t, &any);
        ZelTransportSocket *s = ZelProtocolStackAddSocket(stack_.get(), name, t, &local);
        ZelTransportAddressDestruct(&local);
        EXPECT_NE(s, nullptr);
        if (s == nullptr) return 0;
        ZelTransportAddress bound;
        EXPECT_TRUE(s->plugIn->GetLocalAddress(s, &bound));
        const int port = ZelTransportAddressGetAddress(&bound)->port;
        ZelTransportAddressDestruct(&bound);
        return port;
    }

    // The remote for the peer's loopback port over the transport; one reference for the caller.
    ZelRemoteEntity *RemoteAt(ZelTransport *t, int port, const std::string &uri)
    {
        ZelTransportAddress a;
        const ZelSocketAddress at = Addr(("127.0.0.1:" + std::to_string(port)).c_str());
        ZelTransportAddressConstructFromSocketAddress(&a, t, &at);
        ZelRemoteEntity *r = ZelProtocolStackCreateRemoteForAddress(stack_.get(), uri.c_str(), t, &a);
        ZelTransportAddressDestruct(&a);
        return r;
    }

    // What the application does with a request of the peer: by default it answers "ok:<text>".
    std::function<void(ZelRemoteEntity *, ZelTransaction *, const std::string &)> onRequest =
        [](ZelRemoteEntity *r, ZelTransaction *t, const std::string &text) {
            Message m("rsp", "ok:" + text);
            ZelRemoteEntitySendResponse(r, m.get(), t);
        };

    // Outcomes of the requests sent through Send.
    struct Outcome {
        std::mutex mutex;
        std::vector<std::string> responses;
        std::atomic<int> count{0};
    };
    Outcome outcome;

    static void OnResponse(ZelTransaction *, void *response, void *data)
    {
        auto *o = static_cast<Outcome *>(data);
        {
            std::lock_guard<std::mutex> lock(o->mutex);
            o->responses.push_back(TextOf(response));
        }
        o->count.fetch_add(1);
    }

    ZelTransaction *Send(ZelRemoteEntity *r, const std::string &text)
    {
        Message m("req", text);
        return ZelRemoteEntitySendRequest(r, m.get(), &Bed::OnResponse, &outcome);
    }

private:
    static void OnRequest(ZelProtocolStack *, ZelRemoteEntity *r, ZelTransaction *t, void *message, void *data)
    {
        static_cast<Bed *>(data)->onRequest(r, t, reinterpret_cast<Message *>(message)->text);
    }

    Owner owner_;
    ZelSocketEngine engine_{};
    ZelUdpTransport udp_{};
    ZelTcpTransport tcp_{};
    std::unique_ptr<EngineThread> engineThread_;
    ZelTimerLoop loop_{};
    std::unique_ptr<ZelProtocolStack> stack_ = std::make_unique<ZelProtocolStack>();
};

} // namespace zeltest::toy

#endif
