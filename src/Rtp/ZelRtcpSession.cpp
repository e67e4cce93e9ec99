#include "Rtp/ZelRtcpSession.h"

#include <cstring>
#include <vector>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"
#include "Rtp/ZelRtpModule.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"

namespace {

#define ZEL_RTCPSESSION_FILE "Rtp/ZelRtcpSession"

constexpr ZelTime kFeedbackDelay = 5000000; // at least 5 ms between a request and its packet
constexpr ZelTime kAvpRegularInterval = 5 * ZEL_NSECS_PER_SEC;
constexpr ZelUint kMaxReportBlocks = 15;
constexpr ZelUint kMaxSdesChunks = 15;
constexpr ZelUint kMaxByeSources = 15;
constexpr ZelUint kStuckFeedbackCount = 100;

struct LocalMemberTraits {
    using Type = ZelRtcpLocalMember;
    static bool Copy(ZelRtcpLocalMember *slot, const ZelRtcpLocalMember *src)
    {
        return ZelRtcpLocalMemberConstructCopy(slot, src) != nullptr;
    }
    static void Destroy(ZelRtcpLocalMember *x) { ZelRtcpLocalMemberDestruct(x); }
};

struct RemoteMemberTraits {
    using Type = ZelRtcpRemoteMember;
    static bool Copy(ZelRtcpRemoteMember *slot, const ZelRtcpRemoteMember *src)
    {
        return ZelRtcpRemoteMemberConstructCopy(slot, src) != nullptr;
    }
    static void Destroy(ZelRtcpRemoteMember *x) { ZelRtcpRemoteMemberDestruct(x); }
};

} // namespace

ZEL_UNORDERED_DEFINE(ZelRtpSourceId, ZelRtcpLocalMember, ::zel::PlainTraits<ZelRtpSourceId>, LocalMemberTraits,
                     "Rtp/ZelRtcpSession")
ZEL_UNORDERED_DEFINE(ZelRtpSourceId, ZelRtcpRemoteMember, ::zel::PlainTraits<ZelRtpSourceId>, RemoteMemberTraits,
                     "Rtp/ZelRtcpSession")

namespace {

using LocalMap = ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMember;
using RemoteMap = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMember;
using LocalIt = ZelUnorderedIterator_ZelRtpSourceId__ZelRtcpLocalMember;
using RemoteIt = ZelUnorderedIterator_ZelRtpSourceId__ZelRtcpRemoteMember;

long long Sec(ZelTime t) { return static_cast<long long>(t / ZEL_NSECS_PER_SEC); }
long Nsec(ZelTime t) { return static_cast<long>(t % ZEL_NSECS_PER_SEC); }
unsigned long UL(ZelUint64 v) { return static_cast<unsigned long>(v); }

// Visits every member in map order; the visitor may not erase.
template <class F>
void ForEachLocal(ZelRtcpSession *s, F f)
{
    LocalIt end = ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberEnd(&s->localMembers);
    for (LocalIt it = ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberBegin(&s->localMembers); it.node != end.node;
         it.node = it.node->next)
        f(&ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberIteratorContentOf(&it)->second);
}
template <class F>
void ForEachRemote(ZelRtcpSession *s, F f)
{
    RemoteIt end = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberEnd(&s->remoteMembers);
    for (RemoteIt it = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberBegin(&s->remoteMembers); it.node != end.node;
         it.node = it.node->next)
        f(&ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberIteratorContentOf(&it)->second);
}

ZelRtcpLocalMember *FindLocal(ZelRtcpSession *s, ZelUint32 ssrc)
{
    LocalIt it = ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberFind(&s->localMembers, &ssrc);
    if (it.node == ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberEnd(&s->localMembers).node) return nullptr;
    return &ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberIteratorContentOf(&it)->second;
}
ZelRtcpRemoteMember *FindRemote(ZelRtcpSession *s, ZelUint32 ssrc)
{
    RemoteIt it = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberFind(&s->remoteMembers, &ssrc);
    if (it.node == ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberEnd(&s->remoteMembers).node) return nullptr;
    return &ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberIteratorContentOf(&it)->second;
}

ZelRtcpLocalMember *GetOrAddLocalMember(ZelRtcpSession *s, ZelUint32 ssrc)
{
    if (ZelRtcpLocalMember *m = FindLocal(s, ssrc)) return m;
    ZelPair_ZelRtpSourceId__ZelRtcpLocalMember pair;
    pair.first = ssrc;
    ZelRtcpLocalMemberConstruct(&pair.second, ssrc, s->allocator);
    ZelUnorderedInsertResult_ZelRtpSourceId__ZelRtcpLocalMember r =
        ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberInsert(&s->localMembers, &pair);
    ZelRtcpLocalMemberDestruct(&pair.second);
    if (r.iterator.node == nullptr) return nullptr;
    return &ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberIteratorContentOf(&r.iterator)->second;
}

ZelRtcpRemoteMember *GetOrAddRemoteMember(ZelRtcpSession *s, ZelUint32 ssrc)
{
    if (ZelRtcpRemoteMember *m = FindRemote(s, ssrc)) return m;
    if (ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberSize(&s->remoteMembers) >= s->maxRemoteMembers) {
        ZEL_LOG_WARNING(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE,
                        "Session %p: %lu remote members already, no member made for source %lu", static_cast<void *>(s),
                        UL(s->maxRemoteMembers), UL(ssrc));
        return nullptr;
    }
    ZelPair_ZelRtpSourceId__ZelRtcpRemoteMember pair;
    pair.first = ssrc;
    if (ZelRtcpRemoteMemberConstruct(&pair.second, ssrc, 0, s->packet.allocator) == nullptr) return nullptr;
    ZelUnorderedInsertResult_ZelRtpSourceId__ZelRtcpRemoteMember r =
        ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberInsert(&s->remoteMembers, &pair);
    ZelRtcpRemoteMemberDestruct(&pair.second);
    if (r.iterator.node == nullptr) return nullptr;
    return &ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberIteratorContentOf(&r.iterator)->second;
}

bool NacksOutstanding(const ZelRtcpRemoteMember *m)
{
    return m->hasNackTracker && m->nackTracker.sawSomething && m->nackTracker.packetsNeeded != 0;
}

bool AnyOutstanding(const ZelRtcpSession *s)
{
    return s->outstandingFir != 0 || s->outstandingNacks != 0 || s->outstandingShow != 0 || s->outstandingLir != 0;
}

bool FeedbackWaiting(const ZelRtcpSession *s) { return ZelRtcpPacketSize(&s->pendingFeedback) != 0 || AnyOutstanding(s); }

ZelRtcpLocalMember *GetLocalReceiver(ZelRtcpSession *s)
{
    if (s->receiverChosen) return FindLocal(s, s->receiverSsrc);
    if (ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberEmpty(&s->localMembers)) {
        ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "No local member available to be RTCP receiver");
        return nullptr;
    }
    LocalIt it = ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberBegin(&s->localMembers);
    ZelRtcpLocalMember *m = &ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberIteratorContentOf(&it)->second;
    s->receiverSsrc = m->ssrc;
    s->receiverChosen = true;
    return m;
}

ZelUint32 Draw(ZelRtcpSession *s)
{
    ZelUint8 b[4];
    ZelPseudoRandomGetBytes(&s->random, b, 4);
    return ZelUint32(b[0]) | ZelUint32(b[1]) << 8 | ZelUint32(b[2]) << 16 | ZelUint32(b[3]) << 24;
}

// L x [0.5, 1.5), from the upper 16 bits of one draw.
ZelTime Randomized(ZelRtcpSession *s, ZelTime length)
{
    const ZelUint32 u = Draw(s) >> 16;
    return length / 2 + (length * ZelTime(u)) / 65536;
}

ZelTime GetRtcpInterval(ZelRtcpSession *s)
{
    const ZelUint64 avgRtcpBits = ((ZelUint64(s->avgRtcpSize) + 8) / 2) & ~ZelUint64(7);
    if (s->sessionBandwidth == 0) return 0;
    const ZelTime t = ZelTime(avgRtcpBits * ZelUint64(ZEL_NSECS_PER_SEC) / s->sessionBandwidth);
    if (t > s->regularInterval)
        ZEL_LOG_WARNING(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE,
                        "Session %p: RTCP feedback interval %lld.%09ld is greater than regular interval %lld.%09ld, "
                        "avgRtcpBits=%lu, bw=%lu",
                        static_cast<void *>(s), Sec(t), Nsec(t), Sec(s->regularInterval), Nsec(s->regularInterval),
                        UL(avgRtcpBits), UL(s->sessionBandwidth));
    return t;
}

void CalcNextRegularRtcpTime(ZelRtcpSession *s)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (s->previousRegularRtcp == ZEL_TIME_INFINITE) {
        ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE,
                      "Session %p: never sent RTCP, scheduling regular packet immediately, currentTime=%lld.%09ld",
                      static_cast<void *>(s), Sec(now), Nsec(now));
        s->nextRegularRtcp = now;
        return;
    }
    const ZelTime t = GetRtcpInterval(s);
    const ZelTime randomizedRegular = Randomized(s, s->regularInterval);
    ZelTime cutoff = s->previousRegularRtcp + randomizedRegular;
    if (cutoff < now) cutoff = now;
    ZelTime slot = cutoff - 2 * t;
    if (slot < s->previousRegularRtcp) slot = s->previousRegularRtcp;
    ZelTime previousSlot = slot;
    ZelTime randomizedT = 0;
    do {
        previousSlot = slot;
        randomizedT = Randomized(s, t);
        slot += randomizedT;
    } while (slot < cutoff && randomizedT > 0);
    if (slot < cutoff) slot = cutoff; // a zero interval: the grid collapses onto the cutoff
    s->nextRegularRtcp = slot;
    s->lastSlotBeforeRegular = previousSlot;
    ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE,
                  "Session=%p: avgRtcpSize=%lu, bw=%lu, interval=%lld.%09ld, randomized=%lld.%09ld, "
                  "regularInterval=%lld.%09ld, randomizedRegular=%lld.%09ld, previousTime=%lld.%09ld, "
                  "currentTime=%lld.%09ld, cutoffTime=%lld.%09ld, nextTime=%lld.%09ld",
                  static_cast<void *>(s), UL((ZelUint64(s->avgRtcpSize) + 8) / 16), UL(s->sessionBandwidth), Sec(t), Nsec(t),
                  Sec(randomizedT), Nsec(randomizedT), Sec(s->regularInterval), Nsec(s->regularInterval),
                  Sec(randomizedRegular), Nsec(randomizedRegular), Sec(s->previousRegularRtcp), Nsec(s->previousRegularRtcp),
                  Sec(now), Nsec(now), Sec(cutoff), Nsec(cutoff), Sec(slot), Nsec(slot));
}

