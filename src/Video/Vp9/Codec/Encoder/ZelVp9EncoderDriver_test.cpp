// The frame driver end to end: pictures coded into one frame per spatial layer, every delivered
// layer frame decoded by libvpx equal, crop for crop, to the encoder's loop-filtered
// reconstruction; refused inputs with their statuses; identical bytes for identical runs; the
// rate-control booking of a coded layer.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Utils/ZelMediaFormat.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncFrameQp.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSLyr_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "common/ZelHeapAllocator.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelVp9ModeDecisionBed.h"

namespace vp9_encoder_driver_test {
namespace {

const ZelVp9EncoderConfigS0Impl *Fields(const ZelVp9EncoderConfig *cfg) { return ZEL_READ(ZelVp9EncoderConfig, cfg); }

struct Settings {
    ZelInt width = 320, height = 180;
    ZelInt maxThreads = 1;
    ZelUint temporalMode = 1;
    int spatialLayers = 1;
    bool allLayers = true; // reconstructAllTemporalLayers
    ZelAllocator *allocator = nullptr; // the encoder's; null: the default one
    // Further edits of the configuration before the encoder is built.
    std::function<void(ZelVp9EncoderConfigS0Impl *)> edit;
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
        if (s.edit) s.edit(x);
        built = ZelVp9EncoderConstruct(&e, &cfg, s.allocator != nullptr ? s.allocator : ZelAllocatorGetDefault()) != nullptr;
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

// Moving detail: the picture shifts by (panX, panY) samples per picture, with a square that moves
// faster.
std::vector<uint8_t> Picture(ZelUint32 w, ZelUint32 h, int n, int panX = 2, int panY = 1)
{
    std::vector<uint8_t> out;
    for (ZelUint32 p = 0; p < 3; ++p) {
        const ZelUint32 pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        for (ZelUint32 y = 0; y < ph; ++y)
            for (ZelUint32 x = 0; x < pw; ++x) {
                const ZelInt32 sx = p ? panX / 2 : panX, sy = p ? panY / 2 : panY;
                ZelUint32 v = zeltest::Vp9Detail(p, ZelInt32(x) + n * sx, ZelInt32(y) + n * sy);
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
void CodeAndCompare(const Settings &s, int pictures, std::vector<uint8_t> *stream = nullptr, int panX = 2, int panY = 1)
{
    Encoder enc(s);
    ASSERT_TRUE(enc.built);
    Sink sink(4u << 20);
    sink.e = &enc.e;
    Libvpx vpx;
    for (int n = 0; n < pictures; ++n) {
        Frame f(ZelUint32(s.width), ZelUint32(s.height), Picture(ZelUint32(s.width), ZelUint32(s.height), n, panX, panY));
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
        {2, 2, 2, 1281, 721, false, 3}, {2, 3, 4, 320, 192, true, 6},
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

// Codes one picture; the frames it delivered.
std::vector<std::vector<uint8_t>> CodeOne(Encoder &enc, Sink &sink, ZelUint32 w, ZelUint32 h, int n, ZelInt32 expect = 0)
{
    const std::size_t before = sink.frames.size();
    Frame f(w, h, Picture(w, h, n));
    EXPECT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&enc.e, kNormal, &f.f, Sink::Acquire, Sink::Release, &sink, kZeros), expect);
    return {sink.frames.begin() + std::ptrdiff_t(before), sink.frames.end()};
}

// The frame type bit of a frame's uncompressed header (profile 0): 0 for a key frame.
bool IsKeyFrame(const std::vector<uint8_t> &frame) { return !frame.empty() && (frame[0] & 0x04) == 0; }

// The stream does not depend on what the encoder's memory held before the encoder wrote it: two
// encoders whose allocators fill every new block with a different byte code the same bytes, in
// pictures whose sizes are no multiple of the block size (their coded edges past the visible
// ones), with one layer and its hierarchical search, with bands and tiles on threads, with two
// temporal layers (the temporal filter's two pictures), with spatial layers, and after a rebuild.
TEST_F(ZelVp9EncoderDriver, TheStreamIsTheSameWhateverFreshMemoryHolds)
{
    struct Case {
        int spatial;
        ZelUint temporal;
        ZelInt threads, width, height;
    };
    const Case cases[] = {{1, 1, 1, 200, 120}, {1, 3, 4, 328, 184}, {1, 2, 2, 328, 184}, {2, 3, 2, 200, 120}, {3, 2, 4, 200, 120}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.spatial) + "x" + std::to_string(c.temporal) + " layers, " + std::to_string(c.threads) +
                     " threads, " + std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<uint8_t> streams[2];
        for (int k = 0; k < 2; ++k) {
            zeltest::FillingHeapAllocator fill(k == 0 ? 0x00 : 0xFF);
            Settings s;
            s.spatialLayers = c.spatial;
            s.temporalMode = c.temporal;
            s.maxThreads = c.threads;
            s.width = c.width;
            s.height = c.height;
            s.allocator = fill.get();
            CodeAndCompare(s, 8, &streams[k]);
        }
        EXPECT_FALSE(streams[0].empty());
        EXPECT_TRUE(streams[0] == streams[1]) << "the stream follows the fill of fresh memory";
    }
    // And after a reconfiguration rebuilds the layers' pictures (a refused one, reverted).
    std::vector<uint8_t> streams[2];
    for (int k = 0; k < 2; ++k) {
        zeltest::FillingHeapAllocator fill(k == 0 ? 0x00 : 0xFF);
        Settings s;
        s.spatialLayers = 2;
        s.width = 328;
        s.height = 184;
        s.allocator = fill.get();
        Encoder enc(s);
        ASSERT_TRUE(enc.built);
        Sink sink(4u << 20);
        sink.e = &enc.e;
        for (int n = 0; n < 6; ++n) {
            if (n == 3) {
                ZelLogCapture log("warning@ZelVp9EncoderSettings");
                ZelVp9EncoderConfig cfg;
                ZelVp9EncoderGetEncoderConfigAndLock(&enc.e, &cfg);
                ZEL_WRITE(ZelVp9EncoderConfig, &cfg)->numDependencyLayers = 4;
                EXPECT_EQ(ZelVp9EncoderSetEncoderConfigAndUnlock(&enc.e, &cfg), ZEL_VP9_STATUS_ReconfigureReverted);
                ZelVp9EncoderConfigDestruct(&cfg);
            }
            for (const auto &frame : CodeOne(enc, sink, 328, 184, n)) streams[k].insert(streams[k].end(), frame.begin(), frame.end());
        }
    }
    EXPECT_FALSE(streams[0].empty());
    EXPECT_TRUE(streams[0] == streams[1]) << "after the rebuild, the stream follows the fill of fresh memory";
}

TEST_F(ZelVp9EncoderDriver, ReconfigurationKeepsOrRebuildsAndRevertsWithItsTexts)
{
    Settings s;
    s.spatialLayers = 2;
    s.temporalMode = 1;
    s.maxThreads = 4;
    s.width = 640;
    s.height = 360;
    Encoder enc(s);
    ASSERT_TRUE(enc.built);
    Sink sink(4u << 20);
    sink.e = &enc.e;
    Libvpx vpx;
    std::string error;
    const auto decodeAll = [&](const std::vector<std::vector<uint8_t>> &frames) {
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const ZelVp9EncSLyrData *l = enc.e.sLyrData[k];
            EXPECT_EQ(vpx.Decode(frames[k], &error), Crop(l->recPic, l->frameWidth, l->frameHeight)) << error;
        }
    };
    for (int n = 0; n < 2; ++n) decodeAll(CodeOne(enc, sink, 640, 360, n));
    // Threads 4 to 2: the references stay, the next picture is not intra.
    ZelVp9EncoderConfig cfg;
    ZelVp9EncoderGetEncoderConfigAndLock(&enc.e, &cfg);
    ASSERT_NE(ZelVp9EncoderConfigSetMaxThreads(&cfg, 2), nullptr);
    EXPECT_EQ(ZelVp9EncoderSetEncoderConfigAndUnlock(&enc.e, &cfg), 0);
    ZelVp9EncoderConfigDestruct(&cfg);
    EXPECT_EQ(enc.e.forceIntra, 0);
    auto frames = CodeOne(enc, sink, 640, 360, 2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(IsKeyFrame(frames[0]));
    EXPECT_NE(enc.e.sLyrData[1]->frameType, ZEL_VP9_ENC_FRAME_TYPE_INTRA);
    decodeAll(frames);
    // Four spatial layers: refused, reverted with the texts, and the encoder codes on.
    {
        ZelLogCapture log("warning@ZelVp9EncoderSettings");
        ZelVp9EncoderGetEncoderConfigAndLock(&enc.e, &cfg);
        auto *x = ZEL_WRITE(ZelVp9EncoderConfig, &cfg);
        x->numDependencyLayers = 4;
        EXPECT_EQ(ZelVp9EncoderSetEncoderConfigAndUnlock(&enc.e, &cfg), ZEL_VP9_STATUS_ReconfigureReverted);
        ZelVp9EncoderConfigDestruct(&cfg);
        std::vector<std::string> texts;
        for (const auto &r : log.records) texts.push_back(r.message);
        const std::vector<std::string> expected = {"Encoder config has invalid number of S layers.",
                                                   "Encoder failed to reconstruct with new config.",
                                                   "Failed to successfully set the encoder with new cfg: Error #8",
                                                   "Encoder reverted to previous config after failure to reconfig."};
        EXPECT_EQ(texts, expected);
    }
    EXPECT_TRUE(enc.e.configured);
    EXPECT_EQ(enc.e.numSLyrs, 2u);
    frames = CodeOne(enc, sink, 640, 360, 3);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(IsKeyFrame(frames[0])) << "rebuilt layers start with intra pictures";
    decodeAll(frames);
    // A new width rebuilds everything: intra on every layer.
    ZelVp9EncoderGetEncoderConfigAndLock(&enc.e, &cfg);
    EXPECT_EQ(ZelVp9EncoderConfigSetResolution(&cfg, 480, 360), ZEL_VP9_STATUS_Ok);
    EXPECT_EQ(ZelVp9EncoderSetEncoderConfigAndUnlock(&enc.e, &cfg), 0);
    ZelVp9EncoderConfigDestruct(&cfg);
    frames = CodeOne(enc, sink, 480, 360, 4);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(IsKeyFrame(frames[0]));
    EXPECT_EQ(enc.e.sLyrData[1]->frameType, ZEL_VP9_ENC_FRAME_TYPE_INTRA);
    EXPECT_EQ(enc.e.sLyrData[1]->frameWidth, 480u);
    Libvpx fresh;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const ZelVp9EncSLyrData *l = enc.e.sLyrData[k];
        EXPECT_EQ(fresh.Decode(frames[k], &error), Crop(l->recPic, l->frameWidth, l->frameHeight)) << error;
    }
    // A picture of another size than the configured one is refused.
    CodeOne(enc, sink, 640, 360, 5, ZEL_VP9_STATUS_InvalidResolution);
}

TEST_F(ZelVp9EncoderDriver, SettersKeepTheirRangesAndFeedTheRateSplit)
{
    Settings s;
    s.spatialLayers = 3;
    s.temporalMode = 3;
    s.width = 640;
    s.height = 360;
    Encoder enc(s);
    ASSERT_TRUE(enc.built);
    ZelVp9Encoder *e = &enc.e;
    EXPECT_EQ(ZelVp9EncoderSetFrameRate(e, 123), 0);
    EXPECT_EQ(e->fps, 30u);
    EXPECT_EQ(ZelVp9EncoderSetFrameRate(e, 0), ZEL_VP9_STATUS_InvalidValue);
    EXPECT_EQ(ZelVp9EncoderSetFrameRate(nullptr, 15), ZEL_VP9_STATUS_InvalidValue);
    EXPECT_EQ(ZelVp9EncoderSetFrameRate(e, 15), 0);
    EXPECT_EQ(e->frameInterval, 66666666);
    EXPECT_EQ(ZelVp9EncoderSetFrameRate(e, 30), 0);
    EXPECT_EQ(ZelVp9EncoderSetPacketOverhead(e, 3, 0, 100), ZEL_VP9_STATUS_InvalidLayer);
    EXPECT_EQ(ZelVp9EncoderSetPacketOverhead(e, 0, 3, 100), ZEL_VP9_STATUS_InvalidTemporalLayer);
    EXPECT_EQ(ZelVp9EncoderSetPacketOverhead(e, 2, 1, 100), 0);
    EXPECT_EQ(e->overhead[2][1], 100u);
    EXPECT_EQ(ZelVp9EncoderSetBitRate(e, 0), ZEL_VP9_STATUS_InvalidValue);
    EXPECT_EQ(ZelVp9EncoderSetBitRate(e, 600), 0);
    EXPECT_EQ(ZelVp9EncoderGetNominalBitRate(1280, 720, 30, 0), ZelVideoCodecCommonGetBitRate(3, 0, 1280, 720, 33333333, 0, 0));
    // Ratios 100, 200, 200 at 600 kbps: weights 100, 200, 400.
    ZelVp9EncoderConfig cfg;
    ZelVp9EncoderGetEncoderConfigAndLock(e, &cfg);
    auto *x = ZEL_WRITE(ZelVp9EncoderConfig, &cfg);
    const ZelUint ratios[3] = {100, 200, 200};
    for (ZelUint32 k = 0; k < 3; ++k) {
        auto *dl = ZEL_WRITE(ZelVp9EncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[k]);
        auto *basic = ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg);
        auto *q = ZEL_WRITE(ZelVideoEncoderQualityLayerConfig, &basic->qualityLayerConfigs.begin[0]);
        auto *rc = ZEL_WRITE(ZelVideoRateController, &q->rateController);
        rc->bitRateRatio = ratios[k];
        rc->maxTargetLayerRate = 0;
    }
    EXPECT_EQ(ZelVp9EncoderSetEncoderConfigAndUnlock(e, &cfg), 0);
    ZelVp9EncoderConfigDestruct(&cfg);
    Sink sink(4u << 20);
    sink.e = e;
    CodeOne(enc, sink, 640, 360, 0);
    EXPECT_EQ(e->layerRate[0], 85u);
    EXPECT_EQ(e->layerRate[1], 171u);
    EXPECT_EQ(e->layerRate[2], 342u);
    // A cap on layer 0 below its nominal rate is raised to it with the INFO text.
    ZelVp9EncoderGetEncoderConfigAndLock(e, &cfg);
    x = ZEL_WRITE(ZelVp9EncoderConfig, &cfg);
    {
        auto *dl = ZEL_WRITE(ZelVp9EncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[0]);
        auto *basic = ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg);
        auto *q = ZEL_WRITE(ZelVideoEncoderQualityLayerConfig, &basic->qualityLayerConfigs.begin[0]);
        ZEL_WRITE(ZelVideoRateController, &q->rateController)->maxTargetLayerRate = 1;
    }
    EXPECT_EQ(ZelVp9EncoderSetEncoderConfigAndUnlock(e, &cfg), 0);
    ZelVp9EncoderConfigDestruct(&cfg);
    ZelLogCapture log("info@ZelVp9EncoderSts");
    CodeOne(enc, sink, 640, 360, 1);
    const ZelInt32 nominal = e->sLyrData[0]->nominalKbps;
    const std::string text = "Target layer (sLyr 0) rate being limited to a bitrate value (1kbps) lower than the nominal rate (" +
                             std::to_string(nominal) + "kbps), limit being increased to the nominal rate";
    bool found = false;
    for (const auto &r : log.records) found = found || r.message == text;
    EXPECT_TRUE(found) << text;
    if (ZelUint32(nominal) < 85) {
        EXPECT_EQ(e->layerRate[0], ZelUint32(nominal));
        EXPECT_EQ(e->sLyrData[0]->rateCapped, 1);
        // The rest over layers 1 and 2 by their weights 200 and 400 (integer shares).
        EXPECT_EQ(e->layerRate[1], (600 - ZelUint32(nominal)) * 200 / 600);
        EXPECT_EQ(e->layerRate[2], (600 - ZelUint32(nominal)) * 400 / 600);
    }
}

TEST_F(ZelVp9EncoderDriver, ReferencesAndErrorResilienceFollowTheTemporalStructure)
{
    struct Case {
        int spatial;
        ZelUint temporal;
    };
    for (const Case c : {Case{1, 3}, Case{3, 3}, Case{2, 2}}) {
        SCOPED_TRACE(std::to_string(c.spatial) + "x" + std::to_string(c.temporal));
        Settings s;
        s.spatialLayers = c.spatial;
        s.temporalMode = c.temporal;
        s.width = 320;
        s.height = 192;
        Encoder enc(s);
        ASSERT_TRUE(enc.built);
        Sink sink(4u << 20);
        sink.e = &enc.e;
        const ZelUint32 tl3[4] = {0, 2, 1, 2}, tl2[2] = {0, 1};
        for (int n = 0; n < 8; ++n) {
            CodeOne(enc, sink, 320, 192, n);
            for (int k = 0; k < c.spatial; ++k) {
                const ZelVp9EncSLyrData *l = enc.e.sLyrData[k];
                const ZelUint32 t = c.temporal == 3 ? tl3[n % 4] : tl2[n % 2];
                ASSERT_EQ(l->tId, t) << "picture " << n;
                const ZelVp9Hdr &h = l->hdr;
                const bool er = c.spatial == 1 ? t != c.temporal - 1 : k == 0;
                EXPECT_EQ(h.error_resilient_mode, n == 0 || er ? 1 : 0) << "picture " << n << " layer " << k;
                if (n == 0) continue;
                const ZelUint32 x = t == 2 && n % 4 == 3 ? 1 : 0; // the second TL2 picture predicts from TL1
                if (k == 0) {
                    EXPECT_EQ(h.ref_frame_idx[0], x ? 3 : 0);
                } else {
                    EXPECT_EQ(h.ref_frame_idx[0], x ? 3 + k : ZelUint32(k));
                    EXPECT_EQ(h.ref_frame_idx[1], 3 * t + ZelUint32(k) - 1) << "GOLDEN is the layer below";
                }
                const bool none = k == 2 && t == 2;
                EXPECT_EQ(h.refresh_frame_flags, none ? 0 : 1u << (3 * t + ZelUint32(k)));
            }
        }
    }
}

// Noise: a picture no earlier one predicts.
std::vector<uint8_t> Noise(ZelUint32 w, ZelUint32 h, ZelUint32 seed)
{
    std::vector<uint8_t> out(ZelSizeT(w) * h + 2 * ZelSizeT((w + 1) / 2) * ((h + 1) / 2));
    ZelUint32 v = seed * 2654435761u + 1;
    for (auto &b : out) {
        v = v * 1664525u + 1013904223u;
        b = uint8_t(v >> 24);
    }
    return out;
}

TEST_F(ZelVp9EncoderDriver, SceneChangesOnTemporalLayerTwoAreConverted)
{
    enum class Cut { Inverted, Noise };
    struct Case {
        int cutAt;          // the picture that changes the scene (position 1 of a cycle: temporal layer 2)
        Cut cut;            // the inverted picture is a strong change, noise (smoothed in the lowest layer) a normal one
        const char *text;   // nullptr: within six temporal-layer-0 pictures of the intra one, ignored
    };
    const Case cases[] = {{25, Cut::Inverted, "Convert TL2 to intra frame"}, {25, Cut::Noise, "Convert TL2 to TL0 frame"}, {5, Cut::Inverted, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "ignored");
        Settings s;
        s.spatialLayers = 2;
        s.temporalMode = 3;
        s.width = 320;
        s.height = 192;
        Encoder enc(s);
        ASSERT_TRUE(enc.built);
        ASSERT_TRUE(Fields(&enc.cfg)->sceneChangeHandling) << "the operating mode handles scene changes";
        Sink sink(4u << 20);
        sink.e = &enc.e;
        Libvpx vpx;
        std::string error;
        std::vector<uint8_t> after = Picture(320, 192, 0);
        if (c.cut == Cut::Inverted)
            for (auto &v : after) v = uint8_t(255 - v);
        else
            after = Noise(320, 192, 7);
        for (int n = 0; n <= c.cutAt; ++n) {
            ZelLogCapture log("info@ZelVp9EncoderSts");
            const ZelUint32 bufIdx = enc.e.bufIdx;
            const std::size_t before = sink.frames.size();
            Frame f(320, 192, n < c.cutAt ? Picture(320, 192, 0) : after);
            ASSERT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&enc.e, kNormal, &f.f, Sink::Acquire, Sink::Release, &sink, kZeros), 0);
            for (std::size_t i = before; i < sink.frames.size(); ++i) {
                const ZelVp9EncSLyrData *l = enc.e.sLyrData[sink.layers[i]];
                ASSERT_EQ(vpx.Decode(sink.frames[i], &error), Crop(l->recPic, l->frameWidth, l->frameHeight)) << error << " picture " << n;
            }
            if (n < c.cutAt) continue;
            std::vector<std::string> texts;
            for (const auto &r : log.records)
                if (r.message.rfind("Convert ", 0) == 0) texts.push_back(r.message);
            EXPECT_EQ(texts, c.text ? std::vector<std::string>{c.text} : std::vector<std::string>{});
            const bool intra = c.text != nullptr && c.cut == Cut::Inverted;
            for (ZelUint32 k = 0; k < 2; ++k) {
                const ZelVp9EncSLyrData *l = enc.e.sLyrData[k];
                EXPECT_EQ(l->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA, intra) << k;
                EXPECT_EQ(l->tId, c.text ? 0 : 2) << k;
                EXPECT_EQ(l->recPic->reference, c.text ? 1 : 0) << k;
            }
            EXPECT_EQ(IsKeyFrame(sink.frames[before]), intra);
            EXPECT_EQ(enc.e.bufIdx != bufIdx, c.text != nullptr);
        }
        if (!c.text) continue;
        // The converted picture starts the cycle: the next one is temporal layer 2.
        CodeOne(enc, sink, 320, 192, 0);
        EXPECT_EQ(enc.e.sLyrData[0]->tId, 2);
    }
}

