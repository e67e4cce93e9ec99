// The decoder's reading rules on a ZelBitstream (buf, size: the RBSP's length; bufSize: the bytes
// that may be touched), and the CAVLC residual block parser. Reads look at a 32-bit window made
// from the five bytes at the byte position; bytes at or beyond bufSize read as zero, so no read
// ever leaves the buffer. Every parser returns the bits it consumed, 0 for a refused element.
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_VLC_H
#define ZEL_VIDEO_H264_CODEC_DECODER_VLC_H

#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* coeff_token of class idxNc (0-3 by nC, 4 chroma DC; above 4 as 4) at the top of a 32-bit
   window: TotalCoeff | TrailingOnes << 8 | code length << 16 (length 0 where no code fits).
   The one-load table the parser reads, and the staged lookup it was made from (the twin). */
ZelUint32 ZelH264CavlcCoeffToken_(ZelUint idxNc, ZelUint32 window);
ZelUint32 ZelH264CavlcCoeffTokenStaged_(ZelUint idxNc, ZelUint32 window);
/* The next 32 bits, most significant first, without moving. */
ZelUint32 ZelH264PeekBits32(const ZelBitstream *bs);
/* u(n), n 1 to 32: the value; the position moves n bits on. */
ZelUint32 ZelH264GetBits(ZelBitstream *bs, ZelUint n);
/* ue(v) up to 31 leading zeros; the bits consumed, 0 (nothing moved) for a longer prefix or a
   code that does not end within size. */
ZelUint ZelH264GetUe32(ZelBitstream *bs, ZelUint32 *value);
/* The stop bit and every bit to the next byte boundary, unread: 1 when the stop bit ends a
   byte, else the count of all bits consumed. */
ZelUint ZelSkipRbspTrailingBits(ZelBitstream *bs);

/* One CAVLC residual block into coefs (cleared by the caller; only coded positions are
   written), arguments as the writer's (ZelPutResidualBlockCavlc). Returns the bits consumed, or
   0 for an invalid block: TrailingOnes above TotalCoeff, TotalCoeff above the range, nine zero
   bits as total_zeros for tzVlcIndex 1, a remapped rank beyond the admissible pairs, more zeros
   than the range holds, a run_before above zerosLeft, a level_prefix above 25, or a block that
   runs past size. Nothing is undone on failure. */
ZelUint ZelGetResidualBlockCavlc(ZelBitstream *bs, ZelInt16 *coefs, ZelUint stride, ZelUint startIdx, ZelUint endIdx,
                                 ZelUint maxNumCoefs, ZelUint idxNc, ZelUint remapNc, ZelUint remapTcBound,
                                 ZelUint remapT1Bound, ZelUint8 *totalCoeff, ZelBool is8x8, ZelUint part8x8);
/* The same parser reading the stream element by element (five bytes a peek) instead of through a
   64-bit window: the plain twin. Both give the same result, coefficients and, for an accepted
   block, position. */
ZelUint ZelGetResidualBlockCavlcBitwise_(ZelBitstream *bs, ZelInt16 *coefs, ZelUint stride, ZelUint startIdx,
                                         ZelUint endIdx, ZelUint maxNumCoefs, ZelUint idxNc, ZelUint remapNc,
                                         ZelUint remapTcBound, ZelUint remapT1Bound, ZelUint8 *totalCoeff,
                                         ZelBool is8x8, ZelUint part8x8);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstring>

/* A run of elements read through one 64-bit window over a stream (a macroblock's syntax, a
   residual block): the window is refilled with one 8-byte load, bytes at or beyond bufSize
   reading as zero as the stream readers' do, and the stream's position is only written back by
   Store. Each element reader gives what its ZelBitstream counterpart gives (value, bits consumed,
   refusals, the position after it); rare long codes go through that counterpart. Every read
   peeks first, which keeps at least 32 bits in the window. */
