/*
 * Drives the VP9 SVC encoder plug-in through a scripted encoder and checks the packets, log lines
 * and settings that result. A picture handed to Send is queued, the plug-in's encoder thread gets
 * the next scripted output for it, and the packets made from that output collect in the host.
 * Because this runs on another thread, the tests wait on a packet or call count before they take a
 * snapshot. Where a host and a script are used, they are declared before the plug-in, so they are
 * destroyed after it. Tests that need no frame call the control slots directly and read the
 * encoder's configuration back.
 */
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "client/ZelClientVideoHost.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVideoEncoderTestKit.h"
#include "common/ZelVp9EncoderStub.h"
#include "common/ZelVp9PlugInTestKit.h"

namespace {

using zeltest::Vp9PlugInUnderTest;

// Integer division gives 33333333 ns, slightly under 1/30 s. Five of these make 166666665 ns, the
// 0.166666665 sec expected in a log line below.
constexpr ZelInt64 kFrameNs = 1000000000 / 30;

// Borrowed view of the plug-in's own configuration, read without taking its mutex. The tests that
// use it have no accepted frame in flight, so the encoder thread is not working on a picture
// meanwhile.
const ZelVp9EncoderConfigS0Impl *Settings(ZelVp9SvcEncoderPlugIn *p) { return ZEL_READ(ZelVp9EncoderConfig, &p->encoder.cfg); }

// Quality layer 0's rate controller of the encoder's base dependency layer.
const ZelVideoRateControllerS0Impl *BaseRateController(ZelVp9SvcEncoderPlugIn *p)
{
    // Index 0 is read here and in the quality-layer list below with no length check, so the
    // configuration must hold at least one dependency layer with at least one quality layer.
    const auto *dl = ZEL_READ(ZelVp9EncoderDependencyLayerConfig, &Settings(p)->dependencyLayerConfigs.begin[0]);
    const auto *basic = ZEL_READ(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg);
    const auto *ql = ZEL_READ(ZelVideoEncoderQualityLayerConfig, &basic->qualityLayerConfigs.begin[0]);
    return ZEL_READ(ZelVideoRateController, &ql->rateController);
}

// Follows one intra picture of 3706 bytes from the queue to its last packet. Only the first packet
// carries the scalability structure, so its descriptor takes 19 bytes and the others take 5, which
// fixes how the payload is split under the 1200-byte limit.
TEST(Vp9SvcEncoderPlugIn, TheFirstFrameReconfiguresAndLeavesIntraWithTheStructure)
{
    zeltest::ClientVideoHost host;
    zeltest::Vp9EncoderScript script;
    script.frames = zeltest::CannedClip();
    ASSERT_FALSE(script.frames.empty());
    Vp9PlugInUnderTest plugIn;
    ASSERT_TRUE(plugIn.ok());
    // Capturing has to begin before the frame is sent, since the resolution change is logged while
    // that first frame is handled.
    ZelLogCapture log("info@ZelVp9SvcEncoderPlugIn");
    // The plug-in starts in a mode with two spatial layers, so the switch to one must come before
    // the first frame for the packet counts below to hold.
    plugIn.SingleLayer();
    ASSERT_TRUE(plugIn.Send(176, 144, 0));
    ASSERT_TRUE(host.WaitForSent(4));
    const auto sent = host.SentSnapshot();
    ASSERT_EQ(sent.size(), 4u) << "3706 bytes behind a 19-byte and then 5-byte descriptors";
    EXPECT_EQ(log.Count("Automagically changed resolution from 32 x 32 to 176 x 144"), 1u);
    EXPECT_EQ(script.Calls()[0].frameTypes[0], ZEL_VIDEOCODECFRAMETYPE_Intra);
    std::size_t payload = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const zeltest::ParsedPacket pk = zeltest::ParseVp9Packet(sent[i].bytes);
        ASSERT_TRUE(pk.ok) << i;
        EXPECT_LE(sent[i].bytes.size(), 1200u);
        EXPECT_EQ(pk.d.startOfFrame, i == 0) << i;
        EXPECT_EQ(pk.d.endOfFrame, i == 3) << i;
        EXPECT_EQ(pk.d.scalabilityStructurePresent, i == 0) << i;
        EXPECT_EQ(pk.d.interPicturePredicted, 0) << "intra";
        EXPECT_EQ(sent[i].info.marker, i == 3) << i;
        EXPECT_EQ(sent[i].info.isIntra, 1);
        EXPECT_EQ(sent[i].info.intraStart, i == 0);
        EXPECT_EQ(sent[i].info.sendFlag, i == 0 ? 0 : 1) << "class 0 only for the clear packet";
        EXPECT_EQ(sent[i].info.sendClass, 2) << "priority of (0, 0)";
        // The increment is relative to the previous packet, so only a picture's first packet moves
        // the timestamp and the rest carry 0. Adding the increments up therefore gives all packets
        // of one picture the same RTP timestamp.
        EXPECT_EQ(sent[i].info.timestampIncrement, i == 0 ? 1u : 0u);
        EXPECT_EQ(sent[i].info.fecProtect, 1) << "layer 0's switch is on";
        EXPECT_EQ(sent[i].reconfigured, i == 0) << "the new resolution goes with the first packet";
        EXPECT_EQ(sent[i].word, 0x55u);
        // Stripping each descriptor and adding up what remains must give the encoder's output size
        // exactly, which shows that no byte was dropped or sent twice at a packet boundary.
        payload += sent[i].bytes.size() - std::size_t(pk.d.descriptorLength);
    }
    EXPECT_EQ(payload, script.frames[0].layers[0].size());
    const zeltest::ParsedPacket first = zeltest::ParseVp9Packet(sent[0].bytes);
    EXPECT_EQ(first.d.descriptorLength, 6 + 4 * 1 + 9);
    EXPECT_EQ(first.d.numSLyrs, 1);
    EXPECT_EQ(first.d.widths[0], 176);
    EXPECT_EQ(first.d.heights[0], 144);
    EXPECT_EQ(first.d.gofSize, 4);
    EXPECT_EQ(first.d.tIdsInGof[1], 2);
    // A distance of 4 equals the group size: the group's first picture refers to the picture at
    // the same place in the group before.
    EXPECT_EQ(first.d.pIdDiffsInGof[0][0], 4);
    EXPECT_EQ(first.d.frameType, 0);
    EXPECT_EQ(sent[0].bytes.size(), 1200u);
    // The first packet holds 1200 - 19 = 1181 payload bytes and the two middle ones 1200 - 5 =
    // 1195 each. That leaves 3706 - 1181 - 2390 = 135 bytes, so the last packet is 140 bytes long
    // with its descriptor.
    EXPECT_EQ(sent[3].bytes.size(), 5u + 3706 - 1181 - 2 * 1195);
}

