// link: zel_h264decoder zel_h264encoder
// CAVLC residual blocks written and parsed: our table-driven writer and parser against a
// bit-by-bit coder over the same code tables (each code put one bit at a time, each read
// matched against the table after every bit). A regression baseline for the codec.
// Run: taskset -c N build/bench/bench/ZelH264Cavlc_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Codec/Encoder/ZelH264EncVlc.h"
#include "Video/H264/Common/ZelH264CavlcTables.h"

namespace {

using namespace zel::h264;

// Times CAVLC coding of 2048 pseudo-random 4x4 blocks: written and parsed, parsed alone, parsed
// through one reader kept across blocks, and written and parsed by the bit-by-bit BitCoder. The
// streams hold neither block boundaries nor table classes, so a parser must take the blocks in
// written order with the same cls. BitCoder has a single position for writing and reading, which
// must be set back to 0 between the two. ReferenceAgrees checks it against our writer before its
// timing starts.
constexpr int kBlocks = 2048;

struct Block {
    // Coefficients in raster order, x + 4 * y; the scan table turns scan positions into these
    // indexes.
    ZelInt16 c[16];
    ZelUint cls;
};

// Residual blocks as a coder at a middling quantiser sees them: most coefficients 0, small
// levels, trailing ones, now and then a large one.
std::vector<Block> Blocks()
{
    // The fixed seed gives every benchmark the same blocks.
    std::mt19937 rng(11);
    std::vector<Block> v(kBlocks);
    for (Block &b : v) {
        // One density per block, from 0 (an empty block) to 99 / 160, about 0.62.
        const double density = (rng() % 100) / 160.0;
        for (int p = 0; p < 16; ++p) {
            b.c[kScan4x4[p].x + 4 * kScan4x4[p].y] = 0;
            // The chance of a nonzero coefficient falls along the scan: with density 0.5 it is 0.5
            // at position 0 and 0.125 at position 15.
            if ((rng() % 1000) / 1000.0 >= density * (1.0 - p / 20.0)) continue;
            const unsigned k = rng() % 100;
            // Magnitudes: 55 in 100 are 1, 35 are 2 to 5, and 10 are 6 to 65.
            const int m = k < 55 ? 1 : k < 90 ? 2 + int(rng() % 4) : 6 + int(rng() % 60);
            b.c[kScan4x4[p].x + 4 * kScan4x4[p].y] = ZelInt16(rng() & 1 ? -m : m);
        }
        b.cls = rng() % 4;
    }
    return v;
}

struct BitCoder {
    // 80 bytes are 640 bits a block. Sixteen levels of at most 28 bits (15 zeros, a one, 12 suffix
    // bits) take 448, which leaves room for the other codes.
    std::vector<uint8_t> buf = std::vector<uint8_t>(kBlocks * 80, 0);
    uint64_t pos = 0;
    void Put(unsigned bit)
    {
        // Bits go in from the top of each byte: position 10 is byte 1, shift 5. The old bit is
        // masked out first, so the buffer can be rewritten without clearing it.
        uint8_t &b = buf[pos / 8];
        const unsigned s = 7 - pos % 8;
        b = uint8_t((b & ~(1u << s)) | (bit << s));
        ++pos;
    }
    void PutCode(VlcCode c)
    {
        for (int i = c.length - 1; i >= 0; --i) Put((c.value >> i) & 1);
    }
    unsigned Get()
    {
        const unsigned bit = (buf[pos / 8] >> (7 - pos % 8)) & 1;
        ++pos;
        return bit;
    }
    // The entry of `codes` whose code the next bits spell, found after each bit read.
    template <class Row>
    int Match(const Row *rows, int nRows, int *row)
    {
        // The length must match as well as the value, since 1 and 01 have the same value. The loop
        // ends only on a match, so the bits ahead must spell a code in the given rows.
        VlcCode got{0, 0};
        for (;;) {
            got.value = uint16_t(got.value << 1 | Get());
            ++got.length;
            for (int r = 0; r < nRows; ++r)
                for (std::size_t i = 0; i < rows[r].size(); ++i)
                    if (rows[r][i].length == got.length && rows[r][i].value == got.value) {
                        *row = r;
                        return int(i);
                    }
        }
    }

