// The WAV recording module's pair, brought up by the audio module. The recordings themselves
// come with the processing pipeline; until then the pair has nothing to set up.
#ifndef ZEL_AUDIO_COMMON_AUDIO_RECORDING_H
#define ZEL_AUDIO_COMMON_AUDIO_RECORDING_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

ZelBool ZelAudioRecordingInitialize(void);
void ZelAudioRecordingUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
