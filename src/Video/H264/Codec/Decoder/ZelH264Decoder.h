// The scalable H.264 decoder object and its configuration: per DQ layer two layer records (the
// current and the delayed picture), the parameter sets, the SEI state, up to sixteen decoding
// contexts for concurrent decode calls, its own aligned allocator and its two mutexes; with the
// layer count, the abandoning of the current picture, the picture output and the getters the
// plug-in reads.
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_DECODER_H
#define ZEL_VIDEO_H264_CODEC_DECODER_DECODER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelTypes.h"
#include "Video/CodecCommon/ZelDecodedImgInfo.h"
#include "Video/CodecCommon/ZelFrameInterpolation.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/H264/Codec/Decoder/ZelH264DecContext.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSLyrData.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_H264_DEC_MAX_THREADS 16u
#define ZEL_H264_DEC_MAX_SLYRS 6u

typedef struct ZelH264DecCfg {
    ZelUint32 maxThreads;  /* decoding contexts, 1 to 16 */
    ZelUint32 maxSLyrs;    /* DQ layers kept, 1 to 6 */
    ZelUint32 decLoopMode; /* 0 single loop, 1 multiple loop at new reference pictures, 2 multiple loop */
    ZelUint8 annexB;
    ZelUint32 interpolationType; /* non-zero: output through a frame interpolation */
} ZelH264DecCfg;

/* The decoder's aligned allocator: a record of its own on the heap of the allocator given at
   construction, so that pictures handed out (whose storage comes from it) outlive the decoder.
   Every block outstanding holds a reference, the decoder one more; the last release frees it. */
typedef struct ZelH264DecAllocator ZelH264DecAllocator;

typedef struct ZelH264Decoder {
    ZelUint32 maxThreads;
    ZelUint32 maxSLyrs;
    ZelUint32 decLoopMode;
    ZelUint8 annexB;
    ZelUint32 interpolationType;
    ZelUint8 newPicture;
    ZelUint8 basePictureStarted;
    ZelUint8 pictureDone;
    ZelUint8 checkLayerSizes;
    ZelUint8 frameListsReady;
    ZelUint32 numSLyrsToDecode;
    ZelH264DecSLyrData *sLyrData[ZEL_H264_DEC_MAX_SLYRS];
    ZelH264DecSLyrData *sLyrDataSibling[ZEL_H264_DEC_MAX_SLYRS];
    ZelUint32 nextSLyr[2];
    ZelUint32 currentSet;
    ZelH264DecSpsEntry sps[ZEL_H264_DEC_MAX_SPS];
    ZelH264DecSpsEntry subsetSps[ZEL_H264_DEC_MAX_SPS];
    ZelH264DecPpsEntry pps[ZEL_H264_DEC_MAX_PPS];
    ZelUint8 scalabilityInfoPresent;
    ZelVideoDqTable layerTable;
    ZelH264ScalabilityInfo scalabilityInfo;
    ZelUint8 scalabilityInfoReceived;
    ZelH264LayersNotPresent layersNotPresent;
    ZelH264ScalableNesting scalableNesting;
    ZelH264TlSwitchingPoint tlSwitchingPoint;
    ZelUint8 tl0PicIdx;
    ZelH264DisplayOrientation displayOrientation;
    ZelH264DecContext *contexts[ZEL_H264_DEC_MAX_THREADS];
    ZelUint32 pendingNumSLyrs;
    ZelUint32 pendingDecLoopMode;
    ZelFrameInterpolation *frameInterpolation;
    ZelDecodedImageInfo decodedImageInfo;
    ZelAllocator *allocator; /* the aligned allocator below */
    ZelH264DecAllocator *alignedAllocator;
    ZelMutex mutex;
    ZelMutex parallelMutex;
    ZelUint8 prefixSeen;
    ZelUint8 interpolatedPending;
    ZelUint32 codecVersion;
    /* Test seam: called before each macroblock a decode call parses, without the decoder's
       mutex, with the macroblock's address (ZelH264DecoderSetMacroblockHook_). */
    void (*macroblockHook)(void *data, ZelUint32 mbAddr);
    void *macroblockHookData;
} ZelH264Decoder;

/* Defaults: 1 thread, 6 layers, loop mode 1, no Annex B, no interpolation. NULL logs "Invalid
   decoder". */
