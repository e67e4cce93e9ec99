// Our AVC-mode payloads against GStreamer: frames of our encoder packetised in single NAL unit
// mode and in non-interleaved mode (parameter sets sharing a STAP-A), each payload behind a 12-byte RTP header (payload type 96, timestamps from our increments, the
// marker as packetisation sets it) and framed per RFC 4571, go through rtpstreamdepay,
// rtph264depay, h264parse and avdec_h264 and must give the very frames ffmpeg decodes from the
// Annex B concatenation of the same NAL units. In SVC mode (prefix NAL units, PACSI) our payload
// parser takes the NAL units out of the payloads again, PACSI dropped, and ffmpeg, which skips
// the prefix NAL units, must decode the base layer as it decodes the plain stream; so must
// GStreamer from the payloads themselves, every slice in a STAP-A led by PACSI (with slices of
// the full budget, a slice too large for its prefix in a STAP-A of its own PACSI unit). With a second
// layer (scalable slices built with valid SVC headers, which ffmpeg skips as well) every unit
// handed to the packetiser must come out of the payloads in order, each layer's packets led by
// the PACSI unit of that layer, and the base must still decode as the plain stream.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Video/H264/Payload/ZelH264Rtp.h"
#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPacketiser.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInRules.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelH264RtpGate.h"
#include "common/ZelVideoPictureKit.h"

