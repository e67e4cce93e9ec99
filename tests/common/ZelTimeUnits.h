// Time units in the library's ZelTime (nanoseconds), and the monotonic clock's reading.
#pragma once

#include "Os/ZelTime.h"

namespace zeltest {

constexpr ZelTime kMs = 1000000;
constexpr ZelTime kSec = ZEL_NSECS_PER_SEC;

inline ZelTime Now() { return ZelTimeGetCurrentMonotonicTime(); }

} // namespace zeltest
