/*
 * Turns the public session calls into work for the portal. Most calls copy their arguments into a
 * command record and post it to the session's command thread, so their return value says only
 * whether the command was queued, and the portal's answer comes later. A few act directly instead:
 * accepting a call, leaving, reading the user's own entity, and searching contacts without a
 * callback. The arguments are copied before posting, so the caller's strings and entities need not
 * outlive the call. Accepting and leaving first check that the backend connection is active.
 */
#include "Portal/ZelPortalSessionEntryPoints.h"

#include <cstring>
#include <string>

#include "Os/ZelLog.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSessionRequests.h"
#include "Portal/ZelPortalSoapRequest.h"

namespace {

// The file tag handed to the log macros along with the category.
constexpr const char *kFile = "Portal/ZelPortalSessionEntryPoints";

using zelportal::Cat;
// Needed wherever a caller's pointer may be null: building a std::string from null, or printing
// null with %s, is undefined.
const char *OrEmpty(const char *s) { return s != nullptr ? s : ""; }

// Creates the command, lets `fill` copy the arguments into it and posts it; the command is
// destroyed when any step fails.
template <class F> bool Post(ZelPortalSession *session, ZelInt type, F fill)
{
    ZelPortalSessionImpl *x = *session;
    // The record comes from the session's own allocator, which it also remembers for its release.
    ZelPortalSessionCommand *c = ZelPortalSessionCommandCreate_(type, x->allocator);
    if (c == nullptr) return false;
    // The order matters: filling must finish before posting, because the command thread may take
    // the command as soon as it is queued. A failed copy skips the posting. On failure the command
    // still belongs to this function and is destroyed here; after a successful post it must not be
    // touched again. Destroying a half-filled command works because every payload member was
    // constructed empty.
    if (!fill(c->payload) || !PostPortalCmd_(x, c)) {
        ZelPortalSessionCommandDestroy_(c);
        return false;
    }
    return true;
}

// A null text is stored as an empty string and counts as success; false means that the assignment
// itself failed.
bool Set(ZelString *s, const char *text) { return ZelStringAssignCStr(s, OrEmpty(text)) != nullptr; }
// A null source leaves the entity as it was constructed, empty, and still counts as success, so
// the command is posted without entity values.
bool Set(ZelPortalEntity *e, const ZelPortalEntity *from) { return from == nullptr || ZelPortalEntityAssign(e, from) != nullptr; }

// Used by the calls that return a result code rather than a flag. Here 200 means that the command
// was queued, not that the portal accepted the request.
ZelInt Code(bool posted) { return posted ? 200 : ZEL_PORTAL_RESULT_NoBody; }

// Shared by the four calls that mute, unmute, stop or start the media of one participant. They
// differ only in the command type, which must be one whose payload is participantMedia.
ZelInt PostParticipantMedia(ZelPortalSession *session, ZelInt type, const char *conferenceId, const char *participantId,
                            ZelPortalSessionPayloadCallback callback)
{
    // The parameter is auto because the payload union has no type name to write. Capturing by
    // reference is fine since Post runs the lambda before it returns.
    return Code(Post(session, type, [&](auto &p) {
        p.participantMedia.callback = callback;
        return Set(&p.participantMedia.conferenceId, conferenceId) && Set(&p.participantMedia.participantId, participantId);
    }));
}

// Shared by the two conference-wide mute calls. The mute state is passed on as given, with no
// range check.
ZelInt PostServerMute(ZelPortalSession *session, ZelInt type, const char *conferenceId, ZelInt muteState,
                      ZelPortalSessionPayloadCallback callback)
{
    return Code(Post(session, type, [&](auto &p) {
        p.serverMute.callback = callback;
        p.serverMute.muteState = muteState;
        return Set(&p.serverMute.conferenceId, conferenceId);
    }));
}

// Both contact changes travel as the same command type, and the add flag alone tells the command
// thread which one is meant. A null callback gives false before any record is created.
bool PostMyContacts(ZelPortalSession *session, const ZelPortalEntity *entity, ZelPortalSessionEntityCallback callback, bool add)
{
    if (callback == nullptr) return false; // nobody would hear the answer
    return Post(session, ZEL_PORTALSESSION_COMMANDTYPE_MyContacts, [&](auto &p) {
        p.myContacts.add = add;
        p.myContacts.callback = callback;
        return Set(&p.myContacts.entity, entity);
    });
}

// Whether the backend is reachable for the immediate entry points.
bool Active(ZelPortalSessionImpl *x) { return IsConnectionStatusActive(x) != 0; }

} // namespace

