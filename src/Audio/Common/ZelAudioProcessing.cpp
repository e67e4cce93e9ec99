/*
 * Processes mono float microphone frames, either in an internal chain of 8 ms windows advanced by
 * 4 ms (echo canceller or noise suppressor, gain rule, gain control) or through a voice-processing
 * object. Capture frames wait in a ring until the playback reference has got far enough past them;
 * one is then copied out and processed in place. Playback frames are repacketized and stored in a
 * ring which the capture side drains. Two one-slot queues serve as tokens: capture work holds one,
 * playback work the other, and changes of configuration take both, capture first. The segment ring
 * is shared through atomic read and write indices.
 */
#include "Audio/Common/ZelAudioProcessing.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioCommonInternal.h"
#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioProcessing";
constexpr ZelInt64 kStep = 4000000; // 4 ms in ns
// Equal read and write indices mean an empty ring, so one slot stays unused and at most kRing - 1
// segments wait unread.
constexpr ZelUint32 kRing = ZEL_AUDIO_PROCESSING_PLAYBACK_SEGMENTS;

#define AP_ERROR(...) ZEL_LOG_ERROR(zelAudioProcessingLogCategory, kFile, __VA_ARGS__)
#define AP_WARNING(...) ZEL_LOG_WARNING(zelAudioProcessingLogCategory, kFile, __VA_ARGS__)
#define AP_INFO(...) ZEL_LOG_INFO(zelAudioProcessingLogCategory, kFile, __VA_ARGS__)
#define AP_DEBUG(...) ZEL_LOG_DEBUG(zelAudioProcessingLogCategory, kFile, __VA_ARGS__)

// The values are pairs of lower and upper edge, so kBandCount is half the number of entries and
// has to change along with them.
constexpr ZelUint32 kBands[] = {71,   230,  231,  430,  431,  660,  661,  940,  941,  1280, 1281, 1690,
                                1691, 2180, 2181, 2770, 2771, 3500, 3501, 4360, 4361, 5400, 5401, 6660};
constexpr ZelUint32 kBandCount = 12;
constexpr ZelUint32 kWideBand[] = {500, 8000};

const char *Name(const ZelAudioProcessing *x) { return ZelStringCStr(&x->name); }
const char *OnOff(ZelBool on) { return on ? "on" : "off"; }

// Gives atomic access to a plain field, so the structure remains plain data that can be cleared
// with memset. A field that playback and capture touch at the same time must go through this on
// both sides.
template <typename T> std::atomic_ref<T> At(T &v) { return std::atomic_ref<T>(v); }

// What is pushed carries no information: holding the one slot of the queue is the lock, and the
// popped item is ignored.
void *Token(ZelAudioProcessing *x) { return x; }

// Gives a token back. A failure is logged and not returned, so format must take two strings: the
// object's name and the status name.
void PopToken(ZelAudioProcessing *x, ZelQueue *q, const char *format)
{
    void *item = nullptr;
    const ZelQueueStatus status = ZelQueuePop(q, &item);
    if (status != 0) AP_WARNING(format, Name(x), ZelQueueStatusGetName(status));
}

// ---- construction of the internal chain ----

using zel::audio::AllocateFloats;
using zel::audio::FreeFloats;

// When the bands are refused, the detector just built is destroyed here. The callers' rollback
// starts below the index that failed, so a failing step must clean up after itself.
bool MakeVad(ZelAudioProcessing *x, ZelAudioVadInternal *vad, const ZelUint32 *bands, ZelUint32 count)
{
    if (ZelAudioVadInternalConstruct(vad, x->sampleRate, x->fftLength, 15, x->allocator) == nullptr) return false;
    if (ZelAudioVadInternalSetBandInfo(vad, bands, count)) return true;
    ZelAudioVadInternalDestruct(vad);
    return false;
}

// Counts cases 0 to 17 and the default. A new object needs a case in both switches below and a
// higher count here.
constexpr int kCaptureObjects = 19;

// Builds object number i and returns false when it can't be made. The constructor calls this with
// rising i and stops at the first failure, then destroys the lower numbers in reverse, so the
// numbers are also the order of construction.
bool ConstructCaptureObject(ZelAudioProcessing *x, int i)
{
    ZelAllocator *a = x->allocator;
    switch (i) {
    case 0:
        x->outputBuffer = AllocateFloats(a, x->outputLength);
        if (x->outputBuffer == nullptr) AP_ERROR("%s audio processing: fail allocating output data.", Name(x));
        return x->outputBuffer != nullptr;
    case 1: return ZelAudioNSConstruct(&x->noiseSuppressor, x->packetInterval, x->sampleRate, a) != nullptr;
    case 2: return ZelAudioAgcConstruct(&x->agc, x->sampleRate, 4, a) != nullptr;
    case 3: return ZelAudioSignalDividerConstruct(&x->captureDivider, x->segmentLength, x->advance, a) != nullptr;
    case 4: return MakeVad(x, &x->vadBands, kBands, kBandCount);
    case 5: return ZelAudioBackgroundNoiseTrackerConstruct(&x->noiseTracker, x->sampleRate, 3.0f, 4.0f, x->bins, a) != nullptr;
    case 6: return MakeVad(x, &x->vadBandsAfterEcho, kBands, kBandCount);
    case 7: return MakeVad(x, &x->vadWideBand, kWideBand, 1);
    case 8: return ZelAudioSegmentConstruct(&x->captureSegment, x->segmentLength, x->fftLength, 1, 1, true, a) != nullptr;
    case 9: return ZelAudioRFFTConstruct(&x->rfft, x->fftLength, a) != nullptr;
    case 10:
        return ZelAudioProcessingWindowConstruct(&x->analysisWindowWithPlayback, ZEL_AUDIOPROCESSINGWINDOW_TYPE_Sine,
                                                 x->segmentLength, a) != nullptr;
    case 11:
        return ZelAudioProcessingWindowConstruct(&x->analysisWindow, ZEL_AUDIOPROCESSINGWINDOW_TYPE_Sine, x->segmentLength, a) !=
               nullptr;
    // One entry per 4 ms advance, ten seconds in all: 10 * 16000 / 64 = 2500 at 16 kHz. Segments
    // marked as speech are not inserted, so the entries can reach back further than ten seconds of
    // real time.
    case 12: return ZelAudioSlidingStatisticsConstruct(&x->levelStatistics, 10 * x->sampleRate / x->advance, a) != nullptr;
    case 13: return (x->snrDb = AllocateFloats(a, x->bins)) != nullptr;
    case 14: return (x->overSubtraction = AllocateFloats(a, x->bins)) != nullptr;
    case 15: return (x->bandWeight = AllocateFloats(a, x->bins)) != nullptr;
    case 16: return (x->targetPower = AllocateFloats(a, x->bins)) != nullptr;
    // The 8 and 4 ms given here must agree with segmentLength and advance, because the detector
    // refuses a segment of another frame length.
    case 17:
        return ZelAudioNonStationaryNoiseDetectorConstruct(&x->transientDetector, 10000, x->sampleRate, 8, 4, 500, 8000, a) !=
               nullptr;
    default: return ZelAudioPreEmphasisFilterConstruct(&x->preEmphasis, 0.5f) != nullptr;
    }
}

// The numbers mirror ConstructCaptureObject. The arrays are freed with outputLength and bins, so
// those two must keep their values from construction until here.
void DestroyCaptureObject(ZelAudioProcessing *x, int i)
{
    ZelAllocator *a = x->allocator;
    switch (i) {
    case 0: FreeFloats(a, x->outputBuffer, x->outputLength); break;
    case 1: ZelAudioNSDestruct(&x->noiseSuppressor); break;
    case 2: ZelAudioAgcDestruct(&x->agc); break;
    case 3: ZelAudioSignalDividerDestruct(&x->captureDivider); break;
    case 4: ZelAudioVadInternalDestruct(&x->vadBands); break;
    case 5: ZelAudioBackgroundNoiseTrackerDestruct(&x->noiseTracker); break;
    case 6: ZelAudioVadInternalDestruct(&x->vadBandsAfterEcho); break;
    case 7: ZelAudioVadInternalDestruct(&x->vadWideBand); break;
    case 8: ZelAudioSegmentDestruct(&x->captureSegment); break;
    case 9: ZelAudioRFFTDestruct(&x->rfft); break;
    case 10: ZelAudioProcessingWindowDestruct(&x->analysisWindowWithPlayback); break;
    case 11: ZelAudioProcessingWindowDestruct(&x->analysisWindow); break;
    case 12: ZelAudioSlidingStatisticsDestruct(&x->levelStatistics); break;
    case 13: FreeFloats(a, x->snrDb, x->bins); break;
    case 14: FreeFloats(a, x->overSubtraction, x->bins); break;
    case 15: FreeFloats(a, x->bandWeight, x->bins); break;
    case 16: FreeFloats(a, x->targetPower, x->bins); break;
    case 17: ZelAudioNonStationaryNoiseDetectorDestruct(&x->transientDetector); break;
    default: ZelAudioPreEmphasisFilterDestruct(&x->preEmphasis); break;
    }
}

// ---- the playback side ----

