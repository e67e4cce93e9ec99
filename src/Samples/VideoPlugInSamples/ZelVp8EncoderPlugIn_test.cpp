// The VP8 encoder plug-in over the real libvpx encoder: what it sends is read back through the
// payload descriptor reader and decoded with libvpx's decoder, whole and without temporal layer 2.
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "Samples/VideoPlugInSamples/ZelVp8PlugInTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace {

using zeltest::DecodesCleanly;
using zeltest::Frames;
using zeltest::kFrameNs;
using zeltest::SentFrame;
using zeltest::Vp8EncoderUnderTest;

// Feeds synthetic pictures to a fresh plug-in and host in each encoding test, then regroups the
// host's packets into frames and checks descriptor bytes, packet info and decoded pictures. The
// state under test is the four-position layer pattern, the TL0 index, the key frame index, the
// codec configuration and the pre-filter's working frames. Some tests set or read that state
// directly in the plug-in's struct, taking its mutex to write. Starting values of the indices are
// read before the first picture or compared between frames, since the tests do not assume them.
constexpr ZelTime kMs = 1000000;

TEST(Vp8EncoderPlugIn, ThreeTemporalLayersInTheFourFramePatternAfterTheKeyFrame)
{
    zeltest::ClientVideoHost host;
    Vp8EncoderUnderTest plugIn(host);
    ASSERT_TRUE(plugIn.ok());
    ZelLogCapture log("info@ZelVp8EncoderPlugIn");
    // Read before the first picture: the opening key frame carries this value unchanged, and each
    // later layer-0 frame adds one.
    const ZelUint8 tl0 = plugIn.get()->basePlugIn.tl0PicIdx;
    // The index is stepped before the key frame is sent, so the frames carry the successor of the
    // stored value; 31 or more goes to 0.
    const ZelUint8 keyIdx = ZelUint8((plugIn.get()->keyIdx >= 31 ? 0 : plugIn.get()->keyIdx + 1) & 31);
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(plugIn.Encode(176, 144, i * kFrameNs)) << i;
    const std::vector<SentFrame> frames = Frames(host.SentSnapshot());
    ASSERT_EQ(frames.size(), 9u);
    // The configuration starts at 1920 x 1080, so the first small picture already counts as a
    // change of size.
    EXPECT_EQ(log.Count("Automagically changed resolution from 1920 x 1080 to 176 x 144"), 1u);
    struct Row {
        ZelUint8 tid, y, tl0Step;
        ZelUint32 priority, protectionClass;
    };
    // Layers repeat as 0, 2, 1, 2. The y bit marks frames that lean on layer 0 alone: set at
    // positions 1 and 2, clear at position 3, which also uses the picture at position 2. The
    // protection class in the first row is not read, because key frames have their own send flags
    // below.
    static constexpr Row kRows[9] = {{0, 0, 0, 2, 0}, {2, 1, 0, 1, 3}, {1, 1, 0, 1, 2}, {2, 0, 0, 1, 3}, {0, 0, 1, 2, 1},
                                     {2, 1, 1, 1, 3}, {1, 1, 1, 1, 2}, {2, 0, 1, 1, 3}, {0, 0, 2, 2, 1}};
    std::vector<std::vector<ZelUint8>> all, withoutTid2;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const SentFrame &f = frames[i];
        const Row &r = kRows[i];
        const bool key = i == 0;
        EXPECT_EQ(f.d.tid, r.tid) << i;
        EXPECT_EQ(f.d.y, r.y) << i;
        EXPECT_EQ(f.d.tl0PicIdx, ZelUint8(tl0 + r.tl0Step)) << i;
        EXPECT_EQ(f.d.keyIdx, keyIdx) << "one key frame only: " << i;
        EXPECT_EQ(f.d.p, key ? 0 : 1) << i;
        for (std::size_t k = 0; k < f.packets.size(); ++k) {
            const auto &s = f.packets[k];
            // Four descriptor bytes and at least one byte of the coded frame.
            ASSERT_GE(s.bytes.size(), 5u);
            EXPECT_LE(s.bytes.size(), 1200u);
            // 0x80 says that extension bytes follow; 0x10 marks the start of the coded data, so it
            // belongs on a frame's first packet and would mislead a depacketiser on the others.
            EXPECT_EQ(s.bytes[0], k == 0 ? 0x90 : 0x80) << i << "/" << k;
            // Announces the TL0 index, the layer bits and the key index, but no picture ID; that
            // fixes the descriptor at four bytes.
            EXPECT_EQ(s.bytes[1], 0x70);
            EXPECT_EQ(s.bytes[2], ZelUint8(tl0 + r.tl0Step));
            // Two bits of layer, one of y, five of key index: layer 2 with y set and key index 5
            // gives 0x80 | 0x20 | 5 = 0xA5.
            EXPECT_EQ(s.bytes[3], ZelUint8(r.tid << 6 | r.y << 5 | keyIdx));
            EXPECT_EQ(s.info.marker, k + 1 == f.packets.size());
            // Increments add up over packets, so a frame's first packet carries the whole step and
            // the rest carry 0; otherwise one frame would spread over several timestamps. The
            // stream's first frame steps by 1, having no predecessor to measure from.
            EXPECT_EQ(s.info.timestampIncrement, k != 0 ? 0u : i == 0 ? 1u : 3000u) << i << "/" << k;
            EXPECT_EQ(s.info.isIntra, key);
            EXPECT_EQ(s.info.intraStart, key && k == 0);
            // Layer 0 alone is cached and FEC protected, as the other layers' frames build on it.
            EXPECT_EQ(s.info.cache, r.tid == 0);
            EXPECT_EQ(s.info.fecProtect, r.tid == 0);
            EXPECT_EQ(s.info.fecEnd, r.tid == 0 && s.info.marker);
            EXPECT_EQ(ZelUint32(s.info.sendClass), r.priority);
            // A key frame's first packet has flag 0 and its remaining packets 1; other frames use
            // their row's class on all packets.
            EXPECT_EQ(s.info.sendFlag, key && k == 0 ? 0 : key ? 1 : r.protectionClass) << i << "/" << k;
            EXPECT_EQ(s.word, 0x77u);
            EXPECT_EQ(s.info.captureTime, ZelInt64(i) * kFrameNs);
        }
        all.push_back(f.bytes);
        if (f.d.tid != 2) withoutTid2.push_back(f.bytes);
    }
    const auto whole = zeltest::DecodePictures(all, 176, 144);
    const auto thinned = zeltest::DecodePictures(withoutTid2, 176, 144);
    // Both counts must hold before the comparison below, which indexes the two lists side by side.
    ASSERT_EQ(whole.size(), all.size());
    ASSERT_EQ(thinned.size(), withoutTid2.size());
    // No frame of layers 0 and 1 refers to a picture of layer 2: without it they decode the same.
    for (std::size_t i = 0, k = 0; i < frames.size(); ++i)
        if (frames[i].d.tid != 2) EXPECT_TRUE(thinned[k++] == whole[i]) << "frame " << i;
    EXPECT_EQ(plugIn.get()->keyFrames, 1u);
}

