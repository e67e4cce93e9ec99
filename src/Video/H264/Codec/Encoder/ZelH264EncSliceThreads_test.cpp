// The slice layer on the encoder's threads (ThreadSanitizer checks that ranges share nothing they
// write): an IDR picture and P pictures of moving content coded on 1, 2 and 4 threads into
// 300-byte slices decode, with ffmpeg (-err_detect explode) and with our decoder, to the
// encoder's reconstructions, and coding the same sequence again gives the same slices and
// reconstructions byte for byte. The ranges' times are read on a virtual clock standing still,
// so the ranges keep their places and the runs are comparable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVirtualClock.h"

namespace h264_enc_slice_threads_test {
namespace {

class ThreadsH264EncSlice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

struct Sequence {
    std::vector<std::string> pictures; // each picture's slices, range by range
    std::vector<std::string> recons;
    std::string parameterSets;
};

// An IDR picture and three P pictures of content moving by 2 samples a picture; rangeOrder as
// the encoder's seam takes it (0 the ranges on the pool).
Sequence Code(ZelAllocator *allocator, int threads, ZelUint8 idc, ZelUint8 rangeOrder = 0, int heldRange = -1)
{
    Sequence out;
    zeltest::SliceBed bed(allocator, 320, 176, threads);
    bed.encoder.rangeOrder = rangeOrder;
    out.parameterSets = bed.ParameterSets();
    for (ZelUint16 picture = 0; picture < 4; ++picture) {
        zeltest::SliceOutput slices(allocator, 300);
        slices.heldRange = heldRange;
        slices.heldMicros = 2000;
        bed.Draw(21 + picture, 2u * picture);
        if (picture == 0) bed.PrepareIdr(28, idc);
        else bed.PrepareP(28, idc, picture);
        EXPECT_EQ(bed.Encode(&slices), 0u) << "picture " << picture;
        out.pictures.push_back(slices.Picture());
        out.recons.push_back(bed.Reconstruction());
    }
    return out;
}

TEST_F(ThreadsH264EncSlice, IdrAndPPicturesDecodeAndRepeatOnOneTwoAndFourThreads)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    zeltest::VirtualClock clock;
    for (int threads : {1, 2, 4}) {
        for (ZelUint8 idc : {ZelUint8(2), ZelUint8(1)}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, idc " + std::to_string(idc));
            ZelLedgerAllocator ledger;
            const Sequence first = Code(ledger, threads, idc);
            const Sequence again = Code(ledger, threads, idc);
            ASSERT_EQ(first.pictures.size(), 4u);
            for (std::size_t p = 0; p < first.pictures.size(); ++p) {
                EXPECT_TRUE(first.pictures[p] == again.pictures[p]) << "slices of picture " << p;
                EXPECT_TRUE(first.recons[p] == again.recons[p]) << "reconstruction of picture " << p;
            }
            std::string stream = first.parameterSets, recons;
            for (std::size_t p = 0; p < first.pictures.size(); ++p) {
                stream += first.pictures[p];
                recons += first.recons[p];
            }
            const std::string ffmpeg = zeltest::FfmpegExplode(stream);
            ASSERT_EQ(ffmpeg.size(), recons.size()) << "ffmpeg refused the stream";
            for (std::size_t p = 0; p < first.recons.size(); ++p) {
                const std::size_t n = first.recons[p].size();
                EXPECT_TRUE(ffmpeg.compare(p * n, n, first.recons[p]) == 0) << "ffmpeg, picture " << p;
            }
            EXPECT_TRUE(zeltest::OurDecode(stream, ledger) == recons) << "our decoder";
            EXPECT_EQ(ledger.outstanding(), 0u);
        }
    }
}

// The ranges share no bytes: with the same ranges, coding them on the pool gives the slices and
// reconstructions of coding them one after another on the calling thread, first to last and
// last to first, for the IDR picture and the P pictures after it, whatever the deblocking.
// (A different thread count is a different set of ranges, hence of slices.)
TEST_F(ThreadsH264EncSlice, RangesOnThePoolEqualRangesOneAfterAnotherInEitherOrder)
{
    zeltest::VirtualClock clock;
    for (int threads : {2, 4}) {
        for (ZelUint8 idc : {ZelUint8(0), ZelUint8(1), ZelUint8(2), ZelUint8(3)}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, idc " + std::to_string(idc));
            ZelLedgerAllocator ledger;
            const Sequence pool = Code(ledger, threads, idc, 0);
            ASSERT_EQ(pool.pictures.size(), 4u);
            for (ZelUint8 order : {ZelUint8(1), ZelUint8(2)}) {
                const Sequence serial = Code(ledger, threads, idc, order);
                ASSERT_EQ(serial.pictures.size(), pool.pictures.size());
                for (std::size_t p = 0; p < pool.pictures.size(); ++p) {
                    EXPECT_TRUE(pool.pictures[p] == serial.pictures[p]) << "slices of picture " << p << ", order "
                                                                        << int(order);
                    EXPECT_TRUE(pool.recons[p] == serial.recons[p]) << "reconstruction of picture " << p
                                                                    << ", order " << int(order);
                }
            }
            EXPECT_EQ(ledger.outstanding(), 0u);
        }
    }
}

// A range held back before each of its slices: the threads whose ranges are done filter the
// slices it has coded while it waits (each range filtered in raster order, one thread at a
// time), and the slices and reconstructions are those of the ranges coded one after another,
// for the first range held back (a worker's) and the last (the calling thread's), with the
// deblocking that filters inside the ranges, and with none.
TEST_F(ThreadsH264EncSlice, ARangeHeldBackIsFilteredByTheThreadsDoneAsOneAfterAnother)
{
    zeltest::VirtualClock clock;
    for (int threads : {2, 4}) {
        for (ZelUint8 idc : {ZelUint8(2), ZelUint8(1)}) {
            ZelLedgerAllocator ledger;
            const Sequence serial = Code(ledger, threads, idc, 1);
            for (int held : {0, threads - 1}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, idc " + std::to_string(idc) + ", range " +
                             std::to_string(held) + " held");
                const Sequence pool = Code(ledger, threads, idc, 0, held);
                ASSERT_EQ(pool.pictures.size(), serial.pictures.size());
                for (std::size_t p = 0; p < pool.pictures.size(); ++p) {
                    EXPECT_TRUE(pool.pictures[p] == serial.pictures[p]) << "slices of picture " << p;
                    EXPECT_TRUE(pool.recons[p] == serial.recons[p]) << "reconstruction of picture " << p;
                }
            }
            EXPECT_EQ(ledger.outstanding(), 0u);
        }
    }
}

} // namespace
} // namespace h264_enc_slice_threads_test
