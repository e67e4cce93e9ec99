/*
 * Keeps the RTP and RTCP bookkeeping of a session's members and turns it into report fields. For a
 * local member, outgoing packets update the counters and a triple of RTP time, NTP time and
 * monotonic time, from which a sender report extrapolates its timestamps; the reports sent are
 * remembered so that a peer's answer yields a round-trip time. For a remote member, arriving
 * packets update sequence, loss and jitter state, which a report block then reads and closes for
 * the interval. Each side sets a flag on traffic and clears it on a completed report, so sender
 * reports and report blocks are refused until new packets pass. ZEL_TIME_INFINITE marks a time
 * that is not known yet. The outgoing stream stands apart and supplies random starting values for
 * an RTP header.
 */
#include "Rtp/ZelRtcpMemberData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Rtp/ZelRtpModule.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"

namespace {

#define ZEL_MEMBER_FILE "Rtp/ZelRtcpMemberData"

// Copy builds the text in a raw slot, while Assign needs a slot whose text is already constructed.
// The table relies on that difference, and on Destroy to release the text.
struct LirTraits {
    using Type = ZelRtcpRemoteMemberLirData;
    static bool Copy(ZelRtcpRemoteMemberLirData *slot, const ZelRtcpRemoteMemberLirData *src)
    {
        slot->value = src->value;
        slot->first = src->first;
        slot->second = src->second;
        return ZelStringConstructCopy(&slot->text, &src->text) != nullptr;
    }
    static bool Assign(ZelRtcpRemoteMemberLirData *x, const ZelRtcpRemoteMemberLirData *src)
    {
        x->value = src->value;
        x->first = src->first;
        x->second = src->second;
        return ZelStringAssign(&x->text, &src->text) != nullptr;
    }
    static void Destroy(ZelRtcpRemoteMemberLirData *x) { ZelStringDestruct(&x->text); }
};

constexpr ZelUint64 kNtpEpochOffset = 2208988800ull; // seconds from 1900 to 1970

// elapsed nanoseconds x 2^32 / 10^9 without overflow.
ZelInt64 NanosToNtp(ZelInt64 elapsed)
{
    // 10^9 is 2^9 x 1953125, so the factor reduces to 2^23 / 1953125. Dividing first and scaling
    // the remainder separately keeps the products small: one second gives 512 x 2^23 = 2^32.
    return (elapsed / 1953125) * (ZelInt64(1) << 23) + ((elapsed % 1953125) * (ZelInt64(1) << 23)) / 1953125;
}
// NTP units (2^-32 s) to nanoseconds, as value x 10^9 / 2^32.
ZelInt64 NtpToNanos(ZelInt64 ntp)
{
    // The same reduced factor the other way round, with the low 23 bits scaled apart: half a
    // second, 2^31, gives 256 x 1953125 = 500000000.
    return (ntp >> 23) * 1953125 + (((ntp & ((ZelInt64(1) << 23) - 1)) * 1953125) >> 23);
}
ZelUint64 WallToNtp(ZelTime wall)
{
    // NTP seconds are 32 bits wide, so the sum is taken modulo 2^32.
    const ZelUint64 seconds = (ZelUint64(wall / ZEL_NSECS_PER_SEC) + kNtpEpochOffset) & 0xFFFFFFFFull;
    // The remainder is below 10^9, so it still fits in 64 bits after the shift by 32. Half a
    // second becomes 0x80000000.
    const ZelUint64 fraction = (ZelUint64(wall % ZEL_NSECS_PER_SEC) << 32) / ZelUint64(ZEL_NSECS_PER_SEC);
    return seconds << 32 | fraction;
}
// RTP clock ticks in an elapsed time.
ZelUint32 Ticks(ZelInt64 elapsed, ZelUint32 rate)
{
    // Whole seconds and the rest are scaled separately so that long times do not overflow. 20 ms
    // at 48000 gives 960. The cast wraps modulo 2^32, just as RTP timestamps do.
    return ZelUint32((elapsed / ZEL_NSECS_PER_SEC) * rate + ((elapsed % ZEL_NSECS_PER_SEC) * ZelInt64(rate)) / ZEL_NSECS_PER_SEC);
}

// An NTP time as nanoseconds since 1970 and as local-time text, for the DEBUG records.
void NtpText(ZelUint64 ntp, ZelInt64 *nanos, char *text, std::size_t size)
{
    *nanos = (ZelInt64(ntp >> 32) - ZelInt64(kNtpEpochOffset)) * ZEL_NSECS_PER_SEC + NtpToNanos(ZelInt64(ntp & 0xFFFFFFFFu));
    const std::time_t seconds = std::time_t(*nanos / ZEL_NSECS_PER_SEC);
    std::tm local;
    // strftime leaves the buffer's contents unspecified when it returns 0, so the text is ended
    // here before a log call prints it.
    if (localtime_r(&seconds, &local) == nullptr || std::strftime(text, size, "%Y-%m-%d %H:%M:%S", &local) == 0) text[0] = '\0';
}

// Hands the pending extension to a report and empties the source, so that it goes out once. RTCP
// lengths are counted in 32-bit words, hence the multiple of 4. The source is emptied only after
// the copy succeeds; on failure it stays pending. An empty extension passes too.
bool MoveExtension(ZelString *extension, ZelString *into)
{
    if (extension->size % 4 != 0) return false;
    if (ZelStringAssign(into, extension) == nullptr) return false;
    ZelStringAssignCStr(extension, "");
    return true;
}

} // namespace

