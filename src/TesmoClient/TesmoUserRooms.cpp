// Rooms made by the user: a room by id or address under a creation key, kept pending until the
// service confirms it; creations asked for before the service named its room service are queued
// and replayed when it does, and end (a room by id refused, one by address made on the service
// it names) when discovery ends without one.
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Client/ZelUser.h"
#include "Signaling/ZelSearchQuery.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/Internal/TesmoContact.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoSearchRecord.h"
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

// The room's type as its properties give it (another value than the three kinds is Unknown); a
// conversation's members are its owners. False when memory runs out for the members.
bool TypeFromProperties(TesmoRoom *room, const ZelRoomProperties *properties, ZelAllocator *allocator)
{
    const ZelInt32 type = properties->type;
    TesmoRoomSetType_(room, type == ZEL_ROOMTYPE_Conversation ? TESMO_ROOMTYPE_Conversation
                            : type == ZEL_ROOMTYPE_Topic      ? TESMO_ROOMTYPE_Topic
                            : type == ZEL_ROOMTYPE_Scheduled  ? TESMO_ROOMTYPE_Scheduled
                                                              : TESMO_ROOMTYPE_Unknown);
    if (type != ZEL_ROOMTYPE_Conversation) return true;
    ZelVector_ZelString owners;
    ZelVector_ZelStringConstruct(&owners, allocator);
    const bool ok = ZelRoomPropertiesGetUsersWithClearance(properties, ZEL_ROOMCLEARANCE_OWNER, &owners) && TesmoRoomSetMemberIds(room, &owners);
    ZelVector_ZelStringDestruct(&owners);
    return ok;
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
        const bool ok = TypeFromProperties(&room, properties, r->allocator);
        Report(Impl(&user), &user, &room, ok ? TESMO_USERROOMCREATERESULT_OK : TESMO_USERROOMCREATERESULT_MiscLocalError);
    }
    ZelSharedPtrDestruct(&user);
    ZelSharedPtrDestruct(&room);
}

// ---- Search records ----

const ZelVector_ZelString *Values(const ZelSearchRecord *record, const char *name) { return TesmoSearchRecordValues_(record, name); }
const ZelVector_ZelSearchRecord *SubRecords(const ZelSearchRecord *record, const char *name) { return TesmoSearchRecordSubRecords_(record, name); }
const ZelString *First(const ZelSearchRecord *record, const char *name) { return TesmoSearchRecordFirst_(record, name); }

// A whole decimal number of the field's first value; fallback when absent, malformed or out of range.
template <class T>
T Number(const ZelSearchRecord *record, const char *name, T fallback, T low, T high)
{
    const ZelString *text = First(record, name);
    if (text == nullptr || ZelStringLength(text) == 0) return fallback;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(ZelStringCStr(text), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || v < static_cast<long long>(low) || v > static_cast<long long>(high)) return fallback;
    return static_cast<T>(v);
}

bool IsZero(const ZelString *text) { return text != nullptr && std::strcmp(ZelStringCStr(text), "0") == 0; }

// ---- The conversation search ----

// The context of one conversation search: the query the service answers and what the answer
// needs; it lives until the answer (or the refused send).
struct ConversationQuery {
    ZelAdvancedSearchQuery query;
    ZelSharedPtr user; /* weak */
    ZelString candidate;
    ZelString key;
    TesmoUserOnRoomCreated onRoomCreated;
    ZelVector_ZelString members;
    ZelInt64 bestTime;
    ZelAllocator *allocator;
    bool queryBuilt;
};

void FreeQuery(ConversationQuery *q)
{
    if (q->queryBuilt) ZelAdvancedSearchQueryDestruct(&q->query);
    ZelWeakPtrRelease(&q->user, "ZelWeakPtr_TesmoUserImplDecWeakCount_");
    ZelStringDestruct(&q->candidate);
    ZelStringDestruct(&q->key);
    ZelVector_ZelStringDestruct(&q->members);
    ZelAllocatorDeallocate(q->allocator, q, sizeof *q);
}

