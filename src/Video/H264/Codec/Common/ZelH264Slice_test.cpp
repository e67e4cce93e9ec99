// The slice record's construction under a refusing allocator, its positioning on a macroblock,
// and the availability corrections at slice starts on pictures 10 and 1 macroblocks wide,
// whether the starts are corrected in slice order or all marked first.
#include "Video/H264/Codec/Common/ZelH264Slice.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "Video/CodecCommon/ZelBlkNeighbors.h"
#include "common/ZelLedgerAllocator.h"

namespace h264slice_test {
namespace {

TEST(ZelH264Slice, ConstructLeavesNothingBehind)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        auto slice = std::make_unique<ZelH264EncSlice>();
        std::memset(slice.get(), 0x77, sizeof *slice);
        ZelH264EncSlice *made = ZelH264SliceConstruct_(slice.get(), ledger);
        if (made == nullptr) {
            EXPECT_EQ(slice->allocator, ledger.get());
            EXPECT_EQ(slice->bitstream.buf, nullptr);
            EXPECT_EQ(slice->idle, 0);
            return;
        }
        EXPECT_EQ(made, slice.get());
        EXPECT_EQ(slice->idle, 1);
        EXPECT_EQ(slice->bitstream.bufSize, ZEL_H264_SLICE_BITSTREAM_BYTES);
        EXPECT_EQ(slice->bitstream.bitPos, 0u);
        EXPECT_EQ(slice->mbAddr, 0u);
        EXPECT_EQ(ledger.lastRequestSize(), ZEL_H264_SLICE_BITSTREAM_BYTES);
        ZelH264SliceDestruct_(slice.get());
    });
    EXPECT_EQ(rounds, 1u);
}

TEST(ZelH264Slice, SetMbPositionsTheRecord)
{
    ZelH264EncSlice slice;
    std::memset(&slice, 0x33, sizeof slice);
    ZelH264SliceSetMb_(&slice, 23, 0x0D, 10);
    EXPECT_EQ(slice.mbX, 3u);
    EXPECT_EQ(slice.mbY, 2u);
    EXPECT_EQ(slice.mbAddr, 23u);
    EXPECT_EQ(slice.ownMotion, 0);
    EXPECT_EQ(slice.cbpY + slice.cbpC + slice.cbpIntraY + slice.cbpIntraC, 0);
    EXPECT_EQ(slice.transform8x8Allowed, 1);
    ZelUint8 y[16], c[4];
    ZelBlkNeighborsSetLcuBlkNeighborsDual(y, 4, c, 2, 0x0D);
    EXPECT_EQ(std::memcmp(y, slice.blkNeighborsY, 16), 0);
    EXPECT_EQ(std::memcmp(c, slice.blkNeighborsC, 4), 0);
}

// The copied maps are the generic builder's for every availability byte, the cores' high bits
// included, and the copy writes sixteen and four bytes, nothing around them.
TEST(ZelH264Slice, BlockMapsEqualTheGenericBuilderForEveryAvailability)
{
    for (int bits = 0; bits < 256; ++bits) {
        ZelUint8 y[18], c[6], wantY[16], wantC[4];
        std::memset(y, 0xEE, sizeof y);
        std::memset(c, 0xEE, sizeof c);
        ZelH264SetMbBlkNeighbors_(y + 1, c + 1, ZelUint8(bits));
        ZelBlkNeighborsSetLcuBlkNeighborsDual(wantY, 4, wantC, 2, ZelUint8(bits));
        ASSERT_EQ(std::memcmp(y + 1, wantY, 16), 0) << bits;
        ASSERT_EQ(std::memcmp(c + 1, wantC, 4), 0) << bits;
        ASSERT_TRUE(y[0] == 0xEE && y[17] == 0xEE && c[0] == 0xEE && c[5] == 0xEE) << bits;
    }
}

// Availability inside a picture of w x h macroblocks, before any slice begins; the high bits
// are the cores' and must survive.
std::vector<ZelUint8> PictureBytes(ZelUint32 w, ZelUint32 h)
{
    std::vector<ZelUint8> v(w * h);
    for (ZelUint32 y = 0; y < h; ++y)
        for (ZelUint32 x = 0; x < w; ++x) {
            ZelUint8 b = 0xA0;
            if (x > 0) b |= 8;
            if (y > 0) b |= 4;
            if (y > 0 && x + 1 < w) b |= 2;
            if (y > 0 && x > 0) b |= 1;
            v[y * w + x] = b;
        }
    return v;
}

