// The value records a room hands the application: chat messages and the rooms a search found,
// with their vectors.
#include "TesmoClient/TesmoRoom.h"

#include "Utils/ZelVectorImpl.h"

namespace tesmo_room_records {

// A text copy on the allocator; NULL gives an empty one.
bool CopyText(ZelString *to, const ZelString *from, ZelAllocator *allocator)
{
    // With no source text the result rests on the construction alone, so an absent text still
    // gives a string that must be destructed.
    if (from == nullptr) return ZelStringConstructDefault(to, allocator) != nullptr;
    if (ZelStringConstructDefault(to, allocator) == nullptr) return false;
    if (ZelStringAssign(to, from) != nullptr) return true;
    // The empty string made above is taken back, so false means there is nothing in to that a
    // caller has to destruct.
    ZelStringDestruct(to);
    return false;
}

// Follows the same contract as CopyText: a NULL list gives an empty vector, and after false
// nothing is left in to.
bool CopyTexts(ZelVector_ZelString *to, const ZelVector_ZelString *from, ZelAllocator *allocator)
{
    ZelVector_ZelStringConstruct(to, allocator);
    if (from == nullptr || ZelVector_ZelStringAssign(to, from) != nullptr) return true;
    ZelVector_ZelStringDestruct(to);
    return false;
}

// The element operations the vector macro below is given for messages. They rest on the construct,
// copy and destruct functions defined further down.
struct ChatMessageTraits {
    using Type = TesmoChatMessage;
    static bool Copy(TesmoChatMessage *slot, const TesmoChatMessage *source) { return TesmoChatMessageConstructCopy(slot, source) != nullptr; }
    static bool Assign(TesmoChatMessage *slot, const TesmoChatMessage *source)
    {
        // The copy is built aside first, so a failed copy leaves the slot's old message untouched,
        // and a source that is the slot itself is read before it is destroyed.
        TesmoChatMessage fresh;
        if (TesmoChatMessageConstructCopy(&fresh, source) == nullptr) return false;
        // The old texts must go before the plain struct assignment overwrites their pointers. That
        // assignment hands the new texts to the slot, so fresh is not destructed.
        TesmoChatMessageDestruct(slot);
        *slot = fresh;
        return true;
    }
    static void Destroy(TesmoChatMessage *slot) { TesmoChatMessageDestruct(slot); }
};

// The same contract for rooms, where one copy also takes both user lists and the whole message
// list.
struct RoomInfoTraits {
    using Type = TesmoRoomInfo;
    static bool Copy(TesmoRoomInfo *slot, const TesmoRoomInfo *source) { return TesmoRoomInfoConstructCopy(slot, source) != nullptr; }
    static bool Assign(TesmoRoomInfo *slot, const TesmoRoomInfo *source)
    {
        // As for messages, the new room is complete before the old one is given up, and its
        // contents pass to the slot without a second copy.
        TesmoRoomInfo fresh;
        if (TesmoRoomInfoConstructCopy(&fresh, source) == nullptr) return false;
        TesmoRoomInfoDestruct(slot);
        *slot = fresh;
        return true;
    }
    static void Destroy(TesmoRoomInfo *slot) { TesmoRoomInfoDestruct(slot); }
};

} // namespace tesmo_room_records