namespace {

constexpr ZelUint32 kGateWidth = 176, kGateHeight = 144, kGateFrames = 8;

// Our packetiser's payloads into the RTP stream of the gate, the frame's increment with its first.
struct GateRtpSender {
    explicit GateRtpSender(ZelAllocator *allocator) : rtp(allocator) {}
    static ZelUint32 Send(void *context, const ZelDataBuffer *payload, const ZelH264SvcPayloadFlags *flags)
    {
        auto *self = static_cast<GateRtpSender *>(context);
        EXPECT_LE(payload->length, 1200u);
        self->rtp.Add(payload->data, payload->length, flags->marker != 0, self->pendingIncrement);
        self->pendingIncrement = 0;
        return 12 + payload->length;
    }
    zeltest::H264RtpStream rtp;
    ZelUint32 pendingIncrement = 0;
};

// Runs its action when the scope ends, so that an assertion that stops the test midway still
// gives the encoder's blocks back to the ledger.
struct GateAtExit {
    std::function<void()> action;
    ~GateAtExit() { action(); }
};

class H264SvcEncoderPlugInGst : public testing::Test {
protected:
    void SetUp() override
    {
        ZEL_REQUIRE_H264_GATE_PEERS();
        ASSERT_TRUE(ZelH264EncoderInitialize());
        ASSERT_TRUE(ZelH264SvcPlugInInitialize());
        initialized_ = true;
    }
    void TearDown() override
    {
        if (!initialized_) return;
        ZelH264SvcPlugInUninitialize();
        ZelH264EncoderUninitialize();
    }
    ZelTempDir dir_{"h264plugingst"};
    ZelLedgerAllocator ledger_;
    bool initialized_ = false;
};

// Helper buffers of NAL units for the packetiser, kept for one frame.
struct GateNalBuffers {
    explicit GateNalBuffers(ZelAllocator *allocator) { ZelVector_ZelDataBufferConstruct(&v, allocator); }
    ~GateNalBuffers() { ZelVector_ZelDataBufferDestruct(&v); }
    bool Add(const std::string &n, ZelAllocator *allocator)
    {
        ZelDataBuffer b;
        if (ZelDataBufferConstruct(&b, n.size(), allocator) == nullptr) return false;
        ZelDataBufferWriteBytes(&b, n.data(), ZelUint(n.size()));
        b.bitPos = 0;
        const bool ok = ZelVector_ZelDataBufferPushBack(&v, &b);
        ZelDataBufferDestruct(&b);
        return ok;
    }
    ZelVector_ZelDataBuffer v;
};

// A scalable slice of dependency layer 1 (SVC header, then bytes counting up from seed): what the
// layer above the base adds to a frame, which ffmpeg skips like the prefix NAL units.
std::string GateEnhancementUnit(ZelUint8 temporalId, bool idr, std::size_t size, ZelUint8 seed, ZelAllocator *allocator)
{
    ZelH264SvcNalHeader h{};
    h.nal_ref_idc = 3;
    h.nal_unit_type = 20;
    h.idr_flag = idr ? 1 : 0;
    h.dependency_id = 1;
    h.temporal_id = temporalId;
    h.output_flag = 1;
    ZelDataBuffer b;
    EXPECT_NE(ZelDataBufferConstruct(&b, 8, allocator), nullptr);
    EXPECT_TRUE(ZelH264SvcRtpWriteNalHeader_(&h, &b, allocator));
    std::string out(reinterpret_cast<const char *>(b.data), 4);
    ZelDataBufferDestruct(&b);
    for (std::size_t i = 4; i < size; ++i) out += char(seed + i * 7);
    return out;
}

// layers 2 (SVC only): each frame gets a scalable slice of a layer above the base, and the IDR
// frame's parameter sets a subset SPS of it.
// sliceBudget: the encoder's slices may exceed the maximum payload size (AVC only); 0 is the
// maximum, less the PACSI and prefix units' 40 bytes in SVC mode, where the plug-in tells the
// encoder that overhead.
void H264SvcEncoderPlugInGstRun(ZelTempDir &dir_, ZelLedgerAllocator &ledger_, ZelInt32 mode, bool svc = false,
                                ZelUint32 layers = 1, ZelUint32 sliceBudget = 0)
{
    if (sliceBudget == 0) sliceBudget = svc ? 1200 - 40 : 1200;
    ASSERT_EQ(zeltest::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                                   "testsrc2=size=176x144:rate=30", "-frames:v", std::to_string(kGateFrames), "-pix_fmt",
                                   "yuv420p", "-f", "rawvideo", "-y", dir_.Path("in.yuv")})
                  .exitCode,
              0);
    const std::string yuv = ZelTempDir::Contents(dir_.Path("in.yuv"));
    const std::size_t frameBytes = kGateWidth * kGateHeight * 3 / 2;
    ASSERT_EQ(yuv.size(), frameBytes * kGateFrames);

    ZelH264EncoderConfig cfg{};
    ASSERT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, ledger_), nullptr);
    GateAtExit cfgAtExit{[&] { ZelH264EncoderConfigDestruct(&cfg); }};
    ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 0), 0u); // one layer: AVC
    ASSERT_EQ(ZelH264EncoderConfigSetResolution(&cfg, kGateWidth, kGateHeight), 0u);
    ZelH264EncoderConfigSetMaxThreads(&cfg, 1);
    zeltest::EditH264Config(&cfg)->annexB = true;
    auto *q = zeltest::EditH264Quality(&cfg, 0, 0);
    q->entropyCodingMode = ZelVideoEntropyCodingModeCavlc;
    q->transformSelection = ZelVideoTransformSelection_4x4Only;
    q->profileIdc = 66;
    ZelH264Encoder e{};
    ASSERT_NE(ZelH264EncoderConstruct(&e, &cfg, ledger_), nullptr);
    GateAtExit encoderAtExit{[&] { ZelH264EncoderDestruct(&e); }};
    ZelH264EncoderSetFrameRate(&e, 30);
    ZelH264EncoderSetTargetBitRate(&e, 600);

    std::vector<std::string> paramSets;
    {
        ZelDataBuffer sps{}, ppss[ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER]{};
        ASSERT_NE(ZelDataBufferConstruct(&sps, ZEL_H264_ENC_PARAM_SET_BYTES, ledger_), nullptr);
        for (ZelDataBuffer &b : ppss) ASSERT_NE(ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, ledger_), nullptr);
        ZelUint count = 0;
        EXPECT_EQ(ZelH264EncoderGetSps(&e, 0, &sps), 0u);
        EXPECT_EQ(ZelH264EncoderGetPpss(&e, 0, ppss, &count), 0u);
        std::string bytes(reinterpret_cast<const char *>(sps.data), sps.length);
        for (ZelUint k = 0; k < count; ++k) bytes.append(reinterpret_cast<const char *>(ppss[k].data), ppss[k].length);
        paramSets = zeltest::SplitAnnexB(bytes);
        ZelDataBufferDestruct(&sps);
        for (ZelDataBuffer &b : ppss) ZelDataBufferDestruct(&b);
    }
    ASSERT_GE(paramSets.size(), 2u);
    if (layers == 2) paramSets.push_back(std::string("\x6f\x53\x00\x1e\xab\xcd", 6)); // a subset SPS
    std::string sent; // SVC: the NAL units handed to the packetiser, Annex B, in order

    GateRtpSender sender(ledger_);
    ASSERT_TRUE(sender.rtp.ok);
    std::string annexB;
    ZelInt64 previous = ZEL_H264SVC_NO_PREVIOUS_SAMPLE;
    std::size_t coded = 0, payloadsBefore = 0;
    for (std::size_t f = 0; f < kGateFrames; ++f) {
        SCOPED_TRACE(f);
        const char *p = yuv.data() + f * frameBytes;
        ZelVideoFrame frame{};
        ASSERT_TRUE(zeltest::MakeI420FromPacked(&frame, kGateWidth, kGateHeight, p));
        zeltest::SliceOutput slices(ledger_, sliceBudget);
        ZelInt32 types[1] = {0};
        const ZelUint status = ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zeltest::SliceOutput::Get,
                                                                  &zeltest::SliceOutput::Deliver, &slices, nullptr);
        ZelVideoFrameDestruct(&frame);
        ASSERT_EQ(status, 0u);
        if (slices.slices.empty()) continue; // dropped by graceful degradation: nothing to send
        ++coded;
        const bool idr = e.sqLyrs[0]->idrFlag != 0;
        std::vector<std::string> nals = idr ? paramSets : std::vector<std::string>{};
        for (const std::string &n : zeltest::SplitAnnexB(slices.Picture())) nals.push_back(n);
        for (const std::string &n : nals) annexB += std::string("\0\0\0\1", 4) + n;

        ZelH264SvcEncoderPlugInAdvanceSampleTime_(&previous, ZelInt64(f) * 1000000000 / 30, 90000,
                                                  &sender.pendingIncrement);
        GateNalBuffers leading(ledger_), slicesOfFrame(ledger_);
        bool made = true;
        for (const std::string &n : paramSets) made = made && leading.Add(n, ledger_);
        for (std::size_t k = idr ? paramSets.size() : 0; k < nals.size(); ++k) made = made && slicesOfFrame.Add(nals[k], ledger_);
        ASSERT_TRUE(made);
        ZelH264SvcPacketiser packetiser;
        ZelH264SvcPacketiserConstruct(&packetiser, &GateRtpSender::Send, &sender, ledger_);
        GateNalBuffers prefix(ledger_);
        if (svc) {
            ZelDataBuffer b{};
            ASSERT_NE(ZelDataBufferConstruct(&b, 16, ledger_), nullptr);
            EXPECT_EQ(ZelH264EncoderGetPrefixNal(&e, &b), 0u);
            const std::vector<std::string> n = zeltest::SplitAnnexB(std::string(reinterpret_cast<const char *>(b.data), b.length));
            ZelDataBufferDestruct(&b);
            ASSERT_EQ(n.size(), 1u);
            ASSERT_EQ(n[0][0] & 0x1f, 14);
            ASSERT_TRUE(prefix.Add(n[0], ledger_));
            ZelH264SvcLeadingInfo info{};
            info.isIntra = idr;
            info.temporalId = ZelUint8(ZelH264EncoderGetLayerTemporalId(&e, 0));
            info.tl0PicIdx = ZelUint8(ZelH264EncoderGetLayerTl0PicIdx(&e, 0));
            info.idrPicId = ZelH264EncoderGetLayerIdrPicId(&e, 0);
            EXPECT_TRUE(ZelH264SvcPacketiserStartLayers(&packetiser, mode, true, 1200, 1, layers, &info,
                                                        idr ? &leading.v : nullptr));
            if (idr)
                for (const std::string &n : paramSets) sent += std::string("\0\0\0\1", 4) + n;
        } else {
            EXPECT_TRUE(ZelH264SvcPacketiserStartFrame(&packetiser, mode, true, 1200, 1, idr, idr ? &leading.v : nullptr));
        }
        for (const ZelDataBuffer *n = slicesOfFrame.v.begin; n != slicesOfFrame.v.end; ++n) {
            const bool last = n + 1 == slicesOfFrame.v.end;
            EXPECT_TRUE(svc ? ZelH264SvcPacketiserAddSvcSlice(&packetiser, prefix.v.begin, n, last, last ? 1 : 0)
                            : ZelH264SvcPacketiserAddSlice(&packetiser, n, last, last ? 1 : 0));
            if (svc)
                for (const ZelDataBuffer *u : {static_cast<const ZelDataBuffer *>(prefix.v.begin), n})
                    sent += std::string("\0\0\0\1", 4) + std::string(reinterpret_cast<const char *>(u->data), u->length);
        }
        if (layers == 2) {
            GateNalBuffers enhancement(ledger_);
            const std::string unit = GateEnhancementUnit(ZelUint8(ZelH264EncoderGetLayerTemporalId(&e, 0)), idr,
                                                         300 + 150 * (f % 5), ZelUint8(f), ledger_);
            ASSERT_TRUE(enhancement.Add(unit, ledger_));
            ZelH264SvcLayerSlice s{};
            s.sLyr = 1;
            s.idrPicId = ZelH264EncoderGetLayerIdrPicId(&e, 0);
            s.slice = enhancement.v.begin;
            s.last = true;
            s.threadsCompleted = 1;
            EXPECT_TRUE(ZelH264SvcPacketiserAddLayerSlice(&packetiser, &s));
            sent += std::string("\0\0\0\1", 4) + unit;
        }
        EXPECT_TRUE(ZelH264SvcPacketiserIsIdle(&packetiser));
        ZelH264SvcPacketiserDestruct(&packetiser);
        // In single NAL unit mode one payload per NAL unit; the marker on the frame's last alone.
        if (mode == 0) {
            EXPECT_EQ(sender.rtp.markers.size() - payloadsBefore, nals.size());
        }
        ASSERT_GT(sender.rtp.markers.size(), payloadsBefore);
        for (std::size_t i = payloadsBefore; i < sender.rtp.markers.size(); ++i)
            EXPECT_EQ(sender.rtp.markers[i], i + 1 == sender.rtp.markers.size());
        payloadsBefore = sender.rtp.markers.size();
    }
    ASSERT_GE(coded, 2u);
    EXPECT_EQ(sender.rtp.stapAs > 0, mode != 0); // the parameter sets share a STAP-A outside mode 0
    EXPECT_EQ(sender.rtp.fuAs > 0, sliceBudget > 1200); // slices over the maximum go in fragments
    // The largest unit a STAP-A takes behind a PACSI unit (header byte, two 2-byte size fields).
    const std::size_t ledRoom = 1200 - 1 - 2 - ZEL_H264SVC_PACSI_BYTES - 2;
    for (std::size_t i = 1; i < sender.rtp.frameTimestamps.size(); ++i)
        EXPECT_EQ(sender.rtp.frameTimestamps[i] - sender.rtp.frameTimestamps[i - 1], 3000u);

    {
        std::ofstream es(dir_.Path("ours.264"), std::ios::binary);
        es << annexB;
    }
    if (svc) {
        std::size_t prefixes = 0;
        const std::string depacketised = zeltest::DepacketiseH264(sender.rtp.payloads, ledger_, &prefixes);
        EXPECT_TRUE(depacketised == sent); // every unit handed over comes out, in order, byte for byte
        {
            std::ofstream out(dir_.Path("svc.264"), std::ios::binary);
            out << depacketised;
        }
        if (layers == 2) { // a payload of each layer per frame, each led by the PACSI unit of its layer
            std::size_t ofLayer[2] = {0, 0};
            for (const std::string &p : sender.rtp.payloads) {
                ASSERT_GT(p.size(), 6u);
                ASSERT_EQ(p[3] & 0x1f, 30);
                ++ofLayer[(ZelUint8(p[5]) >> 4) & 7];
            }
            EXPECT_EQ(ofLayer[1], coded);
            EXPECT_GE(ofLayer[0], coded);
        }
        EXPECT_GE(prefixes, coded); // a prefix NAL unit before every slice
        std::size_t ownPacsi = 0; // slices in a STAP-A of their own PACSI unit, their prefix ahead
        for (const std::string &p : sender.rtp.payloads) {
            if ((p[0] & 0x1f) != 24) { // a slice too large to go behind a PACSI unit
                EXPECT_GT(p.size(), ledRoom);
                continue;
            }
            const std::vector<std::string> units = zeltest::PayloadNals(p, ledger_);
            ASSERT_GE(units.size(), 2u);
            EXPECT_EQ(units[0][0] & 0x1f, 30); // every STAP-A led by PACSI
            const int second = units[1][0] & 0x1f;
            ownPacsi += units.size() == 2 && (second == 1 || second == 5);
        }
        if (sliceBudget > 1200 - 40) {
            EXPECT_GT(ownPacsi, 0u);
        }
        for (const char *name : {"ours", "svc"})
            ASSERT_EQ(zeltest::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i",
                                           dir_.Path(std::string(name) + ".264"), "-pix_fmt", "yuv420p", "-f",
                                           "rawvideo", "-y", dir_.Path(std::string(name) + ".yuv")})
                          .exitCode,
                      0);
        const std::string plain = ZelTempDir::Contents(dir_.Path("ours.yuv"));
        EXPECT_EQ(plain.size(), coded * frameBytes);
        EXPECT_TRUE(ZelTempDir::Contents(dir_.Path("svc.yuv")) == plain);
        EXPECT_TRUE(zeltest::RunGstH264(dir_, sender.rtp.stream) == plain) << "GStreamer from our payloads";
        return;
    }
    const std::string viaGst = zeltest::RunGstH264(dir_, sender.rtp.stream);
    ASSERT_EQ(zeltest::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-err_detect", "explode",
                                   "-i", dir_.Path("ours.264"), "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y",
                                   dir_.Path("ffmpeg.yuv")})
                  .exitCode,
              0);
    const std::string viaFfmpeg = ZelTempDir::Contents(dir_.Path("ffmpeg.yuv"));
    EXPECT_EQ(viaFfmpeg.size(), coded * frameBytes);
    EXPECT_EQ(viaGst.size(), viaFfmpeg.size());
    EXPECT_TRUE(viaGst == viaFfmpeg);
}

