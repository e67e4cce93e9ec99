// The VP9 encoder's configuration and setters as the plug-in relies on them.
#include <gtest/gtest.h>

#include "Os/ZelMemory.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// Views a configuration through its S0 layout, so that the tests can compare stored members
// directly.
const ZelVp9EncoderConfigS0Impl *Fields(const ZelVp9EncoderConfig *c) { return ZEL_READ(ZelVp9EncoderConfig, c); }

// Builds the configuration first and the encoder from it, and takes them down in the reverse
// order. The two flags record how far construction came, so the destructor undoes just the steps
// that succeeded, which the test with a refusing allocator depends on.
class EncoderUnderTest {
public:
    explicit EncoderUnderTest(ZelAllocator *allocator = ZelAllocatorGetDefault())
    {
        EXPECT_TRUE(ZelVideoCodecCommonInitialize());
        if (ZelVp9EncoderConfigConstructDefault_(&cfg_, allocator) == nullptr) return;
        cfgOk_ = true;
        ok_ = ZelVp9EncoderConstruct(&e_, &cfg_, allocator) != nullptr;
    }
    ~EncoderUnderTest()
    {
        if (ok_) ZelVp9EncoderDestruct(&e_);
        if (cfgOk_) ZelVp9EncoderConfigDestruct(&cfg_);
        ZelVideoCodecCommonUninitialize();
    }
    EncoderUnderTest(const EncoderUnderTest &) = delete;
    EncoderUnderTest &operator=(const EncoderUnderTest &) = delete;
    bool ok() const { return ok_; }
    ZelVp9Encoder *get() { return &e_; }

private:
    ZelVp9EncoderConfig cfg_;
    ZelVp9Encoder e_;
    bool cfgOk_ = false, ok_ = false;
};

TEST(Vp9EncoderSetters, DefaultsRatesOverheadsAndResolution)
{
    EncoderUnderTest e;
    ASSERT_TRUE(e.ok());
    ZelVp9Encoder *x = e.get();
    EXPECT_EQ(Fields(&x->cfg)->width, 352);
    EXPECT_EQ(Fields(&x->cfg)->height, 288);
    EXPECT_EQ(Fields(&x->cfg)->maxThreads, 1);
    EXPECT_EQ(Fields(&x->cfg)->temporalMode, 3u);
    EXPECT_EQ(x->numSLyrs, 2u) << "operating mode (1, 1, 1, 1)";
    // Two spatial layers, the lower at half the size of the upper: 352 / 2 = 176.
    EXPECT_EQ(x->widths[0], 176u);
    EXPECT_EQ(x->widths[1], 352u);
    EXPECT_EQ(x->overhead[2][2], 416u);
    struct RateCase {
        ZelUint32 fps;
        ZelInt32 status;
        ZelUint32 stored;
    };
    // A rate of 0 is refused with status 2 and leaves the default of 30 in place, while 123 is
    // accepted with status 0 but stored as 122.
    for (const RateCase c : {RateCase{0, 2, 30}, RateCase{15, 0, 15}, RateCase{122, 0, 122}, RateCase{123, 0, 122}}) {
        EXPECT_EQ(ZelVp9EncoderSetFrameRate(x, c.fps), c.status) << c.fps;
        EXPECT_EQ(x->fps, c.stored) << c.fps;
        // Nanoseconds per frame by integer division, so 15 fps gives 66666666.
        EXPECT_EQ(x->frameInterval, 1000000000 / ZelInt64(c.stored));
    }
    EXPECT_EQ(ZelVp9EncoderSetBitRate(x, 0), 2);
    EXPECT_EQ(ZelVp9EncoderSetBitRate(x, 700), 0);
    EXPECT_EQ(x->targetKbps, 700u);
    // Index 3 is out of range in either position, and the status tells which one was wrong: 8 for
    // the first, 9 for the second.
    EXPECT_EQ(ZelVp9EncoderSetPacketOverhead(x, 3, 0, 440), 8);
    EXPECT_EQ(ZelVp9EncoderSetPacketOverhead(x, 0, 3, 440), 9);
    EXPECT_EQ(ZelVp9EncoderSetPacketOverhead(x, 2, 2, 440), 0);
    EXPECT_EQ(x->overhead[2][2], 440u);
    EXPECT_TRUE(x->overheadChanged);
    EXPECT_STREQ(ZelVp9GetErrorString(14), "Data buffer is too small");
    EXPECT_STREQ(ZelVp9GetErrorString(36), "Unknown error");
    EXPECT_STREQ(ZelVp9GetErrorString(-1), "Unknown error");
    ZelVp9EncoderConfig c;
    ZelVp9EncoderGetEncoderConfigAndLock(x, &c);
    EXPECT_EQ(ZelVp9EncoderConfigSetResolution(&c, 0, 90), 2);
    // The refused call still changes the copy, whose width now reads 16.
    EXPECT_EQ(Fields(&c)->width, 16);
    EXPECT_EQ(Fields(&x->cfg)->width, 352) << "the encoder's own configuration waits for the copy";
    EXPECT_EQ(ZelVp9EncoderConfigSetResolution(&c, 160, 90), 0);
    // Cleared by hand, so that the flag afterwards speaks for the next commit alone.
    x->sLyrsRebuilt = false;
    EXPECT_EQ(ZelVp9EncoderSetEncoderConfigAndUnlock(x, &c), 0);
    EXPECT_TRUE(x->sLyrsRebuilt) << "a new size rebuilds the layers";
    EXPECT_EQ(x->heights[0], 45u);
    ZelVp9EncoderConfigDestruct(&c);
    ZelVp9EncoderGetEncoderConfigAndLock(x, &c);
    ZelVp9EncoderConfigSetMaxThreads(&c, 3);
    x->sLyrsRebuilt = false;
    EXPECT_EQ(ZelVp9EncoderSetEncoderConfigAndUnlock(x, &c), 0);
    EXPECT_FALSE(x->sLyrsRebuilt) << "threads alone keep the layers";
    ZelVp9EncoderConfigDestruct(&c);
    EXPECT_EQ(ZelVp9EncoderPaceBitRate(1280, 720, 30, 1), ZelVideoCodecCommonGetBitRate(3, 0, 1280, 720, 1000000000 / 30, 1, 0));
}

TEST(Vp9EncoderSetters, ConstructionGivesBackWhatItTookOnEveryRefusal)
{
    // The object's scope ends inside the lambda, so its teardown has run by the time the lambda
    // returns, also after a partial construction.
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) { EncoderUnderTest e(ledger); });
}

} // namespace