ZelBool SendRegularRtcp(ZelTimer *timer, void *data);
ZelBool SendRtcpFeedback(ZelTimer *timer, void *data);

// The five-millisecond rule: feedback never leaves sooner than 5 ms after it became due, and it
// rides on the regular packet when the next slot is not before it.
bool ArmFeedbackTimer(ZelRtcpSession *s)
{
    if (s->profile != ZEL_RTCPSESSIONPROFILE_AVPF) return true;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (s->nextFeedback == ZEL_TIME_INFINITE) s->nextFeedback = now + kFeedbackDelay;
    else if (s->nextFeedback >= s->nextRegularRtcp) return true;
    // A slot at the present moment counts as past: with a zero feedback interval (nothing sent
    // yet) the grid does not move, and the timer would fire again and again at once.
    else if (s->nextFeedback <= now) s->nextFeedback = now + kFeedbackDelay;
    return ZelTimerStartAbsoluteWithCallback(&s->feedbackTimer, s->nextFeedback, &SendRtcpFeedback);
}

void CalcNextRtcpFeedbackCandidate(ZelRtcpSession *s)
{
    const ZelTime t = GetRtcpInterval(s);
    const ZelTime f = s->nextFeedback;
    if (s->lastSlotBeforeRegular == ZEL_TIME_INFINITE || f >= s->lastSlotBeforeRegular) {
        s->lastSlotBeforeRegular = s->nextRegularRtcp;
        s->nextRegularRtcp += Randomized(s, t);
        s->nextFeedback = s->nextRegularRtcp;
        s->regularRescheduled = true;
        return;
    }
    ZEL_ASSERT_TEXT(s->previousRegularRtcp != ZEL_TIME_INFINITE, "s->previousRegularRtcp != ZEL_TIME_INFINITE",
                    "CalcNextRtcpFeedbackCandidate", ZEL_RTCPSESSION_FILE);
    ZelTime slot = f - 2 * t;
    if (slot < s->previousRegularRtcp) slot = s->previousRegularRtcp;
    ZelTime step = 1;
    while (slot < f && step > 0) {
        step = Randomized(s, t);
        slot += step;
    }
    if (slot < f) slot = f; // a zero interval: the grid collapses onto f
    slot += Randomized(s, t);
    s->nextFeedback = slot < s->nextRegularRtcp ? slot : s->nextRegularRtcp;
}

// Forgets remote state and disarms the schedule; the caller releases the lock and then stops the
// timers (StopTimers), since a running timer callback may be waiting for the lock.
void StopRtcpLocked(ZelRtcpSession *s)
{
    s->running = false;
    ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberClear(&s->remoteMembers);
    s->outstandingFir = s->outstandingNacks = s->outstandingShow = s->outstandingLir = 0;
    s->previousRegularRtcp = s->nextRegularRtcp = s->lastSlotBeforeRegular = s->nextFeedback = ZEL_TIME_INFINITE;
    s->avgRtcpSize = 0;
    s->regularRescheduled = false;
}

void StopTimers(ZelRtcpSession *s)
{
    (void)ZelTimerStop(&s->feedbackTimer);
    (void)ZelTimerStop(&s->regularTimer);
}

