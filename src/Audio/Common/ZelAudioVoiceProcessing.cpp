/*
 * Cleans microphone frames in place: it removes the echo of the playback signal, suppresses
 * background noise and adjusts the volume. Playback frames are only queued when they arrive; the
 * next capture call drains them, cuts both signals into overlapping 8 ms segments every 4 ms and
 * handles the capture segments one by one. A segment passes through echo gains if playback was
 * seen, then noise suppression, overlap-add and gain control. Construct comes first, AddPlayback
 * before any playback frame, and Destruct removes the playback side itself. Objects are built by
 * index and undone in reverse, so a failure at any step unwinds cleanly.
 */
#include "Audio/Common/ZelAudioVoiceProcessing.h"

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

constexpr const char *kFile = "Audio/Common/ZelAudioVoiceProcessing";
constexpr ZelInt64 kSegmentStep = 4000000; // one segment advance, ns
// An amplitude gain, so this lower limit is -80 dB.
constexpr ZelFloat32 kMinimumEchoGain = 0.0001f;

#define VP_ERROR(...) ZEL_LOG_ERROR(zelAudioVoiceProcessingLogCategory, kFile, __VA_ARGS__)
#define VP_WARNING(...) ZEL_LOG_WARNING(zelAudioVoiceProcessingLogCategory, kFile, __VA_ARGS__)
#define VP_INFO(...) ZEL_LOG_INFO(zelAudioVoiceProcessingLogCategory, kFile, __VA_ARGS__)

// The 12 speech bands, inclusive edges in Hz.
constexpr ZelUint32 kSpeechBands[] = {71,   230,  231,  430,  431,  660,  661,  940,  941,  1280, 1281, 1690,
                                      1691, 2180, 2181, 2770, 2771, 3500, 3501, 4360, 4361, 5400, 5401, 6660};
constexpr ZelUint32 kSpeechBandCount = sizeof kSpeechBands / sizeof kSpeechBands[0] / 2;
constexpr ZelUint32 kNoiseDetectorBand[] = {500, 8000};

// Gives atomic access to a plain field. The release store follows the push of a playback frame,
// and the acquire load precedes the draining, so a reader that sees true also sees what was
// written before the store. Go through this function for any use of the flag while the object is
// live.
std::atomic_ref<ZelBool> Seen(ZelAudioVoiceProcessing *vp) { return std::atomic_ref<ZelBool>(vp->playbackDataSeen); }

// ---- buffers ----

struct FloatBuffer {
    // The length is looked up again when the buffer is freed, so the length members must keep
    // their values from AllocateMemory to FreeBuffers.
    ZelFloat32 *ZelAudioVoiceProcessing::*member;
    ZelUint32 ZelAudioVoiceProcessing::*length;
};

// Drives both allocation and release, so a new work buffer needs one entry here. The playback work
// buffer is absent because it is created and freed with the playback side.
constexpr FloatBuffer kBuffers[] = {
    {&ZelAudioVoiceProcessing::captureWork, &ZelAudioVoiceProcessing::fftLength},
    {&ZelAudioVoiceProcessing::outputAccumulator, &ZelAudioVoiceProcessing::segmentSamples},
    {&ZelAudioVoiceProcessing::captureBandPower, &ZelAudioVoiceProcessing::bandCount},
    {&ZelAudioVoiceProcessing::captureBandNoise, &ZelAudioVoiceProcessing::bandCount},
    {&ZelAudioVoiceProcessing::playbackBandPower, &ZelAudioVoiceProcessing::bandCount},
    {&ZelAudioVoiceProcessing::playbackBandNoise, &ZelAudioVoiceProcessing::bandCount},
    {&ZelAudioVoiceProcessing::overSubtraction, &ZelAudioVoiceProcessing::bins},
    {&ZelAudioVoiceProcessing::frequencyWeights, &ZelAudioVoiceProcessing::bins},
    {&ZelAudioVoiceProcessing::targetPower, &ZelAudioVoiceProcessing::bins},
    {&ZelAudioVoiceProcessing::echoGains, &ZelAudioVoiceProcessing::bins},
    {&ZelAudioVoiceProcessing::noiseDetectorAccumulator, &ZelAudioVoiceProcessing::segmentSamples},
};

std::size_t SegmentRingBytes(ZelUint32 count) { return std::size_t{count} * sizeof(ZelAudioSegment); }

using zel::audio::AllocateFloats;

using zel::audio::FreeFloats;

// May run after a partial allocation: members not reached are still null from the memset in
// Construct. Segments living in the two arrays must have been destructed before, as only raw
// storage is returned here.
void FreeBuffers(ZelAudioVoiceProcessing *vp)
{
    for (const FloatBuffer &b : kBuffers) FreeFloats(vp->allocator, vp->*b.member, vp->*b.length);
    if (vp->captureSegments != nullptr)
        ZelAllocatorDeallocate(vp->allocator, vp->captureSegments, SegmentRingBytes(ZEL_AUDIO_VP_CAPTURE_SEGMENTS));
    if (vp->playbackSegments != nullptr)
        ZelAllocatorDeallocate(vp->allocator, vp->playbackSegments, SegmentRingBytes(ZEL_AUDIO_VP_PLAYBACK_SEGMENTS));
    vp->captureSegments = vp->playbackSegments = nullptr;
}

// Obtains raw storage; the segments in it are constructed later, by ConstructObject and
// ConstructPlaybackObject. The playback segment array is allocated here even if playback is never
// added, and it outlives RemovePlayback.
bool AllocateMemory(ZelAudioVoiceProcessing *vp)
{
    bool ok = true;
    for (const FloatBuffer &b : kBuffers) {
        // After the first failure nothing more is requested, and the remaining members stay null
        // for FreeBuffers.
        if (ok) vp->*b.member = AllocateFloats(vp->allocator, vp->*b.length);
        ok = ok && vp->*b.member != nullptr;
    }
    if (ok) {
        vp->captureSegments = static_cast<ZelAudioSegment *>(
            ZelAllocatorAllocate(vp->allocator, SegmentRingBytes(ZEL_AUDIO_VP_CAPTURE_SEGMENTS)));
        vp->playbackSegments = static_cast<ZelAudioSegment *>(
            ZelAllocatorAllocate(vp->allocator, SegmentRingBytes(ZEL_AUDIO_VP_PLAYBACK_SEGMENTS)));
        ok = vp->captureSegments != nullptr && vp->playbackSegments != nullptr;
    }
    if (!ok) {
        FreeBuffers(vp);
        VP_ERROR("problem allocating memory.\n");
    }
    return ok;
}

// ---- owned objects ----

bool ConstructSegments(ZelAudioVoiceProcessing *vp, ZelAudioSegment *segments, ZelUint32 count)
{
    // Undoes its own partial work on failure. The callers count a step as built only when it
    // succeeds, so nobody else would destruct the segments made before the failing one.
    for (ZelUint32 i = 0; i < count; ++i) {
        if (ZelAudioSegmentConstruct(&segments[i], vp->segmentSamples, vp->fftLength, vp->bandCount, vp->binsPerBand, false,
                                     vp->allocator) == nullptr) {
            VP_ERROR("problem constructing audio segment.\n");
            while (i > 0) ZelAudioSegmentDestruct(&segments[--i]);
            return false;
        }
    }
    return true;
}

void DestructSegments(ZelAudioSegment *segments, ZelUint32 count)
{
    // Counts down with i - 1 as the index because an unsigned i would wrap below zero.
    for (ZelUint32 i = count; i > 0; --i) ZelAudioSegmentDestruct(&segments[i - 1]);
}

