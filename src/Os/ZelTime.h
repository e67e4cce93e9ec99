// The system's time: signed 64-bit nanoseconds, read from a monotonic clock for timers, deadlines
// and durations and from the wall clock for records and dates, and broken-down UTC calendar times.
#ifndef ZEL_OS_TIME_H
#define ZEL_OS_TIME_H

#include <time.h>

#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelInt64 ZelTime;

#define ZEL_NSECS_PER_SEC ((ZelTime)1000000000)
/* Never, or waiting without limit, wherever a time is a deadline or a duration. */
#define ZEL_TIME_INFINITE ((ZelTime)INT64_MAX)

typedef struct ZelTimeRange {
    ZelTime first;
    ZelTime second;
} ZelTimeRange;

/* Ranges are copied bytewise; Reserve and Assign allocate exactly the capacity asked. */
ZEL_VECTOR_DECLARE_API(ZelTimeRange, ZEL_EXPORT)

/* A broken-down UTC time: the platform's calendar record followed by the nanoseconds
   (0 to 999999999). Years are 64-bit safe: nothing here stops at 2038. */
typedef struct ZelTimeCalendar {
    struct tm tm;
    ZelInt32 nanoseconds;
} ZelTimeCalendar;

/* Chooses the clock of all monotonic times: CLOCK_MONOTONIC, else CLOCK_REALTIME; false when
   neither can be read. Runs once before any thread of the system starts; nothing to undo. */
ZEL_EXPORT ZelBool ZelTimeInitialize(void);

/* Nanoseconds of the chosen clock. Reading it before ZelTimeInitialize stops the process. */
ZEL_EXPORT ZelTime ZelTimeGetCurrentMonotonicTime(void);

/* Nanoseconds since the Unix epoch, microsecond resolution. */
ZEL_EXPORT ZelTime ZelTimeGetCurrentWallTime(void);

/* Writes "YYYY-MM-DD hh:mm:ss.mmm" (milliseconds truncated); the buffer when the whole text and
   its terminator fitted, else NULL. */
ZEL_EXPORT char *ZelTimeCalendarToString(const ZelTimeCalendar *calendar, char *buffer, ZelSizeT size);

/* Fills the calendar from an ISO 8601 date-time with a mandatory zone ("Z", "+hh", "+hh:mm",
   "+hhmm" or the same with "-"), converted to UTC; NULL for anything else. */
ZEL_EXPORT ZelTimeCalendar *ZelTimeParseIso8601(ZelTimeCalendar *calendar, const char *text);

/* month 1-12; days of the month with leap years; hour <= 23; minute < 60; second <= 60 (leap
   second); nanoseconds < 1000000000. */
ZelBool ZelTimeCalendarIsValid_(ZelInt year, ZelInt month, ZelInt day, ZelInt hour, ZelInt minute, ZelInt second,
                                ZelInt nanoseconds);

#ifdef __cplusplus
}
#endif

#endif
