// Decoding libvpx's own streams: every shown picture of every stream equals libvpx's decode of
// the same packets, sample for sample (the first differing sample is reported). The streams cover
// key frames and inter frames at several rates, hidden alternate references in superframes with
// compound prediction, error resilience, lossless coding, tile columns and rows, adaptive
// quantisation (segments), sharpness, short key-frame distances and sizes that end inside a
// superblock or an 8x8 unit.
#include <gtest/gtest.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelDataBuffer.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecHdr.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Superframe.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "common/ZelVp9LibvpxSvcPeer.h"
#include "Crypto/ZelMd5.h"

namespace vp9_decoder_libvpx_test {
namespace {

struct StreamCfg {
    const char *name;
    unsigned width, height, frames, kbps;
    bool realtime;   // else good quality with alternate references and lag
    bool errorResilient;
    int tileColsLog2, tileRowsLog2;
    bool lossless;
    int aqMode;
    int sharpness;
    unsigned kfDist;
    int minQ, maxQ;
    unsigned noRefreshEvery = 0; // every n-th frame refreshes no reference slot
    int pan = 0;                 // else a textured picture moving this many pixels per frame to the left
};

// A moving picture with detail, gradients and flat parts.
void Fill(vpx_image_t &img, unsigned w, unsigned h, unsigned f)
{
    for (unsigned p = 0; p < 3; ++p) {
        const unsigned pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        for (unsigned y = 0; y < ph; ++y)
            for (unsigned x = 0; x < pw; ++x) {
                const unsigned xs = x + f * (p ? 1 : 3), ys = y + f;
                unsigned v = ((xs * xs / 11 + ys * 5) ^ (xs * 3 + ys * ys / 17)) & 255;
                if ((x / 16 + y / 16 + f / 4) % 5 == 0) v = 40 + 8 * p;
                if (p == 0 && x > pw / 2) v = (v + x + f * 2) / 2;
                img.planes[p][y * img.stride[p] + x] = uint8_t(v);
            }
    }
}

// A smooth texture sliding left by pan pixels per frame: long vectors everywhere, also beside
// tile edges.
void FillPanning(vpx_image_t &img, unsigned w, unsigned h, unsigned f, int pan)
{
    for (unsigned p = 0; p < 3; ++p) {
        const unsigned pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h, shift = p ? 1 : 0;
        for (unsigned y = 0; y < ph; ++y)
            for (unsigned x = 0; x < pw; ++x) {
                const int xs = int(x << shift) + pan * int(f), ys = int(y << shift);
                const unsigned cell = unsigned(xs / 12) * 2654435761u ^ unsigned(ys / 12) * 40503u;
                const unsigned v = 128 + ((cell >> 13) & 63) + ((xs * 7 + ys * 3) & 31) - 48 + 20 * p;
                img.planes[p][y * img.stride[p] + x] = uint8_t(v);
            }
    }
}

std::vector<std::vector<uint8_t>> Encode(const StreamCfg &s)
{
    vpx_codec_enc_cfg_t cfg;
    EXPECT_EQ(vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0), VPX_CODEC_OK);
    cfg.g_w = s.width;
    cfg.g_h = s.height;
    cfg.g_threads = 1;
    cfg.g_lag_in_frames = s.realtime ? 0 : 10;
    cfg.g_error_resilient = s.errorResilient ? VPX_ERROR_RESILIENT_DEFAULT : 0;
    cfg.rc_end_usage = s.realtime ? VPX_CBR : VPX_VBR;
    cfg.rc_target_bitrate = s.kbps;
    cfg.kf_max_dist = s.kfDist;
    cfg.rc_min_quantizer = s.minQ;
    cfg.rc_max_quantizer = s.maxQ;
    cfg.g_pass = VPX_RC_ONE_PASS;
    vpx_codec_ctx_t enc;
    EXPECT_EQ(vpx_codec_enc_init(&enc, vpx_codec_vp9_cx(), &cfg, 0), VPX_CODEC_OK);
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, s.realtime ? 7 : 4);
    vpx_codec_control(&enc, VP9E_SET_TILE_COLUMNS, s.tileColsLog2);
    vpx_codec_control(&enc, VP9E_SET_TILE_ROWS, s.tileRowsLog2);
    vpx_codec_control(&enc, VP9E_SET_LOSSLESS, s.lossless ? 1 : 0);
    vpx_codec_control(&enc, VP9E_SET_AQ_MODE, s.aqMode);
    vpx_codec_control(&enc, VP8E_SET_SHARPNESS, s.sharpness);
    vpx_codec_control(&enc, VP8E_SET_ENABLEAUTOALTREF, s.realtime ? 0 : 1);
    vpx_codec_control(&enc, VP9E_SET_FRAME_PARALLEL_DECODING, 0);
    vpx_image_t img;
    vpx_img_alloc(&img, VPX_IMG_FMT_I420, s.width, s.height, 1);
    std::vector<std::vector<uint8_t>> units;
    for (unsigned f = 0; f <= s.frames; ++f) {
        const bool flush = f == s.frames;
        if (!flush && s.pan != 0) FillPanning(img, s.width, s.height, f, s.pan);
        else if (!flush) Fill(img, s.width, s.height, f);
        const vpx_enc_frame_flags_t flags =
            s.noRefreshEvery != 0 && f % s.noRefreshEvery == s.noRefreshEvery - 1 ? VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF : 0;
        EXPECT_EQ(vpx_codec_encode(&enc, flush ? nullptr : &img, f, 1, flags, s.realtime ? VPX_DL_REALTIME : VPX_DL_GOOD_QUALITY),
                  VPX_CODEC_OK);
        for (;;) {
            vpx_codec_iter_t it = nullptr;
            bool got = false;
            while (const vpx_codec_cx_pkt_t *pkt = vpx_codec_get_cx_data(&enc, &it)) {
                if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
                const uint8_t *d = static_cast<const uint8_t *>(pkt->data.frame.buf);
                units.emplace_back(d, d + pkt->data.frame.sz);
                got = true;
            }
            if (!flush || !got) break;
            EXPECT_EQ(vpx_codec_encode(&enc, nullptr, f, 1, 0, VPX_DL_GOOD_QUALITY), VPX_CODEC_OK);
        }
    }
    vpx_img_free(&img);
    vpx_codec_destroy(&enc);
    return units;
}

// The cropped planes of a picture, Y then U then V.
std::vector<uint8_t> Planes(const uint8_t *const planes[3], const int strides[3], unsigned w, unsigned h)
{
    std::vector<uint8_t> out;
    for (unsigned p = 0; p < 3; ++p) {
        const unsigned pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        for (unsigned y = 0; y < ph; ++y) out.insert(out.end(), planes[p] + y * strides[p], planes[p] + y * strides[p] + pw);
    }
    return out;
}

std::string FirstDifference(const std::vector<uint8_t> &ours, const std::vector<uint8_t> &theirs, unsigned w, unsigned h)
{
    if (ours.size() != theirs.size()) return "sizes differ";
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] == theirs[i]) continue;
        size_t k = i;
        unsigned p = 0, pw = w, ph = h;
        while (k >= size_t(pw) * ph) {
            k -= size_t(pw) * ph;
            ++p;
            pw = (w + 1) / 2;
            ph = (h + 1) / 2;
        }
        return "plane " + std::to_string(p) + " x " + std::to_string(k % pw) + " y " + std::to_string(k / pw) + ": ours " +
               std::to_string(ours[i]) + ", libvpx " + std::to_string(theirs[i]);
    }
    return "";
}

struct OurDecoder {
    ZelVp9Decoder d;
    bool made = false;
    explicit OurDecoder(ZelAllocator *allocator = ZelAllocatorGetDefault(), ZelUint32 lightLoopFilter = 1)
    {
        EXPECT_TRUE(ZelVp9DecoderInitialize());
        ZelVp9DecCfg cfg;
        ZelVp9DecCfgConstruct(&cfg);
        cfg.lightLoopFilter = lightLoopFilter;
        ZelVp9DecCfgSetMaxSLyrs(&cfg, 1);
        made = ZelVp9DecoderConstruct(&d, &cfg, nullptr, allocator) != nullptr;
    }
    ~OurDecoder()
    {
        if (made) ZelVp9DecoderDestruct(&d);
        ZelVp9DecoderUninitialize();
    }
    // One unit, with the zero bytes the decoder may read past its end.
    ZelInt32 Decode(const std::vector<uint8_t> &unit, ZelUint32 ts, ZelUint8 temporalLevel = 0)
    {
        ZelDataBuffer buf;
        ZelDataBufferConstruct(&buf, unit.size() + 512, ZelAllocatorGetDefault());
        std::memset(buf.data, 0, unit.size() + 512);
        std::memcpy(buf.data, unit.data(), unit.size());
        buf.length = ZelUint(unit.size());
        ZelUint32 layers = 0;
        const ZelInt32 status = ZelVp9DecoderDecode(&d, &buf, ts, temporalLevel, 0, &layers);
        ZelDataBufferDestruct(&buf);
        return status;
    }
};

