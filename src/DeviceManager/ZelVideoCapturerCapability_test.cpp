// Capabilities: ranges kept in their order (slowest first), formats in preference order with
// formats outside the convertible list last, and the two range searches on the cases the public
// camera meets (any interval, exact equal-ended ranges, the closest range below a wanted rate).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceManager/ZelVideoCapturerCapability.h"
#include "Video/Common/ZelVideoFrameConvert.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// Intervals are counted in nanoseconds, so this is one millisecond: 33 * kMs is 33000000, a little
// shorter than the 33333333 of a 30 fps frame.
constexpr ZelInt64 kMs = 1000000;

ZelMediaFormat Fmt(const char *text)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, text);
    return f;
}

std::string Text(const ZelMediaFormat &f)
{
    // Room for four characters and the closing zero. The returned std::string takes its own copy
    // of the text before b goes out of scope.
    char b[5];
    return ZelMediaFormatToString(&f, b);
}

struct RangeSpec {
    // The longer interval comes first, as in the range constructor's arguments: {100 * kMs, 33 *
    // kMs} spans 33 to 100 ms.
    ZelInt64 max, min;
    std::vector<const char *> formats;
};

// A capability built from specs, in the given order (the constructor sorts them).
class CapabilityFixture {
public:
    // Builds from the inside out: formats, then a range holding them, then the vector of ranges,
    // then the capability. The checks are EXPECT because gtest's ASSERT macros return from the
    // function, which a constructor does not allow.
    CapabilityFixture(const std::vector<RangeSpec> &specs, ZelAllocator *a)
    {
        ZelVector_ZelVideoCapturerFrameIntervalRange ranges;
        ZelVector_ZelVideoCapturerFrameIntervalRangeConstruct(&ranges, a);
        for (const auto &s : specs) {
            ZelVector_ZelMediaFormat formats;
            ZelVector_ZelMediaFormatConstruct(&formats, a);
            for (const char *t : s.formats) {
                ZelMediaFormat f = Fmt(t);
                EXPECT_TRUE(ZelVector_ZelMediaFormatPushBack(&formats, &f));
            }
            ZelVideoCapturerFrameIntervalRange r;
            EXPECT_NE(ZelVideoCapturerFrameIntervalRangeConstruct(&r, s.max, s.min, 10000, &formats, a), nullptr);
            EXPECT_TRUE(ZelVector_ZelVideoCapturerFrameIntervalRangePushBack(&ranges, &r));
            // The range and its formats are released as soon as the range is in the vector, so the
            // tests rely on the vector's element having storage of its own.
            ZelVideoCapturerFrameIntervalRangeDestruct(&r);
            ZelVector_ZelMediaFormatDestruct(&formats);
        }
        EXPECT_NE(ZelVideoCapturerCapabilityConstruct(&cap, 640, 480, &ranges, a), nullptr);
        ZelVector_ZelVideoCapturerFrameIntervalRangeDestruct(&ranges);
    }
    // Releases through the allocator given to the constructor. A test therefore declares its
    // ledger before the fixture, since locals are destroyed in reverse order and the ledger has to
    // outlive cap.
    ~CapabilityFixture() { ZelVideoCapturerCapabilityDestruct(&cap); }
    // The place of a found range in the sorted vector, -1 for none.
    int Place(const ZelVideoCapturerFrameIntervalRange *r) const
    {
        // Pointer subtraction has a meaning only within one array, so r must point into this cap's
        // own ranges. The result counts in sorted order, not in the order of the specs.
        return r == nullptr ? -1 : static_cast<int>(r - cap.ranges.begin);
    }
    ZelVideoCapturerCapability cap;
};

