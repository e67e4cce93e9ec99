#include "Video/CodecCommon/ZelDecodedImgInfo.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"

#define FILE_ "Video/CodecCommon/ZelDecodedImgInfo"

namespace {

bool Invalid(const void *p)
{
    if (p != nullptr) return false;
    ZEL_LOG_DEBUG(zelVideoCodecCommonLogCategory, FILE_, "Invalid decoder");
    return true;
}

} // namespace

extern "C" {

ZelDecodedImageInfo *ZelDecodedImageInfoConstructDefault(ZelDecodedImageInfo *info)
{
    if (Invalid(info)) return nullptr;
    info->timestamp = 0;
    info->interpolated = 0;
    info->concealed = 0;
    info->display = 1;
    std::memset(info->qp, ZEL_DECODEDIMAGEINFO_QP_UNKNOWN, sizeof info->qp);
    info->rotationFlag = 0;
    info->rotation = 0;
    return info;
}

ZelDecodedImageInfo *ZelDecodedImageInfoAssign(ZelDecodedImageInfo *info, const ZelDecodedImageInfo *other)
{
    if (Invalid(info) || Invalid(other)) return nullptr;
    *info = *other;
    return info;
}

void ZelDecodedImageInfoDestruct(ZelDecodedImageInfo *info) { ZelDecodedImageInfoConstructDefault(info); }

void ZelDecodedImageInfoSetConcealed(ZelDecodedImageInfo *info, ZelBool flag)
{
    if (!Invalid(info)) info->concealed = flag ? 1 : 0;
}

void ZelDecodedImageInfoSetDisplay(ZelDecodedImageInfo *info, ZelBool flag)
{
    if (!Invalid(info)) info->display = flag ? 1 : 0;
}

ZelUint32 ZelDecodedImageInfoGetTimestamp(const ZelDecodedImageInfo *info) { return Invalid(info) ? 0 : info->timestamp; }
ZelBool ZelDecodedImageInfoGetInterpolated(const ZelDecodedImageInfo *info) { return Invalid(info) ? 0 : info->interpolated; }
ZelBool ZelDecodedImageInfoGetConcealed(const ZelDecodedImageInfo *info) { return Invalid(info) ? 0 : info->concealed; }
ZelBool ZelDecodedImageInfoGetDisplay(const ZelDecodedImageInfo *info) { return Invalid(info) ? 0 : info->display; }

ZelUint8 ZelDecodedImageInfoGetQp(const ZelDecodedImageInfo *info, ZelUint32 layer)
{
    if (Invalid(info) || layer >= ZEL_DECODEDIMAGEINFO_MAX_LAYERS) return ZEL_DECODEDIMAGEINFO_QP_UNKNOWN;
    return info->qp[layer];
}

} // extern "C"