// Keys are copied as plain values; the table's entries go through LirTraits because they own a
// string.
ZEL_UNORDERED_DEFINE(ZelUint, ZelRtcpRemoteMemberLirData, ::zel::PlainTraits<ZelUint>, LirTraits, "Rtp/ZelRtcpMemberData")

extern "C" {

/* ---- Local member ----------------------------------------------------------------------- */

ZelRtcpLocalMember *ZelRtcpLocalMemberConstruct(ZelRtcpLocalMember *x, ZelUint32 ssrc, ZelAllocator *allocator)
{
    x->ssrc = ssrc;
    x->sampleRate = x->packetCount = x->octetCount = 0;
    x->recentNtp = 0;
    x->recentRtp = 0;
    // Says that no packet has come with a wall-clock time yet, so there is no NTP time to
    // extrapolate from.
    x->recentTime = ZEL_TIME_INFINITE;
    // An infinite time marks an unused slot, which the round-trip search skips whatever NTP value
    // it holds.
    for (ZelUint i = 0; i < 8; ++i) x->sentSrNtp[i] = 0, x->sentSrTime[i] = ZEL_TIME_INFINITE;
    x->sentSrNext = 0;
    ZelVector_ZelRtcpSdesItemConstruct(&x->sdesItems, allocator);
    ZelStringConstructDefault(&x->byeReason, allocator);
    ZelStringConstructDefault(&x->profileExtension, allocator);
    x->sentRtpSinceReport = x->byePending = false;
    return x;
}

ZelRtcpLocalMember *ZelRtcpLocalMemberConstructCopy(ZelRtcpLocalMember *x, const ZelRtcpLocalMember *src)
{
    // The owning fields come first, and each failure destroys those already built, in reverse
    // order. The plain fields follow once nothing can fail, so a null result leaves nothing to
    // destruct.
    if (ZelVector_ZelRtcpSdesItemConstructCopy(&x->sdesItems, &src->sdesItems) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&x->byeReason, &src->byeReason) == nullptr) {
        ZelVector_ZelRtcpSdesItemDestruct(&x->sdesItems);
        return nullptr;
    }
    if (ZelStringConstructCopy(&x->profileExtension, &src->profileExtension) == nullptr) {
        ZelStringDestruct(&x->byeReason);
        ZelVector_ZelRtcpSdesItemDestruct(&x->sdesItems);
        return nullptr;
    }
    x->ssrc = src->ssrc;
    x->sampleRate = src->sampleRate;
    x->packetCount = src->packetCount;
    x->octetCount = src->octetCount;
    x->recentNtp = src->recentNtp;
    x->recentRtp = src->recentRtp;
    x->recentTime = src->recentTime;
    // With the remembered reports, the copy can also match answers to reports its source has sent.
    for (ZelUint i = 0; i < 8; ++i) x->sentSrNtp[i] = src->sentSrNtp[i], x->sentSrTime[i] = src->sentSrTime[i];
    x->sentSrNext = src->sentSrNext;
    x->sentRtpSinceReport = src->sentRtpSinceReport;
    x->byePending = src->byePending;
    return x;
}

void ZelRtcpLocalMemberDestruct(ZelRtcpLocalMember *x)
{
    ZelStringDestruct(&x->profileExtension);
    ZelStringDestruct(&x->byeReason);
    ZelVector_ZelRtcpSdesItemDestruct(&x->sdesItems);
}

