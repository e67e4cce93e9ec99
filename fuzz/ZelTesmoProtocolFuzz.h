// What the protocol's fuzz targets share: a started stack of the toy owner on a stand-in stream
// transport (no network; what the stack sends is accepted and dropped) and a tunnel that accepts
// every packet, with the packets' transactions reported delivered after each input; the waits
// that let each input's remotes and connections be deleted before the next.
#ifndef ZEL_FUZZ_TESMO_PROTOCOL_FUZZ_H
#define ZEL_FUZZ_TESMO_PROTOCOL_FUZZ_H

#include <sys/uio.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Os/ZelTimerLoop.h"
#include "ZelFuzz.h"
#include "protocolstack/ZelToyMessages.h"

namespace zelfuzz {

// One connection of the stand-in stream transport. Its lock is held while data is delivered to
// it: as with the TCP transport, destroying the connection from another thread waits for its own
// callback to return, and for no other connection's (from the delivering thread it returns at
// once).
struct Connection {
    ZelTransportConnection base; // first: the connection's table
    std::recursive_mutex callback;
};

struct Stand {
    ZelTransport transport{&kTransport};
    ZelTransportSocket socket{};
    zeltest::toy::Owner owner{ZelAllocatorGetDefault()};
    ZelTimerLoop loop{};
    ZelProtocolStack stack{};
    std::mutex mutex;
    std::vector<std::pair<ZelRemoteEntity *, ZelVector_ZelTransactionPtr *>> sent;
    // The connections made since the last settling (freed there), and how many of them the stack
    // has not destroyed yet.
    std::vector<Connection *> connections;
    std::atomic<int> undestroyed{0};

    Stand()
    {
        CHECK(ZelOsInitialize() && ZelRandomInitialize() && ZelProtocolStackInitialize());
        socket.plugIn = &kSocket;
        CHECK(ZelTimerLoopConstruct(&loop, "FuzzTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelProtocolStackConstruct(&stack, &owner.protocol.base, ZelTimerLoopGetTimerManager(&loop), this,
                                        ZelAllocatorGetDefault()) != nullptr);
        ZelProtocolStackSetRequestHandler(&stack, [](ZelProtocolStack *, ZelRemoteEntity *r, ZelTransaction *t, void *m, void *) {
            const auto *message = reinterpret_cast<zeltest::toy::Message *>(m);
            if (message->text.empty()) {
                ZelRemoteEntitySendResponse(r, nullptr, t); // declined
            } else {
                zeltest::toy::Message rsp("rsp", message->text);
                ZelRemoteEntitySendResponse(r, rsp.get(), t);
            }
        });
        ZelProtocolStackParams reliable;
        ZelProtocolStackParamsConstructDefault(&reliable);
        reliable.batchDelay = 0;
        CHECK(ZelProtocolStackAddTransport(&stack, &transport, &reliable));
        ZelTransportAddress local;
        ZelTransportAddressConstruct(&local, &transport);
        CHECK(ZelProtocolStackAddSocket(&stack, "me", &transport, &local) == &socket);
        ZelTransportAddressDestruct(&local);
        ZelProtocolStackParams datagram;
        ZelProtocolStackTransactionParamsConstructDefault(&datagram);
        datagram.batchDelay = 0;
        CHECK(ZelProtocolStackAddTunnel(&stack, "me", &datagram, Factory));
        CHECK(ZelProtocolStackStart(&stack));
    }

    // A new connection of the stand-in transport, to hand to the stack; it lives until the
    // settling after the stack destroyed it.
    ZelTransportConnection *Connect()
    {
        auto *c = new Connection{{&kConnection}, {}};
        std::lock_guard<std::mutex> lock(mutex);
        connections.push_back(c);
        undestroyed.fetch_add(1);
        return &c->base;
    }
    // Held while data is delivered to the connection.
    static std::recursive_mutex &CallbackOf(ZelTransportConnection *c) { return reinterpret_cast<Connection *>(c)->callback; }

    // Whether the stack's delete thread has taken every remote queued for deletion.
    bool DeleteQueueEmpty()
    {
        ZelMutexLock(&stack.deleteQueue.mutex);
        const bool empty = stack.deleteQueue.read == stack.deleteQueue.write;
        ZelMutexUnlock(&stack.deleteQueue.mutex);
        return empty;
    }

    // After each input: the tunnel's packets reported delivered, then every remote deleted
    // (nothing holds them: reliable responses are not kept, the tunnel's are acknowledged) and
    // every connection destroyed. The next input starts with an empty delete queue: otherwise
    // deletions fall behind input by input until the queue is full, and a delivery that releases
    // a remote would wait for room that a deletion waiting for that delivery keeps taken.
    void Settle()
    {
        std::vector<std::pair<ZelRemoteEntity *, ZelVector_ZelTransactionPtr *>> done;
        {
            std::lock_guard<std::mutex> lock(mutex);
            done.swap(sent);
        }
        for (auto &[remote, transactions] : done) {
            ZelRemoteEntityTunnelSendComplete(remote, true, transactions);
            ZelRemoteEntityRemoveReference(remote);
        }
        // Kept responses and remembered ids of the datagram settings hold their remotes: the
        // remotes are stopped here, which ends them.
        ZelProtocolStackStop(&stack);
        // A remote leaves the map with its last reference and is then deleted on the delete
        // thread (one never let go stops the run at libFuzzer's time-out).
        while (ZelProtocolStackGetRemoteCount(&stack) != 0 || !DeleteQueueEmpty() || undestroyed.load() != 0)
            std::this_thread::yield();
        for (Connection *c : connections) delete c;
        connections.clear();
        CHECK(ZelProtocolStackStart(&stack));
    }