TEST(Vp9DecoderLibvpx, EveryShownPictureEqualsLibvpxs)
{
    const StreamCfg streams[] = {
        {"real-time CBR 352x288", 352, 288, 20, 400, true, false, 0, 0, false, 0, 0, 9999, 2, 56},
        {"frames refreshing no reference", 176, 144, 12, 300, true, false, 0, 0, false, 0, 0, 9999, 2, 56, 3},
        {"real-time high rate 200x120", 200, 120, 12, 3000, true, false, 0, 0, false, 0, 0, 9999, 0, 40},
        {"error resilient", 176, 144, 12, 300, true, true, 0, 0, false, 0, 0, 9999, 2, 56},
        {"lossless", 96, 64, 6, 2000, true, false, 0, 0, true, 0, 0, 9999, 0, 0},
        {"2 tile columns and a tile row at 1280x720", 1280, 720, 4, 1500, true, false, 1, 1, false, 0, 0, 9999, 2, 56},
        {"AQ mode 3 (cyclic refresh segments)", 352, 288, 16, 300, true, false, 0, 0, false, 3, 0, 9999, 2, 56},
        {"AQ mode 1 (variance segments)", 320, 180, 12, 500, true, false, 0, 0, false, 1, 0, 9999, 2, 56},
        // Good quality with alternate references: maps predicted from the one kept from the last frame.
        {"AQ mode 1 with alternate references", 320, 180, 24, 500, false, false, 0, 0, false, 1, 0, 9999, 2, 56},
        {"sharpness 7, key frame every 4", 208, 120, 12, 300, true, false, 0, 0, false, 0, 7, 4, 2, 56},
        {"very low quantisers", 160, 96, 6, 8000, true, false, 0, 0, false, 0, 0, 9999, 1, 4},
        {"318x178", 318, 178, 10, 400, true, false, 0, 0, false, 0, 0, 9999, 2, 56},
        {"72x72", 72, 72, 10, 100, true, false, 0, 0, false, 0, 0, 9999, 2, 56},
        {"8x8", 8, 8, 8, 50, true, false, 0, 0, false, 0, 0, 9999, 2, 56},
        // Vectors of neighbours reach past a tile's right edge: they are clamped to the frame.
        {"long vectors beside tile edges", 1024, 96, 8, 1500, false, false, 2, 0, false, 0, 0, 9999, 2, 56, 0, 28},
    };
    for (const StreamCfg &s : streams) {
        SCOPED_TRACE(s.name);
        const auto units = Encode(s);
        ASSERT_FALSE(units.empty());
        vpx_codec_ctx_t ref;
        vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
        ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), &dcfg, 0), VPX_CODEC_OK);
        OurDecoder ours;
        ASSERT_TRUE(ours.made);
        unsigned shown = 0;
        for (size_t u = 0; u < units.size(); ++u) {
            SCOPED_TRACE(testing::Message() << "unit " << u);
            ASSERT_EQ(vpx_codec_decode(&ref, units[u].data(), unsigned(units[u].size()), nullptr, 0), VPX_CODEC_OK);
            vpx_codec_iter_t it = nullptr;
            vpx_image_t *theirs = vpx_codec_get_frame(&ref, &it);
            ASSERT_EQ(ours.Decode(units[u], ZelUint32(u * 3000)), 0);
            ZelVideoFrame frame;
            ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
            ZelDecodedImageInfo info;
            ZelDecodedImageInfoConstructDefault(&info);
            ZelBool interpolated = false;
            ASSERT_EQ(ZelVp9DecoderGetVideoFrame(&ours.d, 0, &frame, &info, &interpolated), 0);
            EXPECT_EQ(info.display != 0, theirs != nullptr);
            ZelVideoFrameDestruct(&frame);
            ZelDecodedImageInfoDestruct(&info);
            if (theirs != nullptr) {
                ++shown;
                const ZelVideoCodecImage *pic = ours.d.layers[0]->current;
                ASSERT_NE(pic, nullptr);
                const uint8_t *op[3] = {pic->lumaOrigin, pic->uOrigin, pic->vOrigin};
                const int os[3] = {int(pic->lumaPitch), int(pic->chromaPitch), int(pic->chromaPitch)};
                const uint8_t *tp[3] = {theirs->planes[0], theirs->planes[1], theirs->planes[2]};
                const int ts[3] = {theirs->stride[0], theirs->stride[1], theirs->stride[2]};
                const auto a = Planes(op, os, theirs->d_w, theirs->d_h), b = Planes(tp, ts, theirs->d_w, theirs->d_h);
                ASSERT_EQ(FirstDifference(a, b, theirs->d_w, theirs->d_h), "") << "shown picture " << shown;
            }
            ASSERT_EQ(ZelVp9DecoderFrameReset(&ours.d), 0);
        }
        EXPECT_GE(shown, s.frames);
        vpx_codec_destroy(&ref);
    }
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string Md5Hex(const std::vector<uint8_t> &bytes)
{
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    ZelMd5Update(&md5, bytes.data(), bytes.size());
    ZelUint8 digest[ZEL_MD5_DIGEST_SIZE];
    ZelMd5Final(&md5, digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (ZelUint8 b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// vpxdec's per-picture MD5 lines ("<md5>  <file>") in order.
std::vector<std::string> Md5Lines(const std::string &out)
{
    std::vector<std::string> sums;
    for (size_t at = 0; at < out.size();) {
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        if (line.size() >= 32 && line.find_first_not_of("0123456789abcdef") == 32) sums.push_back(line.substr(0, 32));
        at = end + 1;
    }
    return sums;
}

// The lavfi source of a size: "name" or "nullsrc,filters".
std::string Lavfi(const std::string &source, const std::string &size)
{
    const size_t comma = source.find(',');
    if (comma == std::string::npos) return source + "=size=" + size;
    return source.substr(0, comma) + "=size=" + size + source.substr(comma);
}

// vpxenc's streams of ffmpeg's test sources over the encoder's toolset (real time, two-pass good
// quality with alternate references in superframes and compound prediction, lossless, tiles,
// error resilience, frame-parallel mode, both adaptive quantisers, sharpness, short key-frame
// distances, very low quantisers and sizes that end inside a superblock or an 8x8 unit): every
// shown picture's MD5 equals vpxdec's, and ffmpeg's decoder agrees as a second opinion.
TEST(Vp9DecoderLibvpx, VpxencStreamsEqualVpxdecsMd5)
{
    for (const char *program : {"ffmpeg", "vpxenc", "vpxdec"})
        if (!zeltest::ProgramExists(program)) GTEST_SKIP() << program << " is not installed (tools/install-deps.sh)";
    const std::vector<std::string> rt = {"--rt", "--lag-in-frames=0", "--end-usage=cbr", "--cpu-used=7"};
    auto with = [](std::vector<std::string> base, std::initializer_list<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    struct Case {
        const char *name, *source;
        unsigned width, height, frames;
        std::vector<std::string> options;
        bool superframes = false; // hidden alternate references expected
    } cases[] = {
        {"real-time CBR", "testsrc2", 352, 288, 20, with(rt, {"--target-bitrate=400"})},
        {"good quality, alternate references and lag", "testsrc2", 320, 180, 30,
         {"--good", "--passes=2", "--auto-alt-ref=1", "--lag-in-frames=16", "--target-bitrate=300", "--cpu-used=4"}, true},
        {"frame parallel, mandelbrot", "mandelbrot", 176, 144, 20,
         {"--good", "--passes=1", "--frame-parallel=1", "--target-bitrate=200", "--cpu-used=5"}},
        {"noise at a low rate", "nullsrc,noise=alls=60:allf=t", 160, 96, 12, with(rt, {"--target-bitrate=150"})},
        {"lossless", "testsrc2", 96, 64, 6, with(rt, {"--lossless=1"})},
        {"2 tile columns and a tile row at 1280x720", "mandelbrot", 1280, 720, 4,
         with(rt, {"--target-bitrate=1500", "--tile-columns=1", "--tile-rows=1"})},
        {"error resilient", "testsrc2", 176, 144, 12, with(rt, {"--target-bitrate=300", "--error-resilient=1"})},
        {"AQ mode 1", "testsrc2", 320, 180, 12, with(rt, {"--target-bitrate=500", "--aq-mode=1"})},
        {"AQ mode 3", "mandelbrot", 352, 288, 16, with(rt, {"--target-bitrate=300", "--aq-mode=3"})},
        {"sharpness 7, key frame every 4", "testsrc2", 208, 120, 12, with(rt, {"--target-bitrate=300", "--sharpness=7", "--kf-max-dist=4"})},
        {"very low quantisers", "testsrc2", 160, 96, 6, with(rt, {"--target-bitrate=8000", "--min-q=1", "--max-q=9"})},
        {"318x178", "mandelbrot", 318, 178, 10, with(rt, {"--target-bitrate=400"})},
        {"72x72", "testsrc2", 72, 72, 10, with(rt, {"--target-bitrate=100"})},
        {"8x8", "testsrc2", 8, 8, 8, with(rt, {"--target-bitrate=50"})},
    };
    ZelTempDir dir("vp9dec");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string yuv = dir.Path("in.yuv"), ivf = dir.Path("out.ivf");
        ASSERT_EQ(zeltest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", Lavfi(c.source, size), "-frames:v",
                                       std::to_string(c.frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", yuv})
                      .exitCode,
                  0);
        std::vector<std::string> enc = {"vpxenc", "--codec=vp9", "--ivf", "--i420", "-q", "-w", std::to_string(c.width), "-h",
                                        std::to_string(c.height), "--threads=1", "-o", ivf};
        enc.insert(enc.end(), c.options.begin(), c.options.end());
        enc.push_back(yuv);
        ASSERT_EQ(zeltest::RunProgram(enc, {}, std::chrono::seconds(120)).exitCode, 0);
        const auto vpxdec = zeltest::RunProgram({"vpxdec", "--codec=vp9", "--i420", "--md5", "-o", dir.Path("pic-%4.i420"), ivf});
        ASSERT_EQ(vpxdec.exitCode, 0);
        const auto sums = Md5Lines(vpxdec.out);
        ASSERT_EQ(sums.size(), c.frames) << vpxdec.out;
        // ffmpeg's "stream, dts, pts, duration, size, md5" lines.
        const auto ffmpeg = zeltest::RunProgram({"ffmpeg", "-v", "error", "-i", ivf, "-f", "framemd5", "-"});
        ASSERT_EQ(ffmpeg.exitCode, 0);
        std::vector<std::string> second;
        for (size_t at = 0; at < ffmpeg.out.size();) {
            const size_t end = std::min(ffmpeg.out.find('\n', at), ffmpeg.out.size());
            const std::string line = ffmpeg.out.substr(at, end - at);
            if (!line.empty() && line[0] != '#' && line.size() > 32) second.push_back(line.substr(line.size() - 32));
            at = end + 1;
        }
        EXPECT_EQ(second, sums) << "ffmpeg and vpxdec agree";
        const auto stream = ReadFile(ivf);
        ASSERT_GT(stream.size(), 32u);
        OurDecoder ours;
        ASSERT_TRUE(ours.made);
        // libvpx in process beside us, to name the first differing sample of a picture whose sum
        // differs.
        vpx_codec_ctx_t ref;
        vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
        ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), &dcfg, 0), VPX_CODEC_OK);
        unsigned shown = 0, superframes = 0;
        for (size_t at = 32; at + 12 <= stream.size();) {
            const size_t n = size_t(stream[at]) | size_t(stream[at + 1]) << 8 | size_t(stream[at + 2]) << 16 | size_t(stream[at + 3]) << 24;
            ASSERT_LE(at + 12 + n, stream.size());
            const std::vector<uint8_t> unit(stream.begin() + long(at + 12), stream.begin() + long(at + 12 + n));
            at += 12 + n;
            superframes += (unit.back() & 0xe0) == 0xc0;
            EXPECT_EQ(vpx_codec_decode(&ref, unit.data(), unsigned(unit.size()), nullptr, 0), VPX_CODEC_OK);
            vpx_codec_iter_t it = nullptr;
            const vpx_image_t *theirs = vpx_codec_get_frame(&ref, &it);
            ASSERT_EQ(ours.Decode(unit, shown), 0) << "unit at picture " << shown;
            const ZelVideoCodecImage *pic = ours.d.layers[0]->current;
            ASSERT_NE(pic, nullptr);
            if (pic->shown) {
                ASSERT_LT(shown, c.frames);
                const uint8_t *op[3] = {pic->lumaOrigin, pic->uOrigin, pic->vOrigin};
                const int os[3] = {int(pic->lumaPitch), int(pic->chromaPitch), int(pic->chromaPitch)};
                const auto planes = Planes(op, os, c.width, c.height);
                if (Md5Hex(planes) != sums[shown]) {
                    std::string where = "libvpx gave no picture";
                    if (theirs != nullptr) {
                        const uint8_t *tp[3] = {theirs->planes[0], theirs->planes[1], theirs->planes[2]};
                        const int ts[3] = {theirs->stride[0], theirs->stride[1], theirs->stride[2]};
                        where = FirstDifference(planes, Planes(tp, ts, c.width, c.height), c.width, c.height);
                    }
                    ADD_FAILURE() << "shown picture " << shown << " differs from vpxdec's: " << where;
                }
                ++shown;
            }
            ASSERT_EQ(ZelVp9DecoderFrameReset(&ours.d), 0);
        }
        vpx_codec_destroy(&ref);
        EXPECT_EQ(shown, c.frames);
        if (c.superframes) EXPECT_GT(superframes, 0u) << "hidden alternate references";
    }
}

// Frames that no later frame predicts from, handed in as temporal level 1 (the others level 0):
// with the light loop filter those take the reduced filter, a deliberate difference from libvpx,
// while every level-0 frame still equals libvpx's picture; with it off every frame does.
TEST(Vp9DecoderLibvpx, TemporalLevelsAboveZeroTakeTheLightLoopFilter)
{
    const unsigned w = 320, h = 192, frames = 16;
    const auto encoded = Encode({"every second frame unreferenced", w, h, frames, 300, true, false, 0, 0, false, 0, 0, 9999, 8, 56, 2});
    ASSERT_EQ(encoded.size(), frames);
    std::vector<std::pair<std::vector<uint8_t>, unsigned>> units;
    for (unsigned f = 0; f < frames; ++f) units.emplace_back(encoded[f], f % 2);
    for (ZelUint32 light : {1u, 0u}) {
        SCOPED_TRACE(light ? "light loop filter" : "full loop filter");
        vpx_codec_ctx_t ref;
        vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
        ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), &dcfg, 0), VPX_CODEC_OK);
        OurDecoder ours(ZelAllocatorGetDefault(), light);
        unsigned compared = 0, differing = 0, filteredAbove = 0;
        for (size_t u = 0; u < units.size(); ++u) {
            SCOPED_TRACE(testing::Message() << "frame " << u << " temporal level " << units[u].second);
            ASSERT_EQ(vpx_codec_decode(&ref, units[u].first.data(), unsigned(units[u].first.size()), nullptr, 0), VPX_CODEC_OK);
            vpx_codec_iter_t it = nullptr;
            vpx_image_t *theirs = vpx_codec_get_frame(&ref, &it);
            ASSERT_NE(theirs, nullptr);
            ASSERT_EQ(ours.Decode(units[u].first, ZelUint32(u), ZelUint8(units[u].second)), 0);
            const ZelVideoCodecImage *pic = ours.d.layers[0]->current;
            const uint8_t *op[3] = {pic->lumaOrigin, pic->uOrigin, pic->vOrigin};
            const int os[3] = {int(pic->lumaPitch), int(pic->chromaPitch), int(pic->chromaPitch)};
            const uint8_t *tp[3] = {theirs->planes[0], theirs->planes[1], theirs->planes[2]};
            const int ts[3] = {theirs->stride[0], theirs->stride[1], theirs->stride[2]};
            const std::string diff = FirstDifference(Planes(op, os, w, h), Planes(tp, ts, w, h), w, h);
            filteredAbove += units[u].second != 0 && ours.d.hdr.loop_filter_level != 0;
            if (units[u].second == 0 || !light) {
                EXPECT_EQ(diff, "");
                ++compared;
            } else {
                differing += !diff.empty();
            }
            ASSERT_EQ(ZelVp9DecoderFrameReset(&ours.d), 0);
        }
        EXPECT_EQ(compared, light ? frames / 2 : frames);
        EXPECT_GT(filteredAbove, 0u);
        if (light) EXPECT_GT(differing, 0u) << "the frames above level 0 take the reduced filter";
        vpx_codec_destroy(&ref);
    }
}

