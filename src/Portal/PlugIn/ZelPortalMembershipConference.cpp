// What a portal room learns from and says to its conference once joined: the members that the
// router's conference data names (keyed by the portal's user ids, so that the room can be told
// who is who), the conference messages with their chat texts, public or private, and the chat
// the room sends.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpConfMembership.h"
#include "ConferenceServer/ConfData/ZelCsConfDataMessage.h"
#include "Os/ZelLog.h"
#include "Portal/PlugIn/ZelPortalMembership.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Signaling/ZelChatMessage.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelUnorderedImpl.h"

namespace {

// How the member map copies, assigns and destroys its values. The struct is plain C with four
// strings and a vector that own memory, so a field added to ZelPortalRoomMember needs a line in
// Copy, Assign and Destroy, and one in AddMember, which constructs the fields by hand.
struct RoomMemberTraits {
    using Type = ZelPortalRoomMember;
    // Fills a raw slot: nothing in it is constructed yet, so a failure must leave nothing behind,
    // because the caller gets false and no value to destroy.
    static bool Copy(ZelPortalRoomMember *slot, const ZelPortalRoomMember *src)
    {
        // Counts the strings constructed so far. Each ++built yields 1 to 4, never 0, so it does
        // not break the && chain. If the copy of uri fails, built is 2 and the cleanup destroys
        // name and id but leaves uri, participantId and sources alone. The sources come last, so
        // their failure finds built at 4 and destroys all four strings.
        int built = 0;
        const bool ok = ZelStringConstructCopy(&slot->id, &src->id) != nullptr && ++built &&
                        ZelStringConstructCopy(&slot->name, &src->name) != nullptr && ++built &&
                        ZelStringConstructCopy(&slot->uri, &src->uri) != nullptr && ++built &&
                        ZelStringConstructCopy(&slot->participantId, &src->participantId) != nullptr && ++built &&
                        ZelVector_ZelSourceConstructCopy(&slot->sources, &src->sources) != nullptr;
        if (!ok) {
            if (built > 3) ZelStringDestruct(&slot->participantId);
            if (built > 2) ZelStringDestruct(&slot->uri);
            if (built > 1) ZelStringDestruct(&slot->name);
            if (built > 0) ZelStringDestruct(&slot->id);
            return false;
        }
        slot->anonymous = src->anonymous;
        slot->audioMuted = src->audioMuted;
        slot->videoMuted = src->videoMuted;
        return true;
    }
    // Works on a value that is already constructed. A failure midway leaves the earlier fields new
    // and the later ones old, but all of them still constructed, so Destroy remains valid on x.
    static bool Assign(ZelPortalRoomMember *x, const ZelPortalRoomMember *src)
    {
        if (ZelStringAssign(&x->id, &src->id) == nullptr || ZelStringAssign(&x->name, &src->name) == nullptr ||
            ZelStringAssign(&x->uri, &src->uri) == nullptr || ZelStringAssign(&x->participantId, &src->participantId) == nullptr ||
            ZelVector_ZelSourceAssign(&x->sources, &src->sources) == nullptr)
            return false;
        x->anonymous = src->anonymous;
        x->audioMuted = src->audioMuted;
        x->videoMuted = src->videoMuted;
        return true;
    }
    // Takes the fields down in the reverse order of Copy. The flags own nothing.
    static void Destroy(ZelPortalRoomMember *x)
    {
        ZelVector_ZelSourceDestruct(&x->sources);
        ZelStringDestruct(&x->participantId);
        ZelStringDestruct(&x->uri);
        ZelStringDestruct(&x->name);
        ZelStringDestruct(&x->id);
    }
};

} // namespace

ZEL_UNORDERED_DEFINE(ZelString, ZelPortalRoomMember, ::zel::ZelStringTraits, RoomMemberTraits, "Portal/PlugIn/ZelPortalMembership")

