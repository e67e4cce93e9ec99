/*
 * Formats the report of a failed assertion, then flushes it before aborting, since abort need not
 * write out what a stream still buffers.
 */
#include "Os/ZelAssert.h"

#include <cstdio>
#include <cstdlib>

extern "C" void ZelAssertionFailed(const char *expression, const char *function, const char *file, int line)
{
    if (function != nullptr && function[0] != '\0')
        std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression, function, file, line);
    else
        std::fprintf(stderr, "Assertion failed: (%s), file %s, line %d.\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}
