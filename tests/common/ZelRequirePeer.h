// What a real-peer test needs from the machine: a program, a package, a privilege (root, network
// namespaces). Outside CI a test whose need is missing skips, saying what is missing; under CI
// (CI=true) it fails with the same words, so that a missing peer never passes for green.
#ifndef ZEL_TESTS_REQUIRE_PEER_H
#define ZEL_TESTS_REQUIRE_PEER_H

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace zeltest {

// True when the environment says the tests run under CI.
inline bool UnderContinuousIntegration()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && (strcasecmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

} // namespace zeltest

// Ends the test (it returns from the calling function, a test body or SetUp) unless condition
// holds: fails under CI, skips elsewhere. missing is anything a stream takes; it names what is
// missing and how to get it.
#define ZEL_REQUIRE_PEER(condition, missing)                                                        \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            if (::zeltest::UnderContinuousIntegration())                                            \
                GTEST_FAIL() << "missing under CI: " << missing;                                    \
            else                                                                                    \
                GTEST_SKIP() << "missing: " << missing << " (under CI=true this test fails)";       \
        }                                                                                           \
    } while (0)

#endif
