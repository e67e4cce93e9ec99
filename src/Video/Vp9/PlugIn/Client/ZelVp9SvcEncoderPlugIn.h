// The VP9 SVC encoder plug-in: the video encoder plug-in table for VP9 over the generic encoder
// base. Frames queued by SendFrame are encoded on the object's own thread ("VP9 encoder"); every
// coded spatial-layer picture is cut into packets of at most 1200 bytes, each behind a VP9
// payload descriptor (picture ID, layer indices, TL0PICIDX; the scalability structure in the first
// packet of an intra frame), and handed to the plug-in host.
//
// Locks: the plug-in mutex of the base, then the encoder's configuration mutex, then PACE's. The
// plug-in mutex is not held while the encoder runs; each coded picture takes it while it is sent,
// so the host is called with it held. The encoded buffer and the descriptor are the encoder
// thread's alone.
#ifndef ZEL_VIDEO_VP9_PLUGIN_CLIENT_VP9_SVC_ENCODER_PLUG_IN_H
#define ZEL_VIDEO_VP9_PLUGIN_CLIENT_VP9_SVC_ENCODER_PLUG_IN_H

#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "Video/Vp9/Payload/ZelVp9Rtp.h"

extern "C" {

/* The largest encoded buffer that error 14 grows it to. */
#define ZEL_VP9SVC_MAX_ENCODED_BUFFER (8u * 1024u * 1024u)
#define ZEL_VP9SVC_PACKET_OVERHEAD 440

typedef struct ZelVp9SvcEncoderPlugIn {
    ZelVideoEncoderPlugInBase basePlugIn;
    ZelVp9Encoder encoder;
    ZelVp9RtpPayloadDescriptor payloadDescriptor;
    ZelUint32 payloadDescriptorSize;
    ZelUint16 lastPictureId;
    ZelUint32 encodedBuffCapacity;
    ZelDataBuffer *encodedBuff;
    ZelUint8 layerSent[3];
    ZelUint32 layerPictures[3];
    ZelUint32 intraFrames;
    ZelVideoEncoderPlugInStats stats;
    /* The scalability structure last sent (0 layers: none yet). */
    ZelUint8 sentLayers;
    ZelUint16 sentWidths[ZEL_VP9_ENCODER_MAX_SLYRS];
    ZelUint16 sentHeights[ZEL_VP9_ENCODER_MAX_SLYRS];
} ZelVp9SvcEncoderPlugIn;

const ZelVideoEncoderPlugIn *ZelVp9SvcEncoderPlugInGet(void);
ZelInt ZelVp9SvcEncoderPlugInGetLogCategory(void);
ZelBool ZelVp9SvcPlugInInitialize(void);
void ZelVp9SvcPlugInUninitialize(void);

ZelVideoEncoderObject *ZelVp9SvcEncoderPlugInCreate(const ZelSource *source, const ZelMedia *media, void *host,
                                                    ZelUintPtr registration, ZelAllocator *allocator);
void ZelVp9SvcEncoderPlugInDelete(ZelVideoEncoderObject *x);
ZelVp9SvcEncoderPlugIn *ZelVp9SvcEncoderPlugInConstruct(ZelVp9SvcEncoderPlugIn *p, const ZelSource *source,
                                                        const ZelMedia *media, void *host, ZelUintPtr registration,
                                                        ZelAllocator *allocator);
void ZelVp9SvcEncoderPlugInDestruct(ZelVp9SvcEncoderPlugIn *p);
ZelBool ZelVp9SvcEncoderPlugInSendFrame(ZelVideoEncoderObject *x, const ZelMediaFrame *frame);

ZelBool ZelVp9SvcEncoderPlugInSetMaxThreads(ZelVp9SvcEncoderPlugIn *p, ZelUint32 threads);
ZelBool ZelVp9SvcEncoderPlugInSetOperatingMode(ZelVp9SvcEncoderPlugIn *p, const ZelVideoOperatingMode *mode);
ZelBool ZelVp9SvcEncoderPlugInSetMinBitrate(ZelVp9SvcEncoderPlugIn *p, ZelUint32 minBitsPerSecond);
ZelBool ZelVp9SvcEncoderPlugInSetParamsAndUnlock(ZelVp9SvcEncoderPlugIn *p, ZelVp9EncoderConfig *cfg);
ZelBool ZelVp9SvcEncoderPlugInUpdatePacketOverhead(ZelVp9SvcEncoderPlugIn *p);

} // extern "C"

#endif
