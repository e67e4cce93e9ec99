// The CAVLC tables against a real encoder: x264 codes textured pictures as intra CAVLC slices at
// several quantisers; a small macroblock walk here (I_NxN, I_16x16 and I_PCM, the coded block
// pattern, nC from the neighbouring blocks' counts) hands every residual block to our parser,
// which must consume each slice to its trailing bits exactly; and our writer, given the parsed
// coefficients with the same arguments, must write every block bit for bit as x264 did.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecPeerNalUnits.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Codec/Encoder/ZelH264EncVlc.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace {

using PeerStream = std::vector<ZelUint8>;

// The coded block pattern of an intra macroblock by its me(v) code number.
constexpr int kIntraCbp[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                               16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                               8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};

// ok is sticky: after the first refused code, Ue and Se read nothing more and return 0, so a
// caller may read several elements and test ok once. U never changes ok.
struct Reader {
    ZelBitstream *bs;
    bool ok = true;
    ZelUint32 U(ZelUint n) { return ZelH264GetBits(bs, n); }
    ZelUint32 Ue()
    {
        ZelUint32 v = 0;
        ok = ok && ZelH264GetUe32(bs, &v) != 0;
        return v;
    }
    ZelInt32 Se()
    {
        ZelInt32 v = 0;
        ok = ok && ZelGetSe32(bs, &v) != 0;
        return v;
    }
};

// The three vectors are indexed by macroblock address in raster order and refilled when a slice
// starts at macroblock 0.
struct Picture {
    int widthMbs = 0, heightMbs = 0;
    std::vector<int> slice;                   // slice number of each macroblock, -1 before decoding
    std::vector<std::array<ZelUint8, 16>> y;  // luma block counts, raster 4x4 order within the MB
    std::vector<std::array<ZelUint8, 8>> c;   // chroma AC counts: Cb 0-3, Cr 4-7 (2x2 raster)
};

struct Counts {
    int blocks = 0, bits = 0, mismatches = 0, pcm = 0, i16 = 0, inxn = 0;
};

// nC of a block at (bx, by) in 4x4 units of a plane whose blocks per macroblock row is `per`.
int PredictNc(const Picture &p, int mb, int bx, int by, bool chroma, int comp)
{
    const int per = chroma ? 2 : 4;
    auto count = [&](int m, int x, int y) -> int {
        return chroma ? p.c[m][comp * 4 + y * 2 + x] : p.y[m][y * 4 + x];
    };
    const int mx = mb % p.widthMbs, my = mb / p.widthMbs;
    // -1 means no usable neighbour, which differs from a neighbour with a count of 0: the latter
    // still takes part in the mean.
    int nA = -1, nB = -1;
    // At the left edge the neighbour is the last column of the macroblock before, and only within
    // the same slice. With 7 macroblocks per row, luma block (0, 2) of macroblock 8 looks at block
    // (3, 2) of macroblock 7.
    if (bx > 0) nA = count(mb, bx - 1, by);
    else if (mx > 0 && p.slice[mb - 1] == p.slice[mb]) nA = count(mb - 1, per - 1, by);
    if (by > 0) nB = count(mb, bx, by - 1);
    else if (my > 0 && p.slice[mb - p.widthMbs] == p.slice[mb]) nB = count(mb - p.widthMbs, bx, per - 1);
    // Counts 3 and 4 give 4, as the mean rounds up; a single neighbour's count is taken unchanged.
    if (nA >= 0 && nB >= 0) return (nA + nB + 1) >> 1;
    return nA >= 0 ? nA : nB >= 0 ? nB : 0;
}

// -1 stands for chroma DC and gives class 4; 0-1, 2-3, 4-7 and 8 upwards give classes 0 to 3.
int ClassOf(int nC) { return nC < 0 ? 4 : nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3; }

