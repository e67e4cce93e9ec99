// The video packet tracker: for one received video RTP stream, the state of every sequence number
// in a sliding window (received, missing, tentatively missing, not needed). From it a decoder
// learns which lost packets are worth a retransmission request (the needed callback) and which no
// longer are (the not-needed callback, with its reason), and up to which packet the stream is
// complete. The codec trackers parse their payload descriptors, fill the entries and call the
// operations below in a fixed order for each packet:
//   SetNotNeeded (reason Received) when the packet lies behind head, or UpdateLastEntry when it
//   is ahead; fill the entry; SetMissingNotNeededBefore and ConfirmMissingAfter when a frame start
//   completes the stream; SetRangeNotNeededBackward; SetRangeNotNeededForward;
//   UpdateLastCompleted; MakeNeededCallbacks.
//
// The entries form a ring: head is the newest sequence number, the entry after head the oldest.
// Entry i stands for seq(head) - (head - i) when i <= head, else seq(head) - (head + maxEntries - i),
// modulo 2^16. Not thread-safe: the owning decoder serialises every call, and the callbacks run on
// the calling thread inside the operation. Broken invariants are programming errors of the codec
// tracker and stop the process; packets are never rejected by them.
#ifndef ZEL_VIDEO_PAYLOAD_VIDEO_PACKET_TRACKER_H
#define ZEL_VIDEO_PAYLOAD_VIDEO_PACKET_TRACKER_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Packet states; the same numbers are the reasons given to the not-needed callback. */
typedef enum ZelVideoPacketTrackerPacketState {
    ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Unmentioned = 0,
    ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Missing = 1,
    ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativeMissing = 2,
    ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received = 3,
    ZEL_VIDEOPACKETTRACKER_PACKETSTATE_NotNeeded = 4,
    ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Purged = 5,
    ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativePurged = 6,
    ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TrackerDestructed = 7
} ZelVideoPacketTrackerPacketState;

#define ZEL_VIDEOPACKETTRACKER_MAX_ENTRIES 32767
#define ZEL_VIDEOPACKETTRACKER_NO_LAYER 255

typedef struct ZelVideoPacketTrackerEntry {
    ZelUint32 state;
    ZelUint16 sequenceNumber;
    ZelUint8 neededPending;
    ZelUint8 calledNeeded;
    ZelUint16 keyFrameIndex; /* packets of different key frames never form a range */
    ZelUint8 tl0Index;
    ZelUint8 frameStart;
    ZelUint8 frameEnd;
    ZelUint8 temporalLayer; /* 0: the base layer */
    ZelUint8 reserved[2];
    ZelUint8 layerReference;
    ZelUint8 codecFlag;
    ZelUint8 firstLayer; /* 255: none */
    ZelUint8 lastLayer;  /* 255: none */
    ZelUint8 reserved2;
} ZelVideoPacketTrackerEntry;

typedef struct ZelVideoPacketTracker ZelVideoPacketTracker;
typedef void (*ZelVideoPacketTrackerNeededFn)(ZelVideoPacketTracker *tracker, ZelUint16 sequenceNumber);
typedef void (*ZelVideoPacketTrackerNotNeededFn)(ZelVideoPacketTracker *tracker, ZelUint16 sequenceNumber,
                                                 ZelUint32 reason);

struct ZelVideoPacketTracker {
    ZelVideoPacketTrackerEntry *packetEntries;
    ZelVideoPacketTrackerNeededFn neededCallback;
    ZelVideoPacketTrackerNotNeededFn notNeededCallback;
    ZelUint16 ssSequenceNumber; /* the packet that carried the latest scalability structure */
    ZelUint8 ssPresent;
    ZelUint8 ssEnabled;
    ZelUint8 completedValid;
    ZelUint32 head;
    ZelUint32 lastCompleted;
    ZelUint32 maxEntries;
    void *context;
    ZelAllocator *allocator;
};

/* Registers "ZelVideoPacketTracker" and "ZelVideoPayload" with what they stand on. */
ZelBool ZelVideoPayloadInitialize(void);
void ZelVideoPayloadUninitialize(void);
ZelInt ZelVideoPacketTrackerGetLogCategory(void);
ZelInt ZelVideoPayloadGetLogCategory(void);

/* Null when maxEntries is above 32767 or the array cannot be allocated. The entries are not
   initialised: the owner calls Reset right after. */
ZelVideoPacketTracker *ZelVideoPacketTrackerConstruct(ZelVideoPacketTracker *tracker, ZelUint32 maxEntries,
                                                      ZelVideoPacketTrackerNeededFn needed,
                                                      ZelVideoPacketTrackerNotNeededFn notNeeded, void *context,
                                                      ZelAllocator *allocator);
void ZelVideoPacketTrackerDestruct(ZelVideoPacketTracker *tracker);
void ZelVideoPacketTrackerReset(ZelVideoPacketTracker *tracker, ZelBool report, ZelBool destructing);
/* The text of a not-needed reason ("unmentioned" .. "tracker destructed", else "unknown reason"). */
const char *ZelVideoPacketTrackerReasonGetString(ZelUint32 reason);
void ZelVideoPacketTrackerUpdateLastEntry(ZelVideoPacketTracker *tracker, ZelUint32 newHead);
void ZelVideoPacketTrackerSetNotNeeded(ZelVideoPacketTracker *tracker, ZelUint32 index, ZelUint32 reason);
ZelBool ZelVideoPacketTrackerIsFrameStartBounded(const ZelVideoPacketTracker *tracker, ZelUint32 index);
ZelBool ZelVideoPacketTrackerIsFrameEndBounded(const ZelVideoPacketTracker *tracker, ZelUint32 index);
void ZelVideoPacketTrackerSetRangeNotNeededIfValid(ZelVideoPacketTracker *tracker, ZelUint32 start, ZelUint32 end);
void ZelVideoPacketTrackerSetRangeNotNeededBackward(ZelVideoPacketTracker *tracker, ZelUint32 index);
void ZelVideoPacketTrackerSetRangeNotNeededForward(ZelVideoPacketTracker *tracker, ZelUint32 index);
void ZelVideoPacketTrackerSetDqBoundsFromPrevious(ZelVideoPacketTracker *tracker, ZelUint32 index);
ZelBool ZelVideoPacketTrackerUpdateLastCompleted(ZelVideoPacketTracker *tracker, ZelUint32 index);
void ZelVideoPacketTrackerMakeNeededCallbacks(ZelVideoPacketTracker *tracker);
void ZelVideoPacketTrackerMarkTentativeMissingBefore(ZelVideoPacketTracker *tracker, ZelUint32 index);
void ZelVideoPacketTrackerSetMissingNotNeededBefore(ZelVideoPacketTracker *tracker, ZelUint32 index);
void ZelVideoPacketTrackerConfirmMissingAfter(ZelVideoPacketTracker *tracker, ZelUint32 index);

/* Addressing: the sequence number an index stands for, and the index of a sequence number
   (head + the signed distance from seq(head), wrapped into the ring). */
ZelUint16 ZelVideoPacketTrackerSequenceNumberAt(const ZelVideoPacketTracker *tracker, ZelUint32 index);
ZelUint32 ZelVideoPacketTrackerIndexOf(const ZelVideoPacketTracker *tracker, ZelUint16 sequenceNumber);

#ifdef __cplusplus
}
#endif

#endif
