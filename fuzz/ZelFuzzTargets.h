// The targets of a shared fuzz program: each target file's entry point, renamed at its compile to
// ZelFuzzTarget_<name>, listed by name in a table the build makes (fuzz/CMakeLists.txt).
#ifndef ZEL_FUZZ_TARGETS_H
#define ZEL_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>

struct ZelFuzzTarget {
    const char *name;
    int (*run)(const uint8_t *data, size_t size);
};

// Ends with an entry whose name is null.
extern const ZelFuzzTarget kZelFuzzTargets[];

#endif
