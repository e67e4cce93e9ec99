// What the tests of the H.264 SVC decoder plug-in share: the plug-in made through its table over a
// camera source on the client's own receiver, packets handed to it as the receiver hands them (the
// receiver withdraws a packet's NACK before passing it on), a bounded wait until every task the
// plug-in queued has ended, our encoder plug-in's payloads for a number of frames as RTP packets,
// and payloads rebuilt from NAL units with the payload module's builders (STAP-A, PACSI) or cut
// into FU-A fragments.
#ifndef ZEL_TESTS_COMMON_H264_DECODER_PLUG_IN_TEST_KIT_H
#define ZEL_TESTS_COMMON_H264_DECODER_PLUG_IN_TEST_KIT_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelTimeInternal.h"
#include "Utils/ZelBitstreamInline.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugIn.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugIn_test.h"
#include "common/ZelDecoderPlugInDriver.h"
#include "client/ZelClientVideoHost.h"
#include "common/ZelH264RtpGate.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace zeltest {

// One RTP packet for the decoder plug-in.
struct H264Packet {
    ZelUint16 seq;
    ZelUint32 ts;
    bool marker;
    std::string payload;
};

struct H264PlugInModule : DecoderPlugInModule {
    H264PlugInModule() : DecoderPlugInModule(ZelH264SvcPlugInInitialize, ZelH264SvcPlugInUninitialize) {}
};

// What the plug-in's test suites stand on: the module, the client video host and the log of every decoder
// plug-in's suite, and a clock that stands still (the packet and display age checks must not
// depend on the machine's load).
class H264DecoderPlugInTest : public DecoderPlugInTest<H264PlugInModule> {
protected:
    explicit H264DecoderPlugInTest(const char *logFilter) : DecoderPlugInTest(logFilter) {}

    VirtualClock clock;
};

// The plug-in over a camera source; the client video host must outlive it.
class H264DecoderUnderTest : public DecoderPlugInDriver {
public:
    explicit H264DecoderUnderTest(const char *payloadName = "H264-SVC", ZelAllocator *allocator = ZelAllocatorGetDefault())
        : DecoderPlugInDriver(ZelH264SvcDecoderPlugInGet(), ZelH264SvcPlugInInitialize, ZelH264SvcPlugInUninitialize,
                              payloadName, allocator)
    {
    }
    ZelH264SvcDecoderPlugIn *get() { return reinterpret_cast<ZelH264SvcDecoderPlugIn *>(x_); }

    bool Send(const H264Packet &packet) { return SendBytes(packet.seq, packet.ts, packet.marker, packet.payload.data(), packet.payload.size()); }
    bool SendAll(const std::vector<H264Packet> &packets)
    {
        bool all = true;
        for (const H264Packet &p : packets) all = Send(p) && all;
        return all;
    }
};

// Our encoder plug-in's payloads for frames 0 .. frames - 1 of the moving pattern, encoded
// synchronously, as RTP packets numbered from firstSeq with timestamps from firstTs on (each
// frame's increment added). setup configures the encoder first (false fails the test).
inline std::vector<H264Packet> EncodeH264Packets(ClientVideoHost &host, const char *payloadName, int frames,
                                                 ZelUint32 width, ZelUint32 height, ZelUint16 firstSeq = 100,
                                                 ZelUint32 firstTs = 90000,
                                                 const std::function<bool(H264PlugInUnderTest &)> &setup = {})
{
    std::vector<H264Packet> out;
    const std::size_t before = host.sent.size();
    {
        // Time stands still while the frames are encoded (unless the test runs a clock of its
        // own): the encoder's reactions to slow encoding (graceful degradation, dropped frames)
        // would otherwise make the stream depend on the machine's load.
        static std::atomic<ZelTime> frozen{0};
        frozen.store(ZelTimeGetCurrentMonotonicTime());
        const ZelTimeMonotonicSource previous = ZelTimeSetMonotonicSource_([] { return frozen.load(); });
        if (previous != nullptr) ZelTimeSetMonotonicSource_(previous);
        struct Restore {
            bool own;
            ~Restore()
            {
                if (own) ZelTimeSetMonotonicSource_(nullptr);
            }
        } restore{previous == nullptr};
        H264PlugInUnderTest encoder(payloadName);
        if (!encoder.ok()) {
            ADD_FAILURE() << "no encoder plug-in";
            return out;
        }
        encoder.Synchronous();
        if ((setup && !setup(encoder)) || !encoder.Settle()) {
            ADD_FAILURE() << "encoder configuration refused";
            return out;
        }
        for (int n = 0; n < frames; ++n)
            if (!encoder.Send(width, height, n)) ADD_FAILURE() << "frame " << n << " refused";
    }
    ZelUint16 seq = firstSeq;
    ZelUint32 ts = firstTs;
    for (std::size_t i = before; i < host.sent.size(); ++i) {
        const ClientVideoHost::Sent &s = host.sent[i];
        if (i > before) ts += s.info.timestampIncrement;
        out.push_back({seq++, ts, s.info.marker != 0, PayloadBytes(s)});
    }
    host.sent.resize(before);
    return out;
}

