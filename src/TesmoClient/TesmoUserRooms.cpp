// Rooms made by the user: a room by id or address under a creation key, kept pending until the
// service confirms it; creations asked for before the service named its room service are queued
// and replayed when it does.
#include <cstring>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "Utils/ZelBase64.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoUser";

using tesmo::Locked;

TesmoUserImpl *Impl(const TesmoUser *user) { return user == nullptr ? nullptr : static_cast<TesmoUserImpl *>(ZelSharedPtrGet(user)); }

// 15 random bytes in standard Base64: 20 characters.
bool RandomKey(ZelString *key)
{
    ZelUint8 bytes[15];
    char text[ZEL_BASE64_ENCODED_SIZE(sizeof bytes)];
    if (!ZelRandomGetBytes(bytes, sizeof bytes)) return false;
    ZelBase64Encode(bytes, sizeof bytes, text, false);
    return ZelStringAssignCStr(key, text) != nullptr;
}

// Reports a confirmed (or refused) creation of a pending room to the application: the room
// leaves the pending map and, created, joins the user's rooms.
void Report(TesmoUserImpl *u, TesmoUser *user, TesmoRoom *room, ZelInt result)
{
    const ZelString *key = TesmoRoomGetCreationKey_(room);
    TesmoRoom held;
    bool pending = false;
    {
        Locked lock(&u->pendingMutex);
        auto it = ZelUnordered_ZelString__TesmoObjectHandleFind(&u->pendingRooms, key);
        auto end = ZelUnordered_ZelString__TesmoObjectHandleEnd(&u->pendingRooms);
        if (!ZelUnordered_ZelString__TesmoObjectHandleIteratorEqual(&it, &end)) {
            // The map's handle is moved out, so the room outlives its entry for the report.
            ZelSharedPtrConstructCopy(&held, &ZelUnordered_ZelString__TesmoObjectHandleIteratorContentOf(&it)->second);
            ZelUnordered_ZelString__TesmoObjectHandleErase(&u->pendingRooms, it);
            pending = true;
        }
    }
    if (!pending) return;
    ZelString keyCopy;
    const bool keyKept = ZelStringConstructCopy(&keyCopy, TesmoRoomGetCreationKey_(&held)) != nullptr;
    const TesmoUserRoomCreateResult mapped =
        result >= 0 && result <= 6 ? TesmoUserRoomCreateResult(result) : TESMO_USERROOMCREATERESULT_MiscLocalError;
    TesmoUserOnRoomCreated cb = u->onRoomCreated.load();
    if (mapped == TESMO_USERROOMCREATERESULT_OK) {
        TesmoRoomImpl *r = TesmoRoomGetImpl_(&held);
        TesmoRoomSetState_(r, TESMO_ROOMSTATE_Created);
        TesmoUserAddRoom_(user, &held, TesmoRoomGetId(&held));
        if (cb != nullptr) cb(user, &held, mapped, keyKept ? &keyCopy : nullptr);
    } else if (cb != nullptr) {
        cb(user, nullptr, mapped, keyKept ? &keyCopy : nullptr);
    }
    if (keyKept) ZelStringDestruct(&keyCopy);
    ZelSharedPtrDestruct(&held);
}

// Keeps the room under its key until its creation is reported; false when the key is taken.
bool Pend(TesmoUserImpl *u, TesmoRoom *room, const ZelString *key, const char *caller)
{
    ZelPair_ZelString__TesmoObjectHandle pair{*key, *room};
    bool inserted;
    {
        Locked lock(&u->pendingMutex);
        inserted = ZelUnordered_ZelString__TesmoObjectHandleInsert(&u->pendingRooms, &pair).inserted;
    }
    if (!inserted)
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "%s %p Failed to add room to pending creation map %s", caller, static_cast<void *>(u),
                      ZelStringCStr(key));
    return inserted;
}

bool Create(TesmoUserImpl *u, TesmoUser *user, const char *roomId, const ZelString *key)
{
    const bool address = std::strchr(roomId, '@') != nullptr;
    TesmoRoom room;
    if ((address ? TesmoRoomConstructExisting(&room, user, roomId, key, u->allocator)
                 : TesmoRoomConstructFromId(&room, user, roomId, key, u->allocator)) == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Failed to create room from uri %s", roomId);
        return false;
    }
    if (!Pend(u, &room, key, "TesmoUserGetRoom")) {
        ZelSharedPtrDestruct(&room);
        return false;
    }
    // An address names a room that exists: no confirmation to wait for.
    if (address) Report(u, user, &room, 0);
    ZelSharedPtrDestruct(&room);
    return true;
}

// The key given, or a random one when it is empty.
bool KeyOf(TesmoUserImpl *u, const ZelString *given, ZelString *key)
{
    if (given != nullptr && ZelStringLength(given) != 0) return ZelStringConstructCopy(key, given) != nullptr;
    if (ZelStringConstructDefault(key, u->allocator) == nullptr) return false;
    if (RandomKey(key)) return true;
    ZelStringDestruct(key);
    return false;
}

