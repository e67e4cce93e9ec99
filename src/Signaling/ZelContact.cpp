#include "Signaling/ZelContact.h"

#include "Signaling/ZelSignalingInternal.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// Overwrites a string's own block so that a secret does not outlive its use in freed memory.
void Wipe(ZelString *s)
{
    if (s->buf == nullptr || s->capacity == 0) return;
    volatile char *p = s->buf;
    for (ZelUint i = 0; i < s->capacity; ++i) p[i] = 0;
}

void DestructSecret(ZelString *s)
{
    Wipe(s);
    ZelStringDestruct(s);
}

using zel::signaling::OrEmpty;

struct ContactPropertyTraits {
    using Type = ZelContactProperty;
    static bool Copy(ZelContactProperty *slot, const ZelContactProperty *src) { return ZelContactPropertyConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelContactProperty *x, const ZelContactProperty *src) { return ZelContactPropertyAssign(x, src) != nullptr; }
    static void Destroy(ZelContactProperty *x) { ZelContactPropertyDestruct(x); }
};

bool CopyResource(ZelContactResource *slot, const ZelContactResource *src)
{
    if (ZelStringConstructCopy(&slot->name, &src->name) == nullptr) return false;
    if (ZelStringConstructCopy(&slot->presenceStatus, &src->presenceStatus) == nullptr) {
        ZelStringDestruct(&slot->name);
        return false;
    }
    slot->presenceState = src->presenceState;
    slot->time = src->time;
    return true;
}

struct ContactResourceTraits {
    using Type = ZelContactResource;
    static bool Copy(ZelContactResource *slot, const ZelContactResource *src) { return CopyResource(slot, src); }
    static bool Assign(ZelContactResource *x, const ZelContactResource *src)
    {
        if (x == src) return true;
        if (ZelStringAssign(&x->name, &src->name) == nullptr) return false;
        if (ZelStringAssign(&x->presenceStatus, &src->presenceStatus) == nullptr) return false;
        x->presenceState = src->presenceState;
        x->time = src->time;
        return true;
    }
    static void Destroy(ZelContactResource *x)
    {
        ZelStringDestruct(&x->name);
        ZelStringDestruct(&x->presenceStatus);
    }
};

struct ContactTraits {
    using Type = ZelContact;
    static bool Copy(ZelContact *slot, const ZelContact *src) { return ZelContactConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelContact *x, const ZelContact *src) { return ZelContactAssign(x, src) != nullptr; }
    static void Destroy(ZelContact *x) { ZelContactDestruct(x); }
};

} // namespace

ZEL_VECTOR_DEFINE(ZelContactProperty, ContactPropertyTraits, "Signaling/ZelContact")
ZEL_LIST_DEFINE(ZelContactResource, ContactResourceTraits, "Signaling/ZelContact")
ZEL_VECTOR_DEFINE(ZelContact, ContactTraits, "Signaling/ZelContact")

extern "C" {

ZelSignalingCredentials *ZelSignalingCredentialsConstruct(ZelSignalingCredentials *c, const char *userName,
                                                          const char *secret, ZelSignalingCredentialsType type,
                                                          const char *applicationName, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&c->userName, OrEmpty(userName), allocator) == nullptr) return nullptr;
    if (ZelStringConstructCStr(&c->secret, OrEmpty(secret), allocator) == nullptr) {
        ZelStringDestruct(&c->userName);
        return nullptr;
    }
    if (ZelStringConstructCStr(&c->applicationName, OrEmpty(applicationName), allocator) == nullptr) {
        DestructSecret(&c->secret);
        ZelStringDestruct(&c->userName);
        return nullptr;
    }
    c->type = type;
    return c;
}

ZelSignalingCredentials *ZelSignalingCredentialsConstructDefault(ZelSignalingCredentials *c, ZelAllocator *allocator)
{
    return ZelSignalingCredentialsConstruct(c, nullptr, nullptr, ZEL_SIGNALINGCREDENTIALSTYPE_Guest, nullptr, allocator);
}