TEST(Vp8EncoderPlugIn, AFirMidPatternGivesAKeyFrameAtPositionZeroOfANewTl0Picture)
{
    // Declared ahead of the plug-in so that the plug-in lives wholly under the virtual clock. The
    // sample times given to Encode are separate and do not move it.
    zeltest::VirtualClock clock;
    zeltest::ClientVideoHost host;
    Vp8EncoderUnderTest plugIn(host);
    ASSERT_TRUE(plugIn.ok());
    ZelLogCapture log("warning@ZelVideoEncoderPlugIn");
    const ZelUint8 tl0 = plugIn.get()->basePlugIn.tl0PicIdx;
    ASSERT_TRUE(plugIn.Encode(176, 144, 0));
    ASSERT_TRUE(plugIn.Encode(176, 144, kFrameNs));
    plugIn.table()->processFir(plugIn.object());
    EXPECT_EQ(log.Count("Ignoring FIR"), 1u) << "one key frame a second at most";
    // 1100 ms takes the clock past the one-second limit, so the second request is honoured by the
    // next picture encoded, i = 2.
    clock.Advance(1100 * kMs);
    plugIn.table()->processFir(plugIn.object());
    for (int i = 2; i < 7; ++i) ASSERT_TRUE(plugIn.Encode(176, 144, i * kFrameNs));
    const std::vector<SentFrame> frames = Frames(host.SentSnapshot());
    ASSERT_EQ(frames.size(), 7u);
    // Undisturbed, the third frame would be layer 1. The key frame restarts the pattern there
    // instead: 0, 2, then 0, 2, 1, 2, 0, with the TL0 index moving on at the third and seventh
    // frames.
    static constexpr ZelUint8 kTid[7] = {0, 2, 0, 2, 1, 2, 0};
    static constexpr ZelUint8 kTl0Step[7] = {0, 0, 1, 1, 1, 1, 2};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].d.tid, kTid[i]) << i;
        EXPECT_EQ(frames[i].d.tl0PicIdx, ZelUint8(tl0 + kTl0Step[i])) << i;
        EXPECT_EQ(frames[i].packets[0].info.isIntra, i == 0 || i == 2) << i;
    }
    // The index travels in five bits, so a start at 31 must compare equal to 0 here.
    EXPECT_EQ(frames[2].d.keyIdx, (frames[0].d.keyIdx + 1) % 32);
    EXPECT_EQ(plugIn.get()->keyFrames, 2u);
}

