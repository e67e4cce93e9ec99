// The record that travels beside every decoded picture from a decoder to the generic decoder
// plug-in: its RTP timestamp, whether it was interpolated or concealed, whether it is shown, the
// quantiser of each spatial layer and a rotation taken from the bitstream. A plain value record.
#ifndef ZEL_VIDEO_CODEC_COMMON_DECODED_IMG_INFO_H
#define ZEL_VIDEO_CODEC_COMMON_DECODED_IMG_INFO_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_DECODEDIMAGEINFO_MAX_LAYERS 6
#define ZEL_DECODEDIMAGEINFO_QP_UNKNOWN 255

typedef struct ZelDecodedImageInfo {
    ZelUint32 timestamp; /* 90 kHz video clock */
    ZelUint8 interpolated;
    ZelUint8 concealed;
    ZelUint8 display; /* 1 by default */
    ZelUint8 qp[ZEL_DECODEDIMAGEINFO_MAX_LAYERS]; /* 255: unknown */
    ZelUint8 rotationFlag;
    ZelUint16 rotation; /* degrees, 0 to 359 */
} ZelDecodedImageInfo;

/* A null record logs "Invalid decoder" (DEBUG, "ZelVideoCodecCommon") and has no other effect. */
ZelDecodedImageInfo *ZelDecodedImageInfoConstructDefault(ZelDecodedImageInfo *info);
ZelDecodedImageInfo *ZelDecodedImageInfoAssign(ZelDecodedImageInfo *info, const ZelDecodedImageInfo *other);
void ZelDecodedImageInfoDestruct(ZelDecodedImageInfo *info);
void ZelDecodedImageInfoSetConcealed(ZelDecodedImageInfo *info, ZelBool flag);
void ZelDecodedImageInfoSetDisplay(ZelDecodedImageInfo *info, ZelBool flag);
ZelUint32 ZelDecodedImageInfoGetTimestamp(const ZelDecodedImageInfo *info);
ZelBool ZelDecodedImageInfoGetInterpolated(const ZelDecodedImageInfo *info);
ZelBool ZelDecodedImageInfoGetConcealed(const ZelDecodedImageInfo *info);
ZelBool ZelDecodedImageInfoGetDisplay(const ZelDecodedImageInfo *info);
/* 255 above layer 5 and for a null record. */
ZelUint8 ZelDecodedImageInfoGetQp(const ZelDecodedImageInfo *info, ZelUint32 layer);

#ifdef __cplusplus
}
#endif

#endif
