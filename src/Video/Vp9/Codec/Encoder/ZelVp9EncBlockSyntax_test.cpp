// The tile writers against libvpx's decoder: random key frames (every intra mode, sub-8x8 blocks,
// partitions at the picture's edges, skipped blocks, both transform modes, 1 to 4 tiles) decode
// to exactly our reconstruction; and the writers' own rules checked bit by bit.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <functional>

#include "Crypto/ZelMd5.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Adapt.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTables.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelVp9SyntaxHarness.h"

namespace vp9_enc_block_syntax_test {
namespace {

std::string Md5(const std::vector<uint8_t> &bytes)
{
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    ZelMd5Update(&md5, bytes.data(), bytes.size());
    ZelUint8 d[ZEL_MD5_DIGEST_SIZE];
    ZelMd5Final(&md5, d);
    ZelMd5Destruct(&md5);
    static const char *hex = "0123456789abcdef";
    std::string s;
    for (ZelUint8 b : d) s += std::string{hex[b >> 4], hex[b & 15]};
    return s;
}

// libvpx's pictures of a stream as I420 bytes; the error text when it refuses a frame.
std::vector<std::vector<uint8_t>> DecodeAll(const std::vector<std::vector<uint8_t>> &frames, std::string *error)
{
    vpx_codec_ctx_t dec;
    std::vector<std::vector<uint8_t>> pictures;
    if (vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) return pictures;
    for (const auto &frame : frames) {
        if (vpx_codec_decode(&dec, frame.data(), unsigned(frame.size()), nullptr, 0) != VPX_CODEC_OK) {
            const char *d = vpx_codec_error_detail(&dec);
            *error = std::string(vpx_codec_error(&dec)) + ": " + (d ? d : "");
            break;
        }
        vpx_codec_iter_t it = nullptr;
        if (vpx_image_t *img = vpx_codec_get_frame(&dec, &it)) {
            std::vector<uint8_t> out;
            for (int p = 0; p < 3; ++p) {
                const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w, h = p ? (img->d_h + 1) / 2 : img->d_h;
                for (unsigned y = 0; y < h; ++y) out.insert(out.end(), img->planes[p] + y * img->stride[p], img->planes[p] + y * img->stride[p] + w);
            }
            pictures.push_back(out);
        }
    }
    vpx_codec_destroy(&dec);
    return pictures;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t> &frame, std::string *error)
{
    auto all = DecodeAll({frame}, error);
    return all.empty() ? std::vector<uint8_t>() : all[0];
}

ZelVp9Hdr KeyHdr(ZelUint8 q)
{
    ZelVp9Hdr h;
    std::memset(&h, 0, sizeof h);
    h.frame_type = ZEL_VP9_KEY_FRAME;
    h.show_frame = 1;
    h.error_resilient_mode = 1;
    h.frameIsIntra = 1;
    h.color_space = ZEL_VP9_CS_BT_601;
    h.frame_parallel_decoding_mode = 1;
    h.base_q_idx = q;
    for (auto &p : h.segmentation_tree_probs) p = 255;
    for (auto &p : h.segmentation_pred_prob) p = 255;
    return h;
}

TEST(Vp9EncBlockSyntaxLibvpx, RandomKeyFramesDecodeToOurReconstruction)
{
    struct Case {
        ZelUint32 width, height, tileColsLog2;
        bool txSelect, noCountUpdate;
        ZelUint8 q, filterLevel, sharpness;
    } cases[] = {
        {200, 120, 0, true, false, 60, 0, 0},    {200, 120, 0, false, true, 90, 20, 3},   {1281, 721, 0, true, false, 40, 0, 0},
        {1281, 721, 1, false, false, 120, 36, 0}, {1281, 721, 2, true, true, 70, 63, 7},  {66, 34, 0, true, false, 30, 8, 1},
        {520, 200, 1, true, false, 50, 0, 0},    {1024, 64, 2, false, false, 100, 12, 5},
        // Lossless: 4x4 Walsh-Hadamard blocks, no transform mode coded.
        {200, 120, 0, true, false, 0, 0, 0},     {1281, 721, 1, false, true, 0, 0, 0},
    };
    ZelUint32 seed = 1;
    for (const Case &k : cases) {
        for (int rep = 0; rep < 2; ++rep, ++seed) {
            SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " tiles " << (1u << k.tileColsLog2) << " seed " << seed);
            std::mt19937 rng(seed);
            zeltest::Vp9SyntaxHarness x(k.width, k.height, k.tileColsLog2);
            x.layer.hdr = KeyHdr(k.q);
            if (k.filterLevel) ASSERT_TRUE(x.EnableLoopFilter(k.filterLevel, k.sharpness));
            zeltest::Vp9RandomFrame(x, rng, k.txSelect);
            ZelInt32 status;
            const std::vector<uint8_t> frame = x.Write(k.noCountUpdate, &status);
            ASSERT_EQ(status, 0);
            x.Reconstruct(nullptr);
            x.LoopFilter();
            std::string error;
            const std::vector<uint8_t> theirs = Decode(frame, &error);
            ASSERT_TRUE(error.empty()) << error;
            const std::vector<uint8_t> ours = x.Picture();
            ASSERT_EQ(theirs.size(), ours.size());
            EXPECT_EQ(Md5(theirs), Md5(ours));
        }
    }
}

ZelVp9Hdr InterHdr(ZelUint8 q, ZelUint8 filter, bool segments)
{
    ZelVp9Hdr h = KeyHdr(q);
    h.frame_type = ZEL_VP9_NON_KEY_FRAME;
    h.frameIsIntra = 0;
    h.refresh_frame_flags = 1;
    h.ref_frame_idx[0] = 0;
    h.ref_frame_idx[1] = 1;
    h.ref_frame_idx[2] = 2;
    h.interpolation_filter = filter;
    h.reference_mode = ZEL_VP9_SINGLE_REFERENCE;
    if (segments) zeltest::Vp9Segments(h);
    return h;
}

// A key frame and two inter frames, each predicted from the one before: every inter mode and
// sub-8x8 vectors, switchable and fixed filters, the background and reference segments, the loop
// filter, 1 to 4 tiles; error-resilient frames, and frames whose candidates include the previous
// frame's vectors and whose segment ids are predicted from the previous frame's.
TEST(Vp9EncBlockSyntaxLibvpx, RandomInterFramesDecodeToOurReconstruction)
{
    struct Case {
        ZelUint32 width, height, tileColsLog2;
        ZelUint8 filter;
        bool segments, txSelect;
        ZelUint8 filterLevel;
        bool errorResilient = true;
        bool lossless = false;
    } cases[] = {
        {200, 120, 0, ZEL_VP9_INTER_FILT_SWITCHABLE, false, true, 0}, {200, 120, 0, ZEL_VP9_INTER_FILT_EIGHTTAP, true, false, 24},
        {1281, 721, 2, ZEL_VP9_INTER_FILT_SWITCHABLE, true, true, 40}, {1281, 721, 1, ZEL_VP9_INTER_FILT_EIGHTTAP_SHARP, false, true, 0},
        {66, 34, 0, ZEL_VP9_INTER_FILT_SWITCHABLE, true, true, 16},    {1281, 721, 0, ZEL_VP9_INTER_FILT_EIGHTTAP_SMOOTH, true, true, 10},
        // Not error resilient: the previous frame's vectors are candidates too.
        {200, 120, 0, ZEL_VP9_INTER_FILT_SWITCHABLE, true, true, 20, false}, {1281, 721, 2, ZEL_VP9_INTER_FILT_SWITCHABLE, false, true, 0, false},
        {1281, 721, 1, ZEL_VP9_INTER_FILT_EIGHTTAP, true, true, 30, false},  {66, 34, 0, ZEL_VP9_INTER_FILT_SWITCHABLE, true, false, 0, false},
        // Lossless inter frames.
        {200, 120, 0, ZEL_VP9_INTER_FILT_SWITCHABLE, true, true, 0, true, true},
    };
    ZelUint32 seed = 100;
    // What the frames held: inter modes of whole blocks and of sub-8x8 ones, intra blocks of inter
    // frames, background and reference-segment blocks.
    ZelUint32 modes[4] = {}, subModes[4] = {}, intra = 0, background = 0, refSegment = 0;
    for (const Case &k : cases) {
        ++seed;
        SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " tiles " << (1u << k.tileColsLog2) << " seed " << seed);
        std::mt19937 rng(seed);
        std::vector<std::vector<uint8_t>> frames, ours;
        ZelVideoCodecImage ref{};
        bool haveRef = false;
        std::vector<ZelVp9MiInter> prevInter;
        std::vector<ZelUint8> prevSegmentIds;
        for (int f = 0; f < 3; ++f) {
            zeltest::Vp9SyntaxHarness x(k.width, k.height, k.tileColsLog2);
            x.layer.hdr = f == 0 ? KeyHdr(60) : InterHdr(k.lossless ? 0 : ZelUint8(50 + 20 * f), k.filter, k.segments);
            if (f > 0 && !k.errorResilient) {
                x.layer.hdr.error_resilient_mode = 0; // refresh_frame_context 0, frame-parallel 1
                x.prevInter = prevInter;
                // The second inter frame predicts its segment ids from the first one's.
                if (f == 2 && k.segments) {
                    x.layer.hdr.segmentation_temporal_update = 1;
                    for (auto &p : x.layer.hdr.segmentation_pred_prob) p = 128;
                    x.prevSegmentIds = prevSegmentIds;
                }
            }
            if (k.filterLevel) ASSERT_TRUE(x.EnableLoopFilter(ZelUint8(k.filterLevel + 4 * f), ZelUint8(f)));
            zeltest::Vp9RandomFrame(x, rng, k.txSelect);
            ZelInt32 status;
            frames.push_back(x.Write(false, &status));
            ASSERT_EQ(status, 0);
            x.Reconstruct(haveRef ? &ref : nullptr);
            x.LoopFilter();
            for (const auto &b : x.blocks) {
                if (f == 0) break;
                const ZelVp9Mi &m = x.MiAt(b.col, b.row);
                const bool sub = b.wLog2 < 3 || b.hLog2 < 3;
                if (m.y_modes[0] < ZEL_VP9_MAX_PRED) ++intra;
                else if (sub) ++subModes[m.y_modes[0] - ZEL_VP9_NEARESTMV];
                else ++modes[m.y_modes[0] - ZEL_VP9_NEARESTMV];
                background += m.segment_id == 1;
                refSegment += m.segment_id == 2 || m.segment_id == 3;
            }
            ours.push_back(x.Picture());
            if (haveRef) ZelVideoCodecImageDestruct(&ref);
            ASSERT_TRUE(haveRef = x.Reference(&ref));
            prevInter = x.inter;
            prevSegmentIds = x.SegmentIds();
        }
        ZelVideoCodecImageDestruct(&ref);
        std::string error;
        const auto theirs = DecodeAll(frames, &error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_EQ(theirs.size(), ours.size());
        for (ZelSizeT f = 0; f < ours.size(); ++f) EXPECT_EQ(Md5(theirs[f]), Md5(ours[f])) << "frame " << f;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_GT(modes[i], 20u) << "mode " << i;
        EXPECT_GT(subModes[i], 20u) << "sub-8x8 mode " << i;
    }
    EXPECT_GT(intra, 20u);
    EXPECT_GT(background, 20u);
    EXPECT_GT(refSegment, 20u);
}

// Frames that refresh and adapt their context: each frame starts from the slot the one before
// stored after backward adaptation of its counts, so libvpx's pictures equal ours only when both
// sides adapt alike (coefficients after a key frame and later, every other table of inter frames,
// with updates and without).
TEST(Vp9EncBlockSyntaxLibvpx, AdaptedContextsCarryFromFrameToFrame)
{
    struct Case {
        ZelUint32 width, height, tileColsLog2;
        bool noCountUpdate;
    } cases[] = {{200, 120, 0, false}, {1281, 721, 1, false}, {520, 200, 1, true}};
    ZelUint32 seed = 300;
    for (const Case &k : cases) {
        ++seed;
        SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " seed " << seed);
        std::mt19937 rng(seed);
        std::vector<std::vector<uint8_t>> frames, ours;
        ZelVideoCodecImage ref{};
        bool haveRef = false;
        std::vector<ZelVp9MiInter> prevInter;
        ZelVp9FrameContext slot = ZelVp9DefaultFrameContext;
        ZelUint8 lastFrameType = ZEL_VP9_KEY_FRAME;
        for (int f = 0; f < 4; ++f) {
            zeltest::Vp9SyntaxHarness x(k.width, k.height, k.tileColsLog2);
            x.layer.hdr = f == 0 ? KeyHdr(60) : InterHdr(ZelUint8(60 + 10 * f), ZEL_VP9_INTER_FILT_SWITCHABLE, f == 2);
            x.layer.hdr.error_resilient_mode = 0;
            x.layer.hdr.refresh_frame_context = 1;
            x.layer.hdr.frame_parallel_decoding_mode = 0;
            if (f > 0) x.prevInter = prevInter;
            x.startContext = slot;
            zeltest::Vp9RandomFrame(x, rng, true);
            ZelInt32 status;
            frames.push_back(x.Write(k.noCountUpdate, &status));
            ASSERT_EQ(status, 0);
            const ZelVp9Counts counts = x.DecoderCounts();
            ZelVp9AdaptProbs_(&slot, &x.fc, &counts, &x.layer.hdr, lastFrameType);
            lastFrameType = x.layer.hdr.frame_type;
            x.Reconstruct(haveRef ? &ref : nullptr);
            ours.push_back(x.Picture());
            if (haveRef) ZelVideoCodecImageDestruct(&ref);
            ASSERT_TRUE(haveRef = x.Reference(&ref));
            prevInter = x.inter;
        }
        ZelVideoCodecImageDestruct(&ref);
        EXPECT_NE(0, std::memcmp(&slot, &ZelVp9DefaultFrameContext, sizeof slot));
        std::string error;
        const auto theirs = DecodeAll(frames, &error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_EQ(theirs.size(), ours.size());
        for (ZelSizeT f = 0; f < ours.size(); ++f) EXPECT_EQ(Md5(theirs[f]), Md5(ours[f])) << "frame " << f;
    }
}

// ---- The count pass's token store, replayed by the writer ----------------------------------------

struct StoreCase {
    ZelUint32 width, height, tileColsLog2;
    ZelUint8 q;
    bool txSelect, inter, dense;
};

// The case's frame in a fresh harness (the same frame for the same seed).
void StoreCaseFrame(zeltest::Vp9SyntaxHarness &x, const StoreCase &k, ZelUint32 seed)
{
    std::mt19937 rng(seed);
    x.layer.hdr = k.inter ? InterHdr(k.q, ZEL_VP9_INTER_FILT_SWITCHABLE, true) : KeyHdr(k.q);
    x.denseLevels = k.dense;
    zeltest::Vp9RandomFrame(x, rng, k.txSelect);
}

// Each frame written twice, from the levels and from the count pass's store, bit for bit the same
// at full room and at room that runs out part way; the writer consumes exactly the stored words,
// and each superblock's stored bound is the one the writer's own walk gives. Over the table every
// token of every transform size, ends of block and blocks coded up to their last position, and
// skipped blocks occur. A store left from an earlier count is not replayed: after the levels
// change, a write without a count pass codes the new levels.
TEST(Vp9EncTokenStore, ReplayedTilesEqualTheDirectWriter)
{
    const StoreCase cases[] = {
        {200, 120, 0, 60, true, false, false},  {200, 120, 0, 0, true, false, true},    {1281, 721, 2, 40, true, false, true},
        {1281, 721, 1, 120, false, true, true}, {66, 34, 0, 30, true, true, false},     {520, 200, 1, 255, true, true, true},
        {64, 64, 0, 1, false, false, true},     {1281, 721, 0, 90, true, true, false},
    };
    ZelUint64 tokens[4][12] = {};
    ZelUint32 skipped = 0, seed = 700;
    for (const StoreCase &k : cases) {
        ++seed;
        SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " tiles " << (1u << k.tileColsLog2) << " q " << int(k.q)
                                        << (k.inter ? " inter" : " key") << (k.dense ? " dense" : "") << " seed " << seed);
        ZelLedgerAllocator ledger; // outlives the stores
        zeltest::Vp9SyntaxHarness direct(k.width, k.height, k.tileColsLog2), replayed(k.width, k.height, k.tileColsLog2);
        StoreCaseFrame(direct, k, seed);
        StoreCaseFrame(replayed, k, seed);
        replayed.UseTokenStores(ledger);
        ZelUint32 boundsChecked = 0;
        replayed.beforeWriteSb = [&](const ZelVp9EncTile &tile) {
            const ZelVp9EncTokenStore *s = static_cast<const ZelVp9EncTokenStore *>(tile.tokenStore);
            ASSERT_TRUE(s->filled);
            ASSERT_LE(s->readPos + 3, s->length);
            EXPECT_EQ(s->words[s->readPos], ZelUint16(tile.sbIdx));
            const ZelUint32 stored = ZelUint32(s->words[s->readPos + 1]) | ZelUint32(s->words[s->readPos + 2]) << 16;
            EXPECT_EQ(stored, ZelVp9SbWriteBound_(&replayed.layer, &tile));
            ++boundsChecked;
        };
        ZelInt32 s1, s2;
        const std::vector<uint8_t> a = direct.Write(false, &s1);
        const std::vector<uint8_t> b = replayed.Write(false, &s2);
        ASSERT_EQ(s1, 0);
        ASSERT_EQ(s2, 0);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_TRUE(a == b);
        EXPECT_EQ(std::memcmp(&direct.counts, &replayed.counts, sizeof direct.counts), 0); // the header's and adaptation's
        {
            // The model's coefficient counts, as the pass without a store counts them one by one,
            // are the ones set from the token counts.
            zeltest::Vp9SyntaxHarness counted(k.width, k.height, k.tileColsLog2);
            StoreCaseFrame(counted, k, seed);
            counted.Count(false);
            ZelVp9EncCounts modelled = counted.counts;
            ZelVp9EncCountsModelCoefs_(&modelled);
            EXPECT_EQ(std::memcmp(&counted.counts, &modelled, sizeof modelled), 0);
        }
        EXPECT_EQ(boundsChecked, direct.sbCols * direct.sbRows);
        for (const ZelVp9EncTokenStore &s : replayed.tokenStores) {
            EXPECT_GT(s.length, 0u);
            EXPECT_EQ(s.readPos, s.length);
            EXPECT_FALSE(s.filled);
        }
        for (int tx = 0; tx < 4; ++tx)
            for (int t = 0; t < 12; ++t)
                for (const auto &p : direct.counts.coefTokens[tx])
                    for (const auto &r : p)
                        for (const auto &band : r)
                            for (const auto &ctx : band) tokens[tx][t] += ctx[t];
        for (const auto &blk : direct.blocks) skipped += direct.MiAt(blk.col, blk.row).skip;
        // Room running out part way: the same superblock refused.
        replayed.beforeWriteSb = nullptr;
        for (ZelSizeT room : {a.size() / 3, a.size() * 3 / 4, a.size() + 16}) {
            SCOPED_TRACE(testing::Message() << "room " << room);
            ZelInt32 r1, r2;
            const std::vector<uint8_t> c = direct.Write(false, &r1, room), d = replayed.Write(false, &r2, room);
            EXPECT_EQ(r1, r2);
            EXPECT_TRUE(c == d);
        }
        // New levels (signs turned) written without a count pass: coded from the levels by both.
        for (auto *x : {&direct, &replayed})
            for (ZelUint32 sb = 0; sb < x->sbCols * x->sbRows; ++sb)
                for (ZelUint32 i = 0; i < ZEL_VP9_SB_COUNT_Y; ++i) {
                    ZelInt16 &v = x->store[ZelSizeT(sb) * ZEL_VP9_SB_COEF_VALUES + i];
                    v = ZelInt16(-v);
                }
        const std::vector<uint8_t> e = direct.Write(false, &s1, 0, false), f = replayed.Write(false, &s2, 0, false);
        ASSERT_EQ(s1, 0);
        ASSERT_EQ(s2, 0);
        EXPECT_TRUE(e == f);
        EXPECT_FALSE(e == a);
        replayed.DropTokenStores();
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
    for (int tx = 0; tx < 4; ++tx)
        for (int t = 0; t < 12; ++t) EXPECT_GT(tokens[tx][t], 0u) << "transform size " << tx << " token " << t;
    EXPECT_GT(skipped, 50u);
}

// The store grows with the tile; a refused growth (the first or a later one) leaves the tile to be
// coded from its levels, the same stream, and nothing held once the store is gone.
TEST(Vp9EncTokenStore, ARefusedGrowthWritesTheSameStreamFromTheLevels)
{
    const StoreCase k{1281, 721, 0, 40, true, false, true};
    zeltest::Vp9SyntaxHarness direct(k.width, k.height, k.tileColsLog2);
    StoreCaseFrame(direct, k, 9);
    ZelInt32 status;
    const std::vector<uint8_t> a = direct.Write(false, &status);
    ASSERT_EQ(status, 0);
    std::size_t growths = 0;
    {
        ZelLedgerAllocator ledger;
        zeltest::Vp9SyntaxHarness x(k.width, k.height, k.tileColsLog2);
        StoreCaseFrame(x, k, 9);
        x.UseTokenStores(ledger);
        EXPECT_TRUE(x.Write(false, &status) == a);
        EXPECT_EQ(x.tokenStores[0].readPos, x.tokenStores[0].length);
        growths = ledger.requests();
        x.DropTokenStores();
    }
    ASSERT_GE(growths, 3u); // the first store and two growths at least
    for (std::size_t refused : {std::size_t(1), std::size_t(2), growths}) {
        SCOPED_TRACE(testing::Message() << "request " << refused << " of " << growths << " refused");
        ZelLedgerAllocator ledger;
        ledger.refuseNth(refused);
        zeltest::Vp9SyntaxHarness x(k.width, k.height, k.tileColsLog2);
        StoreCaseFrame(x, k, 9);
        x.UseTokenStores(ledger);
        const std::vector<uint8_t> b = x.Write(false, &status);
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(a == b);
        EXPECT_EQ(ledger.refusals(), 1u);
        EXPECT_EQ(x.tokenStores[0].readPos, 0u); // nothing replayed
        x.DropTokenStores();
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

} // namespace
} // namespace vp9_enc_block_syntax_test