void ZelRtcpLocalMemberUpdateFromRtp(ZelRtcpLocalMember *x, const ZelRtpHeader *header, const void *, ZelUint payloadLength,
                                     ZelTime wallClockTime, ZelUint32 sampleRate)
{
    // A rate of 0 means unknown and keeps the last known rate; it is an error only when there has
    // been none.
    if (sampleRate != 0) x->sampleRate = sampleRate;
    else if (x->sampleRate == 0)
        ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_MEMBER_FILE, "Sending RTP for a packet with sample rate 0");
    // RTP time, monotonic time and NTP time are taken together for the same packet, because a
    // sender report adds one elapsed time to all of them.
    if (wallClockTime != ZEL_TIME_INFINITE) {
        x->recentRtp = header->timestamp;
        x->recentTime = ZelTimeGetCurrentMonotonicTime();
        x->recentNtp = WallToNtp(wallClockTime);
    } else if (x->recentTime == ZEL_TIME_INFINITE) {
        // Without any wall-clock time so far, just the newest RTP timestamp is kept. Once a triple
        // exists, a packet without a time must not touch it, or its RTP and NTP parts would belong
        // to different packets.
        x->recentRtp = header->timestamp;
    }
    ++x->packetCount;
    x->octetCount += payloadLength;
    x->sentRtpSinceReport = true;
}

ZelBool ZelRtcpLocalMemberPopulateSr(ZelRtcpLocalMember *x, ZelRtcpSr *sr)
{
    // No RTP since the last completed sender report means there is nothing to report as a sender.
    if (!x->sentRtpSinceReport) return false;
    sr->ssrc = x->ssrc;
    sr->packetCount = x->packetCount;
    sr->octetCount = x->octetCount;
    if (x->recentTime != ZEL_TIME_INFINITE) {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        // Both clocks advance by the same monotonic interval. Two seconds after the reference
        // packet at rate 8000, NTP grows by 2 x 2^32 and RTP by 16000.
        const ZelInt64 elapsed = now - x->recentTime;
        const ZelUint64 ntpDelta = ZelUint64(NanosToNtp(elapsed));
        const ZelUint32 rtpDelta = Ticks(elapsed, x->sampleRate);
        sr->ntpTimestamp = x->recentNtp + ntpDelta;
        sr->rtpTimestamp = x->recentRtp + rtpDelta;
        // Keeps the middle 32 bits of the NTP time, the form in which a peer's report block
        // returns it. The ring holds the last eight reports, and the ninth overwrites the oldest.
        x->sentSrNtp[x->sentSrNext % 8] = ZelUint32(sr->ntpTimestamp >> 16);
        x->sentSrTime[x->sentSrNext % 8] = now;
        x->sentSrNext = (x->sentSrNext + 1) % 8;
        // The conversion to local-time text is spared when the record would not be written.
        if (ZelLogQuickTest_(ZEL_LOGLEVEL_DEBUG, zelRtcpLogCategory)) {
            ZelInt64 ntpNanos, recentNanos;
            char ntpText[64], recentText[64];
            NtpText(sr->ntpTimestamp, &ntpNanos, ntpText, sizeof ntpText);
            NtpText(x->recentNtp, &recentNanos, recentText, sizeof recentText);
            ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_MEMBER_FILE,
                          "Sending SR for source %lu, NTP=%llu [%lld / \"%s\"], RTP=%lu, recent NTP=%llu [%lld / \"%s\"], recent "
                          "RTP=%lu, elapsed = %lld.%09ld, ntpDelta=%llu / %lx:%08lx, rtpDelta=%lu, sampleRate=%lu",
                          static_cast<unsigned long>(x->ssrc), static_cast<unsigned long long>(sr->ntpTimestamp),
                          static_cast<long long>(ntpNanos), ntpText, static_cast<unsigned long>(sr->rtpTimestamp),
                          static_cast<unsigned long long>(x->recentNtp), static_cast<long long>(recentNanos), recentText,
                          static_cast<unsigned long>(x->recentRtp), static_cast<long long>(elapsed / ZEL_NSECS_PER_SEC),
                          static_cast<long>(elapsed % ZEL_NSECS_PER_SEC), static_cast<unsigned long long>(ntpDelta),
                          static_cast<unsigned long>(ntpDelta >> 32), static_cast<unsigned long>(ntpDelta & 0xFFFFFFFFu),
                          static_cast<unsigned long>(rtpDelta), static_cast<unsigned long>(x->sampleRate));
        }
    } else {
        // An NTP time of 0 says that no wall clock is known. Such a report is not remembered,
        // since a peer's answer to it carries 0, which the round-trip calculation turns away.
        sr->ntpTimestamp = 0;
        sr->rtpTimestamp = x->recentRtp;
        ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_MEMBER_FILE,
                      "Sending SR for source %lu: never associated timestamps.  NTP=%llu, RTP=%lu.",
                      static_cast<unsigned long>(x->ssrc), 0ull, static_cast<unsigned long>(sr->rtpTimestamp));
    }
    // The flag is cleared only after the extension has moved, so after a failure a later call can
    // still produce the report.
    if (!MoveExtension(&x->profileExtension, &sr->profileExtension)) return false;
    x->sentRtpSinceReport = false;
    return true;
}

