// Loop-filter frame drivers: the luma and chroma drivers run apart give the combined driver's
// picture, on the portable and on the vectorised kernel slots alike; the kernel calls the walkers
// make (pairing of equal codes, a short last superblock row, a one-unit picture); the simplified
// and the concealment filters keep to the interior superblocks with their fixed strengths.
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelProcessor.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilter.h"

namespace {

struct KernelCall {
    char kind; // 'V' vertical, 'H' horizontal, 'v' / 'h' chroma 8-sample kernels
    ZelUint32 count;
    std::ptrdiff_t at; // from the recorded plane's origin
    ZelInt32 code, limit, blimit, thresh, limit2;
    std::ptrdiff_t second = -1; // a piece kernel's second piece, from the origin
};

// Replaces the kernel slots by recorders while it lives.
class Recorder {
public:
    explicit Recorder(const ZelUint8 *origin) : saved_(ZelVp9LoopFilterKernels)
    {
        origin_ = origin;
        calls_ = &calls;
        ZelVp9LoopFilterKernels.lpfVerEdge = [](ZelUint32 n, ZelUint8 *s, ZelInt32, ZelInt32 t, ZelInt32 l, ZelInt32 b, ZelInt32 h,
                                                ZelInt32 l2, ZelInt32, ZelInt32) { calls_->push_back({'V', n, s - origin_, t, l, b, h, l2}); };
        ZelVp9LoopFilterKernels.lpfHorEdge = [](ZelUint32 n, ZelUint8 *s, ZelInt32, ZelInt32 t, ZelInt32 l, ZelInt32 b, ZelInt32 h,
                                                ZelInt32 l2, ZelInt32, ZelInt32) { calls_->push_back({'H', n, s - origin_, t, l, b, h, l2}); };
        ZelVp9LoopFilterKernels.lpfVerEdgeChroma = [](ZelInt32 t, ZelUint8 *u, ZelUint8 *, ZelInt32, ZelInt32 l, ZelInt32 b,
                                                      ZelInt32 h) { calls_->push_back({'v', 8, u - origin_, t, l, b, h, l}); };
        ZelVp9LoopFilterKernels.lpfHorEdgeChroma = [](ZelInt32 t, ZelUint8 *u, ZelUint8 *, ZelInt32, ZelInt32 l, ZelInt32 b,
                                                      ZelInt32 h) { calls_->push_back({'h', 8, u - origin_, t, l, b, h, l}); };
        ZelVp9LoopFilterKernels.lpfVerPieces = [](ZelInt32 t, ZelUint8 *a, ZelUint8 *b, ZelInt32, ZelUint32 sa, ZelUint32 sb) {
            Piece('V', t, a, b, sa, sb);
        };
        ZelVp9LoopFilterKernels.lpfHorPieces = [](ZelInt32 t, ZelUint8 *a, ZelUint8 *b, ZelInt32, ZelUint32 sa, ZelUint32 sb) {
            Piece('H', t, a, b, sa, sb);
        };
    }
    ~Recorder() { ZelVp9LoopFilterKernels = saved_; }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
    std::vector<KernelCall> calls;

private:
    // A piece kernel's call as the 8- or 16-sample edge call it stands for.
    static void Piece(char kind, ZelInt32 t, ZelUint8 *a, ZelUint8 *b, ZelUint32 sa, ZelUint32 sb)
    {
        calls_->push_back({kind, b ? 16u : 8u, a - origin_, t, ZelInt32(sa & 255), ZelInt32((sa >> 8) & 255), ZelInt32(sa >> 16),
                           ZelInt32(b ? sb & 255 : sa & 255), b ? b - origin_ : -1});
    }
    ZelVp9LoopFilterKernelTable saved_;
    static inline const ZelUint8 *origin_ = nullptr;
    static inline std::vector<KernelCall> *calls_ = nullptr;
};

// Strength bytes and a luma and chroma threshold of 1 with the given codes and internal-edge
// flags (bit 0 horizontal, bit 1 vertical).
ZelUint32 Word(ZelUint32 top, ZelUint32 left, ZelUint32 internal = 0, ZelUint32 strengths = 0x2014)
{
    return strengths | (1u << 16) | (internal << 18) | (top << 20) | (left << 22) | (1u << 24) | (internal << 26) | (top << 28) |
           (left << 30);
}

TEST(Vp9LoopFilterWalkers, EqualCodesPairIntoOneSixteenSampleCall)
{
    const ZelInt32 pitch = 100;
    ZelUint8 plane[100 * 80] = {};
    struct Case {
        ZelUint32 upper, lower;
        std::vector<std::pair<ZelUint32, std::ptrdiff_t>> calls; // count, offset
    };
    for (const Case &k : {Case{2, 3, {{8, 0}, {8, 8 * pitch}}}, Case{3, 3, {{16, 0}}}, Case{0, 1, {{8, 8 * pitch}}}}) {
        SCOPED_TRACE(k.upper * 10 + k.lower);
        const ZelUint32 words[2] = {Word(0, k.upper, 0, 0x2014), Word(0, k.lower, 0, 0x3015)};
        Recorder rec(plane);
        ZelVp9LoopFilterSbLumaVer_(16, 8, plane, pitch, words, 1);
        ASSERT_EQ(rec.calls.size(), k.calls.size());
        for (std::size_t i = 0; i < k.calls.size(); ++i) {
            EXPECT_EQ(rec.calls[i].count, k.calls[i].first);
            EXPECT_EQ(rec.calls[i].at, k.calls[i].second);
        }
        if (k.calls.size() == 1 && k.calls[0].first == 16) {
            EXPECT_EQ(rec.calls[0].second, 8 * pitch) << "the lower unit's piece";
            EXPECT_EQ(rec.calls[0].limit, 0x14);
            EXPECT_EQ(rec.calls[0].limit2, 0x15) << "the lower unit's strengths for the second half";
        }
    }
}

TEST(Vp9LoopFilterWalkers, AFortyRowSuperblockEndsWithALoneUnitRowAndAHalfChromaRow)
{
    const ZelInt32 pitch = 128, pitchUv = 64;
    std::vector<ZelUint8> y(pitch * 48), u(pitchUv * 24), v(pitchUv * 24);
    std::vector<ZelUint32> words(5 * 8, Word(2, 2));
    {
        Recorder rec(y.data());
        ZelVp9LoopFilterSbLumaVer_(40, 8, y.data(), pitch, words.data(), 8);
        ASSERT_EQ(rec.calls.size(), 3u);
        EXPECT_EQ(rec.calls[0].count, 16u);
        EXPECT_EQ(rec.calls[1].count, 16u);
        EXPECT_EQ(rec.calls[1].at, 16 * pitch);
        EXPECT_EQ(rec.calls[2].count, 8u);
        EXPECT_EQ(rec.calls[2].at, 32 * pitch);
    }
    Recorder rec(u.data());
    ZelVp9LoopFilterSbChromaVer_(40, 8, u.data(), v.data(), pitchUv, words.data(), 8);
    // One pair of chroma unit rows on each plane, then four chroma rows on each plane.
    ASSERT_EQ(rec.calls.size(), 4u);
    EXPECT_EQ(rec.calls[0].count, 16u);
    EXPECT_EQ(rec.calls[0].at, 0);
    EXPECT_EQ(rec.calls[0].second, 8 * pitchUv);
    EXPECT_EQ(rec.calls[1].at, v.data() - u.data());
    EXPECT_EQ(rec.calls[2].count, 4u);
    EXPECT_EQ(rec.calls[2].at, 16 * pitchUv);
    EXPECT_EQ(rec.calls[3].at, v.data() - u.data() + 16 * pitchUv);
}

class Vp9LoopFilterFrame : public testing::Test {
protected:
    void Build(ZelUint32 width, ZelUint32 height)
    {
        ASSERT_NE(ZelVideoCodecImageConstruct(&image_, width, height, 96, 48, 0, false, 0, ZelAllocatorGetDefault()), nullptr);
        made_ = true;
        const ZelUint32 sbCols = (width + 63) / 64, sbRows = (height + 63) / 64;
        ASSERT_NE(ZelVp9LoopFilterConstruct_(&lf_, sbCols * 8, sbRows * 8, ZelAllocatorGetDefault()), nullptr);
        rows_ = sbRows * 8;
        std::fill(lf_.edges, lf_.edges + lf_.stride * rows_, 0u);
    }
    void TearDown() override
    {
        if (!made_) return;
        ZelVp9LoopFilterDestruct_(&lf_, rows_, ZelAllocatorGetDefault());
        ZelVideoCodecImageDestruct(&image_);
    }
    // Blocky content with a little noise: steps at every 8th sample that the filter smooths.
    void Fill(std::mt19937 &rng)
    {
        auto plane = [&](ZelUint8 *o, ZelUint32 pitch, ZelUint32 w, ZelUint32 h) {
            for (ZelUint32 r = 0; r < h; ++r)
                for (ZelUint32 c = 0; c < w; ++c) o[r * pitch + c] = ZelUint8(90 + 3 * ((c / 8 + r / 8) % 4) + rng() % 2);
        };
        plane(image_.lumaOrigin, image_.lumaPitch, image_.width, image_.height);
        plane(image_.uOrigin, image_.chromaPitch, (image_.width + 1) / 2, (image_.height + 1) / 2);
        plane(image_.vOrigin, image_.chromaPitch, (image_.width + 1) / 2, (image_.height + 1) / 2);
    }
    std::vector<ZelUint8> Samples() const
    {
        std::vector<ZelUint8> out;
        auto plane = [&](const ZelUint8 *o, ZelUint32 pitch, ZelUint32 w, ZelUint32 h) {
            for (ZelUint32 r = 0; r < h; ++r) out.insert(out.end(), o + r * pitch, o + r * pitch + w);
        };
        plane(image_.lumaOrigin, image_.lumaPitch, image_.width, image_.height);
        plane(image_.uOrigin, image_.chromaPitch, (image_.width + 1) / 2, (image_.height + 1) / 2);
        plane(image_.vOrigin, image_.chromaPitch, (image_.width + 1) / 2, (image_.height + 1) / 2);
        return out;
    }
    void Restore(const std::vector<ZelUint8> &s)
    {
        std::size_t i = 0;
        auto plane = [&](ZelUint8 *o, ZelUint32 pitch, ZelUint32 w, ZelUint32 h) {
            for (ZelUint32 r = 0; r < h; ++r, i += w) std::memcpy(o + r * pitch, s.data() + i, w);
        };
        plane(image_.lumaOrigin, image_.lumaPitch, image_.width, image_.height);
        plane(image_.uOrigin, image_.chromaPitch, (image_.width + 1) / 2, (image_.height + 1) / 2);
        plane(image_.vOrigin, image_.chromaPitch, (image_.width + 1) / 2, (image_.height + 1) / 2);
    }

