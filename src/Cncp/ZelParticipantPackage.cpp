/*
 * Ties the shared package templates to the participant schema and type. Release takes the
 * allocator from the package itself, so a caller need not keep it.
 */
#include "Cncp/ZelParticipantPackage.h"

#include "Cncp/ZelCncpPackageParse.h"

extern "C" {

ZelPartPkgParticipantPackage *ZelPartPkgContentCreateFromXml(const char *text, ZelUint32 flags, ZelAllocator *allocator)
{
    return zel::cncp::ParsePackage<ZelPartPkgParticipantPackage>(&ZelPartPkgContentSchema, text, flags, allocator);
}

void ZelPartPkgContentDestroy(ZelPartPkgParticipantPackage *package)
{
    zel::cncp::DestroyPackage(package, &ZelPartPkgParticipantPackageGetAllocator, &ZelPartPkgParticipantPackageDestruct);
}

} // extern "C"
