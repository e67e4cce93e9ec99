// ZelNackTracker: for one remote media source, the fate of its most recent N RTP sequence numbers
// (received, wanted again, already requested in a NACK), and the generic NACK subpackets that ask
// for every outstanding one. It only remembers what it is told; it never decides by itself that a
// packet is missing. Sequence numbers compare in 16-bit serial arithmetic, so the window size is
// rounded up to a power of two (every window then divides 65536) and capped at 32768, the reach of
// that comparison.
#ifndef ZEL_RTP_NACK_TRACKER_H
#define ZEL_RTP_NACK_TRACKER_H

#include "Os/ZelAllocator.h"
#include "Rtp/ZelRtcpPacket.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_NACKTRACKER_MaxSize 32768

typedef enum ZelNackTrackerState {
    ZEL_NACKTRACKER_STATE_NotNeeded = 0,
    ZEL_NACKTRACKER_STATE_Received = 1,
    ZEL_NACKTRACKER_STATE_Needed = 2, /* a retransmission is wanted, no NACK sent yet */
    ZEL_NACKTRACKER_STATE_Nacked = 3  /* wanted, and sent in a NACK at least once */
} ZelNackTrackerState;

ZEL_VECTOR_DECLARE(ZelNackTrackerState)

typedef struct ZelNackTracker {
    ZelAllocator *allocator;
    ZelVector_ZelNackTrackerState state; /* N slots; sequence number s lives in slot s mod N */
    ZelSizeT packetsNeeded;   /* slots in Needed or Nacked */
    ZelSizeT packetsReceived; /* slots in Received */
    ZelSizeT packetsNacked;   /* slots moved from Needed to Nacked since the last reset */
    ZelUint16 earliestSeqReceived;
    ZelUint16 latestSeqSeen;
    ZelBool sawSomething; /* latestSeqSeen is valid */
    ZelBool sawReceived;  /* earliestSeqReceived is valid */
} ZelNackTracker;

/* size is rounded up to a power of two and capped at 32768 (0 counts as 1). NULL when the slots
   cannot be allocated. */
ZelNackTracker *ZelNackTrackerConstruct(ZelNackTracker *x, ZelSizeT size, ZelAllocator *allocator);
ZelNackTracker *ZelNackTrackerConstructCopy(ZelNackTracker *x, const ZelNackTracker *src);
void ZelNackTrackerDestruct(ZelNackTracker *x);
ZelNackTracker *ZelNackTrackerClear(ZelNackTracker *x);
static inline ZelSizeT ZelNackTrackerGetSize(const ZelNackTracker *x) { return (ZelSizeT)(x->state.end - x->state.begin); }
/* Changes N (rounded and capped as at construction) keeping the newest states; false, unchanged,
   when memory runs out. A size of 0 is a programming error. */
ZelBool ZelNackTrackerResize(ZelNackTracker *x, ZelSizeT newSize);
ZelBool ZelNackTrackerPacketReceived(ZelNackTracker *x, ZelUint16 seq);
ZelBool ZelNackTrackerSendNack(ZelNackTracker *x, ZelUint16 seq);
ZelBool ZelNackTrackerClearNack(ZelNackTracker *x, ZelUint16 seq);
ZelBool ZelNackTrackerIsNackRequested(const ZelNackTracker *x, ZelUint16 seq);
/* Appends one generic NACK subpacket per run of outstanding requests, oldest first. */
ZelBool ZelNackTrackerAppendNackPackets(ZelNackTracker *x, ZelUint32 senderSsrc, ZelUint32 mediaSsrc, ZelRtcpPacket *packet);
/* Fraction of expected packets not received, 2^32 = 1.0 (saturated to 0xFFFFFFFF). */
ZelUint32 ZelNackTrackerGetLossFraction(const ZelNackTracker *x);

#ifdef __cplusplus
}
#endif

#endif
