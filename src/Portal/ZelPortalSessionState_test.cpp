// The session's states: their names, which changes the listener hears of, and which commands may
// be posted in each state with and without a valid interface, with the records of a refusal.
#include <gtest/gtest.h>

#include <string>

#include "Portal/ZelPortalSessionCommandType.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSessionState.h"
#include "common/ZelLogCapture.h"

namespace portal_session_state_test {
namespace {

// Keeps the module initialized around each test, since a refused post asks it for its log
// category. A failed initialize is a fatal failure in SetUp, and the test body is then not run.
class PortalSessionState : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelPortalSessionInitialize()); }
    void TearDown() override { ZelPortalSessionUninitialize(); }
};

TEST_F(PortalSessionState, NamesAndTheUndefinedRest)
{
    EXPECT_STREQ(ZelPortalSessionStateGetName(ZEL_PORTALSESSION_STATE_Idle), "ZEL_PORTALSESSION_STATE_Idle");
    EXPECT_STREQ(ZelPortalSessionStateGetName(ZEL_PORTALSESSION_STATE_WaitJoinResponse),
                 "ZEL_PORTALSESSION_STATE_WaitJoinResponse");
    EXPECT_STREQ(ZelPortalSessionStateGetName(ZEL_PORTALSESSION_STATE_Paused), "ZEL_PORTALSESSION_STATE_Paused");
    // 7 is the first value past the seven names, and -1 checks the lower bound, which an upper
    // limit alone would let through to the table.
    for (ZelInt undefined : {7, 8, 1000, -1}) EXPECT_STREQ(ZelPortalSessionStateGetName(undefined), "ZEL_PORTALSESSION_STATE_Undefined");
}

TEST_F(PortalSessionState, TheListenerHearsOfEnteringOrLeavingTheInactiveGroup)
{
    using S = ZelPortalSessionState;
    // Idle, Connected and Connecting form one side and the rest the other; a row notifies only
    // when its two ends lie on different sides. Connecting to Connected stays inside, Connected to
    // Active leaves, InConference to Idle enters.
    const struct {
        S from, to;
        bool notifies;
    } cases[] = {
        {ZEL_PORTALSESSION_STATE_Connecting, ZEL_PORTALSESSION_STATE_Connected, false},
        {ZEL_PORTALSESSION_STATE_Connected, ZEL_PORTALSESSION_STATE_Active, true},
        {ZEL_PORTALSESSION_STATE_Active, ZEL_PORTALSESSION_STATE_InConference, false},
        {ZEL_PORTALSESSION_STATE_InConference, ZEL_PORTALSESSION_STATE_Idle, true},
        {ZEL_PORTALSESSION_STATE_Idle, ZEL_PORTALSESSION_STATE_Connecting, false},
        {ZEL_PORTALSESSION_STATE_Active, ZEL_PORTALSESSION_STATE_Connecting, true},
        {ZEL_PORTALSESSION_STATE_Paused, ZEL_PORTALSESSION_STATE_WaitJoinResponse, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(ZelPortalSessionStateGetName(c.from)) + " -> " + ZelPortalSessionStateGetName(c.to));
        EXPECT_EQ(ZelPortalSessionStateChangeNotifies(c.from, c.to) != 0, c.notifies);
    }
}

TEST_F(PortalSessionState, OnlyTheLogInIsPostedWhileInactive)
{
    // Idle with an interface is posted although it belongs to the inactive group, and so is 7,
    // because the posting test looks for just Connected and Connecting. Without an interface even
    // Active is refused.
    const struct {
        ZelInt state;
        bool validInterface;
        bool othersPosted;
        const char *why; // the INFO record of an inactive session, or nothing
    } cases[] = {
        {ZEL_PORTALSESSION_STATE_Idle, true, true, nullptr},
        {ZEL_PORTALSESSION_STATE_Active, true, true, nullptr},
        {ZEL_PORTALSESSION_STATE_InConference, true, true, nullptr},
        {7, true, true, nullptr},
        {ZEL_PORTALSESSION_STATE_Connected, true, false, "PortalSessionState is ZEL_PORTALSESSION_STATE_Connected"},
        {ZEL_PORTALSESSION_STATE_Connecting, true, false, "PortalSessionState is ZEL_PORTALSESSION_STATE_Connecting"},
        {ZEL_PORTALSESSION_STATE_Idle, false, false, "because there are no valid interfaces"},
        {ZEL_PORTALSESSION_STATE_Active, false, false, "because there are no valid interfaces"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(ZelPortalSessionStateGetName(c.state)) + (c.validInterface ? "" : " without interface"));
        ZelLogCapture log("all");
        EXPECT_TRUE(ZelPortalSessionMayPost_(c.state, c.validInterface, ZEL_PORTALSESSION_COMMANDTYPE_LogIn));
        EXPECT_EQ(ZelPortalSessionMayPost_(c.state, c.validInterface, ZEL_PORTALSESSION_COMMANDTYPE_Search) != 0,
                  c.othersPosted);
        // Search is type 8 and the refusal prints the number, so the WARNING is counted once for a
        // refused search and not at all for the log-in of type 1.
        EXPECT_EQ(log.Count("Commandtype 8 failed as we are in an inactive state. "), c.othersPosted ? 0u : 1u);
        EXPECT_EQ(log.Count("Commandtype 1 failed"), 0u);
        // Both posts above run the active test before the type is looked at, so an inactive
        // session writes its INFO record twice: once for the accepted log-in and once for the
        // refused search.
        if (c.why != nullptr) EXPECT_EQ(log.Count(c.why), 2u) << "once per post";
    }
}

} // namespace
} // namespace portal_session_state_test
