// Rate-control operations of the H.264 encoder.
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Common/ZelH264MbBoundary.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"

static_assert(sizeof(ZelH264RcWords) <= sizeof(static_cast<ZelRC *>(nullptr)->encoderState),
              "the H.264 words fit the record's encoder-owned state");

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264RateControl";
constexpr ZelInt64 kOne = ZelInt64(1) << 20;
constexpr ZelInt64 kHalf = ZelInt64(1) << 19;

template <class T>
T Clamp(T v, T lo, T hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// QP step limits (down, up) around the previous QP of a temporal layer.
struct StepLimits {
    ZelInt32 down, up;
};

StepLimits Limits(ZelInt32 method, ZelInt32 tl, ZelInt32 lastQp)
{
    if (method == 3) return tl == 3 ? StepLimits{-2, 2} : StepLimits{-3, 3};
    if (lastQp < 28) return tl == 3 ? StepLimits{-2, 6} : StepLimits{-2, 10};
    return tl == 3 ? StepLimits{-3, 6} : StepLimits{-5, 10};
}

// The intra floor of mode 3 without a lower layer, by the doubled buffer size B and the layer's
// macroblock count.
ZelInt32 IntraFloor(ZelInt64 b, ZelUint32 numMbs)
{
    static constexpr ZelInt64 kBounds[3][7] = {
        {10000, 25000, 50000, 75000, 100000, 150000, 200000},
        {10000, 50000, 100000, 150000, 200000, 300000, 400000},
        {20000, 100000, 200000, 300000, 400000, 600000, 800000}};
    static constexpr ZelInt32 kFloors[7] = {36, 32, 30, 28, 26, 24, 22};
    const int row = numMbs <= 400 ? 0 : (numMbs <= 1200 ? 1 : 2);
    for (int i = 0; i < 7; ++i)
        if (b < kBounds[row][i]) return kFloors[i];
    return 20;
}

// Q20 square root by 32 Newton steps from r / 2.
ZelInt64 SqrtQ20(ZelInt64 r)
{
    ZelInt64 x = r / 2;
    for (int i = 0; i < 32 && x > 0; ++i) x = (x + (r << 20) / x) >> 1;
    return x;
}

bool MethodIsRateControlled(ZelInt32 m)
{
    return m >= 1 && m <= 3;
}

bool AltStatsApply(const sLyrData *layer)
{
    return layer->temporalLayer == 0 && layer->altStats != 0 && layer->altStatsCount >= 2;
}

bool IsIntraSlice(const sLyrData *layer)
{
    if (layer->sliceList == nullptr) return layer->codingType == 3;
    const ZelUint8 t = layer->sliceList[0].sh.slice_type;
    return t == 2 || t == 12;
}

ZelInt32 MeMethod(const sLyrData *layer)
{
    if (layer->meConfig == nullptr) return -1;
    return ZelVideoMeConfigS0GetImpl_(&ZelVideoMeConfigGetImpl_(layer->meConfig)->content)->method;
}

// Drain of a mode-3 buffer over frames pictures of interval ns at bitrate bit/s.
ZelInt64 Drain(ZelInt64 frames, const ZelRC *rc)
{
    return frames * ZelInt64(rc->bitrate) * rc->frameInterval / 1000000000;
}

// One step of the adaptive spatial filter on rc: up to maxLevel.
void AdaptFilter(ZelRC *rc, ZelInt32 maxLevel)
{
    if (rc->longTermQp >= 63636 && rc->spatialFilterLevel < maxLevel) {
        ++rc->spatialFilterLevel;
        ZEL_LOG_INFO(zelH264EncoderStsLogCategory, kFile,
                     "Long-term average QP = %d, increasing spatial filtering filtering level %d",
                     rc->longTermQp >> 10, rc->spatialFilterLevel);
        rc->longTermQp = 50000;
    } else if (rc->longTermQp <= 36363 && rc->spatialFilterLevel != 0) {
        --rc->spatialFilterLevel;
        ZEL_LOG_INFO(zelH264EncoderStsLogCategory, kFile,
                     "Long-term average QP = %d, decreasing spatial filtering filtering level %d",
                     rc->longTermQp >> 10, rc->spatialFilterLevel);
        rc->longTermQp = 50000;
    }
}

} // namespace

