// The room's chat: the message listener, the outgoing messages, receipts and typing
// indications and the message search, and the client room's chat events
// and answers turned into the application's records and callbacks.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Client/ZelRoom.h"
#include "Client/ZelUser.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Signaling/ZelChatMessage.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoSearchRecord.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"

namespace {

// Connects a room's chat between the application's callbacks and the client room below it.
// Incoming events arrive through handlers placed in the user's callback table; each turns the
// client room back into a strong public room, looks up the participant and raises the room's
// message listeners. Outgoing calls resolve the public handle, log, and pass the request to the
// client room. A search differs in being asynchronous: a heap context holding a weak room travels
// with the request and is freed by whichever side ends it, the answer handler or the refused call.
// The listeners and the search callback live in the room, so construction must precede these uses.
constexpr const char *kFile = "TesmoClient/TesmoRoomChat";

// Handlers of different signatures share one slot type, so the cast hides any mismatch from the
// compiler. A handler's parameters must match exactly what the client layer passes for the slot it
// is stored in.
template <typename F> ZelUserRaisedCallback Raised(F f) { return reinterpret_cast<ZelUserRaisedCallback>(f); }

// The public room of a client room's event, held for the event; empty once it is being destroyed.
class RoomOf : public tesmo::StrongOf<TesmoRoomImpl> {
public:
    // The client room's user data must be the public room's WeakSelf; the cast does not check it.
    explicit RoomOf(ZelRoom *clientRoom) : StrongOf(reinterpret_cast<const tesmo::WeakSelf *>(ZelRoomGetUserData(clientRoom))) {}
    explicit RoomOf(void *weakSelf) : StrongOf(static_cast<const tesmo::WeakSelf *>(weakSelf)) {}
};

// Gives an empty string when there is no id, so the result can go straight to a %s in the log
// calls.
const char *RoomId(TesmoRoomImpl *r)
{
    const ZelString *id = ZelRoomGetId(&r->clientRoom);
    return id != nullptr ? ZelStringCStr(id) : "";
}

const char *SenderTypeName(ZelUint32 t)
{
    // The order must follow the numeric values of the enum, since the value is the index. A value
    // of 4 or more gives an empty name instead of reading past the table.
    constexpr const char *kNames[] = {"TESMO_CHATMESSAGESENDERTYPE_User", "TESMO_CHATMESSAGESENDERTYPE_Room",
                                      "TESMO_CHATMESSAGESENDERTYPE_System", "TESMO_CHATMESSAGESENDERTYPE_None"};
    return t < 4 ? kNames[t] : "";
}

const char *MessageTypeName(ZelUint32 t)
{
    constexpr const char *kNames[] = {"TESMO_CHATMESSAGETYPE_Chat", "TESMO_CHATMESSAGETYPE_MediaStart", "TESMO_CHATMESSAGETYPE_MediaStop"};
    return t < 3 ? kNames[t] : "";
}

const char *SearchResultName(TesmoRoomSearchResult r)
{
    constexpr const char *kNames[] = {"TESMO_ROOMSEARCHRESULT_OK",           "TESMO_ROOMSEARCHRESULT_NoRecords",
                                      "TESMO_ROOMSEARCHRESULT_NoResponse",   "TESMO_ROOMSEARCHRESULT_Unauthorized",
                                      "TESMO_ROOMSEARCHRESULT_MiscLocalError", "TESMO_ROOMSEARCHRESULT_MiscRemoteError"};
    // There is no range check here: the argument must be one of the six results. OnSearchAnswer
    // passes only values it has set itself.
    return kNames[r];
}

// A strong participant released at the end of the scope.
struct Held {
    ZelSharedPtr handle{};
    // True only while handle owns a reference; the destructor releases nothing otherwise. Copying
    // is deleted because two copies would release the same reference twice.
    bool ok = false;
    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held()
    {
        if (ok) ZelSharedPtrDestruct(&handle);
    }
};

// The participant the room knows under the id, under the participant mutex.
bool FindById(TesmoRoomImpl *r, const ZelString *id, Held *out)
{
    // The lock covers both the lookup and the taking of the strong reference, so the entry cannot
    // be removed in between by code holding the same mutex. It is released on return, so the
    // listeners are later called without it while Held keeps the participant alive.
    tesmo::Locked lock(&r->participantMutex);
    auto it = ZelUnordered_ZelString__TesmoObjectHandleFind(&r->participants, id);
    auto end = ZelUnordered_ZelString__TesmoObjectHandleEnd(&r->participants);
    if (ZelUnordered_ZelString__TesmoObjectHandleIteratorEqual(&it, &end)) return false;
    // A failed copy is reported just like an unknown id, and ok stays false so that nothing is
    // released.
    out->ok = ZelSharedPtrConstructCopy(&out->handle, &ZelUnordered_ZelString__TesmoObjectHandleIteratorContentOf(&it)->second) != nullptr;
    return out->ok;
}

// The public record of a client chat message, on the room's allocator.
bool MessageOf(TesmoRoomImpl *r, const ZelChatMessage *m, TesmoChatMessage *out)
{
    // A message without a time gets 0. When this returns false the callers do not destruct the
    // record, so a record is theirs to destruct only after true.
    const ZelTime *time = ZelChatMessageGetTime(m);
    return TesmoChatMessageConstruct(out, ZelChatMessageGetUserId(m), TesmoChatMessageSenderType(ZelChatMessageGetSenderType(m)),
                                     ZelChatMessageGetId(m), ZelChatMessageGetBody(m), TesmoChatMessageType(ZelChatMessageGetType(m)),
                                     time != nullptr ? ZelInt64(*time) : 0, r->allocator) != nullptr;
}

// ---- Client room events ----

void OnMessageReceived(ZelUser *, ZelRoom *clientRoom, const ZelChatMessage *message, ZelBool live, ZelBool *consumed, uintptr_t)
{
    // Keeps the public room alive until the handler returns, through the listener calls as well.
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr || message == nullptr) return;
    const ZelChatMessageSenderType senderType = ZelChatMessageGetSenderType(message);
    const ZelChatMessageType messageType = ZelChatMessageGetType(message);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomReceiveMessageCallback %p %s %s %s", static_cast<void *>(r), RoomId(r),
                 SenderTypeName(ZelUint32(senderType)), MessageTypeName(ZelUint32(messageType)));
    TesmoChatMessage m;
    if (!MessageOf(r, message, &m)) return;
    Held participant;
    const ZelString *participantId = ZelChatMessageGetParticipantId(message);
    // Two cases are kept apart: a message with no participant id goes on and reaches the listener
    // with a null participant, while an id the room does not know ends the handling with consumed
    // untouched.
    if (participantId != nullptr && ZelStringLength(participantId) != 0 && !FindById(r, participantId, &participant)) {
        // Not this room's participant: left for the client layer to handle otherwise.
        TesmoChatMessageDestruct(&m);
        return;
    }
    // A live message of the local user is the confirmation of one's own sending and goes to
    // onAcknowledged. A local message that is not live goes to onReceived like anyone else's: live
    // false and local true gives false here.
    const bool acknowledgement = live && ZelChatMessageIsLocal(message);
    // The listener gets a pointer to a record on this stack frame, destructed right after the
    // raise, so it must copy what it wants to keep.
    r->messageListeners.Raise(&r->self, [&](const TesmoRoomMessageSlots &s, ZelSharedPtr *self) {
        if (acknowledgement) {
            if (s.onAcknowledged != nullptr) s.onAcknowledged(self, &m);
        } else if (s.onReceived != nullptr) {
            s.onReceived(self, participant.ok ? &participant.handle : nullptr, &m);
        }
    });
    // Set once the message has been raised, even if the slot for it was null.
    if (consumed != nullptr) *consumed = true;
    TesmoChatMessageDestruct(&m);
}

