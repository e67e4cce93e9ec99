// A portal room's properties and their one change the portal carries out: the room's audio and
// video profile, done with the portal's moderation commands (everyone's audio or video, then
// single participants), only for the room's owner; and the conference manager's media control
// of the local user, which changes the user's own profile entry.
#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "Portal/PlugIn/ZelPortalMembership.h"
#include "Portal/ZelPortalSessionEntryPoints.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelUnorderedImpl.h"

namespace {

constexpr const char *kFile = "Portal/PlugIn/ZelPortalMembership";

ZelInt Cat() { return ZelPortalSessionGetLogCategory(); }

// A null pointer reads as an empty string, so ids can be compared without a check first. The
// result is a copy by length, so it stays usable after the mutex is given up or the source string
// is destructed.
std::string Text(const ZelString *s) { return s != nullptr ? std::string(ZelStringCStr(s), ZelStringLength(s)) : std::string(); }

// "User_" and the logged-in user's entity id, or empty when the session knows no own entity.
std::string OwnKey(ZelPortalSession *session, ZelAllocator *allocator, std::string *id = nullptr)
{
    ZelPortalEntity me;
    std::string key;
    if (session != nullptr && ZelPortalEntityConstructDefault(&me, allocator) != nullptr) {
        // Anything but 1 leaves both the key and `*id` as they were. Callers pass in an empty
        // string, so an empty id afterwards means that the user is unknown.
        if (ZelPortalSessionCopyMyEntity_(session, &me) == 1) {
            key = "User_" + Text(&me.id);
            if (id != nullptr) *id = Text(&me.id);
        }
        ZelPortalEntityDestruct(&me);
    }
    return key;
}

// The mutex covers just the read of the service pointer; the session is asked for after the
// unlock. A membership without a service gives null, which callers must check before they use the
// session.
ZelPortalSession *SessionOf(ZelPortalMembership *pm)
{
    ZelMutexLock(&pm->mutex);
    ZelPortalService *service = pm->service;
    ZelMutexUnlock(&pm->mutex);
    return service != nullptr ? ZelPortalServiceGetSession_(service) : nullptr;
}

// The stored SetProperties completion with a moderation command's mapped result.
void Complete(ZelPortalMembership *pm, ZelInt result)
{
    // The callback and its data are read as a pair under the mutex but called after the unlock, so
    // a callback that enters this membership again does not meet a held lock. The pair stays
    // stored, so each command's result reaches it: one command to everyone and two to participants
    // can mean three calls.
    ZelMutexLock(&pm->mutex);
    ZelRoomMembershipResultCallback cb = pm->setPropertiesCallback;
    void *data = pm->setPropertiesData;
    ZelMutexUnlock(&pm->mutex);
    if (cb != nullptr) cb(ZelPortalMembershipMapModerationResult_(result), data);
}

// The membership a command of the room key was for (a reference), or NULL.
ZelPortalMembership *Find(void *service, const ZelString *roomKey)
{
    // Either argument being null gives null, so a result handler needs one check before it
    // returns. A non-null result has to be matched by ZelPortalMembershipRelease on every path.
    return service != nullptr && roomKey != nullptr ? ZelPortalServiceFindMembership(static_cast<ZelPortalService *>(service), roomKey)
                                                    : nullptr;
}

// Everyone's audio or video: every member's flag of that medium follows the command, whatever
// the portal answered; then the completion hears the result.
void AllResult(void *payload, ZelInt result, void *service, bool audio)
{
    const auto *p = static_cast<const ZelPortalSessionServerMutePayload *>(payload);
    ZelPortalMembership *pm = p != nullptr ? Find(service, &p->conferenceId) : nullptr;
    if (pm == nullptr) return;
    ZelMutexLock(&pm->mutex);
    for (auto it = ZelUnordered_ZelString__ZelPortalRoomMemberBegin(&pm->members);
         it.node != ZelUnordered_ZelString__ZelPortalRoomMemberEnd(&pm->members).node;
         it = ZelUnorderedMapIteratorNext(ZelString, ZelPortalRoomMember)(&it)) {
        // This is a reference into the map, so the assignment below changes the stored member and
        // has to happen while the mutex is held.
        ZelPortalRoomMember &m = ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->second;
        (audio ? m.audioMuted : m.videoMuted) = p->muteState != 0;
    }
    // Complete takes the mutex itself and runs the caller's callback, so the lock is given up
    // first. The release comes after it because Complete still reads the membership.
    ZelMutexUnlock(&pm->mutex);
    Complete(pm, result);
    ZelPortalMembershipRelease(pm);
}
void AudioAllResult(ZelPortalSession *, void *payload, ZelInt result, void *service) { AllResult(payload, result, service, true); }
void VideoAllResult(ZelPortalSession *, void *payload, ZelInt result, void *service) { AllResult(payload, result, service, false); }

// Passes a single participant's result on and leaves the member's mark alone. A mark that
// CommandEach set when it sent a mute therefore stays, whatever the portal answers.
void OneResult(ZelPortalSession *, void *payload, ZelInt result, void *service)
{
    const auto *p = static_cast<const ZelPortalSessionParticipantMediaPayload *>(payload);
    ZelPortalMembership *pm = p != nullptr ? Find(service, &p->conferenceId) : nullptr;
    if (pm == nullptr) return;
    Complete(pm, result);
    ZelPortalMembershipRelease(pm);
}

// The profile participants of P with the mode for the source type, in the map's order.
std::vector<std::string> NamesWithMode(const ZelRoomProperties *p, ZelSourceType type, ZelProfileControlMode mode, ZelAllocator *a)
{
    // The names are copied into standard strings because the vector they come from is destructed
    // before the return. A lookup that returns false gives an empty list, which callers treat as
    // no participants.
    std::vector<std::string> out;
    ZelVector_ZelString names;
    ZelStringVectorConstruct(&names, a);
    if (ZelRoomPropertiesGetProfileParticipantsByMode(p, type, mode, &names))
        for (const ZelString *n = names.begin; n != names.end; ++n) out.push_back(Text(n));
    ZelStringVectorDestruct(&names);
    return out;
}

// Single participants: each named member (skipped without one) gets the command; with
// `onlyMarked`, a mute marks the member at once and an unmute goes only to a marked member.
int CommandEach(ZelPortalMembership *pm, ZelPortalSession *session, const std::string &roomKey, const std::vector<std::string> &names,
                bool audio, bool mute, bool onlyMarked)
{
    int sent = 0;
    for (const std::string &n : names) {
        ZelString key;
        // A name whose key cannot be built is passed over and not counted, and the remaining names
        // still get their command.
        if (ZelStringConstructCStr(&key, n.c_str(), pm->allocator) == nullptr) continue;
        // The member is looked up and marked under the mutex, while the command goes out after the
        // unlock. That is why the participant id is copied out: the member reference must not be
        // used once the lock is gone.
        ZelMutexLock(&pm->mutex);
        auto it = ZelUnordered_ZelString__ZelPortalRoomMemberFind(&pm->members, &key);
        const bool found = it.node != ZelUnordered_ZelString__ZelPortalRoomMemberEnd(&pm->members).node;
        std::string participant;
        bool send = found;
        if (found) {
            ZelPortalRoomMember &m = ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->second;
            participant = Text(&m.participantId);
            ZelBool &flag = audio ? m.audioMuted : m.videoMuted;
            // With the filter, an unmute for a member whose flag is false is dropped, as there is
            // nothing to undo. Without it, flags are neither read nor written, and every member
            // found gets the command.
            if (onlyMarked) {
                // A mute is sent even when the flag was already true; only unmutes are filtered by
                // the mark.
                if (mute) flag = true;
                else send = flag != 0;
            }
        }
        ZelMutexUnlock(&pm->mutex);
        ZelStringDestruct(&key);
        if (!send) continue;
        const char *room = roomKey.c_str(), *who = participant.c_str();
        if (audio) (void)(mute ? ZelPortalSessionMuteAudio(session, room, who, &OneResult) : ZelPortalSessionUnmuteAudio(session, room, who, &OneResult));
        else (void)(mute ? ZelPortalSessionStopVideo(session, room, who, &OneResult) : ZelPortalSessionStartVideo(session, room, who, &OneResult));
        // This counts commands handed to the session, whatever it returned. SetProperties_ relies
        // on the sum to decide whether it must call the completion itself.
        ++sent;
    }
    return sent;
}

// One medium of SetProperties: its default, then its participants; the number of commands sent.
int ApplyMedium(ZelPortalMembership *pm, ZelPortalSession *session, const std::string &roomKey, const ZelRoomProperties *next,
                 ZelProfileControlMode was, bool audio)
{
    // Compares the new default mode with the old one and picks one of four cases: mute everyone,
    // unmute everyone, nothing, or participants alone. The old mode comes in as an argument
    // because the caller reads it under the mutex before the new properties replace it.
    const ZelSourceType type = audio ? ZEL_SOURCETYPE_InteractiveAudio : ZEL_SOURCETYPE_InteractiveVideo;
    const ZelProfileControlMode now = ZelProfileSourceRestrictionsGetMode(&next->defaultProfile.sourceRestrictions, type);
    const auto allCommand = audio ? &ZelPortalSessionMuteAudioServerAll : &ZelPortalSessionMuteVideoServerAll;
    const auto allResult = audio ? &AudioAllResult : &VideoAllResult;
    const auto on = NamesWithMode(next, type, ZEL_PROFILECONTROLMODE_AlwaysOn, pm->allocator);
    const auto off = NamesWithMode(next, type, ZEL_PROFILECONTROLMODE_AlwaysOff, pm->allocator);
    // Everyone is muted first and the AlwaysOn participants are then unmuted; the other order
    // would mute them again. The mark filter is off because marks follow the command to everyone
    // only in AllResult, so a member still unmarked here would be skipped and stay muted. With two
    // AlwaysOn members the count is 1 + 2 = 3.
    if (now != was && now == ZEL_PROFILECONTROLMODE_AlwaysOff) {
        (void)allCommand(session, roomKey.c_str(), 1, allResult);
        return 1 + CommandEach(pm, session, roomKey, on, audio, false, false);
    }
    // The mirror case: everyone is unmuted, then the AlwaysOff participants are muted one by one.
    // A step from AlwaysOn to Default also comes here, since the two modes differ.
    if (now != was && (now == ZEL_PROFILECONTROLMODE_AlwaysOn || now == ZEL_PROFILECONTROLMODE_Default)) {
        (void)allCommand(session, roomKey.c_str(), 0, allResult);
        return 1 + CommandEach(pm, session, roomKey, off, audio, true, false);
    }
    // A default that changed to some other mode sends nothing at all, not even for the listed
    // participants.
    if (now != was) return 0;
    // With the default unchanged only the participants matter. If A and B are AlwaysOn with only A
    // marked, and C is AlwaysOff, A is unmuted, B is skipped and C is marked and muted, which
    // makes two commands.
    return CommandEach(pm, session, roomKey, on, audio, false, true) + CommandEach(pm, session, roomKey, off, audio, true, true);
}

// The properties of the room's entity and of the members' marks, made the room's current ones
// and given to the stored GetProperties completion (which is then forgotten).
void BuildProperties(ZelPortalMembership *pm)
{
    ZelRoomProperties p;
    if (ZelRoomPropertiesConstruct(&p, pm->allocator) == nullptr) return;
    // The lock is held for the whole build, because the entity, the current defaults and the
    // members are all read in place and the result is written back to the same membership.
    ZelMutexLock(&pm->mutex);
    const ZelPortalEntity &e = pm->entity;
    p.type = ZelRoomType(3);
    p.maxHistoryFetch = 0;
    bool ok = ZelStringAssign(&p.name, &e.displayName) != nullptr && ZelStringAssign(&p.description, &e.description) != nullptr &&
              ZelStringAssignCStr(&p.language, ZelPortalSearchLanguageText_(e.language)) != nullptr;
    p.passwordProtected = e.hasPin;
    p.publicRoom = e.isLocked;
    p.membersOnly = false;
    // These bits tell a reader which fields carry a value, as SetProperties_ tests the Profile
    // bit. A field filled in above without its bit would look absent.
    for (ZelUint bit : {ZEL_ROOMPROPERTY_Type, ZEL_ROOMPROPERTY_MaxHistoryFetch, ZEL_ROOMPROPERTY_Name, ZEL_ROOMPROPERTY_Description,
                        ZEL_ROOMPROPERTY_PasswordProtected, ZEL_ROOMPROPERTY_PublicRoom, ZEL_ROOMPROPERTY_Language,
                        ZEL_ROOMPROPERTY_MembersOnly, ZEL_ROOMPROPERTY_Profile})
        ok = ok && ZelBitSetSet(&p.present, bit);
    ZelString owner;
    // The owner's key has the form OwnKey gives the local user, so owner id "42" becomes
    // "User_42".
    if (ok && ZelStringConstructCStr(&owner, ("User_" + Text(&e.ownerId)).c_str(), pm->allocator) != nullptr) {
        ok = ZelRoomPropertiesSetClearance(&p, &owner, ZEL_ROOMCLEARANCE_OWNER);
        ZelStringDestruct(&owner);
    } else {
        ok = false;
    }
    // The profile: the current defaults, and a participant for every member marked muted.
    p.defaultProfile = pm->properties.defaultProfile;
    // The walk ends at the first entry that cannot be added, as `ok` is part of the loop
    // condition.
    for (auto it = ZelUnordered_ZelString__ZelPortalRoomMemberBegin(&pm->members);
         ok && it.node != ZelUnordered_ZelString__ZelPortalRoomMemberEnd(&pm->members).node;
         it = ZelUnorderedMapIteratorNext(ZelString, ZelPortalRoomMember)(&it)) {
        const ZelPortalRoomMember &m = ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->second;
        // A member with neither mark gets no entry of its own, so only the default profile speaks
        // for it.
        if (!m.audioMuted && !m.videoMuted) continue;
        ZelProfileSourceRestrictions r;
        ZelProfileSourceRestrictionsConstructDefault(&r);
        // Both media are set for every entry. A member with muted audio and running video gets
        // AlwaysOff for audio and Default for video.
        ZelProfileSourceRestrictionsSetMode(&r, ZEL_SOURCETYPE_InteractiveAudio,
                                            m.audioMuted ? ZEL_PROFILECONTROLMODE_AlwaysOff : ZEL_PROFILECONTROLMODE_Default);
        ZelProfileSourceRestrictionsSetMode(&r, ZEL_SOURCETYPE_InteractiveVideo,
                                            m.videoMuted ? ZEL_PROFILECONTROLMODE_AlwaysOff : ZEL_PROFILECONTROLMODE_Default);
        ok = ZelRoomPropertiesSetProfileParticipant(&p, &m.id, &r, ZEL_PROFILECONTROLMODE_Default);
    }
    // The result replaces the room's properties only when every step before it worked; after a
    // failed step the earlier ones stay in place.
    if (ok) ok = ZelRoomPropertiesAssign(&pm->properties, &p) != nullptr;
    ZelRoomMembershipPropertiesCallback cb = pm->getPropertiesCallback;
    void *data = pm->getPropertiesData;
    // The stored completion is taken out before it is called, so one request is answered once. If
    // the build failed it is neither called nor forgotten.
    if (ok) {
        pm->getPropertiesCallback = nullptr;
        pm->getPropertiesData = nullptr;
    }
    ZelMutexUnlock(&pm->mutex);
    if (!ok) ZEL_LOG_WARNING(Cat(), kFile, "The room's properties could not be built");
    // The completion gets the local copy outside the mutex. That copy is destructed right after,
    // so the pointer holds only during the call.
    if (ok && cb != nullptr) cb(&p, 0, data);
    ZelRoomPropertiesDestruct(&p);
}

// A lecture-mode page: each listed participant is entered as a member when missing (guests,
// whose entity id is "0", under their participant id), with its audio and video marks; the next
// page is asked while the total is not reached, else the properties are built.
void LectureModePage(ZelPortalSession *session, ZelPortalEntity *conference, ZelString *, ZelInt total, ZelInt start,
                     ZelVector_ZelPortalEntity *list, ZelInt, void *service)
{
    ZelPortalMembership *pm = conference != nullptr ? Find(service, &conference->id) : nullptr;
    if (pm == nullptr) return;
    // A missing list counts as an empty page, which ends the paging below.
    const ZelSizeT k = list != nullptr ? ZelVector_ZelPortalEntitySize(list) : 0;
    ZelMutexLock(&pm->mutex);
    for (ZelSizeT i = 0; i < k; ++i) {
        const ZelPortalEntity *x = ZelVector_ZelPortalEntityAt(list, i);
        // Guests share the entity id "0", so keys made from it would collide. A guest with
        // participant id "7" becomes "Guest_7", and a user with entity id "42" becomes "User_42".
        const std::string key = Text(&x->id) == "0" ? "Guest_" + Text(&x->participantId) : "User_" + Text(&x->id);
        ZelPortalRoomMember m{};
        ZelStringConstructCStr(&m.id, key.c_str(), pm->allocator);
        ZelStringConstructCopy(&m.name, &x->displayName);
        ZelStringConstructDefault(&m.uri, pm->allocator);
        ZelStringConstructCopy(&m.participantId, &x->participantId);
        // The entry says whether the medium is on and the member's mark says whether it is muted,
        // hence the negation.
        m.audioMuted = !x->audio;
        m.videoMuted = !x->video;
        ZelVector_ZelSourceConstruct(&m.sources, pm->allocator);
        ZelPair_ZelString__ZelPortalRoomMember pair{m.id, m};
        (void)ZelUnordered_ZelString__ZelPortalRoomMemberInsert(&pm->members, &pair); // kept when present
        // The temporary member's strings and sources are destructed whether or not the insert
        // added an entry.
        for (ZelString *t : {&m.participantId, &m.uri, &m.name, &m.id}) ZelStringDestruct(t);
        ZelVector_ZelSourceDestruct(&m.sources);
    }
    ZelMutexUnlock(&pm->mutex);
    // The next page starts after the entries just read. With a total of 120 and pages of 50, the
    // starts are 0, 50 and 100; the last page holds 20, so `next` is 120 and the build follows.
    const ZelInt next = start + static_cast<ZelInt>(k);
    // An empty page ends the list even below the total, since asking again from the same start
    // could go on without end.
    if (k != 0 && next < total) {
        if (!ZelPortalSessionGetLectureModeParticipants(session, conference, "", next, &LectureModePage))
            ZEL_LOG_WARNING(Cat(), kFile, "The next lecture-mode page could not be asked");
    } else {
        // BuildProperties locks the mutex itself, so it is called after the unlock above.
        BuildProperties(pm);
    }
    ZelPortalMembershipRelease(pm);
}

// The probe of one joining participant: its marks from its lecture-mode entry; without one on
// this page, the list is read on from the next page (and the properties built at its end).
void LectureModeProbe(ZelPortalSession *session, ZelPortalEntity *conference, ZelString *query, ZelInt total, ZelInt start,
                      ZelVector_ZelPortalEntity *list, ZelInt result, void *service)
{
    ZelPortalMembership *pm = conference != nullptr ? Find(service, &conference->id) : nullptr;
    if (pm == nullptr) return;
    // The query is the participant id that ZelPortalMembershipProbeLectureMode_ asked for.
    const std::string wanted = Text(query);
    const ZelSizeT k = list != nullptr ? ZelVector_ZelPortalEntitySize(list) : 0;
    bool found = false;
    ZelMutexLock(&pm->mutex);
    for (ZelSizeT i = 0; !found && i < k; ++i) {
        const ZelPortalEntity *x = ZelVector_ZelPortalEntityAt(list, i);
        if (Text(&x->participantId) != wanted) continue;
        // Members are keyed by user or guest key, not by participant id, so the map has to be
        // searched entry by entry.
        for (auto it = ZelUnordered_ZelString__ZelPortalRoomMemberBegin(&pm->members);
             it.node != ZelUnordered_ZelString__ZelPortalRoomMemberEnd(&pm->members).node;
             it = ZelUnorderedMapIteratorNext(ZelString, ZelPortalRoomMember)(&it)) {
            ZelPortalRoomMember &m = ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->second;
            if (Text(&m.participantId) != wanted) continue;
            m.audioMuted = !x->audio;
            m.videoMuted = !x->video;
            break;
        }
        // This means that the list named the participant, even if no member carries that id yet.
        // Reading on would bring nothing new about it.
        found = true;
    }
    ZelMutexUnlock(&pm->mutex);
    const ZelInt next = start + static_cast<ZelInt>(k);
    // The rest is read with LectureModePage, not with this probe, so it enters missing members and
    // ends in BuildProperties. If the list is exhausted here, nothing more is asked and nothing is
    // built.
    if (!found && k != 0 && next < total) {
        (void)result;
        if (!ZelPortalSessionGetLectureModeParticipants(session, conference, "", next, &LectureModePage))
            ZEL_LOG_WARNING(Cat(), kFile, "The next lecture-mode page could not be asked");
    }
    ZelPortalMembershipRelease(pm);
}

// The room's entity from the portal: kept, the local user entered as a member when the room
// is not the user's, then the properties built.
void EntityResult(ZelPortalSession *session, ZelPortalEntity *entity, ZelInt result, void *service)
{
    if (result != 200 || entity == nullptr) return;
    ZelPortalMembership *pm = Find(service, &entity->id);
    if (pm == nullptr) return;
    std::string ownId;
    const std::string own = OwnKey(session, pm->allocator, &ownId);
    ZelPortalEntity me;
    // Construction and filling are tracked apart: an entity that was constructed but not filled
    // must still be destructed, yet must not be used as a member.
    const bool built = ZelPortalEntityConstructDefault(&me, pm->allocator) != nullptr;
    const bool haveMe = built && ZelPortalSessionCopyMyEntity_(session, &me) == 1;
    ZelMutexLock(&pm->mutex);
    pm->entityValid = ZelPortalEntityAssign(&pm->entity, entity) != nullptr;
    // An unknown own id does not count as the owner, even if the entity's owner id is empty as
    // well.
    const bool owner = !ownId.empty() && ownId == Text(&entity->ownerId);
    if (!owner && haveMe) {
        // The marks start out false, so BuildProperties writes no profile entry for this new
        // member.
        ZelPortalRoomMember m{};
        ZelStringConstructCStr(&m.id, own.c_str(), pm->allocator);
        ZelStringConstructCopy(&m.name, &me.displayName);
        ZelStringConstructCStr(&m.uri, own.c_str(), pm->allocator);
        ZelStringConstructDefault(&m.participantId, pm->allocator);
        ZelVector_ZelSourceConstruct(&m.sources, pm->allocator);
        ZelPair_ZelString__ZelPortalRoomMember pair{m.id, m};
        (void)ZelUnordered_ZelString__ZelPortalRoomMemberInsert(&pm->members, &pair); // kept when present
        for (ZelString *t : {&m.participantId, &m.uri, &m.name, &m.id}) ZelStringDestruct(t);
        ZelVector_ZelSourceDestruct(&m.sources);
    }
    // Constructed only for the owner and when the copy succeeds; `copied` guards both its use and
    // its destruction.
    ZelPortalEntity room;
    const bool copied = owner && ZelPortalEntityConstructCopy(&room, entity) != nullptr;
    // Both ways on from here, the list request and BuildProperties, run without the lock, and
    // BuildProperties takes it again.
    ZelMutexUnlock(&pm->mutex);
    if (built) ZelPortalEntityDestruct(&me);
    // The user's own room: the lecture-mode list names who is muted; the properties follow it.
    if (!copied || !ZelPortalSessionGetLectureModeParticipants(session, &room, "", 0, &LectureModePage)) BuildProperties(pm);
    if (copied) ZelPortalEntityDestruct(&room);
    ZelPortalMembershipRelease(pm);
}

} // namespace

