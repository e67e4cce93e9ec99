/*
 * Turns received audio frames of varying length into fixed-length frames for playback, holding
 * back enough audio to ride out uneven arrival. An insert checks the frame's time against the
 * expected one, feeds the arrival measurements to the state calculator, then regroups the samples
 * and pushes the results into the ring. A fill turns the ring's frame count into a level, asks the
 * calculator for a state, and then plays nothing, one frame, or the last of several. The two sides
 * share the ring, the calculator's input thresholds and a few atomic words, while readers see only
 * a copy of the statistics. Construction must finish before any of these calls, and destruction
 * must come after the last of them.
 */
#include "Audio/Common/ZelAudioBuffer.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioCommonInternal.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioBuffer";
constexpr ZelInt64 kMs = 1000000;
constexpr ZelInt64 kSecond = 1000000000;
constexpr ZelInt64 kSpinSleep = kMs;           // retry sleep of both spin locks
constexpr ZelInt64 kWindow = 60 * kSecond;     // delay tracker window
// Delays of this length or more are logged but not measured, so a single long stall cannot push
// the target to its maximum.
constexpr ZelInt64 kFlukeDelay = kSecond;      // larger delays stay out of the tracker
// Bounds of the target delay, which is the base of all five thresholds. Even a perfectly regular
// stream gets a 20 ms target.
constexpr ZelInt64 kMinTarget = 20 * kMs, kMaxTarget = 400 * kMs;
constexpr ZelInt64 kMinJitter = 20 * kMs, kMaxJitter = 100 * kMs;
// In force until the first inserted frame replaces them through SetThresholds.
constexpr ZelInt64 kInitialThresholds[5] = {40 * kMs, 50 * kMs, 80 * kMs, 90 * kMs, 100 * kMs};
constexpr ZelInt kSilenceEnergy = -96;

// The shared words are plain integers in C structs, so atomic access goes through a reference made
// on the spot. While threads are running, each access to such a word has to come through here; a
// plain read or write beside it would be a data race.
std::atomic_ref<ZelUint32> Word(ZelUint32 &w) { return std::atomic_ref<ZelUint32>(w); }

const char *Text(const ZelString *s) { return ZelStringCStr(s); }

// The argument must not be INT64_MIN, whose negation overflows.
ZelInt64 Abs64(ZelInt64 v) { return v < 0 ? -v : v; }

ZelInt64 Clamp(ZelInt64 v, ZelInt64 lo, ZelInt64 hi) { return v < lo ? lo : (v > hi ? hi : v); }

using zel::audio::IsSampleFormat;

// Leaves the name alone, since it is a string that has been constructed separately and must be
// destroyed separately.
void ClearInfo(ZelAudioBufferDebugInfo *info)
{
    info->levelMs = 0;
    info->levelNs = 0;
    for (ZelInt64 &t : info->thresholds) t = 0;
    info->totalPlayed = info->totalUnderrun = info->totalOverrun = 0;
    info->lastFillTime = 0;
    info->energy = kSilenceEnergy;
}

// Copies every field but the name, which each record holds as its own copy of the buffer's.
void CopyInfo(ZelAudioBufferDebugInfo *to, const ZelAudioBufferDebugInfo *from)
{
    to->levelMs = from->levelMs;
    to->levelNs = from->levelNs;
    for (int i = 0; i < 5; ++i) to->thresholds[i] = from->thresholds[i];
    to->totalPlayed = from->totalPlayed;
    to->totalUnderrun = from->totalUnderrun;
    to->totalOverrun = from->totalOverrun;
    to->lastFillTime = from->lastFillTime;
    to->energy = from->energy;
}

// Spreads the five levels above target s in steps of the jitter w. With s = 20 ms and w = 20 ms
// they become 20, 40, 80, 100 and 140 ms. Because w is at least 20 ms, the levels that start
// playing, end discarding and start discarding (t[1], t[2], t[4]) stay well apart, which keeps the
// state from flipping with every frame.
void SetThresholds(ZelInt64 *t, ZelInt64 s, ZelInt64 w)
{
    t[0] = s;
    t[1] = s + w;
    t[2] = s + 3 * w;
    t[3] = s + 4 * w;
    t[4] = s + 6 * w;
}

