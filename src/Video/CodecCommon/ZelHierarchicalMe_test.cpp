// The coarse motion search grid: its sampling pattern and vector ranges, the search finding a
// translation in 4x4 and 8x8 rows, the window clipped to the picture's margin, the search centre
// chosen by the predictor's cost against the early-exit value, the vector cost counted from the
// predictor in 8x8 rows, the fill from the cell's or a better neighbour's vector, projection of
// vectors into candidate lists with its hole and island cleaning, and construction leaving
// nothing behind.
#include "Video/CodecCommon/ZelHierarchicalMe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "common/ZelLedgerAllocator.h"

namespace hierarchical_me_test {
namespace {

constexpr ZelUint32 kHuge[1] = {0x7FFFFFFFu};
constexpr ZelUint32 kNoEarlyExit[1] = {0};

// A coarse picture with room around it: a codec image without frame sharing.
class Picture {
public:
    Picture(ZelUint32 width, ZelUint32 height, ZelAllocator *allocator)
    {
        EXPECT_NE(ZelVideoCodecImageConstruct(&image_, width, height, 32, 16, 0, false, 0, allocator), nullptr);
    }
    ~Picture() { ZelVideoCodecImageDestruct(&image_); }
    ZelUint8 &At(int x, int y) { return image_.lumaOrigin[y * int(image_.lumaPitch) + x]; }
    const ZelUint8 *Origin() const { return image_.lumaOrigin; }
    ZelInt32 Stride() const { return ZelInt32(image_.lumaPitch); }

private:
    ZelVideoCodecImage image_;
};

struct Pair {
    Picture current, reference;
    Pair(ZelUint32 blocksX, ZelUint32 blocksY, ZelAllocator *a)
        : current(4 * blocksX, 4 * blocksY, a), reference(4 * blocksX, 4 * blocksY, a)
    {
    }
    // Noise everywhere the search may read; the current picture is the reference moved by t.
    void Translated(int tx, int ty, int w, int h, unsigned seed)
    {
        std::mt19937 random(seed);
        for (int y = -32; y < h + 32; ++y)
            for (int x = -32; x < w + 32; ++x) reference.At(x, y) = ZelUint8(random());
        for (int y = -8; y < h + 8; ++y)
            for (int x = -8; x < w + 8; ++x) current.At(x, y) = reference.At(x + tx, y + ty);
    }
};

TEST(HierarchicalMeGrid, SamplesEveryStepthBlockOfEveryStepthRowAndBoundsEachBlocksVectors)
{
    ZelLedgerAllocator ledger;
    ZelHierarchicalMeGrid grid;
    ASSERT_EQ(ZelHierarchicalMeGridConstruct(&grid, 3, 2, 2, 2, 8, 8, 4, ledger), &grid);
    EXPECT_EQ(grid.count, 6u);
    EXPECT_EQ(std::vector<int>(grid.sampled, grid.sampled + 6), (std::vector<int>{1, 0, 1, 0, 0, 0}));
    for (ZelUint32 i = 0; i < 6; ++i) EXPECT_EQ(grid.costs[i], 0u);
    EXPECT_EQ(grid.minX[0], -16);
    EXPECT_EQ(grid.minY[0], -16);
    EXPECT_EQ(grid.maxX[0], 4 * 3 + 16);
    EXPECT_EQ(grid.maxX[5], 4 + 16) << "the last block may move 16 pixels past the right edge";
    EXPECT_EQ(grid.maxY[5], 4 + 16);
    EXPECT_EQ(grid.minX[5], -4 * 2 - 16);
    EXPECT_EQ(grid.minY[5], -4 - 16);

    ASSERT_EQ(ZelHierarchicalMeGridReconfigure(&grid, 1, 1, 4, 2, 8), &grid);
    EXPECT_EQ(std::vector<int>(grid.sampled, grid.sampled + 6), (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(grid.rangeY, 2u);
    EXPECT_EQ(grid.blockMode, 8u);
    ZelHierarchicalMeGridReconfigure(&grid, 3, 1, 4, 2, 8);
    EXPECT_EQ(std::vector<int>(grid.sampled, grid.sampled + 6), (std::vector<int>{1, 0, 0, 1, 0, 0}));
    ZelHierarchicalMeGridDestruct(&grid);
    EXPECT_EQ(grid.vectors, nullptr);

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelHierarchicalMeGrid g;
        if (ZelHierarchicalMeGridConstruct(&g, 80, 45, 2, 2, 8, 8, 8, l) != nullptr) ZelHierarchicalMeGridDestruct(&g);
    });
}

TEST(HierarchicalMeGrid, VectorCostsAreSignedExpGolombLengthsClampedAtTheLargestArgument)
{
    const std::pair<int, ZelUint32> cases[] = {{0, 1}, {1, 3}, {-1, 3}, {2, 5}, {-2, 5}, {3, 5}, {4, 7},
                                               {-4, 7}, {16, 11}, {1535, 23}, {-1535, 23}, {90000, 23}};
    for (const auto &[argument, bits] : cases) EXPECT_EQ(ZelHierarchicalMeVectorCost(argument), bits) << argument;
}

TEST(HierarchicalMeSearch, FindsATranslationInFourAndEightPixelRowsAndZeroesWhatItDoesNotSearch)
{
    struct Case {
        int tx, ty;
        ZelUint32 blockMode, stepX, stepY;
    };
    const Case cases[] = {{3, -2, 4, 1, 1}, {-5, 4, 8, 1, 1}, {8, -8, 4, 2, 2}, {0, 0, 8, 2, 1}, {-7, 6, 8, 2, 2}};
    constexpr ZelUint32 kW = 10, kH = 8;
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tx << "," << c.ty << " mode " << c.blockMode);
        Pair pair(kW, kH, ledger);
        pair.Translated(c.tx, c.ty, 4 * kW, 4 * kH, 11);
        ZelHierarchicalMeGrid grid;
        ASSERT_NE(ZelHierarchicalMeGridConstruct(&grid, kW, kH, c.stepX, c.stepY, 8, 8, c.blockMode, ledger), nullptr);
        std::fill(grid.done, grid.done + grid.count, 0);
        std::fill(grid.vectors, grid.vectors + grid.count, 0xDEADBEEF);
        grid.done[kW + 2 * c.stepX] = 1;
        ZelHierarchicalMeSetPictureParams(&grid, 0, 0, 0);
        ZelHierarchicalMeSearch(&grid, pair.current.Origin(), pair.current.Stride(), pair.reference.Origin(),
                                pair.reference.Stride(), 0, grid.count - 1, kHuge);
        for (ZelUint32 i = 0; i < grid.count; ++i) {
            const bool searched = grid.sampled[i] && !grid.done[i] && i / kW + 2 < kH;
            if (searched) {
                EXPECT_EQ(ZEL_HME_VECTOR_X(grid.vectors[i]), c.tx) << i;
                EXPECT_EQ(ZEL_HME_VECTOR_Y(grid.vectors[i]), c.ty) << i;
                EXPECT_EQ(grid.costs[i], 0u) << i;
            } else {
                EXPECT_EQ(grid.vectors[i], 0u) << i;
            }
        }
        ZelHierarchicalMeGridDestruct(&grid);
    }
}