// The ring's slots start empty and take their arrays as the playback is written (the slot to
// write, PlaybackSegmentSlot): a speaker paired with the microphone but never played through
// holds none of the ring's thousands of segments, and while the capture side keeps reading, the
// few segments between the two indices go round instead of a new one for every slot.
bool ConstructSegments(ZelAudioProcessing *x)
{
    x->playbackSegments =
        static_cast<ZelAudioSegment *>(ZelAllocatorAllocate(x->allocator, std::size_t{kRing} * sizeof(ZelAudioSegment)));
    if (x->playbackSegments == nullptr) return false;
    // Each slot gets an empty value because DestroySegments later destructs the whole ring,
    // including slots that never received arrays.
    for (ZelUint32 i = 0; i < kRing; ++i) x->playbackSegments[i] = ZelAudioSegment{};
    x->playbackSegmentsMade = 0;
    x->playbackSegmentsOldest = 0;
    return true;
}

// The slot at the write index, with its arrays; NULL when they cannot be made (the segment is
// then dropped: every slot behind the write index has its arrays). The slots with arrays are
// the run from the oldest up to the write index. The oldest is taken over once the capture side
// has read past it, unless it is the newest written (the release check reads that one's time):
// the capture side reads only from the read index to the newest.
ZelAudioSegment *PlaybackSegmentSlot(ZelAudioProcessing *x, ZelUint32 index)
{
    ZelAudioSegment *slot = &x->playbackSegments[index];
    // Once each slot has arrays of its own, nothing needs to be moved or made any more.
    if (x->playbackSegmentsMade == kRing) return slot;
    // The acquire pairs with the release on the read index, so the capture side has finished with
    // a slot before its arrays are taken away.
    const ZelUint32 read = At(x->readIndex).load(std::memory_order_acquire);
    // With a single segment made, the oldest is also the newest and must stay. Example: oldest 5,
    // read 7, write 9 means slots 5 to 8 have arrays; slot 9 takes those of slot 5, the oldest
    // becomes 6, and the count stays 4.
    if (x->playbackSegmentsMade >= 2 && x->playbackSegmentsOldest != read) {
        // The copy hands over the array pointers, and clearing the old slot leaves them with one
        // owner. Without that, two slots would write to the same arrays and both would release
        // them.
        ZelAudioSegment *oldest = &x->playbackSegments[x->playbackSegmentsOldest];
        *slot = *oldest;
        *oldest = ZelAudioSegment{};
        x->playbackSegmentsOldest = x->playbackSegmentsOldest + 1 == kRing ? 0 : x->playbackSegmentsOldest + 1;
        return slot;
    }
    if (ZelAudioSegmentConstruct(slot, x->segmentLength, x->fftLength, 1, 1, true, x->allocator) == nullptr) return nullptr;
    ++x->playbackSegmentsMade;
    return slot;
}

// Needs both sides stopped, since it releases slots without looking at the read and write indices.
// Callers reach it with both tokens held or from the destructor.
void DestroySegments(ZelAudioProcessing *x)
{
    for (ZelUint32 i = kRing; i > 0; --i) ZelAudioSegmentDestruct(&x->playbackSegments[i - 1]);
    ZelAllocatorDeallocate(x->allocator, x->playbackSegments, std::size_t{kRing} * sizeof(ZelAudioSegment));
    x->playbackSegments = nullptr;
}

// Internal mode: 0 echo canceller ... 8 segments; voice-processing mode: 0 repacketizer,
// 1 factory, 2 frame ring, 3 the object's playback side.
int PlaybackObjectCount(const ZelAudioProcessing *x) { return x->internalProcessing ? 9 : 4; }

// Works like ConstructCaptureObject, with PlaybackObjectCount as the limit: a failing step leaves
// nothing behind, and the caller destroys the lower numbers.
bool ConstructPlaybackObject(ZelAudioProcessing *x, int i)
{
    ZelAllocator *a = x->allocator;
    if (!x->internalProcessing) {
        switch (i) {
        case 0:
            return ZelAudioFrameRepacketizerConstruct(&x->playbackRepacketizer, &x->format, x->sampleRate, x->numberOfChannels,
                                                      x->packetInterval, a) != nullptr;
        case 1:
            return ZelAudioFrameFactoryConstruct(&x->playbackFrameFactory, x->sampleRate, x->numberOfChannels, &x->format,
                                                 x->samplesPerFrame, Name(x), a) != nullptr;
        // Room for ten seconds of frames, for example 500 at a 20 ms packet interval.
        case 2: return ZelAudioFrameRingConstruct(&x->playbackFrameBuffer, 10000 / x->packetInterval, Name(x), a) != nullptr;
        default: return ZelAudioVoiceProcessingAddPlayback(&x->voiceProcessing);
        }
    }
    switch (i) {
    case 0:
        // The echo canceller runs at 16000 and 32000 Hz only.
        if (x->sampleRate != 16000 && x->sampleRate != 32000) {
            AP_ERROR("%s audio processing: the echo canceller can't run at %u Hz.", Name(x), x->sampleRate);
            return false;
        }
        return ZelAudioAecConstruct(&x->aec, int(x->sampleRate), int(x->numberOfChannels), int(x->sampleRate),
                                    int(x->numberOfChannels), a) != nullptr;
    case 1: return ZelAudioSignalDividerConstruct(&x->playbackDivider, x->segmentLength, x->advance, a) != nullptr;
    case 2: return MakeVad(x, &x->playbackVad, kBands, kBandCount);
    case 3:
        return ZelAudioBackgroundNoiseTrackerConstruct(&x->playbackNoiseTracker, x->sampleRate, 3.0f, 4.0f, x->bins, a) != nullptr;
    case 4: return ZelAudioSegmentConstruct(&x->playbackSegment, x->segmentLength, x->fftLength, 1, 1, true, a) != nullptr;
    case 5: return ZelAudioRFFTConstruct(&x->playbackRfft, x->fftLength, a) != nullptr;
    case 6:
        return ZelAudioFrameRepacketizerConstruct(&x->playbackRepacketizer, &x->format, x->sampleRate, x->numberOfChannels,
                                                  x->packetInterval, a) != nullptr;
    case 7:
        return ZelAudioFrameFactoryConstruct(&x->playbackFrameFactory, x->sampleRate, x->numberOfChannels, &x->format,
                                             x->samplesPerFrame, Name(x), a) != nullptr;
    default:
        // Equal indices make the ring empty. A last peak of 0 makes the first window that isn't
        // silent reset the playback noise tracker and voice detector.
        At(x->writeIndex).store(0);
        At(x->readIndex).store(0);
        x->lastPlaybackPeak = 0.0f;
        return ConstructSegments(x);
    }
}

// Must keep the numbering of ConstructPlaybackObject in both modes. It depends on
// internalProcessing still having the value it had when the objects were built.
void DestroyPlaybackObject(ZelAudioProcessing *x, int i)
{
    if (!x->internalProcessing) {
        switch (i) {
        case 0: ZelAudioFrameRepacketizerDestruct(&x->playbackRepacketizer); break;
        case 1: ZelAudioFrameFactoryDestruct(&x->playbackFrameFactory); break;
        case 2: ZelAudioFrameRingDestruct(&x->playbackFrameBuffer); break;
        default: ZelAudioVoiceProcessingRemovePlayback(&x->voiceProcessing); break;
        }
        return;
    }
    switch (i) {
    case 0: ZelAudioAecDestruct(&x->aec); break;
    case 1: ZelAudioSignalDividerDestruct(&x->playbackDivider); break;
    case 2: ZelAudioVadInternalDestruct(&x->playbackVad); break;
    case 3: ZelAudioBackgroundNoiseTrackerDestruct(&x->playbackNoiseTracker); break;
    case 4: ZelAudioSegmentDestruct(&x->playbackSegment); break;
    case 5: ZelAudioRFFTDestruct(&x->playbackRfft); break;
    case 6: ZelAudioFrameRepacketizerDestruct(&x->playbackRepacketizer); break;
    case 7: ZelAudioFrameFactoryDestruct(&x->playbackFrameFactory); break;
    default: DestroySegments(x); break;
    }
}

void DestroyPlaybackObjects(ZelAudioProcessing *x)
{
    for (int i = PlaybackObjectCount(x); i > 0; --i) DestroyPlaybackObject(x, i - 1);
}

// ---- the voice-processing switch ----

bool GetVoiceProcessing(ZelAudioProcessing *x, ZelBool *on)
{
    // In internal mode the setting has no field of its own. With playback it is read from the
    // canceller, which counts as on when both it and its noise suppression are enabled; without
    // playback it is read from the noise suppressor. The answer therefore depends on
    // playbackAdded, and a caller that changes that flag has to read the setting before and apply
    // it afterwards.
    if (!x->internalProcessing) return ZelAudioVoiceProcessingGetVP(&x->voiceProcessing, on);
    *on = x->playbackAdded ? ZelAudioAecIsEnabled(&x->aec) && ZelAudioAecIsNsEnabled(&x->aec)
                           : ZelAudioNSIsEnabled(&x->noiseSuppressor);
    return true;
}

