// ZelFile: a buffered stream of the platform's standard library. Every failure is logged in the
// category "ZelFile" with the operation and the platform's error text, and reported as a plain
// result (0, -1, false or NULL), so callers only check results. A closed file (never opened,
// closed, or failed to open) answers every operation with the closed-file result.
#ifndef ZEL_OS_FILE_H
#define ZEL_OS_FILE_H

#include <stdarg.h>
#include <stdio.h>

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open modes, combined: 1 "r", 2 "w", 3 "r+", 6 "a", 7 "a+", 9 "rb", 10 "wb", 11 "rb+", 14 "ab",
   15 "ab+"; any other value is not a mode. */
#define ZEL_FILE_MODE_READ 1
#define ZEL_FILE_MODE_WRITE 2
#define ZEL_FILE_MODE_APPEND 4
#define ZEL_FILE_MODE_BINARY 8

typedef struct ZelFile {
    FILE *stream; /* NULL while closed */
} ZelFile;

/* NULL (the file closed) when the mode is not one of the above or the platform refuses. */
ZelFile *ZelFileConstruct(ZelFile *file, const char *path, ZelUint mode);
void ZelFileDestruct(ZelFile *file);
/* True when an open stream was closed without error. */
ZelBool ZelFileClose(ZelFile *file);
ZelSizeT ZelFileRead(ZelFile *file, void *buffer, ZelSizeT count);
ZelSizeT ZelFileWrite(ZelFile *file, const void *bytes, ZelSizeT count);
/* Characters written, or negative; 0 for a closed file. */
ZelInt ZelFileVPrintf(ZelFile *file, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
ZelInt ZelFilePrintf(ZelFile *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* From the start; -1 on failure or for a closed file. */
ZelInt64 ZelFileGetPosition(ZelFile *file);
ZelBool ZelFileSetPosition(ZelFile *file, ZelInt64 position);
/* The position of the end, the current position restored; 0 for a closed file. */
ZelInt64 ZelFileGetSize(ZelFile *file);
ZelBool ZelFileFlush(ZelFile *file);
ZelBool ZelFileIsOpen(const ZelFile *file);
/* Nothing is logged. */
ZelBool ZelFileRenameQuiet(const char *oldPath, const char *newPath);
/* A missing file is reported at DEBUG, any other failure at ERROR. */
ZelBool ZelFileDelete(const char *path);

/* Registers the category "ZelFile"; false when the registry is full. */
ZelBool ZelFileInitialize(void);
void ZelFileUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
