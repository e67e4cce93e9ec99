// The encoder plug-in's packets into the decoder plug-in: the canned clip (vpxenc, 12 frames) is
// packetised by the VP9 SVC encoder plug-in (layer indices, TL0PICIDX, the scalability structure
// with its group) and decoded by the decoder plug-in with libvpx and with our own VP9 decoder, on
// the virtual clock at 30 fps.
// Every picture must come out as FFmpeg's own VP9 decoder decodes the clip's file, also when a
// packet is lost and comes back after the NACK the tracker asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "common/ZelVirtualClock.h"
#include "common/ZelVp9DecoderPlugInTestKit.h"
#include "common/ZelVp9PlugInTestKit.h"
#include "common/ZelVp9TestDecoder.h"

namespace vp9loop {

// FFmpeg's framemd5 of the clip's frames (yuv420p).
const std::vector<const char *> kClipMd5 = {
    "c54dc414f0298e97c97bc7e963c9226b", "8ff9507a10a9e2e0073dc9bf1a5333bb", "b4babb3a0a5a191100d411c72d3ee4f1",
    "1d752ddaacf213898fcb24462bbbfdf7", "bedf36966360f5bd8299bb116b521e36", "e9c432b14899ee79b2cdf2e2b69a89b3",
    "9d0ce40db0a93fd3cd5a057ab2cd2bdf", "0a37bdbcbc793a05616783ca9125479d", "926c9ad3fd7c3be07e3b2ab8879808cc",
    "5d8ff240eb4683e503f187d51344e4c8", "6bc97cd1204a1aa125ecbae9641fa386", "4e1f083551e7d4829e86447ac280ebfd"};

struct Loss {
    const char *name;
    int lostFrame; // -1: nothing lost; else the first packet of this frame is lost...
    int backAfter; // ...and comes back once this frame was sent
    bool ownDecoder = false; // our VP9 decoder instead of the test decoder (libvpx)
};

class Vp9Loop : public ::testing::TestWithParam<Loss> {};

TEST_P(Vp9Loop, TheEncoderPlugInsPacketsDecodeToTheClip)
{
    const Loss &loss = GetParam();
    const zeltest::OwnVp9DecoderCalls calls(loss.ownDecoder);
    zeltest::Vp9PlugInModule module;
    zeltest::ClientVideoHost host;
    std::size_t frames = 0;
    std::vector<zeltest::RtpPacket> packets;
    {
        const auto sent = zeltest::CannedClipThroughThePlugIn(host, &frames);
        ASSERT_EQ(frames, kClipMd5.size());
        ZelUint16 seq = 65530; // wraps within the clip
        ZelUint32 ts = 0xFFFFF000u;
        for (const auto &s : sent) {
            ts += s.info.timestampIncrement;
            packets.push_back({seq++, ts, s.info.marker != 0, s.bytes});
        }
    }
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.sent.clear();
    }
    zeltest::VirtualClock clock;
    zeltest::Vp9DecoderScript script;
    zeltest::Vp9DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    std::optional<zeltest::RtpPacket> held;
    ZelUint16 lostSeq = 0;
    int frame = -1;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const bool first = i == 0 || packets[i].ts != packets[i - 1].ts;
        if (first && i != 0) {
            ASSERT_TRUE(dec.Settle());
            clock.Advance(33333333);
            if (held && frame == loss.backAfter) {
                EXPECT_TRUE(dec.Send(*held));
                held.reset();
            }
        }
        if (first) ++frame;
        if (first && frame == loss.lostFrame) {
            held = packets[i];
            lostSeq = packets[i].seq;
            continue;
        }
        EXPECT_TRUE(dec.Send(packets[i]));
    }
    ASSERT_TRUE(dec.Settle());
    if (loss.ownDecoder) EXPECT_EQ(script.CallCount(), 0) << "our decoder decoded, not the test decoder";
    const auto shown = host.DeliveredSnapshot();
    ASSERT_EQ(shown.size(), kClipMd5.size());
    for (std::size_t k = 0; k < shown.size(); ++k) EXPECT_EQ(shown[k].pictureMd5, kClipMd5[k]) << k;
    EXPECT_EQ(host.Firs(), 0);
    const std::vector<ZelUint16> nacks = host.Nacks();
    if (loss.lostFrame < 0) {
        EXPECT_TRUE(nacks.empty());
    } else {
        EXPECT_NE(std::find(nacks.begin(), nacks.end(), lostSeq), nacks.end());
        EXPECT_FALSE(host.NackOutstanding(lostSeq)) << "the repaired packet's NACK was withdrawn on the receiver's connection";
        // Inside the stream only the lost packet is asked for; before the first packet it sees, the
        // tracker cannot tell where the stream began and asks for its whole window.
        if (loss.lostFrame > 0) {
            EXPECT_EQ(nacks.size(), 1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Losses, Vp9Loop,
                         ::testing::Values(Loss{"none", -1, -1}, Loss{"interFrame", 5, 6}, Loss{"keyFrameStart", 0, 1},
                                           Loss{"noneOwnDecoder", -1, -1, true}, Loss{"interFrameOwnDecoder", 5, 6, true}),
                         [](const ::testing::TestParamInfo<Loss> &i) { return std::string(i.param.name); });

} // namespace vp9loop
