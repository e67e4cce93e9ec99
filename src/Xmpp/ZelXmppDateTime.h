// ZelXmppDateTime: the date-time texts of XMPP time stamps (delay stamps, history requests and
// results), "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh[:mm]|-hh[:mm]|+hhmm|-hhmm)", to and from
// ZelTime (nanoseconds since 1970-01-01T00:00:00 UTC). Neither function allocates or keeps state.
#ifndef ZEL_XMPP_DATE_TIME_H
#define ZEL_XMPP_DATE_TIME_H

#include "Os/ZelTime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parses text into *time and returns time; NULL, with *time untouched, when the text is not a
   date-time. Every field is its exact count of digits (no sign, no blank): year 1970 to 2262,
   month 1 to 12, day 1 to 31 in every month (a day beyond the month's end runs on into the next
   month), hour 0 to 24 (24 is the midnight that ends the day), minute 0 to 59, second 0 to 60
   (60 is the first second of the next minute). An optional fraction keeps its first nine digits
   as nanoseconds and ignores the rest; a full stop without digits adds nothing. The zone is
   required and ends the text: "Z", or a sign with hours 0 to 23 and optional minutes 0 to 59
   ("+05", "+05:30", "+0530"). A time that nanoseconds in 64 bits cannot hold is refused. */
ZelTime *ZelXmppDateTimeConstructFromString(ZelTime *time, const char *text);

/* Writes *time as "YYYY-MM-DDThh:mm:ssZ" (UTC, whole seconds truncated toward zero: the
   fraction is not written) into buffer of the given size, truncated and zero-terminated as
   snprintf does, and returns the length of the full text (20 for every year from 1000 to 9999).
   Every ZelTime prints. */
int ZelXmppDateTimePrint(const ZelTime *time, char *buffer, ZelSizeT size);

#ifdef __cplusplus
}
#endif

#endif