bool ConstructMinimalSdes(ZelRtcpSession *s, ZelRtcpSubpacket *sdes, const ZelRtcpLocalMember *receiver)
{
    ZelRtcpSdesChunk chunk;
    ZelRtcpSdesChunkConstruct(&chunk, receiver->ssrc, s->allocator);
    if (!ZelRtcpLocalMemberGetMinimalSdesChunk(receiver, &chunk)) {
        ZelRtcpSdesChunkDestruct(&chunk);
        ZEL_LOG_ERROR(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Local receiver does not have a CNAME");
        return false;
    }
    const bool ok = ZelVector_ZelRtcpSdesChunkPushBack(&sdes->sdes.chunks, &chunk);
    ZelRtcpSdesChunkDestruct(&chunk);
    return ok;
}

// Places subpackets into s->packet from index *n on, reusing the elements already there.
bool Place(ZelRtcpSession *s, ZelSizeT *n, const ZelRtcpSubpacket *sp)
{
    if (!ZelRtcpPacketSetSubpacket(&s->packet, *n, sp)) return false;
    ++*n;
    return true;
}

bool PlaceEmptyRr(ZelRtcpSession *s, ZelSizeT *n)
{
    ZelRtcpSubpacket rr;
    ZelRtcpRrConstruct(&rr, s->allocator);
    rr.rr.ssrc = s->receiverSsrc;
    const bool ok = Place(s, n, &rr);
    ZelRtcpSubpacketDestruct(&rr);
    return ok;
}

// Appends SDES chunks under the per-subpacket budget and the 15-chunk rule; Flush places the
// last non-empty subpacket.
struct SdesBuilder {
    ZelRtcpSession *s;
    ZelSizeT *n;
    ZelUint budget;
    ZelRtcpSubpacket sdes;
    SdesBuilder(ZelRtcpSession *session, ZelSizeT *index) : s(session), n(index), budget(1292 - session->lowerLayerOverhead)
    {
        ZelRtcpSdesConstruct(&sdes, s->allocator);
    }
    ~SdesBuilder() { ZelRtcpSubpacketDestruct(&sdes); }
    SdesBuilder(const SdesBuilder &) = delete;
    SdesBuilder &operator=(const SdesBuilder &) = delete;
    bool PlaceAndClear()
    {
        if (!Place(s, n, &sdes)) return false;
        ZelVector_ZelRtcpSdesChunkClear(&sdes.sdes.chunks);
        return true;
    }
    bool Add(const ZelRtcpSdesChunk *chunk)
    {
        if (!ZelVector_ZelRtcpSdesChunkPushBack(&sdes.sdes.chunks, chunk)) return false;
        if (ZelVector_ZelRtcpSdesChunkSize(&sdes.sdes.chunks) > 1 && ZelRtcpSubpacketGetPacketLength(&sdes) > budget) {
            ZelVector_ZelRtcpSdesChunkPopBack(&sdes.sdes.chunks);
            if (!PlaceAndClear()) return false;
            if (!ZelVector_ZelRtcpSdesChunkPushBack(&sdes.sdes.chunks, chunk)) return false;
        }
        if (ZelVector_ZelRtcpSdesChunkSize(&sdes.sdes.chunks) >= kMaxSdesChunks) return PlaceAndClear();
        return true;
    }
    bool Flush() { return ZelVector_ZelRtcpSdesChunkEmpty(&sdes.sdes.chunks) || PlaceAndClear(); }
};

bool AddOutstandingFirPackets(ZelRtcpSession *s)
{
    if (s->outstandingFir == 0) return true;
    ZelRtcpSubpacket fir;
    ZelRtcpPsfbFirConstruct(&fir, s->allocator);
    fir.psfb.fir.senderSsrc = s->receiverSsrc;
    fir.psfb.fir.mediaSsrc = 0;
    bool ok = true;
    ZelUint32 firCount = 0;
    ForEachRemote(s, [&](ZelRtcpRemoteMember *m) {
        if (!m->firPending) return;
        ++firCount;
        const ZelRtcpPsfbFirEntry e = {m->ssrc, m->firSequenceNumber};
        ok = ok && ZelVector_ZelRtcpPsfbFirEntryPushBack(&fir.psfb.fir.entries, &e);
    });
    ZEL_ASSERT_TEXT(firCount == s->outstandingFir, "firCount == s->outstandingFir", "AddOutstandingFirPackets",
                    ZEL_RTCPSESSION_FILE);
    ok = ok && ZelRtcpPacketAppendSubpacket(&s->pendingFeedback, &fir);
    ZelRtcpSubpacketDestruct(&fir);
    return ok;
}

bool AddOutstandingNackPackets(ZelRtcpSession *s)
{
    if (s->outstandingNacks == 0) return true;
    bool ok = true;
    ZelUint32 nackCount = 0;
    ForEachRemote(s, [&](ZelRtcpRemoteMember *m) {
        if (!NacksOutstanding(m)) return;
        ++nackCount;
        ok = ok && ZelNackTrackerAppendNackPackets(&m->nackTracker, s->receiverSsrc, m->ssrc, &s->pendingFeedback);
    });
    ZEL_ASSERT_TEXT(nackCount == s->outstandingNacks, "nackCount == s->outstandingNacks", "AddOutstandingNackPackets",
                    ZEL_RTCPSESSION_FILE);
    return ok;
}

// One SHOW per member whose request is open, repeated until its acknowledgement arrives.
bool AddOutstandingShowPackets(ZelRtcpSession *s)
{
    ZelUint32 showCount = 0;
    bool ok = true;
    ForEachRemote(s, [&](ZelRtcpRemoteMember *m) {
        if (!m->showPending) return;
        ++showCount;
        if (!ok) return;
        ZelRtcpSubpacket show;
        ZelRtcpPsfbAfbShowConstruct(&show, s->receiverSsrc, m->ssrc, m->showSequenceNumber, s->allocator);
        ok = ZelVector_ZelRtcpPsfbAfbShowParameterAssign(&show.psfb.afb.show.parameters, &m->showParameters) != nullptr &&
             ZelRtcpPacketAppendSubpacket(&s->pendingFeedback, &show);
        ZelRtcpSubpacketDestruct(&show);
    });
    ZEL_ASSERT_TEXT(showCount == s->outstandingShow, "showCount == s->outstandingShow", "AddOutstandingShowPackets",
                    ZEL_RTCPSESSION_FILE);
    return ok;
}

// One LIR carrying an entry for every LIR record of every member that has some.
bool AddOutstandingLirPackets(ZelRtcpSession *s)
{
    ZelUint32 lirCount = 0;
    bool ok = true;
    const bool build = s->outstandingLir != 0;
    ZelRtcpSubpacket lir;
    if (build) ZelRtcpPsfbAfbLirConstruct(&lir, s->receiverSsrc, s->allocator);
    ForEachRemote(s, [&](ZelRtcpRemoteMember *m) {
        if (ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataEmpty(&m->lirData)) return;
        ++lirCount;
        if (!build) return;
        auto end = ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataEnd(&m->lirData);
        for (auto it = ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataBegin(&m->lirData); ok && it.node != end.node;
             it.node = it.node->next) {
            const ZelRtcpRemoteMemberLirData *d = &ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataIteratorContentOf(&it)->second;
            ZelRtcpPsfbAfbLirEntry e;
            ok = d->second < 128 && ZelRtcpPsfbAfbLirEntryConstruct(&e, m->ssrc, d->first, d->second, ZelStringCStr(&d->text),
                                                                     d->text.size, s->allocator) != nullptr;
            if (!ok) break;
            ok = ZelVector_ZelRtcpPsfbAfbLirEntryPushBack(&lir.psfb.afb.lir.entries, &e);
            ZelRtcpPsfbAfbLirEntryDestruct(&e);
        }
    });
    ZEL_ASSERT_TEXT(lirCount == s->outstandingLir, "lirCount == s->outstandingLir", "AddOutstandingLirPackets",
                    ZEL_RTCPSESSION_FILE);
    if (build) {
        ok = ok && ZelRtcpPacketAppendSubpacket(&s->pendingFeedback, &lir);
        ZelRtcpSubpacketDestruct(&lir);
    }
    return ok;
}

// Moves every waiting subpacket onto the end of s->packet (placed up to n).
bool AppendPendingFeedback(ZelRtcpSession *s, ZelSizeT n)
{
    if (!ZelRtcpPacketReserveSubpackets(&s->packet, n)) return false;
    if (!ZelRtcpPacketAppendPacket(&s->packet, &s->pendingFeedback)) return false;
    (void)ZelRtcpPacketReserveSubpackets(&s->pendingFeedback, 0);
    return true;
}

void DropMemberRequests(ZelRtcpSession *s, ZelRtcpRemoteMember *m, bool *abandoned)
{
    if (m->firPending) {
        m->firPending = false;
        --s->outstandingFir;
        *abandoned = true;
    }
    if (NacksOutstanding(m)) {
        ZelNackTrackerClear(&m->nackTracker);
        --s->outstandingNacks;
        *abandoned = true;
    }
    if (!ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataEmpty(&m->lirData)) {
        ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataClear(&m->lirData);
        --s->outstandingLir;
        *abandoned = true;
    }
}

bool BuildRegularRtcpPacket(ZelRtcpSession *s, std::vector<ZelUint32> *abandonedSources)
{
    ZelRtcpLocalMember *receiver = GetLocalReceiver(s);
    if (receiver == nullptr) return false;
    // Who sent RTP since the last report decides the SDES below; the reports clear the flag.
    std::vector<ZelUint32> senders;
    ForEachLocal(s, [&](ZelRtcpLocalMember *m) {
        if (m->sentRtpSinceReport) senders.push_back(m->ssrc);
    });
    auto isSender = [&](ZelUint32 ssrc) {
        for (ZelUint32 x : senders)
            if (x == ssrc) return true;
        return false;
    };

    ZelSizeT n = 0;
    bool ok = true;
    ZelRtcpSubpacket report;
    ZelVector_ZelRtcpReportBlock *blocks;
    if (receiver->sentRtpSinceReport) {
        ZelRtcpSrConstruct(&report, s->allocator);
        ok = ZelRtcpLocalMemberPopulateSr(receiver, &report.sr);
        blocks = &report.sr.reportBlocks;
    } else {
        ZelRtcpRrConstruct(&report, s->allocator);
        ok = ZelRtcpLocalMemberPopulateRr(receiver, &report.rr);
        blocks = &report.rr.reportBlocks;
    }
    bool justPlacedFull = false;
    ZelUint remoteSenders = 0;
    ForEachRemote(s, [&](ZelRtcpRemoteMember *m) {
        if (!ok) return;
        if (m->receivedSinceReport) {
            ++remoteSenders;
            if (justPlacedFull) {
                ZelRtcpSubpacketDestruct(&report);
                ZelRtcpRrConstruct(&report, s->allocator);
                report.rr.ssrc = s->receiverSsrc;
                blocks = &report.rr.reportBlocks;
                justPlacedFull = false;
            }
            ZEL_ASSERT_TEXT(ZelVector_ZelRtcpReportBlockSize(blocks) < kMaxReportBlocks,
                            "ZelVectorSize(ZelRtcpReportBlock)(blocks) < 15", "BuildReportSrRr", ZEL_RTCPSESSION_FILE);
            ZelRtcpReportBlock block;
            std::memset(&block, 0, sizeof block);
            ZelRtcpRemoteMemberPopulateReportBlock(m, &block);
            ok = ZelVector_ZelRtcpReportBlockPushBack(blocks, &block);
            if (ok && ZelVector_ZelRtcpReportBlockSize(blocks) == kMaxReportBlocks) {
                ok = Place(s, &n, &report);
                justPlacedFull = true;
            }
            return;
        }
        bool abandoned = false;
        DropMemberRequests(s, m, &abandoned);
        if (abandoned && s->onFeedbackAbandoned != nullptr) {
            abandonedSources->push_back(m->ssrc);
        }
    });
    if (ok && !justPlacedFull) ok = Place(s, &n, &report);
    ZelRtcpSubpacketDestruct(&report);

    // Extra local senders.
    ZelUint extraSenders = 0;
    ForEachLocal(s, [&](ZelRtcpLocalMember *m) {
        if (!ok || m == receiver) return;
        ZelRtcpSubpacket sp;
        if (m->sentRtpSinceReport) {
            ZelRtcpSrConstruct(&sp, s->allocator);
            ok = ZelRtcpLocalMemberPopulateSr(m, &sp.sr) && Place(s, &n, &sp);
            ++extraSenders;
        } else if (m->profileExtension.size != 0) {
            ZelRtcpRrConstruct(&sp, s->allocator);
            ok = ZelRtcpLocalMemberPopulateRr(m, &sp.rr) && Place(s, &n, &sp);
        } else {
            return;
        }
        ZelRtcpSubpacketDestruct(&sp);
    });

    // SDES.
    if (ok) {
        const ZelUint localCount = ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberSize(&s->localMembers);
        SdesBuilder sdes(s, &n);
        ForEachLocal(s, [&](ZelRtcpLocalMember *m) {
            if (!ok || ZelVector_ZelRtcpSdesItemEmpty(&m->sdesItems)) return;
            if (!(localCount < 65 || isSender(m->ssrc) || m == receiver)) return;
            ZelRtcpSdesChunk chunk;
            ZelRtcpSdesChunkConstruct(&chunk, m->ssrc, s->allocator);
            ok = ZelRtcpLocalMemberGetSdesChunk(m, &chunk) && sdes.Add(&chunk);
            ZelRtcpSdesChunkDestruct(&chunk);
        });
        ok = ok && sdes.Flush();
    }

    // Feedback.
    const ZelUint pendingCount = ZelUint(ZelRtcpPacketSize(&s->pendingFeedback));
    ok = ok && AddOutstandingFirPackets(s) && AddOutstandingNackPackets(s) && AddOutstandingShowPackets(s) &&
         AddOutstandingLirPackets(s) && AppendPendingFeedback(s, n);
    if (!ok) return false;
    ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE,
                  "Session=%p: Built regular RTCP packet, %lu subpackets: %lu local members (%lu extra local senders), %lu remote "
                  "members (%lu remote senders), %lu outstanding FIR, %lu outstanding NACK, %lu outstanding SHOW, %lu "
                  "outstanding LIR, %lu pending feedback.",
                  static_cast<void *>(s), UL(ZelRtcpPacketSize(&s->packet)),
                  UL(ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberSize(&s->localMembers)), UL(extraSenders),
                  UL(ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberSize(&s->remoteMembers)), UL(remoteSenders),
                  UL(s->outstandingFir), UL(s->outstandingNacks), UL(s->outstandingShow), UL(s->outstandingLir), UL(pendingCount));
    return true;
}

// Sends s->packet as one or more network packets (caller holds the lock).
void SendRtcpPacket(ZelRtcpSession *s)
{
    const ZelSizeT maxSize = 1300 - s->lowerLayerOverhead;
    const ZelSizeT size = ZelRtcpPacketSize(&s->packet);
    ZelSizeT next = 0;
    if (size == 0 || !ZelRtcpPacketGetPartialNetworkPacket(&s->packet, &s->networkPacket, 0, maxSize, nullptr, &next)) {
        ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't build network packet for RTCP packet");
        return;
    }
    s->sendHook(s, &s->networkPacket);
    ZelUint64 total = ZelUint64(s->networkPacket.size) + s->lowerLayerOverhead;
    while (next < size) {
        ZelRtcpPacket prefix;
        ZelRtcpPacketConstruct(&prefix, s->allocator);
        bool ok = true;
        const ZelUint nextType = ZelRtcpSubpacketGetType(ZelRtcpPacketAt(&s->packet, next));
        if (!s->reducedSizeRtcp && nextType != ZEL_RTCPSUBPACKET_TYPE_SR && nextType != ZEL_RTCPSUBPACKET_TYPE_RR) {
            ZelRtcpSubpacket rr;
            ZelRtcpRrConstruct(&rr, s->allocator);
            rr.rr.ssrc = s->receiverSsrc;
            ok = ZelRtcpPacketAppendSubpacket(&prefix, &rr);
            ZelRtcpSubpacketDestruct(&rr);
            if (ok && nextType != ZEL_RTCPSUBPACKET_TYPE_SDES) {
                ZelRtcpLocalMember *receiver = GetLocalReceiver(s);
                ZelRtcpSubpacket sdes;
                ZelRtcpSdesConstruct(&sdes, s->allocator);
                ok = receiver != nullptr && ConstructMinimalSdes(s, &sdes, receiver) && ZelRtcpPacketAppendSubpacket(&prefix, &sdes);
                ZelRtcpSubpacketDestruct(&sdes);
            }
        }
        if (!ok) {
            ZelRtcpPacketDestruct(&prefix);
            ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't build prefix subpackets for followon RTCP packet");
            return;
        }
        ok = ZelRtcpPacketGetPartialNetworkPacket(&s->packet, &s->networkPacket, next, maxSize,
                                                  ZelRtcpPacketSize(&prefix) != 0 ? &prefix : nullptr, &next);
        ZelRtcpPacketDestruct(&prefix);
        if (!ok) {
            ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't build network packet for followon RTCP packet");
            return;
        }
        s->sendHook(s, &s->networkPacket);
        total += ZelUint64(s->networkPacket.size) + s->lowerLayerOverhead;
    }
    if (s->avgRtcpSize == 0) s->avgRtcpSize = ZelUint32(total * 16);
    else s->avgRtcpSize = ZelUint32(s->avgRtcpSize + total - ((ZelUint64(s->avgRtcpSize) + 8) / 16));
}

