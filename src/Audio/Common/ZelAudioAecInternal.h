// The echo canceller's core: the far-end frame buffer, two competing frequency-domain adaptive
// filters placed at the estimated echo delay, the residual echo suppressor that shapes the error
// spectrum by its coherence with the near-end and far-end signals, and a band-based stationary
// noise suppressor that runs instead of the canceller when only noise suppression is wanted.
//
// Block length F = workingFreq / 250 (4 ms: 64 or 128 samples), FFT length N = 2F, B = F + 1
// bins. Every spectrum inside is held split (the real parts of bins 0 .. F, then their imaginary
// parts: N + 2 floats) and every value is on the 16-bit scale (samples times 32768).
#ifndef ZEL_AUDIO_COMMON_AUDIO_AEC_INTERNAL_H
#define ZEL_AUDIO_COMMON_AUDIO_AEC_INTERNAL_H

#include "Audio/Common/ZelAudioAecDelayEstimator.h"
#include "Audio/Common/ZelAudioAecRingBuffer.h"
#include "Audio/Common/ZelAudioRFFT.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AEC_HISTORY 132
#define AEC_FAREND_FRAMES 2000
#define AEC_MAX_SPLIT 258
#define AEC_MAX_BANDS 48
#define AEC_NS_SNAPSHOTS 5
#define AEC_VOICE_HISTORY 9

/* The far-end frames: raw spectrum and spectrum (split, 16-bit scale), one element each per
   frame; the two buffers always move together. */
typedef struct FarendFrame {
    AecRingBuffer *rawSpectra;
    AecRingBuffer *spectra;
} FarendFrame;

FarendFrame *farendFrameCreate(ZelSizeT count, ZelSizeT spectrumLength, ZelAllocator *allocator);
void farendFrameFree(FarendFrame *frames, ZelAllocator *allocator);
void farendFrameReset(FarendFrame *frames);
ZelSizeT farendFrameAvailableRead(const FarendFrame *frames);
ZelSizeT farendFrameAvailableWrite(const FarendFrame *frames);
long farendFrameMoveReadPtr(FarendFrame *frames, long count);

