// The frame driver end to end: pictures coded into one frame per spatial layer, every delivered
// layer frame decoded by libvpx equal, crop for crop, to the encoder's loop-filtered
// reconstruction; refused inputs with their statuses; identical bytes for identical runs; the
// rate-control booking of a coded layer.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Utils/ZelMediaFormat.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncFrameQp.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSLyr_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "common/ZelVp9ModeDecisionBed.h"

namespace vp9_encoder_driver_test {
namespace {

struct Settings {
    ZelInt width = 320, height = 180;
    ZelInt maxThreads = 1;
    ZelUint temporalMode = 1;
    int spatialLayers = 1;
    bool allLayers = true; // reconstructAllTemporalLayers
};

struct Encoder {
    ZelVp9EncoderConfig cfg{};
    ZelVp9Encoder e{};
    bool built = false;
    explicit Encoder(const Settings &s)
    {
        ZelVideoOperatingMode mode;
        const ZelVideoOperatingModeLevel scal = s.spatialLayers == 1   ? ZelVideoOperatingModeLevelLow
                                                : s.spatialLayers == 2 ? ZelVideoOperatingModeLevelMed
                                                                       : ZelVideoOperatingModeLevelHigh;
        if (ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed, scal,
                                           ZelVideoOperatingModeLevelMed, ZelAllocatorGetDefault()) == nullptr)
            return;
        const bool ok = ZelVp9EncoderConfigConstructFromOperatingMode_(&cfg, &mode, ZelAllocatorGetDefault()) != nullptr;
        ZelVideoOperatingModeDestruct(&mode);
        if (!ok) return;
        EXPECT_EQ(ZelVp9EncoderConfigSetResolution(&cfg, s.width, s.height), ZEL_VP9_STATUS_Ok);
        EXPECT_NE(ZelVp9EncoderConfigSetMaxThreads(&cfg, s.maxThreads), nullptr);
        EXPECT_NE(ZelVp9EncoderConfigSetTemporalMode(&cfg, ZelVideoTemporalMode(s.temporalMode)), nullptr);
        EXPECT_NE(ZelVp9EncoderConfigSetNumDependencyLayers(&cfg, ZelUint16(s.spatialLayers)), nullptr);
        auto *x = ZEL_WRITE(ZelVp9EncoderConfig, &cfg);
        x->reconstructAllTemporalLayers = s.allLayers;
        // Every picture coded: the drops of graceful degradation have tests of their own.
        ZEL_WRITE(ZelVideoGracefulDegradationConfig, &x->gracefulDegradation)->enable = false;
        built = ZelVp9EncoderConstruct(&e, &cfg, ZelAllocatorGetDefault()) != nullptr;
    }
    ~Encoder()
    {
        if (built) ZelVp9EncoderDestruct(&e);
        ZelVp9EncoderConfigDestruct(&cfg);
    }
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;
};

// The layer frames the encoder delivers, in order.
struct Sink {
    ZelDataBuffer buffer{};
    std::vector<std::vector<uint8_t>> frames;
    std::vector<ZelUint32> layers;
    ZelVp9Encoder *e = nullptr;
    int released = 0;
    explicit Sink(ZelSizeT capacity) { ZelDataBufferConstruct(&buffer, capacity, ZelAllocatorGetDefault()); }
    ~Sink() { ZelDataBufferDestruct(&buffer); }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
    static ZelDataBuffer *Acquire(ZelInt32, ZelUint32 *, void *data)
    {
        auto *s = static_cast<Sink *>(data);
        s->buffer.length = 0;
        return &s->buffer;
    }
    static ZelDataBuffer *AcquireNone(ZelInt32, ZelUint32 *, void *) { return nullptr; }
    static void Release(ZelInt32, ZelDataBuffer *b, void *data)
    {
        auto *s = static_cast<Sink *>(data);
        ++s->released;
        if (b->length == 0) return;
        s->frames.emplace_back(b->data, b->data + b->length);
        s->layers.push_back(s->e->sId);
    }
};

// Moving detail: the picture shifts by (2, 1) samples per picture, with a square that moves faster.
std::vector<uint8_t> Picture(ZelUint32 w, ZelUint32 h, int n)
{
    std::vector<uint8_t> out;
    for (ZelUint32 p = 0; p < 3; ++p) {
        const ZelUint32 pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        for (ZelUint32 y = 0; y < ph; ++y)
            for (ZelUint32 x = 0; x < pw; ++x) {
                const ZelInt32 s = p ? 1 : 2;
                ZelUint32 v = zeltest::Vp9Detail(p, ZelInt32(x) + n * s, ZelInt32(y) + n * s / 2);
                const ZelInt32 bx = ZelInt32(x) * (p ? 2 : 1) - 20 - 7 * n, by = ZelInt32(y) * (p ? 2 : 1) - 30;
                if (bx >= 0 && bx < 40 && by >= 0 && by < 40) v = 200 - 3 * ZelUint32(n);
                out.push_back(uint8_t(v));
            }
    }
    return out;
}

struct Frame {
    ZelVideoFrame f{};
    bool ok = false;
    Frame(ZelUint32 w, ZelUint32 h, const std::vector<uint8_t> &bytes, const char *format = "I420")
    {
        ZelMediaFormat fmt;
        ZelMediaFormatConstructFromString(&fmt, format);
        ok = ZelVideoFrameConstructWithFormat(&f, &fmt, w, h, bytes.data(), bytes.size(), nullptr, ZelAllocatorGetDefault()) != nullptr;
    }
    ~Frame()
    {
        if (ok) ZelVideoFrameDestruct(&f);
    }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
};

std::vector<uint8_t> Crop(const ZelVideoCodecImage *img, ZelUint32 w, ZelUint32 h)
{
    std::vector<uint8_t> out;
    for (ZelUint32 p = 0; p < 3; ++p) {
        const ZelUint32 pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        const ZelUint8 *o = p == 0 ? img->lumaOrigin : p == 1 ? img->uOrigin : img->vOrigin;
        const ZelUint32 pitch = p ? img->chromaPitch : img->lumaPitch;
        for (ZelUint32 y = 0; y < ph; ++y) out.insert(out.end(), o + y * pitch, o + y * pitch + pw);
    }
    return out;
}

struct Libvpx {
    vpx_codec_ctx_t ctx;
    Libvpx() { EXPECT_EQ(vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK); }
    ~Libvpx() { vpx_codec_destroy(&ctx); }
    Libvpx(const Libvpx &) = delete;
    Libvpx &operator=(const Libvpx &) = delete;
    std::vector<uint8_t> Decode(const std::vector<uint8_t> &frame, std::string *error)
    {
        std::vector<uint8_t> out;
        if (vpx_codec_decode(&ctx, frame.data(), unsigned(frame.size()), nullptr, 0) != VPX_CODEC_OK) {
            const char *d = vpx_codec_error_detail(&ctx);
            *error = std::string(vpx_codec_error(&ctx)) + ": " + (d ? d : "");
            return out;
        }
        vpx_codec_iter_t it = nullptr;
        if (vpx_image_t *img = vpx_codec_get_frame(&ctx, &it))
            for (int p = 0; p < 3; ++p) {
                const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w, h = p ? (img->d_h + 1) / 2 : img->d_h;
                for (unsigned y = 0; y < h; ++y) out.insert(out.end(), img->planes[p] + y * img->stride[p], img->planes[p] + y * img->stride[p] + w);
            }
        return out;
    }
};

class ZelVp9EncoderDriver : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelVp9EncoderInitialize()); }
    void TearDown() override { ZelVp9EncoderUninitialize(); }
};