// The column kernels against their plain twins (4x4 and 8x8): random rows, the extremes (every
// difference 255 in both directions), strides narrow and wide, and columns of one to seventy
// positions (longer than one pass of the search's).
TEST(HierarchicalMeSadColumn, TheVectorKernelsGiveThePlainKernelsSums)
{
    using Kernel = void (*)(const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32, ZelInt32, ZelUint32 *);
    struct Pair {
        int size;
        Kernel plain, vector;
    };
    const Pair pairs[] = {{4, ZelHierarchicalMeSad4x4Column_C_, ZelHierarchicalMeSad4x4Column_Sse_},
                          {8, ZelHierarchicalMeSad8x8Column_C_, ZelHierarchicalMeSad8x8Column_Sse_}};
    std::mt19937 random(41);
    struct Case {
        const char *name;
        int fillBlock, fillRef; // -1 for noise
        ZelInt32 blockStride, refStride; // at least the block's size
    };
    const Case cases[] = {
        {"noise", -1, -1, 0, 0}, {"noise wide", -1, -1, 37, 101}, {"block white ref black", 255, 0, 8, 16},
        {"block black ref white", 0, 255, 9, 11}, {"equal", 128, 128, 0, 13},
    };
    for (const Pair &k : pairs)
        for (const Case &c : cases)
            for (ZelInt32 count : {1, 2, 3, 4, 17, 33, 64, 65, 70, 129}) {
                SCOPED_TRACE(std::to_string(k.size) + " " + c.name + " count " + std::to_string(count));
                const ZelInt32 blockStride = std::max(c.blockStride, k.size), refStride = std::max(c.refStride, k.size);
                std::vector<ZelUint8> block(std::size_t(k.size * blockStride));
                std::vector<ZelUint8> ref(std::size_t((count + k.size - 1) * refStride));
                for (auto &v : block) v = ZelUint8(c.fillBlock < 0 ? random() : unsigned(c.fillBlock));
                for (auto &v : ref) v = ZelUint8(c.fillRef < 0 ? random() : unsigned(c.fillRef));
                std::vector<ZelUint32> plain(std::size_t(count), 1u), vector(std::size_t(count), 2u);
                k.plain(block.data(), blockStride, ref.data(), refStride, count, plain.data());
                k.vector(block.data(), blockStride, ref.data(), refStride, count, vector.data());
                EXPECT_EQ(vector, plain);
                if (c.fillBlock >= 0 && c.fillRef >= 0) {
                    EXPECT_EQ(plain[std::size_t(count - 1)],
                              ZelUint32(k.size * k.size * std::abs(c.fillBlock - c.fillRef)));
                }
            }
}

