#include "Audio/Common/ZelAudioRecording.h"

extern "C" {

ZelBool ZelAudioRecordingInitialize(void) { return true; }

void ZelAudioRecordingUninitialize(void) {}

} // extern "C"
