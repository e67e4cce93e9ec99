// The toy owner of a protocol stack for tests and benchmarks: packets of the toy schema
// (tests/protocolstack/toyprotocol.xsd), its six message operations, outgoing messages, and a
// stack over loopback UDP and TCP with its engines, transports and timer loop.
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
#include "Xsd/ToyXsd.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelSocketEngineTest.h"

namespace zeltest::toy {

inline constexpr const char *kNs = "urn:tesmo:toy";

inline std::string Escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

// An outgoing request or response of the toy protocol.
struct Message {
    ZelProtocolMessage base{&kOps};
    std::string kind; // "req" or "rsp"
    ZelTransactionId id = 0;
    std::string text;

    Message(std::string k, std::string t) : kind(std::move(k)), text(std::move(t)) {}
    ZelProtocolMessage *get() { return &base; }

    static ZelBool Encode(ZelProtocolMessage *m, ZelString *out)
    {
        auto *self = reinterpret_cast<Message *>(m);
        return ZelStringAppendFormatted(out, "<%s id=\"%u\">%s</%s>", self->kind.c_str(), self->id, Escape(self->text).c_str(),
                                        self->kind.c_str()) != nullptr;
    }
    static void SetId(ZelProtocolMessage *m, ZelTransactionId id) { reinterpret_cast<Message *>(m)->id = id; }
    static ZelTransactionId GetId(ZelProtocolMessage *m) { return reinterpret_cast<Message *>(m)->id; }
    static constexpr ZelProtocolMessageOps kOps = {Encode, SetId, GetId};
};

inline const ToyPacketTypeAttrsImpl *Attrs(const ToyPacketType *p) { return ToyPacketTypeAttrsGetImpl_(&ToyPacketTypeGetImpl_(p)->attributes); }
inline const ToyPacketTypeS0Impl *Content(const ToyPacketType *p) { return ToyPacketTypeS0GetImpl_(&ToyPacketTypeGetImpl_(p)->content); }

// The owner: received packets are read with the toy schema and their messages handed to the
// remote as `Message` records (the handlers read id and text through them).
struct Owner {
    ZelTesmoProtocol protocol{};
    ZelAllocator *allocator;
    std::atomic<int> processed{0};

    explicit Owner(ZelAllocator *a) : allocator(a) { ZelTesmoProtocolConstruct(&protocol, &kMessageOps, a); }

    static Owner *Of(ZelTesmoProtocol *p) { return reinterpret_cast<Owner *>(p); }

    static ZelBool BuildEnvelope(ZelTesmoProtocol *, const char *source, const char *destination, ZelString *header,
                                 ZelString *trailer)
    {
        return ZelStringAssignFormatted(header, "<packet xmlns=\"%s\" from=\"%s\" to=\"%s\">", kNs, Escape(source).c_str(),
                                        Escape(destination).c_str()) != nullptr &&
               ZelStringAssignCStr(trailer, "</packet>") != nullptr;
    }
    static const ZelXsdSchema *GetSchema(ZelTesmoProtocol *) { return &ToyPacketSchema; }
    static void *Parse(ZelTesmoProtocol *p, const char *text, ZelUint length)
    {
        // A packet holds its kinds of messages in any order (an acknowledgement leads the
        // packet it travels with).
        ZelXsdParser parser;
        if (ZelXsdParserConstruct(&parser, &ToyPacketSchema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, Of(p)->allocator) == nullptr)
            return nullptr;
        void *value = ZelXsdParserSynchronizedParse(&parser, text, length);
        ZelXsdParserDestruct(&parser);
        return value;
    }
    static const char *GetSourceUri(ZelTesmoProtocol *, void *message)
    {
        return ZelStringCStr(&Attrs(static_cast<ToyPacketType *>(message))->from);
    }
    static void Process(ZelTesmoProtocol *p, ZelRemoteEntity *remote, void *message)
    {
        auto *packet = static_cast<ToyPacketType *>(message);
        const ToyPacketTypeS0Impl *c = Content(packet);
        ZelRemoteEntityUpdateSourceUri(remote, ZelStringCStr(&Attrs(packet)->to));
        auto each = [&](const ZelVector_ToyMessageType *v, const char *kind, void (*handle)(ZelRemoteEntity *, ZelProtocolMessage *)) {
            for (const ToyMessageType *m = v->begin; m != v->end; ++m) {
                const ToyMessageTypeImpl *impl = ToyMessageTypeGetImpl_(m);
                Message received(kind, std::string(ZelStringCStr(&impl->text), ZelStringLength(&impl->text)));
                received.id = ToyMessageTypeAttrsGetImpl_(&impl->attributes)->id;
                handle(remote, received.get());
            }
        };
        each(&c->rsp, "rsp", ZelRemoteEntityProcessResponse);
        for (const ZelUint *a = c->ack.begin; a != c->ack.end; ++a) ZelRemoteEntityProcessResponseAck(remote, *a);
        each(&c->req, "req", ZelRemoteEntityProcessRequest);
        Of(p)->processed.fetch_add(1);
    }
    static void Destroy(ZelTesmoProtocol *p, void *message) { ToyPacketSchema.elements[0]->destroy(message, Of(p)->allocator); }
    static constexpr ZelTesmoProtocolMessageOps kMessageOps = {BuildEnvelope, GetSchema, Parse, GetSourceUri, Process, Destroy};
};

inline std::string TextOf(void *response)
{
    if (response == nullptr) return "<null>";
    return reinterpret_cast<Message *>(response)->text;
}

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
        EXPECT_NE(ZelProtocolStackConstruct(&stack_, &owner_.protocol.base, ZelTimerLoopGetTimerManager(&loop_), this, allocator),
                  nullptr);
        ZelProtocolStackSetRequestHandler(&stack_, &Bed::OnRequest);
    }
    ~Bed()
    {
        ZelProtocolStackStop(&stack_);
        // Deletion runs on the stack's own thread: wait until the map is empty, then destroy.
        EXPECT_TRUE(WaitUntil([this] { return ZelProtocolStackGetRemoteCount(&stack_) == 0; }));
        ZelProtocolStackDestruct(&stack_);
        ZelTimerLoopStop(&loop_);
        ZelTimerLoopDestruct(&loop_);
        engineThread_.reset();
        ZelTcpTransportDestruct(&tcp_);
        ZelUdpTransportDestruct(&udp_);
        ZelSocketEngineDestruct(&engine_);
        ZelProtocolStackUninitialize();
    }

    ZelTransport *udp() { return ZelUdpTransportGetTransport(&udp_); }
    ZelTransport *tcp() { return ZelTcpTransportGetTransport(&tcp_); }
    ZelProtocolStack *stack() { return &stack_; }
    Owner &owner() { return owner_; }

    // A transport with the parameters, and a loopback socket on it named `name`; its port.
    int Listen(ZelTransport *t, const ZelProtocolStackParams &params, const char *name)
    {
        EXPECT_TRUE(ZelProtocolStackAddTransport(&stack_, t, &params));
        ZelTransportAddress local;
        const ZelSocketAddress any = Addr("127.0.0.1:0");
        ZelTransportAddressConstructFromSocketAddress(&local, t, &any);
        ZelTransportSocket *s = ZelProtocolStackAddSocket(&stack_, name, t, &local);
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
        ZelRemoteEntity *r = ZelProtocolStackCreateRemoteForAddress(&stack_, uri.c_str(), t, &a);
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
    ZelProtocolStack stack_{};
};

} // namespace zeltest::toy

#endif
