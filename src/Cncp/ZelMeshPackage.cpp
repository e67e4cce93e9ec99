/*
 * Parses mesh package documents through the shared ParsePackage template with this package's
 * schema, and releases the result through DestroyPackage with the type's own allocator getter and
 * destructor.
 */
#include "Cncp/ZelMeshPackage.h"

#include "Cncp/ZelCncpPackageParse.h"

extern "C" {

ZelMeshPkgMeshPackage *ZelMeshPkgContentCreateFromXml(const char *text, ZelUint32 flags, ZelAllocator *allocator)
{
    return zel::cncp::ParsePackage<ZelMeshPkgMeshPackage>(&ZelMeshPkgContentSchema, text, flags, allocator);
}

void ZelMeshPkgContentDestroy(ZelMeshPkgMeshPackage *package)
{
    zel::cncp::DestroyPackage(package, &ZelMeshPkgMeshPackageGetAllocator, &ZelMeshPkgMeshPackageDestruct);
}

} // extern "C"
