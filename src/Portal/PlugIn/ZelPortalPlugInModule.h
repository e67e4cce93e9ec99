// The portal plug-in's module: what its service and rooms stand on (the portal session, the
// media router engine, the conference data and conference messages).
#ifndef ZEL_PORTAL_PLUGIN_ZELPORTALPLUGINMODULE_H
#define ZEL_PORTAL_PLUGIN_ZELPORTALPLUGINMODULE_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counted: each successful call is matched by one ZelPortalPlugInUninitialize. */
ZelBool ZelPortalPlugInInitialize(void);
void ZelPortalPlugInUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