class ZelH264CavlcReader {
public:
    explicit ZelH264CavlcReader(const ZelBitstream *bs) { Load(bs); }
    /* Starts again from the stream's position (after something else read the stream). */
    void Load(const ZelBitstream *bs)
    {
        buf_ = bs->buf;
        bufSize_ = bs->bufSize;
        size_ = bs->size;
        pos_ = bs->bitPos;
        Refill();
    }
    /* Takes the position and window of a copy of this reader that read on: the fields reading
       changes, one by one (a whole copy is moved through the stack in wider pieces than its
       fields were stored in, which the loads then wait for). */
    void Follow(const ZelH264CavlcReader &o)
    {
        pos_ = o.pos_;
        window_ = o.window_;
        avail_ = o.avail_;
    }
    /* Writes the position back into the stream. */
    void Store(ZelBitstream *bs) const
    {
        bs->bitPos = pos_;
        bs->bytePos = pos_ >> 3;
        bs->lastByteBit = pos_ & 7u;
    }
    ZelUint Pos() const { return pos_; }
    ZelUint64 End() const { return 8 * static_cast<ZelUint64>(size_); }
    bool PastEnd() const { return pos_ > End(); }
    ZelUint32 Peek32()
    {
        if (avail_ < 32) Refill();
        return ZelUint32(window_ >> 32);
    }
    void Skip(ZelUint n)
    {
        window_ <<= n;
        avail_ -= n;
        pos_ += n;
    }
    /* u(n), n 1 to 32, as ZelH264GetBits. */
    ZelUint32 Bits(ZelUint n)
    {
        const ZelUint32 v = Peek32() >> (32 - n);
        Skip(n);
        return v;
    }
    /* Zeros before the next 1 (consumed); -1 past `limit` (at most 31) or the data's end. */
    int Zeros(int limit)
    {
        const ZelUint32 w = Peek32();
        // Thirty-two zero bits: more than any limit here (the bits within size are the data's).
        if (w == 0) return -1;
        const int zeros = __builtin_clz(w);
        if (zeros > limit || pos_ + ZelUint64(zeros) + 1 > End()) return -1;
        Skip(ZelUint(zeros) + 1);
        return zeros;
    }
    /* As ZelH264GetUe32. */
    ZelUint Ue32(ZelUint32 *value)
    {
        const ZelUint32 w = Peek32();
        if (w < (ZelUint32(1) << 16)) return OnCopy<ZelUint>([value](ZelH264CavlcReader &t) { return t.UeSlow(value); });
        const ZelUint length = ZelUint(2 * __builtin_clz(w) + 1);
        if (pos_ + ZelUint64(length) > End()) return 0;
        *value = (w >> (32 - length)) - 1;
        Skip(length);
        return length;
    }
    /* As ZelGetSe16 and ZelGetSe32 (their end is bufSize's). */
    ZelUint8 Se16(ZelInt16 *out)
    {
        ZelInt32 v = 0;
        const ZelUint8 bits = Se(16, &v);
        *out = static_cast<ZelInt16>(v);
        return bits;
    }
    ZelUint8 Se32(ZelInt32 *out) { return Se(31, out); }
    /* As ZelGetTe8. */
    ZelUint8 Te8(ZelUint8 range, ZelUint8 *out)
    {
        if (range < 2) {
            if ((pos_ >> 3) >= bufSize_) {
                *out = 0;
                return 0;
            }
            *out = static_cast<ZelUint8>(1u - Bits(1));
            return 1;
        }
        const ZelUint32 w = Peek32();
        if (w < (ZelUint32(1) << 16))
            return OnCopy<ZelUint8>([range, out](ZelH264CavlcReader &t) { return t.Te8Slow(range, out); });
        const ZelUint zeros = ZelUint(__builtin_clz(w)), length = 2 * zeros + 1;
        if (zeros > 8 || pos_ + ZelUint64(length) > BufEnd()) {
            *out = 0;
            return 0;
        }
        *out = static_cast<ZelUint8>((w >> (32 - length)) - 1);
        Skip(length);
        return static_cast<ZelUint8>(length);
    }