// Switches whichever object carries the setting at the moment, then reads it back. The result is
// false if the state read differs from the one asked for, even when the calls themselves went
// through.
bool ApplyVoiceProcessing(ZelAudioProcessing *x, ZelBool on)
{
    if (!x->internalProcessing) return ZelAudioVoiceProcessingSetVP(&x->voiceProcessing, on);
    if (x->playbackAdded) {
        if (on) {
            ZelAudioAecEnable(&x->aec);
            ZelAudioAecEnableNs(&x->aec);
        } else {
            ZelAudioAecDisable(&x->aec);
            ZelAudioAecDisableNs(&x->aec);
        }
    } else if (on) {
        ZelAudioNSEnable(&x->noiseSuppressor);
    } else {
        ZelAudioNSDisable(&x->noiseSuppressor);
    }
    ZelBool now = false;
    return GetVoiceProcessing(x, &now) && now == on;
}

bool GetSpecialVoiceProcessing(ZelAudioProcessing *x, ZelBool *on)
{
    if (!x->internalProcessing) return ZelAudioVoiceProcessingGetSpecialVP(&x->voiceProcessing, on);
    *on = ZelAudioNonStationaryNoiseDetectorIsEnabled(&x->transientDetector);
    return true;
}

// ---- the playback reference path ----

void WriteTiming(ZelAudioProcessing *x, ZelUint32 kind, ZelInt64 timestamp)
{
    // The record has 16 bytes: the kind in bytes 0 to 3, zeros in 4 to 7 and the timestamp in 8 to
    // 15, low byte first whatever the machine's byte order. Kind 0 marks a capture segment and
    // kind 1 a playback segment handed to the canceller. The timestamp is shifted as an unsigned
    // value, so a negative one keeps its bit pattern.
    if (x->timingFile == nullptr) return;
    ZelUint8 record[16];
    for (int i = 0; i < 4; ++i) record[i] = ZelUint8(kind >> (8 * i));
    std::memset(record + 4, 0, 4);
    const auto t = ZelUint64(timestamp);
    for (int i = 0; i < 8; ++i) record[8 + i] = ZelUint8(t >> (8 * i));
    ZelAudioGenericFileWriteToFile(x->timingFile, record, sizeof record);
}