// What a macroblock may use, from the slice each macroblock belongs to.
std::vector<ZelUint8> Expected(ZelUint32 w, ZelUint32 h, const std::vector<ZelUint32> &starts)
{
    std::vector<int> sliceOf(w * h);
    for (ZelUint32 k = 0, s = 0; k < w * h; ++k) {
        while (s + 1 < starts.size() && k >= starts[s + 1]) ++s;
        sliceOf[k] = k >= starts[0] ? int(s) : -1;
    }
    std::vector<ZelUint8> v = PictureBytes(w, h);
    for (ZelUint32 k = 0; k < w * h; ++k) {
        if (sliceOf[k] < 0) continue;
        const auto same = [&](ZelUint32 n) { return sliceOf[n] == sliceOf[k]; };
        const ZelUint32 x = k % w;
        if ((v[k] & 8) && !same(k - 1)) v[k] &= ZelUint8(~8);
        if ((v[k] & 4) && !same(k - w)) v[k] &= ZelUint8(~4);
        if ((v[k] & 2) && !same(k - w + 1)) v[k] &= ZelUint8(~2);
        if ((v[k] & 1) && !same(k - w - 1)) v[k] &= ZelUint8(~1);
        (void)x;
    }
    return v;
}

TEST(ZelH264Slice, AvailabilityAtSliceStarts)
{
    struct Case {
        ZelUint32 w, h;
        std::vector<ZelUint32> starts;
    } cases[] = {
        {10, 4, {0, 20}},          // a slice starting in column 0 of row 2
        {10, 4, {0, 13}},          // column 3
        {10, 4, {0, 13, 15}},      // the next slice begins two macroblocks later
        {10, 4, {0, 9, 10, 29}},   // last column, first column, last of a row
        {1, 6, {0, 2, 3, 5}},      // one macroblock wide
        {4, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case &c : cases) {
        const ZelUint32 n = c.w * c.h;
        // In slice order, as slices begin.
        std::vector<ZelUint8> bytes = PictureBytes(c.w, c.h);
        std::vector<ZelUint8> starts(n, 0);
        for (ZelUint32 s : c.starts) ZelH264UpdateMbAvailability_(bytes.data(), starts.data(), s, c.w, n);
        EXPECT_EQ(bytes, Expected(c.w, c.h, c.starts)) << c.w << " wide, slice 2 at " << c.starts[1];
        for (ZelUint32 k = 0; k < n; ++k) {
            bool isStart = false;
            for (ZelUint32 s : c.starts) isStart = isStart || s == k;
            EXPECT_EQ(starts[k], isStart ? 1 : 0);
        }
        // All starts marked before any slice runs, corrected in any order: the same bytes.
        std::vector<ZelUint8> reversed = PictureBytes(c.w, c.h);
        std::vector<ZelUint8> marks(n, 0);
        ZelH264UpdateMbAvailabilityForSlices_(reversed.data(), marks.data(), c.starts.data(),
                                              ZelUint32(c.starts.size()), c.w, n);
        EXPECT_EQ(reversed, bytes);
        std::vector<ZelUint8> anyOrder = PictureBytes(c.w, c.h);
        std::vector<ZelUint8> marks2(n, 0);
        for (ZelUint32 s : c.starts) marks2[s] = 1;
        for (auto it = c.starts.rbegin(); it != c.starts.rend(); ++it)
            ZelH264UpdateMbAvailability_(anyOrder.data(), marks2.data(), *it, c.w, n);
        EXPECT_EQ(anyOrder, bytes);
    }
}

TEST(ZelH264Slice, AvailabilityWorkedCases)
{
    // Column 3 of a picture 10 wide: a + 1 to a + 9 keep only A, a + 9 gets C back, a + 10 loses D.
    std::vector<ZelUint8> bytes = PictureBytes(10, 4);
    std::vector<ZelUint8> starts(40, 0);
    ZelH264UpdateMbAvailability_(bytes.data(), starts.data(), 13, 10, 40);
    EXPECT_EQ(bytes[13] & 15, 0);
    for (int k = 14; k <= 21; ++k) EXPECT_EQ(bytes[k] & 15, (k == 20 ? 0 : 8)) << k;
    EXPECT_EQ(bytes[22] & 15, 8 | 2);
    EXPECT_EQ(bytes[23] & 15, 8 | 4 | 2);
    EXPECT_EQ(bytes[13] & 0xF0, 0xA0);
    // When the next slice begins at a + 2, only a + 1 changes.
    std::vector<ZelUint8> b2 = PictureBytes(10, 4);
    std::vector<ZelUint8> s2(40, 0);
    s2[15] = 1;
    ZelH264UpdateMbAvailability_(b2.data(), s2.data(), 13, 10, 40);
    std::vector<ZelUint8> want = PictureBytes(10, 4);
    want[13] &= 0xF0;
    want[14] = ZelUint8((want[14] & 0xF0) | 8);
    EXPECT_EQ(b2, want);
}

} // namespace
} // namespace h264slice_test

