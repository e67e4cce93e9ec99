// The CABAC decoding engine, the element decoders, the residual block decoder and the CABAC
// macroblock parser.
//
// The parser follows the CAVLC parser's order and record conventions (ZelH264DecMbSyntax.cpp);
// what differs is where the values come from. Context increments that depend on the left and
// upper macroblocks arrive precomputed in the slice record's neighbour context; those inside the
// macroblock are completed here as blocks and partitions are decoded.
#include "Video/H264/Codec/Decoder/ZelH264DecCabac.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Common/ZelH264CavlcTables.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Decoder/ZelH264DecCabac";

#define ZEL_CABAC_REFUSE(...)                                                                                          \
    do {                                                                                                               \
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, zelH264DecoderLogCategory, kFile, __VA_ARGS__);                                    \
        return 0;                                                                                                      \
    } while (0)

// residual_prediction_flag's context with base_mode_flag 0 follows the one with base_mode_flag 1.
constexpr ZelUint kResidualPredNoBase = ZEL_H264_CABAC_RESIDUAL_PRED + 1;
constexpr ZelUint kRemIntraPred = ZEL_H264_CABAC_REM_INTRA8x8;
constexpr ZelUint kPrevIntraPred = ZEL_H264_CABAC_PREV_INTRA8x8;

inline ZelUint ReadBit(ZelBitstream *bs)
{
    const ZelUint p = bs->bytePos;
    const ZelUint bit = p < bs->bufSize ? (bs->buf[p] >> (7u - bs->lastByteBit)) & 1u : 0u;
    ++bs->bitPos;
    bs->bytePos = bs->bitPos >> 3;
    bs->lastByteBit = bs->bitPos & 7u;
    return bit;
}

// Up to eight bits (none for n 0), most significant first, from the two bytes at the byte
// position (those at or beyond bufSize read as zero).
inline ZelUint32 ReadBits(ZelBitstream *bs, ZelUint n)
{
    const ZelUint p = bs->bytePos;
    ZelUint32 w;
    if (p + 1 < bs->bufSize) w = ZelUint32(bs->buf[p]) << 8 | bs->buf[p + 1];
    else w = p < bs->bufSize ? ZelUint32(bs->buf[p]) << 8 : 0u;
    const ZelUint32 v = (w >> (16u - bs->lastByteBit - n)) & ((1u << n) - 1u);
    bs->bitPos += n;
    bs->bytePos = bs->bitPos >> 3;
    bs->lastByteBit = bs->bitPos & 7u;
    return v;
}

inline bool PastData(const ZelBitstream *bs) { return bs->bytePos > bs->size; }

// The engine's decision and bypass bins, inlined into the element decoders.
inline ZelUint Decide(ZelCabacDecoder *engine, ZelBitstream *bs, ZelCabacContext *ctx)
{
    ZelUint state = ctx->pStateIdx & 63u;
    ZelUint bin = ctx->valMPS & 1u;
    ZelUint32 range = engine->codIRange, offset = engine->codIOffset;
    const ZelUint lps = zelH264CabacRangeLps[state][(range >> 6) & 3u];
    range -= lps;
    if (offset < range) {
        if (state < 62) ++state;
    } else {
        offset -= range;
        range = lps;
        if (state == 0) ctx->valMPS = ZelUint16(1u - ctx->valMPS);
        bin ^= 1u;
        state = zelH264CabacTransIdxLps[state];
    }
    ctx->pStateIdx = ZelUint16(state);
    // Renormalised without a branch on the range: the shift is 9 minus its bit length, 0 from
    // 256 on, when no bit is read and the reader stays where it is.
    const ZelUint n = ZelUint(__builtin_clz(range)) - 23u;
    range <<= n;
    offset = offset << n | ReadBits(bs, n);
    engine->codIRange = ZelUint16(range);
    engine->codIOffset = ZelUint16(offset);
    return bin;
}

// The same decision on a context byte (ZelH264CabacState): one load, one range, one store.
inline ZelUint Decide(ZelCabacDecoder *engine, ZelBitstream *bs, ZelH264CabacState *ctx)
{
    const ZelUint s = *ctx;
    ZelUint32 range = engine->codIRange, offset = engine->codIOffset;
    const ZelUint lps = zelH264CabacStateTables.rangeLps[ZelH264CabacLpsIndex(range, s)];
    range -= lps;
    ZelUint bin = s & 1u, next = s;
    if (offset >= range) {
        offset -= range;
        range = lps;
        bin ^= 1u;
        next += 128u;
    }
    *ctx = zelH264CabacStateTables.next[next];
    // A most probable symbol that leaves the range at 256 or more (most skip flags of a still
    // picture) reads nothing and keeps the offset.
    if (range >= 256) {
        engine->codIRange = ZelUint16(range);
        return bin;
    }
    const ZelUint n = ZelUint(__builtin_clz(range)) - 23u;
    range <<= n;
    offset = offset << n | ReadBits(bs, n);
    engine->codIRange = ZelUint16(range);
    engine->codIOffset = ZelUint16(offset);
    return bin;
}

inline ZelUint Bypass(ZelCabacDecoder *engine, ZelBitstream *bs)
{
    ZelUint32 offset = ZelUint32(engine->codIOffset) << 1 | ReadBit(bs);
    ZelUint bin = 0;
    if (offset >= engine->codIRange) {
        offset -= engine->codIRange;
        bin = 1;
    }
    engine->codIOffset = ZelUint16(offset);
    return bin;
}

// Position of the 4x4 block of z-order index b, in 4x4 units.
constexpr ZelUint BlkX(ZelUint b) { return (b & 1) | ((b >> 1) & 2); }
constexpr ZelUint BlkY(ZelUint b) { return ((b >> 1) & 1) | ((b >> 2) & 2); }
constexpr ZelUint ZIdx(ZelUint x, ZelUint y) { return (y / 2) * 8 + (x / 2) * 4 + (y % 2) * 2 + (x % 2); }
constexpr int MvCell(ZelUint x, ZelUint y) { return int((y + 1) * 6 + x + 1); }
constexpr int RefCell(ZelUint quadrant) { return int((quadrant / 2 + 1) * 4 + quadrant % 2 + 1); }
constexpr int CbfCellY(ZelUint x, ZelUint y) { return int((y + 1) * 5 + x + 1); }
constexpr int CbfCellC(ZelUint x, ZelUint y) { return int((y + 1) * 3 + x + 1); }

bool IsIntra(const ZelH264MbRecord &m) { return m.mode < ZEL_H264_MB_INTER; }

// n (1, 2 or 4) copies of one vector from p, pair holding it twice: one or two 64-bit stores
// (the predictions read the vectors back whole, which narrower stores would stall).
inline void StoreRun(ZelH264Mv *p, ZelUint64 pair, ZelUint n)
{
    static_assert(sizeof(ZelH264Mv) == 4, "a vector is 32 bits");
    if (n == 1) {
        const ZelUint32 one = ZelUint32(pair);
        std::memcpy(p, &one, sizeof one);
        return;
    }
    std::memcpy(p, &pair, sizeof pair);
    if (n == 4) std::memcpy(p + 2, &pair, sizeof pair);
}

} // namespace

extern "C" {

void ZelCabacDecoderInit(ZelCabacDecoder *engine, ZelBitstream *bs)
{
    engine->codIRange = 510;
    engine->codIOffset = ZelUint16(ZelH264GetBits(bs, 9));
    engine->spare = 0;
}

ZelUint ZelCabacDecodeDecision(ZelCabacDecoder *engine, ZelBitstream *bs, ZelCabacContext *ctx)
{
    return Decide(engine, bs, ctx);
}

ZelUint ZelCabacDecodeTerminate(ZelCabacDecoder *engine, ZelBitstream *bs)
{
    ZelUint32 range = ZelUint32(engine->codIRange) - 2u, offset = engine->codIOffset;
    if (offset >= range) {
        engine->codIRange = ZelUint16(range);
        return 1;
    }
    if (range < 256) {
        range <<= 1;
        offset = offset << 1 | ReadBit(bs);
    }
    engine->codIRange = ZelUint16(range);
    engine->codIOffset = ZelUint16(offset);
    return 0;
}

ZelUint ZelCabacDecodeBypass(ZelCabacDecoder *engine, ZelBitstream *bs) { return Bypass(engine, bs); }

} // extern "C"

