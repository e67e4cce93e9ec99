/*
 * Parses a selected participant package from XML text and destroys one. Both functions only hand
 * this package's own schema, allocator getter and destruct function to shared package templates,
 * so the parsing and freeing rules are theirs.
 */
#include "Cncp/ZelSelectedParticipantPackage.h"

#include "Cncp/ZelCncpPackageParse.h"

extern "C" {

ZelSelPartPkgSelectedParticipantPackage *ZelSelPartPkgContentCreateFromXml(const char *text, ZelUint32 flags,
                                                                           ZelAllocator *allocator)
{
    return zel::cncp::ParsePackage<ZelSelPartPkgSelectedParticipantPackage>(&ZelSelPartPkgContentSchema, text, flags, allocator);
}

void ZelSelPartPkgContentDestroy(ZelSelPartPkgSelectedParticipantPackage *package)
{
    zel::cncp::DestroyPackage(package, &ZelSelPartPkgSelectedParticipantPackageGetAllocator,
                              &ZelSelPartPkgSelectedParticipantPackageDestruct);
}

} // extern "C"
