// The VP9 encoder as the VP9 SVC encoder plug-in drives it: the encoder record with its
// configuration behind the configuration mutex, the setters, and the encode call that hands every
// coded spatial-layer picture back through the caller's buffer callbacks, lowest layer first.
//
// The configuration here holds the members the plug-in touches; the encoder's own coding state
// sits behind `codec`. Until the coding layers land, the library's encode call reports status 6
// ("Invalid codec"): the tests replace it with a scripted encoder of canned frames.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENCODER_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENCODER_H

#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Video/CodecCommon/ZelGracefulDegradation.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Xsd/ZelVideoCodecCommonConfigAutoXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_VP9_ENCODER_MAX_SLYRS 3
#define ZEL_VP9_ENCODER_MAX_TLYRS 3
#define ZEL_VP9_ENCODER_DEFAULT_OVERHEAD 416
#define ZEL_VP9_AGE_BASED_ENCODING_OFF 2

/* Status codes (texts from ZelVp9GetErrorString). */
enum {
    ZEL_VP9_STATUS_Ok = 0,
    ZEL_VP9_STATUS_InvalidValue = 2,
    ZEL_VP9_STATUS_MemoryAllocation = 4,
    ZEL_VP9_STATUS_OutputBufferCallback = 5,
    ZEL_VP9_STATUS_InvalidCodec = 6,
    ZEL_VP9_STATUS_InvalidLayer = 8,
    ZEL_VP9_STATUS_InvalidTemporalLayer = 9,
    ZEL_VP9_STATUS_DataBufferTooSmall = 14,
    ZEL_VP9_STATUS_UnsupportedInputFormat = 27
};

typedef struct ZelVp9EncoderConfig {
    ZelVideoOperatingMode currentOperatingMode;
    ZelUint32 maxThreads;
    ZelUint32 width, height;
    ZelBool synthetic;
    ZelBool temporalFilterOn;       /* temporalFilter's on */
    ZelUint32 ageBasedEncodingMode; /* 2: Off */
    ZelUint32 temporalMode;
    ZelUint32 numDependencyLayers;
    /* gracefulDegradation's members the plug-in sets */
    ZelBool gdAutomaticParameterControl;
    ZelUint32 gdFrameRatePreference; /* 0 Default, 1 High */
    /* the rate controller of the first quality layer of the first dependency layer */
    ZelUint32 rcMaxTargetLayerRate; /* kbit/s */
    ZelBool rcAutomaticMinMaxQpControl;
    ZelAllocator *allocator;
} ZelVp9EncoderConfig;

typedef ZelDataBuffer *(*ZelVp9EncoderAcquireBufferFn)(ZelInt32 slot, ZelUint32 *scratch, void *userData);
typedef void (*ZelVp9EncoderReleaseBufferFn)(ZelInt32 slot, ZelDataBuffer *buffer, void *userData);
/* Bits of packetisation overhead sent since the last call. */
typedef ZelUint32 (*ZelVp9EncoderOverheadFn)(void *data);

typedef struct ZelVp9Encoder {
    ZelMutex cfgMutex; /* recursive */
    ZelVp9EncoderConfig cfg;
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

const char *ZelVp9GetErrorString(ZelInt32 status);

/* Configuration: operating mode (1,1,1,1), 352 x 288, one thread, temporal mode 3. */
ZelVp9EncoderConfig *ZelVp9EncoderConfigConstructDefault(ZelVp9EncoderConfig *cfg, ZelAllocator *allocator);
ZelVp9EncoderConfig *ZelVp9EncoderConfigConstructCopy(ZelVp9EncoderConfig *cfg, const ZelVp9EncoderConfig *other);
void ZelVp9EncoderConfigDestruct(ZelVp9EncoderConfig *cfg);
void ZelVp9EncoderConfigSetMaxThreads(ZelVp9EncoderConfig *cfg, ZelUint32 value);
void ZelVp9EncoderConfigSetSynthetic(ZelVp9EncoderConfig *cfg, ZelBool value);
void ZelVp9EncoderConfigSetTemporalMode(ZelVp9EncoderConfig *cfg, ZelUint32 value);
/* 16 for a 0; gives 2 when either is 0, else 0. */
ZelInt32 ZelVp9EncoderConfigSetResolution(ZelVp9EncoderConfig *cfg, ZelUint32 width, ZelUint32 height);

ZelVp9Encoder *ZelVp9EncoderConstruct(ZelVp9Encoder *encoder, const ZelVp9EncoderConfig *cfg, ZelAllocator *allocator);
void ZelVp9EncoderDestruct(ZelVp9Encoder *encoder);
ZelInt32 ZelVp9EncoderEncodeFromVideoFrame(ZelVp9Encoder *encoder, const ZelInt32 frameTypes[3], const ZelVideoFrame *frame,
                                           ZelVp9EncoderAcquireBufferFn acquireBuffer,
                                           ZelVp9EncoderReleaseBufferFn releaseBuffer, void *userData,
                                           const ZelInt32 layerModes[3]);
/* Locks the configuration mutex and gives a copy of the configuration; end with one of the two below. */
void ZelVp9EncoderGetEncoderConfigAndLock(ZelVp9Encoder *encoder, ZelVp9EncoderConfig *cfg);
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