ZelBool SendRegularRtcp(ZelTimer *, void *data)
{
    ZelRtcpSession *s = static_cast<ZelRtcpSession *>(data);
    ZelMutexLock(s->mutex);
    if (s->regularRescheduled) {
        if (!ZelTimerStartAbsolute(&s->regularTimer, s->nextRegularRtcp))
            ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Timer reset failed");
        s->regularRescheduled = false;
        ZelMutexUnlock(s->mutex);
        return true;
    }
    if (!s->running) {
        ZelMutexUnlock(s->mutex);
        return true;
    }
    std::vector<ZelUint32> abandoned;
    if (BuildRegularRtcpPacket(s, &abandoned)) SendRtcpPacket(s);
    else ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't build RTCP packet");
    CalcNextRtcpFeedbackCandidate(s);
    if (AnyOutstanding(s) && !ZelTimerPending(&s->feedbackTimer) && !ArmFeedbackTimer(s))
        ZEL_LOG_ERROR(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Timer reset failed for feedback");
    s->previousRegularRtcp = s->nextRegularRtcp;
    CalcNextRegularRtcpTime(s);
    if (!ZelTimerStartAbsolute(&s->regularTimer, s->nextRegularRtcp))
        ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Timer reset failed");
    ZelRtcpSessionSourceHook abandonedHook = s->onFeedbackAbandoned;
    ZelMutexUnlock(s->mutex);
    if (abandonedHook != nullptr)
        for (ZelUint32 ssrc : abandoned) abandonedHook(s, ssrc);
    return true;
}

bool BuildRtcpFeedbackPacket(ZelRtcpSession *s)
{
    ZelRtcpLocalMember *receiver = GetLocalReceiver(s);
    if (receiver == nullptr) return false;
    ZelSizeT n = 0;
    if (!s->reducedSizeRtcp) {
        if (!PlaceEmptyRr(s, &n)) return false;
        ZelRtcpSubpacket sdes;
        ZelRtcpSdesConstruct(&sdes, s->allocator);
        const bool ok = ConstructMinimalSdes(s, &sdes, receiver) && Place(s, &n, &sdes);
        ZelRtcpSubpacketDestruct(&sdes);
        if (!ok) return false;
    }
    return AppendPendingFeedback(s, n);
}

ZelBool SendRtcpFeedback(ZelTimer *, void *data)
{
    ZelRtcpSession *s = static_cast<ZelRtcpSession *>(data);
    ZelMutexLock(s->mutex);
    ZEL_ASSERT_TEXT(s->profile == ZEL_RTCPSESSIONPROFILE_AVPF, "s->profile == ZEL_RTCPSESSIONPROFILE_AVPF", "SendRtcpFeedback",
                    ZEL_RTCPSESSION_FILE);
    if (!s->running || !FeedbackWaiting(s)) {
        ZelMutexUnlock(s->mutex);
        return true;
    }
    bool ok = true;
    if (!AddOutstandingFirPackets(s)) {
        ZEL_LOG_ERROR(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't add outstanding FIR packets");
        ok = false;
    } else if (!AddOutstandingNackPackets(s)) {
        ZEL_LOG_ERROR(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't add outstanding NACK packets");
        ok = false;
    } else if (!AddOutstandingShowPackets(s)) {
        ZEL_LOG_ERROR(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't add outstanding SHOW packets");
        ok = false;
    } else if (!AddOutstandingLirPackets(s)) {
        ZEL_LOG_ERROR(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't add outstanding LIR packets");
        ok = false;
    }
    if (ok) {
        const ZelUint pendingCount = ZelUint(ZelRtcpPacketSize(&s->pendingFeedback));
        if (!BuildRtcpFeedbackPacket(s)) {
            ZEL_LOG_ERROR(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't build RTCP packet");
        } else {
            ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE,
                          "Session=%p: Built RTCP feedback packet, %lu subpackets: %lu outstanding FIR, %lu outstanding NACK, "
                          "%lu outstanding SHOW, %lu outstanding LIR, %lu pending feedback.",
                          static_cast<void *>(s), UL(ZelRtcpPacketSize(&s->packet)), UL(s->outstandingFir),
                          UL(s->outstandingNacks), UL(s->outstandingShow), UL(s->outstandingLir), UL(pendingCount));
            SendRtcpPacket(s);
        }
    }
    // Also after a failure: open requests are tried again at the next slot, not at once.
    CalcNextRtcpFeedbackCandidate(s);
    if (FeedbackWaiting(s) && !ArmFeedbackTimer(s))
        ZEL_LOG_ERROR(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Timer reset failed for feedback");
    ZelMutexUnlock(s->mutex);
    return true;
}

bool DoSendFeedbackPacket(ZelRtcpSession *s, const ZelRtcpSubpacket *subpacket)
{
    ZelRtcpPacket *pending = &s->pendingFeedback;
    if (ZelRtcpPacketSize(pending) > kStuckFeedbackCount || ZelRtcpPacketSize(pending) >= s->maxPendingFeedback)
        ZEL_LOG_WARNING(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE,
                        "Session %p: %lu pending RTCP feedback packets.  RTCP feedback stuck?", static_cast<void *>(s),
                        UL(ZelRtcpPacketSize(pending)));
    if (s->maxPendingFeedback != 0 && ZelRtcpPacketSize(pending) >= s->maxPendingFeedback) {
        // Bounded: the oldest waiting subpacket makes room.
        ZelRtcpSubpacketDestruct(pending->begin);
        std::memmove(static_cast<void *>(pending->begin), pending->begin + 1,
                     sizeof(ZelRtcpSubpacket) * (ZelRtcpPacketSize(pending) - 1));
        --pending->end;
    }
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE,
                  "Session %p: feedback timer %s pending, %lu pending feedback packets, %lu outstanding FIR requests, %lu "
                  "members with outstanding NACK requests, %lu outstanding SHOW requests, %lu outstanding LIR requests, "
                  "now=%lld.%09ld, nextFeedback=%lld.%09ld, nextRegular=%lld.%09ld",
                  static_cast<void *>(s), ZelTimerPending(&s->feedbackTimer) ? "is" : "is not", UL(ZelRtcpPacketSize(pending)),
                  UL(s->outstandingFir), UL(s->outstandingNacks), UL(s->outstandingShow), UL(s->outstandingLir), Sec(now),
                  Nsec(now), Sec(s->nextFeedback), Nsec(s->nextFeedback), Sec(s->nextRegularRtcp), Nsec(s->nextRegularRtcp));
    if (!ZelRtcpPacketAppendSubpacket(pending, subpacket)) return false;
    if (ZelTimerPending(&s->feedbackTimer)) return true;
    return ArmFeedbackTimer(s);
}

ZelRtcpSubpacket *FindPendingAfb(ZelRtcpSession *s, ZelInt afbType)
{
    for (ZelRtcpSubpacket *p = s->pendingFeedback.begin; p != s->pendingFeedback.end; ++p)
        if (ZelRtcpSubpacketGetType(p) == ZEL_RTCPSUBPACKET_TYPE_PSFB && p->psfb.unk.fmt == ZEL_RTCPPSFB_TYPE_AFB &&
            p->psfb.afb.unk.afbType == afbType)
            return p;
    return nullptr;
}

// A received SHOW is acknowledged in the next feedback or regular packet; one acknowledgement
// waits per media source, updated in place by later SHOWs (lock held).
void DoSendShowAck(ZelRtcpSession *s, const ZelRtcpPsfbAfbShow *show)
{
    ZelRtcpSubpacket ack;
    ZelRtcpPsfbAfbShowAckConstruct(&ack.psfb.afb.showAck, show->mediaSsrc, 0, show->sequenceNumber, show->senderSsrc);
    ZelRtcpPsfbAfbShowAck *waiting = nullptr;
    for (ZelRtcpSubpacket *p = s->pendingFeedback.begin; p != s->pendingFeedback.end; ++p)
        if (ZelRtcpSubpacketGetType(p) == ZEL_RTCPSUBPACKET_TYPE_PSFB && p->psfb.unk.fmt == ZEL_RTCPPSFB_TYPE_AFB &&
            p->psfb.afb.unk.afbType == ZEL_RTCPPSFBAFB_TYPE_SHOWACK && p->psfb.afb.showAck.senderSsrc == show->mediaSsrc) {
            waiting = &p->psfb.afb.showAck;
            break;
        }
    if (waiting == nullptr) {
        ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Session %p: sending SHOW ACK mediaSource:%lu seq:%d",
                      static_cast<void *>(s), UL(show->mediaSsrc), int(show->sequenceNumber));
        if (!DoSendFeedbackPacket(s, &ack))
            ZEL_LOG_ERROR(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't queue SHOW ACK");
        return;
    }
    if (waiting->showSender == show->senderSsrc) {
        if (static_cast<ZelInt8>(static_cast<ZelUint8>(show->sequenceNumber - waiting->sequenceNumber)) <= 0) {
            ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE,
                          "Session %p: not acknowledging a SHOW for ssrc %lu with seq %d, when an ACK for a SHOW with seq %d is "
                          "already pending.",
                          static_cast<void *>(s), UL(show->mediaSsrc), int(show->sequenceNumber), int(waiting->sequenceNumber));
            return;
        }
        ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE,
                      "Session %p: sending acknowledgment for SHOW for ssrc %lu with seq %d, updating pending acknowledgment with "
                      "seq %d.",
                      static_cast<void *>(s), UL(show->mediaSsrc), int(show->sequenceNumber), int(waiting->sequenceNumber));
    } else {
        ZEL_LOG_INFO(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE,
                     "Session %p: acknowledging a SHOW for ssrc %lu from remote SHOW sender %lu (seq %d), when an ACK for a SHOW "
                     "from sender %lu (seq %d) is already pending.  Ignoring old SHOW.",
                     static_cast<void *>(s), UL(show->mediaSsrc), UL(show->senderSsrc), int(show->sequenceNumber), UL(waiting->showSender),
                     int(waiting->sequenceNumber));
    }
    *waiting = ack.psfb.afb.showAck;
}

// A SHOWACK closes the open SHOW of the member that sends it when it names the latest SHOW.
void ShowAckReceived(ZelRtcpSession *s, const ZelRtcpPsfbAfbShowAck *ack)
{
    ZelRtcpRemoteMember *m = FindRemote(s, ack->senderSsrc);
    if (m == nullptr) {
        ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Session %p: Got SHOW ACK for unknown remote source %lu; ignoring.",
                      static_cast<void *>(s), UL(ack->senderSsrc));
        return;
    }
    if (ack->showSender != s->receiverSsrc)
        ZEL_LOG_INFO(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE,
                     "Session %p: Received SHOW ACK with show sender %lu when local receiver is %lu.  Local receiver change?",
                     static_cast<void *>(s), UL(ack->showSender), UL(s->receiverSsrc));
    if (!m->showPending) {
        ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE,
                      "Session %p: Got SHOW ACK for remote source %lu which is not sending show; ignoring.", static_cast<void *>(s),
                      UL(ack->senderSsrc));
        return;
    }
    if (ack->sequenceNumber != m->showSequenceNumber) {
        ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE,
                      "Session %p: Got SHOW ACK for remote source %lu seq %d when latest seq is %d; ignoring.", static_cast<void *>(s),
                      UL(ack->senderSsrc), int(ack->sequenceNumber), int(m->showSequenceNumber));
        return;
    }
    ZelVector_ZelRtcpPsfbAfbShowParameterClear(&m->showParameters);
    m->showPending = false;
    --s->outstandingShow;
}