// The properties of a room named by its address: they say whether it exists and of what kind.
// The request holds the room weakly; the user is the room's own.
struct PropertiesRequest {
    ZelSharedPtr room; /* weak */
    ZelAllocator *allocator;
};

void FromIdProperties(ZelRoom *, const ZelRoomProperties *properties, ZelInt result, void *data)
{
    auto *request = static_cast<PropertiesRequest *>(data);
    TesmoRoom room;
    const bool alive = ZelWeakPtrLock(&request->room, &room) != nullptr;
    ZelWeakPtrRelease(&request->room, "TesmoUserRoomFromIdPropertiesCallback_");
    ZelAllocatorDeallocate(request->allocator, request, sizeof *request);
    if (!alive) return;
    TesmoRoomImpl *r = TesmoRoomGetImpl_(&room);
    TesmoUser user;
    ZelSharedPtrConstructCopy(&user, &r->user);
    if (result != 0 || properties == nullptr) {
        Report(Impl(&user), &user, &room, TESMO_USERROOMCREATERESULT_MiscLocalError);
    } else {
        const ZelInt32 type = properties->type;
        r->roomType = type == ZEL_ROOMTYPE_Conversation ? TESMO_ROOMTYPE_Conversation
                      : type == ZEL_ROOMTYPE_Topic      ? TESMO_ROOMTYPE_Topic
                      : type == ZEL_ROOMTYPE_Scheduled  ? TESMO_ROOMTYPE_Scheduled
                                                        : TESMO_ROOMTYPE_Unknown;
        Report(Impl(&user), &user, &room, TESMO_USERROOMCREATERESULT_OK);
    }
    ZelSharedPtrDestruct(&user);
    ZelSharedPtrDestruct(&room);
}

} // namespace

void TesmoUserDropPendingRooms_(TesmoUserImpl *u)
{
    // Moved out under the mutex, released outside it: a room's last release terminates its
    // client room.
    ZelUnordered_ZelString__TesmoObjectHandle taken;
    if (ZelUnordered_ZelString__TesmoObjectHandleConstruct(&taken, ZelStringHash, 0, u->allocator, u->allocator) == nullptr) return;
    {
        Locked lock(&u->pendingMutex);
        ZelUnordered_ZelString__TesmoObjectHandleSwap(&taken, &u->pendingRooms);
        ZelVector_ZelStringClear(&u->provisionalIds);
        ZelVector_ZelStringClear(&u->provisionalKeys);
    }
    ZelUnordered_ZelString__TesmoObjectHandleDestruct(&taken);
}

void TesmoUserRoomCreatedCallback(ZelUser *, ZelRoom *clientRoom, ZelInt result, uintptr_t userReference)
{
    ZelSharedPtr user;
    if (!tesmo::WeakSelfLock(reinterpret_cast<const tesmo::WeakSelf *>(userReference), &user)) return;
    const auto *roomSelf = reinterpret_cast<const tesmo::WeakSelf *>(ZelRoomGetUserData(clientRoom));
    TesmoRoom room;
    if (roomSelf != nullptr && tesmo::WeakSelfLock(roomSelf, &room)) {
        Report(Impl(&user), &user, &room, result);
        ZelSharedPtrDestruct(&room);
    }
    ZelSharedPtrDestruct(&user);
}

void TesmoUserServicesChangedCallback(ZelSignalingService *service, const ZelVector_ZelServiceInfo *, const ZelVector_ZelServiceInfo *,
                                      ZelBool, void *userReference)
{
    ZelSharedPtr user;
    if (!tesmo::WeakSelfLock(static_cast<const tesmo::WeakSelf *>(userReference), &user)) return;
    TesmoUserImpl *u = Impl(&user);
    ZelVector_ZelServiceInfo rooms;
    ZelVector_ZelServiceInfoConstruct(&rooms, u->allocator);
    Locked lock(&u->pendingMutex);
    if (service->ops->GetServicesByFeature(service, 1, &rooms) && ZelVector_ZelServiceInfoSize(&rooms) != 0) {
        u->roomServiceAvailable.store(true);
        const char *roomService = ZelStringCStr(&ZelVector_ZelServiceInfoAt(&rooms, 0)->name);
        TesmoUserOnRoomCreated cb = u->onRoomCreated.load();
        const ZelSizeT n = ZelVector_ZelStringSize(&u->provisionalIds);
        for (ZelSizeT i = 0; i < n; ++i) {
            const ZelString *id = ZelVector_ZelStringAt(&u->provisionalIds, i);
            const ZelString *key = ZelVector_ZelStringAt(&u->provisionalKeys, i);
            ZelString full;
            const bool ok =
                ZelStringFindChar(id, 0, '@') != ZEL_NPOS
                    ? ZelStringConstructCopy(&full, id) != nullptr
                    : ZelStringConstructFormatted(&full, u->allocator, "%s@%s", ZelStringLength(id) != 0 ? ZelStringCStr(id) : "default",
                                                  roomService) != nullptr;
            if (!ok) continue;
            TesmoUserCreateRoomWithId(&user, ZelStringCStr(&full), ZelStringCStr(key), cb);
            ZelStringDestruct(&full);
        }
        ZelVector_ZelStringClear(&u->provisionalIds);
        ZelVector_ZelStringClear(&u->provisionalKeys);
    }
    ZelVector_ZelServiceInfoDestruct(&rooms);
    ZelSharedPtrDestruct(&user);
}