ZelAudioBufferStateCalculator *StateCalculatorConstruct(ZelAudioBufferStateCalculator *c, const char *name,
                                                        ZelAllocator *allocator)
{
    c->allocator = allocator;
    // The name is the one step here that reports failure, so it goes first and a null return
    // leaves nothing to undo.
    if (ZelStringConstructCStr(&c->name, name, allocator) == nullptr) return nullptr;
    ZelAudioSpinLockConstruct(&c->lock, kSpinSleep);
    for (int i = 0; i < 5; ++i) c->inputThresholds[i] = c->outputThresholds[i] = kInitialThresholds[i];
    ZelAudioBufferDelayTracker &t = c->tracker;
    t.window = kWindow;
    t.windowStart = INT64_MAX;
    // The extremes start inverted, so that whatever value is compared with them first replaces
    // them.
    t.currentMax = t.previousMax = INT64_MIN + 1;
    t.currentMin = t.previousMin = INT64_MAX;
    t.average = 0;
    t.outlierAverage = INT64_MAX;
    t.outlierCount = 0;
    c->previousArrival = 0;
    c->previousElapsed = 0;
    // No clamped target can be 0, so the first measured frame always differs from this and
    // installs its thresholds.
    c->maxDelay = 0;
    c->state = ZEL_AUDIO_BUFFER_STATE_CHARGING;
    Word(c->dejitter).store(1);
    return c;
}

void StateCalculatorDestruct(ZelAudioBufferStateCalculator *c)
{
    ZelAudioSpinLockDestruct(&c->lock);
    ZelStringDestruct(&c->name);
}

// The frame's "elapsedTime", 0 when it has none.
ZelInt64 ElapsedOf(const ZelAudioFrame *frame)
{
    // INT64_MAX is the mark for a missing time. Folding it to 0 lets the callers test one value,
    // at the price that a real time of 0 also counts as missing.
    const ZelInt64 e = ZelMediaFrameGetElapsedTime(&frame->base);
    return e == INT64_MAX ? 0 : e;
}

} // namespace

extern "C" {

void ZelAudioBufferDebugInfoDestruct(ZelAudioBufferDebugInfo *info) { ZelStringDestruct(&info->name); }

// ---- ring buffer ----

ZelAudioRingBuffer *ZelAudioRingBufferConstruct(ZelAudioRingBuffer *rb, ZelUint32 sampleRate,
                                                ZelUint32 numberOfChannels, const ZelMediaFormat *format,
                                                ZelUint32 intervalMs, ZelUint32 capacityMs, const char *name,
                                                ZelAllocator *allocator)
{
    if (!IsSampleFormat(format) || sampleRate == 0 || numberOfChannels == 0 || intervalMs == 0) return nullptr;
    rb->allocator = allocator;
    rb->sampleRate = sampleRate;
    rb->numberOfChannels = numberOfChannels;
    rb->format = *format;
    rb->intervalMs = intervalMs;
    rb->intervalNs = ZelInt64(intervalMs) * kMs;
    // Multiplied in 64 bits, because rate times channels times interval can exceed 32 bits before
    // the division. For example, 48000 Hz, 2 channels and 10 ms give 960 samples.
    rb->frameSize = ZelUint32(ZelUint64(sampleRate) * numberOfChannels * intervalMs / 1000);
    // Rounds up to whole intervals: 45 ms at 10 ms per frame gives 5 slots, of which 4 can be
    // filled, since one slot stays free.
    rb->capacity = (capacityMs + intervalMs - 1) / intervalMs;
    if (rb->capacity < 2) rb->capacity = 2; // a ring of one slot could never hold a frame
    if (ZelStringConstructCStr(&rb->name, name, allocator) == nullptr) return nullptr;
    if (ZelAudioFrameRingConstruct(&rb->ring, rb->capacity, name, allocator) == nullptr) {
        ZelStringDestruct(&rb->name);
        return nullptr;
    }
    if (ZelAudioFrameConverterConstruct(&rb->converter, format, sampleRate, numberOfChannels, allocator) == nullptr) {
        ZelAudioFrameRingDestruct(&rb->ring);
        ZelStringDestruct(&rb->name);
        return nullptr;
    }
    return rb;
}

void ZelAudioRingBufferDestruct(ZelAudioRingBuffer *rb)
{
    ZelAudioFrameConverterDestruct(&rb->converter);
    ZelAudioFrameRingDestruct(&rb->ring);
    ZelStringDestruct(&rb->name);
}

ZelBool ZelAudioRingBufferInsertAudioFrame(ZelAudioRingBuffer *rb, const ZelAudioFrame *frame, ZelBool *full)
{
    *full = false;
    // The sample count must match exactly, not just the rate, channels and format, because the
    // level is computed as frame count times interval and a shorter or longer frame would falsify
    // it.
    if (ZelAudioFrameGetSampleRate(frame) != rb->sampleRate ||
        ZelAudioFrameGetNumberOfChannels(frame) != rb->numberOfChannels ||
        ZelAudioFrameGetFormat(frame).code != rb->format.code || ZelAudioFrameGetNumberOfSamples(frame) != rb->frameSize) {
        ZEL_LOG_ERROR(zelAudioBufferLogCategory, kFile, "Ring buffer %s, invalid input parameters for the audio frame.",
                      Text(&rb->name));
        return false;
    }
    // A full ring is not a failure here: it is reported through the flag with a true result, and
    // the caller decides what to say about the lost frame.
    if (!ZelAudioFrameRingPush(&rb->ring, frame, full)) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "Ring buffer %s, unable to push frame into the buffer.",
                      Text(&rb->name));
        return false;
    }
    return true;
}

