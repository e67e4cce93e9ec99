// Numbers in XML are read and written as in the C locale, whatever the process locale says:
// strtod's syntax and range report, and printf's format, with '.' as the decimal point. Shared by
// the XML runtime's readers, facets and writers; not part of the installed interface.
#ifndef ZEL_XSD_NUMBER_INTERNAL_H
#define ZEL_XSD_NUMBER_INTERNAL_H

#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

double ZelXsdStrToDouble(const char *s, char **end, ZelBool *outOfRange);
ZelString *ZelXsdAppendDouble(ZelString *out, const char *format, double value);

#ifdef __cplusplus
}
#endif

#endif
