// The send bandwidth of a media session, divided every 100 ms: between its three delay classes
// (audio, interactive and non-interactive video), each class's share going to its rate-shaper
// category, and within a class between its shown senders in three rounds (a share by maximum
// bit rate and use, lending up to each source's minimum, then the reserve handed out), pausing an
// encoder whose source cannot get its minimum and resuming it when it can.
#include <algorithm>
#include <atomic>
#include <vector>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelClientSourceMap.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Utils/ZelBalancedTree.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

namespace {

constexpr const char *kFile = "Client/ZelBandwidthReallocation";
constexpr ZelTime kPeriod = 100000000LL; // 100 ms

using U64 = unsigned long long;

// The encoder operations the division uses, on either table by the encoder's media type.
struct Encoder {
    ZelClientSender *sender;
    ZelClientPlugInHost *e;
    bool video;
    explicit Encoder(ZelClientSender *s) : sender(s), e(ZelClientSenderGetEncoder(s)), video(false)
    {
        if (e != nullptr) video = ZelMediaGetImpl(&e->media)->mediaType == ZEL_MEDIATYPE_Video;
    }
    ~Encoder()
    {
        if (e != nullptr) ZelClientSenderReleaseEncoder(sender, e);
    }
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;
    const ZelVideoEncoderPlugIn *V() const { return static_cast<const ZelVideoEncoderPlugIn *>(e->operations); }
    const ZelAudioEncoderPlugIn *A() const { return static_cast<const ZelAudioEncoderPlugIn *>(e->operations); }
    ZelVideoEncoderObject *O() const { return reinterpret_cast<ZelVideoEncoderObject *>(e); }
    void Range(ZelUint32 *minimum, ZelUint32 *maximum) const
    {
        *minimum = *maximum = 0;
        if (e == nullptr) return;
        if (video ? V()->getBitRateRange != nullptr : A()->getBitRateRange != nullptr)
            video ? V()->getBitRateRange(O(), minimum, maximum) : A()->getBitRateRange(e, minimum, maximum);
    }
    ZelInt64 Preferred() const
    {
        if (e == nullptr) return -1;
        if (video) return V()->getMaxBitRate != nullptr ? V()->getMaxBitRate(O()) : -1;
        return A()->getPreferredBitRate != nullptr ? A()->getPreferredBitRate(e) : -1;
    }
    void SetTarget(ZelUint32 bitRate) const
    {
        if (e == nullptr) return;
        if (video && V()->setTargetBitRate != nullptr) V()->setTargetBitRate(O(), bitRate);
        if (!video && A()->setTargetBitRate != nullptr) A()->setTargetBitRate(e, bitRate);
    }
    void Pause(bool pause) const
    {
        if (e == nullptr || !video) return; // audio encoders have neither operation
        if (pause && V()->pause != nullptr) V()->pause(O());
        if (!pause && V()->resume != nullptr) V()->resume(O());
    }
    ZelUint32 Quality() const { return e != nullptr && video && V()->getCurrentQuality != nullptr ? V()->getCurrentQuality(O()) : 0; }
};

struct Record {
    ZelClientSender *sender; // one use
    ZelInt64 maxBr;          // -1: no encoder
    ZelUint32 rangeMin, rangeMax, actBr, targBr, alloc, util;
};

bool Enabled(ZelClientSender *s)
{
    ZelMutexLock(&s->mutex);
    const bool enabled = s->enabled;
    ZelMutexUnlock(&s->mutex);
    return enabled;
}

// The shown senders of a delay class, each with one use taken; under sendersMutex.
std::vector<ZelClientSender *> Senders(ZelClientMediaSession *m, ZelUint32 delayClass, bool activeOnly)
{
    std::vector<ZelClientSender *> out;
    zel::MutexLock lock(&m->sendersMutex);
    for (auto *n = zel::tree::First(m->sendersById.root); n != nullptr; n = zel::tree::Next(n)) {
        ZelClientSender *s = n->value;
        if (ZelUint32(s->shaperCategory) != delayClass || (activeOnly && !Enabled(s))) continue;
        ZelClientSenderAcquire(s);
        out.push_back(s);
    }
    return out;
}

void Release(std::vector<ZelClientSender *> &senders)
{
    for (ZelClientSender *s : senders) ZelClientSenderRelease(s);
    senders.clear();
}

ZelInt64 MaxBitRate(ZelClientSender *s, const Encoder &e)
{
    ZelMutexLock(&s->mutex);
    const ZelInt32 own = s->preferredBitRate;
    ZelMutexUnlock(&s->mutex);
    return own != -1 ? own : e.Preferred();
}

void SetPaused(ZelClientSender *s, const Encoder &e, bool pause)
{
    ZelMutexLock(&s->mutex);
    const bool change = s->encodingPaused != ZelBool(pause);
    s->encodingPaused = pause;
    ZelMutexUnlock(&s->mutex);
    if (change) e.Pause(pause);
}

// A sender counts in the sums once it has sent: the estimate floor of the packet path reads them
// for "the senders that have sent", and a shown sender that has not sent yet uses no bandwidth.
// Nor is one that has not sent ever paused: its encoder may learn its picture size, and with it
// the maximum the division needs, only from the frames it is given.
bool HasSent(ZelClientSender *s)
{
    ZelMutexLock(&s->mutex);
    const bool sent = s->hasSent;
    ZelMutexUnlock(&s->mutex);
    return sent;
}

void SetTarget(ZelClientSender *s, ZelUint32 target)
{
    ZelMutexLock(&s->mutex);
    s->targetBitRate = target;
    ZelMutexUnlock(&s->mutex);
}

const char *Name(const ZelClientSender *s) { return ZelStringCStr(&s->source.name); }
const char *Id(const ZelClientSender *s) { return ZelStringCStr(&s->source.id); }

// Class sums over its senders: counted and maximum bit rates of the shown ones, range sums of all.
struct ClassSums {
    ZelUint32 count = 0;
    U64 maxSum = 0, minRange = 0, maxRange = 0;
    ZelUint32 quality = 0;
};

ClassSums Sum(ZelClientMediaSession *m, ZelUint32 delayClass)
{
    ClassSums c;
    std::vector<ZelClientSender *> all = Senders(m, delayClass, false);
    for (ZelClientSender *s : all) {
        const Encoder e(s);
        ZelUint32 lo, hi;
        e.Range(&lo, &hi);
        c.minRange += lo;
        c.maxRange += hi;
        if (!Enabled(s)) continue;
        ++c.count;
        const ZelInt64 maxBr = MaxBitRate(s, e);
        if (maxBr > 0) c.maxSum += U64(maxBr);
        c.quality = std::max(c.quality, e.Quality());
    }
    Release(all);
    return c;
}

ZelUint32 Clamp32(U64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : ZelUint32(v); }

ZelUint32 Atomic(const ZelUint32 &v) { return std::atomic_ref<const ZelUint32>(v).load(std::memory_order_relaxed); }

constexpr const char *kSnapshotText =
    "\nAudio       : tx-br %5u, alloc %5u, enc-br %5u (tar %5u, max %5u), sources %u\nIntVideo    : tx-br %5u, alloc %5u, "
    "enc-br %5u (tar %5u, max %5u), sources %u, delay %4u\nNonintVideo : tx-br %5u, alloc %5u, enc-br %5u (tar %5u, max %5u), "
    "sources %u, delay %4u (prosp %4u), quality %u\nTotal       : tx-br %5u, alloc %5u, enc-br %5u, maxBw %5u, remoteBw %5u, "
    "availBw %6u";

#define ZEL_SNAPSHOT_ARGS(v)                                                                                                       \
    v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18],  \
        v[19], v[20], v[21], v[22], v[23], v[24], v[25], v[26], v[27]

