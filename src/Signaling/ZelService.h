// Records of services: what service discovery learnt of one service, and the tokens a service
// issues when a client registers.
#ifndef ZEL_SIGNALING_SERVICE_H
#define ZEL_SIGNALING_SERVICE_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelBitSet.h"
#include "Utils/ZelString.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelServiceInfo {
    ZelString name;         /* address of the service */
    ZelBitSet identities;   /* bit numbers belong to the discovering plug-in */
    ZelBitSet features;
    ZelUint32 pendingQueries;
    ZelAllocator *allocator;
} ZelServiceInfo;

/* Empty name and sets, no pending query. NULL, nothing held, on failure. */
ZelServiceInfo *ZelServiceInfoConstruct(ZelServiceInfo *info, const char *name, ZelAllocator *allocator);
ZelServiceInfo *ZelServiceInfoConstructCopy(ZelServiceInfo *info, const ZelServiceInfo *other);
ZelServiceInfo *ZelServiceInfoAssign(ZelServiceInfo *info, const ZelServiceInfo *other);
void ZelServiceInfoDestruct(ZelServiceInfo *info);

ZEL_VECTOR_DECLARE(ZelServiceInfo)

/* Bit 1 of flags: the tokens are present. */
#define ZEL_SERVICETOKENS_PRESENT 0x02u

typedef struct ZelServiceTokens {
    ZelUint8 flags;
    ZelString accessToken;
    ZelString refreshToken;
} ZelServiceTokens;

/* Both strings empty, flag bits 0 and 1 clear. */
ZelServiceTokens *ZelServiceTokensConstruct(ZelServiceTokens *tokens, ZelAllocator *allocator);
/* The token texts are overwritten before their storage goes back. */
void ZelServiceTokensDestruct(ZelServiceTokens *tokens);
/* The token, or NULL while the present flag is clear. */
const ZelString *ZelServiceTokensGetAccessToken(const ZelServiceTokens *tokens);
const ZelString *ZelServiceTokensGetRefreshToken(const ZelServiceTokens *tokens);
/* Sets both tokens and the present flag; false (the record unchanged) when memory runs out. The
   replaced texts are overwritten before their storage goes back. */
ZelBool ZelServiceTokensSet(ZelServiceTokens *tokens, const char *accessToken, const char *refreshToken);

#ifdef __cplusplus
}
#endif

#endif
