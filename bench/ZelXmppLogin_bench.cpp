// link: zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncp zel_protocolstack zel_cstls zel_web zel_transport zel_xml zel_base zel_testsupport OpenSSL::Crypto
// A login and what it costs:
//  - the key derivation of a SCRAM-SHA-1 login (PBKDF2 with HMAC-SHA1, RFC 8018) at the
//    iteration counts servers ask for: ours against OpenSSL's PKCS5_PBKDF2_HMAC_SHA1 on the same
//    password and salt, one 20-byte block as SCRAM takes; both results are compared once first;
//  - a whole login to Prosody on loopback, from the connect call to the bound resource (STARTTLS,
//    SCRAM-SHA-1, bind): our service against slixmpp logging in to the same server, which times
//    its own logins (tests/xmpp/slixmpp_client.py "logins"). The ratio is slixmpp's time over ours;
//  - stanzas per second between two logged-in users of the same server: alice sends bob's full
//    JID a run of chat messages, timed from the first send to bob's reading of the last one; our
//    two services against two slixmpp clients in one interpreter doing the same
//    (slixmpp_client.py "flood"). Items per second are stanzas per second.
// Run: taskset -c N build/bench/bench/ZelXmppLogin_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>

#include "Crypto/ZelPbkdf2.h"
#include "ZelXmppBench.h"

