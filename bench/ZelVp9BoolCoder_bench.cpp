// link: zel_vp9encoder zel_base
// The VP9 boolean encoder. BM_CabacPutSymbols: symbols per second of ZelVp9CabacPut_ (with one
// bypass bit in eight through ZelVp9CabacPutBypass_) over one partition of 200000 symbols of varied
// probabilities, beside BM_PlainBoolEncoderSymbols: the same symbols through a plain byte-wise
// arithmetic coder written here from the format's decoding process (one renormalisation shift at
// a time, carries walked back through the bytes written); the ratio is plain time / ours. Both
// write the same bytes but for the zero bytes that end ours (checked once before timing).
// BM_UncompressedHeaderWrite: key-frame headers written per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCabac.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSyntax.h"

namespace {

constexpr int kSymbols = 200000;

struct Symbols {
    std::vector<uint8_t> probs;
    std::vector<uint8_t> bits;
    std::vector<bool> bypass;
};

const Symbols &Input()
{
    static const Symbols s = [] {
        Symbols st;
        std::mt19937 rng(3);
        for (int i = 0; i < kSymbols; ++i) {
            const bool bypass = i % 8 == 7;
            const unsigned prob = bypass ? 128 : 1 + rng() % 255;
            st.probs.push_back(uint8_t(prob));
            st.bits.push_back(uint8_t((rng() % 256) >= prob));
            st.bypass.push_back(bypass);
        }
        return st;
    }();
    return s;
}

// A plain encoder: the interval's low end in 32 bits, one shift per loop turn, a byte out for
// every eight shifts once 24 are held, and a carry added back through the bytes written.
class PlainBoolEncoder {
public:
    explicit PlainBoolEncoder(uint8_t *out) : out_(out) { Put(0, 128); }
    void Put(unsigned bit, unsigned prob)
    {
        const unsigned split = 1 + (((range_ - 1) * prob) >> 8);
        if (bit) {
            low_ += split;
            range_ -= split;
        } else {
            range_ = split;
        }
        while (range_ < 128) {
            range_ <<= 1;
            if (low_ & 0x80000000u)
                for (size_t i = n_; i-- > 0;)
                    if (++out_[i] != 0) break;
            low_ <<= 1;
            if (++bits_ == 0) {
                out_[n_++] = uint8_t(low_ >> 24);
                low_ &= 0xffffffu;
                bits_ = -8;
            }
        }
    }
    size_t Finish()
    {
        for (int i = 0; i < 32; ++i) Put(0, 128);
        return n_;
    }

private:
    uint8_t *out_;
    size_t n_ = 0;
    uint32_t low_ = 0;
    unsigned range_ = 255;
    int bits_ = -24;
};

size_t Ours(const Symbols &s, uint8_t *buf, size_t size)
{
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, buf, ZelUint(size), 0);
    ZelVp9Cabac c;
    ZelVp9CabacStart_(&c, &bs);
    for (int i = 0; i < kSymbols; ++i) {
        if (s.bypass[size_t(i)])
            ZelVp9CabacPutBypass_(&c, s.bits[size_t(i)]);
        else
            ZelVp9CabacPut_(&c, s.bits[size_t(i)], s.probs[size_t(i)]);
    }
    ZelVp9CabacFinish_(&c);
    return bs.bytePos;
}

size_t Plain(const Symbols &s, uint8_t *buf)
{
    PlainBoolEncoder enc(buf);
    for (int i = 0; i < kSymbols; ++i) enc.Put(s.bits[size_t(i)], s.probs[size_t(i)]);
    return enc.Finish();
}

bool SameBytes()
{
    const Symbols &s = Input();
    std::vector<uint8_t> a(kSymbols + 64, 0), b(kSymbols + 64, 0);
    const size_t na = Ours(s, a.data(), a.size()), nb = Plain(s, b.data());
    // The plain coder's flush keeps fewer of the trailing zero bytes.
    if (nb > na || std::memcmp(a.data(), b.data(), nb) != 0) return false;
    for (size_t i = nb; i < na; ++i)
        if (a[i] != 0) return false;
    return true;
}

void BM_CabacPutSymbols(benchmark::State &state)
{
    if (!SameBytes()) state.SkipWithError("the coders differ");
    const Symbols &s = Input();
    std::vector<uint8_t> buf(kSymbols + 64, 0);
    size_t n = 0;
    for (auto _ : state) {
        n += Ours(s, buf.data(), buf.size());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(n);
    state.SetItemsProcessed(state.iterations() * kSymbols);
}
BENCHMARK(BM_CabacPutSymbols);

void BM_PlainBoolEncoderSymbols(benchmark::State &state)
{
    const Symbols &s = Input();
    std::vector<uint8_t> buf(kSymbols + 64, 0);
    size_t n = 0;
    for (auto _ : state) {
        std::memset(buf.data(), 0, 16); // the plain coder adds carries into what it wrote
        n += Plain(s, buf.data());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(n);
    state.SetItemsProcessed(state.iterations() * kSymbols);
}
BENCHMARK(BM_PlainBoolEncoderSymbols);

void BM_UncompressedHeaderWrite(benchmark::State &state)
{
    ZelVp9Hdr h;
    std::memset(&h, 0, sizeof h);
    h.show_frame = 1;
    h.frameIsIntra = 1;
    h.color_space = ZEL_VP9_CS_BT_601;
    h.loop_filter_level = 20;
    h.base_q_idx = 120;
    ZelVp9EncSLyrData l;
    std::memset(static_cast<void *>(&l), 0, sizeof l);
    l.frameWidth = l.renderWidth = 1280;
    l.frameHeight = l.renderHeight = 720;
    ZelVp9GetTileColBounds_(&l.minLog2TileCols, &l.maxLog2TileCols, 20);
    l.tile_cols_log2 = 1;
    uint8_t buf[128];
    ZelInt32 st = 0;
    for (auto _ : state) {
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, buf, sizeof buf, 0);
        st |= ZelVp9HdrWriteUncompressedHdr_(&h, &l, &bs, false);
        benchmark::DoNotOptimize(buf);
    }
    if (st != 0) state.SkipWithError("header refused");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UncompressedHeaderWrite);

} // namespace
