// I420 pictures for video tests: made and filled with a pattern, read back sample by sample.
// Video frames only, so that tests of the codec tools need nothing of the plug-ins.
#ifndef ZEL_TESTS_COMMON_VIDEO_PICTURE_KIT_H
#define ZEL_TESTS_COMMON_VIDEO_PICTURE_KIT_H

#include <functional>

#include "Os/ZelMemory.h"
#include "Utils/ZelMediaFormat.h"
#include "Video/Common/ZelVideoFrame.h"

namespace zeltest {

// sample(plane, x, y) for every visible sample of an I420 frame.
inline void FillI420(const ZelVideoFrame *frame, const std::function<ZelUint8(int, ZelUint32, ZelUint32)> &sample)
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
inline bool MakeI420(ZelVideoFrame *frame, ZelUint32 width, ZelUint32 height,
                     const std::function<ZelUint8(int, ZelUint32, ZelUint32)> &sample,
                     ZelAllocator *allocator = ZelAllocatorGetDefault())
{
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, "I420");
    if (ZelVideoFrameConstructWithFormat(frame, &format, width, height, nullptr, 0, nullptr, allocator) == nullptr)
        return false;
    FillI420(frame, sample);
    return true;
}

} // namespace zeltest

#endif
