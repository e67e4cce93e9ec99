/*
 * Converts video frames between pixel formats and crops, scales, turns, mirrors and sharpens them,
 * with I420 as the hub that the conversions go through. The Impl functions work on a source and
 * destination that already exist: they check sizes and formats, pick a kernel and return false
 * when none fits. The constructors and ZelVideoFrameConvert allocate the destination through Make
 * and drop it again on failure. ZelVideoFrameConvert chains the steps in a Pipeline in a fixed
 * order: to I420, crop, scale, rotate, mirror, sharpen, then the target format. Each stage writes
 * a new frame, so a shared source is read but not written, and the output properties are worked
 * out apart from the samples and attached at the end.
 */
#include "Video/Common/ZelVideoFrameConvert.h"

#include <algorithm>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Video/Common/ZelJpeg.h"
#include "Video/Common/ZelVideoConvert.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoFilter.h"
#include "Video/Common/ZelVideoRotate.h"
#include "Video/Common/ZelVideoScaler.h"

namespace {

constexpr const char *kFile = "Video/Common/ZelVideoFrame";

// Packs four characters with the first in the lowest byte, so "I420" gives 0x30323449. The array
// type accepts exactly four characters and the terminator, which is why "raw " needs its trailing
// space.
constexpr ZelUint Code(const char (&t)[5])
{
    // The cast to an unsigned byte comes first so that a negative char cannot sign-extend into the
    // higher bytes.
    return ZelUint(ZelUint8(t[0])) | ZelUint(ZelUint8(t[1])) << 8 | ZelUint(ZelUint8(t[2])) << 16 |
           ZelUint(ZelUint8(t[3])) << 24;
}

// The position in this table is the index that ZelVideoFrameGetConvertibleFormatIndex returns, so
// reordering changes what callers see. The length 25 is repeated in the loops and the array below
// and must change with it. Being listed does not promise a kernel in both directions: "M420" can
// be read but not written, and such a pair fails in ZelVideoFrameImplConvertFormatWithDither.
constexpr ZelUint kTable[25] = {Code("MJPG"), Code("dmb1"), Code("JPEG"), Code("I420"), Code("YU12"), Code("M420"), Code("YUYV"),
                                Code("YUY2"), Code("2vuy"), Code("yuvs"), Code("UYVY"), Code("HDYC"), Code("yuv2"), Code("yuvu"),
                                Code("420f"), Code("420v"), Code("NV12"), Code("NV21"), Code("BYR1"), Code("BYR2"), Code("24BG"),
                                Code("raw "), Code("BGRA"), Code("RGBA"), Code("ARGB")};

ZelUint Four(const ZelMediaFormat *f) { return ZelMediaFormatToFourCC(f); }
bool InTable(ZelUint code)
{
    for (ZelUint c : kTable)
        if (c == code) return true;
    return false;
}
bool Compressed(ZelUint c) { return c == Code("dmb1") || c == Code("JPEG") || c == Code("MJPG"); }
bool Yuyv(ZelUint c) { return c == Code("YUY2") || c == Code("YUYV") || c == Code("yuvs"); }
bool Uyvy(ZelUint c) { return c == Code("UYVY") || c == Code("HDYC") || c == Code("2vuy"); }
bool Nv12(ZelUint c) { return c == Code("NV12") || c == Code("420f") || c == Code("420v"); }
// The targets whose writers take a dither argument. "yuv2" is left out because its writer has
// none.
bool Ditherable(ZelUint c)
{
    return c == Code("RGBA") || c == Code("BGRA") || c == Code("ARGB") || c == Code("BYR2") || Yuyv(c) || Uyvy(c);
}

ZelMediaFormat FormatOf(ZelUint code)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromUint(&f, code);
    return f;
}

ZelVideoFrameImpl *ImplOf(const ZelVideoFrame *f) { return ZelVideoFrameGetImpl(f); }
// Skips the margins: offset leads from the start of the memory to the first visible sample.
ZelUint8 *First(const ZelVideoPlane &p) { return p.buffer + p.offset; }
ZelInt32 Pitch(const ZelVideoPlane &p) { return ZelInt32(p.pitch); }
// The kernels receive a pitch but no sample stride, so a plane whose samples lie further apart
// cannot be handed to them. A stride of 0 passes as well as 1.
bool UnitStrides(const ZelVideoFrameImpl *f)
{
    for (ZelUint32 i = 0; i < f->numPlanes; ++i)
        if (f->planes[i].pixelStride > 1) return false;
    return true;
}
// Requires the exact code, so "YU12" is refused here although the plain plane copy accepts it.
bool IsI420Impl(const ZelVideoFrameImpl *f) { return Four(&f->base.format) == Code("I420") && f->numPlanes == 3; }

struct Margins {
    ZelUint32 left = 0, right = 0, top = 0, bottom = 0;
};

// A new frame of format laid out with the margins (pitches aligned), samples undefined.
bool Make(ZelVideoFrame *out, ZelUint code, ZelUint32 w, ZelUint32 h, const Margins &m, ZelAllocator *allocator)
{
    const ZelMediaFormat f = FormatOf(code);
    ZelVideoPlane planes[ZEL_VIDEOFRAME_MAX_PLANES] = {};
    // With no buffer and size 0 this computes only a layout. ZelVideoFrameConstruct then allocates
    // the memory, and as no plane has a buffer it copies nothing in. A result of 0 planes means
    // the layout was refused.
    const ZelUint32 n = ZelVideoPlaneConstructArrayFromFormatWithMargins(3, planes, &f, nullptr, 0, w, h, m.left, m.right,
                                                                         m.top, m.bottom, true);
    if (n == 0) return false;
    return ZelVideoFrameConstruct(out, &f, w, h, planes, n, nullptr, allocator) != nullptr;
}

