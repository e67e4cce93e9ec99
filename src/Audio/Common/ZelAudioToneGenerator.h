// Dual-tone multi-frequency tones from a queue of keypad characters, rendered block by block at
// whatever rate and channel count the puller asks for. A tone lasts durationMs x (rate / 1000)
// samples per channel (the division first) and never needs to fit a block. Any character that
// is no key is a pause of silence.
#ifndef ZEL_AUDIO_COMMON_AUDIO_TONE_GENERATOR_H
#define ZEL_AUDIO_COMMON_AUDIO_TONE_GENERATOR_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelDeque.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioTone {
    ZelInt8 tone;
    ZelUint32 remaining; /* samples per channel still to play */
    ZelUint32 played;
} ZelAudioTone;

ZEL_DEQUE_DECLARE(ZelAudioTone)

typedef struct ZelAudioToneGenerator {
    ZelBool playing;
    ZelBool inProgress;
    ZelDeque_ZelAudioTone queue;
    ZelUint32 phase1, increment1; /* row (low group) */
    ZelUint32 phase2, increment2; /* column (high group) */
    ZelMutex mutex;               /* recursive; guards everything above */
} ZelAudioToneGenerator;

/* NULL when the mutex cannot be made. */
ZelAudioToneGenerator *ZelAudioToneGeneratorConstruct(ZelAudioToneGenerator *generator, ZelAllocator *allocator);
void ZelAudioToneGeneratorDestruct(ZelAudioToneGenerator *generator);
/* A tone that cannot be queued for lack of memory is dropped. */
void ZelAudioToneGeneratorAddTone(ZelAudioToneGenerator *generator, char tone, ZelUint32 durationMs, ZelUint32 sampleRate);
ZelBool ZelAudioToneGeneratorIsPlaying(const ZelAudioToneGenerator *generator);
/* frames x numberOfChannels interleaved floats; false, buffer untouched, with nothing queued. */
ZelBool ZelAudioToneGeneratorGetSamples(ZelAudioToneGenerator *generator, ZelFloat32 *buffer, ZelUint32 frames,
                                        ZelUint32 sampleRate, ZelUint32 numberOfChannels);
ZelBool ZelAudioToneGeneratorQueueReserve(ZelDeque_ZelAudioTone *queue, ZelSizeT n);

/* The generator's fixed-point sine: 32768 x sin(phase x 2 pi / 2^32), within 3 units. */
ZelInt32 ZelAudioToneGeneratorSine(ZelUint32 phase);
/* The row and column frequencies of a key; false for a pause character. */
ZelBool ZelAudioToneGetFrequencies(char tone, ZelUint32 *row, ZelUint32 *column);

#ifdef __cplusplus
}
#endif

#endif
