// What the XMPP benchmarks against Prosody share: one server for the program, the "TLS"
// transport over TCP registered with the transport manager, a timer loop, and the client service
// of a user logged in through its signalling-service table (the socket it dials from trusts the
// server's certificate only).
#ifndef ZEL_BENCH_XMPP_BENCH_H
#define ZEL_BENCH_XMPP_BENCH_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Transport/ZelTcpTransport.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppService.h"

#define ZEL_XMPP_PEERS ZEL_SOURCE_DIR "/tests/xmpp"
#define ZEL_XMPP_FIXTURES ZEL_SOURCE_DIR "/tests/fixtures/xmpp"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelRemoteDetached.h"

namespace zelbench {

// The outcome of a login, waited on with a bound.
struct LoginWaiter {
    ZelSignalingConnectionListener table = &kOps;
    std::mutex m;
    std::condition_variable cv;
    int result = -1;
    bool loggedOut = false;
    static LoginWaiter *Of(ZelSignalingConnectionListener *l) { return reinterpret_cast<LoginWaiter *>(l); }
    static void Login(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r)
    {
        std::lock_guard<std::mutex> lock(Of(l)->m);
        Of(l)->result = r;
        Of(l)->cv.notify_all();
    }
    static void Logout(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt)
    {
        std::lock_guard<std::mutex> lock(Of(l)->m);
        Of(l)->loggedOut = true;
        Of(l)->cv.notify_all();
    }
    static constexpr ZelSignalingConnectionListenerOps kOps = {Login, Logout, nullptr, nullptr, nullptr};
    bool WaitLogin()
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return result >= 0; }) && result == 0;
    }
    bool WaitLogout()
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return loggedOut; });
    }
};

// Counts the chat messages a service's chat listener is given, with the time of the last; the
// service sends no receipts (slixmpp's receiver, without its plug-in, sends none either).
struct ChatCounter {
    ZelSignalingAuxiliaryListener table = &kOps;
    std::mutex m;
    std::condition_variable cv;
    int chats = 0;
    std::chrono::steady_clock::time_point last;
    static void Chat(ZelSignalingAuxiliaryListener *l, uintptr_t, uintptr_t sendReceipt)
    {
        const auto now = std::chrono::steady_clock::now();
        auto *c = reinterpret_cast<ChatCounter *>(l);
        *reinterpret_cast<ZelBool *>(sendReceipt) = false;
        std::lock_guard<std::mutex> lock(c->m);
        ++c->chats;
        c->last = now;
        c->cv.notify_all();
    }
    static void Receipt(ZelSignalingAuxiliaryListener *, uintptr_t, uintptr_t, uintptr_t) {}
    static constexpr ZelSignalingAuxiliaryListenerOps kOps = {Chat, Receipt};
    int Count()
    {
        std::lock_guard<std::mutex> lock(m);
        return chats;
    }
    // Waits, bounded, until `count` messages were counted.
    bool WaitFor(int count, std::chrono::seconds bound = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, bound, [&] { return chats >= count; });
    }
};

struct XmppWorld {
    std::unique_ptr<zeltest::Prosody> server;
    ZelCsSocketEngine engine{};
    ZelTcpTransport tcp{};
    ZelCsTlsTransport tls{};
    ZelTimerLoop loop{};
    bool up = false;

    // `nagle` as the server's (zeltest::Prosody).
    explicit XmppWorld(bool nagle = true)
    {
        if (!ZelXmlInitialize() || !ZelXmppInitialize() || !ZelCsTlsInitialize()) return;
        server = std::make_unique<zeltest::Prosody>(std::vector<std::pair<std::string, std::string>>{{"alice", "wonderland"}, {"bob", "builder"}},
                                                    "", "", nagle);
        if (!server->ready()) return;
        ZelCsSocketEngineConstruct(&engine, "BenchEngine", ZelThreadGetPriorityNormal());
        ZelSocketEngine *engines[] = {ZelCsSocketEngineGetSocketEngine(&engine)};
        up = ZelTcpTransportConstruct(&tcp, engines, 1, ZelAllocatorGetDefault()) != nullptr &&
             ZelCsTlsTransportConstruct(&tls, nullptr, ZelTcpTransportGetTransport(&tcp), nullptr, ZelAllocatorGetDefault()) != nullptr &&
             ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), ZelCsTlsTransportGetTransport(&tls)) &&
             ZelTimerLoopConstruct(&loop, "BenchTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()) != nullptr;
    }

    // A started service of the user in the role, not yet logged in; NULL on failure. A component
    // (`user` its name, `password` its secret) connects to the server's component port, whose
    // stream has no TLS: its digest crosses loopback in the clear.
    ZelXmppService *MakeService(const char *user, const char *password, ZelInt role = ZEL_XMPPSERVICEROLE_Client, bool component = false)
    {
        ZelTransport *t = ZelCsTlsTransportGetTransport(&tls);
        ZelTransportAddress local;
        if (ZelTransportAddressConstructFromString(&local, t, "127.0.0.1:0", 11) == nullptr) return nullptr;
        ZelString none, authorities;
        ZelStringConstructDefault(&none, ZelAllocatorGetDefault());
        ZelStringConstructCStr(&authorities, server->certPath().c_str(), ZelAllocatorGetDefault());
        ZelCsTlsTransportAddressSetTlsInfo(&local, nullptr, &none, &none, &authorities, &none, false, true);
        ZelVector_ZelTransportAddress sockets;
        ZelVector_ZelTransportAddressConstruct(&sockets, ZelAllocatorGetDefault());
        ZelVector_ZelTransportAddressPushBack(&sockets, &local);
        ZelUri uri;
        const std::string text = "xmpp://127.0.0.1:" + std::to_string(component ? server->componentPort() : server->c2sPort());
        ZelUriConstructFromString(&uri, text.c_str(), ZelAllocatorGetDefault());
        ZelSignalingCredentials credentials;
        ZelSignalingCredentialsConstruct(&credentials, user, password, ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr, ZelAllocatorGetDefault());
        ZelXmppService *s = ZelXmppServiceConstructWithSockets(&uri, nullptr, &credentials, nullptr, &sockets, "TesmoUser",
                                                               role, ZelTimerLoopGetTimerManager(&loop),
                                                               ZelAllocatorGetDefault());
        ZelSignalingCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ZelVector_ZelTransportAddressDestruct(&sockets);
        ZelStringDestruct(&authorities);
        ZelStringDestruct(&none);
        ZelTransportAddressDestruct(&local);
        if (s == nullptr) return nullptr;
        if (component) s->connection.allowPlainOnLoopback = true;
        else ZelXmppServiceSetResource(s, "EP_0123456789ABCDEF");
        ZelSignalingService *i = ZelXmppServiceGetInterface(s);
        if (!i->ops->Start(i)) {
            ZelXmppServiceRemoveReference(s);
            return nullptr;
        }
        return s;
    }

    // Logs out, waits until the transport let go of the stream, stops and releases the service.
    static void EndService(ZelXmppService *s, LoginWaiter *waiter)
    {
        ZelSignalingService *i = ZelXmppServiceGetInterface(s);
        ZelSignalingConnection *c = i->ops->GetConnection(i);
        if (c->ops->Logout(c) == 0 && waiter->WaitLogout()) {
            ZelRemoteEntity *r = s->connection.remote;
            for (int n = 0; n < 20000 && !zeltest::RemoteDetached(r); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        i->ops->Stop(i);
        while (__atomic_load_n(&s->header.refCount, __ATOMIC_ACQUIRE) != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ZelXmppServiceRemoveReference(s);
    }
};

} // namespace zelbench

#endif
