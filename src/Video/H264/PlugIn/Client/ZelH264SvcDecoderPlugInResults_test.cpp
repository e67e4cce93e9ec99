// Decode results of the H.264 SVC decoder plug-in: failures that lower the needed temporal level
// or ask for an intra frame, the layer counts that TL0 frames move, the scalability SEI's limit of
// S layers, frames without a complete layer, the wakeup, and where decoding runs without a
// receiver's pool.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <map>

#include "Os/ZelThread.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugInSteps.h"
#include "common/ZelH264DecoderPlugInTestKit.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelLogCapture.h"

namespace h264decresults {

using zeltest::ClientVideoHost;
using zeltest::H264DecoderUnderTest;
using zeltest::H264Packet;

using Frames = std::map<ZelUint32, std::vector<H264Packet>>; // by timestamp

Frames ByFrame(const std::vector<H264Packet> &packets)
{
    Frames f;
    for (const H264Packet &p : packets) f[p.ts].push_back(p);
    return f;
}

const std::vector<H264Packet> &FrameNumber(const Frames &f, std::size_t n)
{
    auto it = f.begin();
    std::advance(it, n);
    return it->second;
}

// The payload with its last NAL unit's body overwritten by zeros (a slice no decoder takes).
std::string WithBrokenLastUnit(const std::string &payload)
{
    std::vector<std::string> units = zeltest::PayloadNals(payload, ZelAllocatorGetDefault());
    std::string &u = units.back();
    const std::size_t header = (u[0] & 0x1f) == 20 ? 4 : 1;
    for (std::size_t i = header; i < u.size(); ++i) u[i] = '\0';
    if (units.size() == 1) return u;
    return zeltest::H264StapA(units);
}

class H264DecoderResults : public zeltest::H264DecoderPlugInTest {
protected:
    H264DecoderResults() : H264DecoderPlugInTest("warning +debug@ZelH264SvcDecoderPlugIn") {}
    static Frames SvcFrames(ClientVideoHost &h, int n)
    {
        return ByFrame(zeltest::EncodeH264Packets(h, "H264-SVC", n, 176, 144, 100, 90000, zeltest::H264SvcTemporalLayers));
    }
};

TEST_F(H264DecoderResults, FailuresLowerTheNeededLevelOrAskForIntra)
{
    const Frames frames = SvcFrames(host, 4);
    ASSERT_EQ(frames.size(), 4u);
    // Mode 4: frames 1 and 3 are of temporal level 2 (the top one is 3 with four frames a period).
    {
        H264DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        EXPECT_TRUE(dec.SendAll(FrameNumber(frames, 0)));
        ASSERT_TRUE(dec.Settle());
        const int firs = Firs();
        std::vector<H264Packet> second = FrameNumber(frames, 2);
        for (H264Packet &p : second) p.payload = WithBrokenLastUnit(p.payload);
        EXPECT_TRUE(dec.SendAll(second));
        ASSERT_TRUE(dec.Settle());
        EXPECT_EQ(log.Count("Marking source 1234 as needing a temporal level 1 frame."), 1u);
        EXPECT_EQ(dec.base()->neededTLevel, 1u);
        EXPECT_EQ(Firs(), firs);
        EXPECT_EQ(log.Count("Requesting Intra and marking"), 0u);
    }
    log.records.clear();
    H264DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    std::vector<H264Packet> intra = FrameNumber(frames, 0);
    intra.back().payload = WithBrokenLastUnit(intra.back().payload);
    EXPECT_TRUE(dec.SendAll(intra));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Requesting Intra and marking source 1234 as needing an I."), 1u);
    EXPECT_EQ(dec.base()->neededTLevel, ZelUint32(ZEL_VIDEODECODER_NEED_INTRA));
    EXPECT_GE(Firs(), 1);
}

// A TL0 frame with fewer S layers than active lowers the active and target counts; one that finds
// fewer layers active than targeted asks for an intra frame (only an intra frame raises them).
TEST_F(H264DecoderResults, Tl0FramesLowerTheLayerCounts)
{
    const Frames frames = SvcFrames(host, 9);
    ASSERT_EQ(frames.size(), 9u);
    H264DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    for (std::size_t f = 0; f < 4; ++f) EXPECT_TRUE(dec.SendAll(FrameNumber(frames, f)));
    ASSERT_TRUE(dec.Settle());
    ASSERT_EQ(dec.base()->layersActive, 1);
    dec.Locked([](ZelVideoDecoder *x) {
        x->layersActive = x->layersExpected = 2;
        x->tl0Info[0].valid = 0; // else the TL0 check holds the frame back for the second layer
        return 0;
    });
    const int firsBefore = Firs();
    EXPECT_TRUE(dec.SendAll(FrameNumber(frames, 4)));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("TL0 frame of source 1234 has 1 layers; setting 1 layers active (was 2)."), 1u);
    // The target falls with the active count: the two agree, so no intra frame is needed.
    EXPECT_EQ(Firs(), firsBefore);
    EXPECT_EQ(log.Count("requesting Intra."), 0u);
    EXPECT_EQ(log.Count("TL0 frame of source 1234 has 1 layers; setting 1 layers as target (was 2)."), 1u);
    EXPECT_EQ(dec.base()->layersActive, 1);
    EXPECT_EQ(dec.base()->layersExpected, 1);

