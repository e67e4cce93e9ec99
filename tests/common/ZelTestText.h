// Text helpers shared by the tests: a string of the system seen as a std::string, for
// comparisons and failure messages.
#ifndef ZEL_TESTS_TEST_TEXT_H
#define ZEL_TESTS_TEST_TEXT_H

#include "Utils/ZelString.h"

#include <string>

namespace zeltest {

inline std::string Str(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

} // namespace zeltest

#endif
