// The H.264 SVC encoder plug-in object through its table on the client's own sender: payload names
// and slot values, frames in synchronous and threaded mode with every payload's packet record,
// AVC payloads through GStreamer against ffmpeg, SVC payloads decoded by ffmpeg and our decoder
// against the encoder's reconstruction, resolution and aspect-ratio changes, the configuration
// setters with their refusals, and construction and the first frame under the failing allocator.
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugIn_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncGdHold_test.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "common/ZelH264RtpGate.h"
#include "common/ZelH264SliceDecodeKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTempDir.h"
#include "common/ZelVirtualClock.h"

namespace {

using zeltest::ClientVideoHost;
using zeltest::H264PlugInUnderTest;
using zeltest::kH264FrameNs;

constexpr ZelUint32 kW = 176, kH = 144;
constexpr std::size_t kFrameBytes = kW * kH * 3 / 2;

// The visible I420 bytes of the base layer's reconstruction of the frame just coded.
std::string BaseReconstruction(const ZelH264Encoder *e, ZelUint32 w, ZelUint32 h)
{
    std::string out;
    const ZelVideoCodecImage &img = e->sqLyrs[0]->codedImage->image;
    for (ZelUint32 y = 0; y < h; ++y) out.append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), w);
    for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
        for (ZelUint32 y = 0; y < h / 2; ++y) out.append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), w / 2);
    return out;
}

// Our decoder on both SQ layers of a stream (a loop per layer): each completed picture of the
// layer above, I420.
std::string DecodeTopOfTwoLayers(const std::string &stream, ZelAllocator *allocator)
{
    std::string out;
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    ZelH264DecCfgSetMaxSLyrs(&cfg, 2);
    ZelH264DecCfgSetMaxThreads(&cfg, 1);
    ZelH264Decoder dec{};
    if (ZelH264DecoderConstruct(&dec, &cfg, allocator) != &dec) {
        ADD_FAILURE() << "decoder";
        ZelH264DecCfgDestruct(&cfg);
        return out;
    }
    EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&dec, 2, 2), ZEL_H264_STATUS_Success);
    for (const std::string &nal : zeltest::SplitAnnexB(stream)) {
        ZelDataBuffer b{};
        b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(nal.data()));
        b.length = ZelUint(nal.size());
        ZelUint32 layers = 0;
        EXPECT_EQ(ZelH264DecoderDecode(&dec, &b, 0, 0, &layers), ZEL_H264_STATUS_Success);
        if ((nal[0] & 31) != 20 || layers != 2) continue;
        const ZelVideoCodecImage &img = dec.sLyrData[1]->curPic->image;
        for (ZelUint32 y = 0; y < kH; ++y) out.append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), kW);
        for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
            for (ZelUint32 y = 0; y < kH / 2; ++y) out.append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), kW / 2);
    }
    ZelH264DecoderDestruct(&dec);
    ZelH264DecCfgDestruct(&cfg);
    return out;
}

// One spatial layer, temporal mode 4 in SVC mode.
bool OneSvcLayer(ZelH264SvcEncoderPlugIn *p)
{
    ZelVideoOperatingMode mode;
    if (ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed,
                                       ZelVideoOperatingModeLevelLow, ZelVideoOperatingModeLevelMed,
                                       ZelAllocatorGetDefault()) == nullptr)
        return false;
    const bool ok = ZelH264SvcEncoderPlugInSetOperatingMode(p, &mode) != 0;
    ZelVideoOperatingModeDestruct(&mode);
    return ok;
}

// The packet record of every payload of one frame, as the plug-in must fill it: the increment
// only on the first, the marker only on the last, the intra start only on the first of an intra
// frame (class 0), and the layer tables for the others.
void CheckFrameRecords(const std::vector<ClientVideoHost::Sent> &frame, ZelUint32 increment, bool avc,
                       ZelUint8 temporalId)
{
    ASSERT_FALSE(frame.empty());
    const bool intra = frame[0].info.isIntra != 0;
    EXPECT_EQ(frame[0].info.timestampIncrement, increment);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        SCOPED_TRACE(i);
        const ZelClientEncodedPacketInfo &info = frame[i].info;
        const bool last = i + 1 == frame.size();
        if (i > 0) {
            EXPECT_EQ(info.timestampIncrement, 0u);
        }
        EXPECT_EQ(info.marker != 0, last);
        EXPECT_EQ(info.intraStart != 0, intra && i == 0);
        EXPECT_EQ(info.fecProtect != 0, temporalId <= 1);
        EXPECT_EQ(info.fecEnd != 0, temporalId <= 1 && last);
        EXPECT_EQ(info.cache != 0, !avc && temporalId == 0);
        EXPECT_EQ(info.captureTime, frame[0].info.captureTime);
        EXPECT_EQ(info.sendClass, ZelInt32(ZelVideoEncoderPlugInGetLayerPriority(0, temporalId)));
        EXPECT_EQ(info.sendFlag, info.intraStart ? 0 : ZelVideoEncoderPlugInGetLayerClass(2, 0, temporalId));
        EXPECT_EQ(frame[i].word, ZelUintPtr(0x55));
    }
}

// The PACSI unit that leads an SVC payload (a STAP-A whose first unit has type 30).
ZelH264SvcPacsi LeadingPacsi(const std::string &payload, ZelAllocator *allocator)
{
    ZelH264SvcPacsi pacsi;
    ZelH264SvcPacsiConstruct(&pacsi, allocator);
    const std::vector<std::string> units = zeltest::PayloadNals(payload, allocator);
    EXPECT_EQ(payload[0] & 0x1f, 24);
    if (units.empty() || (units[0][0] & 0x1f) != 30) {
        ADD_FAILURE() << "no PACSI unit leads the payload";
        return pacsi;
    }
    ZelDataBuffer b{};
    b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(units[0].data()));
    b.length = ZelUint(units[0].size());
    EXPECT_NE(ZelH264SvcRtpPacketParsePacsi(&pacsi, &b, allocator), nullptr);
    return pacsi;
}

// The suite runs on a virtual clock, standing unless a test moves it: the plug-in reads the
// monotonic clock for a queued frame's age and for the input frame rate, which sets the encoder's
// frame rate, its temporal layers and its rate control; on a loaded machine's real clock the
// same frames would be coded otherwise.
class H264SvcEncoderPlugIn : public testing::Test {
protected:
    zeltest::VirtualClock clock_;
    ClientVideoHost host_;
    ZelTempDir dir_{"h264plugin"};
};