TEST_F(ZelVp9EncoderDriver, LargeMotionTowardsEveryEdgeDecodesInEveryLayer)
{
    // Pans of 24 samples a picture: the upper layers' blocks predicted from the layer below and
    // from their own earlier picture reach past every edge of the picture.
    const int pans[4][2] = {{24, 0}, {-24, 0}, {0, 24}, {0, -24}};
    for (const auto &pan : pans) {
        SCOPED_TRACE(std::to_string(pan[0]) + "," + std::to_string(pan[1]));
        Settings s;
        s.spatialLayers = 3;
        s.temporalMode = 2;
        s.maxThreads = 2;
        s.width = 328;
        s.height = 200;
        CodeAndCompare(s, 5, nullptr, pan[0], pan[1]);
    }
}

TEST_F(ZelVp9EncoderDriver, TwoTilesAreFramedWithTheFirstOnesSize)
{
    Settings s;
    s.width = 640;
    s.height = 360;
    s.maxThreads = 2;
    Encoder enc(s);
    ASSERT_TRUE(enc.built);
    const ZelUint32 slot = enc.e.useHier ? 1 : 0;
    ASSERT_EQ(enc.e.numTiles[slot], 2u);
    Sink sink(4u << 20);
    sink.e = &enc.e;
    for (int n = 0; n < 2; ++n) {
        const auto frames = CodeOne(enc, sink, 640, 360, n);
        ASSERT_EQ(frames.size(), 1u);
        const std::vector<uint8_t> &fr = frames[0];
        const ZelUint32 hs = enc.e.sLyrData[0]->hdr.header_size_in_bytes, second = ZelUint32(enc.e.tiles[1]->bs.bytePos);
        // The uncompressed header ends with the compressed header's 16-bit size, then pads to a
        // byte; after the compressed header: the first tile's size (4 bytes, most significant
        // first), the first tile, and the second tile, which has no size of its own.
        bool framed = false;
        for (ZelUint32 bit = 16; bit < 8 * 64 && !framed; ++bit) {
            ZelUint32 v = 0;
            for (ZelUint32 b = bit - 16; b < bit; ++b) v = (v << 1) | ((fr[b / 8] >> (7 - b % 8)) & 1u);
            const ZelUint32 at = (bit + 7) / 8 + hs;
            if (v != hs || at + 4 > fr.size()) continue;
            const ZelUint32 first = ZelUint32(fr[at]) << 24 | ZelUint32(fr[at + 1]) << 16 | ZelUint32(fr[at + 2]) << 8 | fr[at + 3];
            framed = at + 4 + ZelSizeT(first) + second == fr.size();
        }
        EXPECT_TRUE(framed) << "picture " << n;
    }
}