TEST(ZelVideoCapturerCapability, RangesAreOrderedSlowestFirstThenShortestMinimum)
{
    ZelLedgerAllocator ledger;
    // The input is out of order on both keys: the fastest range stands first and the slowest last,
    // and of the two with a 100 ms maximum the one with the 50 ms minimum precedes the one with 33
    // ms, so the tie has to be swapped too.
    CapabilityFixture f({{33 * kMs, 16 * kMs, {"NV21"}},
                         {100 * kMs, 50 * kMs, {"NV21"}},
                         {100 * kMs, 33 * kMs, {"NV21"}},
                         {200 * kMs, 200 * kMs, {"NV21"}}},
                        ledger);
    std::vector<std::pair<ZelInt64, ZelInt64>> got;
    for (auto *r = f.cap.ranges.begin; r != f.cap.ranges.end; ++r) got.emplace_back(r->maxFrameInterval, r->minFrameInterval);
    EXPECT_EQ(got, (std::vector<std::pair<ZelInt64, ZelInt64>>{
                       {200 * kMs, 200 * kMs}, {100 * kMs, 33 * kMs}, {100 * kMs, 50 * kMs}, {33 * kMs, 16 * kMs}}));
    // The smallest of the four minimums 200, 33, 50 and 16 ms.
    EXPECT_EQ(ZelVideoCapturerCapabilityGetMinFrameInterval(&f.cap), 16 * kMs);
}

TEST(ZelVideoCapturerCapability, FormatsSortInConvertibleOrderWithUnlistedOnesLast)
{
    std::vector<ZelMediaFormat> v = {Fmt("ABCD"), Fmt("RGBA"), Fmt("NV21"), Fmt("YV12"), Fmt("I420"), Fmt("MJPG"),
                                     Fmt("NV12")};
    // Sorts in place; the second pointer is one past the last element.
    ZelVideoCapturerSortFormats_(v.data(), v.data() + v.size());
    std::vector<std::string> texts;
    for (const auto &f : v) texts.push_back(Text(f));
    // Fatal on a wrong count, because places 5 and 6 are read below.
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5),
              (std::vector<std::string>{"MJPG", "I420", "NV12", "NV21", "RGBA"}));
    // The two unlisted ones come last, in either order.
    EXPECT_TRUE((texts[5] == "ABCD" && texts[6] == "YV12") || (texts[5] == "YV12" && texts[6] == "ABCD"));
    EXPECT_EQ(ZelVideoFrameGetConvertibleFormatIndex(&v[0]), 0);
    ZelMediaFormat unlisted = Fmt("YV12");
    // An unlisted format has index -1, below the 0 of MJPG, so sorting by the bare index would put
    // it first; the order has to treat -1 as a case of its own.
    EXPECT_EQ(ZelVideoFrameGetConvertibleFormatIndex(&unlisted), -1);
}

TEST(ZelVideoCapturerCapability, FindRangeTakesTheFirstRangeInOrderThatContainsTheIntervalAndFitsTheFormat)
{
    ZelLedgerAllocator ledger;
    // In order: [200,200] without formats, [100..33] I420, [40..40] NV21+I420, [33..16] NV12.
    CapabilityFixture f({{33 * kMs, 16 * kMs, {"NV12"}},
                         {40 * kMs, 40 * kMs, {"NV21", "I420"}},
                         {200 * kMs, 200 * kMs, {}},
                         {100 * kMs, 33 * kMs, {"I420"}}},
                        ledger);
    // Place is an index in the sorted order above. For 40 ms and NV21, place 1 contains the
    // interval but offers I420 alone, so place 2 is found. For 16 ms and I420, place 3 contains
    // the interval but offers NV12 alone, so nothing is.
    struct Case {
        ZelInt64 interval;
        const char *format; // nullptr: none given
        int place;
    } cases[] = {
        {0, nullptr, 1},           // any interval, any format: the first range that offers one
        {0, "NULL", 1},            // "NULL" is any format
        {0, "NV12", 3},            //
        {40 * kMs, "NV21", 2},     // an equal-ended range contains exactly its interval
        {40 * kMs, nullptr, 1},    // also inside the wider range before it
        {200 * kMs, nullptr, -1},  // the range that contains it offers no format
        {33 * kMs, "NV12", 3},     // both ends belong to the range
        {16 * kMs, "I420", -1},    //
        {10 * kMs, nullptr, -1},   // faster than any range
        {100 * kMs + 1, "I420", -1},
        {0, "YV12", -1},
    };
    for (const auto &c : cases) {
        ZelMediaFormat fmt = c.format != nullptr ? Fmt(c.format) : ZelMediaFormat{};
        // A null format and the format "NULL" reach the search by different routes, and both must
        // mean that the format does not matter.
        const auto *r = ZelVideoCapturerCapabilityFindRange(&f.cap, c.interval, c.format != nullptr ? &fmt : nullptr);
        EXPECT_EQ(f.Place(r), c.place) << c.interval << " " << (c.format ? c.format : "(none)");
    }
}

