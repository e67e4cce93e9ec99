// The room's participant, recorder, resource and subject events as the Java bindings hand them to
// the room: each calls one method of the room's Java peer, on the thread that raised it (attached
// for the call when it was not). Internal.
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_ROOM_EVENTS_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_ROOM_EVENTS_H

#include "TesmoClient/TesmoRoom.h"

void TesmoRoomJniOnParticipantJoined_(TesmoRoom *room, TesmoParticipant *participant);
void TesmoRoomJniOnParticipantLeft_(TesmoRoom *room, TesmoParticipant *participant);
void TesmoRoomJniOnDynamicParticipantChanged_(TesmoRoom *room, ZelVector_TesmoParticipant *participants,
                                              ZelVector_TesmoRemoteCamera *remoteCameras);
void TesmoRoomJniOnLoudestParticipantChanged_(TesmoRoom *room, TesmoParticipant *participant, ZelBool audioOnly);
void TesmoRoomJniRecorderInCall_(TesmoRoom *room, ZelBool recorderInCall);
void TesmoRoomJniOnAvailableResourcesChanged_(TesmoRoom *room, ZelInt32 cpuEncode, ZelInt32 cpuDecode, ZelInt32 bandwidthSend,
                                              ZelInt32 bandwidthReceive);
void TesmoRoomJniOnMaxRemoteSourcesChanged_(TesmoRoom *room, ZelUint32 maxRemoteSources);
void TesmoRoomJniOnSetSubject_(TesmoRoom *room, const char *subject);

#endif