TEST(H264SvcEncoderPlugInTable, PayloadNamesGiveTheModeAndTheSlotsTheirValues)
{
    ZelUint count = 0;
    const ZelH264SvcEncoderPlugInRegistration *r = ZelH264SvcEncoderPlugInGetRegistrations(&count);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(r[0].payloadName, "H264-SVC");
    EXPECT_STREQ(r[1].payloadName, "H264");
    for (ZelUint i = 0; i < count; ++i) {
        EXPECT_EQ(r[i].clockRate, 90000u);
        EXPECT_EQ(r[i].table, ZelH264SvcEncoderPlugInGet());
    }
    EXPECT_EQ(ZelH264SvcEncoderPlugInFind("VP9"), nullptr);
    EXPECT_EQ(ZelH264SvcEncoderPlugInFind(nullptr), nullptr);

    const struct {
        const char *name;
        bool avc;
    } cases[] = {{"H264", true}, {"h264", true}, {"H264-SVC", false}, {"h264-svc", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZelH264SvcEncoderPlugInFind(c.name), ZelH264SvcEncoderPlugInGet());
        H264PlugInUnderTest p(c.name);
        ASSERT_TRUE(p.ok());
        const ZelVideoEncoderPlugIn *t = p.table();
        EXPECT_EQ(p.get()->encMode, c.avc ? ZEL_H264ENCODINGMODE_Avc : ZEL_H264ENCODINGMODE_Svc);
        EXPECT_EQ(t->isSvc(p.object()) != 0, !c.avc);
        EXPECT_EQ(t->getPacketCacheSize(p.object()), c.avc ? 0u : 1024u);
        EXPECT_EQ(t->reserved21(p.object()), 5);
        EXPECT_EQ(t->getEncodeCapacity(p.object()), 2970u);
        ZelUint32 lo = 0, hi = 0;
        t->getBitRateRange(p.object(), &lo, &hi);
        EXPECT_EQ(lo, 50000u);
        EXPECT_EQ(hi, 100000000u);
        EXPECT_EQ(t->getNominalBitRate(p.object()), 0u); // nothing encoded yet
        EXPECT_EQ(t->getMaxBitRate(p.object()), 0u);
        const ZelVideoResolution res{640, 360, 30};
        ZelUint32 out[2] = {};
        EXPECT_EQ(t->getBitRateRangeForResolution(p.object(), &res, 1, out), out[0]);
        EXPECT_GE(out[0], out[1]);
        EXPECT_GT(out[1], 0u);
        if (c.avc) {
            EXPECT_EQ(p.get()->encoder.numSQLyrs, 1u); // AVC: one layer
        }
        EXPECT_STREQ(ZelThreadGetNameOrUnknown(&p.get()->basePlugIn.thread), "H.264 SVC encoder");
    }
}

// AVC frames on the caller's thread in single NAL unit and non-interleaved mode (CAVLC, and CABAC
// on two slice threads): every payload's record, the resolution change from the encoder's first
// size, and GStreamer's decode of the RTP stream equal to ffmpeg's decode of the NAL units.
TEST_F(H264SvcEncoderPlugIn, AvcPayloadsOfSynchronousFramesDecodeByGStreamerAsByFfmpeg)
{
    ZEL_REQUIRE_H264_GATE_PEERS();
    const struct {
        ZelInt32 mode;
        bool cabac;
        int threads;
    } cases[] = {{-1, false, 1}, {1, false, 1}, {1, true, 2}};
    for (const auto &c : cases) {
        const ZelInt32 mode = c.mode;
        SCOPED_TRACE(testing::Message() << "mode " << mode << ", cabac " << c.cabac << ", threads " << c.threads);
        host_.sent.clear();
        H264PlugInUnderTest p("H264");
        ASSERT_TRUE(p.ok());
        p.Synchronous();
        ASSERT_TRUE(p.Settle(c.threads));
        if (c.cabac) {
            ASSERT_TRUE(p.Configure([](ZelH264EncoderConfig *cfg) {
                zeltest::EditH264Quality(cfg, 0, 0)->entropyCodingMode = ZelVideoEntropyCodingModeCabac;
                EXPECT_TRUE(ZelH264EncoderConfigSetCorrectProfileIdcValues(cfg));
            }));
        }
        p.get()->basePlugIn.codecValue = mode;
        zeltest::H264StatsRecord stats;
        ZelH264SvcEncoderPlugInSetStatsCallback(p.get(), zeltest::H264StatsRecord::Record);
        ZelLogCapture log("info@ZelH264SvcEncoderPlugIn");
        constexpr int kFrames = 8;
        for (int n = 0; n < kFrames; ++n) ASSERT_TRUE(p.Send(kW, kH, n));
        EXPECT_EQ(log.Count("Automagically changed resolution from 32 x 32 to 176 x 144"), 1u);
        EXPECT_EQ(stats.Snapshot().size(), std::size_t(kFrames));
        const auto frames = zeltest::SentFrames(host_.sent);
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(host_.sent[0].reconfigured, 1u); // the first payload after the resolution change
        for (std::size_t i = 1; i < host_.sent.size(); ++i) EXPECT_EQ(host_.sent[i].reconfigured, 0u);
        EXPECT_TRUE(frames[0][0].info.isIntra);
        zeltest::H264RtpStream rtp(ZelAllocatorGetDefault());
        std::string annexB;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE(f);
            CheckFrameRecords(frames[f], f == 0 ? 1u : 3000u, true, 0);
            EXPECT_EQ(frames[f][0].info.isIntra != 0, f == 0);
            for (const ClientVideoHost::Sent &s : frames[f]) {
                rtp.Add(s.bytes.data(), s.bytes.size(), s.info.marker != 0, s.info.timestampIncrement);
                if (mode == -1) { // single NAL units
                    EXPECT_NE(s.bytes[0] & 0x1f, 24);
                }
                for (const std::string &u : zeltest::PayloadNals(zeltest::PayloadBytes(s), ZelAllocatorGetDefault()))
                    annexB += zeltest::AnnexB(u);
            }
        }
        if (mode == 1) { // the parameter sets share a STAP-A with the first slice
            EXPECT_GT(rtp.stapAs, 0u);
        }
        const std::string viaFfmpeg = zeltest::RunFfmpegH264(dir_, annexB);
        EXPECT_EQ(viaFfmpeg.size(), frames.size() * kFrameBytes);
        EXPECT_TRUE(zeltest::RunGstH264(dir_, rtp.stream) == viaFfmpeg);
        // The quality of the last TL0 quantiser, logged.
        const ZelUint qp = ZelH264EncoderGetLayerQp(&p.get()->encoder, 0);
        EXPECT_EQ(p.table()->getCurrentQuality(p.object()), ZelH264SvcEncoderPlugInQualityOfQp_(qp));
        EXPECT_EQ(log.Count("EncodeQP: " + std::to_string(qp)), 1u);
        EXPECT_EQ(stats.Snapshot().back().qp[0], ZelUint8(qp));
        EXPECT_EQ(stats.Snapshot().back().numSpatialLayers, 1);
        EXPECT_GT(p.table()->getNominalBitRate(p.object()), 0u);
    }
}