// Copies as much as the destination plane holds, starting at sample (sx, sy) of the source. The
// caller makes sure the source reaches that far and has one byte per sample.
void CopyPlane(const ZelVideoPlane &s, ZelUint32 sx, ZelUint32 sy, const ZelVideoPlane &d)
{
    // The row offset is multiplied in 64 bits, since sy times the pitch can exceed 32.
    ZelCopyBlock(First(s) + ZelInt64(sy) * s.pitch + sx, Pitch(s), First(d), Pitch(d), d.width, d.height);
}

bool SizesEqual(const ZelVideoFrameImpl *a, const ZelVideoFrameImpl *b) { return a->width == b->width && a->height == b->height; }

// The quarter turn nearest to degrees.
ZelUint32 QuarterTurn(ZelUint32 degrees)
{
    // The ranges are 315 to 44 for 0, 45 to 134 for 90, 135 to 224 for 180 and 225 to 314 for 270.
    // For example 400 becomes 40 and so 0, and 100 becomes 90.
    const ZelUint32 d = degrees % 360;
    return d < 45 || d >= 315 ? 0 : d < 135 ? 90 : d < 225 ? 180 : 270;
}

} // namespace

extern "C" {

ZelVideoFrameTransform *ZelVideoFrameTransformConstructDefault(ZelVideoFrameTransform *t)
{
    // Zero switches a stage off: ZelVideoFrameConvert tests rotation, mirror, dither, sharpen
    // level and the crop and scale sizes against it.
    std::memset(t, 0, sizeof *t);
    return t;
}

void ZelVideoFrameTransformDestruct(ZelVideoFrameTransform *) {}

ZelInt ZelVideoFrameGetConvertibleFormatIndex(const ZelMediaFormat *format)
{
    for (ZelInt i = 0; i < 25; ++i)
        if (kTable[i] == Four(format)) return i;
    // -1 tells the caller that the format is not in the table.
    return -1;
}

ZelBool ZelVideoFrameAppendConvertibleFormats(ZelVector_ZelMediaFormat *formats)
{
    ZelMediaFormat all[25];
    for (int i = 0; i < 25; ++i) all[i] = FormatOf(kTable[i]);
    // The range goes in at formats->begin, in table order, and the insert's result is passed on.
    return ZelVector_ZelMediaFormatInsertRange(formats, formats->begin, all, all + 25);
}

// Fills d from s, which must have the same size; one side is I420, apart from plain copies between
// I420 and YU12. The number of planes and the codes choose the kernel, and false means that the
// pair, the flip or the dither is not supported. flip writes the picture upside down and works
// only towards I420, while dither works only away from it.
ZelBool ZelVideoFrameImplConvertFormatWithDither(const ZelVideoFrameImpl *s, const ZelVideoFrameImpl *d, ZelBool flip,
                                                 ZelUint32 dither)
{
    if (!SizesEqual(s, d)) return false;
    const ZelUint32 w = s->width, h = s->height;
    const ZelUint sc = Four(&s->base.format), dc = Four(&d->base.format);
    if (dc == Code("I420")) {
        if (dither != 0 || d->numPlanes < 3) return false;
        ZelUint8 *y = First(d->planes[0]), *u = First(d->planes[1]), *v = First(d->planes[2]);
        const ZelInt32 yp = Pitch(d->planes[0]), up = Pitch(d->planes[1]), vp = Pitch(d->planes[2]);
        if (s->numPlanes == 3) {
            // Both codes are read with the same plane order, so a plain copy of the three planes
            // is enough.
            if (sc != Code("I420") && sc != Code("YU12")) return false;
            ZelVideoCopyPlanes3_(First(s->planes[0]), Pitch(s->planes[0]), First(s->planes[1]), Pitch(s->planes[1]),
                                 First(s->planes[2]), Pitch(s->planes[2]), y, yp, u, up, v, vp, w, h, flip);
            return true;
        }
        if (s->numPlanes == 2) {
            const auto kernel = Nv12(sc) ? ZelVideoConvertNv12ToI420_ : sc == Code("NV21") ? ZelVideoConvertNv21ToI420_ : nullptr;
            if (kernel == nullptr) return false;
            // Only plane 0's pitch is passed, so the interleaved chroma plane has to use the same
            // pitch as luma.
            kernel(y, yp, u, up, v, vp, First(s->planes[0]), First(s->planes[1]), Pitch(s->planes[0]), w, h, flip);
            return true;
        }
        if (s->numPlanes != 1) return false;
        const ZelUint8 *src = First(s->planes[0]);
        const ZelInt32 sp = Pitch(s->planes[0]);
        if (Compressed(sc)) {
            // The decoder takes no flip argument, so the request could not be honoured.
            // ZelVideoFrameConvert sets flip only for I420 sources.
            ZEL_ASSERT_TEXT(!flip, "!flip", "ZelVideoFrameImplConvertFormatWithDither", kFile);
            // size counts from the start of the memory, so the offset is taken off to get the
            // bytes that follow First. The decoder can fail on its input, so its result is
            // returned, where the sample kernels below simply count as done.
            return ZelJpegToI420_(src, s->planes[0].size - s->planes[0].offset, y, yp, u, up, v, vp, w, h);
        }
        if (sc == Code("BYR1")) {
            ZelVideoConvertBayerToI420_(y, yp, u, up, v, vp, src, sp, w, h, flip);
            return true;
        }
        // The packed formats share this signature. The last argument is the flip, passed as 0 or
        // 1.
        void (*kernel)(ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32,
                       ZelUint32, ZelUint32, ZelUint32) = nullptr;
        if (sc == Code("BGRA") || sc == Code("BYR2")) kernel = ZelConvertBgraToI420_Sse_;
        else if (sc == Code("RGBA")) kernel = ZelConvertRgbaToI420_Sse_;
        else if (sc == Code("ARGB")) kernel = ZelConvertArgbToI420_Sse_;
        else if (Yuyv(sc)) kernel = ZelConvertYuyvToI420_Sse_;
        else if (Uyvy(sc)) kernel = ZelConvertUyvyToI420_Sse_;
        else if (sc == Code("yuv2")) kernel = ZelConvertYuv2ToI420_Sse_;
        else if (sc == Code("24BG")) kernel = ZelConvertBgr24ToI420_Sse_;
        else if (sc == Code("raw ")) kernel = ZelConvertRgb24ToI420_Sse_;
        else if (sc == Code("M420")) kernel = ZelConvertM420ToI420_Sse_;
        // Reached by codes with no reader, such as "yuvu".
        if (kernel == nullptr) return false;
        kernel(y, yp, u, up, v, vp, src, sp, w, h, flip);
        return true;
    }
    // From here on s is the I420 side. The packed writers below check only that it has three
    // planes, so the caller must pass I420; both callers in these functions refuse or convert
    // anything else first.
    if (flip || s->numPlanes < 3) return false;
    const ZelUint8 *y = First(s->planes[0]), *u = First(s->planes[1]), *v = First(s->planes[2]);
    const ZelInt32 yp = Pitch(s->planes[0]), up = Pitch(s->planes[1]), vp = Pitch(s->planes[2]);
    if (d->numPlanes == 3) {
        if ((sc != Code("I420") && sc != Code("YU12")) || dither != 0) return false;
        ZelVideoCopyPlanes3_(y, yp, u, up, v, vp, First(d->planes[0]), Pitch(d->planes[0]), First(d->planes[1]),
                             Pitch(d->planes[1]), First(d->planes[2]), Pitch(d->planes[2]), w, h, false);
        return true;
    }
    if (d->numPlanes != 1) return false;
    ZelUint8 *dst = First(d->planes[0]);
    const ZelInt32 dp = Pitch(d->planes[0]);
    if (dc == Code("BGRA") || dc == Code("BYR2")) ZelConvertI420ToBgra_Sse_(y, yp, u, up, v, vp, dst, dp, w, h, dither);
    else if (dc == Code("RGBA")) ZelConvertI420ToRgba_Sse_(y, yp, u, up, v, vp, dst, dp, w, h, dither);
    else if (dc == Code("ARGB")) ZelConvertI420ToArgb_Sse_(y, yp, u, up, v, vp, dst, dp, w, h, dither);
    else if (Yuyv(dc)) ZelConvertI420ToYuyv_Sse_(y, yp, u, up, v, vp, dst, dp, w, h, dither);
    else if (Uyvy(dc)) ZelConvertI420ToUyvy_Sse_(y, yp, u, up, v, vp, dst, dp, w, h, dither);
    else if (dc == Code("yuv2")) {
        ZelConvertI420ToYuv2(y, yp, u, up, v, vp, dst, dp, w, h);
        // This writer cannot dither, so a request for dither is reported as failed.
        return dither == 0;
    } else {
        return false;
    }
    return true;
}

// Builds a new frame in the wanted format without margins, apart from those a JPEG decode needs,
// and copies the source's properties. On failure the new frame is released and NULL returned.
ZelVideoFrame *ZelVideoFrameConstructConverted(ZelVideoFrame *frame, const ZelMediaFormat *format, const ZelVideoFrame *source,
                                               ZelAllocator *allocator)
{
    const ZelVideoFrameImpl *s = ImplOf(source);
    if (!UnitStrides(s)) return nullptr;
    const ZelUint sc = Four(&s->base.format), dc = Four(format);
    // The same format needs no new samples, so the result shares the source's picture. This comes
    // before the table check and therefore also works for formats that are not listed.
    if (sc == dc) return ZelVideoFrameConstructCopy(frame, source);
    // There is no direct path between two other formats; one side has to be I420.
    if (sc != Code("I420") && dc != Code("I420")) return nullptr;
    if (!InTable(sc) || !InTable(dc) || Compressed(dc)) return nullptr;
    Margins m;
    // Rounds the layout up to whole 16 by 16 blocks, so that a decoder has room for the partial
    // blocks at the right and bottom edges. For 1918 by 1080 the margins are 2 and 8, giving 1920
    // by 1088; the outer remainder turns 16 into 0 when the size already fits.
    if (Compressed(sc) && dc == Code("I420")) m.right = (16 - s->width % 16) % 16, m.bottom = (16 - s->height % 16) % 16;
    if (!Make(frame, dc, s->width, s->height, m, allocator)) return nullptr;
    ZelVideoFrameImpl *d = ImplOf(frame);
    if (!ZelVideoFrameImplConvertFormatWithDither(s, d, false, 0) ||
        ZelPropertiesAssign(&d->base.properties, &s->base.properties) == nullptr) {
        ZelVideoFrameDestruct(frame);
        return nullptr;
    }
    return frame;
}

ZelVideoFrame *ZelVideoFrameConstructI420(ZelVideoFrame *frame, const ZelVideoFrame *source)
{
    const ZelVideoFrameImpl *s = ImplOf(source);
    if (Four(&s->base.format) == Code("I420") && ZelVideoFrameHasMargins_(source, s->width, s->height, 0, 0, 0, 0))
        return ZelVideoFrameConstructCopy(frame, source);
    const ZelMediaFormat i420 = FormatOf(Code("I420"));
    // A converted frame takes its memory from the source's own allocator, as the caller gives
    // none.
    return ZelVideoFrameConstructConverted(frame, &i420, source, s->base.allocator);
}

// Converts and turns in one pass, which saves the intermediate frame. The destination must already
// have the turned size: 640 by 480 at 90 degrees needs 480 by 640. rotation goes to the kernel as
// it is, so callers pass 90, 180 or 270; sources other than the NV and the two packed 4:2:2 groups
// return false.
ZelBool ZelVideoFrameImplConvertRotateToI420_(const ZelVideoFrameImpl *s, const ZelVideoFrameImpl *d, ZelUint32 rotation)
{
    const bool turned = rotation == 90 || rotation == 270;
    if (!IsI420Impl(d) || d->width != (turned ? s->height : s->width) || d->height != (turned ? s->width : s->height))
        return false;
    const ZelUint sc = Four(&s->base.format);
    ZelUint8 *y = First(d->planes[0]), *u = First(d->planes[1]), *v = First(d->planes[2]);
    const ZelInt32 yp = Pitch(d->planes[0]), up = Pitch(d->planes[1]), vp = Pitch(d->planes[2]);
    if (s->numPlanes == 2 && (Nv12(sc) || sc == Code("NV21"))) {
        (sc == Code("NV21") ? ZelVideoConvertRotateNv21ToI420_ : ZelVideoConvertRotateNv12ToI420_)(
            y, yp, u, up, v, vp, First(s->planes[0]), First(s->planes[1]), Pitch(s->planes[0]), s->width, s->height, false,
            ZelInt32(rotation));
        return true;
    }
    if (s->numPlanes == 1 && (Yuyv(sc) || Uyvy(sc))) {
        (Yuyv(sc) ? ZelConvertYuyvToI420Rotated_Sse_ : ZelConvertUyvyToI420Rotated_Sse_)(
            y, yp, u, up, v, vp, First(s->planes[0]), Pitch(s->planes[0]), s->width, s->height, 0, rotation);
        return true;
    }
    return false;
}

ZelBool ZelVideoFrameImplCropI420_(const ZelVideoFrameImpl *s, const ZelVideoFrameImpl *d, ZelUint32 left, ZelUint32 top)
{
    if (!IsI420Impl(s) || !IsI420Impl(d) || !UnitStrides(s)) return false;
    // Added in 64 bits, so a huge left or top cannot wrap round and pass the test.
    if (ZelUint64(left) + d->width > s->width || ZelUint64(top) + d->height > s->height) return false;
    CopyPlane(s->planes[0], left, top, d->planes[0]);
    // Chroma has half the resolution in both directions. An odd position rounds down: left 101
    // starts at chroma column 50.
    CopyPlane(s->planes[1], left / 2, top / 2, d->planes[1]);
    CopyPlane(s->planes[2], left / 2, top / 2, d->planes[2]);
    return true;
}

// The destination comes first here and in ZelVideoFrameImplMirrorI420_, while the crop, rotate and
// sharpen functions take the source first. Swapped arguments still compile.
ZelBool ZelVideoFrameImplScaleI420_(const ZelVideoFrameImpl *d, const ZelVideoFrameImpl *s)
{
    if (!IsI420Impl(s) || !IsI420Impl(d)) return false;
    const ZelUint32 sw = s->width, sh = s->height, dw = d->width, dh = d->height;
    // The bitwise or has its lowest bit set as soon as one size is odd. Requiring even sizes keeps
    // each chroma plane exactly half of luma.
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0 || (sw | sh | dw | dh) & 1) return false;
    // An exact halving, such as 1280 by 720 to 640 by 360, has its own kernel and needs no scaler
    // or extra memory.
    if (dw * 2 == sw && dh * 2 == sh) {
        for (int i = 0; i < 3; ++i) {
            const ZelUint32 div = i == 0 ? 1 : 2;
            ZelDownscaleHalf_Sse_(First(s->planes[i]), Pitch(s->planes[i]), First(d->planes[i]), Pitch(d->planes[i]), dw / div,
                                  dh / div, false, false);
        }
        return true;
    }
    if (dw == sw && dh == sh) {
        for (int i = 0; i < 3; ++i) CopyPlane(s->planes[i], 0, 0, d->planes[i]);
        return true;
    }
    ZelVideoScaler scaler;
    // Built for the luma sizes and used again for both chroma planes at half of them. Its memory
    // comes from the destination's allocator.
    if (ZelVideoScalerConstruct(&scaler, sw, sh, dw, dh, d->base.allocator) == nullptr) return false;
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
        const ZelUint32 div = i == 0 ? 1 : 2;
        ok = ZelVideoScalerScale(&scaler, First(s->planes[i]), Pitch(s->planes[i]), sw / div, sh / div, First(d->planes[i]),
                                 Pitch(d->planes[i]), dw / div, dh / div);
    }
    // Runs after a failed plane too, as the loop ends through ok and does not return. The
    // destination may then be partly written.
    ZelVideoScalerDestruct(&scaler);
    return ok;
}

