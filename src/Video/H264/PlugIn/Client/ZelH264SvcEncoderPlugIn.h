// The H.264 SVC encoder plug-in: the video encoder plug-in table for our scalable H.264 encoder
// over the generic encoder base. It is registered under two payload names: "H264" (in any case)
// gives a plain AVC stream of one layer, any other name ("H264-SVC") a scalable stream. Frames
// queued by SendFrame are encoded on the object's own thread ("H.264 SVC encoder"), or on the
// caller's thread when the base's synchronous flag is set; the encoder's slice threads hand every
// slice to the plug-in, which puts the slices of a layer in slice-thread order, packetises them
// (single NAL units or STAP-A, PACSI and prefix NAL units in SVC mode, the parameter sets and SEIs
// in front of an intra frame) and gives each payload to the plug-in host with its packet record.
// The plug-in follows the input's resolution and pixel aspect ratio, computes the RTP timestamp
// increments and the measured frame rate, and feeds the PACE operating-point controller.
//
// Locks, outermost first: the plug-in's encode mutex (one frame at a time per plug-in, whoever
// calls), the encoder's configuration mutex, the base's plug-in mutex, PACE's mutex. The encoder
// holds its configuration mutex through a frame and calls the slice and overhead callbacks, which
// take the plug-in mutex, so the plug-in mutex is never held while the configuration mutex is
// taken. A frame is coded with the plug-in mutex released; the public setters take only the
// configuration mutex.
#ifndef ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_H
#define ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_H

#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPacketiser.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInRules.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInSliceOrder.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

