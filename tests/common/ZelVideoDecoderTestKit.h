// What the tests of video decoder plug-ins share: a generic decoder base over a video source, with
// packets put into its cache the way a codec plug-in puts them.
#ifndef ZEL_TESTS_COMMON_VIDEO_DECODER_TEST_KIT_H
#define ZEL_TESTS_COMMON_VIDEO_DECODER_TEST_KIT_H

#include <gtest/gtest.h>

#include <cstring>

#include "Os/ZelMemory.h"
#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "common/ZelVideoEncoderTestKit.h"

namespace zeltest {

inline constexpr ZelUint32 kSsrc = 0x4D2;
inline const ZelVideoDecoderPlugIn kDecoderTable{};

// Packet fields a test sets; the rest are those of a level-1 packet of the base layer.
struct CachedPacket {
    ZelUint16 seq = 0;
    ZelUint32 ts = 0;
    ZelUint8 intra = 0;
    ZelUint8 tLevel = 1;
    ZelUint8 dLevel = 0;
    ZelUint8 tl0 = 0;
    ZelUint8 tl0Valid = 0;
    ZelUint8 layerInfo = 1;
    ZelUint8 start = 0;
    ZelUint8 boundaries = 0;
    ZelTime arrival = 0;
};

// A decoder base over a source of the given type, with a recording writer that keeps its bytes,
// hosted by `host` (a receiver) when it asks its host for anything.
class DecoderBase {
public:
    explicit DecoderBase(ZelInt32 sourceType = ZEL_SOURCETYPE_InteractiveVideo, ZelUint32 clockRate = 90000,
                         ZelAllocator *allocator = ZelAllocatorGetDefault(), void *host = nullptr)
        : source_(sourceType, kSsrc), media_("preVP9", clockRate)
    {
        EXPECT_TRUE(ZelVideoPlugInInitialize());
        std::memset(static_cast<void *>(&x), 0, sizeof x);
        ok_ = ZelVideoDecoderConstruct(&x, source_.get(), media_.get(), host, &kDecoderTable, 7, allocator) != nullptr;
        EXPECT_TRUE(ZelDataBufferConstruct(&bytes_, 64, ZelAllocatorGetDefault()) != nullptr);
        const ZelUint8 b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ZelDataBufferWriteBytes(&bytes_, b, 8);
        bytes_.length = 8;
    }
    ~DecoderBase()
    {
        ZelDataBufferDestruct(&bytes_);
        if (ok_) ZelVideoDecoderDestruct(&x);
        ZelVideoPlugInUninitialize();
    }
    DecoderBase(const DecoderBase &) = delete;
    DecoderBase &operator=(const DecoderBase &) = delete;
    bool ok() const { return ok_; }

    ZelVideoDecoderCacheEntry *Put(const CachedPacket &p)
    {
        ZelVideoDecoderCacheEntry *e = ZelVideoDecoderGetCacheEntry(&x, p.seq);
        ZelVideoDecoderCheckAndPurgeCacheEntry(&x, e, p.seq);
        ZelVideoDecoderCacheEntrySet(e, &bytes_, p.ts, p.seq, p.intra, 0, p.tl0, p.tl0Valid, 0, p.tLevel, p.dLevel, 0,
                                     p.layerInfo, 0, 0, 0, p.start, 0, p.boundaries, ZEL_VIDEODECODER_NO_SS_INDEX, 1, 1,
                                     p.arrival);
        return e;
    }
    // One base-layer pair per level, n levels.
    void SingleLayerLevels(ZelUint32 n)
    {
        x.numTLevels = n;
        for (ZelUint32 i = 0; i < n; ++i) {
            x.levels[i].count = 1;
            x.levels[i].pairs[0][0] = 0;
            x.levels[i].pairs[0][1] = 0;
        }
    }

    ZelVideoDecoder x;

private:
    zeltest::TestSource source_;
    zeltest::TestMedia media_;
    ZelDataBuffer bytes_{};
    bool ok_ = false;
};

} // namespace zeltest

#endif