// One condition "name = value"; compare < 0: no comparison attribute.
bool AddCondition(ZelVector_ZelAdvancedSearchAndOperand *operands, const char *name, const char *value, int compare, ZelAllocator *a)
{
    ZelAdvancedSearchField field;
    if (ZelAdvancedSearchFieldConstruct(&field, name, value, a) == nullptr) return false;
    bool ok = compare < 0 || ZelAdvancedSearchFieldSetCompare(&field, ZelAdvancedSearchFieldAttrsCompare(compare)) != nullptr;
    ZelAdvancedSearchAndOperand operand;
    ok = ok && ZelAdvancedSearchAndOperandConstructFromField(&operand, &field, a) != nullptr;
    if (ok) {
        ok = ZelVector_ZelAdvancedSearchAndOperandPushBack(operands, &operand);
        ZelAdvancedSearchAndOperandDestruct(&operand);
    }
    ZelAdvancedSearchFieldDestruct(&field);
    return ok;
}

// The private conversations owned by every member and of exactly that many members, most
// recently active first.
bool BuildConversationQuery(ConversationQuery *q, const ZelString *service, ZelAllocator *a)
{
    ZelVector_ZelAdvancedSearchAndOperand operands;
    ZelVector_ZelAdvancedSearchAndOperandConstruct(&operands, a);
    bool ok = true;
    for (const ZelString *m = q->members.begin; m != q->members.end && ok; ++m) ok = AddCondition(&operands, "owner", ZelStringCStr(m), -1, a);
    char count[24];
    std::snprintf(count, sizeof count, "%lld", static_cast<long long>(ZelVector_ZelStringSize(&q->members)));
    ok = ok && AddCondition(&operands, "type", "CONVERSATION", 0, a) && AddCondition(&operands, "is_public", "0", 0, a) &&
         AddCondition(&operands, "numMembers", count, 0, a);
    ZelAdvancedSearchAnd conjunction;
    ZelAdvancedSearchFind find;
    bool andMade = false, findMade = false;
    if (ok) ok = andMade = ZelAdvancedSearchAndConstruct(&conjunction, &operands, a) != nullptr;
    if (ok) ok = findMade = ZelAdvancedSearchFindConstructFromAnd(&find, &conjunction, a) != nullptr;
    ZelVector_ZelAdvancedSearchReturnField returns;
    ZelVector_ZelAdvancedSearchReturnFieldConstruct(&returns, a);
    for (const char *name : {"id", "type", "name", "subject", "public", "creation_time", "owner", "allow_visitor"}) {
        if (!ok) break;
        ZelAdvancedSearchReturnField field;
        ok = ZelAdvancedSearchReturnFieldConstruct(&field, name, a) != nullptr;
        if (!ok) break;
        if (std::strcmp(name, "owner") == 0) ok = ZelAdvancedSearchReturnFieldSetMax(&field, 10) != nullptr;
        ok = ok && ZelVector_ZelAdvancedSearchReturnFieldPushBack(&returns, &field);
        ZelAdvancedSearchReturnFieldDestruct(&field);
    }
    ZelVector_ZelAdvancedSearchOrderby order;
    ZelVector_ZelAdvancedSearchOrderbyConstruct(&order, a);
    if (ok) {
        ZelAdvancedSearchOrderbyField byField;
        ok = ZelAdvancedSearchOrderbyFieldConstruct(&byField, "last_activity_time", a) != nullptr;
        if (ok) {
            ZelAdvancedSearchOrderby by;
            ok = ZelAdvancedSearchOrderbyConstruct(&by, &byField, a) != nullptr;
            if (ok) {
                ok = ZelAdvancedSearchOrderbySetDirection(&by, ZEL_XMPPADVANCEDSEARCHORDERBYTYPEATTRSDIRECTION_Descending) != nullptr &&
                     ZelVector_ZelAdvancedSearchOrderbyPushBack(&order, &by);
                ZelAdvancedSearchOrderbyDestruct(&by);
            }
            ZelAdvancedSearchOrderbyFieldDestruct(&byField);
        }
    }
    ok = ok && ZelAdvancedSearchQueryConstruct(&q->query, service, &find, &returns, &order, ZEL_SEARCHTYPE_Room,
                                               TesmoUserRoomConstructQueryCallback, q, a) != nullptr;
    q->queryBuilt = ok;
    ZelVector_ZelAdvancedSearchOrderbyDestruct(&order);
    ZelVector_ZelAdvancedSearchReturnFieldDestruct(&returns);
    if (findMade) ZelAdvancedSearchFindDestruct(&find);
    if (andMade) ZelAdvancedSearchAndDestruct(&conjunction);
    ZelVector_ZelAdvancedSearchAndOperandDestruct(&operands);
    return ok;
}