// An inter picture has no structure to carry, so every packet has the 5-byte descriptor and room
// for 1195 bytes: 2400 = 1195 + 1195 + 10.
TEST(Vp9SvcEncoderPlugIn, APictureOf2400BytesLeavesInThreePackets)
{
    zeltest::ClientVideoHost host;
    zeltest::Vp9EncoderScript script;
    std::vector<ZelUint8> big(2400, 0x11);
    big[0] = 0x86; // a shown inter frame
    script.frames = zeltest::CannedClip();
    script.frames.resize(1);
    // The entry gives the temporal layer, one buffer per spatial layer, one quantiser per spatial
    // layer and the encoder's status. The quantiser 40 is what layerQp[0] must show at the end.
    script.frames.push_back({0, {big}, {40}, 0, false});
    Vp9PlugInUnderTest plugIn;
    ASSERT_TRUE(plugIn.ok());
    plugIn.SingleLayer();
    ASSERT_TRUE(plugIn.Send(176, 144, 0));
    ASSERT_TRUE(host.WaitForSent(4)) << "the first frame reconfigures and flushes the queue: wait for it";
    ASSERT_TRUE(plugIn.Send(176, 144, kFrameNs));
    ASSERT_TRUE(host.WaitForSent(7));
    const auto sent = host.SentSnapshot();
    ASSERT_EQ(sent.size(), 7u);
    const std::size_t sizes[] = {1195, 1195, 10};
    for (int i = 0; i < 3; ++i) {
        const auto &s = sent[4 + i];
        const zeltest::ParsedPacket pk = zeltest::ParseVp9Packet(s.bytes);
        ASSERT_TRUE(pk.ok);
        EXPECT_EQ(pk.d.descriptorLength, 5);
        EXPECT_EQ(s.bytes.size() - 5, sizes[i]);
        EXPECT_EQ(pk.d.startOfFrame, i == 0);
        EXPECT_EQ(pk.d.endOfFrame, i == 2);
        EXPECT_EQ(s.info.marker, i == 2);
        EXPECT_EQ(pk.d.interPicturePredicted, 1);
        EXPECT_EQ(s.info.isIntra, 0);
        EXPECT_EQ(s.info.cache, 1) << "a temporal-layer-0 picture is cached";
        // 33333333 ns is 2999.99997 ticks at 90 kHz, so the expected 3000 also shows that the
        // fraction is not simply cut off.
        EXPECT_EQ(s.info.timestampIncrement, i == 0 ? 3000u : 0u) << "1/30 s at 90 kHz";
    }
    EXPECT_EQ(plugIn.get()->basePlugIn.layerQp[0], 40);
}