// The heap, with a hold on the release of the first queue entry recorded while it records: a
// release that the size change's flush makes waits until the test lets it go on.
struct EntryReleaseHold {
    EntryReleaseHold() { ZelAllocatorConstruct(&allocator, Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, this); }
    ~EntryReleaseHold() { ZelAllocatorDestruct(&allocator); }
    EntryReleaseHold(const EntryReleaseHold &) = delete;
    EntryReleaseHold &operator=(const EntryReleaseHold &) = delete;
    // The queue entries the calling thread allocates from here on are watched.
    void Record()
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorder = std::this_thread::get_id();
    }
    void StopRecording()
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorder = std::thread::id();
    }
    static void *Allocate(ZelAllocator *a, ZelSizeT size)
    {
        auto *self = static_cast<EntryReleaseHold *>(a->data);
        void *block = std::malloc(size);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (block != nullptr && size == sizeof(ZelVideoEncoderPlugInQueueEntry) && self->recorder == std::this_thread::get_id())
            self->watched.push_back(block);
        return block;
    }
    static void Deallocate(ZelAllocator *a, void *block, ZelSizeT)
    {
        auto *self = static_cast<EntryReleaseHold *>(a->data);
        bool hold = false;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            hold = std::find(self->watched.begin(), self->watched.end(), block) != self->watched.end();
            if (hold) self->watched.clear();
        }
        if (hold) {
            self->holding.Open();
            self->release.Wait();
        }
        std::free(block);
    }
    ZelAllocator allocator;
    std::mutex mutex;
    std::thread::id recorder;
    std::vector<void *> watched;
    zeltest::Gate holding; // the first watched entry is being released
    zeltest::Gate release; // lets that release go on
};

// The first frame of a new size, held on the encoder thread while two more queue behind it: the
// size change releases both unencoded, counted and logged on the frame-drop category. A sender
// waiting for room meanwhile gets it from the flush and queues a frame while the flush is still
// releasing the first: that frame is not released with them but encoded, its timestamp spanning
// the two lost, and nothing more is released after.
TEST_F(H264SvcEncoderPlugIn, ASizeChangeReleasesTheQueuedFramesAndCountsThem)
{
    EntryReleaseHold heap;
    H264PlugInUnderTest p("H264-SVC", &heap.allocator);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.Settle());
    zeltest::H264StatsRecord stats;
    ZelH264SvcEncoderPlugInSetStatsCallback(p.get(), zeltest::H264StatsRecord::Record);
    ZelLogCapture log("info@ZelVideoEncoderPlugInFrameDrop");
    // The encoder thread takes the configuration mutex for every frame it takes off the queue;
    // the third send returns only once the thread took the first (the queue holds two), so frames
    // 1 and 2 wait in the queue, and the fourth send waits for room.
    ZelMutexLock(&p.get()->encoder.configMutex);
    bool sent = p.Send(kW, kH, 0);
    heap.Record();
    sent = p.Send(kW, kH, 1) && sent;
    sent = p.Send(kW, kH, 2) && sent;
    heap.StopRecording();
    bool fourthSent = false;
    std::thread sender([&] {
        fourthSent = p.Send(kW, kH, 3);
        heap.release.Open();
    });
    ZelMutexUnlock(&p.get()->encoder.configMutex);
    const bool held = heap.holding.Wait();
    sender.join();
    heap.release.Open(); // when the hold never came
    ASSERT_TRUE(sent);
    ASSERT_TRUE(held) << "the size change released no queued frame";
    ASSERT_TRUE(fourthSent);
    ASSERT_TRUE(stats.frames.WaitFor(1));
    ASSERT_EQ(ZelVideoEncoderPlugInGetUnencodedFrames(&p.get()->basePlugIn), 2u) << "frame 3 was released with them";
    EXPECT_EQ(log.Count("queued samples not encoded: the queue was flushed."), 1u);
    EXPECT_EQ(log.Count("Source 2. 2 queued samples not encoded: the queue was flushed."), 1u);
    ASSERT_TRUE(stats.frames.WaitFor(2));
    EXPECT_EQ(ZelVideoEncoderPlugInGetUnencodedFrames(&p.get()->basePlugIn), 2u) << "nothing more was released";
    const auto frames = zeltest::SentFrames(host_.SentSnapshot());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1][0].info.timestampIncrement, 9000u) << "frames 1 and 2 were never sent";
}

// One SVC layer of temporal mode 4 on the encoder thread: every payload a STAP-A led by PACSI
// (S, E, the tl0 index following from TL0 picture to TL0 picture), the records by temporal
// level, and the depacketised stream decoded by ffmpeg and our decoder alike, each TL0 picture
// equal to the encoder's reconstruction.
TEST_F(H264SvcEncoderPlugIn, SvcPayloadsOfQueuedFramesDecodeAsTheEncoderReconstructed)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    H264PlugInUnderTest p("H264-SVC");
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(OneSvcLayer(p.get()));
    ASSERT_TRUE(p.Settle(2));
    ASSERT_EQ(p.get()->encoder.numSQLyrs, 1u);
    zeltest::H264StatsRecord stats;
    ZelH264SvcEncoderPlugInSetStatsCallback(p.get(), zeltest::H264StatsRecord::Record);
    constexpr int kFrames = 12;
    for (int n = 0; n < kFrames; ++n) ASSERT_TRUE(p.Send(kW, kH, n));
    // The first frame changes the encoder's size, which releases the frames queued behind it by
    // then (none, one or two, as the threads ran); the plug-in counts them before it encodes the
    // first frame, and drops nothing after it.
    ASSERT_TRUE(stats.frames.WaitFor(1));
    const ZelUint32 flushed = ZelVideoEncoderPlugInGetUnencodedFrames(&p.get()->basePlugIn);
    ASSERT_LE(flushed, 2u);
    ASSERT_TRUE(stats.frames.WaitFor(kFrames - int(flushed)));
    EXPECT_EQ(ZelVideoEncoderPlugInGetUnencodedFrames(&p.get()->basePlugIn), flushed);
    const auto frames = zeltest::SentFrames(host_.SentSnapshot());
    ASSERT_EQ(frames.size(), kFrames - flushed);
    std::vector<std::string> payloads;
    ZelUint8 lastTl0 = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(f);
        ZelH264SvcPacsi first = LeadingPacsi(zeltest::PayloadBytes(frames[f][0]), ZelAllocatorGetDefault());
        const ZelUint8 t = first.header.temporal_id;
        CheckFrameRecords(frames[f], f == 0 ? 1u : f == 1 ? 3000u * (1 + flushed) : 3000u, false, t);
        if (f > 0 && t == 0) {
            EXPECT_EQ(first.TL0PICIDX, ZelUint8(lastTl0 + 1));
        }
        if (f > 0 && t != 0) {
            EXPECT_EQ(first.TL0PICIDX, lastTl0);
        }
        lastTl0 = first.TL0PICIDX;
        ZelH264SvcPacsiDestruct(&first);
        for (std::size_t i = 0; i < frames[f].size(); ++i) {
            ZelH264SvcPacsi pacsi = LeadingPacsi(zeltest::PayloadBytes(frames[f][i]), ZelAllocatorGetDefault());
            EXPECT_EQ(pacsi.S, i == 0 ? 1 : 0);
            EXPECT_EQ(pacsi.E, i + 1 == frames[f].size() ? 1 : 0);
            EXPECT_EQ(pacsi.A, frames[f][0].info.isIntra);
            EXPECT_LE(frames[f][i].bytes.size(), 1200u);
            ZelH264SvcPacsiDestruct(&pacsi);
            payloads.push_back(zeltest::PayloadBytes(frames[f][i]));
        }
    }
    std::size_t prefixes = 0;
    const std::string stream = zeltest::DepacketiseH264(payloads, ZelAllocatorGetDefault(), &prefixes);
    EXPECT_GE(prefixes, frames.size());
    const std::string ours = zeltest::OurDecode(stream, ZelAllocatorGetDefault());
    EXPECT_EQ(ours.size(), frames.size() * kFrameBytes);
    EXPECT_TRUE(zeltest::RunFfmpegH264(dir_, stream, "svc", false) == ours);
}