const char *CreateResultName(ZelInt r)
{
    constexpr const char *kNames[] = {"TESMO_USERROOMCREATERESULT_OK",           "TESMO_USERROOMCREATERESULT_NoResponse",
                                      "TESMO_USERROOMCREATERESULT_NotFound",     "TESMO_USERROOMCREATERESULT_Unauthorized",
                                      "TESMO_USERROOMCREATERESULT_MiscLocalError", "TESMO_USERROOMCREATERESULT_MiscRemoteError",
                                      "TESMO_USERROOMCREATERESULT_DuplicateName"};
    return r >= 0 && r < ZelInt(std::size(kNames)) ? kNames[r] : "";
}

// The conversation the search answered: the candidate room when one was found, else a new one.
// Returns the result to report when it failed (the room reports itself otherwise).
ZelInt MakeConversation(TesmoUserImpl *u, TesmoUser *user, ConversationQuery *q)
{
    TesmoRoom room;
    if (ZelStringLength(&q->candidate) != 0) {
        if (TesmoRoomConstructExisting(&room, user, ZelStringCStr(&q->candidate), &q->key, u->allocator) == nullptr) {
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Failed to create room from id");
            return TESMO_USERROOMCREATERESULT_MiscLocalError;
        }
        TesmoRoomSetType_(&room, TESMO_ROOMTYPE_Conversation);
        bool ok = TesmoRoomSetMemberIds(&room, &q->members);
        ok = ok && Pend(u, &room, &q->key, "TesmoUserRoomConstructQueryCallback");
        if (ok) {
            ZelStringAssignCStr(&q->candidate, "");
            Report(u, user, &room, TESMO_USERROOMCREATERESULT_OK);
        }
        ZelSharedPtrDestruct(&room);
        return ok ? -1 : TESMO_USERROOMCREATERESULT_MiscLocalError;
    }
    bool ok;
    {
        // The service's confirmation waits for the room to be pending (TesmoUserRoomCreatedCallback).
        Locked lock(&u->pendingMutex);
        if (TesmoRoomConstructConversation(&room, user, &q->members, &q->key, u->allocator) == nullptr) {
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Failed to create Conversation room");
            return TESMO_USERROOMCREATERESULT_MiscLocalError;
        }
        // The service confirms the new room; its report comes then.
        ok = TesmoRoomGetState(&room) == TESMO_ROOMSTATE_Created || Pend(u, &room, &q->key, "TesmoUserRoomConstructQueryCallback");
    }
    ZelSharedPtrDestruct(&room);
    return ok ? -1 : TESMO_USERROOMCREATERESULT_MiscLocalError;
}

const char *SearchResultName(TesmoUserSearchResult r)
{
    constexpr const char *kNames[] = {"TESMO_USERSEARCHRESULT_OK", "TESMO_USERSEARCHRESULT_NoRecords", "TESMO_USERSEARCHRESULT_NoResponse",
                                      "TESMO_USERSEARCHRESULT_MiscLocalError", "TESMO_USERSEARCHRESULT_MiscRemoteError"};
    return kNames[r];
}

