// The geometry of the encoder's layers: dependency-layer sizes from the configured size and the
// spatial modes (with the refusal of modes the encoder cannot scale by), the top grid padded for
// older codec versions, and the grid and size of a layer under another. A copy of the
// configuration shared with another handle is written without touching the other one, also when
// memory fails on the way.
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayout.h"

#include <gtest/gtest.h>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "common/ZelLedgerAllocator.h"

namespace h264_encoder_layout_test {
namespace {

// Detaches both shared levels, the configuration and its content, so that a write through the
// returned pointer does not reach another handle. Callers fetch the pointer again for each write.
ZelVideoEncoderDependencyLayerConfig *WritableLayer(ZelH264EncoderConfig *cfg, ZelUint i)
{
    EXPECT_TRUE(ZelH264EncoderConfigDetach_(cfg));
    auto *impl = static_cast<ZelH264EncoderConfigImpl *>(ZelSharedPtrGet(&cfg->sp));
    EXPECT_TRUE(ZelH264EncoderConfigImplDetach_(impl));
    auto *x = static_cast<ZelH264EncoderConfigS0Impl *>(ZelSharedPtrGet(&impl->content.sp));
    return &x->dependencyLayerConfigs.begin[i];
}

// Reads without detaching, so a test can look at a shared copy while it stays shared.
const ZelVideoEncoderDependencyLayerConfigS0Impl *ReadLayer(const ZelH264EncoderConfig *cfg, ZelUint i)
{
    const auto *x = ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(cfg)->content);
    return ZelVideoEncoderDependencyLayerConfigS0GetImpl_(
        &ZelVideoEncoderDependencyLayerConfigGetImpl_(&x->dependencyLayerConfigs.begin[i])->content);
}

// A configuration of n dependency layers with the spatial modes of layers 1 and 2 as given.
void Configure(ZelH264EncoderConfig *cfg, ZelUint n, int width, int height, ZelUint version, ZelVideoSpatialMode mode1,
               ZelVideoSpatialMode mode2)
{
    // One, two and three layers select modes 0, 3 and 6. A failed assertion here leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(cfg, (n - 1) * 3), 0u);
    ZelH264EncoderConfigSetWidth(cfg, width);
    ZelH264EncoderConfigSetHeight(cfg, height);
    ZelH264EncoderConfigSetActiveCodecVersion(cfg, version);
    // The layer count guards the index: layer 1 exists only from two layers on, layer 2 only with
    // three.
    if (n > 1) ZelVideoEncoderDependencyLayerConfigSetSpatialMode(WritableLayer(cfg, 1), mode1);
    if (n > 2) ZelVideoEncoderDependencyLayerConfigSetSpatialMode(WritableLayer(cfg, 2), mode2);
}

constexpr ZelVideoSpatialMode kOne = ZelVideoSpatialModeOneToOne, kTwo = ZelVideoSpatialModeOneToTwo;

TEST(H264EncoderLayout, LayerSizesAndTheTopGridFollowTheSpatialModes)
{
    // One configuration with the status, layer sizes and top grid it must give. A size of 0 x 0
    // marks a layer that the call must leave unwritten, or an entry beyond the layer count, which
    // is not compared.
    struct Case {
        const char *name;
        ZelUint n;
        int width, height;
        ZelUint version;
        ZelVideoSpatialMode mode1, mode2;
        ZelUint status;
        ZelUint32 sizes[3][2]; // per dependency layer, from the base
        ZelUint32 grid[2];
    };
    // In the two-to-three case the top layer is written first, then its mode stops the walk, so
    // layers 1 and 0 keep their zeros. Its grid still counts the halving of layer 1: the mask is 1
    // and 45 rows become 46. The tiny picture shows both lower bounds: 2 / 2 = 1 is raised to 2,
    // and one macroblock padded with mask 3 becomes 4.
    const Case cases[] = {
        {"720p over two halvings, old version", 3, 1280, 720, 2, kTwo, kTwo, 0, {{320, 180}, {640, 360}, {1280, 720}}, {80, 48}},
        {"720p over two halvings, version 3", 3, 1280, 720, 3, kTwo, kTwo, 0, {{320, 180}, {640, 360}, {1280, 720}}, {80, 45}},
        {"odd size, quality-like layers", 2, 1281, 719, 2, kOne, kOne, 0, {{1280, 718}, {1280, 718}, {}}, {81, 45}},
        {"one halving pads to even grids", 2, 200, 100, 2, kTwo, kOne, 0, {{100, 50}, {200, 100}, {}}, {14, 8}},
        {"a tiny picture stays at least 2", 3, 3, 2, 0, kTwo, kTwo, 0, {{2, 2}, {2, 2}, {2, 2}}, {4, 4}},
        {"halving then keeping", 3, 352, 288, 2, kTwo, kOne, 0, {{176, 144}, {352, 288}, {352, 288}}, {22, 18}},
        {"single layer", 1, 640, 480, 2, kOne, kOne, 0, {{640, 480}, {}, {}}, {40, 30}},
        {"two to three on top", 3, 1280, 720, 2, kTwo, ZelVideoSpatialModeTwoToThree, 14, {{0, 0}, {0, 0}, {1280, 720}}, {80, 46}},
        {"no dependency in the middle", 3, 1280, 720, 3, ZelVideoSpatialModeNoDependency, kOne, 14, {{0, 0}, {1280, 720}, {1280, 720}}, {80, 45}},
        {"empty", 2, 64, 64, 3, ZelVideoSpatialModeEmpty, kOne, 14, {{0, 0}, {64, 64}, {}}, {4, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        ZelH264EncoderConfig cfg{};
        ZelH264EncoderConfigConstructDefault_(&cfg, ledger);
        Configure(&cfg, c.n, c.width, c.height, c.version, c.mode1, c.mode2);
        for (ZelUint i = 0; i < c.n; ++i) {
            // Zeroing the sizes first makes a layer that the call skipped tell itself apart from
            // one it wrote.
            ZelVideoEncoderDependencyLayerConfigSetWidth(WritableLayer(&cfg, i), 0);
            ZelVideoEncoderDependencyLayerConfigSetHeight(WritableLayer(&cfg, i), 0);
        }
        EXPECT_EQ(ZelSetSLyrCfgRes_(&cfg), c.status);
        for (ZelUint i = 0; i < c.n; ++i) {
            EXPECT_EQ(ReadLayer(&cfg, i)->width, c.sizes[i][0]) << "layer " << i;
            EXPECT_EQ(ReadLayer(&cfg, i)->height, c.sizes[i][1]) << "layer " << i;
        }
        ZelUint32 w = 0, h = 0;
        // The grid depends on the configured size and not on the stored layer sizes, so it is
        // checked for refused layouts too.
        ZelH264EncoderTopGrid_(&cfg, &w, &h);
        EXPECT_EQ(w, c.grid[0]);
        EXPECT_EQ(h, c.grid[1]);
        ZelH264EncoderConfigDestruct(&cfg);
    }
}

TEST(H264EncoderLayout, AWriteLeavesASharedCopyAsItWasEvenWhenMemoryFails)
{
    // Refuses the k-th request of the write, k = 1, 2, ... until the write needs no more.
    for (std::size_t k = 1;; ++k) {
        ZelLedgerAllocator ledger;
        ZelH264EncoderConfig cfg{}, shared{};
        ZelH264EncoderConfigConstructDefault_(&cfg, ledger);
        Configure(&cfg, 2, 640, 360, 2, kTwo, kOne);
        // The copy shares its content with the original, which forces the write below to detach
        // and therefore to allocate.
        ASSERT_NE(ZelH264EncoderConfigConstructCopy(&shared, &cfg), nullptr);
        const ZelUint32 before = ReadLayer(&shared, 0)->width;
        // Armed only after the setup, so that k counts the requests of the write alone.
        ledger.refuseNth(k);
        const ZelUint status = ZelSetSLyrCfgRes_(&cfg);
        // Tells whether the write got as far as its k-th request; the refusal is then lifted
        // before anything else runs.
        const bool refused = ledger.refusals() != 0;
        ledger.refuseNone();
        EXPECT_EQ(ReadLayer(&shared, 0)->width, before) << "round " << k;
        // Status 4 must come exactly when a request was refused, so a failure that is swallowed or
        // made up shows in either direction.
        EXPECT_EQ(status, refused ? 4u : 0u) << "round " << k;
        if (!refused) {
            EXPECT_EQ(ReadLayer(&cfg, 0)->width, 320u);
            EXPECT_EQ(ReadLayer(&cfg, 1)->width, 640u);
        }
        ZelH264EncoderConfigDestruct(&shared);
        ZelH264EncoderConfigDestruct(&cfg);
        // The first round without a refusal means k has passed the number of requests. Ending at k
        // = 1 would mean the write allocated nothing and the sharing was never put to the test.
        if (!refused) {
            EXPECT_GT(k, 1u) << "the write of a shared configuration allocates";
            break;
        }
    }
}

TEST(H264EncoderLayout, ALowerLayerHalvesOrKeepsItsUpperLayersGridAndSize)
{
    struct Case {
        ZelUint mode;
        ZelUint32 upper[4]; // grid w, h, picture w, h
        ZelBool ok;
        ZelUint32 lower[4];
    };
    // The second case rounds the two measures in opposite directions: 23 macroblocks become 12,
    // while 362 samples halve to 181 and drop to 180. In the third, the grid stays at 1 and the
    // picture is held at 2.
    const Case cases[] = {
        {kTwo, {80, 45, 1280, 720}, true, {40, 23, 640, 360}},
        {kTwo, {23, 12, 362, 182}, true, {12, 6, 180, 90}},
        {kTwo, {1, 1, 2, 2}, true, {1, 1, 2, 2}},
        {kOne, {40, 23, 640, 360}, true, {40, 23, 640, 360}},
        {ZelVideoSpatialModeTwoToThree, {40, 23, 640, 360}, false, {7, 7, 7, 7}},
        {ZelVideoSpatialModeNoDependency, {40, 23, 640, 360}, false, {7, 7, 7, 7}},
    };
    for (const Case &c : cases) {
        // The sevens are a marker: a refused mode must leave all four outputs at 7.
        ZelUint32 out[4] = {7, 7, 7, 7};
        EXPECT_EQ(ZelH264EncoderLowerLayerSize_(c.mode, c.upper[0], c.upper[1], c.upper[2], c.upper[3], &out[0], &out[1],
                                                &out[2], &out[3]),
                  c.ok)
            << "mode " << c.mode;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], c.lower[k]) << "mode " << c.mode << " value " << k;
    }
}

} // namespace
} // namespace h264_encoder_layout_test