extern "C" {

const ZelInt32 ZelH264QpScale[52] = {
    16384, 18390, 20643, 23170, 26008, 29193, 32768, 36781,
    41285, 46341, 52016, 58386, 65536, 73562, 82570, 92682,
    104032, 116772, 131072, 147123, 165140, 185364, 208064, 233544,
    262144, 294247, 330281, 370728, 416128, 467088, 524288, 588493,
    660561, 741455, 832255, 934175, 1048576, 1176987, 1321123, 1482910,
    1664511, 1868350, 2097152, 2353974, 2642246, 2965821, 3329021, 3736700,
    4194304, 4707947, 5284492, 5931642};
const ZelUint8 ZelH264StaticQpPos[52] = {
    0, 1, 3, 5, 7, 9, 11, 14, 17, 20, 23, 26, 29, 33, 37, 41,
    45, 49, 53, 57, 61, 66, 71, 76, 82, 87, 92, 97, 102, 107, 112, 117,
    122, 127, 132, 137, 142, 147, 151, 156, 161, 166, 171, 176, 181, 186, 191, 196,
    201, 206, 211, 216};
const ZelUint8 ZelH264StaticQpRamp[221] = {
    0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8,
    9, 9, 9, 10, 10, 10, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14,
    14, 15, 15, 15, 15, 16, 16, 16, 16, 17, 17, 17, 17, 18, 18, 18, 18, 19, 19, 19,
    19, 20, 20, 20, 20, 20, 21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 23, 23, 23, 23,
    23, 23, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 26, 26, 26, 26, 26, 27, 27, 27,
    27, 27, 28, 28, 28, 28, 28, 29, 29, 29, 29, 29, 30, 30, 30, 30, 30, 31, 31, 31,
    31, 31, 32, 32, 32, 32, 32, 33, 33, 33, 33, 33, 34, 34, 34, 34, 34, 35, 35, 35,
    35, 35, 36, 36, 36, 36, 36, 37, 37, 37, 37, 38, 38, 38, 38, 38, 39, 39, 39, 39,
    39, 40, 40, 40, 40, 40, 41, 41, 41, 41, 41, 42, 42, 42, 42, 42, 43, 43, 43, 43,
    43, 44, 44, 44, 44, 44, 45, 45, 45, 45, 45, 46, 46, 46, 46, 46, 47, 47, 47, 47,
    47, 48, 48, 48, 48, 48, 49, 49, 49, 49, 49, 50, 50, 50, 50, 50, 51, 51, 51, 51,
    51};
const ZelUint8 ZelH264BoundaryQp[52] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    15, 16, 17, 18, 18, 19, 20, 20, 21, 22, 23, 24, 24, 25, 26, 27,
    28, 29, 30, 31, 32, 33, 34, 35, 35, 35, 36, 37, 38, 39, 40, 41,
    42, 43, 43, 44};
const ZelInt32 ZelH264TlQpThreshold[4] = {27, 27, 29, 30};

void ZelH264RcLoad(const ZelRC *rc, ZelH264RcWords *words)
{
    std::memcpy(words, rc->encoderState, sizeof *words);
}

void ZelH264RcStore(ZelRC *rc, const ZelH264RcWords *words)
{
    std::memcpy(rc->encoderState, words, sizeof *words);
}

namespace {

// Graceful degradation judges a layer by its temporal-level-0 pictures. The levels above take
// smaller shares of the period's budget and so QPs above level 0's by design: in the four-level
// pattern the top level sits at the layer's highest QP while level 0 is well inside the range and
// the rate is met, and judged by them the layer would drop frames it has the bits for. A picture
// above level 0 carries on the last level-0 picture's model QP (a first or intra picture's QP is
// set by rule, not by the rate, and is not carried on).
void SetDegradationQp(ZelRC *rc, const sLyrData *layer, ZelH264RcWords *w, ZelInt32 qp, bool modelled)
{
    if (layer->temporalLayer == 0 && modelled) {
        w->tl0ModelQp = qp;
        w->tl0ModelQpSet = 1;
    }
    rc->degradationQp = layer->temporalLayer != 0 && w->tl0ModelQpSet ? w->tl0ModelQp : qp;
}

} // namespace

