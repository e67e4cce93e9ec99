// I420 pictures for video tests: made and filled with a pattern, read back sample by sample.
// Video frames only, so that tests of the codec tools need nothing of the plug-ins.
#ifndef ZEL_TESTS_COMMON_VIDEO_PICTURE_KIT_H
#define ZEL_TESTS_COMMON_VIDEO_PICTURE_KIT_H

#include <cstddef>
#include <cstring>

#include "Os/ZelMemory.h"
#include "Utils/ZelMediaFormat.h"
#include "Video/Common/ZelVideoFrame.h"

namespace zeltest {

// sample(plane, x, y) for every visible sample of an I420 frame. The sample is a template
// argument, not a std::function: test code is compiled without optimisation, and the calls through
// std::function's layers for each of a picture's hundreds of thousands of samples were a third of
// the time of the codec tests that make their pictures so.
template <class Sample>
void FillI420(const ZelVideoFrame *frame, const Sample &sample)
{
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    for (int p = 0; p < 3; ++p) {
        const ZelVideoPlane &pl = impl->planes[p];
        for (ZelUint32 y = 0; y < pl.height; ++y)
            for (ZelUint32 x = 0; x < pl.width; ++x) pl.buffer[pl.offset + y * pl.pitch + x] = sample(p, x, y);
    }
}

inline ZelUint8 SampleAt(const ZelVideoFrame *frame, int plane, ZelUint32 x, ZelUint32 y)
{
    const ZelVideoPlane &pl = ZelVideoFrameGetImpl(frame)->planes[plane];
    return pl.buffer[pl.offset + y * pl.pitch + x];
}

// A new I420 frame of its own; the caller destructs it.
inline bool ConstructI420(ZelVideoFrame *frame, ZelUint32 width, ZelUint32 height, ZelAllocator *allocator)
{
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, "I420");
    return ZelVideoFrameConstructWithFormat(frame, &format, width, height, nullptr, 0, nullptr, allocator) != nullptr;
}

// A new I420 frame of its own filled by sample(plane, x, y); the caller destructs it.
template <class Sample>
bool MakeI420(ZelVideoFrame *frame, ZelUint32 width, ZelUint32 height, const Sample &sample,
              ZelAllocator *allocator = ZelAllocatorGetDefault())
{
    if (!ConstructI420(frame, width, height, allocator)) return false;
    FillI420(frame, sample);
    return true;
}

// A new I420 frame of its own holding a packed I420 picture as ffmpeg writes raw yuv420p: width x
// height luma samples, then the U and V planes at width * height and width * height * 5 / 4, of
// width / 2 samples a row. Each row of a plane is copied at once. The caller destructs it.
inline bool MakeI420FromPacked(ZelVideoFrame *frame, ZelUint32 width, ZelUint32 height, const void *packed,
                               ZelAllocator *allocator = ZelAllocatorGetDefault())
{
    if (!ConstructI420(frame, width, height, allocator)) return false;
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    const std::size_t luma = std::size_t(width) * height;
    const std::size_t at[3] = {0, luma, luma * 5 / 4};
    for (int p = 0; p < 3; ++p) {
        const ZelVideoPlane &pl = impl->planes[p];
        const std::size_t stride = p == 0 ? width : width / 2;
        const auto *from = static_cast<const ZelUint8 *>(packed) + at[p];
        for (ZelUint32 y = 0; y < pl.height; ++y)
            std::memcpy(pl.buffer + pl.offset + std::size_t(y) * pl.pitch, from + std::size_t(y) * stride, pl.width);
    }
    return true;
}

} // namespace zeltest

#endif