void AdjustNackCount(ZelRtcpSession *s, bool before, bool after)
{
    if (before && !after) {
        ZEL_ASSERT_TEXT(s->outstandingNacks > 0, "session->outstandingNacks > 0", "ZelRtcpSessionRtpReceived",
                        ZEL_RTCPSESSION_FILE);
        --s->outstandingNacks;
    } else if (!before && after) {
        ++s->outstandingNacks;
    }
}

// Removes a remote member, taking its open requests off their counts (lock held).
void RemoveRemoteMember(ZelRtcpSession *s, ZelUint32 ssrc)
{
    RemoteIt it = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberFind(&s->remoteMembers, &ssrc);
    if (it.node == ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberEnd(&s->remoteMembers).node) return;
    ZelRtcpRemoteMember *m = &ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberIteratorContentOf(&it)->second;
    bool abandoned = false;
    DropMemberRequests(s, m, &abandoned);
    if (m->showPending) --s->outstandingShow;
    ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberErase(&s->remoteMembers, it);
    s->remoteSourceRemovedHook(s, ssrc);
}

void ProcessReportBlocks(ZelRtcpSession *s, ZelRtcpRemoteMember *sender, const ZelVector_ZelRtcpReportBlock *blocks)
{
    for (const ZelRtcpReportBlock *b = blocks->begin; b != blocks->end; ++b) {
        const ZelRtcpLocalMember *local = FindLocal(s, b->ssrc);
        if (local == nullptr) continue;
        const ZelInt64 rtt = ZelRtcpLocalMemberCalculateRoundTripTime(local, b->lastSr, b->delaySinceLastSr);
        if (rtt != ZEL_TIME_INFINITE) ZelRtcpRemoteMemberUpdateRoundTripTime(sender, rtt);
    }
}

void ProcessSdes(ZelRtcpSession *s, const ZelRtcpSdes *sdes)
{
    for (const ZelRtcpSdesChunk *c = sdes->chunks.begin; c != sdes->chunks.end; ++c) {
        ZelRtcpRemoteMember *m = GetOrAddRemoteMember(s, c->ssrc);
        if (m == nullptr) {
            ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't get/add remote member");
            continue;
        }
        for (const ZelRtcpSdesItem *i = c->items.begin; i != c->items.end; ++i) {
            if (i->type != ZEL_RTCPSDESITEM_TYPE_CNAME) continue;
            ZelString old;
            if (ZelStringConstructDefault(&old, s->allocator) == nullptr) {
                ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't construct ZelString for old Cname");
                return;
            }
            ZelBool changed = false;
            if (!ZelRtcpRemoteMemberSetCname(m, ZelStringCStr(&i->value), &changed, &old))
                ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't set remote member SDES");
            else if (changed)
                ZEL_LOG_WARNING(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE,
                                "Remote member %lu changed CNAMEs (was %s, now %s) -- SSRC collision?", UL(m->ssrc),
                                ZelStringCStr(&old), ZelStringCStr(&i->value));
            ZelStringDestruct(&old);
        }
    }
}

// Sets every pending BYE member into s->packet as RR, CNAME-only SDES and BYE subpackets, and sends.
void SendByePacket(ZelRtcpSession *s)
{
    ZelSizeT n = 0;
    bool ok = PlaceEmptyRr(s, &n);
    if (ok) {
        SdesBuilder sdes(s, &n);
        ForEachLocal(s, [&](ZelRtcpLocalMember *m) {
            if (!ok || !m->byePending) return;
            ZelRtcpSdesChunk chunk;
            ZelRtcpSdesChunkConstruct(&chunk, m->ssrc, s->allocator);
            if (ZelRtcpLocalMemberGetMinimalSdesChunk(m, &chunk)) ok = sdes.Add(&chunk);
            ZelRtcpSdesChunkDestruct(&chunk);
        });
        ok = ok && sdes.Flush();
    }
    ZelRtcpSubpacket bye;
    ZelRtcpByeConstruct(&bye, s->allocator);
    ForEachLocal(s, [&](ZelRtcpLocalMember *m) {
        if (!ok || !m->byePending) return;
        if (ZelVector_ZelRtpSourceIdEmpty(&bye.bye.sources)) ok = ZelRtcpByeSetReason(&bye.bye, &m->byeReason);
        const ZelRtpSourceId id = m->ssrc;
        ok = ok && ZelVector_ZelRtpSourceIdPushBack(&bye.bye.sources, &id);
        if (ok && ZelVector_ZelRtpSourceIdSize(&bye.bye.sources) == kMaxByeSources) {
            ok = Place(s, &n, &bye);
            ZelVector_ZelRtpSourceIdClear(&bye.bye.sources);
        }
    });
    if (ok && !ZelVector_ZelRtpSourceIdEmpty(&bye.bye.sources)) ok = Place(s, &n, &bye);
    ZelRtcpSubpacketDestruct(&bye);
    if (!ok || !ZelRtcpPacketReserveSubpackets(&s->packet, n)) {
        ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't build RTCP packet");
        return;
    }
    SendRtcpPacket(s);
}

// Starts RTCP with the lock held once; releases it before the timers start.
bool StartRtcpAndUnlock(ZelRtcpSession *s)
{
    if (s->sessionBandwidth == 0) {
        ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Session %p: session bandwidth == 0, RTCP not started",
                      static_cast<void *>(s));
        ZelMutexUnlock(s->mutex);
        return false;
    }
    if (s->running) {
        ZelMutexUnlock(s->mutex);
        return true;
    }
    s->running = true;
    CalcNextRegularRtcpTime(s);
    ZEL_LOG_INFO(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Session %p: RTCP started, next regular RTCP=%lld.%09ld",
                 static_cast<void *>(s), Sec(s->nextRegularRtcp), Nsec(s->nextRegularRtcp));
    bool armFeedback = false;
    if (FeedbackWaiting(s) && s->profile == ZEL_RTCPSESSIONPROFILE_AVPF) {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        if (s->nextFeedback == ZEL_TIME_INFINITE) {
            s->nextFeedback = now + kFeedbackDelay;
            armFeedback = true;
        } else if (s->nextFeedback < s->nextRegularRtcp) {
            if (s->nextFeedback < now) s->nextFeedback = now + kFeedbackDelay;
            armFeedback = true;
        }
    }
    const ZelTime regularAt = s->nextRegularRtcp;
    const ZelTime feedbackAt = s->nextFeedback;
    ZelMutexUnlock(s->mutex);
    bool ok = ZelTimerStartAbsoluteWithCallback(&s->regularTimer, regularAt, &SendRegularRtcp);
    if (armFeedback) ok = ZelTimerStartAbsoluteWithCallback(&s->feedbackTimer, feedbackAt, &SendRtcpFeedback) && ok;
    return ok;
}

// A setting that the timer and packet paths read under the session's mutex.
template <class T>
void SetUnderLock(ZelRtcpSession *s, T *field, T value)
{
    zel::MutexLock lock(s->mutex);
    *field = value;
}

// f(member) for the remote source ssrc, under the session's mutex; missing where the session
// knows no such source (f is not called).
template <class R, class F>
R WithRemoteMember(ZelRtcpSession *s, ZelUint32 ssrc, R missing, F f)
{
    zel::MutexLock lock(s->mutex);
    ZelRtcpRemoteMember *m = FindRemote(s, ssrc);
    return m != nullptr ? R(f(m)) : missing;
}

} // namespace

