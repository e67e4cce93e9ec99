// Packetisation of the encoder's frames: the slices of every spatial layer of a frame, as the
// slice orderer hands them on in slice-thread order, become RTP payloads. The parameter sets (and
// SEIs) of an intra frame lead its first packet. With slice aggregation and a packetisation mode
// other than 0, the small last slices of the slice threads are held back and joined with the
// following ones of their layer while they fit the packet; every other slice goes at once. The
// marker is set on the payload that carries the last slice of the last thread of the top layer.
//
// In an SVC stream a prefix NAL unit goes in front of every base-layer slice (it is held back and
// joined with its slice) and a PACSI unit leads every packet: it repeats the SVC header of the
// packet's first NAL unit, so it names the layer, and says with S and E whether the packet is the
// first or the last of that layer in the frame; it carries the frame's tl0 index and the layer's
// IDR picture id. The parameter sets of every layer and the SEIs of an intra frame follow the
// PACSI unit of its first packet.
//
// Every SVC payload is a STAP-A led by PACSI, and no payload exceeds the maximum payload size as
// long as the slices keep to ZelH264SvcPacketiserSliceBudget. When the leading parameter sets and
// SEIs do not fit together with the slice, they go ahead in a STAP-A of their own led by a PACSI
// unit, and the slice gets a PACSI unit of its own. A slice larger than its budget still goes out
// whole: behind its own PACSI unit when that fits, otherwise (PACSI and prefix in a STAP-A of
// their own) alone, or in FU-A fragments when it exceeds the maximum payload size by itself. Such
// payloads carry no PACSI unit (a receiver's packet tracker does not see them), which is why the
// budget counts everything that leads a slice. A leading unit is never cut: one that does not
// fit a packet with a PACSI unit goes over the maximum.
//
// Locks: called under the plug-in mutex of the base, as the slice orderer is.
#ifndef ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_PACKETISER_H
#define ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_PACKETISER_H

#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInLeading.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPayload.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInSliceOrder.h"