// Leaves either a detector ready for ComputeVad or nothing to clean up, which is what the step
// counting of the callers requires.
bool ConstructVad(ZelAudioVoiceProcessing *vp, ZelAudioVadInternal *vad, const ZelUint32 *bands, ZelUint32 count)
{
    if (ZelAudioVadInternalConstruct(vad, vp->sampleRate, vp->fftLength, 15, vp->allocator) == nullptr) return false;
    if (!ZelAudioVadInternalSetBandInfo(vad, bands, count)) {
        ZelAudioVadInternalDestruct(vad);
        return false;
    }
    return true;
}

// The capture-side objects in their order of construction; DestroyObjects undoes the first
// `built` of them in reverse.
constexpr int kObjectCount = 14 + ZEL_AUDIO_VP_FILTERS;

// Builds step i and returns false if it failed, leaving nothing of that step behind. The filters
// occupy the steps from 8 on through the default case, so step 8 builds filters[0], and the later
// cases are shifted by the number of filters. A new object needs a case here, its counterpart in
// DestroyObject and a higher kObjectCount.
bool ConstructObject(ZelAudioVoiceProcessing *vp, int i)
{
    ZelAllocator *a = vp->allocator;
    const ZelFloat32 frameMs = 4.0f;
    switch (i) {
    case 0:
        return ZelAudioBackgroundNoiseTrackerConstruct(&vp->captureNoiseTracker, vp->sampleRate, 3.0f, frameMs, vp->bins, a) != nullptr;
    case 1: return ZelAudioRFFTConstruct(&vp->rfft, vp->fftLength, a) != nullptr;
    case 2: return ZelAudioSignalDividerConstruct(&vp->captureDivider, vp->segmentSamples, vp->advanceSamples, a) != nullptr;
    case 3:
        return ZelAudioProcessingWindowConstruct(&vp->captureWindow, ZEL_AUDIOPROCESSINGWINDOW_TYPE_Sine, vp->segmentSamples, a) !=
               nullptr;
    // Constructed without bands; Construct sets them once the remaining objects exist.
    case 4: return ZelAudioVadInternalConstruct(&vp->captureVad, vp->sampleRate, vp->fftLength, 15, a) != nullptr;
    case 5:
        vp->captureWrite = vp->captureRead = 0;
        return ConstructSegments(vp, vp->captureSegments, ZEL_AUDIO_VP_CAPTURE_SEGMENTS);
    case 6:
        return ZelAudioEchoDelayDetectorConstruct(&vp->delayDetector, ZEL_AUDIO_VP_DELAY_HISTORY, ZEL_AUDIO_VP_DELAYS,
                                                  vp->bandCount, a) != nullptr;
    case 7: return ZelAudioPowerAccumulatorConstruct(&vp->powerAccumulator, vp->bandCount, vp->binsPerBand, a) != nullptr;
    case 8 + ZEL_AUDIO_VP_FILTERS:
        // Ten seconds of segments: at 16 kHz the advance is 64 samples, so 10 * 16000 / 64 = 2500
        // entries.
        return ZelAudioSlidingStatisticsConstruct(&vp->noiseLevels, 10 * vp->sampleRate / vp->advanceSamples, a) != nullptr;
    case 9 + ZEL_AUDIO_VP_FILTERS: return ZelAudioAgcConstruct(&vp->agc, vp->sampleRate, 4, a) != nullptr;
    case 10 + ZEL_AUDIO_VP_FILTERS:
        // With 20 ms frames this is a window of 18 entries; CaptureTimeJump adds one for each
        // segment it tracks.
        return ZelAudioSlidingStatisticsConstruct(&vp->captureTimeDeviation, 360 / vp->frameDuration, a) != nullptr;
    case 11 + ZEL_AUDIO_VP_FILTERS: return ConstructVad(vp, &vp->noiseDetectorVad, kNoiseDetectorBand, 1);
    case 12 + ZEL_AUDIO_VP_FILTERS:
        return ZelAudioNonStationaryNoiseDetectorConstruct(&vp->noiseDetector, 10000, vp->sampleRate, 8, 4, 500, 8000, a) !=
               nullptr;
    case 13 + ZEL_AUDIO_VP_FILTERS: return ZelAudioPreEmphasisFilterConstruct(&vp->preEmphasis, 0.5f) != nullptr;
    default:
        // The rate passed is segments per second: 16000 / 64 = 250.
        return ZelAudioFDAFAllocateMemory(&vp->filters[i - 8], vp->fftLength,
                                          ZelFloat32(vp->sampleRate) / ZelFloat32(vp->advanceSamples), 1.0f, a) != nullptr;
    }
}

// The case numbers must match ConstructObject exactly, since a step counter from there selects
// what is destroyed here.
void DestroyObject(ZelAudioVoiceProcessing *vp, int i)
{
    switch (i) {
    case 0: ZelAudioBackgroundNoiseTrackerDestruct(&vp->captureNoiseTracker); break;
    case 1: ZelAudioRFFTDestruct(&vp->rfft); break;
    case 2: ZelAudioSignalDividerDestruct(&vp->captureDivider); break;
    case 3: ZelAudioProcessingWindowDestruct(&vp->captureWindow); break;
    case 4: ZelAudioVadInternalDestruct(&vp->captureVad); break;
    case 5: DestructSegments(vp->captureSegments, ZEL_AUDIO_VP_CAPTURE_SEGMENTS); break;
    case 6: ZelAudioEchoDelayDetectorDestruct(&vp->delayDetector); break;
    case 7: ZelAudioPowerAccumulatorDestruct(&vp->powerAccumulator); break;
    case 8 + ZEL_AUDIO_VP_FILTERS: ZelAudioSlidingStatisticsDestruct(&vp->noiseLevels); break;
    case 9 + ZEL_AUDIO_VP_FILTERS: ZelAudioAgcDestruct(&vp->agc); break;
    case 10 + ZEL_AUDIO_VP_FILTERS: ZelAudioSlidingStatisticsDestruct(&vp->captureTimeDeviation); break;
    case 11 + ZEL_AUDIO_VP_FILTERS: ZelAudioVadInternalDestruct(&vp->noiseDetectorVad); break;
    case 12 + ZEL_AUDIO_VP_FILTERS: ZelAudioNonStationaryNoiseDetectorDestruct(&vp->noiseDetector); break;
    case 13 + ZEL_AUDIO_VP_FILTERS: ZelAudioPreEmphasisFilterDestruct(&vp->preEmphasis); break;
    default: ZelAudioFDAFDestruct(&vp->filters[i - 8]); break;
    }
}

void DestroyObjects(ZelAudioVoiceProcessing *vp, int built)
{
    while (built > 0) DestroyObject(vp, --built);
}

// ---- the playback side, built in this order ----

constexpr int kPlaybackObjectCount = 9;

