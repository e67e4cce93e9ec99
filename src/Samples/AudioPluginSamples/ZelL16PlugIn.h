// The L16 module: its initialisation and log categories; it offers no plug-in tables.
#ifndef ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_L16_PLUG_IN_H
#define ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_L16_PLUG_IN_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

ZelBool ZelL16PlugInInitialize(void);
void ZelL16PlugInUninitialize(void);
ZelBool ZelL16PlugInRegisterLogCategories(void);

extern ZelInt zelL16PlugInLogCategory;
extern ZelInt zelL16EncoderPlugInLogCategory;
extern ZelInt zelL16DecoderPlugInLogCategory;

#ifdef __cplusplus
}
#endif

#endif
