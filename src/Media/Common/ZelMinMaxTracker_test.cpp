// The windowed min/max tracker, fed sequences of (time, sample) and compared member by member:
// the first sample, outliers held back by the window's maximum and then counted as their own
// average, windows that close after one period and go stale after two.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "Media/Common/ZelMediaFrame.h"

namespace {

// The member order matters: StateOf and the table of cases fill this structure by position, so a
// member moved here without changing them would compare the wrong values.
struct TrackerState {
    ZelInt64 windowStart, maximum, previousMaximum, minimum, previousMinimum, average, outlierCount, outlierAverage;
    bool operator==(const TrackerState &) const = default;
};

// Lets a failed comparison print every member by name.
std::ostream &operator<<(std::ostream &os, const TrackerState &s)
{
    return os << "{start " << s.windowStart << ", max " << s.maximum << ", prevMax " << s.previousMaximum << ", min "
              << s.minimum << ", prevMin " << s.previousMinimum << ", avg " << s.average << ", outliers "
              << s.outlierCount << ", outlierAvg " << s.outlierAverage << "}";
}

TrackerState StateOf(const ZelMinMaxTracker &t)
{
    return {t.windowStart, t.maximum, t.previousMaximum, t.minimum, t.previousMinimum, t.average, t.outlierCount,
            t.outlierAverage};
}

constexpr ZelInt64 kMax = INT64_MAX;
constexpr ZelInt64 kMin = INT64_MIN;

TEST(ZelMinMaxTracker, StartsEmpty)
{
    // Only the address is used, as a recognizable pointer that the tracker must store; no
    // allocation is made through it.
    int owner;
    ZelAllocator *allocator = reinterpret_cast<ZelAllocator *>(&owner);
    ZelMinMaxTracker t;
    ASSERT_EQ(ZelMinMaxTrackerConstruct(&t, 5000000000LL, allocator), &t);
    EXPECT_EQ(t.allocator, allocator);
    EXPECT_EQ(t.period, 5000000000LL);
    // The extremes start inverted, so that the first sample replaces both.
    EXPECT_EQ(StateOf(t), (TrackerState{kMax, kMin, kMin, kMax, kMax, kMax, 0, kMax}));
}

TEST(ZelMinMaxTracker, WindowsAndOutliers)
{
    struct Case {
        const char *name;
        std::vector<std::pair<ZelInt64, ZelInt64>> samples; // (now, value); period 1000
        TrackerState after;
    };
    // The averages move by a sixteenth of the difference, cut toward zero. The second sample sets
    // the average to 10; three samples of 100 then give 15, 20 and 25, and 200 adds 175 / 16 = 10,
    // making 35. The outliers' average goes from 100 to 106 in the same way. A sample that closes
    // a window still counts in it: with 5 at 0 and 6 at 2000 the previous maximum is 6, while the
    // new window starts from kMin + 1 and kMax.
    const Case cases[] = {
        {"the first sample sets both extremes and starts the window", {{100, 50}}, {100, 50, kMin, 50, kMax, kMax, 0, kMax}},
        {"the first three outliers of a window cannot raise the maximum",
         {{0, 10}, {1, 10}, {2, 100}, {3, 100}, {4, 100}},
         {0, 10, kMin, 10, kMax, 25, 3, 100}},
        {"the fourth outlier counts as the outliers' average",
         {{0, 10}, {1, 10}, {2, 100}, {3, 100}, {4, 100}, {5, 200}},
         {0, 106, kMin, 10, kMax, 35, 4, 106}},
        {"outliers are judged by magnitude", {{0, -10}, {1, -10}, {2, -100}}, {0, -10, kMin, -10, kMax, -15, 1, -100}},
        {"a window of exactly one period stays open", {{0, 5}, {1000, 7}}, {0, 7, kMin, 5, kMax, 7, 0, kMax}},
        {"after more than one period the extremes move to the previous ones",
         {{0, 5}, {500, 7}, {1001, 6}},
         {1001, kMin + 1, 7, kMax, 5, 7, 0, kMax}},
        {"exactly two periods still close the window", {{0, 5}, {2000, 6}}, {2000, kMin + 1, 6, kMax, 5, 6, 0, kMax}},
        {"after more than two periods only the window start moves", {{0, 5}, {2001, 6}}, {2001, 6, kMin, 5, kMax, 6, 0, kMax}},
        {"an outlier first in a new window leaves the reset maximum, which becomes the minimum too",
         {{0, 5}, {500, 7}, {1001, 6}, {1100, 1000}},
         {1001, kMin + 1, 7, kMin + 1, 5, 69, 1, 1000}},
        {"a closed window forgets its outliers",
         {{0, 10}, {1, 10}, {2, 100}, {3, 100}, {4, 100}, {1005, 10}, {1006, 500}},
         {1005, kMin + 1, 10, kMin + 1, 10, 54, 1, 500}},
        {"extreme samples do not overflow",
         {{0, kMax - 1}, {1, kMin}, {2, kMax - 1}},
         {0, kMax - 1, kMin, kMin, kMax, -8070450532247928833LL, 0, kMax}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelMinMaxTracker t;
        // Tracking takes no memory here, so a null allocator will do.
        ZelMinMaxTrackerConstruct(&t, 1000, nullptr);
        for (const auto &[now, value] : c.samples) EXPECT_TRUE(ZelMinMaxTrackerUpdate(&t, now, value));
        // Compared only after the last sample, so each expected state is the sum of the whole
        // sequence.
        EXPECT_EQ(StateOf(t), c.after);
    }
}

} // namespace
