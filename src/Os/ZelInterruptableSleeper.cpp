// Interruptable sleeps on a condition variable. The platform's timed wait measures the wall
// clock, so relative and monotonic times are turned into wall-clock deadlines first.
#include "Os/ZelInterruptableSleeper.h"

#include <sys/time.h>

#include <cerrno>

#include "Os/ZelAssert.h"

namespace {

// Adds without overflow; a sum past the largest time stays at the largest time.
ZelTime SaturatingAdd(ZelTime a, ZelTime b)
{
    ZelTime sum;
    // An addition overflows only when both addends share a sign, so the sign of b alone tells
    // which end was passed.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? ZEL_TIME_INFINITE : INT64_MIN;
    return sum;
}

// Division rounds toward zero, so a negative time leaves a negative remainder, which a timespec
// does not allow. For t = -1 the split gives 0 s and -1 ns; the correction turns that into -1 s
// and 999999999 ns.
void FixupTimespec(ZelTime t, struct timespec *ts)
{
    ZelTime seconds = t / ZEL_NSECS_PER_SEC;
    ZelTime nanoseconds = t % ZEL_NSECS_PER_SEC;
    if (nanoseconds < 0) {
        nanoseconds += ZEL_NSECS_PER_SEC;
        seconds -= 1;
    }
    ts->tv_sec = (time_t)seconds;
    ts->tv_nsec = (long)nanoseconds;
    ZEL_ASSERT_TEXT(ts->tv_nsec >= 0 && ts->tv_nsec < ZEL_NSECS_PER_SEC,
                    "ts->tv_nsec >= 0 && ts->tv_nsec < ZEL_NSECS_PER_SEC", "FixupTimespec", "Os/ZelInterruptableSleeper");
}

ZelBool SleepFor(ZelInterruptableSleeper *x, ZelTime time, bool absolute)
{
    struct timespec ts;
    // False means that the time has no deadline, not that something failed, so the sleep goes
    // ahead without a limit.
    if (!ZelInterruptableSleeperGetRealRelativeTimespec(time, absolute, &ts)) {
        return ZelInterruptableSleeperSleepUntilTimespec(x, nullptr);
    }
    return ZelInterruptableSleeperSleepUntilTimespec(x, &ts);
}

} // namespace

extern "C" {

ZelInterruptableSleeper *ZelInterruptableSleeperConstruct(ZelInterruptableSleeper *x)
{
    if (pthread_cond_init(&x->cond, nullptr) != 0) return nullptr;
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) {
        // The mutex comes second; when it fails, the condition variable is undone here, so the
        // caller must not destruct a sleeper whose construction returned null.
        pthread_cond_destroy(&x->cond);
        return nullptr;
    }
    x->woken = false;
    return x;
}

void ZelInterruptableSleeperDestruct(ZelInterruptableSleeper *x)
{
    pthread_cond_destroy(&x->cond);
    ZelMutexDestruct(&x->mutex);
}

// With the wall clock at 100.5 s, a duration of 2 s gives {102, 500000000}. A monotonic time of 50
// s, asked for when the monotonic clock shows 47 s, leaves a delta of 3 s and so a deadline of
// 103.5 s.
ZelBool ZelInterruptableSleeperGetRealRelativeTimespec(ZelTime time, ZelBool absolute, struct timespec *ts)
{
    if (time == ZEL_TIME_INFINITE) return false;
    if (time == 0) {
        // Already past: the wait only consumes a pending wake.
        ts->tv_sec = 0;
        ts->tv_nsec = 0;
        return true;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const ZelTime wallNow = (ZelTime)tv.tv_sec * ZEL_NSECS_PER_SEC + (ZelTime)tv.tv_usec * 1000;
    ZelTime delta = time;
    if (absolute) {
        const ZelTime monotonicNow = ZelTimeGetCurrentMonotonicTime();
        if (__builtin_sub_overflow(time, monotonicNow, &delta)) delta = time > 0 ? ZEL_TIME_INFINITE : INT64_MIN;
    }
    const ZelTime deadline = SaturatingAdd(wallNow, delta);
    // A deadline beyond what 64-bit nanoseconds express is as good as none.
    if (deadline == ZEL_TIME_INFINITE) return false;
    // A monotonic time long past can put the deadline below zero; the epoch is just as much over
    // and is a valid timespec.
    FixupTimespec(deadline < 0 ? 0 : deadline, ts);
    return true;
}

ZelBool ZelInterruptableSleeperSleep(ZelInterruptableSleeper *x, ZelTime duration)
{
    return SleepFor(x, duration, false);
}

ZelBool ZelInterruptableSleeperSleepUntil(ZelInterruptableSleeper *x, ZelTime monotonicDeadline)
{
    return SleepFor(x, monotonicDeadline, true);
}

ZelBool ZelInterruptableSleeperSleepUntilTimespec(ZelInterruptableSleeper *x, const struct timespec *deadline)
{
    int ret = pthread_mutex_lock(&x->mutex.mutex);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelInterruptableSleeperSleepUntilTimespec", "Os/ZelInterruptableSleeper");
    // A condition wait may return without a signal, so the flag decides, not the return. A flag
    // set before the sleep skips the wait altogether.
    while (!x->woken) {
        if (deadline != nullptr) {
            ret = pthread_cond_timedwait(&x->cond, &x->mutex.mutex, deadline);
            ZEL_ASSERT_TEXT(ret == 0 || ret == ETIMEDOUT, "ret == 0 || ret == ETIMEDOUT",
                            "ZelInterruptableSleeperSleepUntilTimespec", "Os/ZelInterruptableSleeper");
            if (ret == ETIMEDOUT) break;
        } else {
            ret = pthread_cond_wait(&x->cond, &x->mutex.mutex);
            ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelInterruptableSleeperSleepUntilTimespec",
                            "Os/ZelInterruptableSleeper");
        }
    }
    // Read after a timeout too: a wake that set the flag just as the time ran out still counts.
    // Several wakes before one sleep leave a single flag, so they end one sleep, not several.
    const ZelBool woken = x->woken;
    x->woken = false;
    ret = pthread_mutex_unlock(&x->mutex.mutex);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelInterruptableSleeperSleepUntilTimespec", "Os/ZelInterruptableSleeper");
    return woken;
}

ZelBool ZelInterruptableSleeperWake(ZelInterruptableSleeper *x)
{
    int ret = pthread_mutex_lock(&x->mutex.mutex);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelInterruptableSleeperWake", "Os/ZelInterruptableSleeper");
    // Set under the mutex, so that a sleeper cannot find the flag clear and then miss the signal
    // before it starts to wait.
    x->woken = true;
    ret = pthread_cond_signal(&x->cond);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelInterruptableSleeperWake", "Os/ZelInterruptableSleeper");
    ret = pthread_mutex_unlock(&x->mutex.mutex);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelInterruptableSleeperWake", "Os/ZelInterruptableSleeper");
    return true;
}

} // extern "C"
