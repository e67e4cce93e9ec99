// link: zel_vp9decoder zel_base
// The VP9 boolean decoder. BM_CabacSymbols: symbols per second of ZelVp9CabacGetBit_ (with one
// bypass bit in eight) over one partition of 200000 symbols of varied probabilities, beside
// BM_PlainBoolDecoderSymbols: the same symbols through a plain decoder written here from the
// format's decoding process (one bit loaded at a time, no window); the ratio is plain time / ours.
// BM_UncompressedHeader: uncompressed headers per second (one per frame) of libvpx-made frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Video/Vp9/Codec/Decoder/ZelVp9DecCabac.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecHdr.h"
#include "common/ZelVp9BoolEncoder.h"

namespace {

constexpr int kSymbols = 200000;

struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> probs; // 128 with bypass marks a bypass bit
    std::vector<bool> bypass;
};

const Stream &Symbols()
{
    static const Stream s = [] {
        Stream st;
        std::mt19937 rng(3);
        zeltest::BoolEncoder enc;
        for (int i = 0; i < kSymbols; ++i) {
            const bool bypass = i % 8 == 7;
            const unsigned prob = bypass ? 128 : 1 + rng() % 255;
            const unsigned bit = (rng() % 256) >= prob;
            enc.Put(bit, prob);
            st.probs.push_back(uint8_t(prob));
            st.bypass.push_back(bypass);
        }
        st.bytes = enc.Finish();
        return st;
    }();
    return s;
}

// The format's decoding process as written: BoolValue over BoolMaxBits, one bit read per shift.
class PlainBoolDecoder {
public:
    PlainBoolDecoder(const uint8_t *data, size_t size) : data_(data), bits_(size * 8)
    {
        value_ = Read(8);
        range_ = 255;
        (void)Bool(128); // marker
    }
    unsigned Bool(unsigned p)
    {
        const unsigned split = 1 + (((range_ - 1) * p) >> 8);
        unsigned bit;
        if (value_ < split) {
            range_ = split;
            bit = 0;
        } else {
            range_ -= split;
            value_ -= split;
            bit = 1;
        }
        while (range_ < 128) {
            value_ = (value_ << 1) | Read(1);
            range_ <<= 1;
        }
        return bit;
    }

private:
    unsigned Read(unsigned n)
    {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos_)
            v = v << 1 | (pos_ < bits_ ? (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u : 0u);
        return v;
    }
    const uint8_t *data_;
    size_t bits_, pos_ = 0;
    unsigned value_ = 0, range_ = 0;
};

void BM_CabacSymbols(benchmark::State &state)
{
    const Stream &s = Symbols();
    std::vector<uint8_t> bytes = s.bytes;
    unsigned sum = 0;
    for (auto _ : state) {
        ZelBitstream bs{};
        ZelBitstreamConstruct(&bs, bytes.data(), ZelUint(bytes.size()), 0);
        bs.size = ZelUint(bytes.size());
        ZelVp9DecCabac c{};
        ZelVp9CabacInit_(&c, &bs, ZelUint32(bytes.size()));
        for (int i = 0; i < kSymbols; ++i) sum += s.bypass[size_t(i)] ? ZelVp9CabacGetBypass_(&c) : ZelVp9CabacGetBit_(&c, s.probs[size_t(i)]);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kSymbols);
}
BENCHMARK(BM_CabacSymbols);

void BM_PlainBoolDecoderSymbols(benchmark::State &state)
{
    const Stream &s = Symbols();
    unsigned sum = 0;
    for (auto _ : state) {
        PlainBoolDecoder d(s.bytes.data(), s.bytes.size());
        for (int i = 0; i < kSymbols; ++i) sum += d.Bool(s.probs[size_t(i)]);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kSymbols);
}
BENCHMARK(BM_PlainBoolDecoderSymbols);

// A key frame header of 1280x720 with loop-filter deltas and segmentation data, as an encoder
// writes them (all fields present that the reader walks).
std::vector<uint8_t> KeyFrameHeader()
{
    std::vector<uint8_t> out;
    unsigned nbits = 0;
    auto put = [&](uint32_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            if (nbits % 8 == 0) out.push_back(0);
            if ((v >> i) & 1) out.back() |= uint8_t(0x80 >> (nbits % 8));
            ++nbits;
        }
    };
    put(2, 2), put(0, 2), put(0, 1), put(0, 1), put(1, 1), put(0, 1);
    put(0x498342, 24), put(1, 3), put(0, 1), put(1279, 16), put(719, 16), put(0, 1);
    put(1, 1), put(0, 1), put(0, 2);
    put(32, 6), put(0, 3), put(1, 1), put(1, 1);
    for (int i = 0; i < 6; ++i) put(1, 1), put(5, 6), put(i & 1, 1);
    put(100, 8), put(0, 1), put(0, 1), put(0, 1);
    put(1, 1), put(1, 1);
    for (int i = 0; i < 7; ++i) put(1, 1), put(128, 8);
    put(0, 1), put(1, 1), put(0, 1);
    for (int s = 0; s < 8; ++s) put(1, 1), put(10, 8), put(0, 1), put(0, 1), put(0, 1), put(0, 1);
    put(1, 1), put(0, 1); // tile columns: one increment, then stop
    put(0, 1), put(300, 16);
    return out;
}

void BM_UncompressedHeader(benchmark::State &state)
{
    std::vector<uint8_t> bytes = KeyFrameHeader();
    ZelVp9DecRefSlotInfo slots[8] = {};
    ZelInt32 st = 0;
    for (auto _ : state) {
        ZelBitstream bs{};
        ZelBitstreamConstruct(&bs, bytes.data(), ZelUint(bytes.size()), 0);
        bs.size = ZelUint(bytes.size());
        ZelVp9Hdr hdr{};
        ZelVp9DecFrameSize size{};
        st |= ZelVp9HdrReadUncompressedHdr_(&hdr, &size, &bs, slots);
        benchmark::DoNotOptimize(hdr);
    }
    if (st != 0) state.SkipWithError("header refused");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UncompressedHeader);

} // namespace
