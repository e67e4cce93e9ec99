// A software identity (name and version) that an endpoint announces; lists of them are exchanged
// in signalling and searched for a given identity.
#ifndef ZEL_SIGNALING_IDENTITY_H
#define ZEL_SIGNALING_IDENTITY_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelIdentity {
    ZelString name;
    ZelString version;
    ZelAllocator *allocator;
} ZelIdentity;

/* NULL, nothing held, on failure. */
ZelIdentity *ZelIdentityConstruct(ZelIdentity *identity, const char *name, const char *version, ZelAllocator *allocator);
/* On the other's allocator. */
ZelIdentity *ZelIdentityConstructCopy(ZelIdentity *identity, const ZelIdentity *other);
/* NULL on failure: the identity stays valid and destructible. */
ZelIdentity *ZelIdentityAssign(ZelIdentity *identity, const ZelIdentity *other);
/* The allocator member is cleared. */
void ZelIdentityDestruct(ZelIdentity *identity);
const ZelString *ZelIdentityGetName(const ZelIdentity *identity);
/* NULL for a NULL identity. */
const ZelString *ZelIdentityGetVersion(const ZelIdentity *identity);
/* The characters; an empty text for an unset string, NULL for a NULL identity. */
const char *ZelIdentityGetNameCStr(const ZelIdentity *identity);
const char *ZelIdentityGetVersionCStr(const ZelIdentity *identity);

ZEL_VECTOR_DECLARE(ZelIdentity)

/* The first identity of that name decides: true when its version is the given one; false when
   no identity has the name. */
ZelBool ZelIdentitiesContain(const ZelVector_ZelIdentity *identities, const char *name, const char *version);

#ifdef __cplusplus
}
#endif

#endif