namespace {

// The engine one bin at a time on the slice's reader, as the element decoders use it.
struct BitEngine {
    ZelCabacDecoder *e;
    ZelBitstream *bs;
    ZelUint Decision(ZelCabacContext *ctx) { return Decide(e, bs, ctx); }
    ZelUint Decision(ZelH264CabacState *ctx) { return Decide(e, bs, ctx); }
    template <class C> ZelUint DecisionByMask(C *ctx) { return Decide(e, bs, ctx); }
    ZelUint Bypass() { return ::Bypass(e, bs); }
    // n (1 to 16) bypass bins, the first the most significant.
    ZelUint32 BypassBits(ZelUint n)
    {
        ZelUint32 v = 0;
        for (ZelUint i = 0; i < n; ++i) v = v << 1 | ::Bypass(e, bs);
        return v;
    }
    // The next seven bypass bins as a number, decoded on copies of the engine and reader.
    ZelUint32 PeekBypass7() const
    {
        ZelCabacDecoder e2 = *e;
        ZelBitstream bs2 = *bs;
        BitEngine copy{&e2, &bs2};
        return copy.BypassBits(7);
    }
    // Takes the next n bypass bins, whose value the caller knows.
    void SkipBypass(ZelUint n, ZelUint32) { BypassBits(n); }
    ZelUint Terminate() { return ZelCabacDecodeTerminate(e, bs); }
    bool PastData() const { return ::PastData(bs); }
    // The engine and the reader are the context's own: nothing to hand back or take up.
    void Resume(const BitEngine &) {}
    void Store(ZelCabacDecoder *, ZelBitstream *) const {}
    void Load(const ZelCabacDecoder &, const ZelBitstream &) {}
};

// The renormalisation's shift by codIRange (1 to 510): 9 minus its bit length, 0 from 256 on.
struct NormShift {
    ZelUint8 n[512];
};
constexpr NormShift MakeNormShift()
{
    NormShift t{};
    for (ZelUint r = 1; r < 512; ++r) {
        ZelUint bits = 0;
        while ((r >> bits) != 0) ++bits;
        t.n[r] = ZelUint8(bits >= 9 ? 0 : 9 - bits);
    }
    return t;
}
constexpr NormShift kNormShift = MakeNormShift();

// codIRangeLPS and the shift after it by a context byte's state s and codIRange (256 to 510) at
// 4 s + (codIRange >> 6): the shifted range is 4 to 7, so the four entries of s follow those of
// s - 1 without a gap. The bin's index then takes a shift and one addition that scales s, where
// the table by quarter first took a doubling, a mask and an addition: one step less on the chain
// that runs from bin to bin through the range.
struct LpsByState {
    ZelUint8 rangeLps[4 * 128 + 4];
    ZelUint8 lpsShift[4 * 128 + 4];
};
LpsByState MakeLpsByState()
{
    LpsByState t{};
    for (ZelUint s = 0; s < 128; ++s) {
        for (ZelUint q = 0; q < 4; ++q) {
            const ZelUint from = ZelH264CabacLpsIndex(q << 6, s);
            t.rangeLps[4 * s + 4 + q] = zelH264CabacStateTables.rangeLps[from];
            t.lpsShift[4 * s + 4 + q] = zelH264CabacStateTables.lpsShift[from];
        }
    }
    return t;
}
const LpsByState kLpsByState = MakeLpsByState();
inline ZelUint LpsIndex(ZelUint32 range, ZelUint s) { return 4u * s + (range >> 6); }

// The same engine with the bits after codIOffset read ahead into one 64-bit window at a fixed
// place: window = codIOffset x 2^kP + the next bits of the data from bit kP - 1 down, then a
// single 1 (the sentinel) and zeros; codIRange is held as it is. A decision compares the
// window's bits from kP up (codIOffset) with the sub-range, and subtracts the sub-range at the
// window's scale; a renormalisation shifts both by the same count, which also moves the
// sentinel up. The range unscaled spares each bin the shifts that took its table index from a
// scaled range and brought the looked-up sub-range to the window's scale: the bins' chain runs
// through the range and that lookup. Once fewer than seven bits lie above the
// sentinel (the bits below kP - 7 all zero), three more bytes take its place. The reader's
// position is the bytes loaded less the bits above the sentinel, so the past-the-data checks and
// the state handed back are those of the bit engine; bytes at or beyond bufSize read as zero, as
// there.
class WideEngine {
public:
    WideEngine(const ZelCabacDecoder &e, const ZelBitstream &bs) : range_(e.codIRange), src_(&bs)
    {
        // The bits up to the next byte boundary, then three bytes: 24 to 31 bits.
        const ZelUint pos = bs.bitPos, m = ((8u - (pos & 7u)) & 7u) + 24u;
        const ZelUint64 bits = Bits(bs.buf, bs.bufSize, pos, m);
        window_ = ZelUint64(e.codIOffset) << kP | ((bits << 1 | 1u) << (kP - 1u - m));
        next_ = (pos + m) >> 3;
    }
    __attribute__((always_inline)) ZelUint Decision(ZelCabacContext *ctx)
    {
        ZelUint state = ctx->pStateIdx & 63u;
        ZelUint bin = ctx->valMPS & 1u;
        ZelUint32 range = range_;
        const ZelUint32 lps = zelH264CabacRangeLps[state][(range >> 6) & 3u];
        range -= lps;
        if (Offset() < range) {
            if (state < 62) ++state;
        } else {
            window_ -= Scaled(range);
            range = lps;
            if (state == 0) ctx->valMPS = ZelUint16(1u - ctx->valMPS);
            bin ^= 1u;
            state = zelH264CabacTransIdxLps[state];
        }
        ctx->pStateIdx = ZelUint16(state);
        Renormalise(range);
        return bin;
    }
    // The two sub-ranges of the current range for a context byte's state `s`,
    // with the renormalisation shift after each symbol.
    struct Split {
        ZelUint32 lps, mps;
        ZelUint lpsShift, mpsShift;
    };
    __attribute__((always_inline)) Split SplitRange(ZelUint s) const
    {
        const ZelUint i = LpsIndex(range_, s);
        const ZelUint32 lps = kLpsByState.rangeLps[i];
        const ZelUint32 mps = range_ - lps;
        return {lps, mps, kLpsByState.lpsShift[i], ZelUint(mps >> 8) ^ 1u};
    }
    // The same on a context byte: the state and valMPS move together through one table. The
    // renormalisation's shift is known before the bin is: after the most probable symbol it is 1
    // when codIRange - codIRangeLPS fell below 256 (it never falls below 128), after the least
    // probable one it is read with codIRangeLPS. The bin then only chooses between the two, and
    // no lookup waits for the range it leaves. Most bins of the macroblock layer take their most
    // probable symbol, which a branch on the bin foresees.
    __attribute__((always_inline)) ZelUint Decision(ZelH264CabacState *ctx)
    {
        const ZelUint s = *ctx;
        const auto [lps, mps, lpsShift, mpsShift] = SplitRange(s);
        ZelUint bin = s & 1u, next = s, n = mpsShift;
        ZelUint32 range = mps;
        ZelUint64 window = window_;
        if (Offset() >= mps) {
            window -= Scaled(mps);
            range = lps;
            n = lpsShift;
            bin ^= 1u;
            next += 128u;
        }
        *ctx = zelH264CabacStateTables.next[next];
        range_ = range << n;
        window_ = window << n;
        if ((window_ & kLowMask) == 0) Refill();
        return bin;
    }
    // The same choice by masks, without a branch: for the significance maps' bins, whose symbol
    // a branch foresees no better than chance.
    __attribute__((always_inline)) ZelUint DecisionByMask(ZelH264CabacState *ctx)
    {
        const ZelUint s = *ctx;
        const auto [lps, mps, lpsShift, mpsShift] = SplitRange(s);
        // All ones after the least probable symbol.
        const ZelUint64 isLps = ZelUint64(0) - ZelUint64(Offset() >= mps);
        const ZelUint lpsBit = ZelUint(isLps) & 1u;
        const ZelUint n = mpsShift ^ ((mpsShift ^ lpsShift) & ZelUint(isLps));
        const ZelUint32 range = mps ^ ((mps ^ lps) & ZelUint32(isLps));
        const ZelUint64 window = window_ - (Scaled(mps) & isLps);
        *ctx = zelH264CabacStateTables.next[s + (lpsBit << 7)];
        range_ = range << n;
        window_ = window << n;
        if ((window_ & kLowMask) == 0) Refill();
        return (s & 1u) ^ lpsBit;
    }
    // The significance maps of the plain contexts (the twins' engine) decide as any bin.
    __attribute__((always_inline)) ZelUint DecisionByMask(ZelCabacContext *ctx) { return Decision(ctx); }
    // By masks too: the bypass bins are the signs and the suffixes' bits, as likely 0 as 1.
    __attribute__((always_inline)) ZelUint Bypass()
    {
        window_ <<= 1;
        const ZelUint64 range = Scaled(range_);
        const ZelUint64 one = ZelUint64(0) - ZelUint64(window_ >= range);
        window_ -= range & one;
        if ((window_ & kLowMask) == 0) Refill();
        return ZelUint(one) & 1u;
    }
    // n (1 to 16) bypass bins at once, the first the most significant. A run of bypass bins is
    // the long division of codIOffset followed by the run's bits by codIRange: the bins are the
    // quotient and codIOffset after them the remainder (codIOffset stays below codIRange). One
    // division of up to seven bins at a time, with the refill test after each, takes the place
    // of a shift, a comparison and a subtraction a bin in a row, and of the loop that counted
    // them.
    __attribute__((always_inline)) ZelUint32 BypassBits(ZelUint n)
    {
        ZelUint32 v = 0;
        while (__builtin_expect(n > 7, 0)) {
            v = v << 7 | BypassRun(7);
            n -= 7;
        }
        return v << n | BypassRun(n);
    }
    // The next seven bypass bins as a number, the engine left as it is (the quotient of the
    // same division); SkipBypass then takes the first n of them, whose value v the caller
    // knows: codIOffset after them is what their division leaves.
    __attribute__((always_inline)) ZelUint32 PeekBypass7() const { return ZelUint32(window_ >> (kP - 7u)) / range_; }
    __attribute__((always_inline)) void SkipBypass(ZelUint n, ZelUint32 v)
    {
        const ZelUint32 r = ZelUint32(window_ >> (kP - n)) - v * range_;
        window_ = ((window_ << n) & ((ZelUint64(1) << kP) - 1u)) | ZelUint64(r) << kP;
        if ((window_ & kLowMask) == 0) Refill();
    }
    // The terminating bin: no renormalisation after a 1, so that the state handed back leaves
    // the reader right after the encoder's flush, as the bit engine does.
    __attribute__((always_inline)) ZelUint Terminate()
    {
        range_ -= 2u;
        if (Offset() >= range_) return 1;
        if (range_ < 256u) {
            range_ <<= 1;
            window_ <<= 1;
            if ((window_ & kLowMask) == 0) Refill();
        }
        return 0;
    }
    bool PastData() const { return (BitPos() >> 3) > src_->size; }
    // Takes up where a copy on the same reader has got to.
    void Resume(const WideEngine &from)
    {
        window_ = from.window_;
        range_ = from.range_;
        next_ = from.next_;
    }
    // Starts again from an engine and reader the caller moved (the samples of I_PCM).
    void Load(const ZelCabacDecoder &e, const ZelBitstream &bs) { *this = WideEngine(e, bs); }
    void Store(ZelCabacDecoder *e, ZelBitstream *bs) const
    {
        e->codIRange = ZelUint16(range_);
        e->codIOffset = ZelUint16(window_ >> kP);
        bs->bitPos = BitPos();
        bs->bytePos = bs->bitPos >> 3;
        bs->lastByteBit = bs->bitPos & 7u;
    }

private:
    // codIOffset's nine bits (ten after a bypass shift) from bit kP: 48 bits at most. A bin
    // consumes at most 6 bits (an LPS of the smallest range), so seven bits above the sentinel
    // carry any bin; the sentinel then stands at kP - 8 or below, where three bytes fit under it.
    static constexpr ZelUint kP = 38;
    static constexpr ZelUint64 kLowMask = (ZelUint64(1) << (kP - 7)) - 1u;
    static_assert(kLowMask == 0x7FFFFFFFu, "the refill test takes an immediate");