extern "C" {

typedef enum ZelH264EncodingMode {
    ZEL_H264ENCODINGMODE_Svc = 0,
    ZEL_H264ENCODINGMODE_Avc = 2
} ZelH264EncodingMode;

/* Capacities of the two SEI caches. */
#define ZEL_H264SVC_SCALABILITY_SEI_BYTES 1024u
#define ZEL_H264SVC_USER_DATA_SEI_BYTES 256u

/* The nominal packet overhead (bits) the encoder's rate control counts per packet of a layer. */
#define ZEL_H264SVC_NOMINAL_OVERHEAD_AVC 384u
#define ZEL_H264SVC_NOMINAL_OVERHEAD_BASE 520u
#define ZEL_H264SVC_NOMINAL_OVERHEAD_UPPER 472u

struct ZelH264SvcEncoderPlugIn;
typedef void (*ZelH264SvcEncoderPlugInStatsFn)(struct ZelH264SvcEncoderPlugIn *plugIn,
                                               const ZelVideoEncoderPlugInStats *stats);
typedef void (*ZelH264SvcEncoderPlugInGdFn)(struct ZelH264SvcEncoderPlugIn *plugIn, const ZelGdResolutionNotice *report);

/* A payload name the plug-in serves, with its clock rate and table. */
typedef struct ZelH264SvcEncoderPlugInRegistration {
    const char *payloadName;
    ZelUint32 clockRate;
    const ZelVideoEncoderPlugIn *table;
} ZelH264SvcEncoderPlugInRegistration;

typedef struct ZelH264SvcEncoderPlugIn {
    ZelVideoEncoderPlugInBase basePlugIn;
    ZelH264Encoder encoder;
    ZelH264EncodingMode encMode; /* fixed at construction */
    ZelH264SvcEncoderPlugInStatsFn statsCallback; /* after every encoded frame; null after construction */
    ZelH264SvcEncoderPlugInGdFn gdCallback;       /* graceful-degradation reports while PACE is not active */
    ZelDataBuffer scalabilitySei;                 /* payload type 24, filled before a frame of an SVC stream */
    ZelDataBuffer userDataSei;                    /* payload type 5, likewise when user-data SEIs are sent */
    ZelMutex encodeMutex;                         /* one frame at a time */
    /* Configurations asked for while a frame was being coded or sent, taken before the next frame
       (under the plug-in mutex): the last of each kind. */
    ZelUint8 pendingModeSet, pendingThreadsSet, pendingMinBitrateSet;
    ZelVideoOperatingMode pendingMode;
    ZelUint32 pendingThreads, pendingMinBitrate;
    /* Settings beyond the base's (whose switches 0, 1 and 2 hold slice aggregation, send
       user-data SEI and SEI sent, and whose codec value the packetisation mode, -1 unset):
       arbitrary slice order per spatial layer (0, 1, 1, 0, 0, 0). */
    ZelUint8 aso[ZEL_H264SVC_MAX_SPATIAL_LAYERS];
    /* Per frame, under the plug-in mutex. */
    ZelInt32 frameMode;          /* the frame's packetisation mode */
    ZelUint8 frameAggregation;   /* the frame's slice aggregation */
    ZelUint8 frameAso[ZEL_H264SVC_MAX_SPATIAL_LAYERS];
    ZelUint8 frameSeis;          /* the SEI caches hold the frame's SEIs */
    ZelInt32 currentSLyr;        /* the layer being packetised, -1 before the frame's first slice */
    ZelUint8 currentTId;         /* its temporal_id */
    ZelUint8 frameFailed;        /* a slice of the frame could not be sent */
    ZelUint32 numSQLyrs;         /* of the frame */
    ZelUint32 numThreads;        /* of the frame */
    ZelUint32 layerThreads;      /* of the layer being packetised: the frame's, or 1 for a layer
                                    dropped by graceful degradation (one skipped slice) */
    ZelH264SvcSliceOrder order;
    ZelH264SvcPacketiser packetiser;
    ZelVector_ZelDataBuffer leading; /* parameter sets and SEIs of an intra frame */
    ZelDataBuffer prefix;            /* the prefix NAL unit of the base layer's picture */
    ZelUint8 lastQp[ZEL_H264SVC_MAX_SPATIAL_LAYERS]; /* quantiser of each layer's last temporal-layer-0 picture */
    /* Statistics. */
    ZelVideoEncoderPlugInStats stats;
    ZelUint32 intraFrames;
    ZelUint32 failedFrames;
} ZelH264SvcEncoderPlugIn;

/* The table (27 slots) and the payload names it is registered under ("H264-SVC", "H264"). */
const ZelVideoEncoderPlugIn *ZelH264SvcEncoderPlugInGet(void);
const ZelH264SvcEncoderPlugInRegistration *ZelH264SvcEncoderPlugInGetRegistrations(ZelUint *count);
/* The table registered for a payload name (compared without regard to case), or null. */
const ZelVideoEncoderPlugIn *ZelH264SvcEncoderPlugInFind(const char *payloadName);

/* Slots 0 and 1: the object from the allocator, or null with nothing left behind. */
ZelVideoEncoderObject *ZelH264SvcEncoderPlugInCreate_(const ZelSource *source, const ZelMedia *media, void *host,
                                                      ZelUintPtr registration, ZelAllocator *allocator);
void ZelH264SvcEncoderPlugInDelete_(ZelVideoEncoderObject *x);
/* In the caller's storage: the base, the thread (started), the encoder of a 32 x 32 picture (one
   layer of temporal mode IPPP in AVC mode), PACE, the SEI caches and the packetiser. Null after
   undoing everything when a step fails. */
ZelH264SvcEncoderPlugIn *ZelH264SvcEncoderPlugInConstruct(ZelH264SvcEncoderPlugIn *p, const ZelSource *source,
                                                          const ZelMedia *media, void *host,
                                                          ZelUintPtr registration, ZelAllocator *allocator);
/* Stops the input queue, joins the thread (queued frames are dropped unencoded) and releases
   everything. */
void ZelH264SvcEncoderPlugInDestruct(ZelH264SvcEncoderPlugIn *p);

/* Slot 2: queues the frame for the encoder thread, or encodes it at once with the base's
   synchronous flag set (false when it cannot be converted to I420, logged). */
ZelBool ZelH264SvcEncoderPlugInSendFrame(ZelVideoEncoderObject *x, const ZelMediaFrame *frame);
/* Slot 26: the quality level of the base layer's last quantiser, logged "EncodeQP: %u". */
ZelUint32 ZelH264SvcEncoderPlugInGetCurrentQuality(ZelVideoEncoderObject *x);
/* Slot 25: false for the payload name "H264". */
ZelBool ZelH264SvcEncoderPlugInIsSvc(ZelVideoEncoderObject *x);

/* The public calls. Each returns whether the encoder accepted the configuration. */
/* The configuration setters apply at once between frames; asked for while a frame is coded or
   sent (also from inside it, on its own thread), they are kept and taken before the next frame,
   and accepted (true). */
ZelBool ZelH264SvcEncoderPlugInSetMaxThreads(ZelH264SvcEncoderPlugIn *p, ZelUint32 threads);
ZelBool ZelH264SvcEncoderPlugInSetOperatingMode(ZelH264SvcEncoderPlugIn *p, const ZelVideoOperatingMode *mode);
/* The base layer's rate limit (b + 500) / 1000 kbit/s; b not 0 also turns automatic quantiser
   range and graceful-degradation control on, with frame-rate preference 1 (0 and off for b 0). */
ZelBool ZelH264SvcEncoderPlugInSetMinBitrate(ZelH264SvcEncoderPlugIn *p, ZelUint32 minBitsPerSecond);
/* Under the plug-in mutex. */
void ZelH264SvcEncoderPlugInSetStatsCallback(ZelH264SvcEncoderPlugIn *p, ZelH264SvcEncoderPlugInStatsFn callback);
void ZelH264SvcEncoderPlugInSetGdCallback(ZelH264SvcEncoderPlugIn *p, ZelH264SvcEncoderPlugInGdFn callback);

/* Applies cfg (from ZelH264EncoderGetEncoderConfigAndLock) and always gives back the configuration
   mutex that the get-and-lock took: the encoder's configuration, the nominal packet overhead,
   the graceful-degradation callback and PACE's encoder parameters. False, logged, when any step
   fails or AVC mode is given more than one dependency layer. */
ZelBool ZelH264SvcEncoderPlugInSetParamsAndUnlock(ZelH264SvcEncoderPlugIn *p, ZelH264EncoderConfig *cfg);
/* The encoder's nominal packet overhead of every layer and temporal layer: 384 bits in AVC mode,
   520 for the base and 472 above in SVC mode. False, logged, when the encoder refuses one. */
ZelBool ZelH264SvcEncoderPlugInUpdatePacketOverhead(ZelH264SvcEncoderPlugIn *p);

} // extern "C"

#endif
