// The VP9 boolean encoder for tests and benchmarks: the inverse of the boolean decoding process,
// written independently of the decoder (a 32-bit low end with carry propagation into the bytes
// already written), starting with the marker bit and flushed with 32 bits of probability one half.
#ifndef ZEL_TESTS_VP9_BOOL_ENCODER_H
#define ZEL_TESTS_VP9_BOOL_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zeltest {

class BoolEncoder {
public:
    BoolEncoder() { Put(0, 128); } // the marker bit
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
            if (low_ & 0x80000000u) Carry();
            low_ <<= 1;
            if (++bits_ == 0) {
                out_.push_back(uint8_t(low_ >> 24));
                low_ &= 0xffffffu;
                bits_ = -8;
            }
        }
    }
    std::vector<uint8_t> Finish()
    {
        for (int i = 0; i < 32; ++i) Put(0, 128);
        return out_;
    }

private:
    void Carry()
    {
        for (size_t i = out_.size(); i-- > 0;) {
            if (++out_[i] != 0) return;
        }
    }
    // The range's scale is bit 0 of low_; a byte leaves once 24 bits are held above the range.
    uint32_t low_ = 0;
    unsigned range_ = 255;
    int bits_ = -24;
    std::vector<uint8_t> out_;
};

} // namespace zeltest

#endif