ZelSignalingCredentials *ZelSignalingCredentialsConstructCopy(ZelSignalingCredentials *c, const ZelSignalingCredentials *other)
{
    if (ZelStringConstructCopy(&c->userName, &other->userName) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&c->secret, &other->secret) == nullptr) {
        ZelStringDestruct(&c->userName);
        return nullptr;
    }
    if (ZelStringConstructCopy(&c->applicationName, &other->applicationName) == nullptr) {
        DestructSecret(&c->secret);
        ZelStringDestruct(&c->userName);
        return nullptr;
    }
    c->type = other->type;
    return c;
}

ZelSignalingCredentials *ZelSignalingCredentialsAssign(ZelSignalingCredentials *c, const ZelSignalingCredentials *other)
{
    if (c == other) return c;
    // The new secret is copied aside so that the old one is wiped whole before its block goes.
    ZelString secret;
    if (ZelStringConstructCStrLen(&secret, ZelStringCStr(&other->secret), ZelStringLength(&other->secret),
                                  c->secret.allocator) == nullptr)
        return nullptr;
    if (ZelStringAssign(&c->userName, &other->userName) == nullptr ||
        ZelStringAssign(&c->applicationName, &other->applicationName) == nullptr) {
        DestructSecret(&secret);
        return nullptr;
    }
    DestructSecret(&c->secret);
    c->secret = secret;
    c->type = other->type;
    return c;
}

void ZelSignalingCredentialsDestruct(ZelSignalingCredentials *c)
{
    ZelStringDestruct(&c->userName);
    DestructSecret(&c->secret);
    ZelStringDestruct(&c->applicationName);
}

ZelSignalingCredentials *ZelSignalingCredentialsConstructForPassword(ZelSignalingCredentials *c, const char *userName,
                                                                     const char *password, const char *applicationName,
                                                                     ZelAllocator *allocator)
{
    return ZelSignalingCredentialsConstruct(c, userName, password, ZEL_SIGNALINGCREDENTIALSTYPE_Password, applicationName, allocator);
}

ZelSignalingCredentials *ZelSignalingCredentialsConstructForTenantToken(ZelSignalingCredentials *c, const char *token,
                                                                        const char *applicationName, ZelAllocator *allocator)
{
    return ZelSignalingCredentialsConstruct(c, nullptr, token, ZEL_SIGNALINGCREDENTIALSTYPE_Password, applicationName, allocator);
}

ZelSignalingCredentials *ZelSignalingCredentialsConstructForAccessToken(ZelSignalingCredentials *c, const char *token,
                                                                        const char *applicationName, ZelAllocator *allocator)
{
    return ZelSignalingCredentialsConstruct(c, nullptr, token, ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken, applicationName, allocator);
}

ZelSignalingCredentials *ZelSignalingCredentialsConstructForRefreshToken(ZelSignalingCredentials *c, const char *token,
                                                                         const char *applicationName, ZelAllocator *allocator)
{
    return ZelSignalingCredentialsConstruct(c, nullptr, token, ZEL_SIGNALINGCREDENTIALSTYPE_RefreshToken, applicationName, allocator);
}

ZelContactProperty *ZelContactPropertyConstruct(ZelContactProperty *p, const char *name, const ZelVector_ZelString *values,
                                                ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&p->name, OrEmpty(name), allocator) == nullptr) return nullptr;
    if (ZelVector_ZelStringConstructRange(&p->values, values->begin, values->end, allocator) == nullptr) {
        ZelStringDestruct(&p->name);
        return nullptr;
    }
    return p;
}

ZelContactProperty *ZelContactPropertyConstructCopy(ZelContactProperty *p, const ZelContactProperty *other)
{
    if (ZelStringConstructCopy(&p->name, &other->name) == nullptr) return nullptr;
    if (ZelVector_ZelStringConstructCopy(&p->values, &other->values) == nullptr) {
        ZelStringDestruct(&p->name);
        return nullptr;
    }
    return p;
}

ZelContactProperty *ZelContactPropertyAssign(ZelContactProperty *p, const ZelContactProperty *other)
{
    if (p == other) return p;
    if (ZelStringAssign(&p->name, &other->name) == nullptr) return nullptr;
    if (ZelVector_ZelStringAssign(&p->values, &other->values) == nullptr) return nullptr;
    return p;
}

void ZelContactPropertyDestruct(ZelContactProperty *p)
{
    ZelStringDestruct(&p->name);
    ZelVector_ZelStringDestruct(&p->values);
}

