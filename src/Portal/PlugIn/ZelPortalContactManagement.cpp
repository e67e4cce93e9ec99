// The portal's contact management: the user's contact list kept on the portal, mirrored here by
// a my-contacts request every ten seconds while logged in; a member is reported when it is new
// or its status or mode changed.
#include <string>

#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Portal/PlugIn/ZelPortalService.h"
#include "Portal/ZelPortalSessionEntryPoints.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"

namespace {

struct EntityTraits {
    using Type = ZelPortalEntity;
    static bool Copy(ZelPortalEntity *slot, const ZelPortalEntity *src) { return ZelPortalEntityConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelPortalEntity *x, const ZelPortalEntity *src) { return ZelPortalEntityAssign(x, src) != nullptr; }
    static void Destroy(ZelPortalEntity *x) { ZelPortalEntityDestruct(x); }
};

} // namespace

ZEL_UNORDERED_DEFINE(ZelString, ZelPortalEntity, ::zel::ZelStringTraits, EntityTraits, "Portal/PlugIn/ZelPortalContactManagement")

namespace {

constexpr const char *kFile = "Portal/PlugIn/ZelPortalContactManagement";
constexpr ZelTime kRefreshInterval = 10000000000; // 10 s
constexpr ZelInt kMyContactsLimit = 200;

ZelInt Cat() { return ZelPortalSessionGetLogCategory(); }

ZelPortalContactManagement *Of(ZelContactManagement *c) { return reinterpret_cast<ZelPortalContactManagement *>(c); }
ZelPortalContactManagement *OfService(void *service) { return &static_cast<ZelPortalService *>(service)->contacts; }

// The portal's entity id of a contact id: without a leading "User_".
std::string EntityIdOf(const ZelString *jid)
{
    std::string id(ZelStringCStr(jid), ZelStringLength(jid));
    return id.compare(0, 5, "User_") == 0 ? id.substr(5) : id;
}

bool MakeJid(ZelString *jid, const ZelString *entityId, ZelAllocator *a)
{
    return ZelStringConstructCStr(jid, "User_", a) != nullptr &&
           (ZelStringAppend(jid, entityId) != nullptr || (ZelStringDestruct(jid), false));
}

// Present in the portal's list (3, 3) or removed (0, 0); both roster flags set, nothing pending.
void Mark(ZelContact *contact, bool present)
{
    const ZelContactSubscriptionState state =
        present ? ZEL_CONTACTSUBSCRIPTIONSTATE_Subscribed : ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed;
    contact->publicationState = state;
    contact->subscriptionState = state;
    contact->hasPublicationState = true;
    contact->hasSubscriptionState = true;
    contact->publicationStateInferred = false;
}

template <class F> void WithListener(ZelPortalContactManagement *c, F call)
{
    ZelMutexLock(&c->listenerMutex);
    if (c->listener != nullptr) call(c->listener);
    ZelMutexUnlock(&c->listenerMutex);
}

void ReportUpdated(ZelPortalContactManagement *c, const ZelContact *contact)
{
    WithListener(c, [&](ZelContactManagementListener *l) {
        if ((*l)->ContactUpdated != nullptr) (*l)->ContactUpdated(l, &c->iface, contact);
    });
}

bool PostMyContacts(ZelPortalContactManagement *c)
{
    return ZelPortalSessionSearchMyContacts(&c->connection->session, "", ZEL_PORTALENTITY_TYPE_Member, 0, kMyContactsLimit,
                                            nullptr, nullptr, &ZelPortalContactListResult_);
}

ZelBool RefreshTimer(ZelTimer *timer, void *data)
{
    auto *c = static_cast<ZelPortalContactManagement *>(data);
    ZelMutexLock(&c->mutex);
    const bool active = c->active;
    const ZelTime interval = c->refreshInterval;
    ZelMutexUnlock(&c->mutex);
    if (!active) return false;
    if (!PostMyContacts(c)) ZEL_LOG_INFO(Cat(), kFile, "Contacts refresh not posted");
    (void)ZelTimerStart(timer, interval);
    return true;
}

// True when the entity is new or its status or mode changed; the map then holds a copy of it.
bool UpdateEntity(ZelPortalContactManagement *c, const ZelPortalEntity *entity)
{
    ZelMutexLock(&c->mutex);
    auto it = ZelUnordered_ZelString__ZelPortalEntityFind(&c->entities, &entity->id);
    bool changed = true;
    if (!((it).node == (ZelUnordered_ZelString__ZelPortalEntityEnd(&c->entities)).node)) {
        const ZelPortalEntity *known = &ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalEntity)(&it)->second;
        changed = ZelPortalEntityGetMemberStatus(known) != ZelPortalEntityGetMemberStatus(entity) ||
                  ZelPortalEntityGetMemberMode(known) != ZelPortalEntityGetMemberMode(entity);
        if (changed) ZelUnordered_ZelString__ZelPortalEntityErase(&c->entities, it);
    }
    if (changed) {
        ZelPair_ZelString__ZelPortalEntity pair;
        pair.first = entity->id;
        pair.second = *entity;
        changed = ZelUnordered_ZelString__ZelPortalEntityInsert(&c->entities, &pair).inserted;
    }
    ZelMutexUnlock(&c->mutex);
    return changed;
}