ZelBool ZelAudioRingBufferGetAudioFrame(ZelAudioRingBuffer *rb, const ZelAudioFrame *output, ZelBool *empty)
{
    *empty = false;
    ZelAudioFrame *oldest = ZelAudioFrameRingPop(&rb->ring, empty);
    // Output has not been touched in this case although the result is true, so callers must look
    // at the empty flag before they use the frame.
    if (oldest == nullptr) return true;
    return ZelAudioFrameConverterConvertFrame(&rb->converter, output, oldest);
}

ZelBool ZelAudioRingBufferIsEmpty(const ZelAudioRingBuffer *rb) { return ZelAudioFrameRingIsEmpty(&rb->ring); }

ZelUint32 ZelAudioRingBufferGetSize(const ZelAudioRingBuffer *rb) { return ZelAudioFrameRingSize(&rb->ring); }

// ---- delay tracker and state calculator ----

void ZelAudioBufferDelayTrackerUpdate(ZelAudioBufferDelayTracker *t, ZelInt64 time, ZelInt64 value)
{
    // The first call only seeds the extremes and starts the window; its value does not enter the
    // average, which stays 0.
    if (t->windowStart == INT64_MAX) {
        t->currentMax = t->previousMax = value;
        t->currentMin = t->previousMin = value;
        t->windowStart = time;
        return;
    }
    // Moves a sixteenth of the way to the new value, spikes included, and does so before the spike
    // test. From an average of 0, a delay of 16 ms gives 1 ms, and 16 is more than 3 times 1, so
    // the first delays of a stream count as spikes until the average has caught up.
    t->average += (value - t->average) / 16;
    if (Abs64(value) > 3 * Abs64(t->average)) {
        // A spike: it feeds the outlier average, which enters the extremes only once spikes
        // keep coming within the window.
        t->outlierAverage = t->outlierAverage == INT64_MAX ? value : t->outlierAverage + (value - t->outlierAverage) / 16;
        const ZelInt64 before = t->outlierCount++;
        // The fourth spike is the first to count. With steady delays of 48 ms after the seed, the
        // first three leave the maximum at 0, and the fourth raises it to 48 ms.
        if (before >= 3) {
            if (t->outlierAverage > t->currentMax) t->currentMax = t->outlierAverage;
            if (t->outlierAverage < t->currentMin) t->currentMin = t->outlierAverage;
        }
    } else {
        if (value > t->currentMax) t->currentMax = value;
        if (value < t->currentMin) t->currentMin = value;
    }
    const ZelInt64 age = time - t->windowStart;
    if (age > 2 * t->window) {
        t->windowStart = time;
    } else if (age > t->window) {
        // The finished window becomes the previous one and the current extremes are inverted
        // again. As the target uses the larger of both maxima, a peak goes on holding it up for
        // one more window instead of vanishing at the boundary.
        t->previousMax = t->currentMax;
        t->currentMax = INT64_MIN + 1;
        t->previousMin = t->currentMin;
        t->currentMin = INT64_MAX;
        t->windowStart = time;
        t->outlierCount = 0;
        t->outlierAverage = INT64_MAX;
    }
}

