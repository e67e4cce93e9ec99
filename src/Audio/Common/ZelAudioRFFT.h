// Real-input fast Fourier transform of power-of-two length (at most 4096 points) with a packed
// spectrum: [Re X0, Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1), Re X(N/2)],
// X[k] = sum x[n] e^(-j 2 pi k n / N). The transforms allocate nothing: their work array lives on
// the stack.
#ifndef ZEL_AUDIO_COMMON_AUDIO_RFFT_H
#define ZEL_AUDIO_COMMON_AUDIO_RFFT_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioComplexArray {
    ZelFloat32 *data; /* re, im pairs */
    ZelUint32 count;  /* complex values */
    ZelUint32 capacity; /* floats */
    ZelAllocator *allocator;
} ZelAudioComplexArray;

ZelAudioComplexArray *ZelAudioComplexArrayConstruct(ZelAudioComplexArray *array, ZelUint32 count, ZelAllocator *allocator);
void ZelAudioComplexArrayDestruct(ZelAudioComplexArray *array);
/* Copies count complex values (2 * count floats); the count must be the array's. */
ZelBool ZelAudioComplexArrayInsertComplexInput(ZelAudioComplexArray *array, const ZelFloat32 *values, ZelUint32 count);

typedef struct ZelAudioRFFT {
    ZelUint32 length;
    ZelAudioComplexArray *forwardTables; /* one per stage, stage size c = 2, 4, ..., N */
    ZelAudioComplexArray *inverseTables;
    ZelUint32 stageCount;
    ZelUint32 *bitReversal;
    ZelUint32 *gather;
    ZelFloat32 scale;
    ZelBool scaleInForward;
    ZelUint64 forwardCount;
    ZelUint64 inverseCount;
    ZelAllocator *allocator;
} ZelAudioRFFT;

ZelAudioRFFT *ZelAudioRFFTConstruct(ZelAudioRFFT *rfft, ZelUint32 length, ZelAllocator *allocator);
void ZelAudioRFFTDestruct(ZelAudioRFFT *rfft);
ZelBool ZelAudioRFFTForwardTransform(ZelAudioRFFT *rfft, const ZelFloat32 *input, ZelUint32 count, ZelFloat32 *output);
/* The spectrum is left as it is. */
ZelBool ZelAudioRFFTInverseTransform(ZelAudioRFFT *rfft, const ZelFloat32 *spectrum, ZelUint32 count, ZelFloat32 *output);
/* True: the forward transform scales by 1/N and the inverse does not; false (the default): the
   inverse scales. */
void ZelAudioRFFTSetScaleInForward(ZelAudioRFFT *rfft, ZelBool flag);

#ifdef __cplusplus
}
#endif

#endif