ZelBool ZelRtcpLocalMemberPopulateRr(ZelRtcpLocalMember *x, ZelRtcpRr *rr)
{
    // Takes the same pending extension as a sender report, so whichever is filled first carries
    // it. The sent-RTP flag is left alone.
    rr->ssrc = x->ssrc;
    return MoveExtension(&x->profileExtension, &rr->profileExtension);
}

ZelBool ZelRtcpLocalMemberGetSdesChunk(const ZelRtcpLocalMember *x, ZelRtcpSdesChunk *chunk)
{
    if (x->sdesItems.begin == x->sdesItems.end) return false;
    chunk->ssrc = x->ssrc;
    return ZelVector_ZelRtcpSdesItemAssign(&chunk->items, &x->sdesItems) != nullptr;
}

ZelBool ZelRtcpLocalMemberGetMinimalSdesChunk(const ZelRtcpLocalMember *x, ZelRtcpSdesChunk *chunk)
{
    // Only the first CNAME is used. The chunk's old items are dropped so that it stands alone, and
    // without a CNAME the chunk is left untouched.
    for (const ZelRtcpSdesItem *i = x->sdesItems.begin; i != x->sdesItems.end; ++i) {
        if (i->type != ZEL_RTCPSDESITEM_TYPE_CNAME) continue;
        chunk->ssrc = x->ssrc;
        ZelVector_ZelRtcpSdesItemClear(&chunk->items);
        return ZelVector_ZelRtcpSdesItemPushBack(&chunk->items, i);
    }
    return false;
}

