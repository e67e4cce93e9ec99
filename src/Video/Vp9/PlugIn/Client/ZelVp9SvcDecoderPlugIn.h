// The VP9 SVC decoder plug-in: the video decoder plug-in table for VP9 over the generic decoder
// base. The receiver hands it every RTP packet of one remote source. On the receiver's thread each
// packet's payload descriptor is read and given to the VP9 packet tracker, which decides which
// lost packets are asked for again (NACK) and finds inconsistencies (an intra request, FIR). The
// packet then moves to a decoding pool (the receiver's, or the object's own one-thread pool when
// the receiver has none), where it is validated and cached with its reference information and
// scalability structure. Each cached packet starts a scan of the cache for complete layer
// pictures; those that pass the generic admission checks and whose reference pictures were decoded
// are assembled without their descriptors and decoded, and once a frame's highest layer is complete
// the picture of its highest active spatial layer is displayed.
//
// Locks: the decoder mutex of the base (recursive) guards the tracker, the cache, the reference
// information, the scalability structures, the decoded picture IDs and every counter. The pool
// tasks hold it throughout but for the decoder call itself, so the layers of one frame can decode
// in parallel while packets keep arriving. Destruction waits for the last task.
#ifndef ZEL_VIDEO_VP9_PLUGIN_CLIENT_VP9_SVC_DECODER_PLUG_IN_H
#define ZEL_VIDEO_VP9_PLUGIN_CLIENT_VP9_SVC_DECODER_PLUG_IN_H

#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"
#include "Video/Vp9/Payload/ZelVp9PacketTracker.h"
#include "Video/Vp9/Payload/ZelVp9Rtp.h"

extern "C" {

#define ZEL_VP9SVCDEC_SS_RING_SIZE 64
#define ZEL_VP9SVCDEC_PID_FLAGS 512
#define ZEL_VP9SVCDEC_NO_PICTURE_ID 65535
#define ZEL_VP9SVCDEC_MAX_THREADS 16

/* One scalability structure waiting to be used, or the one in force. */
typedef struct ZelVp9SvcDecoderSsData {
    ZelUint16 pictureId; /* of the group's first picture */
    ZelUint8 gofSize;
    ZelUint8 numRefsInGof[ZEL_VP9_MAX_PICS_IN_GOF];
    ZelUint8 pIdDiffs[ZEL_VP9_MAX_PICS_IN_GOF][ZEL_VP9_MAX_REF_PICS];
} ZelVp9SvcDecoderSsData;

/* Per cache slot (RTP sequence number modulo the cache size). */
typedef struct ZelVp9SvcDecoderRefInfo {
    ZelUint16 pictureId;    /* 65535: none */
    ZelUint16 pictureIdMax; /* 127 or 32767 */
    ZelUint8 numRefs;       /* flexible mode only */
    ZelUint8 pIdDiffs[ZEL_VP9_MAX_REF_PICS];
} ZelVp9SvcDecoderRefInfo;

typedef struct ZelVp9SvcDecoderPlugIn ZelVp9SvcDecoderPlugIn;

/* One received packet on its way from Decode to the pool. */
typedef struct ZelVp9SvcDecoderPacketInfo {
    ZelVp9SvcDecoderPlugIn *object;
    ZelVp9RtpPayloadDescriptor descriptor;
    ZelRtpHeader header;
    ZelDataBuffer payload;
    ZelTime arrivalTime;
} ZelVp9SvcDecoderPacketInfo;

struct ZelVp9SvcDecoderPlugIn {
    ZelVideoDecoder videoDecoder;
    ZelVp9Decoder decoder;
    ZelVp9DecCfg decoderConfig;
    const ZelVp9DecoderCalls *decoderCalls; /* the decoder's calls taken at construction */
    ZelVideoPacketTracker tracker;
    ZelVp9SvcDecoderSsData ssRing[ZEL_VP9SVCDEC_SS_RING_SIZE];
    ZelVp9SvcDecoderSsData *currentSs; /* null until a packet with a structure is dispatched */
    ZelUint8 ssWriteIndex;
    ZelVp9RtpPayloadDescriptor lastDescriptor;
    ZelAllocator *allocator;
    ZelVp9SvcDecoderRefInfo *refInfo; /* ZEL_VIDEODECODER_CACHE_SIZE records */
    ZelUint8 decodedPIds[ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS][ZEL_VP9SVCDEC_PID_FLAGS];
    ZelUint16 pIdWindowStart[ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS];
    ZelUint16 latestDecodedPId[ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS];
    ZelUint8 pIdWrapCount[ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS];
};

const ZelVideoDecoderPlugIn *ZelVp9SvcDecoderPlugInGet(void);
/* "ZelVp9SvcDecoderPlugIn" and "ZelVp9SvcDecoderPlugInNack", registered with the encoder's. */
ZelInt ZelVp9SvcDecoderPlugInGetLogCategory(void);
ZelInt ZelVp9SvcDecoderPlugInGetNackLogCategory(void);

ZelVideoDecoder *ZelVp9SvcDecoderPlugInCreate(const ZelSource *source, const ZelMedia *media, void *host,
                                              ZelUintPtr registration, ZelAllocator *allocator);
void ZelVp9SvcDecoderPlugInDelete(ZelVideoDecoder *x);
/* True when the packet was taken (a retransmission that is ignored too); false when dropped. */
ZelBool ZelVp9SvcDecoderPlugInDecode(ZelVideoDecoder *x, const ZelRtpHeader *header, const ZelDataBuffer *payload);
ZelInt32 ZelVp9SvcDecoderPlugInReserved4(ZelVideoDecoder *x);
void ZelVp9SvcDecoderPlugInReserved5(ZelVideoDecoder *x);
ZelUint32 ZelVp9SvcDecoderPlugInGetDecodeCapacity(ZelVideoDecoder *x);
ZelUint32 ZelVp9SvcDecoderPlugInGetNackWindowSize(ZelVideoDecoder *x);

/* Marks a decoded picture ID of a spatial layer and moves the layer's window on (an intra picture
   clears the layer first); under the decoder mutex. */
void ZelVp9SvcDecoderPlugInUpdateDecodedPId(ZelVp9SvcDecoderPlugIn *p, ZelUint8 spatialLayer, ZelBool intra,
                                            ZelUint16 pictureId, ZelUint16 pictureIdMax);

} // extern "C"

#endif
