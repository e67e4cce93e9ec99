// Stand-in until the module lands: only its log categories (see TesmoStubModule.h).
#include "TesmoClient/Stubs/TesmoModuleStubs.h"
#include "TesmoClient/Stubs/TesmoStubModule.h"

namespace {

ZelInt gSrtpPlugInCategory = -1;
constexpr zel::client::LogCategory kCategories[] = {
    {&gSrtpPlugInCategory, "SrtpPlugIn", "SRTP crypto plug-in"},
};
using Stub = tesmo::stub::Module<kCategories>;

} // namespace

ZelBool ZelSrtpPlugInInitialize(void) { return Stub::module.Initialize(); }

void ZelSrtpPlugInUninitialize(void) { Stub::module.Uninitialize(); }
