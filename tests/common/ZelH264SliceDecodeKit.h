// Decoding an encoder's Annex B stream with the two peers its tests compare against: ffmpeg
// with -err_detect explode, and our decoder unit by unit. Both give the visible pictures as
// I420 bytes, to be compared with the encoder's reconstructions.
#ifndef ZEL_TESTS_COMMON_H264_SLICE_DECODE_KIT_H
#define ZEL_TESTS_COMMON_H264_SLICE_DECODE_KIT_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Os/ZelDataBuffer.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace zeltest {

// ffmpeg's decode (-err_detect explode) of an Annex B stream as I420; empty on failure.
inline std::string FfmpegExplode(const std::string &stream)
{
    ZelTempDir dir("encslice");
    std::ofstream(dir.Path("s.264"), std::ios::binary) << stream;
    if (RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-threads", "1", "-err_detect",
                    "explode", "-i", dir.Path("s.264"), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y",
                    dir.Path("s.yuv")})
            .exitCode != 0)
        return {};
    return ZelTempDir::Contents(dir.Path("s.yuv"));
}

// Our decoder's picture of the stream's units fed one by one (Annex B off): the visible I420
// bytes; every unit must decode with status 0.
inline std::string OurDecode(const std::string &stream, ZelAllocator *allocator)
{
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    ZelH264DecCfgSetMaxSLyrs(&cfg, 1);
    ZelH264DecCfgSetMaxThreads(&cfg, 1);
    ZelH264Decoder dec{};
    if (ZelH264DecoderConstruct(&dec, &cfg, allocator) != &dec) {
        ADD_FAILURE() << "decoder";
        return {};
    }
    std::string out;
    int unit = 0;
    for (const std::string &nal : SplitAnnexB(stream)) {
        ZelDataBuffer b{};
        b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(nal.data()));
        b.length = ZelUint(nal.size());
        ZelUint32 layers = 0;
        const ZelH264Status st = ZelH264DecoderDecode(&dec, &b, 0, 0, &layers);
        EXPECT_EQ(st, ZEL_H264_STATUS_Success) << "unit " << unit;
        ++unit;
        if (layers != 1) continue;
        ZelUint16 l = 0, r = 0, t = 0, bo = 0;
        EXPECT_EQ(ZelH264DecoderGetSLyrCropOffsets(&dec, 0, &l, &r, &t, &bo), ZEL_H264_STATUS_Success);
        const ZelUint32 w = ZelH264DecoderGetSLyrWidth(&dec, 0) - l - r, h = ZelH264DecoderGetSLyrHeight(&dec, 0) - t - bo;
        const ZelVideoCodecImage &img = dec.sLyrData[0]->curPic->image;
        for (ZelUint32 y = 0; y < h; ++y)
            out.append(reinterpret_cast<const char *>(img.lumaOrigin + (y + t) * img.lumaPitch + l), w);
        for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
            for (ZelUint32 y = 0; y < h / 2; ++y)
                out.append(reinterpret_cast<const char *>(plane + (y + t / 2) * img.chromaPitch + l / 2), w / 2);
    }
    ZelH264DecoderDestruct(&dec);
    ZelH264DecCfgDestruct(&cfg);
    return out;
}

} // namespace zeltest

#endif
