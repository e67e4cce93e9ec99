// The scalable H.264 packet tracker: the video packet tracker with what only this payload knows.
// Each tracked STAP-A brings its PACSI unit (running indices, start and end flags, the layer of
// its NAL unit header) and, on intra pictures, the scalability information SEI and the
// layers-not-present SEI. From those the tracker derives the first and last dependency/quality
// layer (DQ id = dependency_id x 16 + quality_id) of every TL0 frame, which tells it when a frame
// is complete, which lost packets can be done without, and when the stream contradicts itself
// with no lost packet to explain it (false from AddPacket: the decoder asks for an intra picture).
// The decoder plug-in keeps one per received stream (1024 entries) and serialises every call.
//
// Entry fields as this tracker fills them: keyFrameIndex IDRPICID, tl0Index TL0PICIDX,
// frameStart/frameEnd the PACSI S and E, temporalLayer temporal_id, layerReference the DQ id,
// codecFlag idr_flag, reserved[0]/[1] dependency_id/quality_id, firstLayer/lastLayer the frame's
// first and last DQ id (255 unknown), reserved2 set when the entry holds a layers-not-present copy.
// The base's ssEnabled/ssPresent/ssSequenceNumber keep the stored SEI's packet.
#ifndef ZEL_VIDEO_H264_PAYLOAD_H264_SVC_PACKET_TRACKER_H
#define ZEL_VIDEO_H264_PAYLOAD_H264_SVC_PACKET_TRACKER_H

#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "Video/Payload/ZelVideoPacketTracker.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelH264SvcPacketTracker {
    ZelVideoPacketTracker base; /* first: the callbacks get &tracker->base */
    ZelH264LayersNotPresent *layersNotPresent; /* one per entry */
    ZelH264ScalabilityInfo ssei;               /* valid while base.ssEnabled */
} ZelH264SvcPacketTracker;

/* Null when maxEntries is 0 or above 32767 or memory runs out (nothing left allocated). Reset
   without reports. The callbacks' tracker is &tracker->base. */
ZelH264SvcPacketTracker *ZelH264SvcPacketTrackerConstruct(ZelH264SvcPacketTracker *tracker, ZelUint32 maxEntries,
                                                          ZelVideoPacketTrackerNeededFn needed,
                                                          ZelVideoPacketTrackerNotNeededFn notNeeded, void *context,
                                                          ZelAllocator *allocator);
/* Cancels every outstanding request (reason 7), then releases everything. */
void ZelH264SvcPacketTrackerDestruct(ZelH264SvcPacketTracker *tracker);
/* One received STAP-A: its PACSI, the scalability information SEI and layers-not-present SEI it
   carried (either may be null). False when the stream is inconsistent. *retransmission is set
   for a duplicate or a packet older than the window: the caller ignores it. */
ZelBool ZelH264SvcPacketTrackerAddPacket(ZelH264SvcPacketTracker *tracker, ZelUint16 sequenceNumber,
                                         const ZelH264SvcPacsi *pacsi, const ZelH264ScalabilityInfo *ssei,
                                         const ZelH264LayersNotPresent *layersNotPresent, ZelBool *retransmission);
/* The text of a not-needed reason ("received", "purged", ...); "unknown reason" beyond 7. */
const char *ZelH264SvcPacketTrackerReasonGetString(ZelUint32 reason);

#ifdef __cplusplus
}
#endif

#endif
