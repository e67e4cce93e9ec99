// Stand-in until the module lands: only its log categories (see TesmoStubModule.h).
#include "TesmoClient/Stubs/TesmoModuleStubs.h"
#include "TesmoClient/Stubs/TesmoStubModule.h"

namespace {

// Each index starts at -1 and has its own variable, whose address the table below hands to
// registration.
ZelInt gZelL16PlugInCategory = -1;
ZelInt gZelL16EncoderPlugInCategory = -1;
ZelInt gZelL16DecoderPlugInCategory = -1;
constexpr zel::client::LogCategory kCategories[] = {
    {&gZelL16PlugInCategory, "ZelL16PlugIn", "L16 plug-in"},
    {&gZelL16EncoderPlugInCategory, "ZelL16EncoderPlugIn", "L16 encoder plug-in"},
    {&gZelL16DecoderPlugInCategory, "ZelL16DecoderPlugIn", "L16 decoder plug-in"},
};
using Stub = tesmo::stub::Module<kCategories>;

} // namespace

// Calls are counted by the module, so each initialise that succeeds needs its own uninitialise
// before the indexes are forgotten.
ZelBool ZelL16PlugInInitialize(void) { return Stub::module.Initialize(); }

void ZelL16PlugInUninitialize(void) { Stub::module.Uninitialize(); }
