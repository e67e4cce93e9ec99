// Uncompressed header: headers crafted bit by bit for every error with its status and text, the
// error-resilient inter frame, show-existing-frame, intra-only and tile bounds; and libvpx's own
// encoder streams (key, inter, error-resilient and odd-sized frames, with alt-ref superframes)
// read frame by frame against what libvpx reports of them, each with its compressed header.
#include "Video/Vp9/Codec/Decoder/ZelVp9DecHdr.h"

#include <gtest/gtest.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecCabac.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecCompressedHdr.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Superframe.h"
#include "common/ZelLogCapture.h"

namespace vp9_dec_hdr_test {
namespace {

// Builds headers most significant bit first, the order in which the parser reads them. Unused bits
// of the last byte stay 0.
class BitWriter {
public:
    BitWriter &Put(uint32_t value, unsigned n)
    {
        for (unsigned i = n; i-- > 0;) {
            // A zero byte is appended only when the next bit needs it, so a write of 0 bits adds
            // nothing and Bytes() never has a spare byte at the end.
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
            ++bits_;
        }
        return *this;
    }
    std::vector<uint8_t> Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    unsigned bits_ = 0;
};

// frame_marker, profile 0, no show-existing, then frame_type, show_frame, error_resilient.
BitWriter Start(unsigned frameType, unsigned show, unsigned errorResilient, unsigned profile = 0)
{
    BitWriter w;
    // These fields fill exactly one byte, so a key frame's sync code occupies bytes 1 to 3; the
    // tests that alter single bytes rely on this.
    w.Put(2, 2).Put(profile & 1, 1).Put(profile >> 1, 1).Put(0, 1).Put(frameType, 1).Put(show, 1).Put(errorResilient, 1);
    return w;
}

// Everything after the frame size: refresh_frame_context/parallel (unless error resilient),
// context index, loop filter, quantiser, no segmentation, tiles (none to read below 256 wide),
// header size.
void Tail(BitWriter &w, bool errorResilient, unsigned ctxIdx = 2, unsigned headerSize = 10)
{
    // The parser reads neither bit in an error-resilient frame; writing them there would shift
    // every later field.
    if (!errorResilient) w.Put(1, 1).Put(0, 1);
    // The default index is not 0, so a test can tell a reset context index from one that was
    // merely read.
    w.Put(ctxIdx, 2);
    w.Put(20, 6).Put(3, 3).Put(0, 1); // loop filter level, sharpness, no deltas
    w.Put(60, 8).Put(0, 1).Put(0, 1).Put(0, 1);
    w.Put(0, 1);                      // segmentation off
    w.Put(0, 1);                      // one tile row
    w.Put(headerSize, 16);
}

std::vector<uint8_t> KeyFrame(unsigned colorSpace, unsigned width = 176, unsigned height = 144, unsigned headerSize = 10)
{
    BitWriter w = Start(0, 1, 0);
    // Width and height are written minus one, as coded. The final 0 bit says the render size
    // equals the frame size.
    w.Put(0x498342, 24).Put(colorSpace, 3).Put(0, 1).Put(width - 1, 16).Put(height - 1, 16).Put(0, 1);
    Tail(w, false, 2, headerSize);
    return w.Bytes();
}

// Result of one parse, with the reader's final byte position, since the reader itself is local to
// ReadHeader.
struct Read {
    ZelInt32 status;
    ZelVp9Hdr hdr;
    ZelVp9DecFrameSize size;
    ZelUint bytePos;
};

// `hdr` is the record's state before the parse, which lets a test plant old values and see which
// are cleared. Without `slots`, all eight reference slots count as unfinished.
Read ReadHeader(std::vector<uint8_t> bytes, const ZelVp9DecRefSlotInfo *slots = nullptr, ZelVp9Hdr hdr = {})
{
    ZelVp9DecRefSlotInfo none[8] = {};
    ZelBitstream bs{};
    ZelBitstreamConstruct(&bs, bytes.data(), ZelUint(bytes.size()), 0);
    // The parser bounds its reads by this field, so it has to be the exact byte count for a
    // shortened vector to be seen as truncated.
    bs.size = ZelUint(bytes.size());
    Read r{};
    r.hdr = hdr;
    r.status = ZelVp9HdrReadUncompressedHdr_(&r.hdr, &r.size, &bs, slots ? slots : none);
    r.bytePos = bs.bytePos;
    return r;
}

class Vp9DecHdr : public testing::Test {
protected:
    void SetUp() override
    {
        // The log is initialized before the category is registered in it; the error test counts
        // the lines logged there.
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelVp9DecoderInitializeLogCategory_());
    }
    void TearDown() override { ZelLogUninitialize(); }
};

TEST_F(Vp9DecHdr, HeaderErrorsGiveTheirStatusAndText)
{
    std::vector<uint8_t> marker3 = KeyFrame(1);
    // The first byte is 0x82, bits 10 then 000010; setting 0x40 turns the marker 2 into 3.
    marker3[0] |= 0x40;
    std::vector<uint8_t> truncated = KeyFrame(1);
    // Six bytes are 48 bits, and the width field spans bits 36 to 51, so the data ends inside it.
    // The remaining fields read as zeros and the parse still reaches its truncation check.
    truncated.resize(6);
    std::vector<uint8_t> profile1 = Start(0, 1, 0, 1).Bytes();
    std::vector<uint8_t> badSync = KeyFrame(1);
    // Flips the lowest bit of the first sync byte, 0x49 to 0x48.
    badSync[1] ^= 0x01;
    BitWriter emptyRef = Start(1, 1, 0);
    // After the context reset bits and the refresh flags come references to slots 0, 1 and 2. The
    // size bits are then 0 and 1, so the second reference, slot 1, is asked for its size, and it
    // is unfinished.
    emptyRef.Put(0, 2).Put(0x01, 8).Put(0, 3).Put(0, 1).Put(1, 3).Put(0, 1).Put(2, 3).Put(0, 1).Put(0, 1).Put(1, 1);
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        ZelInt32 status;
        const char *text;
    } cases[] = {
        {"frame_marker 3", marker3, 34, "Invalid frame_marker value"},
        {"profile 1", profile1, 35, "Unsupported VP9 profile"},
        {"color_space 7", KeyFrame(7), 34, "Invalid color space for the given profile"},
        {"sync code", badSync, 34, "Invalid VP9 sync code"},
        {"found_ref of an empty slot", emptyRef.Bytes(), 34, "Invalid ref_frame_idx"},
        {"header size 0", KeyFrame(1, 176, 144, 0), 34, "Invalid VP9 header_size_in_bytes"},
        {"truncated", truncated, 34, "Truncated header"},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so the count below covers that case's parse alone.
        ZelLogCapture capture;
        const Read r = ReadHeader(c.bytes);
        EXPECT_EQ(r.status, c.status) << c.what;
        // Holds for the truncated case too: reads past the end do not move the reader.
        EXPECT_LE(r.bytePos, c.bytes.size()) << c.what;
        // Exactly one line is expected, so a failure must not be reported a second time by a later
        // check.
        EXPECT_EQ(capture.Count(std::string("Error in uncompressed header: ") + c.text), 1u) << c.what;
    }
    EXPECT_STREQ(ZelVp9GetErrorString(34), "Invalid VP9 header");
    EXPECT_STREQ(ZelVp9GetErrorString(35), "Unsupported VP9 header");
}

