// The payload format against GStreamer on streams x264 makes at test time: GStreamer's STAP-A
// and FU-A (rtph264pay, framed by rtpstreampay and read back with our RFC 4571 framer) split by
// us into the very NAL units of the stream, and our STAP-A read by rtpstreamdepay, rtph264depay
// and h264parse into the same NAL units again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Transport/ZelRtpStreamFramer.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace {

using GstBytes = std::string;

// NAL units of an Annex B stream (three- or four-byte start codes).
std::vector<GstBytes> SplitAnnexB(const GstBytes &s)
{
    // The scan looks for 00 00 01 alone, so a four-byte start code is found one byte in and its
    // first zero falls at the end of the unit before. For 00 00 00 01 67 42 00 00 00 01 68 the
    // matches are at 1 and 7; the first unit runs from 4 to 7, loses its last zero and becomes 67
    // 42, and the rest is 68.
    std::vector<GstBytes> out;
    std::size_t i = 0, start = std::string::npos;
    // Adding 3 to i rather than subtracting it from the size keeps the unsigned arithmetic from
    // wrapping on input shorter than three bytes.
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (start != std::string::npos) {
                // Trimming zeros takes nothing from the unit itself, since H.264 does not let a
                // NAL unit end in a zero byte.
                std::size_t end = i;
                while (end > start && s[end - 1] == 0) --end; // the zero of a four-byte start code
                out.push_back(s.substr(start, end - start));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last unit has no start code behind it and runs to the end of the input. Input without a
    // start code gives an empty vector.
    if (start != std::string::npos) out.push_back(s.substr(start));
    return out;
}

// The low five bits of the first byte, so 0x65 gives 5, an IDR slice.
int NalType(const GstBytes &nal) { return static_cast<unsigned char>(nal[0]) & 0x1F; }

// Gathers packets from the framer's receive callback. A packet may arrive in several pieces; they
// pile up in current until complete is set. The bytes are copied, so the list outlives both the
// framer and its input.
struct Packets {
    std::vector<GstBytes> list;
    GstBytes current;
    static void Callback(ZelStreamFramer *, const ZelUint8 *data, ZelUint length, ZelBool complete,
                         const ZelSocketPacketInfo *, void *self)
    {
        auto *c = static_cast<Packets *>(self);
        c->current.append(reinterpret_cast<const char *>(data), length);
        if (complete) {
            c->list.push_back(c->current);
            c->current.clear();
        }
    }
};

// Stands in for the socket on the sending side: the gather buffers are appended in order, so bytes
// ends up as the framed stream just as it would go out.
struct StringSink {
    GstBytes bytes;
    static ZelBool Send(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint count, void *self)
    {
        for (ZelUint i = 0; i < count; ++i)
            static_cast<StringSink *>(self)->bytes.append(static_cast<const char *>(buffers[i].data), buffers[i].length);
        return true;
    }
};

// Makes the x264 stream anew for each test and keeps it twice: as in.264 for GStreamer to read and
// as nals_, the units that both tests compare with.
class H264RtpGst : public testing::Test {
protected:
    void SetUp() override
    {
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("x264"), "x264 (tools/install-deps.sh)");
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 (gstreamer1.0-tools)");
        // The element lives in a plugin, so finding gst-launch-1.0 does not show that it is there;
        // gst-inspect-1.0 has to be asked.
        ZEL_REQUIRE_PEER(zeltest::RunProgram({"gst-inspect-1.0", "h264parse"}).exitCode == 0,
                         "GStreamer's h264parse (gstreamer1.0-plugins-bad)");
        ASSERT_TRUE(ZelH264PayloadInitialize());
        // Set after the initialisation has succeeded, because GoogleTest calls TearDown even when
        // SetUp stops early, and the module must not be uninitialised without a matching
        // initialisation.
        initialized_ = true;
        // Six 96x64 frames of a moving gradient, an IDR every three, slices of at most 200 bytes.
        std::ofstream yuv(dir_.Path("in.yuv"), std::ios::binary);
        // A 4:2:0 frame takes 96 * 64 * 3 / 2 = 9216 bytes. The f * 11 term shifts the pattern, so
        // frame 1 starts with 11 where frame 0 starts with 0.
        for (int f = 0; f < 6; ++f)
            for (int i = 0; i < 96 * 64 * 3 / 2; ++i) yuv.put(static_cast<char>((i * 7 + (i / 96) * 3 + f * 11) & 0xFF));
        // Closed here so that all the bytes are in the file before x264 opens it.
        yuv.close();
        const zeltest::ProgramResult x =
            zeltest::RunProgram({"x264", "--quiet", "--input-res", "96x64", "--fps", "30", "--bframes", "0", "--keyint", "3",
                                 "--slice-max-size", "200", "-o", dir_.Path("in.264"), dir_.Path("in.yuv")});
        ASSERT_EQ(x.exitCode, 0);
        nals_ = SplitAnnexB(ZelTempDir::Contents(dir_.Path("in.264")));
        // SPS, PPS and one slice for each of six pictures would make 8 units; the stream must hold
        // more than that minimum.
        ASSERT_GT(nals_.size(), 8u);
    }
    void TearDown() override
    {
        if (initialized_) ZelH264PayloadUninitialize();
    }

    // The caller owns the buffer and must destruct it. The extra byte is room, not length, and
    // keeps an empty string from asking for a capacity of 0; bitPos goes back to 0 so that parsing
    // starts at the first byte.
    ZelDataBuffer Buffer(const GstBytes &bytes)
    {
        ZelDataBuffer b;
        EXPECT_NE(ZelDataBufferConstruct(&b, bytes.size() + 1, ledger_), nullptr);
        ZelDataBufferWriteBytes(&b, bytes.data(), ZelUint(bytes.size()));
        b.bitPos = 0;
        return b;
    }

    ZelTempDir dir_{"h264rtpgst"};
    ZelLedgerAllocator ledger_;
    std::vector<GstBytes> nals_;
    bool initialized_ = false;
};

