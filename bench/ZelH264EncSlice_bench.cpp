// link: zel_h264encoder
// The slice layer coding one 640x360 layer picture (40x23 macroblocks, textured content with
// noise) into 1200-byte slices on 1, 2 and 4 threads: an IDR (intra) picture, and a P picture
// predicted from it with the content moved by 2 samples (or the first two pictures of the I420
// file ZEL_BENCH_YUV names). Macroblocks per second in the items counter. The output side hands
// out buffers from a pool made once.
// Run: taskset -c N build/bench/bench/ZelH264EncSlice_bench
// (figures measured so far: bench/results/h264.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "Os/ZelDataBuffer.h"
#include "Os/ZelMemory.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayer.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"

namespace {

// 360 lines are 22.5 macroblocks, so the layer has 23 rows, which cover 368 lines.
constexpr int kW = 640, kH = 360;
constexpr ZelUint32 kBudget = 1200;

// Buffers handed out in turn from a pool; no thread keeps more than one at a time.
struct Output {
    // The vector gets its full size in the constructor and must not grow after it: outs keeps
    // pointers into its elements.
    std::vector<ZelDataBuffer> blocks;
    std::vector<ZelH264EncOutputBuffer> outs;
    explicit Output(ZelAllocator *a) : blocks(ZEL_H264_ENC_MAX_THREADS), outs(ZEL_H264_ENC_MAX_THREADS)
    {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            ZelDataBufferConstruct(&blocks[i], kBudget + ZEL_H264_ENC_MIN_OUTPUT_BYTES, a);
            outs[i] = {&blocks[i], blocks[i].data, 0};
        }
    }
    ~Output()
    {
        for (ZelDataBuffer &b : blocks) ZelDataBufferDestruct(&b);
    }
    // The index picks the slot directly, so it has to stay below ZEL_H264_ENC_MAX_THREADS. The
    // context is the Output that Bed::Encode passes on.
    static ZelH264EncOutputBuffer *Get(ZelUint32 index, ZelUint32 *maxSliceSize, void *context)
    {
        *maxSliceSize = kBudget;
        return &static_cast<Output *>(context)->outs[index];
    }
    // Nothing is freed or copied here, as the buffer stays in the pool.
    static void Deliver(ZelUint32, ZelH264EncOutputBuffer *buffer, void *) { benchmark::DoNotOptimize(buffer->length); }
};