extern "C" {

// Turns the portal's command result into the value a completion hears. 200 and 1014 count as done
// and give 0, 1006 gives 3, which is also what SetProperties_ reports to someone who is not the
// owner, and 1002 gives 6. A result not listed, such as 500, gives 7.
ZelInt ZelPortalMembershipMapModerationResult_(ZelInt result)
{
    switch (result) {
    case 200:
    case 1014: return 0;
    case 1006:
    case 1007:
    case 1013:
    case 1016:
    case 1020:
    case 1021:
    case 1045: return 3;
    case 1002:
    case 1004: return 6;
    default: return 7;
    }
}

ZelBool ZelPortalMembershipSetProperties_(ZelRoomMembership *handle, const ZelRoomProperties *next, ZelRoomMembershipResultCallback cb,
                                          void *data)
{
    ZelPortalMembership *pm = ZelPortalMembershipFromHandle(handle);
    // These two refusals return false without calling the completion, unlike the ownership check
    // further down.
    if (next == nullptr || ZelPortalMembershipGetState_(pm) == ZEL_PORTALMEMBERSHIPSTATE_STOPPED) return false;
    ZelPortalSession *session = SessionOf(pm);
    std::string ownId;
    (void)OwnKey(session, pm->allocator, &ownId);
    ZelMutexLock(&pm->mutex);
    const std::string owner = Text(&pm->entity.ownerId), roomKey = Text(&pm->entity.id);
    ZelMutexUnlock(&pm->mutex);
    // A missing session or an unknown owner is refused in the same way as a different owner. The
    // empty check matters because two unknown ids would otherwise compare equal.
    if (session == nullptr || owner.empty() || owner != ownId) {
        // Only the room's owner moderates.
        if (cb != nullptr) cb(3, data);
        return false;
    }
    // Without the Profile bit the call succeeds at once: no command is sent, and the other fields
    // of `next` are not stored.
    if (!ZelBitSetTest(&next->present, ZEL_ROOMPROPERTY_Profile)) {
        if (cb != nullptr) cb(0, data);
        return true;
    }
    ZelMutexLock(&pm->mutex);
    // The completion is stored before any command goes out, so that a result arriving quickly
    // finds it.
    pm->setPropertiesCallback = cb;
    pm->setPropertiesData = data;
    // The old modes must be read before `next` replaces the stored properties below. Read later,
    // old and new would be equal and no change of a default would be seen.
    const ZelProfileControlMode audioWas =
        ZelProfileSourceRestrictionsGetMode(&pm->properties.defaultProfile.sourceRestrictions, ZEL_SOURCETYPE_InteractiveAudio);
    const ZelProfileControlMode videoWas =
        ZelProfileSourceRestrictionsGetMode(&pm->properties.defaultProfile.sourceRestrictions, ZEL_SOURCETYPE_InteractiveVideo);
    ZelMutexUnlock(&pm->mutex);
    const int sent = ApplyMedium(pm, session, roomKey, next, audioWas, true) + ApplyMedium(pm, session, roomKey, next, videoWas, false);
    ZelMutexLock(&pm->mutex);
    // The new properties are kept without waiting for the portal's results, and the next call
    // compares its defaults with them.
    if (ZelRoomPropertiesAssign(&pm->properties, next) == nullptr) ZEL_LOG_WARNING(Cat(), kFile, "The room's properties could not be kept");
    ZelMutexUnlock(&pm->mutex);
    // Nothing to send is a change done: the caller is not left waiting for a completion.
    if (sent == 0 && cb != nullptr) cb(0, data);
    return true;
}

// Answers from the stored properties or asks the portal for the entity. In the second case the
// answer runs through EntityResult, for the owner also through LectureModePage, and reaches the
// callback from BuildProperties.
ZelBool ZelPortalMembershipGetProperties_(ZelRoomMembership *handle, ZelRoomMembershipPropertiesCallback cb, void *data)
{
    ZelPortalMembership *pm = ZelPortalMembershipFromHandle(handle);
    if (ZelPortalMembershipGetState_(pm) == ZEL_PORTALMEMBERSHIPSTATE_STOPPED) return false;
    ZelPortalSession *session = SessionOf(pm);
    if (session == nullptr) return false;
    ZelRoomProperties current;
    ZelMutexLock(&pm->mutex);
    const bool copied = ZelRoomPropertiesConstructCopy(&current, &pm->properties) != nullptr;
    ZelMutexUnlock(&pm->mutex);
    if (!copied) return false;
    // A gateway session reads no entity: the room's properties are what the room knows, at once.
    if (ZelPortalSessionGetGatewayMode_(session) != 0) {
        if (cb != nullptr) cb(&current, 0, data);
        ZelRoomPropertiesDestruct(&current);
        return true;
    }
    ZelRoomPropertiesDestruct(&current);
    ZelMutexLock(&pm->mutex);
    // There is one slot for the completion, so a second request made before the first is answered
    // replaces it. It is filled before the request is posted, so the answer can find it.
    pm->getPropertiesCallback = cb;
    pm->getPropertiesData = data;
    ZelPortalEntity entity;
    // The request works on a copy made under the mutex, because EntityResult may overwrite the
    // stored entity.
    const bool entityCopied = ZelPortalEntityConstructCopy(&entity, &pm->entity) != nullptr;
    ZelMutexUnlock(&pm->mutex);
    if (!entityCopied) return false;
    const ZelBool posted = ZelPortalSessionGetEntity(session, &entity, &EntityResult);
    ZelPortalEntityDestruct(&entity);
    return posted;
}

void ZelPortalMembershipProbeLectureMode_(ZelPortalMembership *pm, const ZelString *participantId)
{
    ZelPortalSession *session = SessionOf(pm);
    if (session == nullptr || participantId == nullptr || ZelStringLength(participantId) == 0) return;
    std::string ownId;
    (void)OwnKey(session, pm->allocator, &ownId);
    ZelMutexLock(&pm->mutex);
    // Only the room's owner asks for the lecture-mode list, the same condition as in EntityResult.
    const bool owner = !ownId.empty() && ownId == Text(&pm->entity.ownerId);
    ZelPortalEntity room;
    const bool copied = owner && ZelPortalEntityConstructCopy(&room, &pm->entity) != nullptr;
    ZelMutexUnlock(&pm->mutex);
    if (!copied) return;
    (void)ZelPortalSessionGetLectureModeParticipants(session, &room, ZelStringCStr(participantId), 0, &LectureModeProbe);
    ZelPortalEntityDestruct(&room);
}

void ZelPortalMembershipMediaControl_(ZelPortalSession *session, ZelInt command, ZelInt mediaType, void *data)
{
    auto *service = static_cast<ZelPortalService *>(data);
    ZelString key;
    if (ZelStringConstructDefault(&key, service->allocator) == nullptr) return;
    (void)ZelPortalSessionCopyConferenceEntityId_(session, &key);
    // The room is found by the session's current conference id. From here on a reference is held,
    // so later paths have to reach the release at the end.
    ZelPortalMembership *pm = ZelPortalServiceFindMembership(service, &key);
    ZelStringDestruct(&key);
    if (pm == nullptr) return;
    // Media type 1 is audio; every other value is treated as video.
    const ZelSourceType type = mediaType == 1 ? ZEL_SOURCETYPE_InteractiveAudio : ZEL_SOURCETYPE_InteractiveVideo;
    const std::string own = OwnKey(session, pm->allocator);
    ZelString user;
    const bool named = ZelStringConstructCStr(&user, own.c_str(), pm->allocator) != nullptr;
    ZelMutexLock(&pm->mutex);
    const ZelProfileControlMode d = ZelProfileSourceRestrictionsGetMode(&pm->properties.defaultProfile.sourceRestrictions, type);
    if (named && !own.empty()) {
        // The user's entry changes only when the command goes against the default: command 2 under
        // AlwaysOff sets AlwaysOn, and command 1 under any other default sets AlwaysOff. Other
        // pairs, such as command 1 under AlwaysOff, leave the entry as it is.
        if (command == 2 && d == ZEL_PROFILECONTROLMODE_AlwaysOff)
            (void)ZelRoomPropertiesSetProfileParticipantMode(&pm->properties, &user, type, ZEL_PROFILECONTROLMODE_AlwaysOn);
        else if (command == 1 && d != ZEL_PROFILECONTROLMODE_AlwaysOff)
            (void)ZelRoomPropertiesSetProfileParticipantMode(&pm->properties, &user, type, ZEL_PROFILECONTROLMODE_AlwaysOff);
    }
    ZelRoomMembershipListener *l = pm->roomListener;
    // The room hears the configuration as it stands now, copied under the mutex.
    ZelRoomProperties now;
    // The copy is made only when there is a listener, and `copied` guards both the call and the
    // destruction.
    const bool copied = l != nullptr && ZelRoomPropertiesConstructCopy(&now, &pm->properties) != nullptr;
    ZelMutexUnlock(&pm->mutex);
    if (named) ZelStringDestruct(&user);
    if (copied) {
        // The listener is called without the lock, and also when the command changed nothing. The
        // copy it gets is destructed right after the call.
        if ((*l)->PropertiesChanged != nullptr) (*l)->PropertiesChanged(l, &pm->iface, &now);
        ZelRoomPropertiesDestruct(&now);
    }
    // The reference is given back last because the listener call still passes a pointer into the
    // membership.
    ZelPortalMembershipRelease(pm);
}

} // extern "C"