ZelBool ZelVideoFrameImplRotateI420_(const ZelVideoFrameImpl *s, const ZelVideoFrameImpl *d, ZelUint32 degrees)
{
    if (!IsI420Impl(s) || !IsI420Impl(d)) return false;
    // Any angle is accepted and rounded to a quarter turn, and the size check below uses the
    // rounded value.
    const ZelUint32 turn = QuarterTurn(degrees);
    const bool turned = turn == 90 || turn == 270;
    if (d->width != (turned ? s->height : s->width) || d->height != (turned ? s->width : s->height)) return false;
    for (int i = 0; i < 3; ++i) {
        const ZelUint32 div = i == 0 ? 1 : 2;
        ZelRotatePlane(First(s->planes[i]), Pitch(s->planes[i]), First(d->planes[i]), Pitch(d->planes[i]), s->width / div,
                       s->height / div, ZelInt32(turn));
    }
    return true;
}

ZelBool ZelVideoFrameImplMirrorI420_(const ZelVideoFrameImpl *d, const ZelVideoFrameImpl *s)
{
    if (!IsI420Impl(s) || !IsI420Impl(d) || !SizesEqual(s, d) || s->width == 0 || s->height == 0) return false;
    for (int i = 0; i < 3; ++i) {
        const ZelUint32 div = i == 0 ? 1 : 2;
        ZelMirrorPlaneHorizontal(First(s->planes[i]), Pitch(s->planes[i]), First(d->planes[i]), Pitch(d->planes[i]),
                                 s->width / div, s->height / div);
    }
    return true;
}

