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

#endif
