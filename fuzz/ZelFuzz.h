// What the fuzz targets share: a check that stops the run with the failed condition.
#ifndef ZEL_FUZZ_H
#define ZEL_FUZZ_H

#include <cstdio>
#include <cstdlib>

// Unlike assert(), stays on in every build type: a fuzz target's checks are its oracle.
#define CHECK(cond)                                                                      \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

#endif