TEST_F(ZelVp9EncoderDriver, RefusedInputsLogTheirTexts)
{
    Settings s;
    s.width = 200;
    s.height = 120;
    Encoder enc(s);
    ASSERT_TRUE(enc.built);
    Sink sink(1u << 20);
    sink.e = &enc.e;
    const std::vector<uint8_t> bytes = Picture(200, 120, 0);
    Frame nv12(200, 120, bytes, "NV12");
    ASSERT_TRUE(nv12.ok);
    ZelVp9Encoder unconfigured{};
    struct Case {
        ZelVp9Encoder *e;
        ZelInt32 status;
        const char *text;
    };
    for (const Case &c : {Case{&enc.e, ZEL_VP9_STATUS_UnsupportedInputFormat, "Error! Input frame is not I420 format."},
                          Case{&unconfigured, ZEL_VP9_STATUS_InvalidCodec, "Error! Encoder not constructed/configured correctly."},
                          Case{nullptr, ZEL_VP9_STATUS_InvalidCodec, "Error! Encoder not constructed/configured correctly."}}) {
        ZelLogCapture log("error@ZelVp9EncoderSts");
        EXPECT_EQ(ZelVp9EncoderEncodeFromVideoFrame(c.e, kNormal, &nv12.f, Sink::Acquire, Sink::Release, &sink, kZeros), c.status);
        ASSERT_EQ(log.records.size(), 1u) << c.text;
        EXPECT_EQ(log.records[0].message, c.text);
    }
    EXPECT_EQ(sink.released, 0);
}