TEST_F(Vp9DecHdr, KeyFrameFieldsAndByteAlignedEnd)
{
    // 200x100 is a multiple of 8 in width only: 25 units across, and 107 >> 3 = 13 down. In
    // superblocks that is 32 >> 3 = 4 by 20 >> 3 = 2.
    const Read r = ReadHeader(KeyFrame(0, 200, 100));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.hdr.frame_type, 0);
    EXPECT_EQ(r.hdr.frameIsIntra, 1);
    EXPECT_EQ(r.hdr.refresh_frame_flags, 0xff);
    EXPECT_EQ(r.hdr.color_space, 0);
    EXPECT_EQ(r.size.width, 200u);
    EXPECT_EQ(r.size.height, 100u);
    EXPECT_EQ(r.size.renderWidth, 200u);
    EXPECT_EQ(r.size.miCols, 25);
    EXPECT_EQ(r.size.miRows, 13);
    EXPECT_EQ(r.size.sb64Cols, 4);
    EXPECT_EQ(r.size.sb64Rows, 2);
    EXPECT_EQ(r.size.minLog2TileCols, 0);
    EXPECT_EQ(r.size.maxLog2TileCols, 0); // 200 wide: no increment bit read
    EXPECT_EQ(r.hdr.frame_context_idx, 0); // an intra frame codes with context 0
    EXPECT_EQ(r.hdr.pastIndependence, 1);
    EXPECT_EQ(r.hdr.loop_filter_level, 20);
    EXPECT_EQ(r.hdr.base_q_idx, 60);
    EXPECT_EQ(r.hdr.header_size_in_bytes, 10);
    // The header is 112 bits, exactly 14 bytes, so the reader must end at the vector's size.
    EXPECT_EQ(r.bytePos, KeyFrame(0, 200, 100).size());
}

