// Real H.264 RTP streams for the tests of the H.264 decoder plug-in, made at test time (nothing
// is kept beyond a ZelTempDir):
//  - AVC: x264 codes a fading texture into Matroska (so that every picture keeps its time), and
//    GStreamer packetises it as a sender would (h264parse, which puts the parameter sets before
//    every IDR picture, ! rtph264pay with STAP-A aggregation and FU-A beyond the MTU !
//    rtpstreampay; rtph264pay's own parameter-set insertion is left off, since it skips sequence
//    numbers when an IDR picture has several slices); our RFC 4571
//    framer reads the packets back. The reference is ffmpeg's decode of the very same file: the
//    MD5 of each picture's visible I420 planes, as the client video host computes it.
//  - SVC: the payloads our own encoder plug-in sends for two or three dependency layers, put
//    into RTP from a chosen sequence number (so that a test can wrap through 65535), with the
//    encoder's reconstruction of the top layer of every frame.
// The packets are ZelH264DecoderPlugInTestKit.h's, for its H264DecoderUnderTest.
#ifndef ZEL_TESTS_COMMON_H264_RTP_PEER_STREAMS_H
#define ZEL_TESTS_COMMON_H264_RTP_PEER_STREAMS_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Crypto/ZelMd5.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelRtpStreamFramer.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "common/ZelH264DecoderPlugInTestKit.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace zeltest {

// The RTP packets of an RFC 4571 stream, read with our framer (CSRCs and header extension
// skipped); empty when the stream does not frame.
inline std::vector<H264Packet> ReadRtpStreamPackets(const std::string &stream, ZelAllocator *allocator)
{
    struct Collect {
        std::vector<std::string> whole;
        std::string current;
        static void Take(ZelStreamFramer *, const ZelUint8 *data, ZelUint length, ZelBool complete,
                         const ZelSocketPacketInfo *, void *self)
        {
            auto *c = static_cast<Collect *>(self);
            c->current.append(reinterpret_cast<const char *>(data), length);
            if (complete) {
                c->whole.push_back(c->current);
                c->current.clear();
            }
        }
    } collect;
    ZelRtpStreamFramer framer;
    if (ZelRtpStreamFramerConstruct(&framer, true, allocator) == nullptr) return {};
    const bool framed = framer.baseFramer.dataReceived(&framer.baseFramer, framer.baseFramer.owner,
                                                       reinterpret_cast<const ZelUint8 *>(stream.data()),
                                                       ZelUint(stream.size()), false, &Collect::Take, &collect) != 0;
    ZelRtpStreamFramerDestruct(&framer);
    std::vector<H264Packet> out;
    if (!framed) return out;
    for (const std::string &p : collect.whole) {
        if (p.size() < 12) continue;
        const auto *b = reinterpret_cast<const ZelUint8 *>(p.data());
        std::size_t header = 12 + 4 * std::size_t(b[0] & 0x0F);
        if ((b[0] & 0x10) != 0 && p.size() >= header + 4) header += 4 + 4 * std::size_t(b[header + 2] << 8 | b[header + 3]);
        if (p.size() <= header) continue;
        out.push_back(H264Packet{ZelUint16(b[2] << 8 | b[3]), ZelUint32(b[4]) << 24 | ZelUint32(b[5]) << 16 | ZelUint32(b[6]) << 8 | b[7],
                       (b[1] & 0x80) != 0, p.substr(header)});
    }
    return out;
}

// ffmpeg's decode of a stream file (one thread), one MD5 of the visible I420 planes a picture.
inline std::vector<std::string> FfmpegPictureMd5s(const std::string &file)
{
    const ProgramResult r = RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-threads", "1", "-i",
                                        file, "-pix_fmt", "yuv420p", "-f", "framemd5", "-"});
    std::vector<std::string> out;
    if (r.exitCode != 0) return out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t comma = line.rfind(',');
        std::string md5 = line.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        out.push_back(md5);
    }
    return out;
}

// Skips the test without the peers of an AVC stream (fails under CI).
#define ZEL_REQUIRE_H264_RTP_PEERS()                                                                          \
    do {                                                                                                      \
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("x264"), "x264 (tools/install-deps.sh)");                     \
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");                 \
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 (gstreamer1.0-tools)");    \
        ZEL_REQUIRE_PEER(zeltest::RunProgram({"gst-inspect-1.0", "h264parse"}).exitCode == 0,                \
                         "GStreamer's h264parse (gstreamer1.0-plugins-bad)");                                 \
        ZEL_REQUIRE_PEER(zeltest::RunProgram({"gst-inspect-1.0", "matroskademux"}).exitCode == 0,            \
                         "GStreamer's matroskademux (gstreamer1.0-plugins-good)");                            \
    } while (0)