// Synchronous SVC frames against the reconstruction, frame by frame; a size change mid-stream
// (logged, flagged on the next payload, an intra frame) and a pixel aspect ratio change.
TEST_F(H264SvcEncoderPlugIn, ResolutionAndAspectChangesMidStreamReconfigureAndStillDecode)
{
    H264PlugInUnderTest p("H264-SVC");
    ASSERT_TRUE(p.ok());
    p.Synchronous();
    ASSERT_TRUE(OneSvcLayer(p.get()));
    ASSERT_TRUE(p.Settle());
    ZelLogCapture log("info@ZelH264SvcEncoderPlugIn");
    std::string reconstruction;
    struct Step {
        ZelUint32 w, h, pw, ph;
    };
    const Step steps[] = {{kW, kH, 1, 1}, {kW, kH, 1, 1}, {kW, kH, 1, 1}, {128, 96, 1, 1}, {128, 96, 1, 1}, {128, 96, 4, 3}, {128, 96, 4, 3}};
    std::vector<std::size_t> firstPayload;
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(n);
        firstPayload.push_back(host_.sent.size());
        ASSERT_TRUE(p.Send(s.w, s.h, n++, s.pw, s.ph));
        ASSERT_GT(host_.sent.size(), firstPayload.back()); // nothing dropped
        if (p.get()->encoder.sqLyrs[0]->temporalLayer == 0) reconstruction += BaseReconstruction(&p.get()->encoder, s.w, s.h);
        else reconstruction += std::string(s.w * s.h * 3 / 2, '\0');
    }
    EXPECT_EQ(log.Count("Automagically changed resolution from 176 x 144 to 128 x 96"), 1u);
    EXPECT_EQ(log.Count("Automagically changed pixel aspect ratio from 1:1 to 4:3"), 1u);
    for (std::size_t i = 0; i < host_.sent.size(); ++i)
        EXPECT_EQ(host_.sent[i].reconfigured != 0, i == firstPayload[0] || i == firstPayload[3]) << i;
    EXPECT_TRUE(host_.sent[firstPayload[3]].info.intraStart); // a new size starts with an intra frame
    EXPECT_EQ(host_.sent[firstPayload[3]].info.timestampIncrement, 3000u);
    std::vector<std::string> payloads;
    for (const ClientVideoHost::Sent &s : host_.sent) payloads.push_back(zeltest::PayloadBytes(s));
    const std::string ours = zeltest::OurDecode(zeltest::DepacketiseH264(payloads, ZelAllocatorGetDefault()), ZelAllocatorGetDefault());
    ASSERT_EQ(ours.size(), reconstruction.size());
    // Pictures above temporal level 0 are left out of the comparison (zeros above).
    std::size_t at = 0;
    for (const Step &s : steps) {
        const std::size_t bytes = s.w * s.h * 3 / 2;
        if (reconstruction.compare(at, bytes, std::string(bytes, '\0')) != 0) {
            EXPECT_TRUE(ours.compare(at, bytes, reconstruction, at, bytes) == 0) << "picture at " << at;
        }
        at += bytes;
    }
}

// The sample-time rule through the plug-in: the first frame's increment is 1, a frame no later
// than the previous one logs the warning and gets 1, a frame 1/30 s later 3000.
TEST_F(H264SvcEncoderPlugIn, RtpIncrementsFollowTheSampleTimesWithTheWarning)
{
    H264PlugInUnderTest p("H264");
    ASSERT_TRUE(p.ok());
    p.Synchronous();
    ASSERT_TRUE(p.Settle());
    ZelLogCapture log("warning@ZelH264SvcEncoderPlugIn");
    const ZelInt64 times[] = {0, kH264FrameNs, kH264FrameNs, 2 * kH264FrameNs, 10 * kH264FrameNs};
    const ZelUint32 increments[] = {1, 3000, 1, 3000, 24000};
    int n = 0;
    for (ZelInt64 t : times) {
        const std::size_t before = host_.sent.size();
        ASSERT_TRUE(p.SendAt(kW, kH, n, t));
        ASSERT_GT(host_.sent.size(), before);
        EXPECT_EQ(host_.sent[before].info.timestampIncrement, increments[n]) << n;
        EXPECT_EQ(host_.sent[before].info.captureTime, 1000 + n);
        ++n;
    }
    EXPECT_EQ(log.Count("<= previous sample time"), 1u);
}