TEST_F(Vp9DecHdr, ErrorResilientInterFrameResetsThePast)
{
    BitWriter w = Start(1, 1, 1);
    // refresh flags, refs LAST=3 (bias 1), GOLDEN=4 (bias 1), ALTREF=5 (bias 0); size from LAST
    w.Put(0x05, 8).Put(3, 3).Put(1, 1).Put(4, 3).Put(1, 1).Put(5, 3).Put(0, 1).Put(1, 1);
    w.Put(0, 1).Put(1, 1).Put(0, 1).Put(2, 2); // render as frame, high precision, filter literal 2
    Tail(w, true, 3);
    ZelVp9DecRefSlotInfo slots[8] = {};
    // Only slot 3 is finished. The first size bit is 1 and LAST points to slot 3, so slots 4 and 5
    // are not asked although the frame refers to them.
    slots[3] = {1, 320, 180};
    ZelVp9Hdr before{};
    // Planted so that the 0 expected below shows the parser clearing the field, as no bit for it
    // is coded.
    before.refresh_frame_context = 1;
    const Read r = ReadHeader(w.Bytes(), slots, before);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.hdr.reset_frame_context, 0);
    EXPECT_EQ(r.hdr.refresh_frame_context, 0);
    EXPECT_EQ(r.hdr.frame_parallel_decoding_mode, 1);
    EXPECT_EQ(r.hdr.frame_context_idx, 0);
    EXPECT_EQ(r.hdr.pastIndependence, 1);
    // LAST and GOLDEN were coded with bias 1, so zeros here show that the reset runs after the
    // references are read.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.hdr.ref_frame_sign_bias[i], 0) << i;
    EXPECT_EQ(r.hdr.ref_frame_idx[0], 3);
    EXPECT_EQ(r.hdr.ref_frame_idx[2], 5);
    EXPECT_EQ(r.size.width, 320u);
    EXPECT_EQ(r.size.height, 180u);
    EXPECT_EQ(r.hdr.allow_high_precision_mv, 1);
    EXPECT_EQ(r.hdr.interpolation_filter, 2);
    // The header codes no deltas and the record started at 0, so -1 can only come from the reset's
    // defaults.
    EXPECT_EQ(r.hdr.loop_filter_ref_deltas[3], -1);
}

TEST_F(Vp9DecHdr, ShowExistingFrameReadsEightBits)
{
    BitWriter w;
    // The first four fields make the byte 10 00 1 101, or 0x8D. The 0xff after it must stay
    // unread, which the final bytePos of 1 confirms.
    w.Put(2, 2).Put(0, 2).Put(1, 1).Put(5, 3).Put(0xff, 8);
    ZelVp9Hdr before{};
    // Old values, to show that this short path clears both fields and does not leave the previous
    // frame's.
    before.header_size_in_bytes = 77;
    before.refresh_frame_flags = 3;
    const Read r = ReadHeader(w.Bytes(), nullptr, before);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.hdr.show_existing_frame, 1);
    EXPECT_EQ(r.hdr.frame_to_show_map_idx, 5);
    EXPECT_EQ(r.hdr.header_size_in_bytes, 0);
    EXPECT_EQ(r.hdr.refresh_frame_flags, 0);
    EXPECT_EQ(r.bytePos, 1u);
}