// One SVC layer of temporal mode 4 (four frames a TL0 period) for EncodeH264Packets.
inline bool H264SvcTemporalLayers(H264PlugInUnderTest &encoder)
{
    ZelVideoOperatingMode mode;
    if (ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed,
                                       ZelVideoOperatingModeLevelLow, ZelVideoOperatingModeLevelMed,
                                       ZelAllocatorGetDefault()) == nullptr)
        return false;
    const bool ok = ZelH264SvcEncoderPlugInSetOperatingMode(encoder.get(), &mode) != 0;
    ZelVideoOperatingModeDestruct(&mode);
    return ok;
}

// A STAP-A of the NAL units (the payload module's builder).
inline std::string H264StapA(const std::vector<std::string> &units)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelVector_ZelDataBuffer v;
    ZelVector_ZelDataBufferConstruct(&v, a);
    for (const std::string &u : units) {
        ZelDataBuffer b;
        ZelDataBufferConstruct(&b, u.size(), a);
        ZelDataBufferWriteBytes(&b, u.data(), ZelUint(u.size()));
        b.bitPos = 0;
        EXPECT_TRUE(ZelVector_ZelDataBufferPushBack(&v, &b));
        ZelDataBufferDestruct(&b);
    }
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, a);
    std::string bytes;
    if (ZelH264RtpPacketBuildStapA(&v, &out, a)) bytes.assign(reinterpret_cast<const char *>(out.data), out.length);
    else ADD_FAILURE() << "STAP-A not built";
    ZelDataBufferDestruct(&out);
    ZelVector_ZelDataBufferDestruct(&v);
    return bytes;
}

// A STAP-A written byte by byte, for layouts the payload module's builder refuses (a PACSI unit
// other than first).
inline std::string H264RawStapA(const std::vector<std::string> &units)
{
    std::string out(1, '\x78');
    for (const std::string &u : units) out += std::string{char(u.size() >> 8), char(u.size() & 0xff)} + u;
    return out;
}

// A PACSI unit (no aggregated units) for the layer of a header with the given flags and indices.
inline std::string H264PacsiUnit(ZelUint8 tid, ZelUint8 did, ZelUint8 qid, bool idr, bool y, bool s, bool e,
                                 ZelUint8 tl0 = 0, ZelUint16 idrPicId = 0)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelH264SvcPacsi pacsi;
    ZelH264SvcPacsiConstruct(&pacsi, a);
    pacsi.header.nal_ref_idc = 3;
    pacsi.header.idr_flag = idr;
    pacsi.header.temporal_id = tid;
    pacsi.header.dependency_id = did;
    pacsi.header.quality_id = qid;
    pacsi.header.output_flag = 1;
    pacsi.header.no_inter_layer_pred_flag = did == 0 && qid == 0;
    pacsi.X = 1;
    pacsi.Y = y;
    pacsi.S = s;
    pacsi.E = e;
    pacsi.TL0PICIDX = tl0;
    pacsi.IDRPICID = idrPicId;
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, a);
    std::string bytes;
    if (ZelH264SvcRtpPacketBuildPacsi(&pacsi, &out, a)) bytes.assign(reinterpret_cast<const char *>(out.data), out.length);
    else ADD_FAILURE() << "PACSI not built";
    ZelDataBufferDestruct(&out);
    ZelH264SvcPacsiDestruct(&pacsi);
    return bytes;
}