// Slices sized to the packet: with a small maximum payload and detailed pictures at a high rate,
// every payload of every frame fits the maximum with the PACSI unit, prefix NAL unit and STAP-A
// fields it carries, and every payload but the leading units of an intra frame carries a slice.
TEST_F(H264SvcEncoderPlugIn, SlicesFitThePayloadWithWhatLeadsThem)
{
    constexpr ZelUint32 kMax = 500;
    for (const char *name : {"H264", "H264-SVC"}) {
        SCOPED_TRACE(name);
        host_.sent.clear();
        H264PlugInUnderTest p(name);
        ASSERT_TRUE(p.ok());
        p.Synchronous();
        if (p.get()->encMode == ZEL_H264ENCODINGMODE_Svc) {
            ASSERT_TRUE(OneSvcLayer(p.get()));
        }
        ASSERT_TRUE(p.Settle(2));
        p.get()->basePlugIn.codecValue = 1;
        p.get()->basePlugIn.maxPayloadSize = kMax;
        p.table()->setTargetBitRate(p.object(), 3000000);
        for (int n = 0; n < 4; ++n) {
            ZelVideoFrame frame;
            ASSERT_TRUE(zeltest::MakeI420(&frame, kW, kH, [n](int pl, ZelUint32 x, ZelUint32 y) {
                ZelUint32 h = (x * 73856093u) ^ (y * 19349663u) ^ (ZelUint32(n + pl) * 83492791u);
                return ZelUint8(96 + (h >> 7) % 48);
            }));
            ZelMediaFrameSetTimes(&frame.base, n * kH264FrameNs, n);
            EXPECT_TRUE(p.table()->sendFrame(p.object(), &frame.base));
            ZelVideoFrameDestruct(&frame);
        }
        ASSERT_GT(host_.sent.size(), 20u); // many slices
        std::size_t nearlyFull = 0;
        for (const ClientVideoHost::Sent &s : host_.sent) {
            EXPECT_LE(s.bytes.size(), kMax);
            nearlyFull += s.bytes.size() > kMax - 100;
            bool slice = false, leading = false;
            for (const std::string &u : zeltest::PayloadNals(zeltest::PayloadBytes(s), ZelAllocatorGetDefault())) {
                const int type = u[0] & 0x1f;
                slice = slice || type == 1 || type == 5;
                leading = leading || type == 6 || type == 7 || type == 8 || type == 15;
            }
            EXPECT_TRUE(slice || leading);
        }
        EXPECT_GT(nearlyFull, 10u); // the budget was used, not avoided
    }
}

// Three hundred frames of temporal mode 4 in SVC mode: the tl0 index goes round its 256 values
// and every frame's first packet carries the one that follows the last temporal-layer-0 frame's;
// AVC mode keeps one layer whatever operating mode it is given.
TEST_F(H264SvcEncoderPlugIn, ThreeHundredFramesOfTemporalMode4KeepTheTl0IndexInStep)
{
    // Frames come at 30 fps: a lower measured input rate lowers the encoder's frame rate and with
    // it the temporal layers, which would move the tl0 pictures.
    H264PlugInUnderTest p("H264-SVC");
    ASSERT_TRUE(p.ok());
    p.Synchronous();
    ASSERT_TRUE(OneSvcLayer(p.get()));
    ASSERT_TRUE(p.Settle());
    constexpr int kFrames = 300;
    std::vector<std::size_t> firstPayload;
    for (int n = 0; n < kFrames; ++n) {
        firstPayload.push_back(host_.sent.size());
        ASSERT_TRUE(p.Send(64, 48, n));
        clock_.Advance(zeltest::kH264FrameNs);
    }
    ASSERT_EQ(zeltest::SentFrames(host_.sent).size(), std::size_t(kFrames));
    int tl0Frames = 0, wraps = 0, lastTl0 = -1;
    for (std::size_t at : firstPayload) {
        ZelH264SvcPacsi pacsi = LeadingPacsi(zeltest::PayloadBytes(host_.sent[at]), ZelAllocatorGetDefault());
        if (lastTl0 >= 0) {
            const int expected = pacsi.header.temporal_id == 0 ? (lastTl0 + 1) % 256 : lastTl0;
            EXPECT_EQ(pacsi.TL0PICIDX, expected);
            wraps += pacsi.header.temporal_id == 0 && pacsi.TL0PICIDX == 0;
        }
        tl0Frames += pacsi.header.temporal_id == 0;
        lastTl0 = pacsi.TL0PICIDX;
        ZelH264SvcPacsiDestruct(&pacsi);
    }
    EXPECT_EQ(tl0Frames, kFrames / 4);
    EXPECT_LE(wraps, 1);

    H264PlugInUnderTest avc("H264");
    ASSERT_TRUE(avc.ok());
    ZelVideoOperatingMode mode;
    ASSERT_NE(ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelHigh, ZelVideoOperatingModeLevelHigh,
                                             ZelVideoOperatingModeLevelHigh, ZelVideoOperatingModeLevelHigh,
                                             ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(avc.get(), &mode));
    ZelVideoOperatingModeDestruct(&mode);
    EXPECT_EQ(avc.get()->encoder.numSQLyrs, 1u);
}

// Refusals before the encoder: single NAL unit mode for an SVC stream, and a frame that cannot be
// made I420 in synchronous mode. Nothing is sent for either.
TEST_F(H264SvcEncoderPlugIn, FramesThatCannotBeSentAreRefusedWithTheirErrors)
{
    H264PlugInUnderTest p("H264-SVC");
    ASSERT_TRUE(p.ok());
    p.Synchronous();
    ASSERT_TRUE(OneSvcLayer(p.get()));
    ZelLogCapture log("error@ZelH264SvcEncoderPlugIn");
    p.get()->basePlugIn.codecValue = 0;
    EXPECT_TRUE(p.Send(kW, kH, 0));
    EXPECT_EQ(log.Count("Packetization mode 0 not supported for non-AVC streams"), 1u);
    EXPECT_TRUE(host_.sent.empty());
    p.get()->basePlugIn.codecValue = -1;

    ZelLedgerAllocator ledger;
    ZelMediaFormat yuy2;
    ZelMediaFormatConstructFromString(&yuy2, "YUY2");
    ZelVideoFrame packed;
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&packed, &yuy2, 32, 32, nullptr, 0, nullptr, ledger), nullptr);
    ledger.refuseAll(); // the conversion has no memory for the I420 copy
    EXPECT_FALSE(p.table()->sendFrame(p.object(), &packed.base));
    ledger.refuseNone();
    EXPECT_EQ(log.Count("Unable to convert video frame with format: YUY2"), 1u);
    ZelVideoFrameDestruct(&packed);
    EXPECT_TRUE(host_.sent.empty());
    // The plug-in goes on: the next frame is sent, as an intra frame.
    ASSERT_TRUE(p.Send(kW, kH, 1));
    ASSERT_FALSE(host_.sent.empty());
    EXPECT_TRUE(host_.sent[0].info.intraStart);
}

// Graceful-degradation notices of the encoder reach the plug-in's report callback while PACE has
// no server parameters, after reconfigurations too (the plug-in registers itself again).
std::vector<ZelGdResolutionNotice> gGdReports;
void RecordGdReport(ZelH264SvcEncoderPlugIn *, const ZelGdResolutionNotice *report) { gGdReports.push_back(*report); }