// Follows the same contract as ConstructObject: a failing step cleans up after itself, and
// AddPlayback undoes the earlier ones. Several steps log their own message, so the log tells which
// one failed.
bool ConstructPlaybackObject(ZelAudioVoiceProcessing *vp, int i)
{
    ZelAllocator *a = vp->allocator;
    switch (i) {
    case 0:
        vp->playbackWork = AllocateFloats(a, vp->fftLength);
        if (vp->playbackWork == nullptr) VP_ERROR("problem with allocating memory.\n");
        return vp->playbackWork != nullptr;
    case 1:
        if (ZelAudioSignalDividerConstruct(&vp->playbackDivider, vp->segmentSamples, vp->advanceSamples, a) != nullptr) return true;
        VP_ERROR("can't construct playback signal divider.\n");
        return false;
    case 2:
        if (ZelAudioProcessingWindowConstruct(&vp->playbackWindow, ZEL_AUDIOPROCESSINGWINDOW_TYPE_Sine, vp->segmentSamples, a) !=
            nullptr)
            return true;
        VP_ERROR("can't construct playback audio processing window.\n");
        return false;
    case 3:
        vp->playbackWrite = vp->playbackRead = 0;
        if (ConstructSegments(vp, vp->playbackSegments, ZEL_AUDIO_VP_PLAYBACK_SEGMENTS)) return true;
        VP_ERROR("can't construct playback audio segment array.\n");
        return false;
    case 4:
        if (ZelAudioVadInternalConstruct(&vp->playbackVad, vp->sampleRate, vp->fftLength, 15, a) == nullptr) {
            VP_ERROR("can't construct playback vad.\n");
            return false;
        }
        if (!ZelAudioVadInternalSetBandInfo(&vp->playbackVad, kSpeechBands, kSpeechBandCount)) {
            VP_ERROR("can't construct vad internal.\n");
            // The detector exists at this point but the step will not be counted as built, so it
            // has to be destructed here.
            ZelAudioVadInternalDestruct(&vp->playbackVad);
            return false;
        }
        return true;
    case 5:
        if (ZelAudioBackgroundNoiseTrackerConstruct(&vp->playbackNoiseTracker, vp->sampleRate, 3.0f, 4.0f, vp->bins, a) != nullptr)
            return true;
        VP_ERROR("can't construct playback background noise tracker.\n");
        return false;
    case 6:
        // Room for 15 seconds of playback plus one frame: 751 entries for 20 ms frames.
        if (ZelAudioFrameRingConstruct(&vp->playbackFrames, 15000 / vp->frameDuration + 1, "voice processing", a) != nullptr)
            return true;
        VP_ERROR("Can't construct playback frame buffer.");
        return false;
    case 7:
        if (ConstructVad(vp, &vp->postSuppressionVad, kSpeechBands, kSpeechBandCount)) return true;
        VP_ERROR("can't construct vad after aec.\n");
        return false;
    default:
        if (ZelAudioSlidingStatisticsConstruct(&vp->playbackTimeDeviation, 360 / vp->frameDuration, a) == nullptr) return false;
        // Emptied for the same reason as the capture window: otherwise the minimum would start
        // from 0.
        ZelAudioSlidingStatisticsReset(&vp->playbackTimeDeviation);
        return true;
    }
}

// Mirrors the case numbers of ConstructPlaybackObject. The work buffer is released with fftLength,
// the length it was allocated with.
void DestroyPlaybackObject(ZelAudioVoiceProcessing *vp, int i)
{
    switch (i) {
    case 0: FreeFloats(vp->allocator, vp->playbackWork, vp->fftLength); break;
    case 1: ZelAudioSignalDividerDestruct(&vp->playbackDivider); break;
    case 2: ZelAudioProcessingWindowDestruct(&vp->playbackWindow); break;
    case 3: DestructSegments(vp->playbackSegments, ZEL_AUDIO_VP_PLAYBACK_SEGMENTS); break;
    case 4: ZelAudioVadInternalDestruct(&vp->playbackVad); break;
    case 5: ZelAudioBackgroundNoiseTrackerDestruct(&vp->playbackNoiseTracker); break;
    case 6: ZelAudioFrameRingDestruct(&vp->playbackFrames); break;
    case 7: ZelAudioVadInternalDestruct(&vp->postSuppressionVad); break;
    default: ZelAudioSlidingStatisticsDestruct(&vp->playbackTimeDeviation); break;
    }
}

// ---- the capture path ----

ZelUint32 NextIndex(ZelUint32 i, ZelUint32 ring) { return i + 1 == ring ? 0 : i + 1; }

// The minimum deviation of the stamps from nominal 4 ms steps, compensated in whole steps.
// Returns the number of steps the compensation grew by (0 when it did not).
ZelInt64 TrackDeviation(ZelAudioSlidingStatistics *stats, ZelInt64 d, ZelInt64 &compensation)
{
    // Working on the minimum means that a single late stamp changes nothing while the window still
    // holds an on-time one; the whole window has to be late.
    ZelAudioSlidingStatisticsInsert(stats, ZelFloat32(d), nullptr);
    const auto m = ZelInt64(ZelAudioSlidingStatisticsGetMin(stats));
    if (m <= compensation + kSegmentStep) return 0;
    // Rounds so that the remaining deviation ends above 0 and at most one step. With no
    // compensation and a minimum of 9 ms, q is 1, the compensation grows by 8 ms and 2 is
    // returned; a minimum of exactly 4 ms is tolerated.
    const ZelInt64 q = (m - compensation - kSegmentStep - 1) / kSegmentStep;
    compensation += kSegmentStep * (q + 1);
    return q + 1;
}

// Compares the stamp with a reference that moves 4 ms per segment. It has to run for silent
// segments as well, or the reference would fall behind and the silence would look like a jump.
void CaptureTimeJump(ZelAudioVoiceProcessing *vp, const ZelAudioSegment *s)
{
    const ZelInt64 d = ZelInt64(s->timestamp) - vp->captureTimeReference;
    // More than a second beyond what is already compensated counts as a new start: with 8 ms
    // compensated, a deviation of 1009 ms clears the window and takes this stamp as the reference.
    // Smaller jumps are absorbed in whole steps.
    if (d > vp->captureJumpCompensation + 1000000000) {
        ZelAudioSlidingStatisticsReset(&vp->captureTimeDeviation);
        vp->captureJumpCompensation = 0;
        vp->captureTimeReference = ZelInt64(s->timestamp);
    } else {
        const ZelInt64 steps = TrackDeviation(&vp->captureTimeDeviation, d, vp->captureJumpCompensation);
        if (steps > 0) VP_WARNING("Capture time jump of at least %ums detected, compensated.", unsigned(steps * 4));
    }
    vp->captureTimeReference += kSegmentStep;
}

// Moves queued playback frames into the segment ring. It runs inside the capture call, so the
// playback divider, detector and noise tracker are worked on here and not when a frame arrives.
// False means a frame or segment could not be processed and the capture call gives up.
bool PlaybackIntake(ZelAudioVoiceProcessing *vp, ZelInt64 now)
{
    // While the flag is false the playback objects may not exist, so nothing below may touch them.
    if (!Seen(vp).load(std::memory_order_acquire)) return true;
    if (vp->voiceProcessingOn) {
        for (;;) {
            ZelBool empty = false;
            ZelAudioFrame *f = ZelAudioFrameRingPop(&vp->playbackFrames, &empty);
            if (f == nullptr) {
                // A null frame ends the loop normally only if the ring reports itself empty;
                // otherwise it is an error.
                if (empty) break;
                VP_ERROR("problem pulling frame from playback frame buffer.");
                VP_ERROR("problem processing playback data.\n");
                return false;
            }
            if (ZelAudioFrameGetNumberOfSamples(f) != vp->frameSamples) {
                VP_ERROR("problem processing playback data.\n");
                return false;
            }
            const auto *samples = static_cast<const ZelFloat32 *>(ZelAudioFrameGetData(f));
            const ZelInt64 stamp = ZelMediaFrameGetTimestamp(&f->base);
            ZelInt64 i = 0;
            while (const ZelFloat32 *seg = ZelAudioSignalDividerGetNextSegment(&vp->playbackDivider, samples, vp->frameSamples)) {
                // One slot always stays unused, so that equal read and write indexes can mean an
                // empty ring.
                const ZelUint32 next = NextIndex(vp->playbackWrite, ZEL_AUDIO_VP_PLAYBACK_SEGMENTS);
                // A full ring keeps the segment being read: the new one is dropped.
                if (next == vp->playbackRead) {
                    VP_WARNING("playback segment ring is full, segment dropped.");
                    // The dropped segment still counts, so the ones after it keep their correct
                    // time stamps.
                    ++i;
                    continue;
                }
                // The first segment is stamped 4 ms before its frame and the following ones at 4
                // ms intervals: a frame at 100 ms gives 96, 100, 104 ms and so on.
                if (!ZelAudioVoiceProcessingSetUpAudioSegment(vp, seg, false, &vp->playbackSegments[vp->playbackWrite],
                                                              stamp - kSegmentStep + i * kSegmentStep)) {
                    VP_ERROR("can't setup playback audio segment.\n");
                    VP_ERROR("problem processing playback data.\n");
                    return false;
                }
                // Advanced only once the segment is complete, so a failed one is never read.
                vp->playbackWrite = next;
                ++i;
            }
        }
    }
    // After a reset, playback older than the capture frame is skipped. With a frame at 100 ms,
    // segments stamped 96 ms or earlier go. ProcessCaptureData clears the flag afterwards, so this
    // must run before it does.
    if (vp->resyncPending) {
        const ZelInt64 t0 = now - kSegmentStep;
        while (vp->playbackRead != vp->playbackWrite &&
               ZelInt64(vp->playbackSegments[vp->playbackRead].timestamp) <= t0)
            vp->playbackRead = NextIndex(vp->playbackRead, ZEL_AUDIO_VP_PLAYBACK_SEGMENTS);
    }
    return true;
}

