// Test bed of the slice layer: a single-layer CAVLC encoder at a chosen size and thread count,
// a stand-in for the frame driver that sets the layer's picture (source, reconstruction, header
// fields), and an output side that hands out buffers with a chosen slice budget and keeps every
// delivered slice per range; with the peers of tests/common/ZelH264SliceDecodeKit.h that decode
// what it codes.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_SLICE_TEST_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_SLICE_TEST_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelDataBuffer.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"
#include "common/ZelH264SliceDecodeKit.h"
#include "common/ZelLedgerAllocator.h"

namespace zeltest {

// The output side: every buffer holds the budget plus a worst-case macroblock and the slack; a
// budget below 10 announces no limit (buffers of 1 MiB). refuseAfter >= 0: that many buffers are given, then NULL.
// heldRange >= 0: that range waits heldMicros before each of its buffers, so the others finish first.
class SliceOutput {
public:
    SliceOutput(ZelAllocator *allocator, ZelUint32 budget) : allocator_(allocator), budget_(budget) {}
    ~SliceOutput()
    {
        for (Held &h : held_) ZelDataBufferDestruct(&h.block);
    }
    SliceOutput(const SliceOutput &) = delete;
    SliceOutput &operator=(const SliceOutput &) = delete;

    static ZelH264EncOutputBuffer *Get(ZelUint32 index, ZelUint32 *maxSliceSize, void *context)
    {
        auto *self = static_cast<SliceOutput *>(context);
        if (self->heldRange >= 0 && index == ZelUint32(self->heldRange))
            std::this_thread::sleep_for(std::chrono::microseconds(self->heldMicros));
        std::lock_guard<std::mutex> lock(self->mutex_);
        *maxSliceSize = self->budget_;
        if (self->refuseAfter >= 0 && self->given_ >= self->refuseAfter) return nullptr;
        ++self->given_;
        self->held_.emplace_back();
        Held &h = self->held_.back();
        const ZelUint32 capacity = self->capacity != 0           ? self->capacity
                                  : self->budget_ >= 10 ? self->budget_ + ZEL_H264_ENC_MIN_OUTPUT_BYTES
                                                        : 1u << 20;
        if (ZelDataBufferConstruct(&h.block, capacity, self->allocator_) == nullptr) return nullptr;
        h.out.block = &h.block;
        h.out.start = h.block.data;
        h.out.length = 0;
        h.index = index;
        return &h.out;
    }
    static void Deliver(ZelUint32 index, ZelH264EncOutputBuffer *buffer, void *context)
    {
        auto *self = static_cast<SliceOutput *>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (self->slices.size() <= index) self->slices.resize(index + 1);
        self->slices[index].emplace_back(reinterpret_cast<const char *>(buffer->start), buffer->length);
        if (self->encoder != nullptr) {
            if (self->lastOfRange.size() <= index) self->lastOfRange.resize(index + 1);
            self->lastOfRange[index].push_back(ZelH264EncoderIsLastSliceOfThread(self->encoder, index) != 0);
        }
    }
    // The picture's slices, range by range.
    std::string Picture() const
    {
        std::string out;
        for (const auto &range : slices)
            for (const std::string &s : range) out += s;
        return out;
    }
    void Clear()
    {
        slices.clear();
        for (Held &h : held_) ZelDataBufferDestruct(&h.block);
        held_.clear();
        given_ = 0;
    }