extern "C" {

/* Bytes of a PACSI unit with the tl0 index and IDR picture id and no aggregated units. */
#define ZEL_H264SVC_PACSI_BYTES 8u
/* The most a base-layer prefix NAL unit takes. */
#define ZEL_H264SVC_PREFIX_MAX_BYTES 16u

typedef struct ZelH264SvcPacketiser {
    ZelAllocator *allocator;
    ZelH264SvcPayloadSink sink;
    void *context;
    /* Per frame (ZelH264SvcPacketiserStartFrame and the other starts). */
    ZelInt32 mode;
    ZelBool aggregation;
    ZelUint32 maxPayloadSize;
    ZelUint32 numThreads;   /* of the layer being packetised */
    ZelUint32 frameThreads; /* of the frame: what the held-back slices were reserved for */
    ZelUint32 numLayers;
    ZelBool isIntra;
    const ZelVector_ZelDataBuffer *leading; /* parameter sets and SEIs of an intra frame, or null */
    ZelBool layerSent;                      /* a packet of the frame has been sent (layer 0's, which goes first) */
    ZelBool sentOfLayer[ZEL_H264SVC_MAX_SPATIAL_LAYERS]; /* a packet of that layer has been sent */
    ZelVector_ZelDataBuffer pending; /* last slices held back for aggregation, all of one layer */
    ZelUint32 pendingSize;           /* their bytes with 2 per NAL unit */
    ZelUint32 sentBytes;             /* bytes the sink counted since the frame started */
    ZelBool svc;                     /* the frame is SVC: PACSI leads, prefix NAL units before slices */
    ZelH264SvcLeadingInfo frame;     /* the SVC frame's intra flag, temporal_id, tl0 index, IDR id */
    ZelBool tl0Known;                /* lastTl0 holds the index of a frame sent */
    ZelUint8 lastTl0;                /* tl0 index of the last SVC frame sent; kept across frames */
} ZelH264SvcPacketiser;

/* One slice of a layer, in slice-thread order unless the layer allows arbitrary slice order. */
typedef struct ZelH264SvcLayerSlice {
    ZelUint32 sLyr;              /* the encoder's spatial layer, below the frame's number of layers */
    ZelBool aso;                 /* the layer allows arbitrary slice order */
    ZelUint16 idrPicId;          /* idr_pic_id of the layer's picture */
    const ZelDataBuffer *prefix; /* the prefix NAL unit of a base-layer slice of an SVC frame, or null */
    const ZelDataBuffer *slice;
    ZelBool last;               /* the last slice of its thread */
    ZelUint32 threadsCompleted; /* threads of the layer that delivered their last slice, this one included */
} ZelH264SvcLayerSlice;

/* Cannot fail: nothing is allocated before a frame starts. */
void ZelH264SvcPacketiserConstruct(ZelH264SvcPacketiser *x, ZelH264SvcPayloadSink sink, void *context,
                                   ZelAllocator *allocator);
void ZelH264SvcPacketiserDestruct(ZelH264SvcPacketiser *x);

/* Starts a frame of one layer coded by numThreads slice threads. leading (kept by the caller until
   the frame ends) leads the first packet of an intra frame. False, with nothing held, when the
   room for the held back slices cannot be made. */
ZelBool ZelH264SvcPacketiserStartFrame(ZelH264SvcPacketiser *x, ZelInt32 mode, ZelBool aggregation,
                                       ZelUint32 maxPayloadSize, ZelUint32 numThreads, ZelBool isIntra,
                                       const ZelVector_ZelDataBuffer *leading);

/* Starts an SVC frame of one layer as ZelH264SvcPacketiserStartFrame does; frame gives its intra
   flag, temporal_id, tl0 index and IDR picture id (the other fields are the packetiser's). The tl0
   index must follow the last frame's (ZelH264SvcEncoderPlugInTl0Follows_): a broken invariant
   otherwise. */
ZelBool ZelH264SvcPacketiserStartSvcFrame(ZelH264SvcPacketiser *x, ZelInt32 mode, ZelBool aggregation,
                                          ZelUint32 maxPayloadSize, ZelUint32 numThreads,
                                          const ZelH264SvcLeadingInfo *frame, const ZelVector_ZelDataBuffer *leading);

/* Starts an SVC frame of numLayers spatial layers (1 to ZEL_H264SVC_MAX_SPATIAL_LAYERS), each
   coded by numThreads slice threads, as ZelH264SvcPacketiserStartSvcFrame does; the IDR picture
   id of frame is unused (each slice gives its layer's). leading holds the parameter sets of every
   layer in order, then the SEIs. */
ZelBool ZelH264SvcPacketiserStartLayers(ZelH264SvcPacketiser *x, ZelInt32 mode, ZelBool aggregation,
                                        ZelUint32 maxPayloadSize, ZelUint32 numThreads, ZelUint32 numLayers,
                                        const ZelH264SvcLeadingInfo *frame, const ZelVector_ZelDataBuffer *leading);

/* The slice threads of the layer about to start (0, or more than the frame's, leave the frame's):
   a layer that graceful degradation dropped comes as one skipped slice of thread 0, and its last
   packet is the one of that slice. */
void ZelH264SvcPacketiserSetLayerThreads(ZelH264SvcPacketiser *x, ZelUint32 numThreads);

/* Bytes the leading NAL units add to the first packet of an intra frame (0 in mode 0, where they
   go alone): each unit with the 2 bytes of its STAP-A size field. */
ZelUint32 ZelH264SvcPacketiserIntraExtraOverhead(const ZelH264SvcPacketiser *x);

/* The most bytes a slice of layer sLyr may take so that its packet fits the maximum payload size
   with what leads it in the frame started: the STAP-A header and size fields, in an SVC frame the
   PACSI unit and for a base-layer slice (basePrefix) the largest prefix NAL unit, and the intra
   frame's leading units when the slice may open the frame (layer 0, nothing of the frame sent yet,
   and mayBeFirst: the slice thread is thread 0 or the layer allows arbitrary slice order). Never
   below ZEL_H264SVC_MIN_SLICE_BUDGET (nor above the maximum): leading units that leave less go in
   a packet of their own. */
ZelUint32 ZelH264SvcPacketiserSliceBudget(const ZelH264SvcPacketiser *x, ZelUint32 sLyr, ZelBool basePrefix,
                                          ZelBool mayBeFirst);

/* One slice in slice-thread order; last: the last slice of its thread; threadsCompleted: threads
   that have delivered their last slice, this one included. A slice source for
   ZelH264SvcSliceOrderAdd. False when a STAP-A could not be built. */
ZelBool ZelH264SvcPacketiserAddSlice(ZelH264SvcPacketiser *x, const ZelDataBuffer *slice, ZelBool last,
                                     ZelUint32 threadsCompleted);

/* A base-layer slice of a one-layer SVC frame with its prefix NAL unit (which leads it in its
   packet and gives the packet's PACSI unit its header); otherwise as ZelH264SvcPacketiserAddSlice. */
ZelBool ZelH264SvcPacketiserAddSvcSlice(ZelH264SvcPacketiser *x, const ZelDataBuffer *prefix, const ZelDataBuffer *slice,
                                        ZelBool last, ZelUint32 threadsCompleted);

/* A slice of any layer of the frame. The layers come one after the other (a layer's slices all
   before the next layer's). False when a payload could not be built; what went before stays sent
   and nothing of the slice is held. */
ZelBool ZelH264SvcPacketiserAddLayerSlice(ZelH264SvcPacketiser *x, const ZelH264SvcLayerSlice *slice);

/* Nothing may be held back once the encoder has returned. */
ZelBool ZelH264SvcPacketiserIsIdle(const ZelH264SvcPacketiser *x);

} // extern "C"

#endif