// Spectral subtraction: computes a target power per bin from the noise estimate and scales the
// spectrum down to it. It changes the spectrum but not s->power, and it reads the voice decision,
// which therefore has to be final by now.
void ApplySuppression(ZelAudioVoiceProcessing *vp, ZelAudioSegment *s, ZelFloat32 meanNoiseLevel, bool nonStationary)
{
    // The floor is the share of the noise power that remains. Quieter surroundings get a higher
    // one: a mean level of -50 dB gives 10^-3, -60 dB gives 10^-2, and the lower limit is 10^-4.
    ZelFloat32 floor = std::max(std::pow(10.0f, -meanNoiseLevel / 10.0f - 8.0f), 0.0001f);
    if (s->voiceDecision) {
        vp->voiceSeen = ZEL_AUDIO_VP_HANGOVER;
        vp->floorMinimum = 0.025f;
        // During speech more noise is left in, and the hangover afterwards uses a tenth of this
        // value. Both only raise the floor, so a higher noise-derived value stands.
        floor = std::max(floor, 0.025f);
    } else if (vp->voiceSeen != 0) {
        // The hangover after speech runs out: at 0 the floor is the noise-derived one again.
        --vp->voiceSeen;
        vp->floorMinimum = 0.0025f;
        floor = std::max(floor, 0.0025f);
    }
    vp->floorGain = floor;
    if (vp->debugFile != nullptr)
        ZelAudioGenericFileWriteToFile(vp->debugFile, s->noisePower, vp->bins * ZelUint32(sizeof(ZelFloat32)));
    const ZelUint32 K = vp->bins;
    const ZelFloat32 *P = s->power, *N = s->noisePower, *S = s->smoothedPower;
    for (ZelUint32 k = 0; k < K; ++k) {
        // Noise that changes quickly is not subtracted but pushed down to the floor in every bin
        // above it.
        if (nonStationary) {
            vp->targetPower[k] = floor * N[k];
        } else {
            // The over-subtraction factor falls linearly from 8 at -5 dB to 1 at 20 dB, and the
            // pieces meet at both ends. At 10 dB it is 3.8: with power 10, noise 1 and weight 1
            // the target becomes 6.2. The smoothed power is used here, while the subtraction
            // itself takes the power of this segment.
            const ZelFloat32 snr = 10.0f * std::log10(S[k] / N[k]);
            ZelFloat32 alpha = 1.0f;
            if (snr < -5.0f) alpha = 8.0f;
            else if (snr <= 20.0f) alpha = 6.6f - 0.28f * snr;
            vp->overSubtraction[k] = alpha;
            vp->targetPower[k] = std::max(P[k] - alpha * vp->frequencyWeights[k] * N[k], floor * N[k]);
        }
    }
    ZelFloat32 *X = s->spectrum;
    for (ZelUint32 k = 0; k < K; ++k) {
        // Bins already at or below their target are left alone, so this stage never amplifies, and
        // an empty bin cannot cause a division by zero.
        if (P[k] == 0.0f || !(P[k] > vp->targetPower[k])) continue;
        // The target is a power but the spectrum holds amplitudes, hence the root: 6.2 out of 10
        // gives a gain of about 0.79.
        const ZelFloat32 g = std::sqrt(vp->targetPower[k] / P[k]);
        // The first and last bins have one value each; the others are pairs at 2k - 1 and 2k. For
        // a length of 128, bin 1 sits at 1 and 2, bin 63 at 125 and 126, and bin 64 at 127.
        if (k == 0) X[0] *= g;
        else if (k == K - 1) X[vp->fftLength - 1] *= g;
        else {
            X[2 * k - 1] *= g;
            X[2 * k] *= g;
        }
    }
}

// The noise detector's view of a segment; clears the voice decision on non-stationary noise.
bool DetectNonStationary(ZelAudioVoiceProcessing *vp, ZelAudioSegment *s)
{
    // The result goes to the second decision, so the main one survives unless the detector reports
    // non-stationary noise. The callers fill s->timeSignal first and run ApplySuppression
    // afterwards, so that the cleared decision takes effect there.
    ZelFloat32 value = 0.0f;
    ZelAudioVadInternalComputeVad(&vp->noiseDetectorVad, s->power, s->noisePower, vp->fftLength, &s->secondVoiceDecision,
                                  &value);
    ZelBool nonStationary = false;
    ZelAudioNonStationaryNoiseDetectorInsertSegment(&vp->noiseDetector, s, &nonStationary);
    if (nonStationary) s->voiceDecision = false;
    return nonStationary;
}

