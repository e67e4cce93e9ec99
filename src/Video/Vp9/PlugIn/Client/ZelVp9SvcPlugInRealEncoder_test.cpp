// The encoder plug-in on the VP9 encoder itself (no scripted frames): moving pictures go through
// the plug-in (one spatial layer with three temporal layers, or two spatial layers), and its RTP
// packets are decoded three times: by the decoder plug-in (on the virtual clock) on libvpx and on
// our own VP9 decoder, and by GStreamer's depacketiser and decoder over loopback UDP. All show one
// picture per coded frame at the top layer's size; libvpx's and GStreamer's are the same pictures,
// and ours are too at temporal level 0 (above it the plug-in's decoder takes the light loop filter
// by design). A packet lost and sent again after the receiver's NACK changes no picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Crypto/ZelMd5.h"
#include "Rtp/ZelRtpHeader.h"
#include "Transport/ZelTransportModule.h"
#include "client/ZelClientVideoHost.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestSync.h"
#include "common/ZelUdpLoopbackPeer.h"
#include "common/ZelVideoPictureKit.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelVp9DecoderPlugInTestKit.h"
#include "common/ZelVp9PlugInTestKit.h"
#include "common/ZelVp9TestDecoder.h"
#include "common/ZelWaitUntil.h"

namespace vp9realencoder {
namespace {

constexpr ZelUint32 kWidth = 176, kHeight = 144;
constexpr std::size_t kPictureBytes = kWidth * kHeight * 3 / 2;
constexpr int kFrames = 12;

// The encoder's calls, counted and passed on to the encoder itself. Set only while no plug-in
// thread runs (before the plug-in is made, and after it stopped).
zeltest::Counter *gCalls = nullptr;
ZelInt32 Forward(ZelVp9Encoder *e, const ZelInt32 types[3], const ZelVideoFrame *frame, ZelVp9EncoderAcquireBufferFn acquire,
                 ZelVp9EncoderReleaseBufferFn release, void *data, const ZelInt32 modes[3])
{
    const ZelInt32 status = ZelVp9EncoderEncodeFrame_(e, types, frame, acquire, release, data, modes);
    gCalls->Add();
    return status;
}

// Sets the counting encode function for its life; the one before (the program's scripted encoder)
// comes back at the end, after the plug-in that uses it is gone.
struct CountingEncoder {
    zeltest::Counter calls;
    ZelVp9EncoderEncodeFn before;
    CountingEncoder()
    {
        gCalls = &calls;
        before = ZelVp9EncoderSetEncodeFunction(Forward);
    }
    ~CountingEncoder()
    {
        ZelVp9EncoderSetEncodeFunction(before);
        gCalls = nullptr;
    }
    CountingEncoder(const CountingEncoder &) = delete;
    CountingEncoder &operator=(const CountingEncoder &) = delete;
};

struct Transport {
    const bool up = ZelTransportInitialize();
    Transport() = default;
    ~Transport()
    {
        if (up) ZelTransportUninitialize();
    }
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;
};

std::string Md5Hex(const char *bytes, std::size_t n)
{
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    ZelMd5Update(&md5, bytes, n);
    ZelUint8 digest[ZEL_MD5_DIGEST_SIZE];
    ZelMd5Final(&md5, digest);
    ZelMd5Destruct(&md5);
    std::string hex;
    char two[3];
    for (ZelUint8 b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// Picture i of a moving pattern, at 30 fps, handed to the plug-in; false when it could not be made.
bool SendMovingPicture(zeltest::Vp9PlugInUnderTest &plugIn, int i)
{
    ZelVideoFrame frame;
    if (!zeltest::MakeI420(&frame, kWidth, kHeight, [i](int p, ZelUint32 x, ZelUint32 y) {
            const ZelUint32 s = ZelUint32(3 * i);
            return ZelUint8(p == 0 ? ((x + s) * 7 ^ (y + s / 2) * 5) & 255 : 96 + p * 20 + ((x + y + s) & 31));
        }))
        return false;
    const ZelInt64 t = ZelInt64(i) * 1000000000 / 30;
    ZelMediaFrameSetTimes(&frame.base, t, t);
    EXPECT_TRUE(plugIn.table()->sendFrame(reinterpret_cast<ZelVideoEncoderObject *>(plugIn.get()), &frame.base));
    ZelVideoFrameDestruct(&frame);
    return true;
}

struct Case {
    const char *name;
    int scalability, bitRate; // operating-mode levels
    int lostFrame;            // -1: nothing lost; else the first packet of this frame is lost...
    int backAfter;            // ...and comes back once this frame was sent
};

class Vp9RealEncoderLoop : public ::testing::TestWithParam<Case> {};

TEST_P(Vp9RealEncoderLoop, PacketsOfTheEncoderShowAlikeInTheDecoderPlugInAndGStreamer)
{
    const Case &c = GetParam();
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 (gstreamer1.0-tools)");
    Transport transport;
    ASSERT_TRUE(transport.up);
    zeltest::Vp9PlugInModule module;
    zeltest::ClientVideoHost host;
    {
        CountingEncoder encoder;
        zeltest::Counter &calls = encoder.calls;
        zeltest::Vp9PlugInUnderTest plugIn;
        ASSERT_TRUE(plugIn.ok());
        plugIn.Mode(0, c.bitRate, c.scalability, 0);
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(SendMovingPicture(plugIn, i));
            ASSERT_TRUE(calls.WaitFor(i + 1)) << "frame " << i; // no frame may age in the queue
        }
        plugIn.StopAndJoin();
    }

    // The packets as RTP.
    std::vector<zeltest::RtpPacket> packets;
    std::vector<std::vector<ZelUint8>> udp;
    std::size_t pictures = 0;
    {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
        h.payloadType = 96;
        h.ssrc = 0x12345678;
        h.sequenceNumber = 1000;
        h.timestamp = 90000;
        for (const auto &s : host.SentSnapshot()) {
            h.timestamp += s.info.timestampIncrement;
            h.marker = s.info.marker;
            if (s.info.marker) ++pictures;
            packets.push_back({h.sequenceNumber, h.timestamp, s.info.marker != 0, s.bytes});
            std::vector<ZelUint8> packet(ZelRtpHeaderGetLength(&h) + s.bytes.size());
            std::copy(s.bytes.begin(), s.bytes.end(), ZelRtpHeaderWrite(&h, packet.data()));
            udp.push_back(std::move(packet));
            ++h.sequenceNumber;
        }
        ZelRtpHeaderDestruct(&h);
    }
    ASSERT_GE(pictures, std::size_t(kFrames) / 2) << "graceful degradation drops a few at most";
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.sent.clear();
    }

    // The decoder plug-in, on the test decoder (libvpx), then on ours: each plug-in is gone before
    // the decoder calls change.
    zeltest::VirtualClock clock;
    zeltest::Vp9DecoderScript script;
    const auto decodeAll = [&](bool ownDecoder, bool lose) {
        const zeltest::OwnVp9DecoderCalls calls(ownDecoder);
        {
            std::lock_guard<std::mutex> lock(host.mutex);
            host.delivered.clear();
        }
        zeltest::Vp9DecoderUnderTest dec;
        EXPECT_TRUE(dec.ok());
        std::optional<zeltest::RtpPacket> held;
        int frame = -1;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const bool first = i == 0 || packets[i].ts != packets[i - 1].ts;
            if (first && i != 0) {
                EXPECT_TRUE(dec.Settle());
                clock.Advance(33333333);
                if (held && frame == c.backAfter) {
                    EXPECT_TRUE(dec.Send(*held));
                    held.reset();
                }
            }
            if (first) ++frame;
            if (lose && first && frame == c.lostFrame) {
                held = packets[i];
                continue;
            }
            EXPECT_TRUE(dec.Send(packets[i]));
        }
        EXPECT_TRUE(dec.Settle());
        return host.DeliveredSnapshot();
    };
    // The temporal level of each picture, from its first packet's descriptor; the spatial layers
    // the packets carry.
    std::vector<int> levels;
    int topLayer = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const zeltest::ParsedPacket pp = zeltest::ParseVp9Packet(packets[i].payload);
        EXPECT_TRUE(pp.ok);
        topLayer = std::max(topLayer, int(pp.d.sId));
        if (i == 0 || packets[i].ts != packets[i - 1].ts) levels.push_back(pp.d.tId);
    }
    ASSERT_EQ(levels.size(), pictures);
    EXPECT_EQ(topLayer, c.scalability == 0 ? 0 : 1);
    std::size_t levelZero = 0;
    for (int l : levels) levelZero += l == 0;
    EXPECT_GT(levelZero, 1u);
    // The test decoder (libvpx) decodes one spatial layer: with two, our decoder's pictures are
    // the reference (GStreamer's equal them at level 0).
    std::vector<zeltest::ClientVideoHost::Delivered> shown;
    if (c.scalability == 0) {
        shown = decodeAll(false, false);
        ASSERT_EQ(shown.size(), pictures);
        ASSERT_EQ(script.Calls().size(), pictures);
        const auto ours = decodeAll(true, false);
        ASSERT_EQ(ours.size(), pictures);
        EXPECT_EQ(script.Calls().size(), pictures) << "our decoder decoded the second time";
        for (std::size_t k = 0; k < pictures; ++k) {
            EXPECT_EQ(ours[k].width, kWidth);
            if (levels[k] == 0) EXPECT_EQ(ours[k].pictureMd5, shown[k].pictureMd5) << "level-0 picture " << k;
        }
    } else {
        shown = decodeAll(true, false);
        ASSERT_EQ(shown.size(), pictures);
        EXPECT_EQ(script.Calls().size(), 0u) << "our decoder decoded";
    }