    const int firs = Firs();
    dec.Locked([](ZelVideoDecoder *x) {
        x->levels[0].count = 2; // a second S layer at level 0
        x->levels[0].pairs[1][0] = 1;
        x->layersExpected = 2;
        x->tl0Info[0].valid = 0;
        return 0;
    });
    EXPECT_TRUE(dec.SendAll(FrameNumber(frames, 8)));
    ASSERT_TRUE(dec.Settle());
    EXPECT_GE(log.Count("TL0 frame of source 1234 has 2 layers target, 1 active: requesting Intra."), 1u);
    EXPECT_GT(Firs(), firs);
    EXPECT_EQ(dec.base()->layersActive, 1);
}

// A scalability SEI of 129 S layers at level 0: 128 are kept, the last one is logged.
TEST_F(H264DecoderResults, ScalabilitySeiOf129LayersAtOneLevelKeeps128)
{
    const Frames frames = SvcFrames(host, 1);
    std::vector<H264Packet> intra = frames.begin()->second;
    const std::string ssei = zeltest::H264SeiNal({{ZEL_H264_SEI_ScalabilityInfo, [](ZelBitstream *bs) {
                                                       ZelH264ScalabilityInfo si;
                                                       ASSERT_NE(ZelH264ScalabilityInfoConstruct(&si, 129, ZelAllocatorGetDefault()), nullptr);
                                                       for (ZelUint16 j = 0; j < 129; ++j) {
                                                           ZelH264ScalabilityLayer *l = si.layers[j];
                                                           l->temporal_id = 0;
                                                           l->dependency_id = ZelUint8(j / 16 % 8);
                                                           l->quality_id = ZelUint8(j % 16);
                                                       }
                                                       ZelH264HighLevelPutScalabilityInfo(&si, bs);
                                                       ZelH264ScalabilityInfoDestruct(&si);
                                                   }}});
    std::vector<std::string> units = zeltest::PayloadNals(intra[0].payload, ZelAllocatorGetDefault());
    bool replaced = false;
    for (std::string &u : units)
        if ((u[0] & 0x1f) == 6 && u[1] == 24) {
            u = ssei;
            replaced = true;
        }
    ASSERT_TRUE(replaced);
    intra[0].payload = zeltest::H264StapA(units);
    H264DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    EXPECT_TRUE(dec.SendAll(intra));
    ASSERT_TRUE(dec.Settle());
    // Once for each SEI unit of the packet that the decoder took.
    EXPECT_GE(log.Count("Ignoring layer info for layer t=0 d=0 q=0 for source 1234: would be sLayer 128 for tId, only 128 "
                        "sLayers supported per tId."),
              1u);
    EXPECT_EQ(log.Count("Ignoring layer info"), log.Count("Layer info updated from SSEI for source 1234: 1 temporal layers, "
                                                          "128 active S layers for TL0, 128 total S layers for TL0."));
    EXPECT_EQ(dec.base()->levels[0].count, 128u);
    EXPECT_EQ(dec.base()->numTLevels, 1u);
}