ZelBool ZelAudioBufferStateCalculatorUpdateInputs(ZelAudioBufferStateCalculator *c, ZelInt64 elapsed, ZelInt64 arrival,
                                                  ZelBool discontinuous)
{
    // The input side may wait here. The output side holds this lock only while it copies five
    // numbers, so the wait is short.
    ZelAudioSpinLockLock(&c->lock);
    ZelInt64 target = c->maxDelay, jitter = 0;
    bool measured = false;
    // There is no earlier frame to compare with, so the tracker is seeded with a delay of 0 and
    // the minimum target and jitter are used.
    if (c->previousArrival == 0) {
        ZelAudioBufferDelayTrackerUpdate(&c->tracker, arrival, 0);
        target = kMinTarget;
        jitter = kMinJitter;
        measured = true;
    } else if (discontinuous) {
    } else if (elapsed == 0) {
        ZEL_LOG_WARNING(zelAudioBufferLogCategory, kFile,
                        "State calculator %s: received frame with elapsed time 0, not updating state calculator.",
                        Text(&c->name));
    } else {
        // Compares how far the stream's time advanced with how far the clock did. Frames 20 ms
        // apart in the stream that arrive 35 ms apart give 15 ms; arriving 5 ms apart gives 15 ms
        // as well, since early and late both count as jitter.
        const ZelInt64 delay = Abs64((elapsed - c->previousElapsed) - (arrival - c->previousArrival));
        if (delay < kFlukeDelay)
            ZelAudioBufferDelayTrackerUpdate(&c->tracker, arrival, delay);
        else
            ZEL_LOG_INFO(zelAudioBufferLogCategory, kFile,
                         "state calculator %s: Large delay detected on input - %lld ms is larger than fluke delay %lld ms, "
                         "ignoring",
                         Text(&c->name), (long long)(delay / kMs), (long long)(kFlukeDelay / kMs));
        // The previous window takes part because the current one may have just begun and hold few
        // values or none.
        const ZelInt64 largest =
            c->tracker.currentMax > c->tracker.previousMax ? c->tracker.currentMax : c->tracker.previousMax;
        target = Clamp(largest, kMinTarget, kMaxTarget);
        jitter = Clamp(c->tracker.average, kMinJitter, kMaxJitter);
        measured = true;
    }
    // The thresholds are rebuilt only when the target moves. A 48 ms maximum with an average of 11
    // ms gives target 48 and jitter 20, so the thresholds become 48, 68, 108, 128 and 168 ms.
    if (measured && target != c->maxDelay) {
        ZEL_LOG_INFO(zelAudioBufferLogCategory, kFile,
                     "state calculator %s: readjusting max delay value from %lld to %lld, jitter is %lld", Text(&c->name),
                     (long long)(c->maxDelay / kMs), (long long)(target / kMs), (long long)(jitter / kMs));
        c->maxDelay = target;
        SetThresholds(c->inputThresholds, target, jitter);
    }
    // Stored for every frame, even one that was not measured, so that after a discontinuity or a
    // large delay the next frame is compared with its direct predecessor and not across the break.
    c->previousElapsed = elapsed;
    c->previousArrival = arrival;
    if (!ZelAudioSpinLockUnlock(&c->lock))
        ZEL_LOG_WARNING(zelAudioBufferLogCategory, kFile, "state calculator %s: problem unlocking on input.",
                        Text(&c->name));
    return true;
}

