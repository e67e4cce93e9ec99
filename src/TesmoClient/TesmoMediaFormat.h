/* The media formats as the public API names them: picture formats of video frames and sample
   formats of audio frames. Every code without a public name reads as TESMO_MEDIAFORMAT_NULL.
   C-compatible. */
#ifndef TESMO_CLIENT_TESMO_MEDIA_FORMAT_H
#define TESMO_CLIENT_TESMO_MEDIA_FORMAT_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TesmoMediaFormat {
    TESMO_MEDIAFORMAT_IN16, TESMO_MEDIAFORMAT_FL32, TESMO_MEDIAFORMAT_NULL, TESMO_MEDIAFORMAT_WPCM,
    TESMO_MEDIAFORMAT_I420, TESMO_MEDIAFORMAT_YU12, TESMO_MEDIAFORMAT_YUYV, TESMO_MEDIAFORMAT_YUY2,
    TESMO_MEDIAFORMAT_yuvs, TESMO_MEDIAFORMAT_2vuy, TESMO_MEDIAFORMAT_UYVY, TESMO_MEDIAFORMAT_HDYC,
    TESMO_MEDIAFORMAT_yuv2, TESMO_MEDIAFORMAT_yuvu, TESMO_MEDIAFORMAT_NV12, TESMO_MEDIAFORMAT_NV21,
    TESMO_MEDIAFORMAT_24BG, TESMO_MEDIAFORMAT_raw, TESMO_MEDIAFORMAT_BGRA, TESMO_MEDIAFORMAT_RGBA,
    TESMO_MEDIAFORMAT_ARGB, TESMO_MEDIAFORMAT_BYR1, TESMO_MEDIAFORMAT_BYR2, TESMO_MEDIAFORMAT_JPEG,
    TESMO_MEDIAFORMAT_MJPG, TESMO_MEDIAFORMAT_dmb1, TESMO_MEDIAFORMAT_dvsd, TESMO_MEDIAFORMAT_dvhd,
    TESMO_MEDIAFORMAT_dvsl, TESMO_MEDIAFORMAT_dv25, TESMO_MEDIAFORMAT_dv50, TESMO_MEDIAFORMAT_dvh1,
    TESMO_MEDIAFORMAT_dv, TESMO_MEDIAFORMAT_M420, TESMO_MEDIAFORMAT_420f, TESMO_MEDIAFORMAT_420v,
    TESMO_MEDIAFORMAT_Y8
} TesmoMediaFormat;

ZEL_VECTOR_DECLARE_API(TesmoMediaFormat, ZEL_EXPORT)

/* Plain 4-byte values: a copy or an assignment copies the value, destruction does nothing. */
ZEL_EXPORT TesmoMediaFormat *TesmoMediaFormatConstructCopy(TesmoMediaFormat *format, const TesmoMediaFormat *other);
ZEL_EXPORT TesmoMediaFormat *TesmoMediaFormatAssign(TesmoMediaFormat *format, const TesmoMediaFormat *other);
ZEL_EXPORT void TesmoMediaFormatDestruct(TesmoMediaFormat *format);
/* The four-character code a value stands for ("raw " and "dv  " keep their blanks), NULL for a
   value outside the enumeration. */
ZEL_EXPORT const char *TesmoMediaFormatGetCode(TesmoMediaFormat format);

#ifdef __cplusplus
}
#endif

#endif