    // n (1 to 7) bypass bins: the seven bits above the sentinel hold them.
    __attribute__((always_inline)) ZelUint32 BypassRun(ZelUint n)
    {
        const ZelUint32 top = ZelUint32(window_ >> (kP - n));
        const ZelUint32 q = top / range_;
        const ZelUint32 r = top - q * range_;
        window_ = ((window_ << n) & ((ZelUint64(1) << kP) - 1u)) | ZelUint64(r) << kP;
        if ((window_ & kLowMask) == 0) Refill();
        return q;
    }
    // The shift is 9 minus the range's bit length (0 from 256 on), looked up by codIRange: one
    // load where a bit scan and its corrections took four instructions.
    __attribute__((always_inline)) void Renormalise(ZelUint32 range)
    {
        const ZelUint n = kNormShift.n[range];
        range_ = range << n;
        window_ <<= n;
        if ((window_ & kLowMask) == 0) Refill();
    }
    // codIOffset, and a range at the window's scale.
    ZelUint64 Offset() const { return window_ >> kP; }
    static ZelUint64 Scaled(ZelUint32 range) { return ZelUint64(range) << kP; }
    // The bits the reader has passed: the bytes loaded less those above the sentinel.
    ZelUint BitPos() const { return 8u * next_ - (kP - 1u - ZelUint(__builtin_ctzll(window_))); }
    // Inline, with the end of the buffer out of line, so that the engine's fields stay in
    // registers (an out-of-line member would take the engine's address). The buffer is read
    // through the reader, not held: fewer registers for the bins between refills.
    __attribute__((always_inline)) void Refill()
    {
        const ZelUint t = ZelUint(__builtin_ctzll(window_));
        const ZelUint8 *buf = src_->buf;
        const ZelUint bufSize = src_->bufSize;
        ZelUint32 b;
        if (__builtin_expect(next_ + 4 <= bufSize, 1)) {
            ZelUint32 w;
            std::memcpy(&w, buf + next_, sizeof w);
            b = __builtin_bswap32(w) >> 8;
        } else {
            b = ZelUint32(Bits(buf, bufSize, 8u * next_, 24));
        }
        window_ = (window_ ^ (ZelUint64(1) << t)) | ((ZelUint64(b) << 1 | 1u) << (t - 24u));
        next_ += 3;
    }
    // The m bits (at most 32) from bit position `from`, those of bytes at or beyond bufSize zero.
    static ZelUint64 Bits(const ZelUint8 *buf, ZelUint bufSize, ZelUint from, ZelUint m)
    {
        const ZelUint p = from >> 3;
        if (__builtin_expect(p + 8 <= bufSize, 1)) {
            ZelUint64 w;
            std::memcpy(&w, buf + p, sizeof w);
            return (__builtin_bswap64(w) << (from & 7u)) >> (64u - m);
        }
        return BitsNearEnd(buf, bufSize, from, m);
    }
    __attribute__((noinline)) static ZelUint64 BitsNearEnd(const ZelUint8 *buf, ZelUint bufSize, ZelUint from,
                                                           ZelUint m)
    {
        ZelUint64 bits = 0;
        for (ZelUint i = 0; i < m; ++i) {
            const ZelUint q = from + i;
            const ZelUint b = (q >> 3) < bufSize ? (buf[q >> 3] >> (7u - (q & 7u))) & 1u : 0u;
            bits = bits << 1 | b;
        }
        return bits;
    }
    ZelUint64 window_;
    ZelUint32 range_;
    ZelUint next_;
    const ZelBitstream *src_;
};

template <class E, class C>
__attribute__((always_inline)) inline ZelUint MbTypeI(E &eng, C *group, ZelUint ctxIdxInc)
{
    if (!eng.Decision(group + ctxIdxInc)) return 0;
    if (eng.Terminate()) return 25;
    const ZelUint luma = eng.Decision(group + 3);
    ZelUint chroma = eng.Decision(group + 4);
    if (chroma) chroma += eng.Decision(group + 5);
    ZelUint mode = eng.Decision(group + 6) << 1;
    mode |= eng.Decision(group + 7);
    return 1 + mode + 4 * chroma + 12 * luma;
}

template <class E, class C>
__attribute__((always_inline)) inline ZelUint MbTypeP(E &eng, C *group)
{
    if (eng.Decision(group)) {
        // Intra suffix: I_NxN, I_PCM or an Intra_16x16 type, 5 above its I-slice value.
        if (!eng.Decision(group + 3)) return 5;
        if (eng.Terminate()) return 30;
        const ZelUint luma = eng.Decision(group + 4);
        ZelUint chroma = eng.Decision(group + 5);
        if (chroma) chroma += eng.Decision(group + 5);
        ZelUint mode = eng.Decision(group + 6) << 1;
        mode |= eng.Decision(group + 6);
        return 5 + 1 + mode + 4 * chroma + 12 * luma;
    }
    if (!eng.Decision(group + 1)) return eng.Decision(group + 2) ? 3 : 0;
    return eng.Decision(group + 3) ? 1 : 2;
}

template <class E, class C>
__attribute__((always_inline)) inline ZelUint SubMbTypeP(E &eng, C *group)
{
    if (eng.Decision(group)) return 0;
    if (!eng.Decision(group + 1)) return 1;
    return eng.Decision(group + 2) ? 2 : 3;
}

template <class E, class C>
__attribute__((always_inline)) inline ZelUint CbpLuma(E &eng, C *group, ZelUint a0, ZelUint a2,
                                                       ZelUint b0, ZelUint b1)
{
    // A term is 1 where the neighbouring 8x8 block has no coded residual. The bins go into
    // the next bins' contexts and the pattern by arithmetic, not by branches: decided by masks,
    // a bin that no branch could foresee costs no misprediction.
    const ZelUint bit0 = eng.DecisionByMask(group + a0 + b0);
    const ZelUint bit1 = eng.DecisionByMask(group + (1u - bit0) + b1);
    const ZelUint bit2 = eng.DecisionByMask(group + a2 + 2u * (1u - bit0));
    const ZelUint bit3 = eng.DecisionByMask(group + (1u - bit2) + 2u * (1u - bit1));
    return bit0 | bit1 << 1 | bit2 << 2 | bit3 << 3;
}

template <class E, class C>
__attribute__((always_inline)) inline ZelUint CbpChroma(E &eng, C *group, ZelUint inc0, ZelUint inc1)
{
    if (!eng.Decision(group + inc0)) return 0;
    return 1 + eng.Decision(group + inc1);
}

template <class E, class C>
__attribute__((always_inline)) inline ZelUint MbQpDelta(E &eng, C *group, ZelUint ctxIdxInc,
                                                         ZelInt32 *value)
{
    ZelUint k = 0;
    if (eng.Decision(group + ctxIdxInc)) {
        k = 1;
        C *c = group + 2;
        while (eng.Decision(c)) {
            c = group + 3;
            if (++k > 52 || eng.PastData()) return 0;
        }
    }
    *value = (k & 1) ? ZelInt32((k + 1) / 2) : -ZelInt32(k / 2);
    return 1;
}

template <class E, class C>
__attribute__((always_inline)) inline ZelUint RemIntraPredMode(E &eng, C *ctx)
{
    // Three bits of a number, by masks as coded_block_pattern's bins.
    ZelUint v = eng.DecisionByMask(ctx);
    v |= eng.DecisionByMask(ctx) << 1;
    v |= eng.DecisionByMask(ctx) << 2;
    return v;
}

template <class E, class C>
__attribute__((always_inline)) inline ZelUint IntraChromaPredMode(E &eng, C *group, ZelUint ctxIdxInc)
{
    if (!eng.Decision(group + ctxIdxInc)) return 0;
    if (!eng.Decision(group + 3)) return 1;
    return eng.Decision(group + 3) ? 3 : 2;
}

template <class E, class C>
__attribute__((always_inline)) inline ZelUint RefIdx(E &eng, C *group, ZelUint ctxIdxInc,
                                                      ZelUint maxValue, ZelUint *value)
{
    ZelUint v = 0;
    C *c = group + ctxIdxInc;
    while (eng.Decision(c)) {
        c = group + (v == 0 ? 4 : 5);
        if (++v > maxValue || eng.PastData()) return 0;
    }
    *value = v;
    return 1;
}

template <class E, class C>
__attribute__((always_inline)) inline ZelUint Mvd(E &eng, C *group, ZelUint absSum, ZelInt32 *value)
{
    const ZelUint inc = absSum < 3 ? 0 : absSum <= 32 ? 1 : 2;
    if (!eng.Decision(group + inc)) {
        *value = 0;
        return 1;
    }
    // The prefix's bins 1 to 3 have a context each, the rest share the last one, which is held
    // in a local for them: its state then goes from bin to bin in a register rather than
    // through a store and a load of the byte.
    ZelUint32 mag = 1;
    if (eng.Decision(group + 3)) {
        mag = 2;
        if (eng.Decision(group + 4)) {
            mag = 3;
            if (eng.Decision(group + 5)) {
                mag = 4;
                C last = group[6];
                while (mag < 9 && eng.Decision(&last)) ++mag;
                group[6] = last;
            }
        }
    }
    if (mag == 9) {
        // Exp-Golomb suffix of order 3; its prefix stops at the data's end and before the
        // magnitude could leave the 16-bit range.
        // Most suffixes are short: a 0 (magnitudes 9 to 16) or 1 0 (17 to 32) and their bits
        // and sign, five or seven bins, which the next seven bypass bins decoded at once hold.
        const ZelUint32 q = eng.PeekBypass7();
        if (q < 0x60u) {
            const ZelUint32 longer = q >> 6;
            ZelUint32 bits;
            if (longer) {
                eng.SkipBypass(1, 1);
                if (eng.PastData()) return 0;
                eng.SkipBypass(6, q & 0x3Fu);
                bits = q & 0x1Fu;
                mag += 8;
            } else {
                eng.SkipBypass(5, q >> 2);
                bits = (q >> 2) & 0xFu;
            }
            mag += bits >> 1;
            *value = (bits & 1u) ? -ZelInt32(mag) : ZelInt32(mag);
            return 1;
        }
        ZelUint k = 3;
        while (eng.Bypass()) {
            mag += 1u << k;
            if (++k > 15 || eng.PastData()) return 0;
        }
        // The suffix's k bits and the sign after them in one run.
        const ZelUint32 bits = eng.BypassBits(k + 1);
        mag += bits >> 1;
        const bool negative = (bits & 1u) != 0;
        if (mag > 32768 || (!negative && mag > 32767)) return 0;
        *value = negative ? -ZelInt32(mag) : ZelInt32(mag);
        return 1;
    }
    const bool negative = eng.Bypass() != 0;
    if (mag > 32768 || (!negative && mag > 32767)) return 0;
    *value = negative ? -ZelInt32(mag) : ZelInt32(mag);
    return 1;
}


// One block of a known size (the context tables and scan of the size chosen at compile time).
template <ZelUint maxNumCoefs, class Engine, class C>
__attribute__((always_inline)) inline ZelUint ResidualBlockOf(Engine &eng, C *cbfGroup, ZelUint cbfInc, C *sigGroup,
                                                               C *lastGroup, C *levelGroup, ZelInt16 *dst,
                                                               ZelUint stride, ZelUint startIdx, ZelUint endIdx,
                                                               ZelUint8 *count)
{
    *count = 0;
    if (maxNumCoefs != 64 && !eng.Decision(cbfGroup + cbfInc)) return 0;
    constexpr bool is8x8 = maxNumCoefs == 64;
    if (endIdx >= maxNumCoefs) endIdx = maxNumCoefs - 1;
    ZelUint8 pos[64];
    ZelUint n = 0;
    bool last = false;
    for (ZelUint i = startIdx; i < endIdx; ++i) {
        if (!eng.DecisionByMask(sigGroup + (is8x8 ? zelH264CabacSig8x8[i] : i))) continue;
        pos[n++] = ZelUint8(i);
        if (eng.DecisionByMask(lastGroup + (is8x8 ? zelH264CabacLast8x8[i] : i))) {
            last = true;
            break;
        }
    }
    if (!last) pos[n++] = ZelUint8(endIdx);

    const ZelUint gt1Cap = maxNumCoefs == 4 ? 3 : 4;
    ZelUint eq1 = 0, gt1 = 0;
    for (ZelUint j = n; j-- > 0;) {
        ZelInt32 abs = 1;
        if (eng.Decision(levelGroup + (gt1 != 0 ? 0 : std::min<ZelUint>(4, 1 + eq1)))) {
            // The prefix's bins after the first share one context, held in a local for them:
            // its state goes from bin to bin in a register, not through a store and a load.
            C *c = levelGroup + 5 + std::min(gt1Cap, gt1);
            C state = *c;
            ZelInt32 prefix = 1;
            while (prefix < 14 && eng.Decision(&state)) ++prefix;
            *c = state;
            if (prefix == 14) {
                // Exp-Golomb suffix of order 0, its prefix bounded by the data and the 16 bits a
                // level is stored in.
                ZelUint k = 0;
                while (eng.Bypass()) {
                    prefix += 1 << k;
                    if (++k > 16 || eng.PastData()) break;
                }
                while (k-- > 0) prefix += ZelInt32(eng.Bypass() << k);
            }
            abs = prefix + 1;
            ++gt1;
        } else {
            ++eq1;
        }
        // The sign applied without a branch, as it was decoded.
        const ZelInt32 negative = -ZelInt32(eng.Bypass());
        const ZelInt32 level = (abs ^ negative) - negative;
        const zel::h264::ScanPos s = is8x8                ? zel::h264::kScan8x8[pos[j]]
                                     : maxNumCoefs == 4 ? zel::h264::kScan2x2[pos[j] & 3]
                                                        : zel::h264::kScan4x4[pos[j] & 15];
        dst[s.x + stride * s.y] = ZelInt16(level);
    }
    *count = ZelUint8(n);
    return 1;
}

template <class Engine, class C>
__attribute__((always_inline)) inline ZelUint ResidualBlock(Engine &eng, C *cbfGroup, ZelUint cbfInc, C *sigGroup,
                                                             C *lastGroup, C *levelGroup, ZelInt16 *dst, ZelUint stride,
                                                             ZelUint startIdx, ZelUint endIdx, ZelUint maxNumCoefs,
                                                             ZelUint8 *count)
{
    if (maxNumCoefs == 16)
        return ResidualBlockOf<16>(eng, cbfGroup, cbfInc, sigGroup, lastGroup, levelGroup, dst, stride, startIdx,
                                   endIdx, count);
    if (maxNumCoefs == 64)
        return ResidualBlockOf<64>(eng, cbfGroup, cbfInc, sigGroup, lastGroup, levelGroup, dst, stride, startIdx,
                                   endIdx, count);
    return ResidualBlockOf<4>(eng, cbfGroup, cbfInc, sigGroup, lastGroup, levelGroup, dst, stride, startIdx, endIdx,
                              count);
}

} // namespace

