// The ICE module: the multimedia session, its media streams, gathering, checks and nomination.
// Its table brings up what ICE stands on (utilities, OS layer, transports, STUN) and registers
// the "ZelIce" log category.
#ifndef ZEL_ICE_MODULE_H
#define ZEL_ICE_MODULE_H

#include "Utils/ZelMisc.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* -1 until the module is initialised; every record of the ICE code goes to it. */
extern ZelInt zelIceLogCategory;

/* Counted as ZelStunInitialize is; a failure takes down what this call brought up. */
ZelBool ZelIceInitialize(void);
void ZelIceUninitialize(void);

/* Registers "ZelIce"; false when the log refuses it. */
ZelBool ZelIceLogCategoryInitialize(void);

/* The NAT64 prefixes learnt for the host's IPv6 addresses (one look-up per address, shared by
   every call and user of the process) are forgotten: called when the network changes, so that
   the next call asks its network anew. */
void ZelIceForgetNat64Prefixes(void);

#ifdef __cplusplus
}
#endif

#endif