// Five superframes of two 50-byte layers. Each layer fits in one packet, so packet 2f is the lower
// layer of superframe f and packet 2f + 1 the upper one; the parity checks below rest on that.
TEST(Vp9SvcEncoderPlugIn, TwoSpatialLayersAndTheGroupOfFourTemporalLayers)
{
    zeltest::ClientVideoHost host;
    zeltest::Vp9EncoderScript script;
    auto picture = [](ZelUint8 first) {
        std::vector<ZelUint8> v(50, 0x33);
        v[0] = first;
        return v;
    };
    script.frames.push_back({0, {picture(0x82), picture(0x86)}, {20, 25}, 0, false});
    for (ZelUint32 t : {2u, 1u, 2u, 0u}) script.frames.push_back({t, {picture(0x86), picture(0x86)}, {31, 32}, 0, false});
    Vp9PlugInUnderTest plugIn; // operating mode (1, 1, 1, 1): two spatial layers
    ASSERT_TRUE(plugIn.ok());
    ASSERT_TRUE(plugIn.Send(176, 144, 0));
    // The first frame reconfigures the encoder and flushes the queue, so the other four are sent
    // only after both of its packets are out.
    ASSERT_TRUE(host.WaitForSent(2));
    for (int i = 1; i < 5; ++i) ASSERT_TRUE(plugIn.Send(176, 144, i * kFrameNs));
    ASSERT_TRUE(host.WaitForSent(10));
    const auto sent = host.SentSnapshot();
    std::vector<zeltest::ParsedPacket> pk;
    for (const auto &s : sent) pk.push_back(zeltest::ParseVp9Packet(s.bytes));
    for (std::size_t i = 0; i < pk.size(); ++i) {
        ASSERT_TRUE(pk[i].ok) << i;
        EXPECT_EQ(pk[i].d.sId, i % 2) << i;
        EXPECT_EQ(pk[i].d.interLayerDependency, i % 2 == 1) << i;
        EXPECT_EQ(sent[i].info.marker, i % 2 == 1) << "only the highest layer ends the superframe";
    }
    // The structure: both layers' sizes, in the first packet only.
    EXPECT_EQ(pk[0].d.numSLyrs, 2);
    EXPECT_EQ(pk[0].d.widths[0], 88);
    EXPECT_EQ(pk[0].d.heights[0], 72);
    EXPECT_EQ(pk[0].d.widths[1], 176);
    EXPECT_EQ(pk[0].d.descriptorLength, 6 + 4 * 2 + 9);
    EXPECT_EQ(pk[1].d.scalabilityStructurePresent, 0);
    EXPECT_EQ(sent[1].info.isIntra, 1);
    EXPECT_EQ(sent[1].info.intraStart, 0);
    EXPECT_EQ(sent[1].info.sendFlag, 1) << "class of (camera, 1, 0)";
    // The starting values are taken from the first packet, so the checks cover only how the
    // counters advance. The picture ID wraps at 15 bits and TL0PICIDX at 8.
    const int tl0 = pk[0].d.tl0PicIdx;
    const int pid = pk[0].d.pictureId;
    const ZelUint32 tIds[] = {0, 2, 1, 2, 0};
    for (int f = 0; f < 5; ++f) {
        const auto &lo = pk[2 * f].d;
        EXPECT_EQ(lo.tId, tIds[f]) << f;
        // Temporal layers 0 and 1 are marked as points for switching up; the pictures of layer 2
        // are not.
        EXPECT_EQ(lo.switchingUpPoint, tIds[f] != 2) << f;
        EXPECT_EQ(lo.pictureId, (pid + f) % 32768) << "picture IDs count superframes";
        EXPECT_EQ(lo.tl0PicIdx, ZelUint8(tl0 + (f == 4 ? 1 : 0))) << "TL0PICIDX moves at temporal layer 0";
        EXPECT_EQ(pk[2 * f + 1].d.pictureId, lo.pictureId) << "both layers of a superframe";
        EXPECT_EQ(lo.interPicturePredicted, f != 0);
        EXPECT_EQ(sent[2 * f].info.cache, f == 0 || tIds[f] == 0) << f;
        EXPECT_EQ(ZelUint32(sent[2 * f].info.sendClass), ZelVideoEncoderPlugInGetLayerPriority(0, tIds[f]));
        EXPECT_EQ(sent[2 * f + 1].info.sendFlag, ZelVideoEncoderPlugInGetLayerClass(2, 1, tIds[f]));
        EXPECT_EQ(sent[2 * f].info.fecProtect, tIds[f] == 0) << "layer 0's switch, temporal layer 0 only";
        EXPECT_EQ(sent[2 * f + 1].info.fecProtect, 0) << "layer 1's switch is off";
    }
    EXPECT_EQ(plugIn.get()->basePlugIn.layerQp[1], 32) << "the latest temporal-layer-0 quantiser";
}