ZelInt ZelAudioBufferStateCalculatorGetState(ZelAudioBufferStateCalculator *c, ZelInt64 level, ZelInt64 *thresholdsOut)
{
    // The output thread must not wait. If the input side holds the lock, the copies from an
    // earlier call serve once more and the new thresholds are picked up by a later fill.
    if (ZelAudioSpinLockTryLock(&c->lock)) {
        for (int i = 0; i < 5; ++i) c->outputThresholds[i] = c->inputThresholds[i];
        if (!ZelAudioSpinLockUnlock(&c->lock))
            ZEL_LOG_WARNING(zelAudioBufferLogCategory, kFile, "state calculator %s: problem unlocking on output.",
                            Text(&c->name));
    }
    const ZelInt64 *t = c->outputThresholds;
    // With dejittering off the level is ignored and the state is always playing, even for an empty
    // ring, so the fill has to cope with finding nothing.
    if (Word(c->dejitter).load(std::memory_order_acquire) == 0) {
        // The state is also stored, so when dejittering is switched on again the decisions
        // continue from playing rather than with a new charge.
        c->state = ZEL_AUDIO_BUFFER_STATE_PLAYING;
    } else if (c->state == ZEL_AUDIO_BUFFER_STATE_PLAYING) {
        // Each state is left at a different level than it is entered. With thresholds 40, 50, 80,
        // 90 and 100 ms and 10 ms frames, charging ends at 60 ms, discharging starts at 110 ms and
        // ends at 70 ms, and only a completely empty ring leads back to charging. t[0] and t[3]
        // decide nothing here and are just reported.
        if (level == 0) c->state = ZEL_AUDIO_BUFFER_STATE_CHARGING;
        else if (level > t[4]) c->state = ZEL_AUDIO_BUFFER_STATE_DISCHARGING;
    } else if (c->state == ZEL_AUDIO_BUFFER_STATE_CHARGING) {
        if (level > t[1]) c->state = ZEL_AUDIO_BUFFER_STATE_PLAYING;
    } else if (level < t[2]) {
        c->state = ZEL_AUDIO_BUFFER_STATE_PLAYING;
    }
    for (int i = 0; i < 5; ++i) thresholdsOut[i] = t[i];
    return c->state;
}

// ---- jitter buffer ----

ZelAudioBuffer *ZelAudioBufferConstruct(ZelAudioBuffer *b, ZelUint32 sampleRate, ZelUint32 numberOfChannels,
                                        const ZelMediaFormat *format, ZelUint32 intervalMs, ZelUint32 capacityMs,
                                        const char *name, ZelAllocator *allocator)
{
    if (name == nullptr) name = "";
    b->allocator = allocator;
    b->intervalMs = intervalMs;
    b->intervalNs = ZelInt64(intervalMs) * kMs;
    b->frameSize = ZelUint32(ZelUint64(sampleRate) * numberOfChannels * intervalMs / 1000);
    if (ZelStringConstructCStr(&b->name, name, allocator) == nullptr) return nullptr;
    // Each stage builds one part; a failure undoes the stages before it, last first.
    int built = 0, names = 0;
    ZelAudioBufferDebugInfo *infos[3] = {&b->stats, &b->sharedStats, &b->readerStats};
    const auto stage = [&](int n) -> bool {
        switch (n) {
        case 0:
            return ZelAudioFrameFactoryConstruct(&b->factory, sampleRate, numberOfChannels, format, b->frameSize, name,
                                                 allocator) != nullptr;
        case 1:
            return ZelAudioFrameRepacketizerConstruct(&b->repacketizer, format, sampleRate, numberOfChannels, intervalMs,
                                                      allocator) != nullptr;
        case 2:
            return ZelAudioRingBufferConstruct(&b->ringBuffer, sampleRate, numberOfChannels, format, intervalMs, capacityMs,
                                               name, allocator) != nullptr;
        case 3:
            return StateCalculatorConstruct(&b->stateCalculator, name, allocator) != nullptr;
        default:
            for (; names < 3; ++names) {
                if (ZelStringConstructCStr(&infos[names]->name, name, allocator) == nullptr) return false;
                ClearInfo(infos[names]);
            }
            return true;
        }
    };
    while (built < 5 && stage(built)) ++built;
    if (built < 5) {
        while (names > 0) ZelAudioBufferDebugInfoDestruct(infos[--names]);
        if (built > 3) StateCalculatorDestruct(&b->stateCalculator);
        if (built > 2) ZelAudioRingBufferDestruct(&b->ringBuffer);
        if (built > 1) ZelAudioFrameRepacketizerDestruct(&b->repacketizer);
        if (built > 0) ZelAudioFrameFactoryDestruct(&b->factory);
        ZelStringDestruct(&b->name);
        return nullptr;
    }
    // Nothing after this point can fail, so the lock needs no place in the cleanup above.
    ZelAudioSpinLockConstruct(&b->statsLock, kSpinSleep);
    Word(b->deactivationRequest).store(0);
    b->expectedTime = 0;
    b->speechFirstPending = true;
    b->speechFirstValue = false;
    b->speechVaries = false;
    return b;
}

