// The decoder object: configuration limits, construction (its refusals, every failed
// allocation leaving nothing behind, the layer links), the layer count and its deferral while a
// decode call runs, abandoning the current picture, and the getters of layer size, crop offsets
// and sample aspect ratio.
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace h264_decoder_object_test {
namespace {

// Gives each test an initialised decoder module, a log capture and a configuration holding the
// defaults. The tests alter cfg_, construct a decoder in heap storage, usually over a ledger
// allocator, and then read its fields directly as well as calling its functions.
class H264Decoder : public testing::Test {
protected:
    // A failed initialisation ends SetUp at the assertion, so log_ stays null and the test body is
    // skipped, while TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264DecoderInitialize());
        log_ = std::make_unique<ZelLogCapture>("debug@ZelH264Decoder");
        ZelH264DecCfgConstruct(&cfg_);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order. Resetting a null log_ is harmless, which covers a SetUp
        // that stopped early.
        log_.reset();
        ZelH264DecoderUninitialize();
    }
    // Demands exactly one match, so a message logged twice fails as well. Tests that repeat a call
    // clear the records first.
    bool Logged(const std::string &text) const { return log_->Count(text) == 1; }

    ZelH264DecCfg cfg_{};
    std::unique_ptr<ZelLogCapture> log_;
};

TEST_F(H264Decoder, ConfigurationLimits)
{
    EXPECT_EQ(cfg_.maxThreads, 1u);
    EXPECT_EQ(cfg_.maxSLyrs, 6u);
    EXPECT_EQ(cfg_.decLoopMode, 1u);
    EXPECT_EQ(cfg_.annexB, 0);
    EXPECT_EQ(cfg_.interpolationType, 0u);
    ZelH264DecCfgSetMaxThreads(&cfg_, 16);
    EXPECT_EQ(cfg_.maxThreads, 16u);
    // The limit itself is accepted and one above it is refused. The field still reads 16
    // afterwards, so a refused value is neither stored nor clamped.
    ZelH264DecCfgSetMaxThreads(&cfg_, 17);
    EXPECT_EQ(cfg_.maxThreads, 16u);
    EXPECT_TRUE(Logged("Unsupported number of threads 17"));
    ZelH264DecCfgSetMaxSLyrs(&cfg_, 6);
    ZelH264DecCfgSetMaxSLyrs(&cfg_, 7);
    EXPECT_EQ(cfg_.maxSLyrs, 6u);
    EXPECT_TRUE(Logged("Unsupported number of DQ layers 7"));
    ZelH264DecCfgSetDecLoopMode(&cfg_, 0);
    ZelH264DecCfgSetAnnexB(&cfg_, 1);
    ZelH264DecCfgSetInterpolationType(&cfg_, 3);
    EXPECT_EQ(cfg_.decLoopMode, 0u);
    EXPECT_EQ(cfg_.annexB, 1);
    EXPECT_EQ(cfg_.interpolationType, 3u);
    EXPECT_EQ(ZelH264DecCfgConstruct(nullptr), nullptr);
    ZelH264DecCfgSetMaxThreads(nullptr, 1);
    // Both null calls above log the same text, hence a count of two instead of Logged.
    EXPECT_EQ(log_->Count("Invalid decoder"), 2u);
    EXPECT_EQ(ZelH264DecoderGetActiveCodecVersion(), 5u);
}

TEST_F(H264Decoder, ConstructionRefusals)
{
    ZelLedgerAllocator ledger;
    auto decoder = std::make_unique<ZelH264Decoder>();
    struct Case {
        ZelUint32 threads, layers;
        const char *log;
    };
    // Each case breaks one count and keeps the other at 1, so the log shows which check refused.
    // The fields are written directly because the setters would refuse 17 and 7 and leave the old
    // value.
    for (const Case c : {Case{0, 1, "Decoder construct: invalid number of threads (0)"},
                         Case{17, 1, "Decoder construct: invalid number of threads (17)"},
                         Case{1, 0, "Decoder construct: invalid number of DQ layers (0)"},
                         Case{1, 7, "Decoder construct: invalid number of DQ layers (7)"}}) {
        cfg_.maxThreads = c.threads;
        cfg_.maxSLyrs = c.layers;
        log_->records.clear();
        EXPECT_EQ(ZelH264DecoderConstruct(decoder.get(), &cfg_, ledger), nullptr);
        EXPECT_TRUE(Logged(c.log));
    }
    // cfg_ still holds 7 layers from the last case, yet the log names the pointer: the storage is
    // checked before the counts.
    EXPECT_EQ(ZelH264DecoderConstruct(nullptr, &cfg_, ledger), nullptr);
    EXPECT_TRUE(Logged("Decoder construct: invalid decoder pointer"));
    ZelH264DecoderDestruct(nullptr);
    EXPECT_TRUE(Logged("Decoder destruct: invalid decoder pointer"));
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Every refused allocation of a construction (with a frame interpolation, with one layer, with
// six) leaves nothing behind; a construction that succeeds is linked and releases all.
TEST_F(H264Decoder, ConstructionLeavesNothingBehind)
{
    struct Case {
        ZelUint32 layers, loop, interpolation;
    };
    for (const Case c : {Case{1, 0, 0}, Case{6, 1, 1}, Case{3, 0, 0}}) {
        SCOPED_TRACE(c.layers);
        cfg_.maxSLyrs = c.layers;
        cfg_.decLoopMode = c.loop;
        cfg_.interpolationType = c.interpolation;
        cfg_.maxThreads = 4;
        bool built = false;
        // The lambda runs once per round. A round whose construction is refused returns at once,
        // since there is then nothing to inspect or destroy.
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            auto d = std::make_unique<ZelH264Decoder>();
            if (ZelH264DecoderConstruct(d.get(), &cfg_, ledger) == nullptr) return;
            built = true;
            // The one-layer case asks for loop mode 0 and gets 2; the cases with three and six
            // layers keep their 0 and 1.
            EXPECT_EQ(d->decLoopMode, c.layers == 1 ? 2u : c.loop) << "one layer always loops fully";
            EXPECT_EQ(d->numSLyrsToDecode, c.layers);
            EXPECT_EQ(d->codecVersion, 2u);
            // Four threads are configured, but only the first context exists after construction.
            EXPECT_NE(d->contexts[0], nullptr);
            EXPECT_EQ(d->contexts[1], nullptr);
            EXPECT_EQ(d->frameInterpolation != nullptr, c.interpolation != 0);
            // Walks all six slots whatever the layer count: with three layers, slots 0 to 2 are
            // set and 3 to 5 must be null. The null ones are skipped before the links are read.
            for (ZelUint32 l = 0; l < 6; ++l) {
                ASSERT_EQ(d->sLyrData[l] != nullptr, l < c.layers);
                if (l >= c.layers) continue;
                EXPECT_EQ(d->sLyrData[l]->sibling, d->sLyrDataSibling[l]);
                EXPECT_EQ(d->sLyrDataSibling[l]->sibling, d->sLyrData[l]);
                // Links between layers stay within one set, current or sibling; only the sibling
                // pointer crosses over. The bottom layer has no refLayer and the top one no
                // upperLayer.
                EXPECT_EQ(d->sLyrData[l]->refLayer, l > 0 ? d->sLyrData[l - 1] : nullptr);
                EXPECT_EQ(d->sLyrDataSibling[l]->upperLayer, l + 1 < c.layers ? d->sLyrDataSibling[l + 1] : nullptr);
            }
            ZelH264DecoderDestruct(d.get());
        });
        EXPECT_GT(rounds, 3u);
        // Without this flag the test could pass with none of the checks in the lambda ever run.
        EXPECT_TRUE(built) << "the round without a refusal builds the decoder";
    }
}

TEST_F(H264Decoder, LayerCountAndItsDeferral)
{
    ZelLedgerAllocator ledger;
    cfg_.maxSLyrs = 3;
    auto d = std::make_unique<ZelH264Decoder>();
    ASSERT_NE(ZelH264DecoderConstruct(d.get(), &cfg_, ledger), nullptr);
    // The values just outside the valid range of 1 to 3.
    for (ZelUint32 bad : {0u, 4u}) {
        log_->records.clear();
        EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(d.get(), bad, 1), ZEL_H264_STATUS_InvalidDependencyQualityLayer);
        EXPECT_TRUE(Logged("Invalid dependency/quality layer (" + std::to_string(bad) + ")"))
            << (log_->records.empty() ? "" : log_->records[0].message);
    }
    EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(d.get(), 1, 0), ZEL_H264_STATUS_Success);
    EXPECT_EQ(d->numSLyrsToDecode, 1u);
    EXPECT_EQ(d->checkLayerSizes, 1);
    EXPECT_EQ(d->decLoopMode, 0u);
    EXPECT_EQ(d->sLyrData[0]->upperLayer, nullptr) << "the top decoded layer has no layer above";
    // Growing again builds the inter-layer buffers of a built layer that now has a layer above.
    const ZelH264Sps sps = [] {
        ZelH264Sps s{};
        s.pic_width_in_mbs_minus1 = 1;
        s.pic_height_in_map_units_minus1 = 1;
        return s;
    }();
    ZelH264DecSLyrData *base = d->sLyrData[0];
    base->sps = &sps;
    // Built from the decoder's own allocator, because ZelH264DecoderDestruct releases these
    // buffers later. With one layer decoded there is no layer above, so tcoeffImg stays null.
    ASSERT_EQ(ZelH264DecSLyrDataConstruct(base, d->allocator), base);
    EXPECT_EQ(base->tcoeffImg, nullptr);
    EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(d.get(), 2, 1), ZEL_H264_STATUS_Success);
    EXPECT_NE(base->tcoeffImg, nullptr);
    EXPECT_EQ(base->upperLayer, d->sLyrData[1]);
    // While a decode call runs the change waits.
    d->contexts[0]->busy = 1;
    // The deferred change still reports success; only the pending fields show it. Abandoning the
    // picture is refused in the same state, not deferred.
    EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(d.get(), 3, 2), ZEL_H264_STATUS_Success);
    EXPECT_EQ(d->numSLyrsToDecode, 2u);
    EXPECT_EQ(d->pendingNumSLyrs, 3u);
    EXPECT_EQ(d->pendingDecLoopMode, 2u);
    EXPECT_EQ(ZelH264DecoderResetCurrentFrame(d.get()), ZEL_H264_STATUS_DecoderThreadsBusy);
    d->contexts[0]->busy = 0;
    // Abandoning the picture marks the base complete and clears the picture state.
    base->decodedMbs = 1;
    base->store_ref_base_pic_flag = 1;
    d->nextSLyr[0] = 1;
    d->pictureDone = 1;
    EXPECT_EQ(ZelH264DecoderResetCurrentFrame(d.get()), ZEL_H264_STATUS_Success);
    // The count is raised to the full number of macroblocks, not set back to 0.
    EXPECT_EQ(base->decodedMbs, base->numMbs);
    EXPECT_EQ(base->store_ref_base_pic_flag, 0);
    EXPECT_EQ(d->nextSLyr[0], 0u);
    EXPECT_EQ(d->pictureDone, 0);
    ZelH264DecoderDestruct(d.get());
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(H264Decoder, GettersOfLayerSizeCropAndAspectRatio)
{
    ZelLedgerAllocator ledger;
    cfg_.maxSLyrs = 2;
    auto d = std::make_unique<ZelH264Decoder>();
    ASSERT_NE(ZelH264DecoderConstruct(d.get(), &cfg_, ledger), nullptr);
    EXPECT_EQ(ZelH264DecoderGetSLyrWidth(d.get(), 0), 0u) << "nothing decoded yet";
    EXPECT_EQ(ZelH264DecoderGetSLyrHeight(d.get(), 1), 0u);
    EXPECT_EQ(ZelH264DecoderGetSLyrWidth(d.get(), 2), 0u);
    EXPECT_TRUE(Logged("DQ layer (2) is greater than that is supported by the decoder (1)"));
    // Non-zero start values make it visible that the aspect ratio getter writes zeros even when it
    // fails.
    ZelUint16 l = 9, r = 9, t = 9, b = 9, sw = 9, sh = 9;
    EXPECT_EQ(ZelH264DecoderGetSLyrCropOffsets(d.get(), 0, &l, &r, &t, &b), ZEL_H264_STATUS_SpsNotAssigned);
    // Checked before the aspect ratio call, so the single match belongs to the crop getter.
    EXPECT_TRUE(Logged("No SPS is available for the dependency layer (0)"));
    EXPECT_EQ(ZelH264DecoderVuiGetSampleAspectRatio(d.get(), 0, &sw, &sh), ZEL_H264_STATUS_SpsNotAssigned);
    EXPECT_EQ(sw + sh, 0) << "zeroed first";
    EXPECT_EQ(ZelH264DecoderGetSLyrCropOffsets(d.get(), 2, &l, &r, &t, &b),
              ZEL_H264_STATUS_InvalidDependencyQualityLayer);

    ZelH264Sps sps{};
    // (39 + 1) * 16 gives a width of 640 and (22 + 1) * 16 a height of 368. The height getter does
    // not subtract the bottom crop.
    sps.pic_width_in_mbs_minus1 = 39;
    sps.pic_height_in_map_units_minus1 = 22;
    sps.frame_crop_bottom_offset = 4;
    sps.frame_crop_left_offset = 1;
    ZelH264DecSLyrData *layer = d->sLyrData[1];
    layer->sps = &sps;
    ASSERT_EQ(ZelH264DecSLyrDataConstruct(layer, d->allocator), layer);
    EXPECT_EQ(ZelH264DecoderGetSLyrWidth(d.get(), 1), 640u);
    EXPECT_EQ(ZelH264DecoderGetSLyrHeight(d.get(), 1), 368u);
    EXPECT_EQ(ZelH264DecoderGetSLyrCropOffsets(d.get(), 1, &l, &r, &t, &b), ZEL_H264_STATUS_Success);
    // The SPS offsets come back doubled: left 1 becomes 2 and bottom 4 becomes 8.
    EXPECT_EQ(l, 2);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(b, 8) << "offsets in samples";
    struct Sar {
        ZelUint8 idc;
        ZelUint16 w, h;
    };
    // Set for the whole loop, so the other cases also show that 7:5 is ignored unless the idc is
    // 255.
    sps.vui.sar_width = 7;
    sps.vui.sar_height = 5;
    // Covers 0, table entries up to the last at 16, the reserved values 17 and 254, which fall
    // back to 1:1, and 255.
    for (const Sar s : {Sar{0, 1, 1}, Sar{1, 1, 1}, Sar{2, 12, 11}, Sar{5, 40, 33}, Sar{13, 160, 99}, Sar{14, 4, 3},
                        Sar{16, 2, 1}, Sar{17, 1, 1}, Sar{254, 1, 1}, Sar{255, 7, 5}}) {
        // The layer points at this local SPS, so the next call sees the new idc without a rebuild.
        sps.vui.aspect_ratio_idc = s.idc;
        EXPECT_EQ(ZelH264DecoderVuiGetSampleAspectRatio(d.get(), 1, &sw, &sh), ZEL_H264_STATUS_Success);
        EXPECT_EQ(sw, s.w) << int(s.idc);
        EXPECT_EQ(sh, s.h) << int(s.idc);
    }
    ZelH264DecoderDestruct(d.get());
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
} // namespace h264_decoder_object_test
