// The VP8 encoder plug-in: the video encoder plug-in table for VP8 over the generic encoder base,
// encoding with libvpx's real-time VP8 encoder in three temporal layers (a repeating pattern of
// four frames: TID 0, 2, 1, 2). Frames queued by SendFrame are encoded on the object's own thread
// ("VP8 encoder"); each coded frame is cut into packets behind a four-byte payload descriptor
// (TL0PICIDX, TID, Y, KEYIDX; never a picture ID) and handed to the plug-in host.
//
// Locks: the base's plug-in mutex guards the codec and its configuration; the encode, the
// configuration changes and the packets' hand-over to the host all run under it.
#ifndef ZEL_SAMPLES_VIDEO_PLUGIN_SAMPLES_VP8_ENCODER_PLUG_IN_H
#define ZEL_SAMPLES_VIDEO_PLUGIN_SAMPLES_VP8_ENCODER_PLUG_IN_H

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "Xsd/ZelVideoCommonConfigAutoXsd.h"

extern "C" {

typedef struct ZelVp8EncoderPlugIn {
    ZelVideoEncoderPlugInBase basePlugIn; /* thread, queue, mutex, TL0PICIDX, trackers ... */
    ZelUint16 keyIdx;                     /* random start; the low five bits are sent */
    ZelUint8 baseLayerProtection;         /* on */
    ZelUint8 codecMade;
    vpx_codec_ctx_t codec;
    vpx_codec_enc_cfg_t config;
    vpx_image_t image;
    ZelUint32 patternPosition; /* 0..3 */
    ZelUint32 frameRate;       /* frames per second, 30 until measured */
    ZelUint32 frameDuration;   /* 90 kHz ticks */
    /* The temporal pre-filter: its settings and two I420 working frames of the current size rounded
       up to whole macroblocks; A holds the filtered layer-0 picture (the background reference of
       positions 0 to 2), B the others (and the reference of position 3). Without it (its frames
       could not be made) the codec takes the input's own planes. */
    ZelTemporalFilter preFilterSettings;
    ZelVideoFrame preFilterA, preFilterB;
    ZelUint8 preFilterMade;    /* the settings exist */
    ZelUint8 preFilterPresent; /* and so do both frames */
    ZelUint8 preFilterFirst; /* the next frame is copied, not filtered: nothing to filter against */
    ZelVideoEncoderPlugInFrameBudget dropControl;
    ZelUint32 dropWindow; /* ms */
    ZelUint32 keyFrames;
    ZelVideoEncoderPlugInStats stats;
} ZelVp8EncoderPlugIn;

const ZelVideoEncoderPlugIn *ZelVp8EncoderPlugInGet(void);
ZelInt ZelVp8EncoderPlugInGetLogCategory(void);
ZelInt ZelVp8DecoderPlugInGetLogCategory(void);
ZelInt ZelVp8DecoderPlugInGetNackLogCategory(void);
/* The module: utilities, OS, the VP8 payload, the video plug-in host and the three categories. */
ZelBool ZelVp8PlugInInitialize(void);
void ZelVp8PlugInUninitialize(void);

/* Slot 0 and 1: null when anything fails, with everything undone. */
ZelVideoEncoderObject *ZelVp8EncoderPlugInConstruct(const ZelSource *source, const ZelMedia *media, void *host,
                                                    ZelUintPtr registration, ZelAllocator *allocator);
void ZelVp8EncoderPlugInDestruct(ZelVideoEncoderObject *x);
ZelBool ZelVp8EncoderPlugInSendFrame(ZelVideoEncoderObject *x, const ZelMediaFrame *frame);
void ZelVp8EncoderPlugInSetTargetBitRate(ZelVideoEncoderObject *x, ZelUint32 bitsPerSecond);
/* The number of encoder threads, given to the running codec as a configuration change; false
   (the old count kept) when the codec refuses it. */
ZelBool ZelVp8EncoderPlugInSetParams(ZelVideoEncoderObject *x, ZelUint32 threads);

/* One coded frame of temporal layer tid (layer sync y; key frame or not) into packets for the
   host, as the encoder thread sends it. Holds the plug-in mutex. */
void ZelVp8EncoderPlugInSendCodedFrame_(ZelVp8EncoderPlugIn *p, const ZelUint8 *data, ZelUint32 size, ZelUint32 tid,
                                        ZelBool y, ZelBool keyFrame);

} // extern "C"

#endif
