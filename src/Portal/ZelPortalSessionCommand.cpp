#include "Portal/ZelPortalSessionCommand.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "Portal/ZelPortalSessionModule.h"

namespace {

constexpr const char *kFile = "Portal/ZelPortalSessionCommand";

// What a command's payload holds, by type.
enum class Kind {
    None, LogIn, Result, Join, Entity, Search, Participants, Rooms, CreateRoom, Password, MyContacts,
    ParticipantMedia, ServerMute, Conference, RoomPin, Room, Lock, Invite, AuthToken, RoomKey
};

Kind KindOf(ZelInt type)
{
    switch (type) {
    case ZEL_PORTALSESSION_COMMANDTYPE_LogIn: return Kind::LogIn;
    case ZEL_PORTALSESSION_COMMANDTYPE_LogOut:
    case ZEL_PORTALSESSION_COMMANDTYPE_Reset:
    case ZEL_PORTALSESSION_COMMANDTYPE_LogInInternal:
    case ZEL_PORTALSESSION_COMMANDTYPE_GetConferenceId: return Kind::Result;
    case ZEL_PORTALSESSION_COMMANDTYPE_JoinConference: return Kind::Join;
    case ZEL_PORTALSESSION_COMMANDTYPE_MakeCall:
    case ZEL_PORTALSESSION_COMMANDTYPE_Leave:
    case ZEL_PORTALSESSION_COMMANDTYPE_GetEntity:
    case ZEL_PORTALSESSION_COMMANDTYPE_DeleteRoom: return Kind::Entity;
    case ZEL_PORTALSESSION_COMMANDTYPE_Search:
    case ZEL_PORTALSESSION_COMMANDTYPE_SearchMyContacts: return Kind::Search;
    case ZEL_PORTALSESSION_COMMANDTYPE_GetRoomParticipants:
    case ZEL_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants: return Kind::Participants;
    case ZEL_PORTALSESSION_COMMANDTYPE_GetRooms: return Kind::Rooms;
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateRoom: return Kind::CreateRoom;
    case ZEL_PORTALSESSION_COMMANDTYPE_UpdatePassword: return Kind::Password;
    case ZEL_PORTALSESSION_COMMANDTYPE_MyContacts: return Kind::MyContacts;
    case ZEL_PORTALSESSION_COMMANDTYPE_MuteAudio:
    case ZEL_PORTALSESSION_COMMANDTYPE_UnmuteAudio:
    case ZEL_PORTALSESSION_COMMANDTYPE_StopVideo:
    case ZEL_PORTALSESSION_COMMANDTYPE_StartVideo: return Kind::ParticipantMedia;
    case ZEL_PORTALSESSION_COMMANDTYPE_MuteAudioServerAll:
    case ZEL_PORTALSESSION_COMMANDTYPE_MuteVideoServerAll: return Kind::ServerMute;
    case ZEL_PORTALSESSION_COMMANDTYPE_DisconnectConferenceAll: return Kind::Conference;
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateModeratorPin: return Kind::RoomPin;
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateModeratorUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveModeratorPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveModeratorUrl: return Kind::Room;
    case ZEL_PORTALSESSION_COMMANDTYPE_LockRoom:
    case ZEL_PORTALSESSION_COMMANDTYPE_UnlockRoom: return Kind::Lock;
    case ZEL_PORTALSESSION_COMMANDTYPE_Invite: return Kind::Invite;
    case ZEL_PORTALSESSION_COMMANDTYPE_GenerateAuthToken: return Kind::AuthToken;
    case ZEL_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey: return Kind::RoomKey;
    default: return Kind::None;
    }
}

// Empty construction never allocates: strings, entities and vectors own no storage yet.
void S(ZelString *s, ZelAllocator *a) { ZelStringConstructDefault(s, a); }
void E(ZelPortalEntity *e, ZelAllocator *a) { ZelPortalEntityConstructDefault(e, a); }
void V(ZelVector_ZelPortalEntity *v, ZelAllocator *a) { ZelVector_ZelPortalEntityConstruct(v, a); }

void ConstructPayload(ZelPortalSessionCommand *c, Kind kind, ZelAllocator *a)
{
    auto &p = c->payload;
    switch (kind) {
    case Kind::LogIn: S(&p.logIn.portalHost, a); S(&p.logIn.userName, a); S(&p.logIn.password, a); S(&p.logIn.tlsParameter, a); break;
    case Kind::Join: E(&p.join.entity, a); S(&p.join.pin, a); break;
    case Kind::Entity: E(&p.entity.entity, a); break;
    case Kind::Search: S(&p.search.query, a); V(&p.search.list, a); break;
    case Kind::Participants: E(&p.participants.conference, a); S(&p.participants.query, a); V(&p.participants.list, a); break;
    case Kind::Rooms: E(&p.rooms.entity, a); V(&p.rooms.list, a); break;
    case Kind::CreateRoom: S(&p.createRoom.name, a); S(&p.createRoom.extension, a); E(&p.createRoom.room, a); break;
    case Kind::Password: S(&p.password.password, a); break;
    case Kind::MyContacts: E(&p.myContacts.entity, a); break;
    case Kind::ParticipantMedia: S(&p.participantMedia.conferenceId, a); S(&p.participantMedia.participantId, a); break;
    case Kind::ServerMute: S(&p.serverMute.conferenceId, a); break;
    case Kind::Conference: S(&p.conference.conferenceId, a); break;
    case Kind::RoomPin: S(&p.roomPin.roomId, a); S(&p.roomPin.pin, a); break;
    case Kind::Room: S(&p.room.roomId, a); break;
    case Kind::Lock: E(&p.lock.room, a); break;
    case Kind::Invite: S(&p.invite.roomKey, a); S(&p.invite.invitedEntityId, a); break;
    case Kind::AuthToken: S(&p.authToken.endpointId, a); S(&p.authToken.token, a); break;
    case Kind::RoomKey: S(&p.roomKey.roomKey, a); E(&p.roomKey.entity, a); break;
    case Kind::Result:
    case Kind::None: break;
    }
}

void DestroyPayload(ZelPortalSessionCommand *c, Kind kind)
{
    auto &p = c->payload;
    switch (kind) {
    case Kind::LogIn:
        ZelStringDestruct(&p.logIn.portalHost);
        ZelStringDestruct(&p.logIn.userName);
        ZelStringDestruct(&p.logIn.password);
        ZelStringDestruct(&p.logIn.tlsParameter);
        break;
    case Kind::Join: ZelPortalEntityDestruct(&p.join.entity); ZelStringDestruct(&p.join.pin); break;
    case Kind::Entity: ZelPortalEntityDestruct(&p.entity.entity); break;
    case Kind::Search: ZelStringDestruct(&p.search.query); ZelVector_ZelPortalEntityDestruct(&p.search.list); break;
    case Kind::Participants:
        ZelPortalEntityDestruct(&p.participants.conference);
        ZelStringDestruct(&p.participants.query);
        ZelVector_ZelPortalEntityDestruct(&p.participants.list);
        break;
    case Kind::Rooms: ZelPortalEntityDestruct(&p.rooms.entity); ZelVector_ZelPortalEntityDestruct(&p.rooms.list); break;
    case Kind::CreateRoom:
        ZelStringDestruct(&p.createRoom.name);
        ZelStringDestruct(&p.createRoom.extension);
        ZelPortalEntityDestruct(&p.createRoom.room);
        break;
    case Kind::Password: ZelStringDestruct(&p.password.password); break;
    case Kind::MyContacts: ZelPortalEntityDestruct(&p.myContacts.entity); break;
    case Kind::ParticipantMedia:
        ZelStringDestruct(&p.participantMedia.conferenceId);
        ZelStringDestruct(&p.participantMedia.participantId);
        break;
    case Kind::ServerMute: ZelStringDestruct(&p.serverMute.conferenceId); break;
    case Kind::Conference: ZelStringDestruct(&p.conference.conferenceId); break;
    case Kind::RoomPin: ZelStringDestruct(&p.roomPin.roomId); ZelStringDestruct(&p.roomPin.pin); break;
    case Kind::Room: ZelStringDestruct(&p.room.roomId); break;
    case Kind::Lock: ZelPortalEntityDestruct(&p.lock.room); break;
    case Kind::Invite: ZelStringDestruct(&p.invite.roomKey); ZelStringDestruct(&p.invite.invitedEntityId); break;
    case Kind::AuthToken: ZelStringDestruct(&p.authToken.endpointId); ZelStringDestruct(&p.authToken.token); break;
    case Kind::RoomKey: ZelStringDestruct(&p.roomKey.roomKey); ZelPortalEntityDestruct(&p.roomKey.entity); break;
    case Kind::Result:
    case Kind::None: break;
    }
}

} // namespace

extern "C" {

ZelPortalSessionCommand *ZelPortalSessionCommandCreate_(ZelInt type, ZelAllocator *allocator)
{
    auto *c = static_cast<ZelPortalSessionCommand *>(ZelAllocatorAllocate(allocator, sizeof(ZelPortalSessionCommand)));
    if (c == nullptr) return nullptr;
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    c->type = type;
    c->allocator = allocator;
    ConstructPayload(c, KindOf(type), allocator);
    return c;
}

void ZelPortalSessionCommandDestroy_(ZelPortalSessionCommand *command)
{
    if (command == nullptr) return;
    const Kind kind = KindOf(command->type);
    if (kind == Kind::None)
        ZEL_LOG_ERROR(ZelPortalSessionGetLogCategory(), kFile, "Commandtype %d not supported in destroy", int(command->type));
    DestroyPayload(command, kind);
    ZelAllocatorDeallocate(command->allocator, command, sizeof(ZelPortalSessionCommand));
}

} // extern "C"
