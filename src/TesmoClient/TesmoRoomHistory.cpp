// The room's message history: the three requests (the last messages before now, the messages
// around a message id, around a time) and the answer turned into the application's messages.
#include <cinttypes>

#include "Client/ZelRoom.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Signaling/ZelChatMessage.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"

namespace {

constexpr const char *kFile = "TesmoClient/TesmoRoomHistory";

const char *RoomId(TesmoRoomImpl *r)
{
    // A room without an id gives an empty string, so the result can go straight to a %s in the log
    // calls.
    const ZelString *id = ZelRoomGetId(&r->clientRoom);
    return id != nullptr ? ZelStringCStr(id) : "";
}

// The membership's read results (OK, no response, unauthorized, local error, remote error) as
// the outcome of a search: "no records" is never one of them.
TesmoRoomSearchResult Mapped(ZelInt result)
{
    // The local error, 3, has no case of its own: it shares the default with values outside the
    // list, so 3 and 9 both become MiscLocalError.
    switch (result) {
    case 0: return TESMO_ROOMSEARCHRESULT_OK;
    case 1: return TESMO_ROOMSEARCHRESULT_NoResponse;
    case 2: return TESMO_ROOMSEARCHRESULT_Unauthorized;
    case 4: return TESMO_ROOMSEARCHRESULT_MiscRemoteError;
    default: return TESMO_ROOMSEARCHRESULT_MiscLocalError;
    }
}

void OnHistoryAnswer(ZelRoom *, const ZelVector_ZelChatMessage *messages, ZelInt64 total, ZelInt result, void *data)
{
    // The data is the weak self reference that Ask passed. The strong one taken here keeps the
    // room alive until this function returns; if the room is already gone, the answer is dropped
    // and the application hears nothing.
    tesmo::StrongOf<TesmoRoomImpl> room(static_cast<const tesmo::WeakSelf *>(data));
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    const TesmoRoomSearchResult mapped = Mapped(result);
    void *at = static_cast<void *>(r);
    switch (mapped) {
    case TESMO_ROOMSEARCHRESULT_OK:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomGetHistoryResultCallback %p %s TESMO_ROOMSEARCHRESULT_OK %lld results", at, RoomId(r),
                     static_cast<long long>(total));
        break;
    case TESMO_ROOMSEARCHRESULT_NoResponse:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomGetHistoryResultCallback %p %s TESMO_ROOMSEARCHRESULT_NoResponse", at, RoomId(r));
        break;
    case TESMO_ROOMSEARCHRESULT_Unauthorized:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomGetHistoryResultCallback %p %s TESMO_ROOMSEARCHRESULT_Unauthorized", at, RoomId(r));
        break;
    case TESMO_ROOMSEARCHRESULT_MiscRemoteError:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomGetHistoryResultCallback %p %s TESMO_ROOMSEARCHRESULT_MiscRemoteError", at, RoomId(r));
        break;
    default:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomGetHistoryResultCallback %p %s TESMO_ROOMSEARCHRESULT_MiscLocalError", at, RoomId(r));
        break;
    }
    // Built for failed answers too, so the application always gets a list, empty when no messages
    // came. The total is passed on as received and can differ from the list's size, since a
    // message that can't be converted is left out.
    ZelVector_TesmoChatMessage converted;
    ZelVector_TesmoChatMessageConstruct(&converted, r->allocator);
    if (messages != nullptr) TesmoRoomHistoryMessages_(messages, &converted, r->allocator);
    // Loaded once, so the pointer tested is the pointer called. It is the callback stored by the
    // latest request, and it stays stored after the answer. The list is destroyed right after the
    // call, so the application must copy what it wants to keep.
    if (TesmoRoomOnGetHistoryResults cb = r->onGetHistoryResults.load()) cb(room.handle(), &converted, total, mapped);
    ZelVector_TesmoChatMessageDestruct(&converted);
}