// Takes lastSr and delaySinceLastSr as a report block carries them, the delay in units of 1/65536
// s. An exact match with a remembered report is preferred; otherwise the full NTP time is rebuilt
// from lastSr and compared with the extrapolated present.
ZelInt64 ZelRtcpLocalMemberCalculateRoundTripTime(const ZelRtcpLocalMember *x, ZelUint32 lastSr, ZelUint32 delaySinceLastSr)
{
    // A 0 in either field gives no usable answer, and without a reference time nothing can be
    // calculated, so the result is infinite, meaning unknown.
    if (lastSr == 0 || delaySinceLastSr == 0 || x->recentTime == ZEL_TIME_INFINITE) return ZEL_TIME_INFINITE;
    // The report it answers, when it is one of the last ones sent: its own monotonic time, less the
    // receiver's delay. A figure below 0 is the receiver's rounding of its delay: no time at all.
    for (ZelUint i = 0; i < 8; ++i) {
        if (x->sentSrTime[i] == ZEL_TIME_INFINITE || x->sentSrNtp[i] != lastSr) continue;
        // Shifting by 16 turns 1/65536 s into NTP units: a delay of 65536 becomes 2^32 and so 10^9
        // ns.
        const ZelInt64 delay = NtpToNanos(ZelInt64(ZelUint64(delaySinceLastSr) << 16));
        const ZelInt64 rtt = ZelTimeGetCurrentMonotonicTime() - x->sentSrTime[i] - delay;
        ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_MEMBER_FILE, "Calculated RTT for stream from member %p: lsr = %lx, dlsr = %lx, rtt=%lld ns",
                      static_cast<const void *>(x), static_cast<unsigned long>(lastSr), static_cast<unsigned long>(delaySinceLastSr),
                      static_cast<long long>(rtt));
        return rtt > 0 ? rtt : 0;
    }
    // lastSr has only the low 16 bits of the seconds, so the upper 16 are borrowed from the recent
    // NTP time.
    const ZelUint32 recentSeconds = ZelUint32(x->recentNtp >> 32);
    ZelUint32 high = (recentSeconds & 0xFFFF0000u) | (lastSr >> 16);
    // The borrowed half is off by one when the low half has wrapped in between. With recent
    // seconds 0x00020001 and 0xFFFF from lastSr, the guess 0x0002FFFF lies 0xFFFE ahead, so
    // 0x10000 comes off and leaves 0x0001FFFF, two seconds earlier.
    const ZelInt32 off = ZelInt32(high - recentSeconds);
    if (off >= 0x8000) high -= 0x10000;
    else if (off < -0x8000) high += 0x10000;
    const ZelUint64 lastSrFull = ZelUint64(high) << 32 | ZelUint64(lastSr & 0xFFFF) << 16;
    // Extrapolates the present on the same NTP scale that the sender reports use, so later steps
    // of the wall clock have no effect.
    const ZelUint64 nowNtp = x->recentNtp + ZelUint64(NanosToNtp(ZelTimeGetCurrentMonotonicTime() - x->recentTime));
    const ZelInt64 rttNtp = ZelInt64(nowNtp - lastSrFull - (ZelUint64(delaySinceLastSr) << 16));
    // The sign is taken off before converting, so that negative values round toward zero like
    // positive ones.
    const ZelInt64 rtt = rttNtp >= 0 ? NtpToNanos(rttNtp) : -NtpToNanos(-rttNtp);
    ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_MEMBER_FILE,
                  "Calculated RTT for stream from member %p: lsr = %lx, dlsr = %lx, lastSrFull=%lx:%08lx, recentNtp=%lx:%08lx, "
                  "nowNtp=%lx:%08lx, rttNtp=%lx:%08lx, rtt=%lld.%09ld",
                  static_cast<const void *>(x), static_cast<unsigned long>(lastSr), static_cast<unsigned long>(delaySinceLastSr),
                  static_cast<unsigned long>(lastSrFull >> 32), static_cast<unsigned long>(lastSrFull & 0xFFFFFFFFu),
                  static_cast<unsigned long>(x->recentNtp >> 32), static_cast<unsigned long>(x->recentNtp & 0xFFFFFFFFu),
                  static_cast<unsigned long>(nowNtp >> 32), static_cast<unsigned long>(nowNtp & 0xFFFFFFFFu),
                  static_cast<unsigned long>(ZelUint64(rttNtp) >> 32), static_cast<unsigned long>(ZelUint64(rttNtp) & 0xFFFFFFFFu),
                  static_cast<long long>(rtt / ZEL_NSECS_PER_SEC), static_cast<long>(std::labs(long(rtt % ZEL_NSECS_PER_SEC))));
    return rtt;
}

/* ---- Remote member ---------------------------------------------------------------------- */

ZelRtcpRemoteMember *ZelRtcpRemoteMemberConstruct(ZelRtcpRemoteMember *x, ZelUint32 ssrc, ZelUint32 sampleRate, ZelAllocator *allocator)
{
    // The table is the one allocation checked here and comes first, so a failure leaves nothing to
    // undo.
    if (ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataConstruct(&x->lirData, ZelUnorderedHashOwnValue, 16, allocator, allocator) == nullptr)
        return nullptr;
    x->ssrc = ssrc;
    x->sampleRate = sampleRate;
    x->lastSrNtp = 0;
    x->lastSrTime = ZEL_TIME_INFINITE;
    // Origin of the arrival clock used for jitter.
    x->createTime = ZelTimeGetCurrentMonotonicTime();
    x->rttEstimate = ZEL_TIME_INFINITE;
    x->cycles = x->baseSeq = x->received = x->expectedPrior = x->receivedPrior = x->transit = x->jitter = 0;
    x->badSeq = ZEL_RTCPMEMBER_NoBadSeq;
    x->maxSeq = 0;
    ZelStringConstructDefault(&x->cname, allocator);
    ZelVector_ZelRtcpPsfbAfbShowParameterConstruct(&x->showParameters, allocator);
    // While hasNackTracker is false, nackTracker is unconstructed storage and must not be read,
    // copied or destructed.
    x->hasNackTracker = x->receivedSinceReport = x->firPending = x->showPending = false;
    x->firSequenceNumber = x->showSequenceNumber = x->sessionSequenceNumber = 0xFF;
    x->lossFraction32 = 0;
    return x;
}

