// The operating point of each local video source from an encode pixel-rate budget: the budget is
// shared by preference; each share gives an ideal size and rate along the source's
// temporal-spatial tradeoff; the candidates (its own formats or a default list) are filtered
// against its limits and its share and scored against that ideal.
#include <cstring>

#include "Client/ZelResourceManager.h"
#include "Client/ZelResourceManagerDecisionsInternal.h"
#include "Client/ZelResourceManagerRecords.h"
#include "Os/ZelLog.h"
#include "Utils/ZelMediaFormat.h"

namespace {

constexpr const char kFile[] = "Client/ZelResourceManager";
// The name is a constant rather than the enclosing function's, so messages logged from Solve carry
// it too.
constexpr const char kFunction[] = "ZelResourceManagerProcessVideoSourceConstraints";

#define SOLVER_LOG(level, ...) ZelLogPrintf((level), zelResourceManagerLogCategory, kFile, __LINE__, kFunction, __VA_ARGS__)
// The level is tested before the arguments are evaluated, so a disabled debug message costs no
// formatting. An argument must therefore not have a side effect the solver relies on.
#define SOLVER_DEBUG(...)                                                                         \
    do {                                                                                          \
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, zelResourceManagerLogCategory))                   \
            SOLVER_LOG(ZEL_LOGLEVEL_DEBUG, __VA_ARGS__);                                          \
    } while (0)

// Products of outside values saturate instead of wrapping: a saturated product compares as "too
// large", which is what an overflow of a pixel rate means.
ZelUint64 Mul(ZelUint64 a, ZelUint64 b)
{
    ZelUint64 r;
    return __builtin_mul_overflow(a, b, &r) ? ~ZelUint64(0) : r;
}
// Saturation carries through the second product: once a * b has hit the maximum, the result stays
// there for any c above zero, while c = 0 still gives 0.
ZelUint64 Mul(ZelUint64 a, ZelUint64 b, ZelUint64 c) { return Mul(Mul(a, b), c); }

// Hundredths of a frame per second of an interval; 0 for an interval that is no frame rate.
ZelUint64 Rate100(ZelInt64 interval) { return interval <= 0 ? 0 : 100000000000ULL / ZelUint64(interval); }
// The inverse of Rate100, cut to whole nanoseconds: 3000 (30 frames per second) gives 33333333,
// which Rate100 turns back into 3000. A rate of 0 yields the largest interval instead of a
// division by zero.
ZelInt64 IntervalOf100(ZelUint64 rate100) { return rate100 == 0 ? zel::rm::kLargestInterval : ZelInt64(100000000000ULL / rate100); }
ZelUint32 Fps(ZelInt64 interval) { return interval <= 0 ? 0 : ZelUint32(1000000000LL / interval); }

// Rounds up, so 13 / 7 gives 2; a divisor of 0 gives 0.
ZelUint32 CeilDiv(ZelUint32 x, ZelUint32 y) { return y == 0 ? 0 : (x + y - 1) / y; }

// Filled by position in two places below, so the field order must match both initializers; all
// fields share one type and a swap would compile silently. Frame rates here are whole frames per
// second, unlike the hundredths kept in Working.
struct Params {
    ZelUint32 pixelsPerBit, factor, minHeight, heightStep, maxHeight, minFrameRate, maxFrameRate, aspectW, aspectH, stepNum, stepDen;
};

// The state of one source while it is solved. The allocation is in pixels per second and is set
// first, Tradeoff then fills steps, levels and the direction, and IdealAndTarget derives the rest.
// Fields ending in 100 hold hundredths of a frame per second.
struct Working {
    ZelUint64 allocation;
    ZelUint32 steps = 0, levels = 0;
    bool favourFrameRate = false;
    ZelUint32 maxFeasibleHeight, minRate100, maxRate100, idealRate100, idealHeight;
    ZelUint32 targetRate100, targetHeight, targetHeightPercent, targetRatePercent;
    ZelInt64 shortestInterval;
};

// Width at the default aspect ratio, rounded down: height 720 at 16:9 gives 1280. A zero aspect
// height gives width 0, which makes every pixel rate computed from it 0.
ZelUint64 WidthOf(const Params &p, ZelUint64 h) { return p.aspectH == 0 ? 0 : h * p.aspectW / p.aspectH; }