ZelH264DecCfg *ZelH264DecCfgConstruct(ZelH264DecCfg *cfg);
void ZelH264DecCfgDestruct(ZelH264DecCfg *cfg);
/* Above 16 (6) is refused with a log and leaves the field. */
void ZelH264DecCfgSetMaxThreads(ZelH264DecCfg *cfg, ZelUint32 n);
void ZelH264DecCfgSetMaxSLyrs(ZelH264DecCfg *cfg, ZelUint32 n);
void ZelH264DecCfgSetDecLoopMode(ZelH264DecCfg *cfg, ZelUint32 mode);
void ZelH264DecCfgSetAnnexB(ZelH264DecCfg *cfg, ZelUint8 flag);
void ZelH264DecCfgSetInterpolationType(ZelH264DecCfg *cfg, ZelUint32 type);

/* Test seam: hook (NULL for none) runs before every macroblock that a decode call starts to
   parse, outside the decoder's mutex, so that a test can hold a slice in the middle while
   another call decodes. Set while no decode call runs. */
void ZelH264DecoderSetMacroblockHook_(ZelH264Decoder *decoder, void (*hook)(void *data, ZelUint32 mbAddr), void *data);

/* The highest codec version the decoder implements: 5. */
ZelUint32 ZelH264DecoderGetActiveCodecVersion(void);

/* NULL, holding nothing, for a NULL storage or configuration, a count out of range, or a
   failed mutex or allocation. */
ZelH264Decoder *ZelH264DecoderConstruct(ZelH264Decoder *decoder, const ZelH264DecCfg *cfg, ZelAllocator *allocator);
void ZelH264DecoderDestruct(ZelH264Decoder *decoder);
/* 9 for a count of 0 or above maxSLyrs, 4 when a layer's inter-layer buffers cannot be built;
   deferred (0) while a decode call runs. */
ZelH264Status ZelH264DecoderSetNumSLyrsToDecode(ZelH264Decoder *decoder, ZelUint32 count, ZelUint32 decLoopMode);
/* Decodes the NAL units of one input of at most 100000 bytes (Annex B when the decoder's annexB
   is set, else one NAL unit): parameter sets, prefix NAL units and SEI stored, slices decoded
   into their layers. layersOut (may be NULL) takes, for the last slice or prefix NAL unit, its
   layer index plus 1 when it completed its layer and its index otherwise, 0 for other units.
   0, or the status of the unit that ended the call: 36 for an input or RBSP too large, 53 when
   every context is busy, 21/22 malformed Annex B, 23 an unsupported NAL type, 9 a layer not
   decoded, 20 a missing base layer, or the failing slice's status (25, 26, 27, 35, 54, 55...). */
ZelH264Status ZelH264DecoderDecode(ZelH264Decoder *decoder, const ZelDataBuffer *input, ZelBool isTl0,
                                   ZelUint32 timestamp, ZelUint32 *layersOut);
/* Abandons the picture being decoded; 53 while a decode call runs. */
ZelH264Status ZelH264DecoderResetCurrentFrame(ZelH264Decoder *decoder);
/* The picture of one layer of the current access unit, concealing missing layers and
   macroblocks from the layer below first; frame takes a shared reference to the picture and
   info a copy of its decoded-image info. interpolated (may be NULL) is set when the picture
   came from the frame interpolation's queue: the caller then asks again for the next one.
   0, or 53 while a decode call runs, 58 when nothing is left to output, 9 for a layer out of
   range, 47 for a lower layer in single-loop operation, 46/45/16 when concealment is
   impossible, 57 when the layer has no picture. */
ZelH264Status ZelH264DecoderGetVideoFrame(ZelH264Decoder *decoder, ZelUint32 layer, ZelVideoFrame *frame,
                                          ZelDecodedImageInfo *info, ZelBool *interpolated);
/* The layer's picture size in pixels; 0 for a layer not decoded. */
ZelUint32 ZelH264DecoderGetSLyrWidth(ZelH264Decoder *decoder, ZelUint32 layer);
ZelUint32 ZelH264DecoderGetSLyrHeight(ZelH264Decoder *decoder, ZelUint32 layer);
/* Crop offsets in pixels; 9 for a layer not decoded, 11 before the layer has an SPS. */
ZelH264Status ZelH264DecoderGetSLyrCropOffsets(ZelH264Decoder *decoder, ZelUint32 layer, ZelUint16 *left,
                                               ZelUint16 *right, ZelUint16 *top, ZelUint16 *bottom);
/* The sample aspect ratio by aspect_ratio_idc (the SPS's own values for 255, 1:1 for 0 and
   reserved values); 9 or 11 as the crop offsets, with the outputs zeroed. */
ZelH264Status ZelH264DecoderVuiGetSampleAspectRatio(ZelH264Decoder *decoder, ZelUint32 layer, ZelUint16 *sarWidth,
                                                    ZelUint16 *sarHeight);

#ifdef __cplusplus
}
#endif

#endif