TEST_F(H264SvcEncoderPlugIn, GracefulDegradationReportsReachTheCallbackWhilePaceIsInactive)
{
    H264PlugInUnderTest p("H264-SVC");
    ASSERT_TRUE(p.ok());
    gGdReports.clear();
    ZelH264SvcEncoderPlugInSetGdCallback(p.get(), RecordGdReport);
    ASSERT_FALSE(ZelPaceIsActive(&p.get()->basePlugIn.pace));
    ZelGdResolutionNotice notice{};
    notice.direction = 1;
    notice.width = 320;
    notice.height = 180;
    for (int round = 0; round < 2; ++round) {
        const ZelGd *gd = p.get()->encoder.gd;
        ASSERT_NE(gd->callback, nullptr);
        gd->callback(&notice, gd->callbackData);
        EXPECT_TRUE(ZelH264SvcEncoderPlugInSetMaxThreads(p.get(), 2)); // a reconfiguration between
    }
    ASSERT_EQ(gGdReports.size(), 2u);
    EXPECT_EQ(gGdReports[1].width, 320);
    EXPECT_EQ(gGdReports[1].direction, 1);
    ZelH264SvcEncoderPlugInSetGdCallback(p.get(), nullptr);
}

// SetMinBitrate writes the base layer's rate limit, the automatic quantiser range and graceful
// degradation control and the frame-rate preference, and says whether the encoder took them.
TEST_F(H264SvcEncoderPlugIn, SetMinBitrateWritesTheBaseLayerLimitsAndGracefulDegradation)
{
    H264PlugInUnderTest p("H264-SVC");
    ASSERT_TRUE(p.ok());
    const struct {
        ZelUint32 bitRate;
        ZelUint limit;
        bool automatic;
        ZelUint preference;
    } cases[] = {{300400, 300, true, 1}, {0, 0, false, 0}, {499, 0, true, 1}, {500, 1, true, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bitRate);
        EXPECT_TRUE(ZelH264SvcEncoderPlugInSetMinBitrate(p.get(), c.bitRate));
        ZelH264EncoderConfig cfg;
        ASSERT_EQ(ZelH264EncoderGetEncoderConfigAndLock(&p.get()->encoder, &cfg), 0u);
        ZelH264EncoderConfig copy;
        ASSERT_NE(ZelH264EncoderConfigClone(&copy, &cfg), nullptr);
        ZelH264EncoderUnlock(&p.get()->encoder);
        const ZelVideoRateControllerS0Impl *rc = zeltest::EditH264Rc(&copy, 0, 0);
        EXPECT_EQ(rc->maxTargetLayerRate, c.limit);
        EXPECT_EQ(rc->automaticMinMaxQpControl != 0, c.automatic);
        const auto *gd = ZelVideoGracefulDegradationConfigS0GetImpl_(
            &ZelVideoGracefulDegradationConfigGetImpl_(&zeltest::EditH264Config(&copy)->gracefulDegradation)->content);
        EXPECT_EQ(gd->automaticParameterControl != 0, c.automatic);
        EXPECT_EQ(gd->frameRatePreference, c.preference);
        ZelH264EncoderConfigDestruct(&copy);
        ZelH264EncoderConfigDestruct(&cfg);
    }
}

// Frames of the tests that refuse every allocation in turn are small: each of their thousand
// rounds encodes a frame or two, and what is refused does not depend on the picture's size.
constexpr ZelUint32 kRefusalW = 64, kRefusalH = 48;

// Holds the plug-in module up for a test whose rounds each make a plug-in under a refusing
// allocator: the module allocates from the default allocator, not the plug-in's, so bringing it
// up and down in each of a thousand rounds refuses nothing more and made the test five times as
// costly.
struct ModuleUpAcrossRounds {
    ModuleUpAcrossRounds() : up(ZelH264SvcPlugInInitialize()) {}
    ~ModuleUpAcrossRounds()
    {
        if (up) ZelH264SvcPlugInUninitialize();
    }
    ModuleUpAcrossRounds(const ModuleUpAcrossRounds &) = delete;
    ModuleUpAcrossRounds &operator=(const ModuleUpAcrossRounds &) = delete;
    const bool up;
};

// SetMinBitrate and SetMaxThreads with every allocation in turn refused: false when the encoder
// did not take the configuration (it keeps the one before and goes on encoding), true otherwise;
// nothing is left behind.
TEST_F(H264SvcEncoderPlugIn, ConfigurationSettersReportWhetherTheEncoderTookTheConfiguration)
{
    const ModuleUpAcrossRounds module;
    ASSERT_TRUE(module.up);
    for (int setter = 0; setter < 2; ++setter) {
        SCOPED_TRACE(setter);
        bool refusedOnce = false;
        for (std::size_t k = 1;; ++k) {
            ZelLedgerAllocator ledger;
            bool accepted = false, refused = false;
            {
                H264PlugInUnderTest p("H264", ledger);
                ASSERT_TRUE(p.ok());
                p.Synchronous();
                ASSERT_TRUE(p.Settle());
                ASSERT_TRUE(p.Send(kRefusalW, kRefusalH, 0));
                const std::size_t before = ledger.refusals();
                ledger.refuseNth(k);
                accepted = setter == 0 ? ZelH264SvcEncoderPlugInSetMinBitrate(p.get(), 200000)
                                       : ZelH264SvcEncoderPlugInSetMaxThreads(p.get(), 3);
                ledger.refuseNone();
                refused = ledger.refusals() > before;
                if (refused) {
                    refusedOnce = true;
                    EXPECT_FALSE(accepted) << "refusal " << k;
                }
                // Whatever happened, frames still go out.
                const std::size_t sent = host_.sent.size();
                ASSERT_TRUE(p.Send(kRefusalW, kRefusalH, 1));
                EXPECT_GT(host_.sent.size(), sent) << "refusal " << k;
            }
            host_.sent.clear();
            if (!refused) {
                EXPECT_TRUE(accepted);
                break;
            }
            ASSERT_LT(k, 2000u);
        }
        EXPECT_TRUE(refusedOnce);
    }
}

// Construction and the first frame with every allocation in turn refused: either step fails
// cleanly (a refused frame is logged and the next one asked as intra) and nothing is left.
TEST_F(H264SvcEncoderPlugIn, ConstructionAndTheFirstFrameUnderTheFailingAllocatorLeaveNothing)
{
    const ModuleUpAcrossRounds module;
    ASSERT_TRUE(module.up);
    for (const char *name : {"H264", "H264-SVC"}) {
        SCOPED_TRACE(name);
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            H264PlugInUnderTest p(name, ledger);
            if (!p.ok()) return;
            p.Synchronous();
            p.Send(kRefusalW, kRefusalH, 0);
        });
        EXPECT_GT(rounds, 10u);
    }
}

// Frames waiting in the queue when the plug-in is stopped and destructed are released unencoded:
// the encoder thread is held in the statistics callback of the first frame while two more fill
// the queue, the queue is stopped (as the stop-and-join slot does first), and only the first
// frame ever goes out.
zeltest::Gate *gHoldEncoder = nullptr;
zeltest::Gate *gEncoderHeld = nullptr;
void HoldEncoderInStats(ZelH264SvcEncoderPlugIn *, const ZelVideoEncoderPlugInStats *)
{
    gEncoderHeld->Open();
    EXPECT_TRUE(gHoldEncoder->Wait());
}