TEST_F(H264SvcEncoderPlugInGst, SingleNalUnitPayloadsDecodeByGStreamerAsFfmpegDecodesTheStream)
{
    H264SvcEncoderPlugInGstRun(dir_, ledger_, 0);
}

TEST_F(H264SvcEncoderPlugInGst, NonInterleavedPayloadsDecodeByGStreamerAsFfmpegDecodesTheStream)
{
    H264SvcEncoderPlugInGstRun(dir_, ledger_, 1);
}

TEST_F(H264SvcEncoderPlugInGst, SlicesOverTheMaximumGoInFragmentsThatGStreamerJoins)
{
    H264SvcEncoderPlugInGstRun(dir_, ledger_, 1, false, 1, 4000);
}

TEST_F(H264SvcEncoderPlugInGst, SvcBaseLayerPayloadsDecodeByFfmpegAndGStreamerAsThePlainStream)
{
    H264SvcEncoderPlugInGstRun(dir_, ledger_, 1, true);
}

// Slices of the full budget: one that does not fit behind a PACSI unit with its prefix goes in a
// STAP-A of its own PACSI unit (or alone when even that is too large), and GStreamer still reads
// every slice back.
TEST_F(H264SvcEncoderPlugInGst, SvcSlicesOfTheFullBudgetGoLedByTheirOwnPacsiAndDecodeByGStreamer)
{
    H264SvcEncoderPlugInGstRun(dir_, ledger_, 1, true, 1, 1200);
}

TEST_F(H264SvcEncoderPlugInGst, TwoLayerSvcPayloadsCarryEveryUnitAndTheBaseDecodesByFfmpegAsThePlainStream)
{
    H264SvcEncoderPlugInGstRun(dir_, ledger_, 1, true, 2);
}

} // namespace
