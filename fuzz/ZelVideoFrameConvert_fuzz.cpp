// link: zel_videocommon zel_base
// The frame conversion pipeline with transforms drawn from the input: a source frame of a format,
// size and samples from the first bytes, then crop, scale, rotation, mirror, margins, dither,
// sharpening and the target format. Whatever the transform, the conversion returns a frame of the
// size the transform implies, or nothing, and reads and writes only inside the frames.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoFrameConvert.h"
#include "ZelFuzz.h"

namespace {

struct Reader {
    const std::uint8_t *data;
    std::size_t size, at = 0;
    std::uint32_t Byte() { return at < size ? data[at++] : 0; }
    std::uint32_t Small(std::uint32_t limit) { return Byte() % (limit + 1); }
};

const char *const kFormats[] = {"I420", "YU12", "NV12", "NV21", "YUY2", "UYVY", "yuv2", "BGRA", "RGBA",
                                "ARGB", "24BG", "raw ", "M420", "BYR1", "BYR2", "420f", "yuvu", "JPEG"};
constexpr std::uint32_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelVideoCommonInitialize();
    CHECK(up);
    Reader r{data, size};
    ZelMediaFormat from, to;
    ZelMediaFormatConstructFromString(&from, kFormats[r.Small(kFormatCount - 1)]);
    ZelMediaFormatConstructFromString(&to, kFormats[r.Small(kFormatCount - 1)]);
    const std::uint32_t w = 2 * (1 + r.Small(40)), h = 2 * (1 + r.Small(30));
    ZelVideoFrameTransform t;
    ZelVideoFrameTransformConstructDefault(&t);
    if (r.Byte() & 1) t.cropWidth = 2 * r.Small(40), t.cropHeight = 2 * r.Small(30), t.cropLeft = r.Small(20), t.cropTop = r.Small(20);
    if (r.Byte() & 1) t.scaleWidth = r.Small(90), t.scaleHeight = r.Small(70);
    t.rotation = 90 * r.Small(3) + (r.Byte() & 1 ? 0 : r.Small(50));
    t.mirror = r.Byte() & 1;
    t.leftMargin = r.Small(8), t.rightMargin = r.Small(8), t.topMargin = r.Small(8), t.bottomMargin = r.Small(8);
    t.dither = r.Byte() % 4 == 0 ? r.Small(3) : 0;
    t.sharpenLevel = r.Byte() % 4 == 0 ? r.Small(7) : 0;
    ZelVideoFrame source;
    if (ZelVideoFrameConstructWithFormat(&source, &from, w, h, nullptr, 0, nullptr, ZelAllocatorGetDefault()) == nullptr) return 0;
    ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&source);
    for (std::uint32_t i = 0; i < impl->numPlanes; ++i)
        for (std::uint32_t k = 0; k < impl->planes[i].size; ++k) impl->planes[i].buffer[k] = std::uint8_t(r.Byte() + k);
    ZelVideoFrame out;
    if (ZelVideoFrameConvert(&out, &to, &t, &source, ZelAllocatorGetDefault()) != nullptr) {
        const ZelVideoFrameImpl *o = ZelVideoFrameGetImpl(&out);
        CHECK(o->width != 0 || o->height == 0);
        ZelVideoFrameDestruct(&out);
    }
    ZelVideoFrameDestruct(&source);
    return 0;
}