namespace {

constexpr const char *kFile = "Portal/PlugIn/ZelPortalMembership";
// The length of kZelPortalPrivatePrefix as a constant. It is both the length compared and the
// offset at which the key starts; the static_assert beside the prefix ties the two together.
constexpr std::size_t kPrefixLength = 78;
constexpr const char kBodyMark[] = ":messageBody:";
// Without the terminating null: sizeof gives 14, the mark is 13 characters.
constexpr std::size_t kBodyMarkLength = sizeof kBodyMark - 1;

ZelInt Cat() { return ZelPortalSessionGetLogCategory(); }

// An owned copy taken by length, with a null string read as empty. Since it shares nothing with
// its source, it can be taken under the mutex and used after the unlock.
std::string Text(const ZelString *s) { return s != nullptr ? std::string(ZelStringCStr(s), ZelStringLength(s)) : std::string(); }

using MemberMap = ZelUnordered_ZelString__ZelPortalRoomMember;
using MemberIterator = ZelUnorderedIterator_ZelString__ZelPortalRoomMember;

// Two iterators are at the same place when their nodes are equal; the end iterator is asked for
// anew at each test.
bool AtEnd(MemberMap *map, const MemberIterator &it) { return it.node == ZelUnordered_ZelString__ZelPortalRoomMemberEnd(map).node; }

// Calls fn on each member in map order until it answers true; that member, or NULL.
template <class F> ZelPortalRoomMember *FindMember(MemberMap *map, F fn)
{
    // The iterator steps on from the current node after fn has answered false, so fn must not
    // erase the member it is given. An fn that always answers false turns the search into a walk
    // over the whole map.
    for (auto it = ZelUnordered_ZelString__ZelPortalRoomMemberBegin(map); !AtEnd(map, it);
         it = ZelUnorderedMapIteratorNext(ZelString, ZelPortalRoomMember)(&it)) {
        ZelPortalRoomMember *m = &ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->second;
        if (fn(m)) return m;
    }
    return nullptr;
}

// The map is keyed by "User_..." or "Guest_..." keys while rosters and messages name people by
// conference URI, so this is a linear search, exact to the case. The pointer leads into the map:
// use it under the mutex and not after the member is erased.
ZelPortalRoomMember *MemberByUri(MemberMap *map, const char *uri)
{
    return FindMember(map, [uri](ZelPortalRoomMember *m) { return std::strcmp(ZelStringCStr(&m->uri), uri) == 0; });
}

void DumpMembers(ZelPortalMembership *pm)
{
    FindMember(&pm->members, [pm](ZelPortalRoomMember *m) {
        ZEL_LOG_DEBUG(Cat(), kFile, "room=[%s]: id=[%s], name=[%s], uri=[%s], participantId=[%s], anonymous=%s",
                      ZelStringCStr(&pm->entity.displayName), ZelStringCStr(&m->id), ZelStringCStr(&m->name), ZelStringCStr(&m->uri),
                      ZelStringCStr(&m->participantId), m->anonymous ? "True" : "False");
        // False keeps the walk going, so every member is logged.
        return false;
    });
}

// The order of the names follows the values 0 to 3 of the item type; ConfDataReceived relies on 0
// being Add. The cast to unsigned makes a negative value large, so one comparison covers both ends
// of the range.
const char *ItemTypeName(ZelCsConfDataParserItemType type)
{
    static constexpr const char *kNames[] = {"Add", "Remove", "Change", "Other"};
    return static_cast<ZelUint>(type) <= 3 ? kNames[type] : "UNKNOWN Item Type";
}

// Keeps three states apart in the log: a flag that is absent is not the same as one that is false.
const char *Flag(const ZelBool *b) { return b == nullptr ? "NULL" : *b ? "TRUE" : "FALSE"; }

// An Add entry of the router's conference data: the member of its key gets the entry's URI, or
// is entered with it.
void AddMember(ZelPortalMembership *pm, const ZelString *userId, const ZelString *uri)
{
    ZelPortalRoomMember m;
    ZelStringConstructDefault(&m.id, pm->allocator);
    ZelStringConstructDefault(&m.name, pm->allocator);
    ZelStringConstructDefault(&m.participantId, pm->allocator);
    ZelStringConstructDefault(&m.uri, pm->allocator);
    ZelVector_ZelSourceConstruct(&m.sources, pm->allocator);
    m.anonymous = m.audioMuted = m.videoMuted = false;
    const char *participantUri = uri != nullptr ? ZelStringCStr(uri) : "";
    // One call fills both the map key and the name part. For "acme:Ann:42" m.id becomes "User_42"
    // and m.participantId "Ann".
    if (ZelPortalMembershipParticipantKey_(ZelStringCStr(userId), participantUri, &m.id, &m.participantId) &&
        ZelStringAssignCStr(&m.uri, participantUri) != nullptr) {
        auto it = ZelUnordered_ZelString__ZelPortalRoomMemberFind(&pm->members, &m.id);
        if (!AtEnd(&pm->members, it)) {
            (void)ZelStringAssign(&ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->second.uri, &m.uri);
        } else {
            ZelPair_ZelString__ZelPortalRoomMember pair;
            // Plain struct assignments: the pair shares the memory that m owns. For that reason
            // the pair is not destructed, and m is destroyed exactly once at the end, whether the
            // insert succeeded or not.
            pair.first = m.id;
            pair.second = m;
            if (!ZelUnordered_ZelString__ZelPortalRoomMemberInsert(&pm->members, &pair).inserted)
                ZEL_LOG_WARNING(Cat(), kFile, "Member %s could not be kept", ZelStringCStr(&m.id));
            DumpMembers(pm);
        }
    }
    RoomMemberTraits::Destroy(&m);
}

// Feeds a router Notify into the conference tables and enters the participants that it adds.
// Remove and Change entries are logged but do not touch the members; here a member goes when a
// participant list no longer names it or a roster change lists it as left. From a successful
// decode on, each way out has to destroy notify.
void ConfDataReceived(ZelPortalMembership *pm, const char *source, const char *payload)
{
    if (source != nullptr) {
        // Conference data comes from the router alone.
        ZEL_LOG_WARNING(Cat(), kFile, "Invalid ConfData sourceParticipantId, ignoring.");
        return;
    }
    ZEL_LOG_DEBUG(Cat(), kFile, "ConfData: %s", payload);
    ZelCsConfDataParserMessage *notify = ZelCsConfDataDecodeFromXml(payload, std::strlen(payload));
    if (notify == nullptr) {
        ZEL_LOG_WARNING(Cat(), kFile, "Invalid ConfData message received, ignoring.");
        return;
    }
    // Type 2 is Notify, the one kind that the tables take here.
    if (ZelCsConfDataMessageGetType(notify) != 2) {
        ZEL_LOG_WARNING(Cat(), kFile, "ConfData message received was not a Notify, ignoring.");
        ZelCsConfDataParserMessageDestroy(notify);
        return;
    }
    // Receives the changes that the tables derive from the notify; the participant list read below
    // comes from this message, not from notify itself.
    ZelCsConfDataParserMessage result;
    if (ZelCsConfDataMessageConstruct(&result, 0, ZelCsConfDataParserMessageTypes(2)) == nullptr) {
        ZEL_LOG_WARNING(Cat(), kFile, "ConfDataMessageConstruct failed, ignoring Notify.");
        ZelCsConfDataParserMessageDestroy(notify);
        return;
    }
    // Held from the update of the tables to the last AddMember, since confData and members are
    // both guarded by it and the members must follow the tables in the same order as the notifies.
    ZelMutexLock(&pm->mutex);
    ZelBool changed = false;
    if (!ZelCsConfDataRecvdNotify(&pm->confData, notify, nullptr, nullptr, &result, &changed)) {
        ZEL_LOG_WARNING(Cat(), kFile, "ConfDataRecvdNotify failed, ignoring Notify.");
    } else {
        ZEL_LOG_INFO(Cat(), kFile, "Update notification processed.");
        const ZelVector_ZelCsConfDataParserParticipantType *list = nullptr;
        // A notify that altered nothing has no list to read, and that is no error, so it passes
        // without the warning below.
        if (!changed) {
        } else if (!ZelCsConfDataMessageGetParticipantTable(&result, &list) || list == nullptr) {
            ZEL_LOG_WARNING(Cat(), kFile, "Update list missing, ignoring.");
        } else {
            const ZelSizeT n = ZelCsConfDataMessageParticipantListGetSize(list);
            for (ZelSizeT i = 0; i < n; ++i) {
                ZelCsConfDataParserItemType type{};
                // Set anew for each entry, so a field that an entry lacks reads as null and not as
                // the value of the entry before.
                const ZelString *altId = nullptr, *endpointId = nullptr, *userId = nullptr, *uri = nullptr;
                const ZelCsConfDataParticipantType *clientType = nullptr;
                const ZelCsConfDataParticipantRole *clearance = nullptr;
                const ZelCsConfDataParticipantJob *job = nullptr;
                const ZelBool *video = nullptr, *audio = nullptr, *share = nullptr;
                if (!ZelCsConfDataMessageParticipantListGetInfo(list, i, &type, &altId, &endpointId, &userId, &clientType, &clearance,
                                                                &job, &video, &audio, &share, &uri)) {
                    // Ends the loop, but the members entered from earlier entries stay.
                    ZEL_LOG_WARNING(Cat(), kFile, "ZelCsConfDataMessageParticipantListGetInfo failed.");
                    break;
                }
                ZEL_LOG_DEBUG(Cat(), kFile,
                              "#%lu: type=%s, altId=%s, endpointId=%s, userId=%s, clientType=%s, clearance=%s, job=%s, "
                              "videoBlocked=%s, audioBlocked=%s, shareBlocked=%s",
                              static_cast<unsigned long>(i), ItemTypeName(type), altId != nullptr ? ZelStringCStr(altId) : "",
                              endpointId != nullptr ? ZelStringCStr(endpointId) : "NULL",
                              userId != nullptr ? ZelStringCStr(userId) : "NULL",
                              clientType != nullptr ? ZelCsConfDataParticipantTypeGetName(*clientType) : "NULL",
                              clearance != nullptr ? ZelCsConfDataParticipantRoleGetName(*clearance) : "NULL",
                              job != nullptr ? ZelCsConfDataParticipantJobGetName(*job) : "NULL", Flag(video), Flag(audio), Flag(share));
                // The tables write an absent user id as an empty one: neither names a participant.
                if (type == 0 && userId != nullptr && ZelStringLength(userId) != 0) AddMember(pm, userId, uri);
            }
        }
    }
    ZelMutexUnlock(&pm->mutex);
    // Only after the loop, because list and the entries' strings were handed out as pointers from
    // result.
    ZelCsConfDataParserMessageDestruct(&result);
    ZelCsConfDataParserMessageDestroy(notify);
}

// Decodes a conference message and acts on its kind. Text alone goes further; the other kinds end
// in a log line.
void ConfMsgReceived(ZelPortalMembership *pm, const char *source, const char *payload)
{
    // A name for the log only. The text handler gets the unchanged source, so it can still tell a
    // message without a sender from one with a participant's URI.
    const char *sender = source != nullptr ? source : "TesmoRouter";
    ZelCsConfMsgParserMessage *message = ZelCsConfMsgDecodeFromXml(payload, std::strlen(payload));
    if (message == nullptr) {
        ZEL_LOG_WARNING(Cat(), kFile, "ConfClientConfMsgRecvd: Invalid ConfMsg message received, ignoring.");
        return;
    }
    const ZelUint kind = ZelCsConfMsgGetKind(message);
    switch (kind) {
    case 0: ZEL_LOG_WARNING(Cat(), kFile, "ConfClientConfMsgRecvd: Empty ConfMsg received from %s, ignoring.", sender); break;
    case 1: ZEL_LOG_INFO(Cat(), kFile, "ConfClientConfMsgRecvd: Camera Control ConfMsg received from %s.", sender); break;
    case 2: ZEL_LOG_INFO(Cat(), kFile, "ConfClientConfMsgRecvd: VISCA Camera Control ConfMsg received from %s.", sender); break;
    case 3:
        ZEL_LOG_INFO(Cat(), kFile, "ConfClientConfMsgRecvd: Text ConfMsg received from %s.", sender);
        (void)ZelPortalMembershipConfMsgRecvdText_(pm, source, message);
        break;
    case 4: ZEL_LOG_INFO(Cat(), kFile, "ConfClientConfMsgRecvd: BlockMedia ConfMsg received from %s, ignoring.", sender); break;
    case 5: ZEL_LOG_INFO(Cat(), kFile, "ConfClientConfMsgRecvd: MediaOff ConfMsg received from %s.", sender); break;
    case 6: ZEL_LOG_INFO(Cat(), kFile, "ConfClientConfMsgRecvd: Other ConfMsg received from %s, ignoring.", sender); break;
    default:
        ZEL_LOG_WARNING(Cat(), kFile, "ConfClientConfMsgRecvd: Unknown ConfMsg type (%d) received from %s, ignoring.", static_cast<int>(kind),
                        sender);
        break;
    }
    // The text handler borrows the message, so it is destroyed here once, after the switch, for
    // every kind.
    ZelCsConfMsgParserMessageDestroy(message);
}

// The room listener (read under the mutex), or NULL.
ZelRoomMembershipListener *RoomListenerOf(ZelPortalMembership *pm)
{
    ZelMutexLock(&pm->mutex);
    ZelRoomMembershipListener *l = pm->roomListener;
    ZelMutexUnlock(&pm->mutex);
    return l;
}

// The occupant of a roster entry: the member whose URI is the entry's id (NULL without one),
// named by the entry's display text (its id when empty); a member without a name takes it.
// Called under the mutex.
bool OccupantOfEntry(ZelPortalMembership *pm, const std::string &entryId, const std::string &displayText, ZelVector_ZelOccupant *out)
{
    ZelPortalRoomMember *m = MemberByUri(&pm->members, entryId.c_str());
    // An entry without a member is skipped and counts as success; false would stop the caller's
    // loop and lose the entries that follow.
    if (m == nullptr) return true;
    const std::string text = displayText.empty() ? entryId : displayText;
    // Naming the member here also marks it as known: a full participant list that arrives later
    // reports it as updated, not as joined. A name already kept is not replaced, though the
    // occupant carries the entry's current text.
    if (ZelStringLength(&m->name) == 0) (void)ZelStringAssignCStr(&m->name, text.c_str());
    ZelOccupant o;
    if (ZelOccupantConstruct(&o, ZelStringCStr(&m->id), pm->allocator) == nullptr) return false;
    // The chain constructs userId and contact and raises each flag only after its field was built,
    // so at the destruct below o never claims a field that does not exist.
    const bool ok = ZelStringAssignCStr(&o.displayName, text.c_str()) != nullptr &&
                    ZelStringConstructCStr(&o.userId, entryId.c_str(), pm->allocator) != nullptr && (o.hasUserId = true) &&
                    ZelContactConstruct(&o.contact, &m->id, pm->allocator) != nullptr && (o.hasContact = true) &&
                    ZelStringAssignCStr(&o.contact.name, text.c_str()) != nullptr && ZelVector_ZelOccupantPushBack(out, &o);
    ZelOccupantDestruct(&o);
    return ok;
}

// Re-keys a roster entry by its member's key; the member (NULL: none).
ZelPortalRoomMember *RekeyEntry(ZelPortalMembership *pm, ZelString *id)
{
    ZelPortalRoomMember *m = MemberByUri(&pm->members, ZelStringCStr(id));
    if (m != nullptr) (void)ZelStringAssign(id, &m->id);
    return m;
}

// The same for a member-information entry, whose sources become the member's.
ZelPortalRoomMember *RekeyInfo(ZelPortalMembership *pm, ZelMemberInfo *entry)
{
    ZelPortalRoomMember *m = RekeyEntry(pm, &entry->id);
    // The sources are replaced as a whole, not merged. If that fails the entry still keeps its new
    // key and the member is still returned.
    if (m != nullptr && ZelVector_ZelSourceAssign(&m->sources, &entry->sources) == nullptr)
        ZEL_LOG_WARNING(Cat(), kFile, "The sources of %s could not be kept", ZelStringCStr(&m->id));
    return m;
}

} // namespace