// Removes playback echo from one capture segment. It expects the capture band power and noise of
// this segment to be filled in by the caller. It leaves an updated spectrum, power and voice
// decision for the noise stage, and returns false only when an echo filter fails.
bool LinearEchoSuppression(ZelAudioVoiceProcessing *vp, ZelAudioSegment *s)
{
    const ZelUint32 K = vp->bins;
    // Delay tracking on the next playback segment, when there is one.
    if (vp->playbackRead != vp->playbackWrite) {
        ZelAudioSegment *p = &vp->playbackSegments[vp->playbackRead];
        // The first playback stamp becomes the reference, so tracking starts with a deviation of
        // 0.
        if (vp->firstPlaybackSegment) {
            vp->playbackTimeReference = ZelInt64(p->timestamp);
            vp->playbackJumpCompensation = 0;
            vp->firstPlaybackSegment = false;
        }
        const ZelInt64 steps = TrackDeviation(&vp->playbackTimeDeviation, ZelInt64(p->timestamp) - vp->playbackTimeReference,
                                              vp->playbackJumpCompensation);
        // Warns from 11 steps on, that is 44 ms; smaller jumps are compensated without a message.
        if (steps > 10) VP_WARNING("Playback time jump of %u 4 ms audio segments detected.", unsigned(steps));
        vp->playbackTimeReference += kSegmentStep;
        // The result is copied out before the accumulator is called again for the noise. If it
        // returns null, the band values of the previous segment stay in use.
        const ZelFloat32 *bands = ZelAudioPowerAccumulatorCalculateBins(&vp->powerAccumulator, p->power, K);
        if (bands != nullptr) std::memcpy(vp->playbackBandPower, bands, vp->bandCount * sizeof(ZelFloat32));
        bands = ZelAudioPowerAccumulatorCalculateBins(&vp->powerAccumulator, p->noisePower, K);
        if (bands != nullptr) std::memcpy(vp->playbackBandNoise, bands, vp->bandCount * sizeof(ZelFloat32));
        ZelAudioEchoDelayDetectorInsertBins(&vp->delayDetector, vp->captureBandPower, vp->captureBandNoise,
                                            vp->playbackBandPower, vp->playbackBandNoise, vp->bandCount);
        // One playback segment is consumed per capture segment, which keeps the two streams
        // aligned.
        vp->playbackRead = NextIndex(vp->playbackRead, ZEL_AUDIO_VP_PLAYBACK_SEGMENTS);
    } else {
        // Without a new playback segment the detector still receives the capture side, with null
        // for the playback bands.
        ZelAudioEchoDelayDetectorInsertBins(&vp->delayDetector, vp->captureBandPower, vp->captureBandNoise, nullptr, nullptr,
                                            vp->bandCount);
    }
    // Must be saved before the gains below change the spectrum and the power is recomputed.
    std::memcpy(s->unsuppressedPower, s->power, K * sizeof(ZelFloat32));

    // Five filters on the playback segments around the delay estimate, counted back from the one
    // consumed last.
    const ZelInt64 v = ZelAudioEchoDelayDetectorGetDelay(&vp->delayDetector);
    const ZelInt64 w = vp->playbackRead;
    const ZelInt64 ring = ZEL_AUDIO_VP_PLAYBACK_SEGMENTS;
    for (ZelInt64 k = 1; k <= ZEL_AUDIO_VP_FILTERS; ++k) {
        // The estimate sits in the middle: a delay of 10 segments gives 8, 9, 10, 11 and 12. Near
        // the ends values repeat, so a delay of 0 gives 0, 0, 0, 1 and 2.
        const ZelInt64 u = std::clamp<ZelInt64>(v + k - 3, 0, ZEL_AUDIO_VP_DELAYS - 1);
        // The remainder of a negative number is negative in C++, so the ring length is added
        // before the second one. With w = 2 and u = 5 the index is the ring length minus 4.
        const ZelInt64 index = ((w - 1 - u) % ring + ring) % ring;
        if (!ZelAudioFDAFInsertSegment(&vp->filters[k - 1], s, &vp->playbackSegments[index], vp->fftLength)) {
            VP_ERROR("problem processing segment through ZelAudioFDAF.");
            VP_ERROR("Problem doing actual voice processing.\n");
            return false;
        }
    }
    ZelFloat32 *G = vp->echoGains;
    for (ZelUint32 k = 0; k < K; ++k) {
        ZelFloat32 g = 1.0f;
        // The strongest suppression among the filters wins for each bin. Starting from 1 keeps the
        // filters from amplifying.
        for (const ZelAudioFDAF &f : vp->filters) g = std::min(g, ZelAudioFDAFGetGains(&f)[k]);
        G[k] = std::max(g, kMinimumEchoGain);
    }
    const ZelFloat32 *P = s->power, *N = s->noisePower;
    double L = 0.0, M = 0.0;
    for (ZelUint32 k = 0; k < K; ++k) {
        // G is an amplitude gain and P a power, so the gain enters squared. L against M is the
        // overall change: a gain of 0.5 everywhere gives about -6 dB.
        L += double(G[k]) * G[k] * P[k];
        M += P[k];
    }
    const double removed = 10.0 * (std::log10(L) - std::log10(M));
    // If the microphone clipped and the filters already remove more than 12 dB, the whole segment
    // is treated as echo.
    if (s->clipped && removed < -12.0) std::fill_n(G, K, kMinimumEchoGain);
    // Keeps a bin from sinking below its noise estimate: with power 100 and noise 1 the gain is at
    // least 0.1, which leaves a power of 1. It comes after the clipping rule so that those
    // segments end at noise level as well.
    for (ZelUint32 k = 0; k < K; ++k)
        if (P[k] > 0.0f) G[k] = std::max(G[k], std::sqrt(N[k] / P[k]));
    // `removed` still holds the value from before the two adjustments above. With 3 dB or less
    // removed the spectrum stays untouched.
    if (removed < -3.0) {
        // Every bin, the DC bin too: the lowest bin of an 8 ms segment holds the echo's lowest
        // band, and left as it was it passed that echo about 32 dB below the microphone.
        ZelFloat32 *X = s->spectrum;
        X[0] *= G[0];
        for (ZelUint32 k = 1; k + 1 < K; ++k) {
            X[2 * k - 1] *= G[k];
            X[2 * k] *= G[k];
        }
        X[vp->fftLength - 1] *= G[K - 1];
    }
    // The spectrum may have changed, and both the detector below and ApplySuppression work from
    // the power.
    ZelAudioSegmentCalculatePower(s);
    // Replaces the decision made before echo removal, so that playback heard in the microphone is
    // less likely to count as voice.
    ZelAudioVadInternalComputeVad(&vp->postSuppressionVad, s->power, s->noisePower, vp->fftLength, &s->voiceDecision,
                                  &s->voiceValue);
    // The noise detector needs a time signal without the echo, so the segment is turned back here.
    // It uses an accumulator of its own, because the output one must receive each segment once,
    // after noise suppression.
    if (ZelAudioNonStationaryNoiseDetectorIsEnabled(&vp->noiseDetector)) {
        ZelAudioSegmentInverseTransform(s, &vp->rfft);
        ZelAudioProcessingWindowApplyWindowInPlace(&vp->captureWindow, s->timeData, vp->segmentSamples);
        ZelFloat32 *acc = vp->noiseDetectorAccumulator;
        const ZelUint32 n = vp->segmentSamples, adv = vp->advanceSamples;
        // Shifts before adding, unlike ComputeOutput, because the full segment length is copied
        // out. Its first half is then complete, while the second still lacks the contribution of
        // the next segment.
        std::memmove(acc, acc + adv, (n - adv) * sizeof(ZelFloat32));
        std::fill_n(acc + n - adv, adv, 0.0f);
        for (ZelUint32 i = 0; i < n; ++i) acc[i] += s->timeData[i];
        std::memcpy(s->timeSignal, acc, n * sizeof(ZelFloat32));
    }
    return true;
}

// Forgets what was learned before a stretch of silence. The dividers, rings and output accumulator
// are left alone, since this runs in the middle of a capture call.
void ResetAdaptiveState(ZelAudioVoiceProcessing *vp)
{
    ZelAudioSlidingStatisticsReset(&vp->noiseLevels);
    ZelAudioBackgroundNoiseTrackerReset(&vp->captureNoiseTracker);
    ZelAudioVadInternalReset(&vp->captureVad);
    // This detector exists only while the playback side does.
    if (vp->playbackAdded) ZelAudioVadInternalReset(&vp->postSuppressionVad);
    ZelAudioEchoDelayDetectorReset(&vp->delayDetector);
    for (ZelAudioFDAF &f : vp->filters) ZelAudioFDAFReset(&f);
    ZelAudioAgcReset(&vp->agc);
}

} // namespace