    // A read done out of line on a copy, which then leads (a rare long code, a block parser that
    // takes a reader by reference): this reader's address is never taken, so that a parse
    // holding it keeps its window in registers.
    template <class Bits, class Read>
    __attribute__((always_inline)) Bits OnCopy(Read read)
    {
        ZelH264CavlcReader t(*this);
        const Bits bits = read(t);
        Follow(t);
        return bits;
    }

private:
    // The Exp-Golomb readers' end: the buffer's last bit a 32-bit position reaches.
    ZelUint64 BufEnd() const
    {
        const ZelUint64 bits = 8 * static_cast<ZelUint64>(bufSize_);
        return bits < 0xFFFFFFFFu ? bits : 0xFFFFFFFFu;
    }
    ZelUint8 Se(ZelUint maxZeros, ZelInt32 *out)
    {
        const ZelUint32 w = Peek32();
        if (w < (ZelUint32(1) << 16))
            return OnCopy<ZelUint8>([maxZeros, out](ZelH264CavlcReader &t) { return t.SeSlow(maxZeros, out); });
        const ZelUint length = ZelUint(2 * __builtin_clz(w) + 1);
        if (pos_ + ZelUint64(length) > BufEnd()) {
            *out = 0;
            return 0;
        }
        const ZelUint32 code = (w >> (32 - length)) - 1;
        *out = (code & 1u) != 0 ? ZelInt32((code + 1) / 2) : -ZelInt32(code / 2);
        Skip(length);
        return static_cast<ZelUint8>(length);
    }
    ZelBitstream AsStream() const
    {
        ZelBitstream bs{};
        bs.buf = const_cast<ZelUint8 *>(buf_);
        bs.bufSize = bufSize_;
        bs.size = size_;
        Store(&bs);
        return bs;
    }
    ZelUint UeSlow(ZelUint32 *value);
    ZelUint8 SeSlow(ZelUint maxZeros, ZelInt32 *out);
    ZelUint8 Te8Slow(ZelUint8 range, ZelUint8 *out);
    // Inline, so that a reader copied into a parse's locals stays in registers; the buffer's
    // last bytes are read apart.
    __attribute__((always_inline)) void Refill()
    {
        const ZelUint byte = pos_ >> 3;
        ZelUint64 w;
        if (__builtin_expect(ZelUint64(byte) + 8 <= bufSize_, 1)) {
            std::memcpy(&w, buf_ + byte, 8);
            w = __builtin_bswap64(w);
        } else {
            w = TailWord(buf_, bufSize_, byte);
        }
        window_ = w << (pos_ & 7u);
        avail_ = 64 - (pos_ & 7u);
    }
    // The eight bytes from `byte`, those at or beyond bufSize as zero, most significant first.
    __attribute__((noinline)) static ZelUint64 TailWord(const ZelUint8 *buf, ZelUint bufSize, ZelUint byte)
    {
        ZelUint64 w = 0;
        for (ZelUint i = 0; i < 8; ++i) w = w << 8 | (ZelUint64(byte) + i < bufSize ? buf[byte + i] : 0u);
        return w;
    }

    const ZelUint8 *buf_;
    ZelUint bufSize_;
    ZelUint size_;
    ZelUint pos_;
    ZelUint64 window_;
    ZelUint avail_;
};

/* ZelGetResidualBlockCavlc through a window the caller holds (the rest of a macroblock's syntax
   read through it too): the same coefficients, counts, bits consumed and refusals; the position
   after the block is left in the window. */
ZelUint ZelH264CavlcResidualBlock_(ZelH264CavlcReader &r, ZelInt16 *coefs, ZelUint stride, ZelUint startIdx,
                                   ZelUint endIdx, ZelUint maxNumCoefs, ZelUint idxNc, ZelUint remapNc,
                                   ZelUint remapTcBound, ZelUint remapT1Bound, ZelUint8 *totalCoeff, ZelBool is8x8,
                                   ZelUint part8x8);
/* The luma blocks of a macroblock's coded 8x8 quadrants (bits of cbpY), in their order, through
   the window: each one as ZelH264CavlcResidualBlock_ reads it (16 coefficients, the 8x8
   transform's interleaving with is8x8; the remapping of narrowed scans with remap, from
   min(nC, 7) and the two bounds). counts is the 5x5 grid of coefficient counts: row 0 and
   column 0 the upper and left neighbours' edge blocks (0xFF where unavailable), the others this
   macroblock's, written as the blocks are read; nC of a block is the rounded mean of its left
   and upper counts, the one there is, or 0. False at the first block refused. */
bool ZelH264CavlcLumaBlocks_(ZelH264CavlcReader &r, ZelInt16 *luma, ZelUint stride, ZelUint startIdx,
                             ZelUint endIdx, ZelUint cbpY, ZelBool is8x8, ZelBool remap, ZelUint remapTcBound,
                             ZelUint remapT1Bound, ZelUint8 *counts, ZelUint8 *totalCoeff);
/* The chroma blocks of a macroblock through the window, in their order: with dcCoded the DC
   blocks of Cb and Cr (4 coefficients each, into dcCb and dcCr with a stride of 2), with acCoded
   the four AC blocks of Cb then of Cr (scan positions acStart to endIdx, into cb and cr), each
   as ZelH264CavlcResidualBlock_ reads it. counts: a 3x3 grid per plane (Cb's nine, then Cr's),
   as the luma one (row 0 and column 0 the neighbours' edge blocks, 0xFF where unavailable);
   totalCoeff the eight AC blocks' counts. False at the first block refused. */
bool ZelH264CavlcChromaBlocks_(ZelH264CavlcReader &r, ZelInt16 *dcCb, ZelInt16 *dcCr, ZelInt16 *cb, ZelInt16 *cr,
                               ZelUint stride, ZelUint acStart, ZelUint endIdx, ZelBool dcCoded, ZelBool acCoded,
                               ZelBool remap, ZelUint remapTcBound, ZelUint remapT1Bound, ZelUint8 *counts,
                               ZelUint8 *totalCoeff);

#endif

#endif
