// The encoder's bit-writing rules above the bit writer (Utils/ZelBitstreamInline): te(v), se(v),
// rbsp trailing bits, and the CAVLC residual block writer. Writers return the bits they wrote
// and never check the buffer's room: a buffer that receives w bits from its start needs
// ceil(w / 8) + 4 bytes, and the slice layer keeps that room. A broken call contract stops the
// process through the assertion handler with the expression.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_VLC_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_VLC_H

#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
#include <cstdint>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* te(v): with range 1 the inverted value as one bit (val <= 1), otherwise ue(v). */
ZelUint8 ZelPutTe8(ZelBitstream *bs, ZelUint8 val, ZelUint8 range);
/* se(v): 0 as the bit 1, v > 0 as ue(2v - 1), v < 0 as ue(-2v). */
ZelUint8 ZelPutSe32(ZelBitstream *bs, ZelInt32 val);
/* The stop bit and zero bits up to the byte boundary. */
ZelUint ZelPutRbspTrailingBits(ZelBitstream *bs);

/* One CAVLC residual block. coefs: 16-bit levels of a two-dimensional block with the stride in
   coefficients (4, 2 for chroma DC, 8 for the parts of an 8x8 block); scan positions startIdx
   to endIdx (below 16); maxNumCoeff 4 (2x2 chroma DC) or 16; idxNc the coeff_token class (0 to
   4); remapNc, remapTcBound and remapT1Bound all 0 unless the slice's scan range is narrowed
   (nC capped at 7, N + 1, min(N + 1, 4)); *totalCoeff receives the block's true TotalCoeff;
   is8x8 with part 0 to 3 takes scan position p from entry 4p + part of the 8x8 scan. Returns
   the bits written. */
ZelUint ZelPutResidualBlockCavlc(ZelBitstream *bs, const ZelInt16 *coefs, ZelUint stride, ZelUint startIdx, ZelUint endIdx,
                                 ZelUint maxNumCoeff, ZelUint idxNc, ZelUint remapNc, ZelUint remapTcBound,
                                 ZelUint remapT1Bound, ZelUint8 *totalCoeff, ZelBool is8x8, ZelUint part8x8);
/* The coeff_token of a (TotalCoeff, TrailingOnes) pair of a class; returns its length. */
ZelUint ZelPutTotalCoeffandTrailingOnes(ZelBitstream *bs, ZelUint idxNc, ZelUint totCoefsTemp, ZelUint trailingOnes);

#ifdef __cplusplus
}

namespace zel::h264 {

// Bits gathered in a 64-bit register and handed to the stream 32 at a time: a macroblock's
// syntax is dozens of short codes, and each ZelPutBits rewrites five bytes. The stream's
// position lags by the pending bits until Flush(); nothing else may write to it meanwhile.
class CavlcBitSink {
public:
    explicit CavlcBitSink(ZelBitstream *bs) : bs_(bs) {}
    CavlcBitSink(const CavlcBitSink &) = delete;
    CavlcBitSink &operator=(const CavlcBitSink &) = delete;

    // The low `length` bits of value (0 to 32); value has no bit at or above `length`.
    void Put(ZelUint value, ZelUint length)
    {
        acc_ = (acc_ << length) | value;
        pending_ += length;
        if (pending_ >= 32) {
            pending_ -= 32;
            ZelPutBits(bs_, ZelUint(acc_ >> pending_), 32);
        }
    }
    // ue(v) of a value below 0xFFFFFFFF; returns its length.
    ZelUint PutUe(ZelUint val)
    {
        const ZelUint v1 = val + 1u;
        const ZelUint m = 31u - ZelUint(__builtin_clz(v1));
        if (m < 16) {
            Put(v1, 2u * m + 1u);
        } else {
            Put(0, m);
            Put(v1, m + 1u);
        }
        return 2u * m + 1u;
    }
    // se(v): 0 as ue(0), v > 0 as ue(2v - 1), v < 0 as ue(-2v).
    ZelUint PutSe(ZelInt32 val)
    {
        const ZelInt64 v = val;
        return PutUe(ZelUint(v > 0 ? 2 * v - 1 : -2 * v));
    }
    // Writes the pending bits to the stream. With none pending nothing is stored: an empty write
    // would still store five bytes from the position, past the room the writers' contract keeps
    // when the position is on a byte boundary.
    void Flush()
    {
        if (pending_ == 0) return;
        ZelPutBits(bs_, ZelUint(acc_), pending_);
        pending_ = 0;
    }
    ZelBitstream *Stream() const { return bs_; }

private:
    ZelBitstream *bs_;
    std::uint64_t acc_ = 0;
    ZelUint pending_ = 0; // below 32 between calls
};

// ZelPutTe8 into a sink.
void PutTe(CavlcBitSink &sink, ZelUint8 val, ZelUint8 range);

// ZelPutResidualBlockCavlc into a sink.
ZelUint PutResidualBlockCavlc(CavlcBitSink &sink, const ZelInt16 *coefs, ZelUint stride, ZelUint startIdx,
                              ZelUint endIdx, ZelUint maxNumCoeff, ZelUint idxNc, ZelUint remapNc,
                              ZelUint remapTcBound, ZelUint remapT1Bound, ZelUint8 *totalCoeff, bool is8x8,
                              ZelUint part8x8);

} // namespace zel::h264
#endif

#endif