// The client layer's receipt of a message read by a participant.
void OnMessageRead(ZelUser *, ZelRoom *clientRoom, const ZelString *participantId, ZelInt64 messageId, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    // Unlike a chat message, a receipt means nothing without its reader, so an absent, empty or
    // unknown participant id drops it silently.
    if (r == nullptr || participantId == nullptr || ZelStringLength(participantId) == 0) return;
    Held participant;
    if (!FindById(r, participantId, &participant)) return;
    r->messageListeners.Raise(&r->self, [&](const TesmoRoomMessageSlots &s, ZelSharedPtr *self) {
        if (s.onRead != nullptr) s.onRead(self, &participant.handle, messageId);
    });
}

// Follows the same path as a read receipt: it is dropped unless the id names a participant the
// room knows. The indication is cast to the public enum as it came.
void OnTypingIndication(ZelUser *, ZelRoom *clientRoom, const ZelString *participantId, ZelUint32 indication, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr || participantId == nullptr || ZelStringLength(participantId) == 0) return;
    Held participant;
    if (!FindById(r, participantId, &participant)) return;
    r->messageListeners.Raise(&r->self, [&](const TesmoRoomMessageSlots &s, ZelSharedPtr *self) {
        if (s.onTypingIndication != nullptr) s.onTypingIndication(self, &participant.handle, TesmoChatMessageTypingIndication(indication));
    });
}

