// The image pass on the encoder's threads (ThreadSanitizer checks that the threads share
// nothing they write between barriers): one, two and four threads make the same work picture,
// the same background state and maps, the same lower-layer source picture (the input halved,
// widened and lengthened to its coded size) and the same totals, with and without the spatial
// pre-filter; the base layer's hierarchical search finds the same vectors on one, two and four
// threads; a pass after a thread-only change runs on the new threads; and destroying the
// encoder ends every worker of its pool, idle or in the middle of a job.
#include "Video/H264/Codec/Encoder/ZelH264EncoderImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelThread.h"
#include "Video/CodecCommon/ZelHierarchicalMe.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/Common/ZelVideoFilter.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderHmeScene_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"

namespace h264_encoder_image_threads_test {
namespace {

class ThreadsH264EncoderImage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

// 312x176 over two layers: the top grid 20x11 is rounded to 20x12 (320x192 coded); the base
// picture 156x88 is coded 160x96, so the pass widens it by 4 columns and lengthens it by 8 rows.
// Its 44 chroma rows give four threads bands of 12 (the last one 8).
constexpr ZelInt kWidth = 312, kHeight = 176;

void Configure(ZelH264EncoderConfig *cfg, ZelInt maxThreads, ZelAllocator *a)
{
    ZelH264EncoderConfigConstructDefault_(cfg, a);
    ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(cfg, 3), 0u);
    ZelH264EncoderConfigSetWidth(cfg, kWidth);
    ZelH264EncoderConfigSetHeight(cfg, kHeight);
    ZelH264EncoderConfigSetActiveCodecVersion(cfg, 2);
    ZelH264EncoderConfigSetMaxThreads(cfg, maxThreads);
    zeltest::EditH264Config(cfg)->preprocess = true;
}

std::vector<ZelUint8> Plane(const ZelUint8 *origin, ZelUint32 pitch, ZelUint32 width, ZelUint32 height)
{
    std::vector<ZelUint8> out;
    for (ZelUint32 y = 0; y < height; ++y) out.insert(out.end(), origin + y * pitch, origin + y * pitch + width);
    return out;
}

std::vector<ZelUint8> Picture(const ZelVideoCodecImage *image, ZelUint32 width, ZelUint32 height)
{
    std::vector<ZelUint8> out = Plane(image->lumaOrigin, image->lumaPitch, width, height);
    for (const ZelUint8 *c : {image->uOrigin, image->vOrigin}) {
        const std::vector<ZelUint8> p = Plane(c, image->chromaPitch, width / 2, height / 2);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A textured picture with a bright square at (x, y) and a little noise: the square moves
// between frames, so some macroblocks change and most stay background. The flicker changes one
// macroblock alone, which the smoothing of the map takes back into the background.
void Draw(ZelVideoCodecImage *image, ZelUint32 x0, ZelUint32 y0, unsigned seed, bool flicker)
{
    std::mt19937 rng(seed);
    for (ZelUint32 y = 0; y < image->height; ++y)
        for (ZelUint32 x = 0; x < image->width; ++x) {
            const bool square = (x >= x0 && x < x0 + 40 && y >= y0 && y < y0 + 40) ||
                                (flicker && x >= 244 && x < 252 && y >= 52 && y < 60);
            image->lumaOrigin[y * image->lumaPitch + x] = ZelUint8(square ? 230 : 40 + (x * 3 + y * 5) % 90 + rng() % 2);
        }
    for (ZelUint32 y = 0; y < image->height / 2; ++y)
        for (ZelUint32 x = 0; x < image->width / 2; ++x) {
            image->uOrigin[y * image->chromaPitch + x] = ZelUint8(100 + (x + y) % 40);
            image->vOrigin[y * image->chromaPitch + x] = ZelUint8(150 - (x * 2 + y) % 50);
        }
}

struct PassResult {
    std::vector<ZelUint8> top, filtered, base, stats, map, smoothed;
    ZelUint32 backgroundMbs, sadSum, maxDifference;
};

// Twelve pictures through an encoder of maxThreads threads, an IDR picture first; everything
// the last pass made.
PassResult RunPasses(ZelInt maxThreads, ZelUint expectedThreads, ZelUint8 spatialFilterLevel)
{
    ZelLedgerAllocator configLedger, ledger;
    ZelH264EncoderConfig cfg{};
    Configure(&cfg, maxThreads, configLedger);
    ZelH264Encoder encoder;
    EXPECT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
    EXPECT_EQ(encoder.numThreads, expectedThreads);
    ZelVideoCodecImage input;
    EXPECT_NE(ZelVideoCodecImageConstruct(&input, 320, 192, 0, 0, 0, false, 0, ledger), nullptr);
    encoder.sqLyrs[0]->rcFrameBased = 1;
    ZelH264EncoderImageFrame &frame = encoder.imageFrame;
    frame.temporalFilterActive = 1;
    frame.spatialFilterLevel = spatialFilterLevel;
    // The square stands still long enough for the rest to be held as background, then moves.
    for (int f = 0; f < 12; ++f) {
        Draw(&input, f < 10 ? 16 : 200, f < 10 ? 16 : 120 - 8 * (f - 10), unsigned(f), f == 11);
        frame.baseIsIdr = f == 0;
        frame.patternPosition = ZelUint8(f < 9 ? 0 : f % 4);
        frame.framesSinceTl0 = ZelUint32(f);
        ZelH264EncoderRunImagePass_(&encoder, &input);
    }
    PassResult r;
    r.top = Picture(ZelH264EncoderLayerSource_(&encoder, 1), 320, 192);
    r.filtered = Plane(encoder.workImages[2]->lumaOrigin, encoder.workImages[2]->lumaPitch, 320, 192);
    const sLyrData *base = encoder.sqLyrs[0];
    r.base = Picture(ZelH264EncoderLayerSource_(&encoder, 0), base->width, base->height);
    const auto *stats = reinterpret_cast<const ZelUint8 *>(encoder.mbStats);
    r.stats.assign(stats, stats + sizeof(ZelPreAnalysisBlock) * encoder.imageState.topMbs);
    r.map.assign(encoder.imageState.topMap, encoder.imageState.topMap + encoder.imageState.topMbs);
    r.smoothed.assign(encoder.imageState.topMapSmoothed, encoder.imageState.topMapSmoothed + encoder.imageState.topMbs);
    r.backgroundMbs = frame.backgroundMbs;
    r.sadSum = frame.sadSum;
    r.maxDifference = frame.maxDifference;

    // The base picture is the top one (its luma pre-filtered when the filter is on) halved over
    // its picture, its last column and row repeated out to the coded size.
    EXPECT_EQ(base->picWidth, 156u);
    EXPECT_EQ(base->picHeight, 88u);
    EXPECT_EQ(base->width, 160u);
    EXPECT_EQ(base->height, 96u);
    const ZelVideoCodecImage *top =
        spatialFilterLevel != 0 ? encoder.workImages[2] : ZelH264EncoderLayerSource_(&encoder, 1);
    std::vector<ZelUint8> halfY(160 * 96);
    ZelDownscaleHalf(top->lumaOrigin, ZelInt32(top->lumaPitch), halfY.data(), 160, 156, 88, false, false);
    for (ZelUint32 y = 0; y < 96; ++y)
        for (ZelUint32 x = 0; x < 160; ++x) {
            const ZelUint32 sy = y < 88 ? y : 87, sx = x < 156 ? x : 155;
            if (r.base[y * 160 + x] != halfY[sy * 160 + sx]) {
                ADD_FAILURE() << "base luma differs at " << x << "," << y;
                y = 96;
                break;
            }
        }

    ZelVideoCodecImageDestruct(&input);
    ZelH264EncoderDestruct(&encoder);
    ZelH264EncoderConfigDestruct(&cfg);
    EXPECT_EQ(ledger.outstanding(), 0u);
    return r;
}

TEST_F(ThreadsH264EncoderImage, OneTwoAndFourThreadsMakeTheSamePictures)
{
    for (const ZelUint8 spatial : {0, 3}) {
        SCOPED_TRACE(testing::Message() << "spatial pre-filter " << int(spatial));
        const PassResult one = RunPasses(1, 1, spatial);
        EXPECT_GT(one.backgroundMbs, 0u) << "the still texture is background";
        EXPECT_LT(one.backgroundMbs, 240u) << "the moving square is not";
        EXPECT_GT(one.maxDifference, 0u);
        EXPECT_GT(one.sadSum, 0u) << "frame-based rate control gets the base layer's complexity";
        auto count = [](const std::vector<ZelUint8> &map) {
            std::size_t n = 0;
            for (ZelUint8 v : map) n += (v & 7) == 7;
            return n;
        };
        EXPECT_GT(count(one.map), 0u);
        EXPECT_LT(count(one.map), one.map.size()) << "the maps hold both kinds of macroblock";
        const std::size_t flickered = 3 * 20 + 15; // macroblock (15, 3)
        EXPECT_NE(one.map[flickered] & 7, 7) << "the flicker changed it";
        EXPECT_EQ(one.smoothed[flickered] & 7, 7) << "alone among background, it is taken back";
        for (const auto &[threads, expected] : {std::pair{2, 2u}, std::pair{4, 4u}}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            const PassResult r = RunPasses(threads, expected, spatial);
            EXPECT_TRUE(r.top == one.top) << "the work picture";
            if (spatial != 0) {
                EXPECT_TRUE(r.filtered == one.filtered) << "the pre-filtered luma";
            }
            EXPECT_TRUE(r.base == one.base) << "the base layer's source picture";
            EXPECT_TRUE(r.stats == one.stats) << "the background state";
            EXPECT_TRUE(r.map == one.map);
            EXPECT_TRUE(r.smoothed == one.smoothed);
            EXPECT_EQ(r.backgroundMbs, one.backgroundMbs);
            EXPECT_EQ(r.sadSum, one.sadSum);
            EXPECT_EQ(r.maxDifference, one.maxDifference);
        }
    }
}

// 640x360 over two layers: the base picture's 90 chroma rows give four threads bands of 22, the
// last one 24. The last thread halves the whole rest of the picture, so four threads make the
// base picture one thread makes, down to its last rows (where the square lies).
TEST_F(ThreadsH264EncoderImage, ALastBandLongerThanTheOthersIsHalvedWhole)
{
    auto basePicture = [](ZelInt maxThreads, ZelUint expectedThreads, ZelUint32 expectedBand) {
        ZelLedgerAllocator configLedger, ledger;
        ZelH264EncoderConfig cfg{};
        ZelH264EncoderConfigConstructDefault_(&cfg, configLedger);
        EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 3), 0u);
        ZelH264EncoderConfigSetWidth(&cfg, 640);
        ZelH264EncoderConfigSetHeight(&cfg, 360);
        ZelH264EncoderConfigSetMaxThreads(&cfg, maxThreads);
        ZelH264Encoder encoder;
        EXPECT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
        EXPECT_EQ(encoder.numThreads, expectedThreads);
        EXPECT_EQ(encoder.baseBandRows, expectedBand);
        const sLyrData *base = encoder.sqLyrs[0], *top = encoder.sqLyrs[1];
        EXPECT_EQ(base->picHeight, 180u);
        ZelVideoCodecImage input;
        EXPECT_NE(ZelVideoCodecImageConstruct(&input, top->width, top->height, 0, 0, 0, false, 0, ledger), nullptr);
        Draw(&input, 300, 324, 5, false);
        encoder.imageFrame.baseIsIdr = 1;
        ZelH264EncoderRunImagePass_(&encoder, &input);
        std::vector<ZelUint8> out = Picture(ZelH264EncoderLayerSource_(&encoder, 0), base->picWidth, base->picHeight);
        ZelVideoCodecImageDestruct(&input);
        ZelH264EncoderDestruct(&encoder);
        ZelH264EncoderConfigDestruct(&cfg);
        EXPECT_EQ(ledger.outstanding(), 0u);
        return out;
    };
    const std::vector<ZelUint8> one = basePicture(1, 1, 90), four = basePicture(4, 4, 22);
    ASSERT_EQ(one.size(), four.size());
    for (std::size_t k = 0; k < one.size(); ++k)
        if (one[k] != four[k]) {
            const bool luma = k < 320u * 180;
            ADD_FAILURE() << "the base picture differs first in " << (luma ? "luma" : "chroma") << " row "
                          << (luma ? k / 320 : (k - 320 * 180) % (160 * 90) / 160);
            break;
        }
}

struct SearchResult {
    std::vector<ZelUint32> gridVectors;
    std::vector<ZelUint8> types, quarterCurrent, quarterReference;
    std::vector<ZelInt16> vectors;
    ZelUint32 sadSum;
};

// One predicted picture of a single 320x192 layer searched hierarchically on maxThreads threads,
// its complexity measured along the vectors.
SearchResult Search(ZelInt maxThreads, ZelUint expectedThreads)
{
    ZelLedgerAllocator configLedger, ledger;
    ZelH264EncoderConfig cfg{};
    ZelH264EncoderConfigConstructDefault_(&cfg, configLedger);
    EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 0), 0u);
    ZelH264EncoderConfigSetWidth(&cfg, 320);
    ZelH264EncoderConfigSetHeight(&cfg, 192);
    ZelH264EncoderConfigSetMaxThreads(&cfg, maxThreads);
    zeltest::EditH264Hierarchical(&cfg, 0, 0, 2, 8, 4);
    ZelH264Encoder encoder;
    EXPECT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
    EXPECT_EQ(encoder.numThreads, expectedThreads);
    ZelVideoCodecImage input;
    EXPECT_NE(ZelVideoCodecImageConstruct(&input, 320, 192, 0, 0, 0, false, 0, ledger), nullptr);
    SearchResult r{};
    {
        zeltest::HmeScene scene(&encoder, &input);
        sLyrData *b = encoder.sqLyrs[0];
        b->useHmeBL = 1;
        ZelHierarchicalMeSetPictureParams(b->hmeGrid, 0, 26, 4);
        ZelH264EncoderRunImagePass_(&encoder, &input);
        r.gridVectors.assign(b->hmeGrid->vectors, b->hmeGrid->vectors + b->numMbs);
        for (ZelUint32 m = 0; m < b->numMbs; ++m) {
            r.types.push_back(b->mbs[m].mb_type);
            for (const ZelH264Mv &v : b->mbs[m].mvL0) r.vectors.insert(r.vectors.end(), {v.x, v.y});
        }
        r.quarterCurrent = zeltest::HmeLuma(&scene.current->hmeImage->image);
        r.quarterReference = zeltest::HmeLuma(&scene.reference->hmeImage->image);
        r.sadSum = encoder.imageFrame.sadSum;
    }
    ZelVideoCodecImageDestruct(&input);
    ZelH264EncoderDestruct(&encoder);
    ZelH264EncoderConfigDestruct(&cfg);
    EXPECT_EQ(ledger.outstanding(), 0u);
    return r;
}