// A repeated sample time would give an increment of 0, and the second picture would share the
// first one's RTP timestamp. The plug-in moves on by one tick and logs a warning instead.
TEST(Vp9SvcEncoderPlugIn, EqualSampleTimesAdvanceTheTimestampByOneTick)
{
    zeltest::ClientVideoHost host;
    zeltest::Vp9EncoderScript script;
    script.frames = zeltest::CannedClip();
    Vp9PlugInUnderTest plugIn;
    ASSERT_TRUE(plugIn.ok());
    ZelLogCapture log("warning@ZelVp9SvcEncoderPlugIn");
    plugIn.SingleLayer();
    ASSERT_TRUE(plugIn.Send(176, 144, 5 * kFrameNs));
    ASSERT_TRUE(host.WaitForSent(4));
    ASSERT_TRUE(plugIn.Send(176, 144, 5 * kFrameNs));
    ASSERT_TRUE(host.WaitForSent(5));
    const auto sent = host.SentSnapshot();
    EXPECT_EQ(sent[4].info.timestampIncrement, 1u);
    EXPECT_EQ(log.Count("Current sample time 0.166666665 sec relative <= previous sample time 0.166666665 sec relative"), 1u);
}

TEST(Vp9SvcEncoderPlugIn, PictureIdsAndTl0IndicesWrap)
{
    zeltest::ClientVideoHost host;
    zeltest::Vp9EncoderScript script;
    script.frames = zeltest::CannedClip();
    script.frames.resize(1);
    std::vector<ZelUint8> small(20, 0);
    small[0] = 0x86;
    for (int i = 0; i < 4; ++i) script.frames.push_back({0, {small}, {30}, 0, false});
    Vp9PlugInUnderTest plugIn;
    ASSERT_TRUE(plugIn.ok());
    plugIn.SingleLayer();
    {
        // The encoder thread already exists, so the counters are changed under the plug-in's
        // mutex, and before the first frame. Both are advanced before use: 32765 and 253 make the
        // first picture carry 32766 and 254.
        zel::MutexLock lock(&plugIn.get()->basePlugIn.mutex);
        plugIn.get()->basePlugIn.pictureId = 32765;
        plugIn.get()->basePlugIn.tl0PicIdx = 253;
    }
    ASSERT_TRUE(plugIn.Send(176, 144, 0));
    ASSERT_TRUE(host.WaitForSent(4));
    for (int i = 1; i < 5; ++i) ASSERT_TRUE(plugIn.Send(176, 144, i * kFrameNs));
    ASSERT_TRUE(host.WaitForSent(8));
    const auto sent = host.SentSnapshot();
    std::vector<int> pids, tl0s;
    // Packets 0 to 3 belong to the first picture, so starting at its last one gives one entry per
    // picture: that packet and the four single-packet pictures after it.
    for (std::size_t i = 3; i < sent.size(); ++i) {
        const zeltest::ParsedPacket pk = zeltest::ParseVp9Packet(sent[i].bytes);
        pids.push_back(pk.d.pictureId);
        tl0s.push_back(pk.d.tl0PicIdx);
    }
    EXPECT_EQ(pids, (std::vector<int>{32766, 32767, 0, 1, 2}));
    EXPECT_EQ(tl0s, (std::vector<int>{254, 255, 0, 1, 2}));
}

