// OpenH264's two-spatial-layer streams (a base layer of half the width and height with prefix
// units, the layer above in scalable slices over a subset SPS) decoded through
// ZelH264DecoderDecode with two layers, one NAL unit per call and as Annex B access units: the
// layer above equals OpenH264's own decode of the stream, the base layer ffmpeg's decode (which
// skips the scalable units) in every loop mode: nothing above predicts from it. OpenH264 codes the layer
// above without inter-layer prediction (no_inter_layer_pred_flag set in every scalable slice,
// checked below; its encoder has no setting for it), so these streams prove the scalable slices'
// own path: their headers, the layer's parameter sets and cropping, its frame list and reference
// pictures, and the two layers decoded side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "common/ZelH264SliceDecodeKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace h264_dec_openh264_svc_test {
namespace {

struct SpatialCase {
    const char *name;
    zeltest::OpenH264Options options;
    ZelUint32 loopMode; // 0 single loop, 1 multiple loop at temporal level 0, 2 multiple loop
};

// The temporal_id of an access unit, from the SVC extension of its first prefix unit.
int TemporalId(const std::string &au)
{
    for (const std::string &unit : zeltest::SplitAnnexB(au))
        if ((unit[0] & 0x1F) == 14 && unit.size() > 3) return ZelUint8(unit[3]) >> 5;
    return -1;
}

class H264DecOpenH264Svc : public zeltest::OpenH264DecoderTest {};

TEST_F(H264DecOpenH264Svc, TwoSpatialLayersDecodeEqualToOpenH264AndTheBaseToFfmpeg)
{
    // 180 and 90 rows: both layers' SPSs crop their last macroblock row.
    const int width = 320, height = 180, frames = 12;
    const int baseW = width / 2, baseH = height / 2;
    const std::string clip = Clip(frames, width, height);

    const std::vector<SpatialCase> cases = {
        {"CAVLC, multiple loop at temporal level 0", {false, 1, 1, 0, 1, 0, 300000, 2}, 1},
        {"CAVLC, 2 slices, 4 refs, IDR every 5, multiple loop", {false, 2, 4, 0, 1, 5, 300000, 2}, 2},
        {"CABAC, 3 temporal layers, 2 refs, multiple loop at temporal level 0", {true, 1, 2, 0, 3, 0, 200000, 2}, 1},
        {"CAVLC, deblocking off, single loop", {false, 1, 2, 1, 1, 0, 300000, 2}, 0},
    };
    for (const SpatialCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> aus = peer_.Encode(clip, width, height, frames, c.options);
        ASSERT_EQ(aus.size(), std::size_t(frames));
        int scalable = 0, prefixes = 0;
        for (const std::string &au : aus) {
            for (const std::string &unit : zeltest::SplitAnnexB(au)) {
                const int type = unit[0] & 0x1F;
                prefixes += type == 14;
                if (type != 20) continue;
                ++scalable;
                EXPECT_NE(ZelUint8(unit[2]) & 0x80, 0) << "no_inter_layer_pred_flag";
                EXPECT_EQ(ZelUint8(unit[2]) & 0x7F, 0x10) << "dependency_id 1, quality_id 0";
            }
        }
        EXPECT_EQ(scalable, frames * c.options.slices);
        EXPECT_EQ(prefixes, frames * c.options.slices);
        const std::string ffmpeg = FfmpegDecodeUnits(aus);
        ASSERT_EQ(ffmpeg.size(), std::size_t(baseW * baseH * 3 / 2 * frames)) << "ffmpeg decodes the base layer";
        const std::string openh264 = peer_.Decode(aus, true);
        ASSERT_EQ(openh264.size(), std::size_t(width * height * 3 / 2 * frames)) << "OpenH264 decodes the layer above";

        for (bool annexB : {false, true}) {
            SCOPED_TRACE(annexB ? "Annex B access units" : "single NAL units");
            ZelLedgerAllocator ledger;
            ZelLogCapture log("debug@ZelH264Decoder");
            zeltest::H264TestDecoder::Settings settings;
            settings.annexB = annexB;
            settings.layers = 2;
            settings.loopMode = ZelInt32(c.loopMode);
            zeltest::H264TestDecoder dec(settings, ledger);
            ASSERT_TRUE(dec.Made());

            int pictures = 0, bases = 0;
            const auto feed = [&](const std::string &bytes, bool tl0) {
                ZelUint32 layers = 0;
                ASSERT_EQ(dec.Decode(bytes, &layers, tl0 ? 1 : 0), ZEL_H264_STATUS_Success)
                    << "picture " << pictures << ": " << (log.records.empty() ? "" : log.records.back().message);
                ASSERT_LE(layers, 2u);
                if (layers != 2) return; // 1: the base layer is complete, not yet finished
                dec.ExpectPicture(1, openh264, pictures, width, height);
                // The base layer is finished (deblocked, its margins filled) with the layer above,
                // which does not predict from it, whatever the loop mode.
                dec.ExpectPicture(0, ffmpeg, pictures, baseW, baseH);
                ++bases;
                ++pictures;
            };
            int tl0s = 0;
            for (const std::string &au : aus) {
                const int tid = TemporalId(au);
                ASSERT_GE(tid, 0);
                tl0s += tid == 0;
                if (annexB) {
                    feed(au, tid == 0);
                } else {
                    for (const std::string &unit : zeltest::SplitAnnexB(au)) feed(unit, tid == 0);
                }
                if (HasFatalFailure()) return;
            }
            EXPECT_EQ(pictures, frames);
            if (c.options.temporalLayers > 1) {
                EXPECT_LT(tl0s, frames) << "pictures above temporal level 0";
            }
            EXPECT_EQ(bases, frames);
        }
    }
}

} // namespace
} // namespace h264_dec_openh264_svc_test
