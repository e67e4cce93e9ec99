/*
 * Picks the quantiser index for one picture of a spatial layer and leaves it in the rate
 * controller and the layer. The VP9 words are copied out of the controller, changed locally during
 * the call and copied back at its exits. A fixed method only adds a delta; the frame-based ones
 * settle the buffer account, take early exits for first and intra pictures, correct the bit
 * target, run the logarithmic model and clamp its result. Temporal layer 0 must have its account
 * settled before the excess is shared out, since the target correction reads those shares.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9EncFrameQp.h"

#include <algorithm>
#include <cstring>

#include "Os/ZelLog.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncoderConfig.h"

namespace {

constexpr char kFile[] = "ZelVp9EncFrameQp.cpp";
constexpr ZelInt32 kFixedQp = 0, kFrameBased1 = 2, kFrameBased2 = 3;
constexpr ZelInt64 kOne = 1 << 20;      // 1.0 in Q20

// Load and store copy the whole struct with memcpy, so a larger struct would run past the state
// array.
static_assert(sizeof(ZelVp9RcWords) <= sizeof(ZelRC::encoderState), "the VP9 words fit the encoder's state");

// 16384 x 2^(i / 6), rounded: the quantiser step of index i on the 0..51 scale.
constexpr ZelInt64 kQStep[52] = {
    16384,   18390,   20643,   23170,   26008,   29193,   32768,   36781,   41285,   46341,   52016,
    58386,   65536,   73562,   82570,   92682,   104032,  116772,  131072,  147123,  165140,  185364,
    208064,  233544,  262144,  294247,  330281,  370728,  416128,  467088,  524288,  588493,  660561,
    741455,  832255,  934175,  1048576, 1176987, 1321123, 1482910, 1664511, 1868350, 2097152, 2353974,
    2642246, 2965821, 3329021, 3736700, 4194304, 4707947, 5284492, 5931642};

// Offsets added to the last index to bound the next one; the initialisers below list upper first.
struct Window {
    ZelInt32 upper, lower;
};
// By temporal layer: FrameBased2, FrameBased1 with Q at most 139, FrameBased1 above.
constexpr Window kWindows[3][3] = {
    {{15, -15}, {50, -10}, {50, -25}}, {{15, -15}, {50, -10}, {50, -25}}, {{10, -10}, {30, -10}, {30, -15}}};
// By temporal layer: with a calm picture, a last index at or above this may not rise while the
// buffer is under 15/8 of its band, and one below it may not fall once the buffer is over a
// quarter band.
constexpr ZelInt32 kFb2Threshold[3] = {135, 145, 150};

// The FrameBased2 intra index of the lowest layer: the first row whose bound the free buffer
// room stays below, by the layer's 8x8 unit count.
constexpr ZelInt32 kIntraIndex[7] = {180, 160, 150, 140, 130, 120, 110};
constexpr ZelInt64 kIntraBound[3][7] = {{10000, 25000, 50000, 75000, 100000, 150000, 200000},
                                        {10000, 50000, 100000, 150000, 200000, 300000, 400000},
                                        {20000, 100000, 200000, 300000, 400000, 600000, 800000}};

template <typename T> T Clamp(T x, T lo, T hi) { return std::min(std::max(x, lo), hi); }

ZelInt32 IntraIndexLowest(ZelUint32 numMis, ZelInt64 room)
{
    // With 1200 units and 60000 bits of room, column 0 is searched: 60000 is not below 50000 but
    // is below 75000, giving 140. Negative room gives 180, and room past the last bound gives 100.
    const int column = numMis <= 1601 ? 0 : numMis <= 4801 ? 1 : 2;
    for (int row = 0; row < 7; ++row)
        if (room < kIntraBound[column][row]) return kIntraIndex[row];
    return 100;
}

// Bits that `frames` pictures at the layer's rate drain from its buffer; the product of frames
// and rate is a 32-bit word.
ZelInt64 DrainedBits(ZelInt32 frames, const ZelRC *rc)
{
    const ZelUint32 product = ZelUint32(frames) * rc->bitrate;
    // Widened before the multiplication because the interval is in nanoseconds: 3 frames at 300000
    // bit/s and 33333333 ns give 29999 bits.
    return ZelInt64(product) * rc->frameInterval / 1000000000;
}

ZelInt32 ToInt32(ZelInt64 v) { return ZelInt32(Clamp<ZelInt64>(v, INT32_MIN, INT32_MAX)); }

// The index that the bits and activity model gives (before the windows), with the carry of its
// rounding kept per temporal layer.
ZelInt32 ModelIndex(ZelVp9RcWords *w, ZelInt32 t, ZelInt32 q, ZelInt64 bits, ZelInt64 target, ZelInt64 rc, bool narrow)
{
    // B over T in Q20; B is kept within 6 T, past the ratio's own bound, so B x 2^20 fits.
    bits = Clamp<ZelInt64>(bits, 0, 6 * target);
    // The target must be at least 1 here; the caller raises it before the call.
    ZelInt64 x = bits * kOne / target;
    // Bounds of 0.3 to 3.0, or 0.2 to 5.0 when not narrow. The positive lower bound also keeps the
    // divisor in the root below above zero.
    x = narrow ? Clamp<ZelInt64>(x, 314572, 3145728) : Clamp<ZelInt64>(x, 209715, 5242880);
    ZelInt64 s = x >> 1;
    // Newton's iteration for the square root in Q20. The root is why a doubling of bits moves the
    // index by 15 while a doubling of activity moves it by 30.
    for (int k = 0; k < 32; ++k) s = (s + x * kOne / s) >> 1;
    // Maps the 0..255 index to the 0..51 scale, about five units per step: 100 gives 337428 >> 14
    // = 20.
    const ZelInt32 i = Clamp<ZelInt32>((ZelInt32(ZelInt16(q)) * 3276 + 9828) >> 14, 0, 51);
    const ZelInt64 m = (rc * s * 4096 + (ZelInt64(1) << 31)) >> 32;
    // Step 0 at ratio 1.0 gives 2^18, whose logarithm times 30 is the 540 subtracted at the end.
    // Step 20 comes out as 640 - 540 = 100.
    const ZelInt64 v = (kQStep[i] * 16 * m + (1 << 19)) >> 20;
    const ZelInt64 d = 30 * ZelRCLog2Q20(v) - w->tlQpResidue[t];
    const ZelInt64 up = (d + kOne - 1) >> 20;
    // Rounding is upward and the surplus is taken off the next picture of this temporal layer, so
    // it does not accumulate: a steady 100.25 yields 101, 100, 100, 100.
    w->tlQpResidue[t] = up * kOne - d;
    return ZelInt32(up - 540);
}

// Resets the working temporal shares to the configured ones; whether any moved.
bool RestoreShares(ZelRC *rc)
{
    bool moved = false;
    for (int k = 0; k < 4; ++k) {
        if (rc->shares[k] != rc->defaultShares[k]) {
            rc->shares[k] = rc->defaultShares[k];
            moved = true;
        }
    }
    // A true result tells the caller that targets computed from the previous shares are stale.
    return moved;
}

ZelInt32 Store(ZelRC *rc, ZelVp9EncSLyrData *layer, const ZelVp9RcWords *w, ZelInt32 index)
{
    // Index 0 would make a lossless picture, which this encoder does not write.
    index = std::max(index, 1);
    rc->frameQp = index;
    // Graceful degradation weighs the layer's load by the index of its latest picture.
    rc->degradationQp = index;
    layer->qIdx = ZelUint8(index & 0xff);
    ZelVp9RcStore(rc, w);
    return ZEL_VP9_STATUS_Ok;
}

} // namespace

// Works on a copy: changes to the words reach the controller only through the matching store.
void ZelVp9RcLoad(const ZelRC *rc, ZelVp9RcWords *words) { std::memcpy(words, rc->encoderState, sizeof *words); }

void ZelVp9RcStore(ZelRC *rc, const ZelVp9RcWords *words) { std::memcpy(rc->encoderState, words, sizeof *words); }

ZelInt32 ZelRCGetFrameQpForVp9(ZelRC *rc, ZelVp9EncSLyrData *layer, ZelInt32 tempMode, const ZelGd *gd, ZelInt32 sId,
                               ZelInt32 recTId)
{
    ZelVp9RcWords w;
    ZelVp9RcLoad(rc, &w);
    w.recTId = recTId;
    w.qIdxSum = 0;
    const bool intra = layer->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA;
    const ZelInt32 delta = intra ? 0 : layer->qpDelta;
    const ZelInt32 mode = rc->method;
    // The frame-based paths read targetBits later, so it is filled first; the fixed method needs
    // no target.
    if (mode != kFixedQp) ZelRCCalculateTargetFrameBits_(rc, tempMode, sId, 0);
    ZEL_LOG_INFO(zelVp9EncoderStsLogCategory, kFile, "Current spatial layer (%d) rate = %d bps, for fps = %d", sId,
                 ZelInt32(rc->bitrate), rc->frameInterval > 0 ? ZelInt32(1000000000 / rc->frameInterval) : 0);
    // The layer's index is both input and output, so it must be set again for each picture: 150
    // with delta 10 becomes 160, and a second call would make it 170.
    if (mode == kFixedQp) return Store(rc, layer, &w, Clamp(ZelInt32(layer->qIdx) + delta, rc->qpMin, rc->qpMax));
    if (mode != kFrameBased1 && mode != kFrameBased2) {
        layer->qIdx = ZelUint8(rc->frameQp & 0xff);
        ZelVp9RcStore(rc, &w);
        return ZEL_VP9_STATUS_UnknownError;
    }
    const bool fb2 = mode == kFrameBased2;
    const ZelInt32 t = Clamp<ZelInt32>(layer->tId, 0, 3);
    // Per-layer arrays have four entries but the window and threshold tables have three rows, so
    // layer 3 shares the row of layer 2.
    const ZelInt32 tw = std::min<ZelInt32>(t, 2); // the windows' and shares' row
    const bool snapshot = t == 0 && layer->syntheticCoding && layer->sceneChange >= 2;
    // Index, activity and bits switch to the snapshot together, so the model compares against one
    // consistent reference.
    const ZelInt32 q = snapshot ? w.snapAvgQp : rc->layerQpInit[t];
    const ZelInt64 lastSad = snapshot ? w.snapAvgSad : rc->layerInitial250[t];
    const ZelInt64 lastBits = snapshot ? w.snapFrameBits : w.tlFrameBits[t];
    ZelInt64 level = 0;
    if (fb2) {
        if (t == 0 && w.m3FrameCount != 0) {
            // Adds the bits booked since the last base picture and removes what the rate drained:
            // 50000 + 1000 - 29999 = 21001. Both counters are then cleared so nothing is booked
            // twice.
            rc->bufferLevel =
                ToInt32(std::max<ZelInt64>(0, ZelInt64(rc->bufferLevel) + w.m3BitSum - DrainedBits(w.m3FrameCount, rc)));
            w.m3FrameCount = w.m3BitSum = 0;
        }
        ZelRC *u = t == 0 && layer->upper != nullptr ? layer->upper->rc : nullptr;
        if (u != nullptr && ZelInt64(rc->bufferLevel) > 15 * ZelInt64(rc->bufferBand) / 8) {
            ZelVp9RcWords uw;
            ZelVp9RcLoad(u, &uw);
            if (uw.m3SkipCount != 0) {
                // Half of what the upper layer's skipped pictures would drain moves to its
                // account, limited to the level held here. Two pictures at 300000 bit/s give 19999
                // / 2 = 9999. Clearing the skip count makes this a single payment.
                const ZelInt64 v = DrainedBits(uw.m3SkipCount, u) / 2;
                uw.m3SkipCount = 0;
                if (rc->bufferLevel < v) {
                    uw.m3BitSum = ToInt32(ZelInt64(uw.m3BitSum) + rc->bufferLevel);
                    rc->bufferLevel = 0;
                } else {
                    uw.m3BitSum = ToInt32(ZelInt64(uw.m3BitSum) + v);
                    rc->bufferLevel = ToInt32(rc->bufferLevel - v);
                }
                ZelVp9RcStore(u, &uw);
            }
        }
        level = rc->bufferLevel;
        const ZelInt64 e = level - rc->bufferBand;
        if (e > 0) {
            // An excess of 40000 splits into 24000, 8000 and 4000; the last is half of the
            // remaining fifth.
            w.excessShare[0] = ToInt32(6 * e / 10);
            w.excessShare[1] = ToInt32(e / 5);
            w.excessShare[2] = ToInt32((e - e / 5 - 6 * e / 10) >> 1);
        } else {
            w.excessShare[0] = w.excessShare[1] = w.excessShare[2] = 0;
        }
    }
    // Checked after the account is settled, so a first picture still updates the buffer although
    // its index ignores it.
    if (w.frameCount == 0) return Store(rc, layer, &w, rc->qpInit);
    if (intra) {
        ZelInt32 c = 130;
        if (fb2) {
            const ZelRC *lower = layer->sLyrDataRl != nullptr ? layer->sLyrDataRl->rc : nullptr;
            // The lower layer's index must already be chosen for this picture. On the lowest
            // layer, a fuller buffer leaves less room and forces a coarser index.
            c = sId == 0 || lower == nullptr ? IntraIndexLowest(layer->numMis, 2 * ZelInt64(rc->bufferBand) - level)
                                             : lower->frameQp + 10;
        }
        return Store(rc, layer, &w, std::min(std::max(q + 10, c), rc->qpMax));
    }
    // Activity of the picture against the layer's last one.
    ZelUint32 sadTotal = 0;
    if (layer->mbSad != nullptr)
        for (ZelUint32 k = 0; k < layer->numMbs; ++k) sadTotal += layer->mbSad[k];
    w.sadTotal = sadTotal;
    // The floor of 10 also covers a layer without block SADs.
    const ZelUint32 avgSad = std::max<ZelUint32>(layer->numMbs != 0 ? sadTotal / layer->numMbs : 0, 10);
    rc->initial750 = ZelInt32(avgSad);
    const ZelInt64 ratio = w.frameCount < 5 ? kOne : ZelInt64(avgSad) * kOne / std::max<ZelInt64>(lastSad, 1);
    // Temporal shares.
    const ZelInt32 dropLevel = gd != nullptr ? gd->temporalLevel : 0;
    if (dropLevel != 0) rc->shareRequest = 4;
    if (t == 0 && rc->shareRequest != 1 && w.atba) {
        ZelRCUpdateLayerShares(rc, tempMode, sId, 0);
    } else if (!w.atba && RestoreShares(rc)) {
        // The targets filled at the start of the call used the old shares, so they are computed
        // again before being read.
        ZelRCCalculateTargetFrameBits_(rc, tempMode, sId, 0);
    }
    // The picture's target after the buffer correction.
    ZelInt64 target = rc->targetBits[t];
    if (t == 0 && w.baseLayerDouble == 1) target >>= 1;
    // Activity counts for no less than 0.7, and for no more than 3.3 unless the content is
    // synthetic.
    ZelInt64 rcBound = std::max<ZelInt64>(ratio, 734003);
    if (!layer->syntheticCoding) rcBound = std::min<ZelInt64>(rcBound, 3460300);
    const ZelInt64 a = (target * 629145 + (1 << 19)) >> 20;
    if (fb2) {
        // The cut is the smallest of 60% of the target, this layer's excess share and 10000 bits;
        // temporal layer 3 has no share.
        if (level > rc->bufferBand && t < 3) target -= std::min<ZelInt64>({a, w.excessShare[t], 10000});
    } else {
        // A negative buffer level raises the target here; either way the change stays within 60%.
        target -= Clamp<ZelInt64>(rc->bufferLevel, -a, a);
    }
    if (target <= 0) target = 1;
    w.frameTargetBits = ToInt32(target);
    // The reference drop level is 0 and nothing raises it: the narrow bounds hold while no
    // temporal level is dropped.
    const bool narrow = dropLevel == 0 && !layer->syntheticCoding;
    // Call once per picture, because it advances the rounding carry.
    const ZelInt32 qp = ModelIndex(&w, t, q, lastBits, target, rcBound, narrow);
    ZelInt64 index;
    const ZelInt64 band = rc->bufferBand;
    if (fb2) {
        const Window win = kWindows[tw][0];
        ZelInt64 q1 = Clamp<ZelInt64>(qp, q + win.lower, q + win.upper);
        const ZelInt32 h = kFb2Threshold[tw];
        if (avgSad < 800) {
            if (level < 15 * band / 8 && q >= h)
                q1 = Clamp<ZelInt64>(q1, q - 15, q);
            else if (level > band / 4 && q < h)
                q1 = Clamp<ZelInt64>(q1, q, q + 15);
        } else if (level < 15 * band / 8) {
            q1 = Clamp<ZelInt64>(q1, q - 15, q);
        }
        if (t > 0 && q1 <= rc->layerQpInit[0] + 5) q1 += 10;
        // Added after the windows, so a buffer of two bands or more can push the index beyond
        // them.
        index = level >= 2 * band ? q1 + 15 : q1;
    } else {
        ZelInt64 q1 = qp;
        if (!layer->syntheticCoding) {
            const Window win = kWindows[tw][q <= 139 ? 1 : 2];
            q1 = Clamp<ZelInt64>(qp, q + win.lower, q + win.upper);
        }
        index = rc->bufferLevel > band ? q1 + 15 : rc->bufferLevel >= rc->negativeBufferBand ? q1 : q1 - 5;
    }
    w.qIdxWide = ZelInt32(Clamp<ZelInt64>(index, rc->qpMin, rc->qpMax));
    index = Clamp<ZelInt64>(index, rc->qpLow, rc->qpHigh);
    // Applied after the range clamp: a higher temporal layer is never quantised more finely than
    // the last base-layer index.
    if (t > 0 && index < rc->layerQpInit[0]) index = rc->layerQpInit[0];
    if (w.frameCount > 4 && t == 2) {
        const ZelInt64 g = w.altShares ? ZelInt64(rc->layerQpInit[2]) - rc->layerQpInit[0] : index - rc->layerQpInit[0];
        const ZelInt64 limit = w.altShares ? 16 : 31;
        // Requests a share change from the gap to the base layer: 35 with limit 31 gives 3, 9 or
        // less gives 2. The 1 in between stops the next base picture from updating shares.
        rc->shareRequest = g >= limit ? 3 : g <= 9 ? 2 : 1;
    }
    return Store(rc, layer, &w, ZelInt32(index));
}