extern "C" {

// Returns null on bad parameters or failed construction, with nothing left allocated. The struct
// is overwritten at once, so a live object must be destructed before it is constructed again.
ZelAudioVoiceProcessing *ZelAudioVoiceProcessingConstruct(ZelAudioVoiceProcessing *vp, ZelUint32 frameDurationMs,
                                                          ZelUint32 sampleRate, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(vp), 0, sizeof *vp);
    // Frames have to be a whole number of 4 ms advances, or segments and output would not line up.
    if (frameDurationMs == 0 || frameDurationMs % 4 != 0) {
        VP_ERROR("input_length = n*framelength+advance should hold true, n=integer.\n");
        return nullptr;
    }
    if (sampleRate == 0 || sampleRate % 8000 != 0) {
        VP_ERROR("sampling rate should be a multiple of 8kHz.\n");
        return nullptr;
    }
    vp->allocator = allocator;
    vp->sampleRate = sampleRate;
    vp->frameDuration = frameDurationMs;
    // For 20 ms at 16 kHz: 320 samples per frame, 64 per advance and 128 per segment.
    vp->frameSamples = frameDurationMs * sampleRate / 1000;
    vp->advanceSamples = sampleRate * 4 / 1000;
    vp->segmentSamples = sampleRate * 8 / 1000;
    // The FFT takes the next power of two: 128 samples stay 128, while the 384 of 48 kHz become
    // 512 and the rest is filled with zeros. That gives 65 and 257 bins.
    vp->fftLength = std::bit_ceil(vp->segmentSamples);
    vp->bins = vp->fftLength / 2 + 1;
    // Bands times bins per band stays within the spectrum: 8 x 7 = 56 of 65 bins at 16 kHz and 7 x
    // 4 = 28 of 33 at 8 kHz.
    if (sampleRate == 16000) {
        vp->bandCount = 8;
        vp->binsPerBand = 7;
    } else if (sampleRate == 8000) {
        vp->bandCount = 7;
        vp->binsPerBand = 4;
    } else {
        vp->bandCount = 16;
        vp->binsPerBand = 4;
    }
    if (!AllocateMemory(vp)) {
        std::memset(static_cast<void *>(vp), 0, sizeof *vp);
        return nullptr;
    }
    int built = 0;
    while (built < kObjectCount && ConstructObject(vp, built)) ++built;
    if (built < kObjectCount) {
        // Objects go before buffers, because the capture segments live inside one of the buffers.
        DestroyObjects(vp, built);
        VP_ERROR("problem constructing objects.\n");
        FreeBuffers(vp);
        std::memset(static_cast<void *>(vp), 0, sizeof *vp);
        return nullptr;
    }
    if (!ZelAudioVadInternalSetBandInfo(&vp->captureVad, kSpeechBands, kSpeechBandCount)) {
        VP_ERROR("Can't set band info in vad internal.\n");
        DestroyObjects(vp, built);
        FreeBuffers(vp);
        std::memset(static_cast<void *>(vp), 0, sizeof *vp);
        return nullptr;
    }
    // Empty windows: their minimum is that of the deviations inserted, not the 0 of a new window.
    ZelAudioSlidingStatisticsReset(&vp->captureTimeDeviation);
    ZelAudioSlidingStatisticsReset(&vp->noiseLevels);
    ZelAudioVoiceProcessingReset(vp);
    return vp;
}

void ZelAudioVoiceProcessingDestruct(ZelAudioVoiceProcessing *vp)
{
    // Must come first: the playback segments have to be destructed while their array still exists.
    if (vp->playbackAdded) ZelAudioVoiceProcessingRemovePlayback(vp);
    DestroyObjects(vp, kObjectCount);
    FreeBuffers(vp);
    std::memset(static_cast<void *>(vp), 0, sizeof *vp);
}

// Returns to the start of a stream but keeps the on/off settings and the recordings. Construct
// uses it for the initial state too, where the playback part is skipped because nothing was added
// yet.
void ZelAudioVoiceProcessingReset(ZelAudioVoiceProcessing *vp)
{
    ZelAudioBackgroundNoiseTrackerReset(&vp->captureNoiseTracker);
    ZelAudioSignalDividerReset(&vp->captureDivider);
    ZelAudioVadInternalReset(&vp->captureVad);
    for (ZelAudioFDAF &f : vp->filters) ZelAudioFDAFReset(&f);
    ZelAudioAgcReset(&vp->agc);
    vp->captureWrite = vp->captureRead = 0;
    if (vp->playbackAdded) {
        ZelAudioSignalDividerReset(&vp->playbackDivider);
        ZelAudioVadInternalReset(&vp->playbackVad);
        ZelAudioBackgroundNoiseTrackerReset(&vp->playbackNoiseTracker);
        ZelAudioEchoDelayDetectorReset(&vp->delayDetector);
        vp->playbackWrite = vp->playbackRead = 0;
        Seen(vp).store(false, std::memory_order_release);
    }
    std::fill_n(vp->captureWork, vp->fftLength, 0.0f);
    std::fill_n(vp->outputAccumulator, vp->segmentSamples, 0.0f);
    std::fill_n(vp->noiseDetectorAccumulator, vp->segmentSamples, 0.0f);
    vp->floorMinimum = 0.025f;
    vp->voiceSeen = 0;
    ZelFloat32 f = 0.0f;
    const ZelFloat32 step = ZelFloat32(vp->sampleRate) / ZelFloat32(vp->fftLength);
    const ZelFloat32 upper = ZelFloat32(vp->sampleRate) / 2.0f - 2000.0f;
    // Weights for the subtraction in ApplySuppression. At 16 kHz a bin is 125 Hz wide and `upper`
    // is 6000 Hz: bins 0 to 8 get 1.0, bins 9 to 48 get 2.5 and the rest 1.5.
    for (ZelUint32 k = 0; k < vp->bins; ++k, f += step)
        vp->frequencyWeights[k] = f <= 1000.0f ? 1.0f : f <= upper ? 2.5f : 1.5f;
    vp->resetPending = false;
    // Makes the next capture call set a new time reference and drop outdated playback.
    vp->resyncPending = true;
}

// When off, playback frames are accepted but not queued, and non-silent capture segments skip echo
// and noise suppression. Pre-emphasis and the volume control still run.
ZelBool ZelAudioVoiceProcessingSetVP(ZelAudioVoiceProcessing *vp, ZelBool on)
{
    if (vp->voiceProcessingOn == on) {
        VP_INFO("Voice processing already set to %s.\n", on ? "on" : "off");
    } else {
        vp->voiceProcessingOn = on;
        VP_INFO("Voice processing set to %s.\n", on ? "on" : "off");
    }
    return true;
}

ZelBool ZelAudioVoiceProcessingGetVP(const ZelAudioVoiceProcessing *vp, ZelBool *on)
{
    *on = vp->voiceProcessingOn;
    return true;
}

ZelBool ZelAudioVoiceProcessingSetAgc(ZelAudioVoiceProcessing *vp, ZelBool on)
{
    if (!ZelAudioAgcSetEnabled(&vp->agc, on)) {
        VP_ERROR("Unable to set agc %s.", on ? "on" : "off");
        return false;
    }
    ZelBool now = false;
    if (!ZelAudioAgcGetEnabled(&vp->agc, &now)) {
        VP_ERROR("Unable to get agc status");
        return false;
    }
    // The state is read back, so true means the control really has the requested setting.
    return now == on;
}

ZelBool ZelAudioVoiceProcessingSetSpecialVP(ZelAudioVoiceProcessing *vp, ZelBool on)
{
    return on ? ZelAudioNonStationaryNoiseDetectorEnable(&vp->noiseDetector)
              : ZelAudioNonStationaryNoiseDetectorDisable(&vp->noiseDetector);
}

ZelBool ZelAudioVoiceProcessingGetSpecialVP(const ZelAudioVoiceProcessing *vp, ZelBool *on)
{
    *on = ZelAudioNonStationaryNoiseDetectorIsEnabled(&vp->noiseDetector);
    return true;
}

// Keeps the bare pointers and never frees them, so they have to stay valid until replaced or
// cleared. Null switches the recording off.
ZelBool ZelAudioVoiceProcessingSetRecordings(ZelAudioVoiceProcessing *vp, ZelAudioRecording *aes, ZelAudioRecording *agc,
                                             ZelAudioGenericFile *debugFile)
{
    vp->aesRecording = aes;
    vp->agcRecording = agc;
    vp->debugFile = debugFile;
    return true;
}

void ZelAudioVoiceProcessingClearRecordings(ZelAudioVoiceProcessing *vp) { ZelAudioVoiceProcessingSetRecordings(vp, nullptr, nullptr, nullptr); }

