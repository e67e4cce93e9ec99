// The working state of an encoder layer: what each kind of layer builds (SQ layer 0 with and
// without the hierarchical search, a layer with a spatial reference), the neighbour mask and the
// vector limits against their geometric meaning, and that every refused allocation of the
// construction or of the own source picture leaves nothing behind.
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayer.h"

#include <gtest/gtest.h>

#include <vector>

#include "Video/CodecCommon/ZelHierarchicalMe.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "common/ZelLedgerAllocator.h"

namespace h264_encoder_layer_test {
namespace {

// An encoder configuration of the default operating mode, with the search method of dependency
// layer 0, temporal layer 0 as asked.
struct LayerConfig {
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    explicit LayerConfig(ZelVideoMeMethod method)
    {
        ZelH264EncoderConfigConstructDefault_(&cfg, ledger);
        ZelVideoMeConfigSetMethod(ZelH264EncoderConfigGetMeConfig(&cfg, 0, 0), method);
    }
    ~LayerConfig() { ZelH264EncoderConfigDestruct(&cfg); }
};

void Shape(sLyrData &l, ZelUint32 widthInMbs, ZelUint32 heightInMbs, const ZelH264EncoderConfig *cfg)
{
    l.width = 16 * widthInMbs;
    l.height = 16 * heightInMbs;
    l.widthInMbs = ZelUint16(widthInMbs);
    l.heightInMbs = ZelUint16(heightInMbs);
    l.numMbs = widthInMbs * heightInMbs;
    l.numRefFrames = 1;
    l.config = cfg;
}

// Every pointer the state owns, so that a test can see that destruction cleared them all.
std::vector<const void *> Owned(const sLyrData &l)
{
    return {l.residualImage, l.predictionImage, l.refList,     l.scratchImage,   l.hmeGrid,       l.mbs,
            l.meMbInfo,      l.mbAvailability,  l.edgeAvailability, l.sliceStarts, l.mvClampMinX, l.mvClampMaxX,
            l.mvClampMinY,   l.mvClampMaxY,     l.windowMinX,  l.windowMaxX,     l.windowMinY,    l.windowMaxY,
            l.noSkip,        l.uncoveredMbs,    l.inputImage,  l.ilIntraImage};
}

struct KindCase {
    const char *name;
    bool sqBase;          // no lower SQ layer
    bool spatialRef;      // predicts from a lower spatial layer
    ZelVideoMeMethod method;
};

TEST(H264EncoderLayer, EachKindOfLayerBuildsItsPartsAndGivesEverythingBack)
{
    const KindCase cases[] = {
        {"SQ 0, hierarchical", true, false, ZelVideoMeMethodHierarchical},
        {"SQ 0, fast", true, false, ZelVideoMeMethodFast},
        {"quality layer above", false, false, ZelVideoMeMethodHierarchical},
        {"spatial layer above", false, true, ZelVideoMeMethodHierarchical},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.name);
        LayerConfig config(c.method);
        ZelLedgerAllocator ledger;
        sLyrData below{}, layer{};
        Shape(layer, 5, 3, &config.cfg);
        layer.numRefFrames = 3;
        layer.tl0PicIdx = 9;
        layer.idrPicId = 7;
        if (!c.sqBase) layer.lowerLayer = &below;
        if (c.spatialRef) layer.belowLayer = &below;
        ASSERT_EQ(ZelH264EncoderSLyrDataConstruct_(&layer, 256, 4, ledger), &layer);
        EXPECT_EQ(layer.tl0PicIdx, 0);
        EXPECT_EQ(layer.idrPicId, 0u);

        ASSERT_NE(layer.refList, nullptr);
        EXPECT_EQ(layer.refList->maxFrameNum, 256u);
        EXPECT_EQ(layer.refList->numRefFrames, 4u);
        EXPECT_EQ(layer.refList->numberOfTL0RefFrames, 3u);
        EXPECT_EQ(layer.refList->images[0]->image.width, 80u);
        EXPECT_EQ(layer.refList->images[0]->image.height, 48u);
        for (ZelUint32 k = 0; k < layer.refList->numImages; ++k)
            EXPECT_EQ(layer.refList->images[k]->hmeImage != nullptr, c.sqBase) << "companion of image " << k;

        EXPECT_EQ(layer.scratchImage != nullptr, c.sqBase);
        EXPECT_EQ(layer.uncoveredMbs != nullptr, c.sqBase);
        const bool grid = c.sqBase && c.method == ZelVideoMeMethodHierarchical;
        ASSERT_EQ(layer.hmeGrid != nullptr, grid);
        if (grid) {
            const auto *h = ZelVideoHierarchicalMeConfigS0GetImpl_(
                &ZelVideoHierarchicalMeConfigGetImpl_(ZelH264EncoderConfigGetHierarchicalMeConfig(&config.cfg, 0, 0))
                     ->content);
            EXPECT_EQ(layer.hmeGrid->width, 5u);
            EXPECT_EQ(layer.hmeGrid->height, 3u);
            EXPECT_EQ(layer.hmeGrid->stepX, h->sparseX);
            EXPECT_EQ(layer.hmeGrid->stepY, h->sparseY);
            EXPECT_EQ(layer.hmeGrid->blockMode, h->blkSize);
        }
        if (c.sqBase) {
            EXPECT_EQ(layer.scratchImage->width, 80u);
            EXPECT_EQ(layer.scratchImage->lumaMargin, 0u);
        }
        ASSERT_EQ(layer.residualImage != nullptr, c.spatialRef);
        ASSERT_EQ(layer.predictionImage != nullptr, c.spatialRef);
        if (c.spatialRef) {
            EXPECT_EQ(layer.residualImage->lumaMargin, 32u);
            EXPECT_EQ(layer.residualImage->chromaMargin, 16u);
            EXPECT_NE(layer.residualImage->lumaOriginS16, nullptr);
            EXPECT_EQ(layer.predictionImage->lumaMargin, 32u);
            EXPECT_EQ(layer.predictionImage->height, 48u);
        }
        for (ZelUint32 i = 0; i < layer.numMbs; ++i) {
            EXPECT_EQ(layer.noSkip[i], 0u);
            EXPECT_EQ(layer.meMbInfo[i].hmeSad, 0u);
            if (c.sqBase) {
                EXPECT_EQ(layer.uncoveredMbs[i], 0);
            }
        }
        // The arrays are as large as the layer: the sanitizer catches a short one.
        layer.mbs[14].mode = 1;
        layer.edgeAvailability[14] = layer.sliceStarts[14] = 1;

        ZelH264EncoderSLyrDataDestruct_(&layer);
        for (const void *p : Owned(layer)) EXPECT_EQ(p, nullptr);
        EXPECT_EQ(ledger.outstanding(), 0u);
        ZelH264EncoderSLyrDataDestruct_(&layer); // a second release finds nothing to give back
    }
}

TEST(H264EncoderLayer, TheNeighbourMaskClearsExactlyTheNeighboursOutsideThePicture)
{
    // Bit k stands for the neighbour at offset (dx, dy).
    const int offsets[6][2] = {{-1, -1}, {1, -1}, {0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    const ZelUint32 shapes[][2] = {{1, 1}, {1, 4}, {4, 1}, {2, 2}, {5, 3}, {22, 18}};
    for (const auto &s : shapes) {
        const int w = int(s[0]), h = int(s[1]);
        std::vector<ZelUint8> mask(size_t(w * h), 0xC0);
        ZelH264EncoderFillNeighbourMask_(mask.data(), s[0], s[1]);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned expected = 0;
                for (int k = 0; k < 6; ++k) {
                    const int nx = x + offsets[k][0], ny = y + offsets[k][1];
                    if (nx >= 0 && nx < w && ny >= 0 && ny < h) expected |= 1u << k;
                }
                EXPECT_EQ(mask[size_t(y * w + x)], expected) << w << "x" << h << " at " << x << "," << y;
            }
    }
    // The low four bits are the macroblock context's availability bits.
    EXPECT_EQ(ZEL_H264_NEIGHBOUR_TOP_LEFT, ZEL_H264_AVAIL_D);
    EXPECT_EQ(ZEL_H264_NEIGHBOUR_TOP_RIGHT, ZEL_H264_AVAIL_C);
    EXPECT_EQ(ZEL_H264_NEIGHBOUR_TOP, ZEL_H264_AVAIL_B);
    EXPECT_EQ(ZEL_H264_NEIGHBOUR_LEFT, ZEL_H264_AVAIL_A);
}

TEST(H264EncoderLayer, VectorLimitsKeepEveryPredictionInsideTheReferenceMargins)
{
    // Known values: 352 samples wide, column 21.
    ZelInt16 qMin[22], qMax[22], fMin[22], fMax[22];
    ZelH264EncoderFillVectorLimits_(352, 22, qMin, qMax, fMin, fMax);
    EXPECT_EQ(qMin[21], -1416);
    EXPECT_EQ(qMax[21], 72);
    EXPECT_EQ(fMin[21], -344);
    EXPECT_EQ(fMax[21], 24);
    EXPECT_EQ(qMin[0], -72);
    EXPECT_EQ(qMax[0], 1416);

    // Beyond 16 bits the limits are held at the range's ends, never wrapped.
    {
        std::vector<ZelInt16> a(600), b(600), c(600), d(600);
        ZelH264EncoderFillVectorLimits_(9600, 600, a.data(), b.data(), c.data(), d.data());
        EXPECT_EQ(b[0], 32767);
        EXPECT_EQ(a[599], -32768);
        EXPECT_EQ(a[510], -(16 * 510 + 18) * 4);
        EXPECT_EQ(b[599], (9600 - 16 * 599) * 4 + 8);
        EXPECT_EQ(c[599], -(16 * 599 + 8));
    }

    // Whatever the size, a 16x16 block moved to either limit, with the six-tap filter's reach of
    // 2 samples before and 3 after, stays inside the 32-sample margin; the quarter-sample limits
    // put it 18 samples before the picture and 2 after it.
    for (const ZelUint32 size : {16u, 48u, 176u, 720u, 1920u}) {
        const ZelUint32 count = size / 16;
        std::vector<ZelInt16> a(count), b(count), c(count), d(count);
        ZelH264EncoderFillVectorLimits_(size, count, a.data(), b.data(), c.data(), d.data());
        for (ZelUint32 u = 0; u < count; ++u) {
            const int at = int(16 * u);
            EXPECT_EQ(at + a[u] / 4, -18) << size << " column " << u;
            EXPECT_EQ(at + b[u] / 4, int(size) + 2) << size << " column " << u;
            EXPECT_EQ(a[u] % 4, 0);
            EXPECT_GE(at + a[u] / 4 - 2, -32);
            EXPECT_LE(at + b[u] / 4 + 16 + 3, int(size) + 32);
            EXPECT_EQ(at + c[u], -8);
            EXPECT_EQ(at + d[u], int(size) + 8);
        }
    }
}

TEST(H264EncoderLayer, TheConstructedLayerHoldsTheLimitsAndMaskOfItsOwnGeometry)
{
    LayerConfig config(ZelVideoMeMethodFast);
    ZelLedgerAllocator ledger;
    sLyrData layer{};
    Shape(layer, 22, 18, &config.cfg);
    ASSERT_EQ(ZelH264EncoderSLyrDataConstruct_(&layer, 16, 2, ledger), &layer);
    EXPECT_EQ(layer.mvClampMinX[21], -1416);
    EXPECT_EQ(layer.mvClampMaxX[21], 72);
    EXPECT_EQ(layer.mvClampMinY[17], -(16 * 17 + 18) * 4);
    EXPECT_EQ(layer.mvClampMaxY[17], (288 - 16 * 17) * 4 + 8);
    EXPECT_EQ(layer.windowMinY[17], -(16 * 17 + 8));
    EXPECT_EQ(layer.windowMaxX[21], 24);
    EXPECT_EQ(layer.mbAvailability[0], ZEL_H264_NEIGHBOUR_RIGHT | ZEL_H264_NEIGHBOUR_BOTTOM);
    EXPECT_EQ(layer.mbAvailability[22 * 18 - 1], ZEL_H264_NEIGHBOUR_TOP_LEFT | ZEL_H264_NEIGHBOUR_TOP | ZEL_H264_NEIGHBOUR_LEFT);
    EXPECT_EQ(layer.mbAvailability[22 * 5 + 7], ZEL_H264_NEIGHBOUR_ALL);
    // The layer's own reference count counts when it is above the least of 2.
    EXPECT_EQ(layer.refList->numberOfTL0RefFrames, 2u);
    ZelH264EncoderSLyrDataDestruct_(&layer);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(H264EncoderLayer, EveryRefusedAllocationLeavesNothingBehind)
{
    struct RefusalCase {
        const char *name;
        bool sqBase, spatialRef, predictedFrom;
        ZelVideoMeMethod method;
    };
    const RefusalCase cases[] = {
        {"SQ 0 with the coarse grid", true, false, false, ZelVideoMeMethodHierarchical},
        {"spatial layer above", false, true, false, ZelVideoMeMethodFull},
        {"SQ 0 that a layer above predicts from", true, false, true, ZelVideoMeMethodFast},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        LayerConfig config(c.method);
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            sLyrData below{}, layer{}, above{};
            Shape(layer, 3, 2, &config.cfg);
            if (!c.sqBase) layer.lowerLayer = &below;
            if (c.spatialRef) layer.belowLayer = &below;
            if (c.predictedFrom) layer.upperLayer = &above;
            if (ZelH264EncoderSLyrDataConstruct_(&layer, 16, 2, ledger) == nullptr) {
                for (const void *p : Owned(layer)) EXPECT_EQ(p, nullptr);
                EXPECT_EQ(ledger.outstanding(), 0u);
                return;
            }
            // The intra macroblocks the layer above predicts from are kept at the
            // reconstruction's geometry.
            EXPECT_EQ(layer.ilIntraImage != nullptr, c.predictedFrom);
            if (layer.ilIntraImage != nullptr) {
                EXPECT_EQ(layer.ilIntraImage->width, layer.width);
                EXPECT_EQ(layer.ilIntraImage->lumaPitch, layer.refList->images[0]->image.lumaPitch);
                EXPECT_EQ(layer.ilIntraImage->chromaPitch, layer.refList->images[0]->image.chromaPitch);
            }
            ZelH264EncoderSLyrDataDestruct_(&layer);
        });
        EXPECT_GT(rounds, 20u);
    }
    // A frame list larger than the reference picture lists allow is refused like memory.
    LayerConfig config(ZelVideoMeMethodFast);
    ZelLedgerAllocator ledger;
    sLyrData layer{};
    Shape(layer, 2, 2, &config.cfg);
    EXPECT_EQ(ZelH264EncoderSLyrDataConstruct_(&layer, 16, 17, ledger), nullptr);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(H264EncoderLayer, TheOwnSourcePictureIsOwnedAndReleasedWithTheLayer)
{
    LayerConfig config(ZelVideoMeMethodFast);
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        sLyrData layer{};
        Shape(layer, 4, 3, &config.cfg);
        layer.width = 60; // a reduced size that is not a whole number of macroblocks
        layer.height = 44;
        if (ZelH264EncoderSLyrDataConstruct_(&layer, 16, 2, ledger) == nullptr) return;
        if (!ZelH264EncoderSLyrDataAddInputImage_(&layer)) {
            EXPECT_EQ(layer.inputImage, nullptr);
            EXPECT_EQ(layer.ownsInputImage, 0);
        } else {
            EXPECT_EQ(layer.ownsInputImage, 1);
            EXPECT_EQ(layer.inputImage->width, 60u);
            EXPECT_EQ(layer.inputImage->height, 44u);
            EXPECT_EQ(layer.inputImage->lumaMargin, 0u);
            const std::size_t before = ledger.outstanding();
            EXPECT_TRUE(ZelH264EncoderSLyrDataAddInputImage_(&layer)) << "already there";
            EXPECT_EQ(ledger.outstanding(), before);
        }
        ZelH264EncoderSLyrDataDestruct_(&layer);
        EXPECT_EQ(layer.inputImage, nullptr);
    });

    // A lent picture stays with its owner.
    ZelLedgerAllocator ledger;
    sLyrData layer{};
    Shape(layer, 1, 1, &config.cfg);
    ZelVideoCodecImage lent{};
    ASSERT_EQ(ZelH264EncoderSLyrDataConstruct_(&layer, 16, 2, ledger), &layer);
    layer.inputImage = &lent;
    ZelH264EncoderSLyrDataDestruct_(&layer);
    EXPECT_EQ(layer.inputImage, &lent);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
} // namespace h264_encoder_layer_test