void ZelAudioBufferDestruct(ZelAudioBuffer *b)
{
    // Reads the live statistics without a lock, which requires that the output thread has already
    // stopped filling.
    ZEL_LOG_INFO(zelAudioBufferLogCategory, kFile,
                 "Audio Buffer %s being destroyed total overrun: %u ms, total underrun %u ms total played: %u ms",
                 Text(&b->name), unsigned(b->stats.totalOverrun / kMs), unsigned(b->stats.totalUnderrun / kMs),
                 unsigned(b->stats.totalPlayed / kMs));
    ZelAudioBufferDebugInfoDestruct(&b->readerStats);
    ZelAudioBufferDebugInfoDestruct(&b->sharedStats);
    ZelAudioBufferDebugInfoDestruct(&b->stats);
    ZelAudioSpinLockDestruct(&b->statsLock);
    StateCalculatorDestruct(&b->stateCalculator);
    ZelAudioRingBufferDestruct(&b->ringBuffer);
    ZelAudioFrameRepacketizerDestruct(&b->repacketizer);
    ZelAudioFrameFactoryDestruct(&b->factory);
    ZelStringDestruct(&b->name);
}

ZelBool ZelAudioBufferInsertAudioFrame(ZelAudioBuffer *b, const ZelAudioFrame *frame)
{
    // Taken before any other work, so that logging and regrouping in this call do not count as
    // arrival jitter.
    const ZelInt64 arrival = ZelTimeGetCurrentMonotonicTime();
    const ZelUint32 rate = ZelAudioFrameGetSampleRate(frame), channels = ZelAudioFrameGetNumberOfChannels(frame);
    if (rate == 0 || channels == 0) {
        ZEL_LOG_ERROR(zelAudioBufferLogCategory, kFile,
                      "Buffer %s received an audio frame without sample rate or channels, dropping it.", Text(&b->name));
        return false;
    }
    ZelBool discontinuous = false;
    ZelAudioFrameGetDiscontinuityBit(frame, &discontinuous);
    if (discontinuous)
        ZEL_LOG_INFO(zelAudioBufferLogCategory, kFile, "buffer %s received audio frame with discontinuity bit set.",
                     Text(&b->name));
    // A stream that went inactive and comes back resumes at whatever time it has: the insert
    // that takes the request forgets the expected time, so the pause cuts nothing.
    ZelUint32 request = 1;
    // Exchanging 1 for 0 consumes the request exactly once. The thread that deactivates never
    // touches the expected time itself; only inserts write it after construction.
    if (Word(b->deactivationRequest).compare_exchange_strong(request, 0, std::memory_order_acq_rel)) b->expectedTime = 0;

    const ZelInt64 elapsed = ElapsedOf(frame);
    // The sample count covers all channels, hence the division by channels as well as rate: 960
    // samples in 2 channels at 48000 Hz last 10 ms.
    const ZelInt64 duration =
        ZelInt64(ZelAudioFrameGetNumberOfSamples(frame)) * kSecond / (ZelInt64(channels) * ZelInt64(rate));
    // Checked only when both times are known and no discontinuity is announced. With 200 ms
    // expected, a frame at 180 ms is dropped and the expected time stays at 200, while a 20 ms
    // frame at 220 ms is kept and moves it to 240. A dropped frame returns before the calculator
    // sees it, so it does not disturb the jitter measurement.
    if (elapsed != 0 && b->expectedTime != 0 && elapsed != b->expectedTime && !discontinuous) {
        if (elapsed < b->expectedTime) {
            ZEL_LOG_WARNING(zelAudioBufferLogCategory, kFile,
                            "Buffer %s received out of order frame, expected time %dmsec, current time %dmsec.",
                            Text(&b->name), int(b->expectedTime / kMs), int(elapsed / kMs));
            return true;
        }
        // A gap: the frame is kept, and the expected time restarts from it (below).
        ZEL_LOG_WARNING(zelAudioBufferLogCategory, kFile,
                        "Buffer %s missing frame(s). Current elapsed time %dmsec, expected time %dmsec.", Text(&b->name),
                        int(elapsed / kMs), int(b->expectedTime / kMs));
    }
    // Fed with the frame as received, before regrouping, because jitter belongs to the arrivals
    // and not to the fixed-length frames made from them.
    ZelAudioBufferStateCalculatorUpdateInputs(&b->stateCalculator, elapsed, arrival, discontinuous);

    ZelBool speech = false;
    if (ZelAudioFrameGetSpeechDetected(frame, &speech)) {
        // Remembers the first reported speech flag and notes whether a later one ever differs. A
        // flag that never changes tells speech from silence no better than none, so the fill heeds
        // it only after a change; once noted, this is not reset.
        if (b->speechFirstPending) {
            b->speechFirstValue = speech;
            b->speechFirstPending = false;
        } else if (speech != b->speechFirstValue) {
            b->speechVaries = true;
        }
    }

    // The callback moves one regrouped frame into the ring: it gets a frame from the factory, has
    // the repacketizer fill it and inserts it. A full ring loses this newest frame, not the
    // oldest, and the insert still succeeds.
    const bool taken = ZelAudioFrameRepacketizerInputAndTake(&b->repacketizer, frame, [b](ZelBool *available) {
        ZelAudioFrame *out = ZelAudioFrameFactoryGetFrame(&b->factory);
        if (out == nullptr || !ZelAudioFrameRepacketizerFillAudioFrame(&b->repacketizer, out, available)) return false;
        ZelBool full = false;
        if (!ZelAudioRingBufferInsertAudioFrame(&b->ringBuffer, out, &full)) return false;
        if (full) ZEL_LOG_WARNING(zelAudioBufferLogCategory, kFile, "Buffer %s full, dropping audio frame.", Text(&b->name));
        return true;
    });
    if (!taken) return false;
    // Reached only when regrouping and storing succeeded; after a failure the old expected time
    // stays in force.
    b->expectedTime = elapsed + duration;
    return true;
}