// Builds the playback side on a running object. On failure the steps already done are undone and a
// later call may try again.
ZelBool ZelAudioVoiceProcessingAddPlayback(ZelAudioVoiceProcessing *vp)
{
    if (vp->playbackAdded) {
        VP_ERROR("There's already a playback component or it's currently being added or removed, can't do it now.\n");
        return false;
    }
    int built = 0;
    while (built < kPlaybackObjectCount && ConstructPlaybackObject(vp, built)) ++built;
    if (built < kPlaybackObjectCount) {
        // Nothing was built yet, so there is nothing to undo.
        if (built == 0) {
            VP_ERROR("problem with playback memory allocation.\n");
            return false;
        }
        while (built > 0) DestroyPlaybackObject(vp, --built);
        VP_ERROR("problem with constructing playback objects.\n");
        return false;
    }
    // Set after the last step, since Reset and the capture path take it as proof that the playback
    // objects exist.
    vp->playbackAdded = true;
    vp->firstPlaybackSegment = true;
    return true;
}

void ZelAudioVoiceProcessingRemovePlayback(ZelAudioVoiceProcessing *vp)
{
    if (!vp->playbackAdded) {
        VP_ERROR("playback side is not on.");
        return;
    }
    // Both flags are cleared before the objects go, so that later capture calls do not reach for
    // them.
    vp->playbackAdded = false;
    Seen(vp).store(false, std::memory_order_release);
    for (int i = kPlaybackObjectCount; i > 0; --i) DestroyPlaybackObject(vp, i - 1);
}

// With the flag cleared, capture runs without echo suppression until the next playback frame is
// pushed.
void ZelAudioVoiceProcessingResetPlayback(ZelAudioVoiceProcessing *vp)
{
    if (!vp->playbackAdded) return;
    Seen(vp).store(false, std::memory_order_release);
    ZelAudioEchoDelayDetectorReset(&vp->delayDetector);
    ZelAudioSignalDividerReset(&vp->playbackDivider);
    ZelAudioVadInternalReset(&vp->playbackVad);
    ZelAudioBackgroundNoiseTrackerReset(&vp->playbackNoiseTracker);
    for (ZelAudioFDAF &f : vp->filters) ZelAudioFDAFReset(&f);
}

// Only queues the frame; cutting and transforming it is left to PlaybackIntake in the next capture
// call.
ZelBool ZelAudioVoiceProcessingProcessPlaybackData(ZelAudioVoiceProcessing *vp, const ZelAudioFrame *frame)
{
    if (!vp->playbackAdded) {
        VP_ERROR("playback processing not on.\n");
        return false;
    }
    if (!vp->voiceProcessingOn) return true;
    ZelBool full = false;
    if (!ZelAudioFrameRingPush(&vp->playbackFrames, frame, &full)) {
        VP_ERROR("can't add playback frame to buffer for aec.");
        return false;
    }
    // A full ring is reported, but the push itself succeeded and the call still returns true.
    if (full) VP_ERROR("playback frame buffer is full, aec problems are probable.");
    // Must follow the push: the release store makes the queued frame visible to the capture call
    // that sees the flag.
    Seen(vp).store(true, std::memory_order_release);
    return true;
}

// Turns 8 ms of samples into a segment ready for suppression. Capture and playback share the steps
// and the FFT but have their own work buffer, window, noise tracker and detector. On false the
// segment is incomplete, and the callers do not advance their write index.
ZelBool ZelAudioVoiceProcessingSetUpAudioSegment(ZelAudioVoiceProcessing *vp, const ZelFloat32 *samples, ZelBool isCapture,
                                                 ZelAudioSegment *s, ZelInt64 timestamp)
{
    ZelFloat32 *work = isCapture ? vp->captureWork : vp->playbackWork;
    const ZelUint32 n = vp->segmentSamples;
    // Clears the whole FFT length, because the samples may fill just a part of it: 384 of 512 at
    // 48 kHz.
    std::fill_n(work, vp->fftLength, 0.0f);
    std::memcpy(work, samples, n * sizeof(ZelFloat32));
    ZelFloat32 peak = 0.0f;
    for (ZelUint32 i = 0; i < n; ++i) peak = std::max(peak, std::fabs(work[i]));
    // Only exact zeros count as silence; faint noise does not.
    s->silent = peak == 0.0f;
    // Clipping: a run of at least 4 samples at the rails that ends inside the segment.
    s->clipped = false;
    // Tracks the current run and its side. Four samples of 0.99 followed by 0.5 set the flag at
    // the 0.5. A jump from one rail to the other ends the run and starts a new one at length 1.
    int run = 0, sign = 0;
    for (ZelUint32 i = 0; i < n && !s->clipped; ++i) {
        const ZelFloat32 x = work[i];
        const bool continues = (sign > 0 && x >= 0.98f) || (sign < 0 && x <= -0.98f);
        if (continues) {
            ++run;
            continue;
        }
        if (sign != 0 && run >= 4) s->clipped = true;
        sign = x >= 0.98f ? 1 : x < -0.98f ? -1 : 0;
        run = sign != 0 ? 1 : 0;
    }
    s->level = 0.0f;
    // The silence check also protects the logarithm from a sum of zero. A constant 0.1 gives -20
    // dB. Playback segments keep a level of 0.
    if (isCapture && !s->silent) {
        double sum = 0.0;
        for (ZelUint32 i = 0; i < n; ++i) sum += double(work[i]) * work[i];
        s->level = ZelFloat32(10.0 * std::log10(sum / n));
    }
    s->timestamp = ZelUint64(timestamp);
    // From here on each step needs the one before: the window acts on the time data, the transform
    // on the windowed data, the noise estimate on the power, and the voice decision on power and
    // noise.
    if (!ZelAudioSegmentSetTimeData(s, work, n)) {
        VP_ERROR("problem setting data in time domain.\n");
        return false;
    }
    if (!ZelAudioSegmentApplyWindow(s, isCapture ? &vp->captureWindow : &vp->playbackWindow)) {
        VP_ERROR("problem applying window to time domain.\n");
        return false;
    }
    if (!ZelAudioSegmentForwardTransform(s, &vp->rfft)) {
        VP_ERROR("problem with fft forward transform.\n");
        return false;
    }
    if (!ZelAudioSegmentCalculatePower(s)) {
        VP_ERROR("problem with calculating power.\n");
        return false;
    }
    if (!ZelAudioSegmentCalculateNoisePower(s, isCapture ? &vp->captureNoiseTracker : &vp->playbackNoiseTracker)) {
        VP_ERROR("problem with calculating noise power.\n");
        return false;
    }
    if (!ZelAudioSegmentCalculateVad(s, isCapture ? &vp->captureVad : &vp->playbackVad)) {
        VP_ERROR("problem calculating vad.\n");
        return false;
    }
    return true;
}

// Overlap-add: turns the segment back into time samples and writes the next 4 ms. The output needs
// room for one advance at outputIndex, which the caller checks.
void ZelAudioVoiceProcessingComputeOutput(ZelAudioVoiceProcessing *vp, ZelFloat32 *output, ZelUint32 outputIndex,
                                          ZelAudioSegment *s)
{
    if (!ZelAudioSegmentInverseTransform(s, &vp->rfft)) {
        VP_ERROR("problem with inverse tranform.\n");
        return;
    }
    const ZelUint32 n = vp->segmentSamples, adv = vp->advanceSamples;
    // The sine window is applied a second time. With half overlap the squares of the two windows
    // add up to 1, so an unchanged segment comes out at its original level.
    ZelAudioProcessingWindowApplyWindowInPlace(&vp->captureWindow, s->timeData, n);
    ZelFloat32 *acc = vp->outputAccumulator;
    for (ZelUint32 i = 0; i < n; ++i) acc[i] += s->timeData[i];
    // The first 64 of 128 samples now have both contributions and can go out. The rest moves to
    // the front and waits for the next segment.
    std::memcpy(output + outputIndex, acc, adv * sizeof(ZelFloat32));
    std::memmove(acc, acc + adv, (n - adv) * sizeof(ZelFloat32));
    std::fill_n(acc + n - adv, adv, 0.0f);
}

