// link: zel_base
// Exp-Golomb writing and reading through the bitstream against a plain bit-by-bit coder.
// Run: taskset -c N build/bench/bench/ZelBitstream_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Utils/ZelBitstreamInline.h"

namespace {

constexpr int kCodes = 4096;

// range 0: mostly small numbers, as in slice headers and macroblock syntax; range 1: numbers
// spread over 16 bits (long codes, as in coefficient levels and motion vector differences).
std::vector<ZelUint> Values(int range)
{
    // The fixed seed gives both coders the same numbers on every run.
    std::mt19937 rng(7);
    std::vector<ZelUint> v(kCodes);
    // In range 0 about one draw in 64 may reach 65534 and the others stay below 24. In range 1 a
    // random shift of 0 to 15 varies the bit length. No value exceeds 65534, so the narrowing to
    // 16 bits in the callers loses nothing.
    for (auto &x : v) {
        if (range == 0)
            x = static_cast<ZelUint>(rng() % 64 == 0 ? rng() % 65535 : rng() % 24);
        else
            x = static_cast<ZelUint>(rng() % 65535) >> (rng() % 16);
    }
    return v;
}

// Bits go from the most significant end of each byte. The buffer is borrowed and pos counts bits,
// with no bounds check, so the caller must size the buffer for all codes.
struct BitByBit {
    uint8_t *buf;
    uint64_t pos = 0;
    void Put(unsigned bit)
    {
        uint8_t &b = buf[pos / 8];
        const unsigned shift = 7 - pos % 8;
        // Clears the bit before setting it, so a buffer still holding the previous pass needs no
        // zeroing.
        b = static_cast<uint8_t>((b & ~(1u << shift)) | (bit << shift));
        ++pos;
    }
    void PutUe(uint32_t v)
    {
        // Widened to 64 bits so that adding 1 to the largest 32-bit value cannot wrap to 0, for
        // which the leading-zero count is undefined. For v = 4, x is 101 in binary and m is 2,
        // giving the code 00101.
        const uint64_t x = uint64_t{v} + 1;
        int m = 63 - __builtin_clzll(x);
        for (int i = 0; i < m; ++i) Put(0);
        for (int i = m; i >= 0; --i) Put((x >> i) & 1);
    }
    unsigned Get() { unsigned bit = (buf[pos / 8] >> (7 - pos % 8)) & 1; ++pos; return bit; }
    int32_t GetSe()
    {
        // Reading 00101: two zeros give k = 2, the next two bits give info = 1, and code = 3 + 1 =
        // 4. Odd codes map to positive numbers and even ones to zero or negative, so 4 becomes -2
        // and 3 would become 2.
        int k = 0;
        while (Get() == 0) ++k;
        uint64_t info = 0;
        for (int i = 0; i < k; ++i) info = (info << 1) | Get();
        const uint64_t code = (uint64_t{1} << k) - 1 + info;
        return (code & 1) ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
    }
};

void BM_ZelPutUe16(benchmark::State &state)
{
    const auto values = Values(static_cast<int>(state.range(0)));
    // Five bytes per code is ample: the largest value, 65534, takes 31 bits.
    std::vector<ZelUint8> buf(kCodes * 5 + 16);
    for (auto _ : state) {
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, buf.data(), static_cast<ZelUint>(buf.size()), 0);
        for (ZelUint v : values) ZelPutUe16(&bs, static_cast<ZelUint16>(v));
        benchmark::DoNotOptimize(bs.bitPos);
    }
    state.SetItemsProcessed(state.iterations() * kCodes);
}

void BM_BitByBitPutUe(benchmark::State &state)
{
    const auto values = Values(static_cast<int>(state.range(0)));
    std::vector<uint8_t> buf(kCodes * 5 + 16);
    for (auto _ : state) {
        BitByBit bb{buf.data()};
        for (ZelUint v : values) bb.PutUe(v);
        benchmark::DoNotOptimize(bb.pos);
    }
    state.SetItemsProcessed(state.iterations() * kCodes);
}

// Writes unsigned codes that the readers take as signed ones; the bit patterns are the same and
// only the mapping to numbers differs. Both readers get identical bytes.
std::vector<ZelUint8> Encoded(int range)
{
    const auto values = Values(range);
    std::vector<ZelUint8> buf(kCodes * 5 + 16);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, buf.data(), static_cast<ZelUint>(buf.size()), 0);
    for (ZelUint v : values) ZelPutUe16(&bs, static_cast<ZelUint16>(v));
    return buf;
}

void BM_ZelGetSe32(benchmark::State &state)
{
    auto buf = Encoded(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, buf.data(), static_cast<ZelUint>(buf.size()), 0);
        // Summing keeps each decoded value in use. Magnitudes stay within 32767, so 4096 of them
        // fit in 32 bits.
        ZelInt32 sum = 0, v = 0;
        for (int i = 0; i < kCodes; ++i) {
            ZelGetSe32(&bs, &v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCodes);
}

void BM_BitByBitGetSe(benchmark::State &state)
{
    auto buf = Encoded(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        BitByBit bb{buf.data()};
        int32_t sum = 0;
        for (int i = 0; i < kCodes; ++i) sum += bb.GetSe();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCodes);
}

} // namespace

BENCHMARK(BM_ZelPutUe16)->Arg(0)->Arg(1);
BENCHMARK(BM_BitByBitPutUe)->Arg(0)->Arg(1);
BENCHMARK(BM_ZelGetSe32)->Arg(0)->Arg(1);
BENCHMARK(BM_BitByBitGetSe)->Arg(0)->Arg(1);