    static ZelRemoteEntityTunnel *Factory(ZelRemoteEntity *remote, void *, ZelAllocator *a)
    {
        auto *t = static_cast<Tunnel *>(ZelAllocatorAllocate(a, sizeof(Tunnel)));
        if (t == nullptr) return nullptr;
        t->base.ops = &kTunnel;
        t->remote = remote;
        t->allocator = a;
        return &t->base;
    }

    struct Tunnel {
        ZelRemoteEntityTunnel base;
        ZelRemoteEntity *remote;
        ZelAllocator *allocator;
    };
    static Stand &Get();
    static ZelBool TunnelSend(ZelRemoteEntityTunnel *t, const char *packet, ZelUint length, ZelVector_ZelTransactionPtr *v)
    {
        // Everything the stack writes stays well-formed XML of the toy schema.
        void *value = zeltest::toy::Owner::Parse(&Get().owner.protocol, packet, length);
        CHECK(value != nullptr);
        zeltest::toy::Owner::Destroy(&Get().owner.protocol, value);
        auto *tunnel = reinterpret_cast<Tunnel *>(t);
        ZelRemoteEntityAddReference(tunnel->remote);
        std::lock_guard<std::mutex> lock(Get().mutex);
        Get().sent.emplace_back(tunnel->remote, v);
        return true;
    }
    static void TunnelDestroy(ZelRemoteEntityTunnel *t)
    {
        auto *tunnel = reinterpret_cast<Tunnel *>(t);
        ZelAllocatorDeallocate(tunnel->allocator, tunnel, sizeof(Tunnel));
    }
    static constexpr ZelRemoteEntityTunnelOps kTunnel = {TunnelSend, TunnelDestroy};

    // The stand-in stream transport.
    // The transport is the stand's first member.
    static ZelTransportSocket *CreateSocket(ZelTransport *t, const ZelTransportAddress *, ZelSocketStatus *)
    {
        return &reinterpret_cast<Stand *>(t)->socket;
    }
    static void DestroySocket(ZelTransport *, ZelTransportSocket *) {}
    static ZelBool CopyData(ZelTransport *, ZelTransportAddress *, const ZelTransportAddress *, void *) { return true; }
    static void DestructData(ZelTransport *, ZelTransportAddress *, void *) {}
    static const char *Name(ZelTransport *) { return "FUZZ"; }
    static constexpr ZelTransportPlugIn kTransport = {CreateSocket, nullptr, DestroySocket, nullptr, nullptr, nullptr,
                                                      CopyData, DestructData, nullptr, Name, Name, ZelTransportAnswerTrue,
                                                      ZelTransportAnswerFalse, ZelTransportAnswerFalse, ZelTransportAnswerFalse};
    static ZelBool Start(ZelTransportSocket *, ZelTransportReceiver *, ZelSocketStatus *) { return true; }
    static void Stop(ZelTransportSocket *) {}
    static void DestroyConnection(ZelTransportSocket *, ZelTransportConnection *c)
    {
        { std::lock_guard<std::recursive_mutex> wait(CallbackOf(c)); }
        Get().undestroyed.fetch_sub(1); // the connection is not touched from here on
    }
    static constexpr ZelTransportSocketPlugIn kSocket = {Start,   nullptr, Stop,    nullptr, DestroyConnection, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr, nullptr,           nullptr};
    static ZelBool Send(ZelTransportConnection *, const void *, ZelUint) { return true; }
    static ZelBool SendMsg(ZelTransportConnection *, const struct iovec *pieces, ZelUint count)
    {
        CHECK(count == 2 && pieces[0].iov_len == 8 && std::memcmp(pieces[0].iov_base, "QZ", 2) == 0);
        return true;
    }
    static ZelBool NoAddress(ZelTransportConnection *, ZelTransportAddress *) { return false; }
    static ZelSizeT AddressText(ZelTransportConnection *, char *buffer, ZelSizeT size)
    {
        return static_cast<ZelSizeT>(std::snprintf(buffer, size, "fuzz"));
    }
    static constexpr ZelTransportConnectionPlugIn kConnection = {nullptr, nullptr, Send,    SendMsg, NoAddress, NoAddress,
                                                                 AddressText, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr, nullptr, nullptr};
};

inline Stand &Stand::Get()
{
    static Stand *stand = new Stand(); // lives for the whole run
    return *stand;
}

} // namespace zelfuzz

#endif