ZelRtcpRemoteMember *ZelRtcpRemoteMemberConstructCopy(ZelRtcpRemoteMember *x, const ZelRtcpRemoteMember *src)
{
    if (ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataConstructCopy(&x->lirData, &src->lirData, nullptr, nullptr) == nullptr)
        return nullptr;
    if (ZelStringConstructCopy(&x->cname, &src->cname) == nullptr) {
        ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataDestruct(&x->lirData);
        return nullptr;
    }
    if (ZelVector_ZelRtcpPsfbAfbShowParameterConstructCopy(&x->showParameters, &src->showParameters) == nullptr) {
        ZelStringDestruct(&x->cname);
        ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataDestruct(&x->lirData);
        return nullptr;
    }
    // The tracker is copied only when the source has one. It is the last step that can fail, so
    // its unwinding covers all three fields built before it.
    if (src->hasNackTracker && ZelNackTrackerConstructCopy(&x->nackTracker, &src->nackTracker) == nullptr) {
        ZelVector_ZelRtcpPsfbAfbShowParameterDestruct(&x->showParameters);
        ZelStringDestruct(&x->cname);
        ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataDestruct(&x->lirData);
        return nullptr;
    }
    x->hasNackTracker = src->hasNackTracker;
    x->ssrc = src->ssrc;
    x->sampleRate = src->sampleRate;
    x->lastSrNtp = src->lastSrNtp;
    x->lastSrTime = src->lastSrTime;
    x->createTime = src->createTime;
    x->rttEstimate = src->rttEstimate;
    x->cycles = src->cycles;
    x->baseSeq = src->baseSeq;
    x->badSeq = src->badSeq;
    x->received = src->received;
    x->expectedPrior = src->expectedPrior;
    x->receivedPrior = src->receivedPrior;
    x->transit = src->transit;
    x->jitter = src->jitter;
    x->maxSeq = src->maxSeq;
    x->receivedSinceReport = src->receivedSinceReport;
    x->firPending = src->firPending;
    x->firSequenceNumber = src->firSequenceNumber;
    x->showPending = src->showPending;
    x->showSequenceNumber = src->showSequenceNumber;
    x->sessionSequenceNumber = src->sessionSequenceNumber;
    x->lossFraction32 = src->lossFraction32;
    return x;
}

void ZelRtcpRemoteMemberDestruct(ZelRtcpRemoteMember *x)
{
    ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataDestruct(&x->lirData);
    ZelVector_ZelRtcpPsfbAfbShowParameterDestruct(&x->showParameters);
    ZelStringDestruct(&x->cname);
    if (x->hasNackTracker) ZelNackTrackerDestruct(&x->nackTracker);
    x->hasNackTracker = false;
}

ZelBool ZelRtcpRemoteMemberUpdateFromRtp(ZelRtcpRemoteMember *x, const ZelRtpHeader *header, const void *, ZelUint32 sampleRate)
{
    const ZelUint16 seq = header->sequenceNumber;
    bool updateJitter = true;
    // Before the first packet there is no highest number to compare with, so the sequence state
    // starts from this one. Jitter is skipped as well, because it needs the transit time of an
    // earlier packet.
    if (x->received == 0 && !x->receivedSinceReport) {
        x->baseSeq = seq;
        x->maxSeq = ZelUint16(seq - 1);
        x->cycles = 0;
        x->badSeq = ZEL_RTCPMEMBER_NoBadSeq;
        x->received = x->expectedPrior = x->receivedPrior = 0;
        updateJitter = false;
        x->maxSeq = seq; // the first packet is in order and never a wrap
    } else {
        // The 16-bit difference is the forward distance across the wrap: from 65535 to 2 it is 3.
        const ZelUint16 delta = ZelUint16(seq - x->maxSeq);
        if (delta < 3000) {
            // Moving forward to a numerically smaller number means the sequence wrapped, so the
            // extended number gains 65536.
            if (seq < x->maxSeq) x->cycles += 65536;
            x->maxSeq = seq;
        } else if (delta <= 65436) {
            // A large jump is believed only when the following number arrives next in line. With
            // 100 as the highest, 20000 just stores 20001; if 20001 then comes, the state restarts
            // there as if the source had begun anew.
            if (seq == x->badSeq) {
                x->baseSeq = seq;
                x->maxSeq = seq;
                x->cycles = 0;
                x->badSeq = ZEL_RTCPMEMBER_NoBadSeq;
                x->received = x->expectedPrior = x->receivedPrior = 0;
                updateJitter = false;
            } else {
                // The mask makes 0 the number expected after 65535.
                x->badSeq = (ZelUint32(seq) + 1) & 0xFFFF;
            }
        }
    }
    ++x->received;
    x->receivedSinceReport = true;
    if (sampleRate != 0) x->sampleRate = sampleRate;
    const ZelInt64 since = ZelTimeGetCurrentMonotonicTime() - x->createTime;
    // Arrival is measured in RTP ticks since createTime. The unknown offset to the sender's clock
    // does no harm, as only differences between transit values are used.
    const ZelUint32 arrival = Ticks(since, x->sampleRate);
    const ZelUint32 transit = arrival - header->timestamp;
    if (updateJitter) {
        const ZelInt32 diff = ZelInt32(transit - x->transit);
        // Widening before the negation avoids overflow for the smallest 32-bit value.
        const ZelUint32 d = ZelUint32(diff < 0 ? -ZelInt64(diff) : diff);
        // jitter is held at 16 times its value so that integer steps keep the fraction; adding 8
        // rounds. From 160 with d = 26 it becomes 160 + 26 - 10 = 176, that is, from 10 to 11.
        x->jitter += d - ((x->jitter + 8) >> 4);
    }
    x->transit = transit;
    // The result is ignored: a number too old for the tracker's window is still a received packet.
    if (x->hasNackTracker) ZelNackTrackerPacketReceived(&x->nackTracker, seq);
    return true;
}