TEST_F(ZelVp9EncoderDriver, RefusedAllocationsOfCodingAndReconfigurationLeaveNothingBehind)
{
    Settings s;
    s.spatialLayers = 2;
    s.temporalMode = 2;
    // One thread, one tile: no pool (refused pool jobs have a test of their own).
    s.maxThreads = 1;
    s.width = 96;
    s.height = 64;
    Encoder made(s); // the configuration only: the encoders below take the refusing allocator
    ASSERT_TRUE(made.built);
    std::set<ZelInt32> reconfigured, coded;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVp9Encoder e;
        if (ZelVp9EncoderConstruct(&e, &made.cfg, ledger) == nullptr) {
            EXPECT_EQ(ledger.outstanding(), 0u);
            return;
        }
        Sink sink(1u << 20);
        sink.e = &e;
        const auto code = [&](ZelUint32 w, ZelUint32 h, int n) {
            Frame f(w, h, Picture(w, h, n));
            return ZelVp9EncoderEncodeFromVideoFrame(&e, kNormal, &f.f, Sink::Acquire, Sink::Release, &sink, kZeros);
        };
        // The input copy may be refused (4); the next call works.
        const ZelInt32 first = code(96, 64, 0);
        EXPECT_TRUE(first == 0 || first == ZEL_VP9_STATUS_MemoryAllocation) << first;
        if (first != 0) EXPECT_EQ(code(96, 64, 1), 0);
        // A new size: rebuilt, reverted (1) or, when even the old one cannot be rebuilt, unconfigured.
        ZelVp9EncoderConfig c;
        ZelVp9EncoderGetEncoderConfigAndLock(&e, &c);
        EXPECT_EQ(ZelVp9EncoderConfigSetResolution(&c, 128, 80), ZEL_VP9_STATUS_Ok);
        const ZelInt32 status = ZelVp9EncoderSetEncoderConfigAndUnlock(&e, &c);
        ZelVp9EncoderConfigDestruct(&c);
        reconfigured.insert(status);
        const ZelUint32 w = status == 0 ? 128 : 96, h = status == 0 ? 80 : 64;
        ZelInt32 next = code(w, h, 2);
        if (next == ZEL_VP9_STATUS_MemoryAllocation) next = code(w, h, 3);
        coded.insert(next);
        EXPECT_EQ(next, e.configured ? 0 : ZEL_VP9_STATUS_InvalidCodec) << "after reconfiguration status " << status;
        ZelVp9EncoderDestruct(&e);
        EXPECT_EQ(ledger.outstanding(), 0u);
    });
    EXPECT_GT(rounds, 50u);
    EXPECT_EQ(reconfigured.count(0), 1u);
    EXPECT_EQ(reconfigured.count(ZEL_VP9_STATUS_ReconfigureReverted), 1u) << "a refused rebuild goes back to the old configuration";
}

// With a pool (two bands, two tiles of three superblock rows, whose rows of the mode decision and
// of the loop filter the threads share) every job the pool refuses either leaves its work to the
// threads that run (tiles, the hierarchical layer's rows and the loop filter: the stream is the
// one coded with nothing refused, whose rows met on two threads) or fails the call with 4 (the
// bands of the image process stage, which wait for each other), after which the next call codes
// again; nothing stops the process.
// A threading suite: the ThreadSanitizer build runs it over the bands' start gate.
class ThreadsVp9EncoderRefusedPoolJobs : public ZelVp9EncoderDriver {};