// Sharpens luma only and copies both chroma planes unchanged. scratch is working memory supplied
// by the caller, with one byte per luma sample and rows at least as long as the picture is wide.
ZelBool ZelVideoFrameImplSharpenI420_(const ZelVideoFrameImpl *s, const ZelVideoFrameImpl *d, ZelUint8 *scratch,
                                      ZelInt32 scratchPitch, ZelUint32 level)
{
    if (level < 1 || level > 6 || !IsI420Impl(s) || !IsI420Impl(d) || !SizesEqual(s, d) || scratch == nullptr ||
        scratchPitch < ZelInt32(s->width))
        return false;
    // The kernel's strength argument runs the other way: level 1 passes 5 and level 6 passes 0,
    // which is why levels outside 1 to 6 are refused.
    ZelSharpen_Sse_(First(s->planes[0]), Pitch(s->planes[0]), s->width, s->height, scratch, scratchPitch, First(d->planes[0]),
                    Pitch(d->planes[0]), 6 - level);
    CopyPlane(s->planes[1], 0, 0, d->planes[1]);
    CopyPlane(s->planes[2], 0, 0, d->planes[2]);
    return true;
}

// Makes output describe the picture after the transform. It starts as a copy of source, then
// mirror, rotation and pixel size are adjusted. The two must be separate sets, because values are
// read from source after entries of output have been removed. A null t asks for the plain copy.
ZelBool ZelVideoFrameCopyTransformProperties_(const ZelProperties *source, ZelProperties *output,
                                              const ZelVideoFrameTransform *t)
{
    if (ZelPropertiesAssign(output, source) == nullptr) return false;
    if (t == nullptr) return true;
    if (t->mirror) {
        const ZelPropertyValue *m = ZelPropertiesGetPropertyConstCStr(source, ZEL_VIDEOFRAME_PROPERTY_MIRRORED);
        if (m != nullptr && m->type == ZEL_PROPERTY_TYPE_bool && m->value.boolValue) {
            // Two mirrorings cancel out, and the property is removed instead of being stored as
            // false.
            ZelPropertiesRemovePropertyCStr(output, ZEL_VIDEOFRAME_PROPERTY_MIRRORED);
        } else {
            ZelPropertyValue v;
            ZelPropertyValueConstructBool(&v, true, true);
            if (!ZelPropertiesSetPropertyCStr(output, ZEL_VIDEOFRAME_PROPERTY_MIRRORED, &v)) return false;
        }
    }
    if (t->rotation != 0) {
        const ZelPropertyValue *r = ZelPropertiesGetPropertyConstCStr(source, ZEL_VIDEOFRAME_PROPERTY_ROTATION);
        const ZelUint before = r != nullptr && r->type == ZEL_PROPERTY_TYPE_uint ? r->value.uintValue : 0;
        // The turns add up within a circle: 270 and then 180 give 450, stored as 90. A sum of 0
        // removes the property.
        const ZelUint after = (before + t->rotation) % 360;
        if (after == 0)
            ZelPropertiesRemovePropertyCStr(output, ZEL_VIDEOFRAME_PROPERTY_ROTATION);
        else if (!ZelPropertiesSetUintCStr(output, ZEL_VIDEOFRAME_PROPERTY_ROTATION, after, true))
            return false;
        if (t->rotation == 90 || t->rotation == 270) {
            const ZelPropertyValue *pw = ZelPropertiesGetPropertyConstCStr(source, ZEL_VIDEOFRAME_PROPERTY_PIXEL_WIDTH);
            const ZelPropertyValue *ph = ZelPropertiesGetPropertyConstCStr(source, ZEL_VIDEOFRAME_PROPERTY_PIXEL_HEIGHT);
            const bool sizes = pw != nullptr && ph != nullptr && pw->type == ZEL_PROPERTY_TYPE_size_t &&
                               ph->type == ZEL_PROPERTY_TYPE_size_t;
            // A quarter turn swaps width and height, so 1920 by 1080 becomes 1080 by 1920. Both
            // entries go first; if one was missing or had another type, neither is written back,
            // since a lone value would describe the wrong side.
            ZelPropertiesRemovePropertyCStr(output, ZEL_VIDEOFRAME_PROPERTY_PIXEL_WIDTH);
            ZelPropertiesRemovePropertyCStr(output, ZEL_VIDEOFRAME_PROPERTY_PIXEL_HEIGHT);
            if (sizes && (!ZelPropertiesSetSizeTCStr(output, ZEL_VIDEOFRAME_PROPERTY_PIXEL_WIDTH, ph->value.sizeTValue, true) ||
                          !ZelPropertiesSetSizeTCStr(output, ZEL_VIDEOFRAME_PROPERTY_PIXEL_HEIGHT, pw->value.sizeTValue, true)))
                return false;
        }
    }
    return true;
}

