// Two protocol stacks joined by tunnels, for tests: each stack's tunnel queues the packets it is
// given, and the test (or a pump thread) delivers them to the other stack and reports their
// delivery back. Deterministic: nothing moves until Pump.
#ifndef ZEL_TESTS_PROTOCOLSTACK_TOY_TUNNEL_H
#define ZEL_TESTS_PROTOCOLSTACK_TOY_TUNNEL_H

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "protocolstack/ZelToyOwner.h"

namespace zeltest::toy {

class TunnelPair {
public:
    struct Side;
    struct Tunnel {
        ZelRemoteEntityTunnel base{&kOps};
        TunnelPair *pair;
        Side *side;
        ZelRemoteEntity *remote;
        ZelAllocator *allocator;
    };
    struct Packet {
        Side *from;
        std::string text;
        ZelVector_ZelTransactionPtr *transactions;
        ZelRemoteEntity *remote;
    };
    struct Side {
        Owner owner;
        ZelProtocolStack stack{};
        std::string name;
        Side *other = nullptr;
        std::function<void(ZelRemoteEntity *, ZelTransaction *, const std::string &)> onRequest;
        explicit Side(ZelAllocator *a) : owner(a) {}
    };

    explicit TunnelPair(const ZelProtocolStackParams &params, ZelAllocator *allocator = ZelAllocatorGetDefault())
        : a_(allocator), b_(allocator)
    {
        InitializeNetworkInterfaceModules();
        static const bool random = ZelRandomInitialize();
        EXPECT_TRUE(random);
        EXPECT_TRUE(ZelProtocolStackInitialize());
        EXPECT_NE(ZelTimerLoopConstruct(&loop_, "TunnelTimers", ZelThreadGetPriorityNormal(), 1, allocator), nullptr);
        Make(a_, "alice", params, allocator);
        Make(b_, "bob", params, allocator);
        a_.other = &b_;
        b_.other = &a_;
    }
    ~TunnelPair()
    {
        for (Side *s : {&a_, &b_}) ZelProtocolStackStop(&s->stack);
        // Packets never delivered still hold their transactions.
        Drop();
        for (Side *s : {&a_, &b_}) {
            EXPECT_TRUE(WaitUntil([s] { return ZelProtocolStackGetRemoteCount(&s->stack) == 0; }));
            ZelProtocolStackDestruct(&s->stack);
        }
        ZelTimerLoopStop(&loop_);
        ZelTimerLoopDestruct(&loop_);
        ZelProtocolStackUninitialize();
    }

    Side &a() { return a_; }
    Side &b() { return b_; }
    bool refuse = false; // the tunnels refuse every packet

    // The remote of the other side on this side; one reference for the caller.
    ZelRemoteEntity *RemoteOf(Side &s) { return ZelProtocolStackCreateRemoteForTunnel(&s.stack, s.other->name.c_str(), this); }

    // Delivers every queued packet (and those they cause) and reports each delivered; the texts.
    std::vector<std::string> Pump(bool delivered = true)
    {
        std::vector<std::string> texts;
        for (;;) {
            Packet p;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty()) break;
                p = queue_.front();
                queue_.pop_front();
            }
            texts.push_back(p.text);
            if (delivered) ZelProtocolStackProcessPacketFromTunnel(&p.from->other->stack, p.text.c_str(), this);
            ZelRemoteEntityTunnelSendComplete(p.remote, delivered, p.transactions);
        }
        return texts;
    }
    // Undelivered packets fail and the pair lets go of the remotes it held: remotes nobody else
    // holds are then deleted.
    void LetGo() { Drop(); }
    std::size_t Queued()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

private:
    static ZelBool Send(ZelRemoteEntityTunnel *t, const char *packet, ZelUint length, ZelVector_ZelTransactionPtr *transactions)
    {
        auto *tunnel = reinterpret_cast<Tunnel *>(t);
        if (tunnel->pair->refuse) return false;
        // Called under the remote's lock: no stack lock may be taken here (the remote is held
        // from its tunnel's making until the pair ends).
        std::lock_guard<std::mutex> lock(tunnel->pair->mutex_);
        tunnel->pair->queue_.push_back({tunnel->side, std::string(packet, length), transactions, tunnel->remote});
        return true;
    }
    static void Destroy(ZelRemoteEntityTunnel *t)
    {
        auto *tunnel = reinterpret_cast<Tunnel *>(t);
        ZelAllocator *allocator = tunnel->allocator;
        tunnel->~Tunnel();
        ZelAllocatorDeallocate(allocator, tunnel, sizeof(Tunnel));
    }
    static constexpr ZelRemoteEntityTunnelOps kOps = {Send, Destroy};

    static ZelRemoteEntityTunnel *Factory(ZelRemoteEntity *remote, void *data, ZelAllocator *allocator)
    {
        auto *pair = static_cast<TunnelPair *>(data);
        Side *side = remote->stack == &pair->a_.stack ? &pair->a_ : &pair->b_;
        void *p = ZelAllocatorAllocate(allocator, sizeof(Tunnel));
        if (p == nullptr) return nullptr;
        // Queued packets name their remote: it lives until the pair lets go of it.
        ZelRemoteEntityAddReference(remote);
        {
            std::lock_guard<std::mutex> lock(pair->mutex_);
            pair->held_.push_back(remote);
        }
        return &(new (p) Tunnel{{&kOps}, pair, side, remote, allocator})->base;
    }

    static void OnRequest(ZelProtocolStack *, ZelRemoteEntity *r, ZelTransaction *t, void *message, void *data)
    {
        auto *side = static_cast<Side *>(data);
        const std::string text = reinterpret_cast<Message *>(message)->text;
        if (side->onRequest) {
            side->onRequest(r, t, text);
        } else {
            Message m("rsp", "ok:" + text);
            ZelRemoteEntitySendResponse(r, m.get(), t);
        }
    }

    void Make(Side &s, const char *name, const ZelProtocolStackParams &params, ZelAllocator *allocator)
    {
        s.name = name;
        EXPECT_NE(ZelProtocolStackConstruct(&s.stack, &s.owner.protocol.base, ZelTimerLoopGetTimerManager(&loop_), &s, allocator),
                  nullptr);
        ZelProtocolStackSetRequestHandler(&s.stack, &TunnelPair::OnRequest);
        EXPECT_TRUE(ZelProtocolStackAddTunnel(&s.stack, name, &params, &TunnelPair::Factory));
        EXPECT_TRUE(ZelProtocolStackStart(&s.stack));
    }

    void Drop()
    {
        for (;;) {
            Packet p;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty()) break;
                p = queue_.front();
                queue_.pop_front();
            }
            ZelRemoteEntityTunnelSendComplete(p.remote, false, p.transactions);
        }
        std::vector<ZelRemoteEntity *> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held.swap(held_);
        }
        for (ZelRemoteEntity *r : held) ZelRemoteEntityRemoveReference(r);
    }

    ZelTimerLoop loop_{};
    Side a_, b_;
    std::mutex mutex_;
    std::deque<Packet> queue_;
    std::vector<ZelRemoteEntity *> held_;
};

} // namespace zeltest::toy

#endif
