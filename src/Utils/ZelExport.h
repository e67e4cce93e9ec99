// The one export mark of the shared library. The library is built with hidden visibility: only
// declarations marked ZEL_EXPORT (the C interface of the installed headers) are visible to
// programs that link libtesmoclient.so. Internal names (a trailing "_"), C++ code and test hooks
// stay inside; test programs reach them by linking the static libraries.
#ifndef ZEL_UTILS_EXPORT_H
#define ZEL_UTILS_EXPORT_H

#define ZEL_EXPORT __attribute__((visibility("default")))

#endif
