// The network layer as one module: what it stands on, its log categories, the open-file limit,
// interfaces and their monitor, the transport manager, sockets and host resolution.
#ifndef ZEL_TRANSPORT_MODULE_H
#define ZEL_TRANSPORT_MODULE_H

#include "Utils/ZelMisc.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counted: the first call runs the table, later ones only count; a failure takes down what this
   call brought up and returns false. The last uninitialise tears the table down backwards. */
ZelBool ZelTransportInitialize(void);
void ZelTransportUninitialize(void);

/* Raises the soft limit of open files to 256, or to the hard limit when that is lower; a soft
   limit already there is left alone. False (with an ERROR record) when the limits cannot be read
   or raised. Nothing to undo. */
ZelBool ZelTransportOpenFileCountInit(void);

#ifdef __cplusplus
}
#endif

#endif