// Holds the encoder, its one layer and the source picture. For a picture, call Draw, then Prepare,
// then Encode, and only when ok is true: after a failed construction layer can still be null.
struct Bed {
    explicit Bed(int threads)
    {
        ZelH264EncoderInitialize();
        a = ZelAllocatorGetDefault();
        ZelH264EncoderConfigConstructDefault_(&cfg, a);
        ZelH264EncoderConfigConfigureDependencyMode(&cfg, 0);
        ZelH264EncoderConfigSetResolution(&cfg, kW, kH);
        ZelH264EncoderConfigSetMaxThreads(&cfg, threads);
        zeltest::EditH264Config(&cfg)->annexB = true;
        auto *q = zeltest::EditH264Quality(&cfg, 0, 0);
        q->entropyCodingMode = ZelVideoEntropyCodingModeCavlc;
        q->transformSelection = ZelVideoTransformSelection_4x4Only;
        q->profileIdc = 66;
        // A different thread count also counts as failure, or the figure would stand under the
        // wrong "threads" argument.
        ok = ZelH264EncoderConstruct(&encoder, &cfg, a) == &encoder && encoder.numThreads == ZelUint(threads);
        if (!ok) return;
        layer = encoder.sqLyrs[0];
        ok = ZelH264CodecImageConstruct(&source, layer->width, layer->height, 32, 16, 0, false, 0, a) != nullptr;
    }
    ~Bed()
    {
        // The constructor can stop early, so the source and the encoder are destructed only if
        // they were built. The module goes down last, after everything that was made while it was
        // up.
        if (source.image.frame != nullptr) ZelH264CodecImageDestruct(&source);
        if (encoder.config != nullptr) ZelH264EncoderDestruct(&encoder);
        ZelH264EncoderConfigDestruct(&cfg);
        ZelH264EncoderUninitialize();
    }
    // Picture `index` of the I420 file that ZEL_BENCH_YUV names (640x360), when set and long
    // enough: x264 can then be timed on the same pictures.
    bool Load(int index)
    {
        const char *path = std::getenv("ZEL_BENCH_YUV");
        if (path == nullptr) return false;
        std::ifstream in(path, std::ios::binary);
        // One I420 picture is 640 * 360 * 3 / 2 = 345600 bytes, so picture 1 starts at byte
        // 345600.
        const std::size_t frame = std::size_t(kW) * kH * 3 / 2;
        std::vector<char> bytes(frame);
        in.seekg(std::streamoff(frame) * index);
        // A short read returns before any sample is copied, so Draw can fall back to the synthetic
        // picture.
        if (!in.read(bytes.data(), std::streamsize(frame))) return false;
        ZelVideoCodecImage &img = source.image;
        for (int y = 0; y < kH; ++y) std::memcpy(img.lumaOrigin + y * img.lumaPitch, &bytes[std::size_t(y) * kW], kW);
        for (int y = 0; y < kH / 2; ++y) {
            // U follows the 230400 luma bytes and V starts at 230400 * 5 / 4 = 288000; both have
            // rows of 320 bytes.
            std::memcpy(img.uOrigin + y * img.chromaPitch, &bytes[std::size_t(kW) * kH + std::size_t(y) * kW / 2], kW / 2);
            std::memcpy(img.vOrigin + y * img.chromaPitch, &bytes[std::size_t(kW) * kH * 5 / 4 + std::size_t(y) * kW / 2],
                        kW / 2);
        }
        return true;
    }
    void Draw(ZelUint32 shift)
    {
        // A shift of 0 takes picture 0 of the file and a shift of 2 takes picture 1.
        if (Load(int(shift / 2))) return;
        // The fixed seed gives the same picture on every run. Values are drawn in scan order, so
        // the noise does not move along with the content.
        std::mt19937 rng(7);
        ZelVideoCodecImage &img = source.image;
        // At shift 2, x = 100, y = 30 gives 60 + (25 + 10) = 95 without noise, the value x = 102
        // has at shift 0: the content moves left by 2. The largest sum is 60 + 119 + 23 = 202,
        // which fits a byte.
        for (ZelUint32 y = 0; y < layer->height; ++y)
            for (ZelUint32 x = 0; x < layer->width; ++x)
                img.lumaOrigin[y * img.lumaPitch + x] =
                    ZelUint8(60 + ((x + shift) / 4 + y / 3) % 120 + ((x + shift) / 24 % 3 == 0 ? rng() % 24 : 0));
        for (ZelUint32 y = 0; y < layer->height / 2; ++y)
            for (ZelUint32 x = 0; x < layer->width / 2; ++x) {
                // Chroma leaves out the shift, so in the synthetic pictures only luma moves.
                img.uOrigin[y * img.chromaPitch + x] = ZelUint8(100 + (x + y) % 50);
                img.vOrigin[y * img.chromaPitch + x] = ZelUint8(160 - (x * 2) % 60);
            }
    }
    void Prepare(ZelH264CodecImage *recon, bool intra)
    {
        const ZelUint32 w = layer->widthInMbs;
        ZelH264EncoderPointLayerAtConfig_(layer, encoder.config);
        layer->curImage = &source;
        layer->codedImage = recon;
        for (ZelUint32 i = 0; i < layer->numMbs; ++i) {
            ZelH264Mb &mb = layer->mbs[i];
            // Clears what the previous picture left in the macroblock. It has to come before the
            // offsets below, which it would wipe.
            std::memset(static_cast<void *>(&mb), 0, sizeof mb);
            const ZelInt32 x = ZelInt32(i % w), y = ZelInt32(i / w);
            // Source and reconstruction have their own pitches, hence separate offsets. Macroblock
            // 41 is x = 1, y = 1, so its luma starts at 16 * pitch + 16.
            mb.srcLumaOffset = 16 * y * ZelInt32(source.image.lumaPitch) + 16 * x;
            mb.srcChromaOffset = 8 * y * ZelInt32(source.image.chromaPitch) + 8 * x;
            mb.lumaOffset = 16 * y * ZelInt32(recon->image.lumaPitch) + 16 * x;
            mb.chromaOffset = 8 * y * ZelInt32(recon->image.chromaPitch) + 8 * x;
        }
        ZelH264EncoderFillNeighbourMask_(layer->mbAvailability, layer->widthInMbs, layer->heightInMbs);
        // A constant QP with no rate control object keeps the setting equal for all iterations.
        layer->frameQp = 28;
        layer->rc = nullptr;
        layer->pps = encoder.syntax[0].pps;
        layer->isReference = 1;
        layer->reconstruct = 1;
        layer->codingType = intra ? 3 : 1;
        ZelH264EncLayerSyntax &s = encoder.syntax[0];
        s.nal.nal_ref_idc = 3;
        // In H.264, type 5 is an IDR slice and 1 a non-IDR slice. The IDR picture restarts
        // frame_num at 0, and the P picture after it has 1.
        s.nal.nal_unit_type = intra ? 5 : 1;
        s.nal.idr_flag = intra ? 1 : 0;
        s.frame_num = intra ? 0 : 1;
        s.numRefPictures = intra ? 0 : 1;
        s.deblocking = 2;
    }
    // Returns 0 on success; the bit counts are dropped.
    ZelUint Encode(Output *out)
    {
        ZelUint32 bits = 0, overhead = 0;
        return ZelH264EncodeSLyr_(&encoder, layer, nullptr, &Output::Get, &Output::Deliver, out, 0, true, &bits,
                                  &overhead);
    }
    ZelAllocator *a = nullptr;
    ZelH264EncoderConfig cfg{};
    ZelH264Encoder encoder{};
    sLyrData *layer = nullptr;
    ZelH264CodecImage source{};
    bool ok = false;
};

