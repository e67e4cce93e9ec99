// The portal session's module: its log category ("ZelPortalSession") and what it stands on
// (the runtime base and the XML runtime of the generated portal messages).
#ifndef ZEL_PORTAL_ZELPORTALSESSIONMODULE_H
#define ZEL_PORTAL_ZELPORTALSESSIONMODULE_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counted: each successful call is matched by one ZelPortalSessionUninitialize. */
ZelBool ZelPortalSessionInitialize(void);
void ZelPortalSessionUninitialize(void);
/* The category of the session's records; 0 before the first initialisation. */
ZelInt ZelPortalSessionGetLogCategory(void);

#ifdef __cplusplus
}
#endif

#endif
