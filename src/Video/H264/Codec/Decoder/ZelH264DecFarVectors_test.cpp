// Motion vectors far outside the reference picture: a stream of our own writers (SPS, PPS and
// slice headers; an IDR picture of I_PCM macroblocks holding a texture up to every edge, then a
// P picture whose macroblocks each point far beyond the picture and its padding: left, right,
// above, below and diagonally, with every partition shape and quarter-sample fractions) decoded
// through ZelH264DecoderDecode equal to ffmpeg's strict decode byte for byte. Reference samples
// outside the picture are its nearest edge samples, for luma and chroma alike, however far the
// vector reaches.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecOwnStream_test.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace h264_dec_far_vectors_test {
namespace {

constexpr int kW = 64, kH = 48, kMbW = kW / 16, kMbH = kH / 16;

using Bits = zeltest::H264Bits;

// A P macroblock alone in its slice: its partition shape (mb_type 0-3; for 3 the four
// sub_mb_types) and the vector of its first partition in quarter samples. The later partitions
// add a few quarter samples to their predictions, so every vector stays near the first one.
struct FarMb {
    const char *where;
    ZelUint mbType;
    ZelUint subTypes[4];
    int mvx, mvy;
};

// Partitions per mb_type and per sub_mb_type.
int Partitions(ZelUint type) { return type == 0 ? 1 : type < 3 ? 2 : 4; }
int SubPartitions(ZelUint sub) { return sub == 0 ? 1 : sub < 3 ? 2 : 4; }

// 12 macroblocks: at 64x48 with 32 samples of padding, every vector lands its blocks well beyond
// the padding (vertical vectors within +-128 samples, horizontal within +-2048).
const FarMb kFarMbs[kMbW * kMbH] = {
    {"left, 16x16", 0, {}, -4 * 300 + 1, 0},
    {"right, 16x16", 0, {}, 4 * 900 + 2, 3},
    {"above, 16x8", 1, {}, 2, -4 * 116 - 1},
    {"below, 8x16", 2, {}, -3, 4 * 118 + 3},
    {"above left, 8x8", 3, {0, 0, 0, 0}, -4 * 400 - 2, -4 * 117 + 1},
    {"above right, 8x4 and 4x8", 3, {1, 2, 1, 2}, 4 * 700 + 3, -4 * 118 - 2},
    {"below left, 4x4", 3, {3, 3, 3, 3}, -4 * 2000 + 1, 4 * 120 + 1},
    {"below right, mixed", 3, {0, 3, 2, 1}, 4 * 1500 + 2, 4 * 119 + 2},
    {"far left, whole samples", 0, {}, -4 * 2040, -4 * 3},
    {"far right, half samples", 3, {3, 0, 1, 2}, 4 * 2040 + 2, 2},
    {"above, 4x4 fractions", 3, {3, 3, 3, 3}, 5, -4 * 124 - 3},
    {"below, 16x8 fractions", 1, {}, -7, 4 * 122 + 1},
};

class H264DecFarVectors : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264DecoderInitialize());
    }
    void TearDown() override
    {
        if (made_) ZelH264DecoderDestruct(&dec_);
        ZelH264DecoderUninitialize();
    }
    std::string SpsUnit() { return stream_.SpsUnit(); }
    std::string PpsUnit() { return stream_.PpsUnit(); }
    void Header(Bits &b, bool idr, ZelUint16 firstMb) { stream_.Header(b, idr, firstMb); }
    // The IDR picture: every macroblock I_PCM (mb_type 25), a texture of sharp detail up to the
    // picture's edges, different on every edge row and column, in luma and both chroma planes.
    std::string IdrUnit()
    {
        Bits b;
        Header(b, true, 0);
        ZelUint32 seed = 7;
        auto sample = [&seed](int base) {
            seed = seed * 1664525u + 1013904223u;
            return ZelUint(base + int((seed >> 24) % 120));
        };
        for (int m = 0; m < kMbW * kMbH; ++m) {
            b.Ue(25);
            while (b.bs.bitPos % 8 != 0) ZelPutOneBit(&b.bs, 0);
            for (int k = 0; k < 256; ++k) ZelPutBits(&b.bs, sample(20 + 4 * (m % 7)), 8);
            for (int k = 0; k < 128; ++k) ZelPutBits(&b.bs, sample(60), 8);
        }
        ZelPutSliceTrailingBits(&b.bs, false);
        return b.Unit();
    }
    // Macroblock m of the P picture alone in its slice: mb_skip_run 0, its mb_type (and
    // sub_mb_types), the vector differences (no ref_idx with one reference), cbp 0.
    std::string FarSlice(int m)
    {
        const FarMb &f = kFarMbs[m];
        Bits b;
        Header(b, false, ZelUint16(m));
        b.Ue(0);
        b.Ue(f.mbType);
        if (f.mbType == 3)
            for (ZelUint s : f.subTypes) b.Ue(s);
        int k = 0;
        const auto mvd = [&](int n) {
            for (int j = 0; j < n; ++j, ++k) {
                b.Se(k == 0 ? f.mvx : (k % 2 ? 3 : -2));
                b.Se(k == 0 ? f.mvy : (k % 3 ? -1 : 2));
            }
        };
        if (f.mbType == 3) {
            for (ZelUint s : f.subTypes) mvd(SubPartitions(s));
        } else {
            mvd(Partitions(f.mbType));
        }
        b.Ue(0); // coded_block_pattern 0
        ZelPutSliceTrailingBits(&b.bs, false);
        return b.Unit();
    }
    ZelH264Status Feed(const std::string &unit, ZelUint32 *layers)
    {
        ZelDataBuffer in{};
        in.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(unit.data()));
        in.length = ZelUint(unit.size());
        return ZelH264DecoderDecode(&dec_, &in, 1, 0, layers);
    }

    zeltest::H264OwnStream stream_{kW, kH};
    ZelLedgerAllocator ledger_;
    ZelH264Decoder dec_{};
    bool made_ = false;
    ZelTempDir dir_{"h264decfar"};
};