// A member of a fresh answer: remembered, and reported when new or changed.
void TakeMember(ZelPortalContactManagement *c, const ZelPortalEntity *entity)
{
    if (entity->peType != ZEL_PORTALENTITY_TYPE_Member) {
        ZEL_LOG_WARNING(Cat(), kFile, "Contact %s skipped: not a member (type %d)", ZelStringCStr(&entity->id),
                        static_cast<int>(entity->peType));
        return;
    }
    if (!UpdateEntity(c, entity)) return;
    ZelContact contact;
    if (ZelPortalContactFromEntity_(&contact, entity, c->allocator) == nullptr) {
        ZEL_LOG_ERROR(Cat(), kFile, "Contact %s could not be built", ZelStringCStr(&entity->id));
        return;
    }
    Mark(&contact, true);
    const ZelTime now = ZelTimeGetCurrentWallTime();
    ZelString status;
    ZelStringConstructDefault(&status, c->allocator);
    const ZelString jid = contact.id;
    bool ok = ZelContactSetResourcePresence(&contact, &jid, static_cast<ZelContactPresenceState>(ZelPortalSearchPresenceCode_(entity)),
                                            &status, &now);
    ZelStringDestruct(&status);
    if (ok) {
        ZelMutexLock(&c->mutex);
        ok = ZelContactMapMerge(&c->contacts, &contact);
        ZelMutexUnlock(&c->mutex);
    }
    if (ok)
        ReportUpdated(c, &contact);
    else
        ZEL_LOG_ERROR(Cat(), kFile, "Contact %s could not be kept", ZelStringCStr(&entity->id));
    ZelContactDestruct(&contact);
}

// ---------------------------------------------------------------------------------------------
// The contacts table.

void SetListener(ZelContactManagement *contacts, ZelContactManagementListener *listener)
{
    ZelPortalContactManagement *c = Of(contacts);
    ZelMutexLock(&c->listenerMutex);
    c->listener = listener;
    ZelMutexUnlock(&c->listenerMutex);
}

ZelBool AddContact(ZelContactManagement *contacts, const ZelContact *contact)
{
    ZelPortalContactManagement *c = Of(contacts);
    if (contact == nullptr) return false;
    ZelMutexLock(&c->mutex);
    const bool known = ZelContactMapFind(&c->contacts, &contact->id) != nullptr;
    ZelMutexUnlock(&c->mutex);
    if (known) return false;
    ZelPortalEntity entity;
    if (ZelPortalEntityConstructFromTypeName(&entity, EntityIdOf(&contact->id).c_str(), "user", "", ZelStringCStr(&contact->name),
                                             c->allocator) == nullptr)
        return false;
    const ZelBool posted = ZelPortalSessionAddToMyContacts(&c->connection->session, &entity, &ZelPortalContactAddResult_);
    ZelPortalEntityDestruct(&entity);
    return posted;
}

ZelBool RemoveContact(ZelContactManagement *contacts, const ZelContact *contact)
{
    ZelPortalContactManagement *c = Of(contacts);
    if (contact == nullptr) return false;
    ZelMutexLock(&c->mutex);
    const bool known = ZelContactMapFind(&c->contacts, &contact->id) != nullptr;
    ZelMutexUnlock(&c->mutex);
    if (!known) return false;
    ZelPortalEntity entity;
    if (ZelPortalEntityConstructFromTypeName(&entity, EntityIdOf(&contact->id).c_str(), "user", "", "", c->allocator) == nullptr)
        return false;
    const ZelBool posted = ZelPortalSessionRemoveFromMyContacts(&c->connection->session, &entity, &ZelPortalContactRemoveResult_);
    ZelPortalEntityDestruct(&entity);
    return posted;
}