TEST_F(H264RtpGst, GStreamersStapAAndFuASplitIntoTheStreamsNalUnits)
{
    // An mtu of 150 lies below the 200-byte slice limit, so larger slices have to be cut into
    // FU-As, while max-stap joins small units into STAP-As. rtpstreampay puts the RFC 4571 length
    // before each packet.
    const zeltest::ProgramResult g = zeltest::RunProgram(
        {"gst-launch-1.0", "-q", "filesrc", "location=" + dir_.Path("in.264"), "!", "h264parse", "!", "rtph264pay", "mtu=150",
         "aggregate-mode=max-stap", "pt=96", "!", "rtpstreampay", "!", "filesink", "location=" + dir_.Path("out.rtp")});
    ASSERT_EQ(g.exitCode, 0);
    const GstBytes stream = ZelTempDir::Contents(dir_.Path("out.rtp"));
    ZelRtpStreamFramer framer;
    ASSERT_NE(ZelRtpStreamFramerConstruct(&framer, true, ledger_), nullptr);
    Packets packets;
    ASSERT_TRUE(framer.baseFramer.dataReceived(&framer.baseFramer, framer.baseFramer.owner,
                                               reinterpret_cast<const ZelUint8 *>(stream.data()), ZelUint(stream.size()), false,
                                               Packets::Callback, &packets));
    ZelRtpStreamFramerDestruct(&framer);
    ASSERT_FALSE(packets.list.empty());

    std::vector<GstBytes> got;
    // Lives outside the loop because the fragments of one unit are spread over several packets.
    GstBytes fu;
    int staps = 0, fus = 0;
    for (const GstBytes &p : packets.list) {
        // Twelve bytes of fixed RTP header and at least one byte of payload.
        ASSERT_GE(p.size(), 13u);
        // The low four bits of the first byte count the CSRC entries of four bytes each: 0x80
        // gives 12, 0x82 would give 20.
        const std::size_t head = 12 + 4 * (p[0] & 0x0F); // no extension from rtph264pay
        ZelDataBuffer payload = Buffer(p.substr(head));
        bool intra = false;
        switch (ZelH264RtpPacketGetType(&payload)) {
        case ZEL_H264PACKETTYPE_StapA: {
            ++staps;
            ZelVector_ZelDataBuffer v;
            ZelVector_ZelDataBufferConstruct(&v, ledger_);
            ASSERT_TRUE(ZelH264RtpPacketParseStapA(&payload, &v));
            for (const ZelDataBuffer *n = v.begin; n != v.end; ++n) {
                got.emplace_back(reinterpret_cast<const char *>(n->data), n->length);
                // One IDR slice or parameter set among the units is enough to make the whole
                // STAP-A count as intra.
                intra = intra || NalType(got.back()) == 5 || NalType(got.back()) == 7 || NalType(got.back()) == 8;
            }
            ZelVector_ZelDataBufferDestruct(&v);
            break;
        }
        case ZEL_H264PACKETTYPE_FuA: {
            ++fus;
            ZelDataBuffer frag;
            ZelDataBufferConstruct(&frag, 0, nullptr);
            ZelBool s = false, e = false;
            ZelUint8 nalHeader = 0;
            ASSERT_TRUE(ZelH264RtpPacketParseFuA(&payload, &frag, &s, &e, &nalHeader));
            // A FU-A does not carry the unit's header byte; the parser rebuilds it from the
            // indicator and the FU header. Indicator 0x7C with FU header 0x85 gives 0x65, which
            // has to stand before the first fragment's bytes.
            if (s) fu.assign(1, static_cast<char>(nalHeader));
            fu.append(reinterpret_cast<const char *>(frag.data), frag.length);
            if (e) got.push_back(fu);
            // Every fragment of an IDR slice counts, not just the first, as the type is in each FU
            // header. Types 7 and 8 are left out here, which relies on the parameter sets being
            // small enough to travel whole.
            intra = (nalHeader & 0x1F) == 5;
            ZelDataBufferDestruct(&frag);
            break;
        }
        default:
            // A single NAL unit packet: the payload is the unit, header byte included.
            got.push_back(p.substr(head));
            intra = NalType(got.back()) == 5 || NalType(got.back()) == 7 || NalType(got.back()) == 8;
        }
        EXPECT_EQ(ZelH264RtpPacketContainsIntraOrParameterSet(&payload), intra);
        ZelDataBufferDestruct(&payload);
    }
    // Without these two counts the comparison below could pass on a stream of single NAL unit
    // packets, with neither parser used.
    EXPECT_GT(staps, 0);
    EXPECT_GT(fus, 0);
    EXPECT_EQ(got, nals_);
}