// The callers compare the result with exactly 0, so a window counts as silent when its samples are
// all zero, not when it is merely quiet.
ZelFloat32 Peak(const ZelFloat32 *samples, ZelUint32 n)
{
    ZelFloat32 peak = 0.0f;
    for (ZelUint32 i = 0; i < n; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// Puts a segment into the state of digital silence without running a transform. Time data and
// spectra have fftLength values, powers have bins values, and arrays the segment doesn't have are
// skipped. The timestamp is left alone, so the caller has to set it.
void ZeroSegment(ZelAudioSegment *s)
{
    const std::size_t l = s->fftLength, k = s->bins;
    for (ZelFloat32 *p : {s->rawTimeData, s->rawSpectrum, s->timeData, s->spectrum})
        if (p != nullptr) std::fill_n(p, l, 0.0f);
    for (ZelFloat32 *p : {s->power, s->noisePower, s->unsuppressedPower})
        if (p != nullptr) std::fill_n(p, k, 0.0f);
    s->voiceDecision = s->secondVoiceDecision = false;
    s->voiceValue = 0.0f;
    s->silent = true;
}

// Turns one window into the spectrum, powers and voice decision kept in playbackSegment, which is
// then copied into the ring. The first window with sound after silence resets the noise tracker
// and voice detector, so their estimates start afresh with the new sound.
bool AnalysePlaybackSegment(ZelAudioProcessing *x, const ZelFloat32 *window)
{
    ZelAudioSegment *s = &x->playbackSegment;
    const ZelFloat32 peak = Peak(window, x->segmentLength);
    if (x->lastPlaybackPeak == 0.0f && peak != 0.0f) {
        ZelAudioBackgroundNoiseTrackerReset(&x->playbackNoiseTracker);
        ZelAudioVadInternalReset(&x->playbackVad);
    }
    x->lastPlaybackPeak = peak;
    if (peak == 0.0f) {
        ZeroSegment(s);
        return true;
    }
    s->silent = false;
    // The order matters, as the steps build on one another: samples, window, transform, power,
    // noise power, voice decision. The first failure ends the chain.
    return ZelAudioSegmentSetTimeData(s, window, x->segmentLength) &&
           ZelAudioSegmentApplyWindow(s, &x->analysisWindowWithPlayback) && ZelAudioSegmentForwardTransform(s, &x->playbackRfft) &&
           ZelAudioSegmentCalculatePower(s) && ZelAudioSegmentCalculateNoisePower(s, &x->playbackNoiseTracker) &&
           ZelAudioSegmentCalculateVad(s, &x->playbackVad);
}

bool ProcessPlaybackFrameInternal(ZelAudioProcessing *x, const ZelAudioFrame *frame)
{
    const ZelUint32 count = At(x->playbackFrameCount).load(std::memory_order_relaxed) + 1;
    // Logs at 1, 10, 100 and so on. The threshold stops growing at 1000000, so a long run doesn't
    // fill the log.
    if (count == x->playbackFrameLogThreshold) {
        AP_INFO("%s audio procesing: processed %u playback frames.", Name(x), count);
        if (x->playbackFrameLogThreshold <= 999999) x->playbackFrameLogThreshold *= 10;
    }
    const ZelUint64 T = ZelUint64(ZelMediaFrameGetTimestamp(&frame->base));
    const ZelAudioSignalDivider &d = x->playbackDivider;
    // Samples the divider still holds from earlier frames come before this frame, so the first
    // window starts that much earlier than T. A full divider has handed out its window and keeps
    // just the overlap. At 16 kHz 64 held samples give 64 * 8000000 / 128 = 4000000 ns, and the
    // window is stamped 4 ms before the frame.
    const ZelUint64 held = d.fill == d.length ? d.length - d.hop : d.fill;
    ZelUint64 t = T - held * 8000000u / x->segmentLength;
    const auto *samples = static_cast<const ZelFloat32 *>(ZelAudioFrameGetData(frame));
    const ZelUint32 n = ZelAudioFrameGetNumberOfSamples(frame);
    while (const ZelFloat32 *window = ZelAudioSignalDividerGetNextSegment(&x->playbackDivider, samples, n)) {
        AnalysePlaybackSegment(x, window);
        x->playbackSegment.timestamp = t;
        // The time moves on before the segment can be dropped below, so a lost segment leaves a
        // gap in the stamps and the later ones still have their right times.
        t += kStep;
        const ZelUint32 write = At(x->writeIndex).load(std::memory_order_relaxed);
        const ZelUint32 next = write + 1 == kRing ? 0 : write + 1;
        if (next == At(x->readIndex).load(std::memory_order_acquire)) {
            // Full: the slot being read is never overwritten and the write index never reaches
            // the read index; the new segment is dropped.
            AP_WARNING("%s audio processing: dangerously close to writing over unread playback audio segment.", Name(x));
            continue;
        }
        ZelAudioSegment *slot = PlaybackSegmentSlot(x, write);
        if (slot == nullptr) {
            AP_WARNING("%s audio processing: no memory for a playback segment, the segment is dropped.", Name(x));
            continue;
        }
        if (ZelAudioSegmentAssign(slot, &x->playbackSegment) == nullptr)
            AP_WARNING("%s audio processing: problem assigning playback segment.", Name(x));
        // The release publishes the slot's contents together with the new index. The index must
        // move after the copy, or the capture side could read a segment that is still being
        // written.
        ZelUint32 expected = write;
        if (!At(x->writeIndex).compare_exchange_strong(expected, next, std::memory_order_release))
            AP_WARNING("%s audio processing: problem updating write pointer.", Name(x));
        ++x->playbackSegmentCount;
    }
    At(x->playbackFrameCount).store(count, std::memory_order_release);
    return true;
}

// Stores the frame for ReleaseCheck, which later hands it to the voice-processing object from the
// capture side. The flag is raised after the push, so a reader that sees it set will also find the
// push done.
bool ProcessPlaybackFrameVoice(ZelAudioProcessing *x, const ZelAudioFrame *frame)
{
    ZelBool full = false;
    if (!ZelAudioFrameRingPush(&x->playbackFrameBuffer, frame, &full)) {
        AP_WARNING("%s audio processing: playback frame buffer error.", Name(x));
        return false;
    }
    if (full) AP_WARNING("%s audio processing: playback frame buffer full.", Name(x));
    At(x->playbackFramesAvailable).store(true, std::memory_order_release);
    return true;
}

// Drops stored playback segments older than the capture time less 4 ms.
void AlignPlaybackSegmentsToTime(ZelAudioProcessing *x, ZelInt64 T)
{
    // With no playback frame counted there is no reference to align.
    if (At(x->playbackFrameCount).load(std::memory_order_acquire) == 0) return;
    for (;;) {
        ZelUint32 read = At(x->readIndex).load(std::memory_order_relaxed);
        if (read == At(x->writeIndex).load(std::memory_order_acquire)) return;
        // Segments lie in time order, so the first one young enough ends the search. With T at 100
        // ms, those stamped before 96 ms are dropped. The comparison is signed because T - kStep
        // can be negative for a capture time near 0.
        if (ZelInt64(x->playbackSegments[read].timestamp) >= T - kStep) return;
        const ZelUint32 next = read + 1 == kRing ? 0 : read + 1;
        // Moving the read index also lets the playback side take over the arrays of the slots
        // passed, so a segment must not be used after this point.
        if (!At(x->readIndex).compare_exchange_strong(read, next, std::memory_order_release)) {
            AP_WARNING("%s audio processing: problem updateing pb asa read ptr.", Name(x));
            return;
        }
    }
}

// ---- the capture path ----

// Each bin's over-subtraction from its signal-to-noise ratio and the power it is suppressed to, bin
// by bin (so on vectors).
void TargetPowers(ZelUint32 n, ZelFloat32 floor, const ZelFloat32 *__restrict snrDb, const ZelFloat32 *__restrict bandWeight,
                  const ZelFloat32 *__restrict noise, const ZelFloat32 *__restrict unsuppressed,
                  ZelFloat32 *__restrict overSubtraction, ZelFloat32 *__restrict target)
{
    for (ZelUint32 k = 0; k < n; ++k) {
        const ZelFloat32 snr = snrDb[k];
        // The middle part is a straight line that meets both ends: 6.6 + 1.4 = 8 at -5 dB and 6.6
        // - 5.6 = 1 at 20 dB. Noise is subtracted heavily where the signal barely rises above it
        // and just once where it stands clear.
        const ZelFloat32 over = snr < -5.0f ? 8.0f : snr > 20.0f ? 1.0f : 6.6f - 0.28f * snr;
        overSubtraction[k] = over;
        // The floor stops the subtraction from reaching zero or below. With power 1, noise 0.1, a
        // ratio of 10 dB (over 3.8) and weight 2.5, the result is 1 - 0.95 = 0.05, which stands
        // above the speech floor of 0.025. At noise 0.2 the difference is negative and the floor
        // takes over.
        target[k] = std::max(unsuppressed[k] - over * bandWeight[k] * noise[k], floor * unsuppressed[k]);
    }
}

// Suppresses noise in the spectrum in place. It needs the segment's smoothed, noise, unsuppressed
// and current powers and its voice decision to be up to date, so it has to run after the last
// power and voice calculation for the segment.
void ApplyGainRule(ZelAudioProcessing *x, ZelAudioSegment *s, ZelFloat32 noiseLevel)
{
    // The floor is a ratio of powers that falls as the background gets louder: -60 dB gives 10^-2
    // = 0.01, and -40 dB or more ends at 0.0001. Below -80 dB it exceeds 1, but the gain is still
    // capped at 1 further down.
    ZelFloat32 floor = std::max(std::pow(10.0f, -(noiseLevel + 80.0f) / 10.0f), 0.0001f);
    // Half a second counted in segments: 16000 / (2 * 64) = 125, each 4 ms long.
    const ZelUint32 hangover = x->sampleRate / (2 * x->advance);
    if (s->voiceDecision) {
        x->hangoverCount = hangover;
        floor = 0.025f;
    } else if (x->hangoverCount != 0) {
        // The speech floor holds for half a second after speech, then the noise decides again.
        --x->hangoverCount;
        floor = std::max(0.0025f, floor);
    }
    x->suppressionFloor = floor;
    const ZelUint32 K = x->bins;
    const ZelFloat32 *S = s->smoothedPower, *N = s->noisePower, *U = s->unsuppressedPower, *P = s->power;
    for (ZelUint32 k = 0; k < K; ++k) x->snrDb[k] = 10.0f * (std::log10(S[k]) - std::log10(N[k]));
    TargetPowers(K, floor, x->snrDb, x->bandWeight, N, U, x->overSubtraction, x->targetPower);
    ZelFloat32 *X = s->spectrum;
    for (ZelUint32 k = 0; k < K; ++k) {
        // A bin without power would divide 0 by 0, and there is nothing in it to suppress.
        if (P[k] == 0.0f) continue;
        // The ratio is one of powers, and the spectrum holds amplitudes, hence the root: a floor
        // of 0.0001 is a factor of 0.01. Taking the minimum with P keeps the gain at 1 or below,
        // since the target comes from the power before echo cancelling and can exceed what is
        // left.
        const ZelFloat32 g = std::sqrt(std::min(P[k], x->targetPower[k]) / P[k]);
        // The spectrum is packed: the first and last bins have one value each, at index 0 and
        // fftLength - 1, and the others two values at 2k - 1 and 2k. With fftLength 128, bin 63 is
        // at 125 and 126, and bin 64 at 127.
        if (k == 0) X[0] *= g;
        else if (k == K - 1) X[x->fftLength - 1] *= g;
        else {
            X[2 * k - 1] *= g;
            X[2 * k] *= g;
        }
    }
}

// Follows how far capture stamps run ahead of a clock that advances by one packet interval per
// frame. In step with this lead the canceller is fed extra segments, so that microphone and
// reference keep matching after lost capture time. skewCompensated is the part of the lead already
// dealt with.
void CaptureTimeKeeping(ZelAudioProcessing *x, ZelInt64 T)
{
    // 0 stands for not started: the first frame sets the clock.
    if (x->expectedCaptureTime == 0) {
        x->expectedCaptureTime = T;
    } else {
        const ZelInt64 d = T - x->expectedCaptureTime;
        // A jump of more than a second beyond what is compensated isn't bridged segment by
        // segment. The statistics and the canceller start over, reference older than the frame is
        // dropped, and the clock is set to the frame's time.
        if (d > x->skewCompensated + 1000000000) {
            ZelAudioSlidingStatisticsReset(&x->skewStatistics);
            x->skewCompensated = 0;
            if (x->playbackAdded) {
                AP_WARNING("Audio processing %s: huge time jump/skew of more than %u ms detected, resetting the echo canceller.",
                           Name(x), unsigned(d / 1000000));
                ZelAudioAecReset(&x->aec);
                AlignPlaybackSegmentsToTime(x, T);
            }
            x->expectedCaptureTime = T;
        } else {
            ZelAudioSlidingStatisticsInsert(&x->skewStatistics, ZelFloat32(d), nullptr);
            // The smallest deviation in the window is used, so a few late frames don't count as
            // lost time: the lead has to show in the whole window before it is acted on.
            const auto m = ZelInt64(ZelAudioSlidingStatisticsGetMin(&x->skewStatistics));
            if (m > x->skewCompensated + kStep) {
                AP_WARNING("Audio processing %s: capture time jump/skew of at least %u ms detected, attempting to compansate for "
                           "the aec.",
                           Name(x), unsigned((m - x->skewCompensated) / 1000000));
                // Each round covers 4 ms and a remainder of up to 4 ms is left. With m at 13 ms
                // and nothing compensated, the rounds end at 4, 8 and 12 ms, and the last 1 ms
                // stays.
                while (x->skewCompensated + kStep < m) {
                    if (x->playbackAdded) {
                        // captureSegment still holds the last segment processed, which stands in
                        // for the lost microphone signal. Its timestamp has to move first, because
                        // it sets the limit up to which reference is fed.
                        x->captureSegment.timestamp += kStep;
                        ZelAudioProcessingGetPlaybackSegmentsIntoAec(x);
                        if (!ZelAudioAecProcMicFp(&x->aec, &x->captureSegment))
                            AP_WARNING("%s audio processing: error on aec processing.", Name(x));
                    }
                    x->skewCompensated += kStep;
                }
            }
        }
    }
    // The clock advances by the nominal interval and not to T, so the deviation adds up over
    // frames and stays comparable with skewCompensated.
    x->expectedCaptureTime += ZelInt64(x->packetInterval) * 1000000;
}

// Replaces the frame's samples with processed ones, segment by segment, and sets its speech flag.
// Runs with the capture token held and needs a frame of exactly samplesPerFrame samples, since the
// output buffer is sized for that.
bool ProcessCaptureInternal(ZelAudioProcessing *x, ZelAudioFrame *frame)
{
    const ZelInt64 T = ZelMediaFrameGetTimestamp(&frame->base);
    CaptureTimeKeeping(x, T);
    auto *samples = static_cast<ZelFloat32 *>(ZelAudioFrameGetData(frame));
    // The first window begins with the 4 ms of overlap kept from the previous frame, so its stamp
    // lies 4 ms before the frame's.
    ZelInt64 t = T - kStep;
    ZelUint32 segments = 0, speechSegments = 0;
    ZelAudioSegment *s = &x->captureSegment;
    const ZelUint32 n = x->segmentLength, adv = x->advance, L = x->outputLength;
    // Reading this once per frame is enough, because the setter needs the capture token that is
    // held during this call.
    const bool special = ZelAudioNonStationaryNoiseDetectorIsEnabled(&x->transientDetector);
    while (const ZelFloat32 *window = ZelAudioSignalDividerGetNextSegment(&x->captureDivider, samples, x->samplesPerFrame)) {
        const ZelFloat32 peak = Peak(window, n);
        // Sound after digital silence is treated as a new signal: noise estimate, voice detectors
        // and background level start again instead of carrying over values from before the gap.
        if (x->lastCapturePeak == 0.0f && peak != 0.0f) {
            ZelAudioBackgroundNoiseTrackerReset(&x->noiseTracker);
            ZelAudioVadInternalReset(&x->vadBands);
            ZelAudioVadInternalReset(&x->vadBandsAfterEcho);
            ZelAudioSlidingStatisticsReset(&x->levelStatistics);
        }
        x->lastCapturePeak = peak;
        if (peak == 0.0f) {
            ZeroSegment(s);
            s->timestamp = ZelUint64(t);
            t += kStep;
            // The canceller takes the reference frame by frame against the microphone: a silent
            // segment still uses up its share of the reference, else the reference would run
            // ahead of the microphone by one segment for every silent one.
            if (x->playbackAdded) {
                ZelAudioProcessingGetPlaybackSegmentsIntoAec(x);
                WriteTiming(x, 0, ZelInt64(s->timestamp));
                if (!ZelAudioAecProcMicFp(&x->aec, s)) AP_WARNING("%s audio processing: error on aec processing.", Name(x));
            }
        } else {
            s->silent = false;
            ZelAudioSegmentSetTimeData(s, window, n);
            ZelAudioSegmentApplyWindow(s, x->playbackAdded ? &x->analysisWindowWithPlayback : &x->analysisWindow);
            ZelAudioSegmentForwardTransform(s, &x->rfft);
            ZelAudioSegmentCalculatePower(s);
            ZelAudioSegmentCalculateNoisePower(s, &x->noiseTracker);
            ZelAudioSegmentCalculateVad(s, &x->vadBands);
            double sum = 0.0;
            // A window with peak 0 took the branch above, so the sum is positive and the logarithm
            // finite. Summing in double keeps the squares of very small samples from vanishing.
            for (ZelUint32 i = 0; i < n; ++i) sum += double(s->rawTimeData[i]) * s->rawTimeData[i];
            const ZelFloat32 e = ZelFloat32(10.0 * std::log10(sum / n));
            if (!s->voiceDecision) ZelAudioSlidingStatisticsInsert(&x->levelStatistics, e, nullptr);
            // Before the first segment without speech there is no mean to ask for. Level 0 dB is
            // used instead, which takes the noise-dependent floor to its lower limit of 0.0001.
            const bool empty = !x->levelStatistics.full && x->levelStatistics.position == 0;
            const ZelFloat32 noiseLevel = empty ? 0.0f : ZelAudioSlidingStatisticsGetMean(&x->levelStatistics);
            s->timestamp = ZelUint64(t);
            t += kStep;
            // Keeps the power from before echo cancelling. The gain rule subtracts the noise from
            // this copy and derives its floor from it, after the segment's own power has been
            // calculated anew.
            std::memcpy(s->unsuppressedPower, s->power, x->bins * sizeof(ZelFloat32));
            bool active;
            if (x->playbackAdded) {
                active = ZelAudioAecIsEnabled(&x->aec);
                // The reference has to be in the canceller before the microphone segment it
                // belongs to. The call takes its time limit from captureSegment, so the timestamp
                // must be set by now.
                ZelAudioProcessingGetPlaybackSegmentsIntoAec(x);
                WriteTiming(x, 0, ZelInt64(s->timestamp));
                if (!ZelAudioAecProcMicFp(&x->aec, s)) AP_WARNING("%s audio processing: error on aec processing.", Name(x));
            } else {
                active = ZelAudioNSIsEnabled(&x->noiseSuppressor);
            }
            // The canceller has worked on the segment since the power was last taken, and the gain
            // rule and the wide-band voice decision need the current values.
            ZelAudioSegmentCalculatePower(s);
            if (special) {
                // Builds the detector's time signal after echo cancelling but ahead of the gain
                // rule, so the detector judges sound that the gain rule hasn't altered. The
                // spectrum is transformed back again further down, so timeData can be used as
                // scratch space here.
                ZelAudioSegmentInverseTransform(s, &x->rfft);
                ZelAudioProcessingWindowApplyWindowInPlace(&x->analysisWindow, s->timeData, n);
                // Overlap-add over one window: the content moves 4 ms to the left, the freed end
                // is zeroed, and the new window is added on top. Without the zeroing, old samples
                // would be added a second time.
                std::memmove(s->timeSignal, s->timeSignal + adv, (n - adv) * sizeof(ZelFloat32));
                std::fill_n(s->timeSignal + n - adv, adv, 0.0f);
                for (ZelUint32 i = 0; i < n; ++i) s->timeSignal[i] += s->timeData[i];
                ZelFloat32 value = 0.0f;
                ZelAudioVadInternalComputeVad(&x->vadWideBand, s->power, s->noisePower, x->fftLength, &s->secondVoiceDecision,
                                              &value);
            }
            // With the echo removed, the voice decision is made again and replaces the first one.
            // Otherwise playback heard by the microphone could count as speech and give the
            // segment the higher speech floor.
            if (active && x->playbackAdded) ZelAudioSegmentCalculateVad(s, &x->vadBandsAfterEcho);
            if (active) ApplyGainRule(x, s, noiseLevel);
            if (special) {
                // The power is taken once more because the gain rule has changed the spectrum. The
                // result is kept in the object and applied after the synthesis window below.
                ZelAudioSegmentCalculatePower(s);
                ZelBool transient = false;
                ZelAudioNonStationaryNoiseDetectorInsertSegment(&x->transientDetector, s, &transient);
                x->transient = transient;
            }
            ZelAudioSegmentInverseTransform(s, &x->rfft);
        }
        // Synthesis and overlap-add.
        ZelAudioProcessingWindowApplyWindowInPlace(&x->analysisWindow, s->timeData, n);
        // A factor of 0.0001 lowers the samples by 80 dB. It is applied before the overlap-add, so
        // the neighbouring windows still contribute their share to the same stretch.
        if (x->transient)
            for (ZelUint32 i = 0; i < n; ++i) s->timeData[i] *= 0.0001f;
        // Cleared here because a silent segment doesn't reach the detector and would otherwise
        // inherit the decision of the one before.
        x->transient = false;
        ZelFloat32 *out = x->outputBuffer;
        // The buffer moves 4 ms to the left for each window, and the window is added at its end.
        // At 16 kHz with 20 ms frames L is 384, so the window covers samples 256 to 383.
        std::memmove(out, out + adv, (L - adv) * sizeof(ZelFloat32));
        std::fill_n(out + L - adv, adv, 0.0f);
        for (ZelUint32 i = 0; i < n; ++i) out[L - n + i] += s->timeData[i];
        // These adv samples have received both overlapping windows, and no later one is added to
        // them. Filter, recordings and gain control work just on this part, so each sample passes
        // them once; the rest of the window still waits for its second half.
        ZelFloat32 *final = out + (L - n);
        ZelAudioPreEmphasisFilterProcessInPlace(&x->preEmphasis, final, adv);
        if (x->recordingBeforeAgc != nullptr) ZelAudioRecordingInsertSamples(x->recordingBeforeAgc, final, adv);
        if (!ZelAudioAgcAdjustVolume(&x->agc, final, adv, s->voiceDecision, s->voiceValue))
            AP_WARNING("%s audio processing: error on agc processing.", Name(x));
        if (x->recordingAfterAgc != nullptr) ZelAudioRecordingInsertSamples(x->recordingAfterAgc, final, adv);
        ++segments;
        if (s->voiceDecision) ++speechSegments;
    }
    bool speech = false;
    // The frame is speech if its segments all were, and not speech if none was. A mixture keeps
    // the previous frame's answer, which stops the flag from flickering at the edges of words.
    if (segments != 0 && speechSegments == segments) speech = true;
    else if (segments != 0 && speechSegments != 0) speech = x->lastSpeechDecision;
    // Five windows of a 20 ms frame at 16 kHz move the buffer by 320 samples, so the first 320 are
    // exactly the finished parts of these windows. The 64 left over belong to the next frame, and
    // the output lags the input by 4 ms.
    std::memcpy(samples, x->outputBuffer, x->samplesPerFrame * sizeof(ZelFloat32));
    ZelAudioFrameSetSpeechDetected(frame, speech);
    x->lastSpeechDecision = speech;
    return true;
}

// Whether newest lies at least margin past stamp; stamps far apart (a frame that carried no stamp
// reads as the largest value) are compared without overflowing.
bool Reaches(ZelInt64 newest, ZelInt64 stamp, ZelInt64 margin)
{
    ZelInt64 ahead = 0;
    // On overflow the difference can't be used, but its sign is known from the plain comparison,
    // and the distance then exceeds a margin of a few milliseconds by far.
    if (__builtin_sub_overflow(newest, stamp, &ahead)) return newest > stamp;
    return ahead >= margin;
}

// Whether the echo reference has reached packetInterval + 4 ms past the frame; in voice-processing
// mode the older playback frames are handed over when it has.
int ReleaseCheck(ZelAudioProcessing *x, ZelInt64 stamp) // 1 due, 0 not due, -1 failure
{
    // For 20 ms frames the newest playback stamp has to be at least 24 ms past the capture frame.
    const ZelInt64 margin = (ZelInt64(x->packetInterval) + 4) * 1000000;
    // Read before the capture token is taken, while playback may be attached or removed.
    if (!At(x->playbackAdded).load(std::memory_order_acquire)) return 1;
    if (x->internalProcessing) {
        // The frame count is published after the frame's segments: once it is not 0, a segment is
        // stored behind the write index.
        if (At(x->playbackFrameCount).load(std::memory_order_acquire) == 0) return 1;
        const ZelUint32 write = At(x->writeIndex).load(std::memory_order_acquire);
        // The write index names the next free slot, so the newest segment is the one behind it,
        // which for index 0 is the last slot of the ring.
        const ZelUint32 newest = write == 0 ? kRing - 1 : write - 1;
        return Reaches(ZelInt64(x->playbackSegments[newest].timestamp), stamp, margin) ? 1 : 0;
    }
    if (!At(x->playbackFramesAvailable).load(std::memory_order_acquire)) return 1;
    ZelBool empty = false;
    ZelAudioFrame *newest = ZelAudioFrameRingPeekBack(&x->playbackFrameBuffer, &empty);
    if (newest == nullptr) {
        // Playback has delivered frames before but none is waiting now, so the capture frame stays
        // in its ring until the next call.
        if (empty) return 0;
        AP_ERROR("%s audio processing: problem peeking last frame in the playback buffer.", Name(x));
        return -1;
    }
    const ZelInt64 newestStamp = ZelMediaFrameGetTimestamp(&newest->base);
    if (!Reaches(newestStamp, stamp, margin)) return 0;
    for (;;) {
        ZelAudioFrame *front = ZelAudioFrameRingPeekFront(&x->playbackFrameBuffer, &empty);
        if (front == nullptr) {
            AP_ERROR("%s audio processing: no playback frame left in the buffer, that means something went wrong.", Name(x));
            return -1;
        }
        // Frames older than the newest are handed over in order, and the newest remains in the
        // ring. It is the one to compare with on the next call, and its presence ends this loop.
        if (ZelMediaFrameGetTimestamp(&front->base) >= newestStamp) return 1;
        ZelAudioFrame *f = ZelAudioFrameRingPop(&x->playbackFrameBuffer, &empty);
        if (f == nullptr || !ZelAudioVoiceProcessingProcessPlaybackData(&x->voiceProcessing, f))
            AP_WARNING("%s audio processing: unable to process playback audio frame.", Name(x));
    }
}

} // namespace

extern "C" {

// Returns x, or null with everything built so far released and the structure zeroed. Clearing
// first matters because counters, peaks, flags and pointers not set below rely on starting at
// zero.
ZelAudioProcessing *ZelAudioProcessingConstruct(ZelAudioProcessing *x, ZelUint32 sampleRate, ZelUint32 numberOfChannels,
                                                const ZelMediaFormat *format, ZelUint32 packetInterval,
                                                ZelBool internalProcessing, const char *name, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    const char *shownName = name != nullptr ? name : "";
    ZelMediaFormat fl32;
    ZelMediaFormatConstructFromString(&fl32, "fl32");
    if (numberOfChannels != 1 || !ZelMediaFormatEqual(format, &fl32) || sampleRate < 16000) {
        AP_ERROR("audio processing %s: can only run on floating point single channel data with at least 16000 sampling rate.",
                 shownName);
        return nullptr;
    }
    if (sampleRate % 8000 != 0) {
        AP_ERROR("audio processing %s: sampling rate has to be a multiple of 8kHz", shownName);
        return nullptr;
    }
    // Both conditions together allow multiples of 20 ms: 20, 40, 60 and so on. A frame is then a
    // whole number of 4 ms advances.
    if (packetInterval == 0 || packetInterval % 4 != 0 || packetInterval % 10 != 0) {
        AP_ERROR("audio processing %s: packet interval should be a multiple of 4 and 10.", shownName);
        return nullptr;
    }
    x->internalProcessing = internalProcessing;
    x->sampleRate = sampleRate;
    x->numberOfChannels = numberOfChannels;
    x->format = *format;
    x->packetInterval = packetInterval;
    x->allocator = allocator;
    x->samplesPerFrame = packetInterval * sampleRate * numberOfChannels / 1000;
    if (ZelStringConstructCStr(&x->name, shownName, allocator) == nullptr) {
        AP_ERROR("unable to construct string from cstring: %s", shownName);
        std::memset(static_cast<void *>(x), 0, sizeof *x);
        return nullptr;
    }
    // At 16 kHz this gives windows of 128 samples, an advance of 64, a transform of 128 and 65
    // bins. At 24 kHz the 192 samples are rounded up to a transform of 256, which gives 129 bins.
    // The output buffer holds one frame plus the overlap still waiting for its next window.
    x->segmentLength = sampleRate * 8 / 1000;
    x->advance = sampleRate * 4 / 1000;
    x->fftLength = std::bit_ceil(x->segmentLength);
    x->bins = x->fftLength / 2 + 1;
    x->outputLength = x->segmentLength + x->samplesPerFrame - x->advance;
    int built = 0;
    bool ok = true;
    bool voiceProcessingBuilt = false;
    if (internalProcessing) {
        while (built < kCaptureObjects && ConstructCaptureObject(x, built)) ++built;
        ok = built == kCaptureObjects;
        if (!ok) {
            AP_ERROR("Audio Processing %s: unable to construct capture objects.", Name(x));
        } else {
            ZelFloat32 f = 0.0f;
            // Spacing of the bins in Hz, 125 at 16 kHz. There the noise weight is 1 up to 1000 Hz,
            // 2.5 up to 6000 Hz and 1.5 above.
            const ZelFloat32 step = ZelFloat32(sampleRate) / ZelFloat32(x->fftLength);
            for (ZelUint32 k = 0; k < x->bins; ++k, f += step)
                x->bandWeight[k] = f <= 1000.0f ? 1.0f : f <= ZelFloat32(sampleRate) / 2.0f - 2000.0f ? 2.5f : 1.5f;
            x->hangoverCount = 0;
        }
    } else {
        ok = voiceProcessingBuilt =
            ZelAudioVoiceProcessingConstruct(&x->voiceProcessing, packetInterval, sampleRate, allocator) != nullptr;
    }
    // Counts the two queues, the capture frame ring and the skew statistics in the order they are
    // built. The statistics come last, so the rollback never has to release them.
    int queues = 0;
    if (ok) {
        ok = ZelQueueConstruct(&x->captureSyncQueue, 1, allocator) != nullptr;
        if (!ok) AP_ERROR("%s audio processing unable to construct queue.", Name(x));
        else ++queues;
    }
    if (ok) {
        ok = ZelQueueConstruct(&x->playbackSyncQueue, 1, allocator) != nullptr;
        if (!ok) AP_ERROR("%s audio processing unable to construct playback queue.", Name(x));
        else ++queues;
    }
    if (ok) {
        ok = ZelAudioFrameRingConstruct(&x->captureFrameBuffer, 10000 / packetInterval, Name(x), allocator) != nullptr;
        if (!ok) AP_ERROR("%s unable to construct capture audio frame buffer.", Name(x));
        else ++queues;
    }
    if (ok && internalProcessing) {
        x->lastSpeechDecision = false;
        // The window spans about 360 ms, for example 18 frames of 20 ms. A capture skew has to
        // last that long before the minimum shows it.
        ok = ZelAudioSlidingStatisticsConstruct(&x->skewStatistics, 360 / packetInterval, allocator) != nullptr;
        if (ok) {
            // Empty: its minimum is that of the deviations inserted, not the 0 of a new window.
            ZelAudioSlidingStatisticsReset(&x->skewStatistics);
            ++queues;
        }
    }
    if (!ok) {
        // The release runs against the order of construction, and the name goes last because error
        // messages use it.
        if (queues > 2) ZelAudioFrameRingDestruct(&x->captureFrameBuffer);
        if (queues > 1) ZelQueueDestruct(&x->playbackSyncQueue);
        if (queues > 0) ZelQueueDestruct(&x->captureSyncQueue);
        if (internalProcessing) {
            while (built > 0) DestroyCaptureObject(x, --built);
        } else if (voiceProcessingBuilt) {
            ZelAudioVoiceProcessingDestruct(&x->voiceProcessing);
        }
        ZelStringDestruct(&x->name);
        std::memset(static_cast<void *>(x), 0, sizeof *x);
        return nullptr;
    }
    x->expectedCaptureTime = x->skewCompensated = 0;
    AP_INFO("%s audio processing constructed.", Name(x));
    return x;
}

// Takes no token, so capture, playback and configuration calls must have ended before. Playback
// objects go first: in voice-processing mode their removal still needs the voiceProcessing object
// that is destroyed further down.
void ZelAudioProcessingDestruct(ZelAudioProcessing *x)
{
    if (x->playbackAdded) {
        x->playbackAdded = false;
        DestroyPlaybackObjects(x);
    }
    AP_INFO("%s audio processing is being destroyed.", Name(x));
    ZelAudioFrameRingDestruct(&x->captureFrameBuffer);
    ZelQueueDestruct(&x->playbackSyncQueue);
    ZelQueueDestruct(&x->captureSyncQueue);
    if (x->internalProcessing) {
        ZelAudioSlidingStatisticsDestruct(&x->skewStatistics);
        for (int i = kCaptureObjects; i > 0; --i) DestroyCaptureObject(x, i - 1);
    } else {
        ZelAudioVoiceProcessingDestruct(&x->voiceProcessing);
    }
    ZelStringDestruct(&x->name);
    std::memset(static_cast<void *>(x), 0, sizeof *x);
}

// Takes both tokens, so that neither a capture nor a playback call is working on the object while
// it changes. If the second can't be had, the first is given back, and a false result leaves
// nothing to unlock.
ZelBool ZelAudioProcessingLock(ZelAudioProcessing *x)
{
    if (!ZelQueuePush(&x->captureSyncQueue, Token(x))) {
        AP_ERROR("%s audio processing: unable to push into sync queue.", Name(x));
        return false;
    }
    if (!ZelQueuePush(&x->playbackSyncQueue, Token(x))) {
        AP_ERROR("%s audio processing: unable to push into playback sync queue.", Name(x));
        void *item = nullptr;
        const ZelQueueStatus status = ZelQueuePop(&x->captureSyncQueue, &item);
        if (status != 0) AP_ERROR("%s audio processing: unable to pop sync queue reason: %s.", Name(x), ZelQueueStatusGetName(status));
        return false;
    }
    return true;
}

// Gives the tokens back in the reverse order. Call it once for each successful Lock, on early
// returns as well.
void ZelAudioProcessingUnlock(ZelAudioProcessing *x)
{
    void *item = nullptr;
    ZelQueueStatus status = ZelQueuePop(&x->playbackSyncQueue, &item);
    if (status != 0)
        AP_ERROR("%s audio processing: unable to pop playback sync queue reason: %s.", Name(x), ZelQueueStatusGetName(status));
    status = ZelQueuePop(&x->captureSyncQueue, &item);
    if (status != 0) AP_ERROR("%s audio processing: unable to pop sync queue reason: %s.", Name(x), ZelQueueStatusGetName(status));
}

// Builds the playback side in full before the flag is raised, and on failure takes down what was
// built and leaves the flag as it was. False also means that playback was already there.
ZelBool ZelAudioProcessingAddPlayback(ZelAudioProcessing *x)
{
    if (!ZelAudioProcessingLock(x)) return false;
    if (x->playbackAdded) {
        AP_WARNING("%s audio processing: playback already added, can't add it again.", Name(x));
        ZelAudioProcessingUnlock(x);
        return false;
    }
    int built = 0;
    const int count = PlaybackObjectCount(x);
    while (built < count && ConstructPlaybackObject(x, built)) ++built;
    if (built < count) {
        while (built > 0) DestroyPlaybackObject(x, --built);
        AP_ERROR("Audio processing %s: failed to create playback objects.", Name(x));
        ZelAudioProcessingUnlock(x);
        return false;
    }
    // This must be read while playbackAdded is still false, because then the noise suppressor
    // answers. After the flag has changed, the same setting is applied to the canceller, so adding
    // playback doesn't switch voice processing on or off.
    ZelBool on = false;
    if (!GetVoiceProcessing(x, &on)) AP_WARNING("%s audio processing: unable to get voice processing.", Name(x));
    if (x->internalProcessing) {
        // Cleared before the flag goes up: with a count of 0, ReleaseCheck lets capture frames
        // through at once instead of waiting for a reference that hasn't started.
        At(x->playbackFrameCount).store(0);
        x->playbackFrameLogThreshold = 1;
        x->playbackSegmentCount = 0;
        x->captureCallCount = 0;
        x->captureCallLogThreshold = 1;
    } else {
        At(x->playbackFramesAvailable).store(false);
    }
    At(x->playbackAdded).store(true, std::memory_order_release);
    if (!ApplyVoiceProcessing(x, on)) AP_WARNING("%s audio processing: unable to set voice processing.", Name(x));
    AP_INFO("%s audio processing: added playback.", Name(x));
    ZelAudioProcessingUnlock(x);
    return true;
}

ZelBool ZelAudioProcessingHasPlayback(const ZelAudioProcessing *x)
{
    // The acquire pairs with the release store that raises the flag, so a caller that sees true
    // also sees the playback objects as built.
    return __atomic_load_n(&x->playbackAdded, __ATOMIC_ACQUIRE);
}

void ZelAudioProcessingRemovePlayback(ZelAudioProcessing *x)
{
    if (!ZelAudioProcessingLock(x)) return;
    ZelBool on = false;
    // Read before the flag is cleared and the canceller destroyed, since the canceller holds the
    // setting until then. The noise suppressor takes it over below.
    if (!GetVoiceProcessing(x, &on)) AP_WARNING("%s audio processing: unable to get voice processing.", Name(x));
    if (!x->playbackAdded) {
        AP_WARNING("%s audio processing can't remove playback because none was added in the first place.", Name(x));
    } else {
        At(x->playbackAdded).store(false, std::memory_order_release);
        DestroyPlaybackObjects(x);
        AP_INFO("%s audio processing, removed playback.", Name(x));
        if (!ApplyVoiceProcessing(x, on)) AP_WARNING("%s audio processing: unable to set voice processing.", Name(x));
    }
    ZelAudioProcessingUnlock(x);
}

// In internal mode the playback side with its echo canceller exists from start to stop; in
// voice-processing mode it is kept and merely marked as having no frames yet. Until the flag is
// raised, capture frames aren't held back.
void ZelAudioProcessingPlaybackStarted(ZelAudioProcessing *x)
{
    At(x->playbackFramesAvailable).store(false);
    if (x->internalProcessing) ZelAudioProcessingAddPlayback(x);
}

void ZelAudioProcessingPlaybackStopped(ZelAudioProcessing *x)
{
    if (x->internalProcessing) {
        ZelAudioProcessingRemovePlayback(x);
        return;
    }
    // The playback token alone is enough here, as no object is built or destroyed. With the flag
    // lowered, ReleaseCheck stops waiting for reference frames that no longer come.
    if (!ZelQueuePush(&x->playbackSyncQueue, Token(x))) return;
    ZelAudioVoiceProcessingResetPlayback(&x->voiceProcessing);
    At(x->playbackFramesAvailable).store(false);
    PopToken(x, &x->playbackSyncQueue, "%s audio processing: playback queue pop status: %s, potential problem.");
}

// Special voice processing depends on voice processing, so switching the latter off is refused
// while the former is on. The matching rule for switching on is in
// ZelAudioProcessingSetSpecialVoiceProcessing, and the two together keep special processing from
// being on alone.
ZelBool ZelAudioProcessingSetVoiceProcessing(ZelAudioProcessing *x, ZelBool on)
{
    if (!ZelAudioProcessingLock(x)) return false;
    bool ok = true;
    if (!on) {
        ZelBool special = false;
        if (!GetSpecialVoiceProcessing(x, &special)) {
            ok = false;
        } else if (special) {
            AP_ERROR("%s audio processing: special voice processing should be set to off prior to setting voice processing off.",
                     Name(x));
            ZelAudioProcessingUnlock(x);
            return false;
        }
    }
    ok = ok && ApplyVoiceProcessing(x, on);
    if (ok) AP_INFO("%s audio processing: voice processing set to %s.", Name(x), OnOff(on));
    else AP_ERROR("%s audio processing: unable to set voice processing %s.", Name(x), OnOff(on));
    ZelAudioProcessingUnlock(x);
    return ok;
}

ZelBool ZelAudioProcessingSetSpecialVoiceProcessing(ZelAudioProcessing *x, ZelBool on)
{
    if (!ZelAudioProcessingLock(x)) return false;
    if (on) {
        ZelBool vp = false;
        const bool read = GetVoiceProcessing(x, &vp);
        // If the state can't be read, the call is refused too, though without the message about
        // the order of switching.
        if (!read || !vp) {
            if (read)
                AP_ERROR("%s audio processing: voice processing should be enabled prior to enabling special voice processing.",
                         Name(x));
            ZelAudioProcessingUnlock(x);
            return false;
        }
    }
    bool ok;
    if (x->internalProcessing)
        ok = on ? ZelAudioNonStationaryNoiseDetectorEnable(&x->transientDetector)
                : ZelAudioNonStationaryNoiseDetectorDisable(&x->transientDetector);
    else
        ok = ZelAudioVoiceProcessingSetSpecialVP(&x->voiceProcessing, on);
    ZelAudioProcessingUnlock(x);
    if (ok) AP_INFO("%s audio processing: special voice processing set to %s.", Name(x), OnOff(on));
    else AP_ERROR("%s audio processing: unable to set special voice processing %s.", Name(x), OnOff(on));
    return ok;
}

ZelBool ZelAudioProcessingSetAutoGain(ZelAudioProcessing *x, ZelBool on)
{
    if (!ZelAudioProcessingLock(x)) return false;
    const bool ok = x->internalProcessing ? ZelAudioAgcSetEnabled(&x->agc, on) : ZelAudioVoiceProcessingSetAgc(&x->voiceProcessing, on);
    if (ok) AP_INFO("%s audio processing: auto gain control set to %s.", Name(x), OnOff(on));
    else AP_ERROR("%s audio processing: unable to set auto gain control %s.", Name(x), OnOff(on));
    ZelAudioProcessingUnlock(x);
    return ok;
}

// In bypass, capture frames still wait for their release and are copied out with their samples
// unchanged, marked as speech.
ZelBool ZelAudioProcessingSetBypass(ZelAudioProcessing *x, ZelBool on)
{
    if (!ZelAudioProcessingLock(x)) return false;
    x->bypass = on;
    ZelAudioProcessingUnlock(x);
    return true;
}

// The pointers are borrowed: this object doesn't destroy them, not even in its destructor, so they
// must stay valid until they are cleared or replaced.
ZelBool ZelAudioProcessingSetDebugOutputs(ZelAudioProcessing *x, ZelAudioRecording *beforeAgc, ZelAudioRecording *afterAgc,
                                          ZelAudioGenericFile *timingFile)
{
    if (!ZelAudioProcessingLock(x)) return false;
    if (x->internalProcessing) {
        x->recordingBeforeAgc = beforeAgc;
        x->recordingAfterAgc = afterAgc;
        x->timingFile = timingFile;
    } else {
        ZelAudioVoiceProcessingSetRecordings(&x->voiceProcessing, beforeAgc, afterAgc, timingFile);
    }
    ZelAudioProcessingUnlock(x);
    return true;
}

// The capture path uses the outputs while it holds its token, which this call also needs. Once it
// returns true, the internal chain no longer uses them and their owner may release them.
ZelBool ZelAudioProcessingClearDebugOutputs(ZelAudioProcessing *x)
{
    if (!ZelAudioProcessingLock(x)) return false;
    if (x->internalProcessing) {
        x->recordingBeforeAgc = x->recordingAfterAgc = nullptr;
        x->timingFile = nullptr;
    } else {
        ZelAudioVoiceProcessingClearRecordings(&x->voiceProcessing);
    }
    ZelAudioProcessingUnlock(x);
    return true;
}

// Only stores the frame; processing happens in ZelAudioProcessingProcessCaptureData. A full ring
// is logged and still returns true.
ZelBool ZelAudioProcessingInputCaptureData(ZelAudioProcessing *x, const ZelAudioFrame *frame)
{
    ZelBool full = false;
    if (!ZelAudioFrameRingPush(&x->captureFrameBuffer, frame, &full)) return false;
    if (full) AP_WARNING("%s audio processing: no more space in the capture frame buffer.", Name(x));
    return true;
}

// Delivers at most one frame per call. A true result with frameReady false means there is nothing
// to deliver yet, either because the ring is empty or because the reference hasn't got far enough,
// and the caller should try again later. On false, output must not be used.
ZelBool ZelAudioProcessingProcessCaptureData(ZelAudioProcessing *x, ZelAudioFrame *output, ZelBool *frameReady)
{
    *frameReady = false;
    ZelBool empty = false;
    ZelAudioFrame *front = ZelAudioFrameRingPeekFront(&x->captureFrameBuffer, &empty);
    if (front == nullptr) {
        if (empty) return true;
        AP_ERROR("%s audio processing: problem pulling data from capture frame buffer.", Name(x));
        return false;
    }
    // The frame is just peeked at until the check passes, so one that isn't due keeps its place at
    // the front.
    const int due = ReleaseCheck(x, ZelMediaFrameGetTimestamp(&front->base));
    if (due < 0) return false;
    if (due == 0) return true;
    ZelAudioFrame *frame = ZelAudioFrameRingPop(&x->captureFrameBuffer, &empty);
    if (frame == nullptr) {
        AP_ERROR("%s audio processing: something went wrong with pulling the frame after peek said there was a frame.", Name(x));
        return false;
    }
    // From here on the work is done on the caller's copy, in place.
    if (ZelAudioFrameAssign(output, frame) == nullptr) {
        AP_ERROR("%s audio processing, unable to read frame from the buffer.", Name(x));
        return false;
    }
    const char *popWarning = "%s audio processing: queue pop status: %s, potential problem.";
    if (x->bypass) {
        if (!ZelQueuePush(&x->captureSyncQueue, Token(x))) {
            AP_WARNING("%s audio processing: unable to process capture data, sync queue is full.", Name(x));
            *frameReady = true;
            return true;
        }
        ZelAudioFrameSetSpeechDetected(output, true);
        PopToken(x, &x->captureSyncQueue, popWarning);
        *frameReady = true;
        return true;
    }
    // Without the token the frame goes out as recorded rather than being lost, so the stream keeps
    // its timing at the cost of one unprocessed frame.
    if (!ZelQueuePush(&x->captureSyncQueue, Token(x))) {
        AP_WARNING("%s audio processing: unable to process capture data, sync queue is full.", Name(x));
        *frameReady = true;
        return true;
    }
    // Counted under the capture token: attaching playback resets the count under both tokens.
    if (x->internalProcessing && ++x->captureCallCount == x->captureCallLogThreshold) {
        AP_INFO("%s processing, capture function called %u times.", Name(x), x->captureCallCount);
        if (x->captureCallLogThreshold <= 999999) x->captureCallLogThreshold *= 10;
    }
    bool ok = true;
    const ZelMediaFormat format = ZelAudioFrameGetFormat(output);
    // The internal chain reads samplesPerFrame floats straight from the frame, so a frame of
    // another shape must not reach it. Such a frame has already left the ring, and the call
    // returns false.
    if (ZelAudioFrameGetSampleRate(output) != x->sampleRate || ZelAudioFrameGetNumberOfChannels(output) != x->numberOfChannels ||
        ZelAudioFrameGetNumberOfSamples(output) != x->samplesPerFrame || !ZelMediaFormatEqual(&format, &x->format)) {
        AP_ERROR("%s audio processing: capture input parameters do not match.", Name(x));
        ok = false;
    } else if (!x->internalProcessing) {
        if (!ZelAudioVoiceProcessingProcessCaptureData(&x->voiceProcessing, output))
            AP_WARNING("%s audio processing: unable to process audio frame.\n", Name(x));
    } else {
        ok = ProcessCaptureInternal(x, output);
    }
    PopToken(x, &x->captureSyncQueue, popWarning);
    if (!ok) {
        AP_ERROR("%s audio processing, unable to process capture data.", Name(x));
        return false;
    }
    *frameReady = true;
    return true;
}

ZelBool ZelAudioProcessingProcessPlaybackData(ZelAudioProcessing *x, const ZelAudioFrame *frame)
{
    // Uses the try variant, unlike the capture side: if the token is taken, the playback frame is
    // left out of the reference and the call still returns true, so playing the sound isn't
    // disturbed.
    if (!ZelQueueTryPush(&x->playbackSyncQueue, Token(x))) {
        AP_WARNING("%s audio processing: unable to process playback data, sync queue is full.", Name(x));
        return true;
    }
    bool ok = true;
    if (!x->playbackAdded) {
        AP_ERROR("%s audio processing: playback processing not added, can't process playback data.", Name(x));
        ok = false;
    } else {
        // Incoming frames may have another length than the packet interval. The repacketizer
        // collects them, and the function passed in takes out frames of samplesPerFrame samples
        // and sends them down the path of the current mode.
        ok = ZelAudioFrameRepacketizerInputAndTake(&x->playbackRepacketizer, frame, [x](ZelBool *ready) {
            ZelAudioFrame *f = ZelAudioFrameFactoryGetFrame(&x->playbackFrameFactory);
            if (f == nullptr || !ZelAudioFrameRepacketizerFillAudioFrame(&x->playbackRepacketizer, f, ready)) return false;
            return x->internalProcessing ? ProcessPlaybackFrameInternal(x, f) : ProcessPlaybackFrameVoice(x, f);
        });
    }
    PopToken(x, &x->playbackSyncQueue, "%s audio processing: playback queue pop status: %s, potential problem.");
    return ok;
}

// Feeds the waiting reference to the canceller in time order, up to 4 ms past the capture segment.
// For a segment at 96 ms those stamped up to 100 ms go in, and one at 104 ms stays for a later
// call. Must be called before the microphone segment is processed, with captureSegment's timestamp
// set.
void ZelAudioProcessingGetPlaybackSegmentsIntoAec(ZelAudioProcessing *x)
{
    if (At(x->playbackFrameCount).load(std::memory_order_acquire) == 0) return;
    const ZelInt64 limit = ZelInt64(x->captureSegment.timestamp) + kStep;
    for (;;) {
        ZelUint32 read = At(x->readIndex).load(std::memory_order_relaxed);
        if (read == At(x->writeIndex).load(std::memory_order_acquire)) break;
        ZelAudioSegment *s = &x->playbackSegments[read];
        // The usual end: the next reference segment belongs to a later capture segment. Leaving
        // the loop by an empty ring instead leads to the warning at the end.
        if (ZelInt64(s->timestamp) > limit) {
            AP_DEBUG("%s audio processing: playback segment too far ahead then the capture segment.", Name(x));
            return;
        }
        WriteTiming(x, 1, ZelInt64(s->timestamp));
        if (!ZelAudioAecProcSpkFp(&x->aec, s)) AP_ERROR("%s audio processing, problem doing playback aec", Name(x));
        const ZelUint32 next = read + 1 == kRing ? 0 : read + 1;
        // The index moves after the canceller is done with the segment, since the playback side
        // may reuse the slot's arrays from then on.
        if (!At(x->readIndex).compare_exchange_strong(read, next, std::memory_order_release))
            AP_WARNING("%s audio processing: problem updateing pb asa read ptr.", Name(x));
    }
    AP_WARNING("%s audio processing: no playback segment in buffer.", Name(x));
}

} // extern "C"