// An intra frame's first slice completes no layer: the active count stays; when the next frame
// starts, the intra frame is dropped with the discarding line naming it 'I'.
TEST_F(H264DecoderResults, IntraFrameWithoutCompleteLayerIsDiscarded)
{
    const Frames frames = ByFrame(zeltest::EncodeH264Packets(host, "H264", 2, 176, 144));
    const auto &first = FrameNumber(frames, 0);
    ASSERT_GE(first.size(), 5u); // SPS, PPS and two slices at least
    std::vector<H264Packet> head;
    for (const H264Packet &p : first) {
        head.push_back(p);
        if ((p.payload[0] & 0x1f) == 5) break;
    }
    H264DecoderUnderTest dec("H264");
    ASSERT_TRUE(dec.ok());
    EXPECT_TRUE(dec.SendAll(head));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("type 5 succeeded: 0 layers complete."), 1u);
    EXPECT_EQ(dec.base()->layersActive, 0);
    EXPECT_EQ(log.Count("Discarding level"), 0u);
    H264Packet next = FrameNumber(frames, 1)[0];
    next.seq = ZelUint16(head.back().seq + 1);
    EXPECT_TRUE(dec.Send(next));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Discarding level I frame from source 1234 with timestamp 90000: no complete layers."), 1u);
}

// An intra packet that arrives once a newer frame has started can no longer be decoded: it is
// dropped from the cache with an INFO line and an intra frame is asked for. Here the parameter set
// that leads a second intra frame comes after that frame and the next one have been decoded.
TEST_F(H264DecoderResults, IntraPacketOlderThanTheCurrentFrameIsDroppedWithAnIntraRequest)
{
    const auto first = zeltest::EncodeH264Packets(host, "H264", 2, 64, 48, 100, 90000);
    ASSERT_FALSE(first.empty());
    const auto second = zeltest::EncodeH264Packets(host, "H264", 2, 64, 48, ZelUint16(first.back().seq + 1),
                                                   first.back().ts + 3000);
    ASSERT_GE(second.size(), 4u);
    ASSERT_EQ(second[0].payload[0] & 0x1f, 7) << "the second stream starts with its SPS";
    H264DecoderUnderTest dec("H264");
    ASSERT_TRUE(dec.ok());
    EXPECT_TRUE(dec.SendAll(first));
    EXPECT_TRUE(dec.SendAll(std::vector<H264Packet>(second.begin() + 1, second.end())));
    ASSERT_TRUE(dec.Settle());
    const ZelUint32 current = dec.Locked([](ZelVideoDecoder *x) { return x->currentFrame.timestamp; });
    ASSERT_EQ(current, second.back().ts) << "the frame after the second intra frame is being decoded";
    EXPECT_EQ(log.Count("Intra packet is older"), 0u);
    const int firs = Firs();
    EXPECT_TRUE(dec.Send(second[0]));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Not decoding LI packet seq " + std::to_string(second[0].seq) + " ts " +
                        std::to_string(second[0].ts) + " from source 1234: Intra packet is older than the current frame "
                        "with ts " + std::to_string(current) + ".  Requesting Intra."),
              1u);
    EXPECT_EQ(Firs(), firs + 1);
    EXPECT_FALSE(dec.Locked([&](ZelVideoDecoder *x) {
        return ZelVideoDecoderCacheEntryHasData(ZelVideoDecoderGetCacheEntry(x, second[0].seq));
    })) << "dropped from the cache";
    // Walked over again by the next packet, it asks no more.
    H264Packet next = second.back();
    next.seq = ZelUint16(second.back().seq + 1);
    next.ts += 3000;
    EXPECT_TRUE(dec.Send(next));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Intra packet is older"), 1u);
}

// Another decode of the frame completed its layer while this one was in the decoder (made so
// from the recording writer, which runs under the plug-in mutex just before the decoder call of
// the frame's first slice): the slower decode's result leaves the frame's state alone, and the
// frame still completes and shows with its last slice.
struct RaceAtFirstSlice {
    static bool &Done()
    {
        static bool done = false;
        return done;
    }
    static void Write(ZelVideoDecoder *x, const void *bytes, ZelUint32 length)
    {
        // The bytes of a coded-unit event: the unit itself, an IDR slice.
        if (Done() || length <= 4 || (*static_cast<const ZelUint8 *>(bytes) & 0x1f) != 5) return;
        x->currentFrame.layersRendered = 1;
        Done() = true;
    }
};