TEST(Vp8EncoderPlugIn, KeyIdxCountsKeyFramesAndWrapsAfter31)
{
    struct Case {
        ZelUint16 start;
        ZelUint8 sent;
    };
    // The last case tells a range check from plain masking: 40001 & 31 would be 1, but a stored
    // value of 31 or more restarts at 0.
    static constexpr Case kCases[] = {{0, 1}, {30, 31}, {31, 0}, {40000, 0}};
    for (const Case &c : kCases) {
        zeltest::ClientVideoHost host;
        Vp8EncoderUnderTest plugIn(host);
        ASSERT_TRUE(plugIn.ok());
        {
            // The block ends the lock before Encode, so the plug-in is free to take its mutex
            // while it codes the picture.
            zel::MutexLock lock(&plugIn.get()->basePlugIn.mutex);
            plugIn.get()->keyIdx = c.start;
        }
        ASSERT_TRUE(plugIn.Encode(176, 144, 0));
        const std::vector<SentFrame> frames = Frames(host.SentSnapshot());
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].d.keyIdx, c.sent) << c.start;
    }
}

TEST(Vp8EncoderPlugIn, A2500ByteFrameLeavesAs1196And1196And108Bytes)
{
    zeltest::ClientVideoHost host;
    Vp8EncoderUnderTest plugIn(host);
    ASSERT_TRUE(plugIn.ok());
    std::vector<ZelUint8> frame(2500);
    // The ramp makes misplaced pieces visible: the second packet's data starts at offset 1196 with
    // 1196 x 7 mod 256 = 180, not with 0 as the first does.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = ZelUint8(i * 7);
    ZelVp8EncoderPlugIn *p = plugIn.get();
    {
        zel::MutexLock lock(&p->basePlugIn.mutex);
        // The pending timestamp step goes out with the first packet, which is why the later two
        // report 0.
        p->basePlugIn.accumulatedIncrement = 3000;
        p->keyIdx = 5;
    }
    // Calls the packetiser directly with a made-up frame, so the sizes do not depend on what the
    // encoder produces. The arguments after the size stand for layer 1, y set and no key frame,
    // giving a fourth byte of 0x40 | 0x20 | 5 = 0x65.
    ZelVp8EncoderPlugInSendCodedFrame_(p, frame.data(), ZelUint32(frame.size()), 1, true, false);
    const auto sent = host.SentSnapshot();
    ASSERT_EQ(sent.size(), 3u);
    static constexpr std::size_t kPayload[3] = {1196, 1196, 108};
    std::vector<ZelUint8> joined;
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(sent[k].bytes.size(), 4 + kPayload[k]);
        EXPECT_EQ(sent[k].bytes[0], k == 0 ? 0x90 : 0x80);
        EXPECT_EQ(sent[k].bytes[3], ZelUint8(1 << 6 | 1 << 5 | 5));
        EXPECT_EQ(sent[k].info.marker, k == 2);
        EXPECT_EQ(sent[k].info.timestampIncrement, k == 0 ? 3000u : 0u);
        EXPECT_EQ(sent[k].info.cache, 0) << "an inter frame of layer 1";
        EXPECT_EQ(sent[k].info.fecProtect, 0);
        joined.insert(joined.end(), sent[k].bytes.begin() + 4, sent[k].bytes.end());
    }
    // With the four descriptor bytes cut off, the pieces must join to the input with nothing lost,
    // repeated or reordered.
    EXPECT_EQ(joined, frame);
}