// ---- Message search ----

// One search: the room (weak), the text the application gave, and the request the client room
// sends. Lives until the answer has been delivered or the request is refused.
struct SearchContext {
    // Has the type of a shared pointer but is built and released with the weak pointer calls;
    // ZelSharedPtrDestruct would be the wrong release. Being weak, a pending search does not keep
    // the room alive.
    ZelSharedPtr room; // weak
    ZelString text;
    ZelRoomMessageSearchRequest request;
    // The request is raw memory until its construction succeeds; this tells FreeContext whether
    // there is anything to destruct.
    bool requestMade;
    // Kept here so that the context can be freed when the room is already gone.
    ZelAllocator *allocator;
};

// Needs room, text, allocator and requestMade to be set already. Only the request may be missing.
void FreeContext(SearchContext *c)
{
    if (c->requestMade) ZelRoomMessageSearchRequestDestruct(&c->request);
    ZelStringDestruct(&c->text);
    ZelWeakPtrRelease(&c->room, "TesmoRoomMessageSearch");
    ZelAllocatorDeallocate(c->allocator, c, sizeof *c);
}

// One condition "message = value" appended to the operands.
bool AddCondition(ZelVector_ZelAdvancedSearchAndOperand *operands, const std::string &value, ZelAllocator *a)
{
    ZelAdvancedSearchField field;
    if (ZelAdvancedSearchFieldConstruct(&field, "message", value.c_str(), a) == nullptr) return false;
    ZelAdvancedSearchAndOperand operand;
    bool ok = ZelAdvancedSearchAndOperandConstructFromField(&operand, &field, a) != nullptr;
    if (ok) {
        // The operand is destructed whether or not the append succeeded, and the field after it on
        // both outcomes.
        ok = ZelVector_ZelAdvancedSearchAndOperandPushBack(operands, &operand);
        ZelAdvancedSearchAndOperandDestruct(&operand);
    }
    ZelAdvancedSearchFieldDestruct(&field);
    return ok;
}

} // namespace

