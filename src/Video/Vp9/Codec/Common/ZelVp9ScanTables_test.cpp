// Coefficient scans and context neighbours: every table against libvpx's (which the test links),
// each scan a permutation whose context neighbours are always coded before the coefficient and
// follow the format's rule for the scan's kind, and the lookup's choices by size and type.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"

// libvpx's scan orders (exported by its static library).
struct LibScanOrder {
    // The members must match libvpx's own structure in order and type, because the linker does not
    // check this. scan gives the raster position for each scan index.
    const int16_t *scan;
    const int16_t *iscan;
    const int16_t *neighbors;
};
// The declaration stands outside the namespaces and has C linkage so that it names the library's
// symbol. The first index is the transform size, the second the transform type.
extern "C" const LibScanOrder vp9_scan_orders[4][4];

namespace vp9_scan_tables_test {
namespace {

enum Kind { kDefault, kRow, kCol };

// The 32x32 size has only the default scan, whatever the type. Below it, types 0 and 3 use the
// default, 1 the row scan and 2 the column scan.
Kind KindOf(ZelUint32 txSize, ZelUint32 txType)
{
    if (txSize == 3 || txType == 0 || txType == 3) return kDefault;
    return txType == 1 ? kRow : kCol;
}

TEST(Vp9ScanTables, EqualLibvpxsScansAndNeighboursForEverySizeAndType)
{
    for (ZelUint32 tx = 0; tx < 4; ++tx) {
        const int side = 4 << tx, n = side * side;
        for (ZelUint32 type = 0; type < 4; ++type) {
            SCOPED_TRACE(testing::Message() << "size " << tx << " type " << type);
            const ZelUint16 *scan = nullptr, *nb = nullptr;
            ZelVp9GetScanOrder_(tx, type, &scan, &nb);
            const LibScanOrder &lib = vp9_scan_orders[tx][type];
            for (int i = 0; i < n; ++i) {
                const int pos = lib.scan[i];
                // An entry packs the row into the high byte and the column into the low one:
                // raster position 10 of an 8x8 block is row 1, column 2, so 0x0102.
                ASSERT_EQ(scan[i], ((pos / side) << 8) | (pos % side)) << "scan index " << i;
                // The library stores its neighbour pairs by scan index, these tables by raster
                // position, hence 2 * i on one side and 2 * pos on the other.
                ASSERT_EQ(nb[2 * pos], lib.neighbors[2 * i]) << "position " << pos;
                ASSERT_EQ(nb[2 * pos + 1], lib.neighbors[2 * i + 1]) << "position " << pos;
            }
            if (tx < 3) {
                // Below 32x32 the tables have one more pair after the last position, and it is
                // zero.
                EXPECT_EQ(nb[2 * n], 0);
                EXPECT_EQ(nb[2 * n + 1], 0);
            }
        }
    }
}

TEST(Vp9ScanTables, ScansArePermutationsWithNeighboursCodedFirstByTheKindsRule)
{
    for (ZelUint32 tx = 0; tx < 4; ++tx) {
        const int side = 4 << tx, n = side * side;
        for (ZelUint32 type = 0; type < 4; ++type) {
            SCOPED_TRACE(testing::Message() << "size " << tx << " type " << type);
            const ZelUint16 *scan = nullptr, *nb = nullptr;
            ZelVp9GetScanOrder_(tx, type, &scan, &nb);
            // This is the inverse of the scan, with -1 for a position not yet seen. As n entries
            // stay in range and none repeats, every position is covered.
            std::vector<int> order(n, -1);
            for (int i = 0; i < n; ++i) {
                const int row = scan[i] >> 8, col = scan[i] & 255;
                ASSERT_LT(row, side);
                ASSERT_LT(col, side);
                ASSERT_EQ(order[row * side + col], -1) << "position coded twice";
                order[row * side + col] = i;
            }
            const Kind kind = KindOf(tx, type);
            for (int pos = 1; pos < n; ++pos) {
                const int row = pos / side, col = pos % side, above = pos - side, left = pos - 1;
                int a = 0, b = 0;
                // The edges come before the kind: in row 0 there is nothing above, and in column 0
                // pos - 1 would be the end of the previous row, such as 7 for position 8 of an 8x8
                // block.
                if (row == 0) a = b = left;
                else if (col == 0) a = b = above;
                else if (kind == kRow) a = b = left;
                else if (kind == kCol) a = b = above;
                else a = above, b = left;
                ASSERT_EQ(nb[2 * pos], a) << "position " << pos;
                ASSERT_EQ(nb[2 * pos + 1], b) << "position " << pos;
                // A context is formed from coefficients already coded, so a neighbour later in the
                // scan would have no value yet.
                EXPECT_LT(order[a], order[pos]);
                EXPECT_LT(order[b], order[pos]);
            }
            // Position 0 has no neighbours, so its pair names position 0 itself and the loop above
            // starts at 1.
            EXPECT_EQ(nb[0], 0);
            EXPECT_EQ(nb[1], 0);
        }
    }
}

TEST(Vp9ScanTables, LookupChoosesByTypeBelow32x32AndTheDefaultAt32x32)
{
    const ZelUint16 *scan = nullptr, *nb = nullptr;
    ZelVp9GetScanOrder_(1, 2, &scan, &nb);
    std::vector<int> raster;
    for (int i = 0; i < 6; ++i) raster.push_back((scan[i] >> 8) * 8 + (scan[i] & 255));
    // Type 2 runs down the columns first: 0, 8 and 16 are the top three rows of column 0.
    EXPECT_EQ(raster, (std::vector<int>{0, 8, 16, 1, 24, 9}));

    ZelVp9GetScanOrder_(1, 0, &scan, &nb);
    // Position 9 is row 1, column 1, so its neighbours are 9 - 8 = 1 above and 9 - 1 = 8 to the
    // left.
    EXPECT_EQ(nb[2 * 9], 1);
    EXPECT_EQ(nb[2 * 9 + 1], 8);

    const ZelUint16 *def32 = nullptr, *nb32 = nullptr;
    ZelVp9GetScanOrder_(3, 0, &def32, &nb32);
    // Sizes 4 and 7 are beyond the four real ones and must still get the 32x32 tables.
    for (ZelUint32 tx : {3u, 4u, 7u}) {
        for (ZelUint32 type = 0; type < 4; ++type) {
            ZelVp9GetScanOrder_(tx, type, &scan, &nb);
            EXPECT_EQ(scan, def32);
            EXPECT_EQ(nb, nb32);
        }
    }
    // ADST_ADST shares the default scan; the row and column scans are distinct tables.
    std::set<const ZelUint16 *> distinct;
    for (ZelUint32 type = 0; type < 4; ++type) {
        ZelVp9GetScanOrder_(0, type, &scan, &nb);
        distinct.insert(scan);
    }
    EXPECT_EQ(distinct.size(), 3u);
}

} // namespace
} // namespace vp9_scan_tables_test