TEST(Vp8EncoderPlugIn, TargetBitRateSetsTheLayerRates)
{
    zeltest::ClientVideoHost host;
    Vp8EncoderUnderTest plugIn(host);
    ASSERT_TRUE(plugIn.ok());
    ZelVp8EncoderPlugIn *p = plugIn.get();
    EXPECT_EQ(p->config.rc_target_bitrate, 100u);
    // The call takes bits per second and the codec's configuration holds kilobits. Layer rates are
    // cumulative, 60, 80 and 100 percent of the total: 600 kbit/s for layer 0, 800 with layer 1
    // added, 1000 with layer 2.
    plugIn.table()->setTargetBitRate(plugIn.object(), 1000000);
    EXPECT_EQ(p->config.rc_target_bitrate, 1000u);
    EXPECT_EQ(p->config.ts_target_bitrate[0], 600u);
    EXPECT_EQ(p->config.ts_target_bitrate[1], 800u);
    EXPECT_EQ(p->config.ts_target_bitrate[2], 1000u);
    // The drop control budgets layer 0 by itself, so it has to follow the same new rate.
    EXPECT_EQ(p->dropControl.bitRate[0], 600u);
    ASSERT_TRUE(plugIn.Encode(176, 144, 0)) << "the codec took the rates";
    ZelUint32 lo = 0, hi = 0;
    plugIn.table()->getBitRateRange(plugIn.object(), &lo, &hi);
    EXPECT_EQ(lo, 50000u);
    EXPECT_EQ(hi, 100000000u);
    EXPECT_EQ(plugIn.table()->getEncodeCapacity(plugIn.object()), 2970u);
    EXPECT_EQ(plugIn.table()->getPacketCacheSize(plugIn.object()), 1024u);
    EXPECT_TRUE(plugIn.table()->isSvc(plugIn.object()));
}