// The whole-window scans (SSE4.1, and AVX2 where the processor has it) against their plain twin
// (4x4 and 8x8 blocks): noise and the extremes, windows from one to the largest size in both
// directions (below a vector kernel's group of eight or sixteen columns it hands over; at and
// above it its last group of columns overlaps the one before),
// strides narrow and wide, costs that tie (every cost equal: each column's first row must win),
// and costs up to the largest sums the search passes. The reference is exactly the area the
// scan may read, so that a read beyond it shows under the address sanitizer.
TEST(HierarchicalMeScan, TheVectorKernelFindsThePlainKernelsColumnsAndRows)
{
    if (!__builtin_cpu_supports("sse4.1")) GTEST_SKIP() << "the processor has no SSE4.1";
    using ScanFn = decltype(&ZelHierarchicalMeScan_C_);
    struct Kernel {
        const char *name;
        ScanFn scan;
    };
    std::vector<Kernel> kernels{{"sse4.1", ZelHierarchicalMeScan_Sse41_}};
    if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", ZelHierarchicalMeScan_Avx2_});
    std::mt19937 random(43);
    struct Case {
        const char *name;
        int fillBlock, fillRef; // -1 for noise
        ZelInt32 blockStride, refExtra;
        ZelUint32 costLimit; // costs drawn below it; 0 for all zero
    };
    const Case cases[] = {
        {"noise", -1, -1, 0, 0, 64},         {"noise wide, large costs", -1, -1, 37, 61, 0x7FFFFFFu},
        {"white on black", 255, 0, 9, 3, 16}, {"black on white", 0, 255, 8, 0, 0x7FFFFFFu},
        {"equal, no costs", 77, 77, 0, 5, 0}, {"noise, no costs", -1, -1, 11, 1, 0},
    };
    for (const Kernel &kernel : kernels)
    for (int size : {4, 8})
        for (const Case &c : cases)
            for (ZelInt32 cols : {1, 5, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 47, 64})
                for (ZelInt32 rows : {1, 2, 9, 17, 64}) {
                    SCOPED_TRACE(std::string(kernel.name) + " " + std::to_string(size) + " " + c.name + " " +
                                 std::to_string(cols) + "x" + std::to_string(rows));
                    const ZelInt32 blockStride = std::max(c.blockStride, size);
                    const ZelInt32 refStride = cols + size - 1 + c.refExtra;
                    std::vector<ZelUint8> block(std::size_t(size * blockStride));
                    std::vector<ZelUint8> ref(std::size_t((rows + size - 2) * refStride + cols + size - 1));
                    for (auto &v : block) v = ZelUint8(c.fillBlock < 0 ? random() : unsigned(c.fillBlock));
                    for (auto &v : ref) v = ZelUint8(c.fillRef < 0 ? random() : unsigned(c.fillRef));
                    std::vector<ZelUint32> costX(std::size_t(cols), 0u), costY(std::size_t(rows), 0u);
                    for (auto &v : costX) v = c.costLimit == 0 ? 0 : ZelUint32(random() % c.costLimit);
                    for (auto &v : costY) v = c.costLimit == 0 ? 0 : ZelUint32(random() % c.costLimit);
                    std::vector<ZelUint32> plainCost(std::size_t(cols), 1u), vectorCost(std::size_t(cols), 2u);
                    std::vector<ZelInt32> plainRow(std::size_t(cols), -1), vectorRow(std::size_t(cols), -2);
                    ZelHierarchicalMeScan_C_(block.data(), blockStride, ref.data(), refStride, cols, rows, size,
                                             costX.data(), costY.data(), plainCost.data(), plainRow.data());
                    kernel.scan(block.data(), blockStride, ref.data(), refStride, cols, rows, size, costX.data(),
                                costY.data(), vectorCost.data(), vectorRow.data());
                    EXPECT_EQ(vectorCost, plainCost);
                    EXPECT_EQ(vectorRow, plainRow);
                    if (c.costLimit == 0 && c.fillBlock >= 0 && c.fillRef >= 0) {
                        // Every position costs the same: the first row of every column.
                        EXPECT_EQ(plainRow, std::vector<ZelInt32>(std::size_t(cols), 0));
                        const ZelUint32 sad = ZelUint32(size * size * std::abs(c.fillBlock - c.fillRef));
                        EXPECT_EQ(plainCost[0], sad << (size == 8 ? 3 : 4));
                    }
                }
}