ZelBool ZelRtcpRemoteMemberPopulateReportBlock(ZelRtcpRemoteMember *x, ZelRtcpReportBlock *block)
{
    if (!x->receivedSinceReport) return false;
    const ZelUint32 extendedMax = x->cycles + x->maxSeq;
    // Both ends count, so base 10 and highest 13 expect 4 packets.
    const ZelUint32 expected = extendedMax - x->baseSeq + 1;
    const ZelInt64 expectedInterval = ZelInt64(expected) - ZelInt64(x->expectedPrior);
    const ZelInt64 receivedInterval = ZelInt64(x->received) - ZelInt64(x->receivedPrior);
    // Saving the totals ends this interval; the next report measures its loss from here.
    x->expectedPrior = expected;
    x->receivedPrior = x->received;
    const ZelInt64 lostInterval = expectedInterval - receivedInterval;
    // Repeated and late packets count as received, so an interval can show more received than
    // expected, which is reported as no loss.
    if (expectedInterval == 0 || lostInterval <= 0) {
        block->fractionLost = 0;
        x->lossFraction32 = 0;
    } else {
        // Loss as a fraction of 256: one lost in four gives 64. lossFraction32 holds the same
        // ratio scaled by 2^32, here 0x40000000, and saturates because a full loss would need a
        // 33rd bit.
        block->fractionLost = ZelUint8((lostInterval << 8) / expectedInterval);
        const ZelInt64 f = (lostInterval << 32) / expectedInterval;
        x->lossFraction32 = f > 0xFFFFFFFFll || f < 0 ? 0xFFFFFFFFu : ZelUint32(f);
    }
    ZelInt64 lost = ZelInt64(expected) - ZelInt64(x->received);
    // The field is a signed 24-bit number, so the total is held to that range before masking; -1
    // is written as 0xFFFFFF.
    if (lost < -8388608) lost = -8388608;
    if (lost > 8388607) lost = 8388607;
    block->cumulativeLost = ZelUint32(lost) & 0xFFFFFF;
    block->extendedHighestSeq = extendedMax;
    // Takes off the factor of 16 under which the jitter is accumulated.
    block->jitter = x->jitter >> 4;
    if (x->lastSrTime != ZEL_TIME_INFINITE) {
        // The middle 32 bits of the NTP time from the peer's last sender report, the same form
        // that sentSrNtp keeps on the sending side.
        block->lastSr = ZelUint32((x->lastSrNtp >> 32) << 16) | ZelUint32((x->lastSrNtp & 0xFFFFFFFFu) >> 16);
        const ZelInt64 since = ZelTimeGetCurrentMonotonicTime() - x->lastSrTime;
        // The delay is in units of 1/65536 s, so 1.5 s gives 98304.
        block->delaySinceLastSr = ZelUint32((since / ZEL_NSECS_PER_SEC) * 65536 + ((since % ZEL_NSECS_PER_SEC) * 65536) / ZEL_NSECS_PER_SEC);
    } else {
        block->lastSr = block->delaySinceLastSr = 0;
    }
    block->ssrc = x->ssrc;
    x->receivedSinceReport = false;
    return true;
}

