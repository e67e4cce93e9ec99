// The media connections' process-wide state, which the media payload module resets when it comes
// up. Today it counts the connections made since then, which numbers them in log records.
#ifndef ZEL_MEDIAPAYLOAD_MEDIA_CONNECTION_MODULE_H
#define ZEL_MEDIAPAYLOAD_MEDIA_CONNECTION_MODULE_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Resets the state; always succeeds. */
ZelBool ZelMediaConnectionModuleInitialize(void);
/* Nothing to undo. */
void ZelMediaConnectionModuleUninitialize(void);

/* The number of the next connection: 1 after a reset, then 2, 3 ... (atomic). */
ZelUint ZelMediaConnectionModuleNextInstance(void);

#ifdef __cplusplus
}
#endif

#endif