// Derives the rotation and mirror that bring the picture upright from the source's properties.
// Other fields of t stay as they are, and so does its rotation when the source has none, so start
// from a default transform. False leaves t unchanged.
ZelBool ZelVideoFrameTransformSetFromProperties(const ZelVideoFrame *source, ZelVideoFrameTransform *t)
{
    const ZelProperties *props = &ImplOf(source)->base.properties;
    const ZelPropertyValue *r = ZelPropertiesGetPropertyConstCStr(props, ZEL_VIDEOFRAME_PROPERTY_ROTATION);
    const ZelPropertyValue *m = ZelPropertiesGetPropertyConstCStr(props, ZEL_VIDEOFRAME_PROPERTY_MIRRORED);
    const ZelUint rotation = r != nullptr && r->type == ZEL_PROPERTY_TYPE_uint ? r->value.uintValue : 0;
    const bool mirrored = m != nullptr && m->type == ZEL_PROPERTY_TYPE_bool && m->value.boolValue;
    if (rotation != 0) {
        // Without a mirror the remaining part of the circle undoes the turn: 90 needs 270. A turn
        // followed by a mirror is its own inverse, so for a mirrored picture the same angle is
        // used again; this relies on ZelVideoFrameConvert mirroring after it rotates.
        const ZelUint correction = mirrored ? rotation : 360 - rotation % 360;
        // Only quarter turns can be corrected: a rotation of 45 gives 315 and is refused.
        if (correction != 0 && correction != 90 && correction != 180 && correction != 270) return false;
        t->rotation = correction;
    }
    if (mirrored) t->mirror = true;
    return true;
}