// The 200000-byte picture does not fit the initial 128000-byte buffer. The first call fails with
// error 14 and that picture is lost, the buffer grows to 256000 bytes, and the second frame gets
// through as intra.
TEST(Vp9SvcEncoderPlugIn, ErrorFourteenDoublesTheBufferAndTheNextFrameIsIntra)
{
    zeltest::ClientVideoHost host;
    zeltest::Vp9EncoderScript script;
    std::vector<ZelUint8> huge(200000, 0x22);
    huge[0] = 0x82;
    script.frames.push_back({0, {huge}, {30}, 0, false});
    Vp9PlugInUnderTest plugIn;
    ASSERT_TRUE(plugIn.ok());
    ZelLogCapture log("error@ZelVp9SvcEncoderPlugIn");
    plugIn.SingleLayer();
    ASSERT_TRUE(plugIn.Send(176, 144, 0));
    ASSERT_TRUE(script.WaitForCalls(1));
    ASSERT_TRUE(plugIn.Send(176, 144, kFrameNs));
    // The first packet's descriptor is 14 bytes longer than the 5 of the others, so the count is
    // 200000 + 14 divided by 1195 and rounded up: 168 packets.
    const std::size_t packets = (200000 + 1194 + 14) / 1195;
    ASSERT_TRUE(host.WaitForSent(packets));
    EXPECT_EQ(log.Count("Error encoding: Data buffer is too small (Err #14)"), 1u);
    const auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].frameTypes[0], ZEL_VIDEOCODECFRAMETYPE_Intra) << "an intra frame follows the lost one";
    EXPECT_EQ(plugIn.get()->encodedBuffCapacity, 256000u);
    EXPECT_EQ(host.SentSnapshot()[0].info.isIntra, 1);
}

