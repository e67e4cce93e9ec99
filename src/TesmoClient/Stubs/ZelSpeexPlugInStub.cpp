// Stand-in until the module lands: only its log categories (see TesmoStubModule.h).
#include "TesmoClient/Stubs/TesmoModuleStubs.h"
#include "TesmoClient/Stubs/TesmoStubModule.h"

namespace {

ZelInt gZelSpeexPlugInCategory = -1;
ZelInt gZelSpeexEncoderPlugInCategory = -1;
ZelInt gZelSpeexDecoderPlugInCategory = -1;
// The table holds the addresses of the variables above, not their values. That lets it be
// constexpr while the numbers stay writable, and it requires the variables to have static storage,
// as they do at namespace scope.
constexpr zel::client::LogCategory kCategories[] = {
    {&gZelSpeexPlugInCategory, "ZelSpeexPlugIn", "Speex plug-in"},
    {&gZelSpeexEncoderPlugInCategory, "ZelSpeexEncoderPlugIn", "Speex encoder plug-in"},
    {&gZelSpeexDecoderPlugInCategory, "ZelSpeexDecoderPlugIn", "Speex decoder plug-in"},
};
using Stub = tesmo::stub::Module<kCategories>;

} // namespace

ZelBool ZelSpeexPlugInInitialize(void) { return Stub::module.Initialize(); }

void ZelSpeexPlugInUninitialize(void) { Stub::module.Uninitialize(); }
