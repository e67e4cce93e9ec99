/*
 * Turns plain C strings, user protocol entries, lecture-mode participants or another entity into a
 * ZelPortalEntity record. The constructors from outside data first gather their input in locals,
 * the scalars in a scratch entity and the strings as borrowed text ranges, then hand both to
 * Build, where the strings are constructed. Copy and assignment run the same loop straight from
 * the source entity. All of them walk kStringOrder and call ScalarsBefore ahead of each string, so
 * the field order is kept in one place. An entity must be constructed before it is assigned or
 * destructed, and one whose constructor returned nullptr must not be destructed.
 */
#include "Portal/ZelPortalEntity.h"

#include "Os/ZelLog.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "Portal/ZelPortalEntity";
// Also sizes the texts arrays. A new string field needs this count, kStringOrder, StringIndex and
// the case numbers in ScalarsBefore to move together; an entry left out of kStringOrder would
// become a null member pointer.
constexpr int kStrings = 10;

// The strings in the order they are built; before string k the scalar group k is set (below).
constexpr ZelString ZelPortalEntity::*kStringOrder[kStrings] = {
    &ZelPortalEntity::id,          &ZelPortalEntity::participantId, &ZelPortalEntity::displayName,
    &ZelPortalEntity::extension,   &ZelPortalEntity::description,   &ZelPortalEntity::roomUrl,
    &ZelPortalEntity::roomPin,     &ZelPortalEntity::ownerId,       &ZelPortalEntity::tenant,
    &ZelPortalEntity::emailAddress};

// The scalars that come before string k in the build order (k == kStrings: after the last).
void ScalarsBefore(int k, ZelPortalEntity *x, const ZelPortalEntity *o)
{
    // Strings with no scalar between them and the previous one (k of 0, 3, 4, 8 and 9) fall to
    // default. For example, k = 5 sets language through hasRoomUrl just before roomUrl is built.
    // The allocator belongs to no group, so callers set it themselves.
    switch (k) {
    case 1: x->hasParticipantId = o->hasParticipantId; break;
    case 2: x->peType = o->peType; break;
    case 5:
        x->language = o->language;
        x->memberStatus = o->memberStatus;
        x->memberMode = o->memberMode;
        x->canCallDirect = o->canCallDirect;
        x->canJoinMeeting = o->canJoinMeeting;
        x->roomStatus = o->roomStatus;
        x->hasRoomUrl = o->hasRoomUrl;
        break;
    case 6:
        x->isLocked = o->isLocked;
        x->hasPin = o->hasPin;
        break;
    case 7:
        x->canControl = o->canControl;
        x->audio = o->audio;
        x->video = o->video;
        x->appshare = o->appshare;
        x->isInMyContacts = o->isInMyContacts;
        break;
    default: break;
    }
}

// The scalar fields of the empty entity.
void EmptyScalars(ZelPortalEntity *x)
{
    // Has to set each scalar that ScalarsBefore copies: the scratch entities passed in start
    // uninitialised, and Build would carry an indeterminate value into the result.
    x->hasParticipantId = false;
    x->peType = ZEL_PORTALENTITY_TYPE_Member;
    x->language = 0;
    x->memberStatus = 0;
    x->memberMode = 0;
    x->canCallDirect = false;
    x->canJoinMeeting = false;
    // Full, and locked below, are nonzero, so clearing the memory would not give the same empty
    // entity.
    x->roomStatus = 1;
    x->hasRoomUrl = false;
    x->isLocked = true;
    x->hasPin = false;
    x->canControl = false;
    x->audio = false;
    x->video = false;
    x->appshare = false;
    x->isInMyContacts = false;
}

// built is a count, not an index: 3 destroys strings 2, 1 and 0, and 0 destroys nothing.
void DestroyFirst(ZelPortalEntity *x, int built)
{
    while (built > 0) ZelStringDestruct(&(x->*kStringOrder[--built]));
}

// A borrowed range that owns nothing. The defaults make an untouched slot an empty string, so
// callers fill in just the texts they have.
struct Text {
    const char *data = "";
    ZelUint size = 0;
};

// Points into s, which must stay alive and unchanged until Build has returned. The length comes
// from the string itself, not from a search for the terminator.
Text Of(const ZelString *s) { return {ZelStringCStr(s), s->size}; }

