// The encoder set-up the H.264 encoder benchmarks share: a single-layer configuration of a
// dependency mode (CAVLC baseline, Annex B, 4x4 transforms only), I420 frames from raw bytes, the
// parameter sets of the stream, and an output pool that hands each slice range one buffer of
// the slice budget and can keep the delivered slices for a stream.
#ifndef ZEL_BENCH_H264_ENC_BENCH_H
#define ZEL_BENCH_H264_ENC_BENCH_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelDataBuffer.h"
#include "Os/ZelMemory.h"
#include "Utils/ZelMediaFormat.h"
#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"

namespace zelbench {

// Buffers handed out in turn from a pool; no range keeps more than one at a time. With keep set,
// every delivered slice is appended to its range's bytes (each range writes only its own).
struct H264EncOutput {
    ZelUint32 budget;
    bool keep = false;
    std::vector<ZelDataBuffer> blocks;
    std::vector<ZelH264EncOutputBuffer> outs;
    std::vector<std::string> kept;
    H264EncOutput(ZelAllocator *a, ZelUint32 sliceBudget)
        : budget(sliceBudget), blocks(ZEL_H264_ENC_MAX_THREADS), outs(ZEL_H264_ENC_MAX_THREADS),
          kept(ZEL_H264_ENC_MAX_THREADS)
    {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            ZelDataBufferConstruct(&blocks[i], budget + ZEL_H264_ENC_MIN_OUTPUT_BYTES, a);
            outs[i] = {&blocks[i], blocks[i].data, 0};
        }
    }
    ~H264EncOutput()
    {
        for (ZelDataBuffer &b : blocks) ZelDataBufferDestruct(&b);
    }
    H264EncOutput(const H264EncOutput &) = delete;
    H264EncOutput &operator=(const H264EncOutput &) = delete;
    static ZelH264EncOutputBuffer *Get(ZelUint32 index, ZelUint32 *maxSliceSize, void *context)
    {
        auto *self = static_cast<H264EncOutput *>(context);
        *maxSliceSize = self->budget;
        return &self->outs[index];
    }
    static void Deliver(ZelUint32 index, ZelH264EncOutputBuffer *buffer, void *context)
    {
        auto *self = static_cast<H264EncOutput *>(context);
        benchmark::DoNotOptimize(buffer->length);
        if (self->keep) self->kept[index].append(reinterpret_cast<const char *>(buffer->start), buffer->length);
    }
    // The slices kept since the last call, range by range; the ranges are emptied.
    std::string TakePicture()
    {
        std::string out;
        for (std::string &range : kept) {
            out += range;
            range.clear();
        }
        return out;
    }
};

// An I420 frame of w x h holding the planes of yuv (w*h*3/2 bytes, no padding).
inline bool MakeH264BenchFrame(ZelVideoFrame *frame, const char *yuv, ZelUint32 w, ZelUint32 h, ZelAllocator *a)
{
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, "I420");
    if (ZelVideoFrameConstructWithFormat(frame, &format, w, h, nullptr, 0, nullptr, a) == nullptr) return false;
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    const char *src = yuv;
    for (int p = 0; p < 3; ++p) {
        const ZelVideoPlane &pl = impl->planes[p];
        for (ZelUint32 y = 0; y < pl.height; ++y, src += pl.width)
            std::memcpy(pl.buffer + pl.offset + std::size_t(y) * pl.pitch, src, pl.width);
    }
    return true;
}

// A default configuration of dependency mode `mode` (0: one temporal layer, 1: two, 2: four, all
// single layer; 3: two dependency layers, the top one twice the base's size, one temporal layer)
// at w x h (the top layer's size) on `threads` threads, CAVLC baseline in Annex B. With keepEveryFrame,
// graceful degradation may not lower the frame rate (every frame is coded). False on failure
// (the configuration is then still to be destructed).
inline bool ConfigureH264BenchEncoder(ZelH264EncoderConfig *cfg, ZelAllocator *a, ZelUint mode, ZelUint32 w,
                                      ZelUint32 h, int threads, bool keepEveryFrame)
{
    if (ZelH264EncoderConfigConstructDefault_(cfg, a) == nullptr) return false;
    if (ZelH264EncoderConfigConfigureDependencyMode(cfg, mode) != 0) return false;
    if (ZelH264EncoderConfigSetResolution(cfg, ZelInt(w), ZelInt(h)) != 0) return false;
    ZelH264EncoderConfigSetMaxThreads(cfg, threads);
    zeltest::EditH264Config(cfg)->annexB = true;
    // Every dependency layer CAVLC with 4x4 transforms: the base in the baseline profile, the
    // layers above in the scalable baseline profile.
    for (ZelUint d = 0; d < zeltest::EditH264Config(cfg)->numDependencyLayers; ++d) {
        auto *q = zeltest::EditH264Quality(cfg, d, 0);
        q->entropyCodingMode = ZelVideoEntropyCodingModeCavlc;
        q->transformSelection = ZelVideoTransformSelection_4x4Only;
        q->profileIdc = d == 0 ? 66 : 83;
    }
    if (keepEveryFrame)
        const_cast<ZelVideoGracefulDegradationConfigS0Impl *>(ZelVideoGracefulDegradationConfigS0GetImpl_(
            &ZelVideoGracefulDegradationConfigGetImpl_(&zeltest::EditH264Config(cfg)->gracefulDegradation)->content))
            ->lowestTemporalLevel = 0;
    return true;
}

// The SPS and PPSs of the encoder's SQ layer `layer`, Annex B, as a stream begins; empty on
// failure.
inline std::string H264BenchParameterSets(ZelH264Encoder *e, ZelAllocator *a, ZelUint layer = 0)
{
    std::string out;
    ZelDataBuffer sps{}, ppss[ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER]{};
    bool ok = ZelDataBufferConstruct(&sps, ZEL_H264_ENC_PARAM_SET_BYTES, a) != nullptr;
    for (ZelDataBuffer &b : ppss) ok = ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, a) != nullptr && ok;
    ZelUint count = 0;
    ok = ok && ZelH264EncoderGetSps(e, layer, &sps) == 0 && ZelH264EncoderGetPpss(e, layer, ppss, &count) == 0;
    if (ok) {
        out.append(reinterpret_cast<const char *>(sps.data), sps.length);
        for (ZelUint k = 0; k < count; ++k) out.append(reinterpret_cast<const char *>(ppss[k].data), ppss[k].length);
    }
    if (sps.data != nullptr) ZelDataBufferDestruct(&sps);
    for (ZelDataBuffer &b : ppss)
        if (b.data != nullptr) ZelDataBufferDestruct(&b);
    return out;
}

} // namespace zelbench

#endif
