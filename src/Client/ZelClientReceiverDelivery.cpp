// The receiver's second half: the decoder's intra-frame and NACK requests carried to the
// connection's RTCP, the sender-report reference that gives RTP timestamps a wall-clock meaning,
// decoded frames counted, ranked by loudness and handed to the session's owner, and the
// statistics read back.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioUtils.h"
#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientReceiver.h"
#include "Os/ZelLog.h"
#include "Video/Common/ZelVideoFrame.h"

namespace {

// Log calls in this code pass this name, which has no Delivery suffix, so searching the log for
// this file's own name finds nothing.
constexpr const char *kFile = "Client/ZelClientReceiver";
// Seconds between the NTP epoch (1900) and the Unix epoch (1970), in nanoseconds.
constexpr ZelInt64 kNtpToUnix = 2208988800LL * ZEL_NSECS_PER_SEC;

// Gives atomic access to a plain struct field. While threads share such a field, every concurrent
// access has to go through an atomic_ref as well, because a plain read or write beside it would be
// a data race.
template <typename T> std::atomic_ref<T> Atomic(T &v) { return std::atomic_ref<T>(v); }

using FirRequestFn = void (*)(ZelClientMediaSession *, const ZelSource *, ZelUint32);
using ActiveSpeakerFn = void (*)(ZelClientMediaSession *, ZelUint32, void *receiverData, void *data);

// The local calendar text of a wall-clock time, "Unknown" for the infinite value and "Invalid
// time" when the calendar cannot hold it.
const char *CalendarText(ZelTime t, char (&buffer)[32])
{
    // The result is either a literal or the caller's buffer, so the buffer must outlive the use of
    // the returned pointer. The callers declare it beside their log call.
    if (t == ZEL_TIME_INFINITE) return "Unknown";
    const std::time_t seconds = static_cast<std::time_t>(t / ZEL_NSECS_PER_SEC);
    std::tm tm{};
    // strftime returns 0 when the text does not fit and leaves the buffer's contents unspecified,
    // so that case must not return the buffer. The usual text is 19 characters plus the
    // terminator, well within 32.
    if (localtime_r(&seconds, &tm) == nullptr || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        return "Invalid time";
    return buffer;
}

// Whole and Fraction split a nanosecond time for the "%lld.%09ld" format: 1500000000 gives 1 and
// 500000000, printed as 1.500000000. The nine-digit padding keeps leading zeros of the fraction.
long long Whole(ZelTime t) { return static_cast<long long>(t / ZEL_NSECS_PER_SEC); }
long Fraction(ZelTime t) { return static_cast<long>(t % ZEL_NSECS_PER_SEC); }

// The 16-bit or float routine over the frame's samples; other formats give 0 with a warning.
ZelInt EnergyOf(ZelClientReceiver *r, const ZelAudioFrame *frame)
{
    const ZelMediaFormat format = ZelAudioFrameGetFormat(frame);
    // The frame's sample count already covers every channel.
    const ZelUint32 count = ZelAudioFrameGetNumberOfSamples(frame);
    const ZelUint32 channels = ZelAudioFrameGetNumberOfChannels(frame);
    const void *data = ZelAudioFrameGetData(frame);
    // The format code alone decides how the untyped sample data is read, so it must be tested
    // before the cast. The channel count goes along because the level is that of the loudest
    // channel, not of the mix.
    if (format.code == ZEL_AUDIO_FORMAT_IN16)
        return ZelAudioVolumeGetVolumeInt16(static_cast<const ZelInt16 *>(data), count, channels, true);
    if (format.code == ZEL_AUDIO_FORMAT_FL32)
        return ZelAudioVolumeGetVolumeFloat(static_cast<const ZelFloat32 *>(data), count, channels, true);
    char text[8];
    ZEL_LOG_WARNING(zelClientReceiverLogCategory, kFile, "Client receiver %s: invalid audio frame format %s.", ZelStringCStr(&r->name),
                    ZelMediaFormatToString(&format, text));
    return 0;
}

// Takes the receiver's lock twice, for the size and generation fields and then for the rate
// trackers. Stamping the frame and writing the log happen between the two, outside the lock.
void DeliverVideo(ZelClientReceiver *r, const ZelMediaFrame *frame, ZelTime now)
{
    const auto *video = reinterpret_cast<const ZelVideoFrame *>(frame);
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(video);
    const bool interpolated = ZelVideoFrameGetInterpolated(video);
    ZelInt32 rank = -1, round = 0, size = 0;
    {
        // Rank, round and size are copied under one lock so that they belong together when they
        // are stamped on the frame below.
        zel::MutexLock lock(&r->mutex);
        r->statistics.frameWidth = impl->width;
        r->statistics.frameHeight = impl->height;
        rank = r->generationRank;
        round = r->generationRound;
        size = r->generationSize;
    }
    // A rank of -1 means there is no generation to stamp, and the frame stays as it came. The
    // setter takes round before rank, unlike the order in which they are read above.
    if (rank != -1) ZelVideoFrameSetGeneration(video, ZelUint(round), ZelUint(rank), ZelUint(size));
    // The codec name needs a string built with the receiver's allocator, so the level is tested
    // first and frames cost nothing extra when debug logging is off.
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, zelClientReceiverLogCategory)) {
        ZelString codec;
        ZelStringConstructDefault(&codec, r->allocator);
        const bool named = ZelMediaFrameGetCodecMimeType(frame, &codec);
        const ZelTime elapsed = ZelMediaFrameGetElapsedTime(frame);
        const ZelTime stamp = ZelMediaFrameGetTimestamp(frame);
        char format[8], calendar[32];
        ZEL_LOG_DEBUG(zelClientReceiverLogCategory, kFile,
                      "Processing received video frame for source %u: %zu x %zu %s frame, from %s decoder, elapsed time %lld.%09ld, "
                      "presentation time %lld.%09ld (%s).  Current monotonic time %lld.%09ld.",
                      ZelSourceGetPrimarySsrc(&r->source), static_cast<ZelSizeT>(impl->width), static_cast<ZelSizeT>(impl->height),
                      ZelMediaFormatToString(&impl->base.format, format), named ? ZelStringCStr(&codec) : "<unknown>",
                      Whole(elapsed), Fraction(elapsed), Whole(stamp), Fraction(stamp), CalendarText(stamp, calendar), Whole(now),
                      Fraction(now));
        // Destroyed only after the log call, which borrows the string's characters.
        ZelStringDestruct(&codec);
    }
    zel::MutexLock lock(&r->mutex);
    ZelRateTrackerUpdate(&r->displayRateTracker, 1, now);
    ZelRateTrackerUpdate(&r->deliveredRateTracker, 1, now);
    // An interpolated frame counts as displayed and delivered but not as decoded, so the display
    // rate can exceed the decode rate.
    if (!interpolated) {
        ZelRateTrackerUpdate(&r->decodeRateTracker, 1, now);
        ZelRateTrackerUpdate(&r->deliveredDecodedRateTracker, 1, now);
    }
}