// Writes the destination's samples in place, so the caller needs exclusive use of that frame. A
// scratch frame lends its first plane and must be at least as large as the source; without one,
// working memory is taken from the destination's allocator for this call.
ZelBool ZelVideoFrameSharpen(const ZelVideoFrame *destination, const ZelVideoFrame *source, const ZelVideoFrame *scratch,
                             ZelUint32 level)
{
    const ZelVideoFrameImpl *s = ImplOf(source), *d = ImplOf(destination);
    if (scratch != nullptr) {
        const ZelVideoFrameImpl *t = ImplOf(scratch);
        if (t->numPlanes < 1 || t->width < s->width || t->height < s->height) return false;
        return ZelVideoFrameImplSharpenI420_(s, d, First(t->planes[0]), Pitch(t->planes[0]), level);
    }
    ZelAllocator *a = d->base.allocator;
    const ZelSizeT bytes = ZelSizeT(s->width) * s->height;
    // An empty picture still asks for one byte, so that a null result can only mean failure. The
    // release below has to give the same size.
    auto *work = static_cast<ZelUint8 *>(ZelAllocatorAllocate(a, bytes != 0 ? bytes : 1));
    if (work == nullptr) return false;
    const ZelBool ok = ZelVideoFrameImplSharpenI420_(s, d, work, ZelInt32(s->width), level);
    ZelAllocatorDeallocate(a, work, bytes != 0 ? bytes : 1);
    return ok;
}

} // extern "C"

namespace {

// The frames of a conversion in progress: the current one, released when replaced.
class Pipeline {
public:
    Pipeline(const ZelVideoFrame *source, ZelAllocator *allocator, const Margins &m) : allocator_(allocator), margins_(m)
    {
        // Starts by sharing the source, so the first stage reads it without a copy.
        ZelVideoFrameConstructCopy(&current_, source);
    }
    ~Pipeline() { ZelVideoFrameDestruct(&current_); }
    // A copy would hold the same handle without counting it, and both destructors would release
    // it.
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    const ZelVideoFrameImpl *Current() const { return ImplOf(&current_); }
    // Before the first Step this is still the source's own implementation, so write through it
    // only once Made() is true.
    ZelVideoFrameImpl *Mutable() { return ImplOf(&current_); }
    // A new frame of the size (I420 unless code says otherwise), run through stage, then current.
    template <class Stage>
    bool Step(ZelUint code, ZelUint32 w, ZelUint32 h, Stage stage, const Margins *margins = nullptr)
    {
        ZelVideoFrame next;
        // The new frame gets the pipeline's margins unless the caller passes its own. As any stage
        // may turn out to be the last, intermediate frames get them too.
        if (!Make(&next, code, w, h, margins != nullptr ? *margins : margins_, allocator_)) return false;
        if (!stage(Current(), ImplOf(&next))) {
            // Only the new frame is dropped; the current one stays valid and is released by the
            // destructor.
            ZelVideoFrameDestruct(&next);
            return false;
        }
        // The old frame can go only now, because stage was reading from it. The plain assignment
        // then moves ownership, so next must not be destructed.
        ZelVideoFrameDestruct(&current_);
        current_ = next;
        made_ = true;
        return true;
    }
    bool Made() const { return made_; }
    ZelVideoFrame Take()
    {
        ZelVideoFrame out = current_;
        // Emptying the handle leaves the destructor nothing to release; the caller now owns the
        // frame.
        ZelSharedPtrConstructEmpty(&current_.base.sp);
        return out;
    }

private:
    ZelAllocator *allocator_;
    Margins margins_;
    ZelVideoFrame current_;
    bool made_ = false;
};

} // namespace

