// The statistics tree between the library's records and the Java classes of the Stats package:
// every record written into a new Java object (or, for rooms and users, into the object Java
// gave), and the room and user records read back from Java objects. Each field crosses under
// its Java name, in the alphabetical order of the names.
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_STATS_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_STATS_H

#include <jni.h>

#include <mutex>

#include "Os/ZelSharedPtr.h"
#include "TesmoClient/Internal/TesmoStats.h"

// A local reference to a new TesmoEndpointStats holding the whole tree, or null when the VM
// refuses the root.
jobject TesmoEndpointStatsToJava_(JNIEnv *env, const TesmoEndpointStats *stats);
// Sets every field of the target from the record (the target's lists replaced by new ones).
void TesmoRoomStatsToJava_(JNIEnv *env, const TesmoRoomStats *stats, jobject target);
void TesmoUserStatsToJava_(JNIEnv *env, const TesmoUserStats *stats, jobject target);
// Reads the Java object into the record, which the caller constructed on the binding's
// allocator and destroys. A null or foreign object (or nested record, list element, text or
// format) is skipped with a log line and leaves its member as constructed; false when the
// object itself is null or of another class.
bool TesmoRoomStatsFromJava_(JNIEnv *env, jobject source, TesmoRoomStats *stats);
bool TesmoUserStatsFromJava_(JNIEnv *env, jobject source, TesmoUserStats *stats);

// The lock that one endpoint's statistics natives hold from the rebuild of the endpoint's kept
// record to the end of its conversion: two Java threads never read a record another rebuilds.
std::mutex &TesmoJniEndpointStatsMutex_(const ZelSharedPtr *endpoint);

#endif