// Runs before the owner's media callback, so the owner sees the frame with its energy already
// filled in. Ranking, the active-speaker report and the rate counts follow from that energy or
// from the frame's arrival.
void DeliverAudio(ZelClientReceiver *r, const ZelMediaFrame *frame, ZelTime now)
{
    const auto *audio = reinterpret_cast<const ZelAudioFrame *>(frame);
    // An energy the frame already carries is kept; the samples are measured only when there is
    // none.
    if (!ZelAudioFrameHasEnergy(audio)) ZelAudioFrameSetEnergy(audio, EnergyOf(r, audio));
    if (ZelAudioFrameHasEnergy(audio)) {
        const ZelInt energy = ZelAudioFrameGetEnergy(audio);
        // Starts as false so that a frame without a speech mark counts as no speech.
        ZelBool speech = false;
        ZelAudioFrameGetSpeechDetected(audio, &speech);
        const ZelUint32 ssrc = ZelSourceGetPrimarySsrc(&r->source);
        // The rank before the update serves the log line only. The rank read after it decides
        // whether a speaker may be reported.
        const ZelInt oldRank = Atomic(r->energyCandidate.rank).load(std::memory_order_relaxed);
        ZelBool changed = false;
        ZelEnergyRankerUpdateCandidate(&r->energyCandidate, static_cast<ZelInt8>(energy), speech, &changed);
        const ZelInt newRank = Atomic(r->energyCandidate.rank).load(std::memory_order_relaxed);
        ZEL_LOG_DEBUG(zelClientReceiverLogCategory, kFile, "EnergyRanker rank for %d is %d > %d (Energy: %d)", ZelInt(ssrc), oldRank,
                      newRank, energy);
        // Decided under the lock but acted on after it is released, so the owner's callback does
        // not run while this function holds the receiver's mutex.
        bool report = false;
        {
            zel::MutexLock lock(&r->mutex);
            r->speechDetected = speech ? 1 : 0;
            // Each rank change restarts the one-second wait. If rank 1 is reached at 10.0 s, a
            // frame at 10.5 s reports nothing and one at 11.0 s reports the speaker.
            if (changed) r->rankChangeTime = now;
            // Once per rank change: the speaker must have held rank 1 for a second.
            if (newRank == 1 && r->rankChangeTime != ZEL_TIME_INFINITE && now - r->rankChangeTime >= ZEL_NSECS_PER_SEC) {
                // The infinite value marks this change as reported. Later frames at rank 1 stay
                // quiet until the rank changes again.
                r->rankChangeTime = ZEL_TIME_INFINITE;
                report = true;
            }
        }
        ZelClientMediaSession *m = r->session;
        // The callback is read and called only between entering and leaving the gate, and a
        // refused entry drops the report. Every successful entry needs its leave.
        if (report && m != nullptr && ZelCallbackGateEnter(&m->callbackGate)) {
            if (m->activeSpeakerCallback != nullptr)
                reinterpret_cast<ActiveSpeakerFn>(m->activeSpeakerCallback)(m, ssrc, r->userData, m->activeSpeakerData);
            ZelCallbackGateLeave(&m->callbackGate);
        }
    }
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, zelClientReceiverLogCategory)) {
        ZelString codec;
        ZelStringConstructDefault(&codec, r->allocator);
        const bool named = ZelMediaFrameGetCodecMimeType(frame, &codec);
        const ZelTime elapsed = ZelMediaFrameGetElapsedTime(frame);
        const ZelTime stamp = ZelMediaFrameGetTimestamp(frame);
        const ZelMediaFormat f = ZelAudioFrameGetFormat(audio);
        char format[8], calendar[32];
        ZEL_LOG_DEBUG(zelClientReceiverLogCategory, kFile,
                      "Processing received audio frame for source %u: %s frame, from %s decoder, elapsed time %lld.%09ld, "
                      "presentation time %lld.%09ld (%s).  Current monotonic time %lld.%09ld.",
                      ZelSourceGetPrimarySsrc(&r->source), ZelMediaFormatToString(&f, format),
                      named ? ZelStringCStr(&codec) : "<unknown>", Whole(elapsed), Fraction(elapsed), Whole(stamp), Fraction(stamp),
                      CalendarText(stamp, calendar), Whole(now), Fraction(now));
        ZelStringDestruct(&codec);
    }
    // Audio has no interpolated frames here, so one frame counts in all four trackers, whereas
    // video may skip the two decode trackers.
    zel::MutexLock lock(&r->mutex);
    ZelRateTrackerUpdate(&r->displayRateTracker, 1, now);
    ZelRateTrackerUpdate(&r->deliveredRateTracker, 1, now);
    ZelRateTrackerUpdate(&r->decodeRateTracker, 1, now);
    ZelRateTrackerUpdate(&r->deliveredDecodedRateTracker, 1, now);
}

} // namespace