extern "C" {

ZelUint ZelGetAeMbTypeI_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group, ZelUint ctxIdxInc)
{
    BitEngine eng{e, bs};
    return MbTypeI(eng, group, ctxIdxInc);
}

ZelUint ZelGetAeMbTypeP_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group)
{
    BitEngine eng{e, bs};
    return MbTypeP(eng, group);
}

ZelUint ZelGetAeSubMbTypeP_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group)
{
    BitEngine eng{e, bs};
    return SubMbTypeP(eng, group);
}

ZelUint ZelGetAeCbpLuma_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group, ZelUint a0, ZelUint a2,
                         ZelUint b0, ZelUint b1)
{
    BitEngine eng{e, bs};
    return CbpLuma(eng, group, a0, a2, b0, b1);
}

ZelUint ZelGetAeCbpChroma_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group, ZelUint inc0, ZelUint inc1)
{
    BitEngine eng{e, bs};
    return CbpChroma(eng, group, inc0, inc1);
}

ZelUint ZelGetAeMbQpDelta_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group, ZelUint ctxIdxInc,
                           ZelInt32 *value)
{
    BitEngine eng{e, bs};
    return MbQpDelta(eng, group, ctxIdxInc, value);
}

ZelUint ZelGetAeRemIntraPredMode_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *ctx)
{
    BitEngine eng{e, bs};
    return RemIntraPredMode(eng, ctx);
}

ZelUint ZelGetAeIntraChromaPredMode_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group,
                                     ZelUint ctxIdxInc)
{
    BitEngine eng{e, bs};
    return IntraChromaPredMode(eng, group, ctxIdxInc);
}

ZelUint ZelGetAeRefIdx_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group, ZelUint ctxIdxInc,
                        ZelUint maxValue, ZelUint *value)
{
    BitEngine eng{e, bs};
    return RefIdx(eng, group, ctxIdxInc, maxValue, value);
}

ZelUint ZelGetAeMvd_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group, ZelUint absSum, ZelInt32 *value)
{
    BitEngine eng{e, bs};
    return Mvd(eng, group, absSum, value);
}

} // extern "C"