extern "C" {

// Queues a log-in. True means only that the command was posted; the outcome of the log-in is not
// known when this returns.
ZelBool ZelPortalSessionLogIn(ZelPortalSession *session, const char *portalHost, ZelInt portalPort, const char *userName,
                              const char *password, const char *tlsParameter, ZelPortalSessionResultCallback callback)
{
    const std::string name = OrEmpty(userName);
    // The log line shows the name as the caller gave it, before it is shortened, and leaves the
    // password out.
    ZEL_LOG_DEBUG(Cat(), kFile, "Log in to %s:%d as %s", OrEmpty(portalHost), static_cast<int>(portalPort), name.c_str());
    // A name given as an address is posted without its last "@" part.
    const std::size_t at = name.rfind('@');
    // Searching from the end cuts only the last part: ann@example becomes ann, and
    // ann@corp@example becomes ann@corp. A name without "@" is kept whole, and one that starts
    // with its only "@" becomes empty.
    const std::string posted = at != std::string::npos ? name.substr(0, at) : name;
    return Post(session, ZEL_PORTALSESSION_COMMANDTYPE_LogIn, [&](auto &p) {
        p.logIn.portalPort = portalPort;
        p.logIn.callback = callback;
        // The chain stops at the first copy that fails, and Post then destroys the command with
        // whatever was already stored.
        return Set(&p.logIn.portalHost, portalHost) && Set(&p.logIn.userName, posted.c_str()) &&
               Set(&p.logIn.password, password) && Set(&p.logIn.tlsParameter, tlsParameter);
    });
}

// Returns nothing, so the caller is not told when the command could not be queued; in that case
// the callback is not called from here either.
void ZelPortalSessionPostLogOut(ZelPortalSession *session, ZelPortalSessionResultCallback callback)
{
    (void)Post(session, ZEL_PORTALSESSION_COMMANDTYPE_LogOut, [&](auto &p) {
        p.result.callback = callback;
        // Storing a callback allocates nothing, so this step cannot fail.
        return true;
    });
}

// Works like the log-out above: only a callback travels with the command, and the result of
// posting is dropped.
void ZelPortalSessionReset(ZelPortalSession *session, ZelPortalSessionResultCallback callback)
{
    (void)Post(session, ZEL_PORTALSESSION_COMMANDTYPE_Reset, [&](auto &p) {
        p.result.callback = callback;
        return true;
    });
}

// A null pin is posted as an empty one, and a null conference as an empty entity.
ZelBool ZelPortalSessionJoinConference(ZelPortalSession *session, const ZelPortalEntity *conference, const char *pin,
                                       ZelPortalSessionJoinCallback callback)
{
    return Post(session, ZEL_PORTALSESSION_COMMANDTYPE_JoinConference, [&](auto &p) {
        p.join.callback = callback;
        return Set(&p.join.entity, conference) && Set(&p.join.pin, pin);
    });
}

ZelBool ZelPortalSessionMakeCall(ZelPortalSession *session, const ZelPortalEntity *entity, ZelPortalSessionEntityCallback callback)
{
    // The endpoint client, if there is one, is told first, with no last ring and no last alert.
    // Its result is ignored, and the call is posted even when there is no client.
    zelportal::WithEpClient(*session, [](ZelCsEpClient *client) {
        if (client != nullptr)
            ZelCsEpClientSendEndpointChanged(client, nullptr, nullptr, nullptr, false, ZELCSEPCLIENT_LastRing_None, false,
                                             ZELCSEPCLIENT_LastAlert_None);
    });
    return Post(session, ZEL_PORTALSESSION_COMMANDTYPE_MakeCall, [&](auto &p) {
        p.entity.callback = callback;
        return Set(&p.entity.entity, entity);
    });
}

// The entity type, start and limit are passed on unchecked, and a null query becomes an empty one.
ZelBool ZelPortalSessionSearch(ZelPortalSession *session, const char *query, ZelInt entityType, ZelInt start, ZelInt limit,
                               ZelPortalSessionSearchCallback callback)
{
    return Post(session, ZEL_PORTALSESSION_COMMANDTYPE_Search, [&](auto &p) {
        p.search.entityType = entityType;
        p.search.start = start;
        p.search.limit = limit;
        p.search.callback = callback;
        return Set(&p.search.query, query);
    });
}

// Works in two ways. Without a callback the search runs within this call, writes to the caller's
// list and total, and returns true only for result 200. With a callback it is queued, and the
// caller's list and total are not used.
ZelBool ZelPortalSessionSearchMyContacts(ZelPortalSession *session, const char *query, ZelInt entityType, ZelInt start,
                                         ZelInt limit, ZelVector_ZelPortalEntity *list, ZelInt *total,
                                         ZelPortalSessionSearchCallback callback)
{
    if (callback == nullptr) {
        // Gives the search somewhere to write the total when the caller does not want it.
        ZelInt ignored = 0;
        return ZelPortalSessionDoSearchMyContacts_(session, OrEmpty(query), entityType, start, limit, list,
                                                   total != nullptr ? total : &ignored) == 200;
    }
    return Post(session, ZEL_PORTALSESSION_COMMANDTYPE_SearchMyContacts, [&](auto &p) {
        p.search.entityType = entityType;
        p.search.start = start;
        p.search.limit = limit;
        p.search.callback = callback;
        return Set(&p.search.query, query);
    });
}

ZelBool ZelPortalSessionGetRoomParticipants(ZelPortalSession *session, const ZelPortalEntity *conference,
                                            ZelPortalSessionParticipantsCallback callback)
{
    // This shares its payload with the lecture mode request below; the query, start and lecture
    // callback it does not need keep their empty or zero values.
    return Post(session, ZEL_PORTALSESSION_COMMANDTYPE_GetRoomParticipants, [&](auto &p) {
        p.participants.callback = callback;
        return Set(&p.participants.conference, conference);
    });
}

ZelBool ZelPortalSessionGetLectureModeParticipants(ZelPortalSession *session, const ZelPortalEntity *conference,
                                                   const char *query, ZelInt start,
                                                   ZelPortalSessionLectureModeCallback callback)
{
    return Post(session, ZEL_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants, [&](auto &p) {
        // Lecture mode has its own callback field because its signature also carries the query,
        // total and start. The command type decides which of the two fields applies.
        p.participants.lectureCallback = callback;
        p.participants.start = start;
        return Set(&p.participants.conference, conference) && Set(&p.participants.query, query);
    });
}

ZelBool ZelPortalSessionGetRooms(ZelPortalSession *session, const ZelPortalEntity *entity, ZelPortalSessionRoomsCallback callback)
{
    return Post(session, ZEL_PORTALSESSION_COMMANDTYPE_GetRooms, [&](auto &p) {
        p.rooms.callback = callback;
        return Set(&p.rooms.entity, entity);
    });
}

ZelBool ZelPortalSessionGetEntity(ZelPortalSession *session, const ZelPortalEntity *entity, ZelPortalSessionEntityCallback callback)
{
    // In this mode true means that there was nothing to do: no command is posted, and the callback
    // is not called from here.
    if ((*session)->gatewayMode != 0) return true; // a gateway has no directory
    return Post(session, ZEL_PORTALSESSION_COMMANDTYPE_GetEntity, [&](auto &p) {
        p.entity.callback = callback;
        return Set(&p.entity.entity, entity);
    });
}

// The given entity is copied into the same room member that is later filled with the created room,
// so it serves as both input and output. A null entity leaves it empty.
ZelBool ZelPortalSessionCreateRoom(ZelPortalSession *session, const char *name, const char *extension,
                                   const ZelPortalEntity *entity, ZelPortalSessionCreateRoomCallback callback)
{
    return Post(session, ZEL_PORTALSESSION_COMMANDTYPE_CreateRoom, [&](auto &p) {
        p.createRoom.callback = callback;
        return Set(&p.createRoom.name, name) && Set(&p.createRoom.extension, extension) && Set(&p.createRoom.room, entity);
    });
}

// Uses the same entity payload as MakeCall and GetEntity; the command type alone sets them apart.
ZelBool ZelPortalSessionDeleteRoom(ZelPortalSession *session, const ZelPortalEntity *room, ZelPortalSessionEntityCallback callback)
{
    return Post(session, ZEL_PORTALSESSION_COMMANDTYPE_DeleteRoom, [&](auto &p) {
        p.entity.callback = callback;
        return Set(&p.entity.entity, room);
    });
}

ZelBool ZelPortalSessionRemoveFromMyContacts(ZelPortalSession *session, const ZelPortalEntity *entity,
                                             ZelPortalSessionEntityCallback callback)
{
    return PostMyContacts(session, entity, callback, false);
}

ZelBool ZelPortalSessionAddToMyContacts(ZelPortalSession *session, const ZelPortalEntity *entity,
                                        ZelPortalSessionEntityCallback callback)
{
    return PostMyContacts(session, entity, callback, true);
}

// This and the next three calls return 200 once the command is queued, or the NoBody result when
// it could not be created, filled or posted.
ZelInt ZelPortalSessionMuteAudio(ZelPortalSession *session, const char *conferenceId, const char *participantId,
                                 ZelPortalSessionPayloadCallback callback)
{
    return PostParticipantMedia(session, ZEL_PORTALSESSION_COMMANDTYPE_MuteAudio, conferenceId, participantId, callback);
}
ZelInt ZelPortalSessionUnmuteAudio(ZelPortalSession *session, const char *conferenceId, const char *participantId,
                                   ZelPortalSessionPayloadCallback callback)
{
    return PostParticipantMedia(session, ZEL_PORTALSESSION_COMMANDTYPE_UnmuteAudio, conferenceId, participantId, callback);
}
ZelInt ZelPortalSessionStopVideo(ZelPortalSession *session, const char *conferenceId, const char *participantId,
                                 ZelPortalSessionPayloadCallback callback)
{
    return PostParticipantMedia(session, ZEL_PORTALSESSION_COMMANDTYPE_StopVideo, conferenceId, participantId, callback);
}
ZelInt ZelPortalSessionStartVideo(ZelPortalSession *session, const char *conferenceId, const char *participantId,
                                  ZelPortalSessionPayloadCallback callback)
{
    return PostParticipantMedia(session, ZEL_PORTALSESSION_COMMANDTYPE_StartVideo, conferenceId, participantId, callback);
}
// Applies to a whole conference, so it takes a mute state in place of a participant id.
ZelInt ZelPortalSessionMuteAudioServerAll(ZelPortalSession *session, const char *conferenceId, ZelInt muteState,
                                          ZelPortalSessionPayloadCallback callback)
{
    return PostServerMute(session, ZEL_PORTALSESSION_COMMANDTYPE_MuteAudioServerAll, conferenceId, muteState, callback);
}
ZelInt ZelPortalSessionMuteVideoServerAll(ZelPortalSession *session, const char *conferenceId, ZelInt muteState,
                                          ZelPortalSessionPayloadCallback callback)
{
    return PostServerMute(session, ZEL_PORTALSESSION_COMMANDTYPE_MuteVideoServerAll, conferenceId, muteState, callback);
}

// Posts an Invite command. Only the entity's id is copied, not the entity, and the payload has no
// callback, so the return value is all the caller gets from this call.
ZelInt ZelPortalSessionPostEntityCommand(ZelPortalSession *session, const ZelString *roomKey, const ZelPortalEntity *entity,
                                         ZelInt flag)
{
    return Code(Post(session, ZEL_PORTALSESSION_COMMANDTYPE_Invite, [&](auto &p) {
        p.invite.flag = flag;
        // The null checks come before the strings are read; a missing key or entity is sent as an
        // empty string.
        return Set(&p.invite.roomKey, roomKey != nullptr ? ZelStringCStr(roomKey) : "") &&
               Set(&p.invite.invitedEntityId, entity != nullptr ? ZelStringCStr(&entity->id) : "");
    }));
}

// Accepts through the endpoint client within this call instead of posting a command, so the return
// value tells whether the message was sent.
ZelBool ZelPortalSessionAcceptCall(ZelPortalSession *session)
{
    ZelPortalSessionImpl *x = *session;
    if (!Active(x)) {
        ZEL_LOG_ERROR(Cat(), kFile, "PortalSession rejected call accept command as we have lost connectivity to the backend");
        return false;
    }
    // Accepted is reported only while the session is ringing. Otherwise the message still goes
    // out, but with no last ring.
    const ZelCsEpClientLastRing lastRing = x->ringing.load() ? ZELCSEPCLIENT_LastRing_Accepted : ZELCSEPCLIENT_LastRing_None;
    // The result leaves the lambda through this variable, and it stays false when there is no
    // client.
    bool sent = false;
    zelportal::WithEpClient(x, [&](ZelCsEpClient *client) {
        sent = client != nullptr && ZelCsEpClientSendEndpointChanged(client, nullptr, nullptr, nullptr, false, lastRing, false,
                                                                     ZELCSEPCLIENT_LastAlert_None);
    });
    return sent;
}

// Leaves within this call, without posting a Leave command, and returns what the leave operation
// reports. Without an active connection it is refused before anything is attempted.
ZelBool ZelPortalSessionLeave(ZelPortalSession *session)
{
    if (!Active(*session)) {
        ZEL_LOG_ERROR(Cat(), kFile, "PortalSession rejected leave command as we have lost connectivity to the backend");
        return false;
    }
    return ZelPortalSessionDoLeave_(session);
}

// On success this returns the caller's own entity pointer, not a new object, so there is nothing
// extra to release. Null means gateway mode or a failed lookup.
ZelPortalEntity *ZelPortalSessionGetMyEntity(ZelPortalSession *session, ZelPortalEntity *entity)
{
    if ((*session)->gatewayMode != 0) return nullptr;
    return ZelPortalSessionDoGetMyEntity_(session, entity) ? entity : nullptr;
}

} // extern "C"