    if (c.lostFrame >= 0) {
        // The lost packet is asked for and, once back, the same pictures show.
        const std::size_t first = std::size_t(c.lostFrame);
        ASSERT_LT(first, pictures);
        std::size_t lostIndex = 0;
        for (std::size_t i = 0, frame = 0; i < packets.size(); ++i) {
            if (i != 0 && packets[i].ts != packets[i - 1].ts) ++frame;
            if (frame == first) {
                lostIndex = i;
                break;
            }
        }
        const ZelUint16 lostSeq = packets[lostIndex].seq;
        const auto repaired = decodeAll(c.scalability != 0, true);
        ASSERT_EQ(repaired.size(), pictures);
        for (std::size_t k = 0; k < pictures; ++k) EXPECT_EQ(repaired[k].pictureMd5, shown[k].pictureMd5) << "picture " << k;
        const std::vector<ZelUint16> nacks = host.Nacks();
        EXPECT_NE(std::find(nacks.begin(), nacks.end(), lostSeq), nacks.end()) << "the lost packet was asked for";
        EXPECT_FALSE(host.NackOutstanding(lostSeq));
        return; // GStreamer has its own run without losses
    }

    // GStreamer.
    ZelTempDir dir("vp9realenc");
    const std::string out = dir.Path("gst.yuv");
    const zeltest::GstRtpDecoder gst("VP9", out);
    ASSERT_GT(gst.port(), 0) << "GStreamer listens";
    zeltest::SendAll(udp, gst.port());
    EXPECT_TRUE(zeltest::WaitUntil([&] { return zeltest::SizeOf(out) >= pictures * kPictureBytes; })) << zeltest::SizeOf(out) << " bytes";
    const std::vector<char> theirs = zeltest::Contents(out);
    ASSERT_EQ(theirs.size(), pictures * kPictureBytes);
    for (std::size_t k = 0; k < pictures; ++k) {
        EXPECT_EQ(shown[k].width, kWidth) << "the top layer's picture";
        if (c.scalability != 0 && levels[k] != 0) continue;
        EXPECT_EQ(Md5Hex(theirs.data() + k * kPictureBytes, kPictureBytes), shown[k].pictureMd5) << "picture " << k;
    }
}