// Works in place on a mono frame and writes the result over its samples. Playback is taken in
// first, then the frame is cut into segments, and then these are processed in order. The speech
// flag is set when the call succeeds.
ZelBool ZelAudioVoiceProcessingProcessCaptureData(ZelAudioVoiceProcessing *vp, ZelAudioFrame *frame)
{
    const ZelInt64 now = ZelMediaFrameGetTimestamp(&frame->base);
    if (!PlaybackIntake(vp, now)) return false;
    if (vp->resyncPending) {
        // The first segment is stamped 4 ms before the frame, so the deviation starts at 4 ms,
        // just within what TrackDeviation tolerates.
        vp->captureTimeReference = now - 2 * kSegmentStep;
        vp->captureJumpCompensation = 0;
        vp->resyncPending = false;
    }
    const char *refusal = nullptr;
    if (ZelAudioFrameGetNumberOfChannels(frame) != 1) refusal = "VP object supports only a single channel input.\n";
    else if (ZelAudioFrameGetSampleRate(frame) != vp->sampleRate) refusal = "VP object input sampling rate is wrong.\n";
    else if (ZelAudioFrameGetNumberOfSamples(frame) != vp->frameSamples) refusal = "wrong input length.\n";
    if (refusal != nullptr) {
        VP_ERROR("%s", refusal);
        VP_ERROR("Problem doing actual voice processing.\n");
        return false;
    }
    auto *samples = static_cast<ZelFloat32 *>(ZelAudioFrameGetData(frame));
    // Changes the caller's samples, so a failure further down leaves the frame altered.
    ZelAudioPreEmphasisFilterProcessInPlace(&vp->preEmphasis, samples, vp->frameSamples);
    ZelInt64 i = 0;
    // Finishes cutting the frame before any output is written, since the output overwrites the
    // samples the divider reads.
    while (const ZelFloat32 *seg = ZelAudioSignalDividerGetNextSegment(&vp->captureDivider, samples, vp->frameSamples)) {
        if (!ZelAudioVoiceProcessingSetUpAudioSegment(vp, seg, true, &vp->captureSegments[vp->captureWrite], now - kSegmentStep + i * kSegmentStep)) {
            VP_ERROR("Problem doing actual voice processing.\n");
            return false;
        }
        vp->captureWrite = NextIndex(vp->captureWrite, ZEL_AUDIO_VP_CAPTURE_SEGMENTS);
        ++i;
    }
    if (vp->captureRead == vp->captureWrite) {
        ZelAudioFrameSetSpeechDetected(frame, false);
        return true;
    }
    bool speech = false;
    // Output position in the frame. For 320 samples and an advance of 64 there is room for five
    // segments; a sixth is processed without being written.
    ZelUint32 out = 0;
    const ZelUint32 adv = vp->advanceSamples;
    // Read once, so that the segments of one call all take the same path.
    const bool playbackSeen = vp->playbackAdded && Seen(vp).load(std::memory_order_acquire);
    while (vp->captureRead != vp->captureWrite) {
        ZelAudioSegment *s = &vp->captureSegments[vp->captureRead];
        // Segments left over by a failed call still go through, but only what fits is written.
        const bool fits = out + adv <= vp->frameSamples;
        CaptureTimeJump(vp, s);
        if (s->silent) {
            // The learned state is dropped when sound returns, not for each silent segment. The
            // output still runs, to deliver the tail of the sound before.
            vp->resetPending = true;
            if (fits) ZelAudioVoiceProcessingComputeOutput(vp, samples, out, s);
            if (playbackSeen && vp->playbackRead != vp->playbackWrite)
                vp->playbackRead = NextIndex(vp->playbackRead, ZEL_AUDIO_VP_PLAYBACK_SEGMENTS);
        } else {
            if (vp->resetPending) {
                ResetAdaptiveState(vp);
                vp->resetPending = false;
            }
            if (vp->voiceProcessingOn) {
                // Speech is kept out of the noise level, which sets the suppression floor.
                if (!s->voiceDecision) ZelAudioSlidingStatisticsInsert(&vp->noiseLevels, s->level, nullptr);
                // Before the first noise segment there is no mean; 0 dB then gives the lowest
                // floor, 0.0001.
                const ZelFloat32 meanNoise = vp->noiseLevels.full || vp->noiseLevels.position != 0
                                                 ? ZelAudioSlidingStatisticsGetMean(&vp->noiseLevels)
                                                 : 0.0f;
                const ZelFloat32 *bands = ZelAudioPowerAccumulatorCalculateBins(&vp->powerAccumulator, s->power, vp->bins);
                if (bands != nullptr) std::memcpy(vp->captureBandPower, bands, vp->bandCount * sizeof(ZelFloat32));
                bands = ZelAudioPowerAccumulatorCalculateBins(&vp->powerAccumulator, s->noisePower, vp->bins);
                if (bands != nullptr) std::memcpy(vp->captureBandNoise, bands, vp->bandCount * sizeof(ZelFloat32));
                bool nonStationary = false;
                // No playback so far means no echo to remove: the segment goes straight to noise
                // suppression.
                if (!playbackSeen) {
                    std::memcpy(s->unsuppressedPower, s->power, vp->bins * sizeof(ZelFloat32));
                    if (ZelAudioNonStationaryNoiseDetectorIsEnabled(&vp->noiseDetector)) {
                        std::memcpy(s->timeSignal, s->timeData, vp->segmentSamples * sizeof(ZelFloat32));
                        nonStationary = DetectNonStationary(vp, s);
                    }
                    ApplySuppression(vp, s, meanNoise, nonStationary);
                    if (vp->debugFile != nullptr) {
                        // Follows the noise power that ApplySuppression has just written for the
                        // same segment.
                        const ZelUint8 decision[2] = {ZelUint8(s->voiceDecision), ZelUint8(s->voiceDecision)};
                        ZelAudioGenericFileWriteToFile(vp->debugFile, decision, 2);
                    }
                } else {
                    // On failure the read index is not advanced, so this segment is the first one
                    // of the next call.
                    if (!LinearEchoSuppression(vp, s)) return false;
                    // Runs on the power after echo removal, which LinearEchoSuppression has
                    // recomputed.
                    if (ZelAudioNonStationaryNoiseDetectorIsEnabled(&vp->noiseDetector)) nonStationary = DetectNonStationary(vp, s);
                    ApplySuppression(vp, s, meanNoise, nonStationary);
                }
                if (fits) ZelAudioVoiceProcessingComputeOutput(vp, samples, out, s);
            }
        }
        if (fits) {
            ZelFloat32 *o = samples + out;
            // Takes the samples before the volume control; the other recording takes them after
            // it. A failed recording is only logged.
            if (vp->aesRecording != nullptr && ZelAudioRecordingInsertSamples(vp->aesRecording, o, adv) == false)
                VP_WARNING("problem inputting data into aes recording.");
            // Silent segments are withheld from the volume control.
            if (!s->silent) ZelAudioAgcAdjustVolume(&vp->agc, o, adv, s->voiceDecision, s->voiceValue);
            if (vp->agcRecording != nullptr && ZelAudioRecordingInsertSamples(vp->agcRecording, o, adv) == false)
                VP_WARNING("problem inputting data into agc recording.");
            out += adv;
        }
        // One segment with voice marks the whole frame. Decisions cleared for non-stationary noise
        // do not count.
        speech = speech || s->voiceDecision;
        vp->captureRead = NextIndex(vp->captureRead, ZEL_AUDIO_VP_CAPTURE_SEGMENTS);
    }
    ZelAudioFrameSetSpeechDetected(frame, speech);
    return true;
}

} // extern "C"
