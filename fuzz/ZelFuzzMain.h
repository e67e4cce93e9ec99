// The entry points of a fuzz program shared by several targets, which runs the target named by
// the name it was started under (build/test/fuzz/<name> links to it). Included once, by the
// program's table of targets (fuzz/CMakeLists.txt). The name is taken from argv[0] rather than
// from a flag, so that the runs libFuzzer starts again of its own program (-fork, -jobs,
// -minimize_crash) run the same target.
#ifndef ZEL_FUZZ_MAIN_H
#define ZEL_FUZZ_MAIN_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZelFuzzTargets.h"

namespace {

int (*gTarget)(const uint8_t *, size_t) = nullptr;

const char *BaseName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    const char *name = *argc > 0 ? BaseName((*argv)[0]) : "";
    for (const ZelFuzzTarget *t = kZelFuzzTargets; t->name != nullptr; ++t) {
        if (std::strcmp(t->name, name) == 0) {
            gTarget = t->run;
            return 0;
        }
    }
    std::fprintf(stderr, "%s: no fuzz target of that name; start the program under one of:\n", name);
    for (const ZelFuzzTarget *t = kZelFuzzTargets; t->name != nullptr; ++t) std::fprintf(stderr, "  %s\n", t->name);
    std::exit(2);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return gTarget(data, size); }

#endif
