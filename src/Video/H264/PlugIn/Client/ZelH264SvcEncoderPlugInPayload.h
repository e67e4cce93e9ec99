// Payloads of the H.264 SVC encoder plug-in: how the NAL units of one packet go to the host.
// In single NAL unit mode (packetization-mode 0, AVC only) every NAL unit is a payload of its
// own; otherwise one NAL unit goes alone and two or more are joined into one STAP-A. Parameter
// sets and SEI messages that lead the first packet of an intra frame may be larger than the packet
// budget: then they go in a payload of their own ahead of the slices, and the slice budget never
// drops below a floor.
#ifndef ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_PAYLOAD_H
#define ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_PAYLOAD_H

#include "Os/ZelDataBuffer.h"

extern "C" {

/* The smallest slice budget, whatever the leading NAL units of an intra frame take. */
#define ZEL_H264SVC_MIN_SLICE_BUDGET 256u

/* The flags a payload goes out with. */
typedef struct ZelH264SvcPayloadFlags {
    ZelBool marker;      /* the payload ends the frame */
    ZelBool isIntra;     /* the payload belongs to an intra frame */
    ZelBool intraStart;  /* the payload starts an intra frame */
    ZelBool lastOfLayer; /* the payload ends its spatial layer */
} ZelH264SvcPayloadFlags;

/* Sends one payload; the bytes the host counted. */
typedef ZelUint32 (*ZelH264SvcPayloadSink)(void *context, const ZelDataBuffer *payload,
                                           const ZelH264SvcPayloadFlags *flags);

/* The budget of a packet's slices: the maximum payload size less what the leading NAL units of an
   intra frame add, never below ZEL_H264SVC_MIN_SLICE_BUDGET (nor above the maximum). */
ZelUint32 ZelH264SvcEncoderPlugInSliceBudget_(ZelUint32 maxPayloadSize, ZelUint32 intraExtraOverhead);

/* Sends one NAL unit: as a single NAL unit payload when it fits maxPayloadSize, else in FU-A
   fragments that each fit (intraStart on the first, marker and lastOfLayer on the last). False
   when a fragment's room cannot be made: the fragments before it stay sent. */
ZelBool ZelH264SvcEncoderPlugInSendUnit_(const ZelDataBuffer *nal, ZelUint32 maxPayloadSize,
                                         const ZelH264SvcPayloadFlags *flags, ZelH264SvcPayloadSink sink, void *context,
                                         ZelUint32 *sentBytes, ZelAllocator *allocator);

/* Sends nals (at least one) as payloads of the packetisation mode with the packet's flags.
   leadingCount of them (parameter sets, SEIs, PACSI) lead the slices; when a STAP-A of all would
   exceed maxPayloadSize they go as a payload of their own first. In mode 0 each NAL unit carries
   the marker and lastOfLayer only when it is the last, intraStart only when it is the first, and
   isIntra only when it is an IDR slice or a parameter set. Outside mode 0 a single NAL unit larger
   than maxPayloadSize goes in FU-A fragments. Adds the counted bytes to *sentBytes.
   False when a STAP-A or fragment could not be built (its room not allocated): payloads sent before stay
   sent, nothing is kept. */
ZelBool ZelH264SvcEncoderPlugInSendNals_(const ZelVector_ZelDataBuffer *nals, ZelUint32 leadingCount,
                                         ZelInt32 packetizationMode, ZelUint32 maxPayloadSize,
                                         const ZelH264SvcPayloadFlags *flags, ZelH264SvcPayloadSink sink,
                                         void *context, ZelUint32 *sentBytes, ZelAllocator *allocator);

} // extern "C"

#endif
