// Stand-in until the module lands: only its log categories (see TesmoStubModule.h).
#include "TesmoClient/Stubs/TesmoModuleStubs.h"
#include "TesmoClient/Stubs/TesmoStubModule.h"

namespace {

ZelInt gZelVp8EncoderPlugInCategory = -1;
ZelInt gZelVp8DecoderPlugInCategory = -1;
ZelInt gZelVp8DecoderPlugInNackCategory = -1;
// This table is the template argument of Stub. Since it has internal linkage, the instantiation
// belongs to this file alone, and its module shares nothing with that of another file whose table
// is also called kCategories.
constexpr zel::client::LogCategory kCategories[] = {
    {&gZelVp8EncoderPlugInCategory, "ZelVp8EncoderPlugIn", "VP8 encoder plug-in"},
    {&gZelVp8DecoderPlugInCategory, "ZelVp8DecoderPlugIn", "VP8 decoder plug-in"},
    {&gZelVp8DecoderPlugInNackCategory, "ZelVp8DecoderPlugInNack", "VP8 decoder plug-in NACK"},
};
using Stub = tesmo::stub::Module<kCategories>;

} // namespace

ZelBool ZelVp8PlugInInitialize(void) { return Stub::module.Initialize(); }

void ZelVp8PlugInUninitialize(void) { Stub::module.Uninitialize(); }
