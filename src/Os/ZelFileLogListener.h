// A log listener that writes records in the plain form to a file, and closes and replaces the
// file when it grows beyond a size or a period of time ends. Older files are kept under
// numbered names: with the path logs/client.log they are logs/client-0.log (the newest),
// logs/client-1.log, ... The number goes at the very end when the path has no dot, or its only
// dot is its first or last character (log-0).
//
//   maxFiles 0: one file rewritten in place from its start (older text behind the new end is
//               blanked with spaces);
//   maxFiles 1: one file, deleted and started anew;
//   maxFiles n: the current file and n - 1 older ones.
//
// Each file ends with a mark: "### END FILE SIZE LIMIT ###", "### END TIME LIMIT ###" or, when
// the listener is destructed, "### END ###".
#ifndef ZEL_OS_FILE_LOG_LISTENER_H
#define ZEL_OS_FILE_LOG_LISTENER_H

#include "Os/ZelFile.h"
#include "Os/ZelLog.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* No time limit. */
#define ZEL_FILE_LOG_LISTENER_NO_TIME_LIMIT ((ZelTime)INT64_MAX)

typedef struct ZelFileLogListener {
    ZelAllocator *allocator;
    ZelLogListener listener; /* data points back at this record */
    ZelFile file;
    ZelUint8 open;
    ZelInt64 maxSize;  /* bytes; negative: no limit */
    ZelInt64 written;  /* the largest file position seen since the file was (re)opened */
    ZelUint8 busy;     /* a record is being written: records logged meanwhile are dropped */
    ZelString path;
    ZelTime startTime; /* wall clock at construction; periods count from it */
    ZelTime maxTime;   /* period length; ZEL_FILE_LOG_LISTENER_NO_TIME_LIMIT (or 0 and below): none */
    ZelInt64 period;   /* index of the current period; INT64_MAX: not yet known */
    ZelUint maxFiles;
} ZelFileLogListener;

/* Shifts the previous run's files (maxFiles 2 and more) and opens the path, truncating it.
   NULL when the path cannot be copied or the file cannot be opened; a symbolic link or anything
   but a regular file under the path is not opened (nor changed). A rotation that meets one stops
   writing. */
ZelFileLogListener *ZelFileLogListenerConstruct(ZelFileLogListener *x, const char *path, ZelInt64 maxSize,
                                                ZelTime maxTime, ZelUint maxFiles, ZelAllocator *allocator);
/* Ends the file with "### END ###"; remove the listener from the log first. */
void ZelFileLogListenerDestruct(ZelFileLogListener *x);
ZelLogListener *ZelFileLogListenerGetListener(ZelFileLogListener *x);
/* Appends the current name and the numbered names 0 to maxFiles - 1; true. */
ZelBool ZelFileLogListenerGetFileNames(ZelFileLogListener *x, ZelVector_ZelString *names);

#ifdef __cplusplus
}
#endif

#endif