    // Walks the scan from its end, so levels[0] is the last nonzero coefficient in scan order,
    // then puts the token, the signs of the trailing ones, the other levels, the total of zeros
    // and the runs. GetBlock reads them in this same order.
    void PutBlock(const Block &b)
    {
        int levels[16], runs[16], n = 0, t1 = 0, zeros = 0;
        bool seen = false, onesDone = false;
        int since = 0;
        unsigned signs = 0;
        for (int p = 15; p >= 0; --p) {
            const int v = b.c[kScan4x4[p].x + 4 * kScan4x4[p].y];
            if (v == 0) {
                // Zeros past the last nonzero coefficient are not counted; the token and the zero
                // total already imply them.
                if (seen) ++since, ++zeros;
                continue;
            }
            // runs[i] is the number of zeros between coefficient i and the next one down the scan.
            // The lowest coefficient's run is never stored, and never read below.
            if (seen) runs[n - 1] = since;
            since = 0;
            seen = true;
            // At most three ones of either sign count as trailing, and the first other coefficient
            // ends them; later ones are coded as ordinary levels.
            if (!onesDone && t1 < 3 && (v == 1 || v == -1)) {
                signs = signs << 1 | (v < 0);
                ++t1;
            }
            else onesDone = true;
            levels[n++] = v;
        }
        PutCode(kCoeffToken[b.cls][n][t1]);
        if (n == 0) return;
        for (int i = t1 - 1; i >= 0; --i) Put((signs >> i) & 1);
        int sl = n > 10 && t1 < 3 ? 1 : 0;
        for (int i = t1; i < n; ++i) {
            // Interleaves the signs: 1, -1, 2, -2 become 0, 1, 2, 3.
            int code = levels[i] > 0 ? 2 * levels[i] - 2 : -2 * levels[i] - 1;
            // With fewer than three trailing ones, the first level left cannot be 1 or -1, or it
            // would have been counted with them. Codes 0 and 1 are therefore free and 2 moves down
            // to 0.
            if (i == t1 && t1 < 3) code -= 2;
            int prefix, suffixLen = sl, suffix;
            // The prefix is a count of zeros. Without a suffix length, codes 0 to 13 are all
            // prefix, 14 to 29 add 4 bits, and larger ones add 12. With sl = 2, code 23 gives
            // prefix 5 and suffix 3.
            if (sl == 0 && code < 14) prefix = code, suffixLen = 0, suffix = 0;
            else if (sl == 0 && code < 30) prefix = 14, suffixLen = 4, suffix = code - 14;
            else if (sl == 0) prefix = 15, suffixLen = 12, suffix = code - 30;
            else if (code < (15 << sl)) prefix = code >> sl, suffix = code & ((1 << sl) - 1);
            else prefix = 15, suffixLen = 12, suffix = code - (15 << sl);
            for (int k = 0; k < prefix; ++k) Put(0);
            Put(1);
            for (int k = suffixLen - 1; k >= 0; --k) Put((suffix >> k) & 1);
            if (sl == 0) sl = 1;
            const int m = levels[i] < 0 ? -levels[i] : levels[i];
            // The suffix grows once a magnitude passes 3, 6, 12 and so on, up to 6 bits. A first
            // level of 4 takes sl from 0 to 1 above and then to 2 here. GetBlock must adapt
            // identically or it loses its place.
            if (m > (3 << (sl - 1)) && sl < 6) ++sl;
        }
        // Sixteen coefficients leave no room for zeros, so no total is sent.
        if (n < 16) PutCode(kTotalZeros4x4[n - 1][zeros]);
        int left = zeros;
        // Stops when no zeros are left or only the lowest coefficient remains, whose run is
        // whatever is left.
        for (int i = 0; i + 1 < n && left > 0; ++i) {
            PutCode(kRunBefore[left > 6 ? 6 : left - 1][runs[i]]);
            left -= runs[i];
        }
    }

