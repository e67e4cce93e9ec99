// A contact (a roster entry, the user's own presence, a participant's or an inviter's record) as
// the Java TesmoContact with its e-mail and telephone entries, both ways.
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_CONTACT_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_CONTACT_H

#include <jni.h>

#include "TesmoClient/Internal/TesmoContact.h"

// A local reference to a new object with every field set, or null when the VM refuses it; the
// caller deletes it after handing it on.
jobject TesmoContactToJava_(JNIEnv *env, const TesmoContact *contact);
// Constructs every member of the record from the Java contact, on the binding's allocator; a
// null list, string or enumeration field gives an empty member, an element that cannot be kept
// is left out. The caller destroys the record.
void TesmoContactFromJava_(JNIEnv *env, jobject contact, TesmoContact *out);

#endif