TEST_F(ThreadsVp9EncoderRefusedPoolJobs, RunOnTheCallingThreadOrFailTheCall)
{
    Settings s;
    s.maxThreads = 2;
    s.width = 512;
    s.height = 192;
    Encoder made(s);
    ASSERT_TRUE(made.built);
    ASSERT_TRUE(made.e.poolBuilt);
    ASSERT_EQ(made.e.numThreads, 2u);
    // Eight pictures: enough allocations of coding (buffers and pool jobs: the second tile's task,
    // the second worker of the hierarchical layer's rows and of the loop filter's) for the sweep
    // below.
    constexpr int kPictures = 8;
    // A second tile's first picture outgrows its stream buffer, which grows for the next try (31).
    const auto code = [](ZelVp9Encoder &e, Sink &sink, int n) {
        Frame f(512, 192, Picture(512, 192, n));
        ZelInt32 status = ZEL_VP9_STATUS_NoReconImage;
        for (int attempt = 0; attempt < 4 && status == ZEL_VP9_STATUS_NoReconImage; ++attempt)
            status = ZelVp9EncoderEncodeFromVideoFrame(&e, kNormal, &f.f, Sink::Acquire, Sink::Release, &sink, kZeros);
        return status;
    };
    Sink reference(1u << 20);
    reference.e = &made.e;
    for (int n = 0; n < kPictures; ++n) ASSERT_EQ(code(made.e, reference, n), 0);
    EXPECT_EQ(made.e.numTiles[0], 2u) << made.e.numTiles[1] << " " << made.e.numTiles[2];
    // The k-th allocation after construction refused, for k = 1, 2 ... until a round refuses none
    // (construction under refusals has tests of its own).
    std::size_t rounds = 0, failedCalls = 0, sameStreams = 0, bandRefusals = 0;
    for (std::size_t k = 1;; ++k) {
        ZelLedgerAllocator ledger;
        ZelVp9Encoder e;
        ASSERT_EQ(ZelVp9EncoderConstruct(&e, &made.cfg, ledger), &e);
        ledger.refuseNth(k);
        Sink sink(1u << 20);
        sink.e = &e;
        ZelLogCapture log("error@ZelVp9EncoderSts");
        bool failed = false;
        for (int n = 0; n < kPictures; ++n) {
            const ZelInt32 status = code(e, sink, n);
            // 31: the refused block was a tile's larger stream buffer.
            EXPECT_TRUE(status == 0 || status == ZEL_VP9_STATUS_MemoryAllocation || status == ZEL_VP9_STATUS_NoReconImage)
                << status;
            failed = failed || status != 0;
        }
        bandRefusals += log.Count("Encoder failed to queue the image process threads.");
        const bool refused = ledger.refusals() != 0;
        if (failed) {
            ++failedCalls;
            EXPECT_EQ(code(e, sink, kPictures), 0) << "the call after a refusal codes again";
        } else if (sink.frames == reference.frames) {
            ++sameStreams;
        } else {
            ADD_FAILURE() << "a refused tile or loop filter job changed the stream (allocation " << k << ")";
        }
        ZelVp9EncoderDestruct(&e);
        EXPECT_EQ(ledger.outstanding(), 0u);
        if (!refused) break;
        ++rounds;
    }
    EXPECT_GT(rounds, 50u);
    EXPECT_GT(bandRefusals, 0u) << "no band of the image process stage was refused";
    EXPECT_GT(failedCalls, 0u);
    EXPECT_GT(sameStreams, 10u) << "refused tile and loop filter jobs";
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

// A frame whose planes hold the 16-aligned size: the picture `bytes` (w x h) inside planes of
// w16 x h16 whose margins hold `margin`; `padding` the frame's lumaPadding property (0: none).
struct RoomyFrame {
    ZelVideoFrame f{};
    bool ok = false;
    ZelUint32 w16, h16;
    RoomyFrame(ZelUint32 w, ZelUint32 h, const std::vector<uint8_t> &bytes, uint8_t margin, ZelUint padding = 0)
        : w16((w + 15) & ~15u), h16((h + 15) & ~15u)
    {
        std::vector<uint8_t> big(std::size_t(w16) * h16 * 3 / 2, margin);
        std::size_t from = 0, to = 0;
        for (ZelUint32 p = 0; p < 3; ++p) {
            const ZelUint32 pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h, bw = p ? w16 / 2 : w16;
            for (ZelUint32 y = 0; y < ph; ++y) std::memcpy(&big[to + std::size_t(y) * bw], &bytes[from + std::size_t(y) * pw], pw);
            from += std::size_t(pw) * ph;
            to += std::size_t(bw) * (p ? h16 / 2 : h16);
        }
        ZelMediaFormat fmt;
        ZelMediaFormatConstructFromString(&fmt, "I420");
        if (ZelVideoFrameConstructWithFormat(&f, &fmt, w16, h16, big.data(), big.size(), nullptr, ZelAllocatorGetDefault()) == nullptr) return;
        ok = true;
        EXPECT_TRUE(ZelVideoFrameCrop(&f, w, h, 0, 0));
        if (padding != 0)
            EXPECT_TRUE(ZelPropertiesSetUintCStr(&ZelVideoFrameGetImpl(&f)->base.properties, ZEL_VIDEOFRAME_PROPERTY_LUMA_PADDING, padding, true));
    }
    ~RoomyFrame()
    {
        if (ok) ZelVideoFrameDestruct(&f);
    }
    RoomyFrame(const RoomyFrame &) = delete;
    RoomyFrame &operator=(const RoomyFrame &) = delete;
    uint8_t At(ZelUint32 p, ZelUint32 x, ZelUint32 y) const
    {
        const ZelVideoPlane &pl = ZelVideoFrameGetImpl(&f)->planes[p];
        return pl.buffer[pl.offset + std::size_t(y) * pl.pitch + x];
    }
};

// A frame whose planes hold the coded size is read in place: the same stream as the copy of a
// frame without room, its margins extended by repeating the last valid column and row (the
// frame's own padding columns and rows kept as they are), every layer frame decoding to the
// reconstruction.
TEST_F(ZelVp9EncoderDriver, FramesThatHoldTheAlignedSizeAreCodedInPlace)
{
    struct Case {
        ZelInt width, height, spatial, threads;
        ZelUint padding;
    };
    const Case cases[] = {{200, 120, 2, 2, 0}, {1278, 718, 1, 4, 0}, {201, 121, 1, 1, 0}, {200, 120, 1, 1, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " padding " + std::to_string(c.padding));
        Settings s;
        s.width = c.width;
        s.height = c.height;
        s.spatialLayers = c.spatial;
        s.maxThreads = c.threads;
        s.temporalMode = 3;
        Encoder copied(s), inPlace(s);
        ASSERT_TRUE(copied.built && inPlace.built);
        Sink a(4u << 20), b(4u << 20);
        a.e = &copied.e;
        b.e = &inPlace.e;
        Libvpx vpx;
        const ZelUint32 w = ZelUint32(c.width), h = ZelUint32(c.height), p = c.padding;
        for (int n = 0; n < 3; ++n) {
            std::vector<uint8_t> bytes = Picture(w, h, n);
            Frame tight(w, h, bytes);
            RoomyFrame roomy(w, h, bytes, 0x5A, p);
            ASSERT_TRUE(tight.ok && roomy.ok);
            ASSERT_FALSE(ZelVideoFrameCanHold(&tight.f, roomy.w16, roomy.h16) && (w & 15) != 0);
            ASSERT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&copied.e, kNormal, &tight.f, Sink::Acquire, Sink::Release, &a, kZeros), 0);
            const std::size_t before = b.frames.size();
            ASSERT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&inPlace.e, kNormal, &roomy.f, Sink::Acquire, Sink::Release, &b, kZeros), 0);
            for (std::size_t i = before; i < b.frames.size(); ++i) {
                const ZelVp9EncSLyrData *l = inPlace.e.sLyrData[b.layers[i]];
                std::string error;
                ASSERT_EQ(vpx.Decode(b.frames[i], &error), Crop(l->recPic, l->frameWidth, l->frameHeight)) << error << " picture " << n;
            }
            // The margins: past the valid columns (the frame's and its padding) each row repeats its
            // last valid sample, past the valid rows each row repeats the last valid one.
            for (ZelUint32 q = 0; q < 3; ++q) {
                const ZelUint32 vw = q ? (std::min(w + p, roomy.w16) + 1) / 2 : std::min(w + p, roomy.w16);
                const ZelUint32 vh = q ? (std::min(h + p, roomy.h16) + 1) / 2 : std::min(h + p, roomy.h16);
                const ZelUint32 ow = q ? roomy.w16 / 2 : roomy.w16, oh = q ? roomy.h16 / 2 : roomy.h16;
                const ZelUint32 pw = q ? (w + 1) / 2 : w;
                for (ZelUint32 y = 0; y < oh; ++y)
                    for (ZelUint32 x = 0; x < ow; ++x) {
                        uint8_t want;
                        if (x >= pw && x < vw && y < std::min(vh, q ? (h + 1) / 2 : h)) {
                            want = 0x5A; // the frame's own padding: kept
                        } else if (x < vw && y < vh) {
                            continue;
                        } else {
                            want = roomy.At(q, std::min(x, vw - 1), std::min(y, vh - 1));
                        }
                        ASSERT_EQ(roomy.At(q, x, y), want) << "plane " << q << " at " << x << "," << y;
                    }
            }
        }
        if (p == 0) {
            EXPECT_EQ(a.frames, b.frames) << "the same stream in place as from the copy";
        } else {
            EXPECT_EQ(a.frames.size(), b.frames.size());
        }
    }
}