// One room record of a search; false when the record has no id or memory ran out.
bool RoomInfoOf(const ZelSearchRecord *record, TesmoRoomInfo *info, ZelAllocator *a)
{
    const ZelString *id = First(record, "id");
    if (id == nullptr || ZelStringLength(id) == 0) return false;
    const ZelString *type = First(record, "type");
    const char *typeText = type != nullptr ? ZelStringCStr(type) : "";
    const TesmoRoomType roomType = std::strcmp(typeText, "CONVERSATION") == 0 ? TESMO_ROOMTYPE_Conversation
                                   : std::strcmp(typeText, "TOPIC") == 0      ? TESMO_ROOMTYPE_Topic
                                   : std::strcmp(typeText, "SCHEDULED") == 0  ? TESMO_ROOMTYPE_Scheduled
                                                                              : TESMO_ROOMTYPE_Unknown;
    const ZelString *isPublic = First(record, "public"), *favorite = First(record, "favorite");
    const ZelString *lastActivity = First(record, "last_activity_time");
    ZelVector_ZelString joined;
    ZelVector_ZelStringConstruct(&joined, a);
    ZelVector_TesmoChatMessage messages;
    ZelVector_TesmoChatMessageConstruct(&messages, a);
    bool ok = true;
    if (const ZelVector_ZelSearchRecord *subs = SubRecords(record, "joined")) {
        for (const ZelSearchRecord *sub = subs->begin; sub != subs->end && ok; ++sub) {
            const ZelString *who = First(sub, "userId");
            if (who != nullptr && ZelStringLength(who) != 0) ok = ZelVector_ZelStringPushBack(&joined, who);
        }
    }
    if (const ZelVector_ZelSearchRecord *subs = SubRecords(record, "messages")) {
        for (const ZelSearchRecord *sub = subs->begin; sub != subs->end && ok; ++sub) {
            const ZelInt64 kind = Number<ZelInt64>(sub, "type", 0, 0, INT64_MAX);
            TesmoChatMessage m;
            ok = TesmoChatMessageConstruct(&m, First(sub, "userId"), TESMO_CHATMESSAGESENDERTYPE_User,
                                           ZelUint64(Number<ZelInt64>(sub, "messageId", 0, 0, INT64_MAX)), First(sub, "text"),
                                           TesmoChatMessageType(kind < 3 ? kind : 0), TesmoUserSearchTime_(First(sub, "time")), a) != nullptr;
            if (ok) {
                ok = ZelVector_TesmoChatMessagePushBack(&messages, &m);
                TesmoChatMessageDestruct(&m);
            }
        }
    }
    ok = ok && TesmoRoomInfoConstruct(info, id, First(record, "name"), First(record, "subject"), First(record, "language"), roomType,
                                      isPublic != nullptr && !IsZero(isPublic), favorite != nullptr && !IsZero(favorite),
                                      Number<ZelInt32>(record, "num_users", 0, INT32_MIN, INT32_MAX), Values(record, "owner"), &joined,
                                      &messages, TesmoUserSearchTime_(lastActivity), a) != nullptr;
    ZelVector_TesmoChatMessageDestruct(&messages);
    ZelVector_ZelStringDestruct(&joined);
    return ok;
}

} // namespace

