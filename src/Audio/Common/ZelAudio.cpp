/*
 * Brings the audio module up and down through a counted table and hands its components their log
 * category indexes. ZelAudioInitialize and ZelAudioUninitialize pass the same table and the same
 * counter, so their calls have to be paired. The table's last entry leads back into
 * ZelAudioCommonInit here, which fills the global indexes from a list of names, sets the
 * resampler's functions for the processor and starts the recording module. That entry relies on
 * the ones above it, since the log it registers with depends on the operating-system layer.
 */
#include "Audio/Common/ZelAudio.h"

#include "Audio/Common/ZelAudioRecording.h"
#include "Audio/Common/ZelAudioResamplerKernels.h"
#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Os/ZelProcessor.h"
#include "Utils/ZelUtils.h"

extern "C" {

// These indexes are filled only through their addresses in kCategories: a variable added here
// without a row there would stay at -1.
ZelInt zelAudioLogCategory = -1;
ZelInt zelAudioBufferLogCategory = -1;
ZelInt zelAudioAecLogCategory = -1;
ZelInt zelAudioNewAecLogCategory = -1;
ZelInt zelAudioAgcLogCategory = -1;
ZelInt zelAudioAutoGainLogCategory = -1;
ZelInt zelAudioStreamLogCategory = -1;
ZelInt zelAudioMixerLogCategory = -1;
ZelInt zelAudioFileLogCategory = -1;
ZelInt zelAudioFrameLogCategory = -1;
ZelInt zelAudioProcessingLogCategory = -1;
ZelInt zelAudioRecordingLogCategory = -1;
ZelInt zelAudioUtilsLogCategory = -1;
ZelInt zelAudioBgnTrackerLogCategory = -1;
ZelInt zelAudioVadLogCategory = -1;
ZelInt zelAudioRfftLogCategory = -1;
ZelInt zelAudioWaveFileReaderLogCategory = -1;
ZelInt zelAudioDataBufferLogCategory = -1;
ZelInt zelAudioSegmentLogCategory = -1;
ZelInt zelAudioVadInternalLogCategory = -1;
ZelInt zelAudioNoiseSuppressionLogCategory = -1;
ZelInt zelAudioInterpolatorLogCategory = -1;
ZelInt zelAudioVoiceProcessingLogCategory = -1;
ZelInt zelAudioFDAFLogCategory = -1;
ZelInt zelAudioEchoDelayDetectorLogCategory = -1;

} // extern "C"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudio";

// The index is held as a pointer so that a constant row can still name the variable to be written
// at run time.
struct Category {
    ZelInt *index;
    const char *name;
    const char *description;
};

constexpr Category kCategories[] = {
    {&zelAudioLogCategory, "ZelAudio", "Common Audio logging"},
    {&zelAudioBufferLogCategory, "ZelAudioBuffer", "Audio Buffer logging"},
    {&zelAudioAecLogCategory, "ZelAudioAec", "Acoustic Echo Cancellation Audio logging"},
    {&zelAudioNewAecLogCategory, "ZelAudioNewAec", "New Acoustic Echo Cancellation Audio logging"},
    {&zelAudioAgcLogCategory, "ZelAudioAgc", "Audio auto gain control logging"},
    {&zelAudioAutoGainLogCategory, "ZelAudioAutoGain", "System audio auto gain control logging"},
    {&zelAudioStreamLogCategory, "ZelAudioStream", "Audio stream logging"},
    {&zelAudioMixerLogCategory, "ZelAudioMixer", "Audio mixer logging"},
    {&zelAudioFileLogCategory, "ZelAudioFile", "Audio File logging"},
    {&zelAudioFrameLogCategory, "ZelAudioFrame", "Audio Frame logging"},
    {&zelAudioProcessingLogCategory, "ZelAudioProcessing", "Audio Processing logging"},
    {&zelAudioRecordingLogCategory, "ZelAudioRecording", "Audio Recording logging"},
    {&zelAudioUtilsLogCategory, "ZelAudioUtils", "Audio utility functions logging."},
    {&zelAudioBgnTrackerLogCategory, "ZelAudioBgnTracker", "Audio background noise tracker logging."},
    {&zelAudioVadLogCategory, "ZelAudioVad", "Voice activity detection logging."},
    {&zelAudioRfftLogCategory, "ZelAudioRfft", "Real fast fourier transform module logging."},
    {&zelAudioWaveFileReaderLogCategory, "ZelAudioWaveFileReader", "Audio wave file reader logging"},
    {&zelAudioDataBufferLogCategory, "ZelAudioDataBuffer", "Audio circular data buffer logging"},
    {&zelAudioSegmentLogCategory, "ZelAudioSegment", "Audio segment module logging"},
    {&zelAudioVadInternalLogCategory, "ZelAudioVadInternal", "Logging for the VAD algorithm"},
    {&zelAudioNoiseSuppressionLogCategory, "ZelAudioNoiseSuppression", "Noise suppression module logging."},
    {&zelAudioInterpolatorLogCategory, "ZelAudioInterpolator", "audio data interpolation/resampling logging."},
    {&zelAudioVoiceProcessingLogCategory, "ZelAudioVoiceProcessing", "audio voice processing logging"},
    {&zelAudioFDAFLogCategory, "ZelAudioFDAF", "audio frequency dependent adaptive filter logging"},
    {&zelAudioEchoDelayDetectorLogCategory, "ZelAudioEchoDelayDetector", "audio echo delay detector logging"},
};

// The order is one of dependency: the last entry needs the log and the processor information, and
// because the table is undone backwards the recording module stops while the layers below it are
// still up.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelMediaCommonInitialize, ZelMediaCommonUninitialize},
    {ZelAudioCommonInit, ZelAudioCommonUninit},
};
// Both entry points run this array, which is made from kTable, so a new step goes into kTable and
// the size passed below follows.
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelBool ZelAudioInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelAudioUninitialize(void)
{
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

ZelBool ZelAudioCommonInit(void)
{
    // Registered on every first initialisation, not only while an index is -1: the log forgets
    // its categories when the last user of the operating-system layer goes, and a name already
    // registered gives back its index.
    for (const Category &c : kCategories) {
        *c.index = ZelLogRegisterCategory(c.name, c.description);
        // Stops at the first row that fails: earlier rows keep their new indexes, later ones are
        // not touched, and the recording module is not started.
        if (*c.index == -1) return false;
    }
    ZelAudioResamplerSetSimdFunctions_(ZelProcessorGetInfo());
    // The categories have to be registered by now, because this message is written under
    // zelAudioLogCategory.
    if (!ZelAudioRecordingInitialize())
        ZEL_LOG_ERROR(zelAudioLogCategory, kFile, "Can't initialize ZelAudioRecording module.");
    return true;
}

// Only the recording module is taken down. The category variables keep their old numbers, which is
// why the next first initialisation has to register them again. This also runs after a start in
// which the recording module failed, as that start still counted as a success.
void ZelAudioCommonUninit(void)
{
    ZelAudioRecordingUninitialize();
}

} // extern "C"