// A NAL unit cut into FU-A payloads of at most `piece` bytes of its body each (S on the first,
// E on the last).
inline std::vector<std::string> H264FuA(const std::string &nal, std::size_t piece)
{
    std::vector<std::string> out;
    const auto indicator = char((nal[0] & 0xE0) | 28);
    for (std::size_t at = 1; at < nal.size(); at += piece) {
        const bool first = at == 1, last = at + piece >= nal.size();
        const auto fuHeader = char((first ? 0x80 : 0) | (last ? 0x40 : 0) | (nal[0] & 0x1f));
        out.push_back(std::string{indicator, fuHeader} + nal.substr(at, piece));
    }
    return out;
}

// An SEI NAL unit of messages that the writers put (each writes its payloadSize and payload
// behind the payloadType byte written here), with the trailing bits and emulation prevention.
inline std::string H264SeiNal(const std::vector<std::pair<ZelUint8, std::function<void(ZelBitstream *)>>> &messages)
{
    std::vector<ZelUint8> buf(64 * 1024, 0);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, buf.data(), ZelUint(buf.size()), 0);
    ZelH264HighLevelPutNalHeader(&bs, 0, 6);
    for (const auto &[type, write] : messages) {
        ZelPutBits(&bs, type, 8);
        write(&bs);
    }
    ZelPutOneBit(&bs, 1);
    if (bs.lastByteBit != 0) ZelPutBits(&bs, 0, 8u - bs.lastByteBit);
    bs.escapePos = 1; // after the header byte
    bs.zeroRun = 0;
    EXPECT_EQ(ZelH264HighLevelInsertEmulationPrevention(&bs), ZEL_H264_STATUS_Success);
    return std::string(reinterpret_cast<const char *>(buf.data()), bs.bytePos);
}

// The SPS unit rewritten with a VUI whose aspect ratio is the extended one, sarWidth:sarHeight
// (the rest of the SPS as it was).
inline std::string H264SpsWithSar(const std::string &sps, ZelUint16 sarWidth, ZelUint16 sarHeight)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelDataBuffer in, rbsp;
    ZelDataBufferConstruct(&in, sps.size(), a);
    ZelDataBufferWriteBytes(&in, sps.data(), ZelUint(sps.size()));
    in.bitPos = 0;
    ZelDataBufferConstruct(&rbsp, sps.size(), a);
    rbsp.length = 0;
    ZelUint8 nri = 0, type = 0, more = 0;
    ZelH264Sps parsed{};
    bool ok = ZelH264HighLevelGetRbspFromDataBuffer(&in, &rbsp, &nri, &type, &more, false) == ZEL_H264_STATUS_Success;
    if (ok) {
        ZelBitstream r;
        ZelBitstreamConstruct(&r, rbsp.data, ZelUint(rbsp.length), 0);
        ZelUint bits = 0;
        ok = ZelH264HighLevelGetSpsRbsp(&r, &parsed, false, &bits) == ZEL_H264_SPS_STATUS_Ok;
    }
    ZelDataBufferDestruct(&rbsp);
    ZelDataBufferDestruct(&in);
    if (!ok) {
        ADD_FAILURE() << "SPS not read";
        return sps;
    }
    parsed.vui_parameters_present_flag = 1;
    parsed.vui.aspect_ratio_info_present_flag = 1;
    parsed.vui.aspect_ratio_idc = 255;
    parsed.vui.sar_width = sarWidth;
    parsed.vui.sar_height = sarHeight;
    std::vector<ZelUint8> buf(4096, 0);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, buf.data(), ZelUint(buf.size()), 0);
    EXPECT_NE(ZelH264HighLevelPutSps(&bs, &parsed, false), 0u);
    if (bs.lastByteBit != 0) ZelPutBits(&bs, 0, 8u - bs.lastByteBit);
    bs.escapePos = 1; // after the header byte
    bs.zeroRun = 0;
    EXPECT_EQ(ZelH264HighLevelInsertEmulationPrevention(&bs), ZEL_H264_STATUS_Success);
    return std::string(reinterpret_cast<const char *>(buf.data()), bs.bytePos);
}

} // namespace zeltest

#endif
