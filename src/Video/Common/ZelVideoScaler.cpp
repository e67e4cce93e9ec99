/*
 * Resizes an 8-bit plane with separable eight-tap filters. Construction samples a shared
 * windowed-sinc table into one set of weights per output phase for each axis, and adds an
 * intermediate plane when both sizes change. Scaling then copies, runs one pass or runs two,
 * always with the weights built for the constructed sizes, so the caller must pass those same
 * sizes again. Two-pass scaling may write the scaler's own intermediate plane, so one scaler must
 * not serve two such calls at once.
 */
#include "Video/Common/ZelVideoScaler.h"

#include <cmath>
#include <cstring>
#include <numeric>

#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoResample.h"

namespace {

// The windowed sinc at x > 0, in single precision as the table has always been built.
float Kernel(float x)
{
    const float pi = 3.14159265358979f;
    // A Blackman-Nuttall window centred on x = 0, where its terms add up to 1; at x = 16 it has
    // fallen to about 0.0004.
    const float window = 0.3635819f - 0.4891775f * std::cos(2.0f * pi * (16.0f - x) / 32.0f) +
                         0.1365995f * std::cos(4.0f * pi * (16.0f - x) / 32.0f) -
                         0.0106411f * std::cos(6.0f * pi * (16.0f - x) / 32.0f);
    // The division needs x > 0. Towards 0 the quotient approaches 2.607522 / pi = 0.83.
    return std::sin(2.607522f * x) / (pi * x) * window;
}

ZelVideoScalerKernelTable BuildTable()
{
    ZelVideoScalerKernelTable t{};
    // Entry 0 is the limit that Kernel can't compute: 0.83 * 32768 = 27197, truncated.
    t.value[0] = 27197;
    for (int k = 1; k < 16384; ++k) {
        const float scaled = Kernel(float(k) / 1024.0f) * 32768.0f;
        t.value[k] = scaled >= 32767.0f ? ZelInt16(32767) : ZelInt16(scaled);
        // Each difference leads from entry k - 1 to entry k, so interpolating after entry i needs
        // difference[i + 1].
        t.difference[k] = ZelInt16(t.value[k] - t.value[k - 1]);
    }
    return t;
}

// The kernel at position q (16.16 fixed point, in table steps), scaled to 32 per unit.
ZelInt64 RawCoefficient(const ZelVideoScalerKernelTable &t, ZelUint64 q)
{
    // The high bits pick the entry and the low 16 bits the fraction: q = 98304 is 1.5 steps, entry
    // 1 plus half of difference[2]. Positions past the table count as 0.
    const ZelUint64 i = q >> 16, f = q & 0xFFFF;
    const ZelInt64 value = i < 16384 ? t.value[i] : 0;
    const ZelInt64 next = i + 1 < 16384 ? t.difference[i + 1] : 0;
    return (value + ((next * ZelInt64(f)) >> 16)) >> 10;
}

ZelSizeT IntermediateSize(const ZelVideoScaler *x)
{
    // Must follow the pass order in ZelVideoScalerScale: horizontal first when the height shrinks,
    // otherwise vertical first. From 1920 x 1080 to 1280 x 720 it is 1280 * 1080 = 1382400 bytes.
    // Allocation and release both use it, so the sizes in x must not change in between.
    return x->dstHeight < x->srcHeight ? ZelSizeT(x->dstWidth) * x->srcHeight : ZelSizeT(x->srcWidth) * x->dstHeight;
}

void DestructFilter(ZelVideoScalerFilter *f, ZelUint32 halfLength)
{
    // A null table means the filter was never completed, so a half-built scaler can be taken down
    // too.
    if (f->table != nullptr) ZelAllocatorDeallocate(f->allocator, f->table, ZelSizeT(f->phaseCount) * 2 * halfLength);
    f->table = nullptr;
}

} // namespace

