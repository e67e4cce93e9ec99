// Streams coded by OpenH264's encoder (CAVLC and CABAC, several slices and reference frames,
// each deblocking mode, temporal layers) decoded through ZelH264DecoderDecode, one NAL unit per
// call and as Annex B access units: every picture equals ffmpeg's decode and OpenH264's own.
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

namespace h264_dec_openh264_peer_test {
namespace {

// Encodes a generated clip with OpenH264 under several settings and decodes it three ways: with
// ffmpeg, with OpenH264 and with the decoder under test. The two outside decodes must agree before
// either serves as reference; then every picture the tested decoder reports is compared with
// ffmpeg's, once with single NAL units and once with whole access units.
struct OpenH264Case {
    const char *name;
    zeltest::OpenH264Options options;
};

class H264DecOpenH264Peer : public zeltest::OpenH264DecoderTest {};

TEST_F(H264DecOpenH264Peer, OpenH264StreamsDecodeEqualToFfmpegAndOpenH264)
{
    // 180 rows: the SPS crops the last macroblock row.
    const int width = 320, height = 180, frames = 16;
    const std::string clip = Clip(frames, width, height);
    // Planar 4:2:0 after cropping: 320 * 180 * 3 / 2 = 86400 bytes a picture.
    const std::size_t frameSize = std::size_t(width) * height * 3 / 2;

    // The options are, in order: CABAC, slices, reference frames, deblocking mode (1 off, 2 not
    // across slices), temporal layers, IDR interval and bit rate.
    const std::vector<OpenH264Case> cases = {
        {"baseline CAVLC, one slice", {}},
        {"CAVLC, 4 slices, 4 refs, no deblocking across slices", {false, 4, 4, 2, 1, 0, 300000}},
        {"CABAC, 3 slices, deblocking off, IDR every 6", {true, 3, 1, 1, 1, 6, 600000}},
        {"CABAC, 3 temporal layers, 2 refs, low rate", {true, 1, 2, 0, 3, 0, 100000}},
    };
    for (const OpenH264Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> aus = peer_.Encode(clip, width, height, frames, c.options);
        ASSERT_EQ(aus.size(), std::size_t(frames));
        int slices = 0; // of the first picture: the stream has the structure the case names
        for (const std::string &unit : zeltest::SplitAnnexB(aus[0]))
            slices += !unit.empty() && ((unit[0] & 0x1F) == 1 || (unit[0] & 0x1F) == 5);
        EXPECT_EQ(slices, c.options.slices);
        const std::string ffmpeg = FfmpegDecodeUnits(aus);
        ASSERT_EQ(ffmpeg.size(), frameSize * frames);
        const std::string openh264 = peer_.Decode(aus);
        // std::mismatch walks the second range as far as the first, so the sizes must be equal
        // before it runs. Equal decodes give the full size; an offset of 86400 would be the first
        // sample of picture 1.
        ASSERT_EQ(openh264.size(), ffmpeg.size());
        EXPECT_EQ(std::mismatch(openh264.begin(), openh264.end(), ffmpeg.begin()).first - openh264.begin(),
                  std::ptrdiff_t(ffmpeg.size()))
            << "first sample where OpenH264 and ffmpeg disagree";

        for (bool annexB : {false, true}) {
            SCOPED_TRACE(annexB ? "Annex B access units" : "single NAL units");
            // Allocator, log and decoder are new for each feeding mode, and the allocator is
            // declared before the decoder so that it outlives it.
            ZelLedgerAllocator ledger;
            ZelLogCapture log("debug@ZelH264Decoder");
            zeltest::H264TestDecoder::Settings settings;
            settings.annexB = annexB;
            settings.threads = 1;
            zeltest::H264TestDecoder dec(settings, ledger);
            ASSERT_TRUE(dec.Made());

            int picture = 0;
            const auto feed = [&](const std::string &bytes) {
                ZelUint32 layers = 0;
                ASSERT_EQ(dec.Decode(bytes, &layers), ZEL_H264_STATUS_Success)
                    << "picture " << picture << ": " << (log.records.empty() ? "" : log.records.back().message);
                // Parameter sets and slices that do not complete a picture succeed without a layer
                // to compare.
                if (layers != 1) return;
                dec.ExpectPicture(0, ffmpeg, picture, width, height);
                ++picture;
            };
            for (const std::string &au : aus) {
                if (annexB) {
                    feed(au);
                } else {
                    for (const std::string &unit : zeltest::SplitAnnexB(au)) feed(unit);
                }
                // An ASSERT inside feed leaves only the lambda, so the test has to stop here
                // itself.
                if (HasFatalFailure()) return;
            }
            // Without this count a decoder that never reported a picture would pass, as nothing
            // would have been compared.
            EXPECT_EQ(picture, frames);
        }
    }
}

} // namespace
} // namespace h264_dec_openh264_peer_test
