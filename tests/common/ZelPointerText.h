// An address as the library's debug log lines write it ("%p"), for tests that expect such lines.
#pragma once

#include <cstdio>
#include <string>

namespace zeltest {

inline std::string PointerText(const void *p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

} // namespace zeltest
