// The VP9 encoder as the VP9 SVC encoder plug-in drives it: the encoder record with its
// configuration behind the configuration mutex, the setters, and the encode call that hands every
// coded spatial-layer picture back through the caller's buffer callbacks, lowest layer first.
//
// The encoder keeps its own deep copy of the configuration it is given (and of every later one),
// so that nothing the plug-in changes in its copies reaches the running encoder before it hands
// them back; the encoder's own coding state sits behind `codec`. Until the coding layers land, the library's encode call reports status 6
// ("Invalid codec"): the tests replace it with a scripted encoder of canned frames.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENCODER_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENCODER_H

#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Video/CodecCommon/ZelGracefulDegradation.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncoderConfig.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_VP9_ENCODER_MAX_SLYRS 3
#define ZEL_VP9_ENCODER_MAX_TLYRS 3
#define ZEL_VP9_ENCODER_DEFAULT_OVERHEAD 416
#define ZEL_VP9_AGE_BASED_ENCODING_OFF 2

typedef ZelDataBuffer *(*ZelVp9EncoderAcquireBufferFn)(ZelInt32 slot, ZelUint32 *scratch, void *userData);
typedef void (*ZelVp9EncoderReleaseBufferFn)(ZelInt32 slot, ZelDataBuffer *buffer, void *userData);
/* Bits of packetisation overhead sent since the last call. */
typedef ZelUint32 (*ZelVp9EncoderOverheadFn)(void *data);

typedef struct ZelVp9Encoder {
    ZelMutex cfgMutex;       /* recursive */
    ZelVp9EncoderConfig cfg; /* the encoder's own: shared only with copies handed out */
    ZelUint32 numSLyrs;
    ZelUint32 fps;
    ZelInt64 frameInterval;
    ZelUint32 targetKbps;
    ZelUint32 layerKbps[ZEL_VP9_ENCODER_MAX_SLYRS];
    ZelUint32 widths[ZEL_VP9_ENCODER_MAX_SLYRS], heights[ZEL_VP9_ENCODER_MAX_SLYRS];
    ZelUint32 tId;         /* of the superframe being output */
    ZelUint32 sId;         /* of the layer picture being output */
    ZelInt32 qp;           /* of the layer picture being output */
    ZelUint32 picIdOffset; /* superframes since the latest temporal-layer-0 one */
    ZelBool sLyrsRebuilt;  /* since the last encode */
    ZelUint32 overhead[ZEL_VP9_ENCODER_MAX_SLYRS][ZEL_VP9_ENCODER_MAX_TLYRS];
    ZelBool overheadChanged;
    ZelVp9EncoderOverheadFn overheadCallback;
    void *overheadData;
    ZelGdResolutionCallback gdCallback;
    void *gdData;
    ZelUint8 gdFrameDropped;
    ZelBool configured;
    void *codec; /* the coding state */
    ZelAllocator *allocator;
} ZelVp9Encoder;

ZelVp9Encoder *ZelVp9EncoderConstruct(ZelVp9Encoder *encoder, const ZelVp9EncoderConfig *cfg, ZelAllocator *allocator);
void ZelVp9EncoderDestruct(ZelVp9Encoder *encoder);
ZelInt32 ZelVp9EncoderEncodeFromVideoFrame(ZelVp9Encoder *encoder, const ZelInt32 frameTypes[3], const ZelVideoFrame *frame,
                                           ZelVp9EncoderAcquireBufferFn acquireBuffer,
                                           ZelVp9EncoderReleaseBufferFn releaseBuffer, void *userData,
                                           const ZelInt32 layerModes[3]);
typedef ZelInt32 (*ZelVp9EncoderEncodeFn)(ZelVp9Encoder *encoder, const ZelInt32 frameTypes[3], const ZelVideoFrame *frame,
                                          ZelVp9EncoderAcquireBufferFn acquireBuffer,
                                          ZelVp9EncoderReleaseBufferFn releaseBuffer, void *userData,
                                          const ZelInt32 layerModes[3]);
/* An encode function that ZelVp9EncoderEncodeFromVideoFrame calls instead of its own; null
   restores the encoder's own. */
void ZelVp9EncoderSetEncodeFunction(ZelVp9EncoderEncodeFn encode);
/* Locks the configuration mutex and gives a shared copy of the configuration (setters on it
   copy before they write); end with one of the two below. */
void ZelVp9EncoderGetEncoderConfigAndLock(ZelVp9Encoder *encoder, ZelVp9EncoderConfig *cfg);
/* Takes a deep copy of the configuration; 1 (the previous one kept) when that copy fails. */
ZelInt32 ZelVp9EncoderSetEncoderConfigAndUnlock(ZelVp9Encoder *encoder, const ZelVp9EncoderConfig *cfg);
void ZelVp9EncoderUnlock(ZelVp9Encoder *encoder);
ZelUint8 ZelVp9EncoderGetGdFrameDropped(ZelVp9Encoder *encoder);
ZelUint32 ZelVp9EncoderPaceBitRate(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelInt layers);
ZelInt32 ZelVp9EncoderSetBitRate(ZelVp9Encoder *encoder, ZelUint32 kbps);
ZelInt32 ZelVp9EncoderSetFrameRate(ZelVp9Encoder *encoder, ZelUint32 fps);
ZelInt32 ZelVp9EncoderSetGdCallback(ZelVp9Encoder *encoder, ZelGdResolutionCallback callback, void *data);
ZelInt32 ZelVp9EncoderSetPacketOverhead(ZelVp9Encoder *encoder, ZelUint32 sLyr, ZelUint32 tLyr, ZelUint32 bits);
ZelBool ZelVp9EncoderSetOperatingMode(ZelVp9Encoder *encoder, const ZelVideoOperatingMode *mode);
void ZelVp9EncoderSetOverheadCallback(ZelVp9Encoder *encoder, ZelVp9EncoderOverheadFn callback, void *data);

#ifdef __cplusplus
}
#endif

#endif