// One frame unit into a layer, with the zero bytes the decoder may read past its end.
ZelInt32 DecodeInto(ZelVp9Decoder *d, const std::vector<uint8_t> &unit, ZelUint32 ts, ZelUint8 temporalLevel, ZelUint8 layer)
{
    ZelDataBuffer buf;
    ZelDataBufferConstruct(&buf, unit.size() + 512, ZelAllocatorGetDefault());
    std::memset(buf.data, 0, unit.size() + 512);
    std::memcpy(buf.data, unit.data(), unit.size());
    buf.length = ZelUint(unit.size());
    ZelUint32 layers = 0;
    const ZelInt32 status = ZelVp9DecoderDecode(d, &buf, ts, temporalLevel, layer, &layers);
    ZelDataBufferDestruct(&buf);
    return status;
}

struct Output {
    ZelInt32 status;
    ZelUint8 concealed;
};
Output TakeOutput(ZelVp9Decoder *d, ZelUint32 layer)
{
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    ZelDecodedImageInfo info;
    ZelDecodedImageInfoConstructDefault(&info);
    ZelBool interpolated = false;
    const Output out = {ZelVp9DecoderGetVideoFrame(d, layer, &frame, &info, &interpolated), ZelUint8(info.concealed)};
    ZelVideoFrameDestruct(&frame);
    ZelDecodedImageInfoDestruct(&info);
    return out;
}

