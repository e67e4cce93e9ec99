// Stand-in until the module lands: only its log categories (see TesmoStubModule.h).
#include "TesmoClient/Stubs/TesmoModuleStubs.h"
#include "TesmoClient/Stubs/TesmoStubModule.h"

namespace {

// The three indexes need static storage, since the constexpr table below holds their addresses; -1
// is their value before registration.
ZelInt gZelOpusPlugInCategory = -1;
ZelInt gZelOpusEncoderPlugInCategory = -1;
ZelInt gZelOpusDecoderPlugInCategory = -1;
constexpr zel::client::LogCategory kCategories[] = {
    {&gZelOpusPlugInCategory, "ZelOpusPlugIn", "Opus plug-in"},
    {&gZelOpusEncoderPlugInCategory, "ZelOpusEncoderPlugIn", "Opus encoder plug-in"},
    {&gZelOpusDecoderPlugInCategory, "ZelOpusDecoderPlugIn", "Opus decoder plug-in"},
};
using Stub = tesmo::stub::Module<kCategories>;

} // namespace

// The counter belongs to this file's category table, so initialising Opus does not count for
// another plug-in.
ZelBool ZelOpusPlugInInitialize(void) { return Stub::module.Initialize(); }

void ZelOpusPlugInUninitialize(void) { Stub::module.Uninitialize(); }
