// A room's configuration between the two sides, and the room's answers about it: the record
// TesmoRoomProperties as the Java object TesmoRoom.TesmoRoomProperties (enclosed by the room's
// Java object), its profiles and schedule enclosed by it.
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_ROOM_PROPERTIES_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_ROOM_PROPERTIES_H

#include <jni.h>

#include "TesmoClient/TesmoRoom.h"

// A new properties object enclosed by roomObject, every field filled from the record (null: the
// object as its constructor made it). Object fields are never null. Null when the VM refuses
// the object (nothing pending).
jobject TesmoRoomPropertiesToJava_(JNIEnv *env, jobject roomObject, const TesmoRoomProperties *properties);
// Constructs the record and fills it from the Java object; the caller destroys it. A null or
// foreign object, field or list element is skipped with a log line (its part stays empty or at its
// default); an element or text that cannot be kept is left out. False, nothing constructed, when
// the record itself cannot be made.
bool TesmoRoomPropertiesFromJava_(JNIEnv *env, jobject javaProperties, TesmoRoomProperties *properties);

// The room's answers and change reports, on the room's Java peer.
void TesmoRoomJniOnGetRoomPropertiesResult_(TesmoRoom *room, TesmoRoomGetPropertiesResult result, const TesmoRoomProperties *properties);
void TesmoRoomJniOnSetRoomPropertiesResult_(TesmoRoom *room, TesmoRoomSetPropertiesResult result);
void TesmoRoomJniOnRoomPropertiesChanged_(TesmoRoom *room, const TesmoRoomProperties *properties);

#endif
