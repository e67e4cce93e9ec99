// The slice layer: an intra layer coded into slices for an output side with chosen budgets
// (slices tile their ranges, stay within the budget, and the whole picture decoded by ffmpeg
// with -err_detect explode and by our decoder equals the encoder's reconstruction); a refused
// output buffer (status 5, no rate-control update, nothing filed or counted); the idc 2 slices
// written 0 a picture width into their range; a macroblock alone over the budget; the replay
// first pass; the refusals of what is not coded; the rebalancing of the ranges.
#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Video/H264/Codec/Encoder/ZelH264EncSlice.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264HeaderTrace_test.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace h264_enc_slice_test {
namespace {

class H264EncSlice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

// first_mb_in_slice of an Annex B slice (start code, NAL header, then ue(v)).
ZelUint32 FirstMb(const std::string &slice)
{
    ZelUint32 bit = 5 * 8, zeros = 0;
    const auto at = [&](ZelUint32 b) { return (ZelUint8(slice[b / 8]) >> (7 - b % 8)) & 1; };
    while (at(bit) == 0) {
        ++zeros;
        ++bit;
    }
    ++bit;
    ZelUint32 v = 0;
    for (ZelUint32 k = 0; k < zeros; ++k) v = v << 1 | at(bit++);
    return (1u << zeros) - 1 + v;
}

// 320x176: 20x11 macroblocks.
constexpr int kWidth = 320, kHeight = 176;

TEST_F(H264EncSlice, SlicesTileTheirRangesAndDecodeToTheReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    struct Case {
        const char *name;
        int threads;
        ZelUint32 budget; // 0: no limit
        ZelUint8 qp, idc;
        bool multipleSlices; // the budget cuts some range
        bool cabac = false;
    };
    const Case cases[] = {
        {"one range, no limit, deblocked across everything", 1, 0, 28, 0, false},
        {"one range, 300 bytes, idc 2", 1, 300, 28, 2, true},
        {"two ranges, 300 bytes, idc 2", 2, 300, 24, 2, true},
        {"four ranges, 1200 bytes, not deblocked", 4, 1200, 16, 1, true},
        {"four ranges, 300 bytes, idc 2, high qp", 4, 300, 40, 2, true},
        {"a budget below 10 bytes sets no limit", 2, 9, 30, 2, false},
        // Filtered over the whole picture once the ranges are done, and written 0.
        {"four ranges, 300 bytes, two-stage (3)", 4, 300, 28, 3, true},
        {"two ranges, 1200 bytes, deblocked across everything", 2, 1200, 34, 0, true},
        {"CABAC, one range, no limit", 1, 0, 28, 0, false, true},
        {"CABAC, two ranges, 300 bytes, idc 2", 2, 300, 24, 2, true, true},
        {"CABAC, four ranges, 300 bytes, high qp", 4, 300, 40, 2, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        {
            zeltest::SliceBed bed(ledger, kWidth, kHeight, c.threads, c.cabac);
            zeltest::SliceOutput out(ledger, c.budget);
            out.encoder = &bed.encoder;
            bed.Draw(3);
            bed.PrepareIdr(c.qp, c.idc);
            ASSERT_EQ(bed.layer->pps->entropy_coding_mode_flag, c.cabac);
            std::vector<std::pair<ZelUint32, ZelUint32>> ranges;
            for (int i = 0; i < c.threads; ++i)
                ranges.emplace_back(bed.layer->sliceList[i].firstMb, bed.layer->sliceList[i].lastMb);
            ZelUint32 bits = 0, overhead = 0;
            ASSERT_EQ(bed.Encode(&out, &bits, &overhead), 0u);

            ASSERT_EQ(out.slices.size(), std::size_t(c.threads));
            std::size_t bytes = 0, count = 0;
            for (int i = 0; i < c.threads; ++i) {
                const auto &range = out.slices[std::size_t(i)];
                ASSERT_FALSE(range.empty());
                EXPECT_EQ(FirstMb(range.front()), ranges[std::size_t(i)].first) << "range " << i;
                for (std::size_t k = 0; k < range.size(); ++k) {
                    if (c.budget >= 10) {
                        EXPECT_LT(range[k].size(), c.budget) << "range " << i << " slice " << k;
                    }
                    if (k > 0) {
                        EXPECT_GT(FirstMb(range[k]), FirstMb(range[k - 1]));
                    }
                    EXPECT_LE(FirstMb(range[k]), ranges[std::size_t(i)].second);
                    bytes += range[k].size();
                }
                count += range.size();
                std::vector<bool> last(range.size(), false);
                last.back() = true;
                EXPECT_EQ(out.lastOfRange[std::size_t(i)], last) << "the range's last slice, as delivered";
                const ZelH264EncSlice &s = bed.layer->sliceList[i];
                EXPECT_EQ(s.codedMbs, ranges[std::size_t(i)].second - ranges[std::size_t(i)].first + 1);
                EXPECT_EQ(s.slicesCoded, range.size());
                EXPECT_TRUE(s.rangeDone);
                EXPECT_TRUE(ZelH264EncoderIsLastSliceOfThread(&bed.encoder, ZelUint(i)));
            }
            EXPECT_EQ(count > std::size_t(c.threads), c.multipleSlices) << count << " slices";
            EXPECT_EQ(bits, 8 * bytes);
            EXPECT_EQ(bed.layer->nalUnitCount, count);
            EXPECT_EQ(bed.layer->frameCounter, 1u);

            const std::string stream = bed.ParameterSets() + out.Picture();
            const std::string recon = bed.Reconstruction();
            const std::string ffmpeg = zeltest::FfmpegExplode(stream);
            ASSERT_EQ(ffmpeg.size(), recon.size()) << "ffmpeg refused the stream";
            EXPECT_TRUE(ffmpeg == recon) << "ffmpeg's picture differs from the reconstruction";
            const std::string ours = zeltest::OurDecode(stream, ledger);
            ASSERT_EQ(ours.size(), recon.size());
            EXPECT_TRUE(ours == recon) << "our decoder's picture differs from the reconstruction";
        }
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// A refused output buffer stops its range: status 5, and nothing after the completion check —
// no rate-control update, no counters, no bits.
TEST_F(H264EncSlice, RefusedOutputBufferFailsTheLayerWithoutUpdates)
{
    struct Case {
        const char *name;
        int threads;
        int refuseAfter;    // buffers given before NULL
        ZelUint32 capacity; // not 0: every buffer's capacity
        const char *logged; // an ERROR that names the cause, or nothing
    };
    const Case cases[] = {
        {"first buffer refused", 1, 0, 0, nullptr},
        {"third buffer refused, two ranges", 2, 2, 0, nullptr},
        {"a buffer too small for one macroblock", 2, -1, 1000, "cannot hold a slice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        ZelLogCapture log("error@ZelH264EncoderSts");
        zeltest::SliceBed bed(ledger, kWidth, kHeight, c.threads);
        zeltest::SliceOutput out(ledger, 300);
        out.refuseAfter = c.refuseAfter;
        out.capacity = c.capacity;
        bed.Draw(5);
        bed.PrepareIdr(30, 2);
        bed.layer->rc = bed.encoder.rcs[0];
        bed.layer->rc->frameQp = 30;
        ZelH264RcWords before{};
        ZelH264RcLoad(bed.layer->rc, &before);
        const ZelInt32 bufferLevel = bed.layer->rc->bufferLevel;
        bed.layer->lastBits = 12345;
        ZelUint32 bits = 77;
        EXPECT_EQ(bed.Encode(&out, &bits), ZelUint(ZEL_H264_STATUS_OutputBufferCallbackMemoryError));
        EXPECT_EQ(bits, 0u);
        ZelH264RcWords after{};
        ZelH264RcLoad(bed.layer->rc, &after);
        EXPECT_EQ(after.frameCount, before.frameCount);
        EXPECT_EQ(after.lastBits[0], before.lastBits[0]);
        EXPECT_EQ(bed.layer->rc->bufferLevel, bufferLevel);
        EXPECT_EQ(bed.layer->lastBits, 12345u);
        EXPECT_EQ(bed.layer->frameCounter, 0u);
        if (c.logged != nullptr) {
            EXPECT_EQ(log.Count(c.logged), std::size_t(c.threads));
        }
        bed.layer->rc = nullptr;
    }
}

// With idc 2 a slice that starts a picture width or more into its range is written with 0, and
// so is every later slice of the range; ffmpeg reads the fields back.
TEST_F(H264EncSlice, Idc2IsWrittenAs0APictureWidthIntoTheRange)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    ZelLedgerAllocator ledger;
    zeltest::SliceBed bed(ledger, kWidth, kHeight, 2);
    zeltest::SliceOutput out(ledger, 300);
    bed.Draw(9);
    bed.PrepareIdr(26, 2);
    const ZelUint32 firsts[2] = {bed.layer->sliceList[0].firstMb, bed.layer->sliceList[1].firstMb};
    ASSERT_EQ(bed.Encode(&out), 0u);
    ZelTempDir dir("encslice_idc");
    const zeltest::TraceBlocks traced = zeltest::TraceH264Headers(dir, bed.ParameterSets() + out.Picture());
    int range = -1, written0 = 0, written2 = 0;
    for (const auto &block : traced) {
        if (block.first != "Slice Header") continue;
        const long long first = zeltest::TraceField(block.second, "first_mb_in_slice");
        range = first >= firsts[1] ? 1 : 0;
        const long long idc = zeltest::TraceField(block.second, "disable_deblocking_filter_idc");
        const bool intoRange = ZelUint32(first) >= firsts[range] + bed.layer->widthInMbs;
        EXPECT_EQ(idc, intoRange ? 0 : 2) << "slice at " << first;
        (idc == 0 ? written0 : written2)++;
    }
    EXPECT_GT(written0, 0);
    EXPECT_GT(written2, 2);
}

// A macroblock that alone takes the budget goes out as a slice of its own, logged; the slices
// still tile the picture and decode to the reconstruction. Noise at qp 0 makes the largest
// macroblocks there are: each stays within the worst case the room check assumes.
// A macroblock undone for the slice budget takes the writer back to where it began, after its
// bytes were escaped. When the bits before it end in two zero bytes and a byte with seven zero
// bits, and its own bits complete that byte to 0x00, the escape puts a 0x03 where that byte stood:
// what is written instead must land on the byte's own seven bits, not on that 0x03.
TEST(H264EncSliceWriter, AnUndoneMacroblockLeavesNoEscapeByteUnderTheBitsWrittenInstead)
{
    const auto write = [](bool undo) {
        std::vector<ZelUint8> buffer(64, 0xAA);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, buffer.data(), ZelUint(buffer.size()), 0);
        ZelPutBits(&bs, 0, 16);
        ZelPutBits(&bs, 0, 7);
        EXPECT_EQ(ZelH264HighLevelInsertEmulationPrevention(&bs), ZEL_H264_STATUS_Success);
        if (undo) {
            const ZelBitstream saved = bs;
            ZelPutBits(&bs, 0, 1); // the undone macroblock: 0x00 after two zero bytes
            ZelPutBits(&bs, 0xFF, 8);
            const ZelUint8 held = bs.buf[saved.bytePos];
            EXPECT_EQ(ZelH264HighLevelInsertEmulationPrevention(&bs), ZEL_H264_STATUS_Success);
            EXPECT_EQ(bs.buf[saved.bytePos], 0x03) << "the escape stands where the macroblock began";
            ZelH264EncRestoreWriter_(&bs, &saved, held);
        }
        ZelPutBits(&bs, 1, 1); // what the slice writes instead
        ZelPutBits(&bs, 0x80, 8);
        EXPECT_EQ(ZelH264HighLevelInsertEmulationPrevention(&bs), ZEL_H264_STATUS_Success);
        return std::vector<ZelUint8>(buffer.begin(), buffer.begin() + bs.bytePos);
    };
    const std::vector<ZelUint8> direct = write(false);
    EXPECT_EQ(direct, (std::vector<ZelUint8>{0x00, 0x00, 0x03, 0x01, 0x80}));
    EXPECT_EQ(write(true), direct);
}

TEST_F(H264EncSlice, MacroblockOverTheBudgetIsSentAlone)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    for (ZelUint8 qp : {ZelUint8(0), ZelUint8(4)}) {
        SCOPED_TRACE("qp " + std::to_string(qp));
        ZelLedgerAllocator ledger;
        ZelLogCapture log("warning@ZelH264EncoderSts");
        zeltest::SliceBed bed(ledger, 64, 48, 1);
        zeltest::SliceOutput out(ledger, 40);
        if (qp == 0) bed.Noise(11);
        else bed.Draw(11);
        bed.PrepareIdr(qp, 1);
        ASSERT_EQ(bed.Encode(&out), 0u);
        const ZelH264EncSlice &s = bed.layer->sliceList[0];
        EXPECT_GT(s.oversizedMbs, 0u);
        EXPECT_EQ(log.Count("sent as an oversized slice"), s.oversizedMbs);
        ASSERT_EQ(out.slices.size(), 1u);
        EXPECT_EQ(out.slices[0].size(), std::size_t(bed.layer->numMbs)) << "every macroblock its own slice";
        std::size_t largest = 0;
        for (const std::string &slice : out.slices[0]) largest = std::max(largest, slice.size());
        EXPECT_LT(largest, std::size_t(ZEL_H264_ENC_WORST_MB_BYTES)) << "the largest slice of one macroblock";
        const std::string stream = bed.ParameterSets() + out.Picture();
        EXPECT_TRUE(zeltest::FfmpegExplode(stream) == bed.Reconstruction());
        EXPECT_TRUE(zeltest::OurDecode(stream, ledger) == bed.Reconstruction());
    }
}

// The first pass of a replay asks for no buffer and writes nothing and counts nothing, but codes
// every macroblock into the reconstruction.
TEST_F(H264EncSlice, ReplayFirstPassWritesNothing)
{
    ZelLedgerAllocator ledger;
    zeltest::SliceBed bed(ledger, kWidth, kHeight, 2);
    zeltest::SliceOutput replay(ledger, 300);
    bed.Draw(13);
    bed.PrepareIdr(30, 1, false);
    const ZelVideoCodecImage &rec = bed.layer->codedImage->image;
    for (ZelUint32 y = 0; y < bed.layer->height; ++y) std::memset(rec.lumaOrigin + y * rec.lumaPitch, 0, bed.layer->width);
    bed.layer->replayFirstPass = 1;
    ZelUint32 bits = 5;
    ASSERT_EQ(bed.Encode(&replay, &bits), 0u);
    bed.layer->replayFirstPass = 0;
    EXPECT_TRUE(replay.slices.empty());
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(bed.layer->frameCounter, 0u);
    ZelUint32 coded = 0; // the ranges may have moved for the next picture since
    for (int i = 0; i < 2; ++i) {
        const ZelH264EncSlice &s = bed.layer->sliceList[i];
        EXPECT_EQ(s.maxSliceSize, 0u);
        EXPECT_EQ(s.rangeBytes, 0u);
        coded += s.codedMbs;
    }
    EXPECT_EQ(coded, bed.layer->numMbs);
    // Every macroblock row of the reconstruction was written.
    for (ZelUint32 y = 0; y < bed.layer->height; y += 16) {
        int nonZero = 0;
        for (ZelUint32 x = 0; x < bed.layer->width; ++x) nonZero += rec.lumaOrigin[y * rec.lumaPitch + x] != 0;
        EXPECT_GT(nonZero, int(bed.layer->width / 2)) << "row " << y;
    }
}

// What is not coded is refused in one place, with its status and an ERROR, before any
// buffer is asked for; so is a layer without slice ranges.
TEST_F(H264EncSlice, LayersTheEncoderDoesNotCodeAreRefused)
{
    struct Case {
        const char *name;
        ZelUint status;
        const char *logged;
    };
    const Case cases[] = {
        {"a layer with a reference layer", ZEL_H264_STATUS_UnsupportedSpatialScalability, "has a reference layer"},
        {"an upper layer dropped on an intra picture", ZEL_H264_STATUS_CannotConceal, "cannot be concealed"},
        {"a layer without slice ranges", ZEL_H264_STATUS_InvalidValue, "has no slice ranges"},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        ZelLogCapture log("error@ZelH264EncoderSts");
        zeltest::SliceBed bed(ledger, kWidth, kHeight, 2);
        zeltest::SliceOutput out(ledger, 300);
        bed.Draw(1);
        bed.PrepareIdr(30, 2);
        ZelGd gd{};
        ZelUint sLyr = 0;
        if (k == 0) bed.layer->refLayerId = 0;
        if (k == 1) {
            gd.enable = 1;
            sLyr = 1;
        }
        ZelH264EncSlice *ranges = bed.layer->sliceList;
        if (k == 2) bed.layer->sliceList = nullptr;
        ZelUint32 bits = 9, overhead = 9;
        EXPECT_EQ(ZelH264EncodeSLyr_(&bed.encoder, bed.layer, &gd, &zeltest::SliceOutput::Get,
                                     &zeltest::SliceOutput::Deliver, &out, sLyr, true, &bits, &overhead),
                  c.status);
        EXPECT_EQ(bits, 0u);
        EXPECT_TRUE(out.slices.empty());
        EXPECT_EQ(log.Count(c.logged), 1u);
        bed.layer->refLayerId = 0xFF;
        bed.layer->pps = bed.encoder.syntax[0].pps;
        bed.layer->sliceList = ranges;
    }
}

// After the ranges: bits, packet overhead (counted here from the NAL units and the per-packet
// overhead, with tail aggregation from the last slices' bytes, or the output side's own count),
// the rate-control update with them, the picture's QP from rate control, the reference filing
// and padding of a reference picture, the counters, and the synthetic DEBUG line.
TEST_F(H264EncSlice, BitsOverheadRateControlAndPictureCompletion)
{
    struct Case {
        const char *name;
        int threads;
        bool tailAggregation, sentBits, synthetic, reference, replay;
    };
    const Case cases[] = {
        {"overhead from the NAL units, a reference picture", 2, false, false, false, true, false},
        {"tail aggregation, synthetic, not a reference, replay mode", 4, true, false, true, false, true},
        {"the output side counts the overhead", 1, false, true, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        ZelLogCapture log("debug@ZelH264EncoderSts");
        zeltest::SliceBed bed(ledger, kWidth, kHeight, c.threads);
        zeltest::SliceOutput out(ledger, 300);
        zeltest::EditH264Config(bed.encoder.config)->tailSliceAggregationOn = c.tailAggregation;
        zeltest::EditH264Config(bed.encoder.config)->synthetic = c.synthetic;
        zeltest::EditH264Config(bed.encoder.config)->tesmoReplayMode = c.replay;
        ASSERT_EQ(ZelH264EncoderSetNominalPacketOverhead(&bed.encoder, 0, 0, 100), 0u);
        static ZelUint32 sentCalls;
        sentCalls = 0;
        if (c.sentBits)
            ZelH264EncoderSetSentBitsCallback(&bed.encoder, [](void *) -> ZelUint32 { return ++sentCalls, 4321u; },
                                              nullptr);
        bed.Draw(6);
        bed.PrepareIdr(30, 2, c.reference);
        ZelH264EncFrameState frameState{};
        frameState.tlStructure = 1;
        bed.layer->rc = bed.encoder.rcs[0];
        bed.layer->rcFrameState = &frameState;
        bed.layer->rcTlStructure = 1;
        ZelH264RcWords before{};
        ZelH264RcLoad(bed.layer->rc, &before);
        before.replayMode = c.replay ? 0 : 1; // the picture sets it from the configuration
        ZelH264RcStore(bed.layer->rc, &before);
        ZelUint32 bits = 0, overhead = 0;
        ASSERT_EQ(bed.Encode(&out, &bits, &overhead), 0u);
        ZelH264RcWords after{};
        ZelH264RcLoad(bed.layer->rc, &after);

        EXPECT_EQ(bed.layer->frameQp, ZelUint8(bed.layer->rc->frameQp)) << "the picture's QP is rate control's";
        std::size_t bytes = 0, slices = 0;
        ZelUint32 tail = 0;
        for (const auto &range : out.slices) {
            for (const std::string &sl : range) bytes += sl.size();
            slices += range.size();
            tail += ZelUint32(range.back().size());
        }
        EXPECT_EQ(bits, 8 * bytes);
        const ZelUint32 packets = c.tailAggregation ? tail / 300 + 1 : ZelUint32(c.threads);
        EXPECT_EQ(overhead, c.sentBits ? 4321u : (packets - ZelUint32(c.threads) + ZelUint32(slices)) * 100);
        EXPECT_EQ(sentCalls, c.sentBits ? 1u : 0u);
        EXPECT_EQ(after.frameCount, before.frameCount + 1) << "rate control told of the picture";
        EXPECT_GT(after.mbQpSum, 0);
        EXPECT_EQ(after.replayMode, c.replay ? 1 : 0) << "rate control knows the replay mode";
        EXPECT_EQ(bed.layer->lastBits, bits);
        EXPECT_EQ(bed.layer->frameCounter, 1u);
        EXPECT_EQ(bed.layer->refPicCounter, c.reference ? 1u : 0u);
        EXPECT_EQ(bed.layer->refList->numShortTerm, c.reference ? 1 : 0);
        // A reference is padded: the sample left of the picture repeats its first column.
        const ZelVideoCodecImage &rec = bed.layer->codedImage->image;
        if (c.reference) {
            EXPECT_EQ(rec.lumaOrigin[-1], rec.lumaOrigin[0]);
            EXPECT_EQ(rec.lumaOrigin[-ZelInt32(rec.lumaPitch)], rec.lumaOrigin[0]);
        }
        const std::string line = "Synthetic_0: rate=" + std::to_string(bed.encoder.targetBitRate[0][0]) +
                                 ", qp=" + std::to_string(bed.layer->rc->frameQp) +
                                 ", unclippedQp=" + std::to_string(after.unclippedQp) + ", numBits=" + std::to_string(bits);
        EXPECT_EQ(log.Count(line), c.synthetic ? 1u : 0u) << line;
        bed.layer->rc = nullptr;
        bed.layer->rcFrameState = nullptr;
    }
}

// Before the base layer's slices start, its uncovered macroblocks are marked from the motion
// the macroblock records still hold: only with augmentEmap, cleared on the first picture or
// without hits, never for a macroblock whose search cost was low. Four threads mark their ranges
// (macroblocks 21 and 22 in the first, 40 in the second) as one thread marks the picture.
TEST_F(H264EncSlice, UncoveredMacroblocksAreMarkedBeforeTheSlices)
{
    struct Case {
        const char *name;
        bool augment;
        ZelInt maxHitCount;
        ZelUint32 frameCounter;
        ZelUint8 expected[3]; // macroblocks 21 (cost 1000), 22 (cost 100), 40 (no inter neighbour)
    };
    const Case cases[] = {
        {"augmentEmap off: left as it was", false, 4, 1, {7, 7, 7}},
        {"the first picture: cleared", true, 4, 0, {0, 0, 0}},
        {"no hits allowed: cleared", true, 0, 1, {0, 0, 0}},
        {"marked from the left neighbour's motion", true, 4, 1, {1, 0, 0}},
    };
    for (int threads : {1, 4}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
            ZelLedgerAllocator ledger;
            zeltest::SliceBed bed(ledger, kWidth, kHeight, threads);
            zeltest::SliceOutput out(ledger, 0);
            bed.Draw(4);
            bed.PrepareIdr(30, 1, false);
            const auto *ql = zeltest::EditH264Quality(bed.encoder.config, 0, 0);
            auto *urh = const_cast<ZelVideoUncoveredRegionHandlerS0Impl *>(ZelVideoUncoveredRegionHandlerS0GetImpl_(
                &ZelVideoUncoveredRegionHandlerGetImpl_(&ql->uncoveredRegionHandler)->content));
            urh->augmentEmap = c.augment;
            urh->maxHitCount = c.maxHitCount;
            urh->numberRefFrames = 2;
            bed.layer->frameCounter = c.frameCounter;
            ASSERT_NE(bed.layer->uncoveredMbs, nullptr);
            std::memset(bed.layer->uncoveredMbs, 7, bed.layer->numMbs);
            // Macroblock 20 moved left (away from 21 on its right); 41 is intra.
            ZelH264Mb &moved = bed.layer->mbs[20];
            moved.mode = ZEL_H264_MB_INTER;
            for (ZelH264Mv &v : moved.mvL0) v = ZelH264Mv{-12, 0};
            for (ZelUint8 &r : moved.ref_idx_l0) r = 0;
            bed.layer->meMbInfo[21].zeroMvSad = 1000;
            bed.layer->meMbInfo[22].zeroMvSad = 100;
            bed.layer->meMbInfo[40].zeroMvSad = 1000;
            ASSERT_EQ(bed.Encode(&out), 0u);
            const ZelUint32 mbs[3] = {21, 22, 40};
            for (int k = 0; k < 3; ++k) EXPECT_EQ(bed.layer->uncoveredMbs[mbs[k]], c.expected[k]) << "macroblock " << mbs[k];
        }
    }
}

// The boundaries move by the ranges' times: step macroblocks from the slowest range to the
// fastest, the ranges between shifted, within the limits.
TEST(H264EncSliceRebalance, StepsFromTheSlowestToTheFastest)
{
    struct Case {
        const char *name;
        std::vector<ZelInt64> elapsed;
        std::vector<ZelUint32> sizes; // macroblocks per range, before
        ZelUint32 step, limit;
        std::vector<ZelUint32> after; // sizes after; firsts follow
    };
    const std::vector<Case> cases = {
        {"a single range never moves", {1}, {100}, 10, 100, {100}},
        {"equal times: nothing to move", {5, 5}, {50, 50}, 10, 60, {50, 50}},
        {"equal times of 0 and 1 make range 1 the fastest", {5, 5, 9}, {40, 40, 40}, 10, 60, {40, 50, 30}},
        {"range 0 slower: range 1 grows at its start", {9, 5}, {50, 50}, 10, 60, {40, 60}},
        {"range 1 slower: range 0 grows at its end", {5, 9}, {50, 50}, 10, 60, {60, 40}},
        {"ranges between shift towards the slowest", {1, 5, 5, 9}, {30, 30, 30, 30}, 5, 48, {35, 30, 30, 25}},
        {"upwards across the ranges between", {9, 5, 5, 1}, {30, 30, 30, 30}, 5, 48, {25, 30, 30, 35}},
        {"the slowest keeps more than step + 1", {5, 9}, {50, 11}, 10, 60, {50, 11}},
        {"the fastest may not pass its limit", {5, 9}, {60, 40}, 10, 59, {60, 40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZelH264EncSlice> s(c.sizes.size());
        ZelUint32 first = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            s[i].firstMb = first;
            s[i].lastMb = first + c.sizes[i] - 1;
            s[i].elapsed = c.elapsed[i];
            first += c.sizes[i];
        }
        const bool moved = ZelH264EncRebalanceRanges_(s.data(), ZelUint32(s.size()), c.step, c.limit);
        EXPECT_EQ(moved, c.after != c.sizes);
        first = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            EXPECT_EQ(s[i].firstMb, first) << "range " << i;
            EXPECT_EQ(s[i].lastMb - s[i].firstMb + 1, c.after[i]) << "range " << i;
            first = s[i].lastMb + 1;
        }
    }
}

// The ranges' times are read on the monotonic clock: on a virtual clock that stands still every
// range took 0 ns, so the boundaries stay where they are, picture after picture.
TEST_F(H264EncSlice, RangeTimesFollowTheMonotonicClock)
{
    zeltest::VirtualClock clock;
    ZelLedgerAllocator ledger;
    zeltest::SliceBed bed(ledger, kWidth, kHeight, 4);
    bed.Draw(2);
    std::vector<ZelUint32> firsts;
    for (int i = 0; i < 4; ++i) firsts.push_back(bed.layer->sliceList[i].firstMb);
    for (int picture = 0; picture < 3; ++picture) {
        zeltest::SliceOutput out(ledger, 0);
        bed.PrepareIdr(30, 2);
        clock.Advance(1000000);
        ASSERT_EQ(bed.Encode(&out), 0u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bed.layer->sliceList[i].elapsed, 0) << "range " << i;
            EXPECT_EQ(bed.layer->sliceList[i].firstMb, firsts[std::size_t(i)]) << "range " << i;
        }
    }
}

// On the virtual clock, range 0 finishes 5 ms after range 1 (its last delivery waits until range
// 1 counted itself finished, then moves the clock): range 0 was the slowest, so it gives half a
// macroblock row at its end to range 1, for the next picture; the picture after, with equal times
// again, keeps those boundaries.
TEST_F(H264EncSlice, TheSlowerRangeGivesAStepToTheFaster)
{
    zeltest::VirtualClock clock;
    ZelLedgerAllocator ledger;
    zeltest::SliceBed bed(ledger, kWidth, kHeight, 2);
    struct Delayed {
        zeltest::SliceOutput out;
        zeltest::VirtualClock *clock;
        ZelH264Encoder *encoder;
        bool delay = true;
        static ZelH264EncOutputBuffer *Get(ZelUint32 index, ZelUint32 *maxSliceSize, void *context)
        {
            return zeltest::SliceOutput::Get(index, maxSliceSize, &static_cast<Delayed *>(context)->out);
        }
        static void Deliver(ZelUint32 index, ZelH264EncOutputBuffer *buffer, void *context)
        {
            auto *self = static_cast<Delayed *>(context);
            zeltest::SliceOutput::Deliver(index, buffer, &self->out);
            if (!self->delay || index != 0 || !ZelH264EncoderIsLastSliceOfThread(self->encoder, 0)) return;
            ZelH264Encoder *e = self->encoder;
            EXPECT_TRUE(zeltest::WaitUntil([e] {
                ZelMutexLock(&e->threadMutex);
                const bool finished = e->slicesFinished >= 1;
                ZelMutexUnlock(&e->threadMutex);
                return finished;
            })) << "range 1 never finished";
            self->clock->Advance(5000000);
        }
    } delayed{zeltest::SliceOutput(ledger, 0), &clock, &bed.encoder};
    bed.Draw(8);
    const ZelUint32 boundary = bed.layer->sliceList[1].firstMb, step = bed.layer->widthInMbs / 2u;
    for (int picture = 0; picture < 2; ++picture) {
        SCOPED_TRACE("picture " + std::to_string(picture));
        delayed.delay = picture == 0;
        bed.PrepareIdr(30, 2);
        ZelUint32 bits = 0, overhead = 0;
        ASSERT_EQ(ZelH264EncodeSLyr_(&bed.encoder, bed.layer, nullptr, &Delayed::Get, &Delayed::Deliver,
                                     &delayed, 0, true, &bits, &overhead),
                  0u);
        EXPECT_EQ(bed.layer->sliceList[0].elapsed, picture == 0 ? 5000000 : 0);
        EXPECT_EQ(bed.layer->sliceList[1].elapsed, 0);
        EXPECT_EQ(bed.layer->sliceList[0].lastMb + 1, boundary - step);
        EXPECT_EQ(bed.layer->sliceList[1].firstMb, boundary - step);
        EXPECT_EQ(bed.layer->sliceList[1].lastMb, bed.layer->numMbs - 1);
    }
}

// The top layer's static counters after every finished range: a macroblock predicted by one zero
// vector (P_L0_16x16 or skipped) counts a static picture (encoderWord1) and, above temporal
// level 0, a static picture since the last level-0 one (encoderWord0, which a level-0 picture
// clears); any other macroblock clears encoderWord1.
TEST_F(H264EncSlice, TopLayerStaticCountersFollowEveryPicture)
{
    ZelLedgerAllocator ledger;
    zeltest::SliceBed bed(ledger, kWidth, kHeight, 2);
    ASSERT_NE(bed.encoder.mbStats, nullptr);
    ASSERT_GE(bed.encoder.mbStatsCount, bed.layer->numMbs);
    const struct {
        const char *name;
        ZelUint8 temporalLevel;
        ZelUint32 shift; // content moved by this many samples
    } pictures[] = {{"IDR", 0, 0},         {"still, level 0", 0, 0}, {"still, level 1", 1, 0},
                    {"still, level 2", 2, 0}, {"moved, level 2", 2, 8}, {"moved back, level 0", 0, 0}};
    std::vector<ZelInt32> run(bed.layer->numMbs, 0), sinceLevel0(bed.layer->numMbs, 0);
    std::size_t staticSeen = 0, movingSeen = 0;
    for (ZelUint16 p = 0; p < std::size(pictures); ++p) {
        SCOPED_TRACE(pictures[p].name);
        zeltest::SliceOutput out(ledger, 0);
        bed.Draw(5, pictures[p].shift);
        if (p == 0) bed.PrepareIdr(28, 2);
        else bed.PrepareP(28, 2, p);
        bed.layer->temporalLayer = pictures[p].temporalLevel;
        ASSERT_EQ(bed.Encode(&out), 0u);
        for (ZelUint32 a = 0; a < bed.layer->numMbs; ++a) {
            const ZelH264Mb &mb = bed.layer->mbs[a];
            const bool zero = mb.mvL0[0].x == 0 && mb.mvL0[0].y == 0;
            const bool isStatic =
                zero && (mb.mode == ZEL_H264_MB_PSKIP || (mb.mode == ZEL_H264_MB_INTER && mb.mb_type == 0));
            if (pictures[p].temporalLevel == 0) sinceLevel0[a] = 0;
            if (isStatic) {
                ++run[a];
                if (pictures[p].temporalLevel > 0) ++sinceLevel0[a];
                ++staticSeen;
            } else {
                run[a] = 0;
                movingSeen += p > 0;
            }
            EXPECT_EQ(bed.encoder.mbStats[a].encoderWord1, run[a]) << "macroblock " << a;
            EXPECT_EQ(bed.encoder.mbStats[a].encoderWord0, sinceLevel0[a]) << "macroblock " << a;
        }
    }
    EXPECT_GT(staticSeen, std::size_t(bed.layer->numMbs)) << "still pictures code static macroblocks";
    EXPECT_GT(movingSeen, 0u) << "moved pictures code moving macroblocks";
}

// A macroblock undone at the end of a slice and coded again at the start of the next one steps
// its motion-estimation record once: the static ramp's counts after a picture cut into 300-byte
// slices are those of the same picture coded as one slice per range.
TEST_F(H264EncSlice, UndoneMacroblockStepsItsStaticCountOnce)
{
    const auto counts = [](ZelAllocator *allocator, ZelUint32 budget, std::size_t *slices) {
        zeltest::SliceBed bed(allocator, kWidth, kHeight, 1);
        zeltest::SliceOutput first(allocator, 0);
        bed.Draw(8);
        bed.PrepareIdr(30, 1);
        EXPECT_EQ(bed.Encode(&first), 0u);
        zeltest::SliceOutput out(allocator, budget);
        bed.Draw(8, 2);
        bed.PrepareP(30, 1, 1);
        bed.layer->temporalLayer = 1; // intra macroblocks keep their counts
        ZelRC *rc = bed.encoder.rcs[0];
        bed.layer->rc = rc;
        bed.layer->rcFrameState = nullptr; // the picture's qp as set here
        rc->method = 2;
        rc->frameQp = 30;
        rc->qpMax = 40;
        rc->bufferLevel = 0;
        rc->currentTargetB = 1000;
        ZelH264RcWords w{};
        ZelH264RcLoad(rc, &w);
        w.frameFlags = 0;
        w.staticQpCounter = 0;
        w.staticQpPeriod = 4;
        ZelH264RcStore(rc, &w);
        bed.layer->staticQp = 1;
        bed.layer->staticQpStep = 1;
        bed.layer->staticQpFloor = 0;
        bed.layer->mbQpAdapt = 0;
        for (ZelUint32 a = 0; a < bed.layer->numMbs; ++a) bed.layer->meMbInfo[a].staticCount = ZelInt32(60 + a % 100);
        EXPECT_EQ(bed.Encode(&out), 0u);
        *slices = out.slices.empty() ? 0 : out.slices[0].size();
        std::vector<ZelInt32> c;
        for (ZelUint32 a = 0; a < bed.layer->numMbs; ++a) c.push_back(bed.layer->meMbInfo[a].staticCount);
        bed.layer->rc = nullptr;
        return c;
    };
    ZelLedgerAllocator ledger;
    std::size_t whole = 0, cut = 0;
    const std::vector<ZelInt32> one = counts(ledger, 0, &whole);
    const std::vector<ZelInt32> many = counts(ledger, 300, &cut);
    EXPECT_EQ(whole, 1u);
    EXPECT_GT(cut, 3u) << "the budget undoes macroblocks";
    EXPECT_EQ(one, many);
    EXPECT_NE(one, std::vector<ZelInt32>(one.size(), 0)) << "the ramp keeps counts";
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
} // namespace h264_enc_slice_test
