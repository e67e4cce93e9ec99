// Uncompressed header writer: headers of every kind the encoder writes (key, hidden intra-only,
// inter with and without intraOnly, error-resilient, shown existing; loop-filter deltas, quantiser
// deltas, segmentation, tile layouts) read back field by field by our header reader and, for the
// frames that carry a size, by libvpx's stream peek; random headers of every kind read back; the
// first bytes of a shown key frame and the bits of single fields; the broken stream choices that
// stop the process; whole key frames of these headers and our boolean encoder, in one and in two
// tile columns, that libvpx decodes to mid-grey, and inter frames after them whose refreshed slots
// libvpx reports back; the buffer that cannot hold a header refused.
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSyntax.h"

#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecHdr.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCabac.h"
#include "common/ZelAssertionRegex.h"

namespace vp9_enc_syntax_test {
namespace {

// The header the layer coder starts from: profile 0, error resilient, no context refresh or
// adaptation, context 0.
ZelVp9Hdr BaseHdr()
{
    // The header starts from all zero bits, so a field no test sets goes out as 0 or "off". Each
    // test then changes just what it needs. The base is a shown key frame, and turning it into
    // another kind means changing frame_type and, for an inter frame, frameIsIntra with it.
    ZelVp9Hdr h;
    std::memset(&h, 0, sizeof h);
    h.frame_type = ZEL_VP9_KEY_FRAME;
    h.show_frame = 1;
    h.error_resilient_mode = 1;
    h.frameIsIntra = 1;
    h.color_space = ZEL_VP9_CS_BT_601;
    h.frame_parallel_decoding_mode = 1;
    h.base_q_idx = 150;
    h.loop_filter_level = 10;
    h.loop_filter_sharpness = 2;
    // An easily recognised value with four different digits, which the tests look for in the last
    // 16 bits of a header.
    h.header_size_in_bytes = 0x1234;
    // A probability of 255 is the one the header sends as a single 0 bit, so with these defaults a
    // segmentation map costs the fewest bits. A test that sets one entry can then see just that
    // entry in full.
    for (auto &row : h.segmentation_tree_probs) row = 255;
    for (auto &row : h.segmentation_pred_prob) row = 255;
    return h;
}

ZelVp9EncSLyrData Layer(ZelUint32 width, ZelUint32 height, int tileColsLog2 = -1)
{
    ZelVp9EncSLyrData l;
    std::memset(static_cast<void *>(&l), 0, sizeof l);
    l.frameWidth = l.renderWidth = width;
    l.frameHeight = l.renderHeight = height;
    // Superblocks are counted rounded up: 1280 pixels give 20, 1281 give 21.
    l.sb64Cols = ZelUint16((width + 63) / 64);
    // The bounds depend on sb64Cols, so it has to be set first. At 1280 pixels they are 0 and 2,
    // at 176 pixels both are 0.
    ZelVp9GetTileColBounds_(&l.minLog2TileCols, &l.maxLog2TileCols, l.sb64Cols);
    // A negative argument selects the smallest legal layout. Any other value is stored unchecked,
    // so the caller must keep it within the bounds if the header is to be read back.
    l.tile_cols_log2 = tileColsLog2 < 0 ? l.minLog2TileCols : ZelUint8(tileColsLog2);
    return l;
}

// One written header: its bytes cut to the last one in use, and its exact length in bits, which
// need not be a multiple of 8.
struct Written {
    std::vector<uint8_t> bytes;
    ZelUint32 bits;
};

Written Write(const ZelVp9Hdr &h, const ZelVp9EncSLyrData &l, bool intraOnly)
{
    Written w;
    // The fill is not zero, so a bit the writer fails to clear shows up as a wrong value instead
    // of passing for a 0. The size is above the least the writer accepts, the longest header plus
    // the slack, so the refusal tested further down cannot occur here.
    w.bytes.assign(ZEL_VP9_UNCOMPRESSED_HDR_MAX_BYTES + ZEL_VP9_BITWRITER_SLACK + 8, 0xEE);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, w.bytes.data(), ZelUint(w.bytes.size()), 0);
    EXPECT_EQ(ZelVp9HdrWriteUncompressedHdr_(&h, &l, &bs, intraOnly), ZEL_VP9_STATUS_Ok);
    w.bits = ZelUint32(bs.bitPos);
    EXPECT_LE(bs.bytePos + 1, ZEL_VP9_UNCOMPRESSED_HDR_MAX_BYTES);
    // Rounds the bits up to whole bytes: 8 bits keep one byte, 9 keep two. Bits of the last byte
    // beyond the count are not part of the header.
    w.bytes.resize((w.bits + 7) / 8);
    return w;
}

std::string Bits(const std::vector<uint8_t> &b, ZelUint32 pos, ZelUint32 n)
{
    // Bits are numbered from the top of each byte, as VP9 sends them: bit 0 is the 0x80 of byte 0,
    // and bit 36 is the 0x08 of byte 4. There is no bounds check, so pos + n must stay within the
    // bytes.
    std::string s;
    for (ZelUint32 i = pos; i < pos + n; ++i) s += (b[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return s;
}

std::string Field(ZelUint32 v, ZelUint32 n)
{
    // Gives v as n binary digits, highest first, to compare with what Bits returns. The loop
    // condition has already lowered n when the shift uses it: for v = 5 and n = 4 the shifts are
    // 3, 2, 1, 0 and the result is "0101". Digits of v above n are dropped.
    std::string s;
    while (n-- > 0) s += (v >> n) & 1 ? '1' : '0';
    return s;
}

// What our reader made of a header: its status, the fields, and the sizes and tile layout, which
// it reports apart from the fields. Everything but the status means something only when the status
// is Ok.
struct Read {
    ZelInt32 status;
    ZelVp9Hdr hdr;
    ZelVp9DecFrameSize size;
};

// Reference slots of 320x180 pictures, for the sizes inter frames take from their references.
Read ReadBack(std::vector<uint8_t> bytes)
{
    Read r;
    std::memset(&r, 0, sizeof r);
    // The argument is a copy, so the caller's bytes keep their length. The zero bytes leave
    // readable data behind the last header bit. The growth must come before data() is taken below,
    // since it may move the storage.
    bytes.resize(bytes.size() + 8, 0);
    ZelBitstream reader;
    ZelBitstreamConstruct(&reader, bytes.data(), ZelUint(bytes.size()), 0);
    reader.size = ZelUint(bytes.size());
    ZelVp9DecRefSlotInfo slots[8];
    // All eight slots hold the same size, so an inter frame gets 320x180 whichever slot its
    // ref_frame_idx picks.
    for (auto &s : slots) s = {1, 320, 180};
    r.status = ZelVp9HdrReadUncompressedHdr_(&r.hdr, &r.size, &reader, slots);
    return r;
}

TEST(ZelVp9EncSyntax, ShownKeyFrameStartsWithMarkerAndSyncCode)
{
    ZelVp9Hdr h = BaseHdr();
    // With error resilience off the last bit of the first byte is 0. The byte is then 10 (marker),
    // 00 (profile), 0 (no existing frame), 0 (key frame), 1 (shown), 0 (not resilient), which is
    // 0x82.
    h.error_resilient_mode = 0;
    h.frame_parallel_decoding_mode = 0;
    const Written w = Write(h, Layer(1280, 720), false);
    // The checks below read bits up to 67, which lie in nine bytes, and index the first four bytes
    // directly.
    ASSERT_GE(w.bytes.size(), 7u);
    EXPECT_EQ(w.bytes[0], 0x82);
    EXPECT_EQ(w.bytes[1], 0x49);
    EXPECT_EQ(w.bytes[2], 0x83);
    EXPECT_EQ(w.bytes[3], 0x42);
    // BT.601 in three bits, studio range, then the width minus one.
    EXPECT_EQ(Bits(w.bytes, 32, 4), "0010");
    EXPECT_EQ(Bits(w.bytes, 36, 16), Field(1279, 16));
    EXPECT_EQ(Bits(w.bytes, 52, 16), Field(719, 16));
}

// Every header kind read back by our reader, with the stream's fixed choices on each, and by
// libvpx where the frame carries its size.
TEST(ZelVp9EncSyntax, HeadersReadBackByOurReaderAndLibvpx)
{
    struct Case {
        const char *name;
        ZelUint32 width, height;
        // -1 takes the smallest legal number of columns for the width.
        int tileColsLog2;
        ZelUint8 tileRowsLog2;
        // Passed on to the writer and not a field of the header. On an inter frame it makes the
        // writer send the frame's own size instead of taking it from a reference. The hidden
        // intra-only case leaves it false, because there frameIsIntra already brings the size.
        bool intraOnly;
        std::function<void(ZelVp9Hdr &)> edit;
    };
    // Turns the base into an inter frame. The three references use different slots, 2, 0 and 7, so
    // a swapped index is noticed, and only one sign bias is set for the same reason. Refresh flags
    // 0x05 stand for slots 0 and 2.
    auto inter = [](ZelVp9Hdr &h) {
        h.frame_type = ZEL_VP9_NON_KEY_FRAME;
        h.frameIsIntra = 0;
        h.refresh_frame_flags = 0x05;
        h.ref_frame_idx[0] = 2;
        h.ref_frame_idx[1] = 0;
        h.ref_frame_idx[2] = 7;
        h.ref_frame_sign_bias[2] = 1;
        h.interpolation_filter = ZEL_VP9_INTER_FILT_SWITCHABLE;
    };
    const Case cases[] = {
        {"key, error resilient", 176, 144, -1, 0, false, [](ZelVp9Hdr &) {}},
        {"key, not error resilient", 1281, 721, -1, 0, false,
         [](ZelVp9Hdr &h) {
             h.error_resilient_mode = 0;
             // Allowed only together with the line above: the writer insists on
             // frame_parallel_decoding_mode 1 while the frame is error resilient.
             h.frame_parallel_decoding_mode = 0;
         }},
        {"key, full range, two tile columns", 1280, 720, 1, 0, false, [](ZelVp9Hdr &h) { h.color_range = 1; }},
        {"key, most tile columns, four tile rows", 4096, 2160, 4, 2, false, [](ZelVp9Hdr &) {}},
        {"key, one tile row more", 1920, 1080, 2, 1, false, [](ZelVp9Hdr &) {}},
        {"inter, switchable filter", 320, 180, -1, 0, false, inter},
        {"inter, fixed filter and high precision", 320, 180, -1, 0, false,
         [&](ZelVp9Hdr &h) {
             inter(h);
             h.interpolation_filter = 2;
             h.allow_high_precision_mv = 1;
         }},
        {"inter, not error resilient", 320, 180, -1, 0, false,
         [&](ZelVp9Hdr &h) {
             inter(h);
             // With error resilience off the sign biases survive in the reader, so this is the
             // case in which the loop below compares them.
             h.error_resilient_mode = 0;
             h.frame_parallel_decoding_mode = 0;
         }},
        {"inter from the lower layer", 640, 360, -1, 0, true, inter},
        {"hidden intra-only", 640, 360, -1, 0, false,
         [](ZelVp9Hdr &h) {
             h.frame_type = ZEL_VP9_NON_KEY_FRAME;
             // The frame has to be hidden: VP9 sends the intra-only bit just for frames that are
             // not shown. frameIsIntra stays 1 from the base header, and that is what separates
             // this case from an inter frame.
             h.show_frame = 0;
             h.refresh_frame_flags = 0x81;
         }},
        {"loop-filter deltas", 320, 180, -1, 0, false,
         [](ZelVp9Hdr &h) {
             h.loop_filter_delta_enabled = 1;
             h.loop_filter_delta_update = 1;
             h.update_ref_delta = 1;
             h.update_mode_delta = 1;
             // A delta has six bits of magnitude and a sign, so -63 here and 63 below are the two
             // ends of the range. The 0 and the small values of both signs check the middle.
             const ZelInt8 ref[4] = {1, 0, -1, -63};
             std::memcpy(h.loop_filter_ref_deltas, ref, 4);
             h.loop_filter_mode_deltas[0] = 63;
             h.loop_filter_mode_deltas[1] = -5;
         }},
        {"quantiser deltas", 320, 180, -1, 0, false,
         [](ZelVp9Hdr &h) {
             h.base_q_idx = 255;
             // These deltas have four bits of magnitude and a sign, so -15 and 15 are the limits.
             h.delta_q_y_dc = -15;
             h.delta_q_uv_dc = 15;
             h.delta_q_uv_ac = -1;
         }},
        {"segmentation", 320, 180, -1, 0, false,
         [&](ZelVp9Hdr &h) {
             inter(h);
             h.segmentation_enabled = 1;
             h.segmentation_update_map = 1;
             // The 255 entries take the one-bit form and the others the form with eight more bits.
             // Mixing them shows that writer and reader stay in step when the length changes from
             // entry to entry.
             const ZelUint8 tree[7] = {255, 1, 200, 128, 255, 7, 254};
             std::memcpy(h.segmentation_tree_probs, tree, 7);
             h.segmentation_temporal_update = 1;
             h.segmentation_pred_prob[1] = 90;
             h.segmentation_update_data = 1;
             h.segmentation_abs_or_delta_update = 1;
             h.feature_enabled[0][0] = 1;
             // Each of the four features is switched on in a different segment, the first three at
             // the largest magnitude they can carry: 255, 63 and 3. The fourth has no value to
             // send, so its feature_value stays 0.
             h.feature_value[0][0] = -255;
             h.feature_enabled[3][1] = 1;
             h.feature_value[3][1] = 63;
             h.feature_enabled[5][2] = 1;
             h.feature_value[5][2] = 3;
             h.feature_enabled[7][3] = 1;
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ZelVp9Hdr h = BaseHdr();
        k.edit(h);
        ZelVp9EncSLyrData l = Layer(k.width, k.height, k.tileColsLog2);
        l.tile_rows_log2 = k.tileRowsLog2;
        const Written w = Write(h, l, k.intraOnly);
        // header_size_in_bytes ends the header.
        EXPECT_EQ(Bits(w.bytes, w.bits - 16, 16), Field(0x1234, 16));

        const Read r = ReadBack(w.bytes);
        // An assertion and not an expectation, because the fields of a header that was not read
        // are of no use to the checks below.
        ASSERT_EQ(r.status, ZEL_VP9_STATUS_Ok);
        const ZelVp9Hdr &g = r.hdr;
        EXPECT_EQ(g.profile, 0);
        EXPECT_EQ(g.show_existing_frame, 0);
        EXPECT_EQ(g.refresh_frame_context, 0);
        EXPECT_EQ(g.frame_context_idx, 0);
        EXPECT_EQ(g.reset_frame_context, 0);
        EXPECT_EQ(g.frame_type, h.frame_type);
        EXPECT_EQ(g.show_frame, h.show_frame);
        EXPECT_EQ(g.error_resilient_mode, h.error_resilient_mode);
        EXPECT_EQ(g.frame_parallel_decoding_mode, h.frame_parallel_decoding_mode);
        EXPECT_EQ(g.frameIsIntra, h.frameIsIntra);
        // A key frame sends no refresh flags: h still holds 0 here, while the reader reports 0xFF
        // because such a frame replaces all eight slots. Colour, on the other hand, is sent by key
        // frames and not by the other frames of this profile.
        if (h.frame_type == ZEL_VP9_KEY_FRAME) {
            EXPECT_EQ(g.color_space, h.color_space);
            EXPECT_EQ(g.color_range, h.color_range);
            EXPECT_EQ(g.refresh_frame_flags, 0xFF);
        } else {
            EXPECT_EQ(g.refresh_frame_flags, h.refresh_frame_flags);
        }
        if (!h.frameIsIntra) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(g.ref_frame_idx[i], h.ref_frame_idx[i]);
            // An error-resilient frame starts from cleared sign biases whatever it sends.
            if (!h.error_resilient_mode)
                for (int i = 1; i < 4; ++i) EXPECT_EQ(g.ref_frame_sign_bias[i], h.ref_frame_sign_bias[i]);
            EXPECT_EQ(g.allow_high_precision_mv, h.allow_high_precision_mv);
            EXPECT_EQ(g.interpolation_filter, h.interpolation_filter);
        }
        // An inter frame without intraOnly takes LAST's size (320x180 here).
        const bool ownSize = h.frameIsIntra || k.intraOnly;
        // The inter cases without intraOnly are 320x180 themselves. Writer and reader therefore
        // work out the same tile bounds, though the header holds no size.
        EXPECT_EQ(r.size.width, ownSize ? k.width : 320u);
        EXPECT_EQ(r.size.height, ownSize ? k.height : 180u);
        EXPECT_EQ(r.size.renderWidth, r.size.width);
        EXPECT_EQ(r.size.renderHeight, r.size.height);
        if (ownSize) {
            EXPECT_EQ(r.size.tile_cols_log2, l.tile_cols_log2);
            EXPECT_EQ(r.size.tile_rows_log2, l.tile_rows_log2);
        }
        EXPECT_EQ(g.loop_filter_level, h.loop_filter_level);
        EXPECT_EQ(g.loop_filter_sharpness, h.loop_filter_sharpness);
        EXPECT_EQ(g.loop_filter_delta_enabled, h.loop_filter_delta_enabled);
        // Without an update the deltas in h are not sent, so the reader's need not equal them.
        if (h.loop_filter_delta_update) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(g.loop_filter_ref_deltas[i], h.loop_filter_ref_deltas[i]);
            for (int i = 0; i < 2; ++i) EXPECT_EQ(g.loop_filter_mode_deltas[i], h.loop_filter_mode_deltas[i]);
        }
        EXPECT_EQ(g.base_q_idx, h.base_q_idx);
        EXPECT_EQ(g.delta_q_y_dc, h.delta_q_y_dc);
        EXPECT_EQ(g.delta_q_uv_dc, h.delta_q_uv_dc);
        EXPECT_EQ(g.delta_q_uv_ac, h.delta_q_uv_ac);
        EXPECT_EQ(g.segmentation_enabled, h.segmentation_enabled);
        // The segmentation case sends the tree, the prediction probabilities and the features, so
        // whole arrays can be compared. That includes entries left at 255 and features left off,
        // which must come back as 255 and 0.
        if (h.segmentation_enabled) {
            EXPECT_EQ(0, std::memcmp(g.segmentation_tree_probs, h.segmentation_tree_probs, 7));
            EXPECT_EQ(0, std::memcmp(g.segmentation_pred_prob, h.segmentation_pred_prob, 3));
            EXPECT_EQ(g.segmentation_abs_or_delta_update, h.segmentation_abs_or_delta_update);
            for (int s = 0; s < ZEL_VP9_MAX_SEGMENTS; ++s)
                for (int f = 0; f < ZEL_VP9_SEG_LVL_MAX; ++f) {
                    EXPECT_EQ(g.feature_enabled[s][f], h.feature_enabled[s][f]) << s << " " << f;
                    EXPECT_EQ(g.feature_value[s][f], h.feature_value[s][f]) << s << " " << f;
                }
        }
        EXPECT_EQ(g.header_size_in_bytes, 0x1234);

        if (ownSize) {
            vpx_codec_stream_info_t si;
            std::memset(&si, 0, sizeof si);
            // libvpx refuses the call unless sz holds the size of the structure, so it must be set
            // after the clearing and before the peek.
            si.sz = sizeof si;
            std::vector<uint8_t> unit = w.bytes;
            // Zero bytes stand where the rest of a frame would follow, since the unit otherwise
            // ends with the uncompressed header.
            unit.resize(unit.size() + 16, 0);
            // The peek finds a size in key frames and in hidden intra-only frames. A shown inter
            // frame written with intraOnly has its own size too, but libvpx does not look for it
            // there, so that case is left out.
            if (h.frame_type == ZEL_VP9_KEY_FRAME || !h.show_frame) {
                ASSERT_EQ(vpx_codec_peek_stream_info(vpx_codec_vp9_dx(), unit.data(), unsigned(unit.size()), &si), VPX_CODEC_OK);
                EXPECT_EQ(si.w, k.width);
                EXPECT_EQ(si.h, k.height);
                EXPECT_EQ(si.is_kf, h.frame_type == ZEL_VP9_KEY_FRAME ? 1u : 0u);
            }
        }
    }
}

// Random headers of every kind the writer accepts, each read back with every field it sends.
TEST(ZelVp9EncSyntax, RandomHeadersReadBack)
{
    // The seed is fixed and mt19937 gives the same numbers everywhere, so the round number in the
    // trace is enough to find a failing header again. Adding, removing or moving a pick changes
    // all later headers.
    std::mt19937 rng(1560);
    // Gives 0 to n - 1; n must not be 0.
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        ZelVp9Hdr h = BaseHdr();
        const unsigned kind = pick(4); // key, inter, inter from the lower layer, hidden intra-only
        const bool intraOnly = kind == 2;
        h.error_resilient_mode = ZelUint8(pick(2));
        // An error-resilient frame must have refresh_frame_context 0 and
        // frame_parallel_decoding_mode 1, or the writer stops the process. The mode is therefore
        // drawn first and these two follow from it.
        h.refresh_frame_context = h.error_resilient_mode ? 0 : ZelUint8(pick(2));
        h.frame_parallel_decoding_mode = h.error_resilient_mode ? 1 : ZelUint8(pick(2));
        if (kind != 0) {
            h.frame_type = ZEL_VP9_NON_KEY_FRAME;
            h.refresh_frame_flags = ZelUint8(pick(256));
        } else {
            // Draws 0 to 6. The last three-bit value, 7, means RGB, which profile 0 cannot carry.
            h.color_space = ZelUint8(pick(7));
            h.color_range = ZelUint8(pick(2));
        }
        if (kind == 1 || kind == 2) {
            h.frameIsIntra = 0;
            for (auto &r : h.ref_frame_idx) r = ZelUint8(pick(8));
            // Index 0 belongs to intra prediction and has no sign bias to send, so the references
            // are entries 1 to 3.
            for (int i = 1; i < 4; ++i) h.ref_frame_sign_bias[i] = ZelUint8(pick(2));
            h.allow_high_precision_mv = ZelUint8(pick(2));
            // Draws 0 to 4, where 4 is the switchable filter and the others are fixed ones.
            h.interpolation_filter = ZelUint8(pick(5));
            h.show_frame = ZelUint8(pick(2)); // a hidden inter frame sends intra_only 0
        }
        if (kind == 3) h.show_frame = 0;
        h.loop_filter_level = ZelUint8(pick(64));
        h.loop_filter_sharpness = ZelUint8(pick(8));
        h.loop_filter_delta_enabled = ZelUint8(pick(2));
        h.loop_filter_delta_update = ZelUint8(pick(2));
        h.update_ref_delta = ZelUint8(pick(2));
        h.update_mode_delta = ZelUint8(pick(2));
        // pick(127) gives 0 to 126, so the delta runs from -63 to 63. The quantiser deltas below
        // work the same way: 0 to 30 less 15 is -15 to 15.
        for (auto &d : h.loop_filter_ref_deltas) d = ZelInt8(int(pick(127)) - 63);
        for (auto &d : h.loop_filter_mode_deltas) d = ZelInt8(int(pick(127)) - 63);
        h.base_q_idx = ZelUint8(pick(256));
        h.delta_q_y_dc = ZelInt8(int(pick(31)) - 15);
        h.delta_q_uv_dc = ZelInt8(int(pick(31)) - 15);
        h.delta_q_uv_ac = ZelInt8(int(pick(31)) - 15);
        h.segmentation_enabled = ZelUint8(pick(2));
        h.segmentation_update_map = ZelUint8(pick(2));
        // About half the probabilities are 255, so the short form turns up often. The others run
        // from 1 to 255, because 0 is not a valid probability.
        for (auto &p : h.segmentation_tree_probs) p = ZelUint8(pick(2) ? 255 : 1 + pick(255));
        h.segmentation_temporal_update = ZelUint8(pick(2));
        for (auto &p : h.segmentation_pred_prob) p = ZelUint8(pick(2) ? 255 : 1 + pick(255));
        h.segmentation_update_data = ZelUint8(pick(2));
        h.segmentation_abs_or_delta_update = ZelUint8(pick(2));
        // The largest magnitude of each feature, in the order of the second index of
        // feature_value.
        static const int kMax[4] = {255, 63, 3, 0};
        for (int sgm = 0; sgm < ZEL_VP9_MAX_SEGMENTS; ++sgm)
            for (int f = 0; f < ZEL_VP9_SEG_LVL_MAX; ++f) {
                h.feature_enabled[sgm][f] = ZelUint8(pick(2));
                // For the first feature pick(511) gives 0 to 510, and less 255 that is -255 to
                // 255. The last feature has a maximum of 0, so pick(1) leaves 0. A feature that is
                // off keeps the value 0, which is what the comparison of the whole table further
                // down relies on.
                const int v = h.feature_enabled[sgm][f] ? int(pick(unsigned(2 * kMax[f] + 1))) - kMax[f] : 0;
                // The third feature is sent without a sign, so -3 becomes 3. The others keep
                // theirs.
                h.feature_value[sgm][f] = ZelInt16(f == 2 ? std::abs(v) : v);
            }
        h.header_size_in_bytes = ZelUint16(pick(65536));
        // An inter frame takes LAST's size, 320x180 in the reader's slots, and its tile bounds.
        const ZelUint32 width = kind == 1 ? 320 : 1 + pick(4096), height = kind == 1 ? 180 : 1 + pick(2304);
        ZelVp9EncSLyrData l = Layer(width, height);
        // Any legal value from the minimum to the maximum, both included. The added 1 also keeps
        // the argument of pick above 0 when the two bounds are equal.
        l.tile_cols_log2 = ZelUint8(l.minLog2TileCols + pick(l.maxLog2TileCols - l.minLog2TileCols + 1u));
        l.tile_rows_log2 = ZelUint8(pick(3));

        const Written w = Write(h, l, intraOnly);
        const Read r = ReadBack(w.bytes);
        ASSERT_EQ(r.status, ZEL_VP9_STATUS_Ok);
        const ZelVp9Hdr &g = r.hdr;
        // These four fields decide which others are in the header, so a mismatch ends the test at
        // once instead of causing a string of errors that follow from it.
        ASSERT_EQ(g.frame_type, h.frame_type);
        ASSERT_EQ(g.show_frame, h.show_frame);
        ASSERT_EQ(g.frameIsIntra, h.frameIsIntra);
        ASSERT_EQ(g.error_resilient_mode, h.error_resilient_mode);
        EXPECT_EQ(g.refresh_frame_context, h.refresh_frame_context);
        EXPECT_EQ(g.frame_parallel_decoding_mode, h.frame_parallel_decoding_mode);
        EXPECT_EQ(g.refresh_frame_flags, kind == 0 ? 0xFF : h.refresh_frame_flags);
        if (kind == 0) {
            EXPECT_EQ(g.color_space, h.color_space);
            EXPECT_EQ(g.color_range, h.color_range);
        }
        if (!h.frameIsIntra) {
            EXPECT_EQ(0, std::memcmp(g.ref_frame_idx, h.ref_frame_idx, 3));
            EXPECT_EQ(g.allow_high_precision_mv, h.allow_high_precision_mv);
            EXPECT_EQ(g.interpolation_filter, h.interpolation_filter);
            // Entry 0 is skipped because it is not sent, and resilient frames are left out because
            // the reader clears their biases.
            if (!h.error_resilient_mode) EXPECT_EQ(0, std::memcmp(g.ref_frame_sign_bias + 1, h.ref_frame_sign_bias + 1, 3));
        }
        if (h.frameIsIntra || intraOnly) {
            EXPECT_EQ(r.size.width, width);
            EXPECT_EQ(r.size.height, height);
            EXPECT_EQ(r.size.tile_cols_log2, l.tile_cols_log2);
            EXPECT_EQ(r.size.tile_rows_log2, l.tile_rows_log2);
        }
        EXPECT_EQ(g.loop_filter_level, h.loop_filter_level);
        EXPECT_EQ(g.loop_filter_sharpness, h.loop_filter_sharpness);
        EXPECT_EQ(g.loop_filter_delta_enabled, h.loop_filter_delta_enabled);
        // The flags were drawn independently, so h may ask for an update while the deltas are
        // disabled. The values are sent only if both outer flags and the flag of their own group
        // are set, and only then can they be compared.
        if (h.loop_filter_delta_enabled && h.loop_filter_delta_update) {
            if (h.update_ref_delta) EXPECT_EQ(0, std::memcmp(g.loop_filter_ref_deltas, h.loop_filter_ref_deltas, 4));
            if (h.update_mode_delta) EXPECT_EQ(0, std::memcmp(g.loop_filter_mode_deltas, h.loop_filter_mode_deltas, 2));
        }
        EXPECT_EQ(g.base_q_idx, h.base_q_idx);
        EXPECT_EQ(g.delta_q_y_dc, h.delta_q_y_dc);
        EXPECT_EQ(g.delta_q_uv_dc, h.delta_q_uv_dc);
        EXPECT_EQ(g.delta_q_uv_ac, h.delta_q_uv_ac);
        EXPECT_EQ(g.segmentation_enabled, h.segmentation_enabled);
        // Probabilities go with the map update, and the prediction probabilities need the temporal
        // flag as well. Features depend on update_data alone, so they have a check of their own
        // below.
        if (h.segmentation_enabled && h.segmentation_update_map) {
            EXPECT_EQ(0, std::memcmp(g.segmentation_tree_probs, h.segmentation_tree_probs, 7));
            if (h.segmentation_temporal_update) EXPECT_EQ(0, std::memcmp(g.segmentation_pred_prob, h.segmentation_pred_prob, 3));
        }
        if (h.segmentation_enabled && h.segmentation_update_data) {
            EXPECT_EQ(g.segmentation_abs_or_delta_update, h.segmentation_abs_or_delta_update);
            EXPECT_EQ(0, std::memcmp(g.feature_enabled, h.feature_enabled, sizeof h.feature_enabled));
            EXPECT_EQ(0, std::memcmp(g.feature_value, h.feature_value, sizeof h.feature_value));
        }
        EXPECT_EQ(g.header_size_in_bytes, h.header_size_in_bytes);
    }
}

// Single fields at their bit positions: a key frame of 176x144 without error resilience has its
// loop filter at bit 73, its quantiser at 83 and (deltas and segmentation off) its tiles at 95; an
// inter frame's found_ref bits start at bit 30.
TEST(ZelVp9EncSyntax, FieldsAtTheirBits)
{
    struct Case {
        const char *name;
        ZelUint32 width;
        int tileColsLog2;
        ZelUint8 tileRowsLog2;
        bool intraOnly;
        std::function<void(ZelVp9Hdr &)> edit;
        // First bit to compare. For the key frame the loop filter's 73 is 8 leading bits, 24 of
        // sync code, 4 of colour, 32 of size, 1 for the render size, 2 context flags and 2 bits of
        // context index. For the inter frame, 30 is 8 leading bits, 2 for the context reset, 8
        // refresh flags and three references of 4 bits.
        ZelUint32 pos;
        // The expected bits, one character each. Adjacent literals split them by field, and their
        // total length sets how many bits are compared.
        std::string bits;
    };
    auto inter = [](ZelVp9Hdr &h) {
        h.frame_type = ZEL_VP9_NON_KEY_FRAME;
        h.frameIsIntra = 0;
    };
    const std::string none;
    const Case cases[] = {
        {"level 0, deltas off", 176, -1, 0, false, [](ZelVp9Hdr &h) { h.loop_filter_level = 0; }, 73, "000000" "010" "0"},
        {"delta_q_y_dc -3", 176, -1, 0, false, [](ZelVp9Hdr &h) { h.delta_q_y_dc = -3; }, 83, Field(150, 8) + "1" "0011" "1" "0" "0"},
        {"no quantiser delta", 176, -1, 0, false, [](ZelVp9Hdr &) {}, 91, "000" "0" /* segmentation off */},
        {"one tile row at the single column", 176, -1, 0, false, [](ZelVp9Hdr &) {}, 95, "0" + Field(0x1234, 16)},
        {"tile rows 2", 176, -1, 2, false, [](ZelVp9Hdr &) {}, 95, "11" + Field(0x1234, 16)},
        {"tile rows 1", 176, -1, 1, false, [](ZelVp9Hdr &) {}, 95, "10" + Field(0x1234, 16)},
        // 1280 wide: tile_cols_log2 0..2.
        {"tile columns at the minimum", 1280, 0, 0, false, [](ZelVp9Hdr &) {}, 95, "0" "0"},
        {"tile columns between", 1280, 1, 0, false, [](ZelVp9Hdr &) {}, 95, "10" "0"},
        {"tile columns at the maximum", 1280, 2, 0, false, [](ZelVp9Hdr &) {}, 95, "11" "0" + Field(0x1234, 16)},
        {"found_ref on LAST", 176, -1, 0, false, inter, 30, "1" "0" /* render size */},
        {"sizes without a reference", 176, -1, 0, true, inter, 30, "000" + Field(175, 16) + Field(143, 16) + "0"},
        {"segment probabilities 255 and 200", 176, -1, 0, false,
         [](ZelVp9Hdr &h) {
             // Traced from bit 91: three absent quantiser deltas, 1 for enabled, 1 for the map, 0
             // for the first probability at 255, 1 and eight bits for the 200, five 0 bits for the
             // remaining ones, then 0 for no temporal update and 0 for no feature data.
             h.segmentation_enabled = 1;
             h.segmentation_update_map = 1;
             h.segmentation_tree_probs[1] = 200;
         },
         91, "000" "1" "1" "0" "1" + Field(200, 8) + "00000" "0" "0"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ZelVp9Hdr h = BaseHdr();
        // The positions above hold only without error resilience. A resilient key frame leaves out
        // the two context flags, which would move its loop filter from 73 to 71, and a resilient
        // inter frame leaves out the two reset bits.
        h.error_resilient_mode = 0;
        h.frame_parallel_decoding_mode = 0;
        k.edit(h);
        // Tile columns are sent as a run of 1 bits above the minimum, ended by a 0 unless the
        // maximum is reached. At 1280 pixels 0, 1 and 2 give "0", "10" and "11"; at 176 pixels
        // there is no choice and no bit, so bit 95 already belongs to the rows.
        ZelVp9EncSLyrData l = Layer(k.width, 144, k.tileColsLog2);
        l.tile_rows_log2 = k.tileRowsLog2;
        const Written w = Write(h, l, k.intraOnly);
        // Bits does not check its range, so a header that is too short has to stop the test before
        // the next line.
        ASSERT_GE(w.bits, k.pos + k.bits.size());
        EXPECT_EQ(Bits(w.bytes, k.pos, ZelUint32(k.bits.size())), k.bits);
    }
}

TEST(ZelVp9EncSyntax, ShownExistingFrameIsOneByte)
{
    ZelVp9Hdr h = BaseHdr();
    h.show_existing_frame = 1;
    h.frame_to_show_map_idx = 5;
    // The writer wants the header size, the loop filter level and the refresh flags at 0 for a
    // shown existing frame. The base header sets the first two to other values, and the flags are
    // 0 already.
    h.header_size_in_bytes = 0;
    h.loop_filter_level = 0;
    const Written w = Write(h, Layer(176, 144), false);
    EXPECT_EQ(w.bits, 8u);
    EXPECT_EQ(w.bytes[0], 0x8D); // 10 00 1 101
    const Read r = ReadBack(w.bytes);
    EXPECT_EQ(r.status, ZEL_VP9_STATUS_Ok);
    EXPECT_EQ(r.hdr.show_existing_frame, 1);
    EXPECT_EQ(r.hdr.frame_to_show_map_idx, 5);
}

// Headers that break the stream's fixed choices stop the process with the broken expression.
TEST(ZelVp9EncSyntaxDeathTest, BrokenChoicesStopTheProcess)
{
    // In this style gtest starts the test program afresh for each death check instead of only
    // forking it, which also works when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        // The failing expression as the assertion prints it, spacing included. A change to that
        // expression in the writer needs the same change here.
        const char *text;
        std::function<void(ZelVp9Hdr &, ZelVp9EncSLyrData &)> edit;
        bool intraOnly;
    };
    auto inter = [](ZelVp9Hdr &h) {
        h.frame_type = ZEL_VP9_NON_KEY_FRAME;
        h.frameIsIntra = 0;
    };
    const Case cases[] = {
        {"x->frameIsIntra", [](ZelVp9Hdr &h, ZelVp9EncSLyrData &) { h.frameIsIntra = 0; }, false},
        {"sLyrData->frameWidth > 0 && sLyrData->frameHeight > 0", [](ZelVp9Hdr &, ZelVp9EncSLyrData &l) { l.frameHeight = l.renderHeight = 0; }, false},
        {"sLyrData->frameWidth == sLyrData->renderWidth && sLyrData->frameHeight == sLyrData->renderHeight",
         [](ZelVp9Hdr &, ZelVp9EncSLyrData &l) { l.renderWidth = 100; }, false},
        {"sLyrData->frameWidth > 0 && sLyrData->frameHeight > 0",
         [&](ZelVp9Hdr &h, ZelVp9EncSLyrData &l) {
             // The frame needs inter here because the size of an inter frame is checked on the
             // path that intraOnly true selects.
             inter(h);
             l.frameWidth = 0;
         },
         true},
        {"x->reset_frame_context == 0",
         [&](ZelVp9Hdr &h, ZelVp9EncSLyrData &) {
             inter(h);
             h.reset_frame_context = 2;
         },
         false},
        {"x->color_space == ZEL_VP9_CS_BT_601",
         [](ZelVp9Hdr &h, ZelVp9EncSLyrData &) {
             // Without being a key frame and with frameIsIntra still 1 this is a hidden intra-only
             // frame. In profile 0 such a frame sends no colour and decoders take BT.601, so
             // another colour space in h could not reach them.
             h.frame_type = ZEL_VP9_NON_KEY_FRAME;
             h.show_frame = 0;
             h.color_space = ZEL_VP9_CS_BT_709;
         },
         false},
        {"x->refresh_frame_context == 0", [](ZelVp9Hdr &h, ZelVp9EncSLyrData &) { h.refresh_frame_context = 1; }, false},
        {"x->frame_parallel_decoding_mode == 1", [](ZelVp9Hdr &h, ZelVp9EncSLyrData &) { h.frame_parallel_decoding_mode = 0; }, false},
        {"x->loop_filter_level == 0",
         [](ZelVp9Hdr &h, ZelVp9EncSLyrData &) {
             h.show_existing_frame = 1;
             // With the size cleared, the level of 10 from the base header is the one broken
             // choice left. The two cases after this keep that level as well, yet expect other
             // expressions, so they also fix the order: header size and refresh flags are checked
             // before the level.
             h.header_size_in_bytes = 0;
         },
         false},
        {"x->header_size_in_bytes == 0", [](ZelVp9Hdr &h, ZelVp9EncSLyrData &) { h.show_existing_frame = 1; }, false},
        {"x->refresh_frame_flags == 0",
         [](ZelVp9Hdr &h, ZelVp9EncSLyrData &) {
             h.show_existing_frame = 1;
             h.header_size_in_bytes = 0;
             h.refresh_frame_flags = 1;
         },
         false},
        {"sLyrData->tile_cols_log2 -sLyrData->minLog2TileCols <= 8", [](ZelVp9Hdr &, ZelVp9EncSLyrData &l) { l.tile_cols_log2 = 9; }, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        ZelVp9Hdr h = BaseHdr();
        ZelVp9EncSLyrData l = Layer(176, 144);
        k.edit(h, l);
        std::vector<uint8_t> buf(128, 0);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, buf.data(), ZelUint(buf.size()), 0);
        // The call runs in a child process, so the stop does not end the loop and nothing it
        // writes reaches this process.
        EXPECT_DEATH(ZelVp9HdrWriteUncompressedHdr_(&h, &l, &bs, k.intraOnly),
                     ZelAssertionRegex(k.text, "ZelVp9HdrWriteUncompressedHdr_", "Video/Vp9/Codec/Encoder/ZelVp9EncSyntax"));
    }
}

// A buffer one byte short of the longest header and the slack is refused before anything is
// written.
TEST(ZelVp9EncSyntax, BufferThatCannotHoldTheHeaderIsRefused)
{
    // With 4 bytes already used, 3 more than the least leaves one byte too few. With 3 used, as at
    // the end of the test, the room is exactly enough, so both sides of the limit are checked.
    std::vector<uint8_t> buf(ZEL_VP9_UNCOMPRESSED_HDR_MAX_BYTES + ZEL_VP9_BITWRITER_SLACK + 3, 0xEE);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, buf.data(), ZelUint(buf.size()), 0);
    bs.bytePos = 4;
    // The stream keeps its position twice, in bytes and in bits, so the two are moved together: 4
    // bytes are 32 bits.
    bs.bitPos = 32;
    const ZelVp9Hdr h = BaseHdr();
    const ZelVp9EncSLyrData l = Layer(176, 144);
    EXPECT_EQ(ZelVp9HdrWriteUncompressedHdr_(&h, &l, &bs, false), ZEL_VP9_STATUS_DataBufferTooSmall);
    EXPECT_EQ(bs.bitPos, 32u);
    for (uint8_t b : buf) EXPECT_EQ(b, 0xEE);
    bs.bytePos = 3;
    bs.bitPos = 24;
    EXPECT_EQ(ZelVp9HdrWriteUncompressedHdr_(&h, &l, &bs, false), ZEL_VP9_STATUS_Ok);
}

// Key frames of these headers, a compressed header of the default probabilities (4x4 transforms,
// no updates) and skipped DC-predicted blocks, all through our boolean encoder, decode in libvpx
// to 128 everywhere: one 8x8 block, and 512x128 in two tile columns of four 64x64 superblocks
// (the first tile behind its 4-byte size).
TEST(ZelVp9EncSyntax, KeyFramesDecodeInLibvpx)
{
    // The small picture has a single superblock that is mostly outside the picture. The large one
    // has 8 by 2 whole superblocks, and VP9 wants at least four in a tile column, so it can be
    // split in two.
    struct Case {
        ZelUint32 width, height;
        ZelUint8 tileColsLog2;
    } const cases[] = {{8, 8, 0}, {512, 128, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.width << "x" << k.height);
        std::vector<uint8_t> frame(4096, 0);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, frame.data(), ZelUint(frame.size()), 0);
        ZelVp9Hdr h = BaseHdr();
        h.error_resilient_mode = 0;
        h.frame_parallel_decoding_mode = 1;
        // No loop filter, so the decoded picture is the bare prediction.
        h.loop_filter_level = 0;
        // A placeholder. The real length is known only after the compressed header has been coded
        // and is patched in below.
        h.header_size_in_bytes = 0;
        const ZelVp9EncSLyrData l = Layer(k.width, k.height, k.tileColsLog2);
        ASSERT_EQ(ZelVp9HdrWriteUncompressedHdr_(&h, &l, &bs, false), ZEL_VP9_STATUS_Ok);
        // The size is the last 16 bits of the header, so its place must be noted before the
        // padding to a whole byte moves bitPos.
        const ZelUint32 sizeField = ZelUint32(bs.bitPos) - 16;
        while (bs.lastByteBit != 0) ZelPutOneBit(&bs, 0);

        ZelVp9Cabac c;
        ZelVp9CabacStart_(&c, &bs);
        // The order is fixed by VP9: transform mode, coefficients, skip. The mode is sent because
        // base_q_idx is 150; a lossless frame would leave it out. Limiting transforms to 4x4 means
        // one coefficient flag instead of one for each transform size.
        ZelVp9CabacPutLiteral_(&c, 0, 2); // tx_mode ONLY_4X4
        ZelVp9CabacPutLiteral_(&c, 0, 1); // no coefficient probability update
        for (int i = 0; i < 3; ++i) ZelVp9CabacPut_(&c, 0, 252); // no skip probability update
        ZelVp9CabacFinish_(&c);
        // Valid only after the finish call, which writes out what the coder still holds. The count
        // starts at the coder's first byte, so the uncompressed header and its padding are not in
        // it.
        const ZelUint32 compressed = ZelUint32(bs.bytePos) - c.startBytePos;
        ZelVp9HdrPatchHeaderSize_(&bs, sizeField, ZelUint16(compressed));

        const ZelUint32 tiles = 1u << k.tileColsLog2;
        const ZelUint32 sbCols = (k.width + 63) / 64, sbRows = (k.height + 63) / 64;
        for (ZelUint32 t = 0; t < tiles; ++t) {
            // The place is noted before the four bytes are reserved, and the coder starts after
            // them, so the size stored later does not count its own field. The last tile has no
            // size field.
            const ZelUint32 sizePos = ZelUint32(bs.bytePos);
            if (t + 1 < tiles) ZelPutBits(&bs, 0, 32); // the tile's size, written once known
            ZelVp9CabacStart_(&c, &bs);
            // Splits the columns as VP9 does, rounding down: 8 superblocks in two tiles give 0 to
            // 3 and 4 to 7.
            const ZelUint32 first = t * sbCols / tiles, end = (t + 1) * sbCols / tiles;
            for (ZelUint32 r = 0; r < sbRows; ++r) {
                for (ZelUint32 col = first; col < end; ++col) {
                    if (k.width >= 64) {
                        // Row 12 is the first of the four for 64x64 blocks and is the one for
                        // neighbours that are not split. Here no block is split, so it fits
                        // throughout.
                        ZelVp9CabacPut_(&c, 0, ZelVp9KfPartitionProbs[12][0]); // 64x64 PARTITION_NONE
                    } else {
                        // Nothing is coded for the 64x64, 32x32 and 16x16 levels above this block.
                        // Their halves lie outside the picture to the right and below, so a
                        // decoder splits them without being told.
                        ZelVp9CabacPut_(&c, 0, ZelVp9KfPartitionProbs[0][0]); // the 8x8 block's PARTITION_NONE
                    }
                    // Skipped neighbours above (any tile) and left (this tile only).
                    const unsigned ctx = (r > 0 ? 1u : 0u) + (col > first ? 1u : 0u);
                    ZelVp9CabacPut_(&c, 1, ZelVp9DefaultFrameContext.skip_prob[ctx]);
                    ZelVp9CabacPut_(&c, 0, ZelVp9KfYModeProbs[0][0][0]); // DC_PRED
                    ZelVp9CabacPut_(&c, 0, ZelVp9KfUvModeProbs[0][0]);   // DC_PRED
                }
            }
            ZelVp9CabacFinish_(&c);
            if (t + 1 < tiles) {
                const ZelUint32 size = ZelUint32(bs.bytePos) - c.startBytePos;
                // Highest byte first, written straight into the buffer so that the stream's
                // position stays at the end of the tile.
                for (int i = 0; i < 4; ++i) frame[sizePos + ZelUint32(i)] = uint8_t(size >> (24 - 8 * i));
            }
        }
        // The last tile runs to the end of the data, so the unused part of the buffer must not be
        // passed on as part of the frame.
        frame.resize(bs.bytePos);

        const Read r = ReadBack(frame);
        ASSERT_EQ(r.status, ZEL_VP9_STATUS_Ok);
        EXPECT_EQ(r.hdr.header_size_in_bytes, compressed);
        EXPECT_EQ(r.size.tile_cols_log2, k.tileColsLog2);

        vpx_codec_ctx_t dec;
        ASSERT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
        EXPECT_EQ(vpx_codec_decode(&dec, frame.data(), unsigned(frame.size()), nullptr, 0), VPX_CODEC_OK) << vpx_codec_error_detail(&dec);
        vpx_codec_iter_t it = nullptr;
        vpx_image_t *img = vpx_codec_get_frame(&dec, &it);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->d_w, k.width);
        EXPECT_EQ(img->d_h, k.height);
        // A block with no neighbours predicts 128, each later one averages neighbours of 128, and
        // skipped blocks add no residual. Any other sample therefore means that the decoder read
        // something else than was written.
        for (int plane = 0; plane < 3; ++plane) {
            const unsigned w = plane == 0 ? k.width : k.width / 2, hgt = plane == 0 ? k.height : k.height / 2;
            // Wrong samples are counted and reported once for a plane, since the large picture has
            // 65536 in luma alone.
            unsigned wrong = 0;
            for (unsigned y = 0; y < hgt; ++y)
                for (unsigned x = 0; x < w; ++x) wrong += img->planes[plane][y * unsigned(img->stride[plane]) + x] != 128;
            EXPECT_EQ(wrong, 0u) << "plane " << plane;
        }
        // The image belongs to the decoder, so it is destroyed only after the samples have been
        // compared.
        vpx_codec_destroy(&dec);
    }
}

