/*
 * Turns a picture format into a bit rate by interpolating a table, and divides a layer's bits over
 * the frame slots of a temporal period. Construction comes first and leaves default shares and a
 * small starting rate in the record. The caller then writes the real rate and frame interval and
 * either runs the split directly or sets a share request and calls the share update, which moves
 * the shares and ends in the same split. The split reads the record as it stands, so a changed
 * rate, interval or share shows in the targets only after another run. The bit-rate model, the
 * logarithm and the QP functions work on their arguments alone.
 */
#include "Video/CodecCommon/ZelRateControl.h"

#include <algorithm>
#include <cstring>

#include "Os/ZelAssert.h"

namespace {

constexpr const char *kFile = "Video/CodecCommon/ZelRateControl";
constexpr ZelInt64 kSecond = 1000000000;

// Reference points: macroblocks per second at 30 fps of 160x120 ... 1920x1080.
constexpr ZelUint32 kPoints[6] = {2250, 9000, 11880, 36000, 108000, 243000};
// [kind][codec]: the rates at the reference points, then the floor (bit/s).
constexpr ZelUint32 kTable[2][4][7] = {
    {{50000, 100000, 200000, 320000, 1000000, 1900000, 50000},
     {25000, 50000, 100000, 160000, 500000, 950000, 25000},
     {58000, 115000, 230000, 368000, 1180000, 2280000, 50000},
     {50000, 100000, 200000, 320000, 1000000, 1900000, 50000}},
    {{230000, 500000, 670000, 950000, 2000000, 4000000, 110000},
     {230000, 400000, 500000, 650000, 1500000, 3000000, 55000},
     {230000, 500000, 670000, 950000, 2000000, 4000000, 110000},
     {230000, 500000, 670000, 950000, 2000000, 4000000, 110000}},
};

// log2(1 + 2^-(i+1)) x 2^32, rounded.
constexpr ZelInt64 kLog2Steps[19] = {2512394810, 1382670639, 729822324, 375650043, 190671291, 96069025, 48220695,
                                     24157255,   12090400,   6048149,   3024812,   1512591,   756342,   378182,
                                     189094,     94548,      47274,     23637,     11819};

// A four-frame period holds one TL0, one TL1 and two TL2 frames: 629145 + 209715 + 2 x 104857 =
// 1048574, just under 1.0. The share moves below keep this weighted sum.
constexpr ZelInt32 kShareTl0 = 629145, kShareTl1 = 209715, kShareTl2 = 104857; // 0.6, 0.2, 0.1
constexpr ZelInt32 kShareStep = 52428;                                        // 0.05
constexpr ZelInt32 kShareTl0Floor = 209715;                                   // 0.2
constexpr ZelInt32 kShareEven = 262144;                                       // 0.25

// A Q20 product, rounded.
ZelInt64 Q(ZelInt64 x, ZelInt64 s)
{
    // 524288 is half of 2^20, so the shift rounds to nearest: 39999 x 0.6 = 23999.4 gives 23999.
    return (x * s + 524288) >> 20;
}

// Bits of a temporal period of `frames` frames at the record's rate and interval; the frame count
// multiplies the rate as a 32-bit product first.
ZelUint32 PeriodBits(const ZelRC *rc, ZelUint32 frames)
{
    const ZelUint32 rate = frames * rc->bitrate;
    // The division cuts the fraction: 4 frames at 300000 bit/s and 33333333 ns give 39999 bits,
    // not 40000. The 64-bit operands hold the product with the nanoseconds.
    return static_cast<ZelUint32>(static_cast<ZelUint64>(rate) * static_cast<ZelUint64>(rc->frameInterval) /
                                  static_cast<ZelUint64>(kSecond));
}

ZelUint32 QBits(ZelInt64 x, ZelInt32 s)
{
    return static_cast<ZelUint32>(Q(x, s));
}

bool LowestInLowFrameRate(const ZelRC *rc)
{
    return rc->lowFrameRateMode && rc->lowerLayer == nullptr;
}

// The lowest layer at a low frame rate keeps 288 bits of the period aside, gives the last TL2
// slot 144 and moves what the first slots leave to TL0 and the `second` slot.
void LowFrameRateSplit(ZelRC *rc, ZelUint32 period, int second, int fixed, bool secondTl0)
{
    // With a period of 39999, p is 39711. TL0 first gets 23827 and the `second` slot 7942.
    const ZelInt64 p = static_cast<ZelInt64>(period) - 288;
    const ZelInt32 *s = rc->shares;
    rc->periodBits = static_cast<ZelUint32>(p);
    rc->targetBits[0] = QBits(p, s[0]);
    // In the layout with two TL0 slots, slot 1 keeps this plain share; the surplus below goes to
    // slot 0 only.
    if (secondTl0) rc->targetBits[1] = QBits(p, s[0]);
    rc->targetBits[second] = QBits(p, s[2]);
    rc->targetBits[fixed] = 144;
    // 432 is the 288 set aside plus the fixed slot's 144. In the example rest is 39999 - 432 -
    // 23827 = 15740, and extra is 15740 - 7942 = 7798.
    const ZelInt64 rest = static_cast<ZelInt64>(period) - 432 - static_cast<ZelInt64>(rc->targetBits[0]);
    const ZelInt64 extra = rest - static_cast<ZelInt64>(rc->targetBits[second]);
    // Without a surplus the plain shares stand. Otherwise TL0 takes its share of it, 4679, and
    // `second` gets the remainder by subtraction, so no bit is lost to rounding: 28506 + 11061 +
    // 144 = 39711, exactly p.
    if (extra > 0) {
        const ZelInt64 o = Q(extra, s[0]);
        rc->targetBits[0] = static_cast<ZelUint32>(rc->targetBits[0] + o);
        rc->targetBits[second] = static_cast<ZelUint32>(rest - o);
    }
}

} // namespace

