// The utilities module, first dependency of almost every module, and the library's release
// version: a packed word (major.minor.patch.build, 8 bits each) and its dotted text.
#ifndef ZEL_UTILS_UTILS_H
#define ZEL_UTILS_UTILS_H

#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bits 31..24 major, 23..16 minor, 15..8 patch, 7..0 build. */
typedef ZelUint ZelVersion;

/* Counted initialisation of the version, the source types and the motion profiles. */
ZelBool ZelUtilsInitialize(void);
void ZelUtilsUninitialize(void);

ZelBool ZelVersionInitialize(void);
void ZelVersionUninitialize(void);

/* Parses "<name>_<major>_<minor>_<patch>_<build>..." in place (the text is changed); missing
   numbers are 0. The fields are combined without masking, so a number above 255 spills into
   the next-higher field. The version is always written. */
void ZelVersionConstructFromString(ZelVersion *version, char *text);
void ZelVersionDestruct(ZelVersion *version);
/* 0 and "" until the utilities module is first initialised. */
ZelVersion ZelVersionGet(void);
const char *ZelVersionGetString(void);
/* The release tag's name ("RELEASE_4_1_14_10"), cut to size - 1 characters; works at any time. */
char *ZelVersionGetTag(char *buffer, ZelSizeT size);
/* "%u.%u.%u.%u"; NULL when the string cannot take it. */
ZelString *ZelVersionToString(const ZelVersion *version, ZelString *string);
/* NULL when the text does not fit (the buffer then holds the cut text). */
char *ZelVersionToCStr(const ZelVersion *version, char *buffer, ZelSizeT size);

#ifdef __cplusplus
}
#endif

#endif