// The pieces of a search text, each a condition on "message": the whole text when it has no
// blank or nothing but blanks follows its first one; otherwise the runs between single blanks
// (an empty run between two blanks included), up to the last blank that something other than
// blanks follows.
std::vector<std::string> TesmoRoomSearchPieces_(const char *text)
{
    // The text must not be null; TesmoRoomMessageSearch checks that before it gets here.
    const std::string t = text;
    const std::string::size_type blank = t.find(' ');
    // "hello" and "hello  " each come back whole, the latter with its trailing blanks; a text of
    // blanks alone does too. The result therefore has at least one piece.
    if (blank == std::string::npos || t.find_first_not_of(' ', blank) == std::string::npos) return {t};
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type next = t.find(' ', start);
        if (next == std::string::npos) {
            pieces.push_back(t.substr(start));
            break;
        }
        pieces.push_back(t.substr(start, next - start));
        // Stops before trailing blanks would make empty pieces. "a  b " gives "a", then "" for the
        // run between the two blanks, then "b"; after the last blank nothing else follows, so the
        // loop ends. A leading blank does count: " a" gives "" and "a".
        if (t.find_first_not_of(' ', next + 1) == std::string::npos) break;
        start = next + 1;
    }
    return pieces;
}

namespace {

// Builds find only when it returns true; the caller must destruct it then and leave it alone
// otherwise. Several pieces are joined by And, so a message has to meet every condition.
bool BuildFind(const char *text, ZelAdvancedSearchFind *find, ZelAllocator *a)
{
    const std::vector<std::string> pieces = TesmoRoomSearchPieces_(text);
    if (pieces.size() == 1) {
        ZelAdvancedSearchField field;
        if (ZelAdvancedSearchFieldConstruct(&field, "message", pieces[0].c_str(), a) == nullptr) return false;
        const bool ok = ZelAdvancedSearchFindConstructFromField(find, &field, a) != nullptr;
        ZelAdvancedSearchFieldDestruct(&field);
        return ok;
    }
    ZelVector_ZelAdvancedSearchAndOperand operands;
    ZelVector_ZelAdvancedSearchAndOperandConstruct(&operands, a);
    bool ok = true;
    for (const std::string &p : pieces)
        if (ok) ok = AddCondition(&operands, p, a);
    ZelAdvancedSearchAnd conjunction;
    bool andMade = false;
    // andMade is kept apart from ok because the next step can fail after the conjunction exists,
    // and it must still be destructed then.
    if (ok) ok = andMade = ZelAdvancedSearchAndConstruct(&conjunction, &operands, a) != nullptr;
    if (ok) ok = ZelAdvancedSearchFindConstructFromAnd(find, &conjunction, a) != nullptr;
    if (andMade) ZelAdvancedSearchAndDestruct(&conjunction);
    ZelVector_ZelAdvancedSearchAndOperandDestruct(&operands);
    return ok;
}

} // namespace

// The answer's records as chat messages; every field is read afresh for each record (a field a
// record lacks does not take the previous record's value).
void TesmoRoomSearchMessages_(const ZelSearchResult *result, ZelVector_TesmoChatMessage *out, ZelAllocator *a)
{
    for (const ZelSearchRecord *record = result->records.begin; record != result->records.end; ++record) {
        const ZelString *userId = TesmoSearchRecordFirst_(record, "userId");
        // A record without a user id is skipped, so out can hold fewer messages than the answer
        // has records.
        if (userId == nullptr || ZelStringLength(userId) == 0) continue;
        const ZelString *idText = TesmoSearchRecordFirst_(record, "messageId");
        ZelUint64 id = 0;
        if (idText != nullptr) {
            // strtoull sets errno on overflow but never clears it, so an older error would
            // otherwise spoil a good number.
            errno = 0;
            char *end = nullptr;
            const unsigned long long v = std::strtoull(ZelStringCStr(idText), &end, 10);
            // The id is taken only if the whole text was a number in range: "42" gives 42, while
            // "42x", "" and "18446744073709551616" leave 0. The length test is needed for the
            // empty text, where end already points at the terminator.
            if (errno == 0 && end != nullptr && *end == '\0' && ZelStringLength(idText) != 0) id = v;
        }
        ZelUint32 type = 0;
        if (const ZelString *typeText = TesmoSearchRecordFirst_(record, "type")) {
            const char *t = ZelStringCStr(typeText);
            // Only the single characters 0, 1 and 2 count; "10" or "x" leaves the type at 0.
            if ((t[0] == '0' || t[0] == '1' || t[0] == '2') && t[1] == '\0') type = ZelUint32(t[0] - '0');
        }
        const ZelInt64 time = TesmoUserSearchTime_(TesmoSearchRecordFirst_(record, "time"));
        TesmoChatMessage m;
        // A record that cannot be built is dropped alone, and the loop goes on with the next one.
        if (TesmoChatMessageConstruct(&m, userId, TESMO_CHATMESSAGESENDERTYPE_User, id, TesmoSearchRecordFirst_(record, "message"),
                                      TesmoChatMessageType(type), time, a) == nullptr)
            continue;
        (void)ZelVector_TesmoChatMessagePushBack(out, &m);
        TesmoChatMessageDestruct(&m);
    }
}

