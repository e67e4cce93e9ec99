// A library string of a text on the default allocator; the caller destructs it.
#pragma once

#include "Utils/ZelString.h"

namespace zeltest {

inline ZelString StringOf(const char *s)
{
    ZelString t;
    ZelStringConstructCStr(&t, s, ZelAllocatorGetDefault());
    return t;
}

} // namespace zeltest