namespace {

constexpr char kPassword[] = "wonderland";
constexpr unsigned char kSalt[] = {0x41, 0x25, 0xc2, 0x47, 0xe4, 0x3a, 0xb1, 0xe9, 0x3c, 0x6d, 0xff, 0x76};

void Ours(benchmark::State &state)
{
    const auto iterations = static_cast<ZelUint32>(state.range(0));
    unsigned char out[20], reference[20];
    PKCS5_PBKDF2_HMAC_SHA1(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, static_cast<int>(iterations), sizeof reference,
                           reference);
    if (!ZelPbkdf2Sha1(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, iterations, out, sizeof out) ||
        std::memcmp(out, reference, sizeof out) != 0)
        std::abort();
    for (auto _ : state) {
        ZelPbkdf2Sha1(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, iterations, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
}

void Openssl(benchmark::State &state)
{
    const int iterations = static_cast<int>(state.range(0));
    unsigned char out[20];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC_SHA1(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, iterations, sizeof out, out);
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(Ours)->Arg(4096)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Openssl)->Arg(4096)->Arg(10000)->Unit(benchmark::kMicrosecond);

constexpr int kLogins = 10;

zelbench::XmppWorld &Server()
{
    static zelbench::XmppWorld world; // left to the process's end: the server stops with it
    return world;
}

void OursLoginToBind(benchmark::State &state)
{
    zelbench::XmppWorld &w = Server();
    if (!w.up) {
        state.SkipWithError("no server");
        return;
    }
    for (auto _ : state) {
        ZelXmppService *s = w.MakeService("alice@localhost", "wonderland");
        if (s == nullptr) {
            state.SkipWithError("no service");
            return;
        }
        zelbench::LoginWaiter waiter;
        ZelSignalingService *i = ZelXmppServiceGetInterface(s);
        ZelSignalingConnection *c = i->ops->GetConnection(i);
        c->ops->SetListener(c, &waiter.table);
        const auto t0 = std::chrono::steady_clock::now();
        const bool in = c->ops->Login(c) == 0 && waiter.WaitLogin();
        const auto t1 = std::chrono::steady_clock::now();
        zelbench::XmppWorld::EndService(s, &waiter);
        if (!in) {
            state.SkipWithError("login failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void SlixmppLoginToBind(benchmark::State &state)
{
    zelbench::XmppWorld &w = Server();
    if (!w.up) {
        state.SkipWithError("no server");
        return;
    }
    // slixmpp's own clock, one fresh client per login, in one run of the interpreter.
    const zeltest::ProgramResult r =
        zeltest::RunSlixmpp(*w.server, {"alice@localhost", "wonderland", "logins", std::to_string(kLogins)});
    std::istringstream in(r.out);
    std::vector<double> seconds;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("LOGIN ", 0) == 0) seconds.push_back(std::atof(line.c_str() + 6));
    if (seconds.size() != static_cast<std::size_t>(kLogins)) {
        state.SkipWithError("slixmpp logins failed");
        return;
    }
    std::size_t n = 0;
    for (auto _ : state) state.SetIterationTime(seconds[n++ % seconds.size()]);
}

constexpr int kStanzas = 2000;

void OursStanzas(benchmark::State &state)
{
    zelbench::XmppWorld &w = Server();
    if (!w.up) {
        state.SkipWithError("no server");
        return;
    }
    for (auto _ : state) {
        ZelXmppService *alice = w.MakeService("alice@localhost", "wonderland");
        ZelXmppService *bob = w.MakeService("bob@localhost", "builder");
        zelbench::LoginWaiter aliceIn, bobIn;
        zelbench::ChatCounter counter;
        bool ok = alice != nullptr && bob != nullptr;
        ZelSignalingService *a = ok ? ZelXmppServiceGetInterface(alice) : nullptr;
        ZelSignalingService *b = ok ? ZelXmppServiceGetInterface(bob) : nullptr;
        if (ok) {
            b->ops->SetAuxiliaryListener(b, &counter.table);
            ZelSignalingConnection *ac = a->ops->GetConnection(a), *bc = b->ops->GetConnection(b);
            ac->ops->SetListener(ac, &aliceIn.table);
            bc->ops->SetListener(bc, &bobIn.table);
            ok = bc->ops->Login(bc) == 0 && bobIn.WaitLogin() && ac->ops->Login(ac) == 0 && aliceIn.WaitLogin();
        }
        std::chrono::steady_clock::time_point t0;
        if (ok) {
            ZelString to, text;
            ZelStringConstructCStr(&to, "bob@localhost/EP_0123456789ABCDEF", ZelAllocatorGetDefault());
            t0 = std::chrono::steady_clock::now();
            for (int n = 0; n < kStanzas && ok; ++n) {
                const std::string body = "message " + std::to_string(n);
                ZelStringConstructCStr(&text, body.c_str(), ZelAllocatorGetDefault());
                ok = a->ops->SendChatMessage(a, &to, n + 1, &text);
                ZelStringDestruct(&text);
            }
            ZelStringDestruct(&to);
            ok = ok && counter.WaitFor(kStanzas, std::chrono::seconds(30));
        }
        if (b != nullptr) b->ops->SetAuxiliaryListener(b, nullptr);
        if (alice != nullptr) zelbench::XmppWorld::EndService(alice, &aliceIn);
        if (bob != nullptr) zelbench::XmppWorld::EndService(bob, &bobIn);
        if (!ok) {
            state.SkipWithError("stanzas not carried");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(counter.last - t0).count());
    }
    state.SetItemsProcessed(state.iterations() * kStanzas);
}

void SlixmppStanzas(benchmark::State &state)
{
    zelbench::XmppWorld &w = Server();
    if (!w.up) {
        state.SkipWithError("no server");
        return;
    }
    for (auto _ : state) {
        const zeltest::ProgramResult r = zeltest::RunSlixmpp(
            *w.server, {"alice@localhost", "wonderland", "flood", "bob@localhost", "builder", std::to_string(kStanzas)});
        std::istringstream in(r.out);
        double seconds = -1;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("RATE ", 0) == 0) seconds = std::atof(line.c_str() + 5);
        if (seconds <= 0) {
            state.SkipWithError("slixmpp stanzas not carried");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kStanzas);
}

BENCHMARK(OursLoginToBind)->UseManualTime()->Iterations(kLogins)->Unit(benchmark::kMillisecond);
BENCHMARK(SlixmppLoginToBind)->UseManualTime()->Iterations(kLogins)->Unit(benchmark::kMillisecond);
BENCHMARK(OursStanzas)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SlixmppStanzas)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