extern "C" {

const char kZelPortalPrivatePrefix[] = "SpecialMessage::msgClass:MSGCLASS_HUNTER:msgType:MSGTYPE_PRIVATE:msgExtraData:";
// A changed prefix without a changed kPrefixLength would make ZelPortalMembershipSplitPrivate_ cut
// the key at the wrong character; this stops the build instead.
static_assert(sizeof kZelPortalPrivatePrefix - 1 == kPrefixLength, "the private prefix is 78 characters");

// The name part lies between the first and the last ':', the user part after the last.
// "acme:Ann:42" gives "User_42" and "Ann"; "acme:Bob:0" gives "Guest_Bob" and "Bob"; "a:b:c:7"
// gives "User_7" and "b:c". With a single ':' both parts are what follows it. With none, the whole
// id is the name and the URI stands in for the user part. A null `name` is allowed.
ZelBool ZelPortalMembershipParticipantKey_(const char *userId, const char *participantUri, ZelString *key, ZelString *name)
{
    const std::string u = userId != nullptr ? userId : "";
    const std::size_t first = u.find(':'), last = u.rfind(':');
    std::string namePart;
    if (first == std::string::npos) namePart = u;
    else if (first == last) namePart = u.substr(first + 1);
    else namePart = u.substr(first + 1, last - first - 1);
    const std::string userPart = last != std::string::npos ? u.substr(last + 1) : std::string(participantUri != nullptr ? participantUri : "");
    const std::string k = userPart == "0" ? "Guest_" + namePart : "User_" + userPart;
    return ZelStringAssignCStrLen(key, k.data(), ZelUint(k.size())) != nullptr &&
           (name == nullptr || ZelStringAssignCStrLen(name, namePart.data(), ZelUint(namePart.size())) != nullptr);
}

ZelBool ZelPortalMembershipSplitPrivate_(const char *text, ZelString *key, ZelString *body)
{
    const std::string t = text != nullptr ? text : "";
    // The text must be longer than the prefix, so the bare prefix with nothing after it counts as
    // public.
    const bool isPrivate = t.size() > kPrefixLength && t.compare(0, kPrefixLength, kZelPortalPrivatePrefix) == 0;
    if (!isPrivate) {
        (void)ZelStringAssignCStr(key, "");
        (void)ZelStringAssignCStrLen(body, t.data(), ZelUint(t.size()));
        return false;
    }
    // The key runs to the next ':' or to the end of the text. After the prefix,
    // "User_42:messageBody:hi" has its ':' at 85, so k is "User_42" (7 characters) and rest is
    // ":messageBody:hi", from which the 13 characters of the mark are cut to leave "hi".
    const std::size_t end = t.find(':', kPrefixLength);
    const std::string k = t.substr(kPrefixLength, end == std::string::npos ? std::string::npos : end - kPrefixLength);
    std::string rest = t.substr(kPrefixLength + k.size());
    if (rest.size() > kBodyMarkLength && rest.compare(0, kBodyMarkLength, kBodyMark) == 0) rest = rest.substr(kBodyMarkLength);
    return ZelStringAssignCStrLen(key, k.data(), ZelUint(k.size())) != nullptr &&
           ZelStringAssignCStrLen(body, rest.data(), ZelUint(rest.size())) != nullptr;
}

// Sorts by type name without regard to case. Other types, and calls without a type or payload, are
// dropped silently.
void ZelPortalMembershipGenericData_(ZelPortalMembership *pm, const char *source, const char *type, const char *payload)
{
    if (type == nullptr || payload == nullptr) return;
    if (strcasecmp(type, "ConfData") == 0) ConfDataReceived(pm, source, payload);
    else if (strcasecmp(type, "ConfMsg") == 0) ConfMsgReceived(pm, source, payload);
}

// Builds a chat message under the sender's key and hands it to the room listener. It serves
// received messages and also the sender's own private ones from ZelPortalMembershipSendMessage_.
// True means that the message was built, even if no listener was there to take it.
ZelBool ZelPortalMembershipConfMsgRecvdText_(ZelPortalMembership *pm, const char *sender, const ZelCsConfMsgParserMessage *message)
{
    const ZelString *text = nullptr;
    ZelBool broadcast = false;
    if (!ZelCsConfMsgGetText(message, &text, &broadcast) || text == nullptr) {
        ZEL_LOG_WARNING(Cat(), kFile, "ConfClientConfMsgRecvdText: Invalid Text message received from %s, ignoring.",
                        sender != nullptr ? sender : "TesmoRouter");
        return false;
    }
    ZEL_LOG_INFO(Cat(), kFile, "ConfClientConfMsgRecvdText: Received Text message from %s.", sender != nullptr ? sender : "TesmoRouter");
    // Without a sender there is no member to show the message under, so it ends after the log
    // line.
    if (sender == nullptr) return false;
    ZelMutexLock(&pm->mutex);
    const bool fromSelf = std::strcmp(ZelStringCStr(&pm->participantUri), sender) == 0;
    ZelPortalRoomMember *m = MemberByUri(&pm->members, sender);
    // Copied while the mutex is held, because m may be erased as soon as it is released. After the
    // unlock m is compared with null but not followed.
    const std::string id = m != nullptr ? Text(&m->id) : "", name = m != nullptr ? Text(&m->name) : "";
    ZelMutexUnlock(&pm->mutex);
    if (m == nullptr) return false; // not a participant of this room
    // The wire carries the plain body and a broadcast flag; the private form is rebuilt here with
    // the sender's key. "hi" sent privately by User_42 becomes the prefix, then
    // "User_42:messageBody:hi", which ZelPortalMembershipSplitPrivate_ takes apart again.
    const std::string body = broadcast ? Text(text) : std::string(kZelPortalPrivatePrefix) + id + kBodyMark + Text(text);
    ZelString contactId;
    if (ZelStringConstructCStr(&contactId, id.c_str(), pm->allocator) == nullptr) return false;
    ZelContact contact;
    // The contact is optional: if it cannot be built, the message goes out with a null one.
    const bool haveContact = ZelContactConstruct(&contact, &contactId, pm->allocator) != nullptr;
    ZelStringDestruct(&contactId);
    if (haveContact) (void)ZelStringAssignCStr(&contact.name, name.c_str());
    ZelChatMessage chat;
    const bool built = ZelChatMessageConstruct(&chat, id.c_str(), id.c_str(), fromSelf, name.c_str(), haveContact ? &contact : nullptr,
                                               ZEL_CHATMESSAGESENDERTYPE_User, body.c_str(), ZEL_CHATMESSAGETYPE_Chat, nullptr,
                                               pm->allocator) != nullptr;
    if (haveContact) ZelContactDestruct(&contact);
    if (!built) return false;
    ZelMutexLock(&pm->mutex);
    ZelRoomMembershipListener *l = pm->roomListener;
    ZelMutexUnlock(&pm->mutex);
    if (l != nullptr && (*l)->MessageReceived != nullptr) {
        // The listener has to be given a place for its answer; the value is not read afterwards.
        ZelBool acknowledge = false;
        (*l)->MessageReceived(l, &pm->iface, &chat, true, &acknowledge);
    }
    ZelSharedPtrDestruct(&chat);
    return true;
}

// Sends a text to everyone, or, in the private form, to the member whose key it names. The prefix
// and key are stripped before sending: the recipient is expressed by the target URI and the
// cleared broadcast flag. The result tells whether the client member took the data, not whether
// the private echo was shown.
ZelBool ZelPortalMembershipSendMessage_(ZelRoomMembership *handle, const ZelString *text)
{
    ZelPortalMembership *pm = ZelPortalMembershipFromHandle(handle);
    if (text == nullptr) return false;
    ZelMutexLock(&pm->mutex);
    ZelConfMembership *member = pm->member;
    // Taken under the mutex, so the member outlives the unlock even if the conference ends
    // meanwhile. The unref at the end balances it.
    if (member != nullptr) ZelConfMembershipRetain(member);
    // Advanced under the mutex, so two threads sending at once get different numbers. A call that
    // finds no conference member uses up a number too.
    const ZelUint sequence = pm->messageSequence++;
    ZelString key, body;
    ZelStringConstructDefault(&key, pm->allocator);
    ZelStringConstructDefault(&body, pm->allocator);
    const bool isPrivate = ZelPortalMembershipSplitPrivate_(ZelStringCStr(text), &key, &body);
    // The split worked on the C string; a public message goes out as the caller's own string
    // instead.
    if (!isPrivate) (void)ZelStringAssign(&body, text);
    std::string recipient;
    if (isPrivate) {
        // The private form names a member key such as "User_42", but the conference addresses
        // people by URI, so the key is looked up here while the map is guarded.
        auto it = ZelUnordered_ZelString__ZelPortalRoomMemberFind(&pm->members, &key);
        if (!AtEnd(&pm->members, it)) recipient = Text(&ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->second.uri);
    }
    const std::string self = Text(&pm->participantUri);
    ZelMutexUnlock(&pm->mutex);
    ZelStringDestruct(&key);
    ZelBool sent = false;
    // No reference was taken in this case, and key is already gone, so body is all that is left to
    // free.
    if (member == nullptr) {
        ZelStringDestruct(&body);
        return false;
    }
    ZelCsConfMsgParserMessage message;
    if (ZelCsConfMsgConstructText(&message, sequence, &body, !isPrivate) == nullptr) {
        ZEL_LOG_ERROR(Cat(), kFile, "ZelCsConfMsgConstruct failed");
    } else {
        ZelString xml;
        if (ZelCsConfMsgEncodeToXml(&xml, &message) == nullptr) {
            ZEL_LOG_ERROR(Cat(), kFile, "ZelCsConfMsgEncodeToXml failed");
        } else {
            ZelCncpClientMember *cncp = ZelCncpConfMembershipGetMember(member);
            // A null target sends to the whole conference, a URI to one participant.
            sent = cncp != nullptr &&
                   ZelCncpClientMemberSendGenericData(cncp, self.c_str(), isPrivate ? recipient.c_str() : nullptr, "ConfMsg", ZelStringCStr(&xml));
            ZelStringDestruct(&xml);
            // The room shows the sender's own private message.
            if (isPrivate) (void)ZelPortalMembershipConfMsgRecvdText_(pm, self.c_str(), &message);
        }
        ZelCsConfMsgParserMessageDestruct(&message);
    }
    ZelStringDestruct(&body);
    ZelConfMembershipUnref(member);
    return sent;
}

// Lists the members as occupants, keyed by member key with the URI as user id. Entries already in
// out stay, and a failure leaves those appended before it.
ZelBool ZelPortalMembershipAppendOccupants_(ZelPortalMembership *pm, ZelVector_ZelOccupant *out)
{
    ZelMutexLock(&pm->mutex);
    ZelPortalService *service = pm->service;
    ZelMutexUnlock(&pm->mutex);
    ZelPortalEntity me;
    // The local user's key, built in the same "User_" form as the members' keys so that the two
    // can be compared. It stays empty without a service or when the entity cannot be copied, and
    // then no occupant is marked local.
    std::string own;
    if (service != nullptr && ZelPortalEntityConstructDefault(&me, pm->allocator) != nullptr) {
        if (ZelPortalSessionCopyMyEntity_(ZelPortalServiceGetSession_(service), &me) == 1) own = "User_" + Text(&me.id);
        ZelPortalEntityDestruct(&me);
    }
    bool ok = true;
    ZelMutexLock(&pm->mutex);
    FindMember(&pm->members, [&](ZelPortalRoomMember *m) {
        ZelOccupant o;
        // The expression sets ok to false and answers true, which makes FindMember stop.
        if (ZelOccupantConstruct(&o, ZelStringCStr(&m->id), pm->allocator) == nullptr) return !(ok = false);
        ok = ZelStringAssign(&o.displayName, &m->name) != nullptr &&
             ZelStringConstructCopy(&o.userId, &m->uri) != nullptr && (o.hasUserId = true) &&
             ZelContactConstruct(&o.contact, &m->id, pm->allocator) != nullptr && (o.hasContact = true) &&
             ZelStringAssign(&o.contact.name, &m->name) != nullptr;
        o.isLocal = !own.empty() && own == Text(&m->id);
        ok = ok && ZelVector_ZelOccupantPushBack(out, &o);
        ZelOccupantDestruct(&o);
        // Stops the walk at the first failure and otherwise goes on to the next member.
        return !ok;
    });
    ZelMutexUnlock(&pm->mutex);
    return ok;
}

// Compares a full list with the members known so far and sorts them into joined, updated and left.
// Conference data enters a member without a name; the first list that names it reports it as
// joined and names it, and the next reports it as updated. If memory runs out, the listener still
// hears what was gathered up to then.
void ZelPortalMembershipParticipantList_(ZelPortalMembership *pm, const ZelVector_ZelMemberInfo *list)
{
    if (list == nullptr) return;
    ZelVector_ZelOccupant current, joined, updated, left;
    ZelVector_ZelOccupantConstruct(&current, pm->allocator);
    ZelVector_ZelOccupantConstruct(&joined, pm->allocator);
    ZelVector_ZelOccupantConstruct(&updated, pm->allocator);
    ZelVector_ZelOccupantConstruct(&left, pm->allocator);
    ZelVector_ZelMemberInfo copy;
    ZelVector_ZelMemberInfoConstruct(&copy, pm->allocator);
    // Runs before the lock, since it asks the portal session for the local user and takes the
    // mutex itself. The members may change in between, which is why they are looked up again
    // below.
    bool ok = ZelPortalMembershipAppendOccupants_(pm, &current);
    ZelMutexLock(&pm->mutex);
    const std::string self = Text(&pm->participantUri);
    // Each occupant of the current list that an entry names is joined or updated; the others left.
    const ZelSizeT n = ZelVector_ZelOccupantSize(&current);
    // One mark per occupant. It keeps an occupant from being matched twice, so a list that repeats
    // an id does not report the same person twice, and what is still unmarked at the end has left.
    std::vector<bool> named(n, false);
    for (const ZelMemberInfo *e = list->begin; ok && e != list->end; ++e) {
        const std::string id = Text(&e->id);
        // n stands for no match, as valid indexes end at n - 1.
        ZelSizeT match = n;
        for (ZelSizeT i = 0; i < n; ++i) {
            if (named[i]) continue;
            ZelOccupant *o = ZelVector_ZelOccupantAt(&current, i);
            const std::string uri = o->hasUserId ? Text(&o->userId) : "";
            // Decided by URI here, which replaces the mark derived from the portal key for each
            // occupant examined.
            o->isLocal = uri == self;
            if (uri == id) {
                match = i;
                break;
            }
        }
        // The list may name someone whom conference data has not yet entered. That entry yields no
        // occupant, but it is still passed on in the member information below.
        if (match == n) continue;
        named[match] = true;
        ZelOccupant *o = ZelVector_ZelOccupantAt(&current, match);
        // The occupant's name is the member key it was constructed with, so this finds the member
        // behind it.
        auto it = ZelUnordered_ZelString__ZelPortalRoomMemberFind(&pm->members, &o->name);
        ZelPortalRoomMember *m = AtEnd(&pm->members, it) ? nullptr : &ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->second;
        if (m != nullptr && ZelStringLength(&m->name) != 0) {
            ok = ZelVector_ZelOccupantPushBack(&updated, o);
        } else {
            // Both the member and the occupant take the name: the member so that the next list
            // counts it as updated, the occupant because its copy was made while the name was
            // still empty.
            const std::string name = ZelStringLength(&e->displayText) != 0 ? Text(&e->displayText) : id;
            if (m != nullptr) (void)ZelStringAssignCStr(&m->name, name.c_str());
            (void)ZelStringAssignCStr(&o->displayName, name.c_str());
            if (o->hasContact) (void)ZelStringAssignCStr(&o->contact.name, name.c_str());
            ok = ZelVector_ZelOccupantPushBack(&joined, o);
        }
    }
    // Whoever the list no longer names has left.
    for (ZelSizeT i = 0; ok && i < n; ++i) {
        if (named[i]) continue;
        const ZelOccupant *o = ZelVector_ZelOccupantAt(&current, i);
        // The occupant is stored before the member is erased; it is a separate copy, so the
        // listener can still be told who left.
        ok = ZelVector_ZelOccupantPushBack(&left, o);
        ZelUnordered_ZelString__ZelPortalRoomMemberEraseKey(&pm->members, &o->name);
    }
    for (const ZelMemberInfo *e = list->begin; ok && e != list->end; ++e) {
        ZelMemberInfo c;
        if (ZelMemberInfoConstructCopy(&c, e) == nullptr) {
            ok = false;
            break;
        }
        // Must come before RekeyInfo: that call turns the id from a URI into a key such as
        // "User_42", which would never equal self.
        c.isLocal = Text(&c.id) == self;
        (void)RekeyInfo(pm, &c);
        ok = ZelVector_ZelMemberInfoPushBack(&copy, &c);
        ZelMemberInfoDestruct(&c);
    }
    if (ok) DumpMembers(pm);
    ZelMutexUnlock(&pm->mutex);
    if (!ok) ZEL_LOG_WARNING(Cat(), kFile, "The participant list could not be read whole");
    if (ZelRoomMembershipListener *l = RoomListenerOf(pm)) {
        if ((*l)->OccupantsChanged != nullptr) (*l)->OccupantsChanged(l, &pm->iface, &joined, &updated, &left);
        if ((*l)->ConferenceMemberInfo != nullptr) (*l)->ConferenceMemberInfo(l, &pm->iface, &copy, nullptr, nullptr);
    }
    ZelVector_ZelMemberInfoDestruct(&copy);
    ZelVector_ZelOccupantDestruct(&left);
    ZelVector_ZelOccupantDestruct(&updated);
    ZelVector_ZelOccupantDestruct(&joined);
    ZelVector_ZelOccupantDestruct(&current);
}

// Applies a change to the roster in two passes under one lock, first the occupants and then the
// re-keyed member information, and tells the listener after the unlock. Changes that arrive in any
// state but JOINED are dropped. Null lists count as empty.
void ZelPortalMembershipParticipantChanges_(ZelPortalMembership *pm, const ZelVector_ZelMemberInfo *joinedIn,
                                            const ZelVector_ZelMemberInfo *updatedIn, const ZelVector_ZelString *leftIn)
{
    if (ZelPortalMembershipGetState_(pm) != ZEL_PORTALMEMBERSHIPSTATE_JOINED) return;
    ZelVector_ZelOccupant joined, updated, left;
    ZelVector_ZelOccupantConstruct(&joined, pm->allocator);
    ZelVector_ZelOccupantConstruct(&updated, pm->allocator);
    ZelVector_ZelOccupantConstruct(&left, pm->allocator);
    ZelVector_ZelMemberInfo j, u;
    ZelVector_ZelMemberInfoConstruct(&j, pm->allocator);
    ZelVector_ZelMemberInfoConstruct(&u, pm->allocator);
    ZelVector_ZelString r, probes;
    ZelStringVectorConstruct(&r, pm->allocator);
    ZelStringVectorConstruct(&probes, pm->allocator);
    bool ok = true;
    ZelMutexLock(&pm->mutex);
    for (const ZelVector_ZelMemberInfo *in : {joinedIn, updatedIn}) {
        if (in == nullptr) continue;
        for (const ZelMemberInfo *e = in->begin; ok && e != in->end; ++e)
            ok = OccupantOfEntry(pm, Text(&e->id), Text(&e->displayText), in == joinedIn ? &joined : &updated);
    }
    // Those who left must be resolved before the erase further down, as their occupants are built
    // from the members that it removes.
    if (leftIn != nullptr)
        for (const ZelString *id = leftIn->begin; ok && id != leftIn->end; ++id) ok = OccupantOfEntry(pm, Text(id), "", &left);
    for (const ZelVector_ZelMemberInfo *in : {joinedIn, updatedIn}) {
        if (in == nullptr) continue;
        for (const ZelMemberInfo *e = in->begin; ok && e != in->end; ++e) {
            ZelMemberInfo c;
            if (ZelMemberInfoConstructCopy(&c, e) == nullptr) {
                ok = false;
                break;
            }
            ZelPortalRoomMember *m = RekeyInfo(pm, &c);
            // Collected for joined entries alone and kept for later, since the lecture-mode probes
            // run after the mutex is released and the listener has been told.
            if (m != nullptr && in == joinedIn && ZelStringLength(&m->participantId) != 0)
                ok = ZelStringVectorPushBack(&probes, &m->participantId);
            ok = ok && ZelVector_ZelMemberInfoPushBack(in == joinedIn ? &j : &u, &c);
            ZelMemberInfoDestruct(&c);
        }
    }
    if (leftIn != nullptr) {
        for (const ZelString *id = leftIn->begin; ok && id != leftIn->end; ++id) {
            ZelString key;
            if (ZelStringConstructCopy(&key, id) == nullptr) {
                ok = false;
                break;
            }
            // RekeyEntry has turned key from the URI into the map's key, which is what the erase
            // needs. Without a member, key keeps the original id and is reported in that form.
            if (RekeyEntry(pm, &key) != nullptr) ZelUnordered_ZelString__ZelPortalRoomMemberEraseKey(&pm->members, &key);
            ok = ZelStringVectorPushBack(&r, &key);
            ZelStringDestruct(&key);
        }
    }
    ZelMutexUnlock(&pm->mutex);
    if (!ok) ZEL_LOG_WARNING(Cat(), kFile, "The participant changes could not be read whole");
    if (ZelRoomMembershipListener *l = RoomListenerOf(pm)) {
        if ((*l)->OccupantsChanged != nullptr) (*l)->OccupantsChanged(l, &pm->iface, &joined, &updated, &left);
        if ((*l)->ConferenceMemberInfo != nullptr) (*l)->ConferenceMemberInfo(l, &pm->iface, &j, &u, &r);
    }
    // Who joined the user's own room: their marks from the lecture-mode list.
    for (const ZelString *p = probes.begin; p != probes.end; ++p) ZelPortalMembershipProbeLectureMode_(pm, p);
    ZelStringVectorDestruct(&probes);
    ZelStringVectorDestruct(&r);
    ZelVector_ZelMemberInfoDestruct(&u);
    ZelVector_ZelMemberInfoDestruct(&j);
    ZelVector_ZelOccupantDestruct(&left);
    ZelVector_ZelOccupantDestruct(&updated);
    ZelVector_ZelOccupantDestruct(&joined);
}

// Translates the selected URIs to member keys, keeping their order; an id without a member is
// passed on unchanged. If a copy fails the room is told nothing, rather than a shortened
// selection.
void ZelPortalMembershipSelectedParticipants_(ZelPortalMembership *pm, const ZelString *first, ZelSizeT count)
{
    ZelVector_ZelString ids;
    ZelStringVectorConstruct(&ids, pm->allocator);
    bool ok = true;
    // A null `first` is a valid empty selection: the loop is skipped, ok stays true and the
    // listener is told of zero participants, whatever count says.
    if (first != nullptr) {
        ZelMutexLock(&pm->mutex);
        for (ZelSizeT i = 0; ok && i < count; ++i) {
            ZelString id;
            if (ZelStringConstructCopy(&id, &first[i]) == nullptr) {
                ok = false;
                break;
            }
            (void)RekeyEntry(pm, &id);
            ok = ZelStringVectorPushBack(&ids, &id);
            ZelStringDestruct(&id);
        }
        ZelMutexUnlock(&pm->mutex);
    }
    if (ok) {
        if (ZelRoomMembershipListener *l = RoomListenerOf(pm)) {
            if ((*l)->SelectedParticipantsChanged != nullptr) {
                // This count travels in the listener's last argument as an integer cast to a
                // pointer: three ids arrive as the value 3. The receiver has to cast it back and
                // must not follow it. With zero ids the first pointer is null.
                const ZelSizeT n = first != nullptr ? ZelStringVectorSize(&ids) : 0;
                (*l)->SelectedParticipantsChanged(l, &pm->iface, n != 0 ? ids.begin : nullptr,
                                                  reinterpret_cast<const void *>(static_cast<std::uintptr_t>(n)));
            }
        }
    }
    ZelStringVectorDestruct(&ids);
}

} // extern "C"