extern "C" {

// Asks the sender for an intra frame, either through RTCP or through the owner's callback. The
// choice is made under the receiver's lock and the owner is called after it is released.
void ZelClientReceiverSendFir(ZelClientReceiver *r)
{
    const ZelUint32 ssrc = ZelSourceGetPrimarySsrc(&r->source);
    ZelClientMediaSession *m = r->session;
    bool viaOwner = false;
    {
        zel::MutexLock lock(&r->mutex);
        ZelMediaConnectionImpl *c = r->connection->impl;
        // A request still pending suppresses another: a second call before ClearFir sends nothing
        // and leaves the count alone.
        if (c == nullptr || ZelMediaConnectionIsFirPending(r->connection, ssrc)) return;
        ZEL_LOG_INFO(zelClientReceiverLogCategory, kFile, "Sending Intra request for ssrc %u", ssrc);
        // The connection's mutex is taken inside the receiver's. Code that needs both must keep
        // this order or risk a deadlock. It is held just long enough to read the profile.
        ZelMutexLock(&c->mutex);
        const bool feedback = c->localConnection.profile == ZEL_CONNECTION_PROFILE_AVPF;
        ZelMutexUnlock(&c->mutex);
        // Without RTCP feedback, or when the owner asks for intra frames by its own means, the
        // owner is told instead.
        if (feedback && (m == nullptr || m->firRequestCallback == nullptr))
            ZelMediaConnectionSendFir(r->connection, ssrc);
        else
            viaOwner = true;
        ++r->statistics.firsSent;
    }
    if (viaOwner && m != nullptr && ZelCallbackGateEnter(&m->callbackGate)) {
        // The callback is tested again inside the gate, since the earlier test was made outside it
        // and the owner may have changed it in between.
        if (m->firRequestCallback != nullptr) reinterpret_cast<FirRequestFn>(m->firRequestCallback)(m, &r->source, ssrc);
        ZelCallbackGateLeave(&m->callbackGate);
    }
}

// Ends the pending state that makes SendFir return early, so the next SendFir can ask again. With
// no connection or nothing pending it does nothing and logs nothing.
void ZelClientReceiverClearFir(ZelClientReceiver *r)
{
    const ZelUint32 ssrc = ZelSourceGetPrimarySsrc(&r->source);
    zel::MutexLock lock(&r->mutex);
    if (r->connection->impl == nullptr || !ZelMediaConnectionIsFirPending(r->connection, ssrc)) return;
    ZEL_LOG_INFO(zelClientReceiverLogCategory, kFile, "Clearing Intra request for source %u", ssrc);
    ZelMediaConnectionClearFir(r->connection, ssrc);
}

// Requests one lost packet again by sequence number. Unlike SendFir, it sends even when a request
// for the packet is pending, and counts repeats separately from new requests.
ZelBool ZelClientReceiverSendNack(ZelClientReceiver *r, ZelUint16 seq)
{
    const ZelUint32 ssrc = ZelSourceGetPrimarySsrc(&r->source);
    zel::MutexLock lock(&r->mutex);
    // Must be asked before sending, because a successful send itself makes the packet count as
    // requested and every request would then look like a repeat.
    const bool pending = r->connection->impl != nullptr && ZelMediaConnectionIsNackRequested(r->connection, ssrc, seq);
    const ZelBool sent = r->connection->impl != nullptr && ZelMediaConnectionSendNack(r->connection, ssrc, seq);
    // A missing connection and a refused send end here alike, with neither counter touched.
    if (!sent) {
        ZEL_LOG_INFO(zelClientReceiverLogCategory, kFile, "Failure sending NACK request for packet %u of source %u", ZelUint(seq), ssrc);
        return false;
    }
    // Counts repeats too, while newNacksSent counts first requests only: sending packet 7 twice
    // gives 2 here and 1 there.
    ++r->statistics.nacksSent;
    if (pending) {
        ZEL_LOG_INFO(zelClientReceiverLogCategory, kFile, "Sending repeated NACK request for packet %u of source %u", ZelUint(seq), ssrc);
    } else {
        ZEL_LOG_INFO(zelClientReceiverLogCategory, kFile, "Requested new NACK request for packet %u of source %u", ZelUint(seq), ssrc);
        ++r->statistics.newNacksSent;
    }
    return true;
}

// Withdraws the request for one packet. The result is that of the clearing call, which can succeed
// with nothing pending; the earlier pending state only selects the log text.
ZelBool ZelClientReceiverClearNack(ZelClientReceiver *r, ZelUint16 seq)
{
    const ZelUint32 ssrc = ZelSourceGetPrimarySsrc(&r->source);
    zel::MutexLock lock(&r->mutex);
    // Read before clearing, since afterwards the request is gone and the two successful cases
    // could not be told apart.
    const bool pending = r->connection->impl != nullptr && ZelMediaConnectionIsNackRequested(r->connection, ssrc, seq);
    const ZelBool cleared = r->connection->impl != nullptr && ZelMediaConnectionClearNack(r->connection, ssrc, seq);
    if (!cleared)
        ZEL_LOG_INFO(zelClientReceiverLogCategory, kFile, "Failure clearing NACK request for packet %u of source %u", ZelUint(seq), ssrc);
    else if (pending)
        ZEL_LOG_INFO(zelClientReceiverLogCategory, kFile, "Cleared NACK request for packet %u of source %u", ZelUint(seq), ssrc);
    else
        ZEL_LOG_INFO(zelClientReceiverLogCategory, kFile,
                     "No request pending when clearing NACK request for packet %u of source %u (already received?)", ZelUint(seq), ssrc);
    return cleared;
}

ZelBool ZelClientReceiverIsNackRequested(ZelClientReceiver *r, ZelUint16 seq)
{
    // Without a connection the answer is false, and the test must come first because the query is
    // made on that connection.
    return r->connection->impl != nullptr && ZelMediaConnectionIsNackRequested(r->connection, ZelSourceGetPrimarySsrc(&r->source), seq);
}

// Stores the pair that GetTimeFromRtpTimestamp works from: an RTP timestamp and the Unix time, in
// nanoseconds, at which the sender places it.
void ZelClientReceiverProcessSenderReport(ZelClientReceiver *r, const ZelClientReceiverSenderReport *report)
{
    const ZelUint32 ssrc = ZelSourceGetPrimarySsrc(&r->source);
    // An NTP time of 0 forgets the reference. The old RTP timestamp may stay, because the
    // conversion checks the reference time first.
    if (report->ntpTime == 0) {
        Atomic(r->srReferenceTime).store(ZEL_TIME_INFINITE, std::memory_order_relaxed);
        ZEL_LOG_DEBUG(zelClientReceiverLogCategory, kFile,
                      "Received sender report, NTP=%llu (ZelTime=ZEL_TIME_INFINITE), RTP=%lu from source %u.", 0ULL,
                      static_cast<unsigned long>(report->rtpTimestamp), ssrc);
        return;
    }
    // The NTP time is fixed point, with whole seconds in the upper 32 bits and a binary fraction
    // in the lower. A fraction of 0x80000000 times 10^9, shifted right by 32, gives 500000000 ns,
    // half a second.
    const ZelUint64 seconds = report->ntpTime >> 32;
    const ZelUint64 fraction = report->ntpTime & 0xFFFFFFFFu;
    // Seconds up to 2^32 times 10^9 fit in 63 bits; the fraction's product fits in 64.
    const ZelTime reference = static_cast<ZelTime>(seconds * 1000000000ULL + ((fraction * 1000000000ULL) >> 32)) - kNtpToUnix;
    Atomic(r->srRtpTimestamp).store(report->rtpTimestamp, std::memory_order_relaxed);
    Atomic(r->srReferenceTime).store(reference, std::memory_order_relaxed);
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, zelClientReceiverLogCategory)) {
        char calendar[32];
        ZEL_LOG_DEBUG(zelClientReceiverLogCategory, kFile, "Received sender report, NTP=%llu (ZelTime=%lld \"%s\"), RTP=%lu from source %u.",
                      static_cast<unsigned long long>(report->ntpTime), static_cast<long long>(reference),
                      CalendarText(reference, calendar), static_cast<unsigned long>(report->rtpTimestamp), ssrc);
    }
}

