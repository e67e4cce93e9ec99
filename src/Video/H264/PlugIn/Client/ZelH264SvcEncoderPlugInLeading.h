// The NAL units that lead a packet of the H.264 SVC encoder plug-in. In an SVC stream every
// packet starts with a PACSI unit: it repeats the SVC header of the packet's first NAL unit (the
// prefix NAL unit of a base-layer slice, or the SVC slice itself) and carries the frame's tl0
// index and IDR picture id, so a receiver can tell a lost temporal-layer-0 picture without
// parsing slices. The first packet of an intra frame then carries the parameter sets of every
// layer, and the SEI messages follow when the caller has them.
#ifndef ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_LEADING_H
#define ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_LEADING_H

#include "Os/ZelDataBuffer.h"

extern "C" {

/* What the leading NAL units of one packet say about it. */
typedef struct ZelH264SvcLeadingInfo {
    ZelBool svc;                /* the stream is SVC: a PACSI unit leads */
    ZelBool isIntra;            /* the packet belongs to an IDR frame (PACSI A and C) */
    ZelBool firstPacketOfFrame; /* parameter sets lead it when isIntra */
    ZelBool firstOfLayer;       /* PACSI S */
    ZelBool lastOfLayer;        /* PACSI E */
    ZelUint8 temporalId;
    ZelUint8 tl0PicIdx;
    ZelUint16 idrPicId;
} ZelH264SvcLeadingInfo;

/* Whether the frame's tl0 index follows the last one sent: anything on the first packet of an
   intra frame, the last one plus 1 (modulo 256) on the first packet of a temporal-layer-0 frame,
   the last one unchanged on every other packet. */
ZelBool ZelH264SvcEncoderPlugInTl0Follows_(const ZelH264SvcLeadingInfo *info, ZelUint8 lastTl0);

/* Fills the empty vector nals with the packet's leading NAL units: the PACSI unit (SVC only,
   with firstNal's SVC header under type 30, X = Y = 1, A = C = isIntra, P = 0, no aggregated
   units), the parameter sets in order (first packet of an intra frame only, paramSets may be
   null), then the SEIs in order (seis may be null). False, with nals empty and nothing held,
   when firstNal has no SVC header in an SVC stream or room cannot be made. */
ZelBool ZelH264SvcEncoderPlugInAddLeadingNals_(ZelVector_ZelDataBuffer *nals, const ZelDataBuffer *firstNal,
                                               const ZelH264SvcLeadingInfo *info,
                                               const ZelVector_ZelDataBuffer *paramSets,
                                               const ZelVector_ZelDataBuffer *seis, ZelAllocator *allocator);

} // extern "C"

#endif