TEST(Vp9SvcEncoderPlugIn, ErrorFourteenAtTheCapKeepsTheBuffer)
{
    zeltest::ClientVideoHost host;
    zeltest::Vp9EncoderScript script;
    script.frames.push_back({0, {}, {}, 14, false});
    Vp9PlugInUnderTest plugIn;
    ASSERT_TRUE(plugIn.ok());
    ZelLogCapture log("error@ZelVp9SvcEncoderPlugIn");
    plugIn.SingleLayer();
    ZelVp9SvcEncoderPlugIn *p = plugIn.get();
    {
        // Replaces the buffer with one already at the limit, under the mutex because the encoder
        // thread uses it too. The recorded capacity must change together with the buffer.
        zel::MutexLock lock(&p->basePlugIn.mutex);
        ZelDataBufferDestruct(p->encodedBuff);
        ASSERT_NE(ZelDataBufferConstruct(p->encodedBuff, ZEL_VP9SVC_MAX_ENCODED_BUFFER, p->basePlugIn.allocator), nullptr);
        p->encodedBuffCapacity = ZEL_VP9SVC_MAX_ENCODED_BUFFER;
    }
    ASSERT_TRUE(plugIn.Send(176, 144, 0));
    ASSERT_TRUE(script.WaitForCalls(1));
    // The call count only shows that the encoder was called. Joining the thread makes sure the
    // error has been handled before the log and the capacity are read, the latter without the
    // lock.
    ASSERT_TRUE(plugIn.StopAndJoin());
    EXPECT_EQ(log.Count("Encoded buffer of 8388608 bytes is at its limit; it is not grown"), 1u);
    EXPECT_EQ(p->encodedBuffCapacity, ZEL_VP9SVC_MAX_ENCODED_BUFFER);
}

// The rate is rounded to the nearest kbit/s, so 1499 gives 1 and 1500 gives 2, and it is read back
// from maxTargetLayerRate. The closing case of 0 checks that automatic control is switched off
// again after it was on.
TEST(Vp9SvcEncoderPlugIn, MinimumBitRateRoundsToKilobitsAndSwitchesAutomaticControl)
{
    struct Case {
        ZelUint32 bps, kbps;
        bool automatic;
    };
    Vp9PlugInUnderTest plugIn;
    ASSERT_TRUE(plugIn.ok());
    for (const Case c : {Case{0, 0, false}, Case{1499, 1, true}, Case{1500, 2, true}, Case{0, 0, false}}) {
        EXPECT_TRUE(ZelVp9SvcEncoderPlugInSetMinBitrate(plugIn.get(), c.bps));
        // Looked up again after each call, so the check follows the configuration's pointers as
        // they stand then.
        const auto *rc = BaseRateController(plugIn.get());
        EXPECT_EQ(rc->maxTargetLayerRate, c.kbps) << c.bps;
        EXPECT_EQ(rc->automaticMinMaxQpControl, c.automatic);
        const auto *gd = ZEL_READ(ZelVideoGracefulDegradationConfig, &Settings(plugIn.get())->gracefulDegradation);
        EXPECT_EQ(gd->automaticParameterControl, c.automatic);
        EXPECT_EQ(gd->frameRatePreference, c.automatic ? 1u : 0u);
    }
}