TEST_F(H264DecoderResults, DecodeThatEndsAfterItsLayerCompletedElsewhereSkipsTheStateUpdate)
{
    const Frames frames = ByFrame(zeltest::EncodeH264Packets(host, "H264", 1, 176, 144));
    const auto &intra = FrameNumber(frames, 0);
    std::vector<H264Packet> head;
    for (const H264Packet &p : intra) {
        head.push_back(p);
        if ((p.payload[0] & 0x1f) == 5) break;
    }
    ASSERT_EQ(head.back().payload[0] & 0x1f, 5);
    ASSERT_LT(head.size(), intra.size()) << "the frame has a second slice";
    RaceAtFirstSlice::Done() = false;
    H264DecoderUnderTest dec("H264");
    ASSERT_TRUE(dec.ok());
    dec.base()->recordingWriter = RaceAtFirstSlice::Write;
    EXPECT_TRUE(dec.SendAll(head));
    ASSERT_TRUE(dec.Settle());
    ASSERT_TRUE(RaceAtFirstSlice::Done());
    EXPECT_EQ(log.Count("Skipping state update following decoding for LI source 1234 length " +
                        std::to_string(head.back().payload.size()) + " RTP seq " + std::to_string(head.back().seq) +
                        " timestamp 90000 type 5, due to race: frame completed 1 layers, 0 layers completed when this "
                        "decode finished."),
              1u);
    EXPECT_EQ(log.Count("type 5 succeeded"), 1u);
    EXPECT_EQ(dec.base()->currentFrame.layersCompleted, 0u);
    EXPECT_EQ(dec.base()->layersActive, 0);
    EXPECT_EQ(host.Pictures(), 0u);
    const std::vector<H264Packet> rest(intra.begin() + std::ptrdiff_t(head.size()), intra.end());
    EXPECT_TRUE(dec.SendAll(rest));
    ASSERT_TRUE(dec.Settle());
    // Each slice of the rest but the one that completes the layer also ends short of the layer
    // the race marked rendered, and skips as well.
    const std::size_t restSlices =
        std::size_t(std::count_if(rest.begin(), rest.end(), [](const H264Packet &p) { return (p.payload[0] & 0x1f) == 5; }));
    ASSERT_GE(restSlices, 1u);
    EXPECT_EQ(log.Count("Skipping state update"), restSlices);
    EXPECT_EQ(dec.base()->layersActive, 1);
    EXPECT_EQ(host.Pictures(), 1u);
    dec.base()->recordingWriter = nullptr;
}

// The sample aspect ratio of the SPS's VUI goes with each frame shown: 0:1 cannot be shown and
// becomes 1:1 (with the DEBUG line for each frame shown); a real ratio is taken without it.
TEST_F(H264DecoderResults, SampleAspectRatioWithAZeroTermIsShownAsOneToOne)
{
    const auto packets = zeltest::EncodeH264Packets(host, "H264", 2, 64, 48);
    ASSERT_EQ(packets.at(0).payload[0] & 0x1f, 7);
    const struct {
        ZelUint16 width, height;
        std::size_t lines;
    } cases[] = {{0, 1, 1}, {4, 3, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + ":" + std::to_string(c.height));
        log.records.clear();
        const std::size_t shown = host.DeliveredSnapshot().size();
        std::vector<H264Packet> stream = packets;
        stream[0].payload = zeltest::H264SpsWithSar(stream[0].payload, c.width, c.height);
        H264DecoderUnderTest dec("H264");
        ASSERT_TRUE(dec.ok());
        EXPECT_TRUE(dec.SendAll(stream));
        ASSERT_TRUE(dec.Settle());
        const auto delivered = host.DeliveredSnapshot();
        ASSERT_EQ(delivered.size(), shown + 2) << "both frames are shown";
        for (std::size_t i = shown; i < delivered.size(); ++i) {
            EXPECT_EQ(delivered[i].pixelWidth, c.lines != 0 ? 1u : c.width);
            EXPECT_EQ(delivered[i].pixelHeight, c.lines != 0 ? 1u : c.height);
        }
        EXPECT_EQ(log.Count("Unable to find pixel aspect ratio in VUI, setting to 1x1"), 2 * c.lines);
    }
}