// Graceful degradation takes its thresholds, per temporal level, from the configuration (kept on
// the quantiser-index scale), or follows the lowest layer's quantiser ceiling under automatic
// control; the lowest temporal level bounds its drops. The configuration itself is never written,
// and a synthetic source leaves degradation off without touching its switch.
TEST_F(ZelVp9EncoderDriver, GracefulDegradationTakesItsThresholdsFromTheConfiguration)
{
    struct Case {
        const char *name;
        bool automatic, synthetic;
        std::vector<ZelUint> one, two, lower;
        ZelUint lowest;
        ZelInt32 wantOne[3], wantTwo[3], wantLower[3]; // without automatic control
    };
    const Case cases[] = {
        {"tables", false, false, {3, 100, 300}, {120, 260, 200}, {250, 1, 60}, 1, {5, 100, 250}, {120, 250, 200}, {245, 5, 60}},
        {"short tables", false, false, {150}, {200}, {90}, 2, {150, 150, 150}, {200, 200, 200}, {90, 90, 90}},
        {"automatic", true, false, {3}, {3}, {3}, 3, {}, {}, {}},
        {"synthetic", false, true, {3}, {3}, {3}, 0, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.width = 200;
        s.height = 120;
        s.temporalMode = 3;
        s.edit = [&c](ZelVp9EncoderConfigS0Impl *x) {
            x->synthetic = c.synthetic;
            auto *gd = ZEL_WRITE(ZelVideoGracefulDegradationConfig, &x->gracefulDegradation);
            gd->enable = true;
            gd->automaticParameterControl = c.automatic;
            gd->lowestTemporalLevel = c.lowest;
            const std::pair<ZelVector_ZelUint *, const std::vector<ZelUint> *> tables[] = {
                {&gd->tblDropOneLevelQpThreshold, &c.one}, {&gd->tblDropTwoLevelsQpThreshold, &c.two}, {&gd->tblQpLowerThreshold, &c.lower}};
            for (const auto &t : tables) {
                ZelVector_ZelUintClear(t.first);
                for (ZelUint v : *t.second) EXPECT_TRUE(ZelVector_ZelUintPushBack(t.first, &v));
            }
        };
        Encoder enc(s);
        ASSERT_TRUE(enc.built);
        const ZelGd before = *enc.e.gd;
        Sink sink(4u << 20);
        sink.e = &enc.e;
        CodeOne(enc, sink, 200, 120, 0);
        const ZelGd &gd = *enc.e.gd;
        const auto *cfgGd = ZEL_READ(ZelVideoGracefulDegradationConfig, &Fields(&enc.e.cfg)->gracefulDegradation);
        EXPECT_TRUE(cfgGd->enable) << "the configuration's switch is the plug-in's";
        EXPECT_EQ(std::vector<ZelUint>(cfgGd->tblDropOneLevelQpThreshold.begin, cfgGd->tblDropOneLevelQpThreshold.end), c.one);
        if (c.synthetic) {
            EXPECT_EQ(gd.enable, 0);
            for (int l = 0; l < 3; ++l) {
                EXPECT_EQ(gd.qpDegrade[l], before.qpDegrade[l]);
                EXPECT_EQ(gd.qpDegradeFast[l], before.qpDegradeFast[l]);
                EXPECT_EQ(gd.qpUpgrade[l], before.qpUpgrade[l]);
            }
            continue;
        }
        EXPECT_EQ(gd.enable, 1);
        EXPECT_EQ(gd.maxTemporalLevel, ZelInt32(c.lowest));
        const ZelInt32 m = enc.e.rc[0]->qpHigh;
        for (int l = 0; l < 3; ++l) {
            SCOPED_TRACE(l);
            if (c.automatic) {
                const ZelInt32 add = l < 2 ? 0 : 2;
                EXPECT_EQ(gd.qpDegrade[l], std::clamp(m + add, 5, 250));
                EXPECT_EQ(gd.qpDegradeFast[l], std::clamp(m + 35 + add, 5, 250));
                EXPECT_EQ(gd.qpUpgrade[l], std::clamp(m - 35, 5, 245));
            } else {
                EXPECT_EQ(gd.qpDegrade[l], c.wantOne[l]);
                EXPECT_EQ(gd.qpDegradeFast[l], c.wantTwo[l]);
                EXPECT_EQ(gd.qpUpgrade[l], c.wantLower[l]);
            }
        }
        EXPECT_EQ(gd.qpDegrade[3], before.qpDegrade[3]) << "level 3 keeps its start value";
    }
}

// The configured spatial filter reaches the top layer's filter level at the end of a temporal
// cycle (none, the two fixed levels); the filtered pictures still decode to the reconstruction.
TEST_F(ZelVp9EncoderDriver, TheConfiguredSpatialFilterSetsTheTopLayersLevel)
{
    struct Case {
        ZelSpatialFilter filter;
        ZelInt32 level;
    };
    for (const Case &c : {Case{ZelSpatialFilterNone, 0}, Case{ZelSpatialFilterLevel1, 2}, Case{ZelSpatialFilterLevel2, 3}}) {
        SCOPED_TRACE(int(c.filter));
        Settings s;
        s.width = 200;
        s.height = 120;
        s.spatialLayers = 2;
        s.temporalMode = 2;
        s.edit = [&c](ZelVp9EncoderConfigS0Impl *x) { x->spatialFilter = c.filter; };
        Encoder enc(s);
        ASSERT_TRUE(enc.built);
        Sink sink(4u << 20);
        sink.e = &enc.e;
        Libvpx vpx;
        for (int n = 0; n < 4; ++n) {
            const auto frames = CodeOne(enc, sink, 200, 120, n);
            ASSERT_EQ(frames.size(), 2u);
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const ZelVp9EncSLyrData *l = enc.e.sLyrData[i];
                std::string error;
                ASSERT_EQ(vpx.Decode(frames[i], &error), Crop(l->recPic, l->frameWidth, l->frameHeight)) << error << " picture " << n;
            }
            EXPECT_EQ(enc.e.rc[1]->spatialFilterMode, ZelInt32(c.filter));
        }
        EXPECT_EQ(enc.e.rc[1]->spatialFilterLevel, c.level);
    }
}