extern "C" {

ZelRtcpSession *ZelRtcpSessionConstruct(ZelRtcpSession *s, ZelUint32 profile, ZelUint32 listenerVersion,
                                        ZelRtcpSessionSendHook sendHook, ZelRtcpSessionSubpacketHook subpacketHook,
                                        ZelRtcpSessionSourceHook localSourceRemovedHook,
                                        ZelRtcpSessionSourceHook remoteSourceRemovedHook, ZelTimerManager *timerManager,
                                        ZelTime minRtcpInterval, ZelBool reducedSizeRtcp, ZelUint64 sessionBandwidth,
                                        void *hookData, ZelMutex *mutex, ZelAllocator *allocator)
{
    if ((profile != ZEL_RTCPSESSIONPROFILE_AVP && profile != ZEL_RTCPSESSIONPROFILE_AVPF) || listenerVersion != 1) return nullptr;
    ZelRtcpPacketConstruct(&s->packet, allocator);
    ZelRtcpPacketConstruct(&s->receivedPacket, allocator);
    ZelRtcpPacketConstruct(&s->pendingFeedback, allocator);
    if (ZelStringConstructDefault(&s->networkPacket, allocator) == nullptr) goto failString;
    ZelTimerConstruct(&s->regularTimer, &SendRegularRtcp, s, timerManager);
    ZelTimerConstruct(&s->feedbackTimer, &SendRtcpFeedback, s, timerManager);
    if (ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberConstruct(&s->localMembers, &ZelRtpSourceIdHash, 1, allocator, allocator) ==
        nullptr)
        goto failLocal;
    if (ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberConstruct(&s->remoteMembers, &ZelRtpSourceIdHash, 1, allocator, allocator) ==
        nullptr)
        goto failRemote;
    {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelPseudoRandomConstruct(&s->random, ZelUint(ZelUint64(now)), ZelUint(ZelUint64(now) >> 32));
    }
    s->mutex = mutex;
    s->sendHook = sendHook;
    s->subpacketHook = subpacketHook;
    s->onRtcpPacketReceived = nullptr;
    s->onFeedbackAbandoned = nullptr;
    s->localSourceRemovedHook = localSourceRemovedHook;
    s->remoteSourceRemovedHook = remoteSourceRemovedHook;
    s->timerManager = timerManager;
    s->hookData = hookData;
    s->receiverSsrc = 0;
    s->sessionBandwidth = sessionBandwidth;
    s->avgRtcpSize = 0;
    s->profile = profile;
    s->regularInterval = profile == ZEL_RTCPSESSIONPROFILE_AVPF ? minRtcpInterval : kAvpRegularInterval;
    s->reducedSizeRtcp = profile == ZEL_RTCPSESSIONPROFILE_AVPF && reducedSizeRtcp;
    s->previousRegularRtcp = s->nextRegularRtcp = s->lastSlotBeforeRegular = s->nextFeedback = ZEL_TIME_INFINITE;
    s->lowerLayerOverhead = 28;
    s->running = s->receiverChosen = s->regularRescheduled = false;
    s->outstandingFir = s->outstandingNacks = s->outstandingShow = s->outstandingLir = 0;
    s->maxRemoteMembers = ZEL_RTCPSESSION_DefaultMaxRemoteMembers;
    s->maxPendingFeedback = ZEL_RTCPSESSION_DefaultMaxPendingFeedback;
    s->allocator = allocator;
    return s;

failRemote:
    ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberDestruct(&s->localMembers);
failLocal:
    ZelTimerDestruct(&s->feedbackTimer);
    ZelTimerDestruct(&s->regularTimer);
    ZelStringDestruct(&s->networkPacket);
failString:
    ZelRtcpPacketDestruct(&s->pendingFeedback);
    ZelRtcpPacketDestruct(&s->receivedPacket);
    ZelRtcpPacketDestruct(&s->packet);
    return nullptr;
}

void ZelRtcpSessionDestruct(ZelRtcpSession *s)
{
    ZelTimerDestruct(&s->feedbackTimer);
    ZelTimerDestruct(&s->regularTimer);
    ZelPseudoRandomDestruct(&s->random);
    ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberDestruct(&s->remoteMembers);
    ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberDestruct(&s->localMembers);
    ZelStringDestruct(&s->networkPacket);
    ZelRtcpPacketDestruct(&s->pendingFeedback);
    ZelRtcpPacketDestruct(&s->receivedPacket);
    ZelRtcpPacketDestruct(&s->packet);
}

void ZelRtcpSessionSetOnRtcpPacketReceived(ZelRtcpSession *s, ZelRtcpSessionPacketReceivedCallback callback) { SetUnderLock(s, &s->onRtcpPacketReceived, callback); }

void ZelRtcpSessionSetOnFeedbackAbandoned(ZelRtcpSession *s, ZelRtcpSessionSourceHook callback) { SetUnderLock(s, &s->onFeedbackAbandoned, callback); }

void ZelRtcpSessionSetMaxRemoteMembers(ZelRtcpSession *s, ZelUint32 limit) { SetUnderLock(s, &s->maxRemoteMembers, limit); }

void ZelRtcpSessionSetMaxPendingFeedback(ZelRtcpSession *s, ZelUint32 limit) { SetUnderLock(s, &s->maxPendingFeedback, limit); }

void ZelRtcpSessionSetLowerLayerOverhead(ZelRtcpSession *s, ZelUint32 octets) { SetUnderLock(s, &s->lowerLayerOverhead, octets); }

ZelTime ZelRtcpSessionGetRtcpInterval_(ZelRtcpSession *s)
{
    ZelMutexLock(s->mutex);
    const ZelTime t = GetRtcpInterval(s);
    ZelMutexUnlock(s->mutex);
    return t;
}

ZelBool ZelRtcpSessionStartRtcp(ZelRtcpSession *s)
{
    ZelMutexLock(s->mutex);
    return StartRtcpAndUnlock(s);
}

ZelBool ZelRtcpSessionStopRtcp(ZelRtcpSession *s)
{
    ZelMutexLock(s->mutex);
    StopRtcpLocked(s);
    ZelMutexUnlock(s->mutex);
    StopTimers(s);
    return true;
}

ZelBool ZelRtcpSessionSetSessionBandwidth(ZelRtcpSession *s, ZelUint64 bandwidth)
{
    ZelMutexLock(s->mutex);
    const ZelUint64 old = s->sessionBandwidth;
    if (old == bandwidth) {
        ZelMutexUnlock(s->mutex);
        return true;
    }
    s->sessionBandwidth = bandwidth;
    if (old == 0) {
        ZEL_LOG_INFO(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE,
                     "Starting RTCP session %p due to bandwidth change, old bw=%lu, new bw=%lu", static_cast<void *>(s), UL(old),
                     UL(bandwidth));
        (void)StartRtcpAndUnlock(s);
        return true;
    }
    if (bandwidth == 0 && s->running) {
        ZEL_LOG_INFO(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE,
                     "Stopping RTCP session %p due to bandwidth change, old bw=%lu, new bw=%lu", static_cast<void *>(s), UL(old),
                     UL(bandwidth));
        StopRtcpLocked(s);
        ZelMutexUnlock(s->mutex);
        StopTimers(s);
        return true;
    }
    ZelMutexUnlock(s->mutex);
    return true;
}

void ZelRtcpSessionRtpSent(ZelRtcpSession *s, const ZelRtpHeader *header, const void *payload, ZelUint payloadLength,
                           ZelTime sampleTime, ZelUint32 clockRate)
{
    ZelMutexLock(s->mutex);
    ZelRtcpLocalMember *m = GetOrAddLocalMember(s, header->ssrc);
    if (m == nullptr) ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't get/add local member");
    else ZelRtcpLocalMemberUpdateFromRtp(m, header, payload, payloadLength, sampleTime, clockRate);
    ZelMutexUnlock(s->mutex);
}

ZelBool ZelRtcpSessionRtpReceived(ZelRtcpSession *s, const ZelRtpHeader *header, const ZelDataBuffer *payload,
                                  ZelUint32 clockRate)
{
    ZelMutexLock(s->mutex);
    ZelRtcpRemoteMember *m = GetOrAddRemoteMember(s, header->ssrc);
    if (m == nullptr) {
        ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't get/add remote member");
        ZelMutexUnlock(s->mutex);
        return false;
    }
    const bool before = NacksOutstanding(m);
    const ZelBool result = ZelRtcpRemoteMemberUpdateFromRtp(m, header, payload, clockRate);
    AdjustNackCount(s, before, NacksOutstanding(m));
    if (s->outstandingNacks != 0 && !ZelTimerPending(&s->feedbackTimer)) (void)ArmFeedbackTimer(s);
    ZelMutexUnlock(s->mutex);
    return result;
}

void ZelRtcpSessionRtcpReceived(ZelRtcpSession *s, const ZelDataBuffer *packet, const ZelTransportAddress *source,
                                const ZelSocketPacketInfo *transportInfo)
{
    ZelMutexLock(s->mutex);
    if (ZelStringAssignCStrLen(&s->networkPacket, reinterpret_cast<const char *>(ZelDataBufferGetDataConst(packet)),
                               ZelDataBufferGetLength(packet)) == nullptr) {
        ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't assign RTCP packet string.");
        ZelMutexUnlock(s->mutex);
        return;
    }
    if (!ZelRtcpPacketAssignFromNetworkPacket(&s->receivedPacket, &s->networkPacket)) {
        ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "RTCP packet failed to parse.");
        ZelMutexUnlock(s->mutex);
        return;
    }
    for (ZelRtcpSubpacket *p = s->receivedPacket.begin; p != s->receivedPacket.end; ++p) {
        switch (ZelRtcpSubpacketGetType(p)) {
        case ZEL_RTCPSUBPACKET_TYPE_SR: {
            ZelRtcpRemoteMember *m = GetOrAddRemoteMember(s, p->sr.ssrc);
            if (m == nullptr) {
                ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't get/add remote member");
                break;
            }
            m->lastSrNtp = p->sr.ntpTimestamp;
            m->lastSrTime = ZelTimeGetCurrentMonotonicTime();
            ProcessReportBlocks(s, m, &p->sr.reportBlocks);
            break;
        }
        case ZEL_RTCPSUBPACKET_TYPE_RR: {
            if (ZelVector_ZelRtcpReportBlockEmpty(&p->rr.reportBlocks)) break;
            ZelRtcpRemoteMember *m = GetOrAddRemoteMember(s, p->rr.ssrc);
            if (m == nullptr) {
                ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't get/add remote member");
                break;
            }
            ProcessReportBlocks(s, m, &p->rr.reportBlocks);
            break;
        }
        case ZEL_RTCPSUBPACKET_TYPE_SDES:
            ProcessSdes(s, &p->sdes);
            break;
        case ZEL_RTCPSUBPACKET_TYPE_BYE:
            for (const ZelRtpSourceId *id = p->bye.sources.begin; id != p->bye.sources.end; ++id) RemoveRemoteMember(s, *id);
            break;
        case ZEL_RTCPSUBPACKET_TYPE_PSFB:
            if (p->psfb.unk.fmt != ZEL_RTCPPSFB_TYPE_AFB) break;
            if (p->psfb.afb.unk.afbType == ZEL_RTCPPSFBAFB_TYPE_SHOW) DoSendShowAck(s, &p->psfb.afb.show);
            else if (p->psfb.afb.unk.afbType == ZEL_RTCPPSFBAFB_TYPE_SHOWACK) ShowAckReceived(s, &p->psfb.afb.showAck);
            break;
        default:
            break;
        }
    }
    ZelRtcpSessionPacketReceivedCallback onPacket = s->onRtcpPacketReceived;
    ZelMutexUnlock(s->mutex);
    if (onPacket != nullptr) onPacket(s, &s->receivedPacket, source, transportInfo);
    for (ZelRtcpSubpacket *p = s->receivedPacket.begin; p != s->receivedPacket.end; ++p) s->subpacketHook(s, p);
}

const ZelString *ZelRtcpLocalMemberGetSdesItem(const ZelRtcpLocalMember *m, ZelUint32 type)
{
    for (const ZelRtcpSdesItem *i = m->sdesItems.begin; i != m->sdesItems.end; ++i)
        if (i->type == type) return &i->value;
    return nullptr;
}