TEST(Vp9SvcEncoderPlugIn, TableSlotsAndTargetBitRate)
{
    Vp9PlugInUnderTest plugIn;
    ASSERT_TRUE(plugIn.ok());
    const ZelVideoEncoderPlugIn *t = ZelVp9SvcEncoderPlugInGet();
    ZelVideoEncoderObject *x = &plugIn.get()->basePlugIn;
    // The target rate is cut down to whole kbit/s, unlike the minimum rate, which is rounded: 999
    // becomes 0 and is ignored, and 512999 becomes 512.
    t->setTargetBitRate(x, 999);
    EXPECT_EQ(plugIn.get()->encoder.targetKbps, 600u) << "0 kbit/s is ignored: the encoder keeps its initial 600";
    t->setTargetBitRate(x, 512999);
    EXPECT_EQ(plugIn.get()->encoder.targetKbps, 512u);
    EXPECT_EQ(t->getNominalBitRate(x), 0u) << "no frame yet";
    ZelUint32 lo = 0, hi = 0;
    t->getBitRateRange(x, &lo, &hi);
    EXPECT_EQ(lo, 50000u);
    EXPECT_EQ(hi, 100000000u);
    const ZelVideoResolution r{1280, 720, 30};
    ZelUint32 out[2];
    EXPECT_EQ(t->getBitRateRangeForResolution(x, &r, 1, out), out[0]);
    EXPECT_EQ(out[1], ZelVideoCodecCommonGetBitRate(3, 0, 1280, 720, 1000000000 / 30, 1, 100));
    EXPECT_EQ(t->getEncodeCapacity(x), 2970u);
    EXPECT_EQ(t->getPacketCacheSize(x), 1024u);
    EXPECT_TRUE(t->isSvc(x));
    EXPECT_EQ(t->getCurrentQuality(x), 0u);
    EXPECT_EQ(t->reserved21(x), 0);
    // A media frame that is not a video frame is refused.
    ZelMediaFormat pcm;
    ZelMediaFormatConstructFromString(&pcm, "in16");
    const ZelUint8 samples[4] = {};
    ZelMediaFrame audio;
    ASSERT_NE(ZelMediaFrameConstruct(&audio, samples, 4, &pcm, ZEL_MEDIATYPE_Audio, nullptr, ZelAllocatorGetDefault()), nullptr);
    EXPECT_FALSE(t->sendFrame(x, &audio));
    // A refused frame still belongs to the caller, which destroys it here.
    ZelMediaFrameDestruct(&audio);
    EXPECT_TRUE(ZelVp9SvcEncoderPlugInSetMaxThreads(plugIn.get(), 4));
    EXPECT_EQ(Settings(plugIn.get())->maxThreads, 4);
    EXPECT_EQ(plugIn.get()->encoder.overhead[0][2], ZelUint32(ZEL_VP9SVC_PACKET_OVERHEAD)) << "set with the parameters";
}

// Only type 3 starts synthetic, with temporal mode 2, the temporal filter off and twice the
// buffer. Both types keep a group of four and the 32-pixel starting width, which holds until a
// first frame brings the real size.
TEST(Vp9SvcEncoderPlugIn, SharedContentStartsSyntheticWithALargerBuffer)
{
    for (ZelInt32 type : {2, 3}) {
        Vp9PlugInUnderTest plugIn(type);
        ASSERT_TRUE(plugIn.ok());
        const ZelVp9EncoderConfigS0Impl *cfg = Settings(plugIn.get());
        EXPECT_EQ(cfg->synthetic, type == 3);
        EXPECT_EQ(cfg->temporalMode, type == 3 ? 2u : 3u);
        const auto *tf = ZEL_READ(ZelTemporalFilter, &cfg->temporalFilter);
        EXPECT_EQ(tf->on, type != 3);
        EXPECT_EQ(plugIn.get()->encodedBuffCapacity, type == 3 ? 256000u : 128000u);
        EXPECT_EQ(cfg->width, 32);
        EXPECT_EQ(plugIn.get()->payloadDescriptor.gofSize, 4);
    }
}

// Builds the plug-in through the table with an allocator that refuses allocations, to check that a
// construction that fails part of the way gives back what it took.
TEST(Vp9SvcEncoderPlugIn, EveryRefusedAllocationLeavesNothingBehind)
{
    zeltest::TestSource source(2, 99);
    zeltest::TestMedia media;
    // The slots are called directly here, so the test initialises the module itself, once around
    // all the rounds.
    ASSERT_TRUE(ZelVp9SvcPlugInInitialize());
    const ZelVideoEncoderPlugIn *t = ZelVp9SvcEncoderPlugInGet();
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVideoEncoderObject *x = t->construct(source.get(), media.get(), nullptr, 1, ledger);
        // Construction returns null when a refused allocation stops it, so only an object that was
        // really made is destroyed.
        if (x != nullptr) t->destruct(x);
    });
    EXPECT_GE(rounds, 5u);
    ZelVp9SvcPlugInUninitialize();
}

} // namespace
