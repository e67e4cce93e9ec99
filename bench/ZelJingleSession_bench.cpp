// link: zel_jingle_plugin zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncp zel_protocolstack zel_cstls zel_web zel_transport zel_xml zel_base zel_testsupport
// A Jingle session set up between two logged-in services on one Prosody, from alice's initiate
// to her listener hearing bob's accept (bob takes the offer, sets his listener and accepts as
// soon as he is told of it): two IQ round trips through the server, the offer and the accept.
// The peer is slixmpp on the same server timing one IQ round trip of its own (a disco#info request
// to bob's service, tests/xmpp/slixmpp_client.py "pings"); the ratio reported is twice slixmpp's round
// trip over our set-up time.
// Run: taskset -c N build/bench/bench/ZelJingleSession_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "signaling/ZelSignalingUserId.h"
#include "Xmpp/Jingle/PlugIn/ZelJingleSession.h"
#include "ZelXmppBench.h"

namespace {

constexpr int kRounds = 20;

zelbench::XmppWorld &Server()
{
    // Without Nagle's algorithm on the server: the accept follows the offer's answer to alice at
    // once, where the peer's single round trips would never wait for an acknowledgement.
    static zelbench::XmppWorld world(false); // left to the process's end: the server stops with it
    return world;
}

struct Side;
template <typename T> struct Slot {
    T table;
    Side *side;
};

void Accepted(ZelSignalingSessionListener *l, ZelSignalingSession *);
void Ended(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelInt);
void Completed(ZelSignalingSessionListener *l, ZelSignalingSession *);
ZelInt Offered(ZelSignalingIncomingCallListener *l, ZelSignalingSession *s);
constexpr ZelSignalingSessionListenerOps kSessionOps = {Accepted, Ended, Completed, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr ZelSignalingIncomingCallListenerOps kIncomingOps = {Offered};

// One side's listeners: the offered session, the accept and the ends.
struct Side {
    Slot<ZelSignalingSessionListener> session{&kSessionOps, this};
    Slot<ZelSignalingIncomingCallListener> incoming{&kIncomingOps, this};
    zelbench::LoginWaiter login;
    std::mutex m;
    std::condition_variable cv;
    ZelSignalingSession *offered = nullptr;
    int accepted = 0, ended = 0;
    ZelXmppService *service = nullptr;

    template <typename F> void Note(F f)
    {
        std::lock_guard<std::mutex> lock(m);
        f();
        cv.notify_all();
    }
    template <typename P> bool Wait(P p)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), p);
    }
    bool Up(zelbench::XmppWorld &w, const char *user, const char *password)
    {
        service = w.MakeService(user, password);
        if (service == nullptr) return false;
        ZelJingleSessionInstall(service);
        ZelSignalingService *i = ZelXmppServiceGetInterface(service);
        i->ops->SetIncomingCallListener(i, &incoming.table);
        ZelSignalingConnection *c = i->ops->GetConnection(i);
        c->ops->SetListener(c, &login.table);
        return c->ops->Login(c) == 0 && login.WaitLogin();
    }
    std::string Jid()
    {
        ZelSignalingService *i = ZelXmppServiceGetInterface(service);
        ZelSignalingConnection *c = i->ops->GetConnection(i);
        return zeltest::UserIdOf(c);
    }
};

template <typename L> Side *Of(L *l) { return reinterpret_cast<Slot<const void *> *>(l)->side; }
void Accepted(ZelSignalingSessionListener *l, ZelSignalingSession *) { Of(l)->Note([&] { ++Of(l)->accepted; }); }
void Ended(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelInt) { Of(l)->Note([&] { ++Of(l)->ended; }); }
void Completed(ZelSignalingSessionListener *l, ZelSignalingSession *) { Of(l)->Note([&] { ++Of(l)->ended; }); }
ZelInt Offered(ZelSignalingIncomingCallListener *l, ZelSignalingSession *s)
{
    ZelSignalingSessionRetain(s);
    Of(l)->Note([&] { Of(l)->offered = s; });
    return 0;
}

void OursInitiateToAccepted(benchmark::State &state)
{
    zelbench::XmppWorld &w = Server();
    Side alice, bob;
    if (!w.up || !alice.Up(w, "alice@localhost", "wonderland") || !bob.Up(w, "bob@localhost", "builder")) {
        state.SkipWithError("no server or no login");
        return;
    }
    const std::string to = bob.Jid();
    ZelSignalingService *ai = ZelXmppServiceGetInterface(alice.service);
    bool ok = true;
    for (auto _ : state) {
        ZelSignalingSession *a = ai->ops->CreateCallSession(ai, to.c_str());
        if (a == nullptr) {
            ok = false;
            break;
        }
        const int accepted = alice.accepted;
        const auto t0 = std::chrono::steady_clock::now();
        ok = a->ops->Initiate(a, &alice.session.table) && bob.Wait([&] { return bob.offered != nullptr; });
        ZelSignalingSession *b = bob.offered;
        if (ok) ok = b->ops->SetListener(b, &bob.session.table) && b->ops->Accept(b) && alice.Wait([&] { return alice.accepted > accepted; });
        const auto t1 = std::chrono::steady_clock::now();
        // Ended outside the timing: alice terminates and waits for its completion.
        const int ended = alice.ended;
        if (ok) ok = a->ops->Terminate(a) && alice.Wait([&] { return alice.ended > ended; });
        ZelSignalingSessionRelease(a);
        if (b != nullptr) ZelSignalingSessionRelease(b);
        bob.offered = nullptr;
        if (!ok) break;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    zelbench::XmppWorld::EndService(alice.service, &alice.login);
    zelbench::XmppWorld::EndService(bob.service, &bob.login);
    if (!ok) state.SkipWithError("session set-up failed");
}

void SlixmppTwoIqRoundTrips(benchmark::State &state)
{
    zelbench::XmppWorld &w = Server();
    Side bob;
    if (!w.up || !bob.Up(w, "bob@localhost", "builder")) {
        state.SkipWithError("no server or no login");
        return;
    }
    const zeltest::ProgramResult r = zeltest::RunSlixmpp(*w.server, {"alice@localhost", "wonderland", "pings", bob.Jid(), std::to_string(kRounds)});
    zelbench::XmppWorld::EndService(bob.service, &bob.login);
    std::istringstream in(r.out);
    std::vector<double> seconds;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("PING ", 0) == 0) seconds.push_back(std::atof(line.c_str() + 5));
    if (seconds.size() != static_cast<std::size_t>(kRounds)) {
        state.SkipWithError(("slixmpp pings failed: " + r.out).c_str());
        return;
    }
    std::size_t n = 0;
    for (auto _ : state) state.SetIterationTime(2 * seconds[n++ % seconds.size()]);
}

BENCHMARK(OursInitiateToAccepted)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(SlixmppTwoIqRoundTrips)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMillisecond);

} // namespace