// The IDR picture and the P picture of far vectors decode equal to ffmpeg (errors fatal); every
// 4x4 block of the P picture reads from at least 32 samples beyond the picture's padding.
TEST_F(H264DecFarVectors, ClampedReferenceEqualsFfmpeg)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    std::vector<std::string> units = {SpsUnit(), PpsUnit(), IdrUnit()};
    for (int m = 0; m < kMbW * kMbH; ++m) units.push_back(FarSlice(m));
    std::string file;
    for (const std::string &u : units) file += std::string("\0\0\0\1", 4) + u;
    std::ofstream(dir_.Path("far.264"), std::ios::binary) << file;
    const zeltest::ProgramResult run =
        zeltest::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-threads", "1", "-err_detect",
                             "explode", "-i", dir_.Path("far.264"), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y",
                             dir_.Path("far.yuv")});
    ASSERT_EQ(run.exitCode, 0) << "ffmpeg refused the stream";
    const std::string theirs = ZelTempDir::Contents(dir_.Path("far.yuv"));
    ASSERT_EQ(theirs.size(), std::size_t(2 * kW * kH * 3 / 2));

    ZelLogCapture log("debug@ZelH264Decoder");
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    ZelH264DecCfgSetAnnexB(&cfg, 0);
    ZelH264DecCfgSetMaxSLyrs(&cfg, 1);
    ASSERT_EQ(ZelH264DecoderConstruct(&dec_, &cfg, ledger_), &dec_);
    made_ = true;
    int picture = 0;
    for (std::size_t k = 0; k < units.size(); ++k) {
        SCOPED_TRACE(k < 3 ? "parameter sets and IDR" : kFarMbs[k - 3].where);
        ZelUint32 layers = 0;
        ASSERT_EQ(Feed(units[k], &layers), ZEL_H264_STATUS_Success)
            << (log.records.empty() ? "" : log.records.back().message);
        if (layers == 0) continue;
        const ZelH264DecSLyrData &layer = *dec_.sLyrData[0];
        EXPECT_EQ(zeltest::PictureDiffs(layer.curPic->image, theirs, picture, kW, kH), 0) << "picture " << picture;
        if (picture == 1) {
            for (int m = 0; m < kMbW * kMbH; ++m) {
                SCOPED_TRACE(kFarMbs[m].where);
                const ZelH264MbRecord &mb = layer.mbs[m];
                for (int z = 0; z < 16; ++z) {
                    // z walks the 8x8 quadrants, then the 4x4 blocks inside each.
                    const int q = z / 4, i = z % 4;
                    const int x = 16 * (m % kMbW) + 8 * (q % 2) + 4 * (i % 2) + mb.mvL0[z].x / 4;
                    const int y = 16 * (m / kMbW) + 8 * (q / 2) + 4 * (i / 2) + mb.mvL0[z].y / 4;
                    const bool beyond = x + 4 + 3 < -64 || x - 3 > kW + 64 || y + 4 + 3 < -64 || y - 3 > kH + 64;
                    EXPECT_TRUE(beyond) << "block " << z << " reads at (" << x << ", " << y << ")";
                }
            }
        }
        ++picture;
    }
    EXPECT_EQ(picture, 2);
}

} // namespace
} // namespace h264_dec_far_vectors_test