// One block: parsed, then written again by us and compared with x264's bits.
bool Block(Reader &r, Counts &n, int nC, ZelUint start, ZelUint end, ZelUint maxNum, ZelUint8 *tc)
{
    // Must start as zeros, because the parser writes only the coded positions and the writer then
    // reads the whole block.
    std::vector<ZelInt16> coefs(16, 0);
    const ZelUint stride = maxNum == 4 ? 2 : 4;
    // Kept before parsing moves the position, so the source bits can be found again for the
    // comparison.
    const ZelUint at = r.bs->bitPos;
    const ZelUint bits = ZelGetResidualBlockCavlc(r.bs, coefs.data(), stride, start, end, maxNum, ZelUint(ClassOf(nC)), 0, 0, 0,
                                                  tc, false, 0);
    if (bits == 0) return false;
    std::vector<ZelUint8> out(64, 0);
    ZelBitstream w;
    ZelBitstreamConstruct(&w, out.data(), ZelUint(out.size()), 0);
    ZelUint8 again = 0;
    const ZelUint written = ZelPutResidualBlockCavlc(&w, coefs.data(), stride, start, end, maxNum, ZelUint(ClassOf(nC)), 0, 0, 0,
                                                     &again, false, 0);
    // Equal lengths come first, so the loop below compares two runs of the same number of bits.
    bool same = written == bits && again == *tc;
    for (ZelUint i = 0; same && i < bits; ++i) {
        // Our copy starts at bit 0 while the source block may start anywhere in a byte, hence
        // single bits: with at = 13, the first one is bit 2 of source byte 1 against bit 7 of
        // out[0].
        const ZelUint s = at + i;
        same = ((r.bs->buf[s / 8] >> (7 - s % 8)) & 1) == ((out[i / 8] >> (7 - i % 8)) & 1);
    }
    // A difference in writing is only counted; false is kept for a refused parse, after which the
    // walk would no longer know where the next element starts.
    n.mismatches += !same;
    ++n.blocks;
    n.bits += int(bits);
    return true;
}

// Reads one macroblock and leaves its block counts in p for later neighbours. p.slice[mb] has to
// be set before the call, since PredictNc compares it.
bool Macroblock(Reader &r, Picture &p, int mb, Counts &n)
{
    const ZelUint32 mbType = r.Ue();
    if (!r.ok || mbType > 25) return false;
    // Blocks that are not coded must count as 0 for their neighbours, so the counts are cleared
    // before anything is read.
    p.y[mb].fill(0);
    p.c[mb].fill(0);
    if (mbType == 25) { // I_PCM
        ++n.pcm;
        if ((r.bs->bitPos & 7) != 0) r.U(8 - (r.bs->bitPos & 7)); // pcm_alignment_zero_bits
        for (int i = 0; i < 384; ++i) r.U(8);
        // An I_PCM macroblock has no coded counts, and its neighbours' nC takes 16 for each of its
        // blocks.
        p.y[mb].fill(16);
        p.c[mb].fill(16);
        // Reading beyond the data yields zeros without clearing ok, so the position is what shows
        // a macroblock cut short.
        return r.bs->bitPos <= 8 * r.bs->size;
    }
    int cbp;
    const bool i16 = mbType != 0;
    if (i16) {
        ++n.i16;
        // I_16x16 carries its pattern in the type: 18 gives (17 / 4) % 3 = 1 for chroma and 15 for
        // luma, so cbp is 31.
        cbp = (((mbType - 1) / 4) % 3) << 4 | (mbType >= 13 ? 15 : 0);
    } else {
        ++n.inxn;
        // Sixteen prediction modes: a 1 bit means the predicted mode is used, a 0 bit is followed
        // by three bits naming another.
        for (int i = 0; i < 16; ++i)
            if (r.U(1) == 0) r.U(3);
    }
    r.Ue(); // intra_chroma_pred_mode
    if (!i16) {
        const ZelUint32 code = r.Ue();
        if (!r.ok || code >= 48) return false;
        cbp = kIntraCbp[code];
    }
    // I_16x16 has this element even with cbp 0, because its DC block is always sent.
    if (cbp != 0 || i16) r.Se(); // mb_qp_delta
    if (!r.ok) return false;
    ZelUint8 tc = 0;
    // The DC block takes the nC of block (0, 0), but its count is not stored and so enters no
    // later nC.
    if (i16 && !Block(r, n, PredictNc(p, mb, 0, 0, false, 0), 0, 15, 16, &tc)) return false; // DC
    for (int i8 = 0; i8 < 4; ++i8)
        for (int i4 = 0; i4 < 4; ++i4) {
            // Blocks come quadrant by quadrant, while counts are stored in raster order: i8 = 1,
            // i4 = 2 is bx = 2, by = 1, index 6.
            const int bx = (i8 % 2) * 2 + i4 % 2, by = (i8 / 2) * 2 + i4 / 2;
            if (!(cbp & (1 << i8))) continue;
            if (!Block(r, n, PredictNc(p, mb, bx, by, false, 0), i16 ? 1 : 0, 15, 16, &tc)) return false;
            // Stored at once, as the next block's nC may depend on it.
            p.y[mb][by * 4 + bx] = tc;
        }
    // Chroma pattern 1 means DC only, 2 means DC and AC; both planes' DC blocks come before the
    // first AC block.
    if ((cbp >> 4) != 0)
        for (int comp = 0; comp < 2; ++comp)
            if (!Block(r, n, -1, 0, 3, 4, &tc)) return false;
    if ((cbp >> 4) == 2)
        for (int comp = 0; comp < 2; ++comp)
            for (int b = 0; b < 4; ++b) {
                if (!Block(r, n, PredictNc(p, mb, b % 2, b / 2, true, comp), 1, 15, 16, &tc)) return false;
                p.c[mb][comp * 4 + b] = tc;
            }
    return true;
}