void BM_H264EncSliceLayer(benchmark::State &state)
{
    const bool intra = state.range(1) == 0;
    Bed bed(int(state.range(0)));
    if (!bed.ok) {
        state.SkipWithError("encoder");
        return;
    }
    Output out(bed.a);
    // The IDR reconstruction goes to first and the P pictures to second, so coding a P picture
    // does not overwrite its own reference.
    ZelH264CodecImage *first = bed.layer->refList->images[0], *second = bed.layer->refList->images[1];
    bed.Draw(0);
    // Coded once outside the timed loop, to give the P pictures their reference.
    bed.Prepare(first, true);
    if (bed.Encode(&out) != 0) {
        state.SkipWithError("IDR picture");
        return;
    }
    bed.Draw(2);
    for (auto _ : state) {
        // Prepare runs inside the timed loop, so its cost is part of the figure. It is needed for
        // every pass, because coding changes the macroblock data.
        bed.Prepare(intra ? first : second, intra);
        if (!intra) {
            bed.layer->refList->refPicList0[0] = first;
            bed.layer->refList->numRefIdx0 = 1;
        }
        if (bed.Encode(&out) != 0) {
            state.SkipWithError("picture");
            return;
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * bed.layer->numMbs);
    state.SetLabel(intra ? "I, macroblocks/s" : "P, macroblocks/s");
}
// Real time is used because the main thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_H264EncSliceLayer)
    ->ArgsProduct({{1, 2, 4}, {0, 1}})
    ->ArgNames({"threads", "P"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