// A stream as a peer sends it: packets in sending order, the RTP timestamp of each picture in
// coding order (no B pictures, so also display order), and the reference MD5 of each picture.
struct H264PeerStream {
    std::vector<H264Packet> packets;
    std::vector<ZelUint32> pictureTimestamps;
    std::vector<std::string> pictureMd5;
    std::string file; // the coded stream (in the caller's directory)
    bool ok = false;

    // Index of the picture of an RTP timestamp; -1 for none.
    int PictureOf(ZelUint32 ts) const
    {
        for (std::size_t k = 0; k < pictureTimestamps.size(); ++k)
            if (pictureTimestamps[k] == ts) return int(k);
        return -1;
    }
};

// x264 codes `pictures` pictures of a fading texture (width x height, 30 fps, no B pictures, one
// thread, an IDR picture every keyint, then options); GStreamer packetises the stream with the
// given MTU; ffmpeg decodes it for the reference. Failures are reported and leave ok false.
inline H264PeerStream MakeGstH264PeerStream(const ZelTempDir &dir, int width, int height, int pictures, int keyint,
                                            const std::vector<std::string> &options = {}, int mtu = 400)
{
    H264PeerStream s;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    WriteFadingTexture(dir.Path("texture.yuv"), pictures, width, height);
    std::vector<std::string> x264 = {"--fps", "30", "--keyint", std::to_string(keyint), "--min-keyint",
                                     std::to_string(keyint), "--no-scenecut"};
    x264.insert(x264.end(), options.begin(), options.end());
    s.file = dir.Path("peer.mkv");
    if (X264Encode(dir.Path("texture.yuv"), size, pictures, s.file, x264).empty()) {
        ADD_FAILURE() << "x264 failed";
        return s;
    }
    const ProgramResult g = RunProgram({"gst-launch-1.0", "-q", "filesrc", "location=" + s.file, "!", "matroskademux", "!",
                                        "h264parse", "config-interval=-1", "!", "rtph264pay", "mtu=" + std::to_string(mtu),
                                        "aggregate-mode=max-stap", "config-interval=0", "pt=96", "!", "rtpstreampay",
                                        "!", "filesink", "location=" + dir.Path("peer.rtp")});
    if (g.exitCode != 0) {
        ADD_FAILURE() << "gst-launch-1.0 failed: " << g.exitCode;
        return s;
    }
    s.packets = ReadRtpStreamPackets(ZelTempDir::Contents(dir.Path("peer.rtp")), ZelAllocatorGetDefault());
    for (const H264Packet &p : s.packets)
        if (s.pictureTimestamps.empty() || s.pictureTimestamps.back() != p.ts) s.pictureTimestamps.push_back(p.ts);
    s.pictureMd5 = FfmpegPictureMd5s(s.file);
    s.ok = !s.packets.empty() && s.pictureMd5.size() == std::size_t(pictures) &&
           s.pictureTimestamps.size() == std::size_t(pictures);
    EXPECT_TRUE(s.ok) << s.packets.size() << " packets, " << s.pictureTimestamps.size() << " timestamps, "
                      << s.pictureMd5.size() << " reference pictures";
    return s;
}

// The RTP timestamp of a delivered picture, from the wall-clock time its receiver gave it (by the
// far end's report, ClientVideoHost::ReferenceAtFirstPacket).
inline ZelUint32 DeliveredRtpTimestamp(const ClientVideoHost::Delivered &d)
{
    return d.rtpTimestamp;
}

// A stream of our SVC encoder plug-in: its packets, the RTP timestamp of each frame, the visible
// I420 bytes of the top layer's reconstruction of each frame and the PACSI temporal_id of each
// packet.
struct H264SvcPeerStream {
    std::vector<H264Packet> packets;
    std::vector<int> temporalId;    // of each packet's PACSI unit
    std::vector<int> dependencyId;  // of each packet's PACSI unit
    std::vector<int> frameOfPacket; // index of each packet's frame (frames the encoder skipped left out)
    std::vector<ZelUint32> frameTimestamps;
    std::vector<std::string> topReconstruction;
    ZelUint32 layers = 0, width = 0, height = 0; // of the top layer
    bool ok = false;
};

// The MD5 of I420 bytes, as the client video host gives it for a picture.
inline std::string I420Md5(const std::string &bytes)
{
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    ZelMd5Update(&md5, reinterpret_cast<const ZelUint8 *>(bytes.data()), bytes.size());
    ZelUint8 digest[ZEL_MD5_DIGEST_SIZE];
    ZelMd5Final(&md5, digest);
    ZelMd5Destruct(&md5);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (ZelUint8 b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

// The visible samples of a reconstructed picture, I420 planes packed.
inline std::string H264VisibleI420(const ZelVideoCodecImage &img, ZelUint32 width, ZelUint32 height)
{
    std::string out;
    for (ZelUint32 y = 0; y < height; ++y) out.append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), width);
    for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
        for (ZelUint32 y = 0; y < height / 2; ++y)
            out.append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), width / 2);
    return out;
}