// The compressed header of a frame that keeps every default probability: 4x4 transforms, and a
// "no update" for each probability the frame kind sends.
void NoUpdates(ZelVp9Cabac *c, bool intra, bool switchable, bool highPrecision)
{
    ZelVp9CabacPutLiteral_(c, 0, 2); // tx_mode ONLY_4X4
    ZelVp9CabacPutLiteral_(c, 0, 1); // no 4x4 coefficient update
    // For a key frame these three are all. An inter frame comes to 187 with a fixed filter and
    // whole precision off, 195 when the filter is switchable, and 199 when high precision is added
    // to that.
    int updates = 3;                 // skip
    if (!intra) {
        updates += 7 * 3;              // inter modes
        updates += switchable ? 4 * 2 : 0;
        updates += 4;                  // is_inter
        updates += 5 * 2;              // single references (no compound: equal sign biases)
        updates += 4 * 9;              // luma modes
        updates += 16 * 3;             // partitions
        // The terms are 3 for the joints, then for both components 1 sign, 10 classes, 1 class-0
        // bit and 10 magnitude bits, then 9 for the fractions, and lastly 2 for high precision.
        updates += 3 + 2 * (1 + 10 + 1 + 10) + 2 * (2 * 3 + 3) + (highPrecision ? 2 * 2 : 0); // vectors
    }
    // Every flag is a 0 coded at the same probability, 252, so one loop serves for all of them and
    // only their number has to match the frame kind.
    for (int i = 0; i < updates; ++i) ZelVp9CabacPut_(c, 0, 252);
}

