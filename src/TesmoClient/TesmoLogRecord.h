/* The log record an application's log listener receives (TesmoEndpointRegisterLogEventListener,
   TesmoConnectorRegisterLogEventListener), read through these calls: the record is the
   library's, and it and every text it gives are valid only during the callback. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_LOG_RECORD_H
#define TESMO_CLIENT_TESMO_LOG_RECORD_H

#include "Os/ZelThread.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TesmoLogLevel {
    TESMO_LOGLEVEL_FATAL,
    TESMO_LOGLEVEL_ERROR,
    TESMO_LOGLEVEL_WARNING,
    TESMO_LOGLEVEL_INFO,
    TESMO_LOGLEVEL_DEBUG,
    TESMO_LOGLEVEL_SENT,
    TESMO_LOGLEVEL_RECEIVED,
    TESMO_LOGLEVEL_ENTER,
    TESMO_LOGLEVEL_LEAVE,
    TESMO_LOGLEVEL_INVALID
} TesmoLogLevel;

struct TesmoLogRecord;

/* The record's level; TESMO_LOGLEVEL_INVALID for a NULL record. */
ZEL_EXPORT TesmoLogLevel TesmoLogRecordGetLevel(const struct TesmoLogRecord *record);
/* The category's index, and its registered name ("" when it has none). -1 and "" for NULL. */
ZEL_EXPORT ZelInt TesmoLogRecordGetCategory(const struct TesmoLogRecord *record);
ZEL_EXPORT const char *TesmoLogRecordGetCategoryName(const struct TesmoLogRecord *record);
/* Where it was logged: the module's path ("TesmoClient/TesmoEndpoint"), the line and the
   function ("" and 0 for NULL or what the record does not say). */
ZEL_EXPORT const char *TesmoLogRecordGetFile(const struct TesmoLogRecord *record);
ZEL_EXPORT ZelUint TesmoLogRecordGetLine(const struct TesmoLogRecord *record);
ZEL_EXPORT const char *TesmoLogRecordGetFunctionName(const struct TesmoLogRecord *record);
/* The formatted message ("" for NULL). */
ZEL_EXPORT const char *TesmoLogRecordGetMessage(const struct TesmoLogRecord *record);
/* The logging thread's name ("[System thread]" for one the library did not start) and id. */
ZEL_EXPORT const char *TesmoLogRecordGetThreadName(const struct TesmoLogRecord *record);
ZEL_EXPORT ZelThreadId TesmoLogRecordGetThreadId(const struct TesmoLogRecord *record);
/* When it was logged: wall clock, nanoseconds since the epoch (0 for NULL). */
ZEL_EXPORT ZelInt64 TesmoLogRecordGetEventTime(const struct TesmoLogRecord *record);

#ifdef __cplusplus
}
#endif

#endif
