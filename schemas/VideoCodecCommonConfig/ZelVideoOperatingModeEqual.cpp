// Operating modes compare by identity: the resource manager asks whether two constraint records
// hold the very same operating-mode object, not whether its levels are equal.
#include "Xsd/ZelVideoCodecCommonConfigAutoXsd.h"

extern "C" ZelBool ZelVideoOperatingModeEqual(const ZelVideoOperatingMode *a, const ZelVideoOperatingMode *b)
{
    return ZelSharedPtrGet(&a->sp) == ZelSharedPtrGet(&b->sp);
}