// Builds entity from the scalars of `scalars` and the texts in build order; on a failing string
// the strings built so far are destroyed (last first).
ZelPortalEntity *Build(ZelPortalEntity *x, const ZelPortalEntity &scalars, const Text (&texts)[kStrings],
                       ZelAllocator *allocator)
{
    // Of the scratch entity only the scalars are read; its strings were never constructed and must
    // not be touched.
    x->allocator = allocator;
    for (int k = 0; k < kStrings; ++k) {
        ScalarsBefore(k, x, &scalars);
        if (ZelStringConstructCStrLen(&(x->*kStringOrder[k]), texts[k].data, texts[k].size, allocator) == nullptr) {
            // String k itself was not built, so exactly the k before it are destroyed. The caller
            // gets back raw storage with some scalars already written.
            DestroyFirst(x, k);
            return nullptr;
        }
    }
    return x;
}

ZelPortalEntityType TypeOf(ZelPortalUserProtocolEntityType type)
{
    // An explicit mapping keeps the two enumerations independent of each other's numbering; values
    // without a case become members.
    switch (type) {
    case ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Room: return ZEL_PORTALENTITY_TYPE_Room;
    case ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Legacy: return ZEL_PORTALENTITY_TYPE_Legacy;
    default: return ZEL_PORTALENTITY_TYPE_Member;
    }
}

// ASCII only: a type name never depends on the process locale.
bool EqualNoCase(const char *a, const char *b)
{
    // Both pointers must be non-null and zero-terminated. "ROOM" equals "room", while "rooms"
    // differs at the fifth character, where 's' meets the terminator.
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return false;
        // Reached only when both characters are equal, so a zero here means both strings ended
        // together.
        if (ca == 0) return true;
    }
}

// Positions in the texts arrays. They must follow kStringOrder entry by entry, or a text would
// land in the wrong field.
enum StringIndex { kId, kParticipantId, kDisplayName, kExtension, kDescription, kRoomUrl, kRoomPin, kOwnerId, kTenant, kEmail };

struct PortalEntityTraits {
    using Type = ZelPortalEntity;
    // slot must be raw storage: the copy constructor does not destroy what was there. Assign below
    // needs an already constructed x instead.
    static bool Copy(ZelPortalEntity *slot, const ZelPortalEntity *src) { return ZelPortalEntityConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelPortalEntity *x, const ZelPortalEntity *src) { return ZelPortalEntityAssign(x, src) != nullptr; }
    static void Destroy(ZelPortalEntity *x) { ZelPortalEntityDestruct(x); }
};

} // namespace

ZEL_VECTOR_DEFINE(ZelPortalEntity, PortalEntityTraits, "Portal/ZelPortalEntity")