TEST(ZelVideoCapturerCapability, FindClosestRangeWalksBackFromTheFastestRange)
{
    ZelLedgerAllocator ledger;
    // Frame times of 30 and 60 fps rounded to whole nanoseconds. k33 ends one range and starts the
    // other, so the two meet without a gap.
    constexpr ZelInt64 k33 = 33333333, k16 = 16666667;
    CapabilityFixture f({{100 * kMs, k33, {"NV21"}}, {k33, k16, {"NV21"}}}, ledger);
    // R1 is place 0 and R2 place 1. For 50 ms the walk passes R2, whose maximum of 33.3 ms lies
    // below, and goes on to R1, which replaces it as the result. Interval 0 yields the last
    // fitting range here, whereas the other search yields the first.
    struct Case {
        ZelInt64 interval;
        const char *format;
        int place;
    } cases[] = {
        {50 * kMs, nullptr, 0},  // inside R1
        {200 * kMs, nullptr, 0}, // both lie below it; the walk reaches R1
        {10 * kMs, nullptr, -1}, // R2's min is longer: the walk ends before any candidate
        {20 * kMs, nullptr, 1},  // inside R2; R1 lies above and its min is longer: the walk ends
        {0, nullptr, 1},         // no interval: the last range that fits
        {0, "I420", -1},
        {50 * kMs, "I420", -1},
    };
    for (const auto &c : cases) {
        ZelMediaFormat fmt = c.format != nullptr ? Fmt(c.format) : ZelMediaFormat{};
        const auto *r =
            ZelVideoCapturerCapabilityFindClosestRange(&f.cap, c.interval, c.format != nullptr ? &fmt : nullptr);
        EXPECT_EQ(f.Place(r), c.place) << c.interval;
    }
}

TEST(ZelVideoCapturerCapability, WithoutRangesNothingIsFoundAndTheMinimumIsTheLargestInterval)
{
    ZelLedgerAllocator ledger;
    ZelVideoCapturerCapability cap;
    ASSERT_NE(ZelVideoCapturerCapabilityConstructDefault(&cap, ledger), nullptr);
    EXPECT_EQ(ZelVideoCapturerCapabilityGetWidth(&cap), 0u);
    // An empty capability reports the largest signed 64-bit value, not 0, which the searches read
    // as no particular interval.
    EXPECT_EQ(ZelVideoCapturerCapabilityGetMinFrameInterval(&cap), ZelInt64(9223372036854775807LL));
    EXPECT_EQ(ZelVideoCapturerCapabilityFindRange(&cap, 0, nullptr), nullptr);
    EXPECT_EQ(ZelVideoCapturerCapabilityFindClosestRange(&cap, 0, nullptr), nullptr);
    EXPECT_EQ(ZelVideoCapturerCapabilityFindClosestRange(&cap, kMs, nullptr), nullptr);
    ZelVideoCapturerCapabilityDestruct(&cap);
}

TEST(ZelVideoCapturerCapability, CapabilitiesSortBySizeUnsigned)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelVideoCapturerCapability v;
    ZelVector_ZelVideoCapturerCapabilityConstruct(&v, ledger);
    // 0x80000000 would be negative as a signed 32-bit number and sort first; as unsigned it is the
    // largest width. The two sizes of width 640 are ordered by height.
    const std::pair<ZelUint32, ZelUint32> sizes[] = {{640, 480}, {0x80000000u, 1}, {320, 240}, {640, 360}};
    for (auto [w, h] : sizes) {
        ZelVideoCapturerCapability c;
        // Null ranges are accepted and give a capability without ranges.
        ASSERT_NE(ZelVideoCapturerCapabilityConstruct(&c, w, h, nullptr, ledger), nullptr);
        ASSERT_TRUE(ZelVector_ZelVideoCapturerCapabilityPushBack(&v, &c));
        ZelVideoCapturerCapabilityDestruct(&c);
    }
    ZelVector_ZelVideoCapturerCapabilitySort(&v);
    std::vector<std::pair<ZelUint32, ZelUint32>> got;
    for (auto *c = v.begin; c != v.end; ++c) got.emplace_back(c->width, c->height);
    EXPECT_EQ(got, (std::vector<std::pair<ZelUint32, ZelUint32>>{{320, 240}, {640, 360}, {640, 480}, {0x80000000u, 1}}));
    ZelVector_ZelVideoCapturerCapabilityDestruct(&v);
}

