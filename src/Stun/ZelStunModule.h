// The STUN module: messages, the endpoint and its transactions, the stream framers. Its table
// brings up what STUN stands on (utilities, OS layer, transports, random bytes) and registers
// the "ZelStun" log category.
#ifndef ZEL_STUN_MODULE_H
#define ZEL_STUN_MODULE_H

#include "Utils/ZelMisc.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* -1 until the module is initialised; every record of the STUN code goes to it. */
extern ZelInt zelStunLogCategory;

/* Counted: the first call runs the table, later ones only count; a failure takes down what this
   call brought up and returns false. The last uninitialise tears the table down backwards.
   Called from one thread at a time: the count is not guarded. */
ZelBool ZelStunInitialize(void);
void ZelStunUninitialize(void);

/* Registers "ZelStun"; false when the log refuses it. */
ZelBool ZelStunLogCategoryInitialize(void);

#ifdef __cplusplus
}
#endif

#endif
