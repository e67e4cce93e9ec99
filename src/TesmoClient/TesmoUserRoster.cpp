// The user's roster and presence: each request goes to the client user, which passes it to the
// service's contact management while it is logged in; the roster is read from the user's
// contact map, which the roster events keep current.
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/Internal/TesmoUserSearchInternal.h"

namespace tesmo_user_roster {

constexpr char kFile[] = "TesmoClient/TesmoUser";

using tesmo::Locked;

TesmoUserImpl *Impl(const TesmoUser *user) { return user == nullptr ? nullptr : static_cast<TesmoUserImpl *>(ZelSharedPtrGet(user)); }

// The client user of a user that has one, or NULL.
ZelUser *ClientOf(TesmoUserImpl *u) { return u != nullptr && u->clientUserPresent ? &u->clientUser : nullptr; }

struct GetContactContext {
    ZelSharedPtr user; /* weak */
    ZelString contactId;
    ZelAllocator *allocator;
};

void FreeContext(GetContactContext *c)
{
    ZelWeakPtrRelease(&c->user, "ZelWeakPtr_TesmoUserImplDecWeakCount_");
    ZelStringDestruct(&c->contactId);
    ZelAllocatorDeallocate(c->allocator, c, sizeof *c);
}

const char *ResultName(TesmoUserGetContactResult r)
{
    constexpr const char *kNames[] = {"TESMO_USERGETCONTACTRESULT_OK", "TESMO_USERGETCONTACTRESULT_NoResponse",
                                      "TESMO_USERGETCONTACTRESULT_Unauthorized", "TESMO_USERGETCONTACTRESULT_MiscLocalError",
                                      "TESMO_USERGETCONTACTRESULT_MiscRemoteError"};
    return kNames[r];
}

// Forwards one contact id to the client user's operation of that name.
template <class Forward>
ZelBool ForId(TesmoUser *user, const ZelString *contactId, const char *name, Forward &&forward)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr || contactId == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s %p %s", name, static_cast<void *>(u), ZelStringCStr(contactId));
    ZelUser *client = ClientOf(u);
    return client != nullptr && forward(client);
}

} // namespace tesmo_user_roster

using namespace tesmo_user_roster;

void TesmoUserGetContactCallback(ZelUser *, const ZelContact *clientContact, ZelInt result, void *context)
{
    auto *c = static_cast<GetContactContext *>(context);
    if (c == nullptr) return;
    TesmoUser user;
    if (ZelWeakPtrLock(&c->user, &user) == nullptr) {
        FreeContext(c);
        return;
    }
    TesmoUserImpl *u = Impl(&user);
    TesmoContact contact;
    bool made = clientContact != nullptr && TesmoContactConstructFromZelContact(&contact, clientContact, u->allocator) != nullptr;
    if (!made) made = TesmoContactConstruct(&contact, ZelStringCStr(&c->contactId), u->allocator) != nullptr;
    // The client user hands on 0 to 4 only; anything else is a local failure.
    const TesmoUserGetContactResult mapped =
        result >= 0 && result <= 4 ? TesmoUserGetContactResult(result) : TESMO_USERGETCONTACTRESULT_MiscLocalError;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserGetContactCallback %p %s %s", static_cast<void *>(u), ZelStringCStr(&c->contactId),
                 ResultName(mapped));
    if (made) {
        if (TesmoUserOnGetContactResult cb = u->onGetContactResult.load()) cb(&user, &contact, mapped);
        TesmoContactDestruct(&contact);
    } else {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoUserGetContactCallback %p Unable to build the contact", static_cast<void *>(u));
    }
    ZelSharedPtrDestruct(&user);
    FreeContext(c);
}