ZelInt32 ZelRCFrameQp_(ZelRC *rc, sLyrData *layer, ZelInt32 tlStructure, const ZelH264EncFrameState *frameState,
                       ZelInt32 sLyr, ZelInt32 flags)
{
    ZelH264RcWords w;
    ZelH264RcLoad(rc, &w);
    w.frameFlags = flags;
    if (rc->method == 0) {
        const ZelInt32 qp = IsIntraSlice(layer) ? ZelInt32(layer->fixedQpIntra)
                                                : ZelInt32(layer->fixedQpInter) + layer->fixedQpOffset;
        rc->frameQp = Clamp(qp, 0, 51);
        SetDegradationQp(rc, layer, &w, rc->frameQp, false);
        ZelH264RcStore(rc, &w);
        return 0;
    }
    if (!MethodIsRateControlled(rc->method)) {
        ZelH264RcStore(rc, &w);
        return ZEL_H264_RC_BAD_MODE;
    }
    const ZelInt32 tl = Clamp<ZelInt32>(layer->temporalLayer, 0, 3);
    // The static ramp's counter steps once per TL0 picture, here on the layer's thread.
    if (layer->staticQp && tl == 0 && flags == 0)
        w.staticQpCounter = w.staticQpCounter == w.staticQpPeriod ? 0 : w.staticQpCounter + 1;
    // The encoder numbers the pictures above TL0 of its two-level pattern temporal level 2 (the
    // level of the four-level pattern's middle pictures), and TL1 of the four-level pattern is a
    // TL0-class picture: in both the budget of level 1 is TL0's and level 2 has its own slot.
    // Split without it, the two-level pattern would leave level 2 a budget of nothing.
    const ZelBool treatTl1asTl0 = tlStructure == 2 || tlStructure == 4;
    ZelRCCalculateTargetFrameBits_(rc, tlStructure, sLyr, treatTl1asTl0);
    const bool alt = AltStatsApply(layer);
    const ZelInt32 prevQp = Clamp(alt ? w.altLastQp : w.lastQp[tl], 0, 51);
    const ZelInt64 prevBits = alt ? w.altLastBits : w.lastBits[tl];
    const ZelInt64 prevComplexity = alt ? w.altLastComplexity : w.lastComplexity[tl];

    if (rc->method == 3) {
        if (tl == 0 && w.drainFrames != 0) {
            const ZelInt64 level = ZelInt64(rc->bufferLevel) + w.bitsProduced - Drain(w.drainFrames, rc);
            rc->bufferLevel = ZelInt32(std::max<ZelInt64>(0, level));
            w.drainFrames = 0;
            w.bitsProduced = 0;
        }
        const sLyrData *partner = layer->partnerLayer;
        if (tl == 0 && partner != nullptr && partner->rc != nullptr && partner->rc != rc &&
            ZelInt64(rc->bufferLevel) > ZelInt64(15) * rc->bufferBand / 8) {
            ZelH264RcWords pw;
            ZelH264RcLoad(partner->rc, &pw);
            if (pw.partnerDrainFrames != 0) {
                const ZelInt64 half = Drain(pw.partnerDrainFrames, partner->rc) / 2;
                pw.partnerDrainFrames = 0;
                if (rc->bufferLevel < half) {
                    pw.bitsProduced += rc->bufferLevel;
                    rc->bufferLevel = 0;
                } else {
                    pw.bitsProduced += ZelInt32(half);
                    rc->bufferLevel -= ZelInt32(half);
                }
                ZelH264RcStore(partner->rc, &pw);
            }
        }
        // What the buffer holds beyond its size is taken from the next budgets, mostly TL0's.
        const ZelInt64 excess = std::max<ZelInt64>(0, ZelInt64(rc->bufferLevel) - rc->bufferBand);
        w.tlPenalty[0] = w.tlPenalty[1] = ZelInt32(6 * excess / 10);
        w.tlPenalty[2] = ZelInt32(excess / 5);
        w.tlPenalty[3] = ZelInt32((excess - excess / 5 - 6 * excess / 10) >> 1);
    }

    // Complexity of the picture.
    ZelInt64 sum = 0;
    const bool hme = sLyr == 0 && MeMethod(layer) == 2;
    for (ZelUint32 i = 0; i < layer->numMbs; ++i) sum += hme ? layer->meMbInfo[i].hmeSad : layer->meMbInfo[i].zeroMvSad;
    w.complexitySum = sum;
    w.avgComplexity = ZelInt32(std::max<ZelInt64>(10, layer->numMbs != 0 ? sum / layer->numMbs : 0));

    if (w.frameCount == 0) {
        // The start, raised at low rates, stays inside the configured range like every later QP.
        rc->frameQp = Clamp(rc->qpInit + (ZelInt64(layer->lowRateThresholdKbps) * 1000 >= ZelInt64(rc->bitrate) ? 4 : 0),
                            rc->qpMin, rc->qpMax);
        SetDegradationQp(rc, layer, &w, rc->frameQp, false);
        ZelH264RcStore(rc, &w);
        return 0;
    }
    if (layer->codingType == 3) {
        ZelInt32 floor = 26;
        if (rc->method == 3) {
            if (layer->lowerLayer != nullptr && layer->lowerLayer->rc != nullptr)
                floor = layer->lowerLayer->rc->frameQp + 2;
            else
                floor = IntraFloor(2 * ZelInt64(rc->bufferBand), layer->numMbs);
        }
        rc->frameQp = std::min(51, std::max(prevQp + 2, floor));
        if (w.limitIntraQp) rc->frameQp = std::min(prevQp + 2, 26);
        // Intra pictures keep to the configured range too: each one steps 2 above the QP the
        // last one recorded, which a run of them would otherwise carry past the ceiling.
        rc->frameQp = Clamp(rc->frameQp, rc->qpMin, rc->qpMax);
        SetDegradationQp(rc, layer, &w, rc->frameQp, false);
        ZelH264RcStore(rc, &w);
        return 0;
    }

    // A previous complexity below 10 (never measured) counts as no change.
    const ZelInt64 ratioC = (w.frameCount < 5 || prevComplexity < 10) ? kOne : w.avgComplexity * kOne / prevComplexity;
    if (frameState != nullptr && frameState->valueA != 0) rc->shareRequest = 0; // reset the shares
    if (tl == 0 && rc->shareRequest != 1 && w.weightAdapt) {
        ZelRCUpdateLayerShares(rc, tlStructure, sLyr, treatTl1asTl0);
    } else if (!w.weightAdapt) {
        bool changed = false;
        for (int k = 0; k < 4; ++k) {
            if (rc->shares[k] != rc->defaultShares[k]) {
                rc->shares[k] = rc->defaultShares[k];
                changed = true;
            }
        }
        if (changed) ZelRCCalculateTargetFrameBits_(rc, tlStructure, sLyr, treatTl1asTl0);
    }

    // Budget.
    ZelInt64 t = rc->targetBits[tl];
    if (tl == 0 && w.halveTl0Target == 1) t /= 2;
    ZelInt64 m = std::max<ZelInt64>(ratioC, 734003);
    if (!layer->altStats) m = std::min<ZelInt64>(m, 3460300);
    const ZelInt64 o = (t * 629145 + kHalf) >> 20;
    if (rc->method != 3)
        t -= Clamp<ZelInt64>(rc->bufferLevel, -o, o);
    else
        t -= std::min<ZelInt64>({w.tlPenalty[tl], o, 10000});
    if (t <= 0) {
        t = 1;
        ZEL_LOG_WARNING(zelH264EncoderStsLogCategory, kFile, "rc->currentTargetB == 0");
    }
    rc->currentTargetB = ZelUint32(t);

    // Model QP. A level none of whose predicted pictures was measured has no statistics: from
    // QP 0 at no bits the model would start it at the bottom of the range and climb some 8 a
    // picture, and near the floor (where the first, intra picture already cost more than a
    // level-0 budget) those first pictures cost many budgets, a debt the capped buffer never
    // recovers. There it starts from the layer's last QP within the range, as though that
    // picture had met this one's budget. Away from the floor the buffer takes the climb's
    // cost and the start stays as it was.
    const bool start = prevBits == 0 && w.startNearFloor != 0 && rc->method != 3;
    const ZelInt32 modelQp = start ? Clamp(rc->frameQp, rc->qpMin, rc->qpMax) : prevQp;
    const ZelInt64 modelBits = start ? t : prevBits;
    const bool narrow = frameState == nullptr || frameState->valueA == frameState->valueB;
    const ZelInt64 r = narrow ? Clamp<ZelInt64>(modelBits * kOne / t, 314572, 3145728)
                              : Clamp<ZelInt64>(modelBits * kOne / t, 209715, 5242880);
    const ZelInt64 s = SqrtQ20(r);
    const ZelInt64 a = (m * s + kHalf) >> 20;
    const ZelInt64 y = (16 * ZelInt64(ZelH264QpScale[modelQp]) * a + kHalf) >> 20;
    const ZelInt64 l = ZelRCLog2Q20(y);
    const ZelInt64 v = 6 * l - w.qpRemainder[tl];
    const ZelInt64 q0 = (v + kOne - 1) >> 20; // ceiling, for either sign
    w.qpRemainder[tl] = q0 * kOne - v;
    ZelInt32 d = ZelInt32(q0 - 108);

    const StepLimits lim = Limits(rc->method, tl, start ? modelQp : w.lastQp[tl]);
    if (rc->method == 3) {
        d = Clamp(d, prevQp + lim.down, prevQp + lim.up);
        if (rc->bufferBand > 0) {
            if (w.avgComplexity > 799 || prevQp >= ZelH264TlQpThreshold[tl])
                d = Clamp(d, prevQp - 3, prevQp);
            else
                d = Clamp(d, prevQp, prevQp + 3);
            if (tl != 0 && d <= w.lastQp[0] + 1) d += 2;
        }
        if (rc->bufferBand == 0) d += 3;
    } else {
        if (!layer->altStats) d = Clamp(d, modelQp + lim.down, modelQp + lim.up);
        if (rc->bufferLevel > rc->bufferBand)
            d += 3;
        else if (rc->bufferLevel < rc->negativeBufferBand)
            d -= 1;
    }
    // Graceful degradation judges the QP the budget asks for, before the layer's QP range
    // clips it: a layer held at its highest QP still shows how far the rate falls short.
    // A started level's QP is set by the start rule rather than by a measurement: it is judged
    // like a first picture, by the QP it is coded at.
    w.unclippedQp = Clamp(d, 0, 51);
    ZelInt32 g = Clamp(d, rc->qpMin, rc->qpMax);
    if (tl != 0) g = std::max(g, w.lastQp[0]);
    rc->frameQp = g;
    SetDegradationQp(rc, layer, &w, start ? g : w.unclippedQp, !start);

    if (w.frameCount >= 5 && (w.frameFlags & 3) == 3) {
        const ZelInt32 spread = w.tlQpSpreadMode ? w.lastQp[2] - w.lastQp[0] : g - w.lastQp[0];
        rc->shareRequest = spread >= (w.tlQpSpreadMode ? 4 : 7) ? 3 : (spread <= 1 ? 2 : 1);
    }
    ZelH264RcStore(rc, &w);
    return 0;
}

