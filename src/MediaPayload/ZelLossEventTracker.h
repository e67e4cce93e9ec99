// ZelLossEventTracker: the loss event rate of the packets one sender sends to us, as TCP-friendly
// rate control computes it. Packets are numbered by the 24-bit session sequence number they carry;
// a number counts as lost once a packet 3 or more numbers higher has arrived, and its arrival time
// is interpolated between the received packets around it. Losses within one round-trip time of
// the first loss of an event (the round-trip time carried by the packet after that loss) form one
// loss event; the packet counts between the starts of events are the loss intervals, and the rate
// is the inverse of their weighted average over the 8 closed intervals and the open one.
//
// A jump of the sequence number costs work in proportion to the loss events it makes, not to the
// numbers it skips. Not thread-safe: its owner serialises the calls.
#ifndef ZEL_MEDIAPAYLOAD_LOSS_EVENT_TRACKER_H
#define ZEL_MEDIAPAYLOAD_LOSS_EVENT_TRACKER_H

#include "Os/ZelTime.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A number is lost once a number this much higher has arrived. */
#define ZEL_LOSS_EVENT_TRACKER_NDUPACK 3
/* Closed intervals kept besides the open one. */
#define ZEL_LOSS_EVENT_TRACKER_INTERVALS 9

typedef struct ZelLossEventTrackerPacket {
    ZelUint32 seq;
    ZelTime time; /* arrival, ns */
    ZelUint32 rtt; /* us, from the packet's TFRC extension */
    ZelBool recvd;
} ZelLossEventTrackerPacket;

typedef struct ZelLossEventTrackerInterval {
    ZelUint32 seqStart;
    ZelUint32 seqEnd;
    ZelTime startTime;
} ZelLossEventTrackerInterval;

typedef struct ZelLossEventTracker {
    /* The numbers after beforeRecent up to the highest received: 0, 2 or 3 of them, the first a hole. */
    ZelLossEventTrackerPacket recent[ZEL_LOSS_EVENT_TRACKER_NDUPACK];
    ZelUint32 numRecent;
    ZelUint32 latestRecent; /* ring index of the highest */
    ZelLossEventTrackerPacket beforeRecent; /* the last received packet before the window */
    ZelBool started;
    ZelLossEventTrackerInterval intervals[ZEL_LOSS_EVENT_TRACKER_INTERVALS]; /* latestInterval is open */
    ZelUint32 numIntervals;
    ZelUint32 latestInterval;
    ZelUint32 lossEventRtt; /* us, of the current loss event */
    /* Sequence validation of the packets counted (24-bit numbers). */
    ZelUint64 cycles;
    ZelUint32 baseSeq;
    ZelUint64 received;
    ZelUint64 badSeq;
    ZelUint32 maxSeq;
} ZelLossEventTracker;

ZelLossEventTracker *ZelLossEventTrackerConstruct(ZelLossEventTracker *t);
void ZelLossEventTrackerDestruct(ZelLossEventTracker *t);
void ZelLossEventTrackerReset(ZelLossEventTracker *t);
/* One received packet: its session sequence number (below 2^24), the round-trip time it carries
   (us) and its arrival time. *newLossEvent tells whether a loss event began. */
void ZelLossEventTrackerUpdate(ZelLossEventTracker *t, ZelUint32 seq, ZelUint32 rtt, ZelTime arrival, ZelBool *newLossEvent);
/* The loss event rate times 2^32 (0 without a loss). */
ZelUint32 ZelLossEventTrackerGetLossEventRate(const ZelLossEventTracker *t);

#ifdef __cplusplus
}
#endif

#endif
