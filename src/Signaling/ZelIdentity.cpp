/*
 * Builds, copies, assigns and releases a pair of name and version strings, and defines the vector
 * that holds such pairs. The vector reaches the element functions through a traits struct that
 * turns their pointer results into success flags. Construction gives either a whole identity or
 * none, while a search walks the vector from the front and stops at the first matching name.
 */
#include "Signaling/ZelIdentity.h"

#include "Utils/ZelVectorImpl.h"

namespace {

struct IdentityTraits {
    using Type = ZelIdentity;
    static bool Copy(ZelIdentity *slot, const ZelIdentity *src) { return ZelIdentityConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelIdentity *x, const ZelIdentity *src) { return ZelIdentityAssign(x, src) != nullptr; }
    static void Destroy(ZelIdentity *x) { ZelIdentityDestruct(x); }
};

} // namespace

ZEL_VECTOR_DEFINE(ZelIdentity, IdentityTraits, "Signaling/ZelIdentity")

extern "C" {

ZelIdentity *ZelIdentityConstruct(ZelIdentity *identity, const char *name, const char *version, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&identity->name, name != nullptr ? name : "", allocator) == nullptr) return nullptr;
    if (ZelStringConstructCStr(&identity->version, version != nullptr ? version : "", allocator) == nullptr) {
        // The name is already built, and a caller that gets NULL will not destruct anything, so it
        // must be released here.
        ZelStringDestruct(&identity->name);
        return nullptr;
    }
    identity->allocator = allocator;
    return identity;
}

ZelIdentity *ZelIdentityConstructCopy(ZelIdentity *identity, const ZelIdentity *other)
{
    if (ZelStringConstructCopy(&identity->name, &other->name) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&identity->version, &other->version) == nullptr) {
        ZelStringDestruct(&identity->name);
        return nullptr;
    }
    identity->allocator = other->allocator;
    return identity;
}

ZelIdentity *ZelIdentityAssign(ZelIdentity *identity, const ZelIdentity *other)
{
    if (identity == other) return identity;
    if (ZelStringAssign(&identity->name, &other->name) == nullptr) return nullptr;
    // The name has already been replaced when this step fails, and it is not put back. The
    // allocator member is left alone throughout.
    if (ZelStringAssign(&identity->version, &other->version) == nullptr) return nullptr;
    return identity;
}

void ZelIdentityDestruct(ZelIdentity *identity)
{
    ZelStringDestruct(&identity->name);
    ZelStringDestruct(&identity->version);
    identity->allocator = nullptr;
}

const ZelString *ZelIdentityGetName(const ZelIdentity *identity) { return &identity->name; }

const ZelString *ZelIdentityGetVersion(const ZelIdentity *identity)
{
    return identity != nullptr ? &identity->version : nullptr;
}

const char *ZelIdentityGetNameCStr(const ZelIdentity *identity)
{
    return identity != nullptr ? ZelStringCStr(&identity->name) : nullptr;
}

const char *ZelIdentityGetVersionCStr(const ZelIdentity *identity)
{
    return identity != nullptr ? ZelStringCStr(&identity->version) : nullptr;
}

ZelBool ZelIdentitiesContain(const ZelVector_ZelIdentity *identities, const char *name, const char *version)
{
    for (const ZelIdentity *i = identities->begin; i != identities->end; ++i) {
        // Returning on the name match keeps later entries from being looked at: with A 1 ahead of
        // A 2, asking for A 2 gives false.
        if (ZelStringEqualCStr(&i->name, name)) return ZelStringEqualCStr(&i->version, version);
    }
    return false;
}

} // extern "C"