// `frames` frames (width x height, multiples of 64 keep every layer whole macroblocks) through
// our encoder plug-in in synchronous mode with `dependencyLayers` (2 or 3) dyadic spatial layers
// and two temporal levels; the host records the payloads, which are taken out of it again. RTP
// sequence numbers start at firstSeq, timestamps at firstTs.
inline H264SvcPeerStream MakeOurH264SvcStream(ClientVideoHost &host, int dependencyLayers, int frames, ZelUint32 width,
                                              ZelUint32 height, ZelUint16 firstSeq, ZelUint32 firstTs = 90000)
{
    H264SvcPeerStream s;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.sent.clear();
    }
    H264PlugInUnderTest encoder("H264-SVC");
    if (!encoder.ok()) {
        ADD_FAILURE() << "no encoder plug-in";
        return s;
    }
    encoder.Synchronous();
    const bool configured = encoder.Configure([&](ZelH264EncoderConfig *c) {
        // Dependency modes 3 to 5 give two layers, 6 to 8 three; the middle one of each has two
        // temporal levels.
        EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(c, dependencyLayers == 3 ? 7 : 4), 0u);
        auto *x = EditH264Config(c);
        x->ageBasedEncodingMode = ZelVideoAgeBasedEncodingModeOff;
        x->maxThreads = 1;
        x->reconstructAllTemporalLayers = true;
        EXPECT_TRUE(ZelH264EncoderConfigSetCorrectProfileIdcValues(c));
    });
    if (!configured) {
        ADD_FAILURE() << "the encoder took no configuration of " << dependencyLayers << " layers";
        return s;
    }
    // The moving pattern costs several times the plug-in's starting rate at the layers' highest
    // QP, so graceful degradation would rightly drop frames; these streams are about what the
    // receiver makes of every frame, and get a rate above the pattern's floor.
    encoder.table()->setTargetBitRate(encoder.object(), ZelUint32(dependencyLayers) * 1500000u);
    ZelUint32 ts = firstTs;
    ZelUint16 seq = firstSeq;
    for (int n = 0; n < frames; ++n) {
        std::size_t before = 0;
        {
            std::lock_guard<std::mutex> lock(host.mutex);
            before = host.sent.size();
        }
        if (!encoder.Send(width, height, n)) {
            ADD_FAILURE() << "frame " << n << " not taken";
            return s;
        }
        const std::vector<ClientVideoHost::Sent> sent = host.SentSnapshot();
        if (sent.size() == before) continue; // the rate control skipped the frame
        const ZelH264Encoder &e = encoder.get()->encoder;
        s.layers = e.numSQLyrs;
        s.width = width;
        s.height = height;
        s.topReconstruction.push_back(H264VisibleI420(e.sqLyrs[e.numSQLyrs - 1]->codedImage->image, width, height));
        for (std::size_t k = before; k < sent.size(); ++k) {
            const ClientVideoHost::Sent &p = sent[k];
            ts += p.info.timestampIncrement;
            if (k == before) s.frameTimestamps.push_back(ts);
            H264Packet packet;
            packet.seq = seq++;
            packet.ts = ts;
            packet.marker = p.info.marker != 0;
            packet.payload.assign(reinterpret_cast<const char *>(p.bytes.data()), p.bytes.size());
            // The temporal_id of the leading PACSI unit (its NAL unit header's fourth octet).
            const bool pacsi = packet.payload.size() > 7 && (packet.payload[0] & 0x1F) == 24 && (packet.payload[3] & 0x1F) == 30;
            s.temporalId.push_back(pacsi ? (ZelUint8(packet.payload[6]) >> 5) : 0);
            s.dependencyId.push_back(pacsi ? (ZelUint8(packet.payload[5]) >> 4 & 7) : 0);
            s.frameOfPacket.push_back(int(s.frameTimestamps.size()) - 1);
            s.packets.push_back(std::move(packet));
        }
    }
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.sent.clear();
    }
    s.ok = s.layers == ZelUint32(dependencyLayers) && s.frameTimestamps.size() * 4 >= std::size_t(frames) * 3;
    EXPECT_TRUE(s.ok) << s.layers << " layers coded, " << s.frameTimestamps.size() << " of " << frames << " frames";
    return s;
}

} // namespace zeltest

#endif