ZelInt32 ZelH264RcMbQp_(const ZelRC *rc, const sLyrData *layer, ZelUint32 mbAddr, const ZelH264Mb *mb,
                        ZelH264MeMbInfo *mbInfo)
{
    const ZelInt32 f = rc->frameQp;
    if (rc->method == 0) return f;
    ZelH264RcWords w;
    ZelH264RcLoad(rc, &w);
    bool hasA = false, hasD = false;
    ZelInt32 a = f, d = f;
    if (layer->staticQp) {
        hasA = true;
        if (layer->staticQpKeepFlag == 0) mbInfo->mbFlags = ZelUint8(mbInfo->mbFlags & ~0x10u);
        if (w.frameFlags == 0 && mbInfo->staticCount != 0) {
            const ZelInt32 sign = mbInfo->staticCount < 0 ? -1 : 1;
            ZelInt32 p = std::min(std::abs(mbInfo->staticCount), 220);
            const ZelInt32 step = layer->staticQpStep;
            if (layer->staticQpFloor <= rc->qpMax - step * ZelH264StaticQpRamp[p]) {
                if ((f > rc->qpMax - 2 || ZelInt64(rc->bufferLevel) > (-3 * ZelInt64(rc->currentTargetB)) / 100) &&
                    w.staticQpCounter != w.staticQpPeriod) {
                    p -= 1;
                    mbInfo->staticCount = sign * p;
                }
                if (step == 0) {
                    mbInfo->staticCount = 0;
                } else {
                    a = std::min({f, 51, std::max(rc->qpMax - step * ZelH264StaticQpRamp[p],
                                                  std::min(layer->staticQpFloor, f))});
                    const ZelInt32 reduction = Clamp((rc->qpMax - a) / step, 0, 51);
                    mbInfo->staticCount = sign * std::max<ZelInt32>(p, ZelH264StaticQpPos[reduction]);
                }
            }
        }
    }
    if (layer->codingType == 3) {
        mbInfo->staticCount = 0;
    } else if (layer->mbQpAdapt) {
        ZelUint32 flag = 0;
        if (layer->lowerLayer != nullptr) {
            if ((w.frameFlags & 3) == 0 && mb->mode >= ZEL_H264_MB_INTER) {
                // Only the neighbours this slice thread decided already: left and above.
                const ZelUint8 presence =
                    ZelH264MbBoundaryPresence(layer->mbAvailability[mbAddr], layer->edgeAvailability[mbAddr], true);
                flag = ZelUint32(ZelH264DetectMotionBoundaryMb_(mb, layer->widthInMbs, presence,
                                                                layer->boundaryThreshold, layer->boundaryMode));
            }
            if (layer->boundaryFlags != nullptr) layer->boundaryFlags[mbAddr] = flag;
        } else if (layer->temporalLayer == 0 && layer->baseBoundaryFlags && layer->boundaryFlags != nullptr) {
            flag = layer->boundaryFlags[mbAddr];
        }
        if (flag != 0) {
            hasD = true;
            d = layer->mbQpOffset == 100 ? ZelInt32(ZelH264BoundaryQp[Clamp(f, 0, 51)]) : Clamp(f - layer->mbQpOffset, 0, 51);
        }
    }
    if (hasA && hasD) return std::min(a, d);
    if (hasA) return a;
    if (hasD) return d;
    return f;
}