ZelBool TesmoUserSendRoomStatistics(TesmoUser *user, const ZelReflectorInfo *, const char *name, const char *)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return false;
    // The signalling services offer no application-data interface yet: nothing goes out.
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoUserSendRoomStatistics %p %s: no data interface", static_cast<void *>(u), name);
    return false;
}

extern "C" {

ZelBool TesmoUserCreateRoomFromId(TesmoUser *user, const char *address, const ZelString *roomKey, TesmoUserOnRoomCreated onRoomCreated)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr || address == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserGetRoom %p", static_cast<void *>(u));
    ZelString key;
    if (!KeyOf(u, roomKey, &key)) return false;
    u->onRoomCreated.store(onRoomCreated);
    TesmoRoom room;
    bool ok = TesmoRoomConstructExisting(&room, user, address, &key, u->allocator) != nullptr;
    if (!ok) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Failed to create room from uri");
    ok = ok && Pend(u, &room, &key, "TesmoUserGetRoom");
    auto *request = ok ? static_cast<PropertiesRequest *>(ZelAllocatorAllocate(u->allocator, sizeof(PropertiesRequest))) : nullptr;
    if (request != nullptr) {
        ZelWeakPtrConstructFromShared(&request->room, &room);
        request->allocator = u->allocator;
        ok = ZelRoomGetProperties(&TesmoRoomGetImpl_(&room)->clientRoom, FromIdProperties, request);
        if (!ok) {
            ZelWeakPtrRelease(&request->room, "TesmoUserCreateRoomFromId");
            ZelAllocatorDeallocate(u->allocator, request, sizeof *request);
        }
    } else {
        ok = false;
    }
    if (!ok && !ZelSharedPtrIsEmpty(&room)) {
        // Not asked: the room leaves the pending map again without a report.
        Locked lock(&u->pendingMutex);
        ZelUnordered_ZelString__TesmoObjectHandleEraseKey(&u->pendingRooms, &key);
    }
    ZelSharedPtrDestruct(&room);
    ZelStringDestruct(&key);
    return ok;
}

ZelBool TesmoUserCreateTopicRoom(TesmoUser *user, const char *name, const char *description, const ZelString *roomKey,
                                 TesmoUserOnRoomCreated onRoomCreated)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserCreateTopicRoom %p", static_cast<void *>(u));
    ZelString key;
    if (!KeyOf(u, roomKey, &key)) return false;
    u->onRoomCreated.store(onRoomCreated);
    TesmoRoom room;
    bool ok = TesmoRoomConstructTopic(&room, user, name != nullptr ? name : "", description, &key, u->allocator) != nullptr;
    if (!ok) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Failed to create schedule room");
    ok = ok && Pend(u, &room, &key, "TesmoUserCreateTopicRoom");
    ZelSharedPtrDestruct(&room);
    ZelStringDestruct(&key);
    return ok;
}

ZelBool TesmoUserCreateRoomWithId(TesmoUser *user, const char *roomId, const char *roomKey, TesmoUserOnRoomCreated onRoomCreated)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserCreateRoomWithId %p", static_cast<void *>(u));
    if (u->loginState.load() != TESMO_USERSTATE_LoggedIn) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserCreateRoomWithId %p not logged in", static_cast<void *>(u));
        return false;
    }
    if (roomId == nullptr) roomId = "";
    ZelString key;
    if (ZelStringConstructCStr(&key, roomKey != nullptr ? roomKey : "", u->allocator) == nullptr) return false;
    if (ZelStringLength(&key) == 0 && !RandomKey(&key)) {
        ZelStringDestruct(&key);
        return false;
    }
    u->onRoomCreated.store(onRoomCreated);
    bool ok;
    {
        Locked lock(&u->pendingMutex);
        if (u->roomServiceAvailable.load()) {
            ok = Create(u, user, roomId, &key);
        } else {
            // Both or neither: a refused key takes the id back out.
            ZelString id;
            ok = ZelStringConstructCStr(&id, roomId, u->allocator) != nullptr;
            if (ok) {
                ok = ZelVector_ZelStringPushBack(&u->provisionalIds, &id);
                if (ok && !ZelVector_ZelStringPushBack(&u->provisionalKeys, &key)) {
                    ZelVector_ZelStringPopBack(&u->provisionalIds);
                    ok = false;
                }
                ZelStringDestruct(&id);
            }
            if (!ok) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Failed to add provisional room info to the list");
        }
    }
    ZelStringDestruct(&key);
    return ok;
}

} // extern "C"
