// The acoustic echo canceller of the capture pipeline. Every playback (far-end) segment goes in
// through ZelAudioAecProcSpkFp and is buffered as a far-end frame; every capture (near-end)
// segment goes through ZelAudioAecProcMicFp, whose spectrum is replaced by the near signal freed
// of the far end's echo (or, with cancellation off and noise suppression on, of stationary
// noise). Segments are 8 ms long, advance by 4 ms and keep their raw samples; the working
// frequency is 16000 or 32000 Hz. A long-term count of far-end segments per near-end block
// schedules the insertion or removal of one far-end frame, carried out while the far end is
// silent, when the two clocks drift apart.
#ifndef ZEL_AUDIO_COMMON_AUDIO_AEC_H
#define ZEL_AUDIO_COMMON_AUDIO_AEC_H

#include "Audio/Common/ZelAudioAecInternal.h"
#include "Audio/Common/ZelAudioSegment.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AEC_SKEW_WINDOW 2500

typedef struct ZelAudioAec {
    ZelMutex mutex; /* recursive; guards the fields below against the setters */
    ZelBool enabled;
    ZelAllocator *allocator;
    int workingFreq;
    ZelFloat32 level;
    int nearBlockCount;
    AecInternal *core;
    /* clock drift */
    int *farCountWindow; /* AEC_SKEW_WINDOW */
    int *blockWindow;    /* AEC_SKEW_WINDOW */
    int farCountPosition;
    int blockPosition;
    int farCountSum;
    int blockSum;
    ZelFloat32 clockSkewRateFast;
    int correctionPeriod;
    int driftSign;
    int periodInUse;
    int blocksSinceCorrection;
    int farSegmentsSinceNear; /* atomic: the far-end side adds, the near-end side takes */
    int pendingCorrection;    /* atomic: +1 insert a far-end frame, -1 drop one, 0 none */
} ZelAudioAec;

/* Only workingFreq (16000 or 32000) and the allocator are used. NULL when an allocation fails. */
ZelAudioAec *ZelAudioAecConstruct(ZelAudioAec *aec, int rate, int channels, int workingFreq, int channels2,
                                  ZelAllocator *allocator);
void ZelAudioAecDestruct(ZelAudioAec *aec);
void ZelAudioAecReset(ZelAudioAec *aec);
void ZelAudioAecEnable(ZelAudioAec *aec);
void ZelAudioAecDisable(ZelAudioAec *aec);
ZelBool ZelAudioAecIsEnabled(ZelAudioAec *aec);
void ZelAudioAecEnableNs(ZelAudioAec *aec);
void ZelAudioAecDisableNs(ZelAudioAec *aec);
ZelBool ZelAudioAecIsNsEnabled(ZelAudioAec *aec);
/* Ignored, without a message, outside [0, 1]. */
void ZelAudioAecSetLevel(ZelAudioAec *aec, ZelFloat32 level);
void ZelAudioAecSetNsLevel(ZelAudioAec *aec, ZelFloat32 level);
/* Far-end input; always true. */
ZelBool ZelAudioAecProcSpkFp(ZelAudioAec *aec, ZelAudioSegment *segment);
/* Near-end input, processed in place; always true. */
ZelBool ZelAudioAecProcMicFp(ZelAudioAec *aec, ZelAudioSegment *segment);
/* One near-end block's measure of the far-end segments received since the previous one. */
void clockSkewEstimate(ZelAudioAec *aec, int farSegments);

#ifdef __cplusplus
}
#endif

#endif