ZelBool ZelAudioBufferFillAudioFrame(ZelAudioBuffer *b, const ZelAudioFrame *output)
{
    ZelAudioBufferDebugInfo &s = b->stats;
    // The level is counted in whole frames: 6 frames of 10 ms make 60 ms.
    ZelInt64 level = ZelInt64(ZelAudioRingBufferGetSize(&b->ringBuffer)) * b->intervalNs;
    ZelInt64 thresholds[5];
    ZelInt state = ZelAudioBufferStateCalculatorGetState(&b->stateCalculator, level, thresholds);
    if (state == ZEL_AUDIO_BUFFER_STATE_CHARGING) {
        // Each fill refused while charging counts as one interval of underrun, including those
        // before the first frame arrives. The total reaches readers with the next fill that plays.
        s.totalUnderrun += b->intervalNs;
        return false;
    }
    ZelBool empty = false;
    if (!ZelAudioRingBufferGetAudioFrame(&b->ringBuffer, output, &empty)) return false;
    if (empty) {
        // Nothing to play although the state says so: the caller plays silence rather than
        // whatever the output frame held before.
        ZEL_LOG_ERROR(zelAudioBufferLogCategory, kFile,
                      "Buffer %s is empty but the buffer state says not charging, something went wrong here.",
                      Text(&b->name));
        return false;
    }
    s.totalPlayed += b->intervalNs;
    ZelUint32 discarded = 0;
    // Each pass overwrites output with the next newer frame, so the one taken before is what gets
    // discarded and the last one is played. From 110 ms with thresholds 40, 50, 80, 90 and 100 ms,
    // the first take leaves 100 ms and three more leave 70 ms, which ends the discharge: 30 ms is
    // discarded and one frame played.
    while (state == ZEL_AUDIO_BUFFER_STATE_DISCHARGING) {
        ZelBool speech = false;
        // Stops at a frame marked as speech and plays it, so discarding falls on the frames
        // between speech. The calculator stays in its discharging state, and the next fill carries
        // on from there.
        if (b->speechVaries && ZelAudioFrameGetSpeechDetected(output, &speech) && speech) break;
        if (!ZelAudioRingBufferGetAudioFrame(&b->ringBuffer, output, &empty)) return false;
        if (empty) {
            ZEL_LOG_ERROR(zelAudioBufferLogCategory, kFile,
                          "Buffer %s is empty but the buffer state says not charging, something went wrong here.",
                          Text(&b->name));
            break;
        }
        level = ZelInt64(ZelAudioRingBufferGetSize(&b->ringBuffer)) * b->intervalNs;
        state = ZelAudioBufferStateCalculatorGetState(&b->stateCalculator, level, thresholds);
        s.totalOverrun += b->intervalNs;
        ++discarded;
    }
    for (int i = 0; i < 5; ++i) s.thresholds[i] = thresholds[i];
    s.levelNs = level;
    s.levelMs = level / kMs;
    s.energy = ZelAudioFrameGetEnergy(output);
    s.lastFillTime = ZelTimeGetCurrentMonotonicTime();
    if (discarded > 0)
        ZEL_LOG_INFO(zelAudioBufferLogCategory, kFile,
                     "Buffer %s discharged %ums of audio, buffer: %u ms, over: %u ms, under %u ms total: %u ms",
                     Text(&b->name), unsigned(discarded * b->intervalMs), unsigned(s.levelMs),
                     unsigned(s.totalOverrun / kMs), unsigned(s.totalUnderrun / kMs), unsigned(s.totalPlayed / kMs));
    // If a reader holds the lock, this publication is skipped. Nothing is lost, because the totals
    // accumulate in the live record and the next successful copy carries them.
    if (ZelAudioSpinLockTryLock(&b->statsLock)) {
        CopyInfo(&b->sharedStats, &s);
        ZelAudioSpinLockUnlock(&b->statsLock);
    }
    return true;
}