    // Reverses PutBlock, storing only the nonzero coefficients: a caller that needs the whole
    // block must clear out first.
    void GetBlock(ZelUint cls, ZelInt16 *out)
    {
        int row = 0;
        // The row found is the number of coefficients, 0 to 16, and the index within it the number
        // of trailing ones.
        const int idx = Match(&kCoeffToken[cls][0], 17, &row);
        const int n = row, t1 = idx;
        if (n == 0) return;
        int levels[16];
        for (int i = 0; i < t1; ++i) levels[i] = Get() ? -1 : 1;
        int sl = n > 10 && t1 < 3 ? 1 : 0;
        for (int i = t1; i < n; ++i) {
            int prefix = 0;
            while (Get() == 0) ++prefix;
            const int size = prefix == 14 && sl == 0 ? 4 : prefix >= 15 ? prefix - 3 : sl;
            int suffix = 0;
            for (int k = 0; k < size; ++k) suffix = suffix << 1 | int(Get());
            int code = (std::min(15, prefix) << sl) + suffix;
            // Undoes the writer's offset of 30. Level 20 after three trailing ones with sl = 0 has
            // code 38, sent as prefix 15 and suffix 8, and comes back as 15 + 8 + 15 = 38.
            if (prefix >= 15 && sl == 0) code += 15;
            if (i == t1 && t1 < 3) code += 2;
            levels[i] = code % 2 == 0 ? (code + 2) / 2 : -(code + 1) / 2;
            if (sl == 0) sl = 1;
            const int m = levels[i] < 0 ? -levels[i] : levels[i];
            if (m > (3 << (sl - 1)) && sl < 6) ++sl;
        }
        int zeros = 0;
        if (n < 16) {
            int r = 0;
            zeros = Match(&kTotalZeros4x4[n - 1], 1, &r);
        }
        int runs[16], left = zeros;
        for (int i = 0; i + 1 < n; ++i) {
            int r = 0;
            runs[i] = left > 0 ? Match(&kRunBefore[left > 6 ? 6 : left - 1], 1, &r) : 0;
            left -= runs[i];
        }
        runs[n - 1] = left;
        // The lowest coefficient sits just above its own run, and each next one lies a run plus
        // one further. Two coefficients with runs[0] = 1 and three zeros give runs[1] = 2, so
        // positions 2 and 4.
        int p = runs[n - 1];
        for (int k = n - 1; k >= 0; --k) {
            out[kScan4x4[p].x + 4 * kScan4x4[p].y] = ZelInt16(levels[k]);
            if (k > 0) p += runs[k - 1] + 1;
        }
    }
};

void BM_ZelCavlcWriteParse(benchmark::State &state)
{
    const std::vector<Block> blocks = Blocks();
    std::vector<ZelUint8> buf(kBlocks * 80, 0);
    ZelInt16 out[16];
    int64_t bits = 0;
    for (auto _ : state) {
        ZelBitstream w;
        ZelBitstreamConstruct(&w, buf.data(), ZelUint(buf.size()), 0);
        ZelUint8 tc = 0;
        for (const Block &b : blocks) ZelPutResidualBlockCavlc(&w, b.c, 4, 0, 15, 16, b.cls, 0, 0, 0, &tc, false, 0);
        ZelBitstream r;
        // The reader gets the written length rounded up to whole bytes, so the last partial byte
        // is included.
        ZelBitstreamConstruct(&r, buf.data(), (w.bitPos + 7) / 8, 0);
        for (const Block &b : blocks) {
            ZelGetResidualBlockCavlc(&r, out, 4, 0, 15, 16, b.cls, 0, 0, 0, &tc, false, 0);
            benchmark::DoNotOptimize(out);
        }
        bits = w.bitPos;
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
    state.counters["bits/block"] = double(bits) / kBlocks;
}
BENCHMARK(BM_ZelCavlcWriteParse);

// The parse alone, of the blocks written once before timing.
void BM_ZelCavlcParse(benchmark::State &state)
{
    const std::vector<Block> blocks = Blocks();
    std::vector<ZelUint8> buf(kBlocks * 80, 0);
    ZelInt16 out[16];
    ZelBitstream w;
    ZelBitstreamConstruct(&w, buf.data(), ZelUint(buf.size()), 0);
    ZelUint8 tc = 0;
    for (const Block &b : blocks) ZelPutResidualBlockCavlc(&w, b.c, 4, 0, 15, 16, b.cls, 0, 0, 0, &tc, false, 0);
    for (auto _ : state) {
        ZelBitstream r;
        ZelBitstreamConstruct(&r, buf.data(), (w.bitPos + 7) / 8, 0);
        for (const Block &b : blocks) {
            ZelGetResidualBlockCavlc(&r, out, 4, 0, 15, 16, b.cls, 0, 0, 0, &tc, false, 0);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_ZelCavlcParse);

// The same through one window held across the blocks, as the macroblock layer reads them.
void BM_ZelCavlcParseThroughWindow(benchmark::State &state)
{
    const std::vector<Block> blocks = Blocks();
    std::vector<ZelUint8> buf(kBlocks * 80, 0);
    ZelInt16 out[16];
    ZelBitstream w;
    ZelBitstreamConstruct(&w, buf.data(), ZelUint(buf.size()), 0);
    ZelUint8 tc = 0;
    for (const Block &b : blocks) ZelPutResidualBlockCavlc(&w, b.c, 4, 0, 15, 16, b.cls, 0, 0, 0, &tc, false, 0);
    for (auto _ : state) {
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, buf.data(), (w.bitPos + 7) / 8, 0);
        // Made once an iteration and carried through all 2048 blocks, where BM_ZelCavlcParse hands
        // the bitstream itself to each call.
        ZelH264CavlcReader r(&bs);
        for (const Block &b : blocks) {
            ZelH264CavlcResidualBlock_(r, out, 4, 0, 15, 16, b.cls, 0, 0, 0, &tc, false, 0);
            benchmark::DoNotOptimize(out);
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_ZelCavlcParseThroughWindow);

// The reference writes our bits and reads our coefficients back, or its figures mean nothing.
bool ReferenceAgrees(const std::vector<Block> &blocks, BitCoder &coder)
{
    std::vector<ZelUint8> buf(kBlocks * 80, 0);
    ZelBitstream w;
    ZelBitstreamConstruct(&w, buf.data(), ZelUint(buf.size()), 0);
    ZelUint8 tc = 0;
    for (const Block &b : blocks) ZelPutResidualBlockCavlc(&w, b.c, 4, 0, 15, 16, b.cls, 0, 0, 0, &tc, false, 0);
    coder.pos = 0;
    for (const Block &b : blocks) coder.PutBlock(b);
    if (coder.pos != w.bitPos) return false;
    // Compares whole bytes only: of 1003 bits, the first 125 bytes.
    for (ZelUint i = 0; i < w.bitPos / 8; ++i)
        if (coder.buf[i] != buf[i]) return false;
    coder.pos = 0;
    for (const Block &b : blocks) {
        // Cleared for each block because GetBlock leaves zero coefficients untouched.
        ZelInt16 out[16] = {};
        coder.GetBlock(b.cls, out);
        for (int k = 0; k < 16; ++k)
            if (out[k] != b.c[k]) return false;
    }
    return true;
}

void BM_BitByBitCavlcWriteParse(benchmark::State &state)
{
    const std::vector<Block> blocks = Blocks();
    BitCoder coder;
    // Runs before the timed loop; after SkipWithError that loop does not execute.
    if (!ReferenceAgrees(blocks, coder)) state.SkipWithError("the reference coder disagrees with ours");
    ZelInt16 out[16];
    for (auto _ : state) {
        coder.pos = 0;
        for (const Block &b : blocks) coder.PutBlock(b);
        coder.pos = 0;
        for (const Block &b : blocks) {
            coder.GetBlock(b.cls, out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_BitByBitCavlcWriteParse);

} // namespace
