// The SOAP operation names that map to a command kind: the whole name, exactly.
#include <gtest/gtest.h>

#include "Portal/ZelPortalSessionCommandType.h"

namespace portal_command_type_test {
namespace {

TEST(PortalSessionCommandType, OperationNamesMapExactly)
{
    // The near misses each break the match in one way: createroom by its case, createRoomX by an
    // extra letter, createRoo by a missing one. Both contact operations are expected to give 18.
    const std::pair<const char *, ZelInt> cases[] = {
        {"getEntityByRoomKey", 43},   {"generateAuthToken", 42},   {"addToMyContacts", 18},
        {"removeFromMyContacts", 18}, {"muteVideoServerAll", 24},  {"removeModeratorURL", 38},
        {"getConferenceID", 25},      {"createRoom", 14},          {"unlockRoom", 40},
        {"searchByEntityID", 0},      {"createroom", 0},           {"createRoomX", 0},
        {"createRoo", 0},             {"", 0},                     {nullptr, 0},
    };
    for (const auto &[name, type] : cases) {
        // Labels a failure with the name being tried, with a readable text for the null entry.
        SCOPED_TRACE(name != nullptr ? name : "(null)");
        EXPECT_EQ(ZelPortalSessionCommandTypeFromOperation(name), type);
    }
}

} // namespace
} // namespace portal_command_type_test
