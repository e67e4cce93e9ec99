// What the tests of the H.264 encoder plug-in share to put our payloads before real decoders:
// payloads sent as RTP (12-byte headers, payload type 96, timestamps from the increments, the
// marker as given) framed per RFC 4571 into one stream for GStreamer's rtpstreamdepay, and
// payloads taken apart again into NAL units by our payload parser (Annex B streams are cut into
// NAL units by SplitAnnexB). RunGstH264 and RunFfmpegH264 decode to I420 with GStreamer (rtpstreamdepay !
// rtph264depay ! h264parse ! avdec_h264) and with ffmpeg.
#ifndef ZEL_TESTS_COMMON_H264_RTP_GATE_H
#define ZEL_TESTS_COMMON_H264_RTP_GATE_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Os/ZelDataBuffer.h"
#include "Transport/ZelRtpStreamFramer.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace zeltest {

inline std::string AnnexB(const std::string &nal) { return std::string("\0\0\0\1", 4) + nal; }

// Frames RTP packets of our payloads per RFC 4571 into one stream; records what they carried.
struct H264RtpStream {
    H264RtpStream(ZelAllocator *allocator) { ok = ZelRtpStreamFramerConstruct(&framer, true, allocator) != nullptr; }
    ~H264RtpStream()
    {
        if (ok) ZelRtpStreamFramerDestruct(&framer);
    }
    H264RtpStream(const H264RtpStream &) = delete;
    H264RtpStream &operator=(const H264RtpStream &) = delete;

    // One payload; a non-zero increment advances the RTP timestamp first (the first payload of a
    // frame).
    void Add(const ZelUint8 *data, std::size_t length, bool marker, ZelUint32 increment)
    {
        if (increment != 0) {
            timestamp += increment;
            frameTimestamps.push_back(timestamp);
        }
        std::string h(12, '\0');
        h[0] = char(0x80);
        h[1] = char(96 | (marker ? 0x80 : 0));
        h[2] = char(seq >> 8);
        h[3] = char(seq);
        for (int k = 0; k < 4; ++k) h[4 + k] = char(timestamp >> (24 - 8 * k));
        h[8] = 0x12;
        ++seq;
        markers.push_back(marker);
        payloads.emplace_back(reinterpret_cast<const char *>(data), length);
        stapAs += (data[0] & 0x1f) == 24;
        fuAs += (data[0] & 0x1f) == 28;
        const ZelGatherBuffer parts[2] = {{h.data(), 12}, {data, ZelUint(length)}};
        EXPECT_TRUE(framer.baseFramer.sendData(&framer.baseFramer, framer.baseFramer.owner, parts, 2, true,
                                               &H264RtpStream::Append, this));
    }

    bool ok = false;
    ZelRtpStreamFramer framer{};
    std::string stream;
    ZelUint16 seq = 4000;
    ZelUint32 timestamp = 0x10000;
    std::vector<bool> markers;
    std::size_t stapAs = 0, fuAs = 0;
    std::vector<ZelUint32> frameTimestamps;
    std::vector<std::string> payloads;

private:
    static ZelBool Append(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint count, void *self)
    {
        for (ZelUint i = 0; i < count; ++i)
            static_cast<H264RtpStream *>(self)->stream.append(static_cast<const char *>(buffers[i].data),
                                                              buffers[i].length);
        return true;
    }
};

// The NAL units our payload parser reads out of a payload (single NAL unit or STAP-A).
inline std::vector<std::string> PayloadNals(const std::string &p, ZelAllocator *allocator)
{
    std::vector<std::string> out;
    ZelDataBuffer payload;
    if (ZelDataBufferConstruct(&payload, p.size(), allocator) == nullptr) {
        ADD_FAILURE() << "no room for a payload";
        return out;
    }
    ZelDataBufferWriteBytes(&payload, p.data(), ZelUint(p.size()));
    payload.bitPos = 0;
    ZelVector_ZelDataBuffer units;
    ZelVector_ZelDataBufferConstruct(&units, allocator);
    if (ZelH264RtpPacketGetType(&payload) == ZEL_H264PACKETTYPE_StapA) {
        EXPECT_TRUE(ZelH264RtpPacketParseStapA(&payload, &units));
    } else {
        EXPECT_TRUE(ZelVector_ZelDataBufferPushBack(&units, &payload));
    }
    for (const ZelDataBuffer *u = units.begin; u != units.end; ++u)
        out.emplace_back(reinterpret_cast<const char *>(u->data), u->length);
    ZelVector_ZelDataBufferDestruct(&units);
    ZelDataBufferDestruct(&payload);
    return out;
}

// The Annex B stream of the NAL units in the payloads, PACSI units dropped; *prefixes counts the
// prefix NAL units.
inline std::string DepacketiseH264(const std::vector<std::string> &payloads, ZelAllocator *allocator,
                                   std::size_t *prefixes = nullptr)
{
    std::string out;
    for (const std::string &p : payloads) {
        for (const std::string &u : PayloadNals(p, allocator)) {
            const int type = u[0] & 0x1f;
            if (type == 30) continue;
            if (prefixes != nullptr) *prefixes += type == 14;
            out += AnnexB(u);
        }
    }
    return out;
}

// Skips the test without the decoders of the gate.
#define ZEL_REQUIRE_H264_GATE_PEERS()                                                                            \
    do {                                                                                                         \
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");                    \
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 (gstreamer1.0-tools)");       \
        ZEL_REQUIRE_PEER(zeltest::RunProgram({"gst-inspect-1.0", "avdec_h264"}).exitCode == 0,                   \
                         "GStreamer's avdec_h264 (gstreamer1.0-libav)");                                         \
    } while (0)

// GStreamer's I420 frames of an RFC 4571 stream of our RTP packets (empty when it fails).
inline std::string RunGstH264(ZelTempDir &dir, const std::string &rtpStream, const std::string &name = "gst")
{
    {
        std::ofstream rtp(dir.Path(name + ".rtp"), std::ios::binary);
        rtp << rtpStream;
    }
    const int code = RunProgram({"gst-launch-1.0", "-q", "filesrc", "location=" + dir.Path(name + ".rtp"), "!",
                                 "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264,payload=96",
                                 "!", "rtpstreamdepay", "!", "rtph264depay", "!", "h264parse", "!", "avdec_h264", "!",
                                 "video/x-raw,format=I420", "!", "filesink", "location=" + dir.Path(name + ".yuv")})
                         .exitCode;
    EXPECT_EQ(code, 0);
    return code == 0 ? ZelTempDir::Contents(dir.Path(name + ".yuv")) : std::string();
}

// ffmpeg's I420 frames of an Annex B stream (errors fatal to the decode when strict).
inline std::string RunFfmpegH264(ZelTempDir &dir, const std::string &annexB, const std::string &name = "ffmpeg",
                                 bool strict = true)
{
    {
        std::ofstream es(dir.Path(name + ".264"), std::ios::binary);
        es << annexB;
    }
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"};
    if (strict) args.insert(args.end(), {"-err_detect", "explode"});
    args.insert(args.end(), {"-i", dir.Path(name + ".264"), "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y",
                             dir.Path(name + ".yuv")});
    const int code = RunProgram(args).exitCode;
    EXPECT_EQ(code, 0);
    return code == 0 ? ZelTempDir::Contents(dir.Path(name + ".yuv")) : std::string();
}

} // namespace zeltest

#endif
