// link: zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncp zel_protocolstack zel_cstls zel_web zel_transport zel_xml zel_base zel_testsupport
// Inbound chat messages routed to their listener per second: the same burst of messages, sent in
// one write by a standard-library client through one Prosody on loopback, to our logged-in
// service (until its chat listener has every message) and to slixmpp (until it printed every
// message). Each run is timed from the write to the last message; the ratio of the two rates is
// slixmpp's time over ours.
// Run: taskset -c N build/bench/bench/ZelXmppRouting_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "signaling/ZelSignalingUserId.h"
#include "Signaling/ZelChatMessage.h"
#include "ZelXmppBench.h"

namespace {

constexpr int kBurst = 500;

// One server and our service logged in as alice, kept for the whole program.
struct World {
    zelbench::XmppWorld xmpp;
    ZelXmppService *service = nullptr;
    zelbench::ChatCounter counter;
    zelbench::LoginWaiter login;
    std::string jid;

    World()
    {
        if (!xmpp.up || (service = xmpp.MakeService("alice@localhost", "wonderland")) == nullptr) return;
        ZelSignalingService *i = ZelXmppServiceGetInterface(service);
        i->ops->SetAuxiliaryListener(i, &counter.table);
        ZelSignalingConnection *c = i->ops->GetConnection(i);
        c->ops->SetListener(c, &login.table);
        if (c->ops->Login(c) == 0 && login.WaitLogin()) jid = zeltest::UserIdOf(c);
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
    zeltest::XmppClient sender(*w.xmpp.server, "bob", "builder", "sender");
    if (!sender.ready()) {
        state.SkipWithError("sender did not log in");
        return;
    }
    const std::string burst = Burst(w.jid);
    for (auto _ : state) {
        const int start = w.counter.Count();
        const auto t0 = std::chrono::steady_clock::now();
        sender.Send(burst);
        if (!w.counter.WaitFor(start + kBurst)) {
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
    zeltest::XmppClient sender(*w.xmpp.server, "alice", "wonderland", "sender");
    if (!sender.ready()) {
        state.SkipWithError("sender did not log in");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        zeltest::SlixmppClient receiver(*w.xmpp.server, "bob", "builder", {"receive", std::to_string(kBurst)});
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