ZelBool ZelRtcpLocalMemberSetSdesItem(ZelRtcpLocalMember *m, ZelUint32 type, const char *value, ZelBool *changed)
{
    *changed = false;
    ZelRtcpSdesItem *found = nullptr;
    for (ZelRtcpSdesItem *i = m->sdesItems.begin; i != m->sdesItems.end; ++i)
        if (i->type == type) {
            found = i;
            break;
        }
    if (value == nullptr || value[0] == '\0') {
        if (found != nullptr) ZelVector_ZelRtcpSdesItemErase(&m->sdesItems, found);
        return true;
    }
    if (found != nullptr && ZelStringEqualCStr(&found->value, value)) return true;
    if (std::strlen(value) > 255) return false;
    if (found != nullptr) {
        if (ZelStringAssignCStr(&found->value, value) == nullptr) return false;
    } else {
        ZelRtcpSdesItem item;
        if (ZelRtcpSdesItemConstruct(&item, type, value, m->sdesItems.allocator) == nullptr) return false;
        // In order of type.
        ZelRtcpSdesItem *at = m->sdesItems.begin;
        while (at != m->sdesItems.end && at->type < type) ++at;
        const bool ok = ZelVector_ZelRtcpSdesItemInsert(&m->sdesItems, at, &item) != nullptr;
        ZelRtcpSdesItemDestruct(&item);
        if (!ok) return false;
    }
    *changed = true;
    return true;
}

ZelBool ZelRtcpSessionSetLocalMemberSdesItem(ZelRtcpSession *s, ZelUint32 ssrc, ZelUint32 itemType, const char *value)
{
    ZelMutexLock(s->mutex);
    ZelRtcpLocalMember *m = GetOrAddLocalMember(s, ssrc);
    if (m == nullptr) {
        ZelMutexUnlock(s->mutex);
        return false;
    }
    ZelString old;
    bool haveOld = false;
    if (itemType == ZEL_RTCPSDESITEM_TYPE_CNAME) {
        const ZelString *current = ZelRtcpLocalMemberGetSdesItem(m, itemType);
        if ((current != nullptr ? ZelStringConstructCopy(&old, current) : ZelStringConstructDefault(&old, s->allocator)) ==
            nullptr) {
            ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "Couldn't construct ZelString for old Cname");
            ZelMutexUnlock(s->mutex);
            return false;
        }
        haveOld = true;
    }
    ZelBool changed = false;
    const ZelBool ok = ZelRtcpLocalMemberSetSdesItem(m, itemType, value, &changed);
    ZelMutexUnlock(s->mutex);
    if (haveOld) {
        if (ok && changed && old.size != 0 && value != nullptr && value[0] != '\0')
            ZEL_LOG_WARNING(zelRtcpLogCategory, ZEL_RTCPSESSION_FILE, "RTCP session %p: local source %lu changed CNAME (was %s, now %s)",
                            static_cast<void *>(s), UL(ssrc), ZelStringCStr(&old), value);
        ZelStringDestruct(&old);
    }
    return ok;
}

ZelBool ZelRtcpSessionSetLocalReceiver(ZelRtcpSession *s, ZelUint32 ssrc)
{
    ZelMutexLock(s->mutex);
    const bool ok = GetOrAddLocalMember(s, ssrc) != nullptr;
    if (ok) {
        s->receiverSsrc = ssrc;
        s->receiverChosen = true;
    }
    ZelMutexUnlock(s->mutex);
    return ok;
}

ZelBool ZelRtcpSessionGetLocalReceiver(ZelRtcpSession *s, ZelUint32 *ssrc)
{
    ZelMutexLock(s->mutex);
    const ZelRtcpLocalMember *m = GetLocalReceiver(s);
    if (m != nullptr) *ssrc = m->ssrc;
    ZelMutexUnlock(s->mutex);
    return m != nullptr;
}

ZelUint ZelRtcpSessionGetLocalMemberCount(ZelRtcpSession *s)
{
    ZelMutexLock(s->mutex);
    const ZelUint n = ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberSize(&s->localMembers);
    ZelMutexUnlock(s->mutex);
    return n;
}

ZelBool ZelRtcpSessionSendByeForMember(ZelRtcpSession *s, ZelUint32 ssrc, const char *reason)
{
    ZelMutexLock(s->mutex);
    ZelRtcpLocalMember *m = FindLocal(s, ssrc);
    if (m == nullptr) {
        ZelMutexUnlock(s->mutex);
        return false;
    }
    ZEL_ASSERT_TEXT(ssrc == m->ssrc, "source == local->ssrc", "ZelRtcpSessionSendByeForMember", ZEL_RTCPSESSION_FILE);
    if (ZelStringAssignCStr(&m->byeReason, reason != nullptr ? reason : "") == nullptr) {
        ZelMutexUnlock(s->mutex);
        return false;
    }
    m->byePending = true;
    if (s->running) {
        (void)GetLocalReceiver(s);
        SendByePacket(s);
    }
    if (s->receiverChosen && s->receiverSsrc == ssrc) {
        s->receiverChosen = false;
        s->receiverSsrc = 0;
    }
    (void)ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberEraseKey(&s->localMembers, &ssrc);
    s->localSourceRemovedHook(s, ssrc);
    if (ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberEmpty(&s->localMembers)) {
        StopRtcpLocked(s);
        ZelMutexUnlock(s->mutex);
        StopTimers(s);
        return true;
    }
    ZelMutexUnlock(s->mutex);
    return true;
}

void ZelRtcpSessionSendByeForAll(ZelRtcpSession *s, const char *reason)
{
    ZelMutexLock(s->mutex);
    if (ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberEmpty(&s->localMembers)) {
        ZelMutexUnlock(s->mutex);
        return;
    }
    ForEachLocal(s, [&](ZelRtcpLocalMember *m) {
        (void)ZelStringAssignCStr(&m->byeReason, reason != nullptr ? reason : "");
        m->byePending = true;
    });
    if (s->running && GetLocalReceiver(s) != nullptr) SendByePacket(s);
    s->receiverChosen = false;
    s->receiverSsrc = 0;
    ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberClear(&s->localMembers);
    StopRtcpLocked(s);
    ZelMutexUnlock(s->mutex);
    StopTimers(s);
}

/* ---- Feedback ------------------------------------------------------------------------------ */

ZelBool ZelRtcpSessionSendFir(ZelRtcpSession *s, ZelUint32 ssrc)
{
    ZelMutexLock(s->mutex);
    if (s->profile != ZEL_RTCPSESSIONPROFILE_AVPF) {
        ZelMutexUnlock(s->mutex);
        return false;
    }
    ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE,
                  "Session %p: sending FIR for source %lu, feedback timer %s pending, %lu pending feedback packets, %lu "
                  "outstanding FIR requests, %lu members with outstanding NACK requests, %lu outstanding SHOW requests, %lu "
                  "outstanding LIR requests, nextFeedback=%lld.%09ld",
                  static_cast<void *>(s), UL(ssrc), ZelTimerPending(&s->feedbackTimer) ? "is" : "is not",
                  UL(ZelRtcpPacketSize(&s->pendingFeedback)), UL(s->outstandingFir), UL(s->outstandingNacks),
                  UL(s->outstandingShow), UL(s->outstandingLir), Sec(s->nextFeedback), Nsec(s->nextFeedback));
    ZelRtcpRemoteMember *m = GetOrAddRemoteMember(s, ssrc);
    if (m == nullptr) {
        ZelMutexUnlock(s->mutex);
        return false;
    }
    if (!m->firPending) ++s->outstandingFir;
    m->firPending = true;
    ++m->firSequenceNumber;
    if (!ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataEmpty(&m->lirData)) {
        ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Session %p: Clearing pending LIRs when sending FIR for source %lu",
                      static_cast<void *>(s), UL(ssrc));
        ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataClear(&m->lirData);
        --s->outstandingLir;
    }
    const ZelBool result = ZelTimerPending(&s->feedbackTimer) ? true : ArmFeedbackTimer(s);
    ZelMutexUnlock(s->mutex);
    return result;
}

ZelBool ZelRtcpSessionClearFir(ZelRtcpSession *s, ZelUint32 ssrc)
{
    (void)WithRemoteMember(s, ssrc, true, [s, ssrc](ZelRtcpRemoteMember *m) {
        if (!ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataEmpty(&m->lirData)) {
            ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE,
                          "Session %p: Clearing pending LIRs when clearing FIR for source %lu", static_cast<void *>(s), UL(ssrc));
            ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataClear(&m->lirData);
            --s->outstandingLir;
        }
        if (m->firPending) {
            ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Session %p: Got Intra, stopping FIR for source %lu",
                          static_cast<void *>(s), UL(ssrc));
            m->firPending = false;
            --s->outstandingFir;
        } else {
            ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Session %p: Got Intra, no FIR pending for source %lu",
                          static_cast<void *>(s), UL(ssrc));
        }
        return true;
    });
    return true;
}

ZelBool ZelRtcpSessionIsFirPending(ZelRtcpSession *s, ZelUint32 ssrc)
{
    return WithRemoteMember(s, ssrc, false, [](const ZelRtcpRemoteMember *m) { return m->firPending != 0; });
}

ZelBool ZelRtcpSessionSendNack(ZelRtcpSession *s, ZelUint32 ssrc, ZelUint16 seq)
{
    return WithRemoteMember(s, ssrc, ZelBool(false), [s, ssrc, seq](ZelRtcpRemoteMember *m) {
        ZEL_LOG_DEBUG(zelRtpNackLogCategory, ZEL_RTCPSESSION_FILE, "Session %p: Sending NACKs for source %lu packet %d",
                      static_cast<void *>(s), UL(ssrc), int(seq));
        ZelBool result = false;
        if (m->hasNackTracker) {
            const bool before = NacksOutstanding(m);
            result = ZelNackTrackerSendNack(&m->nackTracker, seq);
            AdjustNackCount(s, before, NacksOutstanding(m));
        }
        return result;
    });
}

ZelBool ZelRtcpSessionClearNack(ZelRtcpSession *s, ZelUint32 ssrc, ZelUint16 seq)
{
    return WithRemoteMember(s, ssrc, ZelBool(false), [s, ssrc, seq](ZelRtcpRemoteMember *m) -> ZelBool {
        if (!NacksOutstanding(m)) {
            ZEL_LOG_DEBUG(zelRtpNackLogCategory, ZEL_RTCPSESSION_FILE, "Session %p: No active NACKs for source %lu",
                          static_cast<void *>(s), UL(ssrc));
            return true;
        }
        ZEL_LOG_DEBUG(zelRtpNackLogCategory, ZEL_RTCPSESSION_FILE, "Session %p: Clearing NACKs for source %lu packet %d",
                      static_cast<void *>(s), UL(ssrc), int(seq));
        const ZelBool result = ZelNackTrackerClearNack(&m->nackTracker, seq);
        AdjustNackCount(s, true, NacksOutstanding(m));
        return result;
    });
}

