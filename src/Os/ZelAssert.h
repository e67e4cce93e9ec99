// The one assertion handler of the system: reports a broken invariant and stops the process.
#ifndef ZEL_OS_ASSERT_H
#define ZEL_OS_ASSERT_H

#include "Utils/ZelExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "Assertion failed: (expr), function f, file F, line N." to standard error
   (without ", function f" when the function name is null or empty), flushes it and aborts. */
#ifdef __cplusplus
[[noreturn]]
#else
_Noreturn
#endif
ZEL_EXPORT void ZelAssertionFailed(const char *expression, const char *function, const char *file, int line);

#ifdef __cplusplus
}
#endif

/* Checks `cond`; on failure reports `text` (the expression as the system names it), the
   function name and the module path (such as "Utils/ZelString") with the current line. */
#define ZEL_ASSERT_TEXT(cond, text, function, file)                                                \
    do {                                                                                           \
        if (__builtin_expect(!(cond), 0)) ZelAssertionFailed((text), (function), (file), __LINE__); \
    } while (0)

/* The common form: the expression's own source text and the enclosing function's name. */
#define ZEL_ASSERT(cond, file) ZEL_ASSERT_TEXT(cond, #cond, __func__, file)

#endif
