// A log record as the Java side receives it: a new TesmoLogRecord, field by field. Internal.
#ifndef TESMO_CLIENT_JNI_TESMO_JNI_LOG_RECORD_H
#define TESMO_CLIENT_JNI_TESMO_JNI_LOG_RECORD_H

#include <jni.h>

#include "TesmoClient/Internal/TesmoLoggerInternal.h"

// A new local reference, or null (nothing pending) when the virtual machine refuses it. The
// category crosses as its number ("categoryName") and its registered text ("name", null for a
// category without one); texts of the record that are null stay null.
jobject TesmoJniLogRecordOut(JNIEnv *env, const TesmoLogRecord *record);

#endif
