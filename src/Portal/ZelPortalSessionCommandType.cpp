/*
 * Finds the command kind for a SOAP operation name by scanning a constant table of name and kind
 * pairs. The table is built at compile time and nothing writes to it, so calls share no changing
 * state and need no set-up or order. The result is a plain integer so that 0, which is no
 * enumerator, can mean that nothing matched.
 */
#include "Portal/ZelPortalSessionCommandType.h"

#include <string_view>

namespace {

struct CommandName {
    std::string_view name;
    ZelPortalSessionCommandType type;
};

// Two names may share a kind: addToMyContacts and removeFromMyContacts both give MyContacts (18),
// whose payload tells them apart by its add flag. Kinds such as LogIn or Search have no row, so no
// name leads to them.
constexpr CommandName kCommandNames[] = {
    {"muteAudio", ZEL_PORTALSESSION_COMMANDTYPE_MuteAudio},
    {"unmuteAudio", ZEL_PORTALSESSION_COMMANDTYPE_UnmuteAudio},
    {"muteAudioServerAll", ZEL_PORTALSESSION_COMMANDTYPE_MuteAudioServerAll},
    {"muteVideoServerAll", ZEL_PORTALSESSION_COMMANDTYPE_MuteVideoServerAll},
    {"startVideo", ZEL_PORTALSESSION_COMMANDTYPE_StartVideo},
    {"stopVideo", ZEL_PORTALSESSION_COMMANDTYPE_StopVideo},
    {"createRoomPIN", ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomPin},
    {"createWebcastPIN", ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastPin},
    {"createModeratorPIN", ZEL_PORTALSESSION_COMMANDTYPE_CreateModeratorPin},
    {"createRoomURL", ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomUrl},
    {"createWebcastURL", ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastUrl},
    {"createModeratorURL", ZEL_PORTALSESSION_COMMANDTYPE_CreateModeratorUrl},
    {"removeRoomPIN", ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomPin},
    {"removeWebcastPIN", ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastPin},
    {"removeModeratorPIN", ZEL_PORTALSESSION_COMMANDTYPE_RemoveModeratorPin},
    {"removeRoomURL", ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomUrl},
    {"removeWebcastURL", ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastUrl},
    {"removeModeratorURL", ZEL_PORTALSESSION_COMMANDTYPE_RemoveModeratorUrl},
    {"lockRoom", ZEL_PORTALSESSION_COMMANDTYPE_LockRoom},
    {"unlockRoom", ZEL_PORTALSESSION_COMMANDTYPE_UnlockRoom},
    {"disconnectConferenceAll", ZEL_PORTALSESSION_COMMANDTYPE_DisconnectConferenceAll},
    {"getConferenceID", ZEL_PORTALSESSION_COMMANDTYPE_GetConferenceId},
    {"addToMyContacts", ZEL_PORTALSESSION_COMMANDTYPE_MyContacts},
    {"removeFromMyContacts", ZEL_PORTALSESSION_COMMANDTYPE_MyContacts},
    {"createRoom", ZEL_PORTALSESSION_COMMANDTYPE_CreateRoom},
    {"deleteRoom", ZEL_PORTALSESSION_COMMANDTYPE_DeleteRoom},
    {"updatePassword", ZEL_PORTALSESSION_COMMANDTYPE_UpdatePassword},
    {"generateAuthToken", ZEL_PORTALSESSION_COMMANDTYPE_GenerateAuthToken},
    {"getEntityByRoomKey", ZEL_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey},
};

} // namespace

extern "C" ZelInt ZelPortalSessionCommandTypeFromOperation(const char *operation)
{
    // This has to come before the string_view is built, since building one from a null pointer is
    // undefined.
    if (operation == nullptr) return 0;
    const std::string_view name(operation);
    // Equality covers length and characters, so createRoomX misses createRoom. No name is listed
    // twice, so the order of the rows does not affect the result.
    for (const CommandName &o : kCommandNames)
        if (o.name == name) return o.type;
    return 0;
}