namespace {

// Takes over the context: each path below frees it exactly once, so the client room may call this
// only once for a request.
void OnSearchAnswer(ZelRoom *, const ZelRoomMessageSearchRequest *, const ZelSearchResult *result, void *data)
{
    auto *c = static_cast<SearchContext *>(data);
    if (c == nullptr) return;
    tesmo::StrongOf<TesmoRoomImpl> room(&c->room);
    TesmoRoomImpl *r = room.impl();
    // The room went away while the search was pending, so there is no one to tell and only the
    // context is freed.
    if (r == nullptr) {
        FreeContext(c);
        return;
    }
    // Without an answer object the application's callback is not called; the warning is the only
    // trace.
    if (result == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRoomSearchQueryCallback %p No Search Results", static_cast<void *>(r));
        FreeContext(c);
        return;
    }
    TesmoRoomSearchResult mapped = TESMO_ROOMSEARCHRESULT_OK;
    // The codes do not line up with the public enum, so a cast would be wrong: 2 becomes
    // MiscLocalError, which stands at index 4 in SearchResultName, and 4 becomes NoResponse, at
    // index 2.
    switch (result->result) {
    case 0:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s %p Status %s Total %zu", "", static_cast<void *>(r), "TESMO_ROOMSEARCHRESULT_OK",
                     static_cast<size_t>(result->count));
        break;
    case 1: mapped = TESMO_ROOMSEARCHRESULT_NoRecords; break;
    case 2: mapped = TESMO_ROOMSEARCHRESULT_MiscLocalError; break;
    case 3: mapped = TESMO_ROOMSEARCHRESULT_MiscRemoteError; break;
    case 4: mapped = TESMO_ROOMSEARCHRESULT_NoResponse; break;
    default: break;
    }
    if (mapped != TESMO_ROOMSEARCHRESULT_OK)
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s %p Status %s", "", static_cast<void *>(r), SearchResultName(mapped));
    // Built for failures too, so the callback gets an empty list, not a null one, along with the
    // failed result.
    ZelVector_TesmoChatMessage messages;
    ZelVector_TesmoChatMessageConstruct(&messages, r->allocator);
    if (mapped == TESMO_ROOMSEARCHRESULT_OK) TesmoRoomSearchMessages_(result, &messages, r->allocator);
    // The callback is loaded once, so the pointer tested is the one called even if another search
    // stores a new one meanwhile. The text and the messages are freed right afterwards and are
    // valid only during the call.
    if (TesmoRoomOnMessageSearchResults cb = r->onMessageSearchResults.load()) cb(room.handle(), ZelStringCStr(&c->text), &messages, mapped);
    ZelVector_TesmoChatMessageDestruct(&messages);
    FreeContext(c);
}

} // namespace