    ZelVideoCodecImage image_{};
    ZelVp9LoopFilterCtx lf_{};
    ZelUint32 rows_ = 0;
    bool made_ = false;
};

TEST_F(Vp9LoopFilterFrame, LumaAndChromaApartGiveTheCombinedPictureOnEveryKernelSet)
{
    // 25 x 17 units: odd in both directions, a short last superblock row and column.
    Build(200, 136);
    std::mt19937 rng(7);
    ZelVp9Hdr h{};
    h.loop_filter_level = 24;
    h.loop_filter_sharpness = 1;
    ZelVp9LoopFilterSetLevels_(&h, lf_.levels);
    for (ZelUint32 r = 0; r < 17; r += 2)
        for (ZelUint32 c = 0; c < 25; c += 2) {
            // 16x16 blocks with transforms up to their size, some skipped.
            const ZelUint32 tx = rng() % 3;
            ZelVp9LoopFilterSetBlockEdges_(&lf_, c, r, 4, 4, 25, 17, tx, std::min<ZelUint32>(tx, 1), 0, 0, ZEL_VP9_DC_PRED,
                                           rng() % 3 == 0 ? 3 : -1);
        }
    Fill(rng);
    const std::vector<ZelUint8> input = Samples();
    const ZelVp9LoopFilterKernelTable saved = ZelVp9LoopFilterKernels;
    ZelProcessorInfo plain{};
    ZelVp9SetLoopFilterFunctions_(&plain);
    ZelVp9LoopFilterRegion_(0, 0, 4, 3, &lf_, &image_, 200, 136);
    const std::vector<ZelUint8> combined = Samples();
    EXPECT_NE(combined, input) << "the edges were filtered";
    Restore(input);
    ZelVp9LoopFilterRegionChroma_(0, 0, 4, 3, &lf_, &image_, 200, 136);
    ZelVp9LoopFilterRegionLuma_(0, 0, 4, 3, &lf_, &image_, 200, 136);
    EXPECT_EQ(Samples(), combined) << "chroma first, then luma";
    Restore(input);
    ZelVp9LoopFilterRegionLuma_(0, 0, 4, 3, &lf_, &image_, 200, 136);
    ZelVp9LoopFilterRegionChroma_(0, 0, 4, 2, &lf_, &image_, 200, 136);
    ZelVp9LoopFilterRegionChroma_(0, 2, 4, 1, &lf_, &image_, 200, 136);
    EXPECT_EQ(Samples(), combined) << "chroma in two rectangles of superblock rows, top first";
    Restore(input);
    ZelVp9CodecCommonSetSimdFunctions_(ZelProcessorGetInfo());
    ZelVp9LoopFilterRegion_(0, 0, 4, 3, &lf_, &image_, 200, 136);
    EXPECT_EQ(Samples(), combined) << "the processor's kernels";
    ZelVp9LoopFilterKernels = saved;
}

// What the edge words name, filtered one 8-sample piece at a time in the plain order (per
// superblock: luma then chroma vertical edges unit by unit, row by row, then the horizontal ones)
// with the portable kernels: the walkers, which pair pieces and reorder independent ones, must
// give the same picture.
void FilterInPlainOrder(const ZelVp9LoopFilterCtx &lf, ZelVideoCodecImage &p, ZelUint32 sbCols, ZelUint32 sbRows, ZelUint32 widthPx,
                        ZelUint32 heightPx)
{
    const auto lp = ZelInt32(p.lumaPitch), cp = ZelInt32(p.chromaPitch);
    const auto edge = [](bool vertical, ZelUint32 n, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelUint32 w, int threshBit) {
        const ZelInt32 l = ZelInt32(w & 255), b = ZelInt32((w >> 8) & 255), t = ZelInt32((w >> threshBit) & 3);
        (vertical ? ZelVp9LpfVerEdge_ : ZelVp9LpfHorEdge_)(n, s, pitch, type, l, b, t, l, b, t);
    };
    for (ZelUint32 sr = 0; sr < sbRows; ++sr) {
        for (ZelUint32 sc = 0; sc < sbCols; ++sc) {
            const ZelUint32 nr = std::min<ZelUint32>(64, heightPx - 64 * sr) / 8, nc = std::min<ZelUint32>(64, widthPx - 64 * sc) / 8;
            const auto word = [&](ZelUint32 r, ZelUint32 c) { return lf.edges[(sr * 8 + r) * lf.stride + sc * 8 + c]; };
            ZelUint8 *y = p.lumaOrigin + std::ptrdiff_t(sr) * 64 * lp + sc * 64;
            ZelUint8 *uv[2] = {p.uOrigin + std::ptrdiff_t(sr) * 32 * cp + sc * 32, p.vOrigin + std::ptrdiff_t(sr) * 32 * cp + sc * 32};
            for (bool vertical : {true, false}) {
                for (ZelUint32 r = 0; r < nr; ++r) {
                    for (ZelUint32 c = 0; c < nc; ++c) {
                        const ZelUint32 w = word(r, c);
                        ZelUint8 *s = y + std::ptrdiff_t(r) * 8 * lp + c * 8;
                        const ZelInt32 code = ZelInt32((w >> (vertical ? 22 : 20)) & 3);
                        if (code != 0) edge(vertical, 8, s, lp, code, w, 16);
                        if ((w >> (vertical ? 19 : 18)) & 1) edge(vertical, 8, vertical ? s + 4 : s + 4 * lp, lp, 1, w, 16);
                    }
                }
                for (ZelUint32 r = 0; r < nr; r += 2) {
                    for (ZelUint32 c = 0; c < nc; c += 2) {
                        const ZelUint32 w = word(r, c);
                        // The picture's last chroma unit row or column may be half of one.
                        const ZelUint32 n = vertical ? (r + 1 < nr ? 8 : 4) : (c + 1 < nc ? 8 : 4);
                        const ZelInt32 code = ZelInt32((w >> (vertical ? 30 : 28)) & 3);
                        for (ZelUint8 *plane : uv) {
                            ZelUint8 *s = plane + std::ptrdiff_t(r / 2) * 8 * cp + (c / 2) * 8;
                            if (code != 0) edge(vertical, n, s, cp, code, w, 24);
                            if ((w >> (vertical ? 27 : 26)) & 1) edge(vertical, n, vertical ? s + 4 : s + 4 * cp, cp, 1, w, 24);
                        }
                    }
                }
            }
        }
    }
}

TEST_F(Vp9LoopFilterFrame, WalkersGiveThePictureOfPieceByPieceFilteringInPlainOrder)
{
    struct Case {
        const char *name;
        ZelUint32 codeMask; // the length codes a word may take (bit n: code n)
        int internalOdds;   // an internal edge in one word of this many
    };
    // Words as no encoder makes them too (a 16-wide edge beside a 4x4 one): the order must hold
    // for whatever the words name.
    const Case cases[] = {{"every code", 0xF, 3}, {"8-sample and none", 0x5, 4}, {"16-wide and 4-sample", 0xB, 2}, {"one code", 0x4, 1000}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // 25 x 17 units: a short last superblock row and column, half chroma units at both ends.
        Build(200, 136);
        std::mt19937 rng(31);
        for (ZelUint32 i = 0; i < lf_.stride * rows_; ++i) {
            ZelUint32 codes[4], n = 0;
            for (ZelUint32 c = 0; c < 4; ++c)
                if ((k.codeMask >> c) & 1) codes[n++] = c;
            const ZelUint32 l = 1 + rng() % 40, b = std::min<ZelUint32>(254, l + 2 * (2 + rng() % 40));
            ZelUint32 w = l | b << 8 | (rng() % 4) << 16 | (rng() % 4) << 24;
            for (int bit : {20, 22, 28, 30}) w |= codes[rng() % n] << bit;
            for (int bit : {18, 19, 26, 27}) w |= ZelUint32(int(rng() % ZelUint32(k.internalOdds)) == 0) << bit;
            // What the edge words never name, as it would filter with the border's samples (which
            // the runs do not restore): an outer edge at the picture's first column or row, and at
            // a chroma unit half outside the picture (the last unit column of 25, row of 17) an
            // internal chroma edge or the sixteen-sample filter.
            const ZelUint32 col = i % lf_.stride, row = i / lf_.stride;
            if (col == 0) w &= ~((3u << 22) | (3u << 30));
            if (row == 0) w &= ~((3u << 20) | (3u << 28));
            if (col == 24 || row == 16) {
                w &= ~((1u << 26) | (1u << 27));
                for (int bit : {28, 30})
                    if (((w >> bit) & 3) == 3) w &= ~(1u << bit);
            }
            lf_.edges[i] = w;
        }
        Fill(rng);
        const std::vector<ZelUint8> input = Samples();
        FilterInPlainOrder(lf_, image_, 4, 3, 200, 136);
        const std::vector<ZelUint8> want = Samples();
        EXPECT_NE(want, input) << "the edges were filtered";
        const ZelVp9LoopFilterKernelTable saved = ZelVp9LoopFilterKernels;
        ZelProcessorInfo plain{};
        for (const ZelProcessorInfo *info : {static_cast<const ZelProcessorInfo *>(&plain), static_cast<const ZelProcessorInfo *>(ZelProcessorGetInfo())}) {
            ZelVp9CodecCommonSetSimdFunctions_(info);
            Restore(input);
            ZelVp9LoopFilterRegion_(0, 0, 4, 3, &lf_, &image_, 200, 136);
            EXPECT_EQ(Samples(), want) << (info == &plain ? "portable kernels" : "the processor's kernels");
        }
        ZelVp9LoopFilterKernels = saved;
        TearDown();
        made_ = false;
    }
}

TEST_F(Vp9LoopFilterFrame, AOneUnitPictureFiltersOnlyItsInternalEdges)
{
    Build(8, 8);
    ZelVp9Hdr h{};
    h.loop_filter_level = 20;
    ZelVp9LoopFilterSetLevels_(&h, lf_.levels);
    for (const ZelUint32 tx : {ZelUint32(ZEL_VP9_TX_MODE_ALLOW_8x8), ZelUint32(ZEL_VP9_TX_MODE_ONLY_4x4)}) {
        SCOPED_TRACE(tx);
        ZelVp9LoopFilterSetBlockEdges_(&lf_, 0, 0, 3, 3, 1, 1, tx, 0, 0, 0, ZEL_VP9_DC_PRED, -1);
        Recorder rec(image_.lumaOrigin);
        ZelVp9LoopFilterRegion_(0, 0, 1, 1, &lf_, &image_, 8, 8);
        if (tx == ZEL_VP9_TX_MODE_ALLOW_8x8) {
            EXPECT_TRUE(rec.calls.empty());
            continue;
        }
        ASSERT_EQ(rec.calls.size(), 2u) << "no chroma edge: the one chroma unit is half outside";
        EXPECT_EQ(rec.calls[0].kind, 'V');
        EXPECT_EQ(rec.calls[0].at, 4);
        EXPECT_EQ(rec.calls[0].code, 1);
        EXPECT_EQ(rec.calls[1].kind, 'H');
        EXPECT_EQ(rec.calls[1].at, 4 * std::ptrdiff_t(image_.lumaPitch));
    }
}

TEST_F(Vp9LoopFilterFrame, SimplifiedAndConcealmentFiltersKeepToTheInteriorSuperblocks)
{
    Build(256, 192); // 4 x 3 superblocks: (1, 1) and (1, 2) are interior
    std::fill(lf_.edges, lf_.edges + lf_.stride * rows_, Word(1, 1, 3, 0x2014));
    const auto pitch = std::ptrdiff_t(image_.lumaPitch);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        Recorder rec(image_.lumaOrigin);
        if (pass == 0)
            ZelVp9LoopFilterFrameSimple_(4, 3, &lf_, &image_);
        else
            ZelVp9DeblockConcealedFrame_(4, 3, &lf_, &image_, 0);
        ASSERT_FALSE(rec.calls.empty());
        std::ptrdiff_t minX = 1 << 20, maxX = 0;
        for (const KernelCall &c : rec.calls) {
            const std::ptrdiff_t row = c.at / pitch, col = c.at % pitch;
            EXPECT_GE(row, 64);
            EXPECT_LT(row, 128);
            minX = std::min(minX, col);
            maxX = std::max(maxX, col);
            EXPECT_EQ(c.count, 16u);
            EXPECT_EQ(c.code, 1) << "the four-sample filter only";
            if (pass == 1) {
                EXPECT_EQ(c.limit, 1);
                EXPECT_EQ(c.blimit, 5);
                EXPECT_EQ(c.thresh, 0);
            }
        }
        EXPECT_EQ(minX, 64) << "the left edge of the first interior superblock";
        EXPECT_LT(maxX, 192) << "nothing in the last superblock column";
        // Per superblock: vertical edges every 4 columns and horizontal ones every 4 rows.
        EXPECT_EQ(rec.calls.size(), 2u * 2 * 16 * 4);
    }
    // Fewer than three superblock rows: nothing at all.
    Recorder rec(image_.lumaOrigin);
    ZelVp9LoopFilterFrameSimple_(4, 2, &lf_, &image_);
    ZelVp9DeblockConcealedFrame_(2, 3, &lf_, &image_, 30);
    EXPECT_TRUE(rec.calls.empty());
}

} // namespace