namespace {

template <class Engine, class C>
ZelUint RunElements(Engine &eng, C *cc, const ZelCabacElementOp *ops, ZelUint n, ZelInt32 *values,
                    ZelInt16 *coefs)
{
    static constexpr ZelUint kMaxCoefs[6] = {16, 16, 16, 4, 16, 64};
    for (ZelUint k = 0; k < n; ++k) {
        const ZelUint *a = ops[k].arg;
        ZelInt32 v = 0;
        ZelUint u = 0, ok = 1;
        switch (ops[k].kind) {
        case ZEL_CABAC_OP_DECISION: v = ZelInt32(eng.Decision(cc + a[0])); break;
        case ZEL_CABAC_OP_BYPASS: v = ZelInt32(eng.Bypass()); break;
        case ZEL_CABAC_OP_TERMINATE: v = ZelInt32(eng.Terminate()); break;
        case ZEL_CABAC_OP_MB_TYPE_I: v = ZelInt32(MbTypeI(eng, cc + ZEL_H264_CABAC_MB_TYPE, a[0])); break;
        case ZEL_CABAC_OP_MB_TYPE_P: v = ZelInt32(MbTypeP(eng, cc + ZEL_H264_CABAC_MB_TYPE)); break;
        case ZEL_CABAC_OP_SUB_MB_TYPE_P: v = ZelInt32(SubMbTypeP(eng, cc + ZEL_H264_CABAC_SUB_MB_TYPE)); break;
        case ZEL_CABAC_OP_CBP_LUMA:
            v = ZelInt32(CbpLuma(eng, cc + ZEL_H264_CABAC_CBP_LUMA, a[0], a[1], a[2], a[3]));
            break;
        case ZEL_CABAC_OP_CBP_CHROMA: v = ZelInt32(CbpChroma(eng, cc + ZEL_H264_CABAC_CBP_CHROMA, a[0], a[1])); break;
        case ZEL_CABAC_OP_MB_QP_DELTA: ok = MbQpDelta(eng, cc + ZEL_H264_CABAC_MB_QP_DELTA, a[0], &v); break;
        case ZEL_CABAC_OP_REM_INTRA_PRED: v = ZelInt32(RemIntraPredMode(eng, cc + kRemIntraPred)); break;
        case ZEL_CABAC_OP_INTRA_CHROMA_PRED:
            v = ZelInt32(IntraChromaPredMode(eng, cc + ZEL_H264_CABAC_INTRA_CHROMA, a[0]));
            break;
        case ZEL_CABAC_OP_REF_IDX:
            ok = RefIdx(eng, cc + ZEL_H264_CABAC_REF_IDX, a[0], a[1], &u);
            v = ZelInt32(u);
            break;
        case ZEL_CABAC_OP_MVD:
            ok = Mvd(eng, cc + (a[0] ? ZEL_H264_CABAC_MVD_Y : ZEL_H264_CABAC_MVD_X), a[1], &v);
            break;
        case ZEL_CABAC_OP_RESIDUAL: {
            const ZelH264CabacCatGroups &g = zelH264CabacCatGroups[a[0] % 6];
            ZelUint8 count = 0;
            v = ZelInt32(ResidualBlock(eng, cc + g.cbf, a[1], cc + g.sig, cc + g.last, cc + g.level, coefs + 64 * k, 8,
                                       a[2], a[3], kMaxCoefs[a[0] % 6], &count));
            v += 2 * count;
            break;
        }
        default: ok = 0; break;
        }
        if (!ok) return k;
        values[k] = v;
        // After a terminating 1 (I_PCM's, the slice's end) the engine decodes no more bins until
        // it starts again.
        const ZelUint kind = ops[k].kind;
        if ((kind == ZEL_CABAC_OP_TERMINATE && v == 1) || (kind == ZEL_CABAC_OP_MB_TYPE_I && v == 25) ||
            (kind == ZEL_CABAC_OP_MB_TYPE_P && v == 30))
            return k + 1;
    }
    return n;
}

// One residual block of the macroblock parser, out of line with one body per block size. A
// copy of the engine that no pointer reaches stays in registers across the block's bins, and
// only its moving state goes back. incRange: the coded_block_flag's increment, startIdx << 8,
// endIdx << 16. Returns the coded_block_flag + 256 x the number of levels.
template <ZelUint maxNumCoefs, class Engine>
__attribute__((noinline)) ZelUint MbResidualBlock(Engine &eng, ZelH264CabacState *cc, const ZelH264CabacCatGroups *g,
                                                  ZelInt16 *dst, ZelUint stride, ZelUint incRange)
{
    Engine local = eng;
    ZelUint8 count = 0;
    const ZelUint r = ResidualBlockOf<maxNumCoefs>(local, cc + g->cbf, incRange & 0xFFu, cc + g->sig, cc + g->last,
                                                   cc + g->level, dst, stride, (incRange >> 8) & 0xFFu,
                                                   incRange >> 16, &count);
    eng.Resume(local);
    return r | ZelUint(count) << 8;
}

// The categories' context groups as zelH264CabacCatGroups holds them, known when compiling:
// a block's context bytes are then reached from the context set's address with the group's
// first index as a constant displacement, rather than through group pointers, which the
// significance map's loop would keep in registers it has not got (spilled, two loads a bin).
constexpr ZelH264CabacCatGroups kCatGroups[6] = ZEL_H264_CABAC_CAT_GROUPS;

// The residual blocks of a macroblock, a group at a time (its luma 8x8 blocks, its luma 4x4
// blocks, its chroma blocks): each group's function out of line with its block decoder inline,
// the engine copied in for all the group's blocks and handed back once.
struct MbResidualJob {
    ZelH264MbRecord *mb;
    ZelH264CabacState *cc;
    ZelInt16 *luma;
    ZelUint lumaStride;
    ZelInt16 *cb, *cr;
    ZelUint chromaStride;
    ZelInt16 (*dc)[4]; // Cb's and Cr's DC levels
    ZelUint start, end; // the slice's scan range
};

template <class Engine>
__attribute__((noinline)) void LumaResidual8x8(Engine &eng, const MbResidualJob &job, ZelUint cbpY, ZelUint8 *cy)
{
    Engine local = eng;
    ZelH264MbRecord *mb = job.mb;
    ZelH264CabacState *cc = job.cc;
    constexpr ZelH264CabacCatGroups g = kCatGroups[5];
    for (ZelUint q = 0; q < 4; ++q) {
        if (!(cbpY & (1u << q))) continue;
        ZelUint8 n = 0;
        ResidualBlockOf<64>(local, cc + g.cbf, 0, cc + g.sig, cc + g.last, cc + g.level,
                            job.luma + 8 * (q % 2) + 8 * (q / 2) * job.lumaStride, job.lumaStride, 4 * job.start,
                            4 * job.end + 3, &n);
        for (ZelUint k = 0; k < 4; ++k) {
            const ZelUint b = 4 * q + k;
            mb->totalCoeff[b] = n;
            mb->codedBlockFlagsY[b] = 1;
            cy[CbfCellY(BlkX(b), BlkY(b))] = 1;
        }
    }
    eng.Resume(local);
}

template <class Engine>
__attribute__((noinline)) void LumaResidual4x4(Engine &eng, const MbResidualJob &job, ZelUint cbpY, bool intra16,
                                               ZelUint8 *cy)
{
    Engine local = eng;
    ZelH264MbRecord *mb = job.mb;
    ZelH264CabacState *cc = job.cc;
    const ZelH264CabacCatGroups &g = kCatGroups[intra16 ? 1 : 2];
    const ZelUint start = intra16 ? std::max<ZelUint>(job.start, 1) : job.start;
    for (ZelUint b = 0; b < 16; ++b) {
        if (!(cbpY & (1u << (b / 4)))) {
            b += 3;
            continue;
        }
        const ZelUint x = BlkX(b), y = BlkY(b);
        const int cell = CbfCellY(x, y);
        const ZelUint inc = ZelUint(cy[cell - 1]) + 2u * cy[cell - 5];
        const ZelUint cbf = ResidualBlockOf<16>(local, cc + g.cbf, inc, cc + g.sig, cc + g.last, cc + g.level,
                                                job.luma + 4 * x + 4 * y * job.lumaStride, job.lumaStride, start,
                                                job.end, &mb->totalCoeff[b]);
        mb->codedBlockFlagsY[b] = ZelUint8(cbf);
        cy[cell] = ZelUint8(cbf);
    }
    eng.Resume(local);
}

template <class Engine>
__attribute__((noinline)) void ChromaResidual(Engine &eng, const MbResidualJob &job, ZelUint cbpC, ZelUint dcIncCb,
                                              ZelUint dcIncCr, ZelUint8 *ccb, ZelUint8 *ccr)
{
    Engine local = eng;
    ZelH264MbRecord *mb = job.mb;
    ZelH264CabacState *cc = job.cc;
    if (job.start == 0) {
        constexpr ZelH264CabacCatGroups g = kCatGroups[3];
        ZelInt16(*dc)[4] = job.dc;
        for (ZelUint c = 0; c < 2; ++c) {
            ZelUint8 n = 0;
            const ZelUint cbf = ResidualBlockOf<4>(local, cc + g.cbf, c == 0 ? dcIncCb : dcIncCr, cc + g.sig,
                                                   cc + g.last, cc + g.level, dc[c], 2, 0, 3, &n);
            (c == 0 ? mb->codedBlockFlagDcCb : mb->codedBlockFlagDcCr) = ZelUint8(cbf);
        }
    }
    if (cbpC == 2 && job.end != 0) {
        constexpr ZelH264CabacCatGroups g = kCatGroups[4];
        const ZelUint start = std::max<ZelUint>(job.start, 1);
        for (ZelUint i = 0; i < 8; ++i) {
            const ZelUint c = i / 4, k = i % 4;
            ZelUint8 *cache = c == 0 ? ccb : ccr;
            const int cell = CbfCellC(k % 2, k / 2);
            const ZelUint inc = ZelUint(cache[cell - 1]) + 2u * cache[cell - 3];
            ZelInt16 *dst = (c == 0 ? job.cb : job.cr) + 4 * (k % 2) + 4 * (k / 2) * job.chromaStride;
            const ZelUint cbf = ResidualBlockOf<16>(local, cc + g.cbf, inc, cc + g.sig, cc + g.last, cc + g.level, dst,
                                                    job.chromaStride, start, job.end, &mb->totalCoeff[16 + i]);
            mb->codedBlockFlagsC[i] = ZelUint8(cbf);
            cache[cell] = ZelUint8(cbf);
        }
    }
    eng.Resume(local);
}

// Runs f on a copy of the engine and takes up where the copy got to. The macroblock parser's
// engine is reached through a reference, and every context byte it stores may alias it: each
// bin would load and store the engine's fields. A copy whose address is never taken stays in
// registers across the bins of an element or a run of elements.
template <class Engine, class F>
__attribute__((always_inline)) inline auto OnCopy(Engine &eng, F &&f)
{
    Engine local = eng;
    const auto r = f(local);
    eng.Resume(local);
    return r;
}

// The macroblock_layer on one engine for all its bins: 0 for a refused macroblock, 1 when it
// is complete (I_PCM, or no residual in the slice's scan range), 2 when the caller still checks
// that the engine's reader has not run past the data.
template <class Engine>
ZelUint MbDataCabac(Engine &eng, ZelH264DecSLyrData *s, ZelH264DecContext *ctx, ZelUint32 mbAddr)
{
    ZelH264EncSlice &sl = ctx->slice;
    ZelBitstream *bs = &sl.bitstream;
    ZelCabacDecoder *e = &ctx->cabac;
    ZelH264CabacState *cc = ctx->cabacStates;
    const ZelH264SliceHeader &sh = sl.sh;
    const ZelH264Pps *pps = ZelH264DecContextPps(ctx, s);
    const ZelH264SvcNalHeader &nal = s->nalHeader;
    ZelH264MbRecord *mb = &s->mbs[mbAddr];
    ZelH264MbNeighbours &nbr = sl.nbr;
    const ZelUint8 avail = sl.blkNeighborsY[0];
    const bool hasA = (avail & ZEL_H264_AVAIL_A) != 0, hasB = (avail & ZEL_H264_AVAIL_B) != 0;
    const ZelH264MbRecord *mbA = hasA ? mb - 1 : nullptr;
    const ZelH264MbRecord *mbB = hasB ? mb - std::ptrdiff_t(s->mbWidth) : nullptr;

    const bool enhancement = nal.dependency_id != 0 || nal.quality_id != 0;
    const bool interLayer = enhancement && !nal.no_inter_layer_pred_flag;
    const bool hasRef = s->refLayer != nullptr;
    const ZelInt32 col = ZelInt32(mbAddr % s->mbWidth), row = ZelInt32(mbAddr / s->mbWidth);
    const ZelInt32 *off = s->scaledRefLayerOffsets;
    const bool inCrop = interLayer && col - off[0] >= 0 && col - off[0] < ZelInt32(s->mbWidth) - off[0] - off[2] &&
                        row - off[1] >= 0 && row - off[1] < ZelInt32(s->mbHeight) - off[1] - off[3];
    const bool pSlice = sh.slice_type == ZEL_H264_SLICE_P || sh.slice_type == ZEL_H264_SLICE_EP;

    std::memset(mb->totalCoeff, 0, sizeof mb->totalCoeff);
    std::memset(mb->mvdL0, 0, sizeof mb->mvdL0);
    std::memset(mb->codedBlockFlagsY, 0, sizeof mb->codedBlockFlagsY);
    std::memset(mb->codedBlockFlagsC, 0, sizeof mb->codedBlockFlagsC);
    mb->codedBlockFlagDcY = mb->codedBlockFlagDcCb = mb->codedBlockFlagDcCr = 0;
    mb->base_mode_flag = 0;
    mb->transform_size_8x8_flag = 0;
    mb->residual_prediction_flag = 0;
    mb->intra_chroma_pred_mode = 0;
    if (inCrop) {
        mb->base_mode_flag = sh.adaptive_base_mode_flag
                                 ? ZelUint8(eng.Decision(cc + ZEL_H264_CABAC_BASE_MODE +
                                                                             nbr.baseModeFlagCtxInc))
                                 : sh.default_base_mode_flag;
        if (mb->base_mode_flag && !hasRef) ZEL_CABAC_REFUSE("Invalid set of base_mode_flag when there is no base layer");
    }
    // transform_size_8x8_flag's increment: the neighbours that use the 8x8 transform.
    const ZelUint t8Inc = ZelUint(mbA != nullptr && mbA->transform_size_8x8_flag) +
                          ZelUint(mbB != nullptr && mbB->transform_size_8x8_flag);
    bool noSubMbPartSizeLessThan8x8 = true;
    if (mb->base_mode_flag) {
        std::fill(std::begin(mb->motion_prediction_flag_l0), std::end(mb->motion_prediction_flag_l0), ZelUint8(1));
    } else {
        const ZelUint mbType = OnCopy(eng, [&](Engine &l) __attribute__((always_inline)) {
            return pSlice ? MbTypeP(l, cc + ZEL_H264_CABAC_MB_TYPE)
                          : MbTypeI(l, cc + ZEL_H264_CABAC_MB_TYPE, nbr.mbTypeCtxInc);
        });
        mb->mb_type = ZelUint8(mbType);
        std::fill(std::begin(mb->motion_prediction_flag_l0), std::end(mb->motion_prediction_flag_l0), ZelUint8(0));
        if (pSlice && mbType < 5) {
            mb->mode = ZEL_H264_MB_INTER;
            const ZelUint numRefMinus1 = sh.num_ref_idx_l0_active_minus1;
            auto motionFlag = [&]() -> ZelUint8 {
                if (!inCrop) return 0;
                return sh.adaptive_motion_prediction_flag
                           ? ZelUint8(eng.Decision(cc + ZEL_H264_CABAC_MOTION_PRED_L0))
                           : sh.default_motion_prediction_flag;
            };
            // ref_idx_l0 of a quadrant from the reference context cache: a neighbour counts when
            // it names a reference above 0 of its own.
            auto refIdx = [&](ZelUint quadrant, ZelUint8 *out) -> bool {
                if (numRefMinus1 == 0) {
                    *out = 0;
                    return true;
                }
                const ZelUint8 *rc = nbr.refIdxCtxCache;
                const int cell = RefCell(quadrant);
                const ZelUint8 a = rc[cell - 1], b = rc[cell - 4];
                const ZelUint inc = ZelUint(a > 0 && a < ZEL_H264_NBR_NOREF) + 2u * (b > 0 && b < ZEL_H264_NBR_NOREF);
                ZelUint v = 0;
                if (!OnCopy(eng, [&](Engine &l) __attribute__((always_inline)) {
                        return RefIdx(l, cc + ZEL_H264_CABAC_REF_IDX, inc, numRefMinus1, &v);
                    }))
                    return false;
                *out = ZelUint8(v);
                return true;
            };
            auto setRef = [&](ZelUint quadrant, ZelUint8 ref, ZelUint8 fromBase) {
                mb->ref_idx_l0[quadrant] = ref;
                nbr.refIdxCache[RefCell(quadrant)] = ref;
                nbr.refIdxCtxCache[RefCell(quadrant)] = fromBase ? 0 : ref;
            };
            // The vector of a partition: mvd with its neighbours' increments, added to the
            // prediction (or the reference layer's vector), into every 4x4 block it covers.
            auto vector = [&](ZelUint firstBlk, ZelUint w4, ZelUint h4, const ZelH264Mv &mvp, bool fromBase) -> bool {
                const ZelUint fx = BlkX(firstBlk), fy = BlkY(firstBlk);
                const int cell = MvCell(fx, fy);
                const ZelH264Mv &a = nbr.mvdCache[cell - 1], &b = nbr.mvdCache[cell - 6];
                const ZelUint sumX = ZelUint(std::abs(ZelInt32(a.x)) + std::abs(ZelInt32(b.x)));
                const ZelUint sumY = ZelUint(std::abs(ZelInt32(a.y)) + std::abs(ZelInt32(b.y)));
                ZelInt32 dx = 0, dy = 0;
                Engine local = eng;
                const bool ok = Mvd(local, cc + ZEL_H264_CABAC_MVD_X, sumX, &dx) &&
                                Mvd(local, cc + ZEL_H264_CABAC_MVD_Y, sumY, &dy);
                eng = local;
                if (!ok) return false;
                const ZelH264Mv base = fromBase ? mb->mvL0[firstBlk] : mvp;
                const ZelInt32 vx = ZelInt32(base.x) + dx, vy = ZelInt32(base.y) + dy;
                if (vx < -32768 || vx > 32767 || vy < -32768 || vy > 32767) return false;
                const ZelH264Mv v{ZelInt16(vx), ZelInt16(vy)}, d{ZelInt16(dx), ZelInt16(dy)};
                // Each vector as one 32-bit store: the predictions read them back whole, which
                // two 16-bit halves would stall.
                ZelUint32 vw, dw;
                std::memcpy(&vw, &v, sizeof vw);
                std::memcpy(&dw, &d, sizeof dw);
                // The record's blocks in z-order: whole 8x8 quadrants are runs of four, the
                // rows of a narrower partition runs of its width; the caches in rows of six.
                const ZelUint64 v2 = ZelUint64(vw) * 0x100000001u, d2 = ZelUint64(dw) * 0x100000001u;
                if (w4 >= 2 && h4 >= 2) {
                    for (ZelUint q = firstBlk / 4, qy = 0; qy < h4 / 2; ++qy, q += 2)
                        for (ZelUint qx = 0; qx < w4 / 2; ++qx) {
                            StoreRun(&mb->mvL0[4 * (q + qx)], v2, 4);
                            StoreRun(&mb->mvdL0[4 * (q + qx)], d2, 4);
                        }
                } else {
                    for (ZelUint y = fy; y < fy + h4; ++y) {
                        StoreRun(&mb->mvL0[ZIdx(fx, y)], v2, w4);
                        StoreRun(&mb->mvdL0[ZIdx(fx, y)], d2, w4);
                    }
                }
                for (ZelUint y = fy; y < fy + h4; ++y) {
                    StoreRun(&nbr.mvCache[MvCell(fx, y)], v2, w4);
                    StoreRun(&nbr.mvdCache[MvCell(fx, y)], d2, w4);
                }
                return true;
            };
            if (mbType < 3) {
                static constexpr ZelUint kQuads[3][2][4] = {{{0, 1, 2, 3}, {}}, {{0, 1}, {2, 3}}, {{0, 2}, {1, 3}}};
                const ZelUint count = mbType == 0 ? 1 : 2, perPart = mbType == 0 ? 4 : 2;
                ZelUint8 mpf[2] = {0, 0}, ref[2] = {0, 0};
                for (ZelUint k = 0; k < count; ++k) {
                    mpf[k] = motionFlag();
                    for (ZelUint q = 0; q < perPart; ++q) mb->motion_prediction_flag_l0[kQuads[mbType][k][q]] = mpf[k];
                }
                for (ZelUint k = 0; k < count; ++k) {
                    const ZelUint quad = kQuads[mbType][k][0];
                    ref[k] = mb->ref_idx_l0[quad];
                    if (!mpf[k] && !refIdx(quad, &ref[k])) ZEL_CABAC_REFUSE("Invalid ref_idx_l0");
                    for (ZelUint q = 0; q < perPart; ++q) setRef(kQuads[mbType][k][q], ref[k], mpf[k]);
                }
                for (ZelUint k = 0; k < count; ++k) {
                    ZelH264Mv mvp{0, 0};
                    const ZelUint quad = kQuads[mbType][k][0];
                    if (!mpf[k]) {
                        if (mbType == 0) ZelH264MedianMvPred_(nbr.mvCache, nbr.refIdxCache, ref[k], &mvp);
                        else
                            ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, mbType == 1, mbType == 2, ref[k], quad, 0,
                                              mbType == 1 ? 3 : 1, &mvp);
                    }
                    const ZelUint w4 = mbType == 2 ? 2 : 4, h4 = mbType == 1 ? 2 : 4;
                    if (!vector(4 * quad, w4, h4, mvp, mpf[k] != 0)) ZEL_CABAC_REFUSE("Invalid mvd_l0");
                }
            } else {
                OnCopy(eng, [&](Engine &l) __attribute__((always_inline)) {
                    for (ZelUint q = 0; q < 4; ++q) {
                        const ZelUint sub = SubMbTypeP(l, cc + ZEL_H264_CABAC_SUB_MB_TYPE);
                        mb->sub_mb_type[q] = ZelUint8(sub);
                        noSubMbPartSizeLessThan8x8 = noSubMbPartSizeLessThan8x8 && sub == 0;
                    }
                    return 0;
                });
                for (ZelUint q = 0; q < 4; ++q) mb->motion_prediction_flag_l0[q] = motionFlag();
                for (ZelUint q = 0; q < 4; ++q) {
                    ZelUint8 r = mb->ref_idx_l0[q];
                    if (!mb->motion_prediction_flag_l0[q] && !refIdx(q, &r)) ZEL_CABAC_REFUSE("Invalid ref_idx_l0");
                    setRef(q, r, mb->motion_prediction_flag_l0[q]);
                }
                for (ZelUint q = 0; q < 4; ++q) {
                    const ZelUint sub = mb->sub_mb_type[q];
                    const ZelUint parts = sub == 0 ? 1 : sub == 3 ? 4 : 2;
                    const ZelUint w4 = sub == 0 || sub == 1 ? 2 : 1, h4 = sub == 0 || sub == 2 ? 2 : 1;
                    for (ZelUint k = 0; k < parts; ++k) {
                        const ZelUint subBlk = sub == 1 ? 2 * k : k;
                        ZelH264Mv mvp{0, 0};
                        if (!mb->motion_prediction_flag_l0[q])
                            ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, false, false, mb->ref_idx_l0[q], q, subBlk,
                                              w4 - 1, &mvp);
                        if (!vector(4 * q + subBlk, w4, h4, mvp, mb->motion_prediction_flag_l0[q] != 0))
                            ZEL_CABAC_REFUSE("Invalid mvd_l0");
                    }
                }
            }
        } else {
            const ZelUint intraType = pSlice ? mbType - 5 : mbType;
            std::fill(std::begin(mb->ref_idx_l0), std::end(mb->ref_idx_l0), ZelUint8(128));
            std::fill(std::begin(mb->mvL0), std::end(mb->mvL0), ZelH264Mv{0, 0});
            if (intraType == 25) {
                eng.Store(e, bs);
                ZelH264DecReadPcmMb_(ctx, mb, bs);
                // The engine starts again on the bits after the samples, which must be there too.
                ZelCabacDecoderInit(e, bs);
                eng.Load(*e, *bs);
                if (bs->bitPos > 8 * bs->size) ZEL_CABAC_REFUSE("Invalid bitstream: I_PCM samples run past the data");
                return 1;
            }
            OnCopy(eng, [&](Engine &l) __attribute__((always_inline)) {
                if (intraType == 0) {
                    if (pps->transform_8x8_mode_flag)
                        mb->transform_size_8x8_flag = ZelUint8(l.Decision(cc + ZEL_H264_CABAC_TRANSFORM_8x8 + t8Inc));
                    mb->mode = mb->transform_size_8x8_flag ? ZEL_H264_MB_INTRA8x8 : ZEL_H264_MB_INTRA4x4;
                    const ZelUint blocks = mb->transform_size_8x8_flag ? 4 : 16;
                    for (ZelUint k = 0; k < blocks; ++k) {
                        const ZelUint prev = l.Decision(cc + kPrevIntraPred);
                        mb->intraPredModes[k] = prev ? 0x80 : ZelUint8(RemIntraPredMode(l, cc + kRemIntraPred));
                    }
                } else {
                    mb->mode = ZEL_H264_MB_INTRA16x16;
                    mb->intraPredModes[0] = ZelUint8((intraType - 1) % 4);
                    sl.cbpY = intraType > 12 ? 15 : 0;
                    sl.cbpC = ZelUint8(intraType <= 12 ? (intraType - 1) / 4 : (intraType - 13) / 4);
                }
                mb->intra_chroma_pred_mode = ZelUint8(
                    IntraChromaPredMode(l, cc + ZEL_H264_CABAC_INTRA_CHROMA, nbr.intraChromaPredModeCtxInc));
                return 0;
            });
        }
    }

    if (inCrop && sh.slice_type != ZEL_H264_SLICE_EI && (mb->base_mode_flag || !IsIntra(*mb))) {
        mb->residual_prediction_flag =
            sh.adaptive_residual_prediction_flag
                ? ZelUint8(eng.Decision(cc + (mb->base_mode_flag ? ZelUint(ZEL_H264_CABAC_RESIDUAL_PRED)
                                                                                   : kResidualPredNoBase)))
                : sh.default_residual_prediction_flag;
        if (mb->residual_prediction_flag && !hasRef)
            ZEL_CABAC_REFUSE("Invalid set residual_prediction_flag when there is no base layer");
    }
    if (sh.scan_idx_start > sh.scan_idx_end) {
        mb->coded_block_pattern = 0;
        mb->mb_qp_delta = 0;
        return 1;
    }

    const bool intra16 = !mb->base_mode_flag && mb->mode == ZEL_H264_MB_INTRA16x16;
    if (!intra16) {
        const bool intraNxN = !mb->base_mode_flag && mb->mode < ZEL_H264_MB_INTRA16x16;
        OnCopy(eng, [&](Engine &l) __attribute__((always_inline)) {
            const ZelUint cbpY =
                CbpLuma(l, cc + ZEL_H264_CABAC_CBP_LUMA, nbr.cbpLumaA[0], nbr.cbpLumaA[1], nbr.cbpLumaB[0], nbr.cbpLumaB[1]);
            sl.cbpY = ZelUint8(cbpY);
            sl.cbpC = ZelUint8(
                CbpChroma(l, cc + ZEL_H264_CABAC_CBP_CHROMA, nbr.cbpChromaBin0CtxInc, nbr.cbpChromaBin1CtxInc));
            if (cbpY != 0 && pps->transform_8x8_mode_flag &&
                (mb->base_mode_flag || (noSubMbPartSizeLessThan8x8 && !intraNxN)))
                mb->transform_size_8x8_flag = ZelUint8(l.Decision(cc + ZEL_H264_CABAC_TRANSFORM_8x8 + t8Inc));
            return 0;
        });
    }
    mb->coded_block_pattern = ZelUint8(sl.cbpY | sl.cbpC << 4);
    mb->mb_qp_delta = 0;
    if (sl.cbpY != 0 || sl.cbpC != 0 || intra16) {
        // The increment: the previous macroblock of the slice changed QP.
        ZelUint inc = 0;
        if (mbAddr > sh.first_mb_in_slice) {
            const ZelH264MbRecord &p = mb[-1];
            inc = p.mode != ZEL_H264_MB_PSKIP && p.mode != ZEL_H264_MB_IPCM && p.mb_qp_delta != 0 &&
                  (p.mode == ZEL_H264_MB_INTRA16x16 || p.coded_block_pattern != 0);
        }
        ZelInt32 delta = 0;
        const ZelUint ok = OnCopy(eng, [&](Engine &l) __attribute__((always_inline)) {
            return MbQpDelta(l, cc + ZEL_H264_CABAC_MB_QP_DELTA, inc, &delta);
        });
        if (!ok || delta < -26 || delta > 25)
            ZEL_CABAC_REFUSE("Invalid mb_qp_delta (%d)", delta);
        mb->mb_qp_delta = ZelInt8(delta);
        ctx->sliceQpY = ZelUint8((ctx->sliceQpY + 52 + delta) % 52);
    }

    // coded_block_flag terms: an intra macroblock counts a missing neighbour as coded.
    ZelUint8 *cy = nbr.cbfCacheY, *ccb = nbr.cbfCacheC[0], *ccr = nbr.cbfCacheC[1];
    ZelUint dcInc[3] = {nbr.cbfDcYCtxInc, nbr.cbfDcCbCtxInc, nbr.cbfDcCrCtxInc};
    if (!mb->base_mode_flag && mb->mode <= ZEL_H264_MB_IPCM) ZelH264CabacMissingNeighboursCoded(&nbr, hasA, hasB, dcInc);
    const ZelUint dcIncY = dcInc[0], dcIncCb = dcInc[1], dcIncCr = dcInc[2];

    ZelInt16 *luma = ctx->lumaCoefs, *cb = ctx->cbCoefs, *cr = ctx->crCoefs;
    ZelUint lumaStride = 16, chromaStride = 8;
    if (s->tcoeffImg != nullptr) {
        luma = s->tcoeffImg->lumaOriginS16 + mb->lumaOffset;
        cb = s->tcoeffImg->uOriginS16 + mb->chromaOffset;
        cr = s->tcoeffImg->vOriginS16 + mb->chromaOffset;
        lumaStride = s->tcoeffImg->lumaPitch;
        chromaStride = s->tcoeffImg->chromaPitch;
    }
    const ZelUint start = sh.scan_idx_start, end = sh.scan_idx_end;
    if (intra16 && start == 0)
        mb->codedBlockFlagDcY = ZelUint8(MbResidualBlock<16>(eng, cc, &zelH264CabacCatGroups[0], ctx->lumaDcCoefs, 4,
                                                             dcIncY | 15u << 16) &
                                         1u);
    const MbResidualJob job{mb, cc, luma, lumaStride, cb, cr, chromaStride, ctx->chromaDcCoefs, start, end};
    if (sl.cbpY != 0) {
        if (mb->transform_size_8x8_flag) LumaResidual8x8(eng, job, sl.cbpY, cy);
        else LumaResidual4x4(eng, job, sl.cbpY, intra16, cy);
    }
    if (sl.cbpC != 0) ChromaResidual(eng, job, sl.cbpC, dcIncCb, dcIncCr, ccb, ccr);
    return 2;
}

} // namespace

