/*
 * Turns state numbers into names for the log and answers two separate questions: whether a change
 * crosses the border of the inactive group, and whether a command may be posted. The two use
 * different sets: Idle belongs to the inactive group, but the posting test lets it through when an
 * interface is valid. No state is kept here, so the answers depend on the arguments alone.
 */
#include "Portal/ZelPortalSessionState.h"

#include "Os/ZelLog.h"
#include "Portal/ZelPortalSessionCommandType.h"
#include "Portal/ZelPortalSessionModule.h"

namespace {

constexpr const char *kFile = "Portal/ZelPortalSessionState";

constexpr const char *kNames[] = {
    "ZEL_PORTALSESSION_STATE_Idle",         "ZEL_PORTALSESSION_STATE_Connected",
    "ZEL_PORTALSESSION_STATE_Connecting",   "ZEL_PORTALSESSION_STATE_Active",
    "ZEL_PORTALSESSION_STATE_InConference", "ZEL_PORTALSESSION_STATE_WaitJoinResponse",
    "ZEL_PORTALSESSION_STATE_Paused",
};

// The activity test of a post: answers false with its INFO records.
bool IsConnectionStatusActive(ZelInt state, bool hasValidInterface)
{
    if (state != ZEL_PORTALSESSION_STATE_Connected && state != ZEL_PORTALSESSION_STATE_Connecting && hasValidInterface)
        return true;
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    ZEL_LOG_INFO(cat, kFile, "PortalSession connection status is Inactive. PortalSessionState is %s",
                 ZelPortalSessionStateGetName(state));
    if (!hasValidInterface)
        ZEL_LOG_INFO(cat, kFile, "PortalSession connection status is Inactive because there are no valid interfaces");
    return false;
}

} // namespace

extern "C" {

const char *ZelPortalSessionStateGetName(ZelInt state)
{
    // The table is indexed by the enum's value, so a new state needs its name at the same
    // position. With 7 names, 6 gives Paused and 7 is already out of range.
    if (state < 0 || state >= ZelInt(sizeof kNames / sizeof kNames[0])) return "ZEL_PORTALSESSION_STATE_Undefined";
    return kNames[state];
}

ZelBool ZelPortalSessionStateIsInactiveGroup(ZelInt state)
{
    return state == ZEL_PORTALSESSION_STATE_Idle || state == ZEL_PORTALSESSION_STATE_Connected ||
           state == ZEL_PORTALSESSION_STATE_Connecting;
}

ZelBool ZelPortalSessionStateChangeNotifies(ZelInt from, ZelInt to)
{
    return ZelPortalSessionStateIsInactiveGroup(from) != ZelPortalSessionStateIsInactiveGroup(to);
}

ZelBool ZelPortalSessionMayPost_(ZelInt state, ZelBool hasValidInterface, ZelInt commandType)
{
    // The active test comes first, so a log-in accepted in Connected still leaves the INFO record,
    // without the WARNING.
    if (IsConnectionStatusActive(state, hasValidInterface) != 0 || commandType == ZEL_PORTALSESSION_COMMANDTYPE_LogIn)
        return true;
    ZEL_LOG_WARNING(ZelPortalSessionGetLogCategory(), kFile, "Commandtype %d failed as we are in an inactive state. ",
                    int(commandType));
    return false;
}

} // extern "C"