TEST(Vp8EncoderPlugIn, TimestampStepsFromTheSampleTimes)
{
    zeltest::ClientVideoHost host;
    Vp8EncoderUnderTest plugIn(host);
    ASSERT_TRUE(plugIn.ok());
    ZelLogCapture log("warning@ZelVp8EncoderPlugIn");
    // Starts away from time zero to show that the first step is 1 whatever the first sample time
    // is.
    ASSERT_TRUE(plugIn.Encode(176, 144, 5 * kFrameNs));
    ASSERT_TRUE(plugIn.Encode(176, 144, 6 * kFrameNs));
    // A repeated sample time would give a step of 0 and merge two frames under one timestamp; the
    // step becomes 1 and a warning is logged.
    ASSERT_TRUE(plugIn.Encode(176, 144, 6 * kFrameNs));
    ASSERT_TRUE(plugIn.Encode(176, 144, 6 * kFrameNs + 500000000));
    const std::vector<SentFrame> frames = Frames(host.SentSnapshot());
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].packets[0].info.timestampIncrement, 1u);
    // One frame interval is 33333333 ns, or 2999.99997 ticks at 90 kHz, so the result must be
    // rounded: cutting it off would give 2999.
    EXPECT_EQ(frames[1].packets[0].info.timestampIncrement, 3000u);
    EXPECT_EQ(frames[2].packets[0].info.timestampIncrement, 1u);
    // 500 ms x 90 ticks per ms, measured from the repeated sample time.
    EXPECT_EQ(frames[3].packets[0].info.timestampIncrement, 45000u);
    EXPECT_EQ(log.Count("Current sample time 0.199999998 sec relative <= previous sample time 0.199999998 sec relative"),
              1u);
}

TEST(Vp8EncoderPlugIn, AResizeDownKeepsTheCodecAndAResizeUpRecreatesIt)
{
    zeltest::ClientVideoHost host;
    Vp8EncoderUnderTest plugIn(host);
    ASSERT_TRUE(plugIn.ok());
    ZelLogCapture log("info@ZelVp8EncoderPlugIn");
    plugIn.table()->setTargetBitRate(plugIn.object(), 20000000); // no frame over its budget
    ASSERT_TRUE(plugIn.Encode(1920, 1080, 0));
    EXPECT_EQ(log.Count("Automagically changed resolution"), 0u);
    // The codec's private pointer serves as its identity. It is compared after shrinking only;
    // after growing, a new codec could be given the same address, so that case rests on the log
    // and the decoder.
    const void *codec = plugIn.get()->codec.priv;
    ASSERT_TRUE(plugIn.Encode(1280, 720, kFrameNs));
    EXPECT_EQ(plugIn.get()->codec.priv, codec) << "shrinking keeps the codec";
    EXPECT_EQ(log.Count("Automagically changed resolution from 1920 x 1080 to 1280 x 720"), 1u);
    // Moves the pattern on to position 1, so that the growth which follows falls in mid-pattern.
    ASSERT_TRUE(plugIn.Encode(1280, 720, 2 * kFrameNs));
    ASSERT_TRUE(plugIn.Encode(1920, 1080, 3 * kFrameNs));
    EXPECT_EQ(log.Count("Automagically changed resolution from 1280 x 720 to 1920 x 1080"), 1u);
    const std::vector<SentFrame> frames = Frames(host.SentSnapshot());
    ASSERT_EQ(frames.size(), 4u);
    // A new size starts with a key frame in layer 0 at the pattern's start, kept codec or not.
    for (std::size_t i : {1u, 3u}) {
        // The p bit is inverted: 0 means a key frame.
        EXPECT_EQ(frames[i].d.p, 0) << i;
        EXPECT_EQ(frames[i].d.tid, 0) << i;
        EXPECT_EQ(frames[i].packets[0].reconfigured, 1) << i;
        EXPECT_EQ(frames[i].d.tl0PicIdx, ZelUint8(frames[0].d.tl0PicIdx + (i == 1 ? 1 : 2))) << "a new TL0 picture mid-pattern";
    }
    EXPECT_EQ(frames[2].d.tid, 2);
    // Decoding starts at the resized frame without the 1080p one before it, which works only if
    // that frame is a true key frame.
    EXPECT_TRUE(DecodesCleanly({frames[1].bytes, frames[2].bytes}, 1280, 720));
    EXPECT_TRUE(DecodesCleanly({frames[3].bytes}, 1920, 1080)) << "grown through a new codec";
    EXPECT_EQ(plugIn.get()->keyFrames, 3u);
}

