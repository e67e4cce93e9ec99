// Internal to the library: the URI writer's and reader's steps that the HTTP request writer,
// the tests and the fuzz targets use directly.
#ifndef ZEL_UTILS_URI_INTERNAL_H
#define ZEL_UTILS_URI_INTERNAL_H

#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUri.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends the segments from `first`, the query and the fragment, percent-encoding every byte
   but the unreserved ones when `escape`; false when memory ran out. */
ZelBool UriAppendPathQueryFragment(const ZelUri *uri, ZelSizeT first, ZelString *out, ZelBool escape);
/* Appends the decoded text: '%' and two hexadecimal digits give that byte, '+' a space, every
   other byte (a '%' without two hexadecimal digits included) itself. False when memory ran
   out (out then lacks what could not be appended). */
ZelBool UriPercentDecodeAppend(ZelString *out, const char *text);

#ifdef __cplusplus
}
#endif

#endif