void TesmoUserInviteToRoomCallback(ZelUser *, const void *clientRoom, uintptr_t properties, uintptr_t inviter, uintptr_t message,
                                   uintptr_t userReference)
{
    TesmoUser user;
    if (clientRoom == nullptr || !tesmo::WeakSelfLock(reinterpret_cast<const tesmo::WeakSelf *>(userReference), &user)) return;
    TesmoUserImpl *u = Impl(&user);
    TesmoRoom room;
    if (TesmoRoomConstructIncoming(&room, &user, const_cast<ZelRoom *>(static_cast<const ZelRoom *>(clientRoom)), u->allocator) == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoUserInviteToRoomCallback %p Failed to create room", static_cast<void *>(u));
        ZelSharedPtrDestruct(&user);
        return;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserInviteToRoomCallback %p", static_cast<void *>(u));
    // Without properties the kind is unknown; a conversation whose owners cannot be listed is
    // still offered, with no members.
    const auto *described = reinterpret_cast<const ZelRoomProperties *>(properties);
    if (described != nullptr) (void)TypeFromProperties(&room, described, u->allocator);
    else TesmoRoomSetType_(&room, TESMO_ROOMTYPE_Unknown);
    const auto *from = reinterpret_cast<const ZelContact *>(inviter);
    TesmoContact who;
    const bool known = from != nullptr && TesmoContactConstructFromZelContact(&who, from, u->allocator) != nullptr;
    u->roomListeners.Raise(&u->self, [&](const TesmoUserRoomSlots &slots, TesmoUser *owner) {
        if (slots.onRoomCreatedByInvite != nullptr)
            slots.onRoomCreatedByInvite(owner, &room, known ? &who : nullptr, reinterpret_cast<const char *>(message));
    });
    if (known) TesmoContactDestruct(&who);
    // Unless the application kept it (to accept or refuse it), the room goes here.
    ZelSharedPtrDestruct(&room);
    ZelSharedPtrDestruct(&user);
}

ZelInt64 TesmoUserSearchTime_(const ZelString *text)
{
    constexpr ZelInt64 kNever = INT64_MAX;
    if (text == nullptr) return kNever;
    ZelTimeCalendar calendar{};
    if (ZelTimeParseIso8601(&calendar, ZelStringCStr(text)) == nullptr) return kNever;
    const std::time_t seconds = timegm(&calendar.tm);
    if (seconds == std::time_t(-1) && calendar.tm.tm_year != 69) return kNever;
    // Beyond what 64 bits of nanoseconds hold: unknown.
    if (seconds > (kNever - 999999999) / 1000000000 || seconds < INT64_MIN / 1000000000 + 1) return kNever;
    return ZelInt64(seconds) * 1000000000 + calendar.nanoseconds;
}

void AppendRoomInfoFromSearchResults(TesmoUserSearchResult *result, TesmoUser *user, ZelVector_TesmoRoomInfo *rooms,
                                     const ZelSearchResult *search, const char *caller)
{
    void *who = ZelSharedPtrGet(user);
    const ZelUint32 status = search != nullptr ? search->result : 2;
    *result = status == 0   ? TESMO_USERSEARCHRESULT_OK
              : status == 1 ? TESMO_USERSEARCHRESULT_NoRecords
              : status == 3 ? TESMO_USERSEARCHRESULT_MiscRemoteError
              : status == 4 ? TESMO_USERSEARCHRESULT_NoResponse
                            : TESMO_USERSEARCHRESULT_MiscLocalError;
    if (*result == TESMO_USERSEARCHRESULT_OK)
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s %p Status %s Total %zu", caller, who, SearchResultName(*result),
                     static_cast<std::size_t>(search->count));
    else
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s %p Status %s", caller, who, SearchResultName(*result));
    if (search == nullptr) return;
    for (const ZelSearchRecord *record = search->records.begin; record != search->records.end; ++record) {
        TesmoRoomInfo info;
        if (!RoomInfoOf(record, &info, rooms->allocator)) continue;
        ZelVector_TesmoRoomInfoPushBack(rooms, &info);
        TesmoRoomInfoDestruct(&info);
    }
}