extern "C" {

const ZelVideoScalerKernelTable *ZelVideoScalerGetKernelTable_(void)
{
    // Built completely before any caller reads it, whichever thread comes first.
    static const ZelVideoScalerKernelTable table = BuildTable();
    return &table;
}

ZelVideoScalerFilter *ZelVideoScalerFilterConstruct_(ZelUint32 inputSize, ZelVideoScalerFilter *filter, ZelUint32 outputSize,
                                                     ZelUint32 halfLength, ZelAllocator *allocator)
{
    const ZelVideoScalerKernelTable &t = *ZelVideoScalerGetKernelTable_();
    // Set before any return, so a failed filter holds no table and DestructFilter skips it.
    filter->allocator = allocator;
    filter->phaseCount = 0;
    filter->table = nullptr;
    const ZelUint64 n = inputSize, m = outputSize, h = halfLength;
    if (n == 0 || m == 0 || h == 0) return nullptr;
    const ZelUint64 ratio = m * 65536 / n;
    // Distance between neighbouring taps in table steps, 16.16. Enlarging uses the full 1024
    // steps; reducing shortens it, which widens the kernel over the source. For 1920 to 1280 the
    // ratio is 43690, about 682.7 steps.
    const ZelUint64 step = ratio <= 65536 ? ratio * 1024 : ZelUint64(1024) * 65536;
    // Source positions repeat after this many outputs: 1920 to 1280 has gcd 640 and 2 phases,
    // while 1921 to 1280 has 1280 and is refused.
    const ZelUint64 phases = m / std::gcd(n, m);
    if (phases > 1024) return nullptr;
    auto *table = static_cast<ZelInt8 *>(ZelAllocatorAllocate(allocator, ZelSizeT(phases * 2 * h)));
    if (table == nullptr) return nullptr;
    // Holds 2 * h values, so halfLength may be at most 32; the scaler passes 4.
    ZelInt64 raw[64];
    for (ZelUint64 i = 0; i < phases; ++i) {
        ZelUint64 pos = (i * n) % m;
        // A whole position counts as fraction 1, which puts the kernel's centre on tap h. For 1920
        // to 1280, phase 1 has pos = 640 and frac = 32768, halfway between taps h - 1 and h.
        if (pos == 0) pos = m;
        const ZelUint64 frac = (m - pos) * 65536 / m;
        const ZelUint64 w = frac * step / 65536;
        ZelInt64 sum = 0;
        for (ZelUint64 j = 0; j < 2 * h; ++j) {
            const ZelUint64 q = j < h ? (h - j) * step - w : w + (j - h) * step;
            raw[j] = RawCoefficient(t, q);
            sum += raw[j];
        }
        ZelInt8 *c = table + i * 2 * h;
        int total = 0;
        for (ZelUint64 j = 0; j < 2 * h; ++j) {
            const ZelInt64 half = sum >= 0 ? sum / 2 : -((-sum + 1) / 2); // floor(B / 2)
            c[j] = ZelInt8(sum != 0 ? (64 * raw[j] + half) / sum : 0);
            total += c[j];
        }
        // Rounding can miss 64, so tap h - 1 takes the remainder. Enlarging with h = 4, phase 0
        // has raw values -2 2 -5 5 26 5 -5 2, sum 28; the weights total 67, and tap 3 drops from
        // 11 to 8. The sum of 64 matches the shift of 6 given to the passes.
        c[h - 1] = ZelInt8(c[h - 1] + 64 - total);
    }
    filter->phaseCount = ZelUint32(phases);
    filter->table = table;
    return filter;
}

ZelVideoScaler *ZelVideoScalerConstruct(ZelVideoScaler *x, ZelUint32 srcWidth, ZelUint32 srcHeight, ZelUint32 dstWidth,
                                        ZelUint32 dstHeight, ZelAllocator *allocator)
{
    // Zeroed first, so that ZelVideoScalerDestruct works after a failure at any later step.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->allocator = allocator;
    x->srcWidth = srcWidth, x->srcHeight = srcHeight, x->dstWidth = dstWidth, x->dstHeight = dstHeight;
    x->halfLength = 4;
    ZelAlignedAllocatorConstruct(&x->alignedAllocator, 16, allocator);
    // Both filters keep this pointer into x, so a constructed scaler must not be moved or copied.
    ZelAllocator *aligned = &x->alignedAllocator.base;
    // An axis that keeps its size still gets a filter, with a single phase, so a zero size on
    // either axis fails.
    if (ZelVideoScalerFilterConstruct_(srcWidth, &x->horizontal, dstWidth, x->halfLength, aligned) == nullptr ||
        ZelVideoScalerFilterConstruct_(srcHeight, &x->vertical, dstHeight, x->halfLength, aligned) == nullptr) {
        ZelVideoScalerDestruct(x);
        return nullptr;
    }
    if (srcWidth != dstWidth && srcHeight != dstHeight) {
        x->intermediate = static_cast<ZelUint8 *>(ZelAllocatorAllocate(allocator, IntermediateSize(x)));
        if (x->intermediate == nullptr) {
            ZelVideoScalerDestruct(x);
            return nullptr;
        }
    }
    return x;
}

ZelBool ZelVideoScalerScale(ZelVideoScaler *x, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth,
                            ZelUint32 srcHeight, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint32 dstHeight)
{
    const ZelInt8 *ht = x->horizontal.table, *vt = x->vertical.table;
    const ZelUint32 hp = x->horizontal.phaseCount, vp = x->vertical.phaseCount;
    // The processor's best passes once the module has chosen them, the baseline ones before.
    const ZelScale8TapFn horizontal = ZelScaleHorizontal8TapBest != nullptr ? ZelScaleHorizontal8TapBest : ZelScaleHorizontal8Tap_Sse_;
    const ZelScale8TapFn vertical = ZelScaleVertical8TapBest != nullptr ? ZelScaleVertical8TapBest : ZelScaleVertical8Tap_Sse_;
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        for (ZelUint32 y = 0; y < srcHeight; ++y)
            std::memcpy(dst + ZelInt64(y) * dstPitch, src + ZelInt64(y) * srcPitch, srcWidth);
    } else if (srcWidth == dstWidth) {
        vertical(src, srcPitch, srcWidth, srcHeight, dst, dstPitch, dstHeight, vt, vp, 32, 6);
    } else if (srcHeight == dstHeight) {
        horizontal(src, srcPitch, srcWidth, srcHeight, dst, dstPitch, dstWidth, ht, hp, 32, 6);
    } else if (dstHeight < srcHeight) {
        // The reducing pass first keeps the intermediate plane and the second pass small; where
        // the processor can, both run in one sweep with the intermediate rows kept in cache.
        if (ZelScaleBoth8TapBest != nullptr && ZelScaleHorizontal8TapBest != nullptr &&
            ZelScaleBoth8TapBest(src, srcPitch, srcWidth, srcHeight, dst, dstPitch, dstWidth, dstHeight, ht, hp, vt, vp, 32, 6))
            return true;
        // Intermediate rows are packed: the pitch is the row width, as IntermediateSize assumes.
        horizontal(src, srcPitch, srcWidth, srcHeight, x->intermediate, ZelInt32(dstWidth), dstWidth, ht,
                                    hp, 32, 6);
        vertical(x->intermediate, ZelInt32(dstWidth), dstWidth, srcHeight, dst, dstPitch, dstHeight, vt, vp,
                                  32, 6);
    } else {
        vertical(src, srcPitch, srcWidth, srcHeight, x->intermediate, ZelInt32(srcWidth), dstHeight, vt, vp,
                                  32, 6);
        horizontal(x->intermediate, ZelInt32(srcWidth), srcWidth, dstHeight, dst, dstPitch, dstWidth, ht,
                                    hp, 32, 6);
    }
    return true;
}

void ZelVideoScalerDestruct(ZelVideoScaler *x)
{
    // The tables go back through the aligned allocator, so both filters are released before it is
    // destructed. The sizes are cleared last, because the releases compute their byte counts from
    // them.
    DestructFilter(&x->horizontal, x->halfLength);
    DestructFilter(&x->vertical, x->halfLength);
    if (x->intermediate != nullptr) ZelAllocatorDeallocate(x->allocator, x->intermediate, IntermediateSize(x));
    ZelAlignedAllocatorDestruct(&x->alignedAllocator);
    std::memset(static_cast<void *>(x), 0, sizeof *x);
}

} // extern "C"
