// What the tests of the video encoder plug-ins share: a source and a codec description to
// construct them with, and (ZelVideoPictureKit.h) I420 pictures filled with a pattern.
#ifndef ZEL_TESTS_COMMON_VIDEO_ENCODER_TEST_KIT_H
#define ZEL_TESTS_COMMON_VIDEO_ENCODER_TEST_KIT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "MediaTransport/ZelMedia.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTime.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelString.h"
#include "Video/Common/ZelVideoFrame.h"
#include "common/ZelVideoPictureKit.h"

namespace zeltest {

// A source of the given type with one SSRC.
class TestSource {
public:
    TestSource(ZelInt32 type, ZelUint32 ssrc, ZelAllocator *allocator = ZelAllocatorGetDefault())
    {
        ZelString id;
        ZelStringConstructCStr(&id, "camera", ZelAllocatorGetDefault());
        ok_ = ZelSourceConstruct(&source_, ZelSourceType(type), &id, allocator) != nullptr;
        ZelStringDestruct(&id);
        if (ok_) source_.ssrcMaps.begin[0].primarySsrc = ssrc;
    }
    ~TestSource()
    {
        if (ok_) ZelSourceDestruct(&source_);
    }
    TestSource(const TestSource &) = delete;
    TestSource &operator=(const TestSource &) = delete;
    bool ok() const { return ok_; }
    const ZelSource *get() const { return &source_; }

private:
    ZelSource source_;
    bool ok_ = false;
};

// A video codec description with a clock rate (0: none given).
class TestMedia {
public:
    explicit TestMedia(const char *name = "preVP9", ZelUint32 clockRate = 90000)
    {
        ok_ = ZelMediaConstruct(&media_, ZEL_MEDIATYPE_Video, name, ZelAllocatorGetDefault()) != nullptr;
        if (ok_) ZelMediaGetImpl(&media_)->clockRate = clockRate;
    }
    ~TestMedia()
    {
        if (ok_) ZelMediaDestruct(&media_);
    }
    TestMedia(const TestMedia &) = delete;
    TestMedia &operator=(const TestMedia &) = delete;
    const ZelMedia *get() const { return &media_; }

private:
    ZelMedia media_;
    bool ok_ = false;
};

} // namespace zeltest

#endif