// Returns the wall-clock time of an RTP timestamp, or the infinite value while either the sender
// report or a decoder with a clock rate is lacking. Callers must expect that early in a stream.
ZelTime ZelClientReceiverGetTimeFromRtpTimestamp(ZelClientReceiver *r, ZelUint32 ts)
{
    const ZelTime reference = Atomic(r->srReferenceTime).load(std::memory_order_relaxed);
    if (reference == ZEL_TIME_INFINITE) return ZEL_TIME_INFINITE;
    ZelUint32 clockRate = 0;
    {
        zel::MutexLock lock(&r->mutex);
        // The rate comes from the current decoder's media, so the lock keeps the decoder from
        // being read while it is replaced.
        if (r->decoder != nullptr) clockRate = ZelMediaGetImpl(&r->decoder->media)->clockRate;
    }
    if (clockRate == 0) return ZEL_TIME_INFINITE;
    // The unsigned subtraction wraps and the cast makes it signed, so timestamps before the report
    // give negative ticks. At 8 kHz, 1000 against a reference of 5000 is -4000 ticks, half a
    // second earlier.
    const auto ticks = static_cast<ZelInt32>(ts - Atomic(r->srRtpTimestamp).load(std::memory_order_relaxed));
    // Multiplying before dividing keeps the part below a second. At most 2^31 ticks times 10^9 is
    // about 2.1 * 10^18, which fits in 64 signed bits.
    return reference + static_cast<ZelInt64>(ticks) * ZEL_NSECS_PER_SEC / static_cast<ZelInt64>(clockRate);
}

