// The image pass on one thread: the first pass after a build compares with nothing; a picture
// that did not change is background everywhere; an IDR picture of the base layer leaves the
// background state alone; with the adaptive frame rate deciding, the state is not updated and a
// macroblock whose activity has run out counts as background; the complexity estimate only for
// frame-based rate control; motion estimation of a predicted picture readied from the map; an
// unbuilt encoder runs no pass; and a chain of halving layers, each source picture the halving of
// the one above, widened and lengthened to its coded size; the base layer's hierarchical search
// (quarter-size pictures, vectors, background macroblocks at rest) and the complexity measured
// against its reference.
#include "Video/H264/Codec/Encoder/ZelH264EncoderImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Video/CodecCommon/ZelHierarchicalMe.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/Common/ZelVideoFilter.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoResample.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderHmeScene_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "common/ZelLedgerAllocator.h"

namespace h264_encoder_image_test {
namespace {

class H264EncoderImage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

// The base layer's motion search as configured by default, hierarchical (steps 2, range 8,
// 4x4 blocks) or fast.
enum class Search { kDefault, kHierarchical, kFast };

// An encoder of one thread and an input picture of its top coded size, textured.
struct OneThread {
    OneThread(ZelUint dependencyMode, ZelInt width, ZelInt height, Search search = Search::kDefault)
    {
        ZelH264EncoderConfigConstructDefault_(&cfg, configLedger);
        EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, dependencyMode), 0u);
        if (search == Search::kHierarchical) zeltest::EditH264Hierarchical(&cfg, 0, 0, 2, 8, 4);
        if (search == Search::kFast) zeltest::EditH264Me(&cfg, 0, 0)->method = ZelVideoMeMethodFast;
        ZelH264EncoderConfigSetWidth(&cfg, width);
        ZelH264EncoderConfigSetHeight(&cfg, height);
        ZelH264EncoderConfigSetActiveCodecVersion(&cfg, 2);
        ZelH264EncoderConfigSetMaxThreads(&cfg, 1);
        built = ZelH264EncoderConstruct(&encoder, &cfg, ledger) != nullptr;
        EXPECT_TRUE(built);
        if (!built) return;
        EXPECT_EQ(encoder.numThreads, 1u);
        const ZelUint32 w = 16 * encoder.topWidthInMbs, h = 16 * encoder.topHeightInMbs;
        EXPECT_NE(ZelVideoCodecImageConstruct(&input, w, h, 0, 0, 0, false, 0, ledger), nullptr);
        for (ZelUint32 y = 0; y < h; ++y)
            for (ZelUint32 x = 0; x < w; ++x) input.lumaOrigin[y * input.lumaPitch + x] = ZelUint8((x * 7 + y * 3) % 200);
        for (ZelUint32 y = 0; y < h / 2; ++y)
            for (ZelUint32 x = 0; x < w / 2; ++x) {
                input.uOrigin[y * input.chromaPitch + x] = ZelUint8(90 + (x + 2 * y) % 60);
                input.vOrigin[y * input.chromaPitch + x] = ZelUint8(160 - (3 * x + y) % 70);
            }
        encoder.imageFrame.temporalFilterActive = 1;
    }
    ~OneThread()
    {
        if (built) {
            ZelVideoCodecImageDestruct(&input);
            ZelH264EncoderDestruct(&encoder);
        }
        ZelH264EncoderConfigDestruct(&cfg);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
    ZelUint32 TopMbs() const { return encoder.imageState.topMbs; }
    ZelUint32 BackgroundInMap(const ZelUint8 *map) const
    {
        ZelUint32 n = 0;
        for (ZelUint32 i = 0; i < TopMbs(); ++i) n += (map[i] & 7) == 7;
        return n;
    }

    ZelLedgerAllocator configLedger, ledger;
    ZelH264EncoderConfig cfg{};
    ZelH264Encoder encoder{};
    ZelVideoCodecImage input{};
    bool built = false;
};

const ZelH264EncoderImageState &st0(const OneThread &t) { return t.encoder.imageState; }

TEST_F(H264EncoderImage, TheBackgroundFollowsWhatChangedAndWhatTheFrameSays)
{
    struct Case {
        const char *name;
        bool idr, afr, frameBased;
        ZelUint32 passes;
        // Expected after the last pass.
        bool allBackground; // the detection found every macroblock unchanged
        bool mapped;        // the level step wrote the map (all background: the picture is still)
        bool stillCounted;  // the state update ran on the TL0 pictures
        bool complexity;
    };
    const Case cases[] = {
        // Nothing compared leaves no difference: the state counts the picture as still.
        {"first pass", false, false, true, 1, false, true, true, true},
        {"still picture", false, false, false, 9, true, true, true, false},
        {"IDR pictures", true, false, true, 9, true, false, false, true},
        {"adaptive frame rate", false, true, false, 9, true, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OneThread t(0, 160, 96);
        ASSERT_TRUE(t.built);
        t.encoder.sqLyrs[0]->rcFrameBased = c.frameBased;
        ZelH264EncoderImageFrame &frame = t.encoder.imageFrame;
        frame.baseIsIdr = c.idr;
        frame.afrActive = c.afr;
        ZelH264MeMbInfo &info = t.encoder.sqLyrs[0]->meMbInfo[0];
        info.numAnalysisMvs = 3; // left by a previous picture
        for (ZelUint32 p = 0; p < c.passes; ++p) ZelH264EncoderRunImagePass_(&t.encoder, &t.input);
        // Motion estimation of a predicted picture starts from the background map, nothing else.
        EXPECT_EQ(info.numAnalysisMvs, c.idr ? 3 : 0);
        if (!c.idr) {
            EXPECT_EQ(info.mbFlags & 7, st0(t).topMapSmoothed[0] & 7);
        }
        const ZelH264EncoderImageState &st = t.encoder.imageState;
        EXPECT_EQ(frame.backgroundMbs, c.allBackground ? t.TopMbs() : 0u);
        EXPECT_EQ(frame.maxDifference, 0u) << "nothing changed, or nothing compared";
        EXPECT_EQ(t.BackgroundInMap(st.topMapSmoothed), c.mapped && c.allBackground ? t.TopMbs() : 0u);
        if (!c.mapped) {
            EXPECT_EQ(t.BackgroundInMap(st.topMap), 0u);
        }
        EXPECT_EQ(t.encoder.mbStats[0].stillCount != 0, c.stillCounted);
        if (c.afr) {
            EXPECT_EQ(t.encoder.mbStats[0].activity, 0) << "no state update moved the activity";
        }
        EXPECT_EQ(frame.sadSum != 0, c.complexity);
        // The current work picture is the input: the temporal filter of a still picture keeps it.
        const ZelVideoCodecImage *work = ZelH264EncoderLayerSource_(&t.encoder, 0);
        EXPECT_EQ(0, memcmp(work->lumaOrigin, t.input.lumaOrigin, t.input.lumaPitch * 96));
    }
}

TEST_F(H264EncoderImage, AnUnbuiltEncoderRunsNoPass)
{
    OneThread t(0, 160, 96);
    ASSERT_TRUE(t.built);
    t.encoder.threadsBuilt = 0; // as a failed revert leaves it, without its buffers
    t.encoder.imageFrame.backgroundMbs = 77;
    ZelH264EncoderRunImagePass_(&t.encoder, &t.input);
    EXPECT_EQ(t.encoder.imageFrame.backgroundMbs, 77u);
    EXPECT_EQ(t.encoder.toggles[0], 0);
    t.encoder.threadsBuilt = 1;
}

TEST_F(H264EncoderImage, EachHalvingLayerTakesTheLayerAboveHalved)
{
    // 1280x720 in three layers: pictures 1280x720, 640x360 and 320x180 coded at 1280x768,
    // 640x384 and 320x192.
    OneThread t(6, 1280, 720);
    ASSERT_TRUE(t.built);
    ASSERT_EQ(t.encoder.numSQLyrs, 3u);
    ZelH264EncoderRunImagePass_(&t.encoder, &t.input);
    for (ZelUint i = 2; i >= 1; --i) {
        SCOPED_TRACE(testing::Message() << "layer " << i - 1);
        const ZelVideoCodecImage *upper = ZelH264EncoderLayerSource_(&t.encoder, i);
        const ZelVideoCodecImage *lower = ZelH264EncoderLayerSource_(&t.encoder, i - 1);
        const sLyrData *l = t.encoder.sqLyrs[i - 1];
        struct PlaneCase {
            const ZelUint8 *src, *dst;
            ZelUint32 srcPitch, dstPitch, width, height, codedWidth, codedHeight;
        };
        const PlaneCase planes[] = {
            {upper->lumaOrigin, lower->lumaOrigin, upper->lumaPitch, lower->lumaPitch, l->picWidth, l->picHeight,
             l->width, l->height},
            {upper->uOrigin, lower->uOrigin, upper->chromaPitch, lower->chromaPitch, l->picWidth / 2,
             l->picHeight / 2, l->width / 2, l->height / 2},
            {upper->vOrigin, lower->vOrigin, upper->chromaPitch, lower->chromaPitch, l->picWidth / 2,
             l->picHeight / 2, l->width / 2, l->height / 2},
        };
        for (const PlaneCase &p : planes) {
            std::vector<ZelUint8> half(p.width * p.height);
            ZelDownscaleHalf(p.src, ZelInt32(p.srcPitch), half.data(), ZelInt32(p.width), p.width, p.height, false,
                             false);
            ZelUint32 wrong = 0;
            for (ZelUint32 y = 0; y < p.codedHeight; ++y)
                for (ZelUint32 x = 0; x < p.codedWidth; ++x) {
                    const ZelUint32 sy = y < p.height ? y : p.height - 1, sx = x < p.width ? x : p.width - 1;
                    wrong += p.dst[y * p.dstPitch + x] != half[sy * p.width + sx];
                }
            EXPECT_EQ(wrong, 0u) << p.width << "x" << p.height << " coded " << p.codedWidth << "x" << p.codedHeight;
        }
    }
}


// The quarter-size picture of a luma plane: the 4:1 downscaler's picture.
std::vector<ZelUint8> Quartered(const ZelVideoCodecImage *full)
{
    std::vector<ZelUint8> q((full->width / 4) * (full->height / 4));
    ZelDownscale4to1(full->lumaOrigin, ZelInt32(full->lumaPitch), q.data(), ZelInt32(full->width / 4), full->width / 4,
                     full->height / 4);
    return q;
}

constexpr ZelUint8 kUntouched = 77; // a macroblock type no step writes

TEST_F(H264EncoderImage, TheHierarchicalSearchFindsTheMotionOfTheBaseLayer)
{
    struct Case {
        const char *name;
        bool hierarchical, idr, referenceReady, hasReference;
        ZelUint32 passes;
        // Expected.
        bool currentQuartered, referenceQuartered, vectors, allBackground;
    };
    const Case cases[] = {
        {"moved picture", true, false, false, true, 1, true, true, true, false},
        {"reference already quartered", true, false, true, true, 1, true, false, true, false},
        {"still picture: background at rest", true, false, false, true, 9, true, true, true, true},
        {"no reference", true, false, false, false, 1, true, true, false, false},
        {"IDR picture", true, true, false, true, 1, false, false, false, false},
        {"fast search configured", false, false, false, true, 1, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OneThread t(0, 320, 192, c.hierarchical ? Search::kHierarchical : Search::kFast);
        ASSERT_TRUE(t.built);
        sLyrData *b = t.encoder.sqLyrs[0];
        ASSERT_EQ(b->hmeGrid != nullptr, c.hierarchical);
        zeltest::HmeScene scene(&t.encoder, &t.input);
        if (!c.hasReference) b->refList->numRefIdx0 = 0;
        ZelVideoCodecImage *qc = &scene.current->hmeImage->image, *qr = &scene.reference->hmeImage->image;
        for (ZelVideoCodecImage *q : {qc, qr})
            for (ZelUint32 y = 0; y < q->height; ++y) std::memset(q->lumaOrigin + y * q->lumaPitch, 1, q->width);
        if (c.referenceReady) {
            // A previous pass made it; the reference's last samples changed since, so a pass
            // that made it again would be seen.
            const std::vector<ZelUint8> made = Quartered(&scene.reference->image);
            for (ZelUint32 y = 0; y < qr->height; ++y)
                std::memcpy(qr->lumaOrigin + y * qr->lumaPitch, made.data() + y * qr->width, qr->width);
            ZelVideoCodecImagePad(qr);
            ZelVideoCodecImage *r = &scene.reference->image;
            r->lumaOrigin[(r->height - 1) * r->lumaPitch + r->width - 1] ^= 0xFF;
            ZelH264CodecImageSetFreeFlagChained(scene.reference, 1);
        }
        for (ZelUint32 m = 0; m < b->numMbs; ++m) b->mbs[m].mb_type = kUntouched;
        if (b->hmeGrid != nullptr) ZelHierarchicalMeSetPictureParams(b->hmeGrid, 0, 26, 4);
        t.encoder.imageFrame.temporalFilterActive = 0;
        t.encoder.imageFrame.baseIsIdr = c.idr;
        for (ZelUint32 p = 0; p < c.passes; ++p) ZelH264EncoderRunImagePass_(&t.encoder, &t.input);

        const ZelVideoCodecImage *source = ZelH264EncoderLayerSource_(&t.encoder, 0);
        EXPECT_EQ(zeltest::HmeLuma(qc) == Quartered(source), c.currentQuartered);
        EXPECT_EQ(zeltest::HmeLuma(qr) == Quartered(&scene.reference->image), c.referenceQuartered);
        if (c.currentQuartered) {
            // Padded for the search: the margins repeat the picture's edges.
            EXPECT_EQ(qc->lumaOrigin[-1], qc->lumaOrigin[0]);
            EXPECT_EQ(qc->lumaOrigin[-ZelInt64(qc->lumaPitch)], qc->lumaOrigin[0]);
            const ZelUint8 *lastRow = qc->lumaOrigin + (qc->height - 1) * qc->lumaPitch;
            EXPECT_EQ(lastRow[qc->lumaPitch + qc->width], lastRow[qc->width - 1]);
        }
        ZelUint32 moved = 0, atRest = 0, wrong = 0;
        for (ZelUint32 m = 0; m < b->numMbs; ++m) {
            const ZelH264Mb &mb = b->mbs[m];
            if (!c.vectors) {
                wrong += mb.mb_type != kUntouched;
                continue;
            }
            const ZelUint32 col = m % b->widthInMbs, row = m / b->widthInMbs;
            if (b->hmeGrid->done[m] != 0) {
                ++atRest;
                wrong += mb.mb_type != 0 || mb.mvL0[0].x != 0 || mb.mvL0[0].y != 0 || mb.mvL0[15].x != 0;
                continue;
            }
            wrong += mb.mb_type != 3 || mb.mvL0[0].x != mb.mvL0[15].x || mb.mvL0[0].y != mb.mvL0[15].y;
            // The blocks whose match reaches past the right or bottom edge, and the last two
            // rows, which the coarse search leaves at rest, are not held to the motion.
            if (col + 1 < b->widthInMbs && row + 2 < b->heightInMbs) {
                ++moved;
                wrong += mb.mvL0[0].x != 4 * zeltest::kHmeShiftX || mb.mvL0[0].y != 4 * zeltest::kHmeShiftY;
            }
        }
        EXPECT_EQ(wrong, 0u);
        if (c.vectors) {
            EXPECT_EQ(atRest, c.allBackground ? b->numMbs : 0u);
            EXPECT_EQ(moved, c.allBackground ? 0u : (b->widthInMbs - 1) * (b->heightInMbs - 2));
        }
    }
}

TEST_F(H264EncoderImage, TheBaseLayersComplexityIsMeasuredAgainstItsReferenceWhenAsked)
{
    // The sums the pass should find, over the base layer's source and reference 0.
    auto zeroVectorSum = [](const sLyrData *b, const ZelVideoCodecImage *src, const ZelVideoCodecImage *ref) {
        ZelUint32 sum = 0;
        for (ZelUint32 m = 0; m < b->numMbs; ++m) {
            const ZelUint32 x = 16 * (m % b->widthInMbs), y = 16 * (m / b->widthInMbs);
            sum += ZelSad16x16(src->lumaOrigin + y * src->lumaPitch + x, ZelInt32(src->lumaPitch),
                               ref->lumaOrigin + y * ref->lumaPitch + x, ZelInt32(ref->lumaPitch));
        }
        return sum;
    };
    struct Case {
        const char *name;
        bool hierarchical, useHmeBL, frameBased, idr;
        enum { kNone, kIntra, kZeroVector, kAlongVectors } expected;
    };
    const Case cases[] = {
        {"frame-based rate control", true, false, true, false, Case::kIntra},
        {"measured along the vectors", true, true, true, false, Case::kAlongVectors},
        {"measured at rest without the search", false, true, false, false, Case::kZeroVector},
        {"an IDR picture has nothing to measure against", true, true, true, true, Case::kIntra},
        {"neither", true, false, false, false, Case::kNone},
    };
    ZelUint32 intra = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OneThread t(0, 320, 192, c.hierarchical ? Search::kHierarchical : Search::kFast);
        ASSERT_TRUE(t.built);
        sLyrData *b = t.encoder.sqLyrs[0];
        zeltest::HmeScene scene(&t.encoder, &t.input);
        b->useHmeBL = c.useHmeBL;
        b->rcFrameBased = c.frameBased;
        t.encoder.imageFrame.temporalFilterActive = 0;
        t.encoder.imageFrame.baseIsIdr = c.idr;
        ZelH264EncoderRunImagePass_(&t.encoder, &t.input);
        const ZelUint32 sad = t.encoder.imageFrame.sadSum;
        const ZelUint32 atRest = zeroVectorSum(b, ZelH264EncoderLayerSource_(&t.encoder, 0), &scene.reference->image);
        switch (c.expected) {
        case Case::kNone: EXPECT_EQ(sad, 0u); break;
        case Case::kIntra:
            EXPECT_GT(sad, 0u);
            if (intra == 0) intra = sad;
            EXPECT_EQ(sad, intra) << "the same picture, the same estimate";
            EXPECT_NE(sad, atRest);
            break;
        case Case::kZeroVector: EXPECT_EQ(sad, atRest); break;
        case Case::kAlongVectors:
            // Only the blocks whose match reaches past the picture's edge still differ.
            EXPECT_GT(sad, 0u);
            EXPECT_LT(sad, atRest / 4);
            break;
        }
    }
}

} // namespace
} // namespace h264_encoder_image_test
