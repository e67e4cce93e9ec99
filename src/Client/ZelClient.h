// The client module: brings up every layer the client core stands on and registers the client's
// log categories. The room and call code logs in zelClientLogCategory.
#ifndef ZEL_CLIENT_CLIENT_H
#define ZEL_CLIENT_CLIENT_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counted: the first call runs the table, later ones only count; a failure takes down what this
   call brought up. Called from one thread at a time. */
ZelBool ZelClientInitialize(void);
void ZelClientUninitialize(void);

/* The table's last entry, which has nothing to undo. */
ZelBool ZelClientRegisterLogCategories_(void);

/* -1 while the module is down. */
extern ZelInt zelClientLogCategory;
extern ZelInt zelClientSenderLogCategory;
extern ZelInt zelClientReceiverLogCategory;
extern ZelInt zelClientBwLogCategory;
extern ZelInt zelClientBitRateLogCategory;
extern ZelInt zelClientBitRateDebugLogCategory;
extern ZelInt zelCodecNegotiationLogCategory;

#ifdef __cplusplus
}
#endif

#endif
