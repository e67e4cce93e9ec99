// The kinds of portal request that travel to the session's command thread, and the map from a
// SOAP operation name to the kind whose payload carries that operation's values.
#ifndef ZEL_PORTAL_ZELPORTALSESSIONCOMMANDTYPE_H
#define ZEL_PORTAL_ZELPORTALSESSIONCOMMANDTYPE_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelPortalSessionCommandType {
    ZEL_PORTALSESSION_COMMANDTYPE_LogIn = 1,
    ZEL_PORTALSESSION_COMMANDTYPE_LogOut = 2,
    ZEL_PORTALSESSION_COMMANDTYPE_Reset = 3,
    ZEL_PORTALSESSION_COMMANDTYPE_LogInInternal = 4,
    ZEL_PORTALSESSION_COMMANDTYPE_JoinConference = 5,
    ZEL_PORTALSESSION_COMMANDTYPE_MakeCall = 6,
    ZEL_PORTALSESSION_COMMANDTYPE_Leave = 7,
    ZEL_PORTALSESSION_COMMANDTYPE_Search = 8,
    ZEL_PORTALSESSION_COMMANDTYPE_SearchMyContacts = 9,
    ZEL_PORTALSESSION_COMMANDTYPE_GetRoomParticipants = 10,
    ZEL_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants = 11,
    ZEL_PORTALSESSION_COMMANDTYPE_GetRooms = 12,
    ZEL_PORTALSESSION_COMMANDTYPE_GetEntity = 13,
    ZEL_PORTALSESSION_COMMANDTYPE_CreateRoom = 14,
    ZEL_PORTALSESSION_COMMANDTYPE_DeleteRoom = 15,
    ZEL_PORTALSESSION_COMMANDTYPE_UpdatePassword = 16,
    ZEL_PORTALSESSION_COMMANDTYPE_MyContacts = 18,
    ZEL_PORTALSESSION_COMMANDTYPE_MuteAudio = 19,
    ZEL_PORTALSESSION_COMMANDTYPE_UnmuteAudio = 20,
    ZEL_PORTALSESSION_COMMANDTYPE_MuteAudioServerAll = 21,
    ZEL_PORTALSESSION_COMMANDTYPE_StopVideo = 22,
    ZEL_PORTALSESSION_COMMANDTYPE_StartVideo = 23,
    ZEL_PORTALSESSION_COMMANDTYPE_MuteVideoServerAll = 24,
    ZEL_PORTALSESSION_COMMANDTYPE_GetConferenceId = 25,
    ZEL_PORTALSESSION_COMMANDTYPE_DisconnectConferenceAll = 26,
    ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomPin = 27,
    ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomUrl = 28,
    ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastPin = 29,
    ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastUrl = 30,
    ZEL_PORTALSESSION_COMMANDTYPE_CreateModeratorPin = 31,
    ZEL_PORTALSESSION_COMMANDTYPE_CreateModeratorUrl = 32,
    ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomPin = 33,
    ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomUrl = 34,
    ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastPin = 35,
    ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastUrl = 36,
    ZEL_PORTALSESSION_COMMANDTYPE_RemoveModeratorPin = 37,
    ZEL_PORTALSESSION_COMMANDTYPE_RemoveModeratorUrl = 38,
    ZEL_PORTALSESSION_COMMANDTYPE_LockRoom = 39,
    ZEL_PORTALSESSION_COMMANDTYPE_UnlockRoom = 40,
    ZEL_PORTALSESSION_COMMANDTYPE_Invite = 41,
    ZEL_PORTALSESSION_COMMANDTYPE_GenerateAuthToken = 42,
    ZEL_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey = 43
} ZelPortalSessionCommandType;

/* The command kind of a SOAP operation (the whole name, compared exactly), or 0 for an
   operation that no command's payload carries (a NULL name included). */
ZelInt ZelPortalSessionCommandTypeFromOperation(const char *operation);

#ifdef __cplusplus
}
#endif

#endif