// The percentage of the way from the low to the high end, rounded up (32-bit, as a height below
// the lowest wraps).
ZelUint32 HeightPercent(const Params &p, const Working &w, ZelUint32 h)
{
    // With both ends equal there is no range to divide by, so the one possible height counts as
    // 100 and any other as 0.
    if (w.maxFeasibleHeight == p.minHeight) return h == p.minHeight ? 100 : 0;
    return CeilDiv((h - p.minHeight) * 100u, (w.maxFeasibleHeight - p.minHeight) * 100u / 100u);
}
ZelUint32 RatePercent(const Params &p, ZelUint32 rate100)
{
    // With limits of 15 and 30, a rate of 2000 gives 50000 / 1500, rounded up to 34.
    const ZelUint32 lo = p.minFrameRate * 100u, hi = p.maxFrameRate * 100u;
    if (lo == hi) return rate100 == lo ? 100 : 0;
    return CeilDiv((rate100 - lo) * 100u, (hi - lo) * 100u / 100u);
}

// Turns the tradeoff value, balanced at 16, into a number of steps away from balance. Values below
// 16 favour frame rate, the others size. If either value is absent, or there are fewer than two
// levels, steps stays 0 and the target will equal the ideal point.
void Tradeoff(const ZelVideoSourceConstraints &c, Working &w)
{
    ZelUint32 t, levels;
    if (!ZelVideoSourceConstraintsGetU32(&c, &c.temporalSpatialTradeoff, ZEL_VSC_Tradeoff, &t) ||
        !ZelVideoSourceConstraintsGetU32(&c, &c.tradeoffLevels, ZEL_VSC_Tradeoff, &levels))
        return;
    // Fewer than two levels leave nothing to trade.
    if (levels < 2) return;
    ZelUint32 stepSize = 32 / levels;
    ZelUint32 distance = t > 16 ? t - 16 : 16 - t;
    w.favourFrameRate = t < 16;
    // An odd number of levels has a middle level, which gets a dead zone around 16. With 5 levels
    // the first step size is 6 and half is 3; the step then becomes 29 / 4 = 7. A value of 14 is 2
    // away and gives 0 steps, 10 gives 1, and 0 gives 13 / 7 rounded up, which is 2.
    if (levels % 2 == 1) {
        const ZelUint32 half = stepSize / 2;
        distance = distance > half ? distance - half : 0;
        stepSize = (32 - half) / (levels - 1);
    }
    ZelUint32 steps = stepSize == 0 ? levels / 2 : CeilDiv(distance, stepSize);
    // Half the levels lie on each side of balance, so this caps values far outside the scale. It
    // also keeps steps / (levels / 2) at 1 or less, so the target rate cannot pass the end of its
    // range.
    if (steps > levels / 2) steps = levels / 2;
    w.steps = steps;
    w.levels = levels;
}

