// A module that the library's table names but that is not built yet: it only registers its log
// categories, so that a log filter naming them is accepted already. Counted like every module
// pair (the first initialise registers, later ones only count; the last uninitialise forgets the
// category indexes). Each stub is its own file in this folder, to be removed when its module
// lands; nothing outside the module table calls one.
#ifndef TESMO_CLIENT_STUBS_TESMO_STUB_MODULE_H
#define TESMO_CLIENT_STUBS_TESMO_STUB_MODULE_H

#include <span>

#include "Client/ZelClientModuleInternal.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelOs.h"

namespace tesmo::stub {

// The stub's table: the log (through the operating-system layer) and its categories last.
template <const auto &Categories>
struct Module {
    static ZelBool Register(void) { return zel::client::RegisterCategories(Categories); }
    static constexpr ZelInitTableEntry kTable[] = {
        {ZelOsInitialize, ZelOsUninitialize},
        {&Register, nullptr},
    };
    static constexpr auto kRun = zel::inittable::Probed<kTable>();
    static inline zel::client::CountedModule module{kRun.data(), ZelUint(kRun.size()), Categories};
};

} // namespace tesmo::stub

#endif