ZelContact *ZelContactConstruct(ZelContact *c, const ZelString *id, ZelAllocator *allocator)
{
    if (id == nullptr || ZelStringLength(id) == 0) return nullptr;
    if (ZelStringConstructCStrLen(&c->id, ZelStringCStr(id), ZelStringLength(id), allocator) == nullptr) return nullptr;
    ZelStringConstructDefault(&c->name, allocator);
    ZelStringConstructDefault(&c->handle, allocator);
    ZelStringConstructDefault(&c->nickname, allocator);
    ZelVector_ZelContactPropertyConstruct(&c->emails, allocator);
    ZelVector_ZelContactPropertyConstruct(&c->telephones, allocator);
    ZelVector_ZelStringConstruct(&c->groups, allocator);
    ZelList_ZelContactResourceConstruct(&c->resources, allocator);
    c->presenceState = ZEL_CONTACTPRESENCESTATE_Unavailable;
    ZelStringConstructDefault(&c->presenceStatus, allocator);
    c->publicationState = ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed;
    c->subscriptionState = ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed;
    c->hasPublicationState = false;
    c->hasSubscriptionState = false;
    c->publicationStateInferred = false;
    ZelStringConstructDefault(&c->photo, allocator);
    c->allocator = allocator;
    return c;
}

ZelContact *ZelContactConstructCopy(ZelContact *c, const ZelContact *o)
{
    // Built into an empty contact on the other's allocator, then assigned: a failure destroys it whole.
    ZelAllocator *allocator = o->allocator;
    if (ZelStringConstructCopy(&c->id, &o->id) == nullptr) return nullptr;
    ZelStringConstructDefault(&c->name, allocator);
    ZelStringConstructDefault(&c->handle, allocator);
    ZelStringConstructDefault(&c->nickname, allocator);
    ZelVector_ZelContactPropertyConstruct(&c->emails, allocator);
    ZelVector_ZelContactPropertyConstruct(&c->telephones, allocator);
    ZelVector_ZelStringConstruct(&c->groups, allocator);
    ZelList_ZelContactResourceConstruct(&c->resources, allocator);
    ZelStringConstructDefault(&c->presenceStatus, allocator);
    ZelStringConstructDefault(&c->photo, allocator);
    c->allocator = allocator;
    if (ZelContactAssign(c, o) == nullptr) {
        ZelContactDestruct(c);
        return nullptr;
    }
    return c;
}

ZelContact *ZelContactAssign(ZelContact *c, const ZelContact *o)
{
    if (c == o) return c;
    if (ZelStringAssign(&c->id, &o->id) == nullptr || ZelStringAssign(&c->name, &o->name) == nullptr ||
        ZelStringAssign(&c->handle, &o->handle) == nullptr || ZelStringAssign(&c->nickname, &o->nickname) == nullptr ||
        ZelVector_ZelContactPropertyAssign(&c->emails, &o->emails) == nullptr ||
        ZelVector_ZelContactPropertyAssign(&c->telephones, &o->telephones) == nullptr ||
        ZelVector_ZelStringAssign(&c->groups, &o->groups) == nullptr ||
        ZelList_ZelContactResourceAssign(&c->resources, &o->resources) == nullptr ||
        ZelStringAssign(&c->presenceStatus, &o->presenceStatus) == nullptr || ZelStringAssign(&c->photo, &o->photo) == nullptr)
        return nullptr;
    c->presenceState = o->presenceState;
    c->publicationState = o->publicationState;
    c->subscriptionState = o->subscriptionState;
    c->hasPublicationState = o->hasPublicationState;
    c->hasSubscriptionState = o->hasSubscriptionState;
    c->publicationStateInferred = o->publicationStateInferred;
    return c;
}

void ZelContactDestruct(ZelContact *c)
{
    ZelStringDestruct(&c->id);
    ZelStringDestruct(&c->name);
    ZelStringDestruct(&c->handle);
    ZelStringDestruct(&c->nickname);
    ZelVector_ZelContactPropertyDestruct(&c->emails);
    ZelVector_ZelContactPropertyDestruct(&c->telephones);
    ZelVector_ZelStringDestruct(&c->groups);
    ZelList_ZelContactResourceDestruct(&c->resources);
    ZelStringDestruct(&c->presenceStatus);
    ZelStringDestruct(&c->photo);
    c->allocator = nullptr;
}