void ZelH264RcUpdateStats_(sLyrData *layer, ZelRC *rc, ZelInt32 bits, ZelBool bitsExact)
{
    ZelH264RcWords w;
    ZelH264RcLoad(rc, &w);
    const ZelInt32 tl = Clamp<ZelInt32>(layer->temporalLayer, 0, 3);
    ZelInt32 b = bits;
    if (tl != 0 || layer->codingType != 3) {
        const ZelInt64 n = std::max<ZelUint32>(layer->numMbs, 1);
        w.lastQp[tl] = ZelInt32((n / 2 + w.mbQpSum) / n);
        if (bits <= 5 && !bitsExact) b = 10;
        if (!w.tlQpSpreadMode && (w.frameFlags & 3) == 3 && rc->shareRequest != 1) {
            const ZelInt64 all = ZelInt64(w.lastBits[0]) + b + w.lastBits[2] + w.lastBits[3];
            if (all > 0) {
                const ZelInt64 share = ZelInt64(w.lastBits[0]) * kOne / all;
                if (std::abs(share - rc->shares[0]) >= 157287) rc->shareRequest = 1;
            }
        }
        w.lastBits[tl] = std::max(b, 10);
        w.lastComplexity[tl] = w.avgComplexity;
    } else {
        // The lowest layer's first picture tells whether the stream starts near its floor.
        if (w.frameCount == 0 && layer->lowerLayer == nullptr && ZelInt64(bits) > ZelInt64(rc->targetBits[0]))
            w.startNearFloor = 1;
        // Every method keeps the intra picture's QP: the level-0 pictures after it model from
        // it, and the upper levels never start below it.
        w.lastQp[0] = rc->frameQp;
    }
    if (tl == 0 && AltStatsApply(layer)) {
        w.altLastQp = w.lastQp[0];
        w.altLastBits = w.lastBits[0];
        w.altLastComplexity = w.lastComplexity[0];
    }
    if (rc->method == 3) {
        w.bitsProduced += b;
        w.drainFrames += 1;
    } else {
        ZelInt64 level = ZelInt64(rc->bufferLevel) + (tl == 0 && w.halveTl0Target == 1 ? 2 * ZelInt64(b) : b) -
                         ZelInt64(rc->targetBits[tl]);
        if (w.lastQp[tl] == rc->qpMin && layer->codingType != 3) level = std::max<ZelInt64>(0, level);
        level = std::max<ZelInt64>(std::min<ZelInt64>(level, 2 * ZelInt64(rc->bufferBand)),
                                   rc->negativeBufferBand + rc->negativeBufferBand / 100);
        rc->bufferLevel = ZelInt32(level);
    }
    ZelH264RcStore(rc, &w);
}