// Needs the allocation and the results of Tradeoff already in w, and a non-zero minimum frame
// rate, since it divides by it; both callers check that first.
void IdealAndTarget(const Params &p, Working &w)
{
    w.maxFeasibleHeight = p.maxHeight;
    // Searches downwards, line by line, for the tallest picture the allocation pays for at the
    // minimum frame rate. At 16:9 and 15 frames per second, 13824000 pixels per second gives 720,
    // as 1280 * 720 * 15 is exactly that. If no height fits, the maximum height stays. The h > 0
    // test stops the unsigned counter from wrapping when the minimum height is 0.
    for (ZelUint64 h = p.maxHeight; h >= p.minHeight && h > 0; --h) {
        if (w.allocation >= Mul(h, p.minFrameRate, WidthOf(p, h))) {
            w.maxFeasibleHeight = ZelUint32(h);
            break;
        }
        if (h == p.minHeight) break;
    }
    const ZelInt64 longest = 1000000000LL / p.minFrameRate;
    w.shortestInterval = p.maxFrameRate == 0 ? zel::rm::kLargestInterval : 1000000000LL / p.maxFrameRate;
    w.minRate100 = ZelUint32(Rate100(longest));
    w.maxRate100 = ZelUint32(Rate100(w.shortestInterval));
    w.idealRate100 = w.minRate100;
    w.idealHeight = p.minHeight;
    if (w.minRate100 <= w.maxRate100) {
        const ZelUint32 span = (w.maxRate100 - w.minRate100) * 100u / 100u;
        // Walks the diagonal from lowest rate and height to highest, moving both by the same
        // percentage, and keeps the last point that fits. With rates 1500 to 3000 and heights 180
        // to 720, a rate of 2250 is 50 percent and gives height 450. If even the first point is
        // too large, the lowest rate and height remain.
        for (ZelUint32 r = w.minRate100; r <= w.maxRate100; ++r) {
            const ZelUint32 percent = w.minRate100 == w.maxRate100 ? 100 : CeilDiv((r - w.minRate100) * 100u, span);
            const ZelUint32 h = w.maxFeasibleHeight == p.minHeight
                                    ? p.minHeight
                                    : p.minHeight + percent * ((w.maxFeasibleHeight - p.minHeight) * 100u) / 10000u;
            // The rate is in hundredths, so the allocation is multiplied by 100 to compare like
            // with like.
            if (Mul(w.allocation, 100) < Mul(h, WidthOf(p, h), r)) break;
            w.idealRate100 = r;
            w.idealHeight = h;
        }
    }
    ZelUint64 rate = w.idealRate100;
    ZelUint32 height = w.idealHeight;
    if (w.steps > 0) {
        // Steps above 0 imply at least two levels, so this divisor is at least 1.
        const ZelUint64 half = w.levels / 2;
        if (w.favourFrameRate) {
            // Moves the rate from the ideal towards the maximum by steps / half of the distance:
            // from 2250 towards 3000 with 1 step of 2 gives 2625. The height is then lowered until
            // the new rate fits; if it does not fit at any height tried, the ideal point is kept.
            const ZelUint64 r = w.idealRate100 + ZelUint64(w.maxRate100 - w.idealRate100) * w.steps / half;
            // The height is signed here so that stepping below a small minimum ends the loop
            // instead of wrapping.
            for (ZelInt64 h = w.idealHeight; h >= ZelInt64(p.minHeight); h -= p.heightStep) {
                if (Mul(ZelUint64(h), WidthOf(p, ZelUint64(h)), r) < Mul(w.allocation, 100)) {
                    rate = r;
                    height = ZelUint32(h);
                    break;
                }
                // A zero step would repeat the same height forever, so just one height is tried.
                if (p.heightStep == 0) break;
            }
        } else {
            // The mirror case: the rate drops towards the minimum, from 2250 towards 1500 with 1
            // step of 2 to 1875, and the pixels saved go into height. The last height that still
            // fits wins.
            const ZelUint64 r = w.idealRate100 - ZelUint64(w.idealRate100 - w.minRate100) * w.steps / half;
            for (ZelUint64 h = w.idealHeight; h <= w.maxFeasibleHeight; h += p.heightStep) {
                if (Mul(h, WidthOf(p, h), r) > Mul(w.allocation, 100)) break;
                rate = r;
                height = ZelUint32(h);
                if (p.heightStep == 0) break;
            }
        }
    }
    // Passing through a whole-nanosecond interval gives the rate such an interval really has, the
    // same rounding the candidates' rates go through. A rate of 0 counts as 1 so that it does not
    // become the largest interval.
    w.targetRate100 = ZelUint32(Rate100(IntervalOf100(rate == 0 ? 1 : rate)));
    w.targetHeight = height;
    w.targetHeightPercent = HeightPercent(p, w, w.targetHeight);
    w.targetRatePercent = RatePercent(p, w.targetRate100);
}

// The returned list belongs to the constraint set. An absent aspect ratio, or one that is neither
// 4:3 nor 1:1, falls back to the 16:9 list.
const ZelVector_ZelVideoSourceCapabilityOperatingPoint *DefaultList(const ZelResourceConstraints &set, const ZelVideoSourceConstraints &c)
{
    ZelUint32 aw, ah;
    if (ZelVideoSourceConstraintsGetU32(&c, &c.frameAspectWidth, ZEL_VSC_FrameAspect, &aw) &&
        ZelVideoSourceConstraintsGetU32(&c, &c.frameAspectHeight, ZEL_VSC_FrameAspect, &ah)) {
        // Cross-multiplied in 64 bits, so 640:480 matches without reduction and large values do
        // not wrap.
        if (ZelUint64(aw) * 3 == ZelUint64(ah) * 4) return &set.operatingPoints4x3;
        if (aw == ah && aw != 0) return &set.operatingPoints1x1;
    }
    return &set.operatingPoints16x9;
}

// Compared entry by entry, the first difference deciding, so a later entry matters only when all
// earlier ones are equal.
struct Score {
    ZelInt32 v[5];
    bool operator>(const Score &o) const
    {
        for (int i = 0; i < 5; ++i)
            if (v[i] != o.v[i]) return v[i] > o.v[i];
        return false;
    }
};

ZelInt32 Abs(ZelUint32 a, ZelUint32 b)
{
    const ZelInt32 d = ZelInt32(a - b);
    return d < 0 ? -d : d;
}