TEST_F(H264RtpGst, OurStapAReadByGStreamerGivesBackTheSameNalUnits)
{
    // Access units: the non-VCL units before a picture's first slice belong to it; a slice whose
    // first_mb_in_slice is 0 (its first coded bit 1) starts a picture.
    std::vector<std::vector<GstBytes>> units;
    bool lastVcl = false;
    for (const GstBytes &n : nals_) {
        const bool vcl = NalType(n) == 1 || NalType(n) == 5;
        const bool firstSlice = vcl && (static_cast<unsigned char>(n[1]) & 0x80) != 0;
        // With SPS, PPS, IDR slice, IDR slice, P slice, the SPS opens the first access unit, the
        // PPS and both IDR slices join it, and the P slice opens the second because it follows a
        // slice and starts a picture. A non-VCL unit after a slice opens a new one too.
        if (units.empty() || (lastVcl && (!vcl || firstSlice))) units.emplace_back();
        units.back().push_back(n);
        lastVcl = vcl;
    }
    EXPECT_EQ(units.size(), 6u);
    // Each access unit as STAP-As of at most 300 bytes, one unit alone where it does not fit.
    ZelRtpStreamFramer framer;
    ASSERT_NE(ZelRtpStreamFramerConstruct(&framer, true, ledger_), nullptr);
    StringSink sink;
    unsigned seq = 1000, timestamp = 90000, stapCount = 0;
    for (const auto &au : units) {
        std::vector<GstBytes> payloads;
        std::vector<GstBytes> group;
        // Counts the STAP-A header byte; each unit then adds its own length and two bytes for its
        // size field.
        std::size_t groupSize = 1;
        auto flush = [&]() {
            if (group.empty()) return;
            ZelVector_ZelDataBuffer v;
            ZelVector_ZelDataBufferConstruct(&v, ledger_);
            for (const GstBytes &n : group) {
                ZelDataBuffer b = Buffer(n);
                ASSERT_TRUE(ZelVector_ZelDataBufferPushBack(&v, &b));
                // The vector keeps its own hold on the bytes, so the local buffer can go before
                // the STAP-A is built.
                ZelDataBufferDestruct(&b);
            }
            ZelDataBuffer out;
            ZelDataBufferConstruct(&out, 0, ledger_);
            ASSERT_TRUE(ZelH264RtpPacketBuildStapA(&v, &out, ledger_));
            EXPECT_EQ(ZelH264RtpPacketGetType(&out), ZEL_H264PACKETTYPE_StapA);
            payloads.emplace_back(reinterpret_cast<const char *>(out.data), out.length);
            ++stapCount;
            ZelDataBufferDestruct(&out);
            ZelVector_ZelDataBufferDestruct(&v);
            group.clear();
            groupSize = 1;
        };
        for (const GstBytes &n : au) {
            // Units of 180 and 110 bytes bring the size to 183 and then 295; a third of 10 would
            // make 307, so the first two are sent off before it starts a new group.
            if (groupSize + 2 + n.size() > 300) flush();
            // True from 298 bytes on. Any group was flushed by the line above, so the lone unit
            // keeps its place in the order.
            if (1 + 2 + n.size() > 300) {
                payloads.push_back(n);
                continue;
            }
            group.push_back(n);
            groupSize += 2 + n.size();
        }
        flush();
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            GstBytes h(12, '\0');
            h[0] = static_cast<char>(0x80);
            // Payload type 96, with the marker bit on the last packet of the access unit.
            h[1] = static_cast<char>(96 | (i + 1 == payloads.size() ? 0x80 : 0));
            h[2] = static_cast<char>(seq >> 8);
            h[3] = static_cast<char>(seq);
            // Big-endian, as RTP wants it: 90000 is written as 00 01 5F 90.
            for (int k = 0; k < 4; ++k) h[4 + k] = static_cast<char>(timestamp >> (24 - 8 * k));
            // First byte of the SSRC, the same in every packet so that they form one stream.
            h[8] = 0x12;
            const ZelGatherBuffer parts[2] = {{h.data(), 12}, {payloads[i].data(), ZelUint(payloads[i].size())}};
            ASSERT_TRUE(framer.baseFramer.sendData(&framer.baseFramer, framer.baseFramer.owner, parts, 2, true,
                                                   StringSink::Send, &sink));
            ++seq;
        }
        // One frame at 30 per second on the 90 kHz clock. All packets of an access unit share a
        // timestamp, while seq moves on with each packet.
        timestamp += 3000;
    }
    ZelRtpStreamFramerDestruct(&framer);
    EXPECT_GT(stapCount, 0u);
    {
        // The inner scope closes the file before GStreamer reads it.
        std::ofstream f(dir_.Path("ours.rtp"), std::ios::binary);
        f << sink.bytes;
    }
    // The file says nothing of its contents, so the caps have to name the media, clock rate,
    // encoding and payload type. The byte-stream format at the far end brings back the start codes
    // that SplitAnnexB needs.
    const zeltest::ProgramResult g = zeltest::RunProgram(
        {"gst-launch-1.0", "-q", "filesrc", "location=" + dir_.Path("ours.rtp"), "!",
         "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264,payload=96", "!", "rtpstreamdepay", "!",
         "rtph264depay", "!", "h264parse", "!", "video/x-h264,stream-format=byte-stream,alignment=nal", "!", "filesink",
         "location=" + dir_.Path("back.264")});
    ASSERT_EQ(g.exitCode, 0);
    std::vector<GstBytes> back;
    for (const GstBytes &n : SplitAnnexB(ZelTempDir::Contents(dir_.Path("back.264"))))
        if (NalType(n) != 9) back.push_back(n); // access unit delimiters that the parser adds
    EXPECT_EQ(back, nals_);
}

} // namespace