void ZelRtcpRemoteMemberUpdateRoundTripTime(ZelRtcpRemoteMember *x, ZelInt64 roundTripTime)
{
    if (roundTripTime == ZEL_TIME_INFINITE) return;
    // rttEstimate holds eight times the smoothed time, so a new sample weighs one eighth. A first
    // 100 ms stores 800; a following 180 ms gives 800 + 180 - 100 = 880, an estimate of 110 ms.
    if (x->rttEstimate == ZEL_TIME_INFINITE) x->rttEstimate = 8 * roundTripTime;
    else x->rttEstimate = x->rttEstimate + roundTripTime - x->rttEstimate / 8;
    const ZelInt64 est = x->rttEstimate / 8;
    ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_MEMBER_FILE, "Updating round-trip time for member %p: new = %lld.%09ld, est = %lld.%09ld",
                  static_cast<void *>(x), static_cast<long long>(roundTripTime / ZEL_NSECS_PER_SEC),
                  static_cast<long>(std::labs(long(roundTripTime % ZEL_NSECS_PER_SEC))), static_cast<long long>(est / ZEL_NSECS_PER_SEC),
                  static_cast<long>(std::labs(long(est % ZEL_NSECS_PER_SEC))));
}

ZelBool ZelRtcpRemoteMemberSetCname(ZelRtcpRemoteMember *x, const char *cname, ZelBool *changed, ZelString *oldCname)
{
    // An empty stored name means none is set yet, so it does not count as a match even for an
    // empty argument.
    if (x->cname.size != 0 && ZelStringEqualCStr(&x->cname, cname)) {
        if (changed != nullptr) *changed = false;
        return true;
    }
    const bool had = x->cname.size != 0;
    // The old name is saved before it is overwritten, and only when the caller passes both
    // outputs. If saving fails, the current name stays.
    if (had && changed != nullptr && oldCname != nullptr && ZelStringAssign(oldCname, &x->cname) == nullptr) return false;
    if (ZelStringAssignCStr(&x->cname, cname) == nullptr) return false;
    // Setting the first name is not reported as a change; replacing an existing one is.
    if (changed != nullptr) *changed = had;
    return true;
}

/* ---- Outgoing stream -------------------------------------------------------------------- */

ZelRtpOutgoingStream *ZelRtpOutgoingStreamConstruct(ZelRtpOutgoingStream *x, ZelAllocator *allocator)
{
    // One draw covers four bytes of timestamp, two of sequence number and four of SSRC. It comes
    // before the header is constructed, so a failure leaves nothing to destruct.
    ZelUint8 r[10];
    if (!ZelRandomGetBytes(r, sizeof r)) return nullptr;
    x->initialTimestamp = ZelUint32(r[0]) << 24 | ZelUint32(r[1]) << 16 | ZelUint32(r[2]) << 8 | r[3];
    // Clearing the top bit starts the sequence below 32768, so at least 32768 packets go out
    // before the number first wraps.
    x->initialSequenceNumber = ZelUint16((r[4] & 0x7F) << 8 | r[5]);
    ZelRtpHeaderConstruct(&x->header, allocator);
    x->header.timestamp = x->initialTimestamp;
    x->header.sequenceNumber = x->initialSequenceNumber;
    x->header.ssrc = ZelUint32(r[6]) << 24 | ZelUint32(r[7]) << 16 | ZelUint32(r[8]) << 8 | r[9];
    return x;
}

void ZelRtpOutgoingStreamDestruct(ZelRtpOutgoingStream *x) { ZelRtpHeaderDestruct(&x->header); }

// Bits set in mask come from value and the others are random: mask 0xFFFF0000 fixes the upper half
// and draws the lower. A full mask needs no random bytes and cannot fail. When the draw fails, the
// old SSRC stays.
ZelBool ZelRtpOutgoingStreamSetSsrc(ZelRtpOutgoingStream *x, ZelUint32 value, ZelUint32 mask)
{
    ZelUint32 random = 0;
    if (mask != 0xFFFFFFFFu) {
        ZelUint8 r[4];
        if (!ZelRandomGetBytes(r, sizeof r)) return false;
        random = ZelUint32(r[0]) << 24 | ZelUint32(r[1]) << 16 | ZelUint32(r[2]) << 8 | r[3];
    }
    x->header.ssrc = (value & mask) | (random & ~mask);
    return true;
}

} // extern "C"