ZelContact *GetContact(ZelContactManagement *contacts, const ZelString *id, ZelContact *out)
{
    ZelPortalContactManagement *c = Of(contacts);
    if (id == nullptr || out == nullptr) return nullptr;
    ZelMutexLock(&c->mutex);
    const ZelContact *known = ZelContactMapFind(&c->contacts, id);
    ZelContact *copied = known != nullptr ? ZelContactConstructCopy(out, known) : nullptr;
    ZelMutexUnlock(&c->mutex);
    return copied;
}

// The portal has no lookup of a single contact: refused, so that the caller waits for nothing.
ZelBool GetContactFromServer(ZelContactManagement *, const ZelString *, ZelContactManagementGetContactCallback, void *)
{
    return false;
}

ZelBool UpdatePresence(ZelContactManagement *, const void *) { return true; }
void IgnoreSubscriber(ZelContactManagement *, const ZelString *) {}

const ZelContactManagementOps kContactOps = {&SetListener,          &AddContact,     &RemoveContact,    &GetContact,
                                             &GetContactFromServer, &UpdatePresence, &IgnoreSubscriber, &IgnoreSubscriber};

} // namespace

extern "C" {

ZelContact *ZelPortalContactFromEntity_(ZelContact *contact, const ZelPortalEntity *entity, ZelAllocator *a)
{
    ZelString jid;
    if (!MakeJid(&jid, &entity->id, a)) return nullptr;
    ZelContact *made = ZelContactConstruct(contact, &jid, a);
    ZelStringDestruct(&jid);
    if (made == nullptr) return nullptr;
    bool ok = ZelStringAssign(&contact->name, &entity->displayName) != nullptr &&
              ZelStringAssign(&contact->handle, &entity->displayName) != nullptr &&
              ZelStringAssign(&contact->nickname, &entity->displayName) != nullptr;
    if (ok && ZelStringLength(&entity->emailAddress) != 0) {
        ZelVector_ZelString types; // none
        ZelVector_ZelStringConstruct(&types, a);
        ZelContactProperty email;
        ok = ZelContactPropertyConstruct(&email, ZelStringCStr(&entity->emailAddress), &types, a) != nullptr;
        ZelVector_ZelStringDestruct(&types);
        if (ok) {
            ok = ZelVector_ZelContactPropertyPushBack(&contact->emails, &email);
            ZelContactPropertyDestruct(&email);
        }
    }
    if (ok) return contact;
    ZelContactDestruct(contact);
    return nullptr;
}

ZelPortalContactManagement *ZelPortalContactManagementConstruct(ZelPortalContactManagement *c, ZelRefCounted *owner,
                                                                ZelPortalSignalingConnection *connection,
                                                                ZelTimerManager *timerManager, ZelAllocator *allocator)
{
    c->iface.ops = &kContactOps;
    c->iface.owner = owner;
    c->active = false;
    c->refreshInterval = kRefreshInterval;
    c->listener = nullptr;
    c->connection = connection;
    c->allocator = allocator;
    int built = 0;
    const bool ok = ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++built &&
                    ZelMutexConstruct(&c->listenerMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++built &&
                    ZelContactMapConstruct(&c->contacts, allocator) != nullptr && ++built &&
                    ZelUnordered_ZelString__ZelPortalEntityConstruct(&c->entities, &ZelStringHash, 1, allocator, allocator) !=
                        nullptr &&
                    ++built && ZelTimerConstruct(&c->refreshTimer, &RefreshTimer, c, timerManager) != nullptr;
    if (ok) return c;
    if (built > 3) ZelUnordered_ZelString__ZelPortalEntityDestruct(&c->entities);
    if (built > 2) ZelContactMapDestruct(&c->contacts);
    if (built > 1) ZelMutexDestruct(&c->listenerMutex);
    if (built > 0) ZelMutexDestruct(&c->mutex);
    return nullptr;
}

void ZelPortalContactManagementDestruct(ZelPortalContactManagement *c)
{
    ZelTimerDestruct(&c->refreshTimer);
    ZelUnordered_ZelString__ZelPortalEntityDestruct(&c->entities);
    ZelContactMapDestruct(&c->contacts);
    ZelMutexDestruct(&c->listenerMutex);
    ZelMutexDestruct(&c->mutex);
}

ZelBool ZelPortalContactManagementStartRefresh(ZelPortalContactManagement *c)
{
    ZelMutexLock(&c->mutex);
    c->active = true;
    (void)ZelTimerStart(&c->refreshTimer, c->refreshInterval);
    ZelMutexUnlock(&c->mutex);
    return PostMyContacts(c);
}

void ZelPortalContactManagementStopRefresh(ZelPortalContactManagement *c)
{
    ZelMutexLock(&c->mutex);
    c->active = false;
    ZelMutexUnlock(&c->mutex);
    (void)ZelTimerStop(&c->refreshTimer);
}

ZelPortalEntity *ZelPortalContactManagementFindEntity(ZelPortalContactManagement *c, const ZelString *id, ZelPortalEntity *entity)
{
    ZelMutexLock(&c->mutex);
    auto it = ZelUnordered_ZelString__ZelPortalEntityFind(&c->entities, id);
    ZelPortalEntity *found = nullptr;
    if (!((it).node == (ZelUnordered_ZelString__ZelPortalEntityEnd(&c->entities)).node))
        found = ZelPortalEntityAssign(entity, &ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalEntity)(&it)->second);
    ZelMutexUnlock(&c->mutex);
    return found;
}

void ZelPortalContactAddResult_(ZelPortalSession *, ZelPortalEntity *entity, ZelInt result, void *service)
{
    ZelPortalContactManagement *c = OfService(service);
    if (result != 200 || entity == nullptr) return;
    ZelString jid;
    if (!MakeJid(&jid, &entity->id, c->allocator)) return;
    ZelMutexLock(&c->mutex);
    const bool known = ZelContactMapFind(&c->contacts, &jid) != nullptr;
    ZelMutexUnlock(&c->mutex);
    ZelStringDestruct(&jid);
    // The portal's list now holds the new contact with its presence: read it at once (armed
    // before the listener hears of the contact, so that what it does next finds it armed).
    (void)ZelTimerStart(&c->refreshTimer, 1);
    if (known) return;
    ZelContact contact;
    if (ZelPortalContactFromEntity_(&contact, entity, c->allocator) == nullptr) return;
    Mark(&contact, true);
    ZelMutexLock(&c->mutex);
    const bool kept = ZelContactMapMerge(&c->contacts, &contact);
    ZelMutexUnlock(&c->mutex);
    if (kept) ReportUpdated(c, &contact);
    ZelContactDestruct(&contact);
}

void ZelPortalContactRemoveResult_(ZelPortalSession *, ZelPortalEntity *entity, ZelInt result, void *service)
{
    ZelPortalContactManagement *c = OfService(service);
    if (result != 200 || entity == nullptr) return;
    ZelString jid;
    if (!MakeJid(&jid, &entity->id, c->allocator)) return;
    ZelContact removed;
    ZelMutexLock(&c->mutex);
    const ZelContact *known = ZelContactMapFind(&c->contacts, &jid);
    const bool copied = known != nullptr && ZelContactConstructCopy(&removed, known) != nullptr;
    if (known != nullptr) {
        ZelContactMapErase(&c->contacts, &jid);
        ZelUnordered_ZelString__ZelPortalEntityEraseKey(&c->entities, &entity->id);
    }
    ZelMutexUnlock(&c->mutex);
    if (copied) {
        Mark(&removed, false);
        ReportUpdated(c, &removed);
        ZelContactDestruct(&removed);
    }
    if (known != nullptr) {
        WithListener(c, [&](ZelContactManagementListener *l) {
            if ((*l)->ContactRemoved != nullptr) (*l)->ContactRemoved(l, &c->iface, &jid);
        });
    }
    ZelStringDestruct(&jid);
}

void ZelPortalContactListResult_(ZelPortalSession *session, ZelString *, ZelInt, ZelInt, ZelInt, ZelVector_ZelPortalEntity *entities,
                                 ZelInt, ZelInt result, void *service)
{
    ZelPortalContactManagement *c = OfService(service);
    ZelMutexLock(&c->mutex);
    const bool active = c->active;
    ZelMutexUnlock(&c->mutex);
    if (!active) return;
    ZelPortalEntity mine;
    if (ZelPortalEntityConstructDefault(&mine, c->allocator) != nullptr) {
        if (ZelPortalSessionCopyMyEntity_(session, &mine) == 1) TakeMember(c, &mine);
        ZelPortalEntityDestruct(&mine);
    }
    if (result != 200 || entities == nullptr) return;
    for (ZelSizeT i = 0; i < ZelVector_ZelPortalEntitySize(entities); ++i) TakeMember(c, ZelVector_ZelPortalEntityAt(entities, i));
}

} // extern "C"