void ZelH264RcCountSkippedFrame_(ZelRC *rc, ZelInt32 bits)
{
    ZelH264RcWords w;
    ZelH264RcLoad(rc, &w);
    w.drainFrames += 1;
    w.partnerDrainFrames += 1;
    w.bitsProduced += bits;
    ZelH264RcStore(rc, &w);
}

ZelInt32 ZelH264RcEndPicture_(ZelRC *rc, sLyrData *layer, ZelInt32, ZelInt32 flags, ZelInt32, ZelInt32 bits,
                              ZelBool bitsExact, ZelInt32 extraBits)
{
    ZelH264RcWords w;
    ZelH264RcLoad(rc, &w);
    w.frameFlags = flags;
    ZelH264RcStore(rc, &w);
    if (MethodIsRateControlled(rc->method)) {
        ZelH264RcUpdateStats_(layer, rc, bits + extraBits, bitsExact);
        ZelH264RcLoad(rc, &w);
        if (w.frameCount <= 7) ++w.frameCount;
        ZelH264RcStore(rc, &w);
    } else if (rc->method != 0) {
        return ZEL_H264_RC_BAD_MODE;
    }
    if (layer->keepBoundaryFlags || (flags & 3) != 0 || layer->lowerLayer != nullptr) return 0;
    if (layer->boundaryFlags == nullptr) return 0;
    if (!layer->baseBoundaryFlags || layer->mbQpOffset == 0) {
        std::fill(layer->boundaryFlags, layer->boundaryFlags + layer->numMbs, 0u);
        return 0;
    }
    // Every slice is finished: all four neighbours take part.
    for (ZelUint32 i = 0; i < layer->numMbs; ++i) {
        const ZelUint8 presence =
            ZelH264MbBoundaryPresence(layer->mbAvailability[i], layer->edgeAvailability[i], false);
        layer->boundaryFlags[i] = ZelUint32(ZelH264DetectMotionBoundaryMb_(
            &layer->mbs[i], layer->widthInMbs, presence, layer->boundaryThreshold, layer->boundaryMode));
    }
    return 0;
}