extern "C" {

ZelUint ZelGetResidualBlockCabac_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *cbfGroup, ZelUint cbfInc,
                                  ZelCabacContext *sigGroup, ZelCabacContext *lastGroup, ZelCabacContext *levelGroup,
                                  ZelInt16 *dst, ZelUint stride, ZelUint startIdx, ZelUint endIdx, ZelUint maxNumCoefs,
                                  ZelUint8 *count)
{
    ZEL_ASSERT(maxNumCoefs == 4 || maxNumCoefs == 16 || maxNumCoefs == 64, kFile);
    // An engine whose codIOffset is not below codIRange (data no encoder writes: the slice's
    // first nine bits 510 or 511) keeps growing its offset past the 16 bits it is stored in;
    // that stays the bit engine's, truncation and all. Otherwise codIOffset stays below
    // codIRange and the wide engine gives the same bins. It lives in registers across the
    // block's bins and goes back once, whatever the outcome.
    if (e->codIOffset >= e->codIRange) {
        return ZelGetResidualBlockCabacBitwise_(e, bs, cbfGroup, cbfInc, sigGroup, lastGroup, levelGroup, dst, stride,
                                                startIdx, endIdx, maxNumCoefs, count);
    }
    WideEngine engine(*e, *bs);
    const ZelUint r = ResidualBlock(engine, cbfGroup, cbfInc, sigGroup, lastGroup, levelGroup, dst, stride, startIdx,
                                    endIdx, maxNumCoefs, count);
    engine.Store(e, bs);
    return r;
}