// Mean absolute luma difference of a picture and libvpx's.
double LumaDistance(const ZelVideoCodecImage *pic, const vpx_image_t *theirs)
{
    double sum = 0;
    for (unsigned y = 0; y < theirs->d_h; ++y)
        for (unsigned x = 0; x < theirs->d_w; ++x)
            sum += std::abs(int(pic->lumaOrigin[y * pic->lumaPitch + x]) - int(theirs->planes[0][y * theirs->stride[0] + x]));
    return sum / (theirs->d_w * theirs->d_h);
}

// Spatial layers (1/4, 1/2, 1/1 and 1/2, 1/1) with one or two temporal layers: each superframe's
// frames decoded one by one into their layers, the top layer's picture equal to libvpx's output.
// Then a superframe of which only layer 0 arrives: the layers above are concealed from it in one
// call, lowest first, flagged, the top from the concealed layer below it, and near libvpx's
// picture of the whole superframe.
TEST(Vp9DecoderLibvpx, SpatialLayersEqualLibvpxs)
{
    struct Case {
        unsigned spatial, temporal;
        bool errorResilient;
    } cases[] = {{2, 1, false}, {3, 1, true}, {3, 2, false}};
    const unsigned w = 320, h = 192, frames = 10;
    ASSERT_TRUE(ZelVp9DecoderInitialize());
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.spatial << " spatial, " << c.temporal << " temporal layers");
        zeltest::Vp9SvcStreamCfg sc;
        sc.width = w;
        sc.height = h;
        sc.spatial = c.spatial;
        sc.temporal = c.temporal;
        sc.frames = frames + 1;
        sc.errorResilient = c.errorResilient;
        const auto units = zeltest::EncodeVp9Svc(sc, [](vpx_image_t &img, unsigned iw, unsigned ih, unsigned f) { Fill(img, iw, ih, f); });
        ASSERT_EQ(units.size(), frames + 1);
        vpx_codec_ctx_t ref;
        vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
        ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), &dcfg, 0), VPX_CODEC_OK);
        ZelVp9DecCfg dc;
        ZelVp9DecCfgConstruct(&dc);
        ZelVp9DecCfgSetMaxSLyrs(&dc, 3);
        dc.lightLoopFilter = 0;
        ZelVp9Decoder d;
        ASSERT_NE(ZelVp9DecoderConstruct(&d, &dc, nullptr, ZelAllocatorGetDefault()), nullptr);
        unsigned compared = 0;
        for (const auto &u : units) {
            SCOPED_TRACE(testing::Message() << "superframe " << u.frame);
            ASSERT_EQ(u.Frames(), c.spatial) << "every superframe holds every spatial layer";
            ASSERT_EQ(vpx_codec_decode(&ref, u.bytes.data(), unsigned(u.bytes.size()), nullptr, 0), VPX_CODEC_OK);
            vpx_codec_iter_t dit = nullptr;
            const vpx_image_t *theirs = vpx_codec_get_frame(&ref, &dit);
            ASSERT_NE(theirs, nullptr);
            if (u.frame < frames) {
                // Frames of a superframe are the spatial layers from the lowest.
                for (ZelUint32 k = 0; k < u.Frames(); ++k)
                    ASSERT_EQ(DecodeInto(&d, u.Frame(k), u.frame, ZelUint8(u.temporalLayer), ZelUint8(k)), 0) << "layer " << k;
                const ZelVideoCodecImage *pic = d.layers[c.spatial - 1]->current;
                ASSERT_EQ(pic->width, theirs->d_w);
                const uint8_t *op[3] = {pic->lumaOrigin, pic->uOrigin, pic->vOrigin};
                const int os[3] = {int(pic->lumaPitch), int(pic->chromaPitch), int(pic->chromaPitch)};
                const uint8_t *tp[3] = {theirs->planes[0], theirs->planes[1], theirs->planes[2]};
                const int ts[3] = {theirs->stride[0], theirs->stride[1], theirs->stride[2]};
                ASSERT_EQ(FirstDifference(Planes(op, os, theirs->d_w, theirs->d_h), Planes(tp, ts, theirs->d_w, theirs->d_h), theirs->d_w,
                                          theirs->d_h),
                          "");
                ++compared;
                ASSERT_EQ(ZelVp9DecoderFrameReset(&d), 0);
                continue;
            }
            ASSERT_EQ(DecodeInto(&d, u.Frame(0), u.frame, ZelUint8(u.temporalLayer), 0), 0);
            const Output out = TakeOutput(&d, c.spatial - 1);
            ASSERT_EQ(out.status, 0);
            EXPECT_EQ(out.concealed, 1);
            for (unsigned k = 1; k < c.spatial; ++k) EXPECT_EQ(d.layers[k]->concealed, 1) << "layer " << k;
            // The top layer was concealed from the concealed layer below it (its GOLDEN).
            EXPECT_EQ(d.refs[1], d.layers[c.spatial - 2]->current);
            const ZelVideoCodecImage *pic = d.layers[c.spatial - 1]->current;
            ASSERT_EQ(pic->width, w);
            // The detailed test pattern loses much at a quarter of the size; the concealed picture
            // must still be nearer libvpx's than a flat picture at its mean is.
            double mean = 0, flat = 0;
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x) mean += theirs->planes[0][y * theirs->stride[0] + x];
            mean /= w * h;
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x) flat += std::abs(mean - theirs->planes[0][y * theirs->stride[0] + x]);
            flat /= w * h;
            EXPECT_LT(LumaDistance(pic, theirs), 0.8 * flat) << "flat " << flat;
            ZelVp9DecoderFrameReset(&d);
        }
        EXPECT_EQ(compared, frames);
        EXPECT_EQ(ZelVp9DecoderGetSLyrWidth(&d, 0), w >> (c.spatial - 1));
        ZelVp9DecoderDestruct(&d);
        vpx_codec_destroy(&ref);
    }
    ZelVp9DecoderUninitialize();
}

// Mid-stream resizes without key frames (libvpx predicts across them from scaled references:
// 3/4, then 2/3, then back up twice): every picture equal to libvpx's.
TEST(Vp9DecoderLibvpx, ResizesPredictFromScaledReferences)
{
    const unsigned sizes[][2] = {{320, 192}, {240, 144}, {160, 96}, {320, 192}, {208, 120}};
    // Then the same sizes in turn, a few frames each, for many frames: the layer's picture list and
    // the orphaned references stay within their bounds (the sanitizer sees every rebuild).
    // 1,000 frames in all, 325 size changes, the sanitizer watching every rebuild and release.
    const unsigned perSize = 5, rounds = 65, perSizeLater = 3;
    vpx_codec_enc_cfg_t cfg;
    ASSERT_EQ(vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0), VPX_CODEC_OK);
    cfg.g_w = sizes[0][0];
    cfg.g_h = sizes[0][1];
    cfg.g_threads = 1;
    cfg.g_lag_in_frames = 0;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = 400;
    cfg.kf_max_dist = 9999;
    vpx_codec_ctx_t enc;
    ASSERT_EQ(vpx_codec_enc_init(&enc, vpx_codec_vp9_cx(), &cfg, 0), VPX_CODEC_OK);
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, 7);
    vpx_codec_ctx_t ref;
    vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
    ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), &dcfg, 0), VPX_CODEC_OK);
    OurDecoder ours;
    ASSERT_TRUE(ours.made);
    unsigned compared = 0, keys = 0, f = 0;
    for (unsigned n = 0; n < 5 + rounds * 5; ++n) {
        const unsigned *size = sizes[n % 5];
        const unsigned w = size[0], h = size[1];
        cfg.g_w = w;
        cfg.g_h = h;
        ASSERT_EQ(vpx_codec_enc_config_set(&enc, &cfg), VPX_CODEC_OK);
        vpx_image_t img;
        vpx_img_alloc(&img, VPX_IMG_FMT_I420, w, h, 1);
        for (unsigned i = 0; i < (n < 5 ? perSize : perSizeLater); ++i, ++f) {
            Fill(img, w, h, f);
            ASSERT_EQ(vpx_codec_encode(&enc, &img, f, 1, 0, VPX_DL_REALTIME), VPX_CODEC_OK);
            vpx_codec_iter_t it = nullptr;
            while (const vpx_codec_cx_pkt_t *pkt = vpx_codec_get_cx_data(&enc, &it)) {
                if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
                keys += (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
                const uint8_t *bytes = static_cast<const uint8_t *>(pkt->data.frame.buf);
                const std::vector<uint8_t> unit(bytes, bytes + pkt->data.frame.sz);
                SCOPED_TRACE(testing::Message() << "frame " << f << " at " << w << "x" << h);
                ASSERT_EQ(vpx_codec_decode(&ref, unit.data(), unsigned(unit.size()), nullptr, 0), VPX_CODEC_OK);
                vpx_codec_iter_t dit = nullptr;
                vpx_image_t *theirs = vpx_codec_get_frame(&ref, &dit);
                ASSERT_NE(theirs, nullptr);
                ASSERT_EQ(ours.Decode(unit, f), 0);
                const ZelVideoCodecImage *pic = ours.d.layers[0]->current;
                ASSERT_EQ(pic->width, theirs->d_w);
                const uint8_t *op[3] = {pic->lumaOrigin, pic->uOrigin, pic->vOrigin};
                const int os[3] = {int(pic->lumaPitch), int(pic->chromaPitch), int(pic->chromaPitch)};
                const uint8_t *tp[3] = {theirs->planes[0], theirs->planes[1], theirs->planes[2]};
                const int ts[3] = {theirs->stride[0], theirs->stride[1], theirs->stride[2]};
                ASSERT_EQ(FirstDifference(Planes(op, os, theirs->d_w, theirs->d_h), Planes(tp, ts, theirs->d_w, theirs->d_h), theirs->d_w,
                                          theirs->d_h),
                          "");
                ++compared;
                ASSERT_LE(ours.d.layers[0]->pics.count, ZEL_VP9_DEC_MAX_PICS);
                ASSERT_LE(ours.d.orphanCount, ZelUint32(ZEL_VP9_REF_SLOTS));
                ASSERT_EQ(ZelVp9DecoderFrameReset(&ours.d), 0);
            }
        }
        vpx_img_free(&img);
    }
    EXPECT_EQ(compared, f);
    EXPECT_EQ(f, 1000u);
    EXPECT_EQ(keys, 1u) << "the sizes change without key frames";
    vpx_codec_destroy(&ref);
    vpx_codec_destroy(&enc);
}

