// Stand-in until the module lands: only its log categories (see TesmoStubModule.h).
#include "TesmoClient/Stubs/TesmoModuleStubs.h"
#include "TesmoClient/Stubs/TesmoStubModule.h"

namespace {

ZelInt gZelCsTlsCategory = -1;
constexpr zel::client::LogCategory kCategories[] = {
    {&gZelCsTlsCategory, "ZelCsTls", "TLS Transport"},
};
using Stub = tesmo::stub::Module<kCategories>;

} // namespace

ZelBool ZelCsTlsInitialize(void) { return Stub::module.Initialize(); }

void ZelCsTlsUninitialize(void) { Stub::module.Uninitialize(); }