// What varies between the inter frames. lastSlot is the slot LAST reads; any of the eight will do,
// because the key frame before it has filled them all.
struct InterCase {
    const char *name;
    ZelUint8 refreshFrameFlags;
    ZelUint8 filter; /* 4: switchable */
    ZelUint8 highPrecision;
    ZelUint8 lastSlot;
};

// One 8x8 frame after the stream's first key frame: header, compressed header and one skipped
// block (the key frame's DC prediction, or an inter block on LAST with ZEROMV).
std::vector<uint8_t> Frame8x8(bool key, const InterCase &k)
{
    std::vector<uint8_t> frame(512, 0);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, frame.data(), ZelUint(frame.size()), 0);
    ZelVp9Hdr h = BaseHdr();
    // The header then carries the context reset bits as 0 and refresh_frame_context stays 0. The
    // contexts a key frame sets to the defaults are thus still the defaults for the next frame,
    // and both can be coded with ZelVp9DefaultFrameContext.
    h.error_resilient_mode = 0;
    h.frame_parallel_decoding_mode = 1;
    h.loop_filter_level = 0;
    h.header_size_in_bytes = 0;
    if (!key) {
        h.frame_type = ZEL_VP9_NON_KEY_FRAME;
        h.frameIsIntra = 0;
        h.refresh_frame_flags = k.refreshFrameFlags;
        h.ref_frame_idx[0] = k.lastSlot;
        // The other two references only need to name filled slots; the one block coded below does
        // not use them.
        h.ref_frame_idx[1] = 1;
        h.ref_frame_idx[2] = 2;
        h.interpolation_filter = k.filter;
        h.allow_high_precision_mv = k.highPrecision;
    }
    const ZelVp9EncSLyrData l = Layer(8, 8);
    EXPECT_EQ(ZelVp9HdrWriteUncompressedHdr_(&h, &l, &bs, false), ZEL_VP9_STATUS_Ok);
    const ZelUint32 sizeField = ZelUint32(bs.bitPos) - 16;
    while (bs.lastByteBit != 0) ZelPutOneBit(&bs, 0);
    ZelVp9Cabac c;
    ZelVp9CabacStart_(&c, &bs);
    // For a key frame the last two arguments have no effect, so it does not matter that k
    // describes the inter frame.
    NoUpdates(&c, key, k.filter == ZEL_VP9_INTER_FILT_SWITCHABLE, k.highPrecision != 0);
    ZelVp9CabacFinish_(&c);
    ZelVp9HdrPatchHeaderSize_(&bs, sizeField, ZelUint16(ZelUint32(bs.bytePos) - c.startBytePos));

    const ZelVp9FrameContext &fc = ZelVp9DefaultFrameContext;
    // The tile is coded separately from the compressed header, so the coder starts again at the
    // current byte. As the only tile it has no size in front.
    ZelVp9CabacStart_(&c, &bs);
    if (key) {
        // Key frames use fixed tables for partitions and modes. The inter branch takes the same
        // partition symbol from the frame context, so the two cannot be exchanged.
        ZelVp9CabacPut_(&c, 0, ZelVp9KfPartitionProbs[0][0]); // PARTITION_NONE
        ZelVp9CabacPut_(&c, 1, fc.skip_prob[0]);
        ZelVp9CabacPut_(&c, 0, ZelVp9KfYModeProbs[0][0][0]); // DC_PRED
        ZelVp9CabacPut_(&c, 0, ZelVp9KfUvModeProbs[0][0]);   // DC_PRED
    } else {
        // No neighbour: every context is the one of a block alone.
        ZelVp9CabacPut_(&c, 0, fc.partition_probs[0][0]); // PARTITION_NONE
        ZelVp9CabacPut_(&c, 1, fc.skip_prob[0]);
        ZelVp9CabacPut_(&c, 1, fc.is_inter_prob[0]);
        // Context 2 is the one for a block without neighbours here, and so is 3 for the filter
        // below; for the other symbols it is 0.
        ZelVp9CabacPut_(&c, 0, fc.single_ref_prob[2][0]);  // LAST
        ZelVp9CabacPut_(&c, 0, fc.inter_mode_probs[0][0]); // ZEROMV
        // Sent only when the header leaves the filter to each block. With a fixed filter the
        // symbol must be absent, or the decoder would be a symbol behind.
        if (k.filter == ZEL_VP9_INTER_FILT_SWITCHABLE) ZelVp9CabacPut_(&c, 0, fc.interp_filter_probs[3][0]); // regular
    }
    ZelVp9CabacFinish_(&c);
    frame.resize(bs.bytePos);
    return frame;
}