// A layer coded on a grid larger than its picture (136 lines on 9 macroblock rows): the size the
// scalability SEI gives is the grid's, the decoder's is the cropped one; the two agree once the
// crop is added back, so the frame is shown at its picture size without a warning.
TEST_F(H264DecoderResults, CroppedLayerIsShownWithoutAResolutionWarning)
{
    const auto packets = zeltest::EncodeH264Packets(host, "H264-SVC", 3, 176, 136, 100, 90000, zeltest::H264SvcTemporalLayers);
    H264DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    EXPECT_TRUE(dec.SendAll(packets));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(dec.base()->spatial[0].height, 144u);
    dec.Destroy();
    const auto shown = host.DeliveredSnapshot();
    ASSERT_GE(shown.size(), 2u);
    for (const auto &d : shown) {
        EXPECT_EQ(d.width, 176u);
        EXPECT_EQ(d.height, 136u);
    }
    EXPECT_EQ(log.Count("Decoder reported source"), 0u);
}

TEST_F(H264DecoderResults, WakeupBeforeAnyDecodeDoesNothing)
{
    H264DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    dec.Locked([](ZelVideoDecoder *x) { return ++x->outstandingTasks; });
    ZelH264SvcDecoderWakeupAction_(dec.base());
    EXPECT_EQ(log.Count("wakeup"), 0u);
    EXPECT_EQ(dec.Locked([](ZelVideoDecoder *x) { return x->outstandingTasks; }), 0u);
}

// Where each decode runs, seen from the recording writer that the decode path calls with the
// plug-in mutex held: without a receiver's pool on the dispatcher thread with the counters at 0;
// with one, on the receiver's pool with the task counted.
struct DecodeSite {
    static DecodeSite *&Current()
    {
        static DecodeSite *site = nullptr;
        return site;
    }
    static void Write(ZelVideoDecoder *x, const void *, ZelUint32)
    {
        DecodeSite *s = Current();
        if (x->packetsDecoding != 0) s->counted = true;
        const std::string name = ZelThreadGetNameOrUnknown(ZelThreadGetCurrent());
        if (name.find("Video decoder (source 1234)") == 0) s->dispatcher = true;
        else s->elsewhere = true;
    }
    bool counted = false, dispatcher = false, elsewhere = false;
};

TEST_F(H264DecoderResults, WithoutAReceiverPoolDecodesRunOnTheDispatcherThreadUncounted)
{
    const auto packets = zeltest::EncodeH264Packets(host, "H264", 3, 64, 48);
    for (const bool receiverPool : {false, true}) {
        SCOPED_TRACE(receiverPool ? "receiver's pool" : "own pool");
        ZelThreadPool pool;
        if (receiverPool) {
            ASSERT_NE(ZelThreadPoolConstruct(&pool, "Receiver decoding", 0, 0, 2, 256, ZelAllocatorGetDefault()), nullptr);
            host.SetDecodingPool(&pool);
        }
        DecodeSite site;
        DecodeSite::Current() = &site;
        {
            H264DecoderUnderTest dec("H264");
            ASSERT_TRUE(dec.ok());
            dec.base()->recordingWriter = DecodeSite::Write;
            EXPECT_TRUE(dec.SendAll(packets));
            ASSERT_TRUE(dec.Settle());
            EXPECT_EQ(dec.base()->packetsDecoding, 0u);
            EXPECT_EQ(dec.base()->currentPacketsDecoding, 0u);
        }
        DecodeSite::Current() = nullptr;
        EXPECT_EQ(site.counted, receiverPool);
        EXPECT_EQ(site.dispatcher, !receiverPool);
        EXPECT_EQ(site.elsewhere, receiverPool);
        if (receiverPool) {
            host.SetDecodingPool(nullptr);
            ZelThreadPoolDestruct(&pool);
        }
    }
}

} // namespace h264decresults