// libvpx's encoder: frames of a stream of the given size, as the packets it gives out.
std::vector<std::vector<uint8_t>> Encode(unsigned width, unsigned height, unsigned frames, bool errorResilient,
                                         std::vector<bool> *keyFlags)
{
    vpx_codec_enc_cfg_t cfg;
    EXPECT_EQ(vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0), VPX_CODEC_OK);
    cfg.g_w = width;
    cfg.g_h = height;
    cfg.g_lag_in_frames = errorResilient ? 0 : 8; // lag lets the encoder hide alt-ref frames
    cfg.g_error_resilient = errorResilient ? VPX_ERROR_RESILIENT_DEFAULT : 0;
    // A key frame at least every five frames gives the 14-frame streams more than one, which the
    // caller checks.
    cfg.kf_max_dist = 5;
    cfg.rc_target_bitrate = 300;
    vpx_codec_ctx_t enc;
    EXPECT_EQ(vpx_codec_enc_init(&enc, vpx_codec_vp9_cx(), &cfg, 0), VPX_CODEC_OK);
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, 8);
    vpx_codec_control(&enc, VP8E_SET_ENABLEAUTOALTREF, errorResilient ? 0 : 1);
    vpx_image_t img;
    vpx_img_alloc(&img, VPX_IMG_FMT_I420, width, height, 1);
    std::vector<std::vector<uint8_t>> units;
    // The extra pass, with f equal to frames, hands over a null image, which flushes the frames
    // the encoder still holds because of its lag.
    for (unsigned f = 0; f <= frames; ++f) {
        for (unsigned p = 0; p < 3; ++p) {
            // Chroma planes of I420 are half size, rounded up so that an odd luma size is fully
            // covered.
            const unsigned w = p ? (width + 1) / 2 : width, h = p ? (height + 1) / 2 : height;
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x) img.planes[p][y * img.stride[p] + x] = uint8_t((x * 3 + y * 2 + f * 5 * (p + 1)) & 255);
        }
        EXPECT_EQ(vpx_codec_encode(&enc, f < frames ? &img : nullptr, f, 1, 0, VPX_DL_REALTIME), VPX_CODEC_OK);
        vpx_codec_iter_t it = nullptr;
        // One call may give no packet or several, so the iterator is drained each time. The data
        // is copied because libvpx owns the packet's buffer and may reuse it at the next call.
        while (const vpx_codec_cx_pkt_t *pkt = vpx_codec_get_cx_data(&enc, &it)) {
            if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
            const uint8_t *d = static_cast<const uint8_t *>(pkt->data.frame.buf);
            units.emplace_back(d, d + pkt->data.frame.sz);
            // One flag per unit, in the same order, so both vectors share an index.
            keyFlags->push_back((pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0);
        }
    }
    vpx_img_free(&img);
    vpx_codec_destroy(&enc);
    return units;
}