TEST(HierarchicalMeSearch, TheWindowStopsAtTheSixteenPixelMargin)
{
    ZelLedgerAllocator ledger;
    constexpr ZelUint32 kW = 6, kH = 5;
    Pair pair(kW, kH, ledger);
    pair.Translated(-20, 0, 4 * kW, 4 * kH, 5);
    ZelHierarchicalMeGrid grid;
    ASSERT_NE(ZelHierarchicalMeGridConstruct(&grid, kW, kH, 1, 1, 24, 0, 4, ledger), nullptr);
    std::fill(grid.done, grid.done + grid.count, 0);
    ZelHierarchicalMeSetPictureParams(&grid, 0, 0, 0);
    ZelHierarchicalMeSearch(&grid, pair.current.Origin(), pair.current.Stride(), pair.reference.Origin(),
                            pair.reference.Stride(), 0, kW - 1, kHuge);
    EXPECT_GE(ZEL_HME_VECTOR_X(grid.vectors[0]), -16) << "column 0 may go 16 pixels left, no further";
    EXPECT_NE(grid.costs[0], 0u);
    for (ZelUint32 m = 1; m < kW; ++m) EXPECT_EQ(ZEL_HME_VECTOR_X(grid.vectors[m]), -20) << m;
    ZelHierarchicalMeGridDestruct(&grid);
}

TEST(HierarchicalMeSearch, ThePredictorCentresTheWindowOnlyWhenItBeatsZeroAndTwiceTheEarlyExit)
{
    // A horizontal ramp: block 0 sees the reference moved 8 pixels, block 1 moved 14. Block 1's
    // predictor is block 0's vector; only a window centred on it reaches 14 with range 8.
    struct Case {
        const ZelUint32 *earlyExit;
        int block1;
    };
    const Case cases[] = {{kHuge, 14}, {kNoEarlyExit, 8}};
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) {
        Pair pair(2, 4, ledger);
        for (int y = -32; y < 16 + 32; ++y)
            for (int x = -32; x < 8 + 32; ++x) pair.reference.At(x, y) = ZelUint8(2 * (x + 40));
        for (int y = -4; y < 20; ++y)
            for (int x = 0; x < 8; ++x) pair.current.At(x, y) = pair.reference.At(x + (x < 4 ? 8 : 14), y);
        ZelHierarchicalMeGrid grid;
        ASSERT_NE(ZelHierarchicalMeGridConstruct(&grid, 2, 4, 1, 1, 8, 0, 4, ledger), nullptr);
        std::fill(grid.done, grid.done + grid.count, 0);
        ZelHierarchicalMeSetPictureParams(&grid, 0, 0, 1);
        ZelHierarchicalMeSearch(&grid, pair.current.Origin(), pair.current.Stride(), pair.reference.Origin(),
                                pair.reference.Stride(), 0, 1, c.earlyExit);
        EXPECT_EQ(ZEL_HME_VECTOR_X(grid.vectors[0]), 8);
        EXPECT_EQ(grid.costs[0], ZelHierarchicalMeVectorCost(16 * 8) + 1);
        EXPECT_EQ(ZEL_HME_VECTOR_X(grid.vectors[1]), c.block1);
        // Without its left neighbour in the range, block 1 is centred on (0, 0) whatever the table says.
        ZelHierarchicalMeSearch(&grid, pair.current.Origin(), pair.current.Stride(), pair.reference.Origin(),
                                pair.reference.Stride(), 1, 1, kHuge);
        EXPECT_EQ(ZEL_HME_VECTOR_X(grid.vectors[1]), 8);
        ZelHierarchicalMeGridDestruct(&grid);
    }
}

