// link: zel_ice zel_stun zel_transport zel_base
// Check lists of one component with 8 local host candidates (UDP sockets on 127.0.0.1 ..
// 127.0.0.8) and 40 remote candidates: forming the 320 pairs with their priorities and initial
// states (the start of checking), and picking the next check (FindHighestPriorityWaitingCheck,
// a linear scan) with every pair Waiting or Frozen; against a std::vector of the same pairs kept
// sorted by priority, built by sorting and searched for the first Waiting one.
// Run: taskset -c N build/bench/bench/ZelIce_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelUdpTransport.h"

namespace {

constexpr int kLocal = 8;
constexpr int kRemote = 40;

// One session with a gathered stream of one component; Fresh() starts over on a new instance.
class Bed {
public:
    Bed()
    {
        ok_ = ZelIceInitialize() && ZelSocketEngineConstruct(&engine_, heap_) != nullptr;
        ZelSocketEngine *engines[] = {&engine_};
        ok_ = ok_ && ZelUdpTransportConstruct(&udp_, engines, 1, heap_) != nullptr &&
              ZelTimerManagerConstruct(&tm_, 8, 1, heap_) != nullptr && ZelIceMultimediaSessionConstruct(&session_, &tm_, heap_) != nullptr;
        // Nothing here runs the timers: no thread waits to be told of an earlier expiry.
        if (ok_) ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ZelVector_ZelTransportAddressConstruct(&ifaces_, heap_);
        for (int i = 1; ok_ && i <= kLocal; ++i) {
            const std::string text = "127.0.0." + std::to_string(i) + ":0";
            ZelTransportAddress a;
            ok_ = ZelTransportAddressConstructFromString(&a, ZelUdpTransportGetTransport(&udp_), text.c_str(), text.size()) != nullptr;
            if (ok_) {
                ok_ = ZelVector_ZelTransportAddressPushBack(&ifaces_, &a);
                ZelTransportAddressDestruct(&a);
            }
        }
        ok_ = ok_ && ZelIceMediaStreamConstruct(&stream_, 1, &session_, &ifaces_, nullptr, nullptr, nullptr, nullptr, heap_) != nullptr;
        haveStream_ = ok_;
    }
    ~Bed()
    {
        if (haveStream_) ZelIceMediaStreamDestruct(&stream_);
        ZelVector_ZelTransportAddressDestruct(&ifaces_);
        ZelIceMultimediaSessionDestruct(&session_);
        ZelTimerManagerDestruct(&tm_);
        ZelUdpTransportDestruct(&udp_);
        ZelSocketEngineDestruct(&engine_);
        ZelIceUninitialize();
    }
    bool ok() const { return ok_; }
    ZelIceMediaStream *stream() { return &stream_; }

    // A new instance, gathered, with the remote candidates: ready to start checking.
    bool Fresh()
    {
        if (!ZelIceMediaStreamReset(&stream_) || !ZelIceMediaStreamStartAddressGathering(&stream_, nullptr, nullptr, nullptr, nullptr)) {
            return false;
        }
        static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&stream_.activeInstance))->gotRemoteIceState = true;
        for (int i = 0; i < kRemote; ++i) {
            const std::string text = "127.0.1." + std::to_string(i + 1) + ":" + std::to_string(5000 + i);
            ZelTransportAddress a;
            if (ZelTransportAddressConstructFromString(&a, ZelUdpTransportGetTransport(&udp_), text.c_str(), text.size()) == nullptr) {
                return false;
            }
            const std::string foundation = std::to_string(i % 10);
            ZelTransportAddressSetFoundation(&a, foundation.c_str(), heap_);
            ZelTransportAddressSetPriority(&a, 2130706431u - ZelUint32(i) * 977u);
            const bool added = ZelIceMediaStreamAddRemoteCandidate_(&stream_, nullptr, 1, &a) != nullptr;
            ZelTransportAddressDestruct(&a);
            if (!added) return false;
        }
        return true;
    }

private:
    ZelAllocator *heap_ = ZelAllocatorGetDefault();
    bool ok_ = false;
    bool haveStream_ = false;
    ZelSocketEngine engine_{};
    ZelUdpTransport udp_{};
    ZelTimerManager tm_{};
    ZelIceMultimediaSession session_{};
    ZelVector_ZelTransportAddress ifaces_{};
    ZelIceMediaStream stream_{};
};

void BM_IceCheckListConstruction(benchmark::State &state)
{
    Bed bed;
    if (!bed.ok()) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const bool ready = bed.Fresh();
        state.ResumeTiming();
        if (!ready || !ZelIceMediaStreamStartConnectivityChecking(bed.stream(), nullptr, nullptr, nullptr)) {
            state.SkipWithError("checking did not start");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kLocal * kRemote);
}
BENCHMARK(BM_IceCheckListConstruction)->Iterations(200);

void BM_IceFindHighestPriorityWaitingCheck(benchmark::State &state)
{
    Bed bed;
    if (!bed.ok() || !bed.Fresh() || !ZelIceMediaStreamStartConnectivityChecking(bed.stream(), nullptr, nullptr, nullptr)) {
        state.SkipWithError("checking did not start");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ZelIceMediaStreamFindHighestPriorityWaitingCheck(bed.stream(), nullptr));
}
BENCHMARK(BM_IceFindHighestPriorityWaitingCheck);

struct RefPair {
    ZelUint64 priority;
    int state; // 1 Frozen, 2 Waiting
    int local, remote;
};

std::vector<RefPair> RefPairs()
{
    std::vector<RefPair> v;
    v.reserve(kLocal * kRemote);
    for (int l = 0; l < kLocal; ++l) {
        for (int r = 0; r < kRemote; ++r) {
            const ZelUint32 lp = 2130706431u - ZelUint32(l) * 256u;
            const ZelUint32 rp = 2130706431u - ZelUint32(r) * 977u;
            v.push_back({ZelIceCalcPairPriority(lp, rp), (r % 10) == l % 10 ? 2 : 1, l, r});
        }
    }
    return v;
}

void BM_SortedVectorConstruction(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<RefPair> v = RefPairs();
        std::sort(v.begin(), v.end(), [](const RefPair &a, const RefPair &b) { return a.priority > b.priority; });
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kLocal * kRemote);
}
BENCHMARK(BM_SortedVectorConstruction);

void BM_SortedVectorFindWaiting(benchmark::State &state)
{
    std::vector<RefPair> v = RefPairs();
    std::sort(v.begin(), v.end(), [](const RefPair &a, const RefPair &b) { return a.priority > b.priority; });
    for (auto _ : state) {
        auto it = std::find_if(v.begin(), v.end(), [](const RefPair &p) { return p.state == 2; });
        if (it == v.end()) it = std::find_if(v.begin(), v.end(), [](const RefPair &p) { return p.state == 1; });
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_SortedVectorFindWaiting);

} // namespace
