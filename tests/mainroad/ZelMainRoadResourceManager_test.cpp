// The resource manager on the main road of a call: two library instances in one process place
// and answer a call over ICE (a veth pair in a network namespace of the test's own). Before the
// call connects neither media session runs its resource manager; once it is connected each runs
// one "Resource Manager" thread that cycles; when the call ends, by a hang-up or by the
// application letting both calls go, every such thread has ended and been joined.
// Needs root and iproute2 (as CI has).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Client/ZelCall.h"
#include "Client/ZelResourceManager.h"
#include "Client/ZelUser_test.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelWaitUntil.h"
#include "mainroad/ZelMainRoadCall.h"
#include "signaling/ZelTestSessionPair.h"

namespace mainroad_test {
namespace {

ZelResourceManager *ResourceManagerOf(ZelCall *call) { return &ZelCallGetImpl(call)->session.resourceManager; }

// The kernel keeps 15 characters of a thread's name.
int ResourceManagerThreads() { return ThreadsNamed("Resource Manag"); }

bool Running(ZelCall *call) { return ZelResourceManagerGetState(ResourceManagerOf(call)) == ZEL_RESOURCEMANAGERINTERNALSTATE_Running; }

// hangUp: the callee hangs up and both calls end through the signalling; otherwise both
// applications let their calls go while connected, and the sessions' teardown ends the threads.
std::string RunResourceManagerRoad(bool hangUp)
{
    CallNetwork network;
    if (!network.failure.empty()) return network.failure;
    std::string failure;
    {
        zeltest::LoopbackSessionPair pair("alice", "Alice", "bob", "Bob");
        auto a = std::make_unique<CallEnd>();
        auto b = std::make_unique<CallEnd>();
        ZelCall call{};
        bool made = false;
        failure = PlaceGatheredCall(network, pair, a.get(), b.get(), &call, &made);
        // A call that is not connected yet runs no resource manager.
        if (failure.empty() && (Running(&call) || ResourceManagerThreads() != 0)) failure = "a resource manager ran before the call connected";
        if (failure.empty() && !ZelCallInitiate(&call)) failure = "initiate";
        if (failure.empty() && (!pair.Drain() || pair.incomingVerdict.load() != 0 || !b->haveIncoming)) failure = "no incoming call";
        if (failure.empty() && !zeltest::WaitUntil([&] { return Settled(&b->incoming); })) failure = "the callee's gathering";
        if (failure.empty() && (Running(&b->incoming) || ResourceManagerThreads() != 0)) failure = "the callee's ran before it accepted";
        if (failure.empty() && !ZelCallAccept(&b->incoming)) failure = "accept";
        if (failure.empty() && !pair.Drain()) failure = "signalling";
        if (failure.empty() && (ZelCallGetLifeState(&call) != ZEL_CALLLIFE_Connected ||
                                ZelCallGetLifeState(&b->incoming) != ZEL_CALLLIFE_Connected))
            failure = "not connected";
        if (failure.empty() && !zeltest::WaitUntil([&] { return Settled(&call) && Settled(&b->incoming); }))
            failure = "connectivity did not settle";
        // Connected: one thread per session, each through more than one cycle.
        if (failure.empty() && (!Running(&call) || !Running(&b->incoming))) failure = "a connected call's resource manager is not running";
        if (failure.empty() && !zeltest::WaitUntil([&] {
                return ZelResourceManagerGetCycleCount(ResourceManagerOf(&call)) >= 2 &&
                       ZelResourceManagerGetCycleCount(ResourceManagerOf(&b->incoming)) >= 2;
            }))
            failure = "the resource managers did not cycle";
        if (failure.empty() && ResourceManagerThreads() != 2) failure = "not one resource manager thread per call";
        if (failure.empty() && hangUp) {
            a->Forget();
            if (!ZelCallHangUp(&b->incoming) || !pair.Drain()) failure = "hang-up";
            // Both calls ended while their handles are still held: their threads are joined.
            if (failure.empty() && (Running(&call) || Running(&b->incoming))) failure = "an ended call's resource manager runs";
            if (failure.empty() && ResourceManagerThreads() != 0) failure = "a thread outlived its call's end";
        }
        if (made) ZelCallRelease(&call);
        a->Forget();
        b->Forget();
        (void)pair.Drain();
        if (failure.empty() && ResourceManagerThreads() != 0) failure = "a thread outlived its call's teardown";
    }
    if (failure.empty() && ResourceManagerThreads() != 0) failure = "a thread outlived its user";
    return failure;
}

TEST(MainRoadResourceManager, EachConnectedCallRunsOneThreadUntilItsEndOrItsTeardown)
{
    zeltest::InitializeClientOnce();
    for (bool hangUp : {true, false}) {
        SCOPED_TRACE(hangUp ? "hung up" : "let go while connected");
        ASSERT_TRUE(zeltest::WaitForFreshMonitor());
        const std::string result = zeltest::RunInNetworkNamespace([hangUp] { return RunResourceManagerRoad(hangUp); });
        ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own with a veth pair (root, iproute2): " << result);
        EXPECT_EQ(result, "");
    }
}

} // namespace
} // namespace mainroad_test
