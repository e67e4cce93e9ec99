/*
 * Estimates usable bandwidth from delay, arrival and loss measurements, separately for the
 * receiving and the sending side. Arriving packets feed the loss and delay trackers; after a
 * warm-up, the receiver's algorithm works out a rate that is reported through the feedback
 * callback. Incoming feedback runs the sender's algorithm on the reported figures or, if so
 * configured, its rate is adopted as it is. One recursive mutex guards the state both sides share,
 * and it is released before the callback is called.
 */
#include "MediaPayload/ZelAba.h"

#include <algorithm>

#include "MediaPayload/ZelMediaPayload.h"
#include "Os/ZelLog.h"

#define ZEL_FILE_ "MediaPayload/ZelAba"
#define ZEL_ALGORITHM_FILE_ "MediaPayload/ZelAbaAlgorithm"

namespace {

// In nanoseconds, as are the other ZelTime values here: half a second between decisions, and also
// the longest wait between two feedback messages.
constexpr ZelTime kDecisionGap = 500000000;
constexpr ZelTime kShortestElapsed = 4882812; // 20 s / 4096
// Bandwidths are in bits per second; both directions start from 100 Mbit/s until a decision
// changes that.
constexpr ZelUint32 kStartBandwidth = 100000000;
constexpr ZelUint64 kLeastLongTerm = 250000;
constexpr ZelUint64 kLeastBandwidth = 50000;

// A decided bandwidth saturates below the value that marks a bandwidth as unset.
ZelUint32 Saturate(ZelUint64 v) { return v >= ZEL_ABA_BandwidthUnset ? ZEL_ABA_BandwidthUnset - 1 : static_cast<ZelUint32>(v); }

// The loss for log records: whole part and millionths.
void LossParts(ZelUint32 p, unsigned *whole, unsigned *millionths)
{
    // The loss is a fraction of 2^32, widened to 64 bits so the product fits: 0x80000000 gives
    // 500000, logged as 0.500000.
    const ZelUint64 m = (ZelUint64(p) * 1000000) >> 32;
    *whole = m == 1000000 ? 1 : 0;
    *millionths = m == 1000000 ? 0 : static_cast<unsigned>(m);
}

// Holds the mutex for a scope but can let go early. Unlock clears the pointer, so the destructor
// does not unlock a second time.
struct Locked {
    ZelMutex *m;
    explicit Locked(ZelMutex *mutex) : m(mutex) { ZelMutexLock(m); }
    ~Locked() { Unlock(); }
    void Unlock()
    {
        if (m != nullptr) ZelMutexUnlock(m);
        m = nullptr;
    }
};

const char *NameOf(const ZelAba *aba) { return ZelStringCStr(&aba->name); }

// Round-trip time from an echoed send time and the receiver's hold time; 0 when it does not fit
// the 24 bits of the TFRC extension.
void TakeRoundTripTime(ZelAba *aba, ZelUint32 nowUs, ZelUint32 echoed, ZelUint32 hold)
{
    // Unsigned arithmetic survives the wrap of the 32-bit microsecond clock: now 100, echoed
    // 4294967000 and hold 50 give 346. A hold longer than the elapsed time wraps to a huge value,
    // which the next line normally turns into 0.
    const ZelUint32 rtt = nowUs - echoed - hold;
    aba->roundTripTime = rtt <= 0xFFFFFFu ? rtt : 0;
}

// Sets plain fields only, so it can run before the mutex exists.
void Initial(ZelAba *aba)
{
    aba->senderBandwidth = ZEL_ABA_BandwidthUnset;
    aba->receiverBandwidth = ZEL_ABA_BandwidthUnset;
    aba->senderEnabled = true;
    aba->receiverEnabled = true;
    aba->lastFeedbackTime = 0;
    aba->roundTripTime = 0;
    aba->sessionSequence = 0;
    aba->receiverStarted = false;
    aba->warmupStart = 0;
    aba->warmup = true;
    aba->feedbackVersion = 1;
    aba->useRemoteRate = false;
}

} // namespace