const ZelString *ZelContactGetDisplayName(const ZelContact *c)
{
    if (ZelStringLength(&c->handle) != 0) return &c->handle;
    if (ZelStringLength(&c->nickname) != 0) return &c->nickname;
    if (ZelStringLength(&c->name) != 0) return &c->name;
    return &c->id;
}

ZelBool ZelContactSetResourcePresence(ZelContact *c, const ZelString *resource, ZelContactPresenceState state,
                                      const ZelString *status, const ZelTime *time)
{
    ZelContactResource r;
    r.name = *resource; // borrowed: the list copies the record
    r.presenceStatus = *status;
    r.presenceState = state;
    r.time = time != nullptr ? *time : ZelTimeGetCurrentWallTime();
    ZelList_ZelContactResource *list = &c->resources;
    ZelListIterator_ZelContactResource old = ZelList_ZelContactResourceEnd(list);
    ZelListIterator_ZelContactResource pos = ZelList_ZelContactResourceEnd(list);
    for (ZelListIterator_ZelContactResource it = ZelList_ZelContactResourceBegin(list);
         !ZelList_ZelContactResourceIteratorEqual(it, ZelList_ZelContactResourceEnd(list));
         it = ZelList_ZelContactResourceIteratorNext(it)) {
        const ZelContactResource *e = ZelList_ZelContactResourceIteratorContentOf(it);
        if (ZelStringEqual(&e->name, resource)) {
            old = it;
            continue;
        }
        if (ZelList_ZelContactResourceIteratorEqual(pos, ZelList_ZelContactResourceEnd(list)) &&
            (e->presenceState < state || (e->presenceState == state && e->time < r.time)))
            pos = it;
    }
    // The new node first: when it cannot be had, the old presence of that name stays.
    if (ZelList_ZelContactResourceInsert(list, pos, &r).node == nullptr) return false;
    if (!ZelList_ZelContactResourceIteratorEqual(old, ZelList_ZelContactResourceEnd(list)))
        ZelList_ZelContactResourceErase(list, old);
    return true;
}

ZelBool ZelContactMergeResources(ZelContact *a, ZelContact *b)
{
    if (a == b) return true;
    bool ok = true;
    for (ZelListIterator_ZelContactResource it = ZelList_ZelContactResourceBegin(&b->resources);
         !ZelList_ZelContactResourceIteratorEqual(it, ZelList_ZelContactResourceEnd(&b->resources));
         it = ZelList_ZelContactResourceIteratorNext(it)) {
        const ZelContactResource *e = ZelList_ZelContactResourceIteratorContentOf(it);
        ok = ZelContactSetResourcePresence(a, &e->name, e->presenceState, &e->presenceStatus, &e->time) && ok;
    }
    return ZelList_ZelContactResourceAssign(&b->resources, &a->resources) != nullptr && ok;
}

ZelContactPresenceState ZelContactGetPresence(const ZelContact *c, const ZelString **status)
{
    if (ZelList_ZelContactResourceEmpty(&c->resources)) {
        if (status != nullptr) *status = &c->presenceStatus;
        return c->presenceState;
    }
    const ZelContactResource *first = ZelList_ZelContactResourceIteratorContentOf(ZelList_ZelContactResourceBegin(&c->resources));
    if (status != nullptr) *status = &first->presenceStatus;
    return first->presenceState;
}

const ZelString *ZelContactGetResourceName(const ZelContact *c)
{
    if (ZelList_ZelContactResourceEmpty(&c->resources)) return nullptr;
    return &ZelList_ZelContactResourceIteratorContentOf(ZelList_ZelContactResourceBegin(&c->resources))->name;
}

ZelTime ZelContactGetPresenceTime(const ZelContact *c)
{
    if (ZelList_ZelContactResourceEmpty(&c->resources)) return ZEL_TIME_INFINITE;
    return ZelList_ZelContactResourceIteratorContentOf(ZelList_ZelContactResourceBegin(&c->resources))->time;
}

int ZelContactGetPublicPublicationState(const ZelContact *c)
{
    return c->hasPublicationState ? static_cast<int>(c->publicationState) + 1 : 0;
}

int ZelContactGetPublicSubscriptionState(const ZelContact *c)
{
    return c->hasSubscriptionState ? static_cast<int>(c->subscriptionState) + 1 : 0;
}

} // extern "C"
