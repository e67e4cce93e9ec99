// The VP9 packet tracker: the video packet tracker with the VP9 rule for filling its entries from
// each received packet's payload descriptor, and a consistency check of TL0PICIDX across the base
// temporal layer that finds what lost packets cannot explain. The VP9 decoder plug-in keeps one
// per received stream (1024 entries) and calls it under its own mutex; a false result makes it
// ask the sender for an intra picture.
#ifndef ZEL_VIDEO_VP9_PAYLOAD_VP9_PACKET_TRACKER_H
#define ZEL_VIDEO_VP9_PAYLOAD_VP9_PACKET_TRACKER_H

#include "Video/Payload/ZelVideoPacketTracker.h"
#include "Video/Vp9/Payload/ZelVp9Rtp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Null when the video packet tracker cannot be made (more than 32767 entries, no memory); reset
   without reports. */
ZelVideoPacketTracker *ZelVp9PacketTrackerConstruct(ZelVideoPacketTracker *tracker, ZelUint32 maxEntries,
                                                    ZelVideoPacketTrackerNeededFn needed,
                                                    ZelVideoPacketTrackerNotNeededFn notNeeded, void *context,
                                                    ZelAllocator *allocator);
/* Cancels every outstanding request (reason 7), then releases the ring. */
void ZelVp9PacketTrackerDestruct(ZelVideoPacketTracker *tracker);
/* One received packet. False when the stream contradicts itself without lost packets to explain
   it. *ignored is set for a duplicate or a packet older than the window. */
ZelBool ZelVp9PacketTrackerProcessPacket(ZelVideoPacketTracker *tracker, ZelUint16 sequenceNumber, ZelBool marker,
                                         const ZelVp9RtpPayloadDescriptor *descriptor, ZelBool *ignored);

#ifdef __cplusplus
}
#endif

#endif