// Keeps a running media time by adding the step from the previous call's timestamp. Each call
// moves the stored state, so it is not a plain query and the order of calls matters.
ZelTime ZelClientReceiverGetElapsedTime(ZelClientReceiver *r, ZelUint32 ts, ZelUint32 clockRate)
{
    if (clockRate == 0) {
        ZEL_LOG_WARNING(zelClientReceiverLogCategory, kFile,
                        "Clock rate is 0 in calculation of elapsed time for RTP timestamp %lu for source %u", static_cast<unsigned long>(ts),
                        ZelSourceGetPrimarySsrc(&r->source));
        // Keeps the divisions below from dividing by zero.
        clockRate = 90000;
    }
    ZelTime elapsed = Atomic(r->elapsedTime).load(std::memory_order_relaxed);
    // Infinite means no timestamp has been seen yet; the first one becomes time 0 whatever its
    // value.
    if (elapsed == ZEL_TIME_INFINITE) {
        elapsed = 0;
    } else {
        // The signed difference already carries ordinary steps across the wrap: from 0xFFFFFF00 to
        // 0x100 is +512 ticks.
        const auto ticks = static_cast<ZelInt32>(ts - Atomic(r->lastRtpTimestamp).load(std::memory_order_relaxed));
        // At 90 kHz, -90000 ticks stays one second back, but -270000 is past the two-second limit
        // and gains the full 2^32-tick period, about 47721.86 s, turning it into a forward step.
        ZelInt64 d = static_cast<ZelInt64>(ticks) * ZEL_NSECS_PER_SEC / static_cast<ZelInt64>(clockRate);
        // A step back of more than two seconds is the 32-bit timestamp wrapping forward.
        if (static_cast<ZelInt64>(ticks) < -2 * static_cast<ZelInt64>(clockRate))
            d += static_cast<ZelInt64>((ZelUint64(1) << 32) * ZelUint64(ZEL_NSECS_PER_SEC) / clockRate);
        elapsed += d;
    }
    // Stored after backward steps as well, so the next call measures from this timestamp and not
    // from the highest one seen.
    Atomic(r->lastRtpTimestamp).store(ts, std::memory_order_relaxed);
    Atomic(r->elapsedTime).store(elapsed, std::memory_order_relaxed);
    return elapsed;
}