extern "C" {

ZEL_VECTOR_DEFINE(TesmoChatMessage, tesmo_room_records::ChatMessageTraits, "TesmoClient/TesmoRoom")
ZEL_VECTOR_DEFINE(TesmoRoomInfo, tesmo_room_records::RoomInfoTraits, "TesmoClient/TesmoRoom")

TesmoChatMessage *TesmoChatMessageConstruct(TesmoChatMessage *message, const ZelString *userId, TesmoChatMessageSenderType senderType,
                                            ZelUint64 id, const ZelString *body, TesmoChatMessageType type, ZelInt64 timestamp,
                                            ZelAllocator *allocator)
{
    // A NULL user id or body is no failure but becomes an empty text.
    if (!tesmo_room_records::CopyText(&message->userId, userId, allocator)) return nullptr;
    if (!tesmo_room_records::CopyText(&message->body, body, allocator)) {
        // CopyText has already cleaned up the body, so only the user id is left to undo before
        // returning NULL.
        ZelStringDestruct(&message->userId);
        return nullptr;
    }
    message->senderType = senderType;
    message->id = id;
    message->type = type;
    message->timestamp = timestamp;
    return message;
}

TesmoChatMessage *TesmoChatMessageConstructCopy(TesmoChatMessage *message, const TesmoChatMessage *other)
{
    // Both texts of the copy use the allocator of the other message's user id, and other must not
    // be NULL.
    return TesmoChatMessageConstruct(message, &other->userId, other->senderType, other->id, &other->body, other->type, other->timestamp,
                                     other->userId.allocator);
}

void TesmoChatMessageDestruct(TesmoChatMessage *message)
{
    // Frees what the message owns, not the message struct, whose memory stays with the caller.
    ZelStringDestruct(&message->body);
    ZelStringDestruct(&message->userId);
}

TesmoRoomInfo *TesmoRoomInfoConstruct(TesmoRoomInfo *info, const ZelString *id, const ZelString *name, const ZelString *description,
                                      const ZelString *language, TesmoRoomType type, ZelBool isPublic, ZelBool isFavorite,
                                      ZelInt32 numUsers, const ZelVector_ZelString *ownerList, const ZelVector_ZelString *userList,
                                      const ZelVector_TesmoChatMessage *messageList, ZelInt64 creationTime, ZelAllocator *allocator)
{
    // Built in field order; a failure takes back what was made, in reverse.
    int made = 0;
    // Each success raises made, and ++made is never 0 here, so it does not break the chain. If the
    // description fails, made stays at 2 and only the name and the id are taken back below.
    bool ok = tesmo_room_records::CopyText(&info->id, id, allocator) && ++made && tesmo_room_records::CopyText(&info->name, name, allocator) && ++made &&
              tesmo_room_records::CopyText(&info->description, description, allocator) && ++made && tesmo_room_records::CopyText(&info->language, language, allocator) &&
              ++made && tesmo_room_records::CopyTexts(&info->ownerList, ownerList, allocator) && ++made &&
              tesmo_room_records::CopyTexts(&info->userList, userList, allocator) && ++made;
    if (ok) {
        // The message list is not counted in made: it is built only once all six others stand, and
        // is undone right here if its copy fails.
        ZelVector_TesmoChatMessageConstruct(&info->messageList, allocator);
        ok = messageList == nullptr || ZelVector_TesmoChatMessageAssign(&info->messageList, messageList) != nullptr;
        if (!ok) ZelVector_TesmoChatMessageDestruct(&info->messageList);
    }
    if (!ok) {
        // Each threshold is one below the field's place in the order, so made at 6 clears all of
        // them. The field that failed has already cleaned up after itself.
        if (made > 5) ZelVector_ZelStringDestruct(&info->userList);
        if (made > 4) ZelVector_ZelStringDestruct(&info->ownerList);
        if (made > 3) ZelStringDestruct(&info->language);
        if (made > 2) ZelStringDestruct(&info->description);
        if (made > 1) ZelStringDestruct(&info->name);
        if (made > 0) ZelStringDestruct(&info->id);
        return nullptr;
    }
    // The plain values need no undoing, so they wait until nothing can fail any more.
    info->type = type;
    info->IsPublic = isPublic;
    info->IsFavorite = isFavorite;
    info->numUsers = numUsers;
    info->creationTime = creationTime;
    return info;
}

TesmoRoomInfo *TesmoRoomInfoConstructCopy(TesmoRoomInfo *info, const TesmoRoomInfo *other)
{
    // The allocator of the other room's id serves every text and list of the copy.
    return TesmoRoomInfoConstruct(info, &other->id, &other->name, &other->description, &other->language, other->type, other->IsPublic,
                                  other->IsFavorite, other->numUsers, &other->ownerList, &other->userList, &other->messageList,
                                  other->creationTime, other->id.allocator);
}

void TesmoRoomInfoDestruct(TesmoRoomInfo *info)
{
    // Everything goes in the reverse of the order in which TesmoRoomInfoConstruct built it, so a
    // field added there needs its line here too.
    ZelVector_TesmoChatMessageDestruct(&info->messageList);
    ZelVector_ZelStringDestruct(&info->userList);
    ZelVector_ZelStringDestruct(&info->ownerList);
    ZelStringDestruct(&info->language);
    ZelStringDestruct(&info->description);
    ZelStringDestruct(&info->name);
    ZelStringDestruct(&info->id);
}

} // extern "C"