typedef struct AecInternal {
    ZelMutex mutex; /* recursive; guards the far-end frames and the buffered count */
    ZelAllocator *allocator;
    ZelFloat32 echoSuppressionLevel;
    ZelFloat32 nsLevel;
    ZelBool nsEnabled;
    int partitions; /* L */
    int iterations;
    int workingFreq;
    int samplesPerMs;
    int F;
    int N;
    int B;
    int splitLength; /* N + 2 */
    int fftLength;
    int farendLead;
    int nsWarmup;
    int previousDelay;
    int delay;
    int coherenceDelay;
    int bufferedFrames;
    ZelBool primed;
    FarendFrame *pFarendFrame;
    ZelFloat32 *nearTime;  /* 2F */
    ZelFloat32 *nearPower; /* B */
    int voice;
    int voiceHistory[AEC_VOICE_HISTORY];
    ZelFloat32 nearBlockPower;
    ZelFloat32 *e1; /* 2F */
    ZelFloat32 *e2; /* 2F */
    ZelFloat32 *errorPower;      /* B */
    ZelFloat32 *farRawHistory;   /* AEC_HISTORY x split */
    ZelFloat32 *farHistory;      /* AEC_HISTORY x split */
    ZelFloat32 *farPower;        /* B */
    ZelFloat32 *w1;              /* L x split */
    ZelFloat32 *w2;              /* L x split */
    int streak2;
    int streak1;
    ZelFloat32 mu;
    ZelFloat32 errorLimit;
    ZelFloat32 *nearSpectrum;    /* split */
    ZelFloat32 *errorSpectrum;   /* split */
    ZelFloat32 *window;          /* F */
    ZelFloat32 *overdriveCurve;  /* 129 */
    ZelFloat32 *sdd, *see, *sxx; /* B */
    ZelFloat32 *sde, *sdx, *sex; /* split (complex per bin) */
    ZelFloat32 *cohde, *cohxd, *cohxe; /* B */
    ZelFloat32 avgDe, avgXe, avgXd;
    ZelFloat32 *gains; /* B */
    ZelFloat32 fbMin;
    ZelFloat32 fbLocalMin;
    int minCounter;
    ZelFloat32 overdrive;
    ZelFloat32 smoothedOverdrive;
    int historyPosition;
    ZelAudioRFFT rfft;
    /* noise suppression */
    ZelFloat32 *nsSnapshots; /* 5 x B */
    ZelFloat32 *nsAveraged;  /* 5 x B */
    int nsSnapshotCounter;
    int bandCount;
    ZelFloat32 bandPower[AEC_MAX_BANDS];
    ZelFloat32 bandNoise[AEC_MAX_BANDS];
    ZelFloat32 bandGain[AEC_MAX_BANDS];
    ZelFloat32 bandWidth[AEC_MAX_BANDS];
    ZelFloat32 bandInverseWidth[AEC_MAX_BANDS];
    int bandCentre[AEC_MAX_BANDS];
    ZelFloat32 bandInverseSpacing[AEC_MAX_BANDS];
    ZelFloat32 *binGains; /* B */
    ZelBool nsFirstBlock;
    ZelFloat32 nsAttenuation;
    ZelFloat32 nsShape;
    ZelFloat32 nsMinGain;
    ZelFloat32 nsGainScale;
    ZelFloat32 nsGainExponent;
    ZelFloat32 nsMaxAttenuation;
    ZelFloat32 *scratch[4]; /* AEC_MAX_SPLIT each */
    AecDelayEstimator *delayEstimator;
    ZelFloat32 *arena; /* every float array above lives here */
    ZelSizeT arenaFloats;
} AecInternal;

/* True, or false with everything given back when an allocation fails. workingFreq must be
   16000 or 32000 (a broken invariant otherwise). The core is not reset. */
ZelBool aecInternalConstruct(AecInternal *core, int workingFreq, ZelAllocator *allocator);
void aecInternalDestruct(AecInternal *core);
void aecInternalReset(AecInternal *core);
/* Buffers one far-end frame (packed spectra of length N, sample scale); voice and correction as
   the far-end side has them. Returns the correction left pending (0 once carried out). */
int addFrameToFarendBuffer(AecInternal *core, const ZelFloat32 *rawSpectrum, const ZelFloat32 *spectrum, int voice,
                           int correction);
/* One near-end block: rawTime holds 2F samples (newest F last), spectrum the packed spectrum of
   length N, replaced by the result. -1 when the block was judged to be echo only, else 0. */
int AecProcessBlock(AecInternal *core, const ZelFloat32 *rawTime, ZelFloat32 *spectrum, int voice, int silent);
/* The time of one near-end block that is not processed (a silent microphone block): once primed,
   the far end advances by one frame as AecProcessBlock would advance it, so the far-end frames
   stay in step with the microphone's time; the filters, histories of the near end and estimates
   are left as they are. */
void AecSkipBlock(AecInternal *core);
/* Stationary noise suppression of one near-end block, in place of AecProcessBlock. */
void NsGainInterpolate(AecInternal *core, const ZelFloat32 *rawTime, ZelFloat32 *spectrum, int voice);
void aecNoiseUpdate(AecInternal *core);
void aecNoiseFloorUpdate(AecInternal *core);

#ifdef __cplusplus
}

/* Holds one of the canceller's recursive mutexes for a scope. */
class AecLock {
public:
    explicit AecLock(ZelMutex *mutex) : mutex_(mutex) { ZelMutexLock(mutex_); }
    ~AecLock() { ZelMutexUnlock(mutex_); }
    AecLock(const AecLock &) = delete;
    AecLock &operator=(const AecLock &) = delete;

private:
    ZelMutex *mutex_;
};
#endif

#endif