void ZelAudioBufferSetActiveStatus(ZelAudioBuffer *b, ZelBool active)
{
    // Activation needs no action: the first insert after a deactivation finds the request and
    // starts afresh.
    if (active) return;
    ZelUint32 expected = 0;
    // The exchange fails when an earlier request is still waiting for an insert; that one request
    // then serves for both calls.
    if (!Word(b->deactivationRequest).compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
        ZEL_LOG_DEBUG(zelAudioBufferLogCategory, kFile, "Audio buffer %s: earlier call to deactivate buffer not executed yet.",
                      Text(&b->name));
}

void ZelAudioBufferStateCalculatorSetDeJitter(ZelAudioBuffer *b, ZelBool dejitter)
{
    std::atomic_ref<ZelUint32> word = Word(b->stateCalculator.dejitter);
    ZelUint32 seen = word.load(std::memory_order_acquire);
    // If another thread changes the word between the load and the exchange, its value stands, this
    // call's value is not stored, and only the warning tells.
    if (!word.compare_exchange_strong(seen, dejitter ? 1 : 0, std::memory_order_acq_rel))
        ZEL_LOG_WARNING(zelAudioBufferLogCategory, kFile,
                        "State calculator %s: dejitter value changed from another thread while this function was being "
                        "called.",
                        Text(&b->stateCalculator.name));
}

const ZelAudioBufferDebugInfo *ZelAudioBufferGetStats(ZelAudioBuffer *b)
{
    ZelAudioSpinLockLock(&b->statsLock);
    // The copy lets the caller read after the lock is released, as fills write only the shared
    // record. Since all callers get the same reader copy, two threads reading at once would
    // overwrite each other's result.
    CopyInfo(&b->readerStats, &b->sharedStats);
    ZelAudioSpinLockUnlock(&b->statsLock);
    return &b->readerStats;
}

} // extern "C"
