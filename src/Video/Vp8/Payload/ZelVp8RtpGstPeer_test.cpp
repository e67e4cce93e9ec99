// Our descriptor writer's packets decoded by a real peer: the VP8 frames of the FFmpeg capture are
// packetised again with the descriptors this system sends (X, S, L, T, K with TL0PICIDX, TID,
// Y and KEYIDX) and sent as RTP over loopback UDP; GStreamer's depacketiser and decoder must give
// the very pictures that the captured packets give.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Transport/ZelTransportModule.h"
#include "Video/Vp8/Payload/ZelVp8Rtp.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelUdpLoopbackPeer.h"
#include "common/ZelWaitUntil.h"

namespace vp8gstpeer {

using Packet = std::vector<ZelUint8>;

struct CodedFrame {
    ZelUint32 ts;
    bool key;
    std::vector<ZelUint8> bytes;
};

std::vector<Packet> LoadRtp(const std::string &name)
{
    std::ifstream in(std::string(ZEL_VP8_FIXTURES) + "/" + name, std::ios::binary);
    const std::vector<ZelUint8> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Packet> out;
    for (std::size_t i = 0; i + 2 <= b.size();) {
        const std::size_t n = std::size_t(b[i] << 8 | b[i + 1]);
        if (i + 2 + n > b.size()) break;
        out.emplace_back(b.begin() + std::ptrdiff_t(i + 2), b.begin() + std::ptrdiff_t(i + 2 + n));
        i += 2 + n;
    }
    return out;
}

// The coded frames of captured packets (fixed 12-octet headers), their descriptors read by ours.
std::vector<CodedFrame> Frames(const std::vector<Packet> &packets)
{
    std::vector<CodedFrame> frames;
    for (const Packet &p : packets) {
        ZelDataBuffer view = {nullptr, const_cast<ZelUint8 *>(p.data()) + 12, ZelUint(p.size() - 12), 0};
        ZelVp8RtpPayloadDescriptor d{};
        EXPECT_NE(ZelVp8RtpPayloadDescriptorReadFromDataBuffer(&d, &view), nullptr);
        if (d.s && d.pid == 0)
            frames.push_back({ZelUint32(p[4]) << 24 | ZelUint32(p[5]) << 16 | ZelUint32(p[6]) << 8 | p[7], d.p == 0, {}});
        if (frames.empty()) continue;
        frames.back().bytes.insert(frames.back().bytes.end(), p.begin() + 12 + d.descriptorLength, p.end());
    }
    return frames;
}

// The frames as this system sends them: at most 300 octets of a frame per packet behind the
// 4-octet descriptor; every frame on the base layer, TL0PICIDX one up per frame, KEYIDX one up per
// key frame.
std::vector<Packet> OurPackets(const std::vector<CodedFrame> &frames)
{
    std::vector<Packet> out;
    ZelUint16 seq = 65530; // wraps within the stream
    ZelUint8 tl0 = 254, keyIdx = 31;
    for (const CodedFrame &f : frames) {
        ++tl0;
        if (f.key) keyIdx = ZelUint8((keyIdx + 1) & 0x1F);
        for (std::size_t at = 0; at < f.bytes.size(); at += 300) {
            const std::size_t n = std::min<std::size_t>(300, f.bytes.size() - at);
            ZelVp8RtpPayloadDescriptor d{};
            d.s = at == 0;
            d.l = d.t = d.k = 1;
            d.tl0PicIdx = tl0;
            d.y = 1;
            d.keyIdx = keyIdx;
            ZelDataBuffer b;
            EXPECT_NE(ZelDataBufferConstruct(&b, 8, ZelAllocatorGetDefault()), nullptr);
            ZelVp8RtpPayloadDescriptorWriteToDataBuffer(&d, &b);
            const bool last = at + n == f.bytes.size();
            Packet p = {0x80, ZelUint8((last ? 0x80 : 0) | 96), ZelUint8(seq >> 8), ZelUint8(seq),
                        ZelUint8(f.ts >> 24), ZelUint8(f.ts >> 16), ZelUint8(f.ts >> 8), ZelUint8(f.ts),
                        0x12, 0x34, 0x56, 0x78};
            p.insert(p.end(), b.data, b.data + b.length);
            ZelDataBufferDestruct(&b);
            p.insert(p.end(), f.bytes.begin() + std::ptrdiff_t(at), f.bytes.begin() + std::ptrdiff_t(at + n));
            out.push_back(std::move(p));
            ++seq;
        }
    }
    return out;
}

class Vp8GstPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 (gstreamer1.0-tools)");
        ASSERT_TRUE(ZelTransportInitialize());
        ASSERT_TRUE(ZelVp8PayloadInitialize());
    }
    void TearDown() override
    {
        ZelVp8PayloadUninitialize();
        ZelTransportUninitialize();
    }
    // What GStreamer decodes from the packets, as I420 pictures.
    std::vector<char> Decode(const std::vector<Packet> &packets, const std::string &name, std::size_t bytes)
    {
        const std::string out = dir_.Path(name);
        const zeltest::GstRtpDecoder gst("VP8", out);
        EXPECT_GT(gst.port(), 0) << "GStreamer listens";
        if (gst.port() > 0) zeltest::SendAll(packets, gst.port());
        EXPECT_TRUE(zeltest::WaitUntil([&] { return zeltest::SizeOf(out) >= bytes; })) << zeltest::SizeOf(out);
        return zeltest::Contents(out);
    }

    ZelTempDir dir_{"vp8peer"};
};

TEST_F(Vp8GstPeer, GStreamerDecodesOurDescriptorsToTheCapturesPictures)
{
    const std::vector<Packet> captured = LoadRtp("ffmpeg-libvpx-176x144-10.rtp");
    const std::vector<CodedFrame> frames = Frames(captured);
    ASSERT_EQ(frames.size(), 10u);
    const std::size_t bytes = frames.size() * 176 * 144 * 3 / 2;
    const std::vector<char> reference = Decode(captured, "reference.yuv", bytes);
    ASSERT_EQ(reference.size(), bytes);
    const std::vector<Packet> ours = OurPackets(frames);
    ASSERT_GT(ours.size(), captured.size()); // smaller packets than the capture's
    EXPECT_TRUE(Decode(ours, "ours.yuv", bytes) == reference);
}

} // namespace vp8gstpeer
