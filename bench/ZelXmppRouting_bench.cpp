// link: zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncp zel_protocolstack zel_cstls zel_web zel_transport zel_xml zel_base zel_testsupport
// Inbound chat messages routed to their listener per second: the same burst of messages, sent in
// one write by a standard-library client through one Prosody on loopback, to our logged-in
// service (until its chat listener has every message) and to slixmpp (until it printed every
// message). Each run is timed from the write to the last message; the ratio of the two rates is
// slixmpp's time over ours.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Signaling/ZelChatMessage.h"
#include "Transport/ZelTcpTransport.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppService.h"

#define ZEL_XMPP_PEERS ZEL_SOURCE_DIR "/tests/xmpp"
#define ZEL_XMPP_FIXTURES ZEL_SOURCE_DIR "/tests/fixtures/xmpp"
#include "xmpp/ZelProsody.h"

namespace {

constexpr int kBurst = 500;

struct Counter {
    ZelSignalingAuxiliaryListener table = &kOps;
    std::mutex m;
    std::condition_variable cv;
    int chats = 0;
    static void Chat(ZelSignalingAuxiliaryListener *l, uintptr_t, uintptr_t flag)
    {
        auto *c = reinterpret_cast<Counter *>(l);
        *reinterpret_cast<ZelBool *>(flag) = false;
        std::lock_guard<std::mutex> lock(c->m);
        ++c->chats;
        c->cv.notify_all();
    }
    static void Receipt(ZelSignalingAuxiliaryListener *, uintptr_t, uintptr_t, uintptr_t) {}
    static constexpr ZelSignalingAuxiliaryListenerOps kOps = {Chat, Receipt};
};

struct LoginResult {
    ZelSignalingConnectionListener table = &kOps;
    std::mutex m;
    std::condition_variable cv;
    int result = -1;
    static void Login(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r)
    {
        auto *self = reinterpret_cast<LoginResult *>(l);
        std::lock_guard<std::mutex> lock(self->m);
        self->result = r;
        self->cv.notify_all();
    }
    static constexpr ZelSignalingConnectionListenerOps kOps = {Login, nullptr, nullptr, nullptr, nullptr};
};

// One server, our service logged in as alice, kept for the whole program.
struct World {
    std::unique_ptr<zeltest::Prosody> server;
    ZelCsSocketEngine engine{};
    ZelTcpTransport tcp{};
    ZelCsTlsTransport tls{};
    ZelTimerLoop loop{};
    ZelXmppService *service = nullptr;
    Counter counter;
    LoginResult login;
    std::string jid;

