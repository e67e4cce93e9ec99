// The audio module: its initialisation table (utilities, operating-system layer, media common,
// then the audio framework's own log categories and the recording module) and the log
// categories every audio component writes to. A category index is -1 until the module first
// comes up.
#ifndef ZEL_AUDIO_COMMON_AUDIO_H
#define ZEL_AUDIO_COMMON_AUDIO_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

extern ZelInt zelAudioLogCategory;
extern ZelInt zelAudioBufferLogCategory;
extern ZelInt zelAudioAecLogCategory;
extern ZelInt zelAudioNewAecLogCategory;
extern ZelInt zelAudioAgcLogCategory;
extern ZelInt zelAudioAutoGainLogCategory;
extern ZelInt zelAudioStreamLogCategory;
extern ZelInt zelAudioMixerLogCategory;
extern ZelInt zelAudioFileLogCategory;
extern ZelInt zelAudioFrameLogCategory;
extern ZelInt zelAudioProcessingLogCategory;
extern ZelInt zelAudioRecordingLogCategory;
extern ZelInt zelAudioUtilsLogCategory;
extern ZelInt zelAudioBgnTrackerLogCategory;
extern ZelInt zelAudioVadLogCategory;
extern ZelInt zelAudioRfftLogCategory;
extern ZelInt zelAudioWaveFileReaderLogCategory;
extern ZelInt zelAudioDataBufferLogCategory;
extern ZelInt zelAudioSegmentLogCategory;
extern ZelInt zelAudioVadInternalLogCategory;
extern ZelInt zelAudioNoiseSuppressionLogCategory;
extern ZelInt zelAudioInterpolatorLogCategory;
extern ZelInt zelAudioVoiceProcessingLogCategory;
extern ZelInt zelAudioFDAFLogCategory;
extern ZelInt zelAudioEchoDelayDetectorLogCategory;

/* Counted: only the first call runs the table, only the last uninitialise runs it backwards.
   False, with the entries already run undone, when an entry fails. */
ZelBool ZelAudioInitialize(void);
void ZelAudioUninitialize(void);

/* The last entry of the table: registers the 25 categories and brings up the recording module
   (a failure there is logged and does not fail the audio module). False only when the log has
   no room left for a category. */
ZelBool ZelAudioCommonInit(void);
void ZelAudioCommonUninit(void);

#ifdef __cplusplus
}
#endif

#endif