void Append(ZelVector_ZelVideoSourceConfig *configs, const ZelVideoSourceConfig &config) { (void)ZelVector_ZelVideoSourceConfigPushBack(configs, &config); }

// The entry for a source that gets no operating point, and the base for one that does. It does not
// set active; that happens once a point has been chosen.
ZelVideoSourceConfig DefaultConfig(const ZelVideoSourceConstraints &c)
{
    ZelVideoSourceConfig config{};
    config.sourceId = c.sourceId; // copied by the append
    config.frameInterval = zel::rm::kLargestInterval;
    config.operatingMode = {0, 0, 0, 1};
    config.encodingThreads = 1;
    config.sourceHandle = c.sourceHandle;
    return config;
}

struct Fit {
    ZelUint32 width, height;
    ZelInt64 interval;
};

// Returns whether a candidate (best or fallback) was found.
void Solve(const ZelResourceConstraints &set, const Params &p, const ZelVideoSourceConstraints &c, Working &w,
           const ZelVector_ZelVideoSourceCapabilityOperatingPoint &candidates, bool &hasBest, Fit &best, bool &hasFallback, Fit &fallback)
{
    // An empty presence set means no limit was given, so all limit checks and the cropping are
    // skipped.
    const bool constrained = c.presence.begin != c.presence.end;
    ZelInt64 maxInterval = 0, minInterval = 0;
    // Intervals are the inverse of rates: the maximum interval sets the lowest frame rate. A
    // maximum of 66666666 ns refuses candidates slower than 15 frames per second.
    bool hasMaxInterval = constrained && ZelVideoSourceConstraintsGetI64(&c, &c.maxFrameInterval, ZEL_VSC_MaxFrameInterval, &maxInterval);
    bool hasMinInterval = constrained && ZelVideoSourceConstraintsGetI64(&c, &c.minFrameInterval, ZEL_VSC_MinFrameInterval, &minInterval);
    // A frame interval of 0 or less is no limit at all.
    hasMaxInterval = hasMaxInterval && maxInterval > 0;
    hasMinInterval = hasMinInterval && minInterval > 0;
    ZelUint32 aw = 0, ah = 0;
    const bool hasAspect = constrained && ZelVideoSourceConstraintsGetU32(&c, &c.frameAspectWidth, ZEL_VSC_FrameAspect, &aw) &&
                           ZelVideoSourceConstraintsGetU32(&c, &c.frameAspectHeight, ZEL_VSC_FrameAspect, &ah) && aw != 0 && ah != 0;
    ZelUint32 limit;
    Score bestScore{};
    for (const ZelVideoSourceCapabilityOperatingPoint *cand = candidates.begin; cand != candidates.end; ++cand) {
        const ZelUint64 rate100 = Rate100(cand->frameInterval);
        const ZelUint32 cw = cand->width, ch = cand->height;
        if (rate100 == 0) {
            SOLVER_DEBUG("Invalid frame rate: %u. Ignoring.", 0u);
            continue;
        }
        ZelUint64 croppedW = cw, croppedH = ch;
        if (constrained) {
            if (hasMaxInterval && cand->frameInterval > maxInterval) {
                SOLVER_DEBUG("Frame rate (%u) < Min frame rate(%u). Ignoring.", Fps(cand->frameInterval), Fps(maxInterval));
                continue;
            }
            if (hasMinInterval && cand->frameInterval < minInterval) {
                SOLVER_DEBUG("Frame rate (%u) > Max frame rate(%u). Ignoring.", Fps(cand->frameInterval), Fps(minInterval));
                continue;
            }
            if (hasAspect) {
                // Crops to the requested aspect by cutting the side that is too long, rounded down
                // to an even number. For 16:9, 640x480 becomes 640x360; 854x480 gives a width of
                // 853, cut to 852.
                if (ZelUint64(aw) * ch > ZelUint64(ah) * cw) croppedH = (ZelUint64(ah) * cw / aw) & ~ZelUint64(1);
                else croppedW = (ZelUint64(aw) * ch / ah) & ~ZelUint64(1);
            }
        }
        // This also keeps the divisions below from a zero divisor: a zero width or height in the
        // candidate ends up here with or without cropping.
        if (croppedW == 0 || croppedH == 0) {
            SOLVER_DEBUG("Resolution: %ux%u not supported. Ignoring.", cw, ch);
            continue;
        }
        // The fallback is the first candidate to pass the interval and crop checks, before the
        // size, pixel-rate and allocation limits are looked at. Sources other than cameras use it,
        // so list order matters to them.
        if (!hasFallback) {
            hasFallback = true;
            fallback = {cw, ch, cand->frameInterval};
        }
        // Both factors fit in 32 bits, so the product cannot overflow 64.
        const ZelUint64 area = croppedW * croppedH;
        // Percentage of the picture left after cropping: 1280x720 cut to 4:3 is 960x720 and keeps
        // 75, cut to 1:1 it keeps 56.
        const ZelUint64 kept = Mul(area, 100) / (ZelUint64(cw) * ch);
        const ZelUint64 pixels100 = Mul(area, rate100);
        if (constrained) {
            // The getter comes first in the condition because limit holds a meaningful value only
            // when it succeeds. The size limits below apply to the cropped picture, and a value
            // equal to a limit passes.
            if (ZelVideoSourceConstraintsGetU32(&c, &c.minPixelRate, ZEL_VSC_MinPixelRate, &limit) && pixels100 < ZelUint64(limit) * 100) {
                SOLVER_DEBUG("Pixel rate (%u) < Min pixel rate (%u). Ignoring.", ZelUint32(pixels100 / 100), limit);
                continue;
            }
            if (ZelVideoSourceConstraintsGetU32(&c, &c.maxPixelRate, ZEL_VSC_MaxPixelRate, &limit) && pixels100 > ZelUint64(limit) * 100) {
                SOLVER_DEBUG("Pixel rate (%u) > Max pixel rate (%u). Ignoring.", ZelUint32(pixels100 / 100), limit);
                continue;
            }
            if (ZelVideoSourceConstraintsGetU32(&c, &c.minWidth, ZEL_VSC_MinWidth, &limit) && croppedW < limit) {
                SOLVER_DEBUG("Width (%u) < Min width (%u). Ignoring.", ZelUint32(croppedW), limit);
                continue;
            }
            if (ZelVideoSourceConstraintsGetU32(&c, &c.maxWidth, ZEL_VSC_MaxWidth, &limit) && croppedW > limit) {
                SOLVER_DEBUG("Width (%u) > Max width (%u). Ignoring.", ZelUint32(croppedW), limit);
                continue;
            }
            if (ZelVideoSourceConstraintsGetU32(&c, &c.minHeight, ZEL_VSC_MinHeight, &limit) && croppedH < limit) {
                SOLVER_DEBUG("Height (%u) < Min height (%u). Ignoring.", ZelUint32(croppedH), limit);
                continue;
            }
            if (ZelVideoSourceConstraintsGetU32(&c, &c.maxHeight, ZEL_VSC_MaxHeight, &limit) && croppedH > limit) {
                SOLVER_DEBUG("Height (%u) > Max height(%u). Ignoring.", ZelUint32(croppedH), limit);
                continue;
            }
        }
        // The highest rate the allocation pays for at this size: 13824000 pixels per second over
        // 1280x720 gives 1500, so a 30 frames per second candidate is refused. An allocation of 0
        // refuses every candidate.
        const ZelUint64 possible100 = Mul(w.allocation, 100) / area;
        if (possible100 == 0) {
            SOLVER_DEBUG("Invalid max possible frame rate %llu for resolution %ux%u. Ignoring.", 0ULL, cw, ch);
            continue;
        }
        if (possible100 < rate100) {
            SOLVER_DEBUG("Max possible frame rate (%llu) < sampling rate (%u) for resolution %ux%u. Ignoring.",
                         (unsigned long long)(possible100 / 100), ZelUint32(rate100 / 100), cw, ch);
            continue;
        }
        const ZelUint32 r = ZelUint32(rate100 > 0x7FFFFFFF ? 0x7FFFFFFF : rate100);
        const ZelInt32 areaScore = ZelInt32(area > 0x7FFFFFFF ? 0x7FFFFFFF : area);
        // 200 is an exact match of both percentages; each point of distance takes one off, so a
        // wrapped height percentage can push it far below zero.
        const ZelInt32 closeness = 200 - Abs(w.targetHeightPercent, HeightPercent(p, w, ZelUint32(croppedH))) -
                                   Abs(w.targetRatePercent, RatePercent(p, r));
        // Keeping more than 64 percent of the picture comes first, then the favoured one of rate
        // and area, then the other. Closeness to the target thus decides only between candidates
        // of equal rate and area, and the exact percentage kept comes last.
        Score score{{kept > 64 ? 1 : 0, w.favourFrameRate ? ZelInt32(r) : areaScore, w.favourFrameRate ? areaScore : ZelInt32(r), closeness,
                     ZelInt32(kept)}};
        SOLVER_DEBUG("Score for capability(%ux%u @ %u.%u)= {%d, %d, %d, %d, %d}", cw, ch, r / 100, r % 100, score.v[0], score.v[1],
                     score.v[2], score.v[3], score.v[4]);
        // The comparison is strict, so the earlier of two equal candidates stays.
        if (!hasBest || score > bestScore) {
            hasBest = true;
            bestScore = score;
            // The uncropped size is reported; the cropped one serves just the checks and the
            // score.
            best = {cw, ch, cand->frameInterval};
        }
    }
    (void)set;
}

} // namespace