    World()
    {
        if (!ZelXmlInitialize() || !ZelXmppInitialize() || !ZelCsTlsInitialize()) return;
        server = std::make_unique<zeltest::Prosody>();
        if (!server->ready()) return;
        ZelCsSocketEngineConstruct(&engine, "BenchEngine", ZelThreadGetPriorityNormal());
        ZelSocketEngine *engines[] = {ZelCsSocketEngineGetSocketEngine(&engine)};
        ZelTcpTransportConstruct(&tcp, engines, 1, ZelAllocatorGetDefault());
        ZelCsTlsTransportConstruct(&tls, nullptr, ZelTcpTransportGetTransport(&tcp), nullptr, ZelAllocatorGetDefault());
        ZelTransport *t = ZelCsTlsTransportGetTransport(&tls);
        ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), t);
        ZelTimerLoopConstruct(&loop, "BenchTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault());
        ZelTransportAddress local;
        ZelTransportAddressConstructFromString(&local, t, "127.0.0.1:0", 11);
        ZelString none, authorities;
        ZelStringConstructDefault(&none, ZelAllocatorGetDefault());
        ZelStringConstructCStr(&authorities, server->certPath().c_str(), ZelAllocatorGetDefault());
        ZelCsTlsTransportAddressSetTlsInfo(&local, nullptr, &none, &none, &authorities, &none, false, true);
        ZelVector_ZelTransportAddress sockets;
        ZelVector_ZelTransportAddressConstruct(&sockets, ZelAllocatorGetDefault());
        ZelVector_ZelTransportAddressPushBack(&sockets, &local);
        ZelUri uri;
        const std::string text = "xmpp://127.0.0.1:" + std::to_string(server->c2sPort());
        ZelUriConstructFromString(&uri, text.c_str(), ZelAllocatorGetDefault());
        ZelSignalingCredentials credentials;
        ZelSignalingCredentialsConstruct(&credentials, "alice@localhost", "wonderland", ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr,
                                         ZelAllocatorGetDefault());
        service = ZelXmppServiceConstructWithSockets(&uri, nullptr, &credentials, nullptr, &sockets, "TesmoUser", ZEL_XMPPSERVICEROLE_Client,
                                                     ZelTimerLoopGetTimerManager(&loop), ZelAllocatorGetDefault());
        ZelSignalingCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ZelVector_ZelTransportAddressDestruct(&sockets);
        ZelStringDestruct(&authorities);
        ZelStringDestruct(&none);
        ZelTransportAddressDestruct(&local);
        if (service == nullptr) return;
        ZelSignalingService *i = ZelXmppServiceGetInterface(service);
        ZelXmppServiceSetResource(service, "EP_0123456789ABCDEF");
        i->ops->SetAuxiliaryListener(i, &counter.table);
        if (!i->ops->Start(i)) return;
        ZelSignalingConnection *c = i->ops->GetConnection(i);
        c->ops->SetListener(c, &login.table);
        if (c->ops->Login(c) != 0) return;
        std::unique_lock<std::mutex> lock(login.m);
        login.cv.wait_for(lock, std::chrono::seconds(20), [&] { return login.result >= 0; });
        if (login.result == 0) jid = ZelStringCStr(c->ops->GetUserId(c));
    }
    bool up() const { return !jid.empty(); }
};

World &TheWorld()
{
    static World world; // left to the process's end: the server stops with it
    return world;
}

std::string Burst(const std::string &to)
{
    std::string text;
    for (int n = 0; n < kBurst; ++n)
        text += "<message to='" + to + "' type='chat' id='b" + std::to_string(n) + "'><body>message " + std::to_string(n) + "</body></message>";
    return text;
}

void BM_OursRoutesChats(benchmark::State &state)
{
    World &w = TheWorld();
    if (!w.up()) {
        state.SkipWithError("no server or no login");
        return;
    }
    zeltest::XmppClient sender(*w.server, "bob", "builder", "sender");
    if (!sender.ready()) {
        state.SkipWithError("sender did not log in");
        return;
    }
    const std::string burst = Burst(w.jid);
    for (auto _ : state) {
        int start;
        {
            std::lock_guard<std::mutex> lock(w.counter.m);
            start = w.counter.chats;
        }
        const auto t0 = std::chrono::steady_clock::now();
        sender.Send(burst);
        std::unique_lock<std::mutex> lock(w.counter.m);
        if (!w.counter.cv.wait_for(lock, std::chrono::seconds(60), [&] { return w.counter.chats - start >= kBurst; })) {
            state.SkipWithError("messages lost");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

void BM_SlixmppReceivesChats(benchmark::State &state)
{
    World &w = TheWorld();
    if (!w.up()) {
        state.SkipWithError("no server");
        return;
    }
    zeltest::XmppClient sender(*w.server, "alice", "wonderland", "sender");
    if (!sender.ready()) {
        state.SkipWithError("sender did not log in");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        zeltest::SlixmppClient receiver(*w.server, "bob", "builder", {"receive", std::to_string(kBurst)});
        if (!receiver.ready()) {
            state.SkipWithError("slixmpp did not log in");
            return;
        }
        const std::string burst = Burst(receiver.jid());
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        sender.Send(burst);
        int got = 0;
        while (got < kBurst && receiver.ReadUntil("MESSAGE ", std::chrono::seconds(60)).has_value()) ++got;
        if (got < kBurst) {
            state.SkipWithError("messages lost");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

BENCHMARK(BM_OursRoutesChats)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlixmppReceivesChats)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