TEST_F(Vp9DecHdr, LibvpxStreamsReadFrameByFrame)
{
    struct Stream {
        unsigned width, height;
        bool errorResilient;
    } streams[] = {{200, 100, false}, {352, 288, true}, {66, 34, false}};
    for (const Stream &s : streams) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << (s.errorResilient ? " error resilient" : ""));
        std::vector<bool> keys;
        const auto units = Encode(s.width, s.height, 14, s.errorResilient, &keys);
        ASSERT_GT(units.size(), 10u);
        // Mirrors a decoder's reference slots for one stream; inter frames may take their size
        // from them, so they carry over from unit to unit.
        ZelVp9DecRefSlotInfo slots[8] = {};
        unsigned superframes = 0, hidden = 0, keyFrames = 0;
        for (size_t u = 0; u < units.size(); ++u) {
            std::vector<uint8_t> unit = units[u];
            ZelVp9SuperframeIndex index{};
            ASSERT_EQ(ZelVp9ReadSuperframeIndex_(&index, unit.data(), ZelUint32(unit.size())), 0);
            // A unit without an index is a single frame: start[0] is 0 and start[1] is set to the
            // unit's end, so the loop below handles both kinds alike.
            const ZelUint32 frames = index.frames ? index.frames : 1;
            if (index.frames) ++superframes;
            else index.start[1] = ZelUint32(unit.size());
            vpx_codec_stream_info_t si{};
            si.sz = sizeof si;
            ASSERT_EQ(vpx_codec_peek_stream_info(vpx_codec_vp9_dx(), unit.data(), unsigned(unit.size()), &si), VPX_CODEC_OK);
            for (ZelUint32 f = 0; f < frames; ++f) {
                ZelBitstream bs{};
                ZelBitstreamConstruct(&bs, unit.data() + index.start[f], index.start[f + 1] - index.start[f], 0);
                // Ends the reader at this frame, so an overlong read cannot run into the next
                // frame of the superframe.
                bs.size = index.start[f + 1] - index.start[f];
                ZelVp9Hdr hdr{};
                ZelVp9DecFrameSize size{};
                ASSERT_EQ(ZelVp9HdrReadUncompressedHdr_(&hdr, &size, &bs, slots), 0) << "unit " << u << " frame " << f;
                EXPECT_EQ(size.width, s.width);
                EXPECT_EQ(size.height, s.height);
                // libvpx's peek looks at the start of the unit, hence the first frame; the
                // encoder's packet flag is compared with the last one.
                if (f == 0) EXPECT_EQ(hdr.frame_type == ZEL_VP9_KEY_FRAME, bool(si.is_kf)) << "unit " << u;
                if (f + 1 == frames) EXPECT_EQ(hdr.frame_type == ZEL_VP9_KEY_FRAME, bool(keys[u])) << "unit " << u;
                if (f + 1 < frames) EXPECT_EQ(hdr.show_frame, 0) << "a superframe shows only its last frame";
                if (!hdr.show_frame) ++hidden;
                if (hdr.frame_type == ZEL_VP9_KEY_FRAME) ++keyFrames;
                if (s.errorResilient) {
                    EXPECT_EQ(hdr.error_resilient_mode, 1);
                    EXPECT_EQ(hdr.frame_parallel_decoding_mode, 1);
                }
                // The compressed header follows, of the announced size, and starts a partition.
                ASSERT_LE(bs.bytePos + hdr.header_size_in_bytes, bs.size);
                ZelVp9DecCabac cabac{};
                ASSERT_TRUE(ZelVp9CabacInit_(&cabac, &bs, hdr.header_size_in_bytes));
                // It reads from the default context; without sign biases (error-resilient
                // frames clear them) no compound prediction is allowed.
                ZelVp9FrameContext fc = ZelVp9DefaultFrameContext;
                ASSERT_EQ(ZelVp9HdrReadCompressedHdr_(&hdr, &fc, &cabac), 0) << "unit " << u << " frame " << f;
                EXPECT_LE(hdr.tx_mode, ZEL_VP9_TX_MODE_SELECT);
                if (hdr.frameIsIntra || s.errorResilient) {
                    EXPECT_EQ(hdr.compoundReferenceAllowed, 0);
                    EXPECT_EQ(hdr.reference_mode, ZEL_VP9_SINGLE_REFERENCE);
                }
                ZelVp9CabacExit_(&cabac);
                EXPECT_LE(bs.bytePos, bs.size);
                // Done after the frame is read, so that its own references resolve against the
                // older slots. A key frame has flags 0xff and fills all eight.
                for (int slot = 0; slot < 8; ++slot)
                    if (hdr.refresh_frame_flags & (1 << slot)) slots[slot] = {1, size.width, size.height};
            }
        }
        EXPECT_GE(keyFrames, 2u);
        // Hidden frames and superframes are expected only where lag and automatic alt-ref are on,
        // which Encode turns off for error-resilient streams.
        if (!s.errorResilient) {
            EXPECT_GT(superframes, 0u);
            EXPECT_GT(hidden, 0u);
        }
    }
}

} // namespace
} // namespace vp9_dec_hdr_test
