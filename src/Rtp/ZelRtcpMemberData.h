// ZelRtcpMemberData: the RTCP session's records of the sources it knows: a local member for each
// source this side sends, with the sender statistics and timestamps an SR carries, and a remote
// member for each source heard, with the sequence bookkeeping, loss and interarrival jitter a
// report block carries and the smoothed round-trip time. Also the outgoing stream header a sender
// starts from (random initial timestamp, sequence number and source identifier). Members have no
// lock: the session calls every operation under its own.
#ifndef ZEL_RTP_RTCP_MEMBER_DATA_H
#define ZEL_RTP_RTCP_MEMBER_DATA_H

#include "Os/ZelAllocator.h"
#include "Os/ZelTime.h"
#include "Rtp/ZelNackTracker.h"
#include "Rtp/ZelRtcpPacket.h"
#include "Rtp/ZelRtpHeader.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUnordered.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The badSeq of a member that expects no jump. */
#define ZEL_RTCPMEMBER_NoBadSeq 65537u

typedef struct ZelRtcpLocalMember {
    ZelUint32 ssrc;
    ZelUint32 sampleRate;
    ZelUint32 packetCount;
    ZelUint32 octetCount;
    ZelUint64 recentNtp; /* NTP time of the last sent packet that came with a wall-clock time */
    ZelUint32 recentRtp;
    ZelTime recentTime; /* monotonic time it was handed over; INFINITE: never associated */
    ZelVector_ZelRtcpSdesItem sdesItems;
    ZelString byeReason;
    ZelString profileExtension; /* carried once in the next SR or RR */
    ZelBool sentRtpSinceReport;
    ZelBool byePending;
    /* The last reports sent: each one's middle 32 bits of NTP time, as a receiver echoes them, and
       the monotonic time it was made. A report's NTP time follows the media's wall-clock times,
       which move against the monotonic clock from packet to packet, so a round trip is measured
       from the monotonic time of the report it answers. */
    ZelUint32 sentSrNtp[8];
    ZelTime sentSrTime[8];
    ZelUint32 sentSrNext;
} ZelRtcpLocalMember;

typedef struct ZelRtcpRemoteMemberLirData {
    ZelUint32 value;
    ZelUint8 first;
    ZelUint8 second;
    ZelString text;
} ZelRtcpRemoteMemberLirData;

ZEL_UNORDERED_DECLARE(ZelUint, ZelRtcpRemoteMemberLirData)

typedef struct ZelRtcpRemoteMember {
    ZelUint32 ssrc;
    ZelUint32 sampleRate;
    ZelUint64 lastSrNtp;
    ZelTime lastSrTime; /* INFINITE when no SR arrived */
    ZelTime createTime; /* origin of the arrival clock */
    ZelInt64 rttEstimate; /* 8 x the smoothed round-trip time in nanoseconds; INFINITE when none */
    ZelUint32 cycles;     /* sequence wraps x 65536 */
    ZelUint32 baseSeq;
    ZelUint32 badSeq;
    ZelUint32 received;
    ZelUint32 expectedPrior;
    ZelUint32 receivedPrior;
    ZelUint32 transit;
    ZelUint32 jitter; /* scaled by 16 */
    ZelUint16 maxSeq;
    ZelString cname;
    ZelNackTracker nackTracker; /* valid only while hasNackTracker */
    ZelBool hasNackTracker;
    ZelBool receivedSinceReport;
    ZelBool firPending;
    ZelUint8 firSequenceNumber;
    ZelBool showPending;
    ZelUint8 showSequenceNumber;
    ZelVector_ZelRtcpPsfbAfbShowParameter showParameters; /* of the open SHOW request */
    ZelUint8 sessionSequenceNumber; /* the session's own use */
    ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirData lirData;
    ZelUint32 lossFraction32; /* 2^-32 units, 0xFFFFFFFF at or above 1 */
} ZelRtcpRemoteMember;

typedef struct ZelRtpOutgoingStream {
    ZelRtpHeader header;
    ZelUint32 initialTimestamp;
    ZelUint16 initialSequenceNumber; /* 0 to 32767 */
} ZelRtpOutgoingStream;

/* Local member: the given ssrc, counts and times 0 (recentTime INFINITE), nothing pending. */
ZelRtcpLocalMember *ZelRtcpLocalMemberConstruct(ZelRtcpLocalMember *x, ZelUint32 ssrc, ZelAllocator *allocator);
ZelRtcpLocalMember *ZelRtcpLocalMemberConstructCopy(ZelRtcpLocalMember *x, const ZelRtcpLocalMember *src);
void ZelRtcpLocalMemberDestruct(ZelRtcpLocalMember *x);
/* wallClockTime: nanoseconds since 1970 of the packet's RTP timestamp, or ZEL_TIME_INFINITE. */
void ZelRtcpLocalMemberUpdateFromRtp(ZelRtcpLocalMember *x, const ZelRtpHeader *header, const void *payload,
                                     ZelUint payloadLength, ZelTime wallClockTime, ZelUint32 sampleRate);
ZelBool ZelRtcpLocalMemberPopulateSr(ZelRtcpLocalMember *x, ZelRtcpSr *sr);
ZelBool ZelRtcpLocalMemberPopulateRr(ZelRtcpLocalMember *x, ZelRtcpRr *rr);
/* chunk is a constructed chunk; it becomes this source's. */
ZelBool ZelRtcpLocalMemberGetSdesChunk(const ZelRtcpLocalMember *x, ZelRtcpSdesChunk *chunk);
ZelBool ZelRtcpLocalMemberGetMinimalSdesChunk(const ZelRtcpLocalMember *x, ZelRtcpSdesChunk *chunk);
/* Nanoseconds, or ZEL_TIME_INFINITE. */
ZelInt64 ZelRtcpLocalMemberCalculateRoundTripTime(const ZelRtcpLocalMember *x, ZelUint32 lastSr, ZelUint32 delaySinceLastSr);

ZelRtcpRemoteMember *ZelRtcpRemoteMemberConstruct(ZelRtcpRemoteMember *x, ZelUint32 ssrc, ZelUint32 sampleRate,
                                                  ZelAllocator *allocator);
ZelRtcpRemoteMember *ZelRtcpRemoteMemberConstructCopy(ZelRtcpRemoteMember *x, const ZelRtcpRemoteMember *src);
void ZelRtcpRemoteMemberDestruct(ZelRtcpRemoteMember *x);
ZelBool ZelRtcpRemoteMemberUpdateFromRtp(ZelRtcpRemoteMember *x, const ZelRtpHeader *header, const void *payload,
                                         ZelUint32 sampleRate);
ZelBool ZelRtcpRemoteMemberPopulateReportBlock(ZelRtcpRemoteMember *x, ZelRtcpReportBlock *block);
void ZelRtcpRemoteMemberUpdateRoundTripTime(ZelRtcpRemoteMember *x, ZelInt64 roundTripTime);
/* changed: whether a different CNAME was replaced; oldCname (with changed) receives it. */
ZelBool ZelRtcpRemoteMemberSetCname(ZelRtcpRemoteMember *x, const char *cname, ZelBool *changed, ZelString *oldCname);

ZelRtpOutgoingStream *ZelRtpOutgoingStreamConstruct(ZelRtpOutgoingStream *x, ZelAllocator *allocator);
void ZelRtpOutgoingStreamDestruct(ZelRtpOutgoingStream *x);
ZelBool ZelRtpOutgoingStreamSetSsrc(ZelRtpOutgoingStream *x, ZelUint32 value, ZelUint32 mask);

#ifdef __cplusplus
}
#endif

#endif