ZelInt32 ZelRCCalculateLongTermAvgQp(sLyrData *const *layers, ZelUint32 count, ZelH264EncFrameState *frameState,
                                     ZelInt64 frameInterval)
{
    if (count == 0 || frameInterval <= 0) return 0;
    const ZelInt64 fps = 1000000000 / frameInterval;
    const ZelInt64 w = std::max<ZelInt64>(1, (211 * fps + 38) / 39);
    bool any = false;
    ZelInt32 best = 0;
    for (ZelUint32 i = 0; i < count; ++i) {
        ZelRC *rc = layers[i]->rc;
        if (rc == nullptr) continue;
        bool skipped = false;
        ZelInt64 e = 100000;
        if (!frameState->saturate) {
            skipped = layers[i]->temporalLayer != 0 || rc->qpMax <= rc->qpMin;
            if (!skipped) e = ZelInt64(rc->frameQp - rc->qpMin) * 100000 / (rc->qpMax - rc->qpMin);
        }
        bool counted = false;
        if (frameState->reset) {
            if (frameState->saturate) {
                rc->longTermQp = ZelInt32((50000 * w + 50000) / w);
                counted = true;
            } else if (skipped) {
                rc->longTermQp = 50000;
            } else {
                rc->longTermQp = ZelInt32((e + 50000 * (w - 1)) / w);
                counted = true;
            }
        } else if (!skipped) {
            rc->longTermQp = ZelInt32(((w - 1) * rc->longTermQp + e) / w);
            counted = true;
        }
        if (counted) {
            best = any ? std::max(best, rc->longTermQp) : rc->longTermQp;
            any = true;
        }
    }
    frameState->reset = 0;
    if (any) frameState->maxLongTermQpAvg = best;

    const sLyrData *top = layers[count - 1];
    ZelRC *topRc = top->rc;
    if (topRc == nullptr) return 0;
    const ZelInt32 tls = frameState->tlStructure;
    if (top->partnerLayer == nullptr &&
        (tls == 1 || (tls == 2 && top->filterLayerCount == 2) || (tls == 4 && top->filterLayerCount == 3))) {
        switch (topRc->spatialFilterMode) {
        case 0: topRc->spatialFilterLevel = 0; break;
        case 1: AdaptFilter(topRc, 3); break;
        case 2: topRc->spatialFilterLevel = 2; break;
        default: topRc->spatialFilterLevel = 3; break;
        }
    }
    ZelRC *baseRc = layers[0]->rc;
    if (baseRc != nullptr && layers[0]->filterAdapt && topRc->spatialFilterMode != 0) AdaptFilter(baseRc, 4);
    return 0;
}

} // extern "C"