// Inter frames of these headers decode in libvpx after the key frame: the slots they refresh are
// the ones libvpx reports, and the picture is the key frame's.
TEST(ZelVp9EncSyntax, InterFramesDecodeInLibvpx)
{
    const InterCase cases[] = {
        {"regular filter", 0x02, 1, 0, 0},
        {"switchable filter, high precision, from slot 5", 0x81, ZEL_VP9_INTER_FILT_SWITCHABLE, 1, 5},
        {"sharp filter, no slot refreshed", 0x00, 2, 0, 7},
    };
    for (const InterCase &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case has its own decoder, so the reference slots of one cannot hide an error in the
        // next.
        vpx_codec_ctx_t dec;
        ASSERT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
        // The key frame goes first, since the inter frame needs its picture in the reference
        // slots.
        for (bool key : {true, false}) {
            std::vector<uint8_t> frame = Frame8x8(key, k);
            ASSERT_EQ(vpx_codec_decode(&dec, frame.data(), unsigned(frame.size()), nullptr, 0), VPX_CODEC_OK)
                << (key ? "key " : "inter ") << vpx_codec_error_detail(&dec);
            // A value no frame can report, so a control call that leaves it alone is not mistaken
            // for "no slot refreshed", which is 0.
            int updates = -1;
            ASSERT_EQ(vpx_codec_control(&dec, VP8D_GET_LAST_REF_UPDATES, &updates), VPX_CODEC_OK);
            EXPECT_EQ(updates, key ? 0xFF : k.refreshFrameFlags);
            vpx_codec_iter_t it = nullptr;
            vpx_image_t *img = vpx_codec_get_frame(&dec, &it);
            ASSERT_NE(img, nullptr);
            EXPECT_EQ(img->d_w, 8u);
            for (int plane = 0; plane < 3; ++plane) {
                // Chroma has half the width and height of luma.
                const unsigned side = plane == 0 ? 8 : 4;
                // With a zero vector, no residual and no loop filter, the inter frame is a copy of
                // the grey key frame, so both are held to the same 128.
                for (unsigned y = 0; y < side; ++y)
                    for (unsigned x = 0; x < side; ++x) EXPECT_EQ(img->planes[plane][y * unsigned(img->stride[plane]) + x], 128);
            }
        }
        vpx_codec_destroy(&dec);
    }
}

} // namespace
} // namespace vp9_enc_syntax_test