// The resource manager adds a spatial layer between key pictures (a change of operating mode):
// the first picture with two layers brings the new structure, so the receiver knows the layers
// it is shown (the new one is taken up at the next key picture, which it asks for) and takes no
// layer's size for another's.
TEST(Vp9RealEncoderStructure, ALayerAddedBetweenKeyPicturesIsAnnouncedWithItsFirstPicture)
{
    zeltest::Vp9PlugInModule module;
    zeltest::ClientVideoHost host;
    std::size_t changedAt = 0; // the first packet sent after the change
    {
        CountingEncoder encoder;
        zeltest::Vp9PlugInUnderTest plugIn;
        ASSERT_TRUE(plugIn.ok());
        plugIn.Mode(0, 2, 0, 0); // one spatial layer
        for (int i = 0; i < kFrames; ++i) {
            if (i == kFrames / 2) {
                ASSERT_TRUE(host.WaitForSent(1));
                changedAt = host.SentSnapshot().size();
                plugIn.Mode(0, 2, 1, 0); // two
            }
            ASSERT_TRUE(SendMovingPicture(plugIn, i));
            ASSERT_TRUE(encoder.calls.WaitFor(i + 1)) << "frame " << i;
        }
        plugIn.StopAndJoin();
    }
    const auto sent = host.SentSnapshot();
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.sent.clear();
    }
    // What was sent: key picture first with one layer; the first two-layer picture, not a key
    // picture, carries the structure of both; no other picture does.
    int structures = 0, twoLayerPictures = 0;
    bool announcedAtFirst = false;
    std::size_t pictures = 0, picturesBefore = 0; // sent, and sent before the change
    for (std::size_t i = 0; i < sent.size(); ++i) {
        pictures += sent[i].info.marker != 0;
        if (i < changedAt) picturesBefore += sent[i].info.marker != 0;
        const zeltest::ParsedPacket pk = zeltest::ParseVp9Packet(sent[i].bytes);
        ASSERT_TRUE(pk.ok) << i;
        if (pk.d.sId == 1 && pk.d.startOfFrame) ++twoLayerPictures;
        if (!pk.d.scalabilityStructurePresent) continue;
        ++structures;
        EXPECT_EQ(pk.d.sId, 0) << i;
        if (structures == 1) {
            EXPECT_EQ(pk.d.numSLyrs, 1);
            continue;
        }
        EXPECT_GE(i, changedAt);
        EXPECT_EQ(pk.d.interPicturePredicted, 1) << "not a key picture";
        ASSERT_EQ(pk.d.numSLyrs, 2);
        EXPECT_EQ(pk.d.widths[0], kWidth / 2);
        EXPECT_EQ(pk.d.heights[0], kHeight / 2);
        EXPECT_EQ(pk.d.widths[1], kWidth);
        EXPECT_EQ(pk.d.heights[1], kHeight);
        for (std::size_t j = changedAt; j < i; ++j) EXPECT_EQ(zeltest::ParseVp9Packet(sent[j].bytes).d.sId, 0) << "one layer before it";
        announcedAtFirst = true;
    }
    ASSERT_GT(twoLayerPictures, 1) << "the layer was added";
    EXPECT_EQ(structures, 2);
    EXPECT_TRUE(announcedAtFirst);

    // Decoded by the decoder plug-in on our decoder: a picture for each one sent, and no layer's
    // size taken for another's.
    ZelLogCapture log("warning@ZelVideoDecoderPlugIn");
    zeltest::VirtualClock clock;
    zeltest::Vp9DecoderScript script;
    const zeltest::OwnVp9DecoderCalls calls(true);
    std::vector<zeltest::ClientVideoHost::Delivered> shown;
    {
        zeltest::Vp9DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        ZelUint16 seq = 1000;
        ZelUint32 ts = 90000;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            ts += sent[i].info.timestampIncrement;
            if (i != 0 && sent[i].info.timestampIncrement != 0) {
                EXPECT_TRUE(dec.Settle());
                clock.Advance(33333333);
            }
            EXPECT_TRUE(dec.Send({seq++, ts, sent[i].info.marker != 0, sent[i].bytes}));
        }
        EXPECT_TRUE(dec.Settle());
        shown = host.DeliveredSnapshot();
    }
    // The last one is shown once another starts: its new layer, not taken up yet, might come.
    ASSERT_EQ(shown.size() + 1, pictures);
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const bool before = k < picturesBefore;
        EXPECT_EQ(shown[k].width, before ? kWidth : kWidth / 2) << "picture " << k;
        EXPECT_EQ(shown[k].height, before ? kHeight : kHeight / 2) << "picture " << k;
    }
    EXPECT_EQ(log.Count("but SS info reports"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Streams, Vp9RealEncoderLoop,
                         ::testing::Values(Case{"oneSpatialLayer", 0, 0, -1, -1}, Case{"twoSpatialLayers", 1, 2, -1, -1},
                                           Case{"lostPacketComesBack", 0, 0, 4, 5}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
} // namespace vp9realencoder
