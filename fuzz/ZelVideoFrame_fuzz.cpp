// link: zel_videocommon
// Plane layouts and frames over a camera's buffer, with formats, sizes, margins and buffer
// lengths from outside. Every plane that a layout gives lies inside the buffer, with its visible
// rows inside the plane; a frame built over the buffer (and one copied from it) reads and writes
// only those bytes, and a crop or room test never moves a plane outside its memory.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoFrame.h"
#include "ZelFuzz.h"

namespace {

const char *const kFormats[] = {"I420", "YU12", "NV12", "NV21", "420f", "420v", "YUYV", "YUY2", "yuvs",
                                "UYVY", "HDYC", "2vuy", "yuv2", "24BG", "raw ", "BGRA", "RGBA", "ARGB",
                                "BYR2", "M420", "BYR1", "JPEG", "MJPG", "dmb1", "Y8  ", "NULL"};

// Bytes a sample of each format's first plane, in the order of kFormats; 0: nothing to check
// (compressed, no layout). Chroma planes of the planar formats take one byte a sample; the
// interleaved chroma plane of an odd width rounds up into its margin and is left out.
const std::uint32_t kDepths[] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4, 0, 1, 0, 0, 0, 0, 0};

// The visible rows of a plane lie inside it.
void CheckPlane(const ZelVideoPlane &p, std::uint32_t depth)
{
    if (depth == 0 || p.pitch == 0 || p.height == 0 || p.width == 0) return;
    const std::uint64_t last = std::uint64_t(p.offset) + std::uint64_t(p.height - 1) * p.pitch +
                               std::uint64_t(p.width) * depth;
    CHECK(last <= p.size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = ZelVideoCommonInitialize();
    CHECK(ready);
    ZelFuzzReader in{data, size};
    const std::size_t which = in.Take(1) % (sizeof kFormats / sizeof kFormats[0]);
    const char *name = kFormats[which];
    const ZelUint32 width = in.Take(2) % 2048, height = in.Take(2) % 2048;
    const ZelUint32 left = in.Take(1), right = in.Take(1), top = in.Take(1), bottom = in.Take(1);
    const bool align = (in.Take(1) & 1) != 0;
    const std::size_t bufferSize = in.Take(3) % (1 << 20);
    const ZelUint32 cropW = in.Take(2) % 2100, cropH = in.Take(2) % 2100, cropX = in.Take(2) % 300,
                    cropY = in.Take(2) % 300;

    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, name);
    std::vector<std::uint8_t> buffer(bufferSize + 1); // never empty: a null buffer would skip the check
    ZelVideoPlane planes[4];
    const ZelUint32 n = ZelVideoPlaneConstructArrayFromFormatWithMargins(
        4, planes, &format, buffer.data(), bufferSize, width, height, left, right, top, bottom, align);
    for (ZelUint32 i = 0; i < n; ++i) {
        CHECK(planes[i].buffer >= buffer.data());
        CHECK(std::uint64_t(planes[i].buffer - buffer.data()) + planes[i].size <= bufferSize);
        CheckPlane(planes[i], i == 0 ? kDepths[which] : n == 3 ? 1 : 0);
    }

    ZelVideoFrame frame;
    if (ZelVideoFrameConstructFromBufferWithFormat(&frame, &format, nullptr, 0, nullptr, nullptr, width, height,
                                                   buffer.data(), bufferSize, nullptr, ZelAllocatorGetDefault()) !=
        nullptr) {
        ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&frame);
        for (ZelUint32 i = 0; i < impl->numPlanes; ++i) {
            const ZelVideoPlane &p = impl->planes[i];
            if (p.size != 0) p.buffer[p.size - 1] ^= 1; // the plane's last byte is the buffer's
        }
        // A copy reads every visible row of the source.
        ZelVideoFrame copy;
        if (ZelVideoFrameConstruct(&copy, &format, width, height, impl->planes, impl->numPlanes, nullptr,
                                   ZelAllocatorGetDefault()) != nullptr) {
            ZelVideoFrameDestruct(&copy);
        }
        (void)ZelVideoFrameCanHold(&frame, cropW, cropH);
        if (ZelVideoFrameCrop(&frame, cropW, cropH, cropX, cropY)) {
            for (ZelUint32 i = 0; i < impl->numPlanes; ++i) {
                const ZelVideoPlane &p = impl->planes[i];
                CHECK(p.offset <= p.size);
                if (p.pitch != 0 && p.height != 0 && p.width != 0) {
                    const std::uint64_t first = p.offset, last = first + std::uint64_t(p.height - 1) * p.pitch;
                    CHECK(last < p.size);
                    (void)p.buffer[first];
                    (void)p.buffer[last];
                }
            }
        }
        ZelVideoFrameDestruct(&frame);
    }
    return 0;
}
