// link: zel_videocommon
// The conversion and rotation kernels over pictures whose sizes, pitches, flips and rotations
// come from outside, in buffers exactly as large as the picture (so a vector step that reads or
// writes past a row's end is caught), each vector kernel checked against its portable twin.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoConvert.h"
#include "Video/Common/ZelVideoRotate.h"
#include "ZelFuzz.h"

namespace {

// One I420 picture whose three planes have exactly pitch times rows bytes. Chroma rounds up, so
// width 5 with extra 2 gives yp 7 and cp 5. The fields must stay in this order: the pitches are
// initialized before the vectors sized from them, and u before v, which copies its size. The
// vectors start zeroed, so bytes that neither kernel writes compare equal.
struct Picture {
    ZelUint32 w, h;
    ZelInt32 yp, cp;
    std::vector<ZelUint8> y, u, v;
    Picture(ZelUint32 width, ZelUint32 height, ZelUint32 extra)
        : w(width), h(height), yp(ZelInt32(width + extra)), cp(ZelInt32((width + 1) / 2 + extra)),
          y(std::size_t(yp) * height), u(std::size_t(cp) * ((height + 1) / 2)), v(u.size())
    {
    }
    // Whole buffers are compared, pitch padding included, so a differing byte that one kernel
    // leaves beyond the visible width also fails the check.
    bool operator==(const Picture &o) const { return y == o.y && u == o.u && v == o.v; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The static runs the initialization once per process, before the first kernel call.
    static const bool ready = ZelVideoCommonInitialize();
    CHECK(ready);
    // Five control bytes plus at least one pixel byte: fill takes a remainder by size - 5, and
    // data[5] is also read directly below.
    if (size < 6) return 0;
    const ZelUint32 kernel = data[0] % 6;
    const ZelUint32 w = 1 + data[1] % 160, h = 1 + data[2] % 40, extra = data[3] % 5;
    // data[4] is split into bit fields: bit 0 is flip, bits 1-2 the rotation, bits 3-4 the level.
    // For example 13 (binary 01101) gives flip 1, rotation 180 and level 1.
    const ZelUint32 flip = data[4] & 1, rotation = (data[4] >> 1) % 4 * 90;
    const ZelUint32 level = (data[4] >> 3) % 4;
    // The rest of the input is the pixels, repeated to fill the source.
    auto fill = [&](std::vector<ZelUint8> &bytes) {
        // Each call starts again at data[5], so all planes of a picture begin with the same bytes.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = data[5 + i % (size - 5)];
    };
    switch (kernel) {
    case 0: { // packed 4:2:2 to I420, rotated
        // Only whole pixel pairs are stored, four bytes each: width 5 gives 8 bytes plus extra,
        // with none reserved for the odd last column.
        const ZelInt32 sp = ZelInt32(w / 2 * 4 + extra);
        std::vector<ZelUint8> src(std::size_t(sp) * h);
        fill(src);
        const bool turned = rotation == 90 || rotation == 270;
        // A quarter turn swaps the destination's sides, while the kernels still get the source's w
        // and h.
        Picture a(turned ? h : w, turned ? w : h, extra), b = a;
        ZelConvertUyvyToI420Rotated_Sse_(a.y.data(), a.yp, a.u.data(), a.cp, a.v.data(), a.cp, src.data(), sp, w, h, flip,
                                         rotation);
        ZelConvertUyvyToI420Rotated_C(b.y.data(), b.yp, b.u.data(), b.cp, b.v.data(), b.cp, src.data(), sp, w, h, flip,
                                      rotation);
        CHECK(a == b);
        break;
    }
    case 1: { // I420 to RGB
        Picture in(w, h, extra);
        fill(in.y), fill(in.u), fill(in.v);
        const ZelInt32 dp = ZelInt32(w * 4 + extra);
        std::vector<ZelUint8> a(std::size_t(dp) * h), b(a.size());
        // The two calls differ only in the second argument and the destination, so any mismatch
        // comes from that switch.
        ZelConvertI420ToRgbAt_(ZEL_RGBORDER_Argb, true, in.y.data(), in.yp, in.u.data(), in.cp, in.v.data(), in.cp,
                               a.data(), dp, w, h, level, data[5], data[1], data[2]);
        ZelConvertI420ToRgbAt_(ZEL_RGBORDER_Argb, false, in.y.data(), in.yp, in.u.data(), in.cp, in.v.data(), in.cp,
                               b.data(), dp, w, h, level, data[5], data[1], data[2]);
        CHECK(a == b);
        break;
    }
    case 2: { // 32- and 24-bit RGB to I420
        const ZelInt32 sp = ZelInt32(w * 4 + extra);
        std::vector<ZelUint8> src(std::size_t(sp) * h);
        fill(src);
        Picture a(w, h, extra), b = a;
        ZelConvertBgraToI420_Sse_(a.y.data(), a.yp, a.u.data(), a.cp, a.v.data(), a.cp, src.data(), sp, w, h, flip);
        ZelConvertBgraToI420_C(b.y.data(), b.yp, b.u.data(), b.cp, b.v.data(), b.cp, src.data(), sp, w, h, flip);
        CHECK(a == b);
        // Three bytes a pixel, rows exactly as long.
        std::vector<ZelUint8> src24(std::size_t(w) * 3 * h);
        fill(src24);
        Picture c(w, h, extra), d = c;
        // With no padding after the last row, a load past its final pixel leaves the allocation;
        // in earlier rows it would only reach into the next row.
        ZelConvertRgb24ToI420_Sse_(c.y.data(), c.yp, c.u.data(), c.cp, c.v.data(), c.cp, src24.data(), ZelInt32(w * 3), w,
                                   h, flip);
        ZelConvertRgb24ToI420_C(d.y.data(), d.yp, d.u.data(), d.cp, d.v.data(), d.cp, src24.data(), ZelInt32(w * 3), w, h,
                                flip);
        CHECK(c == d);
        break;
    }
    case 3: { // I420 to packed 4:2:2
        Picture in(w, h, extra);
        fill(in.y), fill(in.u), fill(in.v);
        const ZelInt32 dp = ZelInt32(w / 2 * 4 + extra);
        std::vector<ZelUint8> a(std::size_t(dp) * h), b(a.size());
        ZelConvertI420ToPackedAt_(true, true, in.y.data(), in.yp, in.u.data(), in.cp, in.v.data(), in.cp, a.data(), dp, w,
                                  h, level, data[5], 0, 0);
        ZelConvertI420ToPackedAt_(true, false, in.y.data(), in.yp, in.u.data(), in.cp, in.v.data(), in.cp, b.data(), dp,
                                  w, h, level, data[5], 0, 0);
        CHECK(a == b);
        break;
    }
    case 4: { // NV21 to I420, flipped and rotated
        const ZelInt32 sp = ZelInt32(w + extra);
        // Source chroma has h / 2 rows, rounded down, while an unturned destination rounds up:
        // height 5 gives two source rows and three destination rows.
        std::vector<ZelUint8> sy(std::size_t(sp) * h), svu(std::size_t(sp) * (h / 2));
        fill(sy), fill(svu);
        const bool turned = rotation == 90 || rotation == 270;
        Picture a(turned ? h : w, turned ? w : h, extra);
        // There is no twin to compare with here, so this case exercises only memory accesses and
        // the kernel's own checks.
        ZelVideoConvertRotateNv21ToI420_(a.y.data(), a.yp, a.u.data(), a.cp, a.v.data(), a.cp, sy.data(), svu.data(), sp,
                                         w, h, flip != 0, ZelInt32(rotation));
        break;
    }
    default: { // M420, the mirror and yuv2
        const ZelInt32 sp = ZelInt32(w * 3);
        // One source row carries two picture lines: w bytes of luma for each and w bytes of shared
        // chroma. Width 6 and height 4 take 2 rows of 18 bytes; an odd last line has no source.
        std::vector<ZelUint8> src(std::size_t(sp) * (h / 2));
        fill(src);
        Picture a(w, h, extra), b = a;
        ZelConvertM420ToI420_Sse_(a.y.data(), a.yp, a.u.data(), a.cp, a.v.data(), a.cp, src.data(), sp, w, h, flip);
        ZelConvertM420ToI420_C(b.y.data(), b.yp, b.u.data(), b.cp, b.v.data(), b.cp, src.data(), sp, w, h, flip);
        CHECK(a == b);
        std::vector<ZelUint8> m(std::size_t(w) * h), n(m.size());
        // The mirror reads the luma just converted, at its padded pitch, and writes rows packed to
        // exactly w bytes, so a write past the last row's end leaves the buffer.
        ZelMirrorPlaneHorizontal(a.y.data(), a.yp, m.data(), ZelInt32(w), w, h);
        ZelMirrorPlaneHorizontal_C(a.y.data(), a.yp, n.data(), ZelInt32(w), w, h);
        CHECK(m == n);
        // yuv2 rows exactly as long as their pixel pairs.
        std::vector<ZelUint8> yuv2(std::size_t(w / 2) * 4 * h);
        fill(yuv2);
        Picture e(w, h, extra), f = e;
        ZelConvertYuv2ToI420_Sse_(e.y.data(), e.yp, e.u.data(), e.cp, e.v.data(), e.cp, yuv2.data(), ZelInt32(w / 2 * 4),
                                  w, h, flip);
        ZelConvertYuv2ToI420_C(f.y.data(), f.yp, f.u.data(), f.cp, f.v.data(), f.cp, yuv2.data(), ZelInt32(w / 2 * 4), w,
                               h, flip);
        CHECK(e == f);
        break;
    }
    }
    return 0;
}
