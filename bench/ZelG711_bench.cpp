// link: zel_g711 spandsp
// G.711 mu-law encoding and decoding of 20 ms packets (160 samples at 8000 Hz) beside spandsp's
// coder doing the same (samples per second). For instruction counts run one case under
// callgrind, e.g.
//   valgrind --tool=callgrind ./ZelG711_bench --benchmark_filter=Encode --benchmark_min_time=0.2
// Run: taskset -c N build/bench/bench/ZelG711_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <spandsp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Audio/G711/ZelG711.h"
#include "Os/ZelMemory.h"

namespace {

// Measures mu-law encoding and decoding on one synthetic signal, cut into packets of 160 samples.
// Both encoders read the same samples, and both decoders read codes that ZelG711MuLawEncode made
// before timing, so each pair works on equal input. Signals, buffers, tables and spandsp states
// are set up outside the timed loops, which leaves only the packet calls in the figures.
constexpr int kPacket = 160;

std::vector<int16_t> Speechlike()
{
    // 50 whole packets, 8000 samples: the packet loops step by kPacket and rely on the size being
    // a multiple of it.
    std::vector<int16_t> v(kPacket * 50);
    // Two sines plus pseudo-random noise of -400 to 399 taken from the index, so every call
    // returns the same samples. The peak stays below 9000 + 3000 + 400 = 12400, well inside
    // int16_t.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 310 * i / 8000.0) + 3000 * std::sin(2 * M_PI * 2300 * i / 8000.0) +
                                    (static_cast<int>(i * 2654435761u >> 20) % 800 - 400));
    return v;
}

void EncodeOurs(benchmark::State &state)
{
    const std::vector<int16_t> in = Speechlike();
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        for (std::size_t p = 0; p < in.size(); p += kPacket) ZelG711MuLawEncode(&in[p], kPacket, &out[p], kPacket);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

void EncodeSpandsp(benchmark::State &state)
{
    const std::vector<int16_t> in = Speechlike();
    std::vector<uint8_t> out(in.size());
    // A null state makes spandsp allocate one, hence the g711_free after the loop.
    g711_state_t *g = g711_init(nullptr, G711_ULAW);
    for (auto _ : state) {
        for (std::size_t p = 0; p < in.size(); p += kPacket) g711_encode(g, &out[p], &in[p], kPacket);
        benchmark::DoNotOptimize(out.data());
    }
    g711_free(g);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

void DecodeOurs(benchmark::State &state)
{
    const std::vector<int16_t> pcm = Speechlike();
    std::vector<uint8_t> codes(pcm.size());
    ZelG711MuLawEncode(pcm.data(), static_cast<ZelInt>(pcm.size()), codes.data(), static_cast<ZelInt>(codes.size()));
    ZelG711DecodeTables tables;
    ZelG711DecodeTablesConstruct(&tables, ZelAllocatorGetDefault());
    std::vector<int16_t> out(codes.size());
    for (auto _ : state) {
        // 2 * kPacket is 320, the size in bytes of the 160 decoded 16-bit samples.
        for (std::size_t p = 0; p < codes.size(); p += kPacket)
            ZelG711MuLawDecode(&tables, &codes[p], kPacket, &out[p], 2 * kPacket);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(codes.size()));
}

void DecodeSpandsp(benchmark::State &state)
{
    const std::vector<int16_t> pcm = Speechlike();
    std::vector<uint8_t> codes(pcm.size());
    // Encoded by our coder here too, so that spandsp decodes exactly the bytes DecodeOurs does.
    ZelG711MuLawEncode(pcm.data(), static_cast<ZelInt>(pcm.size()), codes.data(), static_cast<ZelInt>(codes.size()));
    std::vector<int16_t> out(codes.size());
    g711_state_t *g = g711_init(nullptr, G711_ULAW);
    for (auto _ : state) {
        for (std::size_t p = 0; p < codes.size(); p += kPacket) g711_decode(g, &out[p], &codes[p], kPacket);
        benchmark::DoNotOptimize(out.data());
    }
    g711_free(g);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(codes.size()));
}

BENCHMARK(EncodeOurs);
BENCHMARK(EncodeSpandsp);
BENCHMARK(DecodeOurs);
BENCHMARK(DecodeSpandsp);

} // namespace