// On false nothing is left constructed: the listeners are taken down again if the properties fail.
// TesmoRoomChatDestruct_ must then not be called, and after true it undoes the two in reverse
// order.
bool TesmoRoomChatConstruct_(TesmoRoomImpl *r)
{
    if (!r->messageListeners.Construct(r->allocator)) return false;
    if (!TesmoRoomPropertiesConstruct_(r)) {
        r->messageListeners.Destruct();
        return false;
    }
    r->onMessageSearchResults.store(nullptr);
    return true;
}

void TesmoRoomChatDestruct_(TesmoRoomImpl *r)
{
    TesmoRoomPropertiesDestruct_(r);
    r->messageListeners.Destruct();
}

void TesmoRoomInstallChatCallbacks_(ZelUserCallbacks *callbacks)
{
    // The slots are plain pointers in the table, so atomic_ref makes each store atomic for a
    // thread that reads the slot atomically at the same time.
    const auto store = [](ZelUserRaisedCallback *slot, ZelUserRaisedCallback value) {
        std::atomic_ref<ZelUserRaisedCallback>(*slot).store(value, std::memory_order_release);
    };
    store(&callbacks->messageReceived, Raised(OnMessageReceived));
    // The names cross here: the client layer's acknowledged event is the application's onRead. The
    // application's onAcknowledged comes from OnMessageReceived instead, for one's own live
    // messages.
    store(&callbacks->messageAcknowledged, Raised(OnMessageRead));
    store(&callbacks->messageTypingIndication, Raised(OnTypingIndication));
    TesmoRoomInstallPropertiesCallbacks_(callbacks);
}