// A missing layer 1 is concealed from layer 0 when one of its sizes is twice layer 0's, also when
// the other is not (an upper layer four times as tall reads nothing beyond the lower layer's mode
// information: the sanitizer watches), and refused with 28 otherwise; layer 0 is still handed out.
TEST(Vp9DecoderLibvpx, ConcealmentNeedsOneSizeDoubled)
{
    struct Case {
        unsigned lw, lh, uw, uh;
        ZelInt32 status;
    } cases[] = {
        {160, 96, 320, 192, 0},
        {160, 96, 320, 144, 0},  // the widths double, the heights do not
        {160, 48, 320, 192, 0},  // four times as tall
        {80, 96, 240, 192, 0},   // the heights double, three times as wide
        {160, 96, 240, 144, ZEL_VP9_STATUS_CannotConceal},
        {176, 144, 320, 192, ZEL_VP9_STATUS_CannotConceal},
    };
    ASSERT_TRUE(ZelVp9DecoderInitialize());
    ZelLogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lw << "x" << c.lh << " under " << c.uw << "x" << c.uh);
        // Key frames only below, so that no frame predicts across the two sizes.
        const auto low = Encode({"lower", c.lw, c.lh, 2, 200, true, false, 0, 0, false, 0, 0, 1, 2, 56});
        const auto high = Encode({"upper", c.uw, c.uh, 1, 300, true, false, 0, 0, false, 0, 0, 9999, 2, 56});
        ZelVp9DecCfg cfg;
        ZelVp9DecCfgConstruct(&cfg);
        ZelVp9DecCfgSetMaxSLyrs(&cfg, 2);
        ZelVp9Decoder d;
        ASSERT_NE(ZelVp9DecoderConstruct(&d, &cfg, nullptr, ZelAllocatorGetDefault()), nullptr);
        ASSERT_EQ(DecodeInto(&d, low[0], 0, 0, 0), 0);
        ASSERT_EQ(DecodeInto(&d, high[0], 0, 0, 1), 0);
        ASSERT_EQ(ZelVp9DecoderFrameReset(&d), 0);
        ASSERT_EQ(DecodeInto(&d, low[1], 3000, 0, 0), 0);
        const Output upper = TakeOutput(&d, 1);
        EXPECT_EQ(upper.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(upper.concealed, 1);
            EXPECT_EQ(d.layers[1]->current->width, c.uw);
            EXPECT_EQ(d.layers[1]->current->timestampTag, 3000u);
        }
        const Output lower = TakeOutput(&d, 0);
        EXPECT_EQ(lower.status, 0) << "the decoded layer is still handed out";
        EXPECT_EQ(lower.concealed, 0);
        ZelVp9DecoderDestruct(&d);
    }
    ZelVp9DecoderUninitialize();
}

// libvpx's two-layer stream with layer 1 of some superframes lost. After a layer-0 key frame every
// block of the concealed layer is the lower picture upscaled (GOLDEN, no motion, nothing added);
// after a layer-0 inter frame the blocks over lower blocks that predict from LAST take layer 1's own
// picture of that time moved by the doubled vector, plus the lower residual where there is one,
// and the result is nearer libvpx's real layer-1 picture than layer 1's previous picture is. When
// layer 1's picture of the lower reference's time is gone (two superframes in a row without layer
// 1: the first concealment's picture was given back by the second), layer 1 cannot be concealed,
// and layer 0 is still handed out.
TEST(Vp9DecoderLibvpx, ConcealmentFromTheLayerBelow)
{
    zeltest::Vp9SvcStreamCfg cfg;
    cfg.spatial = 2;
    cfg.frames = 12;
    cfg.errorResilient = true;
    cfg.keyAt = 11; // last: a lost upper layer of a key frame leaves layer 1 broken until the next key
    const auto units = zeltest::EncodeVp9Svc(cfg, [](vpx_image_t &img, unsigned w, unsigned h, unsigned f) { Fill(img, w, h, f); });
    ASSERT_EQ(units.size(), cfg.frames);
    vpx_codec_ctx_t ref;
    vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
    ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), &dcfg, 0), VPX_CODEC_OK);
    ASSERT_TRUE(ZelVp9DecoderInitialize());
    ZelLogCapture log;
    ZelVp9DecCfg dc;
    ZelVp9DecCfgConstruct(&dc);
    ZelVp9DecCfgSetMaxSLyrs(&dc, 2);
    ZelVp9Decoder d;
    ASSERT_NE(ZelVp9DecoderConstruct(&d, &dc, nullptr, ZelAllocatorGetDefault()), nullptr);
    const std::set<unsigned> lost = {5, 8, 9, 11}; // superframes that arrive without layer 1
    unsigned keyChecked = 0, interChecked = 0, refused = 0;
    for (const auto &u : units) {
        SCOPED_TRACE(testing::Message() << "superframe " << u.frame);
        ASSERT_EQ(u.Frames(), 2u);
        ASSERT_EQ(vpx_codec_decode(&ref, u.bytes.data(), unsigned(u.bytes.size()), nullptr, 0), VPX_CODEC_OK);
        vpx_codec_iter_t it = nullptr;
        const vpx_image_t *theirs = vpx_codec_get_frame(&ref, &it);
        ASSERT_NE(theirs, nullptr);
        const ZelVideoCodecImage *previous = d.layers[1]->current;
        const double stale = previous != nullptr ? LumaDistance(previous, theirs) : 0;
        ASSERT_EQ(DecodeInto(&d, u.Frame(0), u.frame, 0, 0), 0);
        if (lost.count(u.frame) == 0) {
            ASSERT_EQ(DecodeInto(&d, u.Frame(1), u.frame, 0, 1), 0);
            ASSERT_EQ(TakeOutput(&d, 1).status, 0);
            ASSERT_EQ(ZelVp9DecoderFrameReset(&d), 0);
            continue;
        }
        const bool lowerKey = d.hdr.frame_type == 0;
        const ZelVp9DecSLyrData *lo = d.layers[0], *up = d.layers[1];
        const bool afterLoss = lost.count(u.frame - 1) != 0;
        const Output out = TakeOutput(&d, 1);
        if (afterLoss) {
            EXPECT_EQ(out.status, ZEL_VP9_STATUS_CannotConceal);
            EXPECT_GE(log.Count("No reference picture found for concealing current frame"), 1u);
            EXPECT_EQ(TakeOutput(&d, 0).status, 0) << "layer 0 is still handed out";
            ++refused;
            ASSERT_EQ(ZelVp9DecoderFrameReset(&d), 0);
            continue;
        }
        ASSERT_EQ(out.status, 0);
        EXPECT_EQ(out.concealed, 1);
        EXPECT_EQ(up->concealed, 1);
        unsigned last = 0, withResidual = 0, blocks = 0;
        for (ZelUint32 r = 0; r < up->size.miRows; r += 2)
            for (ZelUint32 c = 0; c < up->size.miCols; c += 2) {
                const ZelVp9Mi &mi = up->mi[r * up->miStride + c];
                const ZelVp9MiInter &inter = up->miInter[0][r * up->miStride + c];
                const ZelVp9Mi &lmi = lo->mi[(r / 2) * lo->miStride + c / 2];
                const ZelVp9MiInter &linter = lo->miInter[0][(r / 2) * lo->miStride + c / 2];
                ++blocks;
                EXPECT_EQ(mi.y_modes[0], ZEL_VP9_NEARESTMV);
                if (lowerKey) {
                    EXPECT_EQ(inter.ref_frame[0], ZEL_VP9_GOLDEN_FRAME);
                    EXPECT_EQ(inter.mv[3][0].x, 0);
                    EXPECT_EQ(inter.mv[3][0].y, 0);
                    EXPECT_EQ(mi.skip, 1);
                } else if (lmi.y_modes[3] >= ZEL_VP9_NEARESTMV && linter.ref_frame[0] == ZEL_VP9_LAST_FRAME) {
                    // The lower layer's LAST is its own earlier picture: layer 1's of that time.
                    EXPECT_EQ(inter.ref_frame[0], ZEL_VP9_LAST_FRAME);
                    ++last;
                    EXPECT_EQ(inter.mv[3][0].x, 2 * linter.mv[3][0].x);
                    EXPECT_EQ(inter.mv[3][0].y, 2 * linter.mv[3][0].y);
                    EXPECT_EQ(mi.skip, lmi.skip);
                    withResidual += mi.skip == 0;
                } else {
                    EXPECT_EQ(mi.skip, 1);
                }
            }
        const double concealedDistance = LumaDistance(up->current, theirs);
        if (lowerKey) {
            ++keyChecked;
        } else {
            EXPECT_GT(last, blocks / 10) << "lower blocks predicting from LAST";
            EXPECT_GT(withResidual, 0u);
            // Layer 1 drifts from libvpx's after its first loss: measured at the first only.
            if (interChecked++ == 0) EXPECT_LT(concealedDistance, stale) << "nearer libvpx's layer 1 than its previous picture";
        }
        ASSERT_EQ(ZelVp9DecoderFrameReset(&d), 0);
    }
    EXPECT_EQ(keyChecked, 1u);
    EXPECT_EQ(interChecked, 2u);
    EXPECT_EQ(refused, 1u);
    ZelVp9DecoderDestruct(&d);
    ZelVp9DecoderUninitialize();
    vpx_codec_destroy(&ref);
}

