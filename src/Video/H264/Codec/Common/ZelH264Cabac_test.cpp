// CABAC context initialisation: the worked values, known (m, n) pairs of the initialisation
// tables at the start of each syntax element's run, the placement of every slice type's
// entries (what each kind of slice leaves alone), cabac_init_idc 3 read as 2, the SVC pairs, and
// the engine's byte-form state tables.
#include "Video/H264/Codec/Common/ZelH264Cabac.h"

#include <gtest/gtest.h>

#include <cstring>

namespace h264cabac_test {
namespace {

// Lies outside both ranges an initialised context can take (pStateIdx up to 62, valMPS 0 or 1), so
// an entry still holding it was not written.
constexpr ZelUint16 kStale = 0xBEEF;

// Fills the whole record with kStale before the call, so the result shows which entries the call
// wrote as well as their values. It also makes two records comparable byte for byte, since entries
// left alone hold the same value in both.
ZelH264CabacContexts Init(ZelUint32 sliceType, int qp, ZelUint32 idc)
{
    ZelH264CabacContexts c;
    for (auto &e : c.ctx) e = ZelH264CabacContext{kStale, kStale};
    EXPECT_EQ(ZelH264CabacInitContexts(&c, sliceType, qp, idc), 0u);
    return c;
}

// The expected context, computed apart from the code under test. The shift rounds down for a
// negative m: (-17, 127) at QP 26 gives -442 >> 4 = -28, so pre is 99, which is state 35 with
// valMPS 1. Clipping pre to 1..126 keeps the state at 62 or below on either side of the 63/64
// split.
ZelH264CabacContext FromPair(int m, int n, int qp)
{
    int pre = ((m * qp) >> 4) + n;
    pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
    return pre > 63 ? ZelH264CabacContext{ZelUint16(pre - 64), 1} : ZelH264CabacContext{ZelUint16(63 - pre), 0};
}

bool Same(ZelH264CabacContext a, ZelH264CabacContext b) { return a.pStateIdx == b.pStateIdx && a.valMPS == b.valMPS; }
bool Untouched(ZelH264CabacContext a) { return a.pStateIdx == kStale && a.valMPS == kStale; }

TEST(ZelH264Cabac, WorkedValues)
{
    // Entry 3 has the pair (20, -15): (20 x 26) >> 4 is 32, less 15 is 17, and 63 - 17 gives state
    // 46 with valMPS 0.
    const ZelH264CabacContexts i = Init(ZEL_H264_SLICE_I, 26, 0);
    EXPECT_EQ(i.ctx[3].pStateIdx, 46);
    EXPECT_EQ(i.ctx[3].valMPS, 0);
    for (int qp = 0; qp <= 51; ++qp) {
        const ZelH264CabacContexts p = Init(ZEL_H264_SLICE_P, qp, 1);
        // The pair (102, -94) is steep enough to meet both clips. Up to QP 15 the sum is at most
        // 1, QP 16 gives 102 - 94 = 8, QP 34 gives 122, and from QP 35 on the result stays at 126.
        const int pre = qp <= 15 ? 1 : std::min(126, ((102 * qp) >> 4) - 94);
        EXPECT_EQ(p.ctx[173].valMPS, pre > 63 ? 1 : 0) << qp;
        EXPECT_EQ(p.ctx[173].pStateIdx, pre > 63 ? pre - 64 : 63 - pre) << qp;
    }
}

// The byte form's tables against the two they are made from: each entry's codIRangeLPS, and
// the least probable symbol's shift the decoder takes with it (the one that brings that range
// back to 256 or more, no further).
TEST(ZelH264Cabac, StateTablesFollowTheStateTables)
{
    const ZelH264CabacStateTables &t = zelH264CabacStateTables;
    // q is the range quarter and s the packed byte. 256 + 64 x q carries q in bits 6 and 7, so the
    // index comes to 128 x q + s. Both values of valMPS must find the same range, hence s >> 1 on
    // the expected side.
    for (unsigned q = 0; q < 4; ++q)
        for (unsigned s = 0; s < 128; ++s) {
            const unsigned i = ZelH264CabacLpsIndex(ZelUint32(256 + 64 * q), s), lps = t.rangeLps[i];
            EXPECT_EQ(lps, zelH264CabacRangeLps[s >> 1][q]) << q << " " << s;
            // The two bounds together admit exactly one shift: a range of 128 needs 1, as 0 leaves
            // it below 256 and 2 takes it to 512.
            EXPECT_GE(lps << t.lpsShift[i], 256u) << q << " " << s;
            EXPECT_LT(lps << t.lpsShift[i], 512u) << q << " " << s;
        }
}

TEST(ZelH264Cabac, TablePairsAtTheirEntries)
{
    // (slice type, cabac_init_idc, entry, m, n) for ctxIdx values of the initialisation tables.
    const struct {
        // The entry is a place in the record, not a ctxIdx: entry 0 holds ctxIdx 11 in a P slice
        // and ctxIdx 24 in a B slice.
        ZelUint32 type, idc;
        int entry, m, n;
    } pairs[] = {
        {ZEL_H264_SLICE_I, 0, 3, 20, -15},    // ctxIdx 3
        {ZEL_H264_SLICE_I, 0, 10, 7, 51},     // ctxIdx 10
        {ZEL_H264_SLICE_P, 0, 0, 23, 33},     // 11
        {ZEL_H264_SLICE_P, 2, 3, -10, 51},    // 14
        {ZEL_H264_SLICE_P, 1, 12, 9, 50},     // 21
        {ZEL_H264_SLICE_B, 0, 0, 18, 64},     // 24
        {ZEL_H264_SLICE_B, 0, 11, 1, 62},     // 35
        {ZEL_H264_SLICE_B, 2, 15, 4, 55},     // 39
        {ZEL_H264_SLICE_P, 0, 49, -3, 69},    // 40
        {ZEL_H264_SLICE_P, 0, 56, 0, 58},     // 47
        {ZEL_H264_SLICE_P, 0, 43, -7, 67},    // 54
        {ZEL_H264_SLICE_I, 0, 28, 0, 41},     // 60
        {ZEL_H264_SLICE_EI, 0, 35, 13, 41},   // 68
        {ZEL_H264_SLICE_EP, 1, 37, 13, 41},   // 68 again
        {ZEL_H264_SLICE_I, 0, 16, -17, 127},  // 73
        {ZEL_H264_SLICE_I, 0, 20, -21, 107},  // 77
        {ZEL_H264_SLICE_I, 0, 63, -17, 123},  // 85
        {ZEL_H264_SLICE_P, 0, 63, -7, 92},    // 85
        {ZEL_H264_SLICE_I, 0, 83, -7, 93},    // 105
        {ZEL_H264_SLICE_I, 0, 161, 24, 0},    // 166
        {ZEL_H264_SLICE_P, 0, 161, 11, 28},   // 166
        {ZEL_H264_SLICE_I, 0, 239, -3, 71},   // 227
        {ZEL_H264_SLICE_I, 0, 32, 31, 21},    // 399
        {ZEL_H264_SLICE_P, 0, 32, 12, 40},    // 399
        {ZEL_H264_SLICE_I, 0, 128, -17, 120}, // 402
        {ZEL_H264_SLICE_I, 0, 206, 23, -13},  // 417
        {ZEL_H264_SLICE_I, 0, 269, -3, 75},   // 426
    };
    // Several QPs are needed to pin down both numbers of a pair: at QP 0 the product vanishes and
    // only the clipped n shows, while the higher ones bring in the slope m.
    for (const auto &p : pairs)
        for (int qp : {0, 12, 26, 40, 51}) {
            const ZelH264CabacContexts c = Init(p.type, qp, p.idc);
            EXPECT_TRUE(Same(c.ctx[p.entry], FromPair(p.m, p.n, qp))) << "entry " << p.entry << " qp " << qp;
        }
}

TEST(ZelH264Cabac, EachSliceKindLeavesWhatItDoesNotUse)
{
    // Tells whether a slice type must leave an entry alone. SI counts with the P kinds here, not
    // with the intra ones.
    const auto unused = [](ZelUint32 type, int entry) {
        const bool intra = type == ZEL_H264_SLICE_I || type == ZEL_H264_SLICE_EI;
        const bool b = type == ZEL_H264_SLICE_B || type == ZEL_H264_SLICE_EB;
        // Entries that no slice type writes, at the ends of runs longer than their element needs:
        // the run from 83 to 98 leaves its last one unused, and the run from 206 to 220 its last
        // six.
        const bool spare = entry == 98 || entry == 146 || entry == 176 || (entry >= 215 && entry <= 220) || entry == 224;
        if (spare) return true;
        if (intra) return entry <= 2 || (entry >= 11 && entry <= 15) || (entry >= 43 && entry <= 62) ||
                          (type == ZEL_H264_SLICE_EI && entry >= 301);
        // Of the macroblock and sub-macroblock type entries, 3 to 15, the P kinds fill all but
        // these three; the B kinds fill the whole stretch.
        if (!b) return entry == 10 || entry == 11 || entry == 15;
        return false;
    };
    for (ZelUint32 type : {ZEL_H264_SLICE_P, ZEL_H264_SLICE_B, ZEL_H264_SLICE_I, ZEL_H264_SLICE_SP,
                           ZEL_H264_SLICE_SI, ZEL_H264_SLICE_EP, ZEL_H264_SLICE_EB, ZEL_H264_SLICE_EI}) {
        const ZelH264CabacContexts c = Init(type, 30, 1);
        for (int e = 0; e < ZEL_H264_CABAC_NUM_CONTEXTS; ++e) {
            // Checked in both directions: a write to an unused entry fails, and so does a used
            // entry that was missed.
            EXPECT_EQ(Untouched(c.ctx[e]), unused(type, e)) << "type " << type << " entry " << e;
            if (!Untouched(c.ctx[e])) {
                EXPECT_LE(c.ctx[e].pStateIdx, 62) << e;
                EXPECT_LE(c.ctx[e].valMPS, 1) << e;
            }
        }
    }
}

TEST(ZelH264Cabac, KindsOfSliceShareTheirRows)
{
    for (int qp : {0, 22, 51})
        for (ZelUint32 idc : {0u, 1u, 2u}) {
            // A bytewise comparison is sound because a context is two 16-bit fields without
            // padding. It also covers the entries left at kStale, so the two slice types must
            // write the same set.
            const auto eq = [](const ZelH264CabacContexts &a, const ZelH264CabacContexts &b) {
                return std::memcmp(&a, &b, sizeof a) == 0;
            };
            const ZelH264CabacContexts p = Init(ZEL_H264_SLICE_P, qp, idc);
            EXPECT_TRUE(eq(p, Init(ZEL_H264_SLICE_SP, qp, idc)));
            EXPECT_TRUE(eq(p, Init(ZEL_H264_SLICE_SI, qp, idc)));
            EXPECT_TRUE(eq(p, Init(ZEL_H264_SLICE_EP, qp, idc)));
            EXPECT_TRUE(eq(Init(ZEL_H264_SLICE_B, qp, idc), Init(ZEL_H264_SLICE_EB, qp, idc)));
            // The I column ignores cabac_init_idc.
            EXPECT_TRUE(eq(Init(ZEL_H264_SLICE_I, qp, idc), Init(ZEL_H264_SLICE_I, qp, 0)));
        }
    for (ZelUint32 type : {ZEL_H264_SLICE_P, ZEL_H264_SLICE_B})
        for (int qp = 0; qp <= 51; ++qp) {
            // Every value above 2 must give the same record as 2, including ones far beyond the
            // range, such as 255.
            const ZelH264CabacContexts two = Init(type, qp, 2);
            for (ZelUint32 idc : {3u, 7u, 255u}) {
                const ZelH264CabacContexts c = Init(type, qp, idc);
                EXPECT_EQ(std::memcmp(&c, &two, sizeof c), 0) << type << " " << qp << " " << idc;
            }
        }
}

TEST(ZelH264Cabac, ScalableExtensionContexts)
{
    for (int qp : {0, 26, 51}) {
        // EI slices have base mode pairs of their own. At QP 26 the first gives -364 >> 4 = -23,
        // and 138 - 23 = 115 is state 51 with valMPS 1; at QP 0 the 138 is clipped to 126.
        const ZelH264CabacContexts ei = Init(ZEL_H264_SLICE_EI, qp, 0);
        EXPECT_TRUE(Same(ei.ctx[298], FromPair(-14, 138, qp)));
        EXPECT_TRUE(Same(ei.ctx[299], FromPair(-22, 140, qp)));
        EXPECT_TRUE(Same(ei.ctx[300], FromPair(-11, 99, qp)));
        for (int e = 301; e <= 304; ++e) EXPECT_TRUE(Untouched(ei.ctx[e]));
        for (ZelUint32 type : {ZEL_H264_SLICE_I, ZEL_H264_SLICE_P, ZEL_H264_SLICE_EP, ZEL_H264_SLICE_EB}) {
            const ZelH264CabacContexts c = Init(type, qp, 1);
            // In entry order from 298: three pairs for the base mode, one for each motion
            // prediction list and two for the residual prediction. The first has no slope, so it
            // gives state 11 with valMPS 1 at every QP.
            const int pairs[7][2] = {{0, 75}, {2, 65}, {2, 59}, {-6, 67}, {-6, 67}, {-23, 104}, {-35, 106}};
            for (int k = 0; k < 7; ++k) EXPECT_TRUE(Same(c.ctx[298 + k], FromPair(pairs[k][0], pairs[k][1], qp)));
        }
    }
}

} // namespace
} // namespace h264cabac_test
