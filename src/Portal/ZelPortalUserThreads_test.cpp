// Portal user-service values shared between threads: copies taken and released on several
// threads at once, each thread changing its own copy, while the shared value stays as it was and
// every record goes back exactly once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelPortalUserText.h"
#include "common/ZelSharedLedger.h"
#include "common/ZelTestSync.h"

namespace portal_user_threads_test {
namespace {

using Unmute = ZelPortalUserProtocolUnmuteAudioRequest;

std::string UnmuteText(const Unmute *x)
{
    return zeltest::PortalMessage(ZelPortalUserProtocolUnmuteAudioRequestEncode, x, "UnmuteAudioRequest");
}

TEST(ThreadsPortalUserValues, CopiesTakenReleasedAndChangedOnSeveralThreads)
{
    ZelSharedLedger ledger;
    Unmute shared;
    ASSERT_NE(ZelPortalUserProtocolUnmuteAudioRequestConstruct(&shared, "conference", "participant", ledger), nullptr);
    const std::string original = UnmuteText(&shared);
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    zeltest::Gate start;
    std::vector<std::thread> threads;
    std::vector<int> faults(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            if (!start.Wait()) {
                ++faults[t];
                return;
            }
            const std::string pin = "pin-" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                Unmute mine;
                ZelPortalUserProtocolUnmuteAudioRequestConstructCopy(&mine, &shared);
                if (i % 2 == 1) {
                    // A change copies the shared record first; the others never see it.
                    if (ZelPortalUserProtocolUnmuteAudioRequestSetModeratorPIN(&mine, pin.c_str()) == nullptr ||
                        UnmuteText(&mine).find("<moderatorPIN>" + pin + "</moderatorPIN>") == std::string::npos)
                        ++faults[t];
                } else if (UnmuteText(&mine) != original) {
                    ++faults[t];
                }
                ZelPortalUserProtocolUnmuteAudioRequestDestruct(&mine);
            }
        });
    }
    start.Open();
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
    EXPECT_EQ(ZelSharedPtrGetUseCount(&shared.sp), 1);
    EXPECT_EQ(UnmuteText(&shared), original);
    ZelPortalUserProtocolUnmuteAudioRequestDestruct(&shared);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
} // namespace portal_user_threads_test
