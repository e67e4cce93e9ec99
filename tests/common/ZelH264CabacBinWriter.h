// A reference arithmetic encoder for tests: the standard's encoding process written plainly,
// sharing only the state tables, so a test says exactly which bins a stream holds. Bins go
// against its own copy of the contexts of a slice, bypass bins, terminating bins (a 1 flushes),
// and raw bits.
#ifndef ZEL_TESTS_COMMON_H264_CABAC_BIN_WRITER_H
#define ZEL_TESTS_COMMON_H264_CABAC_BIN_WRITER_H

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Cabac.h"

namespace zel::test {

class BinWriter {
public:
    explicit BinWriter(ZelUint32 sliceType = ZEL_H264_SLICE_I, ZelInt32 qp = 26)
    {
        ZelH264CabacInitContexts(&ctx_, sliceType, qp, 0);
    }
    void Decision(ZelUint entry, ZelUint bin)
    {
        ZelH264CabacContext &c = ctx_.ctx[entry];
        const ZelUint lps = zelH264CabacRangeLps[c.pStateIdx][(range_ >> 6) & 3];
        range_ -= lps;
        if (bin != c.valMPS) {
            low_ += range_;
            range_ = lps;
            if (c.pStateIdx == 0) c.valMPS = ZelUint16(1 - c.valMPS);
            c.pStateIdx = zelH264CabacTransIdxLps[c.pStateIdx];
        } else if (c.pStateIdx < 62) {
            ++c.pStateIdx;
        }
        Renorm();
    }
    void Bins(ZelUint entry, std::initializer_list<ZelUint> bins)
    {
        for (ZelUint b : bins) Decision(entry, b);
    }
    void Bypass(ZelUint bin)
    {
        low_ <<= 1;
        if (bin) low_ += range_;
        if (low_ >= 1024) {
            Put(1);
            low_ -= 1024;
        } else if (low_ < 512) {
            Put(0);
        } else {
            low_ -= 512;
            ++outstanding_;
        }
    }
    void Terminate(ZelUint bin)
    {
        range_ -= 2;
        if (!bin) {
            Renorm();
            return;
        }
        low_ += range_;
        range_ = 2;
        Renorm();
        Put((low_ >> 9) & 1);
        bits_.push_back((low_ >> 8) & 1);
        bits_.push_back(1);
    }
    // After a flush: the next macroblock's engine starts on fresh bits.
    void Restart()
    {
        low_ = 0;
        range_ = 510;
        first_ = true;
        outstanding_ = 0;
    }
    void Raw(ZelUint value, int n)
    {
        for (int i = n - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
    }
    void Align()
    {
        while (bits_.size() % 8) bits_.push_back(0);
    }
    // The written bytes, padded with four zero bytes as the slice loop does.
    std::vector<ZelUint8> Bytes(ZelUint *dataSize) const
    {
        std::vector<ZelUint8> out((bits_.size() + 7) / 8 + 4, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i]) out[i / 8] |= ZelUint8(0x80 >> (i % 8));
        *dataSize = ZelUint((bits_.size() + 7) / 8);
        return out;
    }

private:
    void Put(ZelUint b)
    {
        if (first_) first_ = false;
        else bits_.push_back(b);
        for (; outstanding_ > 0; --outstanding_) bits_.push_back(1 - b);
    }
    void Renorm()
    {
        while (range_ < 256) {
            if (low_ < 256) {
                Put(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                Put(1);
            } else {
                low_ -= 256;
                ++outstanding_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }
    ZelH264CabacContexts ctx_{};
    ZelUint32 low_ = 0, range_ = 510;
    bool first_ = true;
    int outstanding_ = 0;
    std::vector<int> bits_;
};

} // namespace zel::test

#endif