extern "C" {

ZelBool TesmoUserUpdatePresence(TesmoUser *user, ZelInt presenceState, const char *status)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserUpdatePresence %p", static_cast<void *>(u));
    ZelUser *client = ClientOf(u);
    if (client == nullptr) return false;
    // The record the contact management reads: the state and the status text (the resource
    // name and time are not used).
    ZelContactResource presence{};
    if (ZelStringConstructCStr(&presence.presenceStatus, status != nullptr ? status : "", u->allocator) == nullptr) return false;
    if (ZelStringConstructDefault(&presence.name, u->allocator) == nullptr) {
        ZelStringDestruct(&presence.presenceStatus);
        return false;
    }
    presence.presenceState = presenceState >= ZEL_CONTACTPRESENCESTATE_Unavailable && presenceState <= ZEL_CONTACTPRESENCESTATE_InterestedInChat
                                 ? ZelContactPresenceState(presenceState)
                                 : ZEL_CONTACTPRESENCESTATE_Available;
    const ZelBool ok = ZelUserUpdatePresence(client, &presence);
    ZelStringDestruct(&presence.name);
    ZelStringDestruct(&presence.presenceStatus);
    return ok;
}

ZelBool TesmoUserAddRosterContact(TesmoUser *user, const ZelString *contactId)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr || contactId == nullptr) return false;
    ZelContact contact;
    if (ZelContactConstruct(&contact, contactId, u->allocator) == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserAddRosterContact %p %s", static_cast<void *>(u), ZelStringCStr(contactId));
    ZelUser *client = ClientOf(u);
    const ZelBool ok = client != nullptr && ZelUserAddRosterContact(client, &contact);
    ZelContactDestruct(&contact);
    return ok;
}

ZelBool TesmoUserRemoveRosterContact(TesmoUser *user, const ZelString *contactId)
{
    return ForId(user, contactId, "TesmoUserRemoveRosterContact", [&](ZelUser *client) {
        ZelContact contact;
        if (ZelContactConstruct(&contact, contactId, Impl(user)->allocator) == nullptr) return false;
        const bool ok = ZelUserRemoveRosterContact(client, &contact);
        ZelContactDestruct(&contact);
        return ok;
    });
}

ZelBool TesmoUserAllowSubscriber(TesmoUser *user, const ZelString *contactId)
{
    return ForId(user, contactId, "TesmoUserAllowSubscriber", [&](ZelUser *client) { return bool(ZelUserAllowSubscriber(client, contactId)); });
}

ZelBool TesmoUserBlockSubscriber(TesmoUser *user, const ZelString *contactId)
{
    return ForId(user, contactId, "TesmoUserBlockSubscriber", [&](ZelUser *client) { return bool(ZelUserBlockSubscriber(client, contactId)); });
}

void TesmoUserGetCurrentRoster(TesmoUser *user, ZelVector_TesmoContact *contacts)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr || contacts == nullptr) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserGetCurrentRoster %p ", static_cast<void *>(u));
    ZelString self;
    {
        Locked lock(&u->serviceMutex);
        if (ZelStringConstructCopy(&self, &u->userId) == nullptr) return;
    }
    {
        Locked lock(&u->contactsMutex);
        for (TesmoContactMapNode *n = TesmoContactMapBegin(&u->contacts); n != nullptr; n = TesmoContactMapNext(n)) {
            if (ZelStringEqual(&n->contact.id, &self)) continue;
            if (!ZelVector_TesmoContactPushBack(contacts, &n->contact))
                ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoUserGetCurrentRoster %p Unable to copy %s", static_cast<void *>(u),
                              ZelStringCStr(&n->contact.id));
        }
    }
    ZelStringDestruct(&self);
}

ZelBool TesmoUserGetContact(TesmoUser *user, const ZelString *contactId, TesmoUserOnGetContactResult onResult)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr || contactId == nullptr) return false;
    auto *c = static_cast<GetContactContext *>(ZelAllocatorAllocate(u->allocator, sizeof(GetContactContext)));
    if (c == nullptr) return false;
    if (ZelStringConstructCopy(&c->contactId, contactId) == nullptr) {
        ZelAllocatorDeallocate(u->allocator, c, sizeof *c);
        return false;
    }
    c->allocator = u->allocator;
    ZelWeakPtrConstructFromShared(&c->user, user);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserGetContact %p %s", static_cast<void *>(u), ZelStringCStr(contactId));
    u->onGetContactResult.store(onResult);
    ZelUser *client = ClientOf(u);
    // Once asked, the context is the reply's: it may come before the request returns.
    if (client != nullptr && ZelUserGetContact(client, contactId, TesmoUserGetContactCallback, c)) return true;
    FreeContext(c);
    return false;
}

} // extern "C"