ZelBool ZelRtcpSessionIsNackRequested(ZelRtcpSession *s, ZelUint32 ssrc, ZelUint16 seq)
{
    return WithRemoteMember(s, ssrc, false, [seq](const ZelRtcpRemoteMember *m) {
        return m->hasNackTracker && ZelNackTrackerIsNackRequested(&m->nackTracker, seq);
    });
}

ZelBool ZelRtcpSessionSetNackTrackerSize(ZelRtcpSession *s, ZelUint32 ssrc, ZelSizeT size)
{
    return WithRemoteMember(s, ssrc, false, [s, size](ZelRtcpRemoteMember *m) {
        if (s->profile != ZEL_RTCPSESSIONPROFILE_AVPF) return false;
        const bool before = NacksOutstanding(m);
        bool ok = true;
        if (m->hasNackTracker) {
            if (size == 0) {
                ZelNackTrackerDestruct(&m->nackTracker);
                m->hasNackTracker = false;
            } else {
                ok = ZelNackTrackerResize(&m->nackTracker, size);
            }
        } else if (size != 0) {
            ok = ZelNackTrackerConstruct(&m->nackTracker, size, s->allocator) != nullptr;
            m->hasNackTracker = ok;
        }
        AdjustNackCount(s, before, NacksOutstanding(m));
        return ok;
    });
}

ZelUint32 ZelRtcpSessionGetPacketsNacked(ZelRtcpSession *s, ZelUint32 ssrc)
{
    return WithRemoteMember(s, ssrc, ZelUint32(0), [](const ZelRtcpRemoteMember *m) {
        return m->hasNackTracker ? ZelUint32(m->nackTracker.packetsNacked) : ZelUint32(0);
    });
}

ZelUint32 ZelRtcpSessionGetLossFraction(ZelRtcpSession *s, ZelUint32 ssrc)
{
    return WithRemoteMember(s, ssrc, ZelUint32(0), [](const ZelRtcpRemoteMember *m) {
        return m->hasNackTracker ? ZelNackTrackerGetLossFraction(&m->nackTracker) : m->lossFraction32;
    });
}

void ZelRtcpSessionClearOutstandingFeedback(ZelRtcpSession *s, ZelUint32 ssrc)
{
    (void)WithRemoteMember(s, ssrc, true, [s](ZelRtcpRemoteMember *m) {
        if (m->firPending) {
            m->firPending = false;
            --s->outstandingFir;
        }
        if (m->hasNackTracker) {
            if (NacksOutstanding(m)) --s->outstandingNacks;
            ZelNackTrackerClear(&m->nackTracker);
        }
        if (!ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataEmpty(&m->lirData)) {
            ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataClear(&m->lirData);
            --s->outstandingLir;
        }
        return true;
    });
}

ZelBool ZelRtcpSessionSendAbaFeedback(ZelRtcpSession *s, ZelUint32 ts, ZelUint32 delay, ZelUint32 rate, ZelUint32 loss,
                                      ZelUint32 abaRate, ZelInt32 avgDelayDiff, ZelUint32 avgArrivalDiff)
{
    ZelMutexLock(s->mutex);
    if (s->profile != ZEL_RTCPSESSIONPROFILE_AVPF) {
        ZelMutexUnlock(s->mutex);
        return false;
    }
    ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE,
                  "Session %p: sending ABAFB ts:%lu delay:%lu rate:%lu loss:%lu aba rate:%lu avg dd:%ld avg_arrival_diff:%lu",
                  static_cast<void *>(s), UL(ts), UL(delay), UL(rate), UL(loss), UL(abaRate), static_cast<long>(avgDelayDiff),
                  UL(avgArrivalDiff));
    ZelRtcpSubpacket sp;
    if (delay != 0)
        ZelRtcpPsfbAfbAbafbConstruct(&sp.psfb.afb.abafb, s->receiverSsrc, ts, delay, rate, loss, abaRate, avgDelayDiff,
                                     avgArrivalDiff);
    else
        ZelRtcpPsfbAfbAbafbConstructWithStartTime(&sp.psfb.afb.abafb, s->receiverSsrc, ts, ZelTimeGetCurrentMonotonicTime(), rate,
                                                  loss, abaRate, avgDelayDiff, avgArrivalDiff);
    ZelBool result;
    if (ZelRtcpSubpacket *waiting = FindPendingAfb(s, ZEL_RTCPPSFBAFB_TYPE_ABAFB)) {
        waiting->psfb.afb.abafb = sp.psfb.afb.abafb;
        result = true;
    } else {
        result = DoSendFeedbackPacket(s, &sp);
    }
    ZelMutexUnlock(s->mutex);
    return result;
}

ZelBool ZelRtcpSessionSendAvailableLinkBitrate(ZelRtcpSession *s, ZelUint32 bitrate)
{
    ZelMutexLock(s->mutex);
    if (s->profile != ZEL_RTCPSESSIONPROFILE_AVPF) {
        ZelMutexUnlock(s->mutex);
        return false;
    }
    ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Session %p: sending ALBR br:%lu", static_cast<void *>(s),
                  UL(bitrate));
    ZelRtcpSubpacket sp;
    ZelRtcpPsfbAfbAlbrConstruct(&sp.psfb.afb.albr, s->receiverSsrc, bitrate);
    ZelBool result;
    if (ZelRtcpSubpacket *waiting = FindPendingAfb(s, ZEL_RTCPPSFBAFB_TYPE_ALBR)) {
        waiting->psfb.afb.albr = sp.psfb.afb.albr;
        result = true;
    } else {
        result = DoSendFeedbackPacket(s, &sp);
    }
    ZelMutexUnlock(s->mutex);
    return result;
}

ZelBool ZelRtcpSessionSendShow(ZelRtcpSession *s, ZelUint32 ssrc, const ZelVector_ZelRtcpPsfbAfbShowParameter *parameters)
{
    ZelMutexLock(s->mutex);
    if (s->profile != ZEL_RTCPSESSIONPROFILE_AVPF) {
        ZelMutexUnlock(s->mutex);
        return false;
    }
    // A parameter id outside 1 to 31 cannot be written: such a request is refused here, not
    // when the packet is built.
    for (const ZelRtcpPsfbAfbShowParameter *p = parameters->begin; p != parameters->end; ++p)
        if (p->id < 1 || p->id > 31) {
            ZelMutexUnlock(s->mutex);
            return false;
        }
    ZelRtcpRemoteMember *m = GetOrAddRemoteMember(s, ssrc);
    if (m == nullptr || ZelVector_ZelRtcpPsfbAfbShowParameterAssign(&m->showParameters, parameters) == nullptr) {
        ZelMutexUnlock(s->mutex);
        return false;
    }
    ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Session %p: sending SHOW for source %lu seq %d",
                  static_cast<void *>(s), UL(ssrc), int(ZelUint8(m->showSequenceNumber + 1)));
    if (!m->showPending) ++s->outstandingShow;
    m->showPending = true;
    ++m->showSequenceNumber;
    const ZelBool result = ZelTimerPending(&s->feedbackTimer) ? true : ArmFeedbackTimer(s);
    ZelMutexUnlock(s->mutex);
    return result;
}

ZelBool ZelRtcpSessionSendLir(ZelRtcpSession *s, ZelUint32 ssrc, ZelUint key, ZelUint32 value, ZelUint8 first, ZelUint8 second,
                              const char *text)
{
    ZelMutexLock(s->mutex);
    ZelRtcpRemoteMember *m = s->profile == ZEL_RTCPSESSIONPROFILE_AVPF && second < 128 ? GetOrAddRemoteMember(s, ssrc) : nullptr;
    if (m == nullptr) {
        ZelMutexUnlock(s->mutex);
        return false;
    }
    const bool had = !ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataEmpty(&m->lirData);
    ZelPair_ZelUint__ZelRtcpRemoteMemberLirData pair;
    pair.first = key;
    pair.second.value = value;
    pair.second.first = first;
    pair.second.second = second;
    bool ok = ZelStringConstructCStr(&pair.second.text, text != nullptr ? text : "", s->allocator) != nullptr;
    if (ok) {
        auto found = ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataFind(&m->lirData, &key);
        if (found.node != ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataEnd(&m->lirData).node) {
            ZelRtcpRemoteMemberLirData *d = &ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataIteratorContentOf(&found)->second;
            ok = ZelStringAssign(&d->text, &pair.second.text) != nullptr;
            if (ok) {
                d->value = value;
                d->first = first;
                d->second = second;
            }
        } else {
            ok = ZelUnordered_ZelUint__ZelRtcpRemoteMemberLirDataInsert(&m->lirData, &pair).iterator.node != nullptr;
        }
        ZelStringDestruct(&pair.second.text);
    }
    if (ok && !had) ++s->outstandingLir;
    const ZelBool result = ok && (ZelTimerPending(&s->feedbackTimer) || ArmFeedbackTimer(s));
    ZelMutexUnlock(s->mutex);
    return result;
}

ZelBool ZelRtcpSessionSendOldAbaFeedback(ZelRtcpSession *s, ZelUint32 ts, ZelUint32 delay, ZelUint32 rate, ZelUint32 loss,
                                         ZelUint32 abaRate)
{
    ZelMutexLock(s->mutex);
    if (s->profile != ZEL_RTCPSESSIONPROFILE_AVPF) {
        ZelMutexUnlock(s->mutex);
        return false;
    }
    ZEL_LOG_DEBUG(zelRtcpFeedbackLogCategory, ZEL_RTCPSESSION_FILE, "Session %p: sending Old ABAFB ts:%lu delay:%lu rate:%lu loss:%lu",
                  static_cast<void *>(s), UL(ts), UL(delay), UL(rate), UL(loss));
    ZelRtcpSubpacket sp;
    if (delay != 0) ZelRtcpRtpfbAbafbConstruct(&sp.rtpfb.abafb, s->receiverSsrc, ts, delay, rate, loss, abaRate);
    else
        ZelRtcpRtpfbAbafbConstructWithStartTime(&sp.rtpfb.abafb, s->receiverSsrc, ts, ZelTimeGetCurrentMonotonicTime(), rate, loss,
                                                abaRate);
    const ZelBool result = DoSendFeedbackPacket(s, &sp);
    ZelMutexUnlock(s->mutex);
    return result;
}

} // extern "C"