// Entry point for decoded frames. The frame is annotated and counted first and handed to the owner
// last, so the owner gets the finished frame; types other than audio and video are passed on
// uncounted.
void ZelClientReceiverProcessMedia(ZelClientReceiver *r, const ZelMediaFrame *frame)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (ZelMediaFrameGetType(frame) == ZEL_MEDIATYPE_Video)
        DeliverVideo(r, frame, now);
    else if (ZelMediaFrameGetType(frame) == ZEL_MEDIATYPE_Audio)
        DeliverAudio(r, frame, now);
    ZelClientMediaSession *m = r->session;
    // Without a session the frame has been counted but goes to nobody.
    if (m == nullptr) return;
    // Only the payload type is copied under the lock, which is released before the owner's
    // callback runs.
    ZelMutexLock(&r->mutex);
    const ZelInt32 type = r->decoderPayloadType;
    ZelMutexUnlock(&r->mutex);
    if (!ZelCallbackGateEnter(&m->callbackGate)) return;
    if (m->processMediaCallback != nullptr)
        reinterpret_cast<ZelClientMediaSessionProcessMediaCallback>(m->processMediaCallback)(
            m, &r->source, ZelSourceGetPrimarySsrc(&r->source), m->ownerData, r->userData, type, frame);
    ZelCallbackGateLeave(&m->callbackGate);
}

