// link: zel_vp9encoder zel_base -l:libvpx.a
// The whole VP9 encoder on pictures drawn from the input: a size of 16 to 64 samples each way
// (odd ones included), 1 to 3 spatial layers (as many as the size allows) and 1 to 3 temporal
// layers, one thread (two in a quarter of the runs), the four spatial-filter settings, two
// pictures (three now and then) of moving detail, noise and flat areas with intra requests, in
// frames of their own size or in frames whose planes hold the 16-aligned size (coded in place),
// and a reconfiguration on the way (threads, or a new size). Every layer frame the encoder
// delivers is decoded by libvpx in this process and must equal the encoder's reconstruction of
// it. Small and few, so that a run is short; the encoder's module is initialized once.
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstdint>
#include <vector>

#include "Os/ZelMemory.h"
#include "Utils/ZelMediaFormat.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "ZelFuzz.h"
#include "common/ZelVp9ModeDecisionBed.h"

namespace {

struct Sink {
    ZelDataBuffer buffer{};
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<ZelUint32> layers;
    ZelVp9Encoder *e = nullptr;
};

ZelDataBuffer *Acquire(ZelInt32, ZelUint32 *, void *data)
{
    auto *s = static_cast<Sink *>(data);
    s->buffer.length = 0;
    return &s->buffer;
}

void Release(ZelInt32, ZelDataBuffer *b, void *data)
{
    auto *s = static_cast<Sink *>(data);
    if (b->length == 0) return;
    s->frames.emplace_back(b->data, b->data + b->length);
    s->layers.push_back(s->e->sId);
}

std::vector<std::uint8_t> Crop(const ZelVideoCodecImage *img, ZelUint32 w, ZelUint32 h)
{
    std::vector<std::uint8_t> out;
    for (ZelUint32 p = 0; p < 3; ++p) {
        const ZelUint32 pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        const ZelUint8 *o = p == 0 ? img->lumaOrigin : p == 1 ? img->uOrigin : img->vOrigin;
        const ZelUint32 pitch = p ? img->chromaPitch : img->lumaPitch;
        for (ZelUint32 y = 0; y < ph; ++y) out.insert(out.end(), o + y * pitch, o + y * pitch + pw);
    }
    return out;
}

std::vector<std::uint8_t> Decode(vpx_codec_ctx_t *dec, const std::vector<std::uint8_t> &frame)
{
    std::vector<std::uint8_t> out;
    if (vpx_codec_decode(dec, frame.data(), unsigned(frame.size()), nullptr, 0) != VPX_CODEC_OK) return out;
    vpx_codec_iter_t it = nullptr;
    if (vpx_image_t *img = vpx_codec_get_frame(dec, &it))
        for (int p = 0; p < 3; ++p) {
            const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w, h = p ? (img->d_h + 1) / 2 : img->d_h;
            for (unsigned y = 0; y < h; ++y) out.insert(out.end(), img->planes[p] + y * img->stride[p], img->planes[p] + y * img->stride[p] + w);
        }
    return out;
}

// A picture: detail shifted by (dx, dy), noise of the given strength, a flat square.
std::vector<std::uint8_t> Picture(ZelUint32 w, ZelUint32 h, ZelInt32 dx, ZelInt32 dy, ZelUint32 noise, ZelUint32 seed)
{
    std::vector<std::uint8_t> out;
    ZelUint32 v = seed * 2654435761u + 1;
    for (ZelUint32 p = 0; p < 3; ++p) {
        const ZelUint32 pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        for (ZelUint32 y = 0; y < ph; ++y)
            for (ZelUint32 x = 0; x < pw; ++x) {
                v = v * 1664525u + 1013904223u;
                ZelInt32 s = ZelInt32(zeltest::Vp9Detail(p, ZelInt32(x) + dx, ZelInt32(y) + dy));
                if (noise != 0) s += ZelInt32((v >> 24) % (2 * noise + 1)) - ZelInt32(noise);
                if (x > pw / 3 && x < pw / 2 && y > ph / 3 && y < ph / 2) s = 128;
                out.push_back(std::uint8_t(s < 0 ? 0 : s > 255 ? 255 : s));
            }
    }
    return out;
}

bool MakeConfig(ZelVp9EncoderConfig *cfg, ZelUint32 w, ZelUint32 h, int spatial, ZelUint temporal, int threads, ZelUint32 filter)
{
    ZelVideoOperatingMode mode;
    const ZelVideoOperatingModeLevel scal =
        spatial == 1 ? ZelVideoOperatingModeLevelLow : spatial == 2 ? ZelVideoOperatingModeLevelMed : ZelVideoOperatingModeLevelHigh;
    if (ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed, scal, ZelVideoOperatingModeLevelMed,
                                       ZelAllocatorGetDefault()) == nullptr)
        return false;
    const bool ok = ZelVp9EncoderConfigConstructFromOperatingMode_(cfg, &mode, ZelAllocatorGetDefault()) != nullptr;
    ZelVideoOperatingModeDestruct(&mode);
    if (!ok) return false;
    CHECK(ZelVp9EncoderConfigSetResolution(cfg, ZelInt(w), ZelInt(h)) == ZEL_VP9_STATUS_Ok);
    CHECK(ZelVp9EncoderConfigSetMaxThreads(cfg, threads) != nullptr);
    CHECK(ZelVp9EncoderConfigSetTemporalMode(cfg, ZelVideoTemporalMode(temporal)) != nullptr);
    CHECK(ZelVp9EncoderConfigSetNumDependencyLayers(cfg, ZelUint16(spatial)) != nullptr);
    auto *x = ZEL_WRITE(ZelVp9EncoderConfig, cfg);
    x->reconstructAllTemporalLayers = true;
    x->spatialFilter = ZelSpatialFilter(filter);
    ZEL_WRITE(ZelVideoGracefulDegradationConfig, &x->gracefulDegradation)->enable = false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelFuzzReader in{data, size};
    ZelUint32 w = 16 + in.Take(1) % 49, h = 16 + in.Take(1) % 49;
    const ZelUint32 shape = in.Take(1);
    // Every layer at least 16 samples each way.
    int spatial = 1 + int(shape % 3);
    while (spatial > 1 && ((w >> (spatial - 1)) < 16 || (h >> (spatial - 1)) < 16)) --spatial;
    const ZelUint temporal = 1 + (shape >> 2) % 3;
    const int threads = 1 + int((shape >> 4) % 4 == 3); // mostly one: a thread pool per run costs
    static const bool up = ZelVp9EncoderInitialize(); // once: its self-tests would take most of every run
    CHECK(up);
    ZelVp9EncoderConfig cfg;
    CHECK(MakeConfig(&cfg, w, h, spatial, temporal, threads, shape >> 6));
    ZelVp9Encoder e;
    CHECK(ZelVp9EncoderConstruct(&e, &cfg, ZelAllocatorGetDefault()) != nullptr);
    ZelVp9EncoderConfigDestruct(&cfg);
    Sink sink;
    ZelDataBufferConstruct(&sink.buffer, 256u << 10, ZelAllocatorGetDefault());
    sink.e = &e;
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    vpx_codec_ctx_t dec;
    CHECK(vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0) == VPX_CODEC_OK);
    const int pictures = 2 + int(in.Take(1) % 4 == 3); // mostly two: the run stays short
    const int reconfigureAt = int(in.Take(1) % 8);
    ZelInt32 dx = 0, dy = 0;
    for (int n = 0; n < pictures; ++n) {
        if (n == reconfigureAt) {
            ZelVp9EncoderConfig c;
            ZelVp9EncoderGetEncoderConfigAndLock(&e, &c);
            const ZelUint32 how = in.Take(1);
            const ZelUint32 oldW = w, oldH = h;
            if (how & 1) {
                CHECK(ZelVp9EncoderConfigSetMaxThreads(&c, 1 + int((how >> 1) % 4)) != nullptr);
            } else {
                w = 16 + in.Take(1) % 49;
                h = 16 + in.Take(1) % 49;
                if ((w >> (spatial - 1)) < 16) w = 16u << (spatial - 1);
                if ((h >> (spatial - 1)) < 16) h = 16u << (spatial - 1);
                CHECK(ZelVp9EncoderConfigSetResolution(&c, ZelInt(w), ZelInt(h)) == ZEL_VP9_STATUS_Ok);
            }
            CHECK(ZelVp9EncoderSetEncoderConfigAndUnlock(&e, &c) == ZEL_VP9_STATUS_Ok);
            ZelVp9EncoderConfigDestruct(&c);
            // A new size starts a new stream for the decoder too (the same size changes nothing).
            if (w != oldW || h != oldH) {
                vpx_codec_destroy(&dec);
                CHECK(vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0) == VPX_CODEC_OK);
            }
        }
        const ZelUint32 motion = in.Take(1);
        dx += ZelInt32(motion % 33) - 16;
        dy += ZelInt32((motion >> 5) % 9) - 4;
        const ZelUint32 look = in.Take(1);
        const std::vector<std::uint8_t> bytes = Picture(w, h, dx, dy, look % 64, in.Take(1));
        ZelVideoFrame f;
        if (look & 64) {
            // Planes of the 16-aligned size, the picture in their top left corner.
            const ZelUint32 w16 = (w + 15) & ~15u, h16 = (h + 15) & ~15u;
            std::vector<std::uint8_t> big(std::size_t(w16) * h16 * 3 / 2, std::uint8_t(look));
            std::size_t from = 0, to = 0;
            for (ZelUint32 p = 0; p < 3; ++p) {
                const ZelUint32 pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h, bw = p ? w16 / 2 : w16;
                for (ZelUint32 y = 0; y < ph; ++y)
                    for (ZelUint32 x = 0; x < pw; ++x) big[to + std::size_t(y) * bw + x] = bytes[from + std::size_t(y) * pw + x];
                from += std::size_t(pw) * ph;
                to += std::size_t(bw) * (p ? h16 / 2 : h16);
            }
            CHECK(ZelVideoFrameConstructWithFormat(&f, &i420, w16, h16, big.data(), big.size(), nullptr, ZelAllocatorGetDefault()) != nullptr);
            CHECK(ZelVideoFrameCrop(&f, w, h, 0, 0));
        } else {
            CHECK(ZelVideoFrameConstructWithFormat(&f, &i420, w, h, bytes.data(), bytes.size(), nullptr, ZelAllocatorGetDefault()) != nullptr);
        }
        const ZelUint32 intra = in.Take(1);
        const ZelInt32 types[3] = {intra % 7 == 1 ? 3 : 0, intra % 7 == 1 ? 3 : 0, intra % 7 == 1 ? 3 : 0}, modes[3] = {0, 0, 0};
        const std::size_t before = sink.frames.size();
        CHECK(ZelVp9EncoderEncodeFromVideoFrame(&e, types, &f, Acquire, Release, &sink, modes) == 0);
        ZelVideoFrameDestruct(&f);
        CHECK(sink.frames.size() == before + std::size_t(spatial));
        for (std::size_t i = before; i < sink.frames.size(); ++i) {
            const ZelVp9EncSLyrData *l = e.sLyrData[sink.layers[i]];
            const std::vector<std::uint8_t> theirs = Decode(&dec, sink.frames[i]);
            CHECK(!theirs.empty());
            CHECK(theirs == Crop(l->recPic, l->frameWidth, l->frameHeight));
        }
    }
    vpx_codec_destroy(&dec);
    ZelVp9EncoderDestruct(&e);
    ZelDataBufferDestruct(&sink.buffer);
    return 0;
}