extern "C" {

ZelAbaAlgorithm *ZelAbaAlgorithmConstruct(ZelAbaAlgorithm *a)
{
    a->sampleCount = 0;
    a->lastDecisionTime = 0;
    a->lastWasNoCongestion = false;
    // Average delay difference in nanoseconds: above 20 ms is congestion, strictly between -10 and
    // 10 ms is none, and anything else leads to no decision.
    a->congestionThreshold = 20000000;
    a->noCongestionUpperBound = 10000000;
    a->noCongestionLowerBound = 10000000;
    a->avgLongTermBandwidth = 0;
    a->growthPercent = 110;
    a->lastSampleTime = 0;
    return a;
}

void ZelAbaAlgorithmDestruct(ZelAbaAlgorithm *a)
{
    a->sampleCount = 0;
    a->lastDecisionTime = 0;
    a->lastSampleTime = 0;
}

// Clears the history but leaves the thresholds and lastWasNoCongestion as they are.
void ZelAbaAlgorithmReset(ZelAbaAlgorithm *a)
{
    a->sampleCount = 0;
    a->lastDecisionTime = 0;
    a->avgLongTermBandwidth = 0;
    a->growthPercent = 110;
    a->lastSampleTime = 0;
}

// Returns true only when a new rate is decided. The sample count and long-term average are updated
// either way, and *newBandwidth may be written even on false, so callers must go by the result.
ZelBool ZelAbaAlgorithmCalculateBandwidth(ZelAbaAlgorithm *a, ZelUint32 measured, ZelUint32 old, const char *name,
                                          ZelUint32 *newBandwidth, const char *role, ZelTime sampleTime, ZelInt64 avgDelayDiff,
                                          ZelInt64 avgArrivalDiff, ZelUint32 lossEventRate)
{
    const ZelUint64 m = measured, o = old;
    unsigned lossWhole, lossMillionths;
    LossParts(lossEventRate, &lossWhole, &lossMillionths);
    const char *label = name != nullptr ? name : "";
    const char *space = role != nullptr ? " " : "";
    const char *roleText = role != nullptr ? role : "";
    const ZelInt level = role != nullptr ? ZEL_LOGLEVEL_INFO : ZEL_LOGLEVEL_DEBUG;

    ZelTime elapsed = sampleTime - a->lastSampleTime;
    if (elapsed <= 0) elapsed = kShortestElapsed;
    ++a->sampleCount;
    // The first nine samples are averaged by halving, to settle quickly: from 0, samples of
    // 1000000 give 500000, then 750000.
    if (a->sampleCount <= 9) {
        a->avgLongTermBandwidth = (a->avgLongTermBandwidth + m) / 2;
    } else {
        // Weights the average over about 20 seconds whatever the sample spacing: 100 ms apart
        // gives n = 200, so a sample counts for 1/200. The limits are 2 and 4096.
        ZelUint64 n = elapsed < kShortestElapsed ? 4096 : ZelUint64(20 * ZEL_NSECS_PER_SEC / elapsed);
        if (n < 2) n = 2;
        // After a no-congestion decision the sample counts as 120% of the measured rate, but no
        // more than the old one: measured 1000000 and old 1100000 give 1100000.
        const ZelUint64 x = a->lastWasNoCongestion ? std::min(m * 120 / 100, o) : m;
        a->avgLongTermBandwidth = static_cast<ZelUint64>(
            ((unsigned __int128)(n - 1) * a->avgLongTermBandwidth + n / 2 + x) / n);
    }
    if (a->avgLongTermBandwidth < kLeastLongTerm) a->avgLongTermBandwidth = kLeastLongTerm;
    a->lastSampleTime = sampleTime;
    if (avgArrivalDiff > ZEL_NSECS_PER_SEC) avgArrivalDiff = ZEL_NSECS_PER_SEC;

    if (avgDelayDiff > a->congestionThreshold) {
        // Guards the division below; one second in its place yields a small cut.
        if (avgArrivalDiff == 0) {
            ZEL_LOG_ERROR(zelAbaAlgorithmLogCategory, ZEL_ALGORITHM_FILE_,
                          "average_arrival_difference is zero!!! Error in the ABA feedback message.");
            avgArrivalDiff = ZEL_NSECS_PER_SEC;
        }
        // The cut in percent is 110 times delay over arrival difference, held within 5 to 25: 30
        // ms over 200 ms gives 16, so a base of 1000000 drops to 840000.
        ZelInt64 r = static_cast<ZelInt64>((__int128)avgDelayDiff * 110 / avgArrivalDiff);
        r = std::clamp<ZelInt64>(r, 5, 25);
        const ZelUint64 base = std::min(o, m);
        ZelUint64 value = base - ZelUint64(r) * base / 100;
        if (value < kLeastBandwidth) value = kLeastBandwidth;
        *newBandwidth = Saturate(value);
        // A further cut must wait out the gap, so that the last one can take effect, but the first
        // sign of congestion after a no-congestion decision acts at once.
        if (!a->lastWasNoCongestion && sampleTime - a->lastDecisionTime <= kDecisionGap) return false;
        ZEL_LOG(level, zelAbaAlgorithmLogCategory, ZEL_ALGORITHM_FILE_,
                "[%s %s%s]: Congestion : sample %u, avgDD %d ms, measured BW %u bps, old BW %u bps, loss rate %u.%06u: new BW %u "
                "bps, bw lowered by %d percent",
                label, space, roleText, a->sampleCount, static_cast<int>(avgDelayDiff / 1000000), measured, old, lossWhole,
                lossMillionths, *newBandwidth, static_cast<int>(r));
        a->lastDecisionTime = sampleTime;
        a->lastWasNoCongestion = false;
        return true;
    }
    if (avgDelayDiff >= a->noCongestionUpperBound || avgDelayDiff <= -a->noCongestionLowerBound) return false;

    const ZelUint64 hi = std::max(m, o);
    // Done before the gap check, so a high measurement lifts the average even when no decision
    // follows.
    if (a->avgLongTermBandwidth < m) a->avgLongTermBandwidth = m;
    if (sampleTime - a->lastDecisionTime <= kDecisionGap) return false;
    ZelUint64 value;
    // With the long-term average close to the old rate there is no known room above it, so the
    // rate probes upward; otherwise it recovers toward that average.
    const bool probing = a->avgLongTermBandwidth <= o + 10000;
    if (probing) {
        const ZelUint64 g = a->growthPercent;
        // Takes 110% of the smaller rate. With both at 1000000 the result is 1100000. With only
        // 500000 measured it stays at 1000000, so a rate that is not being used does not grow.
        const ZelUint64 growth = g * o / 100 <= g * m / 100 ? g * o : g * m;
        const ZelUint64 cap = std::min(o + 200000, std::max(hi + 10000, growth / 100));
        value = std::min(cap, std::max((m * 120 + 50) / 100, o));
    } else {
        // Closes a quarter of the distance but rises by at least 10000: old 1000000 and average
        // 3000000 give 1500000, if the measured rate is no higher than that allows.
        value = std::max(hi + 10000, o + (a->avgLongTermBandwidth - o) / 4);
    }
    *newBandwidth = Saturate(value);
    if (*newBandwidth != old)
        ZEL_LOG(level, zelAbaAlgorithmLogCategory, ZEL_ALGORITHM_FILE_,
                "[%s %s%s]: No congestion : sample %u, avgDD %d ms, measured BW %u bps, old BW %u bps, loss rate %u.%06u: new BW "
                "%u bps, avgLongTermBandwidth %d bps, %s ",
                label, space, roleText, a->sampleCount, static_cast<int>(avgDelayDiff / 1000000), measured, old, lossWhole,
                lossMillionths, *newBandwidth, static_cast<int>(a->avgLongTermBandwidth), probing ? "probing" : "recovery");
    // Recorded even when the rate came out unchanged, so the gap restarts then too.
    a->lastDecisionTime = sampleTime;
    a->lastWasNoCongestion = true;
    return true;
}

// On failure, destructs the name and mutex if already built and returns null. A null name becomes
// an empty one; the owner is only stored and passed to the callback.
ZelAba *ZelAbaConstruct(ZelAba *aba, ZelAbaFeedbackCallback feedbackCallback, const char *name, void *owner, ZelAllocator *allocator)
{
    aba->allocator = allocator;
    aba->feedbackCallback = feedbackCallback;
    aba->owner = owner;
    Initial(aba);
    if (ZelMutexConstruct(&aba->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    ZelAbaAlgorithmConstruct(&aba->receiverAlgorithm);
    ZelAbaAlgorithmConstruct(&aba->senderAlgorithm);
    ZelLossEventTrackerConstruct(&aba->lossEventTracker);
    if (ZelStringConstructCStr(&aba->name, name != nullptr ? name : "", allocator) == nullptr) {
        ZelMutexDestruct(&aba->mutex);
        return nullptr;
    }
    if (ZelDelayDiffTrackerConstruct(&aba->delayDiffTracker, allocator) == nullptr) {
        ZelStringDestruct(&aba->name);
        ZelMutexDestruct(&aba->mutex);
        return nullptr;
    }
    return aba;
}

// Takes no lock and destroys the mutex first, so no other call on this object may be running or
// follow.
void ZelAbaDestruct(ZelAba *aba)
{
    ZelMutexDestruct(&aba->mutex);
    ZelDelayDiffTrackerDestruct(&aba->delayDiffTracker);
    ZelStringDestruct(&aba->name);
    ZelLossEventTrackerDestruct(&aba->lossEventTracker);
    ZelAbaAlgorithmDestruct(&aba->receiverAlgorithm);
    ZelAbaAlgorithmDestruct(&aba->senderAlgorithm);
    aba->senderBandwidth = ZEL_ABA_BandwidthUnset;
    aba->receiverBandwidth = ZEL_ABA_BandwidthUnset;
    aba->senderEnabled = false;
    aba->receiverEnabled = false;
    aba->receiverStarted = false;
    aba->warmup = true;
    aba->warmupStart = 0;
    aba->lastFeedbackTime = 0;
    aba->roundTripTime = 0;
}

// Starts a new warm-up and clears both directions, but keeps the enabled flags, feedbackVersion
// and useRemoteRate.
ZelBool ZelAbaReset(ZelAba *aba)
{
    Locked lock(&aba->mutex);
    aba->warmupStart = 0;
    aba->warmup = true;
    aba->senderBandwidth = ZEL_ABA_BandwidthUnset;
    aba->receiverBandwidth = ZEL_ABA_BandwidthUnset;
    aba->lastFeedbackTime = 0;
    aba->sessionSequence = 0;
    aba->roundTripTime = 0;
    aba->receiverStarted = false;
    ZelAbaAlgorithmReset(&aba->receiverAlgorithm);
    ZelAbaAlgorithmReset(&aba->senderAlgorithm);
    ZelDelayDiffTrackerReset(&aba->delayDiffTracker);
    ZelLossEventTrackerReset(&aba->lossEventTracker);
    return true;
}

void ZelAbaRtpPacketReceived(ZelAba *aba, const ZelAbaTfrc *tfrc, const ZelUint32 *sessionSequence, ZelTime arrival,
                             ZelUint32 measured, ZelTime systemReceiveTime, ZelUint connectionId, ZelUint mediaType)
{
    (void)connectionId;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    const ZelUint32 rtt = tfrc->roundTripTime, s = tfrc->sendTime;
    Locked lock(&aba->mutex);
    ZelBool newLoss = false;
    // Loss is tracked even while the receiver is disabled, so this comes before that check.
    // Sequence numbers are 24 bits wide.
    if (sessionSequence != nullptr)
        ZelLossEventTrackerUpdate(&aba->lossEventTracker, *sessionSequence & 0xFFFFFFu, rtt, arrival, &newLoss);
    if (!aba->receiverEnabled) return;
    // Warm-up lasts one second from the first packet. The delay tracker below is still fed
    // meanwhile; only decisions and feedback wait.
    if (aba->warmup) {
        if (aba->warmupStart == 0) aba->warmupStart = now;
        else if (now - aba->warmupStart >= ZEL_NSECS_PER_SEC) aba->warmup = false;
    }
    ZelDelayDiffTrackerDetectHOLB_(&aba->delayDiffTracker, s, NameOf(aba), arrival, systemReceiveTime,
                                   mediaType < ZEL_DELAY_DIFF_TRACKER_SourceTypes ? mediaType : 0, ZelTime(rtt) * 1000);
    // Feedback goes out about once per round trip, at most half a second apart if packets keep
    // coming: 40000 us gives 40 ms.
    const ZelTime interval = std::min<ZelTime>(ZelTime(rtt) * 1000, kDecisionGap);
    if (aba->warmup) return;
    const ZelInt64 avgDelayDiff = aba->delayDiffTracker.avgDelayDiff;
    const ZelInt64 avgArrivalDiff = aba->delayDiffTracker.avgArrivalDiff;
    // The clock was read before the lock was taken, so another thread may have stored a later
    // time; the difference is kept from going negative.
    const ZelTime since = std::max<ZelTime>(now - aba->lastFeedbackTime, 0);
    // A new loss is reported without waiting for the interval.
    if (!newLoss && since <= interval) return;
    const ZelUint32 p = ZelLossEventTrackerGetLossEventRate(&aba->lossEventTracker);
    if (aba->receiverBandwidth == ZEL_ABA_BandwidthUnset) aba->receiverBandwidth = kStartBandwidth;
    aba->lastFeedbackTime = now;
    const ZelUint32 old = aba->receiverStarted ? aba->receiverBandwidth : kStartBandwidth;
    ZelUint32 value = 0;
    const bool decided = ZelAbaAlgorithmCalculateBandwidth(&aba->receiverAlgorithm, measured, old, NameOf(aba), &value, nullptr,
                                                           arrival, avgDelayDiff, avgArrivalDiff, p);
    aba->receiverStarted = true;
    if (decided) aba->receiverBandwidth = value;
    // Copied under the lock, because the callback runs after it is released and another thread may
    // then change these fields.
    const ZelUint32 receiverBandwidth = aba->receiverBandwidth;
    const ZelInt32 version = aba->feedbackVersion;
    lock.Unlock();
    // Below 1000 ns the value becomes 0 us in the message, and ZelAbaFeedbackReceived makes no
    // decision on such feedback.
    if (avgArrivalDiff < 1000)
        ZEL_LOG_ERROR(zelAbaLogCategory, ZEL_FILE_, "The arrivalDifference is < 1 us (%lld ns) in the feedback message being sent",
                      static_cast<long long>(avgArrivalDiff));
    if (aba->feedbackCallback != nullptr)
        aba->feedbackCallback(aba->owner, s, 0, measured, p, receiverBandwidth, static_cast<ZelInt32>(avgDelayDiff / 1000),
                              static_cast<ZelUint32>(avgArrivalDiff / 1000), version);
}

ZelBool ZelAbaFeedbackReceived(ZelAba *aba, const ZelRtcpPsfbAfbAbafb *feedback)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    Locked lock(&aba->mutex);
    if (aba->senderBandwidth == ZEL_ABA_BandwidthUnset) aba->senderBandwidth = kStartBandwidth;
    // Taken before the arrival check, so feedback that is otherwise not used still updates the
    // round-trip time.
    TakeRoundTripTime(aba, static_cast<ZelUint32>(now / 1000), feedback->ts, ZelRtcpPsfbAfbAbafbGetDelay(feedback));
    if (feedback->avgArrivalDiff == 0) {
        ZEL_LOG_ERROR(zelAbaLogCategory, ZEL_FILE_, "The average_arrival_difference is zero; not using the ABA feedback");
        return true;
    }
    const ZelUint32 old = aba->senderBandwidth;
    ZelUint32 value = old;
    // The message carries microseconds; widening before the multiplication keeps the nanoseconds
    // from overflowing 32 bits. Passing a role also raises the log level from debug to info.
    const bool decided = ZelAbaAlgorithmCalculateBandwidth(&aba->senderAlgorithm, feedback->rate, old, NameOf(aba), &value, "sender", now,
                                                           ZelInt64(feedback->avgDelayDiff) * 1000,
                                                           ZelInt64(feedback->avgArrivalDiff) * 1000, feedback->loss);
    if (decided)
        ZEL_LOG_DEBUG(zelAbaLogCategory, ZEL_FILE_,
                      "[%s]: ABA recL delDif %d us, arrDf %u us, rec rate %u, recABA rate %u, plocal ABArate %u, local ABArate %u (unchng)",
                      NameOf(aba), feedback->avgDelayDiff, feedback->avgArrivalDiff, feedback->rate, feedback->abaRate, old, value);
    else
        ZEL_LOG_DEBUG(zelAbaLogCategory, ZEL_FILE_,
                      "[%s]: ABA rec0 delDif %d us, arrDf %u us, rec rate %u, recvABA rate %u  plocal ABArate %u  local ABArate %u "
                      "(unchng)",
                      NameOf(aba), feedback->avgDelayDiff, feedback->avgArrivalDiff, feedback->rate, feedback->abaRate, old, old);
    // The remote rate wins even over a local decision, but the algorithm has run by then, so its
    // history stays current.
    if (aba->useRemoteRate) aba->senderBandwidth = feedback->abaRate;
    else if (decided) aba->senderBandwidth = value;
    return true;
}

// Adopts the reported rate directly, whatever useRemoteRate says, and leaves the sender's
// algorithm untouched.
ZelBool ZelAbaOldFeedbackReceived(ZelAba *aba, const ZelRtcpRtpfbAbafb *feedback)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    Locked lock(&aba->mutex);
    TakeRoundTripTime(aba, static_cast<ZelUint32>(now / 1000), feedback->ts, ZelRtcpRtpfbAbafbGetDelay(feedback));
    ZEL_LOG_DEBUG(zelAbaLogCategory, ZEL_FILE_, "[%s]: Old ABA Feedback received with bandwidth %u", NameOf(aba), feedback->abaRate);
    aba->senderBandwidth = feedback->abaRate;
    return true;
}

ZelUint32 ZelAbaNextSessionSequence(ZelAba *aba)
{
    Locked lock(&aba->mutex);
    // The first number after construction or a reset is 1, and 0xFFFFFF is followed by 0, matching
    // the 24-bit mask used on receipt.
    aba->sessionSequence = (aba->sessionSequence + 1) & 0xFFFFFFu;
    return aba->sessionSequence;
}

// In microseconds; 0 means either no feedback yet or a last result that did not fit.
ZelUint32 ZelAbaGetRoundTripTime(ZelAba *aba)
{
    Locked lock(&aba->mutex);
    return aba->roundTripTime;
}

} // extern "C"
