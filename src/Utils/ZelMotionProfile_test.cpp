#include "Utils/ZelMotionProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace {

// Brings the module up for one test and down again.
class ZelMotionProfileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelMotionProfileInitialize()); }
    void TearDown() override { ZelMotionProfileUninitialize(); }
    static double Eval(const ZelMotionProfile *p, double x) { return p->vtable->evaluate(p, x); }
};

struct Point {
    double x;
    double want;
    bool exact;
};

void ExpectPoints(const ZelMotionProfile *p, const std::vector<Point> &points)
{
    for (const Point &pt : points) {
        const double got = p->vtable->evaluate(p, pt.x);
        if (pt.exact)
            EXPECT_EQ(got, pt.want) << "x=" << pt.x;
        else
            EXPECT_NEAR(got, pt.want, 1e-12) << "x=" << pt.x;
    }
}

TEST_F(ZelMotionProfileTest, ConstantVelocityClampsToTheMovement)
{
    ExpectPoints(ZelConstVelMotionProfileGetDefault(), {{-1, 0, true}, {0.3, 0.3, true}, {2, 1, true}, {1, 1, true}});
}

TEST_F(ZelMotionProfileTest, ConstantAccelerationDefaultValues)
{
    ExpectPoints(ZelConstAccelMotionProfileGetDefault(),
                 {{0, 0, true}, {0.1, 2.0 / 75, false}, {0.25, 1.0 / 6, false}, {0.375, 1.0 / 3, false},
                  {0.5, 0.5, true}, {0.75, 5.0 / 6, false}, {1, 1, true}, {-1, 0, true}, {2, 1, true}});
}

TEST_F(ZelMotionProfileTest, ConstantJerkDefaultValues)
{
    ExpectPoints(ZelConstJerkMotionProfileGetDefault(),
                 {{0, 0, true}, {0.125, 1.0 / 60, false}, {0.25, 7.0 / 60, false}, {0.375, 0.3, false},
                  {0.5, 0.5, true}, {0.75, 53.0 / 60, false}, {0.875, 59.0 / 60, false}, {1, 1, true},
                  {-0.001, 0, true}, {-7, 0, true}, {1.001, 1, true}, {9, 1, true}});
}

TEST_F(ZelMotionProfileTest, DefaultsAreSymmetricAndContinuous)
{
    const ZelMotionProfile *profiles[] = {ZelConstVelMotionProfileGetDefault(), ZelConstAccelMotionProfileGetDefault(),
                                          ZelConstJerkMotionProfileGetDefault()};
    for (const ZelMotionProfile *p : profiles) {
        double previous = 0;
        for (int i = 0; i <= 1000; ++i) {
            const double x = i / 1000.0;
            const double y = Eval(p, x);
            EXPECT_NEAR(Eval(p, 1 - x), 1 - y, 1e-12) << x;
            EXPECT_GE(y, previous - 1e-15) << x; // never moves backwards
            EXPECT_LE(y - previous, 0.0017) << x; // no jump: speed at most 8/5
            previous = y;
        }
    }
    // Both sides of each breakpoint agree.
    const auto *jerk = reinterpret_cast<const ZelConstJerkMotionProfile *>(ZelConstJerkMotionProfileGetDefault());
    for (double b : {jerk->jerkEnd, jerk->constAccelEnd, jerk->accelEnd})
        EXPECT_NEAR(Eval(&jerk->base, std::nextafter(b, 0.0)), Eval(&jerk->base, b), 1e-14);
}

TEST(ZelMotionProfileDeathTest, DefaultsNeedTheModule)
{
    ZelMotionProfileInitialize();
    ZelMotionProfileInitialize();
    ZelMotionProfileUninitialize();
    EXPECT_NE(ZelConstJerkMotionProfileGetDefault(), nullptr);
    ZelMotionProfileUninitialize();
    EXPECT_DEATH(ZelConstJerkMotionProfileGetDefault(),
                 "Assertion failed: \\(initCount > 0\\), function ZelConstJerkMotionProfileGetDefault, file Utils/ZelMotionProfile, line [0-9]+");
    EXPECT_DEATH(ZelConstVelMotionProfileGetDefault(), "function ZelConstVelMotionProfileGetDefault, file Utils/ZelMotionProfile");
    EXPECT_DEATH(ZelConstAccelMotionProfileGetDefault(), "function ZelConstAccelMotionProfileGetDefault, file Utils/ZelMotionProfile");
}