// A concealed picture belongs to no slot: once the layer decodes its next frame the picture goes
// back to the layer's list. Layer 1 lost in every other superframe of a long call, each loss
// concealed and handed out, then the next superframe decoded whole, with no frame reset between
// them (a displayed frame is not reset): the layer's list keeps the pictures it had after the
// first superframe instead of one more for every loss.
TEST(Vp9DecoderLibvpx, ConcealedPicturesReturnToTheList)
{
    zeltest::Vp9SvcStreamCfg cfg;
    cfg.spatial = 2;
    cfg.frames = 30;
    cfg.errorResilient = true;
    const auto units = zeltest::EncodeVp9Svc(cfg, [](vpx_image_t &img, unsigned w, unsigned h, unsigned f) { Fill(img, w, h, f); });
    ASSERT_EQ(units.size(), cfg.frames);
    ASSERT_TRUE(ZelVp9DecoderInitialize());
    ZelLogCapture log;
    ZelVp9DecCfg dc;
    ZelVp9DecCfgConstruct(&dc);
    ZelVp9DecCfgSetMaxSLyrs(&dc, 2);
    ZelVp9Decoder d;
    ASSERT_NE(ZelVp9DecoderConstruct(&d, &dc, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelUint32 pictures = 0;
    unsigned concealed = 0;
    for (const auto &u : units) {
        SCOPED_TRACE(testing::Message() << "superframe " << u.frame);
        ASSERT_EQ(DecodeInto(&d, u.Frame(0), u.frame, 0, 0), 0);
        if (u.frame % 2 == 0) {
            ASSERT_EQ(DecodeInto(&d, u.Frame(1), u.frame, 0, 1), 0);
        }
        const Output out = TakeOutput(&d, 1);
        ASSERT_EQ(out.status, 0);
        EXPECT_EQ(out.concealed, u.frame % 2);
        concealed += out.concealed;
        if (u.frame == 0) pictures = d.layers[1]->pics.count;
        EXPECT_EQ(ZelUint32(d.layers[1]->pics.count), pictures);
    }
    EXPECT_EQ(concealed, cfg.frames / 2);
    ZelVp9DecoderDestruct(&d);
    ZelVp9DecoderUninitialize();
}

// Key and inter frames, then a new size with its own key frame, under every refused allocation:
// each decode succeeds or gives 4, and the decoder's destruction leaves nothing (the ledger).
TEST(Vp9DecoderLibvpx, DecodingUnderEveryRefusalLeavesNothing)
{
    auto first = Encode({"96x64", 96, 64, 3, 300, true, false, 0, 0, false, 3, 0, 9999, 2, 56});
    const auto second = Encode({"64x48", 64, 48, 2, 200, true, false, 0, 0, false, 0, 0, 9999, 2, 56});
    first.insert(first.end(), second.begin(), second.end());
    std::size_t decodedAll = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        OurDecoder ours(ledger);
        if (!ours.made) return;
        bool all = true, broken = false;
        for (const auto &unit : first) {
            const ZelInt32 status = ours.Decode(unit, 0);
            // After a refused frame the inter frames that follow may miss what it would have made.
            const bool followsRefusal = broken && (status == ZEL_VP9_STATUS_InvalidBitstream || status == ZEL_VP9_STATUS_MissingRefPic);
            EXPECT_TRUE(status == 0 || status == ZEL_VP9_STATUS_MemoryAllocation || followsRefusal) << status;
            all = all && status == 0;
            broken = broken || status != 0;
            ZelVp9DecoderFrameReset(&ours.d);
        }
        decodedAll += all;
    });
    EXPECT_GT(rounds, 20u);
    EXPECT_GE(decodedAll, 1u);
}

