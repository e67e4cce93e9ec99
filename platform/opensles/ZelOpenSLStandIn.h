/* Test controls of the OpenSL ES stand-in. Each audio recorder and audio player runs one callback
   thread, paced by the real clock or a clock made faster by a whole factor. The recorder reads a
   generated tone (held or in syllables), a 16-bit PCM WAV file (silence after its end), or a
   loopback: what the player played, delayed, passed through an FIR filter and a gain, plus a
   near-end WAV file; a loopback recorder keeps its own clock like the others and hears silence
   where nothing has been played (the delay counts from the player's first buffer). The room's
   noise, once set, is heard besides. The player writes each buffer to a sink. Destroy joins the
   object's thread, so no callback comes after it returns. Any call can be made to fail with a
   chosen result. */
#ifndef ZEL_PLATFORM_OPENSL_STAND_IN_H
#define ZEL_PLATFORM_OPENSL_STAND_IN_H

#include "SLES/OpenSLES.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the defaults: real clock, silent recorder, no sink, no injected errors, counters 0.
   Call it while no recorder or player exists. */
void ZelSLStandInReset(void);
/* Recorders and players created from now on run factor times faster than real time (1 = real). */
void ZelSLStandInSetSpeed(SLuint32 factor);
/* A sine of the given frequency and amplitude (full scale 1.0), held. */
void ZelSLStandInSetRecorderTone(double frequencyHz, double amplitude);
/* The same sine in syllables, as a microphone hears a voice: sounding for onMs (rising and
   falling over 10 ms at each end), then silent for offMs, again and again from the recorder's
   first sample (amplitude 0: the room says nothing). Voice processing learns a held tone as the
   room's steady noise and takes it away; syllables over the room's noise it carries as speech. */
void ZelSLStandInSetRecorderSyllables(double frequencyHz, double amplitude, SLuint32 onMs, SLuint32 offMs);
/* Mono or the first channel of a 16-bit PCM WAV file, played at its own sample rate: a recorder
   at another rate hears it resampled (linear interpolation), at its pitch and length. False when
   it cannot be read. The loopback's near-end file below is read the same way. */
SLboolean ZelSLStandInSetRecorderWav(const char *path);
/* The player's output delayed by delaySamples, filtered (fir of firLength taps, NULL for one tap of
   1.0), scaled by gain, plus the near-end file (NULL: none). False when the file cannot be read. */
SLboolean ZelSLStandInSetRecorderLoopback(SLuint32 delaySamples, const float *fir, SLuint32 firLength, float gain,
                                          const char *nearEndPath);
/* The room's noise, heard by the recorder besides its source (whichever it is): white noise of
   the given RMS level (full scale 1.0); 0, the default, for none. A microphone never hears
   digital silence. */
void ZelSLStandInSetRecorderNoise(double level);
/* Called on the player's thread with each played buffer. */
typedef void (*ZelSLStandInSink)(void *data, const SLint16 *samples, SLuint32 count);
void ZelSLStandInSetPlayerSink(ZelSLStandInSink sink, void *data);
/* The sample rate in Hz and the channels (interleaved in the sink's samples) of the last audio
   player made since the reset; 0 and 0 before any. */
void ZelSLStandInGetPlayerFormat(SLuint32 *sampleRateHz, SLuint32 *channels);
/* The nth call from now (1 = the next) of the named function returns result; nth 0: every call
   until cleared with result SL_RESULT_SUCCESS. Names are the functions' own: "slCreateEngine",
   "Realize", "GetInterface", "Destroy" is never failed, "CreateAudioRecorder", "CreateAudioPlayer",
   "CreateOutputMix", "SetRecordState", "GetRecordState", "SetPlayState", "Enqueue", "Clear",
   "RegisterCallback", "SetConfiguration". */
void ZelSLStandInInjectError(const char *function, SLuint32 nth, SLresult result);
/* How often the named function was called since the reset; also "objects" (alive now),
   "engines" (created), "recorderCallbacks", "playerCallbacks". */
SLuint32 ZelSLStandInCount(const char *what);

#ifdef __cplusplus
}
#endif

#endif
