// Test bed of layered coding through the frame driver: a source from ffmpeg's lavfi, an encoder
// built from a configuration the test made, every picture of every SQ layer coded and kept as
// the encoder's reconstruction, the stream laid out unit by unit in layer order (the base's
// units first, as a receiver needs them), and our decoder decoding the layers one picture of
// each layer at a time.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_LAYERS_TEST_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_LAYERS_TEST_H

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"
#include "common/ZelH264SliceDecodeKit.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "common/ZelVideoPictureKit.h"

namespace zeltest {

// frames pictures of an lavfi source at width x height, I420; empty when ffmpeg fails.
inline std::string LavfiSource(const std::string &lavfi, ZelUint32 frames)
{
    ZelTempDir dir("enclayers");
    if (RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i", lavfi, "-frames:v",
                    std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y", dir.Path("s.yuv")})
            .exitCode != 0)
        return {};
    return ZelTempDir::Contents(dir.Path("s.yuv"));
}

// ffmpeg's decode of a whole layered stream as I420, empty on failure: a decoder without the
// scalable extension drops the scalable units and the picture parameter sets of the layers above
// (which name subset sequence parameter sets it does not keep) and gives the base's pictures.
// Those dropped sets are errors to -err_detect explode, so the decode runs without it; any picture
// it concealed differs from the base's reconstruction.
inline std::string FfmpegBaseOfLayeredStream(const std::string &stream)
{
    ZelTempDir dir("enclayers");
    std::ofstream(dir.Path("s.264"), std::ios::binary) << stream;
    if (RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "quiet", "-nostdin", "-threads", "1", "-i", dir.Path("s.264"),
                    "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", dir.Path("s.yuv")})
            .exitCode != 0)
        return {};
    return ZelTempDir::Contents(dir.Path("s.yuv"));
}

// The width x height picture at the image's origin, I420.
inline void AppendI420(std::string *out, const ZelVideoCodecImage &img, ZelUint32 width, ZelUint32 height)
{
    for (ZelUint32 y = 0; y < height; ++y)
        out->append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), width);
    for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
        for (ZelUint32 y = 0; y < height / 2; ++y)
            out->append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), width / 2);
}

// The pictures (of pictureBytes each) whose decode differs from the reconstruction, with the
// number of differing bytes, and a count mismatch; empty when all are equal.
inline std::string DifferingPictures(const std::string &decoded, const std::string &reconstruction,
                                     std::size_t pictureBytes)
{
    std::string out;
    if (decoded.size() != reconstruction.size())
        out += std::to_string(decoded.size() / pictureBytes) + " pictures decoded of " +
               std::to_string(reconstruction.size() / pictureBytes) + "; ";
    for (std::size_t f = 0; (f + 1) * pictureBytes <= decoded.size() && (f + 1) * pictureBytes <= reconstruction.size();
         ++f)
        if (decoded.compare(f * pictureBytes, pictureBytes, reconstruction, f * pictureBytes, pictureBytes) != 0) {
            std::size_t n = 0;
            for (std::size_t k = 0; k < pictureBytes; ++k)
                n += decoded[f * pictureBytes + k] != reconstruction[f * pictureBytes + k];
            out += "picture " + std::to_string(f) + " (" + std::to_string(n) + " bytes) ";
        }
    return out;
}

// The DQ id (dependency_id x 16 + quality_id) of a NAL unit: its SVC header's, 0 for the rest.
inline int UnitDqId(const std::string &nal)
{
    const int type = nal.empty() ? 0 : nal[0] & 31;
    if ((type == 14 || type == 20) && nal.size() >= 3) return nal[2] & 0x7F;
    return 0;
}

struct LayeredStream {
    std::string stream;     // every unit, each picture's units in layer order
    std::string baseStream; // the base's parameter sets and units alone
    std::vector<ZelUint8> dqIds;
    std::vector<ZelUint32> widths, heights;
    std::vector<std::string> layers; // each SQ layer's reconstructions, picture after picture
    std::size_t PictureBytes(std::size_t k) const { return std::size_t(widths[k]) * heights[k] * 3 / 2; }
};

// What a test checks of each coded picture: the encoder, the picture's index and its units as
// the output side delivered them.
using LayeredPictureCheck = std::function<void(const ZelH264Encoder &, std::size_t, const std::string &)>;