TEST_F(H264SvcEncoderPlugIn, DestructionWithFramesQueuedReleasesThem)
{
    ZelLedgerAllocator ledger;
    zeltest::Gate hold, held;
    gHoldEncoder = &hold;
    gEncoderHeld = &held;
    {
        H264PlugInUnderTest p("H264-SVC", ledger);
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(OneSvcLayer(p.get()));
        ASSERT_TRUE(p.Settle());
        ZelH264SvcEncoderPlugInSetStatsCallback(p.get(), HoldEncoderInStats);
        ASSERT_TRUE(p.Send(kW, kH, 0));
        ASSERT_TRUE(held.Wait()); // the first frame is encoded and sent; the thread waits
        ASSERT_TRUE(p.Send(kW, kH, 1));
        ASSERT_TRUE(p.Send(kW, kH, 2));
        ZelQueueStop(&p.get()->basePlugIn.queue);
        hold.Open();
        p.Delete();
    }
    EXPECT_EQ(zeltest::SentFrames(host_.SentSnapshot()).size(), 1u);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Two quality layers (CAVLC and CABAC, one and three slice threads): every payload a STAP-A led
// by the PACSI unit of its layer (S on the layer's first packet, E on its last), the first packet
// of the IDR frame one STAP-A with the parameter sets of both layers, the SEIs, the prefix NAL
// unit and a slice, the marker on the top layer's last packet alone; ffmpeg decodes the base and
// our decoder the top layer of the depacketised stream to the encoder's reconstruction of each.
TEST_F(H264SvcEncoderPlugIn, TwoQualityLayersGoOutLayerByLayerAndDecodeToTheReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    const struct {
        bool cabac;
        int threads;
    } cases[] = {{false, 1}, {true, 1}, {false, 3}, {true, 3}};
    for (const auto &k : cases) {
        const bool cabac = k.cabac;
        SCOPED_TRACE(testing::Message() << "cabac " << cabac << ", threads " << k.threads);
        host_.sent.clear();
        H264PlugInUnderTest p("H264-SVC");
        ASSERT_TRUE(p.ok());
        p.Synchronous();
        ASSERT_TRUE(p.Configure([&](ZelH264EncoderConfig *c) {
            EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(c, 0), 0u);
            ZelVideoEncoderQualityLayerConfig second{};
            EXPECT_NE(ZelVideoEncoderQualityLayerConfigClone(&second, &zeltest::EditH264Layer(c, 0)->qualityLayerConfigs.begin[0]),
                      nullptr);
            EXPECT_TRUE(ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(&zeltest::EditH264Layer(c, 0)->qualityLayerConfigs,
                                                                             &second));
            ZelVideoEncoderQualityLayerConfigDestruct(&second);
            zeltest::EditH264Layer(c, 0)->numQualityLayers = 2;
            auto *x = zeltest::EditH264Config(c);
            x->ageBasedEncodingMode = ZelVideoAgeBasedEncodingModeOff;
            x->maxThreads = k.threads;
            x->reconstructAllTemporalLayers = true;
            for (ZelUint q = 0; q < 2; ++q) {
                zeltest::EditH264Quality(c, 0, q)->entropyCodingMode =
                    cabac ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
                zeltest::EditH264Quality(c, 0, q)->transformSelection = ZelVideoTransformSelection_4x4Only;
                auto *rc = zeltest::EditH264Rc(c, 0, q);
                rc->automaticMinMaxQpControl = false;
                rc->qpMin = rc->qpMax = q == 0 ? 34 : 26;
            }
            EXPECT_TRUE(ZelH264EncoderConfigSetCorrectProfileIdcValues(c));
        }));
        ASSERT_EQ(p.get()->encoder.numSQLyrs, 2u);
        constexpr int kFrames = 5;
        std::string reconstruction[2];
        for (int n = 0; n < kFrames; ++n) {
            const std::size_t before = host_.sent.size();
            ASSERT_TRUE(p.Send(kW, kH, n));
            ASSERT_GT(host_.sent.size(), before) << n;
            for (int l = 0; l < 2; ++l) {
                const ZelVideoCodecImage &img = p.get()->encoder.sqLyrs[l]->codedImage->image;
                for (ZelUint32 y = 0; y < kH; ++y)
                    reconstruction[l].append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), kW);
                for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
                    for (ZelUint32 y = 0; y < kH / 2; ++y)
                        reconstruction[l].append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), kW / 2);
            }
        }
        const auto frames = zeltest::SentFrames(host_.sent);
        ASSERT_EQ(frames.size(), std::size_t(kFrames));
        std::vector<std::string> payloads;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE(f);
            int lastLayer = -1;
            for (std::size_t i = 0; i < frames[f].size(); ++i) {
                const std::string bytes = zeltest::PayloadBytes(frames[f][i]);
                payloads.push_back(bytes);
                ZelH264SvcPacsi pacsi = LeadingPacsi(bytes, ZelAllocatorGetDefault());
                const int layer = pacsi.header.quality_id;
                EXPECT_EQ(pacsi.header.dependency_id, 0);
                EXPECT_GE(layer, lastLayer); // the layers bottom up
                const bool lastOfLayer = i + 1 == frames[f].size() ||
                                         LeadingPacsi(zeltest::PayloadBytes(frames[f][i + 1]), ZelAllocatorGetDefault())
                                                 .header.quality_id != layer;
                EXPECT_EQ(pacsi.S, layer != lastLayer ? 1 : 0);
                EXPECT_EQ(pacsi.E, lastOfLayer ? 1 : 0);
                EXPECT_EQ(frames[f][i].info.marker != 0, i + 1 == frames[f].size());
                EXPECT_EQ(frames[f][i].info.sendClass, ZelInt32(ZelVideoEncoderPlugInGetLayerPriority(ZelUint32(layer), 0)));
                lastLayer = layer;
                ZelH264SvcPacsiDestruct(&pacsi);
            }
            EXPECT_EQ(lastLayer, 1); // the top layer ends the frame
        }
        // The IDR frame's first packet: PACSI, both layers' SPS and PPS, the SEIs, prefix and slice.
        std::vector<int> types;
        for (const std::string &u : zeltest::PayloadNals(payloads[0], ZelAllocatorGetDefault())) types.push_back(u[0] & 0x1f);
        ASSERT_GE(types.size(), 7u);
        EXPECT_EQ(types.front(), 30);
        EXPECT_EQ(std::count(types.begin(), types.end(), 7) + std::count(types.begin(), types.end(), 15), 2);
        EXPECT_GE(std::count(types.begin(), types.end(), 8), 2);
        EXPECT_EQ(std::count(types.begin(), types.end(), 6), 2);
        EXPECT_EQ(types[types.size() - 2], 14);
        EXPECT_EQ(types.back(), 5);
        const std::string stream = zeltest::DepacketiseH264(payloads, ZelAllocatorGetDefault());
        EXPECT_TRUE(zeltest::RunFfmpegH264(dir_, stream, "base", false) == reconstruction[0]) << "the base layer";
        EXPECT_TRUE(DecodeTopOfTwoLayers(stream, ZelAllocatorGetDefault()) == reconstruction[1]) << "the top layer";
    }
}