TEST(HierarchicalMeSearch, EightPixelRowsCentreOnZeroButCountTheVectorCostFromThePredictor)
{
    ZelLedgerAllocator ledger;
    constexpr ZelUint32 kW = 4, kH = 4;
    Pair pair(kW, kH, ledger);
    pair.Translated(6, 0, 4 * kW, 4 * kH, 3);
    ZelHierarchicalMeGrid grid;
    ASSERT_NE(ZelHierarchicalMeGridConstruct(&grid, kW, kH, 1, 1, 8, 8, 8, ledger), nullptr);
    std::fill(grid.done, grid.done + grid.count, 0);
    ZelHierarchicalMeSetPictureParams(&grid, 0, 0, 3);
    ZelHierarchicalMeSearch(&grid, pair.current.Origin(), pair.current.Stride(), pair.reference.Origin(),
                            pair.reference.Stride(), 0, kW - 1, kHuge);
    EXPECT_EQ(ZEL_HME_VECTOR_X(grid.vectors[0]), 6);
    EXPECT_EQ(grid.costs[0], 3 * (ZelHierarchicalMeVectorCost(96) + 1)) << "against the zero predictor";
    EXPECT_EQ(ZEL_HME_VECTOR_X(grid.vectors[1]), 6);
    EXPECT_EQ(grid.costs[1], 3u * 2) << "against its left neighbour's vector";
    ZelHierarchicalMeGridDestruct(&grid);
}

TEST(HierarchicalMeFill, BlocksBetweenTheSampledOnesTakeTheirCellsVectorOrABetterNeighbours)
{
    struct Case {
        ZelUint32 blockMode;
        ZelBool skip;
        int block1; // x of block 1's vector afterwards; 99: untouched
    };
    const Case cases[] = {{4, false, 5}, {8, false, 0}, {4, true, 99}};
    ZelLedgerAllocator ledger;
    constexpr ZelUint32 kW = 4, kH = 4;
    for (const Case &c : cases) {
        Pair pair(kW, kH, ledger);
        pair.Translated(5, 0, 4 * kW, 4 * kH, 9);
        ZelHierarchicalMeGrid grid;
        ASSERT_NE(ZelHierarchicalMeGridConstruct(&grid, kW, kH, 2, 2, 8, 8, c.blockMode, ledger), nullptr);
        std::fill(grid.done, grid.done + grid.count, 0);
        std::fill(grid.vectors, grid.vectors + grid.count, ZEL_HME_VECTOR(99, 0));
        grid.vectors[0] = ZEL_HME_VECTOR(0, 0); // a poor vector in block 1's cell
        grid.vectors[2] = ZEL_HME_VECTOR(5, 0); // the right cell's sampled block found the motion
        grid.vectors[8] = ZEL_HME_VECTOR(0, 3);
        grid.vectors[10] = ZEL_HME_VECTOR(0, -3);
        grid.done[5] = 1;
        ZelHierarchicalMeFill(&grid, pair.current.Origin(), pair.current.Stride(), pair.reference.Origin(),
                              pair.reference.Stride(), 0, grid.count - 1, c.skip);
        EXPECT_EQ(ZEL_HME_VECTOR_X(grid.vectors[1]), c.block1) << c.blockMode;
        EXPECT_EQ(ZEL_HME_VECTOR_X(grid.vectors[5]), 99) << "done blocks keep theirs";
        if (!c.skip) {
            EXPECT_EQ(ZEL_HME_VECTOR_X(grid.vectors[3]), 5) << "the right cell's own blocks";
            EXPECT_EQ(grid.vectors[2], ZEL_HME_VECTOR(5, 0)) << "sampled blocks keep theirs";
        }
        ZelHierarchicalMeGridDestruct(&grid);
    }
}