extern "C" {

ZelPortalEntity *ZelPortalEntityConstructDefault(ZelPortalEntity *entity, ZelAllocator *allocator)
{
    ZelPortalEntity scalars;
    EmptyScalars(&scalars);
    const Text texts[kStrings] = {};
    return Build(entity, scalars, texts, allocator);
}

ZelPortalEntity *ZelPortalEntityConstruct(ZelPortalEntity *entity, const char *id, ZelPortalEntityType type,
                                          const char *extension, const char *displayName, ZelAllocator *allocator)
{
    ZelPortalEntity scalars;
    EmptyScalars(&scalars);
    scalars.peType = type;
    Text texts[kStrings] = {};
    // Lengths are measured here, so a null argument is not allowed; an empty string is.
    texts[kId] = {id, ZelUint(__builtin_strlen(id))};
    texts[kExtension] = {extension, ZelUint(__builtin_strlen(extension))};
    texts[kDisplayName] = {displayName, ZelUint(__builtin_strlen(displayName))};
    if (Build(entity, scalars, texts, allocator) == nullptr) {
        ZEL_LOG_ERROR(ZelPortalSessionGetLogCategory(), kFile, "ConstructInternal failed");
        return nullptr;
    }
    return entity;
}

ZelPortalEntity *ZelPortalEntityConstructFromTypeName(ZelPortalEntity *entity, const char *id, const char *typeName,
                                                      const char *extension, const char *displayName,
                                                      ZelAllocator *allocator)
{
    // Stays Member when neither name matches, which includes an empty or unknown name.
    ZelPortalEntityType type = ZEL_PORTALENTITY_TYPE_Member;
    if (EqualNoCase(typeName, "legacy")) type = ZEL_PORTALENTITY_TYPE_Legacy;
    else if (EqualNoCase(typeName, "room")) type = ZEL_PORTALENTITY_TYPE_Room;
    return ZelPortalEntityConstruct(entity, id, type, extension, displayName, allocator);
}

ZelPortalEntity *ZelPortalEntityConstructCopy(ZelPortalEntity *entity, const ZelPortalEntity *other)
{
    entity->allocator = other->allocator;
    for (int k = 0; k < kStrings; ++k) {
        ScalarsBefore(k, entity, other);
        // Works string to string, without Build, and so takes no allocator argument.
        if (ZelStringConstructCopy(&(entity->*kStringOrder[k]), &(other->*kStringOrder[k])) == nullptr) {
            DestroyFirst(entity, k);
            return nullptr;
        }
    }
    return entity;
}

ZelPortalEntity *ZelPortalEntityAssign(ZelPortalEntity *entity, const ZelPortalEntity *other)
{
    // Self-assignment returns early, so no string is ever assigned from itself.
    if (entity == other) return entity;
    for (int k = 0; k < kStrings; ++k) {
        ScalarsBefore(k, entity, other);
        // There is no rollback. If string 5 fails, strings 0 to 4 and the scalars up to hasRoomUrl
        // are already new, while later fields and the allocator keep their old values.
        if (ZelStringAssign(&(entity->*kStringOrder[k]), &(other->*kStringOrder[k])) == nullptr) return nullptr;
    }
    entity->allocator = other->allocator;
    return entity;
}

// Destroys the strings only; the storage of the entity stays with the caller.
void ZelPortalEntityDestruct(ZelPortalEntity *entity) { DestroyFirst(entity, kStrings); }

ZelPortalEntity *ZelPortalEntityConstructFromUserProtocolEntity(ZelPortalEntity *entity,
                                                                const ZelPortalUserProtocolEntity *userEntity,
                                                                ZelAllocator *allocator)
{
    ZelPortalEntity scalars;
    EmptyScalars(&scalars);
    Text texts[kStrings] = {};
    const ZelPortalUserProtocolEntityImpl *outer = ZelPortalUserProtocolEntityGetImpl_(userEntity);
    const ZelPortalUserProtocolEntityS0 *content = outer != nullptr ? &outer->content : nullptr;
    const ZelPortalUserProtocolEntityS0Impl *e =
        content != nullptr ? ZelPortalUserProtocolEntityS0GetImpl_(content) : nullptr;
    // When either layer has no implementation object, this block is skipped and the result is the
    // empty entity, not a failure.
    if (e != nullptr) {
        texts[kId] = Of(&e->entityID);
        // The flag keeps an absent participant ID apart from one that was sent empty.
        if (ZelPortalUserProtocolEntityS0HasParticipantID(content)) {
            scalars.hasParticipantId = true;
            texts[kParticipantId] = Of(&e->participantID);
        }
        scalars.peType = TypeOf(e->EntityType);
        texts[kDisplayName] = Of(&e->displayName);
        texts[kExtension] = Of(&e->extension);
        if (ZelPortalUserProtocolEntityS0HasDescription(content)) texts[kDescription] = Of(&e->description);
        // The enumerations are read whether or not their elements came: an absent one holds 0.
        scalars.language = e->Language >= 1 && e->Language <= 14 ? ZelInt(e->Language) : 0;
        // Out-of-range numbers fall back to 0: 9 is kept, 10 becomes 0.
        scalars.memberStatus = e->MemberStatus >= 1 && e->MemberStatus <= 9 ? ZelInt(e->MemberStatus) : 0;
        scalars.memberMode = e->MemberMode == ZEL_PORTALUSERPROTOCOL_MEMBERMODE_Away           ? 1
                             : e->MemberMode == ZEL_PORTALUSERPROTOCOL_MEMBERMODE_DoNotDisturb ? 2
                                                                                               : 0;
        // For the optional flags, presence is tested first, so an absent element reads as false
        // whatever its member holds.
        scalars.canCallDirect = ZelPortalUserProtocolEntityS0HasCanCallDirect(content) && e->canCallDirect;
        scalars.canJoinMeeting = ZelPortalUserProtocolEntityS0HasCanJoinMeeting(content) && e->canJoinMeeting;
        // Overwrites the Full of EmptyScalars: an entry without a known room status ends as 0, and
        // Full remains only when there was no entry content at all.
        scalars.roomStatus = e->RoomStatus == ZEL_PORTALUSERPROTOCOL_ROOMSTATUS_Full       ? 1
                             : e->RoomStatus == ZEL_PORTALUSERPROTOCOL_ROOMSTATUS_Occupied ? 2
                                                                                          : 0;
        const ZelPortalUserProtocolRoomModeImpl *roomOuter =
            ZelPortalUserProtocolEntityS0HasRoomMode(content) ? ZelPortalUserProtocolRoomModeGetImpl_(&e->RoomMode) : nullptr;
        const ZelPortalUserProtocolRoomModeS0 *roomContent = roomOuter != nullptr ? &roomOuter->content : nullptr;
        const ZelPortalUserProtocolRoomModeS0Impl *room =
            roomContent != nullptr ? ZelPortalUserProtocolRoomModeS0GetImpl_(roomContent) : nullptr;
        if (room != nullptr) {
            if (ZelPortalUserProtocolRoomModeS0HasRoomURL(roomContent)) {
                scalars.hasRoomUrl = true;
                texts[kRoomUrl] = Of(&room->roomURL);
            }
            // Without a RoomMode this is not reached and the entity stays locked.
            scalars.isLocked = room->isLocked;
            scalars.hasPin = room->hasPIN;
            // A PIN text is taken only if hasPIN is set as well. hasPin can therefore be true with
            // an empty roomPin, when the answer announces a PIN without including it.
            if (room->hasPIN && ZelPortalUserProtocolRoomModeS0HasRoomPIN(roomContent)) texts[kRoomPin] = Of(&room->roomPIN);
        }
        scalars.canControl = ZelPortalUserProtocolEntityS0HasCanControl(content) && e->canControl;
        scalars.audio = ZelPortalUserProtocolEntityS0HasAudio(content) && e->audio;
        scalars.video = ZelPortalUserProtocolEntityS0HasVideo(content) && e->video;
        scalars.appshare = ZelPortalUserProtocolEntityS0HasAppshare(content) && e->appshare;
        scalars.isInMyContacts = ZelPortalUserProtocolEntityS0HasIsInMyContacts(content) && e->isInMyContacts;
        if (ZelPortalUserProtocolEntityS0HasOwnerID(content)) texts[kOwnerId] = Of(&e->ownerID);
        if (ZelPortalUserProtocolEntityS0HasTenant(content)) texts[kTenant] = Of(&e->tenant);
        if (ZelPortalUserProtocolEntityS0HasEmailAddress(content)) texts[kEmail] = Of(&e->emailAddress);
    }
    // The texts still point into userEntity here, so it must outlive this call.
    return Build(entity, scalars, texts, allocator);
}

ZelPortalEntity *ZelPortalEntityConstructFromLectureModeParticipant(
    ZelPortalEntity *entity, const ZelPortalUserProtocolLectureModeParticipant *participant, ZelAllocator *allocator)
{
    ZelPortalEntity scalars;
    EmptyScalars(&scalars);
    Text texts[kStrings] = {};
    const ZelPortalUserProtocolLectureModeParticipantImpl *outer =
        ZelPortalUserProtocolLectureModeParticipantGetImpl_(participant);
    const ZelPortalUserProtocolLectureModeParticipantS0 *content = outer != nullptr ? &outer->content : nullptr;
    const ZelPortalUserProtocolLectureModeParticipantS0Impl *p =
        content != nullptr ? ZelPortalUserProtocolLectureModeParticipantS0GetImpl_(content) : nullptr;
    if (p != nullptr) {
        texts[kId] = Of(&p->entityID);
        // Set without a presence test, unlike for a directory entry, so it is true even if the
        // participant ID is empty.
        scalars.hasParticipantId = true;
        texts[kParticipantId] = Of(&p->participantID);
        scalars.peType = TypeOf(p->EntityType);
        texts[kDisplayName] = Of(&p->displayName);
        texts[kExtension] = Of(&p->extension);
        scalars.audio = ZelPortalUserProtocolLectureModeParticipantS0HasAudio(content) && p->audio;
        scalars.video = ZelPortalUserProtocolLectureModeParticipantS0HasVideo(content) && p->video;
        scalars.appshare = ZelPortalUserProtocolLectureModeParticipantS0HasAppshare(content) && p->appshare;
    }
    // Fields a participant does not supply keep their empty values, so the room status stays 1 and
    // isLocked stays true.
    return Build(entity, scalars, texts, allocator);
}

} // extern "C"