// The background threshold: the peak of the activity histogram, moved up over the bins next to
// it holding a fifth of the peak, the histogram quartered once the peak outgrows twice the blocks.
TEST_F(ZelVp9EncoderDriver, BackgroundThresholdFollowsTheActivityHistogram)
{
    struct Case {
        const char *name;
        std::vector<ZelInt16> activities;
        std::vector<std::pair<int, ZelInt32>> histogram; // bins set before
        ZelUint32 want;
        bool quartered;
    };
    const Case cases[] = {
        // 40/4 - 3 = bin 7; bin 8 (44) holds 2 >= 10 * 20 / 100; bin 9 holds 1 < 2.
        {"peak and its neighbours", {40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 44, 44, 48}, {}, 4 * 8 + 36, false},
        // Bin 0 (quiet blocks) never is the peak; ties go to the first bin.
        {"quiet blocks and ties", {0, 0, 0, 0, 0, 0, 15, 60, 60, 60, 60, 60, 100, 100, 100, 100, 100}, {}, 4 * 12 + 36, false},
        {"capped", {ZelInt16(2000), ZelInt16(2000)}, {{118, 0}}, 320, false},
        {"quartered", {40}, {{7, 9}, {20, 3}}, 4 * 7 + 36, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZelInt32> h(120, 0);
        for (const auto &b : c.histogram) h[std::size_t(b.first)] = b.second;
        std::vector<ZelPreAnalysisBlock> stats(c.activities.size());
        for (std::size_t i = 0; i < stats.size(); ++i) stats[i].activity = c.activities[i];
        const std::vector<ZelInt32> before = h;
        EXPECT_EQ(ZelVp9EncoderTuneBkgThreshold_(h.data(), stats.data(), ZelUint32(stats.size())), c.want);
        if (c.quartered) {
            EXPECT_EQ(h[7], (9 + 1) / 4);
            EXPECT_EQ(h[20], 3 / 4);
        }
    }
}

// On coded pictures the tuned threshold is the encoder's own: the configuration shared with the
// plug-in keeps its value, and a new configured value restarts the tuning from it.
TEST_F(ZelVp9EncoderDriver, TunedBackgroundThresholdStaysInTheEncoder)
{
    Settings s;
    s.width = 200;
    s.height = 120;
    s.edit = [](ZelVp9EncoderConfigS0Impl *x) {
        auto *tf = ZEL_WRITE(ZelTemporalFilter, &x->temporalFilter);
        tf->on = true;
        tf->backgroundDetectionLumaBlockThreshold = 500;
    };
    Encoder enc(s);
    ASSERT_TRUE(enc.built);
    Sink sink(4u << 20);
    sink.e = &enc.e;
    for (int n = 0; n < 4; ++n) ASSERT_EQ(CodeOne(enc, sink, 200, 120, n).size(), 1u);
    const auto *tf = ZEL_READ(ZelTemporalFilter, &Fields(&enc.e.cfg)->temporalFilter);
    EXPECT_EQ(tf->backgroundDetectionLumaBlockThreshold, 500u) << "the shared configuration is not written";
    EXPECT_EQ(enc.e.bkgThresholdCfg, 500u);
    EXPECT_GE(enc.e.bkgThreshold, 36u + 4u);
    EXPECT_LE(enc.e.bkgThreshold, 320u) << "tuned from the histogram";
    EXPECT_NE(enc.e.bkgThreshold, 500u);
    // A new configured value (a settings change) is taken before the picture's tuning.
    ZelVp9EncoderConfig cfg{};
    ZelVp9EncoderGetEncoderConfigAndLock(&enc.e, &cfg);
    ZEL_WRITE(ZelTemporalFilter, &ZEL_WRITE(ZelVp9EncoderConfig, &cfg)->temporalFilter)->backgroundDetectionLumaBlockThreshold = 77;
    EXPECT_EQ(ZelVp9EncoderSetEncoderConfigAndUnlock(&enc.e, &cfg), 0);
    ZelVp9EncoderConfigDestruct(&cfg);
    ASSERT_EQ(CodeOne(enc, sink, 200, 120, 4).size(), 1u);
    EXPECT_EQ(enc.e.bkgThresholdCfg, 77u);
    const auto *after = ZEL_READ(ZelTemporalFilter, &Fields(&enc.e.cfg)->temporalFilter);
    EXPECT_EQ(after->backgroundDetectionLumaBlockThreshold, 77u);
}

// A picture graceful degradation drops delivers nothing, is flagged for the plug-in, and its bits
// leave every layer's buffer at the layer's rate; the next picture is coded again.
TEST_F(ZelVp9EncoderDriver, DroppedPictureIsFlaggedAndDrainsTheLayersBuffers)
{
    Settings s;
    s.width = 200;
    s.height = 120;
    s.spatialLayers = 2;
    s.edit = [](ZelVp9EncoderConfigS0Impl *x) { ZEL_WRITE(ZelVideoGracefulDegradationConfig, &x->gracefulDegradation)->enable = true; };
    Encoder enc(s);
    ASSERT_TRUE(enc.built);
    Sink sink(4u << 20);
    sink.e = &enc.e;
    ASSERT_EQ(CodeOne(enc, sink, 200, 120, 0).size(), 2u);
    EXPECT_EQ(ZelVp9EncoderGetGdFrameDropped(&enc.e), 0);
    // One picture in two is coded from now on.
    enc.e.gd->temporalLevel = 1;
    enc.e.gd->previousTemporalLevel = 0;
    ZelInt64 want[2];
    for (int k = 0; k < 2; ++k) {
        ZelRC *rc = enc.e.rc[k];
        rc->bufferLevel = 1000000;
        want[k] = 1000000 - ZelInt64(enc.e.layerRate[k]) * 1000 * enc.e.frameInterval / 1000000000;
        ASSERT_GT(want[k], rc->negativeBufferBand + rc->negativeBufferBand / 100);
    }
    EXPECT_TRUE(CodeOne(enc, sink, 200, 120, 1).empty());
    EXPECT_EQ(ZelVp9EncoderGetGdFrameDropped(&enc.e), 1);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(enc.e.rc[k]->bufferLevel, want[k]) << "layer " << k;
    EXPECT_EQ(CodeOne(enc, sink, 200, 120, 2).size(), 2u);
    EXPECT_EQ(ZelVp9EncoderGetGdFrameDropped(&enc.e), 0);
}

// Adaptive frame rate on a synthetic source: it starts at its low rate (most pictures skipped,
// nothing delivered), moving content brings it to the full rate (every picture coded), and still
// content brings it back down: the pictures coded at the full rate are analysed for background as
// well, or the low rate would never return.
TEST_F(ZelVp9EncoderDriver, AdaptiveFrameRateFollowsTheContentsMotion)
{
    Settings s;
    s.width = 200;
    s.height = 120;
    s.edit = [](ZelVp9EncoderConfigS0Impl *x) {
        x->synthetic = true;
        auto *afr = ZEL_WRITE(ZelVideoAdaptiveFrameRateConfig, &x->adaptiveFrameRate);
        afr->enable = true;
        afr->lowFps = 5;
    };
    Encoder enc(s);
    ASSERT_TRUE(enc.built);
    Sink sink(4u << 20);
    sink.e = &enc.e;
    Libvpx vpx;
    std::vector<std::size_t> delivered;
    const auto code = [&](int n) {
        const auto frames = CodeOne(enc, sink, 200, 120, n);
        delivered.push_back(frames.size());
        for (const auto &f : frames) {
            std::string error;
            EXPECT_EQ(vpx.Decode(f, &error), Crop(enc.e.sLyrData[0]->recPic, 200, 120)) << error;
        }
    };
    for (int n = 0; n < 60; ++n) code(n);
    const std::size_t earlySkips = std::count(delivered.begin(), delivered.begin() + 12, 0u);
    EXPECT_GE(earlySkips, 8u) << "the low rate first";
    EXPECT_EQ(enc.e.afr->highRate, 1u) << "moving content: the full rate";
    EXPECT_EQ(std::count(delivered.end() - 10, delivered.end(), 1u), 10) << "every picture coded";
    // The content stops: ten still analyses at the full rate bring the low rate back, where most
    // pictures are skipped again.
    for (int n = 0; n < 30; ++n) code(59);
    EXPECT_EQ(enc.e.afr->highRate, 0u) << "still content: the low rate again";
    EXPECT_GE(std::count(delivered.end() - 12, delivered.end(), 0u), 8) << "the low rate skips again";
    // And motion after it is seen at the low rate too.
    for (int n = 60; n < 120; ++n) code(n);
    EXPECT_EQ(enc.e.afr->highRate, 1u) << "moving again: the full rate";
}

// The lowest layer's motion search against its LAST picture: on a steady pan its SAD stays where
// it was at the second picture after the reconstruction pictures come round again (their
// quarter-size companions are made anew for each picture), so no picture of the pan is taken
// for a scene change.
TEST_F(ZelVp9EncoderDriver, MotionSearchStaysSteadyWhenReconstructionPicturesAreReused)
{
    for (int layers : {1, 2}) {
        SCOPED_TRACE(layers);
        Settings s;
        s.width = 320;
        s.height = 192;
        s.spatialLayers = layers;
        Encoder enc(s);
        ASSERT_TRUE(enc.built);
        Sink sink(4u << 20);
        sink.e = &enc.e;
        ZelUint32 second = 0;
        for (int n = 0; n < 12; ++n) {
            const auto frames = CodeOne(enc, sink, 320, 192, n);
            ASSERT_EQ(frames.size(), std::size_t(layers));
            if (n == 0) continue;
            EXPECT_FALSE(IsKeyFrame(frames[0])) << "picture " << n;
            EXPECT_NE(enc.e.sLyrData[0]->frameType, ZEL_VP9_ENC_FRAME_TYPE_INTRA) << "picture " << n;
            if (n == 1) second = enc.e.sadSum;
            EXPECT_GT(enc.e.sadSum, 0u);
            EXPECT_LE(enc.e.sadSum, second + second / 4) << "picture " << n;
        }
    }
}

// The rate over every 10-second window of a 12-second clip (200x120 at 15 pictures a second,
// each stamped on the virtual clock, which also times the tiles) stays within 10 % of a target
// the quantiser range can reach, with the configured range and with the automatic one; a target
// below what the configured ceiling can reach leaves every picture after the first at the
// ceiling (the range is the limit there, not the rate control).
TEST_F(ZelVp9EncoderDriver, TheRateOfEveryTenSecondWindowIsNearAReachableTarget)
{
    constexpr int kFps = 15, kPictures = 12 * kFps, kWindow = 10 * kFps;
    constexpr ZelTime kInterval = 1000000000 / kFps;
    struct Case {
        const char *name;
        bool automatic;
        int kbps, pictures;
        bool reachable;
    };
    const Case cases[] = {
        {"configured range", false, 400, kPictures, true},
        {"automatic range", true, 500, kPictures, true},
        {"configured range, below its ceiling's rate", false, 60, 20, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zeltest::VirtualClock clock;
        Settings s;
        s.width = 200;
        s.height = 120;
        s.edit = [&c](ZelVp9EncoderConfigS0Impl *x) {
            auto *dl = ZEL_WRITE(ZelVp9EncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[0]);
            auto *basic = ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg);
            auto *ql = ZEL_WRITE(ZelVideoEncoderQualityLayerConfig, &basic->qualityLayerConfigs.begin[0]);
            ZEL_WRITE(ZelVideoRateController, &ql->rateController)->automaticMinMaxQpControl = c.automatic;
        };
        Encoder enc(s);
        ASSERT_TRUE(enc.built);
        ASSERT_EQ(ZelVp9EncoderSetFrameRate(&enc.e, kFps), 0);
        ASSERT_EQ(ZelVp9EncoderSetBitRate(&enc.e, ZelUint32(c.kbps)), 0);
        Sink sink(4u << 20);
        sink.e = &enc.e;
        std::vector<std::pair<ZelTime, std::size_t>> coded; // capture time, bytes
        int atCeiling = 0;
        for (int n = 0; n < c.pictures; ++n) {
            Frame f(200, 120, Picture(200, 120, n));
            ASSERT_TRUE(f.ok);
            ZelMediaFrameSetTimes(&f.f.base, clock.Now(), clock.Now());
            const std::size_t before = sink.frames.size();
            ASSERT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&enc.e, kNormal, &f.f, Sink::Acquire, Sink::Release, &sink, kZeros), 0);
            std::size_t bytes = 0;
            for (std::size_t i = before; i < sink.frames.size(); ++i) bytes += sink.frames[i].size();
            coded.emplace_back(clock.Now(), bytes);
            atCeiling += n > 0 && enc.e.rc[0]->frameQp == enc.e.rc[0]->qpHigh;
            clock.Advance(kInterval);
        }
        if (!c.reachable) {
            EXPECT_EQ(atCeiling, c.pictures - 1);
            continue;
        }
        for (int start = 0; start + kWindow <= c.pictures; ++start) {
            std::size_t bytes = 0;
            for (int i = start; i < start + kWindow; ++i) bytes += coded[std::size_t(i)].second;
            const ZelTime span = coded[std::size_t(start + kWindow - 1)].first - coded[std::size_t(start)].first + kInterval;
            const double kbps = double(bytes) * 8 * 1e6 / double(span);
            EXPECT_NEAR(kbps, c.kbps, c.kbps / 10.0) << "window from picture " << start;
        }
        EXPECT_LT(atCeiling, c.pictures / 2) << "the range was not the limit";
    }
}

} // namespace
} // namespace vp9_encoder_driver_test