// A decoded picture held past its decoder (a renderer may keep the last one): its release after
// the decoder's destruction still reaches the allocator the decoder was made with, and then
// nothing is left (the ledger; AddressSanitizer sees any use of the gone decoder).
TEST(Vp9DecoderLibvpx, PictureOutlivesItsDecoder)
{
    const auto units = Encode({"64x48", 64, 48, 2, 200, true, false, 0, 0, false, 0, 0, 9999, 2, 56});
    ZelLedgerAllocator ledger;
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    {
        OurDecoder ours(ledger);
        ASSERT_TRUE(ours.made);
        for (const auto &unit : units) ASSERT_EQ(ours.Decode(unit, 0), 0);
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        ZelBool interpolated = false;
        ASSERT_EQ(ZelVp9DecoderGetVideoFrame(&ours.d, 0, &frame, &info, &interpolated), ZEL_VP9_STATUS_Ok);
        ZelDecodedImageInfoDestruct(&info);
    }
    EXPECT_GT(ledger.outstanding(), 0u) << "the held picture keeps its blocks";
    ZelVideoFrameDestruct(&frame);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The frame's first tile size field: after the uncompressed and the compressed header.
size_t TileSizeOffset(const std::vector<uint8_t> &unit, unsigned w, unsigned h)
{
    ZelBitstream bs{};
    ZelBitstreamConstruct(&bs, const_cast<uint8_t *>(unit.data()), ZelUint(unit.size()), 0);
    bs.size = ZelUint(unit.size());
    ZelVp9Hdr hdr{};
    ZelVp9DecFrameSize size{};
    ZelVp9DecRefSlotInfo slots[8];
    for (auto &slot : slots) slot = {1, w, h};
    EXPECT_EQ(ZelVp9HdrReadUncompressedHdr_(&hdr, &size, &bs, slots), 0);
    return bs.bytePos + hdr.header_size_in_bytes;
}

TEST(Vp9DecoderLibvpx, RefusesWhatCannotBeDecoded)
{
    ASSERT_TRUE(ZelVp9DecoderInitialize());
    ZelLogCapture log;
    const StreamCfg tiles = {"2 tile columns", 512, 64, 2, 800, true, false, 1, 0, false, 0, 0, 9999, 2, 56};
    const auto units = Encode(tiles);
    ASSERT_GE(units.size(), 2u);
    {
        // A layer beyond the configuration is refused before the data is looked at.
        OurDecoder ours;
        ZelDataBuffer none{};
        none.data = nullptr;
        none.length = 100;
        ZelUint32 layers = 0;
        for (ZelUint8 layer : {ZelUint8(8), ZelUint8(1)})
            EXPECT_EQ(ZelVp9DecoderDecode(&ours.d, &none, 0, 0, layer, &layers), ZEL_VP9_STATUS_InvalidLayer);
        EXPECT_EQ(log.Count("The spatial layer ID - 8 of the received packet is too high"), 1u);
        EXPECT_EQ(log.Count("The spatial layer ID - 1 of the received packet is too high"), 1u);
        // An inter frame first.
        EXPECT_EQ(ours.Decode(units[1], 0), ZEL_VP9_STATUS_InvalidBitstream);
        EXPECT_EQ(log.Count("First frame received is not independent"), 1u);
        ZelVideoFrame frame;
        ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        ZelBool interpolated = false;
        EXPECT_EQ(ZelVp9DecoderGetVideoFrame(&ours.d, 0, &frame, &info, &interpolated), ZEL_VP9_STATUS_NoReconImage);
        ZelVideoFrameDestruct(&frame);
        ZelDecodedImageInfoDestruct(&info);
        // The key frame then decodes.
        EXPECT_EQ(ours.Decode(units[0], 0), 0);
    }
    const size_t at = TileSizeOffset(units[0], tiles.width, tiles.height);
    const size_t left = units[0].size() - at;
    struct Case {
        const char *what;
        uint32_t tileSize; // written over the first tile's size field
        ZelInt32 status;
        const char *text;
    } cases[] = {
        {"the tile's own size decodes", 0, 0, nullptr},
        {"size + 4 equal to the bytes left", uint32_t(left - 4), ZEL_VP9_STATUS_InvalidBitstream, "invalid tile_size in tile (r:0, c:0)"},
        {"size beyond the frame", 0xFFFFFFFFu, ZEL_VP9_STATUS_InvalidBitstream, "invalid tile_size in tile (r:0, c:0)"},
        {"an empty tile", 0, ZEL_VP9_STATUS_InvalidBitstream, "invalid bitstream in tile (r:0, c:0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> unit = units[0];
        if (c.text != nullptr)
            for (int i = 0; i < 4; ++i) unit[at + i] = uint8_t(c.tileSize >> (24 - 8 * i));
        OurDecoder ours;
        const size_t before = c.text != nullptr ? log.Count(c.text) : 0;
        EXPECT_EQ(ours.Decode(unit, 0), c.status);
        if (c.text != nullptr) EXPECT_EQ(log.Count(c.text), before + 1);
    }
    {
        // A superframe index naming more bytes than the unit holds.
        std::vector<uint8_t> unit = units[0];
        const uint32_t big = uint32_t(unit.size() + 100);
        const uint8_t marker = 0xc0 | (3 << 3) | 0; // four-byte sizes, one frame
        unit.push_back(marker);
        for (int i = 0; i < 4; ++i) unit.push_back(uint8_t(big >> (8 * i)));
        unit.push_back(marker);
        OurDecoder ours;
        EXPECT_EQ(ours.Decode(unit, 0), ZEL_VP9_STATUS_InvalidBitstream);
        EXPECT_EQ(log.Count("The superframe seems to be corrupted"), 1u);
    }
    ZelVp9DecoderUninitialize();
}


// Scalable streams of libvpx's real-time encoder, decoded by vpxdec up to each spatial layer in
// turn (--svc-decode-layer) with an MD5 per picture, and by us feeding each superframe's frames
// to their layers and taking that layer's picture: the sums agree. With the light loop filter on,
// the frames above temporal level 0 may differ (the reduced filter is deliberate) while every
// level-0 frame still agrees.
TEST(Vp9DecoderLibvpx, SpatialLayersEqualVpxdecsMd5PerLayer)
{
    if (!zeltest::ProgramExists("vpxdec")) GTEST_SKIP() << "vpxdec is not installed (tools/install-deps.sh)";
    struct Case {
        const char *name;
        zeltest::Vp9SvcStreamCfg cfg;
        ZelUint32 lightLoopFilter;
    } cases[] = {
        {"2 spatial, 1 temporal", {320, 192, 2, 1, 12, 500}, 0},
        {"3 spatial, 1 temporal, error resilient", {320, 192, 3, 1, 10, 600, true}, 0},
        {"3 spatial, 3 temporal", {320, 192, 3, 3, 16, 800}, 0},
        {"3 spatial, 3 temporal, error resilient", {320, 192, 3, 3, 16, 800, true}, 0},
        {"3 spatial, 3 temporal, AQ mode 3", {320, 192, 3, 3, 16, 800, true, 3}, 0},
        {"2 spatial, 2 temporal, error resilient, intra-only base at a layer sync", {320, 192, 2, 2, 12, 500, true, 0, 6}, 0},
        {"3 spatial, 3 temporal, error resilient, with the light loop filter", {320, 192, 3, 3, 16, 800, true}, 1},
    };
    ZelTempDir dir("vp9svc");
    ASSERT_TRUE(ZelVp9DecoderInitialize());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto units = zeltest::EncodeVp9Svc(c.cfg, [](vpx_image_t &img, unsigned w, unsigned h, unsigned f) { Fill(img, w, h, f); });
        ASSERT_EQ(units.size(), c.cfg.frames);
        std::vector<std::vector<uint8_t>> bytes;
        for (const auto &u : units) bytes.push_back(u.bytes);
        const std::string ivf = dir.Path("svc.ivf");
        ASSERT_TRUE(zeltest::WriteIvf(ivf, c.cfg.width, c.cfg.height, bytes));
        unsigned intraOnly = 0, filteredAbove = 0, differingAbove = 0;
        // Without error resilience a lower layer alone is not decodable (its frames predict vectors
        // and probabilities from the layer above, libvpx's decoder gives up too): the top only.
        for (unsigned k = c.cfg.errorResilient ? 0 : c.cfg.spatial - 1; k < c.cfg.spatial; ++k) {
            SCOPED_TRACE(testing::Message() << "up to layer " << k);
            const auto run = zeltest::RunProgram({"vpxdec", "--codec=vp9", "--i420", "--md5", "--svc-decode-layer=" + std::to_string(k), "-o",
                                                  dir.Path("pic-%wx%h-%4.i420"), ivf});
            ASSERT_EQ(run.exitCode, 0) << run.out;
            const auto sums = Md5Lines(run.out);
            size_t shown = 0;
            ZelVp9DecCfg dc;
            ZelVp9DecCfgConstruct(&dc);
            ZelVp9DecCfgSetMaxSLyrs(&dc, c.cfg.spatial);
            dc.lightLoopFilter = c.lightLoopFilter;
            ZelVp9Decoder d;
            ASSERT_NE(ZelVp9DecoderConstruct(&d, &dc, nullptr, ZelAllocatorGetDefault()), nullptr);
            // libvpx in process up to the same layer, to name the first differing sample.
            vpx_codec_ctx_t ref;
            vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
            ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), &dcfg, 0), VPX_CODEC_OK);
            vpx_codec_control(&ref, VP9_DECODE_SVC_SPATIAL_LAYER, int(k));
            for (size_t i = 0; i < units.size(); ++i) {
                const auto &u = units[i];
                EXPECT_EQ(vpx_codec_decode(&ref, u.bytes.data(), unsigned(u.bytes.size()), nullptr, 0), VPX_CODEC_OK);
                vpx_codec_iter_t it = nullptr;
                const vpx_image_t *theirs = vpx_codec_get_frame(&ref, &it);
                SCOPED_TRACE(testing::Message() << "picture " << i << " temporal layer " << u.temporalLayer);
                const size_t layers = std::min<size_t>(k + 1, u.Frames());
                for (size_t l = 0; l < layers; ++l) {
                    std::vector<uint8_t> part = u.Frame(l);
                    ZelDataBuffer buf;
                    ZelDataBufferConstruct(&buf, part.size() + 512, ZelAllocatorGetDefault());
                    std::memset(buf.data, 0, part.size() + 512);
                    std::memcpy(buf.data, part.data(), part.size());
                    buf.length = ZelUint(part.size());
                    ZelUint32 decoded = 0;
                    ASSERT_EQ(ZelVp9DecoderDecode(&d, &buf, u.frame, ZelUint8(u.temporalLayer), ZelUint8(l), &decoded), 0) << "layer " << l;
                    ZelDataBufferDestruct(&buf);
                    intraOnly += k == 0 && d.hdr.frame_type != 0 && d.hdr.frameIsIntra != 0;
                    filteredAbove += k == 0 && u.temporalLayer != 0 && d.hdr.loop_filter_level != 0;
                }
                ZelVideoFrame frame;
                ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
                ZelDecodedImageInfo info;
                ZelDecodedImageInfoConstructDefault(&info);
                ZelBool interpolated = false;
                ASSERT_EQ(ZelVp9DecoderGetVideoFrame(&d, ZelUint32(layers - 1), &frame, &info, &interpolated), 0);
                EXPECT_EQ(info.concealed, 0);
                const ZelVideoCodecImage *pic = d.layers[layers - 1]->current;
                // vpxdec writes shown pictures only (an intra-only base is hidden).
                if (pic->shown) {
                    ASSERT_LT(shown, sums.size()) << run.out;
                    const uint8_t *op[3] = {pic->lumaOrigin, pic->uOrigin, pic->vOrigin};
                    const int os[3] = {int(pic->lumaPitch), int(pic->chromaPitch), int(pic->chromaPitch)};
                    const auto planes = Planes(op, os, pic->width, pic->height);
                    const std::string sum = Md5Hex(planes);
                    if (c.lightLoopFilter == 0 || u.temporalLayer == 0) {
                        if (sum != sums[shown]) {
                            std::string where = "libvpx gave no picture";
                            if (theirs != nullptr) {
                                const uint8_t *tp[3] = {theirs->planes[0], theirs->planes[1], theirs->planes[2]};
                                const int ts[3] = {theirs->stride[0], theirs->stride[1], theirs->stride[2]};
                                where = FirstDifference(planes, Planes(tp, ts, theirs->d_w, theirs->d_h), theirs->d_w, theirs->d_h);
                            }
                            ADD_FAILURE() << "picture differs from vpxdec's: " << where;
                        }
                    } else {
                        differingAbove += sum != sums[shown];
                    }
                    ++shown;
                }
                ZelVideoFrameDestruct(&frame);
                ZelDecodedImageInfoDestruct(&info);
                ASSERT_EQ(ZelVp9DecoderFrameReset(&d), 0);
            }
            EXPECT_EQ(shown, sums.size());
            EXPECT_GE(shown, units.size() - 1);
            ZelVp9DecoderDestruct(&d);
            vpx_codec_destroy(&ref);
        }
        if (c.cfg.intraOnlySyncAt >= 0) EXPECT_GT(intraOnly, 0u) << "the sync's base layer is intra-only";
        if (c.lightLoopFilter != 0) {
            EXPECT_GT(filteredAbove, 0u) << "frames above level 0 carry a loop-filter level";
            EXPECT_GT(differingAbove, 0u) << "the reduced filter is used above level 0";
        }
    }
    ZelVp9DecoderUninitialize();
}

