// The user's roster entries: a contact added or changed (the user's own record goes to
// onUpdateSelf) and a contact removed, each told to the application and kept in the user's
// contact map.
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"

namespace tesmo_user_events {

constexpr char kFile[] = "TesmoClient/TesmoUser";

TesmoUserImpl *UserImpl(const TesmoUser *user) { return static_cast<TesmoUserImpl *>(ZelSharedPtrGet(user)); }

} // namespace tesmo_user_events

using namespace tesmo_user_events;

void TesmoUserUpdateRosterContactCallback(ZelUser *, const ZelContact *clientContact, uintptr_t userReference)
{
    TesmoUser user;
    if (clientContact == nullptr || !tesmo::WeakSelfLock(reinterpret_cast<const tesmo::WeakSelf *>(userReference), &user)) return;
    TesmoUserImpl *u = UserImpl(&user);
    TesmoContact contact;
    if (TesmoContactConstructFromZelContact(&contact, clientContact, u->allocator) == nullptr) {
        ZelSharedPtrDestruct(&user);
        return;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserUpdateRosterContactCallback %p %s", static_cast<void *>(u),
                 ZelStringCStr(&contact.id));
    const bool self = ZelStringEqual(&contact.id, &u->userId);
    {
        // A contact already known keeps its stored record. The map changes before the
        // application hears of it, so that a roster read in the callback shows the change.
        tesmo::Locked lock(&u->contactsMutex);
        ZelBool inserted = false;
        TesmoContactMapInsertCopy(&u->contacts, &contact, &inserted);
    }
    u->contactListeners.Raise(&u->self, [&](const TesmoUserContactSlots &slots, TesmoUser *owner) {
        if (self) {
            if (slots.onUpdateSelf != nullptr) slots.onUpdateSelf(owner, &contact);
        } else if (slots.onUpdateRosterContact != nullptr) {
            slots.onUpdateRosterContact(owner, &contact);
        }
    });
    TesmoContactDestruct(&contact);
    ZelSharedPtrDestruct(&user);
}

void TesmoUserRemoveRosterContactCallback(ZelUser *, const ZelString *contactId, uintptr_t userReference)
{
    TesmoUser user;
    if (contactId == nullptr || !tesmo::WeakSelfLock(reinterpret_cast<const tesmo::WeakSelf *>(userReference), &user)) return;
    TesmoUserImpl *u = UserImpl(&user);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserRemoveRosterContactCallback %p %s", static_cast<void *>(u),
                 ZelStringCStr(contactId));
    {
        tesmo::Locked lock(&u->contactsMutex);
        TesmoContactMapErase(&u->contacts, contactId);
    }
    u->contactListeners.Raise(&u->self, [&](const TesmoUserContactSlots &slots, TesmoUser *owner) {
        if (slots.onRemoveRosterContact != nullptr) slots.onRemoveRosterContact(owner, contactId);
    });
    ZelSharedPtrDestruct(&user);
}