extern "C" {

ZelBool TesmoRoomRegisterMessageEventListener(TesmoRoom *room, TesmoRoomOnMessageReceived onReceived,
                                              TesmoRoomOnMessageAcknowledged onAcknowledged, TesmoRoomOnMessageRead onRead,
                                              TesmoRoomOnMessageTypingIndication onTypingIndication)
{
    TesmoRoomImpl *r = TesmoRoomGetImpl_(room);
    if (r == nullptr) return false;
    // All four slots are given together, so a callback passed as null is an event the application
    // is not told of, not one left as it was.
    r->messageListeners.Set({onReceived, onAcknowledged, onRead, onTypingIndication});
    return true;
}

// Registering four nulls is the removal, so it returns true for a valid room even if no listener
// was set.
ZelBool TesmoRoomUnregisterMessageEventListener(TesmoRoom *room) { return TesmoRoomRegisterMessageEventListener(room, nullptr, nullptr, nullptr, nullptr); }

ZelBool TesmoRoomSendMessage(TesmoRoom *room, const char *message)
{
    TesmoRoomImpl *r = TesmoRoomGetImpl_(room);
    if (r == nullptr || message == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSendMessage %p %s", static_cast<void *>(r), RoomId(r));
    ZelString text;
    if (ZelStringConstructCStr(&text, message, r->allocator) == nullptr) return false;
    // True means that the client room took the message, not that anyone has received it. The text
    // is destructed right after the call, whatever the outcome.
    const ZelBool sent = ZelRoomSendMessage(&r->clientRoom, &text);
    ZelStringDestruct(&text);
    // The layer that refused it logged why (not in the room, the connection's queue full ...).
    if (!sent) ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRoomSendMessage %p %s: the message was not sent", static_cast<void *>(r), RoomId(r));
    return sent;
}

ZelBool TesmoRoomSendMessageAcknowledged(TesmoRoom *room, ZelInt64 messageId)
{
    TesmoRoomImpl *r = TesmoRoomGetImpl_(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSendMessageAcknowledged %p %s", static_cast<void *>(r), RoomId(r));
    return ZelRoomSendMessageAcknowledged(&r->clientRoom, messageId);
}

ZelBool TesmoRoomSendMessageTypingIndication(TesmoRoom *room, TesmoChatMessageTypingIndication indication)
{
    TesmoRoomImpl *r = TesmoRoomGetImpl_(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSendMessageTypingIndication %p %s", static_cast<void *>(r), RoomId(r));
    // None is the highest value sent, and anything above it is sent as None. The comparison is
    // unsigned, so a negative value such as -1 becomes 4294967295 and ends up as None too.
    const ZelUint32 value = ZelUint32(indication) > TESMO_CHATMESSAGETYPINGINDICATION_None ? ZelUint32(TESMO_CHATMESSAGETYPINGINDICATION_None)
                                                                                          : ZelUint32(indication);
    return ZelRoomSendMessageTypingIndication(&r->clientRoom, value);
}

// Returns true once the client room has accepted the request; the results then come through
// OnSearchAnswer. On false the context has been freed here. The start and count go to the client
// room unchanged.
ZelBool TesmoRoomMessageSearch(TesmoRoom *room, const char *text, ZelUint32 start, ZelUint32 count, TesmoRoomOnMessageSearchResults onResults)
{
    TesmoRoomImpl *r = TesmoRoomGetImpl_(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSearch %p", static_cast<void *>(r));
    if (text == nullptr) return false;
    ZelAllocator *a = r->allocator;
    auto *c = static_cast<SearchContext *>(ZelAllocatorAllocate(a, sizeof(SearchContext)));
    if (c == nullptr) return false;
    // The context is raw allocated memory, so every member that FreeContext reads has to be set by
    // hand before it may be called.
    c->allocator = a;
    c->requestMade = false;
    ZelWeakPtrConstructFromShared(&c->room, room);
    // FreeContext would destruct a text that was never built, so this path undoes the weak pointer
    // and the allocation itself.
    if (ZelStringConstructCStr(&c->text, text, a) == nullptr) {
        ZelWeakPtrRelease(&c->room, "TesmoRoomMessageSearch");
        ZelAllocatorDeallocate(a, c, sizeof *c);
        return false;
    }
    ZelAdvancedSearchFind find;
    bool ok = BuildFind(text, &find, a);
    // Remembered separately because ok is overwritten by the later steps, while find must be
    // destructed whenever it was built.
    const bool findMade = ok;
    ZelVector_ZelAdvancedSearchReturnField returns;
    ZelVector_ZelAdvancedSearchReturnFieldConstruct(&returns, a);
    // The record reader can only find fields asked for here, so a field newly read in
    // TesmoRoomSearchMessages_ has to be added to this list. The occupantId and resourceId are
    // requested but not read there.
    for (const char *name : {"messageId", "occupantId", "resourceId", "userId", "message", "type", "time"}) {
        if (!ok) break;
        ZelAdvancedSearchReturnField field;
        ok = ZelAdvancedSearchReturnFieldConstruct(&field, name, a) != nullptr;
        if (!ok) break;
        ok = ZelVector_ZelAdvancedSearchReturnFieldPushBack(&returns, &field);
        ZelAdvancedSearchReturnFieldDestruct(&field);
    }
    // The request carries the context as its callback data, which is how OnSearchAnswer gets it
    // back. An earlier failure skips the construction, and requestMade then stays false for
    // FreeContext.
    ok = ok && ZelRoomMessageSearchRequestConstruct(&c->request, &find, &returns, nullptr, OnSearchAnswer, c, a) != nullptr;
    c->requestMade = ok;
    ZelVector_ZelAdvancedSearchReturnFieldDestruct(&returns);
    if (findMade) ZelAdvancedSearchFindDestruct(&find);
    if (!ok) {
        FreeContext(c);
        return false;
    }
    // Stored before the request is sent, so that an answer arriving at once already finds it.
    // There is one slot per room, not per search: with two searches pending, both answers go to
    // the callback stored last.
    r->onMessageSearchResults.store(onResults);
    // Once this succeeds the context belongs to the answer and may already be freed, so c must not
    // be touched after it. Only a refusal leaves it to be freed here.
    if (!ZelRoomMessageSearch(&r->clientRoom, &c->request, start, count)) {
        FreeContext(c);
        return false;
    }
    return true;
}

} // extern "C"
