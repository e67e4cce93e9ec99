#include "Signaling/ZelService.h"

#include <cstring>

#include "Crypto/ZelCryptoSupport.h"
#include "Utils/ZelVectorImpl.h"

namespace {

struct ServiceInfoTraits {
    using Type = ZelServiceInfo;
    static bool Copy(ZelServiceInfo *slot, const ZelServiceInfo *src) { return ZelServiceInfoConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelServiceInfo *x, const ZelServiceInfo *src) { return ZelServiceInfoAssign(x, src) != nullptr; }
    static void Destroy(ZelServiceInfo *x) { ZelServiceInfoDestruct(x); }
};

// Overwrites the text and whatever the block held beyond it, then frees it.
void WipeString(ZelString *s)
{
    if (s->capacity != 0 && s->buf != nullptr) ZelCryptoWipe(s->buf, s->capacity + 1);
    ZelStringDestruct(s);
}

} // namespace

ZEL_VECTOR_DEFINE(ZelServiceInfo, ServiceInfoTraits, "Signaling/ZelService")

extern "C" {

ZelServiceInfo *ZelServiceInfoConstruct(ZelServiceInfo *info, const char *name, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&info->name, name != nullptr ? name : "", allocator) == nullptr) return nullptr;
    ZelVector_ZelUint64Construct(&info->identities, allocator);
    ZelVector_ZelUint64Construct(&info->features, allocator);
    info->pendingQueries = 0;
    info->allocator = allocator;
    return info;
}

ZelServiceInfo *ZelServiceInfoConstructCopy(ZelServiceInfo *info, const ZelServiceInfo *other)
{
    if (ZelStringConstructCopy(&info->name, &other->name) == nullptr) return nullptr;
    if (ZelVector_ZelUint64ConstructCopy(&info->identities, &other->identities) == nullptr) {
        ZelStringDestruct(&info->name);
        return nullptr;
    }
    if (ZelVector_ZelUint64ConstructCopy(&info->features, &other->features) == nullptr) {
        ZelVector_ZelUint64Destruct(&info->identities);
        ZelStringDestruct(&info->name);
        return nullptr;
    }
    info->pendingQueries = other->pendingQueries;
    info->allocator = other->allocator;
    return info;
}

ZelServiceInfo *ZelServiceInfoAssign(ZelServiceInfo *info, const ZelServiceInfo *other)
{
    if (info == other) return info;
    if (ZelStringAssign(&info->name, &other->name) == nullptr) return nullptr;
    if (ZelVector_ZelUint64Assign(&info->identities, &other->identities) == nullptr) return nullptr;
    if (ZelVector_ZelUint64Assign(&info->features, &other->features) == nullptr) return nullptr;
    info->pendingQueries = other->pendingQueries;
    return info;
}

void ZelServiceInfoDestruct(ZelServiceInfo *info)
{
    ZelStringDestruct(&info->name);
    ZelVector_ZelUint64Destruct(&info->identities);
    ZelVector_ZelUint64Destruct(&info->features);
}

ZelServiceTokens *ZelServiceTokensConstruct(ZelServiceTokens *tokens, ZelAllocator *allocator)
{
    if (ZelStringConstructDefault(&tokens->accessToken, allocator) == nullptr) return nullptr;
    if (ZelStringConstructDefault(&tokens->refreshToken, allocator) == nullptr) {
        ZelStringDestruct(&tokens->accessToken);
        return nullptr;
    }
    tokens->flags = 0;
    return tokens;
}

void ZelServiceTokensDestruct(ZelServiceTokens *tokens)
{
    WipeString(&tokens->accessToken);
    WipeString(&tokens->refreshToken);
    tokens->flags = 0;
}

const ZelString *ZelServiceTokensGetAccessToken(const ZelServiceTokens *tokens)
{
    return (tokens->flags & ZEL_SERVICETOKENS_PRESENT) != 0 ? &tokens->accessToken : nullptr;
}

const ZelString *ZelServiceTokensGetRefreshToken(const ZelServiceTokens *tokens)
{
    return (tokens->flags & ZEL_SERVICETOKENS_PRESENT) != 0 ? &tokens->refreshToken : nullptr;
}

ZelBool ZelServiceTokensSet(ZelServiceTokens *tokens, const char *accessToken, const char *refreshToken)
{
    // New strings first, so that a failure leaves the record as it was; the old ones are wiped.
    ZelString access;
    ZelString refresh;
    if (ZelStringConstructCStr(&access, accessToken, tokens->accessToken.allocator) == nullptr) return false;
    if (ZelStringConstructCStr(&refresh, refreshToken, tokens->refreshToken.allocator) == nullptr) {
        WipeString(&access);
        return false;
    }
    WipeString(&tokens->accessToken);
    WipeString(&tokens->refreshToken);
    tokens->accessToken = access;
    tokens->refreshToken = refresh;
    tokens->flags |= ZEL_SERVICETOKENS_PRESENT;
    return true;
}

} // extern "C"
