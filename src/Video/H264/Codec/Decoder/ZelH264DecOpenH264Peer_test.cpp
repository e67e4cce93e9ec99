// Streams coded by OpenH264's encoder (CAVLC and CABAC, several slices and reference frames,
// each deblocking mode, temporal layers) decoded through ZelH264DecoderDecode, one NAL unit per
// call and as Annex B access units: every picture equals ffmpeg's decode and OpenH264's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelOpenH264Peer.h"

namespace h264_dec_openh264_peer_test {
namespace {

struct OpenH264Case {
    const char *name;
    zeltest::OpenH264Options options;
};

TEST(H264DecOpenH264Peer, OpenH264StreamsDecodeEqualToFfmpegAndOpenH264)
{
    zeltest::OpenH264Peer peer;
    ZEL_REQUIRE_PEER(peer.Available(), "libopenh264 (tools/install-deps.sh)");
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    ASSERT_TRUE(ZelH264DecoderInitialize());
    struct Uninit {
        ~Uninit() { ZelH264DecoderUninitialize(); }
    } uninit;

    // 180 rows: the SPS crops the last macroblock row.
    const int width = 320, height = 180, frames = 16;
    ZelTempDir dir("h264decopenh264");
    zeltest::WriteFadingTexture(dir.Path("in.yuv"), frames, width, height);
    const std::string clip = ZelTempDir::Contents(dir.Path("in.yuv"));
    const std::size_t frameSize = std::size_t(width) * height * 3 / 2;

    const std::vector<OpenH264Case> cases = {
        {"baseline CAVLC, one slice", {}},
        {"CAVLC, 4 slices, 4 refs, no deblocking across slices", {false, 4, 4, 2, 1, 0, 300000}},
        {"CABAC, 3 slices, deblocking off, IDR every 6", {true, 3, 1, 1, 1, 6, 600000}},
        {"CABAC, 3 temporal layers, 2 refs, low rate", {true, 1, 2, 0, 3, 0, 100000}},
    };
    for (const OpenH264Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> aus = peer.Encode(clip, width, height, frames, c.options);
        ASSERT_EQ(aus.size(), std::size_t(frames));
        int slices = 0; // of the first picture: the stream has the structure the case names
        for (const std::string &unit : zeltest::SplitAnnexB(aus[0]))
            slices += !unit.empty() && ((unit[0] & 0x1F) == 1 || (unit[0] & 0x1F) == 5);
        EXPECT_EQ(slices, c.options.slices);
        std::string stream;
        for (const std::string &au : aus) stream += au;
        {
            std::ofstream(dir.Path("s.264"), std::ios::binary) << stream;
        }
        const std::string ffmpeg = zeltest::FfmpegDecode(dir.Path("s.264"), dir.Path("s.yuv"));
        ASSERT_EQ(ffmpeg.size(), frameSize * frames);
        const std::string openh264 = peer.Decode(aus);
        ASSERT_EQ(openh264.size(), ffmpeg.size());
        EXPECT_EQ(std::mismatch(openh264.begin(), openh264.end(), ffmpeg.begin()).first - openh264.begin(),
                  std::ptrdiff_t(ffmpeg.size()))
            << "first sample where OpenH264 and ffmpeg disagree";

        for (bool annexB : {false, true}) {
            SCOPED_TRACE(annexB ? "Annex B access units" : "single NAL units");
            ZelLedgerAllocator ledger;
            ZelLogCapture log("debug@ZelH264Decoder");
            ZelH264DecCfg cfg;
            ZelH264DecCfgConstruct(&cfg);
            ZelH264DecCfgSetAnnexB(&cfg, annexB ? 1 : 0);
            ZelH264DecCfgSetMaxSLyrs(&cfg, 1);
            ZelH264DecCfgSetMaxThreads(&cfg, 1);
            ZelH264Decoder dec{};
            ASSERT_EQ(ZelH264DecoderConstruct(&dec, &cfg, ledger), &dec);
            struct Destroy { // before the ledger goes, whatever ends the round
                ZelH264Decoder *d;
                ~Destroy() { ZelH264DecoderDestruct(d); }
            } destroy{&dec};

            int picture = 0;
            const auto feed = [&](const std::string &bytes) {
                ZelDataBuffer b{};
                b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(bytes.data()));
                b.length = ZelUint(bytes.size());
                ZelUint32 layers = 0;
                ASSERT_EQ(ZelH264DecoderDecode(&dec, &b, 0, 0, &layers), ZEL_H264_STATUS_Success)
                    << "picture " << picture << ": " << (log.records.empty() ? "" : log.records.back().message);
                if (layers != 1) return;
                ZelUint16 l = 0, r = 0, t = 0, bo = 0;
                ASSERT_EQ(ZelH264DecoderGetSLyrCropOffsets(&dec, 0, &l, &r, &t, &bo), ZEL_H264_STATUS_Success);
                const int w = int(ZelH264DecoderGetSLyrWidth(&dec, 0)) - l - r;
                const int h = int(ZelH264DecoderGetSLyrHeight(&dec, 0)) - t - bo;
                ASSERT_EQ(w, width);
                ASSERT_EQ(h, height);
                EXPECT_EQ(zeltest::PictureDiffs(dec.sLyrData[0]->curPic->image, ffmpeg, picture, w, h, l, t), 0)
                    << "picture " << picture;
                ++picture;
            };
            for (const std::string &au : aus) {
                if (annexB) {
                    feed(au);
                } else {
                    for (const std::string &unit : zeltest::SplitAnnexB(au)) feed(unit);
                }
                if (HasFatalFailure()) return;
            }
            EXPECT_EQ(picture, frames);
        }
    }
}

} // namespace
} // namespace h264_dec_openh264_peer_test