// The reset rules of intra-only frames on streams libvpx's encoder makes: two spatial layers
// whose upper layer resyncs at picture 6 on an intra-only base frame, every frame coded with
// probability context 0. With error resilience the intra-only frame resets all four saved
// contexts; without it, libvpx codes reset_frame_context 2 (reset the context the frame names,
// here 0), and the stream is decoded as made and with that field rewritten (fixed bits of the
// uncompressed header: nothing else moves). Rewritten to 3 (reset all four) it means the same for
// this stream, and both decoders give the pictures of the stream as made. Rewritten to 0 or 1
// (reset nothing), the intra-only frame starts from the context the frames before it left, not
// the defaults it was coded with: libvpx refuses the frames from there on, and ours decodes no
// picture of the stream as made either, so neither resets context 0 for those values.
TEST(Vp9DecoderLibvpx, IntraOnlyResetRulesEqualLibvpxs)
{
    const unsigned w = 320, h = 192, frames = 14;
    constexpr unsigned kSync = 6;
    ASSERT_TRUE(ZelVp9DecoderInitialize());
    for (const bool errorResilient : {true, false}) {
        SCOPED_TRACE(errorResilient ? "error resilient" : "not error resilient");
        zeltest::Vp9SvcStreamCfg sc;
        sc.width = w;
        sc.height = h;
        sc.spatial = 2;
        sc.temporal = 1;
        sc.frames = frames;
        sc.kbps = 500;
        sc.errorResilient = errorResilient;
        sc.intraOnlySyncAt = int(kSync);
        const auto made = zeltest::EncodeVp9Svc(sc, [](vpx_image_t &img, unsigned iw, unsigned ih, unsigned f) { Fill(img, iw, ih, f); });
        ASSERT_EQ(made.size(), frames);
        // libvpx puts the hidden intra-only frame first in the sync superframe, then the base
        // layer's shown frame made from it, then the upper layer. The intra-only frame's header
        // starts frame_type 1, show_frame 0, then intra_only 1 and (without error resilience)
        // reset_frame_context in the second byte's next two bits.
        const zeltest::Vp9SvcUnit &sync = made[kSync];
        ASSERT_EQ(sync.Frames(), 3u);
        const std::size_t at = sync.start[0];
        ASSERT_EQ(sync.bytes[at] & 0x0f, errorResilient ? 0x05 : 0x04);
        ASSERT_EQ(sync.bytes[at + 1] & 0x80, 0x80) << "intra_only";
        if (!errorResilient) ASSERT_EQ((sync.bytes[at + 1] >> 5) & 3, 2) << "libvpx resets the context it names";
        std::vector<int> resets = {-1};
        if (!errorResilient) resets = {-1, 3, 0, 1};
        std::vector<std::vector<uint8_t>> asMade; // our top-layer pictures of the stream as made
        for (const int reset : resets) {
            SCOPED_TRACE(testing::Message() << "reset_frame_context " << (reset < 0 ? "as made" : std::to_string(reset)));
            std::vector<zeltest::Vp9SvcUnit> units = made;
            if (reset >= 0) {
                uint8_t &b = units[kSync].bytes[at + 1];
                b = uint8_t((b & ~0x60) | (reset << 5));
            }
            const bool keeps = reset == 0 || reset == 1;
            vpx_codec_ctx_t ref;
            vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
            ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), &dcfg, 0), VPX_CODEC_OK);
            ZelVp9DecCfg dc;
            ZelVp9DecCfgConstruct(&dc);
            ZelVp9DecCfgSetMaxSLyrs(&dc, 2);
            dc.lightLoopFilter = 0;
            ZelVp9Decoder d;
            ASSERT_NE(ZelVp9DecoderConstruct(&d, &dc, nullptr, ZelAllocatorGetDefault()), nullptr);
            unsigned sameAsMade = 0;
            for (const auto &u : units) {
                SCOPED_TRACE(testing::Message() << "superframe " << u.frame);
                const bool theirsOk = vpx_codec_decode(&ref, u.bytes.data(), unsigned(u.bytes.size()), nullptr, 0) == VPX_CODEC_OK;
                vpx_codec_iter_t dit = nullptr;
                const vpx_image_t *theirs = theirsOk ? vpx_codec_get_frame(&ref, &dit) : nullptr;
                if (keeps && u.frame >= kSync) {
                    EXPECT_FALSE(theirsOk) << "libvpx keeps context 0 and finds the frames corrupt";
                } else {
                    ASSERT_TRUE(theirsOk);
                    ASSERT_NE(theirs, nullptr);
                }
                // A frame's layer: the last two frames are the layers from the bottom; a frame
                // before them is the base layer's.
                const std::size_t extra = u.Frames() - 2;
                ZelInt32 status = 0;
                for (std::size_t k = 0; k < u.Frames() && status == 0; ++k) {
                    status = DecodeInto(&d, u.Frame(k), u.frame, 0, ZelUint8(k < extra ? 0 : k - extra));
                    if (u.frame == kSync && k == 0) {
                        EXPECT_EQ(d.hdr.frameIsIntra, 1);
                        EXPECT_EQ(d.hdr.codedFrameContextIdx, 0);
                        EXPECT_EQ(d.hdr.reset_frame_context, errorResilient ? 0 : reset < 0 ? 2 : reset);
                    }
                }
                const ZelVideoCodecImage *pic = d.layers[1]->current;
                std::vector<uint8_t> ours;
                if (status == 0 && pic != nullptr) {
                    const uint8_t *op[3] = {pic->lumaOrigin, pic->uOrigin, pic->vOrigin};
                    const int os[3] = {int(pic->lumaPitch), int(pic->chromaPitch), int(pic->chromaPitch)};
                    ours = Planes(op, os, pic->width, pic->height);
                }
                if (theirs != nullptr) {
                    ASSERT_EQ(status, 0);
                    const uint8_t *tp[3] = {theirs->planes[0], theirs->planes[1], theirs->planes[2]};
                    const int ts[3] = {theirs->stride[0], theirs->stride[1], theirs->stride[2]};
                    ASSERT_EQ(FirstDifference(ours, Planes(tp, ts, theirs->d_w, theirs->d_h), theirs->d_w, theirs->d_h), "");
                }
                if (reset < 0) asMade.push_back(ours);
                else if (u.frame >= kSync) sameAsMade += ours == asMade[u.frame];
                ZelVp9DecoderFrameReset(&d);
            }
            if (reset == 3) EXPECT_EQ(sameAsMade, frames - kSync) << "resetting all four is the same here";
            if (keeps) EXPECT_EQ(sameAsMade, 0u) << "context 0 kept: no picture of the stream as made";
            ZelVp9DecoderDestruct(&d);
            vpx_codec_destroy(&ref);
        }
    }
    ZelVp9DecoderUninitialize();
}

} // namespace
} // namespace vp9_decoder_libvpx_test