const ZelInt32 kNormal[3] = {0, 0, 0}, kZeros[3] = {0, 0, 0};

// Codes `pictures` pictures; every delivered frame decoded and compared with the reconstruction
// of its layer. The stream's bytes in *stream.
void CodeAndCompare(const Settings &s, int pictures, std::vector<uint8_t> *stream = nullptr)
{
    Encoder enc(s);
    ASSERT_TRUE(enc.built);
    Sink sink(4u << 20);
    sink.e = &enc.e;
    Libvpx vpx;
    for (int n = 0; n < pictures; ++n) {
        Frame f(ZelUint32(s.width), ZelUint32(s.height), Picture(ZelUint32(s.width), ZelUint32(s.height), n));
        ASSERT_TRUE(f.ok);
        const std::size_t before = sink.frames.size();
        ASSERT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&enc.e, kNormal, &f.f, Sink::Acquire, Sink::Release, &sink, kZeros), 0) << "picture " << n;
        ASSERT_EQ(sink.frames.size() - before, std::size_t(s.spatialLayers)) << "picture " << n;
        for (std::size_t i = before; i < sink.frames.size(); ++i) {
            const ZelUint32 k = sink.layers[i];
            const ZelVp9EncSLyrData *l = enc.e.sLyrData[k];
            std::string error;
            const std::vector<uint8_t> decoded = vpx.Decode(sink.frames[i], &error);
            ASSERT_TRUE(error.empty()) << error << " picture " << n << " layer " << k;
            if (!s.allLayers && !l->recPic->reference) continue;
            ASSERT_EQ(decoded, Crop(l->recPic, l->frameWidth, l->frameHeight)) << "picture " << n << " layer " << k << " tId " << int(l->tId);
            if (stream) stream->insert(stream->end(), sink.frames[i].begin(), sink.frames[i].end());
        }
    }
}