TEST(ZelVideoCapturerCapability, EveryConstructorAndGrowthGivesBackWhatItTookWhenRefused)
{
    // Each allocation in the body may be refused, so every step is tested before the next, and
    // each way out destructs exactly what was constructed up to there. The nesting follows the
    // order of construction.
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVector_ZelMediaFormat formats;
        ZelVector_ZelMediaFormatConstruct(&formats, ledger);
        const ZelMediaFormat nv21 = Fmt("NV21"), i420 = Fmt("I420");
        // A refused first push skips the second. The vector is destructed either way, whether it
        // holds one format or none.
        if (!ZelVector_ZelMediaFormatPushBack(&formats, &nv21) || !ZelVector_ZelMediaFormatPushBack(&formats, &i420)) {
            ZelVector_ZelMediaFormatDestruct(&formats);
            return;
        }
        ZelVideoCapturerFrameIntervalRange r1, r2;
        if (ZelVideoCapturerFrameIntervalRangeConstruct(&r1, 100 * kMs, 33 * kMs, 10000, &formats, ledger) == nullptr) {
            ZelVector_ZelMediaFormatDestruct(&formats);
            return;
        }
        // No early return here: when r2 is refused, control falls through to the release of r1 and
        // the formats at the end.
        if (ZelVideoCapturerFrameIntervalRangeConstruct(&r2, 33 * kMs, 16 * kMs, 10000, &formats, ledger) != nullptr) {
            ZelVector_ZelVideoCapturerFrameIntervalRange ranges;
            ZelVector_ZelVideoCapturerFrameIntervalRangeConstruct(&ranges, ledger);
            if (ZelVector_ZelVideoCapturerFrameIntervalRangePushBack(&ranges, &r2)) {
                ZelVideoCapturerCapability a, b;
                // Starts with the faster range r2 alone; r1 is kept back for the append.
                if (ZelVideoCapturerCapabilityConstruct(&a, 640, 480, &ranges, ledger) != nullptr) {
                    const ZelSizeT before = ZelVector_ZelVideoCapturerFrameIntervalRangeSize(&a.ranges);
                    // The call is expected to return true even when the append was refused, so the
                    // size before and after tells whether the range went in.
                    EXPECT_TRUE(ZelVideoCapturerCapabilityAddRange(&a, &r1));
                    const ZelSizeT after = ZelVector_ZelVideoCapturerFrameIntervalRangeSize(&a.ranges);
                    EXPECT_TRUE(after == before || after == before + 1);
                    if (after == before + 1) {
                        // r1 is appended behind the 33 ms range but is slower, so it has to end up
                        // at the front.
                        EXPECT_EQ(a.ranges.begin->maxFrameInterval, 100 * kMs) << "re-sorted after the append";
                    }
                    // A copy that succeeds must hold all the ranges, never a part of them. One
                    // that fails leaves b unconstructed, so b is destructed only inside this
                    // branch.
                    if (ZelVideoCapturerCapabilityConstructCopy(&b, &a) != nullptr) {
                        EXPECT_EQ(ZelVector_ZelVideoCapturerFrameIntervalRangeSize(&b.ranges), after);
                        ZelVideoCapturerCapability c;
                        ZelVideoCapturerCapabilityConstructDefault(&c, ledger);
                        // The target must already be constructed. It is destructed after a refused
                        // assignment as well, so a failure has to leave c in a state that can
                        // still be destructed.
                        if (ZelVideoCapturerCapabilityAssign(&c, &b) != nullptr) {
                            EXPECT_EQ(c.width, 640u);
                        }
                        ZelVideoCapturerCapabilityDestruct(&c);
                        ZelVideoCapturerCapabilityDestruct(&b);
                    }
                    ZelVideoCapturerCapabilityDestruct(&a);
                }
            }
            ZelVector_ZelVideoCapturerFrameIntervalRangeDestruct(&ranges);
            ZelVideoCapturerFrameIntervalRangeDestruct(&r2);
        }
        ZelVideoCapturerFrameIntervalRangeDestruct(&r1);
        ZelVector_ZelMediaFormatDestruct(&formats);
    });
}

} // namespace