    std::vector<std::vector<std::string>> slices; // per range, in order
    // With an encoder: per range and slice, whether the encoder called it the range's last when
    // it was delivered.
    const ZelH264Encoder *encoder = nullptr;
    std::vector<std::vector<bool>> lastOfRange;
    int refuseAfter = -1;
    ZelUint32 capacity = 0; // not 0: the capacity of every buffer
    int heldRange = -1;
    int heldMicros = 0;

private:
    struct Held {
        ZelDataBuffer block{};
        ZelH264EncOutputBuffer out{};
        ZelUint32 index = 0;
    };
    ZelAllocator *allocator_;
    ZelUint32 budget_;
    std::mutex mutex_;
    std::deque<Held> held_;
    int given_ = 0;
};

// A single-layer Annex B encoder at width x height on `threads` threads, CAVLC (baseline) or
// CABAC (main profile).
class SliceBed {
public:
    SliceBed(ZelAllocator *allocator, int width, int height, int threads, bool cabac = false) : allocator_(allocator)
    {
        EXPECT_NE(ZelH264EncoderConfigConstructDefault_(&cfg_, allocator), nullptr);
        EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg_, 0), 0u);
        EXPECT_EQ(ZelH264EncoderConfigSetResolution(&cfg_, width, height), 0u);
        ZelH264EncoderConfigSetMaxThreads(&cfg_, threads);
        EditH264Config(&cfg_)->annexB = true;
        auto *q = EditH264Quality(&cfg_, 0, 0);
        q->entropyCodingMode = cabac ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
        q->transformSelection = ZelVideoTransformSelection_4x4Only;
        q->profileIdc = cabac ? 77 : 66;
        built_ = ZelH264EncoderConstruct(&encoder, &cfg_, allocator) == &encoder;
        EXPECT_TRUE(built_);
        EXPECT_EQ(encoder.numThreads, ZelUint(threads));
        layer = encoder.sqLyrs[0];
        EXPECT_NE(ZelH264CodecImageConstruct(&source, layer->width, layer->height, 32, 16, 0, false, 0, allocator),
                  nullptr);
    }
    ~SliceBed()
    {
        ZelH264CodecImageDestruct(&source);
        if (built_) ZelH264EncoderDestruct(&encoder);
        ZelH264EncoderConfigDestruct(&cfg_);
    }
    SliceBed(const SliceBed &) = delete;
    SliceBed &operator=(const SliceBed &) = delete;

    // Textured content with edges and noise (seeded), so that every range codes differently.
    void Draw(unsigned seed, ZelUint32 shift = 0)
    {
        std::mt19937 rng(seed);
        ZelVideoCodecImage &img = source.image;
        for (ZelUint32 y = 0; y < layer->height; ++y)
            for (ZelUint32 x = 0; x < layer->width; ++x) {
                const ZelUint32 xs = x + shift;
                int v = int((xs * 7 + y * 3) % 256);
                if ((xs / 24 + y / 16) % 3 == 0) v = 40 + int((xs * 131 + y * 71) % 160);
                v += int(rng() % 3);
                if (xs > 100 && xs < 180 && y > 40 + shift && y < 120 + shift) v = 230;
                img.lumaOrigin[y * img.lumaPitch + x] = ZelUint8(v);
            }
        for (ZelUint32 y = 0; y < layer->height / 2; ++y)
            for (ZelUint32 x = 0; x < layer->width / 2; ++x) {
                img.uOrigin[y * img.chromaPitch + x] = ZelUint8(100 + (x + y) % 50 + rng() % 4);
                img.vOrigin[y * img.chromaPitch + x] = ZelUint8(160 - (x * 2) % 60);
            }
    }

    // Every sample drawn at random: the costliest macroblocks there are.
    void Noise(unsigned seed)
    {
        std::mt19937 rng(seed);
        ZelVideoCodecImage &img = source.image;
        for (ZelUint32 y = 0; y < layer->height; ++y)
            for (ZelUint32 x = 0; x < layer->width; ++x) img.lumaOrigin[y * img.lumaPitch + x] = ZelUint8(rng());
        for (ZelUint32 y = 0; y < layer->height / 2; ++y)
            for (ZelUint32 x = 0; x < layer->width / 2; ++x) {
                img.uOrigin[y * img.chromaPitch + x] = ZelUint8(rng());
                img.vOrigin[y * img.chromaPitch + x] = ZelUint8(rng());
            }
    }

    // What the frame driver sets for an IDR picture (frame 0) coded at qp with deblocking idc.
    void PrepareIdr(ZelUint8 qp, ZelUint8 idc, bool reference = true)
    {
        Prepare(layer->refList->images[0], qp, idc, reference);
        layer->codingType = 3;
        ZelH264EncLayerSyntax &s = encoder.syntax[0];
        s.nal.nal_unit_type = 5;
        s.nal.idr_flag = 1;
        s.frame_num = 0;
        s.numRefPictures = 0;
        s.idr_pic_id = 0; // the encoder draws its first one at random
    }
    // A P picture predicted from the last picture coded (its reconstruction, deblocked and
    // padded as a reference), frame frameNum.
    void PrepareP(ZelUint8 qp, ZelUint8 idc, ZelUint16 frameNum)
    {
        ZelH264CodecImage *ref = layer->codedImage;
        ZelFrameList *fl = layer->refList;
        ZelH264CodecImage *next = fl->images[0] == ref ? fl->images[1] : fl->images[0];
        Prepare(next, qp, idc, true);
        fl->refPicList0[0] = ref;
        fl->numRefIdx0 = 1;
        layer->codingType = 1;
        ZelH264EncLayerSyntax &s = encoder.syntax[0];
        s.nal.nal_unit_type = 1;
        s.nal.idr_flag = 0;
        s.frame_num = frameNum;
        s.numRefPictures = 1;
    }
    void Prepare(ZelH264CodecImage *recon, ZelUint8 qp, ZelUint8 idc, bool reference)
    {
        const ZelUint32 w = layer->widthInMbs;
        ZelH264EncoderPointLayerAtConfig_(layer, encoder.config);
        layer->curImage = &source;
        layer->codedImage = recon;
        for (ZelUint32 a = 0; a < layer->numMbs; ++a) {
            ZelH264Mb &mb = layer->mbs[a];
            std::memset(static_cast<void *>(&mb), 0, sizeof mb);
            const ZelInt32 x = ZelInt32(a % w), y = ZelInt32(a / w);
            mb.srcLumaOffset = 16 * y * ZelInt32(source.image.lumaPitch) + 16 * x;
            mb.srcChromaOffset = 8 * y * ZelInt32(source.image.chromaPitch) + 8 * x;
            const ZelVideoCodecImage &rec = layer->codedImage->image;
            mb.lumaOffset = 16 * y * ZelInt32(rec.lumaPitch) + 16 * x;
            mb.chromaOffset = 8 * y * ZelInt32(rec.chromaPitch) + 8 * x;
        }
        layer->temporalLayer = 0;
        layer->frameQp = qp;
        layer->rc = nullptr; // the picture's qp as given
        layer->pps = encoder.syntax[0].pps;
        layer->isReference = reference;
        layer->reconstruct = 1; // the frame driver's choice for every base-layer picture
        ZelH264EncLayerSyntax &s = encoder.syntax[0];
        s.nal.nal_ref_idc = reference ? 3 : 0;
        s.deblocking = idc;
    }

    ZelUint Encode(SliceOutput *out, ZelUint32 *bits = nullptr, ZelUint32 *overhead = nullptr)
    {
        ZelUint32 b = 0, o = 0;
        return ZelH264EncodeSLyr_(&encoder, layer, nullptr, &SliceOutput::Get, &SliceOutput::Deliver, out, 0, true,
                                  bits != nullptr ? bits : &b, overhead != nullptr ? overhead : &o);
    }

    // SPS and PPS as the encoder gives them.
    std::string ParameterSets()
    {
        std::string out;
        ZelDataBuffer sps{}, ppss[ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER]{};
        EXPECT_NE(ZelDataBufferConstruct(&sps, ZEL_H264_ENC_PARAM_SET_BYTES, allocator_), nullptr);
        for (ZelDataBuffer &b : ppss)
            EXPECT_NE(ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, allocator_), nullptr);
        EXPECT_EQ(ZelH264EncoderGetSps(&encoder, 0, &sps), 0u);
        ZelUint count = 0;
        EXPECT_EQ(ZelH264EncoderGetPpss(&encoder, 0, ppss, &count), 0u);
        out.append(reinterpret_cast<const char *>(sps.data), sps.length);
        if (count > 0) out.append(reinterpret_cast<const char *>(ppss[0].data), ppss[0].length);
        ZelDataBufferDestruct(&sps);
        for (ZelDataBuffer &b : ppss) ZelDataBufferDestruct(&b);
        return out;
    }

    // The reconstruction's visible picture as I420 bytes.
    std::string Reconstruction() const
    {
        const ZelVideoCodecImage &img = layer->codedImage->image;
        std::string out;
        for (ZelUint32 y = 0; y < layer->picHeight; ++y)
            out.append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), layer->picWidth);
        for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
            for (ZelUint32 y = 0; y < layer->picHeight / 2; ++y)
                out.append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), layer->picWidth / 2);
        return out;
    }

    ZelH264Encoder encoder{};
    sLyrData *layer = nullptr;
    ZelH264CodecImage source{};

private:
    ZelAllocator *allocator_;
    ZelH264EncoderConfig cfg_{};
    bool built_ = false;
};

} // namespace zeltest

#endif