// Counts a frame shown, apart from its delivery, so the delivered trackers stay untouched. The
// display rate sums both: four frames delivered and one shown within the window read as 5.
void ZelClientReceiverFrameDisplayed(ZelClientReceiver *r, ZelUint8 interpolated)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    zel::MutexLock lock(&r->mutex);
    ZelRateTrackerUpdate(&r->displayRateTracker, 1, now);
    if (!interpolated) ZelRateTrackerUpdate(&r->decodeRateTracker, 1, now);
}

void ZelClientReceiverAddPacketStat(ZelClientReceiver *r, ZelUint32 index, ZelInt32 bytes)
{
    // Classes are 0 to 2 and anything above is dropped silently. The index is unsigned, so this
    // one test keeps the array access in range.
    if (index > 2) return;
    zel::MutexLock lock(&r->mutex);
    r->statistics.packetClassBytes[index] += static_cast<ZelUint32>(bytes);
}

void *ZelClientReceiverGetThreadPool(ZelClientReceiver *r)
{
    ZelClientMediaSession *m = r->session;
    // Null means there is no session or the owner has set no pool. The acquire load lets the
    // caller see the pool's contents as written before a release store of the pointer.
    return m != nullptr ? std::atomic_ref<ZelThreadPool *>(m->decoderThreadPool).load(std::memory_order_acquire) : nullptr;
}

void ZelClientReceiverGetStatistics(ZelClientReceiver *r, ZelClientReceiverStatistics *out)
{
    ZelClientReceiverGetStatisticsWithTime_(r, out, ZelTimeGetCurrentMonotonicTime());
}

// Takes the time as a parameter so that every rate and the pause window are judged at the same
// instant, and so that a caller can ask about a chosen time.
void ZelClientReceiverGetStatisticsWithTime_(ZelClientReceiver *r, ZelClientReceiverStatistics *out, ZelTime now)
{
    const ZelUint32 ssrc = ZelSourceGetPrimarySsrc(&r->source);
    zel::MutexLock lock(&r->mutex);
    *out = r->statistics;
    // These two counters are read again atomically and replace the values taken by the struct
    // copy.
    out->lostPackets = Atomic(r->statistics.lostPackets).load(std::memory_order_relaxed);
    out->concealedPackets = Atomic(r->statistics.concealedPackets).load(std::memory_order_relaxed);
    out->fecRecoveredPackets = r->fecReceiver.recoveredCount;
    // Reads 1 only while the last pause is younger than the window; at exactly the window's length
    // it is already 0. An infinite pause time means no pause was seen.
    out->discontinuousTransmission = r->pauseTime != ZEL_TIME_INFINITE && now - r->pauseTime < ZEL_CLIENTRECEIVER_DtxWindow ? 1 : 0;
    // Entries too old for the given time are removed first, since the rate getter is not told the
    // time.
    ZelFrameRateTrackerCleanUp_(&r->receivedFrameRateTracker, now);
    out->receivedFrameRate = ZelFrameRateTrackerGetFrameRate(&r->receivedFrameRateTracker);
    // The two arrays are matched by position, so a new rate must be added at the same place in
    // both and the loop bound of 6 raised with them.
    ZelUint32 *rates[] = {&out->displayRate, &out->decodeRate, &out->deliveredRate, &out->deliveredDecodedRate, &out->packetRate,
                          &out->bitRate};
    ZelRateTracker *trackers[] = {&r->displayRateTracker,          &r->decodeRateTracker, &r->deliveredRateTracker,
                                  &r->deliveredDecodedRateTracker, &r->packetRateTracker, &r->bitRateTracker};
    for (int i = 0; i < 6; ++i) *rates[i] = ZelRateTrackerGetRateWithTime(trackers[i], now);
    // The NACK count and loss fraction belong to the connection, so without one they are set to 0.
    if (r->connection->impl == nullptr) {
        out->nackTrackerCount = 0;
        out->lossFraction = 0;
    } else {
        out->nackTrackerCount = ZelMediaConnectionGetNackCount(r->connection, ssrc);
        out->lossFraction = ZelMediaConnectionGetLossFraction(r->connection, ssrc);
    }
}

} // extern "C"
