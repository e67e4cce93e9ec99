// A bounded wait for a state that the code under test reaches but does not announce, such as "a
// thread is now blocked inside a condition wait" (a condition's waiterCount) or "a request is
// marked cancelled". Where the code signals an event, wait on a zeltest::Gate or Counter instead.
#ifndef ZEL_TESTS_COMMON_WAIT_UNTIL_H
#define ZEL_TESTS_COMMON_WAIT_UNTIL_H

#include <chrono>
#include <thread>

#include "Os/ZelCondition.h"
#include "Os/ZelMutex.h"
#include "common/ZelTestSync.h"

namespace zeltest {

// Checks `done` until it holds or kPatience of real time passes; its last answer. Between checks
// the thread only yields: the states waited for are reached within microseconds when all is well.
template <typename Predicate>
bool WaitUntil(Predicate &&done)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::yield();
    }
    return true;
}

// Until exactly n threads wait on the condition c, whose waiters register under the mutex m.
inline bool WaitForConditionWaiters(ZelMutex *m, ZelCondition *c, int n)
{
    return WaitUntil([&] {
        ZelMutexLock(m);
        const int waiting = c->waiterCount;
        ZelMutexUnlock(m);
        return waiting == n;
    });
}

} // namespace zeltest

#endif