void TesmoUserRoomConstructQueryCallback(const ZelAdvancedSearchQuery *, const ZelSearchResult *result, void *data)
{
    auto *q = static_cast<ConversationQuery *>(data);
    TesmoUser user;
    if (ZelWeakPtrLock(&q->user, &user) == nullptr) {
        FreeQuery(q);
        return;
    }
    TesmoUserImpl *u = Impl(&user);
    ZelInt failure = -1;
    if (result == nullptr) {
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoUserRoomConstructQueryCallback %p No Search Results", static_cast<void *>(u));
        failure = TESMO_USERROOMCREATERESULT_MiscLocalError;
    } else if (result->result == 0) {
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoUserRoomConstructQueryCallback %p Status %s Total %zu", static_cast<void *>(u),
                      CreateResultName(TESMO_USERROOMCREATERESULT_OK), static_cast<std::size_t>(result->count));
    } else {
        constexpr ZelInt kByStatus[] = {-1, -1, TESMO_USERROOMCREATERESULT_MiscLocalError, TESMO_USERROOMCREATERESULT_MiscRemoteError,
                                        TESMO_USERROOMCREATERESULT_NoResponse};
        if (result->result < std::size(kByStatus)) {
            failure = kByStatus[result->result];
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoUserRoomConstructQueryCallback %p Status %s", static_cast<void *>(u),
                          CreateResultName(failure < 0 ? TESMO_USERROOMCREATERESULT_NotFound : failure));
        } else {
            failure = TESMO_USERROOMCREATERESULT_MiscLocalError;
        }
    }
    if (failure < 0) {
        // The oldest private conversation created before now.
        q->bestTime = ZelTimeGetCurrentWallTime();
        for (const ZelSearchRecord *record = result->records.begin; record != result->records.end; ++record) {
            const ZelString *id = First(record, "id");
            const ZelInt64 created = TesmoUserSearchTime_(First(record, "creation_time"));
            if (id == nullptr || ZelStringLength(id) == 0 || !IsZero(First(record, "public")) || created >= q->bestTime) continue;
            if (ZelStringAssign(&q->candidate, id) == nullptr) {
                failure = TESMO_USERROOMCREATERESULT_MiscLocalError;
                break;
            }
            q->bestTime = created;
        }
    }
    if (failure < 0 && ZelStringLength(&q->key) == 0 && !RandomKey(&q->key)) failure = TESMO_USERROOMCREATERESULT_MiscLocalError;
    if (failure < 0) failure = MakeConversation(u, &user, q);
    if (failure >= 0) {
        if (TesmoUserOnRoomCreated cb = u->onRoomCreated.load()) cb(&user, nullptr, TesmoUserRoomCreateResult(failure), &q->key);
    }
    ZelSharedPtrDestruct(&user);
    FreeQuery(q);
}

ZelBool TesmoUserGetStats(TesmoUser *user, TesmoUserStats *stats)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr || stats == nullptr) return false;
    {
        Locked lock(&u->serviceMutex);
        ZelStringAssign(&stats->id, &u->userId);
        ZelStringAssign(&stats->serviceType, &u->signalingKind);
        ZelStringAssign(&stats->host, &u->host);
        stats->port = ZelUint32(u->port);
    }
    // The rooms are asked outside the registry's lock: each takes its own.
    ZelVector_TesmoObjectHandle rooms;
    ZelVector_TesmoObjectHandleConstruct(&rooms, u->allocator);
    TesmoUserGetRooms(user, &rooms);
    for (ZelSharedPtr *room = rooms.begin; room != rooms.end; ++room) {
        TesmoRoomStats one;
        TesmoRoomStatsConstruct(&one, stats->id.allocator);
        if (TesmoRoomGetStats(room, &one)) ZelVector_TesmoRoomStatsPushBack(&stats->roomStats, &one);
        TesmoRoomStatsDestruct(&one);
    }
    ZelVector_TesmoObjectHandleDestruct(&rooms);
    // Each entered call adds its record under the calls' own key (a call is not a room: a
    // reader counting rooms must not find it there), asked the same way.
    ZelVector_TesmoObjectHandle calls;
    ZelVector_TesmoObjectHandleConstruct(&calls, u->allocator);
    TesmoUserGetCalls(user, &calls);
    for (ZelSharedPtr *call = calls.begin; call != calls.end; ++call) {
        TesmoRoomStats one;
        TesmoRoomStatsConstruct(&one, stats->id.allocator);
        if (TesmoCallGetStats(call, &one)) ZelVector_TesmoRoomStatsPushBack(&stats->callStats, &one);
        TesmoRoomStatsDestruct(&one);
    }
    ZelVector_TesmoObjectHandleDestruct(&calls);
    return true;
}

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
    TesmoUserImpl *u = Impl(&user);
    TesmoRoom room;
    bool found;
    {
        // The service may answer while the creation that asked is still building its room: the
        // creation holds the pending mutex until the room is bound to its client room and pending,
        // so the answer waits for that instead of finding no room and being lost.
        Locked lock(&u->pendingMutex);
        const auto *roomSelf = reinterpret_cast<const tesmo::WeakSelf *>(ZelRoomGetUserData(clientRoom));
        found = roomSelf != nullptr && tesmo::WeakSelfLock(roomSelf, &room);
    }
    if (found) {
        Report(u, &user, &room, result);
        ZelSharedPtrDestruct(&room);
    }
    ZelSharedPtrDestruct(&user);
}

