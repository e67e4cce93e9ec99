// Stand-in until the module lands: only its log categories (see TesmoStubModule.h).
#include "TesmoClient/Stubs/TesmoModuleStubs.h"
#include "TesmoClient/Stubs/TesmoStubModule.h"

namespace {

// Plug-in, encoder and decoder each have an index of their own, -1 at the start, so a log filter
// can name them separately.
ZelInt gZelRedPlugInCategory = -1;
ZelInt gZelRedEncoderPlugInCategory = -1;
ZelInt gZelRedDecoderPlugInCategory = -1;
constexpr zel::client::LogCategory kCategories[] = {
    {&gZelRedPlugInCategory, "ZelRedPlugIn", "Redundant audio plug-in"},
    {&gZelRedEncoderPlugInCategory, "ZelRedEncoderPlugIn", "Redundant audio encoder plug-in"},
    {&gZelRedDecoderPlugInCategory, "ZelRedDecoderPlugIn", "Redundant audio decoder plug-in"},
};
using Stub = tesmo::stub::Module<kCategories>;

} // namespace

ZelBool ZelRedPlugInInitialize(void) { return Stub::module.Initialize(); }

// Only the last of the counted calls forgets the indexes; earlier ones just lower the count.
void ZelRedPlugInUninitialize(void) { Stub::module.Uninitialize(); }