class H264CavlcPeerX264 : public testing::Test {
protected:
    void SetUp() override { ZEL_REQUIRE_PEER(zeltest::ProgramExists("x264"), "x264 (tools/install-deps.sh)"); }
    ZelTempDir dir_{"h264cavlcpeer"};
};

TEST_F(H264CavlcPeerX264, EveryBlockOfIntraSlicesParsesToTheTrailingBitsAndIsWrittenAgainBitForBit)
{
    // Three 112x80 frames: noise, steps and a gradient, for levels of every size.
    {
        // The inner scope closes the file, and so flushes it, before x264 opens it.
        std::ofstream yuv(dir_.Path("in.yuv"), std::ios::binary);
        std::mt19937 rng(5);
        for (int f = 0; f < 3; ++f)
            for (int i = 0; i < 112 * 80 * 3 / 2; ++i) {
                const int x = i % 112, y = (i / 112) % 80;
                const int v = f == 0 ? int(rng() & 0xFF) : f == 1 ? ((x / 7 + y / 5) & 1) * 200 + 20 : (x * 2 + y) & 0xFF;
                yuv.put(static_cast<char>(v));
            }
    }
    Counts total;
    for (const char *qp : {"2", "12", "26", "40"})
        for (const char *slices : {"1", "3"}) {
            const std::string out = dir_.Path(std::string("out") + qp + "_" + slices + ".264");
            // The walk relies on these options: keyint 1 keeps every picture intra, and baseline
            // keeps the entropy coding CAVLC and the transform 4x4.
            const zeltest::ProgramResult x = zeltest::RunProgram(
                {"x264", "--quiet", "--input-res", "112x80", "--fps", "25", "--profile", "baseline", "--keyint", "1",
                 "--qp", qp, "--slices", slices, "--no-deblock", "--threads", "1", "-o", out, dir_.Path("in.yuv")});
            ASSERT_EQ(x.exitCode, 0);
            ZelH264Sps sps{};
            int ppsIdrBits = 0;
            bool deblockingControl = false, bottomPoc = false;
            Picture pic;
            int sliceCount = 0;
            for (PeerStream &nal : zeltest::H264PeerNalUnits(ZelTempDir::Contents(out))) {
                ASSERT_FALSE(nal.empty());
                const int type = nal[0] & 0x1F, refIdc = (nal[0] >> 5) & 3;
                nal.insert(nal.end(), 4, 0); // room for the five-byte window
                ZelBitstream bs;
                // The size leaves out the header byte and the four added ones, while bufSize below
                // includes the latter: a 100-byte NAL unit gives size 99 and bufSize 103.
                ZelBitstreamConstruct(&bs, nal.data() + 1, ZelUint(nal.size() - 5), 0);
                bs.bufSize = ZelUint(nal.size() - 1);
                Reader r{&bs};
                if (type == 7) {
                    ZelUint used = 0;
                    ASSERT_EQ(ZelH264HighLevelGetSpsRbsp(&bs, &sps, false, &used), ZEL_H264_SPS_STATUS_Ok);
                    pic.widthMbs = sps.pic_width_in_mbs_minus1 + 1;
                    pic.heightMbs = sps.pic_height_in_map_units_minus1 + 1;
                } else if (type == 8) {
                    r.Ue();
                    r.Ue();
                    ASSERT_EQ(r.U(1), 0u) << "CAVLC";
                    bottomPoc = r.U(1) != 0;
                    ASSERT_EQ(r.Ue(), 0u) << "one slice group";
                    r.Ue();
                    r.Ue();
                    // weighted_pred_flag and the two bits of weighted_bipred_idc, skipped
                    // together.
                    r.U(3);
                    r.Se();
                    r.Se();
                    r.Se();
                    deblockingControl = r.U(1) != 0;
                    r.U(1);
                    ASSERT_EQ(r.U(1), 0u) << "no redundant pictures";
                    ppsIdrBits = 1;
                } else if (type == 5 || type == 1) {
                    ASSERT_EQ(ppsIdrBits, 1);
                    const ZelUint32 first = r.Ue();
                    if (first == 0) {
                        pic.slice.assign(std::size_t(pic.widthMbs * pic.heightMbs), -1);
                        pic.y.assign(pic.slice.size(), {});
                        pic.c.assign(pic.slice.size(), {});
                    }
                    ASSERT_EQ(r.Ue() % 5, 2u) << "I slice";
                    r.Ue();
                    r.U(sps.log2_max_frame_num_minus4 + 4u);
                    if (type == 5) r.Ue();
                    if (sps.pic_order_cnt_type == 0) {
                        r.U(sps.log2_max_pic_order_cnt_lsb_minus4 + 4u);
                        if (bottomPoc) r.Se();
                    }
                    // Type 1 would put further elements here, which this walk does not read.
                    ASSERT_NE(sps.pic_order_cnt_type, 1);
                    if (refIdc != 0) {
                        if (type == 5) {
                            r.U(2);
                        } else {
                            ASSERT_EQ(r.U(1), 0u) << "no marking operations";
                        }
                    }
                    r.Se(); // slice_qp_delta
                    // A value of 1 turns the filter off, and the two offsets are then absent.
                    if (deblockingControl && r.Ue() != 1) {
                        r.Se();
                        r.Se();
                    }
                    ASSERT_TRUE(r.ok);
                    // Numbers start at 1 and go on across pictures, so none equals the -1 of a
                    // macroblock not yet decoded.
                    ++sliceCount;
                    int mb = int(first);
                    while (mb < pic.widthMbs * pic.heightMbs && bs.bitPos < 8 * bs.size) {
                        // The slice ends where only its trailing bits remain.
                        const ZelUint left = 8 * bs.size - bs.bitPos;
                        // The remainder must be a 1 followed by zeros: with 3 bits left, 100
                        // equals 1 << 2. The loop condition keeps left above 0, so the shift stays
                        // below 32.
                        if (left <= 8 && (ZelH264PeekBits32(&bs) >> (32 - left)) == 1u << (left - 1)) break;
                        pic.slice[std::size_t(mb)] = sliceCount;
                        ASSERT_TRUE(Macroblock(r, pic, mb, total)) << "qp " << qp << " slices " << slices << " mb " << mb;
                        ++mb;
                    }
                    const ZelUint left = 8 * bs.size - bs.bitPos;
                    // left is unsigned, so a parse that overran the data wraps to a huge value and
                    // fails here, before the shift below uses it.
                    ASSERT_TRUE(left >= 1 && left <= 8) << left;
                    EXPECT_EQ(ZelH264PeekBits32(&bs) >> (32 - left), 1u << (left - 1)) << "trailing bits";
                }
            }
            ASSERT_GT(sliceCount, 0);
        }
    // These floors keep the test from passing on streams that hardly exercise the parser or lack
    // one of the two macroblock kinds.
    EXPECT_GT(total.blocks, 2000);
    EXPECT_GT(total.inxn, 0);
    EXPECT_GT(total.i16, 0);
    EXPECT_EQ(total.mismatches, 0) << "of " << total.blocks << " blocks";
    RecordProperty("blocks", total.blocks);
    RecordProperty("bits", total.bits);
    RecordProperty("i16", total.i16);
    RecordProperty("inxn", total.inxn);
    RecordProperty("pcm", total.pcm);
}

} // namespace