TEST(Vp8EncoderPlugIn, ABaseLayerFrameOverItsBudgetAtTheQuantizerLimitDropsTheNextFrame)
{
    zeltest::ClientVideoHost host;
    Vp8EncoderUnderTest plugIn(host);
    ASSERT_TRUE(plugIn.ok());
    ZelLogCapture log("info@ZelVp8EncoderPlugIn");
    // A 1080p key frame at 100 kbit/s is far over the base layer's 60 kbit/s in 132 ms.
    ASSERT_TRUE(plugIn.Encode(1920, 1080, 0));
    // The budget is 60000 x 0.132 = 7920 bits, or 990 bytes. The second picture is built and
    // queued by hand because it is expected to yield no packets.
    ZelVideoFrame frame;
    ASSERT_TRUE(zeltest::MakeI420(&frame, 1920, 1080, [](int, ZelUint32, ZelUint32) { return ZelUint8(99); }));
    ZelMediaFrameSetTimes(&frame.base, kFrameNs, kFrameNs);
    ASSERT_TRUE(plugIn.table()->sendFrame(plugIn.object(), &frame.base));
    ZelVideoFrameDestruct(&frame);
    // sendFrame returning true means that the picture was accepted, not coded; the drop happens
    // later, so the log has to be waited for.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("Dropping a frame due to GD") == 1; }));
    EXPECT_EQ(Frames(host.SentSnapshot()).size(), 1u);
}

// The thread count that the resource manager's configuration gives changes the running codec's
// configuration: the stream goes on in its pattern without a new key frame and decodes as one
// stream; a count the codec refuses keeps the old one.
TEST(Vp8EncoderPlugIn, AChangedThreadCountKeepsTheCodecAndItsPattern)
{
    zeltest::ClientVideoHost host;
    Vp8EncoderUnderTest plugIn(host);
    ASSERT_TRUE(plugIn.ok());
    ZelLogCapture log("error@ZelVp8EncoderPlugIn");
    // Covers a first change, the same count again, zero, a rise and a fall.
    static constexpr ZelUint32 kThreads[] = {2, 2, 0, 4, 1};
    int n = 0;
    for (ZelUint32 threads : kThreads) {
        // Coding a picture ahead of each change makes the next round's picture the proof that the
        // running codec took the new count.
        ASSERT_TRUE(plugIn.Encode(320, 240, n++ * kFrameNs));
        EXPECT_TRUE(ZelVp8EncoderPlugInSetParams(plugIn.object(), threads)) << threads;
        EXPECT_EQ(plugIn.get()->config.g_threads, threads);
    }
    EXPECT_FALSE(ZelVp8EncoderPlugInSetParams(plugIn.object(), 1000)) << "beyond what the codec takes";
    // The refused 1000 must not stay in the configuration, or later changes would be handed to the
    // codec along with it and fail too.
    EXPECT_EQ(plugIn.get()->config.g_threads, 1u);
    EXPECT_EQ(log.Count("Error setting encoder configuration: g_threads out of range [..64] (Err #8)"), 1u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(plugIn.Encode(320, 240, n++ * kFrameNs));
    const std::vector<SentFrame> frames = Frames(host.SentSnapshot());
    ASSERT_EQ(frames.size(), 8u);
    static constexpr ZelUint8 kTids[8] = {0, 2, 1, 2, 0, 2, 1, 2};
    std::vector<std::vector<ZelUint8>> all;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].d.tid, kTids[i]) << i;
        EXPECT_EQ(frames[i].d.p, i == 0 ? 0 : 1) << "one key frame only: " << i;
        all.push_back(frames[i].bytes);
    }
    EXPECT_EQ(plugIn.get()->keyFrames, 1u);
    EXPECT_TRUE(DecodesCleanly(all, 320, 240));
}

// The luma sample at (x, y) of the picture the plug-in last gave the codec.
ZelUint8 CodedLuma(const ZelVp8EncoderPlugIn *p, ZelUint32 x, ZelUint32 y)
{
    // Rows are found by stride, since a row in memory may be longer than the picture is wide.
    return p->image.planes[0][ZelInt64(y) * p->image.stride[0] + x];
}