extern "C" {

// Appends to points without clearing it. A range of two different intervals gives its first end,
// the rates between and its second end; equal ends give one point.
void ZelVideoSourceCapabilitiesGetOperatingPoints(ZelVector_ZelVideoSourceCapabilityOperatingPoint *points,
                                                  const ZelVector_ZelVideoSourceCapability *capabilities, ZelUint32 stepNumerator,
                                                  ZelUint32 stepDenominator)
{
    // A range expands to at most this many rates between its ends, whatever its step.
    constexpr ZelUint32 kMostRatesPerRange = 10000;
    // A zero denominator, or a step below a hundredth of a frame per second, gives 0 and leaves
    // just the ends of a range.
    const ZelUint64 step100 = stepDenominator == 0 ? 0 : ZelUint64(stepNumerator) * 100 / stepDenominator;
    for (const ZelVideoSourceCapability *cap = capabilities->begin; cap != capabilities->end; ++cap) {
        for (const ZelTimeRange *range = cap->frameIntervals.begin; range != cap->frameIntervals.end; ++range) {
            const ZelVideoSourceCapabilityOperatingPoint first = {cap->width, cap->height, range->first};
            (void)ZelVector_ZelVideoSourceCapabilityOperatingPointPushBack(points, &first);
            if (range->second == range->first) continue;
            if (range->first > 0 && range->second > 0 && step100 != 0) {
                // Rates rise from the first interval to the second: 66666666 to 33333333 ns with a
                // step of 5 gives 15, 20, 25 and 30 frames per second. Rates are added only if the
                // first interval has the lower rate.
                ZelUint64 r = ZelUint64(1000000000LL / range->first) * 100 + step100;
                const ZelUint64 end = ZelUint64(1000000000LL / range->second) * 100;
                for (ZelUint32 n = 0; r < end && n < kMostRatesPerRange; r += step100, ++n) {
                    const ZelVideoSourceCapabilityOperatingPoint p = {cap->width, cap->height, ZelInt64(100000000000ULL / r)};
                    (void)ZelVector_ZelVideoSourceCapabilityOperatingPointPushBack(points, &p);
                }
            }
            const ZelVideoSourceCapabilityOperatingPoint second = {cap->width, cap->height, range->second};
            (void)ZelVector_ZelVideoSourceCapabilityOperatingPointPushBack(points, &second);
        }
    }
}

// Appends one config per source, in source order, and returns false if any source had to take the
// default one. Without a resource manager all sources are treated as cameras. No sources is a
// success.
ZelBool ZelResourceManagerProcessVideoSourceConstraints(ZelResourceManager *rm, const ZelResourceConstraints *set,
                                                        const ZelResourceManagerParameters *parameters, ZelUint64 pixelRate,
                                                        ZelVector_ZelVideoSourceConfig *configs)
{
    const ZelResourceManagerParameters &q = *parameters;
    const Params p = {q.pixelsPerBit,  q.cpuEncodePpsFactor,    q.minHeight,          q.heightStep,         q.maxHeight,
                      q.minFrameRate,  q.defaultMaxFrameRate,   q.defaultAspectWidth, q.defaultAspectHeight, q.frameRateStepNumerator,
                      q.frameRateStepDenominator};
    const ZelVector_ZelVideoSourceConstraints &sources = set->videoSourceConstraints;
    // Parameters without a lowest frame rate describe no ideal point at all.
    if (sources.begin == sources.end) return true;
    ZelUint64 preferenceSum = 0;
    // A preference outside 1 to 10 counts as 5 rather than the nearest bound. Since each share is
    // at least 1, the sum that divides the budget is not zero.
    auto clamped = [](const ZelVideoSourceConstraints *c) {
        const ZelUint32 pref = ZelVideoSourceConstraintsGetPreference(c);
        return pref >= 1 && pref <= 10 ? pref : 5u;
    };
    for (const ZelVideoSourceConstraints *c = sources.begin; c != sources.end; ++c) preferenceSum += clamped(c);
    ZelUint32 split[4];
    ZelResourceConstraintsGetCpuSplit(set, split);
    const ZelUint32 share = split[0];
    const ZelUint32 cores = set->processorInfo != nullptr && set->processorInfo->logicalCores != 0 ? set->processorInfo->logicalCores : 1;
    const ZelUint64 score = set->processorInfo != nullptr ? ZelResourceManagerGetCpuScore(set->processorInfo) : 6000;
    // The pixel rate one logical core can encode within its share of the processor, used below to
    // choose the thread count.
    const ZelUint64 perCore = Mul(score, p.factor) * share / 100 / cores;
    bool all = true;
    for (const ZelVideoSourceConstraints *c = sources.begin; c != sources.end; ++c) {
        Working w{};
        // Widened to 128 bits so that budget times preference cannot overflow. A budget of
        // 30000000 with preferences 5 and 10 splits into 10000000 and 20000000.
        w.allocation = ZelUint64((unsigned __int128)pixelRate * clamped(c) / preferenceSum);
        SOLVER_DEBUG("Pixel rate allocation for source %s: %u", ZelStringCStr(&c->sourceId), ZelUint32(w.allocation));
        ZelVector_ZelVideoSourceCapabilityOperatingPoint candidates;
        ZelVector_ZelVideoSourceCapabilityOperatingPointConstruct(&candidates, set->allocator);
        if (ZelBitSetTest(&c->presence, ZEL_VSC_Capabilities)) {
            ZelVideoSourceCapabilitiesGetOperatingPoints(&candidates, &c->capabilities, p.stepNum, p.stepDen);
        } else {
            (void)ZelVector_ZelVideoSourceCapabilityOperatingPointAssign(&candidates, DefaultList(*set, *c));
        }
        bool hasBest = false, hasFallback = false;
        Fit best{}, fallback{};
        // Without a minimum frame rate nothing is solved, both flags stay false and the source
        // gets the default config.
        if (p.minFrameRate != 0) {
            Tradeoff(*c, w);
            IdealAndTarget(p, w);
            Solve(*set, p, *c, w, candidates, hasBest, best, hasFallback, fallback);
        }
        ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&candidates);

        const bool camera = rm == nullptr || ZelResourceManagerGetSourceType(rm, &c->sourceId) == ZEL_SOURCETYPE_InteractiveVideo;
        // A camera needs a candidate that passed all limits. Other sources adapt their interval
        // instead, so they need just a fallback and a non-zero allocation, which is the divisor
        // below.
        const bool usable = camera ? hasBest : (w.allocation != 0 && hasFallback);
        if (!usable) {
            Append(configs, DefaultConfig(*c));
            SOLVER_LOG(ZEL_LOGLEVEL_INFO, "Video source Id %s does not have valid capability", ZelStringCStr(&c->sourceId));
            all = false;
            continue;
        }
        ZelVideoSourceConfig config = DefaultConfig(*c);
        Fit point = best;
        if (!camera) {
            point = fallback;
            // Keeps the size and stretches the interval until the pixel rate fits: 1920x1080 with
            // 20736000 pixels per second gives 100000000 ns, or 10 frames per second. The two
            // checks that follow then lengthen intervals shorter than the source or the default
            // maximum rate permits.
            const unsigned __int128 wide = (unsigned __int128)point.width * point.height * 1000000000ULL / w.allocation;
            point.interval = wide > (unsigned __int128)zel::rm::kLargestInterval ? zel::rm::kLargestInterval : ZelInt64(wide);
            ZelInt64 minInterval;
            if (ZelVideoSourceConstraintsGetI64(c, &c->minFrameInterval, ZEL_VSC_MinFrameInterval, &minInterval) && minInterval > 0 &&
                point.interval < minInterval)
                point.interval = minInterval;
            if (point.interval < w.shortestInterval) point.interval = w.shortestInterval;
        }
        // Whole frames per second, rounded down, so a rate below 1 gives a bit rate of 0 and a
        // single thread.
        const ZelUint64 fps = Rate100(point.interval) / 100;
        const ZelUint64 pixels = Mul(point.width, point.height, fps);
        const ZelUint64 bitRate = p.pixelsPerBit == 0 ? 0 : pixels / p.pixelsPerBit;
        // One thread plus one for each full core's worth of 80 percent of the pixel rate: 27648000
        // pixels with 10000000 per core gives 3.2, so 3 threads. The cap of 8 is tested on the
        // float, before a large value could overflow the conversion.
        const float raw = perCore == 0 ? 1.0f : float(pixels) * 0.8f / float(perCore) + 1.0f;
        ZelUint32 threads = raw >= 8.0f ? 8u : ZelUint32(raw);
        ZelUint32 complexity;
        if (camera) {
            // Either dimension within its bound is enough, so a portrait 1080x1920 picture gets 2
            // while 2560x1440 gets 0.
            complexity = point.height <= 1080 || point.width <= 1920 ? 2 : 0;
        } else {
            if (threads > cores) threads = cores;
            complexity = set->processorInfo != nullptr && set->processorInfo->architecture == ZEL_PROCESSOR_ARCH_ARM ? 0 : 2;
        }
        config.width = point.width;
        config.height = point.height;
        config.frameInterval = point.interval;
        // A mode given by the source is passed on unchanged; the computed complexity counts only
        // without one.
        config.operatingMode = ZelBitSetTest(&c->presence, ZEL_VSC_OperatingMode)
                                   ? c->operatingMode
                                   : ZelResourceManagerOperatingMode{complexity, 1, set->pointToPoint ? 0u : 2u, 1};
        config.encodingThreads = threads;
        config.bitRate = bitRate > 0xFFFFFFFFu ? 0xFFFFFFFFu : ZelUint32(bitRate);
        config.active = true;
        Append(configs, config);
        SOLVER_DEBUG("Selected config for video source Id %s: Resolution: %ux%u @ %u. Num enc threads: %u", ZelStringCStr(&c->sourceId),
                     point.width, point.height, Fps(point.interval), threads);
    }
    return all;
}