extern "C" {

ZelUint32 ZelVideoCodecCommonGetBitRate(ZelUint codec, ZelUint kind, ZelUint width, ZelUint height, ZelInt64 frameInterval,
                                        ZelInt level, ZelUint percentage)
{
    if (codec > 3 || kind > 1) return 0;
    const ZelUint32 *t = kTable[kind][codec];
    // A frame interval of 0 or less (no frame rate) counts as 30 frames per second.
    const ZelInt64 interval = frameInterval > 0 ? frameInterval : kSecond / 30;
    // Rounds to the nearest whole rate, so 33333333 ns counts as 30 and skips both frame-rate
    // corrections below.
    const ZelInt64 fps = frameInterval > 0 ? (kSecond + (interval >> 1)) / interval : 30;
    // A macroblock has 256 pixels, hence the shift by 8. The 30 is fixed because the table is laid
    // out for 30 fps; the real frame rate is applied afterwards.
    const ZelUint32 mb = (static_cast<ZelUint32>(width * height * 30u)) >> 8;
    ZelUint32 r;
    if (mb <= kPoints[0]) {
        // The unsigned difference wraps when mb is below the point, and the wrapped product and
        // sum still give the right subtraction modulo 2^32. For 30 macroblocks in the first row:
        // 50000 - 2220 x 22 = 1160, which the floor later replaces.
        r = t[0] + (mb - kPoints[0]) * (t[0] / kPoints[0]);
    } else if (mb > kPoints[5]) {
        // Past the last point the slope is the last rate divided by the last point, 1900000 /
        // 243000 = 7, not the slope between the last two points.
        r = t[5] + (mb - kPoints[5]) * (t[5] / kPoints[5]);
    } else {
        int i = 1;
        while (mb > kPoints[i]) ++i;
        // Interpolates down from the upper point with a whole-number slope. For 6750 macroblocks
        // in the first row the slope is 50000 / 6750 = 7, so r = 100000 - 2250 x 7 = 84250.
        r = t[i] + (mb - kPoints[i]) * ((t[i] - t[i - 1]) / (kPoints[i] - kPoints[i - 1]));
    }
    if (fps >= 31) {
        // The inner quotient is the bits of one frame at rate r. At 60 fps 1000000 becomes 2000000
        // - 30 x 16666 = 1500020, and the result stays below 2r however short the interval.
        r = static_cast<ZelUint32>(2 * static_cast<ZelUint64>(r) -
                                   30 * (static_cast<ZelUint64>(r) * static_cast<ZelUint64>(interval) / kSecond));
    } else if (fps <= 29) {
        const ZelInt64 m = static_cast<ZelInt64>(static_cast<ZelUint64>(r) * kSecond / static_cast<ZelUint64>(interval));
        const ZelInt64 thirty = static_cast<ZelUint32>(30u * r);
        // Takes off 0.6 of the relative gap to 30 fps: at 15 fps 320000 loses (9600000 - 4800000)
        // / 50 = 96000 and becomes 224000.
        r = static_cast<ZelUint32>(static_cast<ZelInt64>(r) - (thirty - m) / 50);
    }
    if (level >= 3) {
        r = r + (15 * r + 50) / 100;
    } else if (level <= 1) {
        r = r - (13 * r + 50) / 100;
    }
    if (kind == ZEL_VIDEO_BITRATE_Maximum && percentage != 0) r = (percentage * r + 50) / 100;
    // The floor comes last, so neither the level nor the percentage can push the result under it.
    // The change to kbit/s cuts the fraction.
    return std::max(r, t[6]) / 1000;
}

ZelRC *ZelRCConstruct(ZelRC *rc, ZelInt32 method, ZelInt32 temporalMode, ZelInt32 qpInit, ZelInt32 secondQpInit,
                      ZelInt32 qpMin, ZelInt32 qpMax, ZelInt32 lowerQpLimit, ZelInt32 upperQpLimit, ZelInt32 layerIndex,
                      ZelInt32 lastValue)
{
    // The encoder-owned words start at 0 too: nothing of the record is left unset.
    std::memset(static_cast<void *>(rc), 0, sizeof *rc);
    static constexpr ZelUint32 kTargets[4][4] = {{6, 0, 0, 0}, {13, 13, 0, 0}, {16, 5, 3, 0}, {16, 16, 5, 3}};
    // These are the bits of 1, 2, 4 and 4 frames at the defaults set below, 100 bit/s and 66666666
    // ns: 6.67, 13.3 and 26.7, cut.
    static constexpr ZelUint32 kPeriods[4] = {6, 13, 26, 26};
    // This check must precede the table lookups, which use temporalMode - 1 as their index.
    if (temporalMode < 1 || temporalMode > 4) ZelAssertionFailed("0", "ZelRCConstruct", kFile, __LINE__);
    const int m = temporalMode - 1;
    rc->periodBits = kPeriods[m];
    rc->layerIndex = layerIndex;
    rc->lastValue = lastValue;
    rc->frameQp = rc->degradationQp = rc->encoderQp = secondQpInit;
    rc->method = method;
    rc->qpInit = qpInit;
    rc->bitrate = 100;
    rc->qpHigh = upperQpLimit;
    rc->qpLow = lowerQpLimit;
    rc->frameInterval = 66666666;
    rc->qpMin = qpMin;
    rc->qpMax = qpMax;
    for (int i = 0; i < 4; ++i) {
        rc->targetBits[i] = kTargets[m][i];
        rc->referenceTargetBits[i] = kTargets[m][i];
        rc->layerInitial250[i] = 250;
        rc->layerInitial6000[i] = 6000;
        rc->layerInitial15000[i] = 15000;
        rc->layerQpInit[i] = qpInit;
    }
    rc->initial750 = 750;
    // 131072 is 0.125 in Q20, so method 3 gets a band of 13 at 100 bit/s and the other methods 5.
    rc->bufferBand = static_cast<ZelInt32>(Q(rc->bitrate, method == 3 ? 131072 : kShareStep));
    rc->negativeBufferBand = -rc->bufferBand;
    const ZelInt32 shares[4] = {kShareTl0, kShareTl0, kShareTl1, kShareTl2};
    std::copy(shares, shares + 4, rc->shares);
    std::copy(shares, shares + 4, rc->defaultShares);
    rc->maxTl0Share = kShareTl0;
    rc->minTl2Share = kShareTl2;
    rc->initial250 = 250;
    rc->initialFirstTarget = static_cast<ZelInt32>(kTargets[m][0]);
    rc->firstQpInit = qpInit;
    rc->initial37 = 37;
    rc->longTermQp = 50000;
    return rc;
}

// The record lives in the caller's memory and construction allocates nothing, so there is nothing
// to release.
void ZelRCDestruct(ZelRC *) {}

// Takes effect at the next split; the current targets stay as they are.
void ZelRCSetLowFrameRateMode(ZelRC *rc, ZelBool flag)
{
    rc->lowFrameRateMode = flag;
}

void ZelRCSetEnhancementLayerSwitch(ZelRC *rc, ZelInt32 value)
{
    rc->enhancementLayerSwitch = value;
}

void ZelRCCalculateTargetFrameBits_(ZelRC *rc, ZelInt32 temporalMode, ZelInt32, ZelBool treatTl1asTl0)
{
    const ZelInt32 *s = rc->shares;
    switch (temporalMode) {
    case 1: {
        const ZelUint32 p = PeriodBits(rc, 1);
        rc->periodBits = p;
        rc->targetBits[0] = p;
        break;
    }
    case 2: {
        const ZelUint32 p = PeriodBits(rc, 2);
        rc->periodBits = p;
        // A two-frame period has no TL2, so each of its frames also takes one TL2 share: 0.7 and
        // 0.3. With TL1 treated as TL0, slot 1 holds the TL0 size and the TL1 size moves to slot
        // 2.
        const ZelUint32 a = QBits(p, s[0] + s[3]), b = QBits(p, s[2] + s[3]);
        rc->targetBits[0] = a;
        rc->targetBits[1] = treatTl1asTl0 ? a : b;
        rc->targetBits[2] = treatTl1asTl0 ? b : 0;
        rc->targetBits[3] = 0;
        break;
    }
    case 3: {
        const ZelUint32 p = PeriodBits(rc, 4);
        rc->periodBits = p;
        if (!rc->lowFrameRateMode) {
            rc->targetBits[0] = QBits(p, s[0]);
            rc->targetBits[1] = QBits(p, s[2]);
            rc->targetBits[2] = QBits(p, s[3]);
            rc->targetBits[3] = QBits(p, s[3]);
        } else if (rc->lowerLayer != nullptr) {
            // Slot 3 is not written in this case and keeps its earlier value.
            rc->targetBits[0] = QBits(p, s[0]);
            rc->targetBits[1] = QBits(p, s[2]);
            rc->targetBits[2] = QBits(p, s[3]);
        } else {
            LowFrameRateSplit(rc, p, 1, 2, false);
        }
        break;
    }
    case 4: {
        ZEL_ASSERT_TEXT(treatTl1asTl0, "treatTl1asTl0", "ZelRCCalculateTargetFrameBits_", kFile);
        const ZelUint32 p = PeriodBits(rc, 4);
        rc->periodBits = p;
        if (!LowestInLowFrameRate(rc)) {
            // The slots are TL0, a second TL0, TL1 and TL2. Together they exceed the period, so
            // they are sizes per kind of frame and not a partition of it.
            rc->targetBits[0] = QBits(p, s[0]);
            rc->targetBits[1] = QBits(p, s[0]);
            rc->targetBits[2] = QBits(p, s[2]);
            rc->targetBits[3] = QBits(p, s[3]);
        } else {
            LowFrameRateSplit(rc, p, 2, 3, true);
        }
        break;
    }
    default:
        rc->periodBits = PeriodBits(rc, 1);
        ZelAssertionFailed("0", "ZelRCCalculateTargetFrameBits_", kFile, __LINE__);
    }
    // All four slots are copied, including one that the split left alone.
    if (rc->copyDisabled == 0) std::copy(rc->targetBits, rc->targetBits + 4, rc->referenceTargetBits);
    rc->bufferBand = static_cast<ZelInt32>(Q(rc->bitrate, rc->method == 3 ? 131072 : kShareStep));
    rc->negativeBufferBand = -rc->bufferBand;
}

ZelBool ZelRCUpdateLayerShares(ZelRC *rc, ZelInt32 temporalMode, ZelInt32 unused, ZelBool treatTl1asTl0)
{
    ZelInt32 *s = rc->shares;
    switch (rc->shareRequest) {
    case 0:
        s[0] = s[1] = rc->defaultShares[0];
        s[2] = rc->defaultShares[2];
        s[3] = rc->defaultShares[3];
        break;
    case 2: {
        // The step is cut to the room left under the maximum. At the maximum d is 0 and e is (0 +
        // 1) / 3 = 0, so nothing moves.
        const ZelInt32 d = s[0] + kShareStep > rc->maxTl0Share ? rc->maxTl0Share - s[0] : kShareStep;
        // A period has three frames outside TL0, one TL1 and two TL2, so each bears a third: d =
        // 52428 gives e = 17476 and the weighted sum is unchanged.
        const ZelInt32 e = (d + 1) / 3;
        s[0] += d, s[1] += d, s[2] -= e, s[3] -= e;
        break;
    }
    case 3: {
        const ZelInt32 d = s[0] - kShareStep < kShareTl0Floor ? s[0] - kShareTl0Floor : kShareStep;
        const ZelInt32 e = (d + 1) / 3;
        s[0] -= d, s[1] -= d, s[2] += e, s[3] += e;
        break;
    }
    // A request of 1, which the update itself leaves behind, lands here too, so the caller has to
    // set a request before each call to avoid even shares.
    default: s[0] = s[1] = s[2] = s[3] = kShareEven; break;
    }
    if (rc->lowFrameRateMode && rc->lowerLayer != nullptr && s[3] > rc->minTl2Share) {
        const ZelInt32 excess = s[3] - rc->minTl2Share;
        // Two TL2 frames give up the excess, and TL0 and TL1 take one excess each. s[1] mirrors
        // s[0], so the weighted sum holds.
        s[0] += excess, s[1] += excess, s[2] += excess;
        s[3] = rc->minTl2Share;
    }
    ZelRCCalculateTargetFrameBits_(rc, temporalMode, unused, treatTl1asTl0);
    rc->shareRequest = 1;
    return true;
}

ZelInt64 ZelRCLog2Q20(ZelInt64 x)
{
    // The result for x = 1 is 0, so 1 marks input that has no logarithm.
    if (x <= 0) return 1;
    ZelInt64 e = 0;
    while (x >= (ZelInt64(1) << 21)) x >>= 1, ++e;
    while (x < (ZelInt64(1) << 20)) x <<= 1, --e;
    ZelInt64 acc = 0;
    for (int i = 0; i < 19; ++i) {
        // x now lies in [1, 2) in Q20. Each round tries the factor 1 + 2^-(i+1), divides it out
        // when x is larger and adds its logarithm, so acc approaches log2 of the fraction. A power
        // of two takes no factor and comes out exact.
        const ZelInt64 d = (ZelInt64(1) << 20) + ((ZelInt64(1) << 19) >> i);
        if (x > d) {
            x = (x << 20) / d;
            acc += kLog2Steps[i] >> 12;
        }
    }
    // e counts the shifts against 2^20, so the last term adds back the 20 fraction bits: x = 1 has
    // e = -20 and gives 0.
    return e * (ZelInt64(1) << 20) + acc + 20 * (ZelInt64(1) << 20);
}

ZelUint32 ZelRCQpCeiling(ZelInt32 v, ZelInt32 lo, ZelInt32 hi, ZelUint32 base, ZelUint32 cap, ZelUint32 negativeAdd,
                         ZelUint32 negativeCap)
{
    // An empty range (hi == lo) reads as infinitely steep: below lo negative, at or above it past
    // the top of the table.
    ZelInt64 r;
    if (hi == lo) {
        r = v < lo ? -1 : 101;
    } else {
        // The division cuts towards zero, so a v below lo by less than one percent of the range
        // still counts as 0.
        r = 100 * (static_cast<ZelInt64>(v) - lo) / (static_cast<ZelInt64>(hi) - lo);
    }
    if (r < 0) return std::min(base + negativeAdd, negativeCap);
    static constexpr struct {
        ZelInt64 upTo;
        ZelUint32 step;
    } kSteps[] = {{16, 10}, {17, 9}, {19, 8}, {21, 7}, {23, 6}, {26, 5}, {29, 4}, {32, 3}, {35, 2}, {40, 1}};
    // The step stays 0 when r is above 40, which includes the 101 of an empty range.
    ZelUint32 step = 0;
    for (const auto &k : kSteps) {
        if (r <= k.upTo) {
            step = k.step;
            break;
        }
    }
    return std::min(base + step, cap);
}

ZelInt32 ZelRCClampQp(ZelInt32 a, ZelInt32 lower, ZelInt32 upper, ZelInt32 step)
{
    // upper is applied last and wins if the bounds cross. A negative step raises the value.
    return std::min(std::max(a - step, lower), upper);
}

ZelInt32 ZelRCMaxQp_(ZelUint32 target, ZelUint32 nominal, ZelUint32 maximum, ZelInt32 base, ZelInt32 cap,
                     ZelInt32 adjustment, ZelInt32 upper)
{
    // This branch is bounded by upper and not by cap, so its result may lie above cap.
    if (target < nominal) return std::min(base + adjustment, upper);
    ZelInt32 step = 0;
    // Keeps the unsigned subtraction from wrapping and the division from having a zero divisor.
    if (maximum > nominal) {
        // How far the target lies from the nominal towards the maximum rate, in percent.
        const ZelUint64 f = 100u * ZelUint64(target - nominal) / (maximum - nominal);
        if (f <= 40) {
            // Stretches 0 to 40 percent to 0 to 100. For f = 17, g is 42, which is above 40 but
            // not 44, so the step is 9.
            const ZelUint64 g = f * 10 / 4;
            step = g >= 90 ? 1 : g > 80 ? 2 : g > 72 ? 3 : g > 65 ? 4 : g > 58 ? 5 : g > 53 ? 6 : g > 48 ? 7 : g > 44 ? 8 : g > 40 ? 9 : 10;
        }
    }
    return std::min(base + step, cap);
}

ZelInt32 ZelRCMinQp_(ZelInt32 a, ZelInt32 b, ZelInt32 c, ZelInt32 d)
{
    // c is applied last, so it wins even when b is larger.
    return std::min(c, std::max(a - d, b));
}

} // extern "C"