// Runs the whole transform and returns NULL if a stage fails. Crop is given in source coordinates
// and the scale size applies before the turn: 640 by 480 cropped to 400 by 300, scaled to 200 by
// 150 and turned by 90 gives 150 by 200. A null transform changes only the format.
extern "C" ZelVideoFrame *ZelVideoFrameConvert(ZelVideoFrame *frame, const ZelMediaFormat *format,
                                               const ZelVideoFrameTransform *transform, const ZelVideoFrame *source,
                                               ZelAllocator *allocator)
{
    ZelVideoFrameTransform t;
    if (transform != nullptr)
        t = *transform;
    else
        ZelVideoFrameTransformConstructDefault(&t);
    const ZelVideoFrameImpl *s = ImplOf(source);
    const ZelUint sc = Four(&s->base.format), dc = Four(format);
    const ZelUint32 W = s->width, H = s->height;
    // A half turn followed by a left-right mirror is an upside-down copy.
    const bool flip = sc == Code("I420") && t.rotation == 180 && t.mirror && InTable(dc) && !Compressed(dc) && dc != Code("yuvu");
    // Turning by 180 sends (x, y) to (W-1-x, H-1-y) and the mirror brings x back, leaving only the
    // rows reversed. Both requests are cleared so that the later stages do not repeat them.
    if (flip) t.rotation = 0, t.mirror = false;
    if (!UnitStrides(s)) return nullptr;
    // Both sizes must be given; a width without a height is ignored.
    bool crop = t.cropWidth != 0 && t.cropHeight != 0, scale = t.scaleWidth != 0 && t.scaleHeight != 0;
    const Margins m = {t.leftMargin, t.rightMargin, t.topMargin, t.bottomMargin};
    // Nothing to do and the margins already fit, so the source is shared. This stands before the
    // format checks, so an unchanged frame passes even in a format that could not be converted.
    if (!flip && !crop && !scale && t.rotation == 0 && !t.mirror && t.dither == 0 && t.sharpenLevel == 0 && sc == dc &&
        ZelVideoFrameHasMargins_(source, W, H, m.left, m.right, m.top, m.bottom))
        return ZelVideoFrameConstructCopy(frame, source);
    if (dc != Code("I420") && (!InTable(dc) || Compressed(dc))) return nullptr;
    if (t.dither != 0 && !Ditherable(dc)) return nullptr;
    // Checked against the source size before any stage runs and in 64 bits, so the remapping below
    // cannot go under zero.
    if (crop && (ZelUint64(t.cropLeft) + t.cropWidth > W || ZelUint64(t.cropTop) + t.cropHeight > H)) return nullptr;
    ZelProperties props;
    if (ZelPropertiesConstruct(&props, allocator) == nullptr) return nullptr;
    // Frees the set on every return below, including the early ones in the stages.
    struct PropsGuard {
        ZelProperties *p;
        ~PropsGuard() { ZelPropertiesDestruct(p); }
    } guard{&props};
    // The properties must describe the transform as it was requested. The copy is taken before the
    // rotated path rewrites crop and scale, and the half turn and mirror that flip removed are put
    // back.
    ZelVideoFrameTransform forProps = t;
    if (flip) forProps.rotation = 180, forProps.mirror = true;
    if (!ZelVideoFrameCopyTransformProperties_(&s->base.properties, &props, transform != nullptr ? &forProps : nullptr))
        return nullptr;

    Pipeline p(source, allocator, m);
    // True when a stage still follows that will build a frame with the wanted margins anyway.
    const bool later = crop || scale || t.rotation != 0 || t.mirror || t.sharpenLevel != 0 || dc != Code("I420");
    bool rotated = false;
    if (sc == Code("I420")) {
        if (flip) {
            if (!p.Step(Code("I420"), W, H, [](const ZelVideoFrameImpl *a, const ZelVideoFrameImpl *b) {
                    return ZelVideoFrameImplConvertFormatWithDither(a, b, true, 0);
                }))
                return nullptr;
        } else if (!later && !ZelVideoFrameHasMargins_(source, W, H, m.left, m.right, m.top, m.bottom)) {
            // No other stage will make a frame, so the samples are copied just to obtain the
            // margins.
            if (!p.Step(Code("I420"), W, H, [](const ZelVideoFrameImpl *a, const ZelVideoFrameImpl *b) {
                    for (int i = 0; i < 3; ++i) CopyPlane(a->planes[i], 0, 0, b->planes[i]);
                    return true;
                }))
                return nullptr;
        }
    } else {
        if (!InTable(sc)) return nullptr;
        // These formats have kernels that turn while converting. Angles that are not exact quarter
        // turns take the other branch and are rounded by the rotate stage.
        const bool fusable = Nv12(sc) || sc == Code("NV21") || Yuyv(sc) || Uyvy(sc);
        const ZelUint32 r = t.rotation;
        if (r != 0 && fusable && (r == 90 || r == 180 || r == 270)) {
            const bool turned = r == 90 || r == 270;
            if (!p.Step(Code("I420"), turned ? H : W, turned ? W : H, [r](const ZelVideoFrameImpl *a, const ZelVideoFrameImpl *b) {
                    return ZelVideoFrameImplConvertRotateToI420_(a, b, r);
                }))
                return nullptr;
            rotated = true;
            // The later stages' parameters in the rotated picture.
            const ZelUint32 x = t.cropLeft, y = t.cropTop, w = t.cropWidth, h = t.cropHeight;
            // Here the turn has already happened, so the crop rectangle moves with the picture.
            // For 640 by 480 with a crop of 200 by 100 at (100, 50), a turn of 90 gives left
            // 480-50-100 = 330, top 100, width 100 and height 200.
            if (r == 90) t.cropLeft = H - y - h, t.cropTop = x, t.cropWidth = h, t.cropHeight = w;
            // The same crop after a half turn starts at (340, 330) and keeps its size.
            if (r == 180) t.cropLeft = W - x - w, t.cropTop = H - y - h;
            // The same crop at 270 starts at (50, 340) and measures 100 by 200.
            if (r == 270) t.cropLeft = y, t.cropTop = W - x - w, t.cropWidth = h, t.cropHeight = w;
            // Without a crop the sums above mean nothing, so they are cleared.
            if (!crop) t.cropLeft = t.cropTop = t.cropWidth = t.cropHeight = 0;
            // The scale size was meant for the picture before the turn, so 320 by 240 is asked for
            // as 240 by 320.
            if (turned) std::swap(t.scaleWidth, t.scaleHeight);
        } else {
            Margins first = m;
            // The same rounding to 16 as in ZelVideoFrameConstructConverted, but a larger margin
            // from the caller wins: a width of 1900 needs 4, so 2 becomes 4 and 32 stays.
            if (Compressed(sc) && dc == Code("I420")) {
                first.right = std::max(first.right, (16 - W % 16) % 16);
                first.bottom = std::max(first.bottom, (16 - H % 16) % 16);
            }
            if (!p.Step(
                    Code("I420"), W, H,
                    [](const ZelVideoFrameImpl *a, const ZelVideoFrameImpl *b) {
                        return ZelVideoFrameImplConvertFormatWithDither(a, b, false, 0);
                    },
                    &first))
                return nullptr;
        }
    }
    // cw and ch follow the picture's size from stage to stage, as each destination must be
    // allocated to match.
    ZelUint32 cw = p.Current()->width, ch = p.Current()->height;
    if (crop) {
        const ZelUint32 left = t.cropLeft, top = t.cropTop;
        if (!p.Step(Code("I420"), t.cropWidth, t.cropHeight, [left, top](const ZelVideoFrameImpl *a, const ZelVideoFrameImpl *b) {
                return ZelVideoFrameImplCropI420_(a, b, left, top);
            }))
            return nullptr;
        cw = t.cropWidth, ch = t.cropHeight;
    }
    if (scale) {
        if (!p.Step(Code("I420"), t.scaleWidth, t.scaleHeight,
                    [](const ZelVideoFrameImpl *a, const ZelVideoFrameImpl *b) { return ZelVideoFrameImplScaleI420_(b, a); }))
            return nullptr;
        cw = t.scaleWidth, ch = t.scaleHeight;
    }
    if (t.rotation != 0 && !rotated) {
        const ZelUint32 turn = QuarterTurn(t.rotation), r = t.rotation;
        const bool turned = turn == 90 || turn == 270;
        // The unrounded angle is passed on; the rotate function rounds it with the same
        // QuarterTurn, so it agrees with the size chosen here.
        if (!p.Step(Code("I420"), turned ? ch : cw, turned ? cw : ch, [r](const ZelVideoFrameImpl *a, const ZelVideoFrameImpl *b) {
                return ZelVideoFrameImplRotateI420_(a, b, r);
            }))
            return nullptr;
        if (turned) std::swap(cw, ch);
    }
    if (t.mirror) {
        if (!p.Step(Code("I420"), cw, ch,
                    [](const ZelVideoFrameImpl *a, const ZelVideoFrameImpl *b) { return ZelVideoFrameImplMirrorI420_(b, a); }))
            return nullptr;
    }
    // Works at the final size, after scaling. A level above 6 makes the stage fail, and with it
    // the conversion.
    if (t.sharpenLevel != 0) {
        const ZelUint32 level = t.sharpenLevel;
        ZelAllocator *a = allocator;
        if (!p.Step(Code("I420"), cw, ch, [level, a](const ZelVideoFrameImpl *x, const ZelVideoFrameImpl *y) {
                const ZelSizeT bytes = ZelSizeT(x->width) * x->height;
                auto *work = static_cast<ZelUint8 *>(ZelAllocatorAllocate(a, bytes != 0 ? bytes : 1));
                if (work == nullptr) return false;
                const bool ok = ZelVideoFrameImplSharpenI420_(x, y, work, ZelInt32(x->width), level);
                ZelAllocatorDeallocate(a, work, bytes != 0 ? bytes : 1);
                return ok;
            }))
            return nullptr;
    }
    // The last stage leaves I420 and is the only one that dithers.
    if (dc != Code("I420")) {
        const ZelUint32 dither = t.dither;
        if (!p.Step(dc, cw, ch, [dither](const ZelVideoFrameImpl *a, const ZelVideoFrameImpl *b) {
                return ZelVideoFrameImplConvertFormatWithDither(a, b, false, dither);
            }))
            return nullptr;
    }
    // Only the frame that the last stage made carries the output properties.
    if (p.Made() && ZelPropertiesAssign(&p.Mutable()->base.properties, &props) == nullptr) return nullptr;
    *frame = p.Take();
    // The handle is written only after all stages and the properties have succeeded, so a failed
    // stage leaves it as it was.
    return frame;
}