namespace h264slice_test {
namespace {

// Later parts of the codec extend these records and rely on their fields' order.
template <std::size_t N>
bool Ascending(const std::size_t (&offsets)[N])
{
    for (std::size_t k = 1; k < N; ++k)
        if (offsets[k] <= offsets[k - 1]) return false;
    return true;
}

TEST(ZelH264Slice, RecordFieldOrder)
{
    using SH = ZelH264SliceHeader;
    const std::size_t header[] = {
        offsetof(SH, num_ref_idx_l0_active_minus1), offsetof(SH, num_ref_idx_l1_active_minus1),
        offsetof(SH, ref_pic_list_modification_flag_l0), offsetof(SH, ref_pic_list_modification_flag_l1),
        offsetof(SH, modification_of_pic_nums_idc), offsetof(SH, abs_diff_pic_num_minus1),
        offsetof(SH, long_term_pic_num), offsetof(SH, no_output_of_prior_pics_flag),
        offsetof(SH, long_term_reference_flag), offsetof(SH, adaptive_ref_pic_marking_mode_flag),
        offsetof(SH, memory_management_control_operation), offsetof(SH, difference_of_pic_nums_minus1),
        offsetof(SH, mmco_long_term_pic_num), offsetof(SH, long_term_frame_idx),
        offsetof(SH, max_long_term_frame_idx_plus1), offsetof(SH, adaptive_ref_base_pic_marking_mode_flag),
        offsetof(SH, memory_management_base_control_operation), offsetof(SH, difference_of_base_pic_nums_minus1),
        offsetof(SH, long_term_base_pic_num)};
    EXPECT_TRUE(Ascending(header));
    const std::size_t writer[] = {offsetof(SH, first_mb_in_slice), offsetof(SH, frame_num), offsetof(SH, slice_type),
                                  offsetof(SH, num_ref_idx_active_override_flag),
                                  offsetof(SH, num_ref_idx_l0_active_minus1), offsetof(SH, cabac_init_idc),
                                  offsetof(SH, slice_qp_delta), offsetof(SH, num_mbs_in_slice_minus1),
                                  offsetof(SH, adaptive_base_mode_flag), offsetof(SH, scan_idx_end)};
    EXPECT_TRUE(Ascending(writer));
    using Mb = ZelH264Mb;
    const std::size_t mb[] = {
        offsetof(Mb, mode), offsetof(Mb, qp), offsetof(Mb, qpCb), offsetof(Mb, qpCr), offsetof(Mb, deblockQp),
        offsetof(Mb, deblockQpCb), offsetof(Mb, deblockQpCr), offsetof(Mb, totalCoeff), offsetof(Mb, nonZeroCoefs),
        offsetof(Mb, intraPredModes), offsetof(Mb, decoded), offsetof(Mb, deblocked),
        offsetof(Mb, disable_deblocking_filter_idc), offsetof(Mb, filterOffsetA), offsetof(Mb, filterOffsetB),
        offsetof(Mb, mb_type), offsetof(Mb, transform_size_8x8_flag), offsetof(Mb, intra_chroma_pred_mode),
        offsetof(Mb, sub_mb_type), offsetof(Mb, mvL0), offsetof(Mb, ref_idx_l0), offsetof(Mb, mvdL0),
        offsetof(Mb, srcLumaOffset), offsetof(Mb, srcChromaOffset), offsetof(Mb, lumaOffset),
        offsetof(Mb, chromaOffset), offsetof(Mb, refPicId), offsetof(Mb, coded_block_pattern),
        offsetof(Mb, mb_qp_delta), offsetof(Mb, codedBlockFlagsY), offsetof(Mb, codedBlockFlagsC),
        offsetof(Mb, codedBlockFlagDcY), offsetof(Mb, codedBlockFlagDcCb), offsetof(Mb, codedBlockFlagDcCr),
        offsetof(Mb, sliceNum), offsetof(Mb, base_mode_flag), offsetof(Mb, residual_prediction_flag),
        offsetof(Mb, motion_prediction_flag_l0), offsetof(Mb, procI8x8Blk)};
    EXPECT_TRUE(Ascending(mb));
    // The context's caches, then its increments, as the fills and predictors address them.
    using N = ZelH264MbNeighbours;
    const std::size_t nbr[] = {offsetof(N, mvCache), offsetof(N, refIdxCache), offsetof(N, mvdCache),
                               offsetof(N, refIdxCtxCache), offsetof(N, mbSkipFlagCtxInc), offsetof(N, cbfCacheY),
                               offsetof(N, baseModeFlagCtxInc), offsetof(N, cbfCacheC)};
    EXPECT_TRUE(Ascending(nbr));
}

} // namespace
} // namespace h264slice_test