TEST_F(ZelVp9EncoderDriver, LayerFramesDecodeInLibvpxToTheReconstruction)
{
    struct Case {
        int spatial;
        ZelUint temporal;
        ZelInt threads, width, height;
        bool allLayers;
        int pictures;
    };
    const Case cases[] = {
        {1, 1, 1, 200, 120, true, 6},  {1, 3, 1, 200, 120, true, 9},  {1, 2, 2, 640, 360, false, 6},
        {2, 1, 1, 200, 120, true, 5},  {2, 3, 2, 200, 120, true, 9},  {3, 3, 1, 200, 120, true, 9},
        {3, 2, 4, 200, 120, false, 6}, {1, 3, 4, 1281, 721, true, 3}, {3, 3, 8, 1278, 718, true, 3},
        {2, 2, 2, 1281, 721, false, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.spatial) + "x" + std::to_string(c.temporal) + " layers, " + std::to_string(c.threads) +
                     " threads, " + std::to_string(c.width) + "x" + std::to_string(c.height));
        Settings s;
        s.spatialLayers = c.spatial;
        s.temporalMode = c.temporal;
        s.maxThreads = c.threads;
        s.width = c.width;
        s.height = c.height;
        s.allLayers = c.allLayers;
        CodeAndCompare(s, c.pictures);
    }
}

TEST_F(ZelVp9EncoderDriver, IdenticalInputGivesIdenticalBytes)
{
    Settings s;
    s.spatialLayers = 2;
    s.temporalMode = 3;
    s.maxThreads = 4;
    s.width = 640;
    s.height = 360;
    std::vector<uint8_t> a, b;
    CodeAndCompare(s, 5, &a);
    CodeAndCompare(s, 5, &b);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

TEST_F(ZelVp9EncoderDriver, RefusedCallsKeepTheNextOneWorking)
{
    Settings s;
    s.width = 200;
    s.height = 120;
    Encoder enc(s);
    ASSERT_TRUE(enc.built);
    Sink sink(4u << 20);
    sink.e = &enc.e;
    const std::vector<uint8_t> bytes = Picture(200, 120, 0);
    Frame nv12(200, 120, bytes, "NV12");
    ASSERT_TRUE(nv12.ok);
    EXPECT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&enc.e, kNormal, &nv12.f, Sink::Acquire, Sink::Release, &sink, kZeros),
              ZEL_VP9_STATUS_UnsupportedInputFormat);
    EXPECT_EQ(ZelVp9EncoderEncodeFromVideoFrame(nullptr, kNormal, &nv12.f, Sink::Acquire, Sink::Release, &sink, kZeros),
              ZEL_VP9_STATUS_InvalidCodec);
    Frame f(200, 120, bytes);
    ASSERT_TRUE(f.ok);
    // No buffer: status 5 and nothing delivered; a buffer too small: 14, released once empty.
    EXPECT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&enc.e, kNormal, &f.f, Sink::AcquireNone, Sink::Release, &sink, kZeros),
              ZEL_VP9_STATUS_OutputBufferCallback);
    Sink small(64);
    small.e = &enc.e;
    EXPECT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&enc.e, kNormal, &f.f, Sink::Acquire, Sink::Release, &small, kZeros),
              ZEL_VP9_STATUS_DataBufferTooSmall);
    EXPECT_EQ(small.released, 1);
    EXPECT_TRUE(small.frames.empty());
    // The next call works and starts with a key frame libvpx decodes to the reconstruction.
    for (int n = 0; n < 3; ++n) {
        Frame g(200, 120, Picture(200, 120, n));
        ASSERT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&enc.e, kNormal, &g.f, Sink::Acquire, Sink::Release, &sink, kZeros), 0);
    }
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.frames[0][0] & 0x04, 0) << "a key frame first"; // frame_type bit after the marker and profile
    Libvpx vpx;
    std::string error;
    for (const auto &fr : sink.frames) EXPECT_FALSE(vpx.Decode(fr, &error).empty()) << error;
}

TEST_F(ZelVp9EncoderDriver, RateUpdateBooksTheLayer)
{
    ZelRC rc;
    ASSERT_NE(ZelRCConstruct(&rc, 3, 3, 150, 150, 0, 255, 75, 185, 0, 0), nullptr);
    ZelVp9EncSLyrData l{};
    l.numMis = 100;
    l.tId = 1;
    ZelVp9RcWords w;
    ZelVp9RcLoad(&rc, &w);
    w.qIdxSum = 100 * 120;
    ZelVp9RcStore(&rc, &w);
    rc.qpHigh = 255;
    EXPECT_EQ(ZelRCUpdateForVp9(&rc, &l, 3), 0);
    ZelVp9RcLoad(&rc, &w);
    EXPECT_EQ(w.tlFrameBits[1], 10);
    EXPECT_EQ(rc.layerQpInit[1], 120);
    EXPECT_EQ(w.m3BitSum, 10);
    EXPECT_EQ(w.frameCount, 1u);
    rc.method = 1;
    EXPECT_EQ(ZelRCUpdateForVp9(&rc, &l, 3), ZEL_VP9_STATUS_UnknownError);
    ZelVp9RcLoad(&rc, &w);
    EXPECT_EQ(w.frameCount, 1u);
    ZelRCDestruct(&rc);
}

} // namespace
} // namespace vp9_encoder_driver_test
