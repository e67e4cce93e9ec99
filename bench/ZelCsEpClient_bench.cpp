// link: zel_csepclient zel_csepmpclient zel_csepmp zel_cscontactmgr zel_csconnmgr zel_cstesmoproxy zel_cswebproxy zel_cstls zel_csutils zel_xml zel_transport zel_base
// 10,000 AppMsg commands of 1 KB each, sent by the fake conference manager
// (tests/conference/epmp_manager.py) to a joined endpoint client over loopback and delivered to
// the owner's appMsg callback, against the fake's own time to write the same framed documents
// through a local socket pair and read them back. Report the fake's echo time over ours (ours
// includes the fake's writing, so the ratio is below 1; a fall shows our receive path slowing).
// Run: taskset -c N build/bench/bench/ZelCsEpClient_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>

#include "ConferenceServer/EpClient/ZelCsEpClient.h"
#include "Os/ZelMemory.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelWaitUntil.h"

namespace {

using namespace std::chrono_literals;
constexpr int kCount = 10000;

std::atomic<int> gReceived{0};

double Seconds(const std::string &line)
{
    std::smatch m;
    return std::regex_search(line, m, std::regex("\"seconds\": ([0-9.eE+-]+)")) ? std::stod(m[1].str()) : 0;
}

const ZelCsEpClientCallbacks kCallbacks = {
    [](ZelCsEpClient *, void *) {},
    [](ZelCsEpClient *, void *, const ZelCsEpmpClientCommandRef *, const ZelString *, const ZelString *, ZelBool,
       const ZelString *, const ZelString *, const ZelString *, const ZelDataBuffer *) {},
    [](ZelCsEpClient *, void *) {},
    [](ZelCsEpClient *, void *, const ZelCsEpmpClientCommandRef *, const ZelString *, ZelUint32, const ZelDataBuffer *) {},
    [](ZelCsEpClient *, void *) {},
    [](ZelCsEpClient *, void *, const ZelCsEpmpClientCommandRef *, const ZelString *, const ZelDataBuffer *) {},
    [](ZelCsEpClient *, void *, ZelUint32) {},
    [](ZelCsEpClient *, void *, ZelString *, ZelString *, ZelBool *, ZelCsEpClientLastRing *, ZelBool *,
       ZelCsEpClientLastAlert *) {},
    [](ZelCsEpClient *, void *, const ZelCsEpmpClientCommandRef *, const ZelDataBuffer *) { gReceived.fetch_add(1); },
    [](ZelCsEpClient *, void *, void *, ZelBool) {},
    [](ZelCsEpClient *, void *, void *, ZelBool, ZelBool) {},
    [](ZelCsEpClient *, void *, ZelCsEpClientStatus, ZelCsEpClientState) {},
};

void BM_AppMsgCommands(benchmark::State &state)
{
    if (!ZelCsEpClientInitialize()) {
        state.SkipWithError("initialisation failed");
        return;
    }
    zeltest::PeerProcess peer(ZEL_SOURCE_DIR "/tests/conference/epmp_manager.py");
    if (!peer.ready()) {
        state.SkipWithError("no fake manager");
        ZelCsEpClientUninitialize();
        return;
    }
    ZelString ep, id, address;
    const std::string where = "127.0.0.1:" + std::to_string(peer.port());
    ZelStringConstructCStr(&ep, "ep1", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&id, "TesmoManager", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&address, where.c_str(), ZelAllocatorGetDefault());
    ZelCsEpClient client;
    ZelCsEpClientConstruct(&client, nullptr, &ep, nullptr, nullptr, nullptr, nullptr, 0, nullptr, -1, false,
                           &kCallbacks, nullptr);
    ZelCsEpClientChangeTmAddress(&client, &id, &address);
    ZelCsEpClientStart(&client);
    const bool joined = zeltest::WaitUntil([&] {
        ZelCsEpClientState s = 0;
        ZelCsEpClientGetStatus(&client, &s);
        return s == ZELCSEPCLIENT_State_WaitStartUpdating;
    });
    double ours = 0, echo = 0;
    for (auto _ : state) {
        if (!joined) break;
        gReceived.store(0);
        const auto t0 = std::chrono::steady_clock::now();
        peer.Write("{\"op\": \"burst\", \"count\": " + std::to_string(kCount) + ", \"size\": 768}\n");
        peer.ReadUntil("{\"event\": \"done\"", 60s);
        zeltest::WaitUntil([&] { return gReceived.load() >= kCount; });
        ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        peer.Write("{\"op\": \"echo\", \"count\": " + std::to_string(kCount) + ", \"size\": 768}\n");
        echo = Seconds(peer.ReadUntil("{\"event\": \"done\"", 60s).value_or(""));
        state.SetIterationTime(ours);
    }
    state.counters["received"] = double(gReceived.load());
    state.counters["fake_echo_s"] = echo;
    state.counters["ours_s"] = ours;
    state.counters["echo_over_ours"] = ours > 0 ? echo / ours : 0;
    ZelCsEpClientDestruct(&client);
    ZelStringDestruct(&address);
    ZelStringDestruct(&id);
    ZelStringDestruct(&ep);
    ZelCsEpClientUninitialize();
}
BENCHMARK(BM_AppMsgCommands)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
