// A scene for the base layer's hierarchical search: reference 0 holds a noise texture, and the
// input shows the same texture moved left by kShiftX and up by kShiftY samples, so that every
// block's match lies inside the reference picture (kShiftX / 4, kShiftY / 4 on the quarter-size
// pictures, 4 x kShiftX, 4 x kShiftY in quarter samples). Two pictures of the base layer's frame
// list play the current picture and the reference, as the frame driver would hand them out.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_HME_SCENE_TEST_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_HME_SCENE_TEST_H

#include <gtest/gtest.h>

#include <vector>

#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"

namespace zeltest {

constexpr ZelInt32 kHmeShiftX = 8, kHmeShiftY = 4;

inline ZelUint8 HmeTexture(ZelInt32 x, ZelInt32 y)
{
    ZelUint32 h = ZelUint32(x) * 0x9E3779B1u ^ ZelUint32(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return ZelUint8(h);
}

inline std::vector<ZelUint8> HmeLuma(const ZelVideoCodecImage *image)
{
    std::vector<ZelUint8> out;
    for (ZelUint32 y = 0; y < image->height; ++y)
        out.insert(out.end(), image->lumaOrigin + y * image->lumaPitch, image->lumaOrigin + y * image->lumaPitch + image->width);
    return out;
}

struct HmeScene {
    // Fills input (the top layer's coded size, the base layer's too) with the moved texture and
    // gives the base layer its current picture and reference 0 (padded, a short-term reference
    // whose quarter-size picture is not made yet).
    HmeScene(ZelH264Encoder *encoder, ZelVideoCodecImage *input) : base(encoder->sqLyrs[0])
    {
        for (ZelUint32 y = 0; y < input->height; ++y)
            for (ZelUint32 x = 0; x < input->width; ++x)
                input->lumaOrigin[y * input->lumaPitch + x] = HmeTexture(ZelInt32(x) + kHmeShiftX, ZelInt32(y) + kHmeShiftY);
        ZelFrameList *fl = base->refList;
        EXPECT_GE(fl->numImages, 2u);
        current = fl->images[0];
        reference = fl->images[1];
        ZelVideoCodecImage *r = &reference->image;
        for (ZelUint32 y = 0; y < r->height; ++y)
            for (ZelUint32 x = 0; x < r->width; ++x) r->lumaOrigin[y * r->lumaPitch + x] = HmeTexture(ZelInt32(x), ZelInt32(y));
        for (ZelUint32 y = 0; y < r->height / 2; ++y)
            for (ZelUint32 x = 0; x < r->width / 2; ++x) r->uOrigin[y * r->chromaPitch + x] = r->vOrigin[y * r->chromaPitch + x] = 128;
        ZelH264CodecImagePad(reference);
        base->curImage = current;
        fl->refPicList0[0] = reference;
        fl->numRefIdx0 = 1;
        fl->shortTermList[0] = reference;
        fl->numShortTerm = 1;
        ZelH264CodecImageSetFreeFlagChained(reference, 0);
    }
    // What the frame driver leaves once the frame is coded.
    ~HmeScene()
    {
        base->curImage = nullptr;
        base->refList->refPicList0[0] = nullptr;
        base->refList->numRefIdx0 = 0;
        base->refList->shortTermList[0] = nullptr;
        base->refList->numShortTerm = 0;
    }
    sLyrData *base;
    ZelH264CodecImage *current = nullptr;
    ZelH264CodecImage *reference = nullptr;
};

} // namespace zeltest

#endif