// The temporal pre-filter between the input and the codec. On a still ramp with noise the codec
// is given pictures with far less noise than the input; a bright square that moves reaches it
// unchanged. Each picture is the filter's output against the right working frame: layer 0 against
// the last layer-0 picture (A), positions 1 and 2 against it too, position 3 against the picture
// before it (B), all re-made here from the inputs. After a change of size the first picture goes
// to the codec as it came. The stream decodes throughout.
TEST(Vp8EncoderPlugIn, TheTemporalPreFilterHoldsNoiseBackAndPassesMotion)
{
    zeltest::ClientVideoHost host;
    Vp8EncoderUnderTest plugIn(host);
    ASSERT_TRUE(plugIn.ok());
    ZelVp8EncoderPlugIn *p = plugIn.get();
    ASSERT_TRUE(p->preFilterPresent);
    constexpr ZelUint32 kW = 176, kH = 144;
    // Values run from 40 to 159, so noise of 3 either way neither clips nor comes near the
    // square's 235.
    const auto ramp = [](ZelUint32 x, ZelUint32 y) { return int(40 + (x + 2 * y) % 120); };
    // Noise of -3 ... 3 over the ramp; picture k's square (32 x 32, level 235) at x = 16 k.
    const auto noisy = [&](int k, bool square) -> std::function<ZelUint8(int, ZelUint32, ZelUint32)> {
        // Captures by value because the returned function outlives this call. The samples depend
        // on k and the position alone, so the same picture can be made again for the comparison.
        return [=](int plane, ZelUint32 x, ZelUint32 y) {
            if (plane != 0) return ZelUint8(128);
            if (square && x >= 16u * ZelUint32(k) && x < 16u * ZelUint32(k) + 32 && y >= 48 && y < 80) return ZelUint8(235);
            // A hash in wrapping unsigned arithmetic; h % 7 is 0 to 6, and taking 3 off centres it
            // on zero.
            const ZelUint32 h = (x * 73856093u) ^ (y * 19349663u) ^ (ZelUint32(k) * 83492791u);
            return ZelUint8(ramp(x, y) + int(h % 7) - 3);
        };
    };
    // The working frames re-made from the inputs with the plug-in's own settings.
    ZelVideoFrame a, b, input;
    // The zero fill never reaches a result: the first picture is copied into a, and b is written
    // at position 1 before position 3 reads it.
    ASSERT_TRUE(zeltest::MakeI420(&a, kW, kH, [](int, ZelUint32, ZelUint32) { return ZelUint8(0); }));
    ASSERT_TRUE(zeltest::MakeI420(&b, kW, kH, [](int, ZelUint32, ZelUint32) { return ZelUint8(0); }));
    int n = 0;
    // A failed ASSERT in here leaves this lambda but not the test, so later pictures still run and
    // may report follow-on failures.
    const auto code = [&](const std::function<ZelUint8(int, ZelUint32, ZelUint32)> &sample) {
        // Must be read before Encode, which moves the pattern on to the next position.
        const ZelUint32 position = p->patternPosition;
        ASSERT_TRUE(plugIn.Encode(kW, kH, n * kFrameNs, sample));
        ASSERT_TRUE(zeltest::MakeI420(&input, kW, kH, sample));
        // The reference frame comes first, then the output. Position 0 reads and writes a;
        // positions 1 and 2 read a and write b; position 3 reads and writes b. Choosing the wrong
        // pair would soon part from the plug-in's pictures.
        ZelVideoEncoderPlugInAppyTemporalFilter_(&p->preFilterSettings, &input, position <= 2 ? &a : &b, position == 0 ? &a : &b,
                                                 n == 0);
        ZelVideoFrameDestruct(&input);
        const ZelVideoFrame *want = position == 0 ? &a : &b;
        for (ZelUint32 y = 0; y < kH; ++y)
            for (ZelUint32 x = 0; x < kW; ++x)
                ASSERT_EQ(CodedLuma(p, x, y), zeltest::SampleAt(want, 0, x, y)) << "picture " << n << " at " << x << "," << y;
        ++n;
    };
    // Three full rounds of the pattern give the filter time to settle before the noise is measured
    // on the last picture, k = 11.
    for (int k = 0; k < 12; ++k) code(noisy(k, false));
    long inputNoise = 0, codedNoise = 0;
    for (ZelUint32 y = 0; y < kH; ++y)
        for (ZelUint32 x = 0; x < kW; ++x) {
            inputNoise += std::abs(int(noisy(11, false)(0, x, y)) - ramp(x, y));
            codedNoise += std::abs(int(CodedLuma(p, x, y)) - ramp(x, y));
        }
    // Whole-number form of "below 70 percent": an input sum of 40000 requires a coded sum under
    // 28000.
    EXPECT_LT(codedNoise * 10, inputNoise * 7) << "the noise held back";
    // The square moves 16 samples a picture and is 32 wide, so half of it covers new ground each
    // time: x = 16 to 47, then 32 to 63. Both halves must come through at exactly 235.
    for (int k = 1; k < 5; ++k) {
        code(noisy(k, true));
        const ZelUint32 x0 = 16u * ZelUint32(k);
        for (ZelUint32 y = 48; y < 80; ++y)
            for (ZelUint32 x = x0; x < x0 + 32; ++x) ASSERT_EQ(CodedLuma(p, x, y), 235) << x << "," << y;
    }
    ZelVideoFrameDestruct(&a);
    ZelVideoFrameDestruct(&b);
    // A new size: new working frames in whole macroblocks, and the first picture copied.
    const auto other = noisy(20, false);
    ASSERT_TRUE(plugIn.Encode(200, 120, n++ * kFrameNs, other));
    // Rounded up to multiples of 16: 200 becomes 13 x 16 = 208 and 120 becomes 8 x 16 = 128.
    EXPECT_EQ(ZelVideoFrameGetImpl(&p->preFilterA)->width, 208u);
    EXPECT_EQ(ZelVideoFrameGetImpl(&p->preFilterA)->height, 128u);
    for (ZelUint32 y = 0; y < 120; ++y)
        for (ZelUint32 x = 0; x < 200; ++x) ASSERT_EQ(CodedLuma(p, x, y), other(0, x, y)) << x << "," << y;
    const std::vector<SentFrame> frames = Frames(host.SentSnapshot());
    ASSERT_EQ(frames.size(), std::size_t(n));
    std::vector<std::vector<ZelUint8>> before;
    // The last picture has another size, so the 16 earlier ones are decoded as one stream and it
    // is decoded alone.
    for (int i = 0; i < n - 1; ++i) before.push_back(frames[std::size_t(i)].bytes);
    EXPECT_TRUE(DecodesCleanly(before, kW, kH));
    EXPECT_TRUE(DecodesCleanly({frames.back().bytes}, 200, 120));
}

TEST(Vp8EncoderPlugIn, EveryRefusedAllocationOfTheConstructionLeavesNothingBehind)
{
    zeltest::TestSource source(2, 99);
    zeltest::TestMedia media("VP8");
    ASSERT_TRUE(ZelVp8PlugInInitialize());
    const ZelVideoEncoderPlugIn *t = ZelVp8EncoderPlugInGet();
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // A refused allocation may make construct return null, and then there is no object to
        // destruct; when it succeeds, destruct has to give everything back to the ledger.
        ZelVideoEncoderObject *x = t->construct(source.get(), media.get(), nullptr, 1, ledger);
        if (x != nullptr) t->destruct(x);
    });
    // Guards against a pass in which hardly any allocation was put to the test.
    EXPECT_GE(rounds, 3u);
    ZelVp8PlugInUninitialize();
}

} // namespace