struct Frame {
    double t;
    std::vector<double> values;
    bool done;
};

void ExpectFrames(const ZelAnimatedValues &set, const std::vector<Frame> &frames)
{
    for (const Frame &f : frames) {
        std::vector<double> out(set.count, -99);
        EXPECT_EQ(ZelAnimatedValuesGetValues(&set, f.t, out.data()), f.done) << "t=" << f.t;
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], f.values[i], 1e-9) << "t=" << f.t << " i=" << i;
    }
}

TEST_F(ZelMotionProfileTest, AnimatedValuesFollowTheProfileFromThePreviousTargets)
{
    ZelLedgerAllocator ledger;
    ZelAnimatedValues set;
    const double initial[] = {0, 0, 100, 100};
    ASSERT_EQ(ZelAnimatedValuesConstruct(&set, initial, 4, ZelConstJerkMotionProfileGetDefault(), ledger), &set);
    EXPECT_EQ(ledger.lastRequestSize(), 4 * sizeof(ZelAnimatedValue));
    ExpectFrames(set, {{0, {0, 0, 100, 100}, true}});
    const double targets[] = {100, 0, 200, 100};
    ZelAnimatedValuesAnimateTo(&set, 10, 2, targets);
    ExpectFrames(set, {{9, {0, 0, 100, 100}, false},
                       {10, {0, 0, 100, 100}, false},
                       {11, {50, 0, 150, 100}, false},
                       {10.5, {100 * 7.0 / 60, 0, 100 + 100 * 7.0 / 60, 100}, false},
                       {12, {100, 0, 200, 100}, true},
                       {50, {100, 0, 200, 100}, true}});
    // Restarting mid-way continues from the previous targets, not from what is shown.
    ZelAnimatedValuesAnimateTo(&set, 11, 2, initial);
    ExpectFrames(set, {{11, {100, 0, 200, 100}, false}, {12, {50, 0, 150, 100}, false}, {13, {0, 0, 100, 100}, true}});
    EXPECT_TRUE(set.animating);
    ZelAnimatedValuesSetValues(&set, targets);
    EXPECT_FALSE(set.animating);
    ExpectFrames(set, {{0, {100, 0, 200, 100}, true}});
    ZelAnimatedValuesDestruct(&set);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(ZelMotionProfileTest, DegenerateAnimationsEndInsteadOfGivingNaN)
{
    ZelLedgerAllocator ledger;
    ZelAnimatedValues set;
    ASSERT_NE(ZelAnimatedValuesConstruct(&set, nullptr, 2, ZelConstAccelMotionProfileGetDefault(), ledger), nullptr);
    ExpectFrames(set, {{0, {0, 0}, true}});
    const double targets[] = {4, -4};
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    ZelAnimatedValuesAnimateTo(&set, 5, 0, targets);
    ExpectFrames(set, {{5, {4, -4}, true}, {4, {4, -4}, true}, {6, {4, -4}, true}});
    ZelAnimatedValuesAnimateTo(&set, 5, 1, targets); // from (4, -4) to (4, -4)
    ExpectFrames(set, {{nan, {4, -4}, true}, {inf, {4, -4}, true}, {-inf, {4, -4}, true}});
    ZelAnimatedValuesDestruct(&set);
}

TEST(ZelAnimatedValues, ConstructionFailureTakesNothing)
{
    ZelLedgerAllocator ledger;
    ledger.refuseAll();
    ZelAnimatedValues set;
    EXPECT_EQ(ZelAnimatedValuesConstruct(&set, nullptr, 3, nullptr, ledger), nullptr);
    EXPECT_EQ(ledger.requests(), 1u);
    // An empty set still makes its (empty) request and gives it back.
    ledger.refuseNone();
    ASSERT_NE(ZelAnimatedValuesConstruct(&set, nullptr, 0, nullptr, ledger), nullptr);
    EXPECT_EQ(ledger.requests(), 2u);
    ZelAnimatedValuesDestruct(&set);
}

} // namespace
