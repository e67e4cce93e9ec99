// Packetisation of a single-layer (AVC) stream: the slices of one frame, as the slice orderer
// hands them on in slice-thread order, become RTP payloads. The parameter sets (and SEIs) of an
// intra frame lead its first packet. With slice aggregation and a packetisation mode other than
// 0, the small last slices of the slice threads are held back and joined with the following
// ones while they fit the packet budget; every other slice goes at once. The marker is set on
// the payload that carries the last slice of the last thread.
//
//
// In an SVC stream a prefix NAL unit goes in front of every base-layer slice (it is held back and
// joined with its slice) and a PACSI unit leads every packet with the frame's tl0 index; the
// parameter sets and SEIs of an intra frame follow the PACSI unit of its first packet.
//
// Locks: called under the plug-in mutex of the base, as the slice orderer is.
#ifndef ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_PACKETISER_H
#define ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_PACKETISER_H

#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInLeading.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPayload.h"

extern "C" {

typedef struct ZelH264SvcPacketiser {
    ZelAllocator *allocator;
    ZelH264SvcPayloadSink sink;
    void *context;
    /* Per frame (ZelH264SvcPacketiserStartFrame). */
    ZelInt32 mode;
    ZelBool aggregation;
    ZelUint32 maxPayloadSize;
    ZelUint32 numThreads;
    ZelBool isIntra;
    const ZelVector_ZelDataBuffer *leading; /* parameter sets and SEIs of an intra frame, or null */
    ZelBool layerSent;
    ZelVector_ZelDataBuffer pending; /* last slices held back for aggregation */
    ZelUint32 pendingSize;           /* their bytes with 2 per NAL unit */
    ZelUint32 sentBytes;             /* bytes the sink counted since the frame started */
    ZelBool svc;                     /* the frame is SVC: PACSI leads, prefix NAL units before slices */
    ZelH264SvcLeadingInfo frame;     /* the SVC frame's intra flag, temporal_id, tl0 index, IDR id */
    ZelBool tl0Known;                /* lastTl0 holds the index of a frame sent */
    ZelUint8 lastTl0;                /* tl0 index of the last SVC frame sent; kept across frames */
} ZelH264SvcPacketiser;

/* Cannot fail: nothing is allocated before a frame starts. */
void ZelH264SvcPacketiserConstruct(ZelH264SvcPacketiser *x, ZelH264SvcPayloadSink sink, void *context,
                                   ZelAllocator *allocator);
void ZelH264SvcPacketiserDestruct(ZelH264SvcPacketiser *x);

/* Starts a frame of numThreads slice threads. leading (kept by the caller until the frame ends)
   leads the first packet of an intra frame. False, with nothing held, when the room for the held
   back slices cannot be made. */
ZelBool ZelH264SvcPacketiserStartFrame(ZelH264SvcPacketiser *x, ZelInt32 mode, ZelBool aggregation,
                                       ZelUint32 maxPayloadSize, ZelUint32 numThreads, ZelBool isIntra,
                                       const ZelVector_ZelDataBuffer *leading);

/* Starts an SVC frame as ZelH264SvcPacketiserStartFrame does; frame gives its intra flag,
   temporal_id, tl0 index and IDR picture id (the other fields are the packetiser's). The tl0
   index must follow the last frame's (ZelH264SvcEncoderPlugInTl0Follows_): a broken invariant
   otherwise. */
ZelBool ZelH264SvcPacketiserStartSvcFrame(ZelH264SvcPacketiser *x, ZelInt32 mode, ZelBool aggregation,
                                          ZelUint32 maxPayloadSize, ZelUint32 numThreads,
                                          const ZelH264SvcLeadingInfo *frame, const ZelVector_ZelDataBuffer *leading);

/* Bytes the leading NAL units add to the first packet of an intra frame (0 in mode 0, where they
   go alone): each unit with the 2 bytes of its STAP-A size field. */
ZelUint32 ZelH264SvcPacketiserIntraExtraOverhead(const ZelH264SvcPacketiser *x);

/* One slice in slice-thread order; last: the last slice of its thread; threadsCompleted: threads
   that have delivered their last slice, this one included. A slice source for
   ZelH264SvcSliceOrderAdd. False when a STAP-A could not be built. */
ZelBool ZelH264SvcPacketiserAddSlice(ZelH264SvcPacketiser *x, const ZelDataBuffer *slice, ZelBool last,
                                     ZelUint32 threadsCompleted);

/* A base-layer slice of an SVC frame with its prefix NAL unit (which leads it in its packet and
   gives the packet's PACSI unit its header); otherwise as ZelH264SvcPacketiserAddSlice. */
ZelBool ZelH264SvcPacketiserAddSvcSlice(ZelH264SvcPacketiser *x, const ZelDataBuffer *prefix, const ZelDataBuffer *slice,
                                        ZelBool last, ZelUint32 threadsCompleted);

/* Nothing may be held back once the encoder has returned. */
ZelBool ZelH264SvcPacketiserIsIdle(const ZelH264SvcPacketiser *x);

} // extern "C"

#endif
