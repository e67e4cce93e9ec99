// ZelAba: automatic bandwidth adjustment. One record per client media session serves two roles.
// As receiver it measures the path from the remote sender (delay differences and loss events of
// the packets that carry the TFRC and session-sequence extensions), runs the bandwidth algorithm
// about once per round-trip time (at most every 0.5 s, and at once after a new loss event) and
// hands the result with its measurements to the owner's feedback callback, which sends the ABA
// feedback. As sender it turns each ABA feedback it receives into its own estimate and the
// round-trip time. The send path draws session sequence numbers and reads the round-trip time
// from it. All members are guarded by the record's mutex; the callback runs outside it.
#ifndef ZEL_MEDIAPAYLOAD_ABA_H
#define ZEL_MEDIAPAYLOAD_ABA_H

#include "MediaPayload/ZelDelayDiffTracker.h"
#include "MediaPayload/ZelLossEventTracker.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Rtp/ZelRtcpPacket.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A bandwidth not yet estimated. */
#define ZEL_ABA_BandwidthUnset 0xFFFFFFFFu

/* The bandwidth decision, congestion or not, from the measured rate and the delay differences. */
typedef struct ZelAbaAlgorithm {
    ZelUint32 sampleCount;
    ZelTime lastDecisionTime;
    ZelBool lastWasNoCongestion;
    ZelTime congestionThreshold;
    ZelTime noCongestionUpperBound;
    ZelTime noCongestionLowerBound;
    ZelUint64 avgLongTermBandwidth;
    ZelUint32 growthPercent;
    ZelTime lastSampleTime;
} ZelAbaAlgorithm;

ZelAbaAlgorithm *ZelAbaAlgorithmConstruct(ZelAbaAlgorithm *a);
void ZelAbaAlgorithmDestruct(ZelAbaAlgorithm *a);
void ZelAbaAlgorithmReset(ZelAbaAlgorithm *a);
/* Measured bandwidth m and old bandwidth o (bps), role NULL or "sender", sample time, average
   delay and arrival differences (ns), loss event rate (times 2^32). True when a decision is
   reported; *newBandwidth is then the decision (it may be written without one). */
ZelBool ZelAbaAlgorithmCalculateBandwidth(ZelAbaAlgorithm *a, ZelUint32 measured, ZelUint32 old, const char *name,
                                          ZelUint32 *newBandwidth, const char *role, ZelTime sampleTime, ZelInt64 avgDelayDiff,
                                          ZelInt64 avgArrivalDiff, ZelUint32 lossEventRate);

/* Sends the ABA feedback: owner, echoed send time (us), 0, measured receive bandwidth, loss event
   rate, the receiver's bandwidth, average delay difference (us), average arrival difference (us),
   feedback version. */
typedef void (*ZelAbaFeedbackCallback)(void *owner, ZelUint32 sendTime, ZelUint32 zero, ZelUint32 measured, ZelUint32 lossEventRate,
                                       ZelUint32 receiverBandwidth, ZelInt32 avgDelayDiff, ZelUint32 avgArrivalDiff,
                                       ZelInt32 feedbackVersion);

/* The TFRC extension's values as the receiver's property holds them. */
typedef struct ZelAbaTfrc {
    ZelUint32 roundTripTime; /* us */
    ZelUint32 sendTime;      /* us */
} ZelAbaTfrc;

typedef struct ZelAba {
    ZelAllocator *allocator;
    ZelMutex mutex; /* recursive */
    ZelUint32 senderBandwidth;
    ZelUint32 receiverBandwidth;
    ZelBool senderEnabled;
    ZelBool receiverEnabled;
    ZelTime lastFeedbackTime;
    ZelDelayDiffTracker delayDiffTracker;
    ZelAbaAlgorithm receiverAlgorithm;
    ZelAbaAlgorithm senderAlgorithm;
    ZelUint32 roundTripTime; /* us; 0 when it did not fit in 24 bits */
    ZelUint32 sessionSequence;
    ZelBool receiverStarted;
    ZelLossEventTracker lossEventTracker;
    ZelTime warmupStart;
    ZelBool warmup;
    ZelInt32 feedbackVersion;
    ZelBool useRemoteRate;
    ZelString name;
    ZelAbaFeedbackCallback feedbackCallback;
    void *owner;
} ZelAba;

/* NULL when something cannot be made (nothing held). */
ZelAba *ZelAbaConstruct(ZelAba *aba, ZelAbaFeedbackCallback feedbackCallback, const char *name, void *owner, ZelAllocator *allocator);
void ZelAbaDestruct(ZelAba *aba);
ZelBool ZelAbaReset(ZelAba *aba);
/* A received packet with the TFRC property: its session sequence number or NULL, arrival time,
   the measured receive bandwidth, the time the system received it
   (ZEL_DELAY_DIFF_TRACKER_NoTime when not known), the connection id and the media type
   (0 audio, 1 video, 2 application). */
void ZelAbaRtpPacketReceived(ZelAba *aba, const ZelAbaTfrc *tfrc, const ZelUint32 *sessionSequence, ZelTime arrival,
                             ZelUint32 measured, ZelTime systemReceiveTime, ZelUint connectionId, ZelUint mediaType);
ZelBool ZelAbaFeedbackReceived(ZelAba *aba, const ZelRtcpPsfbAfbAbafb *feedback);
ZelBool ZelAbaOldFeedbackReceived(ZelAba *aba, const ZelRtcpRtpfbAbafb *feedback);
/* The next session sequence number (24-bit, wrapping to 0) and the round-trip time, for the send path. */
ZelUint32 ZelAbaNextSessionSequence(ZelAba *aba);
ZelUint32 ZelAbaGetRoundTripTime(ZelAba *aba);

#ifdef __cplusplus
}
#endif

#endif
