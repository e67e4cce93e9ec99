// The one conversion of a chat message record into a new Java TesmoChatMessage, shared by every
// binding that hands messages to Java (room results and events, call events).
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_CHAT_MESSAGE_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_CHAT_MESSAGE_H

#include <jni.h>

#include "TesmoClient/TesmoRoom.h"

// A local reference to a new object with every field set (null when the VM refuses the object);
// the caller deletes it after handing it on.
jobject TesmoChatMessageToJava_(JNIEnv *env, const TesmoChatMessage *message);

#endif
