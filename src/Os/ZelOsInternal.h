// Internal to the library: the media-transport library's module pair, which other module tables
// list among their dependencies.
#ifndef ZEL_OS_OS_INTERNAL_H
#define ZEL_OS_OS_INTERNAL_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nothing to set up. */
ZelBool ZelMediaTransportInitialize(void);
void ZelMediaTransportUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
