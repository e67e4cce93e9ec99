/*
 * Defines the L16 module's log category ids, the table that registers them, and the entry points
 * that start and stop the module through one shared module record.
 */
#include "Samples/AudioPluginSamples/ZelL16PlugIn.h"

#include "Os/ZelOs.h"
#include "Samples/AudioPluginSamples/ZelAudioPlugInBase.h"
#include "Utils/ZelUtils.h"

extern "C" {
ZelInt zelL16PlugInLogCategory = -1;
ZelInt zelL16EncoderPlugInLogCategory = -1;
ZelInt zelL16DecoderPlugInLogCategory = -1;
}

namespace {

namespace base = zel::audioplugin;

const base::Category kCategories[] = {
    {&zelL16PlugInLogCategory, "ZelL16PlugIn", "Plug-in for L16 audio"},
    {&zelL16EncoderPlugInLogCategory, "ZelL16EncoderPlugIn", "Plug-in for L16 audio encoder"},
    {&zelL16DecoderPlugInLogCategory, "ZelL16DecoderPlugIn", "Plug-in for L16 audio decoder"},
};

base::Module gModule = base::MakeModule(ZelL16PlugInRegisterLogCategories);

} // namespace

extern "C" {

// The row count is passed by hand, so it must stay equal to the number of rows in kCategories.
ZelBool ZelL16PlugInRegisterLogCategories(void) { return base::RegisterCategories(kCategories, 3); }
ZelBool ZelL16PlugInInitialize(void) { return base::ModuleInitialize(&gModule); }
void ZelL16PlugInUninitialize(void) { base::ModuleUninitialize(&gModule); }

} // extern "C"
