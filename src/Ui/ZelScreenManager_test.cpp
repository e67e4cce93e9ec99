/*
 * Checks which reports ZelScreenManagerApplyScreens_ makes when one display list replaces another.
 * The manager is built from its base part alone and the lists are made by hand, so no Java peer
 * takes part. Listeners turn each report into a line of text, and the tests compare those lines in
 * order. The last test repeats an addition of many screens while allocations are refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ui/ZelScreen.h"
#include "Ui/ZelUi.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Collects reports as text, such as "added 0" or "changed 0 " followed by the flags in decimal.
// The functions are static to serve as plain listener pointers; `d` is the user data given to the
// manager, here the ScreenReports itself.
struct ScreenReports {
    std::vector<std::string> lines;
    static void Added(ZelScreenManager *, ZelScreen *s, void *d)
    {
        static_cast<ScreenReports *>(d)->lines.push_back("added " + std::string(ZelStringCStr(&s->id)));
    }
    static void Removed(ZelScreenManager *, ZelScreen *s, void *d)
    {
        static_cast<ScreenReports *>(d)->lines.push_back("removed " + std::string(ZelStringCStr(&s->id)));
    }
    static void Changed(ZelScreenManager *, ZelScreen *s, ZelUint flags, void *d)
    {
        static_cast<ScreenReports *>(d)->lines.push_back("changed " + std::string(ZelStringCStr(&s->id)) + " " +
                                                         std::to_string(flags));
    }
};

// A display list as the peer would give it, built here.
class DisplayList {
public:
    // `tolerant`: screens that cannot be stored are left out (for refusal sweeps).
    explicit DisplayList(ZelAllocator *a, bool tolerant = false) : a_(a), tolerant_(tolerant) { ZelVector_ZelScreenConstruct(&v, a); }
    ~DisplayList() { ZelVector_ZelScreenDestruct(&v); }
    // Gives a pointer into the vector, or NULL when the screen was not stored. The pointer holds
    // only until the next Add, which may move the elements.
    ZelScreen *Add(const char *id, ZelInt32 width = 100, ZelInt32 height = 50)
    {
        ZelScreen s;
        ZelScreenConstruct(&s, a_);
        const bool named = ZelStringAssignCStr(&s.id, id) != nullptr && ZelStringAssignCStr(&s.name, "display") != nullptr;
        s.position = {0, 0, width, height};
        s.workArea = {0, 0, width, height};
        s.horizontalDpi = s.verticalDpi = 160;
        // The push is tried just when both strings were stored, so a screen with half its text
        // never enters the list.
        const bool stored = named && ZelVector_ZelScreenPushBack(&v, &s);
        if (!tolerant_) {
            EXPECT_TRUE(stored);
        }
        // The vector has its own copy, so the local screen goes on both outcomes.
        ZelScreenDestruct(&s);
        return stored ? v.end - 1 : nullptr;
    }
    ZelVector_ZelScreen v;

private:
    ZelAllocator *a_;
    bool tolerant_;
};

// Gives each test a fresh manager with the three listeners set. The ledger is a member too, so it
// outlives the manager, which TearDown destructs.
class ScreenApply : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelUiInitialize());
        ASSERT_NE(ZelScreenManagerConstructBase_(&m, &reports, ledger), nullptr);
        // The listeners have to be in place before the first list is applied, or its additions
        // would go unrecorded.
        m.addedListener = ScreenReports::Added;
        m.removedListener = ScreenReports::Removed;
        m.changedListener = ScreenReports::Changed;
    }
    void TearDown() override
    {
        ZelScreenManagerDestructBase_(&m);
        ZelUiUninitialize();
    }
    ZelLedgerAllocator ledger;
    ZelScreenManager m;
    ScreenReports reports;
};

// Each kind of change sets its own flag and only that one.
TEST_F(ScreenApply, ChangeFlagsPerKindOfChange)
{
    // `change` edits the second list's screen after both lists started out the same, so the edit
    // is the sole difference.
    struct Case {
        const char *what;
        void (*change)(ZelScreen &);
        ZelUint flags;
    };
    // The start is a 100 by 50 screen at 0,0. Moving it to {10, 20, 110, 70} keeps 110 - 10 = 100
    // and 70 - 20 = 50, so the position changes and the resolution does not. A new name alone has
    // flags 0 and is not reported.
    const Case cases[] = {
        {"origin moved", [](ZelScreen &s) { s.position = {10, 20, 110, 70}; }, ZEL_SCREENCHANGE_Position},
        {"width", [](ZelScreen &s) { s.position.right = 200; }, ZEL_SCREENCHANGE_Resolution},
        {"height", [](ZelScreen &s) { s.position.bottom = 60; }, ZEL_SCREENCHANGE_Resolution},
        {"work area", [](ZelScreen &s) { s.workArea.top = 5; }, ZEL_SCREENCHANGE_WorkArea},
        {"dpi", [](ZelScreen &s) { s.verticalDpi = 320; }, ZEL_SCREENCHANGE_Dpi},
        {"primary", [](ZelScreen &s) { s.primary = 1; }, ZEL_SCREENCHANGE_Primary},
        {"rotation", [](ZelScreen &s) { s.orientation = ZEL_SCREENORIENTATION_Left; }, ZEL_SCREENCHANGE_Orientation},
        {"name only", [](ZelScreen &s) { ZelStringAssignCStr(&s.name, "renamed"); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DisplayList first(ledger), second(ledger);
        first.Add("0");
        ZelScreenManagerApplyScreens_(&m, &first.v);
        // Drops the "added 0" line of the first list, so that just the change is compared.
        reports.lines.clear();
        ZelScreen *changed = second.Add("0");
        ASSERT_NE(changed, nullptr);
        c.change(*changed);
        ZelScreenManagerApplyScreens_(&m, &second.v);
        // Flags of 0 mean no line at all, not a line "changed 0 0".
        const std::vector<std::string> want =
            c.flags != 0 ? std::vector<std::string>{"changed 0 " + std::to_string(c.flags)} : std::vector<std::string>{};
        EXPECT_EQ(reports.lines, want);
        // Empties the manager's list so the next case starts with an addition again. The "removed
        // 0" it reports is dropped with the other lines.
        ZelScreenManagerStopReporting_(&m);
        reports.lines.clear();
    }
}

// Screens 1 and 2 are neighbours in the list, so a loop that steps on after erasing 1 would pass
// over 2. The test also covers an empty list and the removals reported at the stop.
TEST_F(ScreenApply, AdjacentRemovalsEmptyReadsAndStop)
{
    DisplayList all(ledger), rest(ledger), none(ledger);
    for (const char *id : {"0", "1", "2", "3"}) all.Add(id);
    rest.Add("0");
    rest.Add("3");
    ZelScreenManagerApplyScreens_(&m, &all.v);
    EXPECT_EQ(reports.lines, (std::vector<std::string>{"added 0", "added 1", "added 2", "added 3"}));
    reports.lines.clear();
    ZelScreenManagerApplyScreens_(&m, &rest.v);
    EXPECT_EQ(reports.lines, (std::vector<std::string>{"removed 1", "removed 2"}));
    reports.lines.clear();
    ZelScreenManagerApplyScreens_(&m, &none.v);
    EXPECT_TRUE(reports.lines.empty()) << "an empty read changes nothing";
    // Screens 0 and 3 are still held after the empty read, and the stop below reports them as
    // removed.
    EXPECT_EQ(m.screens.end - m.screens.begin, 2);
    ZelScreenManagerStopReporting_(&m);
    EXPECT_EQ(reports.lines, (std::vector<std::string>{"removed 0", "removed 3"}));
    EXPECT_EQ(m.screens.begin, m.screens.end);
}

// Degrees are matched exactly: 45 is not rounded, and -90 is not taken for 270.
TEST_F(ScreenApply, OrientationNamesAndDegrees)
{
    const std::pair<ZelInt32, const char *> cases[] = {{0, "normal"},      {90, "left"},   {180, "upside-down"},
                                                       {270, "right"},     {45, "unknown"}, {-90, "unknown"}};
    for (const auto &[degrees, name] : cases)
        EXPECT_STREQ(ZelScreenOrientationGetName(ZelScreenOrientationFromDegrees(degrees)), name) << degrees;
    EXPECT_STREQ(ZelScreenOrientationGetName(ZEL_SCREENORIENTATION_FaceDown), "face down");
    // A value outside the named ones gives a text of its own, different from "unknown".
    EXPECT_STREQ(ZelScreenOrientationGetName(static_cast<ZelScreenOrientation>(7)), "invalid orientation");
}

// A screen that cannot be stored is not reported; the list stays sound and nothing leaks.
TEST(ScreenApplyRefusal, RefusedAllocationsLeaveNothingBehind)
{
    // Set up once outside the sweep, so the rounds below cover just the manager and its lists.
    ASSERT_TRUE(ZelUiInitialize());
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ScreenReports reports;
        ZelScreenManager m;
        // A construction that was refused holds nothing, so there is nothing to destruct.
        if (ZelScreenManagerConstructBase_(&m, &reports, ledger) == nullptr) return;
        m.addedListener = ScreenReports::Added;
        {
            // The fresh list comes from the manager's allocator, as the peer's reads do.
            DisplayList list(ledger, true);
            // Forty screens make the lists grow several times, which puts refusals in the middle
            // of growth too. Those that do not fit are left out because the list is tolerant.
            for (int i = 0; i < 40; ++i) list.Add(std::to_string(i).c_str());
            ZelScreenManagerApplyScreens_(&m, &list.v);
        }
        // The manager began empty and got one list, so one "added" line per held screen shows that
        // a screen it could not store was not reported.
        EXPECT_EQ(reports.lines.size(), static_cast<std::size_t>(m.screens.end - m.screens.begin));
        ZelScreenManagerDestructBase_(&m);
    });
    ZelUiUninitialize();
}

} // namespace
