#include "Signaling/ZelConferenceDescription.h"

#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

struct ParticipantTraits {
    using Type = ZelConferenceProfileParticipant;
    static bool Copy(ZelConferenceProfileParticipant *slot, const ZelConferenceProfileParticipant *src)
    {
        return ZelConferenceProfileParticipantConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelConferenceProfileParticipant *x, const ZelConferenceProfileParticipant *src)
    {
        return ZelConferenceProfileParticipantAssign(x, src) != nullptr;
    }
    static void Destroy(ZelConferenceProfileParticipant *x) { ZelConferenceProfileParticipantDestruct(x); }
};

} // namespace

ZEL_UNORDERED_DEFINE(ZelString, ZelConferenceProfileParticipant, ::zel::ZelStringTraits, ParticipantTraits,
                     "Signaling/ZelConferenceDescription")
ZEL_VECTOR_DEFINE(ZelConferenceProfileParticipant, ParticipantTraits, "Signaling/ZelConferenceDescription")

extern "C" {

ZelConferenceProfileParticipant *ZelConferenceProfileParticipantConstructCopy(ZelConferenceProfileParticipant *p,
                                                                              const ZelConferenceProfileParticipant *other)
{
    if (ZelStringConstructCopy(&p->name, &other->name) == nullptr) return nullptr;
    p->sourceRestrictions = other->sourceRestrictions;
    p->allocator = other->allocator;
    return p;
}

ZelConferenceProfileParticipant *ZelConferenceProfileParticipantAssign(ZelConferenceProfileParticipant *p,
                                                                       const ZelConferenceProfileParticipant *other)
{
    if (p == other) return p;
    if (ZelStringAssign(&p->name, &other->name) == nullptr) return nullptr;
    p->sourceRestrictions = other->sourceRestrictions;
    return p;
}

void ZelConferenceProfileParticipantDestruct(ZelConferenceProfileParticipant *p) { ZelStringDestruct(&p->name); }

ZelConferenceDescription *ZelConferenceDescriptionConstruct(ZelConferenceDescription *d, const char *id, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&d->id, id != nullptr ? id : "", allocator) == nullptr) return nullptr;
    if (ZelUnordered_ZelString__ZelConferenceProfileParticipantConstruct(&d->profile.participants, ZelStringHash, 2, allocator,
                                                                         allocator) == nullptr) {
        ZelStringDestruct(&d->id);
        return nullptr;
    }
    ZelStringConstructDefault(&d->name, allocator);
    ZelProfileSourceRestrictionsConstructDefault(&d->profile.sourceRestrictions);
    d->profile.restrictionsAllocator = allocator;
    d->profile.allocator = allocator;
    d->hasName = d->hasProfile = false;
    return d;
}

ZelConferenceDescription *ZelConferenceDescriptionConstructCopy(ZelConferenceDescription *d, const ZelConferenceDescription *other)
{
    if (ZelStringConstructCopy(&d->id, &other->id) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&d->name, &other->name) == nullptr) {
        ZelStringDestruct(&d->id);
        return nullptr;
    }
    if (ZelUnordered_ZelString__ZelConferenceProfileParticipantConstructCopy(&d->profile.participants, &other->profile.participants,
                                                                             nullptr, nullptr) == nullptr) {
        ZelStringDestruct(&d->name);
        ZelStringDestruct(&d->id);
        return nullptr;
    }
    d->profile.sourceRestrictions = other->profile.sourceRestrictions;
    d->profile.restrictionsAllocator = other->profile.restrictionsAllocator;
    d->profile.allocator = other->profile.allocator;
    d->hasName = other->hasName;
    d->hasProfile = other->hasProfile;
    return d;
}

void ZelConferenceDescriptionDestruct(ZelConferenceDescription *d)
{
    ZelUnordered_ZelString__ZelConferenceProfileParticipantDestruct(&d->profile.participants);
    ZelStringDestruct(&d->name);
    ZelStringDestruct(&d->id);
}

ZelBool ZelConferenceDescriptionSetProfileParticipant(ZelConferenceProfile *profile, const ZelString *name,
                                                      const ZelProfileSourceRestrictions *restrictions)
{
    ZelPair_ZelString__ZelConferenceProfileParticipant pair;
    pair.first = *name; // borrowed: the map copies the pair
    pair.second.name = *name;
    pair.second.sourceRestrictions = *restrictions;
    pair.second.allocator = profile->allocator;
    ZelUnorderedInsertResult_ZelString__ZelConferenceProfileParticipant r =
        ZelUnordered_ZelString__ZelConferenceProfileParticipantInsert(&profile->participants, &pair);
    if (r.iterator.node == nullptr) return false;
    if (!r.inserted)
        ZelUnordered_ZelString__ZelConferenceProfileParticipantIteratorContentOf(&r.iterator)->second.sourceRestrictions = *restrictions;
    return true;
}

ZelVector_ZelConferenceProfileParticipant *ZelConferenceDescriptionGetProfileParticipants(const ZelConferenceProfile *profile,
                                                                                          ZelVector_ZelConferenceProfileParticipant *out)
{
    for (auto it = ZelUnordered_ZelString__ZelConferenceProfileParticipantBegin(&profile->participants),
              end = ZelUnordered_ZelString__ZelConferenceProfileParticipantEnd(&profile->participants);
         !ZelUnordered_ZelString__ZelConferenceProfileParticipantIteratorEqual(&it, &end);
         it = ZelUnordered_ZelString__ZelConferenceProfileParticipantIteratorNext(&it))
        ZelVector_ZelConferenceProfileParticipantPushBack(out, &ZelUnordered_ZelString__ZelConferenceProfileParticipantIteratorContentOf(&it)->second);
    return out;
}

} // extern "C"
