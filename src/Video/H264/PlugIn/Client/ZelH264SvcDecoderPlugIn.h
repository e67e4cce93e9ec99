// The H.264 SVC decoder plug-in: the video decoder plug-in table for scalable H.264 ("H264-SVC",
// or any name but "H264") and plain AVC ("H264" in any case: one layer, no NACK window) over the
// generic decoder base. The receiver hands it every RTP packet of one remote source.
//
// On the receiver's thread (Decode) each STAP-A led by a PACSI unit with running indices is given
// to the SVC packet tracker, which asks for lost packets again (NACK) and finds inconsistencies
// (an intra request); then the packet's record goes to a dispatcher task: on the receiver's pool,
// or on the object's own one-thread pool when the receiver has none. The dispatcher validates the
// payload (single NAL unit, STAP-A, FU-A), caches it by sequence number and walks the cache from
// the last decoded packet: every packet that passes the base's admission checks (FU-A chains once
// complete) becomes a decode task on the receiver's pool, or is decoded on the spot. A decode task
// splits the STAP-A or reassembles the FU-A and gives each NAL unit to the decoder; the results
// move the needed temporal level, the active and target layer counts (from the scalability SEI),
// and once a frame is complete its picture goes to the host and the dispatcher wakes up for the
// packets held back meanwhile.
//
// Locks: the base's decoder mutex (recursive) is the plug-in mutex. Every task holds it but for
// the decoder call itself, so the NAL units of one frame and layer decode while packets keep
// arriving; the tracker is fed under it on the receiver's thread. Destruction waits for the last
// task of the object.
//
// The base's fields under the names this plug-in's design gives them:
//   packetsPending = outstandingTasks, intraPacketsPending = outstandingIntraTasks,
//   latest valid = cachePositionValid, deferredSeq = earliestLateSeq/earliestLateValid,
//   startSeq = intraStartSeq/intraStartValid, frameValid = frameHasDecodedLayer,
//   the two frameCompletedLayers = currentFrame.layersCompleted (display) and
//   currentFrame.layersRendered (race check), activeLayers = layersActive,
//   targetLayers = layersExpected, sLayers = levels, numTLayers = numTLevels,
//   tl0SLayer = spatial (the first 8 S layers; frame rate kept as a frame interval),
//   totalTl0SLayers = numSpatialLayers, the running indices idrPicId/tl0PicIdx/indexValid =
//   tl0Info (the first 8 S layers), stopping = destructing.
//   Cache entries: packet type = codecValue, isIntra = intra, fuStart/fuEnd =
//   firstFragment/lastFragment, frameStart/frameEnd = startOfFrame/endOfFrame, hasFrameBounds =
//   frameBoundariesValid, hasRunningIndices = tl0PicIdxValid, hasLayerInfo = layerInfoValid,
//   isEnhancement = reserved.
#ifndef ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_DECODER_PLUG_IN_H
#define ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_DECODER_PLUG_IN_H

#include "Os/ZelTime.h"
#include "Rtp/ZelRtpHeader.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "Video/H264/Payload/ZelH264SvcPacketTracker.h"
#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"

extern "C" {

#define ZEL_H264SVCDEC_MAX_THREADS 16
/* Largest temporal level a packet may carry. */
#define ZEL_H264SVCDEC_MAX_TLEVEL 7

/* The plug-in's constant configuration; the timing part is what the base's checks read. */
typedef struct ZelH264SvcDecoderConfig {
    ZelVideoDecoderTimingConfig timing;
    ZelUint8 trackOnly; /* Decode tracks and counts, and never decodes */
} ZelH264SvcDecoderConfig;

extern const ZelH264SvcDecoderConfig zelSvcDecoderConfig;

typedef struct ZelH264SvcDecoderPlugIn {
    ZelVideoDecoder videoDecoder; /* first: the record is used wherever a base decoder is */
    ZelH264Decoder decoder;
    ZelH264DecCfg decoderConfig;
    ZelUint8 isAvc; /* the payload format "H264" */
    ZelH264SvcPacketTracker tracker;
    const ZelH264SvcDecoderConfig *config; /* &zelSvcDecoderConfig; a test may give another */
} ZelH264SvcDecoderPlugIn;

/* One accepted packet on its way from Decode to a dispatcher task. */
typedef struct ZelSvcReceivedPacket {
    ZelH264SvcDecoderPlugIn *plugIn;
    ZelRtpHeader header;
    ZelDataBuffer payload; /* shares the receiver's bytes */
    ZelTime receiveTime;   /* monotonic ns */
    ZelUint8 isIntra;
} ZelSvcReceivedPacket;

const ZelVideoDecoderPlugIn *ZelH264SvcDecoderPlugInGet(void);
/* "ZelH264SvcDecoderPlugIn" and "ZelH264SvcDecoderPlugInNack", registered by the module. */
ZelInt ZelH264SvcDecoderPlugInGetLogCategory(void);
ZelInt ZelH264SvcDecoderPlugInGetNackLogCategory(void);

/* The table's slots. */
ZelVideoDecoder *ZelH264SvcDecoderPlugInConstruct(const ZelSource *source, const ZelMedia *media, void *host,
                                                  ZelUintPtr registration, ZelAllocator *allocator);
void ZelH264SvcDecoderPlugInDestruct(ZelVideoDecoder *x);
/* True when the packet was taken (queued, or ignored as a retransmission); false when it failed. */
ZelBool ZelH264SvcDecoderPlugInDecode(ZelVideoDecoder *x, const ZelRtpHeader *header, const ZelDataBuffer *payload);
/* The decoder's codec version, 5. */
ZelInt32 ZelH264SvcDecoderPlugInReserved4(ZelVideoDecoder *x);
/* 1024 for the scalable format, 0 for "H264". */
ZelUint32 ZelH264SvcDecoderPlugInGetNackWindowSize(ZelVideoDecoder *x);

} // extern "C"

#endif