// A layer that graceful degradation drops is sent as one skipped slice of the first slice thread,
// however many threads code the frame: that slice completes the layer, so the frame ends with the
// marker and nothing is held back (a frame that waited for the other threads' last slices never
// ended). The stream still decodes to the encoder's reconstruction of both layers.
TEST_F(H264SvcEncoderPlugIn, ALayerDroppedByGracefulDegradationEndsItsFrameWithOneSkippedSlice)
{
    for (const int threads : {2, 3}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        host_.sent.clear();
        H264PlugInUnderTest p("H264-SVC");
        ASSERT_TRUE(p.ok());
        p.Synchronous();
        ASSERT_TRUE(p.Configure([&](ZelH264EncoderConfig *c) {
            EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(c, 0), 0u);
            EXPECT_TRUE(zeltest::AddH264QualityLayer(c, 0));
            auto *x = zeltest::EditH264Config(c);
            x->ageBasedEncodingMode = ZelVideoAgeBasedEncodingModeOff;
            x->maxThreads = threads;
            x->reconstructAllTemporalLayers = true;
            x->temporalMode = ZelVideoTemporalMode_2;
            for (ZelUint q = 0; q < 2; ++q) {
                zeltest::EditH264Quality(c, 0, q)->entropyCodingMode = ZelVideoEntropyCodingModeCavlc;
                zeltest::EditH264Quality(c, 0, q)->transformSelection = ZelVideoTransformSelection_4x4Only;
                auto *rc = zeltest::EditH264Rc(c, 0, q);
                rc->automaticMinMaxQpControl = false;
                rc->qpMin = rc->qpMax = q == 0 ? 34 : 26;
            }
            EXPECT_TRUE(ZelH264EncoderConfigSetCorrectProfileIdcValues(c));
        }));
        ASSERT_EQ(p.get()->encoder.numSQLyrs, 2u);
        // The moving pattern at the base's fixed QP costs more than the plug-in's starting rate,
        // so graceful degradation would rightly drop whole frames; this test is about the layer
        // it drops, and codes above the pattern's floor.
        p.table()->setTargetBitRate(p.object(), 2000000);
        constexpr int kFrames = 9;
        std::string reconstruction;
        std::size_t sentFrames = 0;
        for (int n = 0; n < kFrames; ++n) {
            const std::size_t before = host_.sent.size();
            ASSERT_TRUE(p.Send(kW, kH, n));
            // After the intra frame the top layer is dropped on the upper temporal level.
            if (n == 0) {
                ASSERT_EQ(p.get()->encoder.numThreads, ZelUint32(threads));
                zeltest::HoldH264GdDropAboveLevel1(p.get()->encoder.gd);
            }
            // Rate control may still skip a whole frame: nothing of it goes out.
            if (host_.sent.size() == before) continue;
            ++sentFrames;
            const ZelVideoCodecImage &img = p.get()->encoder.sqLyrs[1]->codedImage->image;
            for (ZelUint32 y = 0; y < kH; ++y)
                reconstruction.append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), kW);
            for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
                for (ZelUint32 y = 0; y < kH / 2; ++y)
                    reconstruction.append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), kW / 2);
        }
        EXPECT_EQ(p.get()->failedFrames, 0u);
        EXPECT_GE(sentFrames, std::size_t(kFrames) - 2);
        EXPECT_TRUE(ZelH264SvcPacketiserIsIdle(&p.get()->packetiser));
        const auto frames = zeltest::SentFrames(host_.sent);
        ASSERT_EQ(frames.size(), sentFrames);
        std::vector<std::string> payloads;
        int skipped = 0, coded = 0;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE(f);
            std::size_t topSlices = 0;
            for (std::size_t i = 0; i < frames[f].size(); ++i) {
                const std::string bytes = zeltest::PayloadBytes(frames[f][i]);
                payloads.push_back(bytes);
                EXPECT_EQ(frames[f][i].info.marker != 0, i + 1 == frames[f].size());
                ZelH264SvcPacsi pacsi = LeadingPacsi(bytes, ZelAllocatorGetDefault());
                if (pacsi.header.quality_id == 1)
                    for (const std::string &u : zeltest::PayloadNals(bytes, ZelAllocatorGetDefault()))
                        topSlices += (u[0] & 0x1f) == 20;
                if (i + 1 == frames[f].size()) {
                    EXPECT_EQ(pacsi.header.quality_id, 1); // the top layer ends the frame
                }
                ZelH264SvcPacsiDestruct(&pacsi);
            }
            ASSERT_GE(topSlices, 1u);
            (topSlices == 1 ? skipped : coded) += 1;
        }
        EXPECT_GE(skipped, 3);
        EXPECT_GE(coded, 3);
        const std::string stream = zeltest::DepacketiseH264(payloads, ZelAllocatorGetDefault());
        EXPECT_TRUE(DecodeTopOfTwoLayers(stream, ZelAllocatorGetDefault()) == reconstruction) << "the top layer";
    }
}

// Layers the encoder does not code are refused with its ERROR and the next frame is asked as an
// intra frame; what went out of the frame before the refusal is whole payloads of the base.
TEST_F(H264SvcEncoderPlugIn, LayersTheEncoderRefusesAreReportedAndTheNextFrameAskedIntra)
{
    H264PlugInUnderTest p("H264-SVC");
    ASSERT_TRUE(p.ok());
    p.Synchronous();
    ASSERT_TRUE(p.Settle());
    ASSERT_EQ(p.get()->encoder.numSQLyrs, 2u); // the default operating mode: two spatial layers, 2:1
    ZelLogCapture log("error@ZelH264SvcEncoderPlugIn");
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(p.Send(2 * kW, 2 * kH, n));
    const std::size_t refused = log.Count("Error encoding");
    EXPECT_EQ(p.get()->failedFrames, ZelUint32(refused));
    if (refused != 0) {
        EXPECT_EQ(p.get()->basePlugIn.requestedFrameType, ZEL_VIDEOCODECFRAMETYPE_Intra);
    } else {
        EXPECT_EQ(zeltest::SentFrames(host_.sent).size(), 3u); // the layers are coded: whole frames
    }
    for (const ClientVideoHost::Sent &s : host_.sent) {
        ZelH264SvcPacsi pacsi = LeadingPacsi(zeltest::PayloadBytes(s), ZelAllocatorGetDefault());
        ZelH264SvcPacsiDestruct(&pacsi);
    }
}

} // namespace