// Codes the source (pictures of the configuration's size) with an encoder of that configuration;
// frameTypes, when given, holds one entry per SQ layer for each picture; slices of at most
// sliceBytes.
inline LayeredStream EncodeLayered(const ZelH264EncoderConfig *cfg, const std::string &yuv, ZelUint32 width,
                                   ZelUint32 height, ZelAllocator *allocator,
                                   const std::vector<std::vector<ZelInt32>> &frameTypes = {},
                                   ZelUint32 sliceBytes = 1200, const LayeredPictureCheck &check = {})
{
    LayeredStream out;
    ZelH264Encoder e{};
    if (ZelH264EncoderConstruct(&e, cfg, allocator) == nullptr) {
        ADD_FAILURE() << "encoder";
        return out;
    }
    ZelH264EncoderSetFrameRate(&e, 30);
    ZelH264EncoderSetTargetBitRate(&e, 1500);
    const ZelUint n = e.numSQLyrs;
    out.layers.resize(n);
    for (ZelUint i = 0; i < n; ++i) {
        out.dqIds.push_back(e.sqLyrs[i]->layerId);
        out.widths.push_back(e.sqLyrs[i]->picWidth);
        out.heights.push_back(e.sqLyrs[i]->picHeight);
        ZelDataBuffer sps{}, ppss[ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER]{};
        EXPECT_NE(ZelDataBufferConstruct(&sps, ZEL_H264_ENC_PARAM_SET_BYTES, allocator), nullptr);
        for (ZelDataBuffer &b : ppss)
            EXPECT_NE(ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, allocator), nullptr);
        ZelUint count = 0;
        std::string sets;
        EXPECT_EQ(ZelH264EncoderGetSps(&e, i, &sps), 0u);
        sets.append(reinterpret_cast<const char *>(sps.data), sps.length);
        EXPECT_EQ(ZelH264EncoderGetPpss(&e, i, ppss, &count), 0u);
        for (ZelUint k = 0; k < count; ++k) sets.append(reinterpret_cast<const char *>(ppss[k].data), ppss[k].length);
        out.stream += sets;
        if (i == 0) out.baseStream += sets;
        ZelDataBufferDestruct(&sps);
        for (ZelDataBuffer &b : ppss) ZelDataBufferDestruct(&b);
    }
    const std::size_t frameBytes = std::size_t(width) * height * 3 / 2;
    for (std::size_t f = 0; f * frameBytes + frameBytes <= yuv.size(); ++f) {
        const char *p = yuv.data() + f * frameBytes;
        ZelVideoFrame frame{};
        EXPECT_TRUE(MakeI420FromPacked(&frame, width, height, p));
        SliceOutput slices(allocator, sliceBytes);
        std::vector<ZelInt32> types(n, 0);
        if (f < frameTypes.size()) types = frameTypes[f];
        types.resize(n, 0);
        EXPECT_EQ(ZelH264EncoderEncodeFromVideoFrame(&e, types.data(), &frame, &SliceOutput::Get, &SliceOutput::Deliver,
                                                     &slices, nullptr),
                  0u)
            << "picture " << f;
        ZelVideoFrameDestruct(&frame);
        if (check) check(e, f, slices.Picture());
        // The output keeps slices by range, every layer's together: laid out layer by layer.
        std::vector<std::string> byLayer(n);
        for (const std::string &nal : SplitAnnexB(slices.Picture())) {
            const int dq = UnitDqId(nal);
            ZelUint k = 0;
            while (k + 1 < n && out.dqIds[k] != dq) ++k;
            EXPECT_EQ(out.dqIds[k], dq) << "a unit of an unknown layer";
            byLayer[k] += std::string("\0\0\0\1", 4) + nal;
        }
        for (ZelUint k = 0; k < n; ++k) out.stream += byLayer[k];
        out.baseStream += byLayer[0];
        for (ZelUint k = 0; k < n; ++k)
            AppendI420(&out.layers[k], e.sqLyrs[k]->codedImage->image, out.widths[k], out.heights[k]);
    }
    ZelH264EncoderDestruct(&e);
    return out;
}

// Our decoder on the SQ layers of the stream up to layer upTo - 1 (all by default; the units of
// the layers above are left out) in a loop mode (0 a single loop, 1 a second loop at pictures of
// temporal level 0, 2 a loop per layer): each completed picture of each of those layers, I420 of
// the layer's size.
inline std::vector<std::string> DecodeLayered(const LayeredStream &in, ZelAllocator *allocator, ZelUint32 loopMode = 2,
                                              ZelUint32 upTo = 0)
{
    const ZelUint32 n = upTo != 0 && upTo < in.dqIds.size() ? upTo : ZelUint32(in.dqIds.size());
    std::vector<std::string> out(n);
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    ZelH264DecCfgSetMaxSLyrs(&cfg, n);
    ZelH264DecCfgSetMaxThreads(&cfg, 1);
    ZelH264Decoder dec{};
    if (ZelH264DecoderConstruct(&dec, &cfg, allocator) != &dec) {
        ADD_FAILURE() << "decoder";
        ZelH264DecCfgDestruct(&cfg);
        return out;
    }
    EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&dec, n, loopMode), ZEL_H264_STATUS_Success);
    // A slice that completes its layer reports the layer's index plus 1. The layers below the
    // top one are finished (filtered) once the top layer's picture is complete, and are taken
    // then; a layer that a quality layer refines in place is taken when it is complete itself.
    std::vector<std::string> completed(n);
    int unit = 0;
    for (const std::string &nal : SplitAnnexB(in.stream)) {
        const int type = nal.empty() ? 0 : nal[0] & 31;
        bool above = false;
        for (ZelUint32 k = n; k < in.dqIds.size(); ++k) above = above || ((type == 14 || type == 20) && UnitDqId(nal) == in.dqIds[k]);
        if (above) continue;
        ZelDataBuffer b{};
        b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(nal.data()));
        b.length = ZelUint(nal.size());
        ZelUint32 layers = 0;
        EXPECT_EQ(ZelH264DecoderDecode(&dec, &b, 0, 0, &layers), ZEL_H264_STATUS_Success) << "unit " << unit;
        ++unit;
        if ((type != 1 && type != 5 && type != 20) || layers == 0 || layers > n || UnitDqId(nal) != in.dqIds[layers - 1])
            continue;
        const ZelUint32 k = layers - 1;
        completed[k].clear();
        AppendI420(&completed[k], dec.sLyrData[k]->curPic->image, in.widths[k], in.heights[k]);
        if (layers != n) continue;
        for (ZelUint32 j = 0; j < n; ++j) {
            bool refined = false;
            for (ZelUint32 u = j + 1; u < n; ++u) refined = refined || dec.sLyrData[u]->curPic == dec.sLyrData[j]->curPic;
            if (refined) out[j] += completed[j];
            else AppendI420(&out[j], dec.sLyrData[j]->curPic->image, in.widths[j], in.heights[j]);
        }
    }
    ZelH264DecoderDestruct(&dec);
    ZelH264DecCfgDestruct(&cfg);
    return out;
}

} // namespace zeltest

#endif