TEST_F(ThreadsH264EncoderImage, OneTwoAndFourThreadsFindTheSameVectors)
{
    const SearchResult one = Search(1, 1);
    std::size_t moved = 0;
    for (ZelUint32 v : one.gridVectors) moved += v == ZEL_HME_VECTOR(zeltest::kHmeShiftX / 4, zeltest::kHmeShiftY / 4);
    EXPECT_GT(moved, one.gridVectors.size() / 2) << "the search found the motion";
    EXPECT_GT(one.sadSum, 0u);
    for (const auto &[threads, expected] : {std::pair{2, 2u}, std::pair{4, 4u}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const SearchResult r = Search(threads, expected);
        EXPECT_TRUE(r.quarterCurrent == one.quarterCurrent);
        EXPECT_TRUE(r.quarterReference == one.quarterReference);
        EXPECT_TRUE(r.gridVectors == one.gridVectors);
        EXPECT_TRUE(r.types == one.types);
        EXPECT_TRUE(r.vectors == one.vectors);
        EXPECT_EQ(r.sadSum, one.sadSum);
    }
}

TEST_F(ThreadsH264EncoderImage, APassAfterAThreadChangeRunsOnTheNewThreads)
{
    ZelLedgerAllocator configLedger, ledger;
    ZelH264EncoderConfig cfg{};
    Configure(&cfg, 4, configLedger);
    ZelH264Encoder encoder;
    ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
    ZelVideoCodecImage input;
    ASSERT_NE(ZelVideoCodecImageConstruct(&input, 320, 192, 0, 0, 0, false, 0, ledger), nullptr);
    encoder.imageFrame.temporalFilterActive = 1;
    Draw(&input, 16, 16, 1, false);
    ZelH264EncoderRunImagePass_(&encoder, &input);
    const std::vector<ZelUint8> before = Picture(ZelH264EncoderLayerSource_(&encoder, 0), 160, 96);
    const ZelPreAnalysisBlock *const statsBefore = encoder.mbStats;
    const auto stillBefore = encoder.mbStats[0].stillCount;

    ZelH264EncoderConfig lent{}, next{};
    ASSERT_EQ(ZelH264EncoderGetEncoderConfigAndLock(&encoder, &lent), 0u);
    ASSERT_NE(ZelH264EncoderConfigClone(&next, &lent), nullptr);
    ZelH264EncoderConfigDestruct(&lent);
    zeltest::EditH264Config(&next)->maxThreads = 2;
    ASSERT_EQ(ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, &next), 0u);
    ZelH264EncoderConfigDestruct(&next);
    ASSERT_EQ(encoder.numThreads, 2u);
    ASSERT_EQ(ZelThreadPoolGetNumThreads(&encoder.pool), 1u);

    // The same picture again: still, every macroblock is background, and the base picture is
    // made alike by two threads.
    ZelH264EncoderRunImagePass_(&encoder, &input);
    EXPECT_EQ(encoder.imageFrame.backgroundMbs, encoder.imageState.topMbs);
    EXPECT_TRUE(Picture(ZelH264EncoderLayerSource_(&encoder, 0), 160, 96) == before);
    // The background statistics outlive the change of threads: the same records, counting on.
    EXPECT_EQ(encoder.mbStats, statsBefore);
    EXPECT_GE(encoder.mbStats[0].stillCount, stillBefore);

    ZelVideoCodecImageDestruct(&input);
    ZelH264EncoderDestruct(&encoder);
    ZelH264EncoderConfigDestruct(&cfg);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Counts the pool workers that end.
std::atomic<int> codecThreadsEnded{0};

void CountCodecThread(ZelThread *thread, void *)
{
    if (std::string(ZelThreadGetNameOrUnknown(thread)).rfind("Codec thread", 0) == 0) ++codecThreadsEnded;
}

struct HeldJob {
    zeltest::Gate release;
    zeltest::Counter started;
    std::atomic<bool> finished{false};
};

void Hold(void *data)
{
    auto *job = static_cast<HeldJob *>(data);
    job->started.Add();
    job->release.Wait();
    job->finished = true;
}

TEST_F(ThreadsH264EncoderImage, DestructionEndsEveryWorkerIdleOrBusy)
{
    ASSERT_TRUE(ZelThreadAddExitCallback(CountCodecThread, nullptr));
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "idle");
        codecThreadsEnded = 0;
        ZelLedgerAllocator configLedger, ledger;
        ZelH264EncoderConfig cfg{};
        Configure(&cfg, 4, configLedger);
        ZelH264Encoder encoder;
        ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
        ASSERT_EQ(encoder.numThreads, 4u);
        HeldJob job;
        if (busy) {
            ASSERT_TRUE(ZelThreadPoolExecute(&encoder.pool, Hold, &job));
            ASSERT_TRUE(job.started.WaitFor(1));
        }
        std::thread destroyer([&] { ZelH264EncoderDestruct(&encoder); });
        job.release.Open();
        destroyer.join();
        EXPECT_EQ(job.finished.load(), busy) << "a running job completes first";
        EXPECT_EQ(codecThreadsEnded.load(), 3) << "every worker ended";
        EXPECT_EQ(ledger.outstanding(), 0u);
        ZelH264EncoderConfigDestruct(&cfg);
    }
    EXPECT_TRUE(ZelThreadRemoveExitCallback(CountCodecThread, nullptr));
}

} // namespace
} // namespace h264_encoder_image_threads_test