ZelUint ZelGetResidualBlockCabacBitwise_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *cbfGroup,
                                         ZelUint cbfInc, ZelCabacContext *sigGroup, ZelCabacContext *lastGroup,
                                         ZelCabacContext *levelGroup, ZelInt16 *dst, ZelUint stride, ZelUint startIdx,
                                         ZelUint endIdx, ZelUint maxNumCoefs, ZelUint8 *count)
{
    ZEL_ASSERT(maxNumCoefs == 4 || maxNumCoefs == 16 || maxNumCoefs == 64, kFile);
    BitEngine engine{e, bs};
    return ResidualBlock(engine, cbfGroup, cbfInc, sigGroup, lastGroup, levelGroup, dst, stride, startIdx, endIdx,
                         maxNumCoefs, count);
}

ZelUint ZelCabacDecodeElements_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *cc, const ZelCabacElementOp *ops,
                                ZelUint n, ZelInt32 *values, ZelInt16 *coefs, ZelUint wide)
{
    if (!wide) {
        BitEngine eng{e, bs};
        return RunElements(eng, cc, ops, n, values, coefs);
    }
    // The macroblock parser's form: the contexts as bytes, on the read-ahead engine unless
    // codIOffset is not below codIRange.
    ZelH264CabacState states[ZEL_H264_CABAC_NUM_CONTEXTS];
    for (ZelUint i = 0; i < ZEL_H264_CABAC_NUM_CONTEXTS; ++i) states[i] = ZelH264CabacPackState(cc[i]);
    ZelUint done;
    if (e->codIOffset < e->codIRange) {
        WideEngine eng(*e, *bs);
        done = RunElements(eng, states, ops, n, values, coefs);
        eng.Store(e, bs);
    } else {
        BitEngine eng{e, bs};
        done = RunElements(eng, states, ops, n, values, coefs);
    }
    for (ZelUint i = 0; i < ZEL_H264_CABAC_NUM_CONTEXTS; ++i) cc[i] = ZelH264CabacUnpackState(states[i]);
    return done;
}