// Steps shared by the three requests: the room must keep a history; the callback then replaces
// the pending one and the query goes out.
ZelBool Ask(TesmoRoom *room, const char *name, const ZelRoomHistoryQuery &query, TesmoRoomOnGetHistoryResults onResults)
{
    // The callers have already turned away a null room; the result is used here without another
    // test.
    TesmoRoomImpl *r = TesmoRoomGetImpl_(room);
    if (!ZelRoomIsHistorySupported(&r->clientRoom)) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s Not supported", name);
        return false;
    }
    // Stored before the query goes out, so that an answer arriving before the call returns finds
    // it. A room without history returns earlier and leaves the previous callback in place.
    r->onGetHistoryResults.store(onResults);
    // The query is a temporary of the caller that lives until Ask returns. The last argument must
    // stay the room's weak self, because OnHistoryAnswer casts it back to that type.
    return ZelRoomGetHistory(&r->clientRoom, &query, OnHistoryAnswer, &r->self);
}

} // namespace

// Appends to the list in the order received, without clearing what it already holds.
void TesmoRoomHistoryMessages_(const ZelVector_ZelChatMessage *messages, ZelVector_TesmoChatMessage *out, ZelAllocator *a)
{
    for (const ZelChatMessage *m = messages->begin; m != messages->end; ++m) {
        const ZelTime *time = ZelChatMessageGetTime(m);
        TesmoChatMessage converted;
        // A message whose conversion fails is skipped and the rest still follow; nothing was
        // constructed, so nothing is destructed. A missing time becomes 0.
        if (TesmoChatMessageConstruct(&converted, ZelChatMessageGetUserId(m), TesmoChatMessageSenderType(ZelChatMessageGetSenderType(m)),
                                      ZelChatMessageGetId(m), ZelChatMessageGetBody(m), TesmoChatMessageType(ZelChatMessageGetType(m)),
                                      time != nullptr ? ZelInt64(*time) : 0, a) == nullptr)
            continue;
        (void)ZelVector_TesmoChatMessagePushBack(out, &converted);
        // Destructed whether or not the push succeeded, so the list has to hold its own copy. A
        // failed push just loses that message.
        TesmoChatMessageDestruct(&converted);
    }
}

extern "C" {

// True means only that the query was handed over; the messages come through the callback. A null
// room, or one without history, gives false and no callback.
ZelBool TesmoRoomGetHistory(TesmoRoom *room, ZelUint32 count, TesmoRoomOnGetHistoryResults onResults)
{
    TesmoRoomImpl *r = TesmoRoomGetImpl_(room);
    if (r == nullptr) return false;
    // To the microsecond, as the wall clock gives it.
    const ZelInt64 now = ZelInt64(ZelTimeGetCurrentWallTime()) / 1000 * 1000;
    // The cast is for the log alone. A count above the range of int would print as negative, while
    // the query takes the unsigned value.
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomGetHistory %p %s %d", static_cast<void *>(r), RoomId(r), int(count));
    // The same kind of query as by time, with now as the time, count messages before it and 0
    // after.
    return Ask(room, "TesmoRoomGetHistory", {1, now, count, 0}, onResults);
}

ZelBool TesmoRoomGetHistoryById(TesmoRoom *room, ZelInt64 messageId, ZelUint32 before, ZelUint32 after, TesmoRoomOnGetHistoryResults onResults)
{
    TesmoRoomImpl *r = TesmoRoomGetImpl_(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomGetHistoryById %p %s before: %d after: %d", static_cast<void *>(r), RoomId(r),
                 int(before), int(after));
    // The leading 0 goes with a message id in the second field; the other two requests pass 1
    // there with a time.
    return Ask(room, "TesmoRoomGetHistoryById", {0, messageId, before, after}, onResults);
}

ZelBool TesmoRoomGetHistoryByTime(TesmoRoom *room, ZelInt64 time, ZelUint32 before, ZelUint32 after, TesmoRoomOnGetHistoryResults onResults)
{
    TesmoRoomImpl *r = TesmoRoomGetImpl_(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomGetHistoryByTime %p %s before: %d after: %d", static_cast<void *>(r), RoomId(r),
                 int(before), int(after));
    // The caller's time goes out unchanged, without the rounding that TesmoRoomGetHistory applies
    // to the current time.
    return Ask(room, "TesmoRoomGetHistoryByTime", {1, time, before, after}, onResults);
}

} // extern "C"