ZelMvProjectionRecord Record(int vx, int vy, bool gated)
{
    ZelMvProjectionRecord r{};
    r.candidateCount = 77;
    r.vector[0] = ZelInt16(vx);
    r.vector[1] = ZelInt16(vy);
    r.gate[1] = gated ? 1 : 0;
    return r;
}

TEST(MvProjection, VectorsLandInTheMacroblockTheyPointFromAndHolesAndIslandsAreCleaned)
{
    constexpr ZelUint32 kW = 4, kH = 4;
    // Every macroblock projects onto itself except 9 and 10 (pointing right).
    std::vector<ZelMvProjectionRecord> records(kW * kH, Record(0, 0, false));
    records[9] = Record(-64, 0, false);   // 16 pixels right: into 10
    records[10] = Record(-256, 4, false); // 64 pixels right, 1 up: clipped to the right column, row 2
    records[15] = Record(-3, 0, false);   // less than a pixel: its own
    ZelMvProjectCandidates(records.data(), kW, kH, 0, kW * kH - 1);
    EXPECT_EQ(records[0].candidateCount, 1u);
    EXPECT_EQ(records[0].noCandidate, 0u);
    EXPECT_EQ(records[0].candidates[0][0], 0);
    EXPECT_EQ(records[10].candidateCount, 1u);
    EXPECT_EQ(records[10].candidates[0][0], -128);
    EXPECT_EQ(records[11].candidateCount, 2u);
    EXPECT_EQ(records[11].candidates[0][0], -512) << "10 comes before 11's own";
    EXPECT_EQ(records[11].candidates[0][1], 8);
    EXPECT_EQ(records[11].candidates[1][0], 0);
    EXPECT_EQ(records[15].candidates[0][0], -6);
    // 9 got nothing but every neighbour has candidates: the hole is filled.
    EXPECT_EQ(records[9].candidateCount, 1u);
    EXPECT_EQ(records[9].noCandidate, 0u);

    // An island: one macroblock with candidates among macroblocks without.
    std::vector<ZelMvProjectionRecord> island(kW * kH, Record(0, 0, true));
    island[6] = Record(0, 0, false);
    ZelMvProjectCandidates(island.data(), kW, kH, 0, kW * kH - 1);
    for (ZelUint32 i = 0; i < kW * kH; ++i) {
        EXPECT_EQ(island[i].candidateCount, 0u) << i;
        EXPECT_EQ(island[i].noCandidate, 1u) << i;
    }

    // A corner with candidates whose neighbours have none loses them (4 for the corner, 3 empty).
    std::vector<ZelMvProjectionRecord> corner(kW * kH, Record(0, 0, false));
    corner[1] = corner[4] = corner[5] = Record(0, 0, true);
    ZelMvProjectCandidates(corner.data(), kW, kH, 0, kW * kH - 1);
    EXPECT_EQ(corner[0].candidateCount, 0u);
}

TEST(MvProjection, MoreThanThreeProjectionsKeepTheCountAtThreeAndTheLatestInTheFourthSlot)
{
    constexpr ZelUint32 kW = 3, kH = 3;
    std::vector<ZelMvProjectionRecord> records(kW * kH, Record(0, 0, false));
    // The four corners point into the centre, which also keeps its own.
    records[0] = Record(-64, -64, false);
    records[2] = Record(64, -64, false);
    records[6] = Record(-64, 64, false);
    records[8] = Record(64, 64, false);
    ZelMvProjectCandidates(records.data(), kW, kH, 0, kW * kH - 1);
    EXPECT_EQ(records[4].candidateCount, 3u);
    EXPECT_EQ(records[4].candidates[0][0], -128) << "from the first corner";
    EXPECT_EQ(records[4].candidates[2][0], 0) << "its own";
    EXPECT_EQ(records[4].candidates[3][0], 128) << "the latest, from the last corner";
    EXPECT_EQ(records[4].candidates[3][1], 128);
    EXPECT_EQ(records[0].candidateCount, 0u) << "a corner without candidates is not a hole";
}

} // namespace
} // namespace hierarchical_me_test
