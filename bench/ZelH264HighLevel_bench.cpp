// link: zel_h264common
// The emulation prevention pass over 1 MB of zeros (an inserted byte every two) and of random
// bytes (almost none), against memcpy of the same bytes: the pass must stay linear, a small
// constant above the copy, however many bytes it inserts. Also RBSP extraction of the escaped
// zeros back to the original.
// Run: taskset -c N build/bench/bench/ZelH264HighLevel_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

constexpr ZelUint kBytes = 1u << 20;

std::vector<ZelUint8> Content(int kind)
{
    std::vector<ZelUint8> v(kBytes, 0);
    if (kind == 1) {
        std::mt19937 rng(11);
        for (auto &b : v) b = static_cast<ZelUint8>(rng());
    }
    return v;
}

void BM_H264EmulationPrevention(benchmark::State &state)
{
    const auto content = Content(static_cast<int>(state.range(0)));
    std::vector<ZelUint8> buf(2 * kBytes + 64);
    for (auto _ : state) {
        std::memcpy(buf.data(), content.data(), kBytes);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, buf.data(), static_cast<ZelUint>(buf.size()), 0);
        bs.bitPos = 8 * kBytes;
        bs.bytePos = kBytes;
        if (ZelH264HighLevelInsertEmulationPrevention(&bs) != ZEL_H264_STATUS_Success) state.SkipWithError("refused");
        benchmark::DoNotOptimize(bs.bytePos);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void BM_H264MemcpyOfTheSameBytes(benchmark::State &state)
{
    const auto content = Content(static_cast<int>(state.range(0)));
    std::vector<ZelUint8> buf(2 * kBytes + 64);
    for (auto _ : state) {
        std::memcpy(buf.data(), content.data(), kBytes);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void BM_H264RbspExtraction(benchmark::State &state)
{
    // A header byte and the escaped content: extraction restores the content (its trailing
    // zeros, for the zero content, are dropped).
    const auto content = Content(static_cast<int>(state.range(0)));
    std::vector<ZelUint8> unit(2 * kBytes + 64, 0);
    ZelBitstream w;
    ZelBitstreamConstruct(&w, unit.data(), static_cast<ZelUint>(unit.size() - 8), 0);
    ZelPutBits(&w, 0x06, 8);
    std::memcpy(unit.data() + 1, content.data(), kBytes);
    w.bitPos = 8 * (kBytes + 1);
    w.bytePos = kBytes + 1;
    ZelH264HighLevelInsertEmulationPrevention(&w);
    std::vector<ZelUint8> out(kBytes + 64);
    for (auto _ : state) {
        ZelBitstream in, o;
        ZelBitstreamConstruct(&in, unit.data(), w.bytePos, 0);
        ZelBitstreamConstruct(&o, out.data(), static_cast<ZelUint>(out.size()), 0);
        ZelUint8 ref, type, more;
        const ZelH264Status st = ZelH264HighLevelGetRbsp(&in, &o, &ref, &type, &more, false);
        if (st != ZEL_H264_STATUS_Success && st != ZEL_H264_STATUS_IncompleteNalUnit) state.SkipWithError("refused");
        benchmark::DoNotOptimize(o.size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

} // namespace

// 0: zeros, 1: random bytes.
BENCHMARK(BM_H264EmulationPrevention)->Arg(0)->Arg(1);
BENCHMARK(BM_H264MemcpyOfTheSameBytes)->Arg(0)->Arg(1);
BENCHMARK(BM_H264RbspExtraction)->Arg(0)->Arg(1);