void TesmoUserReportRoomCreation_(TesmoUser *user, TesmoRoom *room, ZelInt result)
{
    if (TesmoUserImpl *u = Impl(user)) Report(u, user, room, result);
}

// A creation by id that no room service can take: said at WARNING, and reported to the
// application (when it gave a callback) as not found, under its key.
void RefuseWithoutRoomService(TesmoUserImpl *u, TesmoUser *user, const char *roomId, const ZelString *key, TesmoUserOnRoomCreated cb)
{
    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                    "Room %s not made: the server names no room service (a multimedia conference service); a full room address "
                    "(name@service) is needed",
                    *roomId != 0 ? roomId : "default");
    (void)u;
    if (cb != nullptr) cb(user, nullptr, TESMO_USERROOMCREATERESULT_NotFound, key);
}

void TesmoUserServicesChangedCallback(ZelSignalingService *service, const ZelVector_ZelServiceInfo *, const ZelVector_ZelServiceInfo *,
                                      ZelBool more, void *userReference)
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
            // The application was told the creation went ahead when it was queued, so one that
            // cannot be made now is reported as failed rather than dropped without a word.
            const bool made = ok && TesmoUserCreateRoomWithId(&user, ZelStringCStr(&full), ZelStringCStr(key), cb);
            if (ok) ZelStringDestruct(&full);
            if (!made && cb != nullptr) cb(&user, nullptr, TESMO_USERROOMCREATERESULT_MiscLocalError, key);
        }
        ZelVector_ZelStringClear(&u->provisionalIds);
        ZelVector_ZelStringClear(&u->provisionalKeys);
    } else if (!more && !u->roomServiceAvailable.load()) {
        // The walk is over (every entity answered, or its time-out ended it) and named no room
        // service: no queued creation waits any longer. One by full address goes to the service
        // it names (a plain multi-user chat serves it); one by id has no service to be made on.
        u->roomServiceMissing.store(true);
        TesmoUserOnRoomCreated cb = u->onRoomCreated.load();
        const ZelSizeT n = ZelVector_ZelStringSize(&u->provisionalIds);
        for (ZelSizeT i = 0; i < n; ++i) {
            const char *id = ZelStringCStr(ZelVector_ZelStringAt(&u->provisionalIds, i));
            const ZelString *key = ZelVector_ZelStringAt(&u->provisionalKeys, i);
            if (std::strchr(id, '@') != nullptr) {
                if (!Create(u, &user, id, key) && cb != nullptr) cb(&user, nullptr, TESMO_USERROOMCREATERESULT_MiscLocalError, key);
            } else {
                RefuseWithoutRoomService(u, &user, id, key, cb);
            }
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
    // Neither signalling service (XMPP, portal) offers the data-message interface the report
    // would travel by (their service tables leave that entry reserved): nothing goes out.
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

ZelBool TesmoUserGetConversationRoom(TesmoUser *user, const ZelVector_ZelString *participants, const ZelString *roomKey,
                                     TesmoUserOnRoomCreated onRoomCreated)
{
    TesmoUserImpl *u = Impl(user);
    if (u == nullptr || participants == nullptr) return false;
    ZelAllocator *a = u->allocator;
    auto *q = static_cast<ConversationQuery *>(ZelAllocatorAllocate(a, sizeof(ConversationQuery)));
    if (q == nullptr) return false;
    q->allocator = a;
    q->queryBuilt = false;
    q->onRoomCreated = onRoomCreated;
    q->bestTime = 0;
    ZelVector_ZelStringConstruct(&q->members, a);
    ZelStringConstructDefault(&q->candidate, a);
    ZelStringConstructDefault(&q->key, a);
    ZelWeakPtrConstructFromShared(&q->user, user);
    // The user once, last: the first mention of the user among the participants goes.
    ZelString self;
    {
        Locked lock(&u->serviceMutex);
        ZelStringConstructCopy(&self, &u->userId);
    }
    bool ok = (roomKey == nullptr || ZelStringAssign(&q->key, roomKey) != nullptr) && ZelVector_ZelStringReserve(&q->members, ZelVector_ZelStringSize(participants) + 1);
    bool skipped = false;
    for (const ZelString *p = participants->begin; p != participants->end && ok; ++p) {
        if (!skipped && ZelStringEqual(p, &self)) {
            skipped = true;
            continue;
        }
        ok = ZelVector_ZelStringPushBack(&q->members, p);
    }
    ok = ok && ZelVector_ZelStringPushBack(&q->members, &self);
    ZelStringDestruct(&self);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserGetConversationRoom %p", static_cast<void *>(u));
    // The first room search service of the signalling service takes the search.
    ZelSignalingService *service = nullptr;
    {
        Locked lock(&u->serviceMutex);
        service = u->service;
        if (service != nullptr) ZelSignalingServiceRetain(service);
    }
    ZelVector_ZelSearchServiceInfo searchers;
    ZelVector_ZelSearchServiceInfoConstruct(&searchers, a);
    const bool searchable = ok && service != nullptr && service->ops->GetSearchManagement(service) != nullptr &&
                            service->ops->GetSearchServicesByType(service, ZEL_SEARCHTYPE_Room, &searchers) &&
                            ZelVector_ZelSearchServiceInfoSize(&searchers) != 0;
    if (service != nullptr) ZelSignalingServiceRelease(service);
    bool queryMade = false;
    if (searchable) queryMade = BuildConversationQuery(q, &ZelVector_ZelSearchServiceInfoAt(&searchers, 0)->name, a);
    ZelVector_ZelSearchServiceInfoDestruct(&searchers);
    bool sent = false;
    if (queryMade) {
        u->onRoomCreated.store(onRoomCreated);
        // Not under the client-user mutex: the answer may come on the service's thread before
        // the send returns. Once sent, the context is the answer's.
        sent = u->clientUserPresent && ZelUserSendSearchRequest(&u->clientUser, &q->query, 0, 10);
    }
    if (!sent) FreeQuery(q);
    return sent;
}

ZelBool TesmoUserIsTenantLogin(const TesmoUser *user)
{
    const TesmoUserImpl *u = Impl(user);
    return u != nullptr && u->tenantLogin;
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
    bool ok;
    {
        // The service's confirmation waits for the room to be pending (TesmoUserRoomCreatedCallback).
        Locked lock(&u->pendingMutex);
        ok = TesmoRoomConstructTopic(&room, user, name != nullptr ? name : "", description, &key, u->allocator) != nullptr;
        if (!ok) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Failed to create schedule room");
        ok = ok && Pend(u, &room, &key, "TesmoUserCreateTopicRoom");
    }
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
        } else if (u->roomServiceMissing.load()) {
            // Discovery is over without a room service: an address names its own service; an id
            // is refused now, reported as the queued ones were.
            if (std::strchr(roomId, '@') != nullptr) {
                ok = Create(u, user, roomId, &key);
            } else {
                RefuseWithoutRoomService(u, user, roomId, &key, onRoomCreated);
                ok = true;
            }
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