void ZelH264DecCabacStartSlice(ZelH264DecContext *ctx)
{
    ZelBitstream *bs = &ctx->slice.bitstream;
    if (bs->lastByteBit != 0) ZelH264GetBits(bs, 8 - bs->lastByteBit);
    // The contexts the slice type does not use keep their bytes.
    ZelH264CabacContexts &unpacked = ctx->slice.cabacContexts;
    for (ZelUint i = 0; i < ZEL_H264_CABAC_NUM_CONTEXTS; ++i)
        unpacked.ctx[i] = ZelH264CabacUnpackState(ctx->cabacStates[i]);
    ZelH264CabacInitContexts(&unpacked, ctx->slice.sh.slice_type, ctx->sliceQpY, ctx->slice.sh.cabac_init_idc);
    for (ZelUint i = 0; i < ZEL_H264_CABAC_NUM_CONTEXTS; ++i)
        ctx->cabacStates[i] = ZelH264CabacPackState(unpacked.ctx[i]);
    ZelCabacDecoderInit(&ctx->cabac, bs);
}

ZelUint ZelH264DecCabacSkipFlag(ZelH264DecContext *ctx)
{
    return Decide(&ctx->cabac, &ctx->slice.bitstream,
                  &ctx->cabacStates[ZEL_H264_CABAC_MB_SKIP + ctx->slice.nbr.mbSkipFlagCtxInc]);
}

ZelUint ZelH264DecCabacEndOfSlice(ZelH264DecContext *ctx)
{
    return ZelCabacDecodeTerminate(&ctx->cabac, &ctx->slice.bitstream);
}

void ZelH264DecCabacClearSkippedMb(ZelH264MbRecord *mb)
{
    std::memset(mb->mvdL0, 0, sizeof mb->mvdL0);
    std::memset(mb->codedBlockFlagsY, 0, sizeof mb->codedBlockFlagsY);
    std::memset(mb->codedBlockFlagsC, 0, sizeof mb->codedBlockFlagsC);
    std::memset(mb->motion_prediction_flag_l0, 0, sizeof mb->motion_prediction_flag_l0);
    mb->codedBlockFlagDcY = mb->codedBlockFlagDcCb = mb->codedBlockFlagDcCr = 0;
    mb->coded_block_pattern = 0;
    mb->mb_qp_delta = 0;
    mb->transform_size_8x8_flag = 0;
    mb->base_mode_flag = 0;
    mb->residual_prediction_flag = 0;
    mb->intra_chroma_pred_mode = 0;
}

ZelUint ZelGetMbDataCabac(ZelH264DecSLyrData *s, ZelH264DecContext *ctx, ZelUint32 mbAddr)
{
    ZelCabacDecoder *e = &ctx->cabac;
    ZelBitstream *bs = &ctx->slice.bitstream;
    ZelUint r;
    // The read-ahead engine in registers across the macroblock's bins, handed back once; an
    // engine whose codIOffset is not below codIRange stays the bit engine's (see
    // ZelGetResidualBlockCabac_).
    if (e->codIOffset < e->codIRange) {
        WideEngine eng(*e, *bs);
        r = MbDataCabac(eng, s, ctx, mbAddr);
        eng.Store(e, bs);
    } else {
        BitEngine eng{e, bs};
        r = MbDataCabac(eng, s, ctx, mbAddr);
    }
    if (r == 2 && bs->bitPos > 8 * bs->size) ZEL_CABAC_REFUSE("Invalid bitstream: the macroblock runs past the data");
    return r != 0;
}

} // extern "C"