// Runs the solver's own Tradeoff on fresh state, so the steps reported match those used in
// solving.
ZelUint32 ZelResourceManagerGetTradeoffSteps_(const ZelVideoSourceConstraints *c, ZelBool *favourFrameRate)
{
    Working w{};
    Tradeoff(*c, w);
    *favourFrameRate = w.favourFrameRate;
    return w.steps;
}

// Gives the ideal and target points for a given allocation without looking at any candidate. The
// points are all zero when there is no minimum frame rate.
void ZelResourceManagerGetSourcePoints_(const ZelVideoSourceConstraints *c, const ZelResourceManagerParameters *q, ZelUint64 allocation,
                                        ZelResourceManagerSourcePoints_ *points)
{
    const Params p = {q->pixelsPerBit, q->cpuEncodePpsFactor,  q->minHeight,          q->heightStep,         q->maxHeight,
                      q->minFrameRate, q->defaultMaxFrameRate, q->defaultAspectWidth, q->defaultAspectHeight, q->frameRateStepNumerator,
                      q->frameRateStepDenominator};
    Working w{};
    w.allocation = allocation;
    *points = {};
    if (p.minFrameRate == 0) return;
    Tradeoff(*c, w);
    IdealAndTarget(p, w);
    *points = {w.maxFeasibleHeight, w.idealRate100, w.idealHeight, w.targetRate100, w.targetHeight, w.targetHeightPercent, w.targetRatePercent};
}

