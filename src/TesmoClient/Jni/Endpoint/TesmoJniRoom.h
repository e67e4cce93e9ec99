// The room's outcomes as the Java bindings hand them to the room: each calls one On... method of
// the room's Java peer, on the thread that raised it (attached for the call when it was not).
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_ROOM_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_ROOM_H

#include "TesmoClient/TesmoRoom.h"

void TesmoRoomJniOnEntered_(TesmoRoom *room, TesmoRoomEnterResult result);
void TesmoRoomJniOnExited_(TesmoRoom *room, TesmoRoomExitReason reason);
void TesmoRoomJniOnMediaRouteAcquired_(TesmoRoom *room);
void TesmoRoomJniOnMediaEnabled_(TesmoRoom *room);
void TesmoRoomJniOnMediaFailed_(TesmoRoom *room, TesmoRoomMediaFailReason reason);
void TesmoRoomJniOnMediaDisabled_(TesmoRoom *room, TesmoRoomMediaDisableReason reason);

// The room's chat events and the message search's answer.
void TesmoRoomJniOnMessageReceived_(TesmoRoom *room, TesmoParticipant *participant, TesmoChatMessage *message);
void TesmoRoomJniOnMessageAcknowledged_(TesmoRoom *room, TesmoChatMessage *message);
void TesmoRoomJniOnMessageRead_(TesmoRoom *room, TesmoParticipant *participant, ZelInt64 messageId);
void TesmoRoomJniOnMessageTypingIndication_(TesmoRoom *room, TesmoParticipant *participant, TesmoChatMessageTypingIndication indication);
void TesmoRoomJniOnMessageSearchResults_(TesmoRoom *room, const char *text, ZelVector_TesmoChatMessage *messages, TesmoRoomSearchResult result);
void TesmoRoomJniOnGetHistoryResults_(TesmoRoom *room, ZelVector_TesmoChatMessage *messages, ZelInt64 total, TesmoRoomSearchResult result);

// The answers to a room's deletion and favourite mark.
void TesmoRoomJniOnDeleteResult_(TesmoRoom *room, TesmoRoomDeleteResult result);
void TesmoRoomJniOnSetFavoriteResult_(TesmoRoom *room, ZelBool isFavorite, TesmoRoomSetFavoriteResult result);

#endif