// The ten snapshots, oldest first, when an encoder is paused.
void LogSnapshots(ZelClientMediaSession *m)
{
    zel::MutexLock lock(&m->connectionsMutex);
    for (ZelUint32 k = 1; k <= ZEL_BANDWIDTHREALLOCATION_Snapshots; ++k)
        ZelClientMediaSessionBandwidthReallocationSnapshotLog(
            &m->reallocationSnapshots[(m->snapshotIndex + k) % ZEL_BANDWIDTHREALLOCATION_Snapshots]);
}

} // namespace

extern "C" {

void ZelBandwidthReallocationSnapshotInit(ZelBandwidthReallocationSnapshot *snapshot,
                                          const ZelUint32 values[ZEL_BANDWIDTHREALLOCATION_SnapshotValues])
{
    for (int i = 0; i < ZEL_BANDWIDTHREALLOCATION_SnapshotValues; ++i) snapshot->values[i] = values[i];
}

void ZelBandwidthReallocationSnapshotCopy(ZelBandwidthReallocationSnapshot *to, const ZelBandwidthReallocationSnapshot *from)
{
    *to = *from;
}

void ZelClientMediaSessionBandwidthReallocationSnapshotLog(const ZelBandwidthReallocationSnapshot *snapshot)
{
    const ZelUint32 *v = snapshot->values;
    ZEL_LOG_WARNING(zelClientBitRateDebugLogCategory, kFile, kSnapshotText, ZEL_SNAPSHOT_ARGS(v));
}

ZelUint32 ZelBandwidthReallocationDelayShare(ZelUint32 delayMs)
{
    const U64 p = std::min<U64>(U64(delayMs) * 100 / 1000, 100);
    if (p <= 1) return 5;
    static constexpr ZelUint32 kX[] = {1, 2, 5, 30, 50, 60, 90, 100};
    static constexpr ZelUint32 kY[] = {5, 10, 20, 30, 50, 60, 75, 100};
    int i = 0;
    while (i < 6 && p > kX[i + 1]) ++i;
    return ZelUint32(kY[i] + (p - kX[i]) * (kY[i + 1] - kY[i]) / (kX[i + 1] - kX[i]));
}

void ZelClientMediaSessionSetTargetEncodeBitRate(ZelClientMediaSession *m, ZelUint32 delayClass, ZelUint32 bitRate)
{
    if (delayClass < 3) std::atomic_ref<ZelUint32>(m->targetEncodeBitRate[delayClass]).store(bitRate, std::memory_order_relaxed);
    std::vector<ZelClientSender *> senders = Senders(m, delayClass, true);
    if (bitRate == 0) {
        for (ZelClientSender *s : senders) {
            const Encoder e(s);
            SetTarget(s, 0);
            if (s->source.type != ZEL_SOURCETYPE_InteractiveAudio && HasSent(s)) SetPaused(s, e, true);
            ZEL_LOG_DEBUG(zelClientBitRateLogCategory, kFile, "Bit rate set to 0 (out of %u kbps) on source %s [%s]", bitRate / 1000,
                          Name(s), Id(s));
        }
        Release(senders);
        return;
    }
    if (senders.empty()) return;
    std::vector<Record> records;
    records.reserve(senders.size());
    U64 sumMax = 0, sumMin = 0, weighted = 0;
    // ROUND-1: each sender's maximum, range and use of its target.
    for (ZelClientSender *s : senders) {
        const Encoder e(s);
        Record r{s, MaxBitRate(s, e), 0, 0, 0, 0, 0, 100};
        e.Range(&r.rangeMin, &r.rangeMax);
        ZelMutexLock(&s->mutex);
        r.targBr = s->targetBitRate;
        const bool encoding = s->hasSent;
        ZelMutexUnlock(&s->mutex);
        // How much of its target the sender used over the last second; a sender that has not
        // sent yet, or has no target, counts as using it all.
        r.actBr = ZelClientSenderGetSentBitRate(s);
        r.util = r.targBr > 0 && encoding ? Clamp32(U64(r.actBr) * 100 / r.targBr) : 100;
        if (r.maxBr == 0) ZEL_LOG_DEBUG(zelClientBitRateLogCategory, kFile, "Max bit rate is 0 for sender %s [%s]", Name(s), Id(s));
        ZEL_LOG_DEBUG(zelClientBitRateDebugLogCategory, kFile, "ROUND-1 : sender %s [%s] maxBr %u, actBr %u, targBr %u, util %u%%", Name(s),
                      Id(s), Clamp32(U64(std::max<ZelInt64>(r.maxBr, 0)) / 1000), r.actBr / 1000, r.targBr / 1000, r.util);
        const U64 maxBr = U64(std::max<ZelInt64>(r.maxBr, 0));
        sumMax += maxBr;
        sumMin += r.rangeMin;
        weighted += U64(r.util) * maxBr / 100;
        records.push_back(r);
    }
    if (sumMax == 0) {
        ZEL_LOG_DEBUG(zelClientBitRateLogCategory, kFile, "Sum max bit rate is 0 for delay tolerance %u", delayClass);
        Release(senders);
        return;
    }
    // ROUND-2: shares by maximum and use; what exceeds a maximum is kept in reserve, what a
    // source lacks of its minimum is borrowed when the whole covers every minimum.
    U64 reserve = 0, borrowed = 0;
    for (Record &r : records) {
        const U64 maxBr = U64(std::max<ZelInt64>(r.maxBr, 0));
        const U64 ratio = weighted > 0 ? maxBr * r.util / weighted : maxBr * 100 / sumMax;
        U64 alloc = ratio * bitRate / 100;
        ZEL_LOG_DEBUG(zelClientBitRateDebugLogCategory, kFile, "ROUND-2(1) : source %s [%s] ratio %u%%, alloc %u, min %u, reserve %u, sumBorrowed %u",
                      Name(r.sender), Id(r.sender), Clamp32(ratio), Clamp32(alloc / 1000), r.rangeMin / 1000, Clamp32(reserve / 1000),
                      Clamp32(borrowed / 1000));
        if (alloc > maxBr) {
            reserve += alloc - maxBr;
            alloc = maxBr;
        } else if (bitRate >= sumMin && alloc < r.rangeMin) {
            borrowed += r.rangeMin - alloc;
            alloc = r.rangeMin;
        }
        r.alloc = Clamp32(alloc);
    }
    for (Record &r : records) {
        if (borrowed == 0) break;
        if (r.alloc > r.rangeMin) {
            const U64 back = std::min<U64>(borrowed, r.alloc - r.rangeMin);
            r.alloc -= ZelUint32(back);
            borrowed -= back;
        }
    }
    // ROUND-3: the reserve goes to those under their maximum; a source still short of its
    // minimum gets nothing and its encoder pauses until a round reaches its minimum again.
    for (Record &r : records) {
        ZelClientSender *s = r.sender;
        const U64 maxBr = U64(std::max<ZelInt64>(r.maxBr, 0));
        if (reserve > 0 && r.alloc < maxBr) {
            const U64 more = std::min<U64>(reserve, maxBr - r.alloc);
            r.alloc += ZelUint32(more);
            reserve -= more;
        }
        const U64 available = U64(r.alloc) + reserve; // what this source could have had
        if (r.alloc < r.rangeMin) {
            const ZelUint32 shortfall = r.rangeMin - r.alloc;
            if (shortfall <= 99) {
                r.alloc = r.rangeMin;
            } else if (U64(r.alloc) + reserve >= r.rangeMin) {
                reserve = U64(r.alloc) + reserve - r.rangeMin;
                r.alloc = r.rangeMin;
            } else {
                reserve += r.alloc;
                r.alloc = 0;
            }
        }
        const Encoder e(s);
        ZelMutexLock(&s->mutex);
        const bool paused = s->encodingPaused;
        ZelMutexUnlock(&s->mutex);
        if (r.alloc < r.rangeMin && !paused) {
            ZEL_LOG_WARNING(zelClientBitRateDebugLogCategory, kFile,
                            "Pausing encoder for source: %s because there aren't enough bits. need: %u, avail: %u, total bitrate: %u", Name(s),
                            r.rangeMin, Clamp32(available), bitRate);
            LogSnapshots(m);
            if (s->source.type != ZEL_SOURCETYPE_InteractiveAudio && HasSent(s)) SetPaused(s, e, true);
        } else if (r.alloc >= r.rangeMin && paused) {
            ZEL_LOG_WARNING(zelClientBitRateDebugLogCategory, kFile, "Encoding resumed for source: %s", Name(s));
            SetPaused(s, e, false);
        }
        SetTarget(s, r.alloc);
        if (r.alloc > 0) {
            ZelUint32 lo, hi;
            e.Range(&lo, &hi);
            ZelUint32 target = std::max(r.alloc, lo);
            if (hi != 0) target = std::min(target, hi);
            e.SetTarget(target);
        }
        ZEL_LOG_DEBUG(zelClientBitRateLogCategory, kFile, "Bit rate set to %4u kbps (out of %4u) on source %s [%s]", r.alloc / 1000,
                      bitRate / 1000, Name(s), Id(s));
    }
    Release(senders);
}

void ZelClientMediaSessionReallocateBandwidth(ZelClientMediaSession *m)
{
    const ZelUint32 max = Atomic(m->maxSendBandwidth);
    const ZelUint32 remote = Atomic(m->remoteMaxBandwidth);
    ZelMutexLock(&m->aba.mutex);
    const ZelUint32 avail = m->aba.senderEnabled ? m->aba.senderBandwidth : 0xFFFFFFFFu;
    ZelMutexUnlock(&m->aba.mutex);
    const ClassSums c0 = Sum(m, 0), c1 = Sum(m, 1), c2 = Sum(m, 2);
    const U64 total = std::min({U64(max), U64(avail), U64(remote)});
    if (total == 0) {
        ZEL_LOG_INFO(zelClientBwLogCategory, kFile, "No bandwidth is available for reallocation: max %u, remote %u, avail %u", max, remote,
                     avail);
        return;
    }
    U64 audio = 0;
    if (c0.count == 0) {
        if (c1.count == 0 && c2.count == 0) return;
    } else {
        audio = std::min(total >= c0.maxRange ? c0.maxRange : c0.minRange, c0.maxSum);
    }
    const U64 rest = total > audio ? total - audio : 0;
    U64 intShare = 0, nonInt = 0, intTarget = c1.maxSum, intDelay = 0;
    ZelUint32 prosp = 0, quality = 0;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    bool adjustInteractive = c1.count > 0;
    if (c1.count + c2.count > 0) {
        intShare = rest;
        if (c2.count > 0 && c1.count > 0) {
            if (c1.minRange <= rest) {
                quality = c2.quality;
                prosp = ZelBandwidthManagerGetQueueDelay(&m->rateShapers, 2, 0, 0, 0, now);
                // Rounds of the timer and of bandwidth feedback may overlap.
                std::atomic_ref<ZelUint32> previousProsp(m->reallocationState);
                if (prosp == 0) prosp = ZelUint32(U64(previousProsp.load(std::memory_order_relaxed)) * 50 / 100);
                const ZelUint32 pct = prosp == 0 ? 0 : (prosp == 0xFFFFFFFFu || quality <= 2) ? 100 : ZelBandwidthReallocationDelayShare(prosp);
                previousProsp.store(prosp, std::memory_order_relaxed);
                const U64 cut = (rest - rest * 60 / 100) * pct / 100;
                intShare = rest - cut;
                nonInt = intShare < rest ? cut : 1000;
            } else {
                nonInt = rest / 5;
                intShare = rest * 4 / 5;
            }
        } else if (c2.count > 0) {
            intShare = 0;
            nonInt = rest;
            adjustInteractive = false;
        }
    }
    if (adjustInteractive) {
        U64 t = c1.maxSum;
        if (c1.minRange < c1.maxSum) {
            intDelay = ZelBandwidthManagerGetQueueDelay(&m->rateShapers, 1, 0, 0, 0, now);
            // Three frame intervals of the first shown interactive source, at most 250 ms.
            U64 limit = 0;
            std::vector<ZelClientSender *> shown = Senders(m, 1, true);
            if (!shown.empty()) {
                const U64 fps = ZelRateTrackerGetRateWithTime(&shown.front()->inputFrameRateTracker, now);
                if (fps >= 2 && fps <= 99) {
                    limit = std::min<U64>(3 * (1000 / fps), 250);
                    // The interactive shaper drops what waits longer than the limit.
                    ZelBandwidthManagerCategory *shaper = ZelBandwidthManagerGetRateShaper(&m->rateShapers, 1);
                    if (shaper != nullptr && shaper->constructed) ZelRateShaperScaleThresholds(&shaper->shaper, ZelUint(limit));
                }
            }
            Release(shown);
            if (intDelay > limit) {
                const U64 d = limit == 0 ? 250 : 6 * limit;
                const U64 r = std::min<U64>(intDelay * 100 / d, 100);
                t = (100 - r) * intShare / 100;
            }
        }
        t = std::min({t, c1.maxSum, intShare});
        intTarget = intDelay >= 50 ? t : std::max(t, c1.minRange);
        if (c2.count > 0 && intDelay <= 49 && intTarget > 0) {
            const U64 x = intTarget * 110 / 100;
            if (x < intShare) {
                intShare = x;
                nonInt = rest - x;
            }
        }
    }
    U64 nonIntTarget = c2.maxSum;
    ZelUint32 queueDelay = 0;
    if (c2.count > 0) {
        queueDelay = ZelBandwidthManagerGetQueueDelay(&m->rateShapers, 2, 0, 1, 0, now);
        const U64 u = quality == 1 ? rest * 40 / 100 : nonInt;
        U64 v = std::min(u, c2.maxSum);
        if (queueDelay > 1000) v = 0;
        nonIntTarget = queueDelay >= 500 ? v : std::max(v, c2.minRange);
    }
    ZelBandwidthManagerSetAvailableBandwidth(&m->rateShapers, 0, Clamp32(audio));
    ZelClientMediaSessionSetTargetEncodeBitRate(m, 0, Clamp32(c0.maxSum));
    ZelBandwidthManagerSetAvailableBandwidth(&m->rateShapers, 1, Clamp32(intShare));
    ZelClientMediaSessionSetTargetEncodeBitRate(m, 1, Clamp32(intTarget));
    ZelBandwidthManagerSetAvailableBandwidth(&m->rateShapers, 2, Clamp32(nonInt));
    ZelClientMediaSessionSetTargetEncodeBitRate(m, 2, Clamp32(nonIntTarget));
    // RTCP takes a twentieth of what a connection receives, at most a fifth of what it sends,
    // and never less than 10 kbps.
    {
        zel::MutexLock lock(&m->connectionsMutex);
        for (ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e) {
            ZelMediaConnectionImpl *c = e->connection.impl;
            if (c == nullptr) continue;
            const U64 received = ZelRateTrackerGetRateWithTime(&c->receiveRateTracker, now);
            const U64 sent = ZelRateTrackerGetRateWithTime(&c->sendRateTracker, now);
            U64 bw = received / 20;
            if (sent != 0 && sent / 5 <= bw) bw = sent / 5;
            if (bw <= 10000) bw = 10000;
            ZelRtcpSessionSetSessionBandwidth(&c->rtpSession.rtcp, bw);
        }
    }
    // The shapers' rates, kbps: what a category transmitted (tracker 1), what its encoders
    // offered (tracker 5), and the transmit rate of all categories together.
    const auto rate = [&](ZelUint category, ZelUint tracker) { return ZelBandwidthManagerGetRate(&m->rateShapers, category, tracker, now) / 1000; };
    const ZelUint32 totalTx = rate(ZEL_BANDWIDTHMANAGER_NumCategories, 6);
    ZelUint32 v[ZEL_BANDWIDTHREALLOCATION_SnapshotValues] = {
        0, Clamp32(audio / 1000), 0, Clamp32(c0.maxSum / 1000), Clamp32(c0.maxSum / 1000), c0.count,
        0, Clamp32(intShare / 1000), 0, Clamp32(intTarget / 1000), Clamp32(c1.maxSum / 1000), c1.count, Clamp32(intDelay),
        0, Clamp32(nonInt / 1000), 0, Clamp32(nonIntTarget / 1000), Clamp32(c2.maxSum / 1000), c2.count, queueDelay, prosp, quality,
        totalTx, Clamp32((audio + intShare + nonInt) / 1000), 0, max / 1000, remote / 1000, avail / 1000};
    ZEL_LOG_DEBUG(zelClientBwLogCategory, kFile, kSnapshotText, ZEL_SNAPSHOT_ARGS(v));
    // At most one snapshot each 500 ms is kept; the time is this session's own. A kept one
    // carries the measured rates of each class that has senders.
    std::atomic_ref<ZelTime> last(m->lastSnapshotTime);
    ZelTime previous = last.load(std::memory_order_relaxed);
    if (now - previous >= 500000000LL && last.compare_exchange_strong(previous, now)) {
        const ZelUint32 counts[] = {c0.count, c1.count, c2.count};
        constexpr int kFirst[] = {0, 6, 13}; // each class's tx-br; its enc-br two further
        U64 encoded = 0;
        for (ZelUint k = 0; k < 3; ++k) {
            if (counts[k] == 0) continue;
            v[kFirst[k]] = rate(k, 1);
            v[kFirst[k] + 2] = rate(k, 5);
            encoded += v[kFirst[k] + 2];
        }
        v[24] = Clamp32(encoded);
        zel::MutexLock lock(&m->connectionsMutex);
        ZelBandwidthReallocationSnapshotInit(&m->reallocationSnapshots[m->snapshotIndex], v);
        m->snapshotIndex = (m->snapshotIndex + 1) % ZEL_BANDWIDTHREALLOCATION_Snapshots;
    }
}

// The senders of a source type that have sent, each with one use taken under sendersMutex. Their
// encoders are asked after the lock: an encoder sends its packets (which looks its sender up
// under sendersMutex) with its own lock held, so asking it under sendersMutex could deadlock
// against its thread.
static void SentSenders(ZelClientMediaSession *m, ZelSourceType sourceType, std::vector<ZelClientSender *> *out)
{
    zel::MutexLock lock(&m->sendersMutex);
    for (auto *n = zel::tree::First(m->sendersById.root); n != nullptr; n = zel::tree::Next(n)) {
        if (n->value->source.type != sourceType || !HasSent(n->value)) continue;
        ZelClientSenderAcquire(n->value);
        out->push_back(n->value);
    }
}

ZelUint32 ZelClientMediaSessionGetNominalBitRateSum(ZelClientMediaSession *m, ZelSourceType sourceType)
{
    ZelUint32 sum = 0;
    std::vector<ZelClientSender *> senders;
    SentSenders(m, sourceType, &senders);
    for (ZelClientSender *s : senders) sum += ZelClientSenderGetNominalBitRate(s);
    Release(senders);
    return sum;
}

ZelUint32 ZelClientMediaSessionGetPreferredBitRateSum(ZelClientMediaSession *m, ZelSourceType sourceType)
{
    ZelUint32 sum = 0; // a sender without an encoder adds -1: the unsigned sum wraps, as its readers expect
    std::vector<ZelClientSender *> senders;
    SentSenders(m, sourceType, &senders);
    for (ZelClientSender *s : senders) {
        const Encoder e(s);
        sum += static_cast<ZelUint32>(e.Preferred());
    }
    Release(senders);
    return sum;
}

void ZelClientMediaSessionSendAbaFeedback_(ZelClientMediaSession *m, ZelUint32 a, ZelUint32 b, ZelUint32 c, ZelUint32 d, ZelUint32 e,
                                           ZelInt32 f, ZelUint32 g, ZelInt32 kind)
{
    // A video connection first, then audio, then application; a lone connection whatever it carries.
    ZelMediaConnection chosen{};
    {
        zel::MutexLock lock(&m->connectionsMutex);
        const ZelSizeT count = ZelVector_ZelClientMediaConnectionDescriptionSize(&m->connections);
        ZelMediaConnectionImpl *pick = nullptr;
        if (count == 1) {
            pick = m->connections.begin->connection.impl;
        } else {
            for (ZelMediaType wanted : {ZEL_MEDIATYPE_Video, ZEL_MEDIATYPE_Audio, ZEL_MEDIATYPE_Application}) {
                for (ZelClientMediaConnectionDescription *x = m->connections.begin; pick == nullptr && x != m->connections.end; ++x) {
                    ZelMediaConnectionImpl *impl = x->connection.impl;
                    if (impl == nullptr) continue;
                    ZelMutexLock(&impl->mutex);
                    const bool match = impl->mediaType == wanted;
                    ZelMutexUnlock(&impl->mutex);
                    if (match) pick = impl;
                }
                if (pick != nullptr) break;
            }
        }
        if (pick == nullptr || ZelMediaConnectionConstructWithImpl(&chosen, pick) == nullptr) return;
    }
    ZelRtcpSession *rtcp = &chosen.impl->rtpSession.rtcp;
    if (kind == 1) ZelRtcpSessionSendAbaFeedback(rtcp, a, b, c, d, e, f, g);
    else if (kind == 0) ZelRtcpSessionSendOldAbaFeedback(rtcp, a, b, c, d, e);
    else if (kind == 2) ZelRtcpSessionSendAvailableLinkBitrate(rtcp, e);
    ZelMediaConnectionDestruct(&chosen);
}

ZelBool ZelClientMediaSessionReallocationTimerCallback_(ZelTimer *timer, void *session)
{
    ZelClientMediaSessionReallocateBandwidth(static_cast<ZelClientMediaSession *>(session));
    ZelTimerStart(timer, kPeriod);
    return true;
}

} // extern "C"