ZelBool ZelResourceManagerProcessConstraintsIdeal(const ZelResourceConstraints *set, const ZelResourceManagerParameters *parameters,
                                                  ZelVector_ZelVideoSourceConfig *configs)
{
    // Declared outside the branch because parameters may point to it until the function ends.
    ZelResourceManagerParameters defaults;
    if (parameters == nullptr) {
        ZelResourceManagerParametersConstructDefault(&defaults);
        parameters = &defaults;
    }
    const ZelUint64 budget = ZelResourceManagerGetIdealEncodePixelRate_(set);
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, zelResourceManagerUpdatesLogCategory, kFile, __LINE__, "ZelResourceManagerProcessConstraintsIdeal",
                 "Encode Pixel Rate: %llu", (unsigned long long)budget);
    // Solving into a local list and assigning it replaces the caller's entries, whereas the solver
    // itself would append to them. The list is handed over even when the result is false.
    ZelVector_ZelVideoSourceConfig mine;
    ZelVector_ZelVideoSourceConfigConstruct(&mine, set->allocator);
    const ZelBool result = ZelResourceManagerProcessVideoSourceConstraints(nullptr, set, parameters, budget, &mine);
    (void)ZelVector_ZelVideoSourceConfigAssign(configs, &mine);
    ZelVector_ZelVideoSourceConfigDestruct(&mine);
    return result;
}

} // extern "C"
